// The query component: ExecSQL holding the database only while it runs,
// scripts through the component, its misuse texts, the master link and
// the database's Execute.
#include <string>
#include <vector>

#include "engine/components/query_component.h"
#include "engine/components/tests/query_test_support.h"
#include "platform/classlib/filer.h"
#include "platform/classlib/stream.h"

namespace engine::components {
namespace {

namespace cl = platform::classlib;
using testing::ErrorText;
using testing::EventLog;
using testing::QueryDatabaseTest;

class QueryRun : public QueryDatabaseTest {
 protected:
  void SetUp() override {
    QueryDatabaseTest::SetUp();
    Bare("CREATE TABLE t (a INTEGER)");
    for (int a = 1; a <= 9; ++a) Append("t", {a});
    query_ = new TDUVEZEQuery(nullptr);
    query_->SetDatabaseName("Halcrest");
    query_->SetSessionName("Default");
  }
  void TearDown() override {
    query_->Free();
    QueryDatabaseTest::TearDown();
  }
  void SetSql(const std::string& text) { query_->SQL().SetText(text); }

  TDUVEZEQuery* query_ = nullptr;
  // Outlives the database: freeing a connected database in TearDown
  // disconnects it, and its disconnect events still run then.
  EventLog log_;
};

// Without KeepConnection each ExecSQL connects and disconnects the
// database; the statements' work stays.
TEST_F(QueryRun, EachExecSqlOpensAndClosesTheDirectoryWithoutKeepConnection) {
  database_->AfterConnect = log_.Note("connect");
  database_->AfterDisconnect = log_.Note("disconnect");
  database_->SetKeepConnection(false);
  ASSERT_FALSE(database_->Connected());
  log_.lines.clear();
  for (int a : {1, 2}) {
    SetSql("DELETE FROM t WHERE a = " + std::to_string(a));
    query_->ExecSQL();
    EXPECT_EQ(query_->RowsAffected(), 1);
    EXPECT_FALSE(database_->Connected());
    EXPECT_FALSE(query_->Active());
    EXPECT_FALSE(query_->Prepared());
  }
  EXPECT_EQ(log_.lines, (std::vector<std::string>{"connect", "disconnect", "connect", "disconnect"}));

  // A failing statement gives the database back too.
  SetSql("DELETE FROM missing");
  EXPECT_NE(ErrorText([&] { query_->ExecSQL(); }), "");
  EXPECT_FALSE(database_->Connected());

  // Kept: the connection stays between statements.
  database_->SetKeepConnection(true);
  SetSql("DELETE FROM t WHERE a = 3");
  query_->ExecSQL();
  EXPECT_TRUE(database_->Connected());
  database_->SetConnected(true);
  EXPECT_EQ(Column("t"), (std::vector<int32_t>{4, 5, 6, 7, 8, 9}));
}

TEST_F(QueryRun, ScriptsSumRowsAndKeepTheFirstStatementsParams) {
  SetSql("DELETE FROM t WHERE a = :first;\n-- then\nDELETE FROM t WHERE a >= :second; -- done\n");
  ASSERT_EQ(query_->ParamCount(), 1);
  query_->ParamByName("first")->SetAsInteger(1);
  int before = 0;
  query_->BeforeExecute = [&](cl::TObject*) { ++before; };
  query_->OnGetParams = [&](cl::TObject*) {
    if (TDUVEZEParam* p = query_->Params().FindParam("second")) p->SetAsInteger(8);
  };
  query_->ExecSQL();
  EXPECT_EQ(before, 2);
  EXPECT_EQ(query_->RowsAffected(), 3);
  EXPECT_EQ(Column("t"), (std::vector<int32_t>{2, 3, 4, 5, 6, 7}));
  ASSERT_EQ(query_->ParamCount(), 1);
  EXPECT_EQ(query_->Params().Items(0)->Name(), "first");
  EXPECT_EQ(query_->Text(), "DELETE FROM t WHERE a = ?\r\n-- then\r\n");

  // An unchanged value set through the list keeps the parameters; a new
  // text rebuilds them, keeping the values of same-named ones.
  query_->ParamByName("first")->SetAsInteger(2);
  cl::TStringList same;
  same.SetText(query_->SQL().Text());
  query_->SetSQL(same);
  EXPECT_EQ(query_->ParamByName("first")->AsInteger(), 2);
  SetSql("DELETE FROM t WHERE a = :first OR a = :other");
  EXPECT_EQ(query_->ParamByName("first")->AsInteger(), 2);
  EXPECT_TRUE(query_->ParamByName("other")->IsNull());
  query_->ParamCheck = false;
  SetSql("DELETE FROM t WHERE a = :third");
  EXPECT_EQ(query_->ParamCount(), 2);
}

// A script whose last statement is a SELECT leaves the query open on its
// result, which reads like any dataset; the statements before it ran.
TEST_F(QueryRun, AScriptEndingInASelectIsLeftOpenOnItsRows) {
  SetSql("DELETE FROM t WHERE a < 7;\nINSERT INTO t (a) VALUES (20);\nSELECT a, a * 10 AS b FROM t WHERE a > 7 ORDER BY a");
  query_->ExecSQL();
  ASSERT_TRUE(query_->Active());
  ASSERT_EQ(query_->FieldCount(), 2);
  EXPECT_EQ(query_->Fields(1)->FieldName(), "b");
  std::vector<std::string> rows;
  for (query_->First(); !query_->Eof(); query_->Next()) {
    rows.push_back(query_->Fields(0)->AsString() + "|" + query_->FieldByName("b")->AsString());
  }
  EXPECT_EQ(rows, (std::vector<std::string>{"8|80", "9|90", "20|200"}));
  query_->Last();
  query_->Prior();
  EXPECT_EQ(query_->Fields(0)->AsInteger(), 9);
  query_->Close();
  EXPECT_EQ(Column("t"), (std::vector<int32_t>{7, 8, 9, 20}));
}

TEST_F(QueryRun, ProviderTableNameCommandTextAndParams) {
  const std::pair<const char*, const char*> tables[] = {
      {"SELECT * FROM computers ORDER BY id", "computers"},
      {"select a from \"My Table\" x", "My Table"},
      {"SELECT 'from x', [from] FROM [b] -- FROM c", "b"},
      {"/* FROM z */ DELETE FROM link WHERE id NOT IN (SELECT id FROM computers)", "link"},
      {"SELECT fromage FROM\r\n  cheese; SELECT * FROM other", "cheese"},
      {"SELECT 1", ""},
      {"SELECT * FROM /* the table */ t2", "t2"},
      {"SELECT * FROM\n-- the table\n  t3", "t3"},
      {"SELECT * FROM \"a\"\"b\"", "a\"b"},
      {"SELECT * FROM /* open", ""},
      {"SELECT * FROM -- nothing after", ""},
  };
  // Reached through the platform's provider interface, as a provider does.
  cl::IProviderSupport& provider = *query_;
  for (const auto& [sql, table] : tables) {
    SetSql(sql);
    EXPECT_EQ(provider.PSGetTableName(), table) << sql;
  }

  provider.PSSetCommandText("DELETE FROM t WHERE a = :x OR a = :y");
  EXPECT_EQ(provider.PSGetCommandText(), query_->SQL().Text());
  EXPECT_EQ(query_->ParamCount(), 2);
  provider.PSSetCommandText("");
  EXPECT_EQ(query_->ParamCount(), 2);
  TDUVEZEParams given;
  given.AddParam("y")->SetAsInteger(7);
  given.AddParam("unknown")->SetAsInteger(1);
  query_->ParamByName("x")->SetAsInteger(5);
  given.AddParam("x");  // null
  provider.PSSetParams(given);
  EXPECT_EQ(provider.PSGetParams(), &query_->Params());
  EXPECT_EQ(query_->ParamByName("y")->AsInteger(), 7);
  EXPECT_TRUE(query_->ParamByName("x")->IsNull());
  EXPECT_EQ(query_->ParamCount(), 2);
  query_->ParamByName("x")->SetAsInteger(5);
  query_->ExecSQL();
  EXPECT_EQ(query_->RowsAffected(), 2);
}

TEST_F(QueryRun, DetailLinkFieldsAreTheMastersFieldsNamedByParams) {
  auto* master = new TDUVEZEQuery(nullptr);
  master->SetDatabaseName("Halcrest");
  master->SetSessionName("Default");
  master->SQL().SetText("SELECT a, a + 1 AS b FROM t WHERE a < 3");
  auto* source = new cl::TDataSource(nullptr);
  source->SetDataSet(master);
  std::vector<cl::TField*> masters{nullptr}, details{nullptr};
  master->GetDetailLinkFields(masters, details);
  EXPECT_TRUE(masters.empty() && details.empty());
  masters = details = {nullptr};
  // Through the dataset base, as a master-detail provider asks.
  cl::TDataSet& detail = *query_;
  detail.GetDetailLinkFields(masters, details);
  EXPECT_TRUE(masters.empty() && details.empty());

  master->Open();
  SetSql("SELECT a AS b, a * 10 AS c FROM t WHERE a = :b OR a = :missing OR a = :a");
  query_->SetDataSource(source);
  detail.GetDetailLinkFields(masters, details);
  EXPECT_EQ(masters, (std::vector<cl::TField*>{master->FieldByName("b"), master->FieldByName("a")}));
  EXPECT_TRUE(details.empty());  // closed: no fields of its own
  query_->ParamByName("missing")->SetAsInteger(0);
  query_->Open();
  detail.GetDetailLinkFields(masters, details);
  EXPECT_EQ(masters.size(), 2u);
  EXPECT_EQ(details, (std::vector<cl::TField*>{query_->FieldByName("b")}));
  query_->Close();
  query_->SetDataSource(nullptr);
  source->Free();
  master->Free();
}

TEST_F(QueryRun, MisuseGivesItsTexts) {
  EXPECT_EQ(ErrorText([&] { query_->ExecSQL(); }), "No SQL statement available");
  EXPECT_EQ(ErrorText([&] { query_->Prepare(); }), "No SQL statement available");
  EXPECT_FALSE(query_->Prepared());

  // Masters leading back to the query.
  auto* other = new TDUVEZEQuery(nullptr);
  cl::TDataSource to_query(nullptr), to_other(nullptr);
  to_query.SetDataSet(query_);
  to_other.SetDataSet(other);
  query_->SetDataSource(&to_other);
  EXPECT_EQ(ErrorText([&] { other->SetDataSource(&to_query); }), "Circular data links are not allowed");
  EXPECT_EQ(ErrorText([&] { query_->SetDataSource(&to_query); }), "Circular data links are not allowed");
  EXPECT_EQ(other->DataSource(), nullptr);
  query_->SetDataSource(nullptr);
  other->Free();

  SetSql("DELETE FROM t WHERE a = 1");
  query_->Prepare();
  EXPECT_TRUE(query_->Prepared());
  SetSql("DELETE FROM t WHERE a = 2");
  EXPECT_FALSE(query_->Prepared());
}

TEST_F(QueryRun, DatabaseExecuteRunsTextWithParameters) {
  TDUVEZEParams params(nullptr);
  params.AddParam("low")->SetAsInteger(7);
  EXPECT_EQ(database_->Execute("DELETE FROM t WHERE a >= :low", &params), 3);
  EXPECT_EQ(database_->Execute("DELETE FROM t WHERE a = 1", nullptr, query_), 1);
  EXPECT_EQ(Column("t"), (std::vector<int32_t>{2, 3, 4, 5, 6}));
}

// Params go into a stored form as "ParamData", only when there are any (or,
// with an ancestor, when they differ from its).
TEST_F(QueryRun, ParamsAreStoredAsParamData) {
  const auto write = [](TDUVEZEQuery& query, cl::TPersistent* ancestor) {
    cl::TMemoryStream stream;
    cl::TWriter writer(stream);
    writer.SetAncestor(ancestor);
    writer.WriteObject(&query);
    return stream.Size();
  };
  EXPECT_EQ(write(*query_, nullptr), 1);  // the end mark only
  SetSql("DELETE FROM t WHERE a = :a");
  query_->ParamByName("a")->SetAsInteger(4);
  auto* copy = new TDUVEZEQuery(nullptr);
  copy->SQL().SetText("DELETE FROM t WHERE a = :a");
  copy->ParamByName("a")->SetAsInteger(4);
  EXPECT_EQ(write(*query_, copy), 1);
  copy->ParamByName("a")->SetAsInteger(5);
  EXPECT_GT(write(*query_, copy), 1);

  cl::TMemoryStream stream;
  cl::TWriter writer(stream);
  writer.WriteObject(query_);
  stream.SetPosition(0);
  auto* read = new TDUVEZEQuery(nullptr);
  cl::TReader reader(stream);
  reader.ReadObject(read);
  ASSERT_EQ(read->ParamCount(), 1);
  EXPECT_EQ(read->Params().Items(0)->Name(), "a");
  EXPECT_EQ(read->Params().Items(0)->AsInteger(), 4);
  read->Free();
  copy->Free();
}

// A live SELECT opens on the table's own cursor and shows the statement's
// columns: a computed one is read-only and follows the record (editing,
// locating, filtering); the plain ones write the table and key ranges of
// the ordering index. The statement keeps its cursor: a prepared query
// closes and opens again on it, its WHERE taking the parameter of the new
// run, without the range of the last.
TEST_F(QueryRun, LiveResultShowsComputedColumns) {
  Bare("CREATE TABLE w (a INTEGER, n VARCHAR(6))");
  Bare("CREATE INDEX ByA ON w (a)");
  for (int a = 1; a <= 3; ++a) Append("w", {a});
  query_->SetRequestLive(true);
  SetSql("SELECT a * 10 + 1 AS big, a, n FROM w WHERE a > :low ORDER BY a");
  query_->ParamByName("low")->SetAsInteger(2);
  query_->Prepare();
  query_->Open();
  auto rows = [&] {
    std::vector<std::string> out;
    for (query_->First(); !query_->Eof(); query_->Next()) {
      out.push_back(query_->FieldByName("a")->AsString() + "|" + query_->FieldByName("big")->AsString());
    }
    return out;
  };
  ASSERT_TRUE(query_->Active());
  ASSERT_EQ(query_->FieldCount(), 3);
  EXPECT_TRUE(query_->FieldByName("big")->ReadOnly());
  EXPECT_FALSE(query_->FieldByName("a")->ReadOnly());
  EXPECT_EQ(rows(), (std::vector<std::string>{"3|31"}));
  query_->Close();
  EXPECT_TRUE(query_->Prepared());
  query_->ParamByName("low")->SetAsInteger(1);
  query_->Open();
  EXPECT_EQ(rows(), (std::vector<std::string>{"2|21", "3|31"}));

  query_->First();
  query_->Edit();
  EXPECT_EQ(ErrorText([&] { query_->FieldByName("big")->SetAsInteger(5); }), "Field 'big' cannot be modified");
  query_->FieldByName("a")->SetAsInteger(7);
  EXPECT_EQ(query_->FieldByName("big")->AsInteger(), 71);
  query_->Post();
  EXPECT_EQ(query_->FieldByName("big")->AsInteger(), 71);
  EXPECT_EQ(rows(), (std::vector<std::string>{"3|31", "7|71"}));
  EXPECT_EQ(Column("w"), (std::vector<int32_t>{1, 3, 7}));

  ASSERT_TRUE(query_->Locate("big", cl::TypedVariant::Integer(31), 0));
  EXPECT_EQ(query_->FieldByName("a")->AsInteger(), 3);
  EXPECT_FALSE(query_->Locate("big", cl::TypedVariant::Integer(3), 0));

  query_->SetRange({cl::TypedVariant::Integer(5)}, {cl::TypedVariant::Integer(9)});
  EXPECT_EQ(rows(), (std::vector<std::string>{"7|71"}));
  query_->Close();
  query_->Open();
  EXPECT_EQ(rows(), (std::vector<std::string>{"3|31", "7|71"}));

  query_->SetOnFilterRecord([](cl::TDataSet* dataset, bool& accept) {
    accept = dataset->FieldByName("big")->AsInteger() > 50;
  });
  query_->SetFiltered(true);
  EXPECT_EQ(rows(), (std::vector<std::string>{"7|71"}));
  query_->Close();
}

}  // namespace
}  // namespace engine::components
