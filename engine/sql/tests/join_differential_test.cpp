// Random joins of 2 to 8 tables against SQLite: tables of at most 30 rows
// whose join columns hold NULLs, some columns indexed and some not,
// equality and range conditions between tables (a join's with one or two
// earlier tables) and on one table, inner and LEFT joins, written as
// JOIN ... ON or as comma lists.
//
// This engine's = is true for two NULLs and its <> false, so a comparison
// of two columns is IS / IS NOT on SQLite's side; comparisons with
// constants mean the same on both and are written alike. No NOT is
// generated: a range over NULL is false here and NULL there, which only a
// negation tells apart.
//
// A join hangs from the table its condition reads (the dialect's join
// tree): an inner join is generated only from tables outside every LEFT
// join, since below one it is joined to the LEFT joined table before the
// LEFT join is made, where SQL joins it after.
//
// The test command compares 200 statements from fixed seeds (seconds);
// QVD_JOIN_DIFFERENTIAL_QUERIES=<n> compares n instead, and
// QVD_JOIN_DIFFERENTIAL_SEED=<s> starts from another seed. A statement
// whose result SQLite gives as more than 2,000 rows (a cartesian step
// among many tables) is not compared but drawn again. A failure prints the
// statement in both dialects and the tables, shrunk to the rows that still
// show it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "engine/sql/tests/differential_run.h"
#include "engine/sql/tests/sqlite_differential.h"

namespace engine::testing {
namespace {

using differential::Cell;
using differential::Kind;
using differential::Statement;
using differential::Table;

// Field numbers of the join tables' columns.
constexpr uint16_t kJoinId = 1;
constexpr uint16_t kSparse = 2;  // j: 1..8 or NULL
constexpr uint16_t kDense = 3;   // k: 0..3 or NULL
constexpr uint16_t kRange = 4;   // a: -4..4
constexpr uint16_t kText = 5;    // s

const char* const kJoinTexts[] = {"a", "b", "ab", "ba", "B"};

// Tables t1 .. t<count> of 0 to 30 rows: id (1..n), j, k, a and s.
std::vector<Table> JoinTables(std::mt19937& random, int count) {
  auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  std::vector<Table> tables;
  for (int t = 1; t <= count; ++t) {
    Table table{"t" + std::to_string(t),
                {{"id", Kind::kInteger, false},
                 {"j", Kind::kInteger, true},
                 {"k", Kind::kInteger, true},
                 {"a", Kind::kInteger, false},
                 {"s", Kind::kText, false}},
                {}};
    const int rows = pick(0, 30) == 0 ? pick(0, 2) : pick(5, 30);
    for (int r = 1; r <= rows; ++r) {
      table.rows.push_back({std::to_string(r), pick(0, 5) == 0 ? Cell() : Cell(std::to_string(pick(1, 8))),
                            pick(0, 5) == 0 ? Cell() : Cell(std::to_string(pick(0, 3))), std::to_string(pick(-4, 4)),
                            "'" + std::string(kJoinTexts[pick(0, 4)]) + "'"});
    }
    tables.push_back(std::move(table));
  }
  return tables;
}

// A join statement over some of the tables, in both dialects.
class JoinGenerator {
 public:
  JoinGenerator(std::mt19937& random, const std::vector<Table>& tables) : random_(random), tables_(tables) {}

