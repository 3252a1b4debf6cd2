#include "platform/gui/png.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/byte_order.h"

namespace platform::gui {

namespace {

constexpr uint32_t kMaxChunkLength = 0x7FFFFFFF;

constexpr uint32_t ChunkType(const char (&s)[5]) {
  return (uint32_t{static_cast<uint8_t>(s[0])} << 24) | (uint32_t{static_cast<uint8_t>(s[1])} << 16) |
         (uint32_t{static_cast<uint8_t>(s[2])} << 8) | uint32_t{static_cast<uint8_t>(s[3])};
}
constexpr uint32_t kIHDR = ChunkType("IHDR");
constexpr uint32_t kPLTE = ChunkType("PLTE");
constexpr uint32_t kIDAT = ChunkType("IDAT");
constexpr uint32_t kIEND = ChunkType("IEND");
constexpr uint32_t kTRNS = ChunkType("tRNS");

struct Header {
  uint32_t width = 0, height = 0;
  uint8_t depth = 0, color_type = 0, interlace = 0;
  int channels = 0;
  int bits_per_pixel = 0;
};

struct Palette {
  uint32_t entries[256] = {};  // ARGB
  int count = 0;
};

bool Fail(std::string* error, const char* message) {
  if (error != nullptr) *error = message;
  return false;
}

// Bytes in a row of `width` pixels, without its filter byte.
uint64_t RowBytes(const Header& h, uint64_t width) { return (width * h.bits_per_pixel + 7) / 8; }

bool CheckHeader(const uint8_t* d, Header* h, std::string* error) {
  h->width = LoadBE32(d);
  h->height = LoadBE32(d + 4);
  h->depth = d[8];
  h->color_type = d[9];
  if (h->width == 0 || h->height == 0 || h->width > kMaxPngSide || h->height > kMaxPngSide ||
      uint64_t{h->width} * h->height > kMaxPngPixels)
    return Fail(error, "PNG image size out of range");
  if (d[10] != 0 || d[11] != 0 || d[12] > 1) return Fail(error, "Unsupported PNG compression, filter or interlace");
  h->interlace = d[12];
  const uint8_t depth = h->depth;
  bool ok = false;
  switch (h->color_type) {
    case 0:
      h->channels = 1;
      ok = depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
      break;
    case 3:
      h->channels = 1;
      ok = depth == 1 || depth == 2 || depth == 4 || depth == 8;
      break;
    case 2:
      h->channels = 3;
      ok = depth == 8 || depth == 16;
      break;
    case 4:
      h->channels = 2;
      ok = depth == 8 || depth == 16;
      break;
    case 6:
      h->channels = 4;
      ok = depth == 8 || depth == 16;
      break;
    default:
      break;
  }
  if (!ok) return Fail(error, "Invalid PNG colour type or bit depth");
  h->bits_per_pixel = h->channels * depth;
  return true;
}

// The Adam7 passes: start and step in x and y.
struct Pass {
  int x0, y0, dx, dy;
};
constexpr Pass kAdam7[7] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                            {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
constexpr Pass kWhole = {0, 0, 1, 1};

uint64_t PassSize(uint32_t size, int start, int step) { return size > uint32_t(start) ? (size - start + step - 1) / step : 0; }

uint8_t Paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return static_cast<uint8_t>(a);
  return static_cast<uint8_t>(pb <= pc ? b : c);
}

// Undoes the filter of one row in place; `prior` is the previous row of
// the same pass (zeros for the first).
bool Unfilter(uint8_t type, uint8_t* row, const uint8_t* prior, size_t length, size_t bpp) {
  switch (type) {
    case 0:
      return true;
    case 1:
      for (size_t i = bpp; i < length; ++i) row[i] = static_cast<uint8_t>(row[i] + row[i - bpp]);
      return true;
    case 2:
      for (size_t i = 0; i < length; ++i) row[i] = static_cast<uint8_t>(row[i] + prior[i]);
      return true;
    case 3:
      for (size_t i = 0; i < length; ++i) {
        const int left = i >= bpp ? row[i - bpp] : 0;
        row[i] = static_cast<uint8_t>(row[i] + ((left + prior[i]) >> 1));
      }
      return true;
    case 4:
      for (size_t i = 0; i < length; ++i) {
        const int left = i >= bpp ? row[i - bpp] : 0;
        const int upper_left = i >= bpp ? prior[i - bpp] : 0;
        row[i] = static_cast<uint8_t>(row[i] + Paeth(left, prior[i], upper_left));
      }
      return true;
    default:
      return false;
  }
}

struct Transparency {
  bool has_key = false;
  uint16_t key[3] = {};  // grey, or red, green, blue (in the file's depth)
};

// The sample `index` of a row (depth bits each), in the file's depth.
uint16_t Sample(const uint8_t* row, uint64_t index, int depth) {
  switch (depth) {
    case 16:
      return static_cast<uint16_t>((row[index * 2] << 8) | row[index * 2 + 1]);
    case 8:
      return row[index];
    default: {
      const uint64_t bit = index * depth;
      const int shift = 8 - depth - static_cast<int>(bit % 8);
      return static_cast<uint16_t>((row[bit / 8] >> shift) & ((1 << depth) - 1));
    }
  }
}

// A sample scaled to 8 bits.
uint8_t To8(uint16_t v, int depth) {
  switch (depth) {
    case 16:
      return static_cast<uint8_t>(v >> 8);
    case 8:
      return static_cast<uint8_t>(v);
    default:
      return static_cast<uint8_t>(v * 255 / ((1 << depth) - 1));
  }
}

bool StorePixels(const Header& h, const Palette& palette, const Transparency& trns, const uint8_t* row, const Pass& pass,
                 uint64_t y, uint64_t pass_width, QImage* image, std::string* error) {
  auto* out = reinterpret_cast<uint32_t*>(image->scanLine(static_cast<int>(pass.y0 + y * pass.dy)));
  const int d = h.depth;
  for (uint64_t x = 0; x < pass_width; ++x) {
    uint32_t argb = 0;
    const uint64_t s = x * h.channels;
    switch (h.color_type) {
      case 0: {
        const uint16_t g = Sample(row, s, d);
        const uint8_t v = To8(g, d);
        const uint8_t a = trns.has_key && g == trns.key[0] ? 0 : 255;
        argb = (uint32_t{a} << 24) | (uint32_t{v} << 16) | (uint32_t{v} << 8) | v;
        break;
      }
      case 2: {
        const uint16_t r = Sample(row, s, d), g = Sample(row, s + 1, d), b = Sample(row, s + 2, d);
        const bool clear = trns.has_key && r == trns.key[0] && g == trns.key[1] && b == trns.key[2];
        argb = (uint32_t{clear ? 0u : 255u} << 24) | (uint32_t{To8(r, d)} << 16) | (uint32_t{To8(g, d)} << 8) |
               To8(b, d);
        break;
      }
      case 3: {
        const uint16_t index = Sample(row, s, d);
        if (index >= palette.count) return Fail(error, "PNG palette index out of range");
        argb = palette.entries[index];
        break;
      }
      case 4: {
        const uint8_t v = To8(Sample(row, s, d), d), a = To8(Sample(row, s + 1, d), d);
        argb = (uint32_t{a} << 24) | (uint32_t{v} << 16) | (uint32_t{v} << 8) | v;
        break;
      }
      default: {
        argb = (uint32_t{To8(Sample(row, s + 3, d), d)} << 24) | (uint32_t{To8(Sample(row, s, d), d)} << 16) |
               (uint32_t{To8(Sample(row, s + 1, d), d)} << 8) | To8(Sample(row, s + 2, d), d);
        break;
      }
    }
    out[pass.x0 + x * pass.dx] = argb;
  }
  return true;
}

}  // namespace

bool HasPngSignature(std::span<const uint8_t> bytes) {
  return bytes.size() >= 8 && std::memcmp(bytes.data(), kPngSignature, 8) == 0;
}

bool DecodePng(std::span<const uint8_t> bytes, QImage* image, std::string* error) {
  if (!HasPngSignature(bytes)) return Fail(error, "Not a PNG file");
  Header header;
  Palette palette;
  Transparency trns;
  bool have_header = false, have_palette = false, have_end = false, idat_done = false, in_idat = false;
  std::vector<uint8_t> raw;  // the inflated scan lines
  uint64_t raw_size = 0;     // what the scan lines need
  z_stream z{};
  bool z_open = false;
  struct Closer {
    z_stream* z;
    bool* open;
    ~Closer() {
      if (*open) inflateEnd(z);
    }
  } closer{&z, &z_open};
  bool stream_end = false;

  size_t pos = 8;
  while (!have_end) {
    if (bytes.size() - pos < 12) return Fail(error, "Truncated PNG chunk");
    const uint32_t length = LoadBE32(bytes.data() + pos);
    const uint32_t type = LoadBE32(bytes.data() + pos + 4);
    if (length > kMaxChunkLength || length > bytes.size() - pos - 12) return Fail(error, "PNG chunk length out of range");
    const uint8_t* data = bytes.data() + pos + 8;
    const uint32_t crc = LoadBE32(data + length);
    if (crc32(crc32(0, nullptr, 0), bytes.data() + pos + 4, length + 4) != crc) return Fail(error, "PNG chunk CRC mismatch");
    pos += size_t{length} + 12;
    if (!have_header && type != kIHDR) return Fail(error, "PNG file does not start with IHDR");
    if (in_idat && type != kIDAT) {
      in_idat = false;
      idat_done = true;
    }
    if (type == kIHDR) {
      if (have_header || length != 13) return Fail(error, "Invalid PNG header");
      if (!CheckHeader(data, &header, error)) return false;
      have_header = true;
      // The filtered scan lines of all passes, one filter byte per row.
      const Pass* passes = header.interlace ? kAdam7 : &kWhole;
      const int pass_count = header.interlace ? 7 : 1;
      for (int p = 0; p < pass_count; ++p) {
        const uint64_t w = PassSize(header.width, passes[p].x0, passes[p].dx);
        const uint64_t h = PassSize(header.height, passes[p].y0, passes[p].dy);
        if (w != 0 && h != 0) raw_size += h * (RowBytes(header, w) + 1);
      }
      // Deflate expands at most about 1032 to 1: scan lines the file's
      // bytes could never fill are refused before the buffer is made.
      if (raw_size > (uint64_t{bytes.size()} + 64) * 1100) return Fail(error, "PNG image data incomplete");
      if (inflateInit(&z) != Z_OK) return Fail(error, "Out of memory");
      z_open = true;
      raw.resize(raw_size + 1);
      z.next_out = raw.data();
      z.avail_out = static_cast<uInt>(raw_size + 1);  // at most 2^26 * 8 + 2^15 * 7 + 1, below 2^32
    } else if (type == kPLTE) {
      if (have_palette || idat_done || in_idat || length == 0 || length % 3 != 0 || length / 3 > 256 ||
          header.color_type == 0 || header.color_type == 4)
        return Fail(error, "Invalid PNG palette");
      palette.count = static_cast<int>(length / 3);
      for (int i = 0; i < palette.count; ++i)
        palette.entries[i] = 0xFF000000u | (uint32_t{data[i * 3]} << 16) | (uint32_t{data[i * 3 + 1]} << 8) | data[i * 3 + 2];
      have_palette = true;
    } else if (type == kTRNS) {
      if (in_idat || idat_done) return Fail(error, "Invalid PNG transparency");
      if (header.color_type == 3) {
        if (!have_palette || length > static_cast<uint32_t>(palette.count)) return Fail(error, "Invalid PNG transparency");
        for (uint32_t i = 0; i < length; ++i) palette.entries[i] = (palette.entries[i] & 0xFFFFFFu) | (uint32_t{data[i]} << 24);
      } else if (header.color_type == 0 && length == 2) {
        trns.has_key = true;
        trns.key[0] = static_cast<uint16_t>((data[0] << 8) | data[1]);
      } else if (header.color_type == 2 && length == 6) {
        trns.has_key = true;
        for (int i = 0; i < 3; ++i) trns.key[i] = static_cast<uint16_t>((data[i * 2] << 8) | data[i * 2 + 1]);
      } else {
        return Fail(error, "Invalid PNG transparency");
      }
    } else if (type == kIDAT) {
      if (idat_done) return Fail(error, "PNG image data is not contiguous");
      if (header.color_type == 3 && !have_palette) return Fail(error, "PNG palette missing");
      in_idat = true;
      if (length == 0) continue;
      if (stream_end) return Fail(error, "Extra PNG image data");
      z.next_in = const_cast<Bytef*>(data);
      z.avail_in = length;
      const int rc = inflate(&z, Z_NO_FLUSH);
      if (rc == Z_STREAM_END) {
        stream_end = true;
        if (z.avail_in > 0) return Fail(error, "Extra PNG image data");
      } else if (rc != Z_OK && !(rc == Z_BUF_ERROR && z.avail_out > 0)) {
        return Fail(error, "Corrupt PNG image data");
      }
      // The buffer has one byte beyond the scan lines: filling it means
      // the stream holds more than the image needs.
      if (z.total_out > raw_size) return Fail(error, "Extra PNG image data");
    } else if (type == kIEND) {
      have_end = true;
    } else if ((type & 0x20000000u) == 0) {
      return Fail(error, "Unknown critical PNG chunk");
    }
  }
  if (!stream_end || z.total_out != raw_size) return Fail(error, "PNG image data incomplete");

  QImage result(static_cast<int>(header.width), static_cast<int>(header.height), QImage::Format_ARGB32);
  if (result.isNull()) return Fail(error, "Out of memory");
  const Pass* passes = header.interlace ? kAdam7 : &kWhole;
  const int pass_count = header.interlace ? 7 : 1;
  const size_t bpp = std::max(1, header.bits_per_pixel / 8);
  size_t offset = 0;
  std::vector<uint8_t> zero;
  for (int p = 0; p < pass_count; ++p) {
    const uint64_t w = PassSize(header.width, passes[p].x0, passes[p].dx);
    const uint64_t h = PassSize(header.height, passes[p].y0, passes[p].dy);
    if (w == 0 || h == 0) continue;
    const size_t row_bytes = RowBytes(header, w);
    zero.assign(row_bytes, 0);
    const uint8_t* prior = zero.data();
    for (uint64_t y = 0; y < h; ++y) {
      const uint8_t filter = raw[offset];
      uint8_t* row = raw.data() + offset + 1;
      if (!Unfilter(filter, row, prior, row_bytes, bpp)) return Fail(error, "Invalid PNG filter type");
      if (!StorePixels(header, palette, trns, row, passes[p], y, w, &result, error)) return false;
      prior = row;
      offset += row_bytes + 1;
    }
  }
  *image = std::move(result);
  return true;
}

namespace {

void PutChunk(std::vector<uint8_t>* out, uint32_t type, const uint8_t* data, size_t length) {
  const size_t at = out->size();
  out->resize(at + 12 + length);
  uint8_t* p = out->data() + at;
  StoreBE32(p, static_cast<uint32_t>(length));
  StoreBE32(p + 4, type);
  if (length > 0) std::memcpy(p + 8, data, length);
  StoreBE32(p + 8 + length, static_cast<uint32_t>(crc32(crc32(0, nullptr, 0), p + 4, static_cast<uInt>(length + 4))));
}

}  // namespace

std::vector<uint8_t> EncodePng(const QImage& source) {
  std::vector<uint8_t> out;
  if (source.isNull() || source.width() <= 0 || source.height() <= 0) return out;
  const QImage image = source.format() == QImage::Format_ARGB32 ? source : source.convertToFormat(QImage::Format_ARGB32);
  const size_t w = static_cast<size_t>(image.width()), h = static_cast<size_t>(image.height());
  const size_t row_bytes = w * 4;
  // Filtered scan lines: for each row the filter with the smallest sum of
  // absolute (signed) byte values.
  std::vector<uint8_t> filtered((row_bytes + 1) * h);
  std::vector<uint8_t> prior(row_bytes, 0), row(row_bytes), best(row_bytes), trial(row_bytes);
  for (size_t y = 0; y < h; ++y) {
    const auto* in = reinterpret_cast<const uint32_t*>(image.constScanLine(static_cast<int>(y)));
    for (size_t x = 0; x < w; ++x) {
      const uint32_t p = in[x];
      row[x * 4] = static_cast<uint8_t>(p >> 16);
      row[x * 4 + 1] = static_cast<uint8_t>(p >> 8);
      row[x * 4 + 2] = static_cast<uint8_t>(p);
      row[x * 4 + 3] = static_cast<uint8_t>(p >> 24);
    }
    uint64_t best_cost = UINT64_MAX;
    uint8_t best_type = 0;
    for (uint8_t type = 0; type <= 4; ++type) {
      uint64_t cost = 0;
      for (size_t i = 0; i < row_bytes; ++i) {
        const int left = i >= 4 ? row[i - 4] : 0;
        const int up = prior[i];
        const int upper_left = i >= 4 ? prior[i - 4] : 0;
        int predictor = 0;
        switch (type) {
          case 1:
            predictor = left;
            break;
          case 2:
            predictor = up;
            break;
          case 3:
            predictor = (left + up) >> 1;
            break;
          case 4:
            predictor = Paeth(left, up, upper_left);
            break;
          default:
            break;
        }
        trial[i] = static_cast<uint8_t>(row[i] - predictor);
        cost += static_cast<uint64_t>(std::abs(static_cast<int8_t>(trial[i])));
      }
      if (cost < best_cost) {
        best_cost = cost;
        best_type = type;
        best.swap(trial);
      }
    }
    uint8_t* dst = filtered.data() + y * (row_bytes + 1);
    dst[0] = best_type;
    std::memcpy(dst + 1, best.data(), row_bytes);
    prior.swap(row);
    row.resize(row_bytes);
  }
  uLongf compressed_size = compressBound(static_cast<uLong>(filtered.size()));
  std::vector<uint8_t> compressed(compressed_size);
  if (compress2(compressed.data(), &compressed_size, filtered.data(), static_cast<uLong>(filtered.size()),
                Z_DEFAULT_COMPRESSION) != Z_OK)
    return out;
  out.assign(std::begin(kPngSignature), std::end(kPngSignature));
  uint8_t ihdr[13];
  StoreBE32(ihdr, static_cast<uint32_t>(w));
  StoreBE32(ihdr + 4, static_cast<uint32_t>(h));
  ihdr[8] = 8;   // bit depth
  ihdr[9] = 6;   // RGBA
  ihdr[10] = 0;  // deflate
  ihdr[11] = 0;  // adaptive filtering
  ihdr[12] = 0;  // not interlaced
  PutChunk(&out, kIHDR, ihdr, sizeof ihdr);
  // IDAT chunks of at most 1 MiB each.
  constexpr size_t kIdatChunk = size_t{1} << 20;
  for (size_t at = 0; at < compressed_size; at += kIdatChunk)
    PutChunk(&out, kIDAT, compressed.data() + at, std::min(kIdatChunk, static_cast<size_t>(compressed_size) - at));
  PutChunk(&out, kIEND, nullptr, 0);
  return out;
}

}  // namespace platform::gui
