#include "engine/fuzz/fuzz_server.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <stdexcept>

#include "engine/cursors/data_cursor.h"
#include "engine/cursors/tests/record_test_support.h"
#include "engine/expressions/expression_stream.h"
#include "engine/expressions/expression_tree.h"
#include "engine/foundation/core/request_codes.h"
#include "engine/foundation/crypto/md5.h"
#include "engine/foundation/wire/frame.h"
#include "engine/foundation/wire/login_exchange.h"
#include "engine/server/data_server.h"
#include "engine/server/server_session.h"
#include "engine/storage/blob_buffer.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_session.h"
#include "engine/storage/data_table.h"
#include "platform/last_error.h"
#include "platform/socket.h"

namespace engine::fuzz {

namespace {

constexpr std::string_view kPassword = "fuzzkey";
// The Notes BLOB of Items.
constexpr uint16_t kNotesField = 4;
// How long a reply may take; a request that gets none (a ping, a frame cut
// short by raw bytes) costs this once per input.
constexpr int kReplyTimeoutMs = 100;
// The fresh connection of the liveness check must be answered within this.
constexpr int kAliveTimeoutMs = 20000;
constexpr long kAliveEvery = 32;

std::unique_ptr<FuzzServer> g_running;

// Directory creation only inside `root`: the administrator's requests
// create the directories of the databases they name, and a mutated name
// must not reach the rest of the machine.
class FenceFileSystem : public platform::FileSystemWrapper {
 public:
  FenceFileSystem(platform::FileSystem* target, std::string root)
      : platform::FileSystemWrapper(target), root_(std::move(root) + "/") {}
  bool CreateDirectory(std::string_view path) override {
    if (!path.starts_with(root_) || path.find("..") != std::string_view::npos) {
      platform::SetLastError(EACCES);
      return false;
    }
    return platform::FileSystemWrapper::CreateDirectory(path);
  }

