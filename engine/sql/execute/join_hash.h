// The hash of a joined table's column that answers a join's equality when
// no index of the table serves it.
//
// A join filter on the joined table J (join_filters.cpp) is evaluated
// anew for every row of the tables before J. Where its condition holds,
// AND-ed at its top, the equality "J.column = value of the earlier rows"
// and no index answers that column, the evaluation would read every
// record of J for every outer row. TJoinHash instead reads J once: it
// maps the equality fingerprint (engine/expressions/value_fingerprint.h)
// of the column's value in every live record to the record numbers, and
// tells the filter, as its candidates (TFilterCandidates), the records
// whose fingerprint is the current value's. The filter then evaluates its
// whole expression, the equality included, on those records only.
//
// Invariants:
//   - The candidates hold every record that the filter's expression can
//     pass: the fingerprints never split values the evaluator calls equal
//     (NULL meets NULL, as the evaluator's = has it); they may join values
//     it calls different, which the evaluation drops. Results are those of
//     the filter without the hash.
//   - The hash describes the table as its change counters (data, index
//     and BLOB file) and its physical record count stood when it was
//     built; any change of them, by this process or another, rebuilds it
//     at the next evaluation. Within one execution it is built once while
//     J does not change.
//   - Only a column of a type with an equality class under the cursor's
//     locale is hashed, on a local cursor without calculated fields; the
//     value must be a constant of the column's own type (constant folding
//     converts it so), else the filter is evaluated over every record as
//     without the hash.
//
// Exact answers: where the column's type is an integer, date, time or
// boolean, a fingerprint is the value itself (mixed one to one), so the
// candidates of a filter that is the equality alone are its answer and
// the filter is not evaluated on them.
//
// Costs: a build reads every record once and sorts the pairs (fingerprint,
// record); a probe looks at a slot or two and takes the matching records.
// The storage is kept from one build to the next.
//
// Not thread-safe: used by the statement's thread with its cursor.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/cursors/cursor_filters.h"
#include "engine/expressions/data_types.h"
#include "engine/foundation/values/record_set.h"

namespace engine {

class TDataCursor;
class TExpToken;
class TFilter;

class TJoinHash final : public TFilterCandidates {
 public:
  // A hash for `filter` on `cursor` when its expression holds a hashable
  // equality that no index answers (its optimiser mark is 0); else null.
  static std::unique_ptr<TJoinHash> ForFilter(TDataCursor& cursor, const TFilter& filter);

  const TRecordSet* Candidates(TDataCursor& cursor, const TFilter& filter, bool& exact) override;

  // The field number of the hashed column.
  uint16_t Field() const { return field_; }
  // How often the hash was built (for tests).
  uint32_t Builds() const { return builds_; }

 private:
  TJoinHash(uint16_t field, TFieldDataType type, uint16_t offset, uint16_t size)
      : field_(field), type_(type), offset_(offset), size_(size) {}

  // The filter's top-level equality on the column whose constant serves a
  // probe, or null.
  const TExpToken* ProbeEquality(const TExpToken* expression) const;
  bool Current(TDataCursor& cursor) const;
  void Build(TDataCursor& cursor);
  static bool Collect(uintptr_t hash, uint32_t record_size, const uint8_t* record, uint32_t number);

  struct TStamp {
    uint32_t Data = 0;
    uint32_t Index = 0;
    uint32_t Blob = 0;
    uint32_t Records = 0;
    bool operator==(const TStamp&) const = default;
  };
  TStamp StampOf(TDataCursor& cursor) const;

  uint16_t field_;
  TFieldDataType type_;
  uint16_t offset_;  // of the field's presence byte in the record
  uint16_t size_;    // of its value
  bool built_ = false;
  uint32_t builds_ = 0;
  TStamp stamp_;
  // (fingerprint, record) pairs of the values while building; then the
  // fingerprints ascending and the records in the same order (ascending
  // within one fingerprint). The records whose column is NULL apart,
  // ascending.
  std::vector<std::pair<uint64_t, int32_t>> pairs_;
  std::vector<uint64_t> fingerprints_;
  std::vector<int32_t> records_;
  std::vector<int32_t> nulls_;
  // Open addressing over the distinct fingerprints: a power of two of
  // slots, at least twice their number, each 0 or 1 + the index in
  // fingerprints_ of a fingerprint's first pair, found from the
  // fingerprint's low bits onwards.
  std::vector<uint32_t> slots_;
  TRecordSet scratch_;     // the records a build visits
  TRecordSet candidates_;  // the last probe's answer
};

}  // namespace engine
