#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/classlib/exceptions.h"
#include "platform/classlib/string_list.h"

namespace platform::classlib {
namespace {

TEST(StringListChange, EachChangeIsAnnouncedAndUpdatesBatchThem) {
  TStringList list;
  std::vector<std::string> log;
  list.OnChanging = [&](TObject*) { log.push_back("changing"); };
  list.OnChange = [&](TObject*) { log.push_back("change " + std::to_string(list.Count())); };
  const std::vector<std::pair<std::function<void()>, std::vector<std::string>>> cases = {
      {[&] { list.Add("a"); }, {"changing", "change 1"}},
      {[&] { list.Insert(0, "b"); }, {"changing", "change 2"}},
      {[&] { list.SetString(0, "c"); }, {"changing", "change 2"}},
      {[&] { list.Exchange(0, 1); }, {"changing", "change 2"}},
      {[&] { list.Delete(0); }, {"changing", "change 1"}},
      {[&] { list.SetText("x\r\ny\rz\n"); }, {"changing", "change 3"}},
      {[&] {
         list.BeginUpdate();
         list.Add("1");
         list.BeginUpdate();
         list.Add("2");
         list.EndUpdate();
         list.Clear();
         list.EndUpdate();
       },
       {"changing", "change 0"}},
      {[&] { list.Clear(); }, {}},
  };
  for (const auto& [action, expected] : cases) {
    log.clear();
    action();
    EXPECT_EQ(log, expected);
  }
  list.SetText("x\r\ny\rz\n");
  EXPECT_EQ(list.Text(), "x\r\ny\r\nz\r\n");
}

// A handler may refuse a change by raising (a query refuses new text while
// open): the refusal reaches the caller and the list leaves its update.
TEST(StringListChange, ARaisingHandlerReachesTheCaller) {
  TStringList list;
  list.OnChange = [](TObject*) { throw EListError("refused"); };
  EXPECT_THROW(list.SetText("a\r\nb"), EListError);
  EXPECT_EQ(list.UpdateCount(), 0);
  EXPECT_EQ(list.Count(), 2);

  // A failing line (a duplicate in a list that refuses them) leaves the
  // update too, and the handler is told of the lines taken.
  int changes = 0;
  list.OnChange = [&](TObject*) { ++changes; };
  list.SetSorted(true);
  list.SetDuplicates(TDuplicates::dupError);
  changes = 0;
  EXPECT_THROW(list.SetText("x\ny\nx"), EListError);
  EXPECT_EQ(list.UpdateCount(), 0);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(list.Count(), 2);
}

}  // namespace
}  // namespace platform::classlib
