// Plan text: line wrapping, the plan words, and the sections a block
// writes around its execution (header, tables involved, WHERE heading,
// scan expression, join description, footer).
#include "engine/sql/plan_text.h"

#include <charconv>
#include <system_error>
#include <string>

#include "engine/cursors/data_cursor.h"
#include "engine/expressions/expression_text.h"
#include "engine/expressions/tree_walkers.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_owner.h"

namespace engine {

namespace {

// A break goes after one of these characters, so a comma or hyphen stays at the end of the upper
// line instead of opening the next one.
bool IsBreakCharacter(char c) { return c == ' ' || c == ',' || c == '-' || c == '\r' || c == '\n'; }

const char* const kTextSearchNote =
    "NOTE: Optimized TEXTSEARCH() conditions do not use statistics and will show zero (0) for any I/O costs";
const char* const kNotNote =
    "NOTE: Using a NOT operator will force an optimized condition to be partially-optimized due to the need for "
    "an additional record scan to remove deleted records";

// Only the end is trimmed; leading blanks and inner line ends stay. Text made up of blanks alone
// gives an empty string.
std::string RightTrimmed(std::string_view text) {
  size_t end = text.size();
  while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\r' ||
                     text[end - 1] == '\n')) {
    --end;
  }
  return std::string(text.substr(0, end));
}

}  // namespace

// Copies the text once, character by character. Both positions are offsets into `out`, not into
// `line`, because every inserted CR LF shifts the two apart.
std::string WrapPlanLine(std::string_view line) {
  std::string out;
  // Two characters per 80 is size / 40, so 160 characters reserve 166. Early breaks can need more,
  // and the string then grows by itself.
  out.reserve(line.size() + line.size() / 40 + 2);
  size_t line_start = 0;   // in `out`: where the current line begins
  size_t last_break = 0;   // in `out`: just after the last break character of the line; 0 none
  for (const char c : line) {
    // Tested before the width, so a full line followed by its own line end gets no second break.
    // CR LF passes here twice, which just restarts the empty line.
    if (c == '\r' || c == '\n') {
      out.push_back(c);
      line_start = out.size();
      last_break = 0;
      continue;
    }
    // Tested before the character is added: a line of exactly 80 characters stays whole, and only
    // an 81st causes a break.
    if (out.size() - line_start == kPlanLineWidth) {
      // The line is full: break after its last break character, else cut.
      const size_t at = last_break > line_start ? last_break : out.size();
      // With the last break character 75th on a full line, CR LF goes in at offset 75 of that
      // line. The new line starts at 77 and already holds the five characters carried down.
      out.insert(at, "\r\n");
      line_start = at + 2;
      // The characters carried down all came after the last break character, so the new line has
      // none yet.
      last_break = 0;
    }
    out.push_back(c);
    if (IsBreakCharacter(c)) last_break = out.size();
  }
  return out;
}

std::string_view OptimizationLevelText(uint8_t level) {
  switch (level) {
    case 2: return "OPTIMIZED";
    case 1: return "PARTIALLY-OPTIMIZED";
    default: return "UN-OPTIMIZED";
  }
}

// Types 2 and 3 share one wording, and any value not listed, 1 included, reads as INNER JOIN.
std::string_view JoinTypeText(uint8_t type) {
  switch (type) {
    case 0: return "CARTESIAN JOIN";
    case 2:
    case 3: return "LEFT OUTER JOIN";
    default: return "INNER JOIN";
  }
}

std::string_view SetOperatorText(uint8_t operation) {
  switch (operation) {
    case 1: return "UNION";
    case 2: return "UNION ALL";
    case 3: return "INTERSECT";
    case 4: return "INTERSECT ALL";
    case 5: return "EXCEPT";
    case 6: return "EXCEPT ALL";
    default: return "";
  }
}

std::string PlanSecondsText(double seconds) {
  // Negative zero also compares equal to 0, so it prints "0" and not "-0".
  if (seconds == 0) return "0";
  // The shortest digits that read back as the same value, in plain
  // decimals: 20 seconds is "20", never "2e+01".
  char buffer[400];
  // No precision is passed, which is what selects the shortest digits. Plain decimals can run past
  // 300 characters for very large or very small doubles, hence the wide buffer.
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed);
  if (error != std::errc()) return "0";
  // to_chars writes no terminating zero, so the string must be built from the two pointers.
  return std::string(buffer, end);
}

// The wrapped text goes to the owner in one call, even when it now holds several lines. A block
// without an owner drops it.
void TDataQuery::AddPlanLine(std::string_view line) {
  if (Owner != nullptr) Owner->AddPlanLine(WrapPlanLine(line));
}

