// The filter requests of a client's cursor: adding a filter from an
// expression tree or one whose test asks the client, dropping, activating
// and deactivating it.
//
// A filter is the cursor's (TDataCursor::AddFilter) and a session handle of
// kind Filter owned by the cursor's handle; the filter carries that handle
// (TFilter::RemoteHandle), and a request finds its filter by it in the
// cursor's list, so a filter the cursor dropped on its own is not found.
//
// A tree from the client is trusted no further than the stream reader
// checks it (expression_stream.h); before it is used its column nodes must
// name fields of the cursor's table with their types, its constants must
// hold the bytes their types read, and its root must be boolean: anything
// else answers 11308.
//
// A callback filter asks the client about each record it evaluates
// (callback kind 1: the record and the filter's handle); a callback left
// unanswered ends the evaluation with 11285 rather than deciding the
// record and waiting again for the next one.
#include <memory>
#include <vector>

#include "engine/cursors/cursor_filters.h"
#include "engine/cursors/data_cursor.h"
#include "engine/cursors/remote/remote_cursor_state.h"
#include "engine/expressions/data_types.h"
#include "engine/expressions/exp_token.h"
#include "engine/expressions/expression_codes.h"
#include "engine/expressions/expression_stream.h"
#include "engine/expressions/expression_tree.h"
#include "engine/foundation/core/data_engine.h"
#include "engine/server/data_server.h"
#include "engine/server/requests/request_context.h"
#include "engine/server/server_session.h"
#include "engine/server/server_thread.h"

