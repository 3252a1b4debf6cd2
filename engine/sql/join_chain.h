// Walks over a block's join tree shared by the WHERE optimiser, the join
// ordering and the join filters. The tree is the one the preparation left:
// every table but the driver is the joined table of exactly one join.
#pragma once

#include <vector>

#include "engine/expressions/exp_token.h"
#include "engine/sql/data_query.h"
#include "engine/sql/source_table.h"

namespace engine {

// The join leading to `table`; null for the driver.
TJoin* ParentJoin(const TDataQuery& block, const TSourceTable& table);
// Whether `table`, or a table above it reached through INNER joins, is the
// target of a LEFT OUTER join: its rows may stand unmatched.
bool BelowLeftOuterJoin(const TDataQuery& block, const TSourceTable& table);
// Whether any source has a join.
bool BlockHasJoins(const TDataQuery& block);
// The order in which the row loop binds the tables: depth first from the
// driver, each table's joins in their order. A table is listed once.
std::vector<TSourceTable*> BindingOrder(const TDataQuery& block);
// Whether the tree holds a node that reads another block's rows or asks a
// sub-query (IN or NOT IN over a SELECT). Such a tree is never a cursor
// filter: a filter's evaluator reads the filtered record only.
bool HoldsSubQuery(const TExpToken* tree);
// The AND-ed parts of `tree`, left to right. With `detach` the AND nodes
// are freed and each part is cut loose (its parent cleared); else the
// parts stay nodes inside the tree.
void CollectAndParts(TExpToken* tree, std::vector<TExpToken*>& parts, bool detach = false);
// Whether every column `tree` reads belongs to `table`, by the table its
// references were verified against (a sub-query's WHERE can read the rows
// of the blocks around it). Such a tree can be a filter on `table`'s
// cursor, whose evaluator reads the filtered record only.
bool ReadsOnly(const TExpToken* tree, const TSourceTable* table, uint32_t depth = 0);
// The sources of `block` the column references of `tree` belong to, in
// order of appearance, each once.
std::vector<TSourceTable*> ReferencedTables(const TDataQuery& block, const TExpToken* tree);

}  // namespace engine
