/*
 * Looks up what a statement kind needs and may keep in a constant table indexed by the kind's
 * number. Compile-time checks walk that table and stop the build when its length or order departs
 * from the kinds, or when a row that keeps something asks for the wrong rights. The lookup can
 * therefore index directly and tests only the upper bound at run time.
 */
#include "engine/sql/statement_rights.h"

#include <iterator>

namespace engine {

namespace {

struct TStatementRow {
  // Read only by the order check; the lookup goes by position.
  TStatementKind Kind;
  TStatementRights Rights;
};

constexpr uint32_t kNone = 0;
// Names for the two values of OnStatementDatabase, so that a row shows where its right is asked.
constexpr bool kTables = false;
constexpr bool kDatabase = true;

// One row per kind, in kind order.
constexpr TStatementRow kStatementRows[] = {
    {kStatementNone, {kNone, kTables, kHoldsNothing}},
    {kStatementSelect, {RightBit(drRead), kTables, kHoldsNothing}},
    {kStatementInsert, {RightBit(drInsert), kTables, kHoldsNothing}},
    {kStatementUpdate, {RightBit(drUpdate), kTables, kHoldsNothing}},
    {kStatementDelete, {RightBit(drDelete), kTables, kHoldsNothing}},
    {kStatementCreateTable, {RightBit(drCreate), kTables, kHoldsNothing}},
    {kStatementAlterTable, {RightBit(drAlter), kTables, kHoldsNothing}},
    {kStatementEmptyTable, {RightBit(drDelete), kTables, kHoldsNothing}},
    {kStatementOptimizeTable, {RightBit(drMaintain), kTables, kHoldsNothing}},
    {kStatementExportTable, {RightBit(drRead), kTables, kHoldsNothing}},
    {kStatementImportTable, {RightBit(drInsert), kTables, kHoldsNothing}},
    {kStatementVerifyTable, {RightBit(drMaintain), kTables, kHoldsNothing}},
    {kStatementRepairTable, {RightBit(drMaintain), kTables, kHoldsNothing}},
    {kStatementUpgradeTable, {RightBit(drMaintain), kTables, kHoldsNothing}},
    {kStatementDropTable, {RightBit(drDrop), kTables, kHoldsNothing}},
    {kStatementRenameTable, {RightBit(drRename), kTables, kHoldsNothing}},
    {kStatementCreateIndex, {RightBit(drCreate), kTables, kHoldsNothing}},
    {kStatementDropIndex, {RightBit(drDrop), kTables, kHoldsNothing}},
    // A transaction keeps every other transaction of the database out and
    // the rows it changes locked until it ends.
    {kStatementStartTransaction, {kRowChangeRights, kDatabase, kHoldTransaction}},
    {kStatementRollback, {kNone, kDatabase, kHoldsNothing}},
    {kStatementCommit, {kNone, kDatabase, kHoldsNothing}},
    {kStatementBackup, {RightBit(drBackup), kDatabase, kHoldsNothing}},
    {kStatementRestore, {RightBit(drRestore), kDatabase, kHoldsNothing}},
};

// Two swapped rows would give each kind the other's rights, which the length check alone would not
// notice.
constexpr bool RowsInKindOrder() {
  for (size_t i = 0; i < std::size(kStatementRows); ++i) {
    if (kStatementRows[i].Kind != i) return false;
  }
  return true;
}
static_assert(std::size(kStatementRows) == kLastStatementKind + 1, "every statement kind needs its row");
static_assert(RowsInKindOrder());

// What a kept hold asks: a right that changes rows and nothing else.
constexpr bool HoldsNeedARowRight() {
  for (const TStatementRow& row : kStatementRows) {
    const TStatementRights& rights = row.Rights;
    // Needs is met by any one of its bits, so a single bit outside the mask is refused: Insert
    // with Create is 2 | 16 = 18, and 18 & ~14 leaves 16. Zero is tested apart because it would
    // pass the mask.
    if (rights.Holds != kHoldsNothing && (rights.Needs == 0 || (rights.Needs & ~kRowChangeRights) != 0)) return false;
  }
  return true;
}
static_assert(HoldsNeedARowRight());

}  // namespace

TStatementRights StatementRights(TStatementKind kind) {
  // A kind is a whole byte, so 23 to 255 must be caught before they index past the 23 rows.
  if (kind > kLastStatementKind) return {kAllDatabaseRights, kDatabase, kHoldsNothing};
  return kStatementRows[kind].Rights;
}

}  // namespace engine
