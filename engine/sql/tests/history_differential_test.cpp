// Random statements against SQLite over tables with a history: records
// deleted after they were written (the cursor's order, the record counts
// and so the plan differ from a table written once), LEFT JOINs whose
// WHERE reads the NULL-extended side with ordering operators, BETWEEN and
// CASE (in SELECT and DELETE), and values at and past each integer width
// stored by INSERT, INSERT ... SELECT and UPDATE.
//
// Each test ends with a line counting the statements compared and those
// that differed; the first few differences are shown in full (seed,
// statement in both dialects, the tables). The test command runs a few
// seeds; QVD_HISTORY_DIFFERENTIAL_SEEDS=<n> runs n seeds and
// QVD_HISTORY_DIFFERENTIAL_SEED=<s> starts from another one.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "engine/sql/query_statement.h"
#include "engine/sql/tests/differential_run.h"
#include "engine/sql/tests/sqlite_differential.h"

namespace engine::testing {
namespace {

namespace diff = differential;

class HistoryDifferential : public DifferentialRun {
 protected:
  void SetUp() override {
    DifferentialRun::SetUp();
    seeds_ = diff::FromEnvironment("QVD_HISTORY_DIFFERENTIAL_SEEDS", 12);
    first_seed_ = diff::FromEnvironment("QVD_HISTORY_DIFFERENTIAL_SEED", 1);
  }

  // Runs `sql` here: "" or the engine's error.
  std::string Run(const std::string& sql, int32_t& rows) {
    TQueryStatement statement(*directory_);
    return ExecuteStatement(statement, sql, rows);
  }

  // Counts one comparison; a difference is shown in full for the first
  // few.
  void Count(const std::string& difference, uint32_t seed, const diff::Statement& statement,
             const std::string& tables) {
    ++compared_;
    if (difference.empty()) return;
    if (++differences_ <= 3) {
      ADD_FAILURE() << "seed " << seed << "\nours:   " << statement.ours << "\nsqlite: " << statement.sqlite << "\n"
                    << difference << "-- tables\n" << tables;
    }
  }

  void Summary(const char* what) {
    std::printf("%s: %d statements compared, %d differ\n", what, compared_, differences_);
    EXPECT_EQ(differences_, 0) << compared_ << " statements compared";
  }

  // Every table's rows here against SQLite's.
  std::string TablesDiffer(const std::vector<std::string>& names, diff::Oracle& oracle) {
    for (const std::string& name : names) {
      const diff::Statement all{"SELECT * FROM " + name, "SELECT * FROM " + name, {}};
      std::string error;
      const diff::Rows theirs = oracle.Query(all.sqlite, error);
      const diff::Rows ours = Query(all.ours, error);
      if (!error.empty()) return "reading " + name + ": " + error + "\n";
      const std::string difference = diff::Compare(ours, theirs, all);
      if (!difference.empty()) return "table " + name + ": " + difference;
    }
    return "";
  }