  Statement Next() {
    // Most statements join at least half the tables.
    const int all = static_cast<int>(tables_.size());
    const int count = Pick(0, 3) == 0 ? Pick(2, all) : Pick(std::max(2, all / 2 + 1), all);
    std::vector<std::string> names;
    for (const Table& table : tables_) names.push_back(table.name);
    std::shuffle(names.begin(), names.end(), random_);
    names.resize(static_cast<size_t>(count));
    const bool explicit_joins = Pick(0, 2) != 0;
    // Fewer conditions the more tables are joined: each keeps a part of the
    // rows.
    const bool many = count > 4;
    // Tables whose columns the WHERE clause may read: every table but the
    // inner one of a LEFT join.
    std::vector<std::string> plain{names[0]};
    Text from{names[0], names[0]};
    Text where;
    for (int i = 1; i < count; ++i) {
      const std::string& table = names[static_cast<size_t>(i)];
      const bool left = explicit_joins && Pick(0, 2) == 0;
      // A join hangs from the table its condition reads: an inner join
      // from a table outside every LEFT join (below one, the dialect joins
      // it to the LEFT joined table before the LEFT join is made), a LEFT
      // join from any table before it.
      const std::string earlier = left ? names[static_cast<size_t>(Pick(0, i - 1))] : Any(plain);
      // Now and then a cartesian step, or a range alone.
      const bool loose = Pick(0, 5) == 0;
      Text link =
          loose ? (explicit_joins || Pick(0, 1) ? Range(table, earlier) : Text{}) : Equality(table, earlier, many);
      if (!loose && Pick(0, many ? 7 : 3) == 0) {
        link.And(Pick(0, 2) != 0 ? Range(table, earlier) : CaseRange(table, earlier));
      }
      // Now and then a range with a second table outside every LEFT join
      // too: the join reads two tables, both to be bound before it in any
      // order the optimiser chooses.
      const bool earlier_plain = std::find(plain.begin(), plain.end(), earlier) != plain.end();
      if (!loose && earlier_plain && plain.size() > 1 && Pick(0, 3) == 0) {
        const std::string& other = Any(plain);
        if (other != earlier) link.And(Range(table, other));
      }
      // Below a LEFT join whose table found no row, the tables joined to
      // it find none either here, while SQLite's IS would match their
      // NULLs to the missing row's: there the row must exist.
      if (!earlier_plain) {
        link.sqlite += " AND " + Column(earlier, kJoinId) + " IS NOT NULL";
      }
      // Conditions on the joined table alone: a LEFT join's go into its ON
      // clause, an inner join's into ON or WHERE.
      Text own;
      if (Pick(0, many ? 5 : 2) == 0) own = Single(table);
      if (explicit_joins) {
        if (left || Pick(0, 1) == 0) {
          link.And(own);
        } else {
          where.And(own);
        }
        from.Add(std::string(left ? " LEFT JOIN " : " JOIN ") + table + " ON ", link);
      } else {
        from.Add(", " + table, {});
        where.And(link);
        where.And(own);
      }
      if (!left) plain.push_back(table);
    }
    if (Pick(0, 2) == 0) where.And(Single(names[0]));
    if (plain.size() > 1 && Pick(0, 3) == 0) {
      Text either = Single(Any(plain));
      const Text other = Single(Any(plain));
      where.And(either.Or(other));
    }
    return Finish(names, from, where);
  }

 private:
  // A piece of statement text in both dialects.
  struct Text {
    std::string ours;
    std::string sqlite;
    bool Empty() const { return ours.empty(); }
    Text& And(const Text& other) {
      if (other.Empty()) return *this;
      if (Empty()) return *this = other;
      ours += " AND " + other.ours;
      sqlite += " AND " + other.sqlite;
      return *this;
    }
    Text& Or(const Text& other) {
      ours = "(" + ours + " OR " + other.ours + ")";
      sqlite = "(" + sqlite + " OR " + other.sqlite + ")";
      return *this;
    }
    void Add(const std::string& words, const Text& condition) {
      ours += words + condition.ours;
      sqlite += words + condition.sqlite;
    }
  };

  int Pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
  const std::string& Any(const std::vector<std::string>& names) {
    return names[static_cast<size_t>(Pick(0, static_cast<int>(names.size()) - 1))];
  }
  static std::string Column(const std::string& table, uint16_t field) {
    static const char* const kNames[] = {"", "id", "j", "k", "a", "s"};
    return table + "." + kNames[field];
  }

  // An equality of a column of `table` with one of `earlier`. A join
  // through an id (at most one match per row) keeps the joined rows about
  // as many as before; the join columns multiply them by about 3 (j), 6 (k
  // with k, texts): statements of `many` tables take mostly the first kind,
  // so that they neither explode nor come out empty.
  Text Equality(const std::string& table, const std::string& earlier, bool many) {
    static const uint16_t kPairs[][2] = {{kSparse, kJoinId}, {kJoinId, kSparse}, {kSparse, kJoinId},
                                         {kJoinId, kSparse}, {kSparse, kSparse}, {kSparse, kSparse},
                                         {kDense, kSparse},  {kDense, kDense},   {kText, kText}};
    const auto& pair = kPairs[Pick(many ? 0 : 3, many ? 5 : 8)];
    const std::string left = Column(table, pair[0]);
    const std::string right = Column(earlier, pair[1]);
    if (Pick(0, 1) == 0) return {left + " = " + right, left + " IS " + right};
    return {right + " = " + left, right + " IS " + left};
  }

