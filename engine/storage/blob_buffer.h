// The in-memory value of one open BLOB field of a cursor: the value's bytes,
// a copy of the value as it was opened (for full-text maintenance), and what
// the cursor keeps about where the value is stored and who uses it.
//
// A BLOB buffer travels between the engine's layers, and to a client, by its
// TSafeObject handle, never by its address: while the BLOB is open, the
// record's BLOB field holds the negated handle. The cursor fills the public
// fields; this class owns the bytes.
//
// Stored values of a field with a compression level (its definition's byte
// at +479, 1..9) are the compressed bytes: Compress runs before a value is
// written, Decompress after it is read.
//
// Thread-safety: none; used by its cursor's thread.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/foundation/core/field_definition.h"
#include "engine/foundation/core/safe_object.h"

namespace engine {

class TDataEngine;
class TDataCursor;

// Open modes.
inline constexpr uint8_t kBlobOpenWrite = 2;
// The state of a buffer that is being discarded: skipped when the record's
// BLOBs are written or freed.
inline constexpr uint8_t kBlobStateDiscarding = 3;

class TBlobBuffer final : public TSafeObject {
 public:
  // Valid, not modified, with an empty value and an empty saved value.
  TBlobBuffer(TDataEngine& engine, TDataCursor* cursor);
  ~TBlobBuffer() override;

  // --- The value ---------------------------------------------------------------
  uint32_t Size() const { return static_cast<uint32_t>(value_.size()); }
  uint8_t* Data() { return value_.data(); }
  const uint8_t* Data() const { return value_.data(); }
  std::span<const uint8_t> Value() const { return value_; }
  // When `size` differs from the size: modified, the value resized (new
  // bytes zero). The caller bounds `size` (by what the chain can hold or what
  // the client may send) before calling.
  void SetSize(uint32_t size);
  // The memory the value and the saved value hold (their capacities), and
  // what the value's will be once it is set to `size` bytes: a growth past
  // its capacity takes half as much again, so a value written in pieces is
  // copied a bounded number of times.
  size_t HeldBytes() const { return value_.capacity() + original_.capacity(); }
  size_t CapacityFor(uint32_t size) const;
  size_t GrowthFor(uint32_t size) const { return CapacityFor(size) - value_.capacity(); }
  // The saved value: a copy of the value as SaveOriginal found it.
  void SaveOriginal();
  std::span<const uint8_t> Original() const { return original_; }
  uint32_t OriginalSize() const { return static_cast<uint32_t>(original_.size()); }

  // Open count + 1 (stopping at 65,535); - 1 while above 0.
  void IncOpenCount();
  void DecOpenCount();
  uint16_t OpenCount() const { return open_count_; }

  // When the field's compression level is above 0 and the value is not
  // empty: the value is replaced by its compressed form, or by its expanded
  // form (the engine's compression hook or zlib; 15001, 15002 on failure,
  // the value then as it was).
  void Compress();
  void Decompress();

  // --- What the cursor keeps -----------------------------------------------
  TDataCursor* const Cursor;
  // The field the value belongs to, as the cursor opened it.
  TFieldDefinition Field;
  uint16_t FieldNumber = 0;
  // The stored reference: the first block of the value's chain (0 = no
  // value) and the BLOB stamp its blocks carry, as the record's field holds
  // them while the BLOB is closed.
  uint32_t FirstBlock = 0;
  uint32_t BlobStamp = 0;
  // The owning record's physical number when the BLOB was opened.
  uint32_t PhysicalRecord = 0;
  bool Modified = false;
  uint8_t OpenMode = 0;  // kBlobOpenWrite, or any other value for reading
  bool Temporary = false;
  uint8_t State = 0;  // kBlobStateDiscarding while being discarded
  bool KeepOpen = false;
  bool FreeWhenDone = false;
  // On a remote client: the server's handle of the same BLOB.
  uint32_t ServerHandle = 0;

 private:
  TDataEngine& engine_;
  std::vector<uint8_t> value_;
  std::vector<uint8_t> original_;
  uint16_t open_count_ = 0;
};

}  // namespace engine
