// Scripts run statement by statement: summed rows, the first statement's
// parameters restored, trailing comments, the script's own transaction and
// the three error actions.
#include <functional>
#include <string>
#include <vector>

#include "engine/components/query_script.h"
#include "engine/components/tests/query_test_support.h"

namespace engine::components {
namespace {

namespace cl = platform::classlib;
using testing::QueryDatabaseTest;

// Answers the script's callbacks and keeps what the tests compare: the text of a statement about
// to execute goes into executed, the message of a failure offered to on_error into errors. A hook
// left unset leaves the script to itself.
class ScriptHost : public IQueryScriptHost {
 public:
  explicit ScriptHost(TDUVEZEDatabase& database) : database_(database) {}

  TDUVEZEDatabase& ScriptDatabase() override { return database_; }
  bool ScriptDesignMode() const override { return false; }
  bool HasEvent(TScriptEvent event) const override { return event == seQueryProgress && count_progress; }
  void QueryProgress(uint16_t, bool&) override { ++progress; }
  void Progress(TScriptEvent, uint16_t) override {}
  void SteppedProgress(TScriptEvent, const std::string&, uint16_t) override {}
  void Log(TScriptEvent, const std::string&) override {}
  void DataLost(engine::TDataLossCause, const std::string&, bool&, bool&) override {}
  void ScriptGetParams() override {
    if (on_get_params) on_get_params();
  }
  void MasterParams(TDUVEZEParams&) override {}
  // A statement that fails while being prepared does not get this far, so executed holds the
  // statements that were prepared. The text is read at this moment because the script moves on to
  // the next statement afterwards.
  void ScriptBeforeExecute() override { executed.push_back(script->StatementText()); }
  void ScriptAfterExecute() override { ++after; }
  // Returning false without a handler leaves the error unhandled, and it then comes out of
  // ExecuteScript. With a handler the message is stored first, so on_error can count the current
  // failure in errors.size().
  bool QueryError(const std::exception& error, TAbortAction& action) override {
    if (!on_error) return false;
    errors.push_back(error.what());
    on_error(action);
    return true;
  }

  // Filled in after construction, since the script's constructor already needs the host. Not owned
  // here.
  TQueryScript* script = nullptr;
  bool count_progress = false;
  int progress = 0;
  int after = 0;
  std::vector<std::string> executed;
  std::vector<std::string> errors;
  std::function<void()> on_get_params;
  std::function<void(TAbortAction&)> on_error;

