// Fuzz target: the database server's request handling. One server engine
// listens on 127.0.0.1 for the whole process (a temporary configuration
// with one user); each input is played over a fresh connection and the
// connection is closed afterwards.
//
// An input is a run of records:
//   selector, piece count, then each piece as a length byte and its bytes
// The selector's value modulo 25 picks the request code (the served codes
// of a connection before and after login, the directory, cursor, BLOB and
// filter requests of a logged-in one, and a few the server does not
// serve), or, at 24, sends the record's pieces unframed, as raw bytes; its
// high bit enciphers the frame with the server's key. Every framed record
// becomes a well-formed frame (its pieces are the parameters), so the
// requests reach their handlers rather than the frame checks. Four bytes
// FF FF FF n anywhere in a piece stand for the n-th handle (modulo their
// count) that the replies to the connection's requests that make a
// directory, cursor, BLOB or filter brought so far (TakeHandle), so that a
// run can name the objects it made.
//
// The server serves one database, Fuzz, whose table Items (Key, Name,
// Notes: a BLOB) holds a few records; the generator names them by their
// stored bytes.
//
// The server passes when it neither crashes nor trips a sanitizer and,
// checked every few inputs, still answers a fresh connection.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unistd.h>

#include "engine/cursors/data_cursor.h"
#include "engine/expressions/data_types.h"
#include "engine/expressions/expression_stream.h"
#include "engine/expressions/expression_tree.h"
#include "engine/foundation/core/field_definition.h"
#include "engine/foundation/core/request_codes.h"
#include "engine/foundation/errors/engine_error.h"
#include "engine/foundation/crypto/md5.h"
#include "engine/foundation/wire/frame.h"
#include "engine/fuzz/fuzz_target.h"
#include "engine/server/data_server.h"
#include "engine/server/server_session.h"
#include "engine/storage/blob_buffer.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_session.h"
#include "engine/storage/data_table.h"
#include "platform/socket.h"

