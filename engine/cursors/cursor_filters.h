// Filters of a cursor: each a boolean expression over a record or a
// caller's callback, evaluated in bulk into the set of the records that
// pass it (TRecordSet: a sorted list while few pass, a bitmap when dense).
//
// A cursor carries at most 64 filters, in evaluation order: those without
// EvaluateAfterOthers first (in the order they were added), then those with
// it. A filter is created inactive; activating it evaluates it; the cursor
// then shows only the records in every active filter's set (and, with a
// key range, inside the range). The combination is the cursor's visible
// set; when few records are visible under an index, their keys
// are also kept sorted (the filtered key list) so that navigation walks
// them instead of the tree.
//
// One meaning: whatever path answers a filter (index range scans into
// bitmaps, or the evaluator record by record), the records it passes are
// those the evaluator's operators accept. Where a key does not carry the
// whole value (texts, decimals, keys of another case rule), the index only
// narrows the candidates and each candidate is checked by the evaluator.
//
// Optimisation levels of a node (OptimizerMark): 0 record by record, 1
// partly from indexes, 2 from indexes and set operations alone.
//
// Costs: an evaluation answered from an index costs the entries it reads,
// not the table's size: the sets of few records are lists, every record
// is a prefix of no storage, and the sets' storage is kept by the cursor
// (TCursorFilterState::SpareSets) from one filter to the next, so that a
// statement executed again and again allocates no set storage once warm.
//
// Thread-safety: a filter belongs to one cursor and is used by its thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/values/record_set.h"

namespace engine {

class TDataCursor;
class TExpToken;

// A callback filter's test of one record: false hides it. `record` is the
// physical record (`record_size` bytes) as the cursor hands it out, its
// calculated fields computed. Exceptions pass out of the
// evaluation; the filter keeps the bits decided so far.
using TFilterCallback = bool (*)(uintptr_t user_data, uint32_t record_size, const uint8_t* record,
                                 uint32_t record_number);

class TFilter;

// What a filter's owner knows of it beforehand: the records that can pass
// the filter's expression as it now stands, a superset of those it passes
// (a join's hash of the column its equality reads, say). The evaluation
// of the filter then visits only these: its set is the candidates that
// the expression passes, the same set as without them. Asked at every
// evaluation of the filter, under the cursor's read and after its check
// for changes of the table; the set answered stays as it is until the
// evaluation ends. Null: every record is a candidate. `exact` set: the
// candidates are exactly the records the expression passes (none deleted),
// and the expression is not evaluated on them.
class TFilterCandidates {
 public:
  virtual ~TFilterCandidates() = default;
  virtual const TRecordSet* Candidates(TDataCursor& cursor, const TFilter& filter, bool& exact) = 0;
};

class TFilter {
 public:
  // Create: a callback filter when `callback` is given, else an expression
  // filter over `expression` (owned when `owns_expression`); the levels are
  // computed (and the AND chains reordered) for a local cursor.
  TFilter(TDataCursor& cursor, TFilterCallback callback, uintptr_t user_data, bool optimize,
          bool evaluate_after_others, bool owns_expression, TExpToken* expression);
  // Destroy: frees the expression when owned.
  ~TFilter();
  TFilter(const TFilter&) = delete;
  TFilter& operator=(const TFilter&) = delete;

  TDataCursor* Cursor;
  bool OwnsExpression = false;
  TExpToken* Expression = nullptr;
  uintptr_t UserData = 0;
  TFilterCallback Callback = nullptr;
  // The records that pass (sized to the physical record count when
  // evaluated). A new filter takes its storage from the cursor's spares.
  TRecordSet Bitmap;
  bool Active = false;
  bool IsCallback = false;
  uint8_t OptimizeLevel = 0;
  bool EvaluateAfterOthers = false;
  uint32_t RemoteHandle = 0;
  bool Reordered = false;
  // When the bitmap was last evaluated (the cursor's count of evaluations):
  // a filter evaluated after the others took the bitmaps of the active
  // filters before it that were evaluated earlier.
  uint64_t EvaluatedAt = 0;
  // Narrows the evaluation of an expression filter; owned, so that it
  // lives exactly as long as the filter.
  std::unique_ptr<TFilterCandidates> Candidates;

  void Activate() { Active = true; }
  void Deactivate() { Active = false; }
  // Evaluates into Bitmap, which holds the records in question; parent
  // code 10 (AND) lets the evaluation only narrow it.
  void Evaluate(uint8_t parent_code);
  // Bitmap sized to the physical record count, the record a member, then
  // the one record tested (dropped when it fails); the result.
  bool CheckRecord(uint32_t record_number, const uint8_t* record);
  bool RecheckRecord(uint32_t record_number, const uint8_t* record) { return CheckRecord(record_number, record); }
  void RemoveRecord(uint32_t record_number) { Bitmap.ClearBit(static_cast<int32_t>(record_number)); }

  // --- Set evaluation (filter_optimizer.cpp) -----------------------------------------
  void EvaluateNode(TRecordSet& bitmap, TExpToken* node, uint8_t parent_code);
  // `column` is the column reference the comparison reads.
  void EvaluateComparison(TRecordSet& bitmap, TExpToken& node, uint8_t code, uint32_t partial_length,
                          TExpToken& constant, TExpToken& column, uint8_t parent_code);
  void EvaluateBetween(TRecordSet& bitmap, TExpToken& node, TExpToken& column, TExpToken& low,
                       TExpToken& high, uint8_t parent_code);
  void EvaluateTextSearch(TRecordSet& bitmap, TExpToken& node);
};

// The filter state a cursor keeps.
struct TCursorFilterState {
  std::vector<std::unique_ptr<TFilter>> Filters;  // evaluation order, at most 64
  int32_t VisibleCount = 0;
  // Sorted keys of the visible records under index FilteredKeysIndex: each
  // entry the key (key length bytes) followed by the record number (4
  // bytes, little-endian). Empty when not built.
  std::vector<std::vector<uint8_t>> FilteredKeys;
  uint8_t FilteredKeysIndex = 255;
  double FilterTime = 0;
  uint64_t Evaluations = 0;  // stamps TFilter::EvaluatedAt
  // Forces the key list on (every filtered index) or off (never), for
  // tests; -1 keeps the engine's threshold.
  int ForceKeyList = -1;
  // Sets no longer in use (a dropped filter's, an evaluation's scratch),
  // kept for their storage: at most kMaxSpareSets.
  std::vector<TRecordSet> SpareSets;
  // The empty set of `size` records, with a spare's storage when there is
  // one.
  TRecordSet TakeSet(int32_t size);
  // Keeps `set`'s storage for a later TakeSet (or frees it when enough
  // are kept).
  void GiveSet(TRecordSet&& set);
  // Record numbers an index scan collects before they join a set; its
  // storage is kept as well.
  std::vector<int32_t> ScanNumbers;
};

inline constexpr size_t kMaxSpareSets = 4;

inline constexpr size_t kMaxCursorFilters = 64;

}  // namespace engine