 private:
  TDUVEZEDatabase& database_;
};

class ScriptRun : public QueryDatabaseTest {
 protected:
  void SetUp() override {
    QueryDatabaseTest::SetUp();
    Bare("CREATE TABLE t (a INTEGER)");
    for (int a = 1; a <= 9; ++a) Append("t", {a});
    // The host has to exist before the script, which takes it by reference; the back pointer
    // closes the circle and must be set before a statement executes.
    host_ = std::make_unique<ScriptHost>(*database_);
    script_ = std::make_unique<TQueryScript>(*host_, nullptr);
    host_->script = script_.get();
  }
  void TearDown() override {
    // The script reaches the database through the host, so it goes before the base class frees the
    // database.
    script_.reset();
    QueryDatabaseTest::TearDown();
  }
  // As a change of the query's SQL does.
  void Load(const std::string& text) {
    // Splitting right after the scan is reset makes the first statement current, so its parameters
    // can be filled in before Run.
    script_->Unprepare();
    script_->SetText(text);
    script_->ResetScan();
    script_->SplitNextStatement(true);
  }
  // Runs the script; the error text, "abort" for the silent abort, or "".
  std::string Run() {
    try {
      // EAbort has its own clause ahead of the general one, so a silent abort gives a fixed word
      // instead of a message.
      script_->ExecuteScript(true);
    } catch (const cl::EAbort&) {
      return "abort";
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }

  std::unique_ptr<ScriptHost> host_;
  std::unique_ptr<TQueryScript> script_;
};

TEST_F(ScriptRun, StatementsSumRowsAndTheFirstStatementComesBack) {
  Load("DELETE FROM t WHERE a = :first;\r\nDELETE FROM t\n  WHERE a > :low");
  ASSERT_EQ(script_->Params().Count(), 1);
  script_->Params().Items(0)->SetAsInteger(2);
  // low belongs to the second statement and appears among the parameters once that one is current;
  // the null check covers a call made while the first still is.
  host_->on_get_params = [&] {
    if (TDUVEZEParam* low = script_->Params().FindParam("low")) low->SetAsInteger(6);
  };
  ASSERT_EQ(Run(), "");
  EXPECT_EQ(script_->RowsAffected(), 4);  // a = 2, then 7, 8, 9
  EXPECT_EQ(Column("t"), (std::vector<int32_t>{1, 3, 4, 5, 6}));
  ASSERT_EQ(host_->executed.size(), 2u);
  EXPECT_EQ(host_->executed[1], "DELETE FROM t\n  WHERE a > ?");
  // After the run the first statement is current again, with its parameter list. Its text has lost
  // the semicolon but keeps the line break behind it.
  ASSERT_EQ(script_->Params().Count(), 1);
  EXPECT_EQ(script_->Params().Items(0)->Name(), "first");
  EXPECT_EQ(script_->StatementText(), "DELETE FROM t WHERE a = ?\r\n");
  EXPECT_EQ(script_->StatementLine(), 1);
}

TEST_F(ScriptRun, BlanksAndCommentsAfterTheLastStatementRunNothing) {
  // A semicolon inside quotes or a comment does not end a statement. In 'it''s;' the doubled quote
  // keeps the literal open, so the semicolon after the s belongs to it and one statement runs.
  const struct {
    const char* text;
    size_t statements;
  } cases[] = {
      {"DELETE FROM t WHERE a = 1;", 1},
      {"DELETE FROM t WHERE a = 1; -- done\r\n", 1},
      {"DELETE FROM t WHERE a = 1;\n/* end */  \n", 1},
      {"DELETE FROM t WHERE a = 1; DELETE FROM t WHERE a = 2;  ", 2},
      {"DELETE FROM t WHERE a = 1;\n;\n", 1},  // an empty statement ends the script
      {"DELETE FROM t WHERE a = 1 OR 'x;y' = 'z'; -- a ; in a comment\nDELETE FROM t /* ; */ WHERE a = 2", 2},
      {"DELETE FROM t WHERE a = 1 OR 'it''s;' = 'z';\r\n/* ;\r\n; */", 1},
  };
  for (const auto& c : cases) {
    // The rows are not put back between cases: a DELETE that finds its row already gone still
    // executes and still counts.
    host_->executed.clear();
    Load(c.text);
    const std::string error = Run();
    EXPECT_EQ(host_->executed.size(), c.statements) << c.text;
    EXPECT_EQ(error, "") << c.text;
  }
}

TEST_F(ScriptRun, AFailingStatementRollsBackTheScriptsTransaction) {
  // The first DELETE removes 1 to 4 inside the script's own transaction; the failure on the
  // missing table rolls that back, so nine rows are counted again.
  Load("START TRANSACTION;\nDELETE FROM t WHERE a < 5;\nDELETE FROM missing;\nCOMMIT");
  const std::string error = Run();
  EXPECT_NE(error.find("DUVEZE Engine Error"), std::string::npos) << error;
  EXPECT_FALSE(database_->InTransaction());
  EXPECT_EQ(Column("t").size(), 9u);
  EXPECT_EQ(host_->executed.size(), 2u);  // the third fails in its preparation

  // A transaction the script did not start is left to its owner.
  database_->StartTransaction();
  Load("DELETE FROM t WHERE a < 5;\nDELETE FROM missing");
  EXPECT_NE(Run(), "");
  EXPECT_TRUE(database_->InTransaction());
  database_->Commit();
  // The caller's transaction survived the failure with 1 to 4 deleted in it, so its commit leaves
  // 5 to 9.
  EXPECT_EQ(Column("t").size(), 5u);

  // Nor does a START TRANSACTION that fails because the caller's is open
  // make that transaction the script's.
  database_->StartTransaction();
  // Row 5 goes in the caller's transaction. The script stops at its first statement, so row 6
  // stays and the commit drops just row 5.
  Bare("DELETE FROM t WHERE a = 5");
  Load("START TRANSACTION;\nDELETE FROM t WHERE a = 6;\nCOMMIT");
  EXPECT_NE(Run().find("Transaction already in progress"), std::string::npos);
  EXPECT_TRUE(database_->InTransaction());
  database_->Commit();
  EXPECT_EQ(Column("t"), (std::vector<int32_t>{6, 7, 8, 9}));
}

TEST_F(ScriptRun, ErrorActionsContinueRetryOrAbort) {
  const char* const plain = "DELETE FROM t WHERE a = 1; DELETE FROM missing; DELETE FROM t WHERE a = 2";
  const char* const in_transaction =
      "START TRANSACTION; DELETE FROM t WHERE a = 1; DELETE FROM missing; COMMIT; DELETE FROM t WHERE a = 2";
  const struct {
    TAbortAction action;
    const char* script;
    const char* outcome;
    std::vector<int32_t> left;
    size_t runs;  // statements executed: the failing one fails in its preparation
  } cases[] = {
      {aaContinue, plain, "", {3, 4, 5, 6, 7, 8, 9}, 2},
      {aaRetry, plain, "", {3, 4, 5, 6, 7, 8, 9}, 3},  // the handler makes the table
      {aaAbort, plain, "abort", {2, 3, 4, 5, 6, 7, 8, 9}, 1},
      {aaAbort, in_transaction, "abort", {1, 2, 3, 4, 5, 6, 7, 8, 9}, 2},  // rolled back
      {aaContinue, in_transaction, "", {3, 4, 5, 6, 7, 8, 9}, 4},  // the transaction goes on to its COMMIT
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.action) + " " + c.script);
    // Rows are compared exactly here, so the table is refilled with 1 to 9 before the case runs.
    Bare("DELETE FROM t");
    for (int a = 1; a <= 9; ++a) Append("t", {a});
    host_->executed.clear();
    host_->errors.clear();
    // For a retry the table is created before the handler returns, so the second preparation
    // succeeds and errors stays at one entry.
    host_->on_error = [&](TAbortAction& action) {
      action = c.action;
      if (c.action == aaRetry) Bare("CREATE TABLE missing (b INTEGER)");
    };
    Load(c.script);
    EXPECT_EQ(Run(), c.outcome);
    EXPECT_EQ(Column("t"), c.left);
    EXPECT_EQ(host_->errors.size(), 1u);
    EXPECT_FALSE(database_->InTransaction());
    ASSERT_EQ(host_->executed.size(), c.runs);
    if (c.action == aaRetry) { EXPECT_EQ(host_->executed[1], "DELETE FROM missing "); }
    // The first statement is the prepared text again.
    EXPECT_EQ(script_->StatementText(), std::string(c.script).substr(0, std::string(c.script).find(';')) + " ");
    // The cases that follow need the table to be missing again for their failure.
    if (c.action == aaRetry) Bare("DROP TABLE missing");
  }
}

TEST_F(ScriptRun, ARetriedStatementIsSplitAtItsOwnPlaceAgain) {
  // The failing statement reports where it stands in the text; its retry
  // must stand there again, and the statement after it must still follow.
  host_->on_error = [&](TAbortAction& action) { action = host_->errors.size() == 1 ? aaRetry : aaContinue; };
  Load("DELETE FROM t WHERE a = 1;\r\n  DELETE FROM t WHERE nocol = 1;\nDELETE FROM t WHERE a = 3");
  EXPECT_EQ(Run(), "");
  ASSERT_EQ(host_->errors.size(), 2u);
  // Two blanks put DELETE at column 3, and the 20 characters up to nocol put the unknown column at
  // 23. An equal second message shows that the retry did not shift the position.
  EXPECT_NE(host_->errors[0].find("line 2, column 23"), std::string::npos) << host_->errors[0];
  EXPECT_EQ(host_->errors[1], host_->errors[0]);
  EXPECT_EQ(Column("t"), (std::vector<int32_t>{2, 4, 5, 6, 7, 8, 9}));
}

TEST_F(ScriptRun, AFirstStatementSkippedInItsPreparationComesBackForTheNextRun) {
  host_->on_error = [&](TAbortAction& action) { action = aaContinue; };
  Load("DELETE FROM missing WHERE b = :b; DELETE FROM t WHERE a = 1");
  // The first statement is skipped before it executes, yet its text and its parameter b must be
  // current again afterwards.
  EXPECT_EQ(Run(), "");
  EXPECT_EQ(script_->StatementText(), "DELETE FROM missing WHERE b = ? ");
  ASSERT_EQ(script_->Params().Count(), 1);
  EXPECT_EQ(script_->Params().Items(0)->Name(), "b");
  // The next run is the whole script again.
  host_->executed.clear();
  EXPECT_EQ(Run(), "");
  // One failure from each run. The second statement executes again although its row went in the
  // first run.
  EXPECT_EQ(host_->errors.size(), 2u);
  EXPECT_EQ(host_->executed, (std::vector<std::string>{"DELETE FROM t WHERE a = 1"}));
}

TEST_F(ScriptRun, EmptyTextIsRefused) {
  // Loading empty text raises nothing; the refusal comes when the script is run.
  Load("");
  EXPECT_EQ(Run(), "No SQL statement available");
}

}  // namespace
}  // namespace engine::components
