// The request and reply frame of the remote protocol: one codec for both
// ends (the client's TDataSession and the server's connection threads).
//
// A frame, all integers little-endian, fields at fixed offsets:
//
//   offset size field
//        0   16 signature digest: MD5 of the sending engine's signature
//       16    4 TotalLength: the whole frame, header and padding, a multiple
//               of 8
//       20    1 compression byte: the level L of this body and the sender's
//               session level S, L when L == S, else L + 10 * S
//       21    2 code: the request code, or the reply code (0 success, 11284
//               a server callback, any other an engine error)
//       23    4 BodyLength: the body's length as carried (the compressed
//               length when L > 0)
//       27    . body: parameters, each a u32 length N and N bytes; deflated
//               as a whole when L > 0
//        .    . padding up to TotalLength; carries nothing, ignored
//
// An enciphered frame has bytes 20 to TotalLength enciphered in whole
// 8-byte blocks with the connection's key (the engine's cipher); the last 4
// bytes stay plain, and a sender that would leave body bytes among them pads
// by 8 more. Bytes 0-19 are never enciphered, nor are the frames of the
// connection exchange (the caller passes no key for those).
//
// Once decoded, a frame's header holds the uncompressed body length and
// TotalLength = 27 + that length (not rounded); parameter reads are bounded
// by it.
//
// Every size from the peer is checked before anything is allocated for it:
// TotalLength at least 27, a multiple of 8 and within the receiver's limit
// (64 KiB until the session is logged in, then a configured limit); the body
// within the frame; the decoded body within the same limit and within the
// limit of the request's kind (RequestBodyLimit); levels above 9 refused.
// A body is inflated once, into the buffer that becomes the frame's (the
// header is moved in front of it there, never copied to a second buffer).
// A receiver with a memory budget (frame_budget.h) asks it as a large
// frame's buffer grows with the bytes that arrived (never for bytes only
// announced), and before an inflation for the most the carried bytes can
// inflate to (deflate's ratio, within the limits); once inflated, the frame
// holds of the budget what its buffers take.
// A frame whose bytes stop arriving for a whole time-out is bad; so is one
// cut short, one still arriving at the receiver's deadline, and a large one
// that falls behind the receiver's minimum rate.
//
// Thread-safety: a frame belongs to one connection and is used by one
// thread at a time.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/core/data_engine.h"
#include "engine/foundation/core/field_definition.h"
#include "engine/foundation/core/request_codes.h"
#include "engine/foundation/crypto/md5.h"
#include "engine/foundation/errors/engine_error.h"
#include "engine/foundation/wire/frame_budget.h"

namespace platform {
class SocketStream;
}

namespace engine {

inline constexpr size_t kFrameHeaderSize = 27;
inline constexpr size_t kFrameSignatureOffset = 0;
inline constexpr size_t kFrameTotalLengthOffset = 16;
inline constexpr size_t kFrameCompressionOffset = 20;
inline constexpr size_t kFrameCodeOffset = 21;
inline constexpr size_t kFrameBodyLengthOffset = 23;
// Frames are sent and received in pieces of at most this many bytes.
inline constexpr size_t kFrameChunkSize = 65536;
// After each request both ends trim their frame buffers back to this.
inline constexpr size_t kFrameTrimSize = 65528;
// The largest frame a receiver takes before the session is logged in, and
// its default limit afterwards.
inline constexpr uint32_t kMaxFrameBeforeLogin = 64 << 10;
inline constexpr uint32_t kDefaultMaxFrameLength = 64 << 20;

// Protocol versions travel as currency values: the version times 10,000.
inline constexpr int64_t kWireVersion = 42500;                // this engine, 4.25
inline constexpr int64_t kVersionTransactionTables = 40600;  // STARTTRANS names its tables
inline constexpr int64_t kVersionErrorPosition = 40900;       // error replies carry line and column
inline constexpr int64_t kVersionSmallBodyLevels = 41100;     // small bodies at level 0 or 1
inline constexpr int64_t kVersionTablePassword = 41600;       // table information carries the password
inline constexpr int64_t kVersionOpenDirectoryMode = 41700;   // OPENDATADIR carries the open mode
inline constexpr int64_t kVersionStreamOptions = 41700;       // stream requests carry the mode (and an error mode)
inline constexpr int64_t kVersionRecordErrorAnswer = 41900;   // callback 8 carries a further byte
inline constexpr int64_t kVersionFilterState = 40600;         // ACTIVATEFILTER replies with the filter time
inline constexpr int64_t kVersionNoFilterLegacyParam = 41100; // filter requests lose a parameter no one reads

// Reply codes besides the engine errors.
inline constexpr uint16_t kReplySuccess = 0;
inline constexpr uint16_t kReplyCallback = DUVEZE_REMOTECALLBACK;         // 11284
inline constexpr uint16_t kReplyInvalidRequest = DUVEZE_REMOTEINVREQUEST;  // 11308
inline constexpr uint16_t kReplyUnknownError = DUVEZE_REMOTEUNKNOWN;       // 11279

// The first parameter (u16) of a callback reply, and what follows it:
//   0 password needed: none. Answer: 1 byte, the password hook's result.
//   1 filter record: the record, u32 filter value. Answer: 1 byte, passes.
//   2 progress: u16 percent. One-way.
//   3 statement progress: u16 percent, 1 byte abort. Answer: 1 byte abort.
//   4 stepped progress: step text, u16 percent. One-way.
//   5 log message: text. One-way.
//   6 data lost: 1 byte cause, text, 1 byte continue, 1 byte stop asking.
//     Answer: two 1-byte parameters, continue and stop asking.
//   7 procedure progress: status text, u16 percent, 1 byte abort.
//     Answer: 1 byte abort.
//   8 record error: two records (the change's and the stored one, zeros
//     for an insert), u32 the error's code, 1 byte the change's kind (0
//     insert, 1 update, 2 delete), for clients from 4.19 a further byte (1
//     when the stored record is given), then the error's context. Answer:
//     1 byte, 0 fail, 1 abort (go on without the change), 2 retry.
// Answers travel as REQUEST_CALLBACKRESPONSE.
enum TCallbackKind : uint16_t {
  ckPasswordNeeded = 0,
  ckFilterRecord = 1,
  ckProgress = 2,
  ckStatementProgress = 3,
  ckSteppedProgress = 4,
  ckLogMessage = 5,
  ckDataLost = 6,
  ckProcedureProgress = 7,
  ckRecordError = 8,
};
// False for the one-way kinds (2, 4, 5) and for numbers that are no kind.
bool CallbackWaitsForAnswer(uint16_t kind);

// The 27 header bytes, read and written field by field.
struct TFrameHeader {
  TMD5Digest SignatureDigest{};
  uint32_t TotalLength = 0;
  uint8_t CompressionByte = 0;
  uint16_t Code = 0;
  uint32_t BodyLength = 0;

