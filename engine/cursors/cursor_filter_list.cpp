// A cursor's filters: adding (parse, verify, normalise, fold), dropping,
// activating and deactivating them, and keeping the visible bitmap, the
// visible count and the filtered key list in step with them, with the key
// range and with the cursor's own edits.
//
// Visible set: the records inside the range (RangeBitmap, when a range is
// set and a filter is active) and in every active filter's set; sized to
// the physical record count. Natural order without filters needs no set:
// navigation visits the active records, which are exactly the visible ones
// (deleted slots are never visible). Sets of few records are lists, so
// that a filter that passes few records costs what it passes, not the
// table's size.
#include <algorithm>
#include <cstring>
#include <utility>

#include "engine/cursors/cursor_filters.h"
#include "engine/cursors/cursor_reading.h"
#include "engine/cursors/data_cursor.h"
#include "engine/cursors/remote/remote_blob_filter_client.h"
#include "engine/expressions/constant_folding.h"
#include "engine/expressions/exp_token.h"
#include "engine/expressions/expression_codes.h"
#include "engine/expressions/expression_evaluator.h"
#include "engine/expressions/expression_parser.h"
#include "engine/expressions/expression_tree.h"
#include "engine/expressions/expression_verifier.h"
#include "engine/foundation/core/data_engine.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_session.h"
#include "engine/storage/data_table.h"
#include "engine/storage/record.h"
#include "platform/byte_order.h"
#include "platform/clock.h"