  // A range comparison of like non-null columns of the two tables.
  Text Range(const std::string& table, const std::string& earlier) {
    static const char* const kComparisons[] = {"<", "<=", ">", ">=", "<>"};
    const uint16_t field = Pick(0, 2) ? kRange : kJoinId;
    const std::string text = Column(table, field) + " " + kComparisons[Pick(0, 4)] + " " + Column(earlier, field);
    return {text, text};
  }

  // A comparison of a CASE value with a column: its conditions read one
  // table, its results the other or are constants (non-null columns only).
  Text CaseRange(const std::string& table, const std::string& earlier) {
    static const char* const kComparisons[] = {"<", "<=", ">", ">=", "=", "<>"};
    const std::string a = Column(table, kRange);
    const std::string b = Column(earlier, kRange);
    const std::string limit = std::to_string(Pick(-2, 2));
    const std::string comparison = std::string(" ") + kComparisons[Pick(0, 5)] + " ";
    std::string text;
    switch (Pick(0, 2)) {
      case 0:
        text = "CASE WHEN " + b + " > " + limit + " THEN " + a + " ELSE " + Column(table, kJoinId) + " END" +
               comparison + b;
        break;
      case 1: text = "CASE WHEN " + a + " < " + limit + " THEN " + b + " ELSE 0 END" + comparison + a; break;
      default: text = a + comparison + "CASE WHEN " + b + " < " + limit + " THEN 1 ELSE -1 END";
    }
    return {text, text};
  }

  // A condition on `table` alone.
  Text Single(const std::string& table) {
    const std::string a = Column(table, kRange);
    const int low = Pick(-4, 4);
    std::string text;
    switch (Pick(0, 9)) {
      case 0:
        text = a + (Pick(0, 1) ? " < " : " >= ") + std::to_string(low);
        break;
      case 1:
        text = std::to_string(low) + (Pick(0, 1) ? " > " : " <= ") + a;
        break;
      case 2:
        text = a + " BETWEEN " + std::to_string(low) + " AND " + std::to_string(low + Pick(0, 3));
        break;
      case 3:
        text = Column(table, kDense) + " = " + std::to_string(Pick(0, 3));
        break;
      case 4:
        text = Column(table, kSparse) + " IN (" + std::to_string(Pick(1, 8)) + ", " + std::to_string(Pick(1, 8)) + ")";
        break;
      case 5:
        text = Column(table, Pick(0, 1) ? kSparse : kDense) + " IS NULL";
        break;
      case 6:
        text = Column(table, Pick(0, 1) ? kSparse : kDense) + " IS NOT NULL";
        break;
      case 7:
        text = Column(table, kSparse) + (Pick(0, 1) ? " < " : " > ") + std::to_string(Pick(2, 7));
        break;
      case 8:
        text = "(" + a + " = " + std::to_string(low) + " OR " + Column(table, kDense) + " = " +
               std::to_string(Pick(0, 3)) + ")";
        break;
      default:
        text = Column(table, kText) + (Pick(0, 1) ? " = '" : " < '") + kJoinTexts[Pick(0, 4)] + "'";
    }
    return {text, text};
  }

