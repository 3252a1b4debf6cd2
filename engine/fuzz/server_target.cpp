// Fuzz target: the database server's request handling. One server engine
// listens on 127.0.0.1 for the whole process (a temporary configuration
// with one user); each input is played over a fresh connection and the
// connection is closed afterwards.
//
// An input is a run of records:
//   selector, piece count, then each piece as a length byte and its bytes
// The selector's low 7 bits modulo (number of codes + 1) pick the request
// code (the connection requests before and after login, the data requests
// of a logged-in session, and a few the server does not serve), or, at the
// last value, send the record's pieces unframed, as raw bytes; its high bit
// enciphers the frame with the server's key. Every framed record becomes a
// well-formed frame (its pieces are the parameters), so the requests reach
// their handlers rather than the frame checks. A piece of the four bytes
// FE FF FF FF is replaced by the last handle a reply carried (the first u32
// of a successful reply), so that requests on objects reach past the handle
// checks.
//
// The server passes when it neither crashes nor trips a sanitizer and,
// checked every few inputs, still answers a fresh connection. What an
// input changed in the configuration (the user's own password) is put back
// after it.
#include <algorithm>
#include <chrono>
#include <iterator>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unistd.h>

#include "engine/foundation/core/request_codes.h"
#include "engine/foundation/crypto/md5.h"
#include "engine/foundation/wire/frame.h"
#include "engine/fuzz/fuzz_target.h"
#include "engine/server/data_server.h"
#include "platform/socket.h"

namespace engine::fuzz {

namespace {

constexpr std::string_view kPassword = "fuzzkey";
constexpr std::string_view kUser = "fuzz";
constexpr std::string_view kUserPassword = "word";
constexpr uint16_t kCodes[] = {
    REQUEST_CONNECTPARAMS, REQUEST_PING, REQUEST_RECONNECT, REQUEST_LOGIN, REQUEST_LOGOUT, REQUEST_SESSIONPARAMS,
    // Not served by this server.
    REQUEST_GETUSERNAMES, 0xFFFF,
    // The data requests.
    REQUEST_DELALLMEMTABLES, REQUEST_GETTABLENAMES, REQUEST_OPENDATADIR, REQUEST_CLOSEDATADIR, REQUEST_ADDPASSWORD,
    REQUEST_DELPASSWORD, REQUEST_DELALLPASSWORDS, REQUEST_STARTTRANS, REQUEST_COMMITTRANS, REQUEST_ROLLBACKTRANS,
    REQUEST_BACKUP, REQUEST_BACKUPINFO, REQUEST_RESTORE, REQUEST_CREATECURSOR, REQUEST_OPENCURSOR,
    REQUEST_CLOSECURSOR, REQUEST_FREECURSOR, REQUEST_TABLEEXISTS, kRequestSetOwnPassword, REQUEST_GETDBNAMES,
    REQUEST_GETPROCNAMES, REQUEST_GETDBUSER};
constexpr unsigned kRawSelector = std::size(kCodes);
static_assert(kRawSelector < 0x80);
const uint8_t kLastHandle[] = {0xFE, 0xFF, 0xFF, 0xFF};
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

 private:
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
  // The data requests, most on the handle the previous reply carried.
  const Bytes handle(std::begin(kLastHandle), std::end(kLastHandle));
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
      case 18: add(kRequestSetOwnPassword, {Text(kUser), Text(kUserPassword)}); break;
      case 19: add(REQUEST_GETDBNAMES, {}); break;
      case 20: add(REQUEST_GETPROCNAMES, {}); break;
      default: add(REQUEST_GETDBUSER, {Text("Memory"), Text(kUser)}); break;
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
  static long inputs = 0;
  FuzzServer& server = FuzzServer::Get();
  {
    platform::SocketStream stream = platform::SocketStream::Connect("127.0.0.1", server.Port(), kSendTimeoutMs);
    TFrame request(server.Engine());
    TFrame reply(server.Engine());
    Bytes last_handle(std::begin(kLastHandle), std::end(kLastHandle));
    try {
      size_t at = 0;
      while (at + 2 <= input.size()) {
        const uint8_t selector = input[at];
        const unsigned count = input[at + 1];
        at += 2;
        const unsigned pick = (selector & 0x7F) % (kRawSelector + 1);
        const bool raw = pick == kRawSelector;
        Bytes raw_bytes;
        if (!raw) request.Begin(kCodes[pick]);
        for (unsigned i = 0; i < count && at < input.size(); ++i) {
          const size_t length = std::min<size_t>(input[at], input.size() - at - 1);
          const uint8_t* piece = input.data() + at + 1;
          at += 1 + length;
          if (raw) {
            raw_bytes.insert(raw_bytes.end(), piece, piece + length);
          } else if (length == sizeof(kLastHandle) && std::equal(piece, piece + length, std::begin(kLastHandle))) {
            request.WriteParam(last_handle);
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
        if (request.Code() == REQUEST_PING) continue;
        // Each reply is taken before the next request goes, and the handle
        // a successful one carries first is kept for the next requests.
        if (!ReplyArrives(stream, reply, kReplyTimeoutMs)) continue;
        const bool exchange = request.Code() == REQUEST_CONNECTPARAMS || request.Code() == REQUEST_RECONNECT;
        try {
          if (reply.Decode(enciphered && !exchange ? std::span<uint8_t>(server.Key()) : std::span<uint8_t>(),
                           kDefaultMaxFrameLength) &&
              reply.Code() == kReplySuccess && reply.Remaining() >= 8) {
            last_handle = LE(reply.ReadU32(), 4);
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
  server.Engine().Server()->Configuration().SetUserPassword(kUser, kUserPassword);
  if (++inputs % kAliveEvery == 0) CheckAlive();
}

void StopServer() { FuzzServer::End(); }

}  // namespace engine::fuzz
