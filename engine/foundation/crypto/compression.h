// The engine's built-in compression: zlib streams (RFC 1950 wrapper around
// RFC 1951 deflate data) of whole buffers. `TDataEngine::CompressBuffer` and
// `TDataEngine::DecompressBuffer` use these unless the application installed
// its own compressor; both ends of every exchange must use the same one.
//
// Failures throw std::runtime_error with the text "Compression error: " or
// "Decompression error: " followed by zlib's message for the result ("data
// error", "buffer error", "need dictionary", ...). On failure the output
// vector is left empty with its memory released.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace engine {

// Byte counts in the engine's formats are signed 32-bit, so no expanded
// buffer can be larger than this; it is the default bound on decompression.
// Callers that know the expanded size (a file copy piece, a BLOB of known
// length) pass a tighter bound.
inline constexpr size_t kMaxDecompressedBytes = 0x7FFFFFFF;

// First output size of a compression: input + 10% + 12 bytes, rounded up to
// a whole 256, which is more than deflate ever needs (1,000 -> 1,280).
constexpr size_t CompressBufInitialSize(size_t input_bytes) {
  return (input_bytes + input_bytes / 10 + 12 + 255) / 256 * 256;
}
// First output size of a decompression: the input rounded up to a whole 256,
// at least 256 (1,000 -> 1,024). Every later growth at least doubles it.
constexpr size_t DecompressBufInitialSize(size_t input_bytes) {
  const size_t rounded = (input_bytes + 255) / 256 * 256;
  return rounded < 256 ? 256 : rounded;
}

// Returns a zlib result of 0 or more unchanged; throws for a negative one.
int CheckCompressResult(int result);
int CheckDecompressResult(int result);

// A deflate stream kept from buffer to buffer. Each Compress resets it and
// sets the level, so the output is byte for byte that of a fresh stream,
// without setting up a new one (about 270 KB of state) per buffer. One
// thread at a time.
class TDeflater {
 public:
  TDeflater();
  ~TDeflater();
  TDeflater(const TDeflater&) = delete;
  TDeflater& operator=(const TDeflater&) = delete;
  // As CompressBuf.
  void Compress(std::span<const uint8_t> input, uint8_t level, std::vector<uint8_t>& output);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Deflates all of `input` at `level` (0..9; any other level is a "stream
// error") into `output`, replacing its contents, through the calling
// thread's own TDeflater. `input` must not lie inside `output`.
void CompressBuf(std::span<const uint8_t> input, uint8_t level, std::vector<uint8_t>& output);

// Inflates the zlib stream in `input` into `output`, replacing its contents.
// The stream must end (its checksum included) within `input`; bytes after
// its end are ignored. Fails on a damaged or truncated stream ("data error",
// "buffer error"), on a stream that asks for a preset dictionary ("need
// dictionary") and on one that expands beyond `max_output` bytes ("buffer
// error"). `input` must not lie inside `output`.
void DecompressBuf(std::span<const uint8_t> input, std::vector<uint8_t>& output,
                   size_t max_output = kMaxDecompressedBytes);

}  // namespace engine