// The heading depends on the block's place: a top block outside a set operation gets the statement
// banner, a set operation names its operator, and anything else is a sub-query. Unlike the section
// writers below, header and footer do not test PlanRequested themselves.
void TDataQuery::WritePlanHeader() {
  // A rule of kPlanLineWidth characters is the longest that WrapPlanLine leaves in one piece; a
  // longer one would be split.
  const std::string equals(kPlanLineWidth, '=');
  const std::string dashes(kPlanLineWidth, '-');
  if (BlockRole == kBlockRoleTop && SetOperation == kSetNone) {
    AddPlanLine(equals);
    AddPlanLine("SQL statement (Executed with 4.25 Build 1)");
    AddPlanLine(equals);
  } else if (SetOperation != kSetNone) {
    AddPlanLine(dashes);
    AddPlanLine(std::string(SetOperatorText(SetOperation)) + " query");
    AddPlanLine(dashes);
  } else {
    AddPlanLine(dashes);
    AddPlanLine("Sub-query");
    AddPlanLine(dashes);
  }
  AddPlanLine("");
  AddPlanLine(RightTrimmed(Text));
  AddPlanLine("");
}

void TDataQuery::WritePlanFooter() {
  // Must stay the same test as in WritePlanHeader, so that a block opened with the statement
  // banner is the one closed with the row count and time.
  if (BlockRole == kBlockRoleTop && SetOperation == kSetNone) {
    const std::string equals(kPlanLineWidth, '=');
    AddPlanLine(equals);
    AddPlanLine(">>>>> " + std::to_string(RowsAffected) + " rows affected in " + PlanSecondsText(ExecutionTime) +
                " seconds");
    AddPlanLine(equals);
    return;
  }
  AddPlanLine(std::string(kPlanLineWidth, '-'));
  AddPlanLine("");
}

void TDataQuery::PlanTablesInvolved() {
  if (!PlanRequested()) return;
  AddPlanLine("Tables Involved");
  // The underline is as long as its heading, here 15 characters; the other sections follow the
  // same rule, so a changed heading needs a new count.
  AddPlanLine(std::string(15, '-'));
  AddPlanLine("");
  for (const auto& source : SourceTables) {
    // The mode and row count are read through the source's cursor, so a table that is not open is
    // left out of the list.
    if (!source->IsOpen()) continue;
    const std::string mode = source->Cursor->Exclusive ? "exclusive" : "shared";
    AddPlanLine(std::string(source->TableName()) + " (" + source->CorrelationName() + ") table opened " + mode +
                ", has " + std::to_string(source->Cursor->GetRecordCount()) + " rows");
  }
  AddPlanLine("");
}

void TDataQuery::WriteWhereHeading() {
  if (!PlanRequested()) return;
  AddPlanLine("WHERE Clause Execution");
  AddPlanLine(std::string(22, '-'));
  AddPlanLine("");
  if (ContainsTextSearch(Where)) {
    AddPlanLine(kTextSearchNote);
    AddPlanLine("");
  }
  if (ContainsNotOperator(Where)) {
    AddPlanLine(kNotNote);
    AddPlanLine("");
  }
}

void TDataQuery::WriteScanExpressionPlan() {
  // The null test guards ExpressionToSQL below, and the section, heading included, is left out
  // when there is no expression to show.
  if (ScanExpressionPresent == 0 || ScanExpression == nullptr || !PlanRequested()) return;
  AddPlanLine("Scan Expression Execution");
  AddPlanLine(std::string(25, '-'));
  AddPlanLine("");
  AddPlanLine("The expression:");
  AddPlanLine("");
  AddPlanLine(ExpressionToSQL(ScanExpression));
  AddPlanLine("");
  AddPlanLine("is UN-OPTIMIZED and will be applied to each candidate row in the result set as the result set is "
              "generated");
  AddPlanLine("");
}

// Returns one text for the whole join tree: a sentence for the driver table, then a paragraph for
// each join of each source, in SourceTables order. Without a driver and joins it is empty.
std::string TDataQuery::JoinDescription() const {
  const TSourceTable* driver = DriverTable();
  std::string text;
  if (driver != nullptr) {
    text = "The driver table is the " + std::string(driver->TableName()) + " table (" + driver->CorrelationName() +
           ")";
  }
  for (const auto& source : SourceTables) {
    for (const auto& join : source->Joins) {
      const TSourceTable& joined = *join->JoinedTable;
      text += "\r\n\r\nThe " + std::string(source->TableName()) + " table (" + source->CorrelationName() +
              ") is joined to the " + std::string(joined.TableName()) + " table (" + joined.CorrelationName() + ")";
      const bool condition = join->Condition != nullptr;
      const bool residual = joined.ResidualCondition != nullptr;
      // The condition belongs to the join, the residual to the joined table. With neither, the
      // words are CARTESIAN JOIN whatever JoinType holds, so a type 2 join without conditions
      // reads that way too.
      if (!condition && !residual) {
        text += " with a CARTESIAN JOIN";
        continue;
      }
      text += " with the " + std::string(JoinTypeText(join->JoinType)) + " expression:\r\n\r\n";
      if (condition) text += ExpressionToSQL(join->Condition);
      if (condition && residual) text += " AND ";
      if (residual) text += ExpressionToSQL(joined.ResidualCondition);
    }
  }
  return text;
}

