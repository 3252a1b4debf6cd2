// The operators against SQLite on values where both mean the same thing:
// random non-NULL integers whose results fit without wrapping, and
// non-empty ASCII texts. NULL logic, '' as NULL, integer "/" (a float
// here) and wrapping differ by design and are not compared.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "engine/expressions/value_buffer.h"
#include "engine/expressions/value_operators.h"

namespace engine {
namespace {

// Holds one in-memory database and one prepared statement that computes all twelve results for a
// pair at once. The column order is a contract with the tests: columns 0 to 4 follow kArithmetic,
// 5 to 10 follow kComparisons, and 11 is the concatenation.
class Sqlite {
 public:
  Sqlite() {
    EXPECT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
    // The cast is needed because SQLite divides two integers as integers: 7 / 2 would give 3,
    // where the engine's "/" gives the float 3.5.
    const char* sql =
        "SELECT ?1 + ?2, ?1 - ?2, ?1 * ?2, ?1 % ?2, CAST(?1 AS REAL) / ?2, "
        "?1 = ?2, ?1 <> ?2, ?1 > ?2, ?1 < ?2, ?1 >= ?2, ?1 <= ?2, ?1 || ?2";
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql, -1, &statement_, nullptr), SQLITE_OK);
  }
  // The statement goes first: sqlite3_close refuses to close a connection that still has an
  // unfinalized statement.
  ~Sqlite() {
    sqlite3_finalize(statement_);
    sqlite3_close(db_);
  }
  // Returns the shared statement standing on its result row, not a copy. The caller reads columns
  // from it before the next Row call, which resets it, and never finalizes it. One step is enough,
  // as a SELECT without FROM yields a single row.
  sqlite3_stmt* Row(int64_t a, int64_t b) {
    Reset();
    sqlite3_bind_int64(statement_, 1, a);
    sqlite3_bind_int64(statement_, 2, b);
    EXPECT_EQ(sqlite3_step(statement_), SQLITE_ROW);
    return statement_;
  }
  sqlite3_stmt* Row(const std::string& a, const std::string& b) {
    Reset();
    // Length -1 makes SQLite read up to the terminating zero, and SQLITE_TRANSIENT makes it take
    // its own copy.
    sqlite3_bind_text(statement_, 1, a.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(statement_, 2, b.c_str(), -1, SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(statement_), SQLITE_ROW);
    return statement_;
  }

 private:
  // Must run before binding: SQLite rejects new bindings on a statement that has been stepped but
  // not reset. A reset alone keeps the old bindings, hence the second call.
  void Reset() {
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
  }
  sqlite3* db_ = nullptr;
  sqlite3_stmt* statement_ = nullptr;
};

// Both arrays are indexed by column, so reordering one means reordering the SELECT list too.
constexpr TExpOperatorCode kArithmetic[] = {kOpAdd, kOpSubtract, kOpMultiply, kOpMod, kOpDivide};
constexpr TExpOperatorCode kComparisons[] = {kOpEqual, kOpNotEqual, kOpGreater, kOpLess, kOpGreaterEqual,
                                             kOpLessEqual};

std::unique_ptr<TExpToken> Node(TFieldDataType type, uint32_t size) {
  auto node = std::make_unique<TExpToken>();
  node->DataType = type;
  node->SetValueSize(size);
  return node;
}

// The value is narrowed to the width of its type, so callers pass only numbers that fit it.
std::unique_ptr<TExpToken> Integer(TFieldDataType type, int64_t value) {
  auto node = Node(type, type == kTypeLargeInt ? 8 : type == kTypeInteger ? 4 : 2);
  switch (type) {
    case kTypeLargeInt: StoreValue<int64_t>(node->Value(), value); break;
    case kTypeInteger: StoreValue<int32_t>(node->Value(), static_cast<int32_t>(value)); break;
    case kTypeWord: StoreValue<uint16_t>(node->Value(), static_cast<uint16_t>(value)); break;
    default: StoreValue<int16_t>(node->Value(), static_cast<int16_t>(value)); break;
  }
  return node;
}

// The size counts the terminating zero: "abc" takes 4 bytes.
std::unique_ptr<TExpToken> Text(const std::string& text) {
  auto node = Node(kTypeString, static_cast<uint32_t>(text.size() + 1));
  std::memcpy(node->Value(), text.c_str(), text.size() + 1);
  return node;
}

// The result type the verifier gives integer arithmetic: 64 bits when a
// largeint takes part, else 32; "/" a float.
TFieldDataType ResultType(TExpOperatorCode code, TFieldDataType a, TFieldDataType b) {
  if (code == kOpDivide) return kTypeFloat;
  return a == kTypeLargeInt || b == kTypeLargeInt ? kTypeLargeInt : kTypeInteger;
}

TEST(SqliteDifferential, IntegerArithmeticAndComparisons) {
  Sqlite sqlite;
  // A fixed seed, so a failing pair comes up again on the next run.
  std::mt19937_64 random(20240307);
  constexpr TFieldDataType kTypes[] = {kTypeSmallInt, kTypeWord, kTypeInteger, kTypeLargeInt};
  for (int i = 0; i < 20000; ++i) {
    const TFieldDataType ta = kTypes[random() % 4];
    const TFieldDataType tb = kTypes[random() % 4];
    // Magnitudes that keep every result inside its width: products of
    // 32-bit results below 2^31, of 64-bit ones below 2^62.
    auto draw = [&](TFieldDataType type, bool wide) -> int64_t {
      // 46340 is the largest number whose square stays below 2^31: 46340 * 46340 = 2147395600. A
      // word keeps its full range, so 65535 * 65535 = 4294836225 can still overflow 32 bits; the
      // fits32 check below drops such pairs.
      const int64_t bound = type == kTypeWord ? 65535 : type == kTypeSmallInt ? 32767 : wide ? (int64_t{1} << 31) - 1 : 46340;
      const int64_t v = static_cast<int64_t>(random() % static_cast<uint64_t>(bound + 1));
      return type == kTypeWord ? v : ((random() & 1) ? -v : v);
    };
    const bool wide = ta == kTypeLargeInt || tb == kTypeLargeInt;
    const int64_t a = draw(ta, wide);
    const int64_t b = draw(tb, wide);
    auto fits32 = [](int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; };
    if (!wide && (!fits32(a * b) || !fits32(a + b) || !fits32(a - b))) continue;  // would wrap
    auto left = Integer(ta, a);
    auto right = Integer(tb, b);
    sqlite3_stmt* row = sqlite.Row(a, b);
    for (int column = 0; column < 5; ++column) {
      const TExpOperatorCode code = kArithmetic[column];
      // SQLite answers NULL for a zero divisor, and NULL results are not compared here.
      if ((code == kOpMod || code == kOpDivide) && b == 0) continue;
      auto result = Node(ResultType(code, ta, tb), 8);
      ApplyBinaryOperator(code, *left, *right, 0, *result);
      ASSERT_EQ(result->IsNull, 0);
      if (code == kOpDivide) {
        // Exact equality, without a tolerance: the operands are below 2^31 and convert to double
        // exactly, so a single rounded division has one right answer.
        ASSERT_EQ(LoadValue<double>(result->Value()), sqlite3_column_double(row, column)) << a << " / " << b;
      } else {
        const int64_t got = result->DataType == kTypeLargeInt ? LoadValue<int64_t>(result->Value())
                                                              : LoadValue<int32_t>(result->Value());
        ASSERT_EQ(got, sqlite3_column_int64(row, column)) << a << " op " << int(code) << " " << b;
      }
    }
    for (int k = 0; k < 6; ++k) {
      auto result = Node(kTypeBoolean, 2);
      ApplyBinaryOperator(kComparisons[k], *left, *right, 0, *result);
      // SQLite gives 1 or 0, so a true result must be stored as exactly 1.
      ASSERT_EQ(LoadValue<uint16_t>(result->Value()), sqlite3_column_int(row, 5 + k))
          << a << " cmp " << int(kComparisons[k]) << " " << b;
    }
  }
}

TEST(SqliteDifferential, TextComparisonsAndConcatenation) {
  Sqlite sqlite;
  std::mt19937 random(7);
  auto draw = [&] {
    // Short texts over a small alphabet, so that prefixes and equal texts
    // are common.
    std::string text(1 + random() % 6, ' ');
    // Mixed case matters: SQLite compares bytes by default, so 'B' sorts before 'a', and a
    // comparison that ignores case would fail here.
    for (char& c : text) c = "aAbB ~z0"[random() % 8];
    if (random() % 4 == 0) text = std::string(1, static_cast<char>(32 + random() % 95)) + text;
    return text;
  };
  for (int i = 0; i < 20000; ++i) {
    const std::string a = draw();
    // One pair in five is equal on purpose, so that the equal outcome of all six comparisons is
    // exercised.
    const std::string b = random() % 5 == 0 ? a : draw();
    auto left = Text(a);
    auto right = Text(b);
    sqlite3_stmt* row = sqlite.Row(a, b);
    for (int k = 0; k < 6; ++k) {
      auto result = Node(kTypeBoolean, 2);
      ApplyBinaryOperator(kComparisons[k], *left, *right, 0, *result);
      ASSERT_EQ(LoadValue<uint16_t>(result->Value()), sqlite3_column_int(row, 5 + k))
          << "'" << a << "' cmp " << int(kComparisons[k]) << " '" << b << "'";
    }
    // Room for both texts and one terminating zero: "ab" and "cde" need 6 bytes.
    auto joined = Node(kTypeString, static_cast<uint32_t>(a.size() + b.size() + 1));
    ApplyBinaryOperator(kOpAdd, *left, *right, 0, *joined);
    ASSERT_STREQ(reinterpret_cast<const char*>(joined->Value()),
                 reinterpret_cast<const char*>(sqlite3_column_text(row, 11)));
  }
}

}  // namespace
}  // namespace engine
