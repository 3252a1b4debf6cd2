// The header image that each table file (data, index and BLOB file) keeps
// in memory, and the transfers all three do alike. Every header is 512
// bytes and starts the same way (table_file_support.h): a u32 change
// counter at +0, the format at +8 and the signature digest at +9; each file
// names the offset of its changed mark and of its next-unit number.
//
// The changed mark says the image holds changes not yet written. A write
// raises the counter by one, so that other processes comparing it learn
// that the table changed; MarkCounterChanged raises it ahead of the write
// for changes made while the table is in a transaction.
//
// Transfers never leave a half-done image: a read goes to a copy that
// replaces the image only when all 512 bytes came (a refresh that fails
// keeps what the file had open, so nothing half read is written back); a
// write goes out from a copy, and the image takes the new counter only once
// the write succeeded (a failed write leaves the change pending).
//
// The data header is stored plain; the index and BLOB headers are
// enciphered with the table password's key when the table is encrypted:
// Read and Write take the key, empty for plain.
//
// Thread-safety: none of its own; used under its table's locking.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/foundation/crypto/md5.h"

namespace engine {

class TDataEngine;
class TEngineFile;

inline constexpr size_t kTableHeaderSize = 512;

class TTableFileHeader {
 public:
  using TImage = std::array<uint8_t, kTableHeaderSize>;

  explicit TTableFileHeader(size_t changed_mark) : changed_mark_(changed_mark) {}

  const TImage& Image() const { return image_; }
  uint8_t& operator[](size_t offset) { return image_[offset]; }
  uint8_t operator[](size_t offset) const { return image_[offset]; }
  uint8_t* data() { return image_.data(); }
  const uint8_t* data() const { return image_.data(); }
  TImage::iterator begin() { return image_.begin(); }
  void fill(uint8_t value) { image_.fill(value); }
  // The whole image as kept earlier (an undone change), mark included.
  void Assign(const TImage& image) { image_ = image; }

  uint16_t U16(size_t offset) const;
  uint32_t U32(size_t offset) const;
  // Each marks the image changed when the value differs.
  void SetU16(size_t offset, uint16_t value);
  void SetU32(size_t offset, uint32_t value);

  uint32_t ChangeCount() const { return U32(0); }
  bool Changed() const { return image_[changed_mark_] != 0; }
  void MarkChanged() { image_[changed_mark_] = 1; }
  // Counter + 1 and the mark.
  void MarkCounterChanged();

  // A new file's image: zeros, format 6, `signature` (the running engine's
  // digest), next unit 1 at `next_unit`; marked changed.
  void Format(const TMD5Digest& signature, size_t next_unit);

  // Reads the 512 bytes at offset 0 of `file`, deciphered with `key` when
  // it is not empty, into the image with the mark cleared. False, the image
  // left as it was, when fewer bytes came; read errors pass on.
  bool Read(TEngineFile& file, TDataEngine& engine, std::span<uint8_t> key);
  // Nothing (false) unless forced or marked. Else the counter + 1 and, when
  // given, `stamp` applied to a copy, which goes out enciphered with `key`
  // when it is not empty; then the image takes the copy's plain bytes with
  // the mark cleared: true. A failed write leaves the image as it was.
  bool Write(TEngineFile& file, TDataEngine& engine, std::span<uint8_t> key, bool force,
             void (*stamp)(uint8_t* image) = nullptr);

 private:
  TImage image_{};
  size_t changed_mark_;
};

}  // namespace engine