  static TFrameHeader Load(const uint8_t* bytes);
  void Store(uint8_t* bytes) const;
};

// The level of a body of `body_length` bytes: towards a peer from 4.11 with
// a session level S above 0, 0 up to 16 bytes, 1 up to 1,024 bytes, else S;
// otherwise S.
uint8_t ChooseFrameLevel(uint8_t session_level, size_t body_length, int64_t peer_version);
uint8_t EncodeCompressionByte(uint8_t level, uint8_t session_level);
// The frame's level and the sender's session level; false when either is
// above 9 (a bad frame).
bool DecodeCompressionByte(uint8_t byte, uint8_t& level, uint8_t& session_level);
// 27 + the carried body rounded up to a multiple of 8, plus 8 when the frame
// is enciphered and body bytes would otherwise stay in its plain last 4.
uint64_t FrameTotalLength(uint64_t carried_body_length, bool enciphered);
// True for the digest of `engine`'s signature or of the default signature.
bool AcceptedSignatureDigest(TDataEngine& engine, const uint8_t* digest);

// kRefused: a frame the receiver's memory budget had no room for; its bytes
// were read and dropped, so the connection can go on.
enum class TFrameResult { kComplete, kTimedOut, kBad, kRefused };

// Bytes moved so far and the frame's total, between pieces.
using TFrameProgress = std::function<void(size_t done, size_t total)>;

struct TFrameReceiveOptions {
  using Clock = std::chrono::steady_clock;
  // Each wait: for the frame's first byte (none: kTimedOut) and for each
  // later piece (none: the frame is bad).
  int TimeoutMs = 300000;
  // When above 0, the wait for each piece once the frame has begun.
  int PieceTimeoutMs = 0;
  uint32_t MaxFrameLength = kMaxFrameBeforeLogin;
  // When set, the whole frame, its first bytes included, must be in by
  // then: every wait is cut to the time left, and once it has passed the
  // bytes already received are read without waiting; a frame whose next
  // bytes are not there then is bad (kTimedOut when not a byte came). So a
  // receiver that looks late (a starved thread) does not refuse a frame
  // that came in time.
  std::optional<Clock::time_point> Deadline;
  // When above 0, a frame larger than kFrameTrimSize must arrive at this
  // many bytes a second on average, after a first TimeoutMs of grace: a
  // frame that trickles in is bad once it falls behind, so that it cannot
  // keep its memory for long. The grace is the piece time-out.
  uint32_t MinBytesPerSecond = 0;
  // The server's stop flag: a frame still arriving when it is set is bad.
  const std::atomic<bool>* Stop = nullptr;
  TFrameProgress Progress;
};

// The names of an error context read from a reply, for RaiseError, with
// `remote_name` as the remote name.
TEngineErrorNames ReplyErrorNames(const TEngineErrorContext& context, std::string_view remote_name);

class TFrame {
 public:
  explicit TFrame(TDataEngine& engine) : engine_(engine) {}
  ~TFrame() { GiveBudget(); }
  TFrame(const TFrame&) = delete;
  TFrame& operator=(const TFrame&) = delete;

