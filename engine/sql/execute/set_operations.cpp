// UNION, INTERSECT and EXCEPT: each member's rows, converted to this
// block's column types, combined with the rows the result holds so far,
// member by member in the order written.
//
// Rows are matched by the digest of their visible images, confirmed by
// comparing the images (result_values.h), never by the digest alone. The
// forms without ALL work on sets: before such a member is applied, the
// result keeps one record of each distinct row. UNION appends the
// member's rows the result lacks; INTERSECT keeps the records a member row
// matches (each member row marks one record with ALL, every equal record
// without); EXCEPT deletes one matching record per member row. TOP t then
// keeps the first t records of the result order.
#include <cstring>
#include <string>
#include <vector>

#include "engine/cursors/data_cursor.h"
#include "engine/expressions/value_buffer.h"
#include "engine/expressions/value_conversion.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_owner.h"
#include "engine/sql/execute/result_values.h"
#include "engine/sql/execute/select_loop.h"

namespace engine {

namespace {

void DeleteAt(TDataCursor& cursor, uint32_t number, uint8_t* buffer) {
  cursor.GotoPhysicalRecord(number);
  if (cursor.GetCurrentRecord(buffer, false) == 0) cursor.DeleteRecord(buffer);
}

std::vector<const TResultField*> VisibleColumns(const TDataQuery& block) {
  std::vector<const TResultField*> columns;
  for (const auto& column : block.ResultFields) {
    if (column->Hidden == 0) columns.push_back(column.get());
  }
  return columns;
}

// The member's record `from` into this block's new record `to`, column by
// visible column.
void CopyMemberRow(TDataQuery& block, TDataQuery& member, uint8_t* from, uint8_t* to) {
  TDataCursor& source = *member.ResultCursor;
  TDataCursor& target = *block.ResultCursor;
  const std::vector<const TResultField*> theirs = VisibleColumns(member);
  const std::vector<const TResultField*> ours = VisibleColumns(block);
  std::vector<uint8_t> value;
  for (size_t i = 0; i < ours.size() && i < theirs.size(); ++i) {
    const TFieldDefinition& in = source.GetTableFieldDef(theirs[i]->ResultColumnNumber);
    const TFieldDefinition& out = target.GetTableFieldDef(ours[i]->ResultColumnNumber);
    if (from[in.Offset()] != 1) continue;  // NULL stays NULL
    if (in.DataType() == kTypeBlob || out.DataType() == kTypeBlob) {
      if (in.DataType() != out.DataType()) {
        block.Owner->RaiseTableError(
            "Internal error: type mismatch between columns in UNION, INTERSECT, or EXCEPT operation");
      }
      CopyBlobField(source, in.Number(), from, target, out.Number(), to);
      continue;
    }
    const uint32_t capacity = std::max<uint32_t>({in.PhysicalSize(), out.PhysicalSize(), kBcdValueSize}) + 1;
    value.assign(capacity, 0);
    std::memcpy(value.data(), from + in.Offset() + 1, in.PhysicalSize());
    if (in.DataType() != out.DataType() &&
        !ConvertDataValue(in.DataType(), in.PhysicalSize(), static_cast<uint8_t>(in.PhysicalDecimals()),
                          out.DataType(), out.PhysicalSize(), static_cast<uint8_t>(out.PhysicalDecimals()),
                          value.data(), capacity)) {
      block.Owner->RaiseTableError(
          "Internal error: type mismatch between columns in UNION, INTERSECT, or EXCEPT operation");
    }
    target.SetTableFieldData(out.Number(), to, value.data(), false);
  }
}

}  // namespace

void TDataQuery::ApplySetOperations() {
  if (SetMembers.empty()) return;
  TDataCursor& result = *ResultCursor;
  uint8_t* work = WorkRecord.data();
  uint8_t* buffer = WorkRecord2.data();
  TDataCursor::TAppendOptions options;
  options.ComputeHash = false;
  options.SkipUniqueChecks = true;  // keys end with the unique record identifier
  bool need_images = false;
  for (const auto& member : SetMembers) need_images = need_images || member->SetOperation != kSetUnionAll;

  TRowImages images;
  std::string image;
  TRowImages::TDigest digest{};
  result.SelectIndex(kNaturalOrder);
  if (need_images) {
    result.SetToBegin();
    while (result.GetNextRecord(work) == 0) {
      if (work[0] != 0) continue;
      images.Describe(*this, work, image, digest);
      images.Add(digest, image, TDataCursor::GetRecordLink(work));
    }
  }

  for (const auto& member : SetMembers) {
    const uint8_t operation = member->SetOperation;
    const bool as_set = operation == kSetUnion || operation == kSetIntersect || operation == kSetExcept;
    if (as_set) {
      // One record of each distinct row.
      std::vector<std::pair<TRowImages::TDigest, uint32_t>> duplicates;
      images.ForEach([&](const TRowImages::TDigest& d, TRowImages::TEntry& entry) {
        if (images.Find(d, entry.Image) != &entry) duplicates.emplace_back(d, entry.Record);
      });
      for (const auto& [d, record] : duplicates) {
        DeleteAt(result, record, buffer);
        images.Remove(d, record);
      }
    }
    TDataCursor* source = member->ResultCursor;
    if (source == nullptr) continue;
    std::vector<uint8_t> row(source->RecordSize());
    source->SetToBegin();
    while (source->GetNextRecord(row.data()) == 0) {
      if (row[0] != 0) continue;
      result.InitNewRecord(work);
      CopyMemberRow(*this, *member, row.data(), work);
      if (!need_images) {
        result.AppendRecord(work, options);
        continue;
      }
      images.Describe(*this, work, image, digest);
      std::memcpy(work + 9, digest.data(), digest.size());
      switch (operation) {
        case kSetUnion:
          if (images.Find(digest, image) != nullptr) break;
          [[fallthrough]];
        case kSetUnionAll:
          result.AppendRecord(work, options);
          images.Add(digest, image, TDataCursor::GetRecordLink(work));
          break;
        case kSetIntersect:
        case kSetIntersectAll:
          if (TRowImages::TEntry* entry = images.Find(digest, image, operation == kSetIntersectAll)) entry->Mark = 1;
          break;
        case kSetExcept:
        case kSetExceptAll:
          if (TRowImages::TEntry* entry = images.Find(digest, image)) {
            const uint32_t record = entry->Record;
            DeleteAt(result, record, buffer);
            images.Remove(digest, record);
          }
          break;
        default: break;
      }
    }
    if (operation == kSetIntersect || operation == kSetIntersectAll) {
      std::vector<std::pair<TRowImages::TDigest, uint32_t>> unmarked;
      images.ForEach([&](const TRowImages::TDigest& d, TRowImages::TEntry& entry) {
        if (entry.Mark == 0) unmarked.emplace_back(d, entry.Record);
        entry.Mark = 0;
      });
      for (const auto& [d, record] : unmarked) {
        DeleteAt(result, record, buffer);
        images.Remove(d, record);
      }
    }
  }
  result.SelectIndex(0);
  if (TopCount >= 0) TrimResult(result, buffer, TopCount);
}

}  // namespace engine
