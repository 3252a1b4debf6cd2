// Preparation of parsed statements: the dispatcher and the column resolver
// it installs in the statement's verifier.
//
// PrepareStatement prepares a block's sub-queries first, then its
// set-operation members, then the block by its statement kind. A failure
// raises (11949 through the verifier, or the engine's open errors) and
// leaves the block partly prepared; the statement frees it. Not
// thread-safe: a block is used by its statement's thread.
#pragma once

#include <string_view>

#include "engine/expressions/exp_token.h"
#include "engine/expressions/expression_context.h"
// The rule for the names of files a server's client gives (EXPORT, IMPORT).
#include "engine/storage/database_files.h"

namespace engine {

class TDataQuery;

void PrepareStatement(TDataQuery& block);

// The source-column resolver: looks the reference up among the sources of
// the block `data` (a TDataQuery), then of its enclosing blocks, and takes
// the field's type, size, scale and number and the source's correlation
// name. The IN operand of a sub-query takes the sub-query's first result
// column's type.
bool ResolveQueryColumn(TQueryBlock* data, TExpToken& node);
// The resolver of values that may read no column: resolves nothing.
bool ResolveNoColumn(TQueryBlock* data, TExpToken& node);

}  // namespace engine
