// Fuzz target: the database server's main port. Each input (fuzz_server.h
// for the format) is played over a fresh connection to a server started
// once per run, and the connection is closed afterwards. The code table
// holds the served codes of a connection before and after login, the data
// requests of a logged-in session, and a few the server does not serve;
// most data requests name the handle the previous reply carried. A run that
// is not enciphered ends with a cursor on Fuzz's Items and BLOB and filter
// requests on it, which name the cursor, the BLOBs and the filters it made
// by the replies that brought their handles.
//
// The server passes when it neither crashes nor trips a sanitizer and,
// checked every few inputs, still answers a fresh connection.
#include <algorithm>
#include <vector>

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
    REQUEST_GETPROCNAMES, REQUEST_GETDBUSER,
    // BLOBs and filters.
    REQUEST_OPENBLOB, REQUEST_FREEBLOB, REQUEST_FREEALLBLOBS, REQUEST_GETBLOB, REQUEST_PUTBLOB, REQUEST_TRUNCATEBLOB,
    REQUEST_GETBLOBSIZE, REQUEST_ADDEXPRFILTER, REQUEST_ADDCALLBACKFILTER, REQUEST_DROPFILTER, REQUEST_ACTIVATEFILTER,
    REQUEST_DEACTIVATEFILTER};
constexpr unsigned kRawSelector = std::size(kCodes);
static_assert(kRawSelector < 0x80);

uint8_t Selector(uint16_t code) { return fuzz::Selector(kCodes, code); }

// A directory of Fuzz, a cursor on Items and a few BLOB and filter requests
// on it. Each request names what it works on by the reply that made it
// (EarlierHandle), as the server would answer a run that all succeeds.
void AddCursorRequests(Bytes& input, std::mt19937& random) {
  FuzzServer& server = FuzzServer::Get();
  const std::vector<Bytes>& records = server.Records();
  // The requests added so far, and the one that made the cursor.
  unsigned sent = 0;
  constexpr unsigned kCursor = 1;
  const auto add = [&](uint16_t code, std::initializer_list<Bytes> pieces) {
    AddRecord(input, Selector(code), pieces);
    ++sent;
  };
  // The handle made by the request at `made` (counted like `sent`).
  const auto handle = [&](unsigned made) { return EarlierHandle(static_cast<uint8_t>(sent - made)); };
  add(REQUEST_OPENDATADIR, {Text("Fuzz"), {0}});
  add(REQUEST_CREATECURSOR, {handle(0)});
  add(REQUEST_OPENCURSOR, {handle(kCursor), Text("Items"), {0}, {0}});
  const auto record = [&] { return records[random() % records.size()]; };
  // A record naming the handle `made` made in its Notes field.
  const auto named = [&](unsigned made) {
    Bytes bytes = record();
    const Bytes reference = handle(made);
    std::copy(reference.begin(), reference.end(), bytes.begin() + server.NotesOffset() + 1);
    return bytes;
  };
  const auto field = [&] { return LE(random() % 5 == 0 ? random() % 5 : 3, 2); };
  const auto small = [&] { return LE(random() % 5 == 0 ? random() : random() % 1200, 4); };
  const Bytes flag = {static_cast<uint8_t>(random() % 3)};
  const Bytes position = {};
  std::vector<unsigned> blobs, filters;
  // Mostly one of `made_ones`, now and then any request before.
  const auto one_of = [&](const std::vector<unsigned>& made_ones) {
    return made_ones.empty() || random() % 8 == 0 ? random() % sent : made_ones[random() % made_ones.size()];
  };
  for (unsigned more = 1 + random() % 8; more > 0; --more) {
    const unsigned blob = one_of(blobs), filter = one_of(filters);
    switch (random() % 12) {
      case 0:
      case 1:
        blobs.push_back(sent);
        add(REQUEST_OPENBLOB, {handle(kCursor), field(), record(), flag, flag, flag});
        break;
      case 2: add(REQUEST_FREEBLOB, {handle(kCursor), field(), named(blob), flag}); break;
      case 3: add(REQUEST_FREEALLBLOBS, {handle(kCursor), LE(random() % 2, 4)}); break;
      case 4: add(REQUEST_GETBLOB, {handle(kCursor), field(), named(blob), small(), small(), flag}); break;
      case 5: {
        const Bytes bytes(random() % 40, static_cast<uint8_t>(random()));
        add(REQUEST_PUTBLOB, {handle(kCursor), field(), named(blob), small(), LE(bytes.size(), 4), bytes, flag});
        break;
      }
      case 6: add(REQUEST_TRUNCATEBLOB, {handle(kCursor), field(), named(blob), small(), flag}); break;
      case 7: add(REQUEST_GETBLOBSIZE, {handle(kCursor), field(), named(blob), flag}); break;
      case 8:
        filters.push_back(sent);
        add(REQUEST_ADDEXPRFILTER, {handle(kCursor), LE(server.Tree().size(), 4), server.Tree(), flag, flag, {0}});
        break;
      case 9:
        filters.push_back(sent);
        add(REQUEST_ADDCALLBACKFILTER, {handle(kCursor), flag, flag, {0}});
        break;
      default: {
        const uint16_t codes[] = {REQUEST_DROPFILTER, REQUEST_ACTIVATEFILTER, REQUEST_DEACTIVATEFILTER};
        add(codes[random() % 3], {handle(kCursor), position, {1}, {0}, handle(filter)});
        break;
      }
    }
  }
}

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
    switch (random() % 22) {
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
      default: add(REQUEST_GETDBUSER, {Text("Memory"), Text(kFuzzUser)}); break;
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
  if (!encrypted) AddCursorRequests(input, random);
  return input;
}

void DecodeServerRequests(const Bytes& input) {
  PlayRequests(input, FuzzServer::Get().MainPort(), kCodes, false);
}

void StopServer() { FuzzServer::End(); }

}  // namespace engine::fuzz