 private:
  const std::string root_;
};

// True when a frame arrives whole within `timeout_ms`.
bool ReplyArrives(platform::SocketStream& stream, TFrame& reply, int timeout_ms) {
  TFrameReceiveOptions options;
  options.TimeoutMs = timeout_ms;
  options.MaxFrameLength = kDefaultMaxFrameLength;
  return reply.Receive(stream, options) == TFrameResult::kComplete;
}

// Fails unless a fresh connection to `port` is still accepted.
void CheckAlive(uint16_t port, bool encrypted) {
  FuzzServer& server = FuzzServer::Get();
  platform::SocketStream stream = platform::SocketStream::Connect("127.0.0.1", port, kSendTimeoutMs);
  TFrame request(server.Engine());
  BeginConnectParams(request, encrypted, 7);
  request.Finish(0, kWireVersion, {});
  SendFrame(stream, request, kSendTimeoutMs);
  TFrame reply(server.Engine());
  if (!ReplyArrives(stream, reply, kAliveTimeoutMs) || !reply.Decode({}, kDefaultMaxFrameLength) ||
      reply.Code() != kReplySuccess) {
    throw std::runtime_error("the server no longer answers a fresh connection");
  }
}

// Writes the piece `piece` of `length` bytes to `request` with each FF FF
// FF n in it (n from 1) replaced by the handle of the reply to the request
// n requests back, where `carried` (one entry a request, -1 when its reply
// carried none) has one.
void WriteWithEarlierHandles(TFrame& request, const uint8_t* piece, size_t length,
                             const std::vector<int64_t>& carried, Bytes& scratch) {
  scratch.assign(piece, piece + length);
  bool replaced = false;
  for (size_t i = 0; i + 4 <= length; ++i) {
    const uint8_t back = scratch[i + 3];
    if (scratch[i] != kEarlierHandle || scratch[i + 1] != kEarlierHandle || scratch[i + 2] != kEarlierHandle ||
        back == 0 || back > carried.size() || carried[carried.size() - back] < 0) {
      continue;
    }
    const uint32_t handle = static_cast<uint32_t>(carried[carried.size() - back]);
    for (size_t b = 0; b < 4; ++b) scratch[i + b] = static_cast<uint8_t>(handle >> (8 * b));
    replaced = true;
    i += 3;
  }
  if (replaced) {
    request.WriteParam(scratch);
  } else {
    request.WriteParam(piece, length);
  }
}

}  // namespace

FuzzServer& FuzzServer::Get() {
  if (!g_running) g_running = std::make_unique<FuzzServer>();
  return *g_running;
}

void FuzzServer::End() { g_running.reset(); }

FuzzServer::FuzzServer() {
  char pattern[] = "/tmp/qvd_fuzz_server_XXXXXX";
  if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("no temporary directory");
  dir_ = pattern;
  fence_ = std::make_unique<FenceFileSystem>(platform::FileSystem::Default(), dir_);
  previous_file_system_ = platform::FileSystem::SetDefault(fence_.get());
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
  // Mutated logins fail by the thousand from one address: short delays.
  server->LoginThrottle().SetSettings(
      {.BaseDelay = std::chrono::milliseconds(1), .MaxDelay = std::chrono::milliseconds(2)});
  TConfiguration& config = server->Configuration();
  config.AddUser(std::string(kFuzzUser), std::string(kFuzzUserPassword), 1, false, "");
  config.AddUser(std::string(kFuzzAdmin), std::string(kFuzzAdminPassword), 1000, true, "");
  TConfigSettings now = config.GetConfig();
  now.TempDirectory = dir_ + "/temp";
  now.MaxDeadSessions = 0;
  config.SetConfig(now);
  MakeDatabase(config);
  engine_.StartMainServer();
  engine_.StartAdminServer();
  main_port_ = server->BoundMainPort();
  admin_port_ = server->BoundAdminPort();
  if (main_port_ == 0 || admin_port_ == 0) throw std::runtime_error("server not listening");
  engine_.CryptoInit(MD5String(kPassword), key_);
}

FuzzServer::~FuzzServer() {
  engine_.Shutdown();
  SetDataEngine(nullptr);
  platform::FileSystem::SetDefault(previous_file_system_);
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

// The database of the cursor targets: Items with its Notes BLOB, written
// through a local session; two rows of three have Notes.
void FuzzServer::MakeDatabase(TConfiguration& config) {
  const std::string path = dir_ + "/items";
  std::filesystem::create_directories(path);
  TDataSession& local = engine_.AddSession();
  TDataDirectory& directory = local.OpenDirectory(std::string(kFuzzDatabase), path, false, false, false);
  testing::MakeItems(directory, "Items", true);
  {
    TDataCursor cursor(directory, false);
    cursor.SetTableName("Items");
    cursor.OpenCursor(false);
    item_record_.resize(cursor.RecordSize());
    key_length_ = cursor.GetKeyLength();
    notes_offset_ = cursor.GetFieldDesc(kNotesField).Definition.Offset();
    for (int32_t key = 1; key <= 8; ++key) {
      cursor.InitNewRecord(item_record_.data());
      const int32_t count = key % 3;
      cursor.SetFieldData(1, item_record_.data(), &key, false);
      cursor.SetFieldData(2, item_record_.data(), key % 2 ? "odd" : "even", false);
      cursor.SetFieldData(3, item_record_.data(), &count, false);
      if (count != 0) {
        const Bytes notes(static_cast<size_t>(key * 150), static_cast<uint8_t>(key));
        cursor.OpenBlob(kNotesField, item_record_.data(), true, kBlobOpenWrite, false);
        cursor.PutBlob(kNotesField, item_record_.data(), 0, static_cast<uint32_t>(notes.size()), notes.data(), true);
      }
      cursor.AppendRecord(item_record_.data());
    }
    Bytes record(cursor.RecordSize());
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record.data()) == 0) records_.push_back(record);
    items_stream_ = cursor.SaveToStream(1);
    TExpToken* parsed = cursor.ParseFilterExpression("TRUE");
    TExpToken* folded = cursor.FoldFilterExpression(parsed, false, false);
    FreeExpression(parsed);
    WriteExpressionToBuffer(folded, tree_, false);
    FreeExpression(folded);
  }
  local.CloseDirectory(&directory, true);
  engine_.RemoveSession(&local);
  bool failed = false;
  config.AddDatabase(std::string(kFuzzDatabase), "", path, failed);
  config.AddDatabaseUser(std::string(kFuzzDatabase), std::string(kFuzzUser), kAllDatabaseRights);
  // A procedure the user may run (without a hook its values come back as
  // they came) and one it may not.
  config.AddProcedure(std::string(kFuzzProcedure), "");
  config.AddProcedureUser(std::string(kFuzzProcedure), std::string(kFuzzUser), 1);
  config.AddProcedure("Closed", "");
}

