#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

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

}  // namespace
}  // namespace platform::classlib
