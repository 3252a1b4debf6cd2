/*
 * Rows live in parallel stores: record numbers and joined buffers go by row position, digests by
 * record number. Add fills them in the first pass; Load and Changed then take positions below
 * Count. The other sources' order and buffer sizes must not change after construction, because the
 * joined bytes carry no lengths.
 */
#include "engine/sql/execute/chosen_records.h"

#include <algorithm>
#include <cstring>

#include "engine/cursors/data_cursor.h"
#include "engine/sql/data_query.h"
#include "engine/sql/source_table.h"

namespace engine {

TChosenRecords::TChosenRecords(TDataQuery& block, TSourceTable& target, bool joined_rows)
    : block_(block), target_(target), joined_rows_(joined_rows) {
  if (!joined_rows_) return;
  for (const auto& source : block_.SourceTables) {
    // Other buffers of 40 and 24 bytes give 41 + 25 = 66 bytes a row, so row 2 starts at byte 132.
    if (source.get() != &target_) joined_size_ += source->RecordBuffer.size() + 1;
  }
}

void TChosenRecords::Add(uint32_t number) {
  TDigest digest{};
  if (target_.RecordBuffer.size() >= kDigestOffset + digest.size()) {
    std::memcpy(digest.data(), target_.RecordBuffer.data() + kDigestOffset, digest.size());
  }
  // When joined rows add the same number again, emplace leaves the first digest in place.
  digests_.emplace(number, digest);
  rows_.push_back(number);
  if (!joined_rows_) return;
  for (const auto& source : block_.SourceTables) {
    if (source.get() == &target_) continue;
    joined_.insert(joined_.end(), source->RecordBuffer.begin(), source->RecordBuffer.end());
    joined_.push_back(source->Unmatched);
  }
}

bool TChosenRecords::Load(size_t row) {
  const uint32_t number = rows_[row];
  TDataCursor& cursor = *target_.Cursor;
  if (!cursor.GotoActiveRecord(number)) return false;
  std::vector<uint8_t>& record = target_.RecordBuffer;
  std::memcpy(record.data(), cursor.CurrentRecordImage(), std::min<size_t>(record.size(), cursor.RecordSize()));
  const TDigest& digest = digests_.at(number);
  if (record.size() >= kDigestOffset + digest.size()) {
    // Replaces the digest just copied from storage, which would otherwise hide a change made since
    // the first pass.
    std::memcpy(record.data() + kDigestOffset, digest.data(), digest.size());
  }
  target_.Unmatched = 0;
  if (!joined_rows_) return true;
  const uint8_t* kept = joined_.data() + row * joined_size_;
  for (const auto& source : block_.SourceTables) {
    if (source.get() == &target_) continue;
    if (!source->RecordBuffer.empty()) std::memcpy(source->RecordBuffer.data(), kept, source->RecordBuffer.size());
    kept += source->RecordBuffer.size();
    source->Unmatched = *kept++;
  }
  return true;
}

void TChosenRecords::Changed(size_t row) {
  // Rows with the same number share this entry, so the next Load of the record carries the new
  // digest.
  TDigest& digest = digests_.at(rows_[row]);
  if (target_.RecordBuffer.size() >= kDigestOffset + digest.size()) {
    std::memcpy(digest.data(), target_.RecordBuffer.data() + kDigestOffset, digest.size());
  }
}

}  // namespace engine