  // --- Building ------------------------------------------------------------
  // An empty body with `code`; position 27.
  void Begin(uint16_t code);
  void SetCode(uint16_t code) { header_.Code = code; }
  // Appends N as u32 and the N bytes. A body past 4 GiB throws
  // std::length_error.
  void WriteParam(const void* data, size_t size);
  void WriteParam(std::span<const uint8_t> bytes) { WriteParam(bytes.data(), bytes.size()); }
  // A short string: its characters, at most 255 (longer texts are cut).
  void WriteString(std::string_view text);
  void WriteU8(uint8_t value) { WriteParam(&value, 1); }
  void WriteBool(bool value) { WriteU8(value ? 1 : 0); }
  void WriteU16(uint16_t value);
  void WriteU32(uint32_t value);
  void WriteI32(int32_t value) { WriteU32(static_cast<uint32_t>(value)); }
  void WriteI64(int64_t value);
  void WriteDouble(double value);
  // Statement parameters: a u16 count, each field's 768-byte definition,
  // then each field's value (its physical size + 1 bytes at its offset: the
  // presence byte and the data). A BLOB value (type 3), whose slot holds a
  // u32 length and a u32 index into `blobs` after the presence byte, is
  // followed by one more parameter with that many bytes of the blob.
  // A definition whose value lies outside `record`, or a slot naming no
  // blob or more bytes than it has, throws std::invalid_argument.
  void WriteParamRecord(std::span<const TFieldDefinition> definitions, std::span<const uint8_t> record,
                        std::span<const std::span<const uint8_t>> blobs);
  // Compresses at the level chosen for `session_level` and `peer_version`,
  // fills the header and, when `key` is not empty, enciphers with it. The
  // frame is then Bytes() long. A compression failure raises 15001.
  void Finish(uint8_t session_level, int64_t peer_version, std::span<uint8_t> key);
  // A finished frame enciphered with `old_key` is enciphered with
  // `new_key` instead: a request waiting to be sent again on a new
  // connection, whose key differs.
  void Rekey(std::span<uint8_t> old_key, std::span<uint8_t> new_key);
  // The finished (or received) frame's bytes.
  std::span<const uint8_t> Bytes() const { return {buffer_.data(), buffer_.size()}; }

  // --- Receiving -----------------------------------------------------------
  // Reads one frame (not yet decoded). kTimedOut: no byte came within the
  // time-out. kBad: a wrong digest, a TotalLength out of bounds, the peer
  // closing, or no byte for a whole time-out once the frame began.
  TFrameResult Receive(platform::SocketStream& socket, const TFrameReceiveOptions& options);
  // The budget asked before room for a large frame or its inflation is
  // reserved (none: nothing is asked); it must outlive the frame.
  void SetBudget(TFrameBudget* budget) { budget_ = budget; }
  // Counts `bytes` that a handler copies out of this frame's body, or
  // builds from it, against the budget until the frame is trimmed (after
  // its request's reply); copies up to kFrameTrimSize are not counted.
  // Raises 11016 (TFrameBudget::RaiseRefused), nothing taken, when the
  // budget or the frame's share of it has no room.
  void HoldCopy(size_t bytes);
  // Takes `bytes` as if received: kComplete when they hold exactly one frame
  // that Receive would have accepted, else kBad.
  TFrameResult Load(std::span<const uint8_t> bytes, uint32_t max_frame_length);
  // Deciphers with `key` (when not empty), takes the header and inflates the
  // body; position 27. False for a bad frame (a level above 9, a body
  // longer than the frame). A decoded body that would pass
  // `max_frame_length`, or `body_limit` of the frame's code when given, or
  // an inflation that fails, raises 15002; a budget without room for the
  // inflation raises 11016 (TFrameBudget::RaiseRefused). `session_level`
  // gets the sender's session level.
  using TBodyLimit = uint32_t (*)(uint16_t code);
  bool Decode(std::span<uint8_t> key, uint32_t max_frame_length, uint8_t* session_level = nullptr,
              TBodyLimit body_limit = nullptr);

