/*
 * Runs SQL through preparation, and in one helper through execution, and turns the outcome into
 * plain strings that tests compare whole. PrepareTest::Prepare parses into the block of
 * statement_, prepares it and hands it to DumpPrepared, which uses DumpJoins for the sources and
 * calls itself for nested blocks; engine errors come back as text starting with "!". SetUp has to
 * run before tables are made or SQL is prepared, since it sets directory_ and statement_.
 * UseDirectory replaces those two together, so new tables and bare table names keep meeting in the
 * same folder.
 */
#include "engine/sql/tests/prepare_test_support.h"

#include <filesystem>
#include <sstream>

#include "engine/expressions/expression_text.h"
#include "engine/foundation/errors/engine_error.h"
#include "engine/foundation/errors/error_codes.h"
#include "engine/sql/prepare/statement_preparation.h"
#include "engine/cursors/data_cursor.h"

namespace engine::testing {

namespace {

const char* JoinTypeName(uint8_t type) {
  switch (type) {
    case kJoinCartesian: return "cross";
    case kJoinInner: return "inner";
    case kJoinLeftOuter: return "left";
    default: return "right";
  }
}

// The depth must not be negative: the cast would turn it into a huge length. Depth 2 gives four
// spaces.
std::string Indent(int depth) { return std::string(static_cast<size_t>(depth) * 2, ' '); }

}  // namespace

std::string ExecuteStatement(TQueryStatement& statement, const std::string& sql, int32_t& rows) {
  try {
    statement.Prepare(sql);
    TDataCursor* result = nullptr;
    std::string plan;
    // The three empty arguments are the parameter descriptors, the value record and the BLOB list,
    // so values for ? markers cannot be passed through this helper.
    statement.Execute(result, {}, {}, {}, false, plan);
    rows = statement.RowsAffected();
    return "";
  } catch (const EDUVEZEEngineError& e) {
    return "!" + std::to_string(e.ErrorCode) + " " + e.ContextMessage;
  }
}

// An inner join of a and b on a condition comes out as "a@1 >inner b(...);", with a residual
// condition, if there is one, placed before the semicolon.
std::string DumpJoins(const TDataQuery& block) {
  std::ostringstream out;
  for (const auto& table : block.SourceTables) {
    out << table->CorrelationName() << '@' << table->Position;
    for (const auto& join : table->Joins) {
      out << " >" << JoinTypeName(join->JoinType) << ' ' << join->JoinedTable->CorrelationName();
      if (join->Condition != nullptr) out << '(' << ExpressionToSQL(join->Condition) << ')';
    }
    if (table->ResidualCondition != nullptr) out << " residual(" << ExpressionToSQL(table->ResidualCondition) << ')';
    out << ';';
  }
  return out.str();
}

// Parts that preparation left unset print no line, but "joins:" appears even without sources.
// DELETE FROM t WHERE a = 1 gives "DELETE", then "joins: t@1;" and "where: a = 1", both indented
// by two spaces.
std::string DumpPrepared(const TDataQuery& block, int depth) {
  std::ostringstream out;
  out << Indent(depth) << StatementKindName(block.StatementKind);
  if (block.StatementKind == kStatementSelect) out << (block.ResultIsLive ? " live" : " canned");
  out << '\n';
  out << Indent(depth + 1) << "joins: " << DumpJoins(block) << '\n';
  if (block.Where != nullptr) out << Indent(depth + 1) << "where: " << ExpressionToSQL(block.Where) << '\n';
  if (block.ScanExpression != nullptr) {
    out << Indent(depth + 1) << "scan: " << ExpressionToSQL(block.ScanExpression) << '\n';
  }
  for (const auto& field : block.ResultFields) {
    out << Indent(depth + 1) << "column " << field->ResultColumnNumber << ": " << field->DisplayName << " type "
        << int(field->ResultDataType) << " size " << field->ResultSize;
    if (field->SourceTable != nullptr) {
      out << " from " << field->SourceTable->CorrelationName() << '.' << field->FieldNumber;
    }
    if (field->Hidden) out << " hidden";
    out << '\n';
  }
  // The field and index definitions below are read through the cursor, so it has to be open.
  if (block.ResultCursor != nullptr && block.ResultIsLive == 0 && block.ResultCursor->Opened()) {
    TDataCursor& result = *block.ResultCursor;
    out << Indent(depth + 1) << "result:";
    for (uint16_t n = 1; n <= result.FieldCount(); ++n) {
      const TFieldDefinition& field = result.GetFieldDesc(n).Definition;
      out << ' ' << field.Name() << '/' << int(field.DataType());
    }
    out << '\n';
    const uint8_t last = result.GetIndexCount();
    // The index count serves as the last slot number, because slot 0 is the primary index: with
    // two secondary indexes, slots 0, 1 and 2 are visited. The bound of 31 also ends the loop if
    // the count were 255, where i <= last could never fail.
    for (uint8_t i = 0; i <= last && i < 31; ++i) {
      const TIndexDefinition& index = result.GetIndexDef(i);
      if (index.FieldCount() == 0) continue;
      out << Indent(depth + 1) << "index " << (i == 0 ? std::string("primary") : index.Name()) << ':';
      for (uint8_t k = 0; k < index.FieldCount(); ++k) {
        out << ' ' << index.FieldNumber(k) << (index.FieldDescending(k) ? " desc" : "");
      }
      if (index.CaseInsensitive()) out << " nocase";
      if (index.Unique()) out << " unique";
      out << '\n';
    }
  }
  for (size_t i = 0; i < block.UpdateFields.size(); ++i) {
    const TUpdateField& field = *block.UpdateFields[i];
    out << Indent(depth + 1) << "set " << field.ColumnName << '.' << field.FieldNumber << " type "
        << int(field.DataType);
    // Values pair with fields by position; a field beyond the end of the values prints without " =
    // ".
    if (i < block.UpdateValues.size()) out << " = " << ExpressionToSQL(block.UpdateValues[i]->Value);
    out << '\n';
  }
  if (block.OrderByIndexed) out << Indent(depth + 1) << "order by index " << int(block.OrderingIndex) << '\n';
  if (block.SingleRowShortcut) out << Indent(depth + 1) << "single row\n";
  // Sub-queries and set members both print one level deeper and carry no label, so their order
  // here is what tells them apart.
  for (const auto& sub : block.SubQueries) out << DumpPrepared(*sub, depth + 1);
  for (const auto& member : block.SetMembers) out << DumpPrepared(*member, depth + 1);
  return out.str();
}

void PrepareTest::SetUp() {
  session_ = &engine_->AddSession();
  directory_ = &Open(*session_);
  session_->SetPrivateDir(dir_.path());
  statement_ = std::make_unique<SessionStatement>(*session_, dir_.path());
  SetDataEngine(&*engine_);
}

void PrepareTest::TearDown() {
  // The statement holds a plain pointer to the session, so it is freed here while the engine and
  // its session still exist.
  statement_.reset();
  SetDataEngine(&*engine_);
}

// Entries of `indexed` must lie between 1 and the number of fields, as each is used as
// fields[field - 1] without a check.
void PrepareTest::MakeTable(const std::string& name, std::vector<TFieldDefinition> fields,
                            std::vector<uint16_t> indexed) {
  fields = LaidOut(std::move(fields));
  TTableIndexes indexes = DefaultIndexes();
  uint8_t slot = 0;
  for (uint16_t field : indexed) {
    TIndexDefinition index;
    index.SetName("By" + fields[field - 1].Name());
    index.SetFieldNumber(0, field);
    index.SetFieldCount(1);
    index.SetKeyLength(static_cast<uint16_t>(fields[field - 1].PhysicalSize() + 1 + 4));
    // Slot 0 keeps the default primary index, so the first secondary one goes to slot 1 and slot
    // ends up equal to the count stored below.
    indexes.Places[++slot] = index;
  }
  indexes.SecondaryCount = slot;
  TDataTable& table = directory_->CreateTable(name, false, fields, indexes, {});
  directory_->CloseTable(&table, false, false, false, false);
}

void PrepareTest::MakeCleanupTables(bool index_computer_id) {
  MakeTable("computers", {Field("id", 6), Field("Computer_name", 1, 40), Field("MyVer", 6)},
            index_computer_id ? std::vector<uint16_t>{1} : std::vector<uint16_t>{});
  MakeTable("computer_hardware", {Field("computer_id", 6), Field("cpu", 1, 40)});
  MakeTable("link_computer_software_registry", {Field("computer_id", 6), Field("software_id", 6)});
}

void PrepareTest::MakeJoinTables(const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    MakeTable(name, {Field("id", 6), Field("x", 6), Field("y", 6), Field("z", 6), Field("name", 1, 20)}, {1});
  }
}

