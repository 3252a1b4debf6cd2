/*
 * Builds tables from differential descriptions, runs SQL over them and turns the results into
 * canonical text rows, so that two engines' answers can be compared cell by cell. Load fills the
 * tables first. Query then prepares a statement, keeps it in the fixture and hands over to Rerun,
 * which packs the parameters, executes and has ReadResult decode the cursor. Because the statement
 * outlives the call, Rerun can execute it again with other values without a new prepare. Engine
 * errors come back as text beside an empty row set, so a test can compare failures too.
 */
#include "engine/sql/tests/differential_run.h"

#include <algorithm>
#include <cstring>

#include "engine/cursors/data_cursor.h"
#include "engine/expressions/data_types.h"
#include "engine/foundation/errors/engine_error.h"
#include "engine/foundation/values/scalar.h"
#include "engine/sql/data_query.h"
#include "platform/bcd.h"

namespace engine::testing {

// The same `indexed` list goes to each table, so its field numbers must make sense for all of
// them. Cells map to fields by position, cell 0 to field 1, and a row must not have more cells
// than its table has columns.
void DifferentialRun::Load(const std::vector<differential::Table>& tables, const std::vector<uint16_t>& indexed) {
  for (const differential::Table& table : tables) {
    std::vector<TFieldDefinition> fields;
    for (const differential::Column& column : table.columns) {
      switch (column.kind) {
        case differential::Kind::kInteger:
          fields.push_back(Field(column.name, 6));
          break;
        case differential::Kind::kFloat:
          fields.push_back(Field(column.name, 7));
          break;
        case differential::Kind::kText:
          fields.push_back(Field(column.name, 1, 8));
          break;
      }
    }
    MakeTable(table.name, fields, indexed);
    TDataCursor cursor(*directory_, false);
    cursor.SetTableName(table.name);
    cursor.OpenCursor(false);
    std::vector<uint8_t> record(cursor.RecordSize());
    for (const auto& row : table.rows) {
      // One buffer serves all rows; without this reset, a row with fewer cells would keep values
      // from the row before.
      cursor.InitNewRecord(record.data());
      for (size_t i = 0; i < row.size(); ++i) {
        const uint16_t field = static_cast<uint16_t>(i + 1);
        if (!row[i]) {
          cursor.SetFieldData(field, record.data(), nullptr, true);
          continue;
        }
        const std::string& text = *row[i];
        switch (table.columns[i].kind) {
          case differential::Kind::kInteger: {
            // The cell must hold a number that fits: stoi throws a standard exception on other
            // text or on overflow, and nothing here catches it.
            const int32_t value = std::stoi(text);
            cursor.SetFieldData(field, record.data(), &value, false);
            break;
          }
          case differential::Kind::kFloat: {
            const double value = std::stod(text);
            cursor.SetFieldData(field, record.data(), &value, false);
            break;
          }
          case differential::Kind::kText: {
            // Text cells carry one delimiter character at each end, which is not stored: the four
            // characters 'ab' become ab.
            const std::string value = text.substr(1, text.size() - 2);
            cursor.SetFieldData(field, record.data(), value.c_str(), false);
            break;
          }
        }
      }
      cursor.AppendRecord(record.data());
    }
    cursor.CloseCursor(false);
  }
}

differential::Rows DifferentialRun::ReadResult(TQueryStatement& statement, TDataCursor& cursor) {
  size_t visible = 0;
  for (const auto& column : statement.Block()->ResultFields) visible += column->Hidden == 0 ? 1 : 0;
  // A live result shows the cursor's own fields, so their count replaces that of the unhidden
  // result columns. Either way fields 1 to `visible` are read, which relies on hidden columns
  // coming last.
  if (statement.Block()->ResultIsLive != 0) visible = cursor.FieldCount();
  differential::Rows rows;
  std::vector<uint8_t> record(cursor.RecordSize());
  std::vector<uint8_t> value(1024);
  cursor.SetToBegin();
  while (cursor.GetNextRecord(record.data()) == 0) {
    differential::Row row;
    for (uint16_t field = 1; field <= visible; ++field) {
      bool null = false;
      // The buffer is shared by all fields, so bytes of a longer earlier value must not trail a
      // shorter one.
      std::fill(value.begin(), value.end(), 0);
      cursor.GetFieldData(field, record.data(), null, value.data());
      if (null) {
        row.emplace_back();
        continue;
      }
      switch (cursor.GetFieldDesc(field).Definition.DataType()) {
        case 1:
          row.emplace_back(reinterpret_cast<const char*>(value.data()));
          break;
        case 5:
          row.emplace_back(differential::CanonicalNumber(differential::LoadInteger<int16_t>(value.data())));
          break;
        case 6:
          row.emplace_back(differential::CanonicalNumber(differential::LoadInteger<int32_t>(value.data())));
          break;
        case 12:
          row.emplace_back(differential::CanonicalNumber(differential::LoadInteger<uint16_t>(value.data())));
          break;
        case 18:
          row.emplace_back(
              differential::CanonicalNumber(static_cast<double>(differential::LoadInteger<int64_t>(value.data()))));
          break;
        case 7: {
          double number = 0;
          std::memcpy(&number, value.data(), sizeof number);
          row.emplace_back(differential::CanonicalNumber(number));
          break;
        }
        case 8: {
          platform::Bcd bcd;
          std::memcpy(bcd.bytes, value.data(), sizeof bcd.bytes);
          // The currency value is a scaled integer, so dividing by the scale as a double restores
          // the fraction. A failed conversion yields a marker cell.
          Currency number = 0;
          row.emplace_back(BcdToCurrency(bcd, number)
                               ? differential::CanonicalNumber(static_cast<double>(number) / kCurrencyScale)
                               : "?bcd");
          break;
        }
        // An unhandled type still adds a cell, which keeps later columns in position and names the
        // type number in a mismatch.
        default:
          row.emplace_back("?type" + std::to_string(cursor.GetFieldDesc(field).Definition.DataType()));
      }
    }
    rows.push_back(row);
  }
  return rows;
}

// Both outputs should start empty, as indexes and offsets continue from their current sizes. For
// the values 7 and "ab", the first descriptor has offset 0 and size 4, the second offset 5 and
// size 3 with the closing zero; the record is 8 bytes long.
void DifferentialRun::ParameterRecord(const std::vector<ParameterValue>& values,
                                      std::vector<TCustomFunctionParamDesc>& descs, std::vector<uint8_t>& record) {
  for (const ParameterValue& value : values) {
    TCustomFunctionParamDesc desc;
    desc.Index = static_cast<uint16_t>(descs.size() + 1);
    // Taken before the has-value byte is appended, so the offset points at that byte, while Size
    // counts the value alone.
    desc.Offset = static_cast<uint32_t>(record.size());
    std::vector<uint8_t> bytes;
    if (const auto* integer = std::get_if<int32_t>(&value)) {
      desc.DataType = kTypeInteger;
      bytes.resize(sizeof *integer);
      std::memcpy(bytes.data(), integer, sizeof *integer);
    } else if (const auto* number = std::get_if<double>(&value)) {
      desc.DataType = kTypeFloat;
      bytes.resize(sizeof *number);
      std::memcpy(bytes.data(), number, sizeof *number);
    } else {
      const std::string& text = std::get<std::string>(value);
      desc.DataType = kTypeString;
      bytes.assign(text.begin(), text.end());
      bytes.push_back(0);
    }
    desc.Size = static_cast<uint32_t>(bytes.size());
    record.push_back(1);
    record.insert(record.end(), bytes.begin(), bytes.end());
    descs.push_back(desc);
  }
}

// `error` is written only on failure, so callers pass it in empty. Exceptions of other types than
// the engine's pass through to the test.
differential::Rows DifferentialRun::Query(const std::string& sql, std::string& error, bool live,
                                          const std::vector<ParameterValue>& parameters) {
  statement_under_test_ = std::make_unique<TQueryStatement>(*directory_);
  statement_under_test_->RequestLive = live ? 1 : 0;
  try {
    statement_under_test_->Prepare(sql);
  } catch (const EDUVEZEEngineError& e) {
    error = "!" + std::to_string(e.ErrorCode) + " " + e.ContextMessage;
    return {};
  }
  return Rerun(error, parameters);
}

differential::Rows DifferentialRun::Rerun(std::string& error, const std::vector<ParameterValue>& parameters) {
  // Needs an earlier Query whose prepare succeeded, since the pointer is dereferenced unchecked.
  TQueryStatement& statement = *statement_under_test_;
  try {
    TDataCursor* result = nullptr;
    std::string plan;
    std::vector<TCustomFunctionParamDesc> descs;
    std::vector<uint8_t> record;
    ParameterRecord(parameters, descs, record);
    statement.Execute(result, descs, record, {}, false, plan);
    if (result == nullptr) {
      error = "no result cursor";
      return {};
    }
    // The rows are still returned here, so a caller must look at `error` even when it gets rows.
    if (result != statement.GetResultCursor()) error = "result differs from GetResultCursor";
    return ReadResult(statement, *result);
  } catch (const EDUVEZEEngineError& e) {
    error = "!" + std::to_string(e.ErrorCode) + " " + e.ContextMessage;
    return {};
  }
}

differential::Rows DifferentialRun::Query(const std::string& sql) {
  std::string error;
  differential::Rows rows = Query(sql, error);
  // A non-fatal check: the test is marked failed with the SQL shown, yet goes on with whatever
  // rows came back.
  EXPECT_EQ(error, "") << sql;
  return rows;
}

}  // namespace engine::testing
