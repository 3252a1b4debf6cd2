// The filter optimiser and the bitmap evaluation of filters.
//
// Levels (OptimizerMark of every node): 2 when index scans and bitmap
// operations answer the node alone, 1 when an index narrows the candidates
// and the evaluator checks each of them (or an AND mixes both kinds), 0
// when the node is evaluated record by record.
//
// Index answers. A comparison of a column with a constant is answered from
// an index whose first key field is the column, as a union of intervals of
// that field's key bytes (null byte and value) in value order: = v is
// [v, v]; > v is (v, top]; < v is [lowest present, v); <> v is everything
// but [v, v] (NULLs included, as the evaluator's <> says); = NULL the NULL
// keys; an ordering against NULL nothing. On a descending field the
// intervals are walked mirrored. Bounds are exact comparisons with their
// own inclusivity, never keys stepped to a neighbour.
//
// Where the key holds the value exactly (integers, dates, times, booleans,
// floats, decimals of at most 4 places) the intervals are the answer
// (level 2); floats keep NaN (whose key sorts above +infinity) out of
// orderings by bounding "top" at +infinity. Texts (truncated, collated and
// case-mapped keys) and other decimals are never answered by keys alone:
// an equality on a text takes its key interval as candidates and checks
// each candidate record (level 1); everything else goes record by record.
// A text prefix is an interval only where texts order by their bytes
// (locale 0): under a collation, case and accents weigh after the whole
// text, so "abc" < "Abc" < "abd" and the prefix "ab" is no interval.
//
// Every index answer is an absolute set of live records (the index holds
// no deleted ones); record-by-record answers under an AND only visit the
// records still in question. Consumers intersect, so both kinds combine.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "engine/cursors/cursor_filters.h"
#include "engine/cursors/cursor_reading.h"
#include "engine/cursors/data_cursor.h"
#include "engine/expressions/exp_token.h"
#include "engine/expressions/expression_codes.h"
#include "engine/expressions/expression_evaluator.h"
#include "engine/expressions/tree_walkers.h"
#include "engine/foundation/core/data_engine.h"
#include "engine/foundation/core/field_definition.h"
#include "engine/foundation/values/key_encoding.h"
#include "engine/storage/data_session.h"
#include "engine/storage/data_table.h"
#include "engine/storage/index_file.h"
#include "engine/storage/record.h"
#include "platform/byte_order.h"

namespace engine {

namespace {

// The definition a column node reads (TDataCursor::ColumnDefinition); an
// unknown field is refused as GetFieldDesc refuses it.
const TFieldDefinition& ColumnField(const TDataCursor& cursor, uint16_t field) {
  const TFieldDefinition* definition = cursor.ColumnDefinition(field);
  return definition ? *definition : cursor.GetFieldDesc(field).Definition;
}

constexpr int kMaxDepth = 1000;

bool HasColumnRef(const TExpToken* node, int depth = 0) {
  if (!node || depth > kMaxDepth) return false;
  if (node->Kind == kKindReference) return true;
  if (HasColumnRef(node->Left, depth + 1) || HasColumnRef(node->Right, depth + 1)) return true;
  for (const TExpToken* argument : node->Arguments) {
    if (HasColumnRef(argument, depth + 1)) return true;
  }
  return false;
}

bool IsComparison(const TExpToken* node) {
  return node && (node->Kind == kKindBinaryOperator || node->Kind == kKindCompareOperator) &&
         node->Code >= kOpEqual && node->Code <= kOpLessEqual;
}

bool IsFloatKey(uint8_t type) { return type == kTypeFloat || type == kTypeTimestamp; }

// Whether a field's key holds its value exactly, so that key order and key
// equality are the evaluator's.
bool ExactKey(const TFieldDefinition& field) {
  switch (field.DataType()) {
    case kTypeDate:
    case kTypeBoolean:
    case kTypeSmallInt:
    case kTypeInteger:
    case kTypeTime:
    case kTypeWord:
    case kTypeLargeInt:
    case kTypeFloat:
    case kTypeTimestamp:
      return true;
    case kTypeBcd:
      return field.PhysicalDecimals() <= 4;
    default:
      return false;
  }
}

// An interval of first-field key bytes in value order; a null bound is
// open (unbounded).
struct TInterval {
  const uint8_t* Low = nullptr;
  bool LowInclusive = true;
  const uint8_t* High = nullptr;
  bool HighInclusive = true;
};

// The index the cursor scans for one column, with its own tree so that the
// cursor's position and current index stay as they are.
struct TFieldScan {
  TKeyLayout Layout;
  std::unique_ptr<TIndexTree> Tree;
  uint32_t FieldLength = 0;  // null byte and value of the first key field
  const TFieldDefinition* Field = nullptr;
  bool Descending = false;
};

// The index for `field`: the first key field is the field and, unless
// `ignore_case`, the case rule is `case_insensitive` or the field is no
// text. The smallest key wins, then the lower number. 255 for none.
uint8_t ChooseIndex(TDataCursor& cursor, uint16_t field, bool case_insensitive, bool ignore_case) {
  TDataTable* table = cursor.Table();
  if (!table) return kNaturalOrder;
  const TFieldDefinition* column = cursor.ColumnDefinition(field);
  if (!column) return kNaturalOrder;
  const bool text = column->DataType() == kTypeString;
  uint8_t best = kNaturalOrder;
  uint32_t best_size = 0;
  const uint8_t last = std::min<uint8_t>(table->GetIndexCount(), kMaxSecondaryIndexes);
  for (uint8_t n = 0; n <= last; ++n) {
    const TIndexDefinition* definition = table->GetIndexDef(n);
    if (!definition || definition->FieldCount() == 0 || definition->KeyLength() == 0) continue;
    if (n > 0 && definition->Name().empty()) continue;
    if (definition->FieldNumber(0) != field) continue;
    if (!ignore_case && text && definition->CaseInsensitive() != case_insensitive) continue;
    if (best == kNaturalOrder || definition->KeyLength() < best_size) {
      best = n;
      best_size = definition->KeyLength();
    }
  }
  return best;
}

void OpenScan(TDataCursor& cursor, uint8_t index, TFieldScan& scan) {
  TIndexFile& file = cursor.Table()->IndexFile();
  SetupKeyLayout(file, index, scan.Layout);
  scan.Tree = std::make_unique<TIndexTree>(file, &cursor);
  scan.Tree->SetLayout(scan.Layout);
  scan.FieldLength = scan.Layout.KeySizes[0] + 1u;
  scan.Field = scan.Layout.Fields[0];
  scan.Descending = scan.Layout.Descending[0] != 0;
}

// A set from the cursor's spares for the life of one step of an
// evaluation; its storage goes back to the spares after it.
class TScratchSet {
 public:
  TScratchSet(TDataCursor& cursor, int32_t size) : state_(cursor.FilterState()), set_(state_.TakeSet(size)) {}
  ~TScratchSet() { state_.GiveSet(std::move(set_)); }
  TScratchSet(const TScratchSet&) = delete;
  TScratchSet& operator=(const TScratchSet&) = delete;
  TRecordSet& operator*() { return set_; }
  TRecordSet* operator->() { return &set_; }