std::string PrepareTest::Prepare(const std::string& sql, bool live) {
  try {
    TDataQuery& block = statement_->Parse(sql);
    // The request has to be set between the two calls: Parse hands over the block, and
    // PrepareStatement is what acts on it.
    if (live) block.LiveRequest = 1;
    PrepareStatement(block);
    return DumpPrepared(block);
  } catch (const EDUVEZEEngineError& e) {
    std::string prefix = e.ErrorCode == DUVEZE_SQLPARSE ? "! " : "!" + std::to_string(e.ErrorCode) + " ";
    return prefix + e.ContextMessage + " @" + std::to_string(e.Line) + ":" + std::to_string(e.Column);
  }
}

void PrepareTest::UseDirectory(const std::string& name) {
  const std::string path = dir_ / name;
  std::filesystem::create_directories(path);
  directory_ = &session_->OpenDirectory(name, path, false, false, false);
  // A SessionStatement takes its path at construction, so a new folder needs a new statement.
  statement_ = std::make_unique<SessionStatement>(*session_, path);
  SetDataEngine(&*engine_);
}

// Counts for the current directory_ alone; after UseDirectory the earlier directory no longer
// enters the number.
size_t PrepareTest::OpenTables() const { return directory_->CursorCount(); }

}  // namespace engine::testing
