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
//
// A second target plays a logged-in client's cursor requests: each input
// is a run of records
//   selector, piece count, then each piece as a u16 length and its bytes
// sent, after the connection, login, database and cursor opens that the
// target makes itself, as requests whose code the selector picks from the
// cursor requests; the cursor's handle goes first unless the selector's
// high bit asks for the first piece's bytes as the handle instead. The
// session logs out at the end, giving back what the requests took. It has
// its own player rather than PlayRequests: every request must name the
// cursor the target opened, where PlayRequests substitutes the first u32
// of the last successful reply, which after a cursor request's reply (a
// result code, the cursor state) is no handle; and its pieces may be up to
// 64 KiB, so that a mutated record or key can be longer than the table's.
// Table streams (580, 590) start from a stream of Items, and server
// procedures (1251), which name no cursor, go with the high bit set: their
// pieces are the procedure's name and parameters as the client's codec
// writes them.
#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "engine/cursors/remote/remote_cursor_state.h"
#include "engine/cursors/remote/remote_param_record.h"
#include "engine/expressions/data_types.h"
#include "engine/foundation/core/custom_function_params.h"
#include "engine/foundation/core/request_codes.h"
#include "engine/foundation/wire/frame.h"
#include "engine/foundation/wire/login_exchange.h"
#include "engine/fuzz/fuzz_server.h"
#include "engine/fuzz/fuzz_target.h"
#include "engine/server/data_server.h"
#include "platform/byte_order.h"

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
    REQUEST_IMPORTTABLE, REQUEST_EXPORTTABLE,
    // Statements.
    REQUEST_CREATESTMT, REQUEST_PREPARESTMT, REQUEST_EXECUTESTMT, REQUEST_FREESTMT, REQUEST_SAVERESULT,
    // BLOBs and filters.
    REQUEST_OPENBLOB, REQUEST_FREEBLOB, REQUEST_FREEALLBLOBS, REQUEST_GETBLOB, REQUEST_PUTBLOB, REQUEST_TRUNCATEBLOB,
    REQUEST_GETBLOBSIZE, REQUEST_ADDEXPRFILTER, REQUEST_ADDCALLBACKFILTER, REQUEST_DROPFILTER, REQUEST_ACTIVATEFILTER,
    REQUEST_DEACTIVATEFILTER,
    // The server's facts.
    REQUEST_GETSERVERNAME, REQUEST_GETUTCDATETIME};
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
  add(REQUEST_OPENDATADIR, {Text(kFuzzDatabase), {0}});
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
  const auto field = [&] { return LE(random() % 5 == 0 ? random() % 6 : 4, 2); };  // mostly Notes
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
  if (random() % 8 == 0) {
    // A reconnection to the session of an earlier input: the first
    // RECONNECT takes the challenge, the second proves the secret of the
    // last login (right only when that login was this session's).
    AddRecord(input, Selector(REQUEST_RECONNECT),
              {LE(static_cast<uint64_t>(kWireVersion), 8), LastSessionPiece(), {encrypted ? uint8_t{1} : uint8_t{0}},
               Text("FUZZHOST"), LE(random() % 2 ? 11 : random(), 4), LE(kCapabilityChallenge, 4)});
    AddRecord(input, cipher | Selector(REQUEST_RECONNECT), {ReconnectProofPiece()});
  } else {
    AddConnectParams(input, kCodes, encrypted, random() % 4 != 0 ? 11u : static_cast<uint32_t>(random()),
                     random() % 16 == 0);
  }
  if (random() % 8 != 0) {
    const bool right = random() % 4 != 0;
    AddRecord(input, cipher | Selector(REQUEST_LOGIN), {LoginPiece(kFuzzUser, right ? kFuzzUserPassword : "nope")});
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
    // Statement texts of every family, names outside the database among
    // them.
    constexpr const char* kStatements[] = {
        "SELECT * FROM T", "DELETE FROM T WHERE A = ?", "INSERT INTO T VALUES (1)", "CREATE TABLE T (A INTEGER)",
        "EXPORT TABLE T TO \"../t.txt\"", "IMPORT TABLE T FROM \"t.txt\"", "START TRANSACTION", "COMMIT",
        "DROP TABLE T", "SELECT COUNT(*) FROM T GROUP BY A"};
    switch (random() % 41) {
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
      case 33: add(REQUEST_CREATESTMT, {handle}); break;
      case 34:
      case 35: {
        const Bytes sql = Text(kStatements[random() % std::size(kStatements)]);
        add(REQUEST_PREPARESTMT, {handle, LE(sql.size(), 4), sql, flag, LE(random() % 3 - 1, 4), LE(1, 4), LE(1, 4)});
        break;
      }
      case 36:
        // No parameters, or one integer's definition cut to a piece.
        if (random() % 2) {
          add(REQUEST_EXECUTESTMT, {handle, LE(0, 2), flag, flag, flag, flag});
        } else {
          add(REQUEST_EXECUTESTMT, {handle, LE(1, 2), Bytes(255, 6), {1, 7, 0, 0, 0}, flag, flag, flag, flag});
        }
        break;
      case 37: add(REQUEST_FREESTMT, {handle}); break;
      case 38: add(REQUEST_SAVERESULT, {handle, Text(random() % 2 ? "" : "Memory"), Text(random() % 2 ? "S" : "../S"), flag}); break;
      case 39: add(random() % 2 ? REQUEST_GETSERVERNAME : REQUEST_GETUTCDATETIME, {}); break;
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
  if (!encrypted) AddCursorRequests(input, random);
  return input;
}

void DecodeServerRequests(const Bytes& input) {
  PlayRequests(input, FuzzServer::Get().MainPort(), kCodes, false);
}

// --- The cursor requests ---------------------------------------------------------------------

namespace {

constexpr uint16_t kCursorCodes[] = {
    REQUEST_SETINDEXNAME,   REQUEST_SETTOBEGIN,    REQUEST_SETTOEND,       REQUEST_SETTORECNO,
    REQUEST_SETTOCURSOR,    REQUEST_GETCURRECORD,  REQUEST_CLONECURRECORD, REQUEST_GETNEXTRECORD,
    REQUEST_GETPRIORRECORD, REQUEST_APPENDRECORD,  REQUEST_MODIFYRECORD,   REQUEST_DELETERECORD,
    REQUEST_CANCELRECORD,   REQUEST_FLUSHBUFFERS,  REQUEST_FLUSHOSBUFFERS, REQUEST_REFRESH,
    REQUEST_SETTOBOOKMARK,  REQUEST_FIND,          REQUEST_LOCATE,         REQUEST_SETRANGE,
    REQUEST_RESETRANGE,     REQUEST_LOCKTABLE,     REQUEST_UNLOCKTABLE,    REQUEST_UNLOCKRECORD,
    REQUEST_LOCKSEMAPHORE,  REQUEST_UNLOCKSEMAPHORE, REQUEST_GETDATAHEADER, REQUEST_TABLESIZE,
    REQUEST_TEXTINDEXPARAMS, REQUEST_LOADFROMSTREAM, REQUEST_SAVETOSTREAM, REQUEST_PROCEDURE};
constexpr uint8_t kForeignHandle = 0x80;

// Appends one cursor record; pieces up to 64 KiB. With `foreign` the
// request goes without the cursor's handle.
void AddCursorRecord(Bytes& input, uint16_t code, std::span<const Bytes> pieces, bool foreign = false) {
  input.push_back(static_cast<uint8_t>(fuzz::Selector(kCursorCodes, code) | (foreign ? kForeignHandle : 0)));
  input.push_back(static_cast<uint8_t>(pieces.size()));
  for (const Bytes& piece : pieces) {
    const Bytes length = LE(piece.size(), 2);
    input.insert(input.end(), length.begin(), length.end());
    input.insert(input.end(), piece.begin(), piece.end());
  }
}
void AddCursorRecord(Bytes& input, uint16_t code, std::initializer_list<Bytes> pieces) {
  AddCursorRecord(input, code, std::span<const Bytes>(pieces.begin(), pieces.size()));
}

// The pieces of a procedure request (sent without a cursor handle): its
// name, then the parameters as the client's codec writes them (an integer and a BLOB of `blob_size` bytes),
// one piece per frame parameter.
std::vector<Bytes> ProcedurePieces(std::string_view name, uint32_t number, size_t blob_size) {
  TServerProcedureParams params;
  params.Params.resize(2);
  params.Params[0] = {1, "Param_1", kTypeInteger, 0, 4, 0, 0};
  params.Params[1] = {2, "Param_2", kTypeBlob, 0, 8, 0, 5};
  params.Record.assign(5 + 9, 0);
  params.Record[0] = 1;
  platform::StoreLE32(params.Record.data() + 1, number);
  params.Record[5] = 1;
  platform::StoreLE32(params.Record.data() + 6, static_cast<uint32_t>(blob_size));
  params.BlobData.emplace_back(blob_size, static_cast<uint8_t>(number));
  params.Blobs.assign(params.BlobData.begin(), params.BlobData.end());
  TFrame frame(FuzzServer::Get().Engine());
  frame.Begin(REQUEST_PROCEDURE);
  frame.WriteString(name);
  WriteParamRecord(frame, params);
  // The body as written: each parameter a u32 length and its bytes.
  std::vector<Bytes> pieces;
  const std::vector<uint8_t>& body = frame.Buffer();
  for (size_t at = kFrameHeaderSize; at + 4 <= body.size();) {
    const size_t length = platform::LoadLE32(body.data() + at);
    const auto* start = body.data() + at + 4;
    pieces.emplace_back(start, start + length);
    at += 4 + length;
  }
  return pieces;
}

}  // namespace

Bytes MakeCursorRequests(std::mt19937& random) {
  FuzzServer& server = FuzzServer::Get();
  const size_t key_length = server.KeyLength();
  auto key = [&] {
    Bytes bytes(key_length, 0);
    bytes[0] = 1;  // present
    bytes[key_length - 1] = static_cast<uint8_t>(1 + random() % 10);
    return bytes;
  };
  auto record = [&] {
    Bytes bytes = server.ItemRecord();
    bytes[26] = static_cast<uint8_t>(random() % 12);
    return bytes;
  };
  auto flag = [&] { return Bytes{static_cast<uint8_t>(random() % 2)}; };
  Bytes input;
  const unsigned count = 1 + random() % 8;
  for (unsigned n = 0; n < count; ++n) {
    const Bytes bof = flag();
    const Bytes eof = flag();
    switch (kCursorCodes[random() % std::size(kCursorCodes)]) {
      case REQUEST_SETINDEXNAME: AddCursorRecord(input, REQUEST_SETINDEXNAME, {key(), bof, eof, Text("ByName")}); break;
      case REQUEST_SETTORECNO: AddCursorRecord(input, REQUEST_SETTORECNO, {LE(random() % 12, 4)}); break;
      case REQUEST_SETTOCURSOR:
        AddCursorRecord(input, REQUEST_SETTOCURSOR, {key(), bof, eof, LE(1, 4), key(), bof, eof});
        break;
      case REQUEST_GETCURRECORD:
        AddCursorRecord(input, REQUEST_GETCURRECORD, {key(), bof, eof, record(), flag()});
        break;
      case REQUEST_GETNEXTRECORD:
      case REQUEST_GETPRIORRECORD:
        AddCursorRecord(input, random() % 2 ? REQUEST_GETNEXTRECORD : REQUEST_GETPRIORRECORD,
                        {key(), bof, eof, LE(1 + random() % 20, 4)});
        break;
      case REQUEST_APPENDRECORD:
        AddCursorRecord(input, REQUEST_APPENDRECORD, {key(), bof, eof, record(), flag(), LE(0, 4)});
        break;
      case REQUEST_MODIFYRECORD:
        AddCursorRecord(input, REQUEST_MODIFYRECORD, {key(), bof, eof, record(), flag(), flag(), LE(0, 4)});
        break;
      case REQUEST_DELETERECORD:
        AddCursorRecord(input, REQUEST_DELETERECORD, {key(), bof, eof, record(), flag()});
        break;
      case REQUEST_FLUSHBUFFERS: AddCursorRecord(input, REQUEST_FLUSHBUFFERS, {flag(), {1}, {1}, {1}}); break;
      case REQUEST_SETTOBOOKMARK: AddCursorRecord(input, REQUEST_SETTOBOOKMARK, {key(), bof, eof}); break;
      case REQUEST_FIND:
        AddCursorRecord(input, REQUEST_FIND, {key(), bof, eof, key(), LE(random() % 2, 4), flag(), LE(0, 2), flag()});
        break;
      case REQUEST_LOCATE: {
        Bytes numbers(2 * kMaxLocateFields, 0);
        numbers[0] = static_cast<uint8_t>(1 + random() % 3);
        AddCursorRecord(input, REQUEST_LOCATE,
                        {key(), bof, eof, LE(1, 2), numbers, record(), flag(), LE(0, 2), flag()});
        break;
      }
      case REQUEST_SETRANGE:
        AddCursorRecord(input, REQUEST_SETRANGE,
                        {key(), bof, eof, key(), LE(1, 4), LE(0, 2), key(), LE(1, 4), LE(0, 2)});
        break;
      case REQUEST_UNLOCKRECORD:
        AddCursorRecord(input, REQUEST_UNLOCKRECORD, {key(), bof, eof, LE(random() % 10, 4)});
        break;
      case REQUEST_LOCKSEMAPHORE:
      case REQUEST_UNLOCKSEMAPHORE:
        AddCursorRecord(input, random() % 2 ? REQUEST_LOCKSEMAPHORE : REQUEST_UNLOCKSEMAPHORE,
                        {LE(random() % 1030, 4)});
        break;
      case REQUEST_GETDATAHEADER: AddCursorRecord(input, REQUEST_GETDATAHEADER, {Text("Items")}); break;
      case REQUEST_LOADFROMSTREAM: {
        // Items' own stream, its size said right or not, in any mode; its
        // bytes are the mutator's to damage.
        const Bytes& stream = server.ItemsStream();
        const size_t size = random() % 4 == 0 ? random() % (stream.size() + 8) : stream.size();
        AddCursorRecord(input, REQUEST_LOADFROMSTREAM,
                        {key(), bof, eof, LE(size, 4), stream, {static_cast<uint8_t>(random() % 4)}, flag(),
                         {static_cast<uint8_t>(random() % 3)}});
        break;
      }
      case REQUEST_PROCEDURE: {
        const std::vector<Bytes> pieces = ProcedurePieces(random() % 4 == 0 ? "Closed" : kFuzzProcedure,
                                                          static_cast<uint32_t>(random()), random() % 3000);
        AddCursorRecord(input, REQUEST_PROCEDURE, pieces, true);
        break;
      }
      case REQUEST_SAVETOSTREAM:
        AddCursorRecord(input, REQUEST_SAVETOSTREAM, {key(), bof, eof, {static_cast<uint8_t>(random() % 4)}, flag()});
        break;
      case REQUEST_CLONECURRECORD:
      case REQUEST_REFRESH:
      case REQUEST_RESETRANGE:
      case REQUEST_LOCKTABLE:
        AddCursorRecord(input, REQUEST_REFRESH, {key(), bof, eof});
        break;
      default: AddCursorRecord(input, kCursorCodes[random() % std::size(kCursorCodes)], {}); break;
    }
  }
  return input;
}

namespace {

// A fresh connection logged in as the fuzz user. Earlier inputs' connections
// drop without a logout; once the server has let every one of them go, no
// connection of the fuzz user (who may have one) is counted, and the login
// must pass the first time.
platform::SocketStream LoggedInStream(FuzzServer& server, TFrame& request, TFrame& reply) {
  TDataServer& data_server = *server.Engine().Server();
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (data_server.GetConnectedSessionCount() != 0) {
    if (std::chrono::steady_clock::now() > give_up) throw std::runtime_error("earlier connections are never let go");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  platform::SocketStream stream = platform::SocketStream::Connect("127.0.0.1", server.MainPort(), kSendTimeoutMs);
  if (!ConnectAndLogin(stream, request, reply, kFuzzUser, kFuzzUserPassword)) {
    throw std::runtime_error("the server refused the login");
  }
  return stream;
}

}  // namespace

void DecodeCursorRequests(const Bytes& input) {
  FuzzServer& server = FuzzServer::Get();
  {
    TFrame request(server.Engine());
    TFrame reply(server.Engine());
    // The connection, login, database and cursor, unencrypted.
    platform::SocketStream stream = LoggedInStream(server, request, reply);
    request.Begin(REQUEST_OPENDATADIR);
    request.WriteString(kFuzzDatabase);
    request.WriteBool(false);
    if (!ExchangeFrame(stream, request, reply) || reply.Code() != kReplySuccess) {
      throw std::runtime_error("the server refused the database");
    }
    const uint32_t directory = reply.ReadU32();
    request.Begin(REQUEST_CREATECURSOR);
    request.WriteU32(directory);
    if (!ExchangeFrame(stream, request, reply) || reply.Code() != kReplySuccess) {
      throw std::runtime_error("the server refused a cursor");
    }
    const uint32_t cursor = reply.ReadU32();
    request.Begin(REQUEST_OPENCURSOR);
    request.WriteU32(cursor);
    request.WriteString("Items");
    request.WriteBool(false);
    request.WriteBool(false);
    if (!ExchangeFrame(stream, request, reply) || reply.Code() != kReplySuccess) {
      throw std::runtime_error("the server refused to open the table");
    }

    size_t at = 0;
    while (at + 2 <= input.size()) {
      const uint8_t selector = input[at];
      const unsigned count = input[at + 1];
      at += 2;
      request.Begin(kCursorCodes[(selector & 0x7F) % std::size(kCursorCodes)]);
      if ((selector & kForeignHandle) == 0) request.WriteU32(cursor);
      for (unsigned i = 0; i < count && at + 2 <= input.size(); ++i) {
        const size_t length = std::min<size_t>(input[at] | (input[at + 1] << 8), input.size() - at - 2);
        request.WriteParam(input.data() + at + 2, length);
        at += 2 + length;
      }
      // Every request is answered, with its results or an error: one that
      // is not ends the connection, which the liveness check then tests.
      if (!ExchangeFrame(stream, request, reply)) throw std::runtime_error("a cursor request got no reply");
    }
    request.Begin(REQUEST_LOGOUT);
    ExchangeFrame(stream, request, reply);
  }
  CountInput(server.MainPort(), false);
}

void StopServer() { FuzzServer::End(); }

}  // namespace engine::fuzz
