// Text and math functions against SQLite on random ASCII data, where both
// mean the same: LIKE with an escape (case-sensitive), UPPER, LOWER,
// SUBSTRING from a start of 1 or more, REPLACE and POSITION with a
// non-empty search text, one-character TRIMs, and LOG in its domain. Not
// compared: NULL logic, an empty result (NULL here, '' there), LENGTH of
// NULL and starts below 1.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "engine/expressions/tests/eval_support.h"
#include "engine/expressions/value_buffer.h"

namespace engine::testing {
namespace {

struct Row {
  std::string s;  // column s
  std::string e;  // column e
  int32_t i;      // column i
  int16_t si;     // column si
  double f;       // column f
};

// Writes the row passed as context into the column node. The zero fill ends the text, which must
// stay below the column's 21 bytes; the test's texts have at most 12 characters.
void FillRow(void* context, uintptr_t, TExpToken& node) {
  const Row& row = *static_cast<const Row*>(context);
  node.IsNull = 0;
  const std::string& c = node.ColumnName;
  if (c == "s" || c == "e") {
    const std::string& text = c == "s" ? row.s : row.e;
    std::memset(node.Value(), 0, node.ValueSize());
    std::memcpy(node.Value(), text.data(), text.size());
  } else if (c == "i") {
    StoreValue<int32_t>(node.Value(), row.i);
  } else if (c == "si") {
    StoreValue<int16_t>(node.Value(), row.si);
  } else if (c == "f") {
    StoreValue<double>(node.Value(), row.f);
  }
}

// One expression in both dialects. The numbered parameters let the SQLite side take the same
// values in another order: POSITION(e, s) names the search text first, instr(?1, ?2) the searched
// one.
struct Pair {
  const char* ours;
  const char* sqlite;  // ?1 = s, ?2 = e, ?3 = i, ?4 = si, ?5 = f
};

const Pair kPairs[] = {
    {"s LIKE e ESCAPE '\\'", "?1 LIKE ?2 ESCAPE '\\'"},
    {"s NOT LIKE e ESCAPE '\\'", "?1 NOT LIKE ?2 ESCAPE '\\'"},
    {"UPPER(s)", "upper(?1)"},
    {"LOWER(s)", "lower(?1)"},
    {"SUBSTRING(s FROM i FOR si)", "substr(?1, ?3, ?4)"},
    {"SUBSTRING(s FROM i)", "substr(?1, ?3)"},
    {"REPLACE(e WITH 'xY' IN s)", "replace(?1, ?2, 'xY')"},
    {"POSITION(e, s)", "instr(?1, ?2)"},
    {"TRIM(LEADING 'a' FROM s)", "ltrim(?1, 'a')"},
    {"TRIM(TRAILING 'a' FROM s)", "rtrim(?1, 'a')"},
    {"TRIM(BOTH 'a' FROM s)", "trim(?1, 'a')"},
    {"LENGTH(s)", "length(?1)"},
    {"LOG(f)", "ln(?5)"},
    {"LOG10(f)", "log10(?5)"},
    {"SQRT(f)", "sqrt(?5)"},
};

// Gives 1 to max characters, never an empty text, which keeps search texts non-empty. Both the
// alphabet and max must be non-zero, as they are divisors.
std::string RandomText(std::mt19937& random, const char* alphabet, size_t max) {
  std::string s(1 + random() % max, ' ');
  const size_t n = std::strlen(alphabet);
  for (char& c : s) c = alphabet[random() % n];
  return s;
}

TEST(EvaluatorSqlite, FunctionsAgreeOnRandomAscii) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  // SQLite's LIKE ignores the case of ASCII letters by default, while the evaluator's LIKE tells
  // them apart.
  ASSERT_EQ(sqlite3_exec(db, "PRAGMA case_sensitive_like = ON", nullptr, nullptr, nullptr), SQLITE_OK);
  // The fixed seed repeats the same rows on every run, so a failure can be reproduced.
  std::mt19937 random(2024);
  uint32_t compared = 0;
  for (const Pair& pair : kPairs) {
    sqlite3_stmt* statement = nullptr;
    const std::string sql = std::string("SELECT ") + pair.sqlite;
    // SQLite has ln, log10 and sqrt only when built with its math functions. A missing function
    // fails the test but leaves the other pairs to run.
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << "SQLite lacks " << pair.sqlite;
      continue;
    }
    // One tree serves all 3000 rows of a pair, so the loop also shows that results do not carry
    // over from one row to the next.
    Tree tree = ParseVerified(pair.ours);
    // Also true for NOT LIKE. Patterns then draw from wildcards and the escape character, while
    // other pairs get a search text of one or two letters.
    const bool like = std::strstr(pair.ours, "LIKE") != nullptr;
    for (int n = 0; n < 3000; ++n) {
      // Braced initializers are evaluated left to right, so the random draws have a fixed order.
      // The start i runs from 1 to 14 and can pass the end of a 12-character text; the length si
      // may be 0. f is a positive number times a power of two from -20 to 19, which keeps LOG and
      // SQRT in their domain.
      Row row{RandomText(random, "abAB%_ ", 12),
              like ? RandomText(random, "abA%_\\", 6) : RandomText(random, "abA", 2),
              static_cast<int32_t>(1 + random() % 14), static_cast<int16_t>(random() % 14),
              std::ldexp(static_cast<double>(1 + random() % 100000), static_cast<int>(random() % 40) - 20)};
      // A statement that has been stepped must be reset before SQLite accepts new bindings.
      sqlite3_reset(statement);
      // All five values are bound for every pair. Where the statement has fewer parameters, SQLite
      // answers the surplus calls with a range error, which is of no concern here.
      sqlite3_bind_text(statement, 1, row.s.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(statement, 2, row.e.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(statement, 3, row.i);
      sqlite3_bind_int(statement, 4, row.si);
      sqlite3_bind_double(statement, 5, row.f);
      ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
      EvaluateExpression(tree.get(), 0, &row, 0, FillRow);
      const std::string context = std::string(pair.ours) + " s='" + row.s + "' e='" + row.e +
                                  "' i=" + std::to_string(row.i) + " si=" + std::to_string(row.si);
      // SQLite's result type picks the comparison, so the evaluator's own type is not checked
      // except to read an integer.
      switch (sqlite3_column_type(statement, 0)) {
        case SQLITE_TEXT: {
          const std::string expected(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
          if (expected.empty()) {
            EXPECT_TRUE(tree->IsNull) << context;
          } else {
            ASSERT_FALSE(tree->IsNull) << context;
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(tree->Value())), expected) << context;
          }
          break;
        }
        case SQLITE_INTEGER:
          // LIKE gives 0 or 1 in SQLite and a two-byte boolean here, which is read as a word to
          // compare the two.
          EXPECT_EQ(GetIntegerFromBuffer(tree->DataType == kTypeBoolean ? kTypeWord : tree->DataType, tree->Value()),
                    sqlite3_column_int64(statement, 0))
              << context;
          break;
        case SQLITE_FLOAT:
          // The tolerance is relative; the tiny constant keeps it above zero when the expected
          // value is 0, as for the logarithm of 1.
          EXPECT_NEAR(LoadValue<double>(tree->Value()), sqlite3_column_double(statement, 0),
                      1e-12 * std::fabs(sqlite3_column_double(statement, 0)) + 1e-300)
              << context;
          break;
        default: ADD_FAILURE() << "NULL from SQLite: " << context;
      }
      ++compared;
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  EXPECT_GT(compared, 0u);
}

}  // namespace
}  // namespace engine::testing