  // --- Reading parameters ----------------------------------------------------
  // Each reads the parameter at the position and advances past it. A
  // parameter that runs past the decoded frame, or does not fit what the
  // caller asks for, raises 15002 with nothing copied and the position
  // unchanged.
  //
  // Any length up to `destination.size()`; returns it.
  uint32_t ReadParam(std::span<uint8_t> destination);
  // Exactly `size` bytes.
  void ReadFixed(void* destination, size_t size);
  uint8_t ReadU8();
  bool ReadBool() { return ReadU8() != 0; }
  uint16_t ReadU16();
  uint32_t ReadU32();
  int32_t ReadI32() { return static_cast<int32_t>(ReadU32()); }
  int64_t ReadI64();
  double ReadDouble();
  // A short string: at most 255 characters.
  std::string ReadString();
  // At most `max_size` bytes, into `bytes` (replaced). A copy larger than
  // kFrameTrimSize is counted against the budget (HoldCopy), and raises
  // 11016 when it has no room.
  void ReadBytes(std::vector<uint8_t>& bytes, size_t max_size);
  // A u32 count of items that each take at least `min_item_bytes` of the
  // rest of the frame (4 per parameter at least): a count the rest cannot
  // hold raises 15002.
  uint32_t ReadCount(size_t min_item_bytes);
  // Bytes left to read in the decoded frame.
  size_t Remaining() const;
  // Raises 15002 unless every parameter was read: a reader and a writer
  // that disagree about what a frame holds are found, not guessed past.
  void CheckEnd() const;

  // --- Error replies -------------------------------------------------------------
  // Appends an error context: the eight names and, for a peer from 4.09,
  // line and column.
  void WriteErrorContext(const TEngineErrorNames& names, int64_t peer_version);
  // The eight names and line and column (0 from a peer before 4.09); the
  // code and error numbers stay 0.
  TEngineErrorContext ReadErrorContext(int64_t peer_version);
  // Begins the reply to a request that failed with `error`: an engine error
  // as its code with its context (the table reduced to its file name
  // without directory and without `table_data_extension`), any other
  // exception as 11279 with its text as the message.
  void BeginErrorReply(std::exception_ptr error, int64_t peer_version, std::string_view table_data_extension);
  // The two halves of it: the code (an engine error's, any other 11279)
  // and, appended, the context.
  static uint16_t ErrorCodeOf(std::exception_ptr error);
  void WriteErrorContextOf(std::exception_ptr error, int64_t peer_version, std::string_view table_data_extension);

  // --- State ---------------------------------------------------------------------
  const TFrameHeader& Header() const { return header_; }
  uint16_t Code() const { return header_.Code; }
  uint32_t Position() const { return position_; }
  void SetPosition(uint32_t position) { position_ = position; }
  uint32_t BodyLength() const { return header_.BodyLength; }
  std::vector<uint8_t>& Buffer() { return buffer_; }
  // Gives back the memory of a frame that grew beyond kFrameTrimSize, and
  // what it took of its budget.
  void Trim();
  // Exchanges the frame's bytes with `bytes`, which hold a decoded frame (or
  // nothing), takes the header from them and reads on at `position`: a
  // reply kept for later reads (a remote cursor's read-ahead) is put aside
  // and taken up again without a copy.
  void ExchangeDecoded(std::vector<uint8_t>& bytes, uint32_t position);

 private:
  // The parameter at the position: its length, after checking that it lies
  // within the decoded frame.
  uint32_t ParamLength() const;
  [[noreturn]] void RaiseBadParam() const;
  // Makes what the frame holds of its budget `bytes` (0 for buffers of
  // small frames): the difference is given back or asked for; false, with
  // nothing changed, when the budget has no room for it.
  bool HoldBudget(size_t bytes);
  void GiveBudget();
  // Prefix checks shared by Receive and Load: digest and TotalLength.
  bool PrefixAcceptable(const uint8_t* prefix, uint32_t max_frame_length, uint32_t& total) const;

  TDataEngine& engine_;
  TFrameHeader header_;
  uint32_t position_ = 0;
  std::vector<uint8_t> buffer_;
  std::vector<uint8_t> scratch_;  // the compressed or inflated body
  TFrameBudget* budget_ = nullptr;
  size_t budget_held_ = 0;  // taken from budget_ for the buffers now
  size_t copies_held_ = 0;  // taken from budget_ for handlers' copies, until Trim
};

// The largest inflation of `carried` deflated bytes (deflate's ratio is at
// most 1032 to 1).
size_t InflationBound(size_t carried);

// Sends a finished frame in pieces of at most 64 KiB; each wait for room
// has `timeout_ms`, and with a `deadline` ends by it too (the whole frame
// is sent by then or the send fails, perhaps part-sent: the stream is then
// out of step and must be closed). Socket failures throw
// platform::ESocketError.
void SendFrame(platform::SocketStream& socket, const TFrame& frame, int timeout_ms,
               const TFrameProgress& progress = {},
               std::optional<std::chrono::steady_clock::time_point> deadline = {});

// The table's file name without directory and without `extension` (compared
// without regard to case): what an error reply names, so that no server
// path reaches a client.
std::string ReducedTableName(std::string_view table, std::string_view extension);

}  // namespace engine
