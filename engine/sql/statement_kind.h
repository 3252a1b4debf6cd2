// `TStatementKind`: what one SQL statement does, one byte. The numbers are
// kept in query blocks and travel to clients after a remote prepare, so
// they never change. 0 is a block not parsed yet; 21 and 22 have names but
// no text selects them.
#pragma once

#include <cstdint>
#include <string_view>

namespace engine {

using TStatementKind = uint8_t;

inline constexpr TStatementKind kStatementNone = 0;
inline constexpr TStatementKind kStatementSelect = 1;
inline constexpr TStatementKind kStatementInsert = 2;
inline constexpr TStatementKind kStatementUpdate = 3;
inline constexpr TStatementKind kStatementDelete = 4;
inline constexpr TStatementKind kStatementCreateTable = 5;
inline constexpr TStatementKind kStatementAlterTable = 6;
inline constexpr TStatementKind kStatementEmptyTable = 7;
inline constexpr TStatementKind kStatementOptimizeTable = 8;
inline constexpr TStatementKind kStatementExportTable = 9;
inline constexpr TStatementKind kStatementImportTable = 10;
inline constexpr TStatementKind kStatementVerifyTable = 11;
inline constexpr TStatementKind kStatementRepairTable = 12;
inline constexpr TStatementKind kStatementUpgradeTable = 13;
inline constexpr TStatementKind kStatementDropTable = 14;
inline constexpr TStatementKind kStatementRenameTable = 15;
inline constexpr TStatementKind kStatementCreateIndex = 16;
inline constexpr TStatementKind kStatementDropIndex = 17;
inline constexpr TStatementKind kStatementStartTransaction = 18;
inline constexpr TStatementKind kStatementRollback = 19;
inline constexpr TStatementKind kStatementCommit = 20;
inline constexpr TStatementKind kStatementBackup = 21;
inline constexpr TStatementKind kStatementRestore = 22;
// The highest kind: a kind added after it moves this, and the tables kept
// by kind (names, rights: statement_rights.h) then fail to build until
// they have its row.
inline constexpr TStatementKind kLastStatementKind = kStatementRestore;

// "SELECT", "CREATE TABLE", ...; "UNKNOWN" for 0 and for any value above 22.
std::string_view StatementKindName(TStatementKind kind);

}  // namespace engine
