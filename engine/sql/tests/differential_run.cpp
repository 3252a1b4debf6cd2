#include "engine/sql/tests/differential_run.h"

#include <algorithm>
#include <cstring>

#include "engine/cursors/data_cursor.h"
#include "engine/foundation/errors/engine_error.h"
#include "engine/foundation/values/scalar.h"
#include "engine/sql/data_query.h"
#include "platform/bcd.h"

namespace engine::testing {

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
  if (statement.Block()->ResultIsLive != 0) visible = cursor.FieldCount();
  differential::Rows rows;
  std::vector<uint8_t> record(cursor.RecordSize());
  std::vector<uint8_t> value(1024);
  cursor.SetToBegin();
  while (cursor.GetNextRecord(record.data()) == 0) {
    differential::Row row;
    for (uint16_t field = 1; field <= visible; ++field) {
      bool null = false;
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
          Currency number = 0;
          row.emplace_back(BcdToCurrency(bcd, number)
                               ? differential::CanonicalNumber(static_cast<double>(number) / kCurrencyScale)
                               : "?bcd");
          break;
        }
        default:
          row.emplace_back("?type" + std::to_string(cursor.GetFieldDesc(field).Definition.DataType()));
      }
    }
    rows.push_back(row);
  }
  return rows;
}

differential::Rows DifferentialRun::Query(const std::string& sql, std::string& error, bool live) {
  statement_under_test_ = std::make_unique<TQueryStatement>(*directory_);
  TQueryStatement& statement = *statement_under_test_;
  statement.RequestLive = live ? 1 : 0;
  try {
    statement.Prepare(sql);
    TDataCursor* result = nullptr;
    std::string plan;
    statement.Execute(result, {}, {}, {}, false, plan);
    if (result == nullptr) {
      error = "no result cursor";
      return {};
    }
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
  EXPECT_EQ(error, "") << sql;
  return rows;
}

}  // namespace engine::testing
