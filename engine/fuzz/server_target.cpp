// Fuzz target: the database server's request handling. One server engine
// listens on 127.0.0.1 for the whole process (a temporary configuration
// with one user); each input is played over a fresh connection and the
// connection is closed afterwards.
//
// An input is a run of records:
//   selector, piece count, then each piece as a length byte and its bytes
// The selector's value modulo 10 picks the request code (the served codes
// of a connection before and after login, and a few the server does not
// serve), or, at 9, sends the record's pieces unframed, as raw bytes; its
// high bit enciphers the frame with the server's key. Every framed record
// becomes a well-formed frame (its pieces are the parameters), so the
// requests reach their handlers rather than the frame checks.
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
// session logs out at the end, giving back what the requests took.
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
#include "engine/cursors/remote_cursor_state.h"
#include "engine/cursors/tests/record_test_support.h"
#include "engine/foundation/core/request_codes.h"
#include "engine/foundation/crypto/md5.h"
#include "engine/foundation/wire/frame.h"
#include "engine/fuzz/fuzz_target.h"
#include "engine/server/data_server.h"
#include "engine/server/server_session.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_session.h"
#include "platform/socket.h"

namespace engine::fuzz {

namespace {

constexpr std::string_view kPassword = "fuzzkey";
constexpr std::string_view kUser = "fuzz";
constexpr std::string_view kUserPassword = "word";
constexpr std::string_view kDatabase = "Fuzz";
constexpr uint16_t kCodes[] = {
    REQUEST_CONNECTPARAMS, REQUEST_PING, REQUEST_RECONNECT, REQUEST_LOGIN, REQUEST_LOGOUT, REQUEST_SESSIONPARAMS,
    // Not served by this server.
    REQUEST_DELALLMEMTABLES, REQUEST_GETTABLENAMES, 0xFFFF};
constexpr unsigned kRawSelector = 9;
static_assert(std::size(kCodes) == kRawSelector);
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
    now.MaxDeadSessions = 0;
    config.SetConfig(now);
    MakeDatabase(config);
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
  // The cursor target's table: a record of it, its size and the primary
  // key's length.
  const Bytes& ItemRecord() const { return item_record_; }
  uint16_t KeyLength() const { return key_length_; }

 private:
  // The database the cursor target's requests work on: a table of a few
  // indexed fields and rows, written through a local session.
  void MakeDatabase(TConfiguration& config) {
    const std::string path = dir_ + "/items";
    std::filesystem::create_directories(path);
    TDataSession& local = engine_.AddSession();
    TDataDirectory& directory = local.OpenDirectory(std::string(kDatabase), path, false, false, false);
    testing::MakeItems(directory, "Items");
    {
      TDataCursor cursor(directory, false);
      cursor.SetTableName("Items");
      cursor.OpenCursor(false);
      item_record_.resize(cursor.RecordSize());
      key_length_ = cursor.GetKeyLength();
      for (int32_t key = 1; key <= 8; ++key) {
        cursor.InitNewRecord(item_record_.data());
        const int32_t count = key % 3;
        cursor.SetFieldData(1, item_record_.data(), &key, false);
        cursor.SetFieldData(2, item_record_.data(), key % 2 ? "odd" : "even", false);
        cursor.SetFieldData(3, item_record_.data(), &count, false);
        cursor.AppendRecord(item_record_.data());
      }
    }
    local.CloseDirectory(&directory, true);
    engine_.RemoveSession(&local);
    bool failed = false;
    config.AddDatabase(std::string(kDatabase), "", path, failed);
    config.AddDatabaseUser(std::string(kDatabase), std::string(kUser), kAllDatabaseRights);
  }