namespace engine {

namespace {

// The verifier hands the resolver a query block: the filter's one wraps
// the cursor.
class TFilterResolverData final : public TQueryBlock {
 public:
  // Only a reference is held, so the cursor must outlive the resolver. VerifyFilterExpression
  // keeps the object on its stack for one verification.
  explicit TFilterResolverData(TDataCursor& cursor) : Cursor(cursor) {}
  TDataCursor& Cursor;
};

// Looks the node's column up by name in the cursor and copies the field's number, type, sub type,
// scale and physical size into the node. Column number 0 means the name was not found, and false
// reports that to the verifier. The number stored here is what ResolveFilterColumn later uses to
// find the field again, so it must stay in step with the cursor's column numbers.
bool FilterColumnResolver(TQueryBlock* data, TExpToken& node) {
  auto* resolver = static_cast<TFilterResolverData*>(data);
  if (!resolver) return false;
  TDataCursor& cursor = resolver->Cursor;
  const uint16_t number = cursor.FindTableFieldNumber(node.ColumnName);
  const TFieldDefinition* column = number == 0 ? nullptr : cursor.ColumnDefinition(number);
  if (column == nullptr) return false;
  const TFieldDefinition& field = *column;
  node.FieldNumber = number;
  node.TableName.clear();
  node.DataType = field.DataType();
  node.SubType = field.SubType();
  node.Scale = field.PhysicalDecimals();
  node.SetValueSize(field.PhysicalSize());
  return true;
}

// Searches depth first through both children and the arguments for a column reference. Below 1000
// levels the search gives up and answers false, so a column nested deeper counts as absent.
bool HasColumn(const TExpToken* node, int depth = 0) {
  if (!node || depth > 1000) return false;
  if (node->Kind == kKindReference) return true;
  if (HasColumn(node->Left, depth + 1) || HasColumn(node->Right, depth + 1)) return true;
  for (const TExpToken* argument : node->Arguments) {
    if (HasColumn(argument, depth + 1)) return true;
  }
  return false;
}

}  // namespace

// --- TFilter -----------------------------------------------------------------------------------------------

TFilter::TFilter(TDataCursor& cursor, TFilterCallback callback, uintptr_t user_data, bool optimize,
                 bool evaluate_after_others, bool owns_expression, TExpToken* expression)
    : Cursor(&cursor), EvaluateAfterOthers(evaluate_after_others) {
  // A callback wins over an expression: the constructor returns before it stores the tree or its
  // ownership.
  if (callback) {
    IsCallback = true;
    Callback = callback;
    UserData = user_data;
    return;
  }
  OwnsExpression = owns_expression;
  Expression = expression;
  // Optimize levels are worked out for local cursors only, since a remote cursor's filters are
  // evaluated by the server. Reordering the AND conditions changes the tree, so a level found
  // before it no longer describes the tree and is computed again.
  if (!cursor.IsRemote() && Expression) {
    OptimizeLevel = cursor.GetFilterOptimizeLevel(Expression, optimize);
    Reordered = cursor.ReorderAndConditions(Expression, optimize);
    if (Reordered) OptimizeLevel = cursor.GetFilterOptimizeLevel(Expression, optimize);
  }
}

// The tree is freed only when the filter owns it. A ready tree added with owns_expression false
// outlives the filter and stays with its maker.
TFilter::~TFilter() {
  if (OwnsExpression) FreeExpression(Expression);
  Active = false;
  IsCallback = false;
}

// Evaluates into Bitmap, which EvaluateFilter must have filled with the starting set. parent_code
// is kOpAnd when that set is already narrowed and 0 when every bit is set. A callback cannot be
// answered from an index, hence its level 0.
void TFilter::Evaluate(uint8_t parent_code) {
  if (IsCallback) {
    OptimizeLevel = 0;
    Cursor->EvaluateRecords(Bitmap, nullptr, Callback, UserData, parent_code);
    return;
  }
  EvaluateNode(Bitmap, Expression, parent_code);
}

// Tests a single record after an edit, without evaluating the whole filter. The set is first
// brought to the physical record count, because an insert may have grown the table past it. The
// bit is then set, so the record starts as a candidate whatever its earlier result was.
bool TFilter::CheckRecord(uint32_t record_number, const uint8_t* record) {
  const int32_t size = static_cast<int32_t>(Cursor->GetPhysicalRecordCount());
  if (Bitmap.Size() != size) Bitmap.SetSize(size);
  Bitmap.SetBit(static_cast<int32_t>(record_number));
  return Cursor->EvaluateRecordFilter(record, record_number, Callback, UserData, Expression, &Bitmap);
}

// --- Spare sets ----------------------------------------------------------------------------------------------

TRecordSet TCursorFilterState::TakeSet(int32_t size) {
  TRecordSet set;
  if (!SpareSets.empty()) {
    // Swapping takes over the storage of a set that another filter has given back, so switching
    // filters often does not allocate each time.
    set.Swap(SpareSets.back());
    SpareSets.pop_back();
  }
  // Cleared before sizing, or the bits of the set's former user would show up in the new filter.
  set.ClearAll();
  set.SetSize(size);
  return set;
}

// Above kMaxSpareSets nothing is moved out of the argument, so the caller's object keeps the set
// and destroys it in the usual way.
void TCursorFilterState::GiveSet(TRecordSet&& set) {
  if (SpareSets.size() < kMaxSpareSets) SpareSets.push_back(std::move(set));
}

// --- Filter texts ----------------------------------------------------------------------------------------------

TExpToken* TDataCursor::ParseFilterExpression(std::string_view text) {
  // The cursor keeps one parser for all its filter texts, so the error code, the names and the
  // current query are set anew before each parse.
  TExpressionParser& parser = *parser_;
  parser.ErrorCode = DUVEZE_INVALIDFILTER;
  parser.DatabaseName = GetDatabasePath();
  parser.TableName = table_name_;
  parser.StatementName = "filter expression";
  parser.CurrentQuery = nullptr;
  parser.SetText(text, 1, 1);
  parser.NextToken();
  TExpToken* tree = parser.ParseExpression(4);
  // With "Age > 5 Name" the expression is complete after the 5 and Name is still waiting as the
  // current token. The tree is freed before the error is raised, as nobody else holds it yet.
  if (parser.TokenKind() != kTokenEnd) {
    // Anything after a complete expression is an error, not ignored.
    FreeExpression(tree);
    parser.RaiseInvalidExpression(false);
  }
  return tree;
}

// Checks the tree against the cursor's own columns and demands a boolean result. "Age + 1" may
// verify as an expression but is refused here, because a filter must answer yes or no for a
// record.
void TDataCursor::VerifyFilterExpression(TExpToken* tree) {
  TExpressionVerifier& verifier = *verifier_;
  TFilterResolverData data(*this);
  verifier.ErrorCode = DUVEZE_INVALIDFILTER;
  verifier.DatabaseName = GetDatabasePath();
  verifier.TableName = table_name_;
  verifier.StatementName = "filter expression";
  verifier.SetFieldResolver(&data, FilterColumnResolver);
  // The resolver data lives on this stack frame while the verifier lives on with the cursor. The
  // resolver is therefore taken off on both the failing and the normal path, or the verifier would
  // keep a dangling pointer.
  try {
    verifier.Verify(tree, true, true);
  } catch (...) {
    verifier.SetFieldResolver(nullptr, nullptr);
    throw;
  }
  verifier.SetFieldResolver(nullptr, nullptr);
  if (!tree || tree->DataType != kTypeBoolean) {
    const std::string database = GetDatabasePath();
    GetSession().Engine().RaiseError(DUVEZE_INVALIDFILTER,
                                     {.DatabaseName = database,
                                      .TableName = table_name_,
                                      .Message = "filter expression must be a boolean expression",
                                      .Line = static_cast<int32_t>(tree ? tree->Line : 1),
                                      .Column = static_cast<int32_t>(tree ? tree->Column : 1)});
  }
}

void TDataCursor::NormalizeFilterExpression(TExpToken* node) {
  // Comparisons read "column op constant": a column on the right only is
  // moved left and the operator mirrored.
  for (int depth = 0; node && depth < 1000; ++depth) {
    // The operand of NOT hangs on the left. The comparison under it is mirrored like any other and
    // the NOT stays in place, so the meaning does not change.
    if (node->Kind == kKindUnaryOperator && node->Code == kOpNot) {
      node = node->Left;
      continue;
    }
    // The left side is handled by recursion and the right side by the loop, so a long chain
    // leaning to the right uses no extra stack.
    if (node->Kind == kKindBinaryOperator && (node->Code == kOpAnd || node->Code == kOpOr)) {
      NormalizeFilterExpression(node->Left);
      node = node->Right;
      continue;
    }
    // "5 < Age" becomes "Age > 5". With columns on both sides, or on neither, the node is left
    // alone. Equality needs only the swap, because its operator reads the same in both directions.
    if ((node->Kind == kKindBinaryOperator || node->Kind == kKindCompareOperator) && node->Code >= kOpEqual &&
        node->Code <= kOpLessEqual && !HasColumn(node->Left) && HasColumn(node->Right)) {
      std::swap(node->Left, node->Right);
      switch (node->Code) {
        case kOpGreater: node->Code = kOpLess; break;
        case kOpLess: node->Code = kOpGreater; break;
        case kOpGreaterEqual: node->Code = kOpLessEqual; break;
        case kOpLessEqual: node->Code = kOpGreaterEqual; break;
        default: break;
      }
    }
    return;
  }
}

// Normalises the given tree in place, then folds it into the tree that is returned. AddFilter
// frees the two separately, so the caller still owns the tree it passed in. Normalising comes
// first so that the folded tree already has its columns on the left.
TExpToken* TDataCursor::FoldFilterExpression(TExpToken* tree, bool no_partial_compare, bool case_insensitive) {
  NormalizeFilterExpression(tree);
  AttachTextSource(tree);
  TExpToken* folded = FoldConstants(tree, this, &TDataCursor::ResolveFilterColumn, no_partial_compare ? 1 : 0,
                                    case_insensitive ? 1 : 0, locale_id_);
  if (!folded) Raise(DUVEZE_INVALIDFILTER);
  return folded;
}

// Fills a column node with its value from one record; row is the record's address passed as an
// integer. With row 0, or a column number the cursor does not know, the node becomes a zeroed
// null.
void TDataCursor::ResolveFilterColumn(void* context, uintptr_t row, TExpToken& node) {
  auto& cursor = *static_cast<TDataCursor*>(context);
  const auto* record = reinterpret_cast<const uint8_t*>(row);
  const TFieldDefinition* column = cursor.ColumnDefinition(node.FieldNumber);
  if (!column || !record) {
    node.SetNullZeroed();
    return;
  }
  const TFieldDefinition& field = *column;
  const uint8_t* at = record + field.Offset();
  // A field starts with one byte that tells whether a value is present; the data itself follows at
  // offset 1.
  const bool present = at[0] != 0;
  const uint16_t size = field.PhysicalSize();
  switch (field.DataType()) {
    case kTypeString: {
      // The length is bounded by the physical size, so a text without a terminator cannot be read
      // past its field. "abc" gives length 3 and value size 4, with the terminator at index 3. A
      // null text becomes an empty string.
      const size_t length = present ? strnlen(reinterpret_cast<const char*>(at + 1), size) : 0;
      node.SetValueSize(static_cast<uint32_t>(length + 1));
      if (length > 0) std::memcpy(node.Value(), at + 1, length);
      node.Value()[length] = 0;
      break;
    }
    case kTypeBlob: {
      // These two sub types are read as text. A null one therefore gets size 1 for its terminator,
      // while any other null blob gets size 0.
      const bool memo = field.SubType() == 22 || field.SubType() == 26;
      if (!present) {
        node.SetValueSize(memo ? 1 : 0);
        node.Value()[0] = 0;
        break;
      }
      cursor.ReadBlobColumn(node.FieldNumber, record, node, memo);
      break;
    }
    default:
      // A NULL field reads as zero, whatever bytes its record holds.
      node.SetValueSize(size);
      if (present) {
        std::memcpy(node.Value(), at + 1, size);
      } else {
        std::memset(node.Value(), 0, size);
      }
      break;
  }
  // Set last for every type, so a null string and an empty one differ in this flag although their
  // value bytes are the same.
  node.IsNull = present ? 0 : 1;
}

// --- The list -----------------------------------------------------------------------------------------------------

TCursorFilterState& TDataCursor::FilterState() {
  // Created on first use, so a cursor that never touches filters has none. Methods that read
  // filter_state_ directly must therefore allow for null.
  if (!filter_state_) filter_state_ = std::make_unique<TCursorFilterState>();
  return *filter_state_;
}

static std::vector<std::unique_ptr<TFilter>>::iterator FindFilter(TCursorFilterState& state, TFilter* filter);

// Adds a filter from a text, a ready tree or a callback, in that order of preference: a callback
// given along with either of the others is ignored. The returned pointer belongs to the filter
// list and is good until the filter is dropped. Nothing is evaluated here; the filter starts to
// count with ActivateFilter.
TFilter* TDataCursor::AddFilter(uintptr_t user_data, std::string_view text, bool no_partial_compare,
                                bool case_insensitive, bool optimize, bool evaluate_after_others,
                                TFilterCallback callback, bool owns_expression, TExpToken* expression) {
  if (!opened_ || !table_) Raise(DUVEZE_TABLEOPEN);
  TCursorFilterState& state = FilterState();
  if (state.Filters.size() >= kMaxCursorFilters) Raise(DUVEZE_INTERNALLIMIT);
  std::unique_ptr<TFilter> filter;
  if (text.empty() && !expression) {
    if (!callback) {
      const std::string database = GetDatabasePath();
      GetSession().Engine().RaiseError(
          DUVEZE_INVALIDFILTER,
          {.DatabaseName = database, .TableName = table_name_, .Message = "invalid filter specified", .Line = 1,
           .Column = 1});
    }
    filter = std::make_unique<TFilter>(*this, callback, user_data, optimize, evaluate_after_others, false, nullptr);
  } else if (text.empty()) {
    // A ready tree (verified and folded by its maker) is used as it is.
    filter = std::make_unique<TFilter>(*this, nullptr, user_data, optimize, evaluate_after_others, owns_expression,
                                       expression);
  } else {
    // Two trees are in play: the parsed one is freed on success and on failure alike, the folded
    // one goes to the filter.
    TExpToken* parsed = ParseFilterExpression(text);
    TExpToken* folded = nullptr;
    try {
      VerifyFilterExpression(parsed);
      folded = FoldFilterExpression(parsed, no_partial_compare, case_insensitive);
    } catch (...) {
      FreeExpression(parsed);
      throw;
    }
    FreeExpression(parsed);
    try {
      // If the constructor throws, the filter's destructor does not run, so the folded tree has to
      // be freed here.
      filter = std::make_unique<TFilter>(*this, nullptr, user_data, optimize, evaluate_after_others, true, folded);
    } catch (...) {
      FreeExpression(folded);
      throw;
    }
  }
  // The set starts empty; EvaluateFilter gives it its size and its bits.
  filter->Bitmap = state.TakeSet(0);
  TFilter* result = filter.get();
  auto& filters = state.Filters;
  auto at = filters.end();
  // Late filters stay behind all the others, since EvaluateFilter narrows a late filter by those
  // in front of it. With A, B and late L in the list, a new C goes between B and L, while another
  // late filter goes after L.
  if (!evaluate_after_others) {
    at = std::find_if(filters.begin(), filters.end(), [](const auto& f) { return f->EvaluateAfterOthers; });
  }
  filters.insert(at, std::move(filter));
  if (IsRemote()) {
    try {
      RemoteAddFilter(*this, *result, optimize, evaluate_after_others);
    } catch (...) {
      // A caller's ready tree stays the caller's when the add fails.
      if (text.empty()) result->OwnsExpression = false;
      // The set is saved before the erase, which destroys the filter. The list is then as it was
      // before the call.
      state.GiveSet(std::move(result->Bitmap));
      state.Filters.erase(FindFilter(state, result));
      throw;
    }
  }
  return result;
}

// A filter evaluated after the others (and not answered by indexes alone)
// holds in its bitmap only records the active filters before it passed.
// When one of those is deactivated, dropped or evaluated anew, such a
// filter is evaluated again, else the records the other one hid would stay
// hidden. These are the filters that took `changed`'s bitmap (taken before
// the change).
static std::vector<TFilter*> FiltersTaking(TCursorFilterState& state, const TFilter* changed) {
  std::vector<TFilter*> out;
  // An inactive filter has no takers, so callers must ask before they deactivate or drop the
  // filter.
  if (!changed || !changed->Active) return out;
  bool after = false;
  for (auto& f : state.Filters) {
    if (f.get() == changed) {
      after = true;
    } else if (after && f->Active && f->EvaluateAfterOthers && f->OptimizeLevel != 2 &&
               f->EvaluatedAt > changed->EvaluatedAt) {
      out.push_back(f.get());
    }
  }
  return out;
}

// Compares addresses only, so a caller's pointer is looked up in the list before anything is read
// through it.
static std::vector<std::unique_ptr<TFilter>>::iterator FindFilter(TCursorFilterState& state, TFilter* filter) {
  return std::find_if(state.Filters.begin(), state.Filters.end(),
                      [&](const auto& f) { return f.get() == filter; });
}

// Refreshes the cached flag that the rest of the cursor tests, so it must follow each change to a
// filter's Active state or to the list. With no active filter left, the key list would describe a
// view that is gone and is emptied.
void TDataCursor::RecomputeUseVisibleBitmap() {
  filters_active_ = filter_state_ && std::any_of(filter_state_->Filters.begin(), filter_state_->Filters.end(),
                                                 [](const auto& f) { return f->Active; });
  if (!filters_active_ && filter_state_) filter_state_->FilteredKeys.clear();
}

bool TDataCursor::UseVisibleBitmap() const { return filters_active_ || IsNaturalOrder(); }

// A null filter drops all of them. With local_only the server is not told.
void TDataCursor::DropFilter(TFilter* filter, bool local_only) {
  if (!opened_ || !table_) Raise(DUVEZE_TABLEOPEN);
  TCursorFilterState& state = FilterState();
  const bool remote = IsRemote();
  std::vector<TFilter*> takers;
  if (filter) {
    auto at = FindFilter(state, filter);
    if (at == state.Filters.end()) Raise(DUVEZE_NOSUCHFILTER);
    // The server goes first: if its call throws, the local filter is still in the list and both
    // sides agree.
    if (remote && !local_only) RemoteDropFilter(*this, *filter);
    // Needs the filter still active and at its place in the list, so it runs before the erase.
    takers = FiltersTaking(state, filter);
    state.GiveSet(std::move(filter->Bitmap));
    state.Filters.erase(at);
  } else {
    if (remote && !local_only) {
      // Each filter leaves the list right after the server has dropped it, so an error halfway
      // leaves only those not yet dropped there.
      while (!state.Filters.empty()) {
        RemoteDropFilter(*this, *state.Filters.back());
        state.GiveSet(std::move(state.Filters.back()->Bitmap));
        state.Filters.pop_back();
      }
    }
    for (auto& each : state.Filters) state.GiveSet(std::move(each->Bitmap));
    state.Filters.clear();
  }
  RecomputeUseVisibleBitmap();
  // The others' bitmaps stand: only their combination changes (the
  // server's, for a remote cursor).
  if (!remote) ReevaluateFilters(takers);
}

// A null filter activates all of them. A local cursor evaluates at once and rebuilds its view; a
// remote one only passes the request on.
void TDataCursor::ActivateFilter(TFilter* filter) {
  if (!opened_ || !table_) Raise(DUVEZE_TABLEOPEN);
  TCursorFilterState& state = FilterState();
  if (filter) {
    if (FindFilter(state, filter) == state.Filters.end()) Raise(DUVEZE_NOSUCHFILTER);
    filter->Activate();
  } else {
    for (auto& f : state.Filters) f->Activate();
  }
  // Must come before the evaluation, because EvaluateAllFilters and RecountVisibleRecords look at
  // the flag set here.
  RecomputeUseVisibleBitmap();
  if (IsRemote()) {
    // The server evaluates; the cursor takes the state it leaves.
    if (filter) {
      RemoteActivateFilter(*this, *filter);
    } else {
      for (auto& f : state.Filters) RemoteActivateFilter(*this, *f);
    }
    return;
  }
  Reading(*this, [&] {
    CheckForChanges();
    ComputeRangeBounds();
    const uint32_t start = platform::TickCount();
    if (filter) {
      // EvaluateFilter expects range_bitmap_ to be filled already. EvaluateAllFilters does its own
      // scan, so only the path for a single filter needs this one.
      if (ranges_active_) {
        // The range's bitmap is the start of every filter.
        range_bitmap_.SetSize(static_cast<int32_t>(GetPhysicalRecordCount()));
        ScanKeyRange(range_low_key_.data(), range_high_key_.data(), range_bitmap_);
      }
      // Late filters that are already active need no new run: their sets remain valid and are
      // intersected with this one in the recount.
      EvaluateFilter(*filter);
    } else {
      EvaluateAllFilters();
    }
    const uint32_t end = platform::TickCount();
    // Ticks 1000 to 1250 give 0.25. If the tick counter wraps round in between, the end is below
    // the start and the time is reported as 0.
    state.FilterTime = end > start ? (end - start) / 1000.0 : 0.0;
    // The order matters: the recount combines the sets into filter_bitmap_ and the visible count,
    // the key list is built from both, and the position is restored in the finished view.
    RecountVisibleRecords();
    BuildFilteredKeyList();
    RestorePosition();
  });
}

void TDataCursor::DeactivateFilter(TFilter* filter) {
  if (!opened_ || !table_) Raise(DUVEZE_TABLEOPEN);
  TCursorFilterState& state = FilterState();
  std::vector<TFilter*> takers;
  if (filter) {
    if (FindFilter(state, filter) == state.Filters.end()) Raise(DUVEZE_NOSUCHFILTER);
    // Asked before Deactivate, as an inactive filter reports no takers. When all filters are
    // switched off, no taker stays active, so none are collected.
    takers = FiltersTaking(state, filter);
    filter->Deactivate();
  } else {
    for (auto& f : state.Filters) f->Deactivate();
  }
  RecomputeUseVisibleBitmap();
  if (IsRemote()) {
    if (filter) {
      RemoteDeactivateFilter(*this, *filter);
    } else {
      for (auto& f : state.Filters) RemoteDeactivateFilter(*this, *f);
    }
    return;
  }
  ReevaluateFilters(takers);
}

void TDataCursor::RefreshFilter(TFilter* filter) {
  if (!filter) return;
  TCursorFilterState& state = FilterState();
  if (FindFilter(state, filter) == state.Filters.end()) Raise(DUVEZE_NOSUCHFILTER);
  // Constants computed from another table's row are computed again.
  struct TWalk {
    static void Run(TDataCursor& cursor, TExpToken* node, int depth) {
      if (!node || depth > 1000) return;
      // Such a constant keeps the expression it came from. That expression is evaluated again and
      // its value copied over the constant, and the rest of the tree stays as it is.
      if (node->Kind == kKindConstant && node->ConstantSource) {
        EvaluateExpression(node->ConstantSource, 0, &cursor, cursor.LocaleID(), &TDataCursor::ResolveFilterColumn);
        node->AssignValue(*node->ConstantSource);
      }
      Run(cursor, node->Left, depth + 1);
      Run(cursor, node->Right, depth + 1);
      for (TExpToken* argument : node->Arguments) Run(cursor, argument, depth + 1);
    }
  };
  TWalk::Run(*this, filter->Expression, 0);
  // The filter first, then the filters that take its bitmap.
  std::vector<TFilter*> filters = {filter};
  // Collected before the evaluation, which gives the filter a newer EvaluatedAt than its takers
  // and would hide them from this search.
  const std::vector<TFilter*> takers = FiltersTaking(state, filter);
  filters.insert(filters.end(), takers.begin(), takers.end());
  ReevaluateFilters(filters);
}

// Evaluates the given filters in order, then rebuilds the combined view. An empty list is useful
// too: after a drop or a deactivation only the combination has changed, and it is still recounted.
// Inactive filters are passed over by EvaluateFilter.
void TDataCursor::ReevaluateFilters(const std::vector<TFilter*>& filters) {
  Reading(*this, [&] {
    CheckForChanges();
    ComputeRangeBounds();
    for (TFilter* each : filters) EvaluateFilter(*each);
    RecountVisibleRecords();
    BuildFilteredKeyList();
    RestorePosition();
  });
}

bool TDataCursor::HasActiveCallbackFilter() const {
  return filter_state_ && std::any_of(filter_state_->Filters.begin(), filter_state_->Filters.end(),
                                      [](const auto& f) { return f->Active && f->IsCallback; });
}

int32_t TDataCursor::VisibleCount() const { return filter_state_ ? filter_state_->VisibleCount : 0; }

const std::vector<std::vector<uint8_t>>& TDataCursor::FilteredKeys() { return FilterState().FilteredKeys; }

double TDataCursor::FilterTime() { return FilterState().FilterTime; }

// --- Evaluation -----------------------------------------------------------------------------------------------------

void TDataCursor::EvaluateFilter(TFilter& filter) {
  // Builds the filter's set in two steps: first the narrowest starting set known from the range,
  // the candidates and earlier filters, then the evaluation within it. An inactive filter or an
  // empty table leaves the set untouched.
  if (!filter.Active) return;
  const int32_t records = static_cast<int32_t>(GetPhysicalRecordCount());
  if (records == 0) return;
  filter_bitmap_.SetSize(records);
  uint8_t parent = 0;
  bool all_bits = false;
  bool exact = false;
  // A callback gets no candidates. When exact comes back true, the candidates are the answer
  // itself and not just an upper bound.
  const TRecordSet* candidates = filter.Candidates != nullptr && !filter.IsCallback
                                     ? filter.Candidates->Candidates(*this, filter, exact)
                                     : nullptr;
  if (ranges_active_) {
    filter.Bitmap.Assign(range_bitmap_);
    if (candidates != nullptr) filter.Bitmap.AndWith(*candidates);
    parent = kOpAnd;
  } else if (candidates != nullptr) {
    filter.Bitmap.Assign(*candidates);
    // The assigned set may have another size than the table has now, so it is adjusted after the
    // copy.
    filter.Bitmap.SetSize(records);
    parent = kOpAnd;
  } else {
    filter.Bitmap.SetSize(records);
    filter.Bitmap.SetAll();
    all_bits = true;
  }
  // A late filter starts from what the active filters before it passed. If A passes records 1, 2,
  // 3 and B passes 2, 3, 4, it looks only at 2 and 3. Level 2 skips this, as its answer comes from
  // indexes alone.
  if (filter.OptimizeLevel != 2 && filter.EvaluateAfterOthers) {
    for (auto& other : filter_state_->Filters) {
      if (other.get() == &filter) break;
      if (!other->Active) continue;
      // While every bit is still set, the first filter's set can simply be copied; later ones are
      // intersected.
      if (all_bits) {
        filter.Bitmap.Assign(other->Bitmap);
        all_bits = false;
      } else {
        filter.Bitmap.AndWith(other->Bitmap);
      }
      parent = kOpAnd;
    }
  }
  // Stamped before the early return, so FiltersTaking sees an exact answer as an evaluation too.
  filter.EvaluatedAt = ++filter_state_->Evaluations;
  if (candidates != nullptr && exact) return;
  filter.Evaluate(parent);
  // Index answers are absolute sets: the candidates bound them too.
  if (candidates != nullptr) filter.Bitmap.AndWith(*candidates);
}

void TDataCursor::EvaluateAllFilters() {
  if (!filters_active_ || !filter_state_) return;
  const int32_t records = static_cast<int32_t>(GetPhysicalRecordCount());
  if (records == 0) return;
  // The range set has to be ready before the loop, since each filter evaluated there starts from
  // it.
  if (ranges_active_ && !IsNaturalOrder()) {
    range_bitmap_.SetSize(records);
    ScanKeyRange(range_low_key_.data(), range_high_key_.data(), range_bitmap_);
  }
  // List order puts the late filters last, so the sets they start from are already fresh.
  for (auto& filter : filter_state_->Filters) {
    if (filter->Active) EvaluateFilter(*filter);
  }
}

void TDataCursor::RecountVisibleRecords() {
  TCursorFilterState& state = FilterState();
  const int32_t records = static_cast<int32_t>(GetPhysicalRecordCount());
  if (!filters_active_) {
    // No bitmap in use: the range's size, or every active record.
    filter_bitmap_.SetSize(0);
    if (records == 0) {
      state.VisibleCount = 0;
    } else if (ranges_active_ && !IsNaturalOrder()) {
      // A first position of 0 marks an empty range. Both ends count: positions 5 to 9 make 9 - 5 +
      // 1 = 5 records.
      state.VisibleCount = range_[0] == 0 ? 0 : static_cast<int32_t>(range_[1] - range_[0] + 1);
    } else {
      state.VisibleCount = static_cast<int32_t>(table_->GetRecordCount());
    }
    return;
  }
  if (records == 0) {
    filter_bitmap_.SetSize(0);
    state.VisibleCount = 0;
    return;
  }
  filter_bitmap_.SetSize(records);
  // The first set is copied and the others are intersected with it, so old bits in filter_bitmap_
  // have no influence.
  bool first = true;
  if (ranges_active_ && !IsNaturalOrder()) {
    filter_bitmap_.Assign(range_bitmap_);
    first = false;
  }
  for (auto& filter : state.Filters) {
    if (!filter->Active) continue;
    if (first) {
      filter_bitmap_.Assign(filter->Bitmap);
      first = false;
    } else {
      filter_bitmap_.AndWith(filter->Bitmap);
    }
  }
  if (filter_bitmap_.Size() != records) filter_bitmap_.SetSize(records);
  // Capped at the table's count of active records, so the view never reports more records than the
  // table does.
  state.VisibleCount = std::min<int32_t>(filter_bitmap_.CountSet(), static_cast<int32_t>(table_->GetRecordCount()));
}

void TDataCursor::BuildFilteredKeyList() {
  TCursorFilterState& state = FilterState();
  // Cleared before any of the returns below, so no list from an earlier view survives when none is
  // built now.
  state.FilteredKeys.clear();
  key_list_index_ = -1;
  if (!filters_active_) return;
  const uint32_t records = GetPhysicalRecordCount();
  if (records == 0 || IsNaturalOrder() || index_number_ >= kTextIndex || ranges_active_ || state.VisibleCount <= 0) {
    return;
  }
  bool build = false;
  // A negative ForceKeyList leaves the choice to the threshold, 0 forbids the list and a positive
  // value demands it. By threshold, 50 visible of 2000 physical records are 2.5 percent, and the
  // list is built only if the engine's limit lies above that.
  if (state.ForceKeyList >= 0) {
    build = state.ForceKeyList > 0;
  } else {
    const double percent = static_cast<double>(state.VisibleCount) / records * 100.0;
    build = percent < GetSession().Engine().TableFilterIndexThreshhold;
  }
  if (!build) return;
  state.FilteredKeys.reserve(static_cast<size_t>(state.VisibleCount));
  // Keys of one index mean nothing under another, so the list remembers its index and later
  // updates check it.
  state.FilteredKeysIndex = index_number_;
  std::vector<uint8_t> image(record_size_);
  const uint16_t length = layout_.KeyLength;
  int32_t n = 0;
  while (filter_bitmap_.FindNext(n)) {
    // A record that cannot be loaded is left out, so the list may be shorter than the visible
    // count.
    if (!LoadRecord(static_cast<uint32_t>(n), image.data(), 1)) continue;
    // An entry is the key followed by the record number in four little-endian bytes. With a key
    // length of 10 it has 14 bytes, the number in bytes 10 to 13.
    std::vector<uint8_t> entry(length + 4u);
    BuildKey(image.data(), entry.data());
    platform::StoreLE32(entry.data() + length, static_cast<uint32_t>(n));
    state.FilteredKeys.push_back(std::move(entry));
  }
  // Only the key part is compared. SearchKeyList needs this order, and UpdateFilteredKey keeps it
  // by inserting at the position found.
  std::sort(state.FilteredKeys.begin(), state.FilteredKeys.end(),
            [&](const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
              return CompareKeys(a.data(), b.data(), length) < 0;
            });
}

// Rebuilds the whole view from the current bounds and filters, but does not restore the cursor's
// position. Without filter state only the bounds need refreshing.
void TDataCursor::ApplyFiltersAndRanges() {
  if (!opened_ || !table_) return;
  ComputeRangeBounds();
  if (!filter_state_) {
    return;
  }
  EvaluateAllFilters();
  RecountVisibleRecords();
  BuildFilteredKeyList();
}

uint32_t TDataCursor::GetRecordCount() {
  if (!opened_ || !table_) return 0;
  if (IsRemote()) return remote_record_count_;
  // With active filters the count already takes the range into account, so this is asked before
  // the range alone.
  if (filters_active_ && filter_state_) return static_cast<uint32_t>(std::max(0, filter_state_->VisibleCount));
  if (ranges_active_ && !IsNaturalOrder()) {
    // The bounds are computed again first, as the count is taken from their positions.
    ComputeRangeBounds();
    return range_[0] == 0 ? 0 : range_[1] - range_[0] + 1;
  }
  return table_->GetRecordCount();
}

// --- Record maintenance ----------------------------------------------------------------------------------------------

bool TDataCursor::CheckRecordVisible(uint32_t number, const uint8_t* record) {
  if (GetPhysicalRecordCount() == 0) return false;
  // A deleted record is cleared from the sets before any key or filter is looked at, since its
  // contents no longer matter.
  if (record[0] == kRecordDeleted) {
    if (filters_active_) RemoveRecordVisibility(number);
    return false;
  }
  if (IsNaturalOrder() && !filters_active_) return true;
  bool visible = true;
  // Range bounds are keys of the current index, so they do not apply in natural order. Both ends
  // belong to the range: with bounds 10 and 20, a key of 20 is inside.
  if (ranges_active_ && !IsNaturalOrder()) {
    std::vector<uint8_t> key(kKeyBufferSize);
    BuildKey(record, key.data());
    const bool inside = CompareKeys(key.data(), range_low_key_.data(), layout_.KeyLength) >= 0 &&
                        CompareKeys(key.data(), range_high_key_.data(), layout_.KeyLength) <= 0;
    if (filters_active_) {
      // Sized before the bit is touched, because a newly added record may lie beyond the set's old
      // end.
      range_bitmap_.SetSize(static_cast<int32_t>(GetPhysicalRecordCount()));
      if (inside) {
        range_bitmap_.SetBit(static_cast<int32_t>(number));
      } else {
        range_bitmap_.ClearBit(static_cast<int32_t>(number));
      }
    }
    visible = inside;
  }
  if (filters_active_) {
    // The loop goes on after the first refusal, because each active filter must update its own
    // set. Were one skipped, its old bit would count again once the refusing filter is switched
    // off.
    for (auto& filter : filter_state_->Filters) {
      if (filter->Active && !filter->CheckRecord(number, record)) visible = false;
    }
    filter_bitmap_.SetSize(static_cast<int32_t>(GetPhysicalRecordCount()));
    if (visible) {
      filter_bitmap_.SetBit(static_cast<int32_t>(number));
    } else {
      filter_bitmap_.ClearBit(static_cast<int32_t>(number));
    }
  }
  return visible;
}

void TDataCursor::UpdateRecordVisibility(uint32_t number, const uint8_t* record) {
  if (!filters_active_) return;
  // Read before CheckRecordVisible, which overwrites this bit.
  const bool was = filter_bitmap_.GetBit(static_cast<int32_t>(number));
  const bool now = CheckRecordVisible(number, record);
  if (was != now) filter_state_->VisibleCount += now ? 1 : -1;
}

void TDataCursor::RemoveRecordVisibility(uint32_t number) {
  if (!filters_active_ || GetPhysicalRecordCount() == 0) return;
  // Only a record that was visible lowers the count, so removing the same record twice subtracts
  // once.
  const bool was = filter_bitmap_.GetBit(static_cast<int32_t>(number));
  if (ranges_active_) range_bitmap_.ClearBit(static_cast<int32_t>(number));
  for (auto& filter : filter_state_->Filters) {
    if (filter->Active) filter->RemoveRecord(number);
  }
  filter_bitmap_.ClearBit(static_cast<int32_t>(number));
  if (was) --filter_state_->VisibleCount;
}

void TDataCursor::UpdateFilteredKey(uint32_t number, const uint8_t* old_record, const uint8_t* new_record) {
  // An empty list means that none is in use, and navigation does without it; a single record must
  // not start one.
  if (!filter_state_ || filter_state_->FilteredKeys.empty()) return;
  if (filter_state_->FilteredKeysIndex != index_number_) return;
  auto& keys = filter_state_->FilteredKeys;
  const uint16_t length = layout_.KeyLength;
  if (old_record) RemoveFilteredKey(old_record);
  // Entries of this record under another key (an image older than the one
  // given) go as well.
  keys.erase(std::remove_if(keys.begin(), keys.end(),
                            [&](const std::vector<uint8_t>& e) { return platform::LoadLE32(e.data() + length) == number; }),
             keys.end());
  // Reads the bit that UpdateRecordVisibility maintains, so that call has to come first. A record
  // that is now hidden has lost its entry above and gets no new one.
  if (filter_state_->VisibleCount > 0 && filter_bitmap_.GetBit(static_cast<int32_t>(number))) {
    std::vector<uint8_t> entry(length + 4u);
    BuildKey(new_record, entry.data());
    platform::StoreLE32(entry.data() + length, number);
    bool found = false;
    // Only the position is used: the entry goes there whether or not an equal key exists, which
    // keeps the list sorted.
    const size_t at = SearchKeyList(entry.data(), length, found);
    keys.insert(keys.begin() + static_cast<std::ptrdiff_t>(at), std::move(entry));
  }
  if (keys.empty()) key_list_index_ = -1;
}

// Finds the entry by the key built from the given image, so the image must still hold the values
// the entry was made from. A list made for another index is left alone.
void TDataCursor::RemoveFilteredKey(const uint8_t* record) {
  if (!filter_state_ || filter_state_->FilteredKeys.empty()) return;
  if (filter_state_->FilteredKeysIndex != index_number_) return;
  std::vector<uint8_t> key(kKeyBufferSize);
  BuildKey(record, key.data());
  bool found = false;
  const size_t at = SearchKeyList(key.data(), layout_.KeyLength, found);
  if (found) filter_state_->FilteredKeys.erase(filter_state_->FilteredKeys.begin() + static_cast<std::ptrdiff_t>(at));
}

}  // namespace engine