namespace engine {

namespace {

// Whether every node of `node` fits the cursor (see the file comment).
bool TreeFitsCursor(const TDataCursor& cursor, const TExpToken* node) {
  if (node == nullptr) return true;
  if (node->Kind == kKindReference) {
    const TFieldDefinition* field =
        node->FieldNumber >= 1 ? cursor.ColumnDefinition(node->FieldNumber) : nullptr;
    if (field == nullptr || field->DataType() != node->DataType) return false;
  } else if (node->Kind == kKindConstant && !node->IsNull) {
    if (node->ValueSize() < FixedValueSize(node->DataType)) return false;
  }
  if (!TreeFitsCursor(cursor, node->Left) || !TreeFitsCursor(cursor, node->Right)) return false;
  for (const TExpToken* argument : node->Arguments) {
    if (!TreeFitsCursor(cursor, argument)) return false;
  }
  return true;
}

// A tree owned until released.
struct TTreeOwner {
  TExpToken* Tree = nullptr;
  ~TTreeOwner() { FreeExpression(Tree); }
};

// The filter of the request's handle on `cursor` (owned by `cursor_handle`);
// null, with `freed_done`, for a filter of the cursor its client freed.
TFilter* RequestedFilter(TRequestContext& context, TDataCursor& cursor, uint32_t cursor_handle, uint32_t& handle,
                         bool freed_done) {
  handle = context.ReadHandle();
  if (freed_done && context.Handles().WasFreed(handle, THandleKind::Filter, cursor_handle)) return nullptr;
  context.Entry(handle, THandleKind::Filter, cursor_handle);
  if (cursor.Opened()) {
    for (const auto& filter : cursor.FilterState().Filters) {
      if (filter->RemoteHandle == handle) return filter.get();
    }
  }
  // The cursor let it go (closed, or dropped them all): the handle goes too.
  context.Handles().Remove(handle);
  context.RaiseInvalidRequest();
}

// The test of a callback filter: a round trip to the client of the request
// being served, under whatever read the evaluation holds.
bool AskClient(uintptr_t handle, uint32_t record_size, const uint8_t* record, uint32_t /*record_number*/) {
  TRequestContext* context = TRequestContext::Current();
  if (context == nullptr) throw std::logic_error("a callback filter evaluated outside a request");
  TServerThread& thread = context->Thread();
  const TBaseThread::TCallbackOutcome outcome = thread.SendCallback(ckFilterRecord, [&](TFrame& frame) {
    frame.WriteParam(record, record_size);
    frame.WriteU32(static_cast<uint32_t>(handle));
  });
  if (outcome != TBaseThread::TCallbackOutcome::kAnswered) {
    thread.Server().Engine().RaiseError(DUVEZE_REMOTECALLBACKERR, {.Message = "filter callback not answered"});
  }
  return thread.Request().ReadBool();
}

// What a filter keeps besides its tree.
constexpr int64_t kFilterBytes = sizeof(TFilter) + 256;

// Registers `filter` of `cursor` under a new handle, charged `memory`;
// drops it when no handle can be had or the account cannot hold it.
uint32_t AddFilterHandle(TRequestContext& context, TDataCursor& cursor, uint32_t cursor_handle, TFilter& filter,
                         int64_t memory) {
  uint32_t handle = 0;
  try {
    handle = context.AddHandle(THandleKind::Filter, &cursor, cursor_handle, memory);
  } catch (...) {
    cursor.DropFilter(&filter);
    throw;
  }
  filter.RemoteHandle = handle;
  return handle;
}

// Reads the option bytes shared by both adds: optimize, evaluate after the
// others, for old clients a parameter no one reads, and a last byte no one
// reads either.
void ReadFilterOptions(TRequestContext& context, bool& optimize, bool& after_others) {
  TFrame& params = context.Params();
  optimize = params.ReadBool();
  after_others = params.ReadBool();
  if (context.ClientVersion() < kVersionNoFilterLegacyParam) params.ReadU32();
  params.ReadU8();
}

// The requests on a filter: the cursor, the client's position and the
// filter's handle; `operation` works on them, and the reply carries the
// cursor state, after the filters' evaluation time `with_time`. With
// `freed_done`, a filter this cursor's client dropped before (the request
// sent again after its reply was lost) is answered as done, without
// `operation`.
template <typename Operation>
void OnRequestedFilter(TRequestContext& context, bool with_time, Operation&& operation, bool freed_done = false) {
  uint32_t cursor_handle = 0, handle = 0;
  TDataCursor& cursor = context.ReadCursor(&cursor_handle);
  context.RestorePosition(cursor);
  TFilter* filter = RequestedFilter(context, cursor, cursor_handle, handle, freed_done);
  if (filter != nullptr) operation(cursor, *filter, handle);
  TFrame& reply = context.BeginReply();
  if (with_time) reply.WriteDouble(cursor.FilterTime());
  WriteCursorState(reply, cursor);
  context.FinishReply();
}

}  // namespace

void HandleAddExprFilter(TRequestContext& context) {
  uint32_t cursor_handle = 0;
  TDataCursor& cursor = context.ReadCursor(&cursor_handle);
  TFrame& params = context.Params();
  const uint32_t length = params.ReadU32();
  std::vector<uint8_t> buffer;
  params.ReadBytes(buffer, params.Remaining());
  if (buffer.size() != length || length == 0) context.RaiseInvalidRequest();
  bool optimize = false, after_others = false;
  ReadFilterOptions(context, optimize, after_others);
  if (!cursor.Opened()) cursor.RaiseError(DUVEZE_TABLEOPEN);
  // The filter's trees (the one read, and what the filter makes of it) are
  // metered as they are built against what the account has left, and
  // charged to the filter's handle.
  TSessionAccount& account = context.Session().Account();
  TNodeMemoryMeter meter(account.Room(TAccountKind::Memory));
  TFilter* filter = nullptr;
  try {
    TTreeOwner tree;
    const bool legacy = context.ClientVersion() <= static_cast<int64_t>(kLegacyKindsPeerVersion);
    if (ReadExpressionFromBuffer(buffer, tree.Tree, legacy) != buffer.size()) context.RaiseInvalidRequest();
    if (legacy) DecodeExpressionKinds(tree.Tree);
    if (tree.Tree == nullptr || tree.Tree->DataType != kTypeBoolean || !TreeFitsCursor(cursor, tree.Tree)) {
      context.RaiseInvalidRequest();
    }
    filter = cursor.AddFilter(0, {}, false, false, optimize, after_others, nullptr, true, tree.Tree);
    tree.Tree = nullptr;  // the filter's now
  } catch (...) {
    if (meter.Refused()) account.RaiseFull(TAccountKind::Memory);
    throw;
  }
  const uint32_t handle = AddFilterHandle(context, cursor, cursor_handle, *filter, kFilterBytes + meter.Net());
  TFrame& reply = context.BeginReply();
  reply.WriteU32(handle);
  reply.WriteU8(filter->OptimizeLevel);
  context.FinishReply();
}

void HandleAddCallbackFilter(TRequestContext& context) {
  uint32_t cursor_handle = 0;
  TDataCursor& cursor = context.ReadCursor(&cursor_handle);
  bool optimize = false, after_others = false;
  ReadFilterOptions(context, optimize, after_others);
  TFilter* filter = cursor.AddFilter(0, {}, false, false, optimize, after_others, &AskClient, false, nullptr);
  const uint32_t handle = AddFilterHandle(context, cursor, cursor_handle, *filter, kFilterBytes);
  filter->UserData = handle;
  TFrame& reply = context.BeginReply();
  reply.WriteU32(handle);
  context.FinishReply();
}

void HandleDropFilter(TRequestContext& context) {
  OnRequestedFilter(
      context, false,
      [&](TDataCursor& cursor, TFilter& filter, uint32_t handle) {
        cursor.DropFilter(&filter);
        context.Handles().Free(handle);
      },
      true);
}

void HandleActivateFilter(TRequestContext& context) {
  OnRequestedFilter(context, context.ClientVersion() >= kVersionFilterState,
                    [](TDataCursor& cursor, TFilter& filter, uint32_t) { cursor.ActivateFilter(&filter); });
}

void HandleDeactivateFilter(TRequestContext& context) {
  OnRequestedFilter(context, false,
                    [](TDataCursor& cursor, TFilter& filter, uint32_t) { cursor.DeactivateFilter(&filter); });
}

}  // namespace engine
