// A statement test fixture that answers like SQLite's differential
// oracle: tables of sqlite_differential.h created and filled in the test
// directory, and a statement's result read back as canonical rows.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "engine/sql/query_statement.h"
#include "engine/sql/tests/prepare_test_support.h"
#include "engine/sql/tests/sqlite_differential.h"

namespace engine::testing {

// A statement parameter's value, passed as an integer, a float or a text.
using ParameterValue = std::variant<int32_t, double, std::string>;

class DifferentialRun : public PrepareTest {
 protected:
  // Creates and fills `tables`; `indexed` fields get an index each.
  void Load(const std::vector<differential::Table>& tables, const std::vector<uint16_t>& indexed = {});

  // The visible columns of the statement's result, canonical as the
  // differential compares them.
  static differential::Rows ReadResult(TQueryStatement& statement, TDataCursor& cursor);

  // The rows of `sql`, or the engine's error in `error` ("!<code>
  // <message>"). With `live`, a live result is asked for; `parameters`
  // are the values of its markers, in order. The statement stays in
  // statement_under_test_ until the next query.
  differential::Rows Query(const std::string& sql, std::string& error, bool live = false,
                           const std::vector<ParameterValue>& parameters = {});
  // Executes statement_under_test_ again with `parameters`: the rows, or
  // the engine's error in `error`.
  differential::Rows Rerun(std::string& error, const std::vector<ParameterValue>& parameters);
  // The descriptors and the record that pass `values`: per value a
  // has-value byte and the value in its type's form.
  static void ParameterRecord(const std::vector<ParameterValue>& values, std::vector<TCustomFunctionParamDesc>& descs,
                              std::vector<uint8_t>& record);
  // The rows of `sql`; an engine error fails the test.
  differential::Rows Query(const std::string& sql);

  std::unique_ptr<TQueryStatement> statement_under_test_;
};

}  // namespace engine::testing