void AddRecord(Bytes& input, unsigned selector, std::span<const Bytes> pieces) {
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
  for (size_t i = 0; i < size && i < sizeof value; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
  return bytes;
}

Bytes Text(std::string_view text) { return Bytes(text.begin(), text.end()); }

uint8_t Selector(std::span<const uint16_t> codes, uint16_t code) {
  for (size_t i = 0; i < codes.size(); ++i) {
    if (codes[i] == code) return static_cast<uint8_t>(i);
  }
  return 0;
}

Bytes EarlierHandle(uint8_t back) { return {kEarlierHandle, kEarlierHandle, kEarlierHandle, back}; }

namespace {

constexpr std::array<uint8_t, 4> kLoginStandIn = {0xFD, 0xFF, 0xFF, 0xFF};
constexpr std::array<uint8_t, 4> kLastSessionStandIn = {0xFA, 0xFF, 0xFF, 0xFF};
constexpr std::array<uint8_t, 4> kProofStandIn = {0xFB, 0xFF, 0xFF, 0xFF};

bool StartsWith(const uint8_t* piece, size_t length, const std::array<uint8_t, 4>& prefix) {
  return length >= prefix.size() && std::equal(prefix.begin(), prefix.end(), piece);
}

// What a run keeps across its inputs: the last session made and the secret
// of the last login, for the reconnections of later inputs.
struct RunMemory {
  uint32_t session_id = 0;
  TSessionSecret secret{};
};
RunMemory& Memory() {
  static RunMemory memory;
  return memory;
}

// The state of one connection of the player.
struct PlayerConnection {
  std::vector<uint8_t> key;  // the server's key, then the connection's
  bool challenge_login = false;
  TChallenge challenge{};
};

// After an accepted connection reply positioned at its capability value:
// takes the challenge (CONNECTPARAMS' reply has the edition before it).
void TakeChallenge(TFrame& reply, bool connect_reply, PlayerConnection& connection) {
  const uint32_t capability = reply.ReadU32();
  if (connect_reply) (void)reply.ReadString();
  if ((capability & kCapabilityChallenge) == 0 || reply.Remaining() < 4 + kChallengeSize) return;
  reply.ReadFixed(connection.challenge.data(), connection.challenge.size());
  MakeConnectionKey(FuzzServer::Get().Engine(), MD5String(kPassword), connection.challenge, connection.key);
  connection.challenge_login = true;
}

// Writes the LOGIN stand-in's parameters.
void WriteLogin(TFrame& request, const uint8_t* piece, size_t length, const PlayerConnection& connection) {
  FuzzServer& server = FuzzServer::Get();
  size_t at = kLoginStandIn.size();
  const bool with_length = at < length && piece[at] != 0;
  ++at;
  std::string texts[2];
  for (std::string& text : texts) {
    const size_t size = at < length ? std::min<size_t>(piece[at], length - at - 1) : 0;
    if (at < length) text.assign(reinterpret_cast<const char*>(piece + at + 1), size);
    at += 1 + size;
  }
  std::vector<uint8_t> key = connection.key;
  const Bytes block = connection.challenge_login
                          ? MakeChallengeLoginBlock(server.Engine(), key, connection.challenge, texts[0], texts[1])
                          : MakeLoginBlock(server.Engine(), key, texts[0], texts[1]);
  if (with_length) request.WriteU32(static_cast<uint32_t>(block.size()));
  request.WriteParam(block);
}

}  // namespace

Bytes LoginPiece(std::string_view user, std::string_view password, bool with_length) {
  Bytes piece(kLoginStandIn.begin(), kLoginStandIn.end());
  piece.push_back(with_length ? 1 : 0);
  for (std::string_view text : {user, password}) {
    piece.push_back(static_cast<uint8_t>(text.size()));
    piece.insert(piece.end(), text.begin(), text.end());
  }
  return piece;
}

Bytes LastSessionPiece() { return Bytes(kLastSessionStandIn.begin(), kLastSessionStandIn.end()); }
Bytes ReconnectProofPiece() { return Bytes(kProofStandIn.begin(), kProofStandIn.end()); }

void AddConnectParams(Bytes& input, std::span<const uint16_t> codes, bool encrypted, uint32_t marker,
                      bool older_form) {
  std::vector<Bytes> pieces = {LE(static_cast<uint64_t>(kWireVersion), 8),
                               {encrypted ? uint8_t{1} : uint8_t{0}},
                               Text("FUZZHOST"),
                               LE(marker, 4)};
  if (!older_form) pieces.push_back(LE(kCapabilityChallenge, 4));
  AddRecord(input, Selector(codes, REQUEST_CONNECTPARAMS), pieces);
}

void BeginConnectParams(TFrame& request, bool encrypted, uint32_t marker) {
  request.Begin(REQUEST_CONNECTPARAMS);
  request.WriteI64(kWireVersion);
  request.WriteBool(encrypted);
  request.WriteString("FUZZHOST");
  request.WriteU32(marker);
  request.WriteU32(kCapabilityChallenge);
}

bool ConnectAndLogin(platform::SocketStream& stream, TFrame& request, TFrame& reply, std::string_view user,
                     std::string_view password) {
  FuzzServer& server = FuzzServer::Get();
  BeginConnectParams(request, false, 11);
  if (!ExchangeFrame(stream, request, reply) || reply.Code() != kReplySuccess) return false;
  PlayerConnection connection;
  connection.key = server.Key();
  (void)reply.ReadU32();
  (void)reply.ReadI64();
  TakeChallenge(reply, true, connection);
  if (!connection.challenge_login) return false;
  const Bytes piece = LoginPiece(user, password);
  request.Begin(REQUEST_LOGIN);
  WriteLogin(request, piece.data(), piece.size(), connection);
  return ExchangeFrame(stream, request, reply) && reply.Code() == kReplySuccess;
}

bool ExchangeFrame(platform::SocketStream& stream, TFrame& request, TFrame& reply) {
  request.Finish(0, kWireVersion, {});
  SendFrame(stream, request, kSendTimeoutMs);
  for (;;) {
    if (!ReplyArrives(stream, reply, kAliveTimeoutMs) || !reply.Decode({}, kDefaultMaxFrameLength)) return false;
    // A report that waits for no answer (progress, a log line) comes
    // before the reply: read past it, so that replies stay in step.
    if (reply.Code() != kReplyCallback || reply.Remaining() < 6) return true;
    const uint32_t position = reply.Position();
    const bool one_way = !CallbackWaitsForAnswer(reply.ReadU16());
    reply.SetPosition(position);
    if (!one_way) return true;
  }
}

void CountInput(uint16_t port, bool alive_encrypted) {
  static long inputs = 0;
  if (++inputs % kAliveEvery == 0) CheckAlive(port, alive_encrypted);
}

namespace {

// What an accepted connection reply or login reply teaches the player; the
// reply is read from its first parameter and left there.
void Learn(uint16_t code, bool exchange, TFrame& reply, PlayerConnection& connection) {
  const uint32_t start = reply.Position();
  try {
    if (code == REQUEST_CONNECTPARAMS && exchange && reply.Remaining() >= 20) {
      Memory().session_id = reply.ReadU32();
      (void)reply.ReadI64();
      TakeChallenge(reply, true, connection);
    } else if (code == REQUEST_RECONNECT && exchange && reply.Remaining() >= 8) {
      TakeChallenge(reply, false, connection);
    } else if (code == REQUEST_LOGIN && connection.challenge_login && reply.Remaining() >= 20) {
      std::vector<uint8_t> sealed;
      reply.ReadBytes(sealed, 16);
      std::vector<uint8_t> key = connection.key;
      UnsealSessionSecret(FuzzServer::Get().Engine(), key, sealed, Memory().secret);
    }
  } catch (const EDUVEZEEngineError&) {
    // A reply of another shape teaches nothing.
  }
  reply.SetPosition(start);
}

}  // namespace

void PlayRequests(const Bytes& input, uint16_t port, std::span<const uint16_t> codes, bool alive_encrypted) {
  FuzzServer& server = FuzzServer::Get();
  const size_t choices = codes.size() + 1;
  {
    platform::SocketStream stream = platform::SocketStream::Connect("127.0.0.1", port, kSendTimeoutMs);
    TFrame request(server.Engine());
    TFrame reply(server.Engine());
    Bytes last_handle(kLastHandle.begin(), kLastHandle.end());
    PlayerConnection connection;
    connection.key = server.Key();
    size_t framed = 0;
    std::vector<int64_t> carried;  // per framed request, the handle its reply carried
    Bytes scratch;
    try {
      size_t at = 0;
      while (at + 2 <= input.size()) {
        const uint8_t selector = input[at];
        const unsigned count = input[at + 1];
        at += 2;
        const size_t choice = (selector & 0x7F) % choices;
        const bool raw = choice == codes.size();
        Bytes raw_bytes;
        if (!raw) request.Begin(codes[choice]);
        for (unsigned i = 0; i < count && at < input.size(); ++i) {
          const size_t length = std::min<size_t>(input[at], input.size() - at - 1);
          const uint8_t* piece = input.data() + at + 1;
          at += 1 + length;
          if (raw) {
            raw_bytes.insert(raw_bytes.end(), piece, piece + length);
          } else if (length == kLastHandle.size() && std::equal(piece, piece + length, kLastHandle.begin())) {
            request.WriteParam(last_handle);
          } else if (StartsWith(piece, length, kLoginStandIn)) {
            WriteLogin(request, piece, length, connection);
          } else if (length == 4 && StartsWith(piece, length, kLastSessionStandIn)) {
            request.WriteU32(Memory().session_id);
          } else if (length == 4 && StartsWith(piece, length, kProofStandIn)) {
            request.WriteParam(ReconnectProof(Memory().secret, connection.challenge, Memory().session_id));
          } else {
            WriteWithEarlierHandles(request, piece, length, carried, scratch);
          }
        }
        if (raw) {
          stream.SendAll(raw_bytes, kSendTimeoutMs);
          continue;
        }
        const bool enciphered = (selector & kEnciphered) != 0;
        request.Finish(0, kWireVersion, enciphered ? std::span<uint8_t>(connection.key) : std::span<uint8_t>());
        carried.push_back(-1);
        // The first frame of a connection and its reply are never
        // enciphered.
        const bool exchange = framed++ == 0;
        SendFrame(stream, request, kSendTimeoutMs);
        if (request.Code() == REQUEST_PING) continue;
        // Each reply is taken before the next request goes, and the handle
        // a successful one carries first is kept for the next requests.
        if (!ReplyArrives(stream, reply, kReplyTimeoutMs)) continue;
        try {
          if (!reply.Decode(enciphered && !exchange ? std::span<uint8_t>(connection.key) : std::span<uint8_t>(),
                            kDefaultMaxFrameLength)) {
            continue;
          }
          if (reply.Code() == kReplySuccess) Learn(request.Code(), exchange, reply, connection);
          if (reply.Code() == kReplySuccess && reply.Remaining() >= 8) {
            try {
              carried.back() = reply.ReadU32();
              last_handle = LE(static_cast<uint64_t>(carried.back()), 4);
            } catch (const EDUVEZEEngineError&) {
              // Not a handle first: the second parameter may be one.
              reply.ReadBytes(scratch, reply.Remaining());
              carried.back() = reply.ReadU32();
            }
          }
        } catch (const EDUVEZEEngineError&) {
          // A reply that held no handle.
        }
      }
    } catch (const platform::ESocketError&) {
      // The server may end the connection at any point of an input.
    }
  }
  // An input may have changed the user's own password.
  server.Engine().Server()->Configuration().SetUserPassword(std::string(kFuzzUser), std::string(kFuzzUserPassword));
  CountInput(port, alive_encrypted);
}

}  // namespace engine::fuzz