namespace engine {

// Brings the view up to date after the cursor's own edit by checking that one record, where a full
// evaluation would go through the table again.
void TDataCursor::ViewAfterOwnChange(uint32_t number, bool deleted) {
  if (!filter_state_) return;
  ComputeRangeBounds();
  // Without active filters there are no bits or keys to maintain, and a new count is enough.
  if (!filters_active_) {
    RecountVisibleRecords();
    return;
  }
  const int32_t records = static_cast<int32_t>(GetPhysicalRecordCount());
  if (filter_bitmap_.Size() != records) filter_bitmap_.SetSize(records);
  auto& keys = filter_state_->FilteredKeys;
  if (deleted) {
    RemoveRecordVisibility(number);
  } else {
    std::vector<uint8_t> image(record_size_);
    // A record that cannot be loaded is treated like a deleted one and leaves the view.
    if (LoadRecord(number, image.data(), 0)) {
      UpdateRecordVisibility(number, image.data());
      // No old image is at hand, so null is passed and the old entry is found by its record
      // number.
      UpdateFilteredKey(number, nullptr, image.data());
      return;
    }
    RemoveRecordVisibility(number);
  }
  // Reached only when the record has left the view. Its old key is unknown here, so the list is
  // searched by record number.
  if (!keys.empty() && filter_state_->FilteredKeysIndex == index_number_) {
    const uint16_t length = layout_.KeyLength;
    keys.erase(std::remove_if(keys.begin(), keys.end(),
                              [&](const std::vector<uint8_t>& e) { return platform::LoadLE32(e.data() + length) == number; }),
               keys.end());
  }
}

}  // namespace engine