  // The select list over the joined tables, DISTINCT now and then, and an
  // ORDER BY a third of the time.
  Statement Finish(const std::vector<std::string>& names, const Text& from, const Text& where) {
    std::string list;
    const int columns = Pick(2, 4);
    for (int c = 0; c < columns; ++c) {
      const std::string& table = names[static_cast<size_t>(Pick(0, static_cast<int>(names.size()) - 1))];
      list += (c ? ", " : "") + Column(table, static_cast<uint16_t>(Pick(kJoinId, kText)));
    }
    const std::string head = std::string("SELECT ") + (Pick(0, 4) == 0 ? "DISTINCT " : "") + list + " FROM ";
    Statement statement{head + from.ours, head + from.sqlite, {}};
    if (!where.Empty()) {
      statement.ours += " WHERE " + where.ours;
      statement.sqlite += " WHERE " + where.sqlite;
    }
    if (Pick(0, 2) == 0) {
      std::string order = " ORDER BY ";
      for (int c = 0; c < columns; ++c) {
        if (c > 0 && Pick(0, 2) == 0) continue;
        order += (statement.order_columns.empty() ? "" : ", ") + std::to_string(c + 1) + (Pick(0, 2) ? "" : " DESC");
        statement.order_columns.push_back(static_cast<size_t>(c));
      }
      statement.ours += order;
      statement.sqlite += order;
    }
    return statement;
  }

  std::mt19937& random_;
  const std::vector<Table>& tables_;
};

class JoinDifferential : public DifferentialRun {
 protected:
  // Tables and the fields each has indexed.
  struct World {
    std::vector<Table> tables;
    std::vector<std::vector<uint16_t>> indexed;
  };

  void LoadWorld(const World& world) {
    UseDirectory("world" + std::to_string(++worlds_));
    for (size_t t = 0; t < world.tables.size(); ++t) Load({world.tables[t]}, world.indexed[t]);
  }

  // "" when our rows of `statement` agree with SQLite's `theirs`, else
  // what differs.
  std::string Difference(const Statement& statement, const differential::Rows& theirs) {
    std::string error;
    const differential::Rows ours = Query(statement.ours, error);
    return error.empty() ? differential::Compare(ours, theirs, statement) : "ours failed: " + error + "\n";
  }

  // The failing statement over `world` with the table rows left out, one
  // at a time, while it still fails; the report.
  std::string Shrunk(World world, const Statement& statement) {
    std::string difference;
    auto fails = [&] {
      LoadWorld(world);
      differential::Oracle oracle(world.tables);
      std::string error;
      const differential::Rows theirs = oracle.Query(statement.sqlite, error);
      if (!error.empty()) return false;
      const std::string found = Difference(statement, theirs);
      if (!found.empty()) difference = found;
      return !found.empty();
    };
    fails();
    for (Table& table : world.tables) {
      for (size_t r = table.rows.size(); r-- > 0;) {
        const auto row = table.rows[r];
        table.rows.erase(table.rows.begin() + static_cast<std::ptrdiff_t>(r));
        if (!fails()) table.rows.insert(table.rows.begin() + static_cast<std::ptrdiff_t>(r), row);
      }
    }
    std::string indexes;
    for (size_t t = 0; t < world.tables.size(); ++t) {
      for (uint16_t field : world.indexed[t]) {
        indexes += "-- index on " + world.tables[t].name + " field " + std::to_string(field) + "\n";
      }
    }
    return "ours:   " + statement.ours + "\nsqlite: " + statement.sqlite + "\n-- tables\n" +
           differential::Script(world.tables) + indexes + difference;
  }