 private:
  TCursorFilterState& state_;
  TRecordSet set_;
};

// Collects record numbers for a set: they join it in batches of at most
// the set's list limit, so that the numbers waiting never take more room
// than the set's bitmap would. The scratch storage is the cursor's
// (TCursorFilterState::ScanNumbers), taken for the collector's life.
class TSetCollector {
 public:
  TSetCollector(TDataCursor& cursor, TRecordSet& set)
      : state_(cursor.FilterState()), set_(set), limit_(static_cast<size_t>(TRecordSet::ListLimit(set.Size()))) {
    numbers_.swap(state_.ScanNumbers);
    numbers_.clear();
  }
  ~TSetCollector() {
    numbers_.clear();
    numbers_.swap(state_.ScanNumbers);
  }
  TSetCollector(const TSetCollector&) = delete;
  TSetCollector& operator=(const TSetCollector&) = delete;

  void Add(uint32_t record) {
    if (record < 1 || record > static_cast<uint32_t>(INT32_MAX)) return;
    numbers_.push_back(static_cast<int32_t>(record));
    if (numbers_.size() >= limit_) Flush();
  }
  void Flush() { set_.AddMembers(numbers_); }
  // A walk that starts over: nothing collected so far counts.
  void Discard() {
    numbers_.clear();
    set_.ClearAll();
  }

