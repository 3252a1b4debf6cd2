// Fuzz target: the database server's main port. Each input (fuzz_server.h
// for the format) is played over a fresh connection to a server started
// once per run, and the connection is closed afterwards. The code table
// holds the served codes of a connection before and after login, the data
// requests of a logged-in session, and a few the server does not serve;
// most data requests name the handle the previous reply carried.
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
    REQUEST_GETUSERNAMES, 0xFFFF,
    // The data requests.
    REQUEST_DELALLMEMTABLES, REQUEST_GETTABLENAMES, REQUEST_OPENDATADIR, REQUEST_CLOSEDATADIR, REQUEST_ADDPASSWORD,
    REQUEST_DELPASSWORD, REQUEST_DELALLPASSWORDS, REQUEST_STARTTRANS, REQUEST_COMMITTRANS, REQUEST_ROLLBACKTRANS,
    REQUEST_BACKUP, REQUEST_BACKUPINFO, REQUEST_RESTORE, REQUEST_CREATECURSOR, REQUEST_OPENCURSOR,
    REQUEST_CLOSECURSOR, REQUEST_FREECURSOR, REQUEST_TABLEEXISTS, kRequestSetOwnPassword, REQUEST_GETDBNAMES,
    REQUEST_GETPROCNAMES, REQUEST_GETDBUSER, REQUEST_REPAIRTABLE, REQUEST_UPGRADETABLE, REQUEST_EMPTYTABLE,
    REQUEST_DELETETABLE, REQUEST_RENAMETABLE, REQUEST_OPTIMIZETABLE, REQUEST_ADDPRIMARYINDEX,
    REQUEST_ADDSECONDARYINDEX, REQUEST_DELETEINDEX, REQUEST_DELETEALLINDEXES, REQUEST_COPYTABLE,
    REQUEST_IMPORTTABLE, REQUEST_EXPORTTABLE};
constexpr unsigned kRawSelector = std::size(kCodes);
static_assert(kRawSelector < 0x80);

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
  // The data requests, most on the handle the previous reply carried.
  const Bytes handle(kLastHandle.begin(), kLastHandle.end());
  const unsigned data = random() % 8;
  for (unsigned i = 0; i < data; ++i) {
    const auto add = [&](uint16_t code, std::initializer_list<Bytes> pieces) {
      AddRecord(input, cipher | Selector(code), pieces);
    };
    if (i == 0) {
      add(REQUEST_OPENDATADIR, {Text(random() % 2 ? "Memory" : "memory"), {1}});
      continue;
    }
    // A position before the first record in natural order.
    const Bytes start[] = {LE(0, 4), {1}, {0}};
    const Bytes flag = {static_cast<uint8_t>(random() % 2)};
    switch (random() % 35) {
      case 0: add(REQUEST_DELALLMEMTABLES, {Text("Memory")}); break;
      case 1: add(REQUEST_GETTABLENAMES, {handle}); break;
      case 2: add(REQUEST_OPENDATADIR, {Text("Memory")}); break;
      case 3: add(REQUEST_CLOSEDATADIR, {handle}); break;
      case 4: add(REQUEST_ADDPASSWORD, {Text("pw")}); break;
      case 5: add(REQUEST_DELPASSWORD, {Text("pw")}); break;
      case 6: add(REQUEST_DELALLPASSWORDS, {}); break;
      case 7: add(REQUEST_STARTTRANS, {handle, LE(1, 4), Text("T")}); break;
      case 8: add(REQUEST_COMMITTRANS, {handle, {0}, {1}}); break;
      case 9: add(REQUEST_ROLLBACKTRANS, {handle}); break;
      case 10:
        add(REQUEST_BACKUP, {handle, Text("b.bak"), Text("d"), {0}, LE(1, 4), Text("T"), {1}, {1}});
        break;
      case 11: add(REQUEST_BACKUPINFO, {handle, Text("b.bak")}); break;
      case 12: add(REQUEST_RESTORE, {handle, Text("b.bak"), LE(0, 4), {1}, {1}}); break;
      case 13: add(REQUEST_CREATECURSOR, {handle}); break;
      case 14: add(REQUEST_OPENCURSOR, {handle, Text("T"), {0}, {0}}); break;
      case 15: add(REQUEST_CLOSECURSOR, {handle}); break;
      case 16: add(REQUEST_FREECURSOR, {handle}); break;
      case 17: add(REQUEST_TABLEEXISTS, {handle, Text("T")}); break;
      case 18: add(kRequestSetOwnPassword, {Text(kFuzzUser), Text(kFuzzUserPassword)}); break;
      case 19: add(REQUEST_GETDBNAMES, {}); break;
      case 20: add(REQUEST_GETPROCNAMES, {}); break;
      case 21: add(REQUEST_GETDBUSER, {Text("Memory"), Text(kFuzzUser)}); break;
      case 22: add(REQUEST_REPAIRTABLE, {handle, Text("T"), {0}, {0}, flag, flag, {1}}); break;
      case 23: add(REQUEST_UPGRADETABLE, {handle, Text("T"), flag, flag}); break;
      case 24: add(REQUEST_EMPTYTABLE, {handle}); break;
      case 25: add(REQUEST_DELETETABLE, {handle, Text("T")}); break;
      case 26: add(REQUEST_RENAMETABLE, {handle, Text("T"), Text(random() % 2 ? "U" : "../U")}); break;
      case 27: add(REQUEST_OPTIMIZETABLE, {handle, Text("T"), Text(""), {1}, flag}); break;
      case 28:
        // The index definition is longer than a piece: the size check.
        add(random() % 2 ? REQUEST_ADDPRIMARYINDEX : REQUEST_ADDSECONDARYINDEX,
            {handle, start[0], start[1], start[2], Bytes(255, 0), flag, flag});
        break;
      case 29: add(REQUEST_DELETEINDEX, {handle, start[0], start[1], start[2], Text("I")}); break;
      case 30: add(REQUEST_COPYTABLE, {handle, Text(random() % 2 ? "" : "Memory"), Text("U"), flag, flag}); break;
      case 31:
      case 32:
        add(random() % 2 ? REQUEST_IMPORTTABLE : REQUEST_EXPORTTABLE,
            {handle, start[0], start[1], start[2], Text(random() % 2 ? "t.txt" : "../t.txt"), {','}, LE(1, 4),
             Text("F"), Text(""), Text(""), flag, {'.'}, flag});
        break;
      default: add(REQUEST_DELETEALLINDEXES, {handle, start[0], start[1], start[2]}); break;
    }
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
      case 4: AddRecord(input, static_cast<uint8_t>(cipher | (6 + random() % 2)), {LE(random(), 4)}); break;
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
