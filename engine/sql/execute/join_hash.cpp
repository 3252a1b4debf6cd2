/*
 * Turns a join's column = constant test into a lookup in an in-memory hash of that column.
 * ForFilter picks the equality and fixes the column's type and place in the record; each
 * Candidates call then finds the equality again, rebuilds through Build if the table's stamp has
 * moved, and probes with the constant held at that moment. Build has the cursor feed records to
 * Collect and lays the sorted pairs out for probing. The returned set is the member candidates_,
 * so the next probe overwrites it.
 */
#include "engine/sql/execute/join_hash.h"

#include <algorithm>
#include <array>

#include "engine/cursors/data_cursor.h"
#include "engine/expressions/value_fingerprint.h"
#include "engine/expressions/exp_token.h"
#include "engine/expressions/expression_codes.h"
#include "engine/expressions/expression_limits.h"
#include "engine/foundation/core/field_definition.h"
#include "engine/storage/data_table.h"

namespace engine {

namespace {

// The parts of the AND chain at the top of `expression`, each passed to
// `visit` until it answers true; that part, or null.
template <typename Visit>
const TExpToken* FindAndPart(const TExpToken* expression, Visit visit) {
  std::array<const TExpToken*, 64> pending{};
  size_t count = 0;
  pending[count++] = expression;
  // Bounded: every step takes one node of the chain.
  for (uint32_t steps = 0; count > 0 && steps <= kMaxExpressionDepth; ++steps) {
    const TExpToken* node = pending[--count];
    if (node == nullptr) continue;
    if (node->Kind == kKindBinaryOperator && node->Code == kOpAnd) {
      // An AND takes one node off and puts two on, so a left-deep chain of 63 ANDs just fills the
      // 64 places. A longer one ends with null, which ForFilter and Candidates take as no equality
      // found.
      if (count + 2 > pending.size()) return nullptr;
      // Right goes on first so that Left comes off first: the parts of a AND b AND c are visited
      // as written, and the leftmost acceptable one wins.
      pending[count++] = node->Right;
      pending[count++] = node->Left;
      continue;
    }
    if (visit(*node)) return node;
  }
  return nullptr;
}

// Whether `node` is "column = constant" with the whole-value equality of
// the evaluator (a text comparison node counts when it compares whole
// texts with case counted).
bool IsColumnEquality(const TExpToken& node) {
  if (node.Code != kOpEqual || node.Left == nullptr || node.Right == nullptr) return false;
  if (node.Kind == kKindCompareOperator) {
    if (node.OptimizerIndex != 0 || node.OptimizerFlags[0] != 0) return false;
  } else if (node.Kind != kKindBinaryOperator) {
    return false;
  }
  return node.Left->Kind == kKindReference && node.Left->FieldNumber != 0 && node.Right->Kind == kKindConstant;
}

// Whether the fingerprints of `type` are its values mixed one to one.
bool ExactClass(TFieldDataType type) {
  switch (type) {
    case kTypeSmallInt:
    case kTypeInteger:
    case kTypeWord:
    case kTypeLargeInt:
    case kTypeDate:
    case kTypeTime:
    case kTypeBoolean: return true;
    default: return false;
  }
}

}  // namespace

std::unique_ptr<TJoinHash> TJoinHash::ForFilter(TDataCursor& cursor, const TFilter& filter) {
  if (cursor.IsRemote() || cursor.HasCalculatedFields() || filter.IsCallback) return nullptr;
  std::unique_ptr<TJoinHash> hash;
  FindAndPart(filter.Expression, [&](const TExpToken& node) {
    if (!IsColumnEquality(node) || node.OptimizerMark != 0) return false;
    const TFieldDefinition* field = cursor.ColumnDefinition(node.Left->FieldNumber);
    if (field == nullptr || field->DataType() != node.Left->DataType) return false;
    if (EqualityClassOf(field->DataType(), cursor.LocaleID()) == TEqualityClass::kNone) return false;
    // The presence byte and the value must lie inside the record: offset 10 and size 4 need 15
    // bytes. The sum is made in 32 bits so that 16-bit values cannot wrap.
    if (uint32_t{field->Offset()} + 1u + field->PhysicalSize() > cursor.RecordSize()) return false;
    hash.reset(new TJoinHash(node.Left->FieldNumber, field->DataType(), field->Offset(), field->PhysicalSize()));
    return true;
  });
  return hash;
}

const TExpToken* TJoinHash::ProbeEquality(const TExpToken* expression) const {
  // A NULL constant serves whatever its type, since Candidates then reads nulls_ and not the
  // constant's bytes.
  return FindAndPart(expression, [&](const TExpToken& node) {
    return IsColumnEquality(node) && node.Left->FieldNumber == field_ &&
           (node.Right->IsNull != 0 || node.Right->DataType == type_);
  });
}

TJoinHash::TStamp TJoinHash::StampOf(TDataCursor& cursor) const {
  TDataTable* table = cursor.Table();
  TStamp stamp;
  if (table != nullptr) {
    stamp.Data = table->GetDataChangeCount();
    stamp.Index = table->GetIndexChangeCount();
    stamp.Blob = table->GetBlobChangeCount();
  }
  stamp.Records = cursor.GetPhysicalRecordCount();
  return stamp;
}

bool TJoinHash::Current(TDataCursor& cursor) const { return built_ && stamp_ == StampOf(cursor); }

bool TJoinHash::Collect(uintptr_t hash, uint32_t record_size, const uint8_t* record, uint32_t number) {
  auto& self = *reinterpret_cast<TJoinHash*>(hash);
  if (uint32_t{self.offset_} + 1u + self.size_ > record_size) return true;
  const uint8_t* at = record + self.offset_;
  if (at[0] == 0) {
    self.nulls_.push_back(static_cast<int32_t>(number));
  } else {
    self.pairs_.emplace_back(EqualityFingerprint(self.type_, at + 1, self.size_), static_cast<int32_t>(number));
  }
  return true;
}

void TJoinHash::Build(TDataCursor& cursor) {
  // Stays false until the end, so a build cut short by an exception is not taken as current.
  built_ = false;
  // Taken before the records are read: a counted change during the read leaves an older stamp
  // here, and the next Current asks for a rebuild.
  stamp_ = StampOf(cursor);
  pairs_.clear();
  fingerprints_.clear();
  records_.clear();
  nulls_.clear();
  scratch_.ClearAll();
  scratch_.SetSize(static_cast<int32_t>(stamp_.Records));
  cursor.EvaluateRecords(scratch_, nullptr, &TJoinHash::Collect, reinterpret_cast<uintptr_t>(this), 0);
  // Records ascending within a fingerprint: the pairs are all different.
  std::sort(pairs_.begin(), pairs_.end());
  fingerprints_.reserve(pairs_.size());
  records_.reserve(pairs_.size());
  for (const auto& [fingerprint, record] : pairs_) {
    fingerprints_.push_back(fingerprint);
    records_.push_back(record);
  }
  pairs_.clear();
  // At most half the slots get filled, so a probe for a missing value meets a 0 and ends; 20 pairs
  // give 64 slots. The minimum of 16 lets an empty column be probed too.
  size_t slots = 16;
  while (slots < 2 * fingerprints_.size()) slots *= 2;
  slots_.assign(slots, 0);
  const size_t mask = slots - 1;
  for (size_t i = 0; i < fingerprints_.size(); ++i) {
    if (i > 0 && fingerprints_[i] == fingerprints_[i - 1]) continue;
    size_t at = static_cast<size_t>(fingerprints_[i]) & mask;
    while (slots_[at] != 0) at = (at + 1) & mask;
    // Only the first pair of a run gets a slot. Fingerprints 5, 5, 9 with records 3, 8, 1 in 16
    // slots give slots_[5] = 1 and slots_[9] = 3; probing 5 starts at pair 0 and sets bits 3 and
    // 8.
    slots_[at] = static_cast<uint32_t>(i + 1);
  }
  built_ = true;
  ++builds_;
}

const TRecordSet* TJoinHash::Candidates(TDataCursor& cursor, const TFilter& filter, bool& exact) {
  const TExpToken* equality = ProbeEquality(filter.Expression);
  if (equality == nullptr) return nullptr;
  if (!Current(cursor)) Build(cursor);
  const TExpToken& value = *equality->Right;
  candidates_.ClearAll();
  candidates_.SetSize(static_cast<int32_t>(stamp_.Records));
  if (value.IsNull != 0) {
    for (int32_t record : nulls_) candidates_.SetBit(record);
  } else {
    const uint64_t fingerprint =
        EqualityFingerprint(type_, value.Value(), std::min(value.ValueSize(), value.ValueCapacity()));
    const size_t mask = slots_.size() - 1;
    for (size_t at = static_cast<size_t>(fingerprint) & mask; slots_[at] != 0; at = (at + 1) & mask) {
      size_t pair = slots_[at] - 1u;
      if (fingerprints_[pair] != fingerprint) continue;
      for (; pair < fingerprints_.size() && fingerprints_[pair] == fingerprint; ++pair) {
        candidates_.SetBit(records_[pair]);
      }
      break;
    }
  }
  // With a = 5 AND b > 1 the equality is only a part of the expression, so the rest must still be
  // evaluated on the candidates.
  exact = equality == filter.Expression && ExactClass(type_);
  return &candidates_;
}

}  // namespace engine