  Bytes item_record_;
  uint16_t key_length_ = 0;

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

// An unencrypted connection's first request.
void BeginConnectParams(TFrame& request, uint32_t marker) {
  request.Begin(REQUEST_CONNECTPARAMS);
  request.WriteI64(kWireVersion);
  request.WriteBool(false);
  request.WriteString("FUZZHOST");
  request.WriteU32(marker);
}

// Fails unless a fresh connection is still accepted.
void CheckAlive() {
  FuzzServer& server = FuzzServer::Get();
  platform::SocketStream stream = platform::SocketStream::Connect("127.0.0.1", server.Port(), kSendTimeoutMs);
  TFrame request(server.Engine());
  BeginConnectParams(request, 7);
  request.Finish(0, kWireVersion, {});
  SendFrame(stream, request, kSendTimeoutMs);
  TFrame reply(server.Engine());
  if (!ReplyArrives(stream, reply, kAliveTimeoutMs) || !reply.Decode({}, kDefaultMaxFrameLength) ||
      reply.Code() != kReplySuccess) {
    throw std::runtime_error("the server no longer answers a fresh connection");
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
  return input;
}

void DecodeServerRequests(const Bytes& input) {
  static long inputs = 0;
  FuzzServer& server = FuzzServer::Get();
  {
    platform::SocketStream stream = platform::SocketStream::Connect("127.0.0.1", server.Port(), kSendTimeoutMs);
    TFrame request(server.Engine());
    int replies = 0;
    try {
      size_t at = 0;
      while (at + 2 <= input.size()) {
        const uint8_t selector = input[at];
        const unsigned count = input[at + 1];
        at += 2;
        const bool raw = (selector & 0x7F) % 10 == kRawSelector;
        Bytes raw_bytes;
        if (!raw) request.Begin(kCodes[(selector & 0x7F) % 10]);
        for (unsigned i = 0; i < count && at < input.size(); ++i) {
          const size_t length = std::min<size_t>(input[at], input.size() - at - 1);
          const uint8_t* piece = input.data() + at + 1;
          at += 1 + length;
          if (raw) {
            raw_bytes.insert(raw_bytes.end(), piece, piece + length);
          } else {
            request.WriteParam(piece, length);
          }
        }
        if (raw) {
          stream.SendAll(raw_bytes, kSendTimeoutMs);
          continue;
        }
        const bool enciphered = (selector & 0x80) != 0;
        request.Finish(0, kWireVersion, enciphered ? std::span<uint8_t>(server.Key()) : std::span<uint8_t>());
        SendFrame(stream, request, kSendTimeoutMs);
        if (request.Code() != REQUEST_PING) ++replies;
      }
      // Replies are taken whole (not decoded) until the expected ones came, the
      // server closed the connection or it stays silent.
      TFrame reply(server.Engine());
      for (int i = 0; i < replies; ++i) {
        if (!ReplyArrives(stream, reply, kReplyTimeoutMs)) break;
      }
    } catch (const platform::ESocketError&) {
      // The server may end the connection at any point of an input.
    }
  }
  if (++inputs % kAliveEvery == 0) CheckAlive();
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
    REQUEST_TEXTINDEXPARAMS};
constexpr uint8_t kForeignHandle = 0x80;

uint8_t CursorSelector(uint16_t code) {
  for (uint8_t i = 0; i < std::size(kCursorCodes); ++i) {
    if (kCursorCodes[i] == code) return i;
  }
  return 0;
}

// Appends one cursor record; pieces up to 64 KiB.
void AddCursorRecord(Bytes& input, uint16_t code, std::initializer_list<Bytes> pieces) {
  input.push_back(CursorSelector(code));
  input.push_back(static_cast<uint8_t>(pieces.size()));
  for (const Bytes& piece : pieces) {
    const Bytes length = LE(piece.size(), 2);
    input.insert(input.end(), length.begin(), length.end());
    input.insert(input.end(), piece.begin(), piece.end());
  }
}

// Sends `request` (begun) and takes its reply; false when none came.
bool ExchangeFrame(platform::SocketStream& stream, TFrame& request, TFrame& reply) {
  request.Finish(0, kWireVersion, {});
  SendFrame(stream, request, kSendTimeoutMs);
  return ReplyArrives(stream, reply, kAliveTimeoutMs) && reply.Decode({}, kDefaultMaxFrameLength);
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

void DecodeCursorRequests(const Bytes& input) {
  static long inputs = 0;
  FuzzServer& server = FuzzServer::Get();
  {
    platform::SocketStream stream = platform::SocketStream::Connect("127.0.0.1", server.Port(), kSendTimeoutMs);
    TFrame request(server.Engine());
    TFrame reply(server.Engine());
    // The connection, login, database and cursor, unencrypted.
    BeginConnectParams(request, 11);
    if (!ExchangeFrame(stream, request, reply) || reply.Code() != kReplySuccess) {
      throw std::runtime_error("the server refused a connection");
    }
    const Bytes block = LoginBlock(kUser, kUserPassword);
    request.Begin(REQUEST_LOGIN);
    request.WriteU32(static_cast<uint32_t>(block.size()));
    request.WriteParam(block);
    if (!ExchangeFrame(stream, request, reply) || reply.Code() != kReplySuccess) {
      throw std::runtime_error("the server refused the login");
    }
    request.Begin(REQUEST_OPENDATADIR);
    request.WriteString(kDatabase);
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
  if (++inputs % kAliveEvery == 0) CheckAlive();
}

void StopServer() { FuzzServer::End(); }

}  // namespace engine::fuzz
