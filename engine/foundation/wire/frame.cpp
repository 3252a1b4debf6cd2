/*
 * Builds, sends, receives and decodes length-prefixed frames that carry a list of parameters
 * between two peers. On the way out, Begin starts a body, the Write methods append to it, and
 * Finish compresses, pads, signs and enciphers it for SendFrame. On the way in, Receive or Load
 * takes the raw bytes after checking their plain prefix, Decode deciphers and inflates them, and
 * the Read methods then consume the parameters in the order they were written. Both directions
 * share buffer_, position_ and header_, with scratch_ as the second buffer for compression, so one
 * frame object serves one frame at a time. Where a budget is set, large buffers and large copies
 * are counted against it until Trim gives it back.
 */
#include "engine/foundation/wire/frame.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "engine/foundation/text/collation.h"
#include "platform/byte_order.h"
#include "platform/socket.h"

namespace engine {

namespace {

constexpr size_t kParamLengthSize = 4;
constexpr size_t kPrefixSize = kFrameTotalLengthOffset + 4;  // digest and TotalLength
// Everything before this offset stays plain, because a receiver must check the digest and learn
// the length before it deciphers anything.
constexpr size_t kCipherStart = kFrameCompressionOffset;
// A level must stay a single decimal digit, since EncodeCompressionByte packs two of them into one
// byte as tens and units.
constexpr uint8_t kMaxLevel = 9;
constexpr TFieldDataType kBlobDataType = 3;

// The digest is computed on the first call and kept; initialisation of a local static is
// thread-safe in C++.
const TMD5Digest& DefaultSignatureDigest() {
  static const TMD5Digest digest = MD5String(kDefaultEngineSignature);
  return digest;
}

// The enciphered part of a frame of `total` bytes.
std::span<uint8_t> CipherRange(std::vector<uint8_t>& buffer, size_t total) {
  // The subtraction is unsigned, so total must not be below kCipherStart; the callers make sure of
  // a full header first.
  return {buffer.data() + kCipherStart, total - kCipherStart};
}

}  // namespace

// A kind not listed here counts as one-way, so a new kind whose sender waits for a reply has to be
// added to the cases.
bool CallbackWaitsForAnswer(uint16_t kind) {
  switch (kind) {
    case ckPasswordNeeded:
    case ckFilterRecord:
    case ckStatementProgress:
    case ckDataLost:
    case ckProcedureProgress:
    case ckRecordError:
      return true;
    default:
      return false;
  }
}

// Reads fields at fixed offsets with no bounds check: the caller must have kFrameHeaderSize bytes
// at hand, already deciphered. Store is its mirror, and the two must change together.
TFrameHeader TFrameHeader::Load(const uint8_t* bytes) {
  TFrameHeader header;
  std::memcpy(header.SignatureDigest.data(), bytes + kFrameSignatureOffset, header.SignatureDigest.size());
  header.TotalLength = platform::LoadLE32(bytes + kFrameTotalLengthOffset);
  header.CompressionByte = bytes[kFrameCompressionOffset];
  header.Code = platform::LoadLE16(bytes + kFrameCodeOffset);
  header.BodyLength = platform::LoadLE32(bytes + kFrameBodyLengthOffset);
  return header;
}

void TFrameHeader::Store(uint8_t* bytes) const {
  std::memcpy(bytes + kFrameSignatureOffset, SignatureDigest.data(), SignatureDigest.size());
  platform::StoreLE32(bytes + kFrameTotalLengthOffset, TotalLength);
  bytes[kFrameCompressionOffset] = CompressionByte;
  platform::StoreLE16(bytes + kFrameCodeOffset, Code);
  platform::StoreLE32(bytes + kFrameBodyLengthOffset, BodyLength);
}

// Picks the level for one frame. With a session level of 6 and a new enough peer, a 16-byte body
// goes out uncompressed, a 1024-byte body at level 1 and a 1025-byte body at level 6. An older
// peer gets the session level whatever the size.
uint8_t ChooseFrameLevel(uint8_t session_level, size_t body_length, int64_t peer_version) {
  if (peer_version < kVersionSmallBodyLevels || session_level == 0) return session_level;
  if (body_length <= 16) return 0;
  if (body_length <= 1024) return 1;
  return session_level;
}

// Packs the level used and the session level into one byte. Equal levels are sent as the plain
// digit, so 6 and 6 give 6, while level 1 in a session of 6 gives 61 and level 0 gives 60.
uint8_t EncodeCompressionByte(uint8_t level, uint8_t session_level) {
  return level == session_level ? level : static_cast<uint8_t>(level + 10 * session_level);
}

// Undoes EncodeCompressionByte: 61 yields level 1 and session level 6. A byte of 100 or more would
// mean a session level above 9 and is refused, though both outputs have been set by then.
bool DecodeCompressionByte(uint8_t byte, uint8_t& level, uint8_t& session_level) {
  if (byte <= kMaxLevel) {
    level = session_level = byte;
  } else {
    level = byte % 10;
    session_level = byte / 10;
  }
  return session_level <= kMaxLevel;
}

// Rounds header plus body up to a multiple of 8. A used length of 100 gives 104 either way, as
// exactly 4 bytes of padding remain; 101 gives 104 in plain form but 112 when enciphered. The sum
// is 64-bit so that Finish can still see a total that does not fit the 32-bit field.
uint64_t FrameTotalLength(uint64_t carried_body_length, bool enciphered) {
  const uint64_t used = kFrameHeaderSize + carried_body_length;
  uint64_t total = (used + 7) / 8 * 8;
  // The cipher leaves the last 4 bytes plain; padding must cover them.
  if (enciphered && used > total - 4) total += 8;
  return total;
}

// A frame passes with either this engine's own digest or the default one, so peers on the default
// signature are accepted whatever signature this engine has. The pointer must have a whole digest
// behind it.
bool AcceptedSignatureDigest(TDataEngine& engine, const uint8_t* digest) {
  return std::memcmp(digest, engine.SignatureDigest().data(), sizeof(TMD5Digest)) == 0 ||
         std::memcmp(digest, DefaultSignatureDigest().data(), sizeof(TMD5Digest)) == 0;
}

namespace {

// The names of an error context or an engine exception (which calls its
// message ContextMessage), with the message and table name given.
template <typename Source>
TEngineErrorNames NamesFrom(const Source& source, std::string_view message, std::string_view table,
                            std::string_view remote_name) {
  return {.RemoteName = remote_name,
          .UserName = source.UserName,
          .DatabaseName = source.DatabaseName,
          .TableName = table,
          .FieldName = source.FieldName,
          .IndexName = source.IndexName,
          .Message = message,
          .ProcedureName = source.ProcedureName,
          .EventName = source.EventName,
          .Line = source.Line,
          .Column = source.Column};
}

}  // namespace

TEngineErrorNames ReplyErrorNames(const TEngineErrorContext& context, std::string_view remote_name) {
  return NamesFrom(context, context.Message, context.TableName, remote_name);
}

// --- Building ---------------------------------------------------------------

void TFrame::Begin(uint16_t code) {
  // BodyLength restarts with the fresh header and counts up in WriteParam. The header's room in
  // buffer_ is only reserved here; Finish fills it in, once the lengths are known.
  header_ = TFrameHeader{};
  header_.Code = code;
  buffer_.resize(kFrameHeaderSize);
  position_ = kFrameHeaderSize;
}

// Appends one parameter as a 4-byte little-endian length followed by the data. The data must not
// lie inside buffer_, which may be reallocated while it is appended. position_ and BodyLength
// advance together, and Finish relies on that to find the end of the body.
void TFrame::WriteParam(const void* data, size_t size) {
  if (size > std::numeric_limits<uint32_t>::max() - kParamLengthSize - position_) {
    throw std::length_error("remote frame body too long");
  }
  // Appended without zero-filling first: a body is written once.
  uint8_t length[kParamLengthSize];
  platform::StoreLE32(length, static_cast<uint32_t>(size));
  // Anything beyond the write position is dropped, so that the append lands exactly at position_.
  buffer_.resize(position_);
  buffer_.insert(buffer_.end(), length, length + kParamLengthSize);
  // The size test lets a caller pass a null pointer for an empty parameter, as WriteParamRecord
  // does.
  if (size > 0) buffer_.insert(buffer_.end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
  position_ += static_cast<uint32_t>(kParamLengthSize + size);
  header_.BodyLength += static_cast<uint32_t>(kParamLengthSize + size);
}

void TFrame::WriteString(std::string_view text) {
  // Longer text is cut without an error, because ReadString on the other side rejects anything
  // above this length.
  WriteParam(text.data(), std::min(text.size(), kMaxShortStringLength));
}

void TFrame::WriteU16(uint16_t value) {
  uint8_t bytes[2];
  platform::StoreLE16(bytes, value);
  WriteParam(bytes, sizeof bytes);
}

void TFrame::WriteU32(uint32_t value) {
  uint8_t bytes[4];
  platform::StoreLE32(bytes, value);
  WriteParam(bytes, sizeof bytes);
}

void TFrame::WriteI64(int64_t value) {
  uint8_t bytes[8];
  platform::StoreLE64(bytes, static_cast<uint64_t>(value));
  WriteParam(bytes, sizeof bytes);
}

void TFrame::WriteDouble(double value) {
  uint8_t bytes[8];
  platform::StoreLEDouble(bytes, value);
  WriteParam(bytes, sizeof bytes);
}

// Writes the count, then all definitions, then the values, each with the one byte that precedes it
// in the record. A BLOB value is followed by one more parameter holding its contents. Two
// definitions of which one is a BLOB thus make 1 + 2 + 2 + 1 = 6 parameters.
void TFrame::WriteParamRecord(std::span<const TFieldDefinition> definitions, std::span<const uint8_t> record,
                              std::span<const std::span<const uint8_t>> blobs) {
  if (definitions.size() > std::numeric_limits<uint16_t>::max()) {
    throw std::invalid_argument("too many statement parameters");
  }
  // Checked before anything is written, so a refused record leaves the body
  // as it was.
  for (const TFieldDefinition& definition : definitions) {
    const size_t end = size_t{definition.Offset()} + definition.PhysicalSize() + 1;
    if (end > record.size()) throw std::invalid_argument("parameter value outside its record");
    if (definition.DataType() != kBlobDataType) continue;
    const uint8_t* slot = record.data() + definition.Offset() + 1;
    const uint32_t index = platform::LoadLE32(slot + 4);
    if (definition.PhysicalSize() < 8 ||
        (platform::LoadLE32(slot) > 0 && (index >= blobs.size() || platform::LoadLE32(slot) > blobs[index].size()))) {
      throw std::invalid_argument("parameter BLOB slot names no blob");
    }
  }
  WriteU16(static_cast<uint16_t>(definitions.size()));
  for (const TFieldDefinition& definition : definitions) WriteParam(definition.Bytes.data(), kFieldDefinitionSize);
  for (const TFieldDefinition& definition : definitions) {
    WriteParam(record.data() + definition.Offset(), size_t{definition.PhysicalSize()} + 1);
    if (definition.DataType() != kBlobDataType) continue;
    const uint8_t* slot = record.data() + definition.Offset() + 1;
    const uint32_t length = platform::LoadLE32(slot);
    // An empty BLOB still gets its own zero-length parameter, so the reader can expect one after
    // each BLOB value. Its index is not used, and so may be out of range.
    WriteParam(length == 0 ? nullptr : blobs[platform::LoadLE32(slot + 4)].data(), length);
  }
}

// Turns the built body into the bytes to send; an empty key means no cipher. It runs once per
// Begin, because it replaces the body and BodyLength with their compressed form, and a second run
// would compress that again.
void TFrame::Finish(uint8_t session_level, int64_t peer_version, std::span<uint8_t> key) {
  const bool enciphered = !key.empty();
  const uint8_t level = ChooseFrameLevel(session_level, header_.BodyLength, peer_version);
  uint64_t carried = header_.BodyLength;
  if (level > 0) {
    engine_.CompressBuffer({buffer_.data() + kFrameHeaderSize, header_.BodyLength}, level, scratch_);
    carried = scratch_.size();
  }
  const uint64_t total = FrameTotalLength(carried, enciphered);
  // Checked while buffer_ still holds the uncompressed body, so a frame that is too long throws
  // without having altered it.
  if (total > std::numeric_limits<uint32_t>::max()) throw std::length_error("remote frame too long");
  // Cut to the carried body first, so that the padding after it is zero.
  buffer_.resize(kFrameHeaderSize + carried);
  if (level > 0) std::memcpy(buffer_.data() + kFrameHeaderSize, scratch_.data(), carried);
  buffer_.resize(total);

  header_.SignatureDigest = engine_.SignatureDigest();
  header_.CompressionByte = EncodeCompressionByte(level, session_level);
  header_.BodyLength = static_cast<uint32_t>(carried);
  header_.TotalLength = static_cast<uint32_t>(total);
  // The header has to be stored before the cipher runs, because its fields from the compression
  // byte onwards lie in the enciphered range.
  header_.Store(buffer_.data());
  if (enciphered) engine_.EncryptBuffer(key, CipherRange(buffer_, total));
}

// Moves a finished frame from one key to another without rebuilding or recompressing it. The frame
// must have been enciphered under old_key; a buffer whose size cannot be that of a finished frame
// is left alone.
void TFrame::Rekey(std::span<uint8_t> old_key, std::span<uint8_t> new_key) {
  if (buffer_.size() < kFrameHeaderSize || buffer_.size() % 8 != 0) return;
  engine_.DecryptBuffer(old_key, CipherRange(buffer_, buffer_.size()));
  engine_.EncryptBuffer(new_key, CipherRange(buffer_, buffer_.size()));
}

// Sends in pieces so that progress can be reported between them. timeout_ms is handed to each
// piece anew, whereas the deadline is the same for all of them and so bounds the whole frame.
void SendFrame(platform::SocketStream& socket, const TFrame& frame, int timeout_ms,
               const TFrameProgress& progress, std::optional<std::chrono::steady_clock::time_point> deadline) {
  const std::span<const uint8_t> bytes = frame.Bytes();
  size_t sent = 0;
  while (sent < bytes.size()) {
    const size_t piece = std::min(kFrameChunkSize, bytes.size() - sent);
    socket.SendAll(bytes.subspan(sent, piece), timeout_ms, deadline);
    sent += piece;
    if (progress) progress(sent, bytes.size());
  }
}

// --- Receiving --------------------------------------------------------------

bool TFrame::PrefixAcceptable(const uint8_t* prefix, uint32_t max_frame_length, uint32_t& total) const {
  if (!AcceptedSignatureDigest(engine_, prefix)) return false;
  // total is set even when the length is then refused, so a caller may use it only after a true
  // result.
  total = platform::LoadLE32(prefix + kFrameTotalLengthOffset);
  return total >= kFrameHeaderSize && total % 8 == 0 && total <= max_frame_length;
}

// Leaves the raw frame in buffer_ for Decode. kTimedOut is returned only when nothing became
// readable, so the connection is still in step; kBad means a frame was broken off or unacceptable;
// kRefused means it was read to its end and dropped for lack of budget.
TFrameResult TFrame::Receive(platform::SocketStream& socket, const TFrameReceiveOptions& options) {
  using Result = platform::SocketStream::ReceiveResult;
  using Clock = TFrameReceiveOptions::Clock;
  position_ = 0;
  buffer_.clear();
  // A local copy, since the minimum-speed rule below may move the deadline closer.
  std::optional<Clock::time_point> deadline = options.Deadline;
  const int piece_timeout = options.PieceTimeoutMs > 0 ? options.PieceTimeoutMs : options.TimeoutMs;
  // Each wait: its time-out, cut to what is left before the deadline.
  const auto cut_to_deadline = [&](int timeout) -> int {
    if (!deadline) return timeout;
    const int64_t left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<int64_t>(left, 0, timeout));
  };
  const auto wait_ms = [&] { return cut_to_deadline(piece_timeout); };
  // Past the deadline nothing is waited for, but what the peer sent is
  // still read: bytes already in the socket arrived in time, however late
  // a busy machine lets this thread look at them. Only a frame whose next
  // bytes are not there yet ends for the deadline.
  const auto must_end = [&] { return options.Stop != nullptr && options.Stop->load(); };
  // A time-out of 0 polls.
  if (!socket.WaitReadable(cut_to_deadline(options.TimeoutMs))) return TFrameResult::kTimedOut;
  const Clock::time_point began = Clock::now();

  // Once the first byte is in, the frame has begun: a stall is a bad frame.
  uint8_t prefix[kPrefixSize];
  size_t received = 0;
  while (received < kPrefixSize) {
    // The stop flag is not looked at before the first read, so a frame already waiting gets at
    // least that one.
    if (received > 0 && must_end()) return TFrameResult::kBad;
    size_t got = 0;
    if (socket.ReceiveSome({prefix + received, kPrefixSize - received}, wait_ms(), got) != Result::kData) {
      return TFrameResult::kBad;
    }
    received += got;
  }
  uint32_t total = 0;
  if (!PrefixAcceptable(prefix, options.MaxFrameLength, total)) return TFrameResult::kBad;
  // Bounds the whole transfer, since a peer sending a byte now and then would never hit the
  // time-out of a single wait. For 1,000,000 bytes at 50,000 per second with a 5,000 ms piece
  // time-out, the frame gets 20,000 + 5,000 ms from its start. The product is 64-bit because total
  // * 1000 can exceed 32 bits. An earlier deadline set by the caller stays.
  if (options.MinBytesPerSecond > 0 && total > kFrameTrimSize) {
    const auto allowed = std::chrono::milliseconds(piece_timeout) +
                         std::chrono::milliseconds(uint64_t{total} * 1000 / options.MinBytesPerSecond);
    if (!deadline || began + allowed < *deadline) deadline = began + allowed;
  }

  // A frame the budget has no room for: its bytes are read and dropped,
  // keeping the connection in step, and the caller answers that the server
  // is busy.
  const auto drop_rest = [&]() {
    uint8_t drop[4096];
    while (received < total) {
      if (must_end()) return TFrameResult::kBad;
      size_t got = 0;
      const size_t piece = std::min(sizeof drop, size_t{total} - received);
      if (socket.ReceiveSome({drop, piece}, wait_ms(), got) != Result::kData) return TFrameResult::kBad;
      received += got;
      if (options.Progress) options.Progress(received, total);
    }
    // Clearing keeps the capacity, and with it the budget already held for it, until Trim.
    buffer_.clear();
    return TFrameResult::kRefused;
  };
  // With a budget (a server's frames) the buffer grows with the bytes that
  // came, never ahead of them by more than it already holds: a frame
  // announced large and sent slowly holds (of memory and of the budget)
  // only what arrived. Without one (a client reading its server's reply)
  // the frame's room is taken at once, within the limit checked above.
  if (budget_ == nullptr) buffer_.reserve(total);
  buffer_.assign(prefix, prefix + kPrefixSize);
  while (received < total) {
    if (must_end()) return TFrameResult::kBad;
    const size_t piece = std::min(kFrameChunkSize, total - received);
    if (received + piece > buffer_.capacity()) {
      // Doubles the room, but never beyond the announced total. With a total of 1,000,000 and a
      // capacity of 300,000, a need for 310,000 grows it to 600,000 and the next step to
      // 1,000,000. HoldBudget is given the full size of both buffers, not the increase.
      const size_t grown = std::min<size_t>(total, std::max(buffer_.capacity() * 2, received + piece));
      if (!HoldBudget(grown + scratch_.capacity())) return drop_rest();
      buffer_.reserve(grown);
    }
    buffer_.resize(received + piece);
    size_t got = 0;
    if (socket.ReceiveSome({buffer_.data() + received, piece}, wait_ms(), got) != Result::kData) {
      buffer_.resize(received);
      return TFrameResult::kBad;
    }
    received += got;
    // A read may bring less than the piece asked for; cutting back keeps the buffer's size equal
    // to the bytes received.
    buffer_.resize(received);
    if (options.Progress) options.Progress(received, total);
  }
  return TFrameResult::kComplete;
}

// Takes a frame already in memory under the same prefix checks as Receive. The span must be
// exactly one frame: trailing bytes are refused just as a short one is.
TFrameResult TFrame::Load(std::span<const uint8_t> bytes, uint32_t max_frame_length) {
  position_ = 0;
  buffer_.clear();
  uint32_t total = 0;
  if (bytes.size() < kPrefixSize || !PrefixAcceptable(bytes.data(), max_frame_length, total) ||
      bytes.size() != total) {
    return TFrameResult::kBad;
  }
  buffer_.assign(bytes.begin(), bytes.end());
  return TFrameResult::kComplete;
}

// Turns the raw frame into a header and plain body, ready for the Read methods. It works in place,
// so it may run only once per received frame. A malformed header returns false, while a body over
// the limit or the budget raises an error.
bool TFrame::Decode(std::span<uint8_t> key, uint32_t max_frame_length, uint8_t* session_level,
                    TBodyLimit body_limit) {
  position_ = 0;
  const size_t total = buffer_.size();
  if (total < kFrameHeaderSize) return false;
  if (!key.empty()) engine_.DecryptBuffer(key, CipherRange(buffer_, total));
  header_ = TFrameHeader::Load(buffer_.data());
  uint8_t level = 0;
  uint8_t sender_level = 0;
  if (!DecodeCompressionByte(header_.CompressionByte, level, sender_level)) return false;
  if (header_.BodyLength > total - kFrameHeaderSize) return false;
  // The limit applies to the body after inflation. body_limit can lower it for a given Code but
  // not raise it.
  size_t limit = max_frame_length > kFrameHeaderSize ? max_frame_length - kFrameHeaderSize : 0;
  if (body_limit != nullptr) limit = std::min<size_t>(limit, body_limit(header_.Code));
  // An uncompressed body needs its own check, as the bound given to the inflation below covers
  // compressed ones only.
  if (level == 0 && header_.BodyLength > limit) RaiseBadParam();
  if (level > 0) {
    // The budget is asked for the most the carried bytes can inflate to
    // (within the limit) before the inflation begins; once it is done, for
    // what the buffers hold.
    const size_t bound = std::min(limit, InflationBound(header_.BodyLength));
    // budget_ is not null here, because HoldBudget succeeds whenever there is no budget.
    if (!HoldBudget(buffer_.capacity() + scratch_.capacity() + kFrameHeaderSize + bound)) budget_->RaiseRefused();
    try {
      // Room for the most the body may inflate to (and the header put in
      // front of it below) at once, so that neither the inflation's growth
      // nor the header moves it: a reallocation would hold the old copy and
      // the new one together, twice what the budget counts. Pages are taken
      // only as the inflation writes them.
      if (bound < std::numeric_limits<size_t>::max() - kFrameHeaderSize - 1) scratch_.reserve(kFrameHeaderSize + bound + 1);
      engine_.DecompressBuffer({buffer_.data() + kFrameHeaderSize, header_.BodyLength}, scratch_, bound);
    } catch (...) {
      // The inflation failed, so the hold goes back from the estimate to what the buffers really
      // occupy before the error travels on.
      HoldBudget(buffer_.capacity() + scratch_.capacity());
      throw;
    }
    header_.BodyLength = static_cast<uint32_t>(scratch_.size());
    // The inflated body stays where it was inflated to: the header goes in
    // front of it in the same buffer, which becomes the frame's, and the
    // carried bytes' buffer is kept for the next frame.
    scratch_.insert(scratch_.begin(), buffer_.begin(), buffer_.begin() + kFrameHeaderSize);
    buffer_.swap(scratch_);
    HoldBudget(buffer_.capacity() + scratch_.capacity());
  }
  // From here on TotalLength ends at the body and no longer includes the padding, which is how
  // Remaining and CheckEnd find the true end. It is stored in the buffer too, so that
  // ExchangeDecoded can load the header again from the bytes alone.
  header_.TotalLength = static_cast<uint32_t>(kFrameHeaderSize + header_.BodyLength);
  header_.Store(buffer_.data());
  if (session_level != nullptr) *session_level = sender_level;
  position_ = kFrameHeaderSize;
  return true;
}

// --- Reading parameters ------------------------------------------------------

void TFrame::ExchangeDecoded(std::vector<uint8_t>& bytes, uint32_t position) {
  // Swaps in the bytes of a frame that was already decoded and hands the current ones to the
  // caller. position must belong to the incoming bytes, because reading resumes there.
  buffer_.swap(bytes);
  header_ = buffer_.size() >= kFrameHeaderSize ? TFrameHeader::Load(buffer_.data()) : TFrameHeader{};
  position_ = position;
}

// The readers carry on as if this call does not return, so RaiseError has to throw for this code.
void TFrame::RaiseBadParam() const { engine_.RaiseError(DUVEZE_UNCOMPRESS); }

void TFrame::CheckEnd() const {
  if (Remaining() != 0) RaiseBadParam();
}

size_t TFrame::Remaining() const {
  const size_t end = std::min<size_t>(header_.TotalLength, buffer_.size());
  return position_ < end ? end - position_ : 0;
}

// Looks at the next parameter's length without moving position_. The length is compared with what
// is left after its own 4 bytes rather than added to them, so a huge value cannot wrap: with 10
// bytes left, 6 is the most it may be.
uint32_t TFrame::ParamLength() const {
  const size_t left = Remaining();
  if (left < kParamLengthSize) RaiseBadParam();
  const uint32_t length = platform::LoadLE32(buffer_.data() + position_);
  if (length > left - kParamLengthSize) RaiseBadParam();
  return length;
}

// Accepts a parameter shorter than the destination; the bytes beyond the returned length are left
// as they were.
uint32_t TFrame::ReadParam(std::span<uint8_t> destination) {
  const uint32_t length = ParamLength();
  if (length > destination.size()) RaiseBadParam();
  if (length > 0) std::memcpy(destination.data(), buffer_.data() + position_ + kParamLengthSize, length);
  position_ += static_cast<uint32_t>(kParamLengthSize + length);
  return length;
}

void TFrame::ReadFixed(void* destination, size_t size) {
  // Demands the exact size, so a value written with another width is an error rather than a partly
  // filled number.
  if (ParamLength() != size) RaiseBadParam();
  ReadParam({static_cast<uint8_t*>(destination), size});
}

uint8_t TFrame::ReadU8() {
  uint8_t value = 0;
  ReadFixed(&value, 1);
  return value;
}

uint16_t TFrame::ReadU16() {
  uint8_t bytes[2];
  ReadFixed(bytes, sizeof bytes);
  return platform::LoadLE16(bytes);
}

uint32_t TFrame::ReadU32() {
  uint8_t bytes[4];
  ReadFixed(bytes, sizeof bytes);
  return platform::LoadLE32(bytes);
}

int64_t TFrame::ReadI64() {
  uint8_t bytes[8];
  ReadFixed(bytes, sizeof bytes);
  return static_cast<int64_t>(platform::LoadLE64(bytes));
}

double TFrame::ReadDouble() {
  uint8_t bytes[8];
  ReadFixed(bytes, sizeof bytes);
  return platform::LoadLEDouble(bytes);
}

std::string TFrame::ReadString() {
  const uint32_t length = ParamLength();
  if (length > kMaxShortStringLength) RaiseBadParam();
  std::string text(reinterpret_cast<const char*>(buffer_.data() + position_ + kParamLengthSize), length);
  position_ += static_cast<uint32_t>(kParamLengthSize + length);
  return text;
}

void TFrame::ReadBytes(std::vector<uint8_t>& bytes, size_t max_size) {
  const uint32_t length = ParamLength();
  if (length > max_size) RaiseBadParam();
  // The budget is asked before the copy is allocated and before position_ moves, so a refusal
  // leaves both the vector and the read position alone.
  HoldCopy(length);
  const uint8_t* start = buffer_.data() + position_ + kParamLengthSize;
  bytes.assign(start, start + length);
  position_ += static_cast<uint32_t>(kParamLengthSize + length);
}

// Reads an item count and refuses one that the remaining bytes could not hold, before a caller
// sizes anything by it. With 100 bytes left and at least 8 per item, 12 passes and 13 does not. A
// minimum of 0 is taken as 1 to avoid dividing by zero.
uint32_t TFrame::ReadCount(size_t min_item_bytes) {
  const uint32_t saved = position_;
  const uint32_t count = ReadU32();
  const size_t per_item = std::max<size_t>(min_item_bytes, 1);
  if (count > Remaining() / per_item) {
    // Put back before raising, so the failed read leaves the frame at the count.
    position_ = saved;
    RaiseBadParam();
  }
  return count;
}

// --- Error replies -----------------------------------------------------------------

void TFrame::WriteErrorContext(const TEngineErrorNames& names, int64_t peer_version) {
  // The order of these names is the wire format and must match ReadErrorContext. RemoteName is not
  // sent. Both sides must also agree on the version, or the two position numbers would be read as
  // something else.
  for (std::string_view name : {names.UserName, names.DatabaseName, names.TableName, names.FieldName,
                                names.IndexName, names.Message, names.ProcedureName, names.EventName}) {
    WriteString(name);
  }
  if (peer_version >= kVersionErrorPosition) {
    WriteI32(names.Line);
    WriteI32(names.Column);
  }
}

TEngineErrorContext TFrame::ReadErrorContext(int64_t peer_version) {
  TEngineErrorContext context;
  for (std::string* name : {&context.UserName, &context.DatabaseName, &context.TableName, &context.FieldName,
                            &context.IndexName, &context.Message, &context.ProcedureName, &context.EventName}) {
    *name = ReadString();
  }
  if (peer_version >= kVersionErrorPosition) {
    context.Line = ReadI32();
    context.Column = ReadI32();
  }
  return context;
}

// The error code travels as the frame's Code and the names as its body; Finish is left to the
// caller. error must not be null, as std::rethrow_exception requires an exception to throw.
void TFrame::BeginErrorReply(std::exception_ptr error, int64_t peer_version,
                             std::string_view table_data_extension) {
  Begin(ErrorCodeOf(error));
  WriteErrorContextOf(error, peer_version, table_data_extension);
}

uint16_t TFrame::ErrorCodeOf(std::exception_ptr error) {
  try {
    // Rethrowing is the way to learn the type behind an exception_ptr.
    std::rethrow_exception(error);
  } catch (const EDUVEZEEngineError& engine_error) {
    return engine_error.ErrorCode;
  } catch (...) {
    return kReplyUnknownError;
  }
}

void TFrame::WriteErrorContextOf(std::exception_ptr error, int64_t peer_version,
                                 std::string_view table_data_extension) {
  try {
    std::rethrow_exception(error);
  } catch (const EDUVEZEEngineError& engine_error) {
    const std::string table = ReducedTableName(engine_error.TableName, table_data_extension);
    WriteErrorContext(NamesFrom(engine_error, engine_error.ContextMessage, table, {}), peer_version);
  } catch (const std::exception& other) {
    WriteErrorContext({.Message = other.what()}, peer_version);
  } catch (...) {
    WriteErrorContext({}, peer_version);
  }
}

// Strips the path and a matching extension, so "data/orders.dat" with ".dat" becomes "orders".
// Either slash ends the path, and an empty extension strips nothing.
std::string ReducedTableName(std::string_view table, std::string_view extension) {
  const size_t slash = table.find_last_of("\\/");
  std::string_view name = slash == std::string_view::npos ? table : table.substr(slash + 1);
  if (!extension.empty() && name.size() >= extension.size() &&
      CompareShortText(name.substr(name.size() - extension.size()), extension) == 0) {
    name.remove_suffix(extension.size());
  }
  return std::string(name);
}

// --- State ---------------------------------------------------------------------------

void TFrame::Trim() {
  // Swapping with an empty vector frees the memory, which clear would not. What stays is at most
  // kFrameTrimSize per buffer, and HoldBudget counts such a pair as nothing, so the whole hold can
  // be returned.
  if (buffer_.capacity() > kFrameTrimSize) std::vector<uint8_t>().swap(buffer_);
  if (scratch_.capacity() > kFrameTrimSize) std::vector<uint8_t>().swap(scratch_);
  GiveBudget();
}

// Sets the hold for the buffers to an absolute amount and moves only the difference: going from 3
// MB to 5 MB takes 2 MB, and going back gives them up. On failure the earlier hold stays as it
// was.
bool TFrame::HoldBudget(size_t bytes) {
  if (budget_ == nullptr) return true;
  // Small buffers are not counted: every connection has them anyway.
  if (bytes <= 2 * kFrameTrimSize) bytes = 0;
  if (bytes <= budget_held_) {
    budget_->Give(budget_held_ - bytes);
    budget_held_ = bytes;
    return true;
  }
  // Copies count towards the frame's share as well, though they are held separately.
  if (bytes + copies_held_ > budget_->FrameShare() || !budget_->TryTake(bytes - budget_held_)) return false;
  budget_held_ = bytes;
  return true;
}

void TFrame::GiveBudget() {
  if (budget_held_ + copies_held_ == 0) return;
  budget_->Give(budget_held_ + copies_held_);
  budget_held_ = 0;
  copies_held_ = 0;
}

// Copies add up until GiveBudget, because the frame cannot see when a caller drops one. Unlike
// HoldBudget, a refusal raises an error.
void TFrame::HoldCopy(size_t bytes) {
  if (budget_ == nullptr || bytes <= kFrameTrimSize) return;
  // Taking the smaller value keeps the unsigned subtraction from wrapping: with a share of 100 and
  // 120 held, nothing is left.
  if (bytes > budget_->FrameShare() - std::min(budget_->FrameShare(), budget_held_ + copies_held_) ||
      !budget_->TryTake(bytes)) {
    budget_->RaiseRefused();
  }
  copies_held_ += bytes;
}

// Deflate cannot expand data by more than about 1032 to 1, and the added byte leaves slack for
// tiny inputs: 100 carried bytes give 101 * 1032 = 104,232. If the product would overflow, the
// result is the largest size_t, and the caller's limit then decides.
size_t InflationBound(size_t carried) {
  constexpr size_t kMaxDeflateRatio = 1032;
  return carried > std::numeric_limits<size_t>::max() / kMaxDeflateRatio - 1 ? std::numeric_limits<size_t>::max()
                                                                             : (carried + 1) * kMaxDeflateRatio;
}

}  // namespace engine
