// Field values of result records, as the SELECT executors read, compare,
// store and fingerprint them. Internal to the SQL engine.
//
// A field of a record is its presence byte (1: a value) at the field's
// offset followed by its data (the value forms of value_buffer.h). The
// "visible image" of a record is the bytes of its visible columns in
// column order with everything that does not make the value zeroed: the
// data of a NULL field, the bytes after a string's terminator, the sign of
// a float zero; a packed decimal is imaged by its currency value. Two records hold equal visible values exactly when their
// images are equal, so DISTINCT and the set operations key on it (and on
// its MD5 digest).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/expressions/exp_token.h"
#include "engine/foundation/core/field_definition.h"

namespace engine {

class TDataCursor;
class TDataQuery;

// Compares the values of field `field` in records `a` and `b`: NULL before
// any value; strings under `locale` (case ignored when asked), numbers,
// dates and times as numbers, bytes as bytes. -1, 0 or 1.
int CompareFieldValues(const TFieldDefinition& field, const uint8_t* a, const uint8_t* b, uint32_t locale,
                       bool ignore_case);

// The definition of a result field holding a computed column's values of
// `type`: a string field holds `size` - 1 characters (the size counts the
// terminating zero), a bytes field `size` bytes, a packed decimal `scale`
// places.
TFieldDefinition ValueField(std::string_view name, TFieldDataType type, TFieldSubType sub_type, uint16_t size,
                            uint16_t scale);

// Stores `node`'s value (NULL included) into field `field` of `record`,
// converted to the field's type; false when the conversion fails. A BLOB
// field takes a string, memo or BLOB value through the cursor's BLOB
// operations (a string without its terminating zero).
bool StoreNodeValue(TDataCursor& cursor, const TFieldDefinition& field, uint8_t* record, const TExpToken& node);

// Copies BLOB field `from_field` of `from` (cursor `source`) into BLOB field
// `to_field` of `to` (cursor `target`).
void CopyBlobField(TDataCursor& source, uint16_t from_field, uint8_t* from, TDataCursor& target, uint16_t to_field,
                   uint8_t* to);

// to += from for field `field`, both present, in the field's type
// (integers wrap, currency through its scaled value).
void AddFieldValue(const TFieldDefinition& field, uint8_t* to, const uint8_t* from);

// Appends the visible image of `field` in `record` to `image`.
void AppendFieldImage(const TFieldDefinition& field, const uint8_t* record, std::string& image);

// The rows a result holds, by the digest of their visible images, for
// DISTINCT and the set operations: a digest match is confirmed by
// comparing the images themselves.
class TRowImages {
 public:
  struct TEntry {
    std::string Image;
    uint32_t Record = 0;  // physical record number in the result table
    uint8_t Mark = 0;     // INTERSECT's mark
  };
  using TDigest = std::array<uint8_t, 16>;

  // The visible image and digest of `record` of `block`'s result table.
  void Describe(const TDataQuery& block, const uint8_t* record, std::string& image, TDigest& digest) const;
  // The entry holding `image` (optionally the first unmarked one); null
  // when none.
  TEntry* Find(const TDigest& digest, const std::string& image, bool unmarked_only = false);
  void Add(const TDigest& digest, std::string image, uint32_t record);
  // Removes the entry of result record `record`.
  void Remove(const TDigest& digest, uint32_t record);
  // Every entry, bucket by bucket.
  template <typename F>
  void ForEach(F&& visit) {
    for (auto& [digest, bucket] : buckets_) {
      for (auto& entry : bucket) visit(digest, entry);
    }
  }
  void Clear() { buckets_.clear(); }
  size_t Size() const;

 private:
  struct THash {
    size_t operator()(const TDigest& d) const noexcept {
      size_t h;
      static_assert(sizeof h <= sizeof d);
      __builtin_memcpy(&h, d.data(), sizeof h);
      return h;
    }
  };
  std::unordered_map<TDigest, std::vector<TEntry>, THash> buckets_;
};

}  // namespace engine
