// The run-length coding of the compressed bitmap stream (bitmaps.h).
//
// Runs over elements of E bytes, each led by a control byte: bit 7 set, a
// literal run of (control & 0x7F) elements that follow as they are; bit 7
// clear, a repeat run: one element follows and stands for (control & 0x7F)
// copies. A run holds 1 to 125 elements. The writer starts a repeat run
// when the next element equals the current one and extends it while they
// stay equal; otherwise a literal run that ends before the first element
// that equals its successor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "platform/classlib/stream.h"

namespace ui::core {

inline constexpr int kMaxRunElements = 125;

// Appends the runs of `size` bytes (a multiple of `element`) to `out`.
void CompressRuns(const uint8_t* data, size_t size, int element, std::vector<uint8_t>& out);

// Decodes runs from `in` into `out`, stopping at the input's end (a run cut
// short yields the elements that are there), at a control byte of 0, and
// once `out` holds limit(out) bytes (the output is cut there). `limit` is
// asked again after every run, so it may depend on what was produced.
using OutputLimit = std::function<size_t(const std::vector<uint8_t>& out)>;
void DecompressRuns(const uint8_t* in, size_t size, int element, const OutputLimit& limit, std::vector<uint8_t>& out);

// The whole stream form: header and payload for `data` (method 2).
void WriteCompressedData(platform::classlib::TStream& stream, const std::vector<uint8_t>& data, int element);

// When the stream holds "XDBM" at its position + 4, reads the compressed
// form and returns the data (output bounded by `limit`); otherwise returns
// nothing and leaves the position where it was.
std::optional<std::vector<uint8_t>> ReadCompressedData(platform::classlib::TStream& stream, const OutputLimit& limit);

}  // namespace ui::core
