// PNG reading and writing (the Portable Network Graphics format, ISO/IEC
// 15948), on QImage, with zlib for the compressed stream.
//
// File: the 8-byte signature 89 50 4E 47 0D 0A 1A 0A, then chunks: a
// 4-byte big-endian data length (at most 2^31 - 1), a 4-byte type, the
// data and a CRC-32 of type and data. IHDR comes first (width, height,
// bit depth, colour type, compression 0, filter method 0, interlace 0 or
// Adam7 1); PLTE holds the palette (required for colour type 3); tRNS the
// transparency; the IDAT data together form one zlib stream of filtered
// scan lines (each row a filter byte 0..4 - None, Sub, Up, Average, Paeth -
// then its bytes); IEND closes the file. Other ancillary chunks are
// skipped; an unknown critical chunk is an error.
//
// Reading accepts every colour type and bit depth the standard allows
// (16-bit samples are cut to their high byte) and gives a QImage in
// Format_ARGB32 (straight alpha, opaque where the file has no alpha).
// Input is untrusted: the signature, every length and CRC, the header
// fields and their combination, palette indexes and filter types are
// checked; the image is bounded by kMaxPngSide per side and kMaxPngPixels
// in all before anything is allocated, and the inflated data must be
// exactly as long as the scan lines need (extra data after them is an
// error too). Any fault gives false and a message, never a partial image.
//
// Writing stores 8-bit RGBA (colour type 6), not interlaced, each row
// filtered by the filter that gives the smallest sum of absolute
// differences, compressed at zlib's default level.
//
// Thread-safe: no shared state.
#pragma once

#include <QImage>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace platform::gui {

inline constexpr uint32_t kMaxPngSide = 32768;
inline constexpr uint64_t kMaxPngPixels = uint64_t{1} << 26;
inline constexpr uint8_t kPngSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

bool HasPngSignature(std::span<const uint8_t> bytes);
// The image, or false with `error` set.
bool DecodePng(std::span<const uint8_t> bytes, QImage* image, std::string* error);
// The image (any format; converted to straight ARGB) as a PNG file. An
// empty image gives an empty vector.
std::vector<uint8_t> EncodePng(const QImage& image);

}  // namespace platform::gui