namespace engine::fuzz {

namespace {

constexpr std::string_view kPassword = "fuzzkey";
constexpr std::string_view kUser = "fuzz";
constexpr std::string_view kUserPassword = "word";
constexpr uint16_t kCodes[] = {
    REQUEST_CONNECTPARAMS, REQUEST_PING, REQUEST_RECONNECT, REQUEST_LOGIN, REQUEST_LOGOUT, REQUEST_SESSIONPARAMS,
    // Not served by this server.
    REQUEST_DELALLMEMTABLES, REQUEST_GETTABLENAMES, 0xFFFF,
    // Directories, cursors, BLOBs and filters.
    REQUEST_OPENDATADIR, REQUEST_CREATECURSOR, REQUEST_OPENCURSOR, REQUEST_OPENBLOB, REQUEST_FREEBLOB,
    REQUEST_FREEALLBLOBS, REQUEST_GETBLOB, REQUEST_PUTBLOB, REQUEST_TRUNCATEBLOB, REQUEST_GETBLOBSIZE,
    REQUEST_ADDEXPRFILTER, REQUEST_ADDCALLBACKFILTER, REQUEST_DROPFILTER, REQUEST_ACTIVATEFILTER,
    REQUEST_DEACTIVATEFILTER};
constexpr unsigned kRawSelector = 24;
constexpr unsigned kSelectors = kRawSelector + 1;
static_assert(std::size(kCodes) == kRawSelector);
// The marker of a piece that stands for a handle of an earlier reply.
constexpr uint8_t kHandleMark = 0xFF;
constexpr int kSendTimeoutMs = 2000;
// How long a reply may take; a request that gets none (a ping, a frame cut
// short by raw bytes) costs this once per input.
constexpr int kReplyTimeoutMs = 100;
// The fresh connection of the liveness check must be answered within this.
constexpr int kAliveTimeoutMs = 20000;
constexpr long kAliveEvery = 32;

class FuzzServer {
 public:
  FuzzServer() {
    char pattern[] = "/tmp/qvd_fuzz_server_XXXXXX";
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("no temporary directory");
    dir_ = pattern;
    SetDataEngine(&engine_);
    engine_.ServerEngine = true;
    UseDataServer(engine_);
    TServerSettings settings;
    settings.ServerName = "FUZZSRV";
    settings.ServerMainAddress = "127.0.0.1";
    settings.ServerMainPort = 0;
    settings.ServerAdminAddress = "127.0.0.1";
    settings.ServerEncryptionPassword = std::string(kPassword);
    settings.ServerConfigFileName = dir_ + "/server";
    engine_.Startup("duveze.lck", settings);
    TDataServer* server = engine_.Server();
    server->SetLoginFailureDelayForTest(std::chrono::milliseconds(1));
    TConfiguration& config = server->Configuration();
    config.AddUser(std::string(kUser), std::string(kUserPassword), 1, false, "");
    TConfigSettings now = config.GetConfig();
    now.TempDirectory = dir_ + "/temp";
    config.SetConfig(now);
    const std::string database = dir_ + "/fuzz";
    std::filesystem::create_directories(database);
    bool failed = false;
    config.AddDatabase("Fuzz", "", database, failed);
    config.AddDatabaseUser("Fuzz", std::string(kUser), kAllDatabaseRights);
    MakeItems(database);
    engine_.StartMainServer();
    port_ = server->BoundMainPort();
    if (port_ == 0) throw std::runtime_error("server not listening");
    engine_.CryptoInit(MD5String(kPassword), key_);
  }
  ~FuzzServer() {
    engine_.Shutdown();
    SetDataEngine(nullptr);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  // The server, started on first use.
  static FuzzServer& Get() {
    if (!running_) running_ = std::make_unique<FuzzServer>();
    return *running_;
  }
  static void End() { running_.reset(); }

  TDataEngine& Engine() { return engine_; }
  uint16_t Port() const { return port_; }
  std::vector<uint8_t>& Key() { return key_; }
  // The stored records of Items, and a filter tree of it (the stream of a
  // boolean constant).
  const std::vector<Bytes>& Records() const { return records_; }
  const Bytes& Tree() const { return tree_; }
  uint16_t NotesOffset() const { return notes_offset_; }

 private:
  // Items: Key (integer), Name (string 20), Notes (memo BLOB), the default
  // primary index; three records, two with Notes.
  void MakeItems(const std::string& path) {
    TDataSession& session = engine_.AddSession();
    TDataDirectory& directory = session.OpenDirectory("Fuzz", path, false, false, false);
    std::vector<TFieldDefinition> fields(3);
    const char* names[] = {"Key", "Name", "Notes"};
    const TFieldDataType types[] = {kTypeInteger, kTypeString, kTypeBlob};
    uint16_t offset = 25;
    for (uint16_t n = 0; n < 3; ++n) {
      fields[n].SetName(names[n]);
      fields[n].SetDataType(types[n]);
      fields[n].SetSubType(n == 2 ? kSubTypeMemo : kSubTypeNone);
      fields[n].SetDeclaredSize(n == 1 ? 20 : 0);
      SetFieldPhysicalSize(fields[n]);
      fields[n].SetNumber(static_cast<uint16_t>(n + 1));
      fields[n].SetOffset(offset);
      offset = static_cast<uint16_t>(offset + fields[n].PhysicalSize() + 1);
    }
    notes_offset_ = fields[2].Offset();
    TTableIndexes indexes;
    indexes.Places[kTextIndex] = TIndexDefinition::TextIndex();
    directory.CloseTable(&directory.CreateTable("Items", false, fields, indexes, {}), false, false, false, false);
    {
      TDataCursor cursor(directory, false);
      cursor.SetTableName("Items");
      cursor.OpenCursor(false);
      Bytes record(cursor.RecordSize());
      for (int32_t key = 1; key <= 3; ++key) {
        cursor.InitNewRecord(record.data());
        cursor.SetFieldData(1, record.data(), &key, false);
        cursor.SetFieldData(2, record.data(), "fuzz", false);
        if (key != 2) {
          const Bytes notes(static_cast<size_t>(key * 300), static_cast<uint8_t>(key));
          cursor.OpenBlob(3, record.data(), true, kBlobOpenWrite, false);
          cursor.PutBlob(3, record.data(), 0, static_cast<uint32_t>(notes.size()), notes.data(), true);
        }
        cursor.AppendRecord(record.data());
      }
      cursor.SetToBegin();
      while (cursor.GetNextRecord(record.data()) == 0) records_.push_back(record);
      TExpToken* parsed = cursor.ParseFilterExpression("TRUE");
      TExpToken* folded = cursor.FoldFilterExpression(parsed, false, false);
      FreeExpression(parsed);
      WriteExpressionToBuffer(folded, tree_, false);
      FreeExpression(folded);
    }
    session.CloseDirectory(&directory, true);
    engine_.RemoveSession(&session);
  }

  std::vector<Bytes> records_;
  Bytes tree_;
  uint16_t notes_offset_ = 0;
  static inline std::unique_ptr<FuzzServer> running_;

  TDataEngine engine_;
  uint16_t port_ = 0;
  std::string dir_;
  std::vector<uint8_t> key_;
};

// Appends one record; each piece at most 255 bytes.
void AddRecord(Bytes& input, unsigned selector, std::initializer_list<Bytes> pieces) {
  input.push_back(static_cast<uint8_t>(selector));
  input.push_back(static_cast<uint8_t>(pieces.size()));
  for (const Bytes& piece : pieces) {
    const size_t length = std::min<size_t>(piece.size(), 255);
    input.push_back(static_cast<uint8_t>(length));
    input.insert(input.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(length));
  }
}

Bytes LE(uint64_t value, size_t size) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
  return bytes;
}

Bytes Text(std::string_view text) { return Bytes(text.begin(), text.end()); }

// A piece that stands for the `n`-th handle of the replies.
Bytes Handle(unsigned n) { return {kHandleMark, kHandleMark, kHandleMark, static_cast<uint8_t>(n)}; }

uint8_t Selector(uint16_t code) {
  for (uint8_t i = 0; i < std::size(kCodes); ++i) {
    if (kCodes[i] == code) return i;
  }
  return 0;
}

Bytes LoginBlock(std::string_view user, std::string_view password) {
  Bytes block;
  block.push_back(static_cast<uint8_t>(user.size()));
  block.insert(block.end(), user.begin(), user.end());
  block.push_back(static_cast<uint8_t>(password.size()));
  block.insert(block.end(), password.begin(), password.end());
  block.resize((block.size() + 7) / 8 * 8, 0);
  FuzzServer& server = FuzzServer::Get();
  server.Engine().EncryptBuffer(server.Key(), block);
  return block;
}

Bytes ConnectParams(bool encrypted, uint32_t marker) {
  Bytes input;
  AddRecord(input, Selector(REQUEST_CONNECTPARAMS),
            {LE(static_cast<uint64_t>(kWireVersion), 8), {encrypted ? uint8_t{1} : uint8_t{0}}, Text("FUZZHOST"),
             LE(marker, 4)});
  return input;
}

// True when a frame arrives whole within `timeout_ms`.
bool ReplyArrives(platform::SocketStream& stream, TFrame& reply, int timeout_ms) {
  TFrameReceiveOptions options;
  options.TimeoutMs = timeout_ms;
  options.MaxFrameLength = kDefaultMaxFrameLength;
  return reply.Receive(stream, options) == TFrameResult::kComplete;
}

// Fails unless a fresh connection is still accepted.
void CheckAlive() {
  FuzzServer& server = FuzzServer::Get();
  platform::SocketStream stream = platform::SocketStream::Connect("127.0.0.1", server.Port(), kSendTimeoutMs);
  TFrame request(server.Engine());
  request.Begin(REQUEST_CONNECTPARAMS);
  request.WriteI64(kWireVersion);
  request.WriteBool(false);
  request.WriteString("FUZZHOST");
  request.WriteU32(7);
  request.Finish(0, kWireVersion, {});
  SendFrame(stream, request, kSendTimeoutMs);
  TFrame reply(server.Engine());
  if (!ReplyArrives(stream, reply, kAliveTimeoutMs) || !reply.Decode({}, kDefaultMaxFrameLength) ||
      reply.Code() != kReplySuccess) {
    throw std::runtime_error("the server no longer answers a fresh connection");
  }
}

// A directory of Fuzz, a cursor on Items (handles 0 and 1 of the replies)
// and a few BLOB and filter requests on it.
void AddCursorRequests(Bytes& input, std::mt19937& random) {
  FuzzServer& server = FuzzServer::Get();
  const std::vector<Bytes>& records = server.Records();
  AddRecord(input, Selector(REQUEST_OPENDATADIR), {Text("Fuzz"), {0}});
  AddRecord(input, Selector(REQUEST_CREATECURSOR), {Handle(0)});
  AddRecord(input, Selector(REQUEST_OPENCURSOR), {Handle(1), Text("Items"), {0}, {0}});
  const auto record = [&] { return records[random() % records.size()]; };
  // A record naming the n-th handle in its Notes field.
  const auto named = [&](unsigned n) {
    Bytes bytes = record();
    const Bytes handle = Handle(n);
    std::copy(handle.begin(), handle.end(), bytes.begin() + server.NotesOffset() + 1);
    return bytes;
  };
  const auto field = [&] { return LE(random() % 5 == 0 ? random() % 5 : 3, 2); };
  const auto small = [&] { return LE(random() % 5 == 0 ? random() : random() % 1200, 4); };
  const Bytes flag = {static_cast<uint8_t>(random() % 3)};
  const Bytes position = {};
  // The reply indexes of the handles the run makes (0 the directory, 1 the
  // cursor), as the server would answer a run that all succeeds.
  unsigned made = 2;
  std::vector<unsigned> blobs, filters;
  const auto one_of = [&](const std::vector<unsigned>& made_ones) {
    return made_ones.empty() || random() % 8 == 0 ? random() % (made + 1) : made_ones[random() % made_ones.size()];
  };
  for (unsigned more = 1 + random() % 8; more > 0; --more) {
    const unsigned blob = one_of(blobs), filter = one_of(filters);
    switch (random() % 12) {
      case 0:
      case 1:
        AddRecord(input, Selector(REQUEST_OPENBLOB), {Handle(1), field(), record(), flag, flag, flag});
        blobs.push_back(made++);
        break;
      case 2: AddRecord(input, Selector(REQUEST_FREEBLOB), {Handle(1), field(), named(blob), flag}); break;
      case 3: AddRecord(input, Selector(REQUEST_FREEALLBLOBS), {Handle(1), LE(random() % 2, 4)}); break;
      case 4:
        AddRecord(input, Selector(REQUEST_GETBLOB), {Handle(1), field(), named(blob), small(), small(), flag});
        break;
      case 5: {
        const Bytes bytes(random() % 40, static_cast<uint8_t>(random()));
        AddRecord(input, Selector(REQUEST_PUTBLOB),
                  {Handle(1), field(), named(blob), small(), LE(bytes.size(), 4), bytes, flag});
        break;
      }
      case 6: AddRecord(input, Selector(REQUEST_TRUNCATEBLOB), {Handle(1), field(), named(blob), small(), flag}); break;
      case 7: AddRecord(input, Selector(REQUEST_GETBLOBSIZE), {Handle(1), field(), named(blob), flag}); break;
      case 8:
        AddRecord(input, Selector(REQUEST_ADDEXPRFILTER),
                  {Handle(1), LE(server.Tree().size(), 4), server.Tree(), flag, flag, {0}});
        filters.push_back(made++);
        break;
      case 9:
        AddRecord(input, Selector(REQUEST_ADDCALLBACKFILTER), {Handle(1), flag, flag, {0}});
        filters.push_back(made++);
        break;
      default: {
        const TRequestCode codes[] = {REQUEST_DROPFILTER, REQUEST_ACTIVATEFILTER, REQUEST_DEACTIVATEFILTER};
        AddRecord(input, Selector(codes[random() % 3]), {Handle(1), position, {1}, {0}, Handle(filter)});
        break;
      }
    }
  }
}

// `piece` with each FF FF FF n in it replaced by the n-th of `handles`
// (little-endian), while there are any.
Bytes WithHandles(const uint8_t* piece, size_t length, const std::vector<uint32_t>& handles) {
  Bytes bytes(piece, piece + length);
  if (handles.empty()) return bytes;
  for (size_t i = 0; i + 4 <= bytes.size(); ++i) {
    if (bytes[i] != kHandleMark || bytes[i + 1] != kHandleMark || bytes[i + 2] != kHandleMark) continue;
    const uint32_t handle = handles[bytes[i + 3] % handles.size()];
    for (size_t b = 0; b < 4; ++b) bytes[i + b] = static_cast<uint8_t>(handle >> (8 * b));
    i += 3;
  }
  return bytes;
}

// The requests whose replies bring the handle of what they made.
bool MakesHandle(uint16_t code) {
  return code == REQUEST_OPENDATADIR || code == REQUEST_CREATECURSOR || code == REQUEST_OPENBLOB ||
         code == REQUEST_ADDEXPRFILTER || code == REQUEST_ADDCALLBACKFILTER;
}

// The first parameter of four bytes among the reply's first two (a BLOB's
// handle follows its record) joins `handles`.
void TakeHandle(TFrame& reply, std::vector<uint32_t>& handles) {
  Bytes skipped;
  for (int n = 0; n < 2 && reply.Remaining() > 0; ++n) {
    try {
      handles.push_back(reply.ReadU32());
      return;
    } catch (const EDUVEZEEngineError&) {
      reply.ReadBytes(skipped, reply.Remaining());
    }
  }
}

}  // namespace

Bytes MakeServerRequests(std::mt19937& random) {
  // An encrypted connection enciphers every frame after the first.
  const bool encrypted = random() % 4 == 0;
  const uint8_t cipher = encrypted ? 0x80 : 0;
  Bytes input = ConnectParams(encrypted, static_cast<uint32_t>(random()));
  if (random() % 8 != 0) {
    const bool right = random() % 4 != 0;
    const Bytes block = LoginBlock(kUser, right ? kUserPassword : "nope");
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
  if (!encrypted) AddCursorRequests(input, random);
  return input;
}

void DecodeServerRequests(const Bytes& input) {
  static long inputs = 0;
  FuzzServer& server = FuzzServer::Get();
  {
    platform::SocketStream stream = platform::SocketStream::Connect("127.0.0.1", server.Port(), kSendTimeoutMs);
    TFrame request(server.Engine());
    TFrame reply(server.Engine());
    std::vector<uint32_t> handles;
    bool answered = true;  // every reply so far came
    try {
      size_t at = 0;
      while (at + 2 <= input.size()) {
        const uint8_t selector = input[at];
        const unsigned count = input[at + 1];
        at += 2;
        const bool raw = (selector & 0x7F) % kSelectors == kRawSelector;
        Bytes raw_bytes;
        if (!raw) request.Begin(kCodes[(selector & 0x7F) % kSelectors]);
        for (unsigned i = 0; i < count && at < input.size(); ++i) {
          const size_t length = std::min<size_t>(input[at], input.size() - at - 1);
          const uint8_t* piece = input.data() + at + 1;
          at += 1 + length;
          if (raw) {
            raw_bytes.insert(raw_bytes.end(), piece, piece + length);
          } else {
            request.WriteParam(WithHandles(piece, length, handles));
          }
        }
        if (raw) {
          stream.SendAll(raw_bytes, kSendTimeoutMs);
          continue;
        }
        const bool enciphered = (selector & 0x80) != 0;
        request.Finish(0, kWireVersion, enciphered ? std::span<uint8_t>(server.Key()) : std::span<uint8_t>());
        SendFrame(stream, request, kSendTimeoutMs);
        // Each reply is waited for; once one stays away, the rest are not.
        if (request.Code() == REQUEST_PING || !answered) continue;
        answered = ReplyArrives(stream, reply, kReplyTimeoutMs);
        if (answered && MakesHandle(request.Code()) && reply.Decode({}, kDefaultMaxFrameLength) &&
            reply.Code() == kReplySuccess) {
          TakeHandle(reply, handles);
        }
      }
    } catch (const platform::ESocketError&) {
      // The server may end the connection at any point of an input.
    }
  }
  if (++inputs % kAliveEvery == 0) CheckAlive();
}

void StopServer() { FuzzServer::End(); }

}  // namespace engine::fuzz