void TDataQuery::PlanResultSetGeneration() {
  if (!PlanRequested()) return;
  AddPlanLine("Result Set Generation");
  AddPlanLine(std::string(21, '-'));
  AddPlanLine("");
  const TSourceTable* driver = DriverTable();
  const std::string table = driver != nullptr ? std::string(driver->TableName()) : std::string();
  std::string order_line = "Result set will be in physical record order for the table " + table;
  // The secondary index name comes from the driver's cursor, so the driver must be open; otherwise
  // the physical order sentence stands.
  if (OrderByIndexed != 0 && driver != nullptr && driver->IsOpen()) {
    order_line = OrderingIndex == 0 ? "Result set will be ordered by the primary index for the table " + table
                                    : "Result set will be ordered by the secondary index " +
                                          driver->Cursor->GetIndexDef(OrderingIndex).Name() + " for the table " +
                                          table;
  }
  // A live result ends here, so grouping, DISTINCT, temporary index and set operation lines appear
  // for canned results only.
  if (ResultIsLive != 0) {
    AddPlanLine("Result set will be live");
    AddPlanLine("");
    AddPlanLine("Result set will consist of one or more rows");
    AddPlanLine("");
    AddPlanLine(order_line);
    AddPlanLine("");
    return;
  }
  AddPlanLine("Result set will be canned");
  AddPlanLine("");
  const bool grouped = GroupByPresent != 0 && !GroupByFields.empty();
  if (grouped) {
    AddPlanLine("Result set will consist of one or more grouped rows");
    AddPlanLine("");
    AddPlanLine("Result set will be grouped by the following column(s) using a temporary index:");
    AddPlanLine("");
    for (const auto& field : GroupByFields) {
      const size_t column = field->ResultColumn;
      // ResultColumn counts from 1, so 2 shows ResultFields[1]. Zero or a number past the last
      // result field falls back to the name held in the grouping entry.
      AddPlanLine(column >= 1 && column <= ResultFields.size() ? ResultFields[column - 1]->DisplayName
                                                               : field->ColumnName);
    }
    AddPlanLine("");
    // Reached only for a grouped result, so a HAVING expression without GROUP BY fields gets no
    // entry here.
    if (HavingPresent != 0 && Having != nullptr) {
      AddPlanLine("The expression:");
      AddPlanLine("");
      AddPlanLine(ExpressionToSQL(Having));
      AddPlanLine("");
      AddPlanLine("will be applied to each grouped row in the result set after the result set is generated");
      AddPlanLine("");
    }
  } else if (HasAggregateColumns != 0) {
    // Aggregates are tested before DISTINCT: a query with both is described as one grouped row,
    // with no line about removing duplicates.
    AddPlanLine("Result set will consist of one grouped row");
    AddPlanLine("");
  } else if (Distinct != 0) {
    AddPlanLine("Result set will consist of one or more distinct rows");
    AddPlanLine("");
    AddPlanLine("Duplicate result set rows will be removed using a temporary index on all of the result set columns");
    AddPlanLine("");
  } else {
    AddPlanLine("Result set will consist of one or more rows");
    AddPlanLine("");
  }
  if (OrderByPresent != 0 && OrderByIndexed != 0) {
    AddPlanLine(order_line);
    AddPlanLine("");
  } else if (OrderByPresent != 0) {
    AddPlanLine(CaseInsensitiveOrder != 0
                    ? "Result set will be ordered by the following column(s) using a case-insensitive temporary index:"
                    : "Result set will be ordered by the following column(s) using a case-sensitive temporary index:");
    AddPlanLine("");
    // The sort columns are read back from index 0 of the result cursor, not from the statement. If
    // that cursor is not open, only the heading above is written.
    if (ResultCursor != nullptr && ResultCursor->Opened()) {
      const TIndexDefinition& index = ResultCursor->GetIndexDef(0);
      for (uint8_t k = 0; k < index.FieldCount(); ++k) {
        const uint16_t number = index.FieldNumber(k);
        // Index entries on these two field numbers are passed over, so the list shows only the
        // remaining sort columns.
        if (number == kRecordIDFieldNumber || number == kRecordHashFieldNumber) continue;
        AddPlanLine(ResultCursor->GetFieldDesc(number).Definition.Name() + " " +
                    (index.FieldDescending(k) ? "DESC" : "ASC"));
      }
    }
    AddPlanLine("");
  } else if (grouped) {
    // Reached only without ORDER BY, where the grouping's own index settles the row order.
    AddPlanLine("Result set will be ordered by the temporary index created for the grouping");
    AddPlanLine("");
  }
  if (!SetMembers.empty()) {
    AddPlanLine("Result set will be merged with another result set by the UNION, INTERSECT, or EXCEPT operations, "
                "and any distinct merging will use a temporary index");
    AddPlanLine("");
  }
}

// Shared by the join filters: the notes of a condition's plan entry.
void WriteConditionNotes(TDataQuery& block, const TExpToken* condition) {
  // The two tests are independent, so a condition with both features gets both notes, TEXTSEARCH
  // first, as in WriteWhereHeading.
  if (ContainsTextSearch(condition)) {
    block.AddPlanLine(kTextSearchNote);
    block.AddPlanLine("");
  }
  if (ContainsNotOperator(condition)) {
    block.AddPlanLine(kNotNote);
    block.AddPlanLine("");
  }
}

}  // namespace engine
