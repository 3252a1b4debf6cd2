#include "engine/foundation/crypto/compression.h"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>

namespace engine {

namespace {

constexpr size_t kMinGrowth = 256;
constexpr size_t kMaxZlibChunk = std::numeric_limits<uInt>::max();

[[noreturn]] void ThrowZlibError(const char* prefix, int result) {
  throw std::runtime_error(std::string(prefix) + zError(result));
}

// The next output size: at least doubles (and grows by at least `step`),
// never beyond `limit`. Doubling keeps the copying of a growing buffer linear
// in its final size.
size_t GrownSize(size_t size, size_t step, size_t limit) {
  const size_t growth = std::max({size, step, kMinGrowth});
  return growth > limit - size ? limit : size + growth;
}

// Points the stream at the unread input and the free output, at most what
// one zlib call can take (its counts are 32-bit).
void FeedStream(z_stream& stream, std::span<const uint8_t> input, size_t consumed, std::vector<uint8_t>& output,
                size_t produced) {
  const size_t in_left = input.size() - consumed;
  stream.next_in = const_cast<Bytef*>(input.data() + consumed);
  stream.avail_in = static_cast<uInt>(std::min(in_left, kMaxZlibChunk));
  stream.next_out = output.data() + produced;
  stream.avail_out = static_cast<uInt>(std::min(output.size() - produced, kMaxZlibChunk));
}

// Ends a zlib stream on every way out; a normal finish checks the end's own
// result through `Finish`.
template <int (*End)(z_streamp)>
class StreamGuard {
 public:
  explicit StreamGuard(z_stream& stream) : stream_(stream) {}
  ~StreamGuard() {
    if (active_) End(&stream_);
  }
  StreamGuard(const StreamGuard&) = delete;
  StreamGuard& operator=(const StreamGuard&) = delete;
  int Finish() {
    active_ = false;
    return End(&stream_);
  }

 private:
  z_stream& stream_;
  bool active_ = true;
};

// Releases the output's memory unless the routine completed.
class OutputGuard {
 public:
  explicit OutputGuard(std::vector<uint8_t>& output) : output_(output) {}
  ~OutputGuard() {
    if (!done_) std::vector<uint8_t>().swap(output_);
  }
  OutputGuard(const OutputGuard&) = delete;
  OutputGuard& operator=(const OutputGuard&) = delete;
  void Done() { done_ = true; }

 private:
  std::vector<uint8_t>& output_;
  bool done_ = false;
};

}  // namespace

int CheckCompressResult(int result) {
  if (result < 0) ThrowZlibError("Compression error: ", result);
  return result;
}

int CheckDecompressResult(int result) {
  if (result < 0) ThrowZlibError("Decompression error: ", result);
  return result;
}

struct TDeflater::State {
  z_stream stream{};
  bool ready = false;  // deflateInit succeeded and deflateEnd is owed
};

TDeflater::TDeflater() : state_(std::make_unique<State>()) {}

TDeflater::~TDeflater() {
  if (state_->ready) deflateEnd(&state_->stream);
}

void TDeflater::Compress(std::span<const uint8_t> input, uint8_t level, std::vector<uint8_t>& output) {
  OutputGuard output_guard(output);
  output.resize(CompressBufInitialSize(input.size()));

  z_stream& stream = state_->stream;
  if (!state_->ready) {
    CheckCompressResult(deflateInit(&stream, level));
    state_->ready = true;
  } else {
    // A reset stream has taken no input, so the new level applies from its
    // first byte exactly as deflateInit's would.
    CheckCompressResult(deflateReset(&stream));
    CheckCompressResult(deflateParams(&stream, level, Z_DEFAULT_STRATEGY));
  }

  size_t consumed = 0;
  size_t produced = 0;
  for (;;) {
    FeedStream(stream, input, consumed, output, produced);
    const uInt fed_in = stream.avail_in;
    const uInt room = stream.avail_out;
    // Finish once the last of the input is handed over; an input beyond one
    // zlib call's count goes in pieces without flushing.
    const bool last_piece = input.size() - consumed == fed_in;
    const int result = CheckCompressResult(deflate(&stream, last_piece ? Z_FINISH : Z_NO_FLUSH));
    consumed += fed_in - stream.avail_in;
    produced += room - stream.avail_out;
    if (result == Z_STREAM_END) break;
    if (produced == output.size()) {
      output.resize(GrownSize(output.size(), kMinGrowth, std::numeric_limits<size_t>::max()));
    }
  }
  output.resize(produced);
  output_guard.Done();
}

void CompressBuf(std::span<const uint8_t> input, uint8_t level, std::vector<uint8_t>& output) {
  thread_local TDeflater deflater;
  deflater.Compress(input, level, output);
}

void DecompressBuf(std::span<const uint8_t> input, std::vector<uint8_t>& output, size_t max_output) {
  OutputGuard output_guard(output);
  // One byte beyond the bound is room to learn that the stream goes on past
  // it; a stream of exactly `max_output` bytes still finishes.
  const size_t limit = max_output == std::numeric_limits<size_t>::max() ? max_output : max_output + 1;
  const size_t step = DecompressBufInitialSize(input.size());
  output.resize(std::min(step, limit));

  z_stream stream{};
  CheckDecompressResult(inflateInit(&stream));
  StreamGuard<inflateEnd> stream_guard(stream);

  size_t consumed = 0;
  size_t produced = 0;
  for (;;) {
    FeedStream(stream, input, consumed, output, produced);
    const uInt fed_in = stream.avail_in;
    const uInt room = stream.avail_out;
    const int result = CheckDecompressResult(inflate(&stream, Z_NO_FLUSH));
    consumed += fed_in - stream.avail_in;
    produced += room - stream.avail_out;
    if (produced > max_output) ThrowZlibError("Decompression error: ", Z_BUF_ERROR);
    if (result == Z_STREAM_END) break;
    // A preset dictionary is never supplied, so such a stream cannot be read.
    if (result == Z_NEED_DICT) ThrowZlibError("Decompression error: ", Z_NEED_DICT);
    if (stream.avail_out > 0) {
      // inflate stops with room left only when its input ran out: with no
      // input left the stream is truncated, else the next piece goes in.
      if (consumed == input.size()) ThrowZlibError("Decompression error: ", Z_BUF_ERROR);
      continue;
    }
    if (produced == output.size()) output.resize(GrownSize(output.size(), step, limit));
  }
  CheckDecompressResult(stream_guard.Finish());
  output.resize(produced);
  output_guard.Done();
}

}  // namespace engine