 private:
  TCursorFilterState& state_;
  TRecordSet& set_;
  size_t limit_;
  std::vector<int32_t> numbers_;
};

// Adds to `bitmap` the record of every entry whose first field lies in
// `interval` (value order).
void ScanInterval(TDataCursor& cursor, TFieldScan& scan, const TInterval& interval, uint32_t length,
                  TRecordSet& bitmap) {
  const uint8_t* start = scan.Descending ? interval.High : interval.Low;
  const bool start_inclusive = scan.Descending ? interval.HighInclusive : interval.LowInclusive;
  const uint8_t* end = scan.Descending ? interval.Low : interval.High;
  const bool end_inclusive = scan.Descending ? interval.LowInclusive : interval.HighInclusive;
  const TKeyLayout& layout = scan.Layout;
  TIndexTree& tree = *scan.Tree;
  std::array<uint8_t, kKeyBufferSize> start_key{};
  if (start) std::memcpy(start_key.data(), start, length);
  // Collected apart, so that a walk that starts over leaves `bitmap` as it
  // was; joined at the end.
  TScratchSet found(cursor, bitmap.Size());
  {
    TSetCollector collect(cursor, *found);
    // Bounded by the entries of the index: every step moves on along the
    // leaves, whose walks the tree bounds by the file's pages.
    for (int attempt = 0;; ++attempt) {
      bool restart = false;
      collect.Discard();
      bool on = start ? tree.SeekKey(start_key.data(), length, restart) : tree.GotoFirst(restart);
      while (!restart && on) {
        const uint8_t* key = tree.CurrentKey();
        if (start && !start_inclusive && CompareKeys(layout, key, start_key.data(), length) == 0) {
          on = tree.StepNextEntry(restart);
          continue;
        }
        if (end) {
          const int r = CompareKeys(layout, key, end, length);
          if (r > 0 || (r == 0 && !end_inclusive)) break;
        }
        collect.Add(tree.CurrentRecord());
        on = tree.StepNextEntry(restart);
      }
      if (restart) {
        if (attempt >= kMaxRestarts) cursor.Table()->IndexFile().BuffersCorrupt();
        cursor.SaveChangeCounters();
        continue;
      }
      break;
    }
    collect.Flush();
  }
  if (bitmap.IsList() && bitmap.CountSet() == 0) {
    bitmap.Swap(*found);  // the same members, without a copy
  } else {
    bitmap.OrWith(*found);
  }
}

// The number of entries in `interval`, counted down the tree.
int64_t CountInterval(TDataCursor& cursor, TFieldScan& scan, const TInterval& interval, uint32_t length) {
  const uint8_t* start = scan.Descending ? interval.High : interval.Low;
  const bool start_inclusive = scan.Descending ? interval.HighInclusive : interval.LowInclusive;
  const uint8_t* end = scan.Descending ? interval.Low : interval.High;
  const bool end_inclusive = scan.Descending ? interval.LowInclusive : interval.HighInclusive;
  std::vector<uint8_t> key(kKeyBufferSize, 0);
  for (int attempt = 0;; ++attempt) {
    bool restart = false;
    int64_t before = 0;
    int64_t upto = 0;
    if (start) {
      std::memcpy(key.data(), start, length);
      before = start_inclusive ? scan.Tree->CountKeysBelow(key.data(), length, restart)
                               : scan.Tree->CountKeysUpTo(key.data(), length, restart);
    }
    if (!restart) {
      if (end) {
        std::memcpy(key.data(), end, length);
        upto = end_inclusive ? scan.Tree->CountKeysUpTo(key.data(), length, restart)
                             : scan.Tree->CountKeysBelow(key.data(), length, restart);
      } else {
        upto = scan.Tree->CountAllKeys(restart);
      }
    }
    if (restart) {
      if (attempt >= kMaxRestarts) cursor.Table()->IndexFile().BuffersCorrupt();
      cursor.SaveChangeCounters();
      continue;
    }
    return std::max<int64_t>(0, upto - before);
  }
}

// The column a comparison reads: a reference, or UPPER/LOWER of one when
// the comparison ignores case.
TExpToken* ColumnOperand(TExpToken* node, bool case_insensitive) {
  if (!node) return nullptr;
  if (node->Kind == kKindReference && node->FieldNumber != 0) return node;
  if (case_insensitive && IsUpperLowerOfColumn(node)) {
    TExpToken* inner = node->GetArgument(0);
    if (inner && inner->Kind == kKindReference && inner->FieldNumber != 0) return inner;
  }
  return nullptr;
}

// How one comparison-like node is answered from an index.
struct TIndexPlan {
  uint8_t Index = kNaturalOrder;
  uint8_t Level = 0;       // 2 exact, 1 candidates to check, 0 none
  uint32_t Length = 0;     // compared key bytes of the first field
  TExpToken* Column = nullptr;
};

bool ConstantUsable(const TExpToken* constant, const TFieldDefinition& field) {
  if (!constant || constant->Kind != kKindConstant) return false;
  if (constant->IsNull) return true;
  if (constant->DataType != field.DataType()) return false;
  if (IsFloatKey(field.DataType())) {
    double value = 0;
    std::memcpy(&value, constant->Value(), sizeof value);
    if (std::isnan(value)) return false;
  }
  return true;
}

}  // namespace

// Value key of `constant` for the scan's first field: null byte and value.
static void ValueKey(TDataCursor& cursor, const TFieldScan& scan, const TExpToken& constant, uint8_t* key) {
  std::memset(key, 0, kKeyBufferSize);
  if (constant.IsNull) return;
  key[0] = 1;
  const TFieldDefinition& field = *scan.Field;
  const uint16_t size = field.PhysicalSize();
  std::vector<uint8_t> value(static_cast<size_t>(size) + 8u, 0);
  if (field.DataType() == kTypeString) {
    const size_t length = strnlen(reinterpret_cast<const char*>(constant.Value()),
                                  std::min<size_t>(constant.ValueSize(), constant.ValueCapacity()));
    std::memcpy(value.data(), constant.Value(), std::min<size_t>(length, size > 0 ? size - 1u : 0u));
  } else {
    std::memcpy(value.data(), constant.Value(), std::min<size_t>(size, constant.ValueCapacity()));
  }
  FieldValueToKey(field, value.data(), key, scan.Layout.CaseInsensitive, cursor.LocaleID());
}

static TIndexPlan PlanComparison(TDataCursor& cursor, TExpToken& node) {
  TIndexPlan plan;
  if (node.Kind == kKindCompareOperator) {
    // Text comparison with its compare length and case flag.
    TExpToken* column = ColumnOperand(node.Left, node.OptimizerFlags[0] != 0);
    if (!column || node.Code != kOpEqual || !node.Right || node.Right->Kind != kKindConstant) return plan;
    const uint8_t index = ChooseIndex(cursor, column->FieldNumber, node.OptimizerFlags[0] != 0, false);
    if (index == kNaturalOrder) return plan;
    const TFieldDefinition& field = ColumnField(cursor, column->FieldNumber);
    if (field.DataType() != kTypeString) return plan;
    // Under a collation, keys that share a prefix need not lie together
    // (case and accents weigh only after the whole text): a prefix is then
    // looked for record by record.
    if (node.OptimizerIndex > 0 && cursor.LocaleID() != 0) return plan;
    const uint32_t size = FieldKeySize(field);
    plan.Index = index;
    plan.Level = 1;
    plan.Column = column;
    plan.Length = 1u + (node.OptimizerIndex > 0 ? std::min<uint32_t>(node.OptimizerIndex, size) : size);
    if (node.Right->IsNull) plan.Length = 1;
    return plan;
  }
  TExpToken* column = ColumnOperand(node.Left, false);
  if (!column || !node.Right || node.Right->Kind != kKindConstant) return plan;
  const uint8_t index = ChooseIndex(cursor, column->FieldNumber, false, false);
  if (index == kNaturalOrder) return plan;
  const TFieldDefinition& field = ColumnField(cursor, column->FieldNumber);
  if (field.DataType() == kTypeString) {
    if (node.Code != kOpEqual) return plan;
    plan.Level = 1;
  } else {
    if (!ExactKey(field) || !ConstantUsable(node.Right, field)) return plan;
    plan.Level = 2;
  }
  plan.Index = index;
  plan.Column = column;
  plan.Length = FieldKeySize(field) + 1u;
  return plan;
}

// The intervals of `code` against the value key `value` (null byte 0 for a
// NULL constant); false when nothing can match.
static bool IntervalsFor(uint8_t code, const TFieldScan& scan, const uint8_t* value, uint8_t* lowest_present,
                         uint8_t* top, std::vector<TInterval>& out) {
  const bool null = value[0] == 0;
  const bool floats = IsFloatKey(scan.Field->DataType());
  std::memset(lowest_present, 0, kKeyBufferSize);
  lowest_present[0] = 1;
  const uint8_t* high_end = nullptr;
  if (floats) {
    std::memset(top, 0, kKeyBufferSize);
    top[0] = 1;
    EncodeFloatKey(top + 1, std::numeric_limits<double>::infinity());
    high_end = top;
  }
  switch (code) {
    case kOpEqual:
      out.push_back({value, true, value, true});
      return true;
    case kOpNotEqual:
      out.push_back({nullptr, true, value, false});
      out.push_back({value, false, nullptr, true});
      return true;
    case kOpGreater:
      if (null) return false;
      out.push_back({value, false, high_end, true});
      return true;
    case kOpGreaterEqual:
      if (null) return false;
      out.push_back({value, true, high_end, true});
      return true;
    case kOpLess:
      if (null) return false;
      out.push_back({lowest_present, true, value, false});
      return true;
    case kOpLessEqual:
      if (null) return false;
      out.push_back({lowest_present, true, value, true});
      return true;
    default:
      return false;
  }
}

// --- Levels -------------------------------------------------------------------------------------------------

uint8_t TDataCursor::CombineOptimizeLevels(uint8_t a, uint8_t b) {
  if (a == 0 && b == 0) return 0;
  if (a == 2 && b == 2) return 2;
  return 1;
}

uint8_t TDataCursor::CombineOrOptimizeLevels(uint8_t a, uint8_t b) {
  if (a == 2 && b == 2) return 2;
  if (a == 0 || b == 0) return 0;
  return 1;
}

bool TDataCursor::SelectIndexForField(uint16_t field, bool case_insensitive, bool ignore_case) {
  const uint8_t index = ChooseIndex(*this, field, case_insensitive, ignore_case);
  if (index == kNaturalOrder) return false;
  SelectIndex(index);
  return true;
}

int32_t TDataCursor::EstimateConditionCount(uint8_t code, TExpToken& column, uint32_t partial_length,
                                            TExpToken* constant) {
  const uint8_t index = ChooseIndex(*this, column.FieldNumber, false, true);
  if (index == kNaturalOrder || !constant) return static_cast<int32_t>(GetPhysicalRecordCount());
  TFieldScan scan;
  OpenScan(*this, index, scan);
  std::vector<uint8_t> value(kKeyBufferSize), lowest(kKeyBufferSize), top(kKeyBufferSize);
  ValueKey(*this, scan, *constant, value.data());
  uint32_t length = scan.FieldLength;
  if (partial_length > 0 && scan.Field->DataType() == kTypeString) {
    length = 1u + std::min<uint32_t>(partial_length, scan.FieldLength - 1u);
  }
  std::vector<TInterval> intervals;
  if (!IntervalsFor(code, scan, value.data(), lowest.data(), top.data(), intervals)) return 0;
  int64_t count = 0;
  for (const TInterval& interval : intervals) count += CountInterval(*this, scan, interval, length);
  return static_cast<int32_t>(std::min<int64_t>(count, INT32_MAX));
}

uint8_t TDataCursor::GetFilterOptimizeLevel(TExpToken* node, bool estimate) {
  if (!node) return 0;
  struct TWalk {
    TDataCursor& cursor;
    bool estimate;
    int64_t records;
    int64_t record_size;

    void Base(TExpToken& n) {
      if (!estimate) return;
      n.EstimatedCount = static_cast<int32_t>(std::min<int64_t>(records, INT32_MAX));
      n.EstimatedCost = records * record_size;
    }

    uint8_t Level(TExpToken* n, int depth) {
      if (!n) return 0;
      if (depth > kMaxDepth) return n->OptimizerMark = 0;
      Base(*n);
      uint8_t level = 0;
      if (!HasColumnRef(n)) {
        level = 2;
      } else if (n->Kind == kKindUnaryOperator && n->Code == kOpNot) {
        const uint8_t inner = Level(n->Left, depth + 1);
        level = inner == 0 ? 0 : 1;
        if (estimate && level != 0 && n->Left) {
          n->EstimatedCount = n->Left->EstimatedCount;
          n->EstimatedCost = n->Left->EstimatedCost + int64_t{n->Left->EstimatedCount} * record_size;
        }
      } else if (n->Kind == kKindUnaryOperator) {
        level = Level(n->Left, depth + 1);
        if (n->Left && estimate) {
          n->EstimatedCount = n->Left->EstimatedCount;
          n->EstimatedCost = n->Left->EstimatedCost;
        }
      } else if (IsComparison(n) && IsTextSearchCall(n->Left)) {
        const TTextSearchTerms terms = cursor.TextSearchTerms(*n);
        level = terms.Indexed ? 2 : 0;
        if (estimate && terms.Indexed) {
          n->EstimatedCount = static_cast<int32_t>(
              std::min<uint32_t>(cursor.EstimateTextSearchCount(terms.Field, terms.FieldName, terms.Words), INT32_MAX));
          n->EstimatedCost = int64_t{n->EstimatedCount} * 68;
          n->EstimatedCost += static_cast<int64_t>(n->EstimatedCost * 0.4);
        }
      } else if (IsComparison(n)) {
        const TIndexPlan plan = PlanComparison(cursor, *n);
        level = plan.Level;
        if (estimate && level != 0) Estimate(*n, plan, n->Code, n->Right, n->Kind == kKindCompareOperator ? n->OptimizerIndex : 0);
      } else if (n->Kind == kKindPredicate &&
                 (n->Code == kOpBetween || n->Code == kOpNotBetween || n->Code == kOpInList || n->Code == kOpNotInList)) {
        level = PredicateLevel(*n);
      } else if (n->Kind == kKindBinaryOperator && n->Code == kOpAnd) {
        uint8_t left = Level(n->Left, depth + 1);
        uint8_t right = Level(n->Right, depth + 1);
        if (estimate && n->Left && n->Right) {
          TExpToken& l = *n->Left;
          TExpToken& r = *n->Right;
          if (r.EstimatedCost > l.EstimatedCost) {
            if (int64_t{l.EstimatedCount} * record_size < r.EstimatedCost) {
              r.OptimizerMark = right = 0;
              r.EstimatedCount = l.EstimatedCount;
              r.EstimatedCost = int64_t{l.EstimatedCount} * record_size;
            }
            n->EstimatedCount = std::min(l.EstimatedCount, r.EstimatedCount);
            n->EstimatedCost = l.EstimatedCost + r.EstimatedCost;
          } else if (l.EstimatedCost > r.EstimatedCost) {
            if (int64_t{r.EstimatedCount} * record_size < l.EstimatedCost) {
              l.OptimizerMark = left = 0;
              l.EstimatedCount = r.EstimatedCount;
              l.EstimatedCost = int64_t{r.EstimatedCount} * record_size;
            }
            n->EstimatedCount = std::min(l.EstimatedCount, r.EstimatedCount);
            n->EstimatedCost = l.EstimatedCost + r.EstimatedCost;
          } else {
            n->EstimatedCount = std::min(l.EstimatedCount, r.EstimatedCount);
            n->EstimatedCost = l.EstimatedCost;
          }
        }
        level = CombineOptimizeLevels(left, right);
      } else if (n->Kind == kKindBinaryOperator && n->Code == kOpOr) {
        const uint8_t left = Level(n->Left, depth + 1);
        const uint8_t right = Level(n->Right, depth + 1);
        level = CombineOrOptimizeLevels(left, right);
        if (estimate && level != 0 && n->Left && n->Right) {
          n->EstimatedCount = static_cast<int32_t>(
              std::min<int64_t>(int64_t{n->Left->EstimatedCount} + n->Right->EstimatedCount, INT32_MAX));
          n->EstimatedCost = n->Left->EstimatedCost + n->Right->EstimatedCost;
        }
      }
      n->OptimizerMark = level;
      return level;
    }

    void Estimate(TExpToken& n, const TIndexPlan& plan, uint8_t code, TExpToken* constant, uint32_t partial) {
      const int64_t count = cursor.EstimateConditionCount(code, *plan.Column, partial, constant);
      SetCost(n, plan, count);
    }

    void SetCost(TExpToken& n, const TIndexPlan& plan, int64_t count) {
      const TIndexDefinition* definition = cursor.Table()->GetIndexDef(plan.Index);
      const double f = definition && definition->Compression() != 0 ? 0.3 : 0.4;
      const int64_t key_size = definition ? definition->KeyLength() : 4;
      n.EstimatedCount = static_cast<int32_t>(std::min<int64_t>(count, INT32_MAX));
      n.EstimatedCost = count * key_size;
      n.EstimatedCost += static_cast<int64_t>(static_cast<double>(n.EstimatedCost) * f);
      if (plan.Level == 1) n.EstimatedCost += count * record_size;
    }

    uint8_t PredicateLevel(TExpToken& n) {
      TExpToken* column = ColumnOperand(n.GetArgument(0), false);
      if (!column) return 0;
      const TFieldDefinition& field = ColumnField(cursor, column->FieldNumber);
      if (!ExactKey(field)) return 0;
      const uint8_t index = ChooseIndex(cursor, column->FieldNumber, false, false);
      if (index == kNaturalOrder) return 0;
      const size_t first = 1;
      const size_t last = n.Code == kOpBetween || n.Code == kOpNotBetween ? 3 : n.ArgumentCount();
      if (last > n.ArgumentCount()) return 0;
      for (size_t i = first; i < last; ++i) {
        if (!ConstantUsable(n.GetArgument(i), field)) return 0;
      }
      if (estimate) {
        TIndexPlan plan;
        plan.Index = index;
        plan.Level = 2;
        plan.Column = column;
        int64_t count = 0;
        if (n.Code == kOpBetween || n.Code == kOpNotBetween) {
          const int64_t a = cursor.EstimateConditionCount(kOpGreaterEqual, *column, 0, n.GetArgument(1));
          const int64_t b = cursor.EstimateConditionCount(kOpLessEqual, *column, 0, n.GetArgument(2));
          count = std::min(a, b);
        } else {
          const uint8_t code = n.Code == kOpInList ? kOpEqual : kOpNotEqual;
          for (size_t i = first; i < last; ++i) {
            count += cursor.EstimateConditionCount(code, *column, 0, n.GetArgument(i));
          }
        }
        SetCost(n, plan, count);
      }
      return 2;
    }
  };
  const TWalk seed{*this, estimate, static_cast<int64_t>(GetPhysicalRecordCount()), record_size_};
  TWalk walk = seed;
  return walk.Level(node, 0);
}

// --- AND reordering -------------------------------------------------------------------------------------------

namespace {

// The cheaper of two conditions: by cost with estimates, else by level.
TExpToken* CheaperCondition(TExpToken* a, TExpToken* b, bool estimate) {
  if (estimate && a->EstimatedCost != b->EstimatedCost) {
    if (a->EstimatedCost < b->EstimatedCost) return a;
    if (b->OptimizerMark != 0) return b;
    if (a->OptimizerMark != 0) return a;
    return b;
  }
  if ((a->OptimizerMark == 0 && b->OptimizerMark != 0) || (a->OptimizerMark == 1 && b->OptimizerMark == 2)) return b;
  return a;
}

// The conditions of the AND chain under `node` (itself when it is no AND).
void CollectAndOperands(TExpToken* node, TExpToken* parent, uint32_t depth, std::vector<TExpToken*>& out,
                        int guard = 0) {
  if (!node || guard > kMaxDepth) return;
  if (node->Kind == kKindBinaryOperator && node->Code == kOpAnd) {
    node->AndChainDepth = depth;
    CollectAndOperands(node->Left, node, depth + 1, out, guard + 1);
    CollectAndOperands(node->Right, node, depth + 1, out, guard + 1);
    return;
  }
  node->Parent = parent;
  node->AndChainDepth = depth;
  out.push_back(node);
}

}  // namespace

bool TDataCursor::ReorderAndConditions(TExpToken* node, bool estimate) {
  // At each AND the side holding the cheapest condition goes first; the
  // levels are computed again by the caller when anything moved.
  struct TWalk {
    bool estimate;
    bool Run(TExpToken* n, int depth) {
      if (!n || depth > kMaxDepth) return false;
      bool moved = false;
      if (n->Kind == kKindBinaryOperator && n->Code == kOpAnd && n->Left && n->Right) {
        std::vector<TExpToken*> left, right;
        CollectAndOperands(n->Left, n, n->AndChainDepth + 1, left);
        CollectAndOperands(n->Right, n, n->AndChainDepth + 1, right);
        TExpToken* a = nullptr;
        for (TExpToken* c : left) a = a ? CheaperCondition(a, c, estimate) : c;
        TExpToken* b = nullptr;
        for (TExpToken* c : right) b = b ? CheaperCondition(b, c, estimate) : c;
        if (a && b && CheaperCondition(a, b, estimate) == b && b != a) {
          const bool a_cheaper_tie = !estimate && a->OptimizerMark == b->OptimizerMark;
          if (!a_cheaper_tie) {
            std::swap(n->Left, n->Right);
            moved = true;
          }
        }
      }
      if (n->Kind == kKindBinaryOperator || n->Kind == kKindUnaryOperator) {
        moved = Run(n->Left, depth + 1) || moved;
        moved = Run(n->Right, depth + 1) || moved;
      }
      return moved;
    }
  };
  if (!node) return false;
  node->AndChainDepth = 1;
  TWalk walk{estimate};
  return walk.Run(node, 0);
}

// --- Range keys for the cursor's own index --------------------------------------------------------------------

void TDataCursor::BuildRangeKeys(uint8_t code, uint8_t field_type, bool keep_nulls, bool is_null, uint8_t* high,
                                 uint8_t* low, uint32_t partial_length, uint32_t key_size) {
  // `low` holds the value key of the first key field on entry. The keys of
  // the current index that bound the records of `code`, bounds inclusive
  // (exclusive comparisons are kept exact by the scans, which compare).
  const uint32_t length = partial_length > 0 ? partial_length + 1u : key_size;
  const bool descending = layout_.FieldCount > 0 && layout_.Descending[0] != 0;
  const bool text = field_type == kTypeString;
  if (!text && is_null && (code == kOpGreaterEqual || code == kOpLessEqual)) {
    // An ordering against NULL matches nothing: an empty range.
    BuildHighestKey(low);
    BuildLowestKey(high);
    if (descending) std::swap_ranges(low, low + layout_.KeyLength, high);
    return;
  }
  std::memcpy(high, low, layout_.KeyLength);
  uint8_t op = code;
  if (descending) {
    switch (code) {
      case kOpGreater: op = kOpLess; break;
      case kOpLess: op = kOpGreater; break;
      case kOpGreaterEqual: op = kOpLessEqual; break;
      case kOpLessEqual: op = kOpGreaterEqual; break;
      default: break;
    }
  }
  switch (op) {
    case kOpLess:
    case kOpLessEqual:
      BuildLowestKey(low);
      if (!keep_nulls && !text) low[0] = descending ? 0 : 1;
      BuildHighKey(high, length);
      break;
    case kOpGreater:
    case kOpGreaterEqual:
      BuildHighestKey(high);
      if (!keep_nulls && !text) high[0] = descending ? 0 : 1;
      BuildLowKey(low, length);
      break;
    default:
      if (code == kOpNotEqual && is_null) {
        low[0] = high[0] = 1;
      }
      BuildLowKey(low, is_null ? 1 : length);
      BuildHighKey(high, is_null ? 1 : length);
      break;
  }
}

void TDataCursor::ScanKeyRange(const uint8_t* low, const uint8_t* high, TRecordSet& bitmap) {
  bitmap.ClearAll();
  if (IsNaturalOrder() || index_number_ >= kTextIndex) return;
  if (CompareKeys(low, high, layout_.KeyLength) > 0) return;
  TIndexTree tree(table_->IndexFile(), this);
  tree.SetLayout(layout_);
  TSetCollector collect(*this, bitmap);
  for (int attempt = 0;; ++attempt) {
    bool restart = false;
    collect.Discard();
    if (tree.SeekKey(low, layout_.KeyLength, restart) && !restart) {
      tree.VisitKeyRangeRecords(
          high, layout_.KeyLength,
          [](void* context, int32_t record) { static_cast<TSetCollector*>(context)->Add(static_cast<uint32_t>(record)); },
          &collect, restart);
    }
    if (restart) {
      if (attempt >= kMaxRestarts) table_->IndexFile().BuffersCorrupt();
      SaveChangeCounters();
      continue;
    }
    collect.Flush();
    return;
  }
}

int64_t TDataCursor::CountKeysInRange(const uint8_t* low, const uint8_t* high) {
  if (IsNaturalOrder() || index_number_ >= kTextIndex) return 0;
  if (CompareKeys(low, high, layout_.KeyLength) > 0) return 0;
  for (int attempt = 0;; ++attempt) {
    bool restart = false;
    const int64_t below = tree_->CountKeysBelow(low, layout_.KeyLength, restart);
    const int64_t upto = restart ? 0 : tree_->CountKeysUpTo(high, layout_.KeyLength, restart);
    if (restart) {
      if (attempt >= kMaxRestarts) table_->IndexFile().BuffersCorrupt();
      SaveChangeCounters();
      continue;
    }
    return std::max<int64_t>(0, upto - below);
  }
}

// --- Record by record ---------------------------------------------------------------------------------------------

bool TDataCursor::EvaluateRecordFilter(const uint8_t* record, uint32_t number, TFilterCallback callback,
                                       uintptr_t user_data, TExpToken* expression, TRecordSet* bitmap) {
  bool pass = true;
  if (expression) {
    EvaluateExpression(expression, reinterpret_cast<uintptr_t>(record), this, locale_id_,
                       &TDataCursor::ResolveFilterColumn);
    pass = platform::LoadLE16(expression->Value()) != 0;
  } else if (callback && (has_calculated_fields_ || record_size_ != stored_record_size_)) {
    // `record` is the stored record; the caller's filter reads it as the
    // cursor hands it out, with its calculated fields.
    std::vector<uint8_t> shown(record_size_);
    CopyStoredRecord(record, shown.data());
    CalculateFields(shown.data());
    pass = callback(user_data, record_size_, shown.data(), number);
  } else if (callback) {
    pass = callback(user_data, record_size_, record, number);
  }
  if (!pass && bitmap) bitmap->ClearBit(static_cast<int32_t>(number));
  return pass;
}

void TDataCursor::EvaluateRecords(TRecordSet& bitmap, TExpToken* expression, TFilterCallback callback,
                                  uintptr_t user_data, uint8_t parent_code) {
  const int32_t size = bitmap.Size();
  if (size == 0) return;
  if (parent_code != kOpAnd) bitmap.SetAll();
  const int32_t to_visit = bitmap.CountSet();
  const uint16_t locks = std::max<uint16_t>(1, GetSession().Engine().TableMaxReadLockCount);
  const int32_t batch = std::max<int32_t>(1, to_visit / locks);
  int32_t visited = 0;
  // Every record in turn: each read brings the records after it along.
  struct TScanning {
    bool& flag;
    bool before;
    ~TScanning() { flag = before; }
  } scanning{scanning_all_, scanning_all_};
  scanning_all_ = parent_code != kOpAnd;
  // A filter may read a record's memos: the record is read under the
  // table's read byte, which the memo's read keeps (OpenBlob), so that
  // both are of one commit. Without BLOB fields a cache hit needs no lock.
  const bool whole_rows = table_->GetBlobFieldCount() > 0;
  // Members in ascending order, each decided once.
  bitmap.KeepIf([&](int32_t n) {
    TRecord* record = nullptr;
    int attempt = 0;
    if (whole_rows) BeginRead();
    while (!GetRecordBuffer(n, true, 1, true, record)) {
      // The table changed under the scan: its buffers were dropped; once more.
      if (++attempt > kMaxRestarts) table_->DataFile().BuffersCorrupt();
    }
    bool pass = false;
    try {
      if (record->GetStatus() != kRecordDeleted) {
        pass = EvaluateRecordFilter(record->Data(), static_cast<uint32_t>(n), callback, user_data, expression,
                                    nullptr);
      }
    } catch (...) {
      ReleaseRecordBuffer(record);
      throw;
    }
    ReleaseRecordBuffer(record);
    if (++visited % batch == 0) PauseRead();  // other processes may write meanwhile
    return pass;
  });
  bitmap.Compact();
}

void TDataCursor::RemoveDeletedRecords(TRecordSet& bitmap) {
  // The live records are the entries of the primary index.
  if (bitmap.Size() == 0) return;
  TFieldScan scan;
  OpenScan(*this, kPrimaryIndex, scan);
  TScratchSet live(*this, bitmap.Size());
  ScanInterval(*this, scan, TInterval{}, scan.FieldLength, *live);
  bitmap.AndWith(*live);
}

// --- TFilter: set evaluation --------------------------------------------------------------------------------------

void TFilter::EvaluateNode(TRecordSet& bitmap, TExpToken* node, uint8_t parent_code) {
  if (bitmap.Size() == 0 || !node) return;
  TDataCursor& cursor = *Cursor;
  auto per_record = [&] { cursor.EvaluateRecords(bitmap, node, nullptr, 0, parent_code); };
  if (!HasColumnRef(node)) {
    // Step 1: the same answer for every record.
    EvaluateExpression(node, 0, &cursor, cursor.LocaleID(), &TDataCursor::ResolveFilterColumn);
    if (platform::LoadLE16(node->Value()) == 0) {
      bitmap.ClearAll();
    } else if (parent_code != kOpAnd) {
      bitmap.SetAll();
      cursor.RemoveDeletedRecords(bitmap);
    }
    return;
  }
  const uint8_t level = node->OptimizerMark;
  if (node->Kind == kKindUnaryOperator && node->Code == kOpNot) {
    if (level == 0) return per_record();
    TScratchSet copy(cursor, 0);
    copy->Assign(bitmap);
    EvaluateNode(*copy, node->Left, kOpNot);
    copy->Invert();
    cursor.RemoveDeletedRecords(*copy);
    bitmap.Swap(*copy);
    return;
  }
  if (node->Kind == kKindUnaryOperator) {
    if (level == 0) return per_record();
    TScratchSet copy(cursor, 0);
    copy->Assign(bitmap);
    EvaluateNode(*copy, node->Left, node->Code);
    bitmap.Swap(*copy);
    return;
  }
  if (IsComparison(node)) {
    if (level == 0) return per_record();
    if (IsTextSearchCall(node->Left)) return EvaluateTextSearch(bitmap, *node);
    const TIndexPlan plan = PlanComparison(cursor, *node);
    if (plan.Level == 0) return per_record();
    EvaluateComparison(bitmap, *node, node->Code, plan.Length, *node->Right, *plan.Column, parent_code);
    return;
  }
  if (node->Kind == kKindBinaryOperator && node->Code == kOpAnd) {
    if (level == 0) return per_record();
    TScratchSet left(cursor, 0);
    left->Assign(bitmap);
    EvaluateNode(*left, node->Left, kOpAnd);
    left->AndWith(bitmap);
    TScratchSet right(cursor, 0);
    right->Assign(*left);
    EvaluateNode(*right, node->Right, kOpAnd);
    right->AndWith(*left);
    bitmap.Swap(*right);
    return;
  }
  if (node->Kind == kKindBinaryOperator && node->Code == kOpOr) {
    if (level != 2) return per_record();
    TScratchSet left(cursor, 0);
    left->Assign(bitmap);
    EvaluateNode(*left, node->Left, kOpOr);
    TScratchSet right(cursor, bitmap.Size());
    right->SetAll();
    EvaluateNode(*right, node->Right, kOpOr);
    right->OrWith(*left);
    bitmap.Swap(*right);
    return;
  }
  if (node->Kind == kKindPredicate && level != 0) {
    TExpToken* column = ColumnOperand(node->GetArgument(0), false);
    if (!column) return per_record();
    if (node->Code == kOpBetween || node->Code == kOpNotBetween) {
      TExpToken* low = node->GetArgument(1);
      TExpToken* high = node->GetArgument(2);
      if (!low || !high) return per_record();
      EvaluateBetween(bitmap, *node, *column, *low, *high, parent_code);
      return;
    }
    if (node->Code == kOpInList || node->Code == kOpNotInList) {
      const uint8_t index = ChooseIndex(cursor, column->FieldNumber, false, false);
      if (index == kNaturalOrder) return per_record();
      TFieldScan scan;
      OpenScan(cursor, index, scan);
      TScratchSet in(cursor, bitmap.Size());
      std::array<uint8_t, kKeyBufferSize> value{};
      for (size_t i = 1; i < node->ArgumentCount(); ++i) {
        TExpToken* item = node->GetArgument(i);
        if (!item) continue;
        ValueKey(cursor, scan, *item, value.data());
        ScanInterval(cursor, scan, TInterval{value.data(), true, value.data(), true}, scan.FieldLength, *in);
      }
      if (node->Code == kOpNotInList) {
        in->Invert();
        cursor.RemoveDeletedRecords(*in);
      }
      bitmap.Swap(*in);
      return;
    }
  }
  // LIKE, NOT LIKE, functions, comparisons between columns.
  per_record();
}

void TFilter::EvaluateComparison(TRecordSet& bitmap, TExpToken& node, uint8_t code, uint32_t partial_length,
                                 TExpToken& constant, TExpToken& column, uint8_t parent_code) {
  (void)parent_code;
  TDataCursor& cursor = *Cursor;
  const bool text = node.Kind == kKindCompareOperator;
  const uint8_t index = ChooseIndex(cursor, column.FieldNumber, text && node.OptimizerFlags[0] != 0, false);
  TFieldScan scan;
  OpenScan(cursor, index, scan);
  std::array<uint8_t, kKeyBufferSize> value{}, lowest{}, top{};
  ValueKey(cursor, scan, constant, value.data());
  std::vector<TInterval> intervals;
  TScratchSet found(cursor, bitmap.Size());
  if (IntervalsFor(code, scan, value.data(), lowest.data(), top.data(), intervals)) {
    for (const TInterval& interval : intervals) ScanInterval(cursor, scan, interval, partial_length, *found);
  }
  if (scan.Field->DataType() == kTypeString || !ExactKey(*scan.Field)) {
    // The keys only narrow: each candidate is checked by the evaluator.
    cursor.EvaluateRecords(*found, &node, nullptr, 0, kOpAnd);
  }
  bitmap.Swap(*found);
}

void TFilter::EvaluateBetween(TRecordSet& bitmap, TExpToken& node, TExpToken& column, TExpToken& low,
                              TExpToken& high, uint8_t parent_code) {
  (void)parent_code;
  TDataCursor& cursor = *Cursor;
  const uint8_t index = ChooseIndex(cursor, column.FieldNumber, false, false);
  TFieldScan scan;
  OpenScan(cursor, index, scan);
  TScratchSet found(cursor, bitmap.Size());
  const bool negate = node.Code == kOpNotBetween;
  if (!low.IsNull && !high.IsNull) {
    std::array<uint8_t, kKeyBufferSize> a{}, b{};
    ValueKey(cursor, scan, low, a.data());
    ValueKey(cursor, scan, high, b.data());
    if (negate) {
      // Below the lower or above the upper value, NULLs included.
      ScanInterval(cursor, scan, TInterval{nullptr, true, a.data(), false}, scan.FieldLength, *found);
      ScanInterval(cursor, scan, TInterval{b.data(), false, nullptr, true}, scan.FieldLength, *found);
    } else if (CompareBytes(a.data(), b.data(), static_cast<uint16_t>(scan.FieldLength), false) <= 0) {
      ScanInterval(cursor, scan, TInterval{a.data(), true, b.data(), true}, scan.FieldLength, *found);
    }
  } else if (negate) {
    // An ordering against NULL is false: NOT BETWEEN holds for every record.
    ScanInterval(cursor, scan, TInterval{}, scan.FieldLength, *found);
  }
  bitmap.Swap(*found);
}

void TFilter::EvaluateTextSearch(TRecordSet& bitmap, TExpToken& node) {
  TDataCursor& cursor = *Cursor;
  const TTextSearchTerms terms = cursor.TextSearchTerms(node);
  if (terms.Indexed) {
    TRecordsBitmap found;
    cursor.TextSearchRecords(terms.Field, terms.Words, terms.FieldName, found);
    bitmap.AssignBitmap(found);
  } else {
    cursor.EvaluateRecords(bitmap, &node, nullptr, 0, kOpAnd);
  }
}

}  // namespace engine
