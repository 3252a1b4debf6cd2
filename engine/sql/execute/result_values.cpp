// Reading, comparing, storing and fingerprinting result field values.
#include "engine/sql/execute/result_values.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>
#include <type_traits>

#include "engine/cursors/data_cursor.h"
#include "engine/expressions/data_types.h"
#include "engine/expressions/value_buffer.h"
#include "engine/expressions/value_conversion.h"
#include "engine/foundation/crypto/md5.h"
#include "engine/foundation/text/collation.h"
#include "engine/sql/data_query.h"
#include "engine/storage/blob_buffer.h"

namespace engine {

namespace {

// Two flag results are subtracted instead of the values, so extreme integers cannot overflow:
// Compare(3, 7) is 0 - 1 = -1.
template <typename T>
int Compare(T a, T b) {
  return (a > b) - (a < b);
}

// For a BLOB field only the 4 bytes kept in the record count, not the BLOB's contents.
uint32_t DataSize(const TFieldDefinition& field) {
  return field.DataType() == kTypeBlob ? 4u : field.PhysicalSize();
}

// The search stops at `size`, so text that fills its field without a terminating zero is not read
// past the field.
std::string_view TextOf(const uint8_t* data, uint32_t size) {
  const auto* text = reinterpret_cast<const char*>(data);
  return std::string_view(text, std::find(text, text + size, '\0') - text);
}

}  // namespace

int CompareFieldValues(const TFieldDefinition& field, const uint8_t* a, const uint8_t* b, uint32_t locale,
                       bool ignore_case) {
  const uint8_t* x = a + field.Offset();
  const uint8_t* y = b + field.Offset();
  const bool x_null = x[0] != 1;
  const bool y_null = y[0] != 1;
  // The presence flags are compared in place of the data: NULL against a value gives Compare(0, 1)
  // = -1, and two NULLs give 0.
  if (x_null || y_null) return Compare<int>(!x_null, !y_null);
  ++x;
  ++y;
  switch (field.DataType()) {
    case kTypeString: {
      const uint32_t size = field.PhysicalSize();
      // Clamped because callers are promised exactly -1, 0 or 1, whatever magnitude the collation
      // answers with.
      return std::clamp(LocaleCompareText(locale, TextOf(x, size), TextOf(y, size), 0, ignore_case), -1, 1);
    }
    case kTypeBoolean:
    case kTypeWord: return Compare(LoadValue<uint16_t>(x), LoadValue<uint16_t>(y));
    case kTypeSmallInt: return Compare(LoadValue<int16_t>(x), LoadValue<int16_t>(y));
    case kTypeDate:
    case kTypeTime:
    case kTypeInteger: return Compare(LoadValue<int32_t>(x), LoadValue<int32_t>(y));
    case kTypeLargeInt: return Compare(LoadValue<int64_t>(x), LoadValue<int64_t>(y));
    case kTypeFloat:
    case kTypeTimestamp: return Compare(LoadValue<double>(x), LoadValue<double>(y));
    case kTypeBcd: {
      Currency p = 0;
      Currency q = 0;
      LoadBcdCurrency(x, p);
      LoadBcdCurrency(y, q);
      return Compare(p, q);
    }
    default: {
      // The sign of memcmp is all the standard defines, so it is reduced to -1, 0 or 1. A BLOB
      // field lands here and is compared by its 4 record bytes.
      const int r = std::memcmp(x, y, DataSize(field));
      return (r > 0) - (r < 0);
    }
  }
}

bool StoreNodeValue(TDataCursor& cursor, const TFieldDefinition& field, uint8_t* record, const TExpToken& node) {
  const uint16_t number = field.Number();
  if (node.IsNull != 0 || node.DataType == kTypeNone) {
    cursor.SetTableFieldData(number, record, nullptr, true);
    return true;
  }
  // Tested before the equal-type case below: a BLOB value has to go through the BLOB operations
  // even when the node is a BLOB too.
  if (field.DataType() == kTypeBlob) {
    uint32_t size = node.ValueSize();
    if (node.DataType == kTypeString) size = static_cast<uint32_t>(TextOf(node.Value(), size).size());
    // At most one trailing zero is dropped from a memo, so a 4-byte "abc" with its terminator is
    // stored as 3 bytes. Other BLOB values keep every byte.
    if (node.DataType == kTypeBlob && node.SubType == kSubTypeMemo && size > 0 && node.Value()[size - 1] == 0) --size;
    cursor.OpenBlob(number, record, true, kBlobOpenWrite, false);
    // Emptied first, so that a shorter new value leaves no tail of an older one. With size 0 this
    // is the whole store.
    cursor.TruncateBlob(number, record, 0, true);
    if (size > 0) cursor.PutBlob(number, record, 0, size, node.Value(), true);
    return true;
  }
  if (node.DataType == field.DataType()) {
    cursor.SetTableFieldData(number, record, node.Value(), false);
    return true;
  }
  // Converted in a copy: a string needs its whole size, any other form at
  // most a BCD's 34 bytes. The copy is on the stack unless it is a long
  // string: this runs once per row and column.
  const uint32_t capacity = std::max<uint32_t>({node.ValueSize(), field.PhysicalSize(), kBcdValueSize}) + 1;
  constexpr uint32_t kLocalCapacity = 256;
  uint8_t local[kLocalCapacity];
  std::vector<uint8_t> heap;
  uint8_t* buffer = local;
  if (capacity > kLocalCapacity) {
    heap.resize(capacity);
    buffer = heap.data();
  }
  std::memset(buffer, 0, capacity);
  // The read is bounded by what the node holds as well as by its stated size. The bytes not copied
  // stay zero from the memset.
  std::memcpy(buffer, node.Value(), std::min(node.ValueSize(), node.ValueCapacity()));
  // The conversion works in place in the buffer, so a failure returns before the record's field
  // has been touched.
  if (!ConvertDataValue(node.DataType, node.ValueSize(), node.Scale, field.DataType(), field.PhysicalSize(),
                        static_cast<uint8_t>(field.PhysicalDecimals()), buffer, capacity)) {
    return false;
  }
  cursor.SetTableFieldData(number, record, buffer, false);
  return true;
}

// The value passes through memory as a whole: the source BLOB is read and freed before the target
// is opened. A present but empty source leaves the target opened and truncated, with nothing
// written.
void CopyBlobField(TDataCursor& source, uint16_t from_field, uint8_t* from, TDataCursor& target, uint16_t to_field,
                   uint8_t* to) {
  bool null = true;
  source.GetTableFieldData(from_field, from, null, nullptr);
  if (null) {
    target.SetTableFieldData(to_field, to, nullptr, true);
    return;
  }
  source.OpenBlob(from_field, from, true, 0, true);
  std::vector<uint8_t> bytes;
  // An exception while sizing, allocating or reading must still free the source BLOB opened above,
  // then goes on to the caller.
  try {
    bytes.resize(source.GetBlobSize(from_field, from, true));
    if (!bytes.empty()) source.GetBlob(from_field, from, 0, static_cast<uint32_t>(bytes.size()), bytes.data(), true);
  } catch (...) {
    source.FreeBlob(from_field, from, true);
    throw;
  }
  source.FreeBlob(from_field, from, true);
  target.OpenBlob(to_field, to, true, kBlobOpenWrite, false);
  target.TruncateBlob(to_field, to, 0, true);
  if (!bytes.empty()) target.PutBlob(to_field, to, 0, static_cast<uint32_t>(bytes.size()), bytes.data(), true);
}

// Adding as unsigned avoids the undefined behaviour of signed overflow. For int16_t, 32767 + 1
// becomes 32768 and is cast back to -32768; the outer cast to U cuts off what integer promotion
// added.
template <typename T>
T Wrapped(T a, T b) {
  using U = std::make_unsigned_t<T>;
  return static_cast<T>(static_cast<U>(static_cast<U>(a) + static_cast<U>(b)));
}

// Only the data behind the presence byte is read and written, so the caller must have checked both
// for NULL. Types without a case, such as strings, leave `to` unchanged.
void AddFieldValue(const TFieldDefinition& field, uint8_t* to, const uint8_t* from) {
  uint8_t* x = to + field.Offset() + 1;
  const uint8_t* y = from + field.Offset() + 1;
  switch (field.DataType()) {
    case kTypeSmallInt: StoreValue(x, Wrapped(LoadValue<int16_t>(x), LoadValue<int16_t>(y))); break;
    // The operands are promoted to int, which holds the sum; the cast then wraps it, so 65535 + 1
    // gives 0.
    case kTypeWord: StoreValue(x, static_cast<uint16_t>(LoadValue<uint16_t>(x) + LoadValue<uint16_t>(y))); break;
    case kTypeDate:
    case kTypeTime:
    case kTypeInteger: StoreValue(x, Wrapped(LoadValue<int32_t>(x), LoadValue<int32_t>(y))); break;
    case kTypeLargeInt: StoreValue(x, Wrapped(LoadValue<int64_t>(x), LoadValue<int64_t>(y))); break;
    case kTypeFloat:
    case kTypeTimestamp: StoreValue(x, LoadValue<double>(x) + LoadValue<double>(y)); break;
    case kTypeBcd: {
      Currency p = 0;
      Currency q = 0;
      LoadBcdCurrency(x, p);
      LoadBcdCurrency(y, q);
      // The sum is packed again with the field's own number of decimals.
      StoreBcdCurrency(x, Wrapped(p, q), static_cast<uint8_t>(field.PhysicalDecimals()));
      break;
    }
    default: break;
  }
}

void AppendFieldImage(const TFieldDefinition& field, const uint8_t* record, std::string& image) {
  const uint32_t size = DataSize(field);
  const uint8_t* at = record + field.Offset();
  const size_t start = image.size();
  // Each field adds a fixed width, so one column's bytes cannot run into the next. A 4-byte
  // integer adds 5 bytes; when NULL they are all zero, while a stored 0 differs by its leading 1.
  image.append(size + 1, '\0');
  if (at[0] != 1) return;
  image[start] = 1;
  // Taken after the append, which may move the string's storage; `start` is an offset for the same
  // reason.
  char* data = image.data() + start + 1;
  switch (field.DataType()) {
    case kTypeString: {
      // Text is imaged byte for byte, so "AB" and "ab" differ here even though CompareFieldValues
      // can treat them as equal.
      const std::string_view text = TextOf(at + 1, size);
      std::memcpy(data, text.data(), text.size());
      break;
    }
    case kTypeFloat:
    case kTypeTimestamp: {
      double value = LoadValue<double>(at + 1);
      if (value == 0) value = 0;  // -0 and 0 are one value
      std::memcpy(data, &value, sizeof value);
      break;
    }
    case kTypeBcd: {
      // One value has many packed forms (precision, trailing zeros, the
      // ignored bits and digits, a negative zero): its currency value is
      // the image, the raw bytes only beyond the currency range.
      Currency value = 0;
      if (LoadBcdCurrency(at + 1, value)) {
        StoreValue(data, value);
      } else {
        std::memcpy(data, at + 1, size);
      }
      break;
    }
    default: std::memcpy(data, at + 1, size); break;
  }
}

// Fields are numbered from 1 and excluded ones are skipped. The image is cleared first, so a
// caller can reuse one string from row to row.
void TRowImages::Describe(const TDataQuery& block, const uint8_t* record, std::string& image, TDigest& digest) const {
  image.clear();
  const TDataCursor& cursor = *block.ResultCursor;
  for (uint16_t n = 1; n <= cursor.FieldCount(); ++n) {
    const TFieldDefinition& field = cursor.GetTableFieldDef(n);
    if (!field.Excluded()) AppendFieldImage(field, record, image);
  }
  TMD5Digest md5{};
  MD5Buffer(image.data(), image.size(), md5);
  std::copy(md5.begin(), md5.end(), digest.begin());
}

// The pointer leads into a bucket's vector, so an Add or Remove for the same digest can invalidate
// it. With two equal images of which the first is marked, `unmarked_only` returns the second, and
// null once both are marked.
TRowImages::TEntry* TRowImages::Find(const TDigest& digest, const std::string& image, bool unmarked_only) {
  const auto found = buckets_.find(digest);
  if (found == buckets_.end()) return nullptr;
  for (TEntry& entry : found->second) {
    if (entry.Image == image && (!unmarked_only || entry.Mark == 0)) return &entry;
  }
  return nullptr;
}

// Duplicates are not checked: equal images become separate entries, each starting unmarked.
void TRowImages::Add(const TDigest& digest, std::string image, uint32_t record) {
  buckets_[digest].push_back(TEntry{std::move(image), record, 0});
}

// The digest must be the one the entry was added under, since only that bucket is searched.
void TRowImages::Remove(const TDigest& digest, uint32_t record) {
  const auto found = buckets_.find(digest);
  if (found == buckets_.end()) return;
  auto& bucket = found->second;
  for (auto it = bucket.begin(); it != bucket.end(); ++it) {
    if (it->Record == record) {
      bucket.erase(it);
      break;
    }
  }
  // Done after the loop because erasing the map entry destroys the vector `bucket` refers to.
  if (bucket.empty()) buckets_.erase(found);
}

// Counts entries, not digests: three equal rows count as 3. Every bucket is visited on each call.
size_t TRowImages::Size() const {
  size_t n = 0;
  for (const auto& [digest, bucket] : buckets_) n += bucket.size();
  return n;
}

}  // namespace engine