  int worlds_ = 0;
};

TEST_F(JoinDifferential, RandomJoinsAgreeWithSqlite) {
  const int wanted = static_cast<int>(differential::FromEnvironment("QVD_JOIN_DIFFERENTIAL_QUERIES", 200));
  const uint32_t first_seed = differential::FromEnvironment("QVD_JOIN_DIFFERENTIAL_SEED", 1);
  constexpr int kPerWorld = 10;
  // Statements whose result SQLite gives as more rows than this are not
  // compared (drawn again): the tables are for joining, not for volume.
  constexpr size_t kMostRows = 2000;
  int compared = 0;
  int failures = 0;
  for (uint32_t seed = first_seed; compared < wanted && failures < 3; ++seed) {
    std::mt19937 random(seed);
    World world;
    world.tables = JoinTables(random, std::uniform_int_distribution<int>(2, 8)(random));
    for (size_t t = 0; t < world.tables.size(); ++t) {
      std::vector<uint16_t> fields;
      for (uint16_t field : {kSparse, kDense, kRange, kText}) {
        if (random() % 2 == 0) fields.push_back(field);
      }
      world.indexed.push_back(fields);
    }
    LoadWorld(world);
    differential::Oracle oracle(world.tables);
    JoinGenerator generator(random, world.tables);
    for (int n = 0, tries = 0; n < kPerWorld && compared < wanted && tries < 4 * kPerWorld; ++tries) {
      const Statement statement = generator.Next();
      std::string their_error;
      const differential::Rows theirs = oracle.Query(statement.sqlite, their_error);
      ASSERT_EQ(their_error, "") << statement.sqlite;
      if (theirs.size() > kMostRows) continue;
      ++n;
      ++compared;
      if (!Difference(statement, theirs).empty()) {
        ++failures;
        ADD_FAILURE() << "seed " << seed << "\n" << Shrunk(world, statement);
        LoadWorld(world);
      }
    }
  }
  EXPECT_EQ(compared, wanted);
}

// Joins whose conditions read two tables bound before them, one of them
// in the tree of another join of the same table (declared so, or so after
// the driver moves to the table with the fewest rows): the loop must bind
// that tree first. Over tables of a few seeds, indexed now and then.
TEST_F(JoinDifferential, ConditionsReadingAnotherJoinsTree) {
  const Statement shapes[] = {
      {"SELECT t1.id, t2.id, t3.id FROM t1 JOIN t2 ON t1.j = t2.j JOIN t3 ON t3.k = t2.k AND t3.a > t1.a",
       "SELECT t1.id, t2.id, t3.id FROM t1 JOIN t2 ON t1.j IS t2.j JOIN t3 ON t3.k IS t2.k AND t3.a > t1.a", {}},
      {"SELECT t1.id, t2.id, t3.id FROM t1, t2, t3 WHERE t1.j = t2.j AND t3.k = t2.k AND t3.a >= t1.a",
       "SELECT t1.id, t2.id, t3.id FROM t1, t2, t3 WHERE t1.j IS t2.j AND t3.k IS t2.k AND t3.a >= t1.a", {}},
      {"SELECT t1.id, t3.id, t4.id FROM t1 JOIN t2 ON t2.j = t1.j JOIN t3 ON t3.k = t1.k JOIN t5 ON t5.id = t2.id "
       "JOIN t4 ON t4.id = t5.j AND t4.a > t3.a",
       "SELECT t1.id, t3.id, t4.id FROM t1 JOIN t2 ON t2.j IS t1.j JOIN t3 ON t3.k IS t1.k JOIN t5 ON t5.id IS t2.id "
       "JOIN t4 ON t4.id IS t5.j AND t4.a > t3.a",
       {}},
      {"SELECT t1.id, t3.id, t4.id FROM t1 JOIN t2 ON t2.j = t1.j JOIN t3 ON t3.k = t1.k JOIN t5 ON t5.id = t2.id "
       "LEFT JOIN t4 ON t4.id = t5.j AND t4.a > t3.a",
       "SELECT t1.id, t3.id, t4.id FROM t1 JOIN t2 ON t2.j IS t1.j JOIN t3 ON t3.k IS t1.k JOIN t5 ON t5.id IS t2.id "
       "LEFT JOIN t4 ON t4.id IS t5.j AND t4.a > t3.a",
       {}},
  };
  bool some_rows = false;
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    std::mt19937 random(seed);
    World world;
    world.tables = JoinTables(random, 5);
    for (size_t t = 0; t < world.tables.size(); ++t) {
      world.indexed.push_back(random() % 2 == 0 ? std::vector<uint16_t>{kSparse, kDense, kRange}
                                                : std::vector<uint16_t>{});
    }
    LoadWorld(world);
    differential::Oracle oracle(world.tables);
    for (const Statement& statement : shapes) {
      std::string error;
      const differential::Rows theirs = oracle.Query(statement.sqlite, error);
      ASSERT_EQ(error, "") << statement.sqlite;
      some_rows = some_rows || !theirs.empty();
      const std::string difference = Difference(statement, theirs);
      EXPECT_EQ(difference, "") << "seed " << seed << "\n" << (difference.empty() ? "" : Shrunk(world, statement));
      if (!difference.empty()) LoadWorld(world);
    }
  }
  EXPECT_TRUE(some_rows);
}

}  // namespace
}  // namespace engine::testing
