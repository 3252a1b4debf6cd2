// The dataset over a table cursor: opening, navigation and the database
// binding.
#include <string>
#include <vector>

#include "engine/components/tests/dataset_fixture.h"

namespace engine::components::testing {
namespace {

namespace cl = platform::classlib;

// Five rows with ids 10 to 50 and names n1 to n5, so that an id, a name and a record number can't
// be mistaken for each other.
class NavigationTest : public DataSetTest {
 protected:
  void SetUp() override {
    DataSetTest::SetUp();
    Sql("CREATE TABLE t (id INTEGER, name VARCHAR(20), PRIMARY KEY (id))");
    for (int i = 1; i <= 5; ++i)
      AddRow("t", {i * 10}, {"n" + std::to_string(i)});
  }
};

TEST_F(NavigationTest, OpensOverATableAndWalksItBothWays) {
  TestTable* t = NewTable("t");
  t->Open();
  // The database counts a dataset from its opening until it closes, when the dataset also lets go
  // of the database.
  EXPECT_EQ(db_->DataSetCount(), 1);
  ASSERT_EQ(t->FieldCount(), 2);
  EXPECT_EQ(t->Fields(0)->FieldName(), "id");
  EXPECT_EQ(t->Fields(1)->DataType(), cl::ftString);
  EXPECT_EQ(t->RecordCount(), 5);
  std::vector<int> forward, backward, numbers;
  for (t->First(); !t->Eof(); t->Next()) {
    forward.push_back(t->FieldByName("id")->AsInteger());
    numbers.push_back(t->RecNo());
  }
  // Bof must stay off on arriving at the first record and come on only when Prior finds nothing
  // before it; otherwise 10 would be missing from `backward`.
  for (t->Last(); !t->Bof(); t->Prior()) backward.push_back(t->FieldByName("id")->AsInteger());
  EXPECT_EQ(forward, (std::vector<int>{10, 20, 30, 40, 50}));
  EXPECT_EQ(backward, (std::vector<int>{50, 40, 30, 20, 10}));
  EXPECT_EQ(numbers, (std::vector<int>{1, 2, 3, 4, 5}));
  t->SetRecNo(3);
  EXPECT_EQ(t->FieldByName("name")->AsString(), "n3");
  t->Close();
  EXPECT_EQ(db_->DataSetCount(), 0);
  EXPECT_EQ(t->Database(), nullptr);
  t->Free();
}

}  // namespace
}  // namespace engine::components::testing