  uint32_t seeds_ = 0;
  uint32_t first_seed_ = 1;
  int compared_ = 0;
  int differences_ = 0;
};

// Random tables of 4 to 12 rows, some of whose records are then deleted
// on both sides; random SELECTs (the general ones, and LEFT JOINs whose
// WHERE reads the NULL-extended side), then DELETEs over such joins,
// compared by their rows affected and the tables after.
TEST_F(HistoryDifferential, StatementsOverTablesWithDeletedRecords) {
  for (uint32_t seed = first_seed_; seed < first_seed_ + seeds_; ++seed) {
    std::mt19937 random(seed);
    std::vector<diff::Table> tables = diff::RandomTables(random, 3, 12);
    for (diff::Table& table : tables) {
      // At least four rows, so that deleting some leaves a few.
      for (size_t r = table.rows.size(); r < 4; ++r) {
        table.rows.push_back({std::to_string(r + 1), std::to_string(r % 3), "1", std::nullopt, "0.5", "'c'"});
      }
    }
    UseDirectory("seed" + std::to_string(seed));
    // A third of the runs index the join key and the text.
    Load(tables, seed % 3 == 0 ? std::vector<uint16_t>{2, 6} : std::vector<uint16_t>{});
    diff::Oracle oracle(tables);
    std::vector<std::string> names;
    std::string deletes;
    for (const diff::Table& table : tables) {
      names.push_back(table.name);
      const int count = static_cast<int>(table.rows.size());
      const int gone = std::uniform_int_distribution<int>(seed % 4 == 1 ? 0 : 1, 3)(random);
      std::string ids;
      for (int i = 0; i < gone; ++i) {
        ids += (i ? ", " : "") + std::to_string(std::uniform_int_distribution<int>(1, count)(random));
      }
      if (ids.empty()) continue;
      const std::string sql = "DELETE FROM " + table.name + " WHERE id IN (" + ids + ")";
      int32_t rows = 0;
      ASSERT_EQ(Run(sql, rows), "") << sql;
      ASSERT_EQ(oracle.Exec(sql), "") << sql;
      deletes += sql + ";\n";
    }
    const std::string script = diff::Script(tables) + deletes;
    diff::SelectGenerator general(random, tables);
    diff::OuterJoinGenerator outer(random, tables);
    for (int n = 0; n < 24; ++n) {
      const diff::Statement statement = n % 3 == 0 ? general.Next() : outer.Select();
      std::string their_error;
      const diff::Rows theirs = oracle.Query(statement.sqlite, their_error);
      if (!their_error.empty()) continue;
      std::string our_error;
      const diff::Rows ours = Query(statement.ours, our_error);
      Count(our_error.empty() ? diff::Compare(ours, theirs, statement) : "ours failed: " + our_error + "\n", seed,
            statement, script);
    }
    for (int n = 0; n < 3; ++n) {
      const diff::Statement statement = outer.Delete().statement;
      std::string difference;
      if (oracle.Exec(statement.sqlite).empty()) {
        const int theirs = oracle.Changes();
        int32_t ours = -1;
        const std::string error = Run(statement.ours, ours);
        if (!error.empty()) {
          difference = "ours failed: " + error + "\n";
        } else if (ours != theirs) {
          difference = "rows affected: ours " + std::to_string(ours) + ", sqlite " + std::to_string(theirs) + "\n";
        } else {
          difference = TablesDiffer(names, oracle);
        }
      } else {
        continue;
      }
      Count(difference, seed, statement, script);
      if (!difference.empty()) break;  // the tables no longer agree
    }
  }
  Summary("statements over tables with deleted records");
}

// INSERT, INSERT ... SELECT and UPDATE of values at and past each integer
// width: a statement that would store a value outside its column's range
// is refused with a message naming the column, and stores nothing; any
// other stores what SQLite stores.
TEST_F(HistoryDifferential, ValuesAtAndPastEachIntegerWidth) {
  for (uint32_t seed = first_seed_; seed < first_seed_ + seeds_; ++seed) {
    std::mt19937 random(seed);
    UseDirectory("widths" + std::to_string(seed));
    diff::Oracle oracle({});
    ASSERT_EQ(oracle.Exec(diff::WidthGenerator::CreateSqlite()), "");
    int32_t rows = 0;
    ASSERT_EQ(Run(diff::WidthGenerator::CreateOurs(), rows), "");
    diff::WidthGenerator generator(random);
    std::string history;
    for (int n = 0; n < 30; ++n) {
      const diff::Statement statement = generator.Next();
      ASSERT_EQ(oracle.Exec("SAVEPOINT s"), "");
      if (!oracle.Exec(statement.sqlite).empty()) {
        ASSERT_EQ(oracle.Exec("ROLLBACK TO s; RELEASE s"), "");
        continue;
      }
      const int theirs = oracle.Changes();
      std::string count_error;
      const diff::Rows outside = oracle.Query(diff::WidthGenerator::OutOfRange(), count_error);
      ASSERT_EQ(count_error, "");
      const bool refused = !outside.empty() && outside[0][0] != diff::CanonicalNumber(0);
      ASSERT_EQ(oracle.Exec(refused ? "ROLLBACK TO s; RELEASE s" : "RELEASE s"), "");
      int32_t ours = -1;
      const std::string error = Run(statement.ours, ours);
      std::string difference;
      if (refused && error.find("out of range") == std::string::npos) {
        difference = "a value past its column's range, not refused: " + (error.empty() ? "stored" : error) + "\n";
      } else if (!refused && !error.empty()) {
        difference = "ours failed: " + error + "\n";
      } else if (!refused && ours != theirs) {
        difference = "rows affected: ours " + std::to_string(ours) + ", sqlite " + std::to_string(theirs) + "\n";
      }
      if (difference.empty()) difference = TablesDiffer({"w"}, oracle);
      Count(difference, seed, statement, diff::WidthGenerator::CreateSqlite() + ";\n" + history);
      if (!difference.empty()) break;  // the tables no longer agree
      if (!refused) history += statement.sqlite + ";\n";
    }
  }
  Summary("values at and past each integer width");
}

}  // namespace
}  // namespace engine::testing
