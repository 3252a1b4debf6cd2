// The target records a DELETE or UPDATE chose before changing any.
//
// When a sub-query that is read again for every row reads the table the
// statement changes, testing WHERE row by row while changing the table
// would let later rows see the changes made to earlier ones. Such a
// statement walks its rows twice: the first pass tests WHERE and keeps
// each chosen target record here (its physical number, and the digest of
// its fields as the test saw it), changing nothing; the second pass
// changes exactly these records, in the order they were chosen.
//
// A joined UPDATE applies every matching row of the join, and the values
// it sets read the joined sources: for it each chosen row also keeps the
// record buffers (and the unmatched marks) of the sources other than the
// target, which the second pass puts back before the values are computed.
//
// The second pass stands the target cursor on each record again. A record
// gone meanwhile is passed over; one whose digest is no longer the one
// kept fails the change's own check (changed by someone else) as it would
// in a single pass. After a record is changed its new digest is the one
// kept for the rows that follow.
//
// Not thread-safe: used by the statement's thread inside one executor.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace engine {

class TDataCursor;
class TDataQuery;
class TSourceTable;

class TChosenRecords {
 public:
  // `target` is the changed source of `block`; with `joined_rows` each row
  // keeps the other sources' buffers too.
  TChosenRecords(TDataQuery& block, TSourceTable& target, bool joined_rows);

  // Whether the target's current record was chosen already.
  bool Contains(uint32_t number) const { return digests_.count(number) != 0; }
  // Keeps the current row: the target's current record (its number and
  // the digest in the target's record buffer) and, for joined rows, the
  // other sources' buffers.
  void Add(uint32_t number);
  size_t Count() const { return rows_.size(); }
  uint32_t Number(size_t row) const { return rows_[row]; }
  // Stands the target cursor on the record of row `row` and fills the
  // target's record buffer with it as stored, carrying the digest kept
  // for it; puts the other sources' buffers of the row back. False when
  // the record is gone.
  bool Load(size_t row);
  // After the record of row `row` was changed: its digest is now the one
  // in the target's record buffer.
  void Changed(size_t row);

 private:
  static constexpr size_t kDigestOffset = 9;  // the record header's RecordHash
  using TDigest = std::array<uint8_t, 16>;

  TDataQuery& block_;
  TSourceTable& target_;
  bool joined_rows_;
  size_t joined_size_ = 0;  // bytes kept per row: the buffers and a mark each
  std::vector<uint32_t> rows_;
  std::unordered_map<uint32_t, TDigest> digests_;
  std::vector<uint8_t> joined_;
};

}  // namespace engine
