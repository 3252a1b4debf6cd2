// Execution of a prepared statement block.
//
// ExecuteStatement executes the block's sub-queries and set-operation
// members first, then the block by its kind, and records the execution
// time in seconds. `result` is the result cursor of a SELECT and null for
// every other kind. Errors of the table operations pass through; the
// statement's own errors are engine error 11950. Not thread-safe.
#pragma once

namespace engine {

class TDataCursor;
class TDataQuery;

void ExecuteStatement(TDataQuery& block, TDataCursor*& result);

}  // namespace engine
