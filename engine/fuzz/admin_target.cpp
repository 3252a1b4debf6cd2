// Fuzz target: the database server's administration port. Each input
// (fuzz_server.h for the format) connects, logs in as an administrator in
// either form of LOGIN, and sends a few of the administrator's requests
// with parameters of the shapes they read, all enciphered; mutation then
// bends the shapes, so every handler's reading of its parameters meets
// short, long, missing and surplus ones. Directories the requests would
// create are kept inside the server's folder.
//
// The server passes when it neither crashes nor trips a sanitizer and,
// checked every few inputs, still answers a fresh connection.
#include <string>

#include "engine/foundation/core/request_codes.h"
#include "engine/foundation/wire/frame.h"
#include "engine/fuzz/fuzz_server.h"
#include "engine/fuzz/fuzz_target.h"

namespace engine::fuzz {

namespace {

// Each request and the parameters it reads: s a string, b a byte, w 2
// bytes, d 4 bytes, q 8 bytes, 7 and m the 7 and 12 flags of a schedule,
// L a count and that many strings, D a database directory.
struct Shape {
  uint16_t code;
  const char* params;
};
constexpr Shape kShapes[] = {
    {REQUEST_GETUSERNAMES, ""},
    {REQUEST_ADDUSER, "sssbw"},
    {REQUEST_MODIFYUSER, "sssbw"},
    {REQUEST_DELETEUSER, "s"},
    {REQUEST_GETUSER, "s"},
    {REQUEST_GETDBNAMES, ""},
    {REQUEST_GETPROCNAMES, ""},
    {REQUEST_ADDDB, "ssD"},
    {REQUEST_ADDPROC, "ss"},
    {REQUEST_MODIFYDB, "ssD"},
    {REQUEST_MODIFYPROC, "ss"},
    {REQUEST_DELETEDB, "s"},
    {REQUEST_DELETEPROC, "s"},
    {REQUEST_GETDB, "s"},
    {REQUEST_GETPROC, "s"},
    {REQUEST_GETDBUSERNAMES, "s"},
    {REQUEST_GETPROCUSERNAMES, "s"},
    {REQUEST_ADDDBUSER, "ssd"},
    {REQUEST_ADDPROCUSER, "ssd"},
    {REQUEST_MODIFYDBUSER, "ssd"},
    {REQUEST_MODIFYPROCUSER, "ssd"},
    {REQUEST_DELETEDBUSER, "ss"},
    {REQUEST_DELETEPROCUSER, "ss"},
    {REQUEST_GETDBUSER, "ss"},
    {REQUEST_GETPROCUSER, "ss"},
    {REQUEST_GETEVENTNAMES, ""},
    {REQUEST_ADDEVENT, "ssbqqqqw7bbm"},
    {REQUEST_MODIFYEVENT, "ssbqqqqw7bbm"},
    {REQUEST_DELETEEVENT, "s"},
    {REQUEST_GETEVENT, "s"},
    {REQUEST_MODIFYCONFIG, "bwwwwwsLL"},
    {REQUEST_GETCONFIG, ""},
    {REQUEST_GETLOGCOUNT, ""},
    {REQUEST_GETLOGRECORD, "d"},
    {REQUEST_GETSERVERNAME, ""},
    {REQUEST_GETSERVERDESC, ""},
    {REQUEST_STARTSERVER, ""},
    {REQUEST_STOPSERVER, ""},
    {REQUEST_GETUPTIME, ""},
    {REQUEST_GETMEMORYUSAGE, ""},
    {REQUEST_GETMAINPORT, ""},
    {REQUEST_GETADMINPORT, ""},
    {REQUEST_GETMAINADDRESS, ""},
    {REQUEST_GETADMINADDRESS, ""},
    {REQUEST_GETSESSIONS, ""},
    {REQUEST_GETCONNECTEDSESSIONS, ""},
    {REQUEST_GETSESSIONINFO, "d"},
    {REQUEST_DISCONNECTSESSION, "d"},
    {REQUEST_REMOVESESSION, "d"},
    {REQUEST_GETDATETIME, ""},
    {REQUEST_GETUTCDATETIME, ""},
    {REQUEST_CONNECTPARAMS, ""},
    {REQUEST_PING, ""},
    {REQUEST_RECONNECT, ""},
    {REQUEST_LOGIN, ""},
    {REQUEST_LOGOUT, ""},
    {REQUEST_SESSIONPARAMS, ""},
    // Not served on this port.
    {REQUEST_GETMAINTHREADCACHESIZE, ""},
    {REQUEST_GETTABLENAMES, "d"},
    {0xFFFF, ""},
};

struct CodeTable {
  uint16_t codes[std::size(kShapes)];
  constexpr CodeTable() : codes{} {
    for (size_t i = 0; i < std::size(kShapes); ++i) codes[i] = kShapes[i].code;
  }
};
constexpr CodeTable kCodeTable;
constexpr std::span<const uint16_t> kCodes(kCodeTable.codes);
static_assert(std::size(kShapes) < 127, "a selector holds the table and the raw choice in seven bits");

const char* const kNames[] = {"Sales", "bob", "fuzz", "Nightly", "Backup", "b*", "*", "", "Memory", "Admin"};
const char* const kPatterns[] = {"127.*", "*", "10.*", "127.0.0.1", "192.168.0.66"};

Bytes Piece(char kind, std::mt19937& random) {
  switch (kind) {
    case 's': return Text(kNames[random() % std::size(kNames)]);
    case 'b': return LE(random() % 6, 1);
    case 'w': return LE(random() % 700, 2);
    case 'd': return LE(random() % 8, 4);
    case 'q': return LE(random(), 8);
    case '7': return LE(random(), 7);
    case 'm': return LE(static_cast<uint64_t>(random()) << 32 | random(), 12);
    case 'D': return Text(FuzzServer::Get().Dir() + "/db/" + std::to_string(random() % 4));
    default: return {};
  }
}

// A request of `shape`, its parameters made piece by piece (a list's count
// and each of its strings are pieces of their own).
void AddShaped(Bytes& input, const Shape& shape, uint8_t selector, std::mt19937& random) {
  std::vector<Bytes> pieces;
  for (const char* kind = shape.params; *kind != '\0'; ++kind) {
    if (*kind != 'L') {
      pieces.push_back(Piece(*kind, random));
      continue;
    }
    const unsigned count = random() % 3;
    pieces.push_back(LE(count, 4));
    for (unsigned i = 0; i < count; ++i) pieces.push_back(Text(kPatterns[random() % std::size(kPatterns)]));
  }
  AddRecord(input, selector, pieces);
}

}  // namespace

Bytes MakeAdminRequests(std::mt19937& random) {
  Bytes input;
  AddConnectParams(input, kCodes, random() % 8 != 0, static_cast<uint32_t>(random()));
  const uint8_t login = kEnciphered | Selector(kCodes, REQUEST_LOGIN);
  // The block alone, or its length and the block.
  AddRecord(input, login, {LoginPiece(kFuzzAdmin, random() % 8 != 0 ? kFuzzAdminPassword : "nope", random() % 2 != 0)});
  const unsigned more = 1 + random() % 6;
  for (unsigned i = 0; i < more; ++i) {
    const size_t pick = random() % std::size(kShapes);
    AddShaped(input, kShapes[pick], static_cast<uint8_t>(kEnciphered | pick), random);
  }
  return input;
}

void DecodeAdminRequests(const Bytes& input) { PlayRequests(input, FuzzServer::Get().AdminPort(), kCodes, true); }

}  // namespace engine::fuzz
