// Fuzz target: the database server's main port. Each input (fuzz_server.h
// for the format) is played over a fresh connection to a server started
// once per run, and the connection is closed afterwards. The code table
// holds the served codes of a connection before and after login and a few
// the server does not serve.
//
// The server passes when it neither crashes nor trips a sanitizer and,
// checked every few inputs, still answers a fresh connection.
#include "engine/foundation/core/request_codes.h"
#include "engine/foundation/wire/frame.h"
#include "engine/fuzz/fuzz_server.h"
#include "engine/fuzz/fuzz_target.h"

namespace engine::fuzz {

namespace {

constexpr uint16_t kCodes[] = {
    REQUEST_CONNECTPARAMS, REQUEST_PING, REQUEST_RECONNECT, REQUEST_LOGIN, REQUEST_LOGOUT, REQUEST_SESSIONPARAMS,
    // Not served by this server.
    REQUEST_DELALLMEMTABLES, REQUEST_GETTABLENAMES, 0xFFFF};
constexpr unsigned kRawSelector = std::size(kCodes);

uint8_t Selector(uint16_t code) { return fuzz::Selector(kCodes, code); }

}  // namespace

Bytes MakeServerRequests(std::mt19937& random) {
  // An encrypted connection enciphers every frame after the first.
  const bool encrypted = random() % 4 == 0;
  const uint8_t cipher = encrypted ? kEnciphered : 0;
  Bytes input;
  AddConnectParams(input, kCodes, encrypted, static_cast<uint32_t>(random()));
  if (random() % 8 != 0) {
    const bool right = random() % 4 != 0;
    const Bytes block = LoginBlock(kFuzzUser, right ? kFuzzUserPassword : "nope");
    AddRecord(input, cipher | Selector(REQUEST_LOGIN), {LE(block.size(), 4), block});
  }
  const unsigned more = random() % 5;
  for (unsigned i = 0; i < more; ++i) {
    switch (random() % 6) {
      case 0:
        AddRecord(input, cipher | Selector(REQUEST_SESSIONPARAMS),
                  {{1}, {0}, {7}, LE(random() % 1000, 2), {1}, LE(10, 2)});
        break;
      case 1: AddRecord(input, cipher | Selector(REQUEST_PING), {}); break;
      case 2: AddRecord(input, cipher | Selector(REQUEST_LOGOUT), {}); break;
      case 3:
        AddRecord(input, Selector(REQUEST_RECONNECT),
                  {LE(static_cast<uint64_t>(kWireVersion), 8), LE(random() % 4, 4), {0}, Text("FUZZHOST"),
                   LE(random(), 4)});
        break;
      case 4: AddRecord(input, static_cast<uint8_t>(cipher | (6 + random() % 3)), {LE(random(), 4)}); break;
      default: AddRecord(input, kRawSelector, {LE(random(), 4), Text("raw")}); break;
    }
  }
  return input;
}

void DecodeServerRequests(const Bytes& input) {
  PlayRequests(input, FuzzServer::Get().MainPort(), kCodes, false);
}

void StopServer() { FuzzServer::End(); }

}  // namespace engine::fuzz
