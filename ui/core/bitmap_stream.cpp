/*
 * Packs a byte buffer as runs behind a ten-byte header and unpacks it from a stream again. Writing
 * assembles the block in memory, fills in the length last and sends it in one call. Reading checks
 * the signature first and rewinds when it is absent, then clamps declared sizes to the bytes
 * present and the output to the caller's limit.
 */
#include "ui/core/bitmap_stream.h"

#include <algorithm>
#include <cstring>

#include "platform/byte_order.h"

namespace ui::core {

namespace {
constexpr int kHeaderSize = 10;
constexpr char kSignature[4] = {'X', 'D', 'B', 'M'};
}  // namespace

void CompressRuns(const uint8_t* data, size_t size, int element, std::vector<uint8_t>& out) {
  const size_t e = static_cast<size_t>(std::max(1, element));
  // Bytes after the last whole element are not coded, so WriteCompressedData strips the remainder
  // beforehand.
  const size_t n = size / e;
  auto equal = [&](size_t a, size_t b) { return std::memcmp(data + a * e, data + b * e, e) == 0; };
  size_t i = 0;
  while (i < n) {
    if (i + 1 < n && equal(i, i + 1)) {
      // For elements A A A B, j stops at the third A, giving control byte 3 and one stored A; the
      // scan resumes at B.
      size_t j = i + 1;
      while (j + 1 < n && j + 1 - i < kMaxRunElements && equal(j + 1, i)) ++j;
      out.push_back(static_cast<uint8_t>(j - i + 1));
      out.insert(out.end(), data + i * e, data + (i + 1) * e);
      i = j + 1;
    } else {
      // For A B C C the run stops at B because the two elements after it match: control 0x82, then
      // A B. The C pair becomes a repeat run.
      size_t j = i;
      while (j + 1 < n && j + 1 - i < kMaxRunElements && !(j + 2 < n && equal(j + 1, j + 2))) ++j;
      out.push_back(static_cast<uint8_t>(0x80 | (j - i + 1)));
      out.insert(out.end(), data + i * e, data + (j + 1) * e);
      i = j + 1;
    }
  }
}

void DecompressRuns(const uint8_t* in, size_t size, int element, const OutputLimit& limit,
                    std::vector<uint8_t>& out) {
  const size_t e = static_cast<size_t>(std::max(1, element));
  size_t at = 0;
  size_t cap = limit(out);
  while (at < size && out.size() < cap) {
    const uint8_t control = in[at++];
    const size_t count = control & 0x7F;
    if (count == 0) break;
    if (control & 0x80) {
      // The input position moves past the whole literal run even when the cap lets only part of it
      // out.
      const size_t bytes = std::min(count * e, size - at);
      const size_t take = std::min(bytes, cap - out.size());
      out.insert(out.end(), in + at, in + at + take);
      at += bytes;
    } else {
      if (size - at < e) break;
      const uint8_t* value = in + at;
      at += e;
      for (size_t k = 0; k < count && out.size() < cap; ++k) {
        const size_t take = std::min(e, cap - out.size());
        out.insert(out.end(), value, value + take);
      }
    }
    // The bytes just added can bring the limit below the current size, hence the final resize.
    cap = limit(out);
  }
  if (out.size() > cap) out.resize(cap);
}

void WriteCompressedData(platform::classlib::TStream& stream, const std::vector<uint8_t>& data, int element) {
  const int e = std::clamp(element, 1, 255);
  // Ten bytes with three-byte elements give prefix 1, leaving nine bytes, or three whole elements.
  // The remainder is below e, so it fits one byte.
  const size_t prefix = data.size() % static_cast<size_t>(e);
  std::vector<uint8_t> out(kHeaderSize, 0);
  std::memcpy(&out[4], kSignature, 4);
  platform::StoreLE16(&out[8], 2);
  out.push_back(static_cast<uint8_t>(e));
  out.push_back(static_cast<uint8_t>(prefix));
  out.insert(out.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(prefix));
  CompressRuns(data.data() + prefix, data.size() - prefix, e, out);
  platform::StoreLE32(&out[0], static_cast<uint32_t>(out.size() - kHeaderSize));
  stream.WriteBuffer(out.data(), static_cast<int64_t>(out.size()));
}

std::optional<std::vector<uint8_t>> ReadCompressedData(platform::classlib::TStream& stream,
                                                       const OutputLimit& limit) {
  const int64_t start = stream.Position();
  uint8_t header[kHeaderSize];
  const int64_t got = stream.Read(header, kHeaderSize);
  if (got < 8 || std::memcmp(header + 4, kSignature, 4) != 0) {
    stream.SetPosition(start);
    return std::nullopt;
  }
  // With the signature matched, a truncated block or an unknown method yields short or empty data,
  // not nullopt, so a caller does not take it for another format.
  std::vector<uint8_t> out;
  if (got < kHeaderSize) return out;  // the stream ends inside the header
  const uint32_t length = platform::LoadLE32(header);
  const uint16_t method = platform::LoadLE16(header + 8);
  const int64_t available = std::max<int64_t>(0, stream.Size() - stream.Position());
  const size_t payload_size = static_cast<size_t>(std::min<int64_t>(length, available));
  std::vector<uint8_t> payload(payload_size);
  if (payload_size > 0) stream.ReadBuffer(payload.data(), static_cast<int64_t>(payload_size));
  if (method == 1) {
    DecompressRuns(payload.data(), payload.size(), 1, limit, out);
  } else if (method == 2 && payload.size() >= 2) {
    const int e = payload[0];
    const size_t prefix = std::min<size_t>(payload[1], payload.size() - 2);
    const size_t cap = limit(out);
    out.insert(out.end(), payload.begin() + 2, payload.begin() + 2 + static_cast<std::ptrdiff_t>(std::min(prefix, cap)));
    if (e > 0) DecompressRuns(payload.data() + 2 + prefix, payload.size() - 2 - prefix, e, limit, out);
  }
  return out;
}

}  // namespace ui::core
