// The name-list codec: lists written are read back as they were, and a
// count or a name the frame cannot hold is refused with 15002 (never an
// allocation of what the count claims).
#include "engine/foundation/wire/name_list.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/foundation/core/data_engine.h"
#include "engine/foundation/wire/frame.h"

namespace engine {
namespace {

using Names = std::vector<std::string>;

class NameListTest : public ::testing::Test {
 protected:
  // A received frame holding what `write` put in it.
  void Receive(const std::function<void(TFrame&)>& write) {
    TFrame frame(engine_);
    frame.Begin(0);
    write(frame);
    frame.Finish(0, kWireVersion, {});
    const std::vector<uint8_t> bytes(frame.Bytes().begin(), frame.Bytes().end());
    ASSERT_EQ(back_.Load(bytes, kMaxFrameBeforeLogin), TFrameResult::kComplete);
    ASSERT_TRUE(back_.Decode({}, kMaxFrameBeforeLogin));
  }

  // The names read, or the code raised ("error N").
  template <typename Read>
  std::string Outcome(Read&& read) {
    try {
      std::string text;
      for (const std::string& name : read()) text += "[" + name + "]";
      return text;
    } catch (const EDUVEZEEngineError& error) {
      return "error " + std::to_string(error.ErrorCode);
    }
  }

  TDataEngine engine_;
  TFrame back_{engine_};
};

TEST_F(NameListTest, ListsComeBackAsWrittenAndOversizedOnesAreRefused) {
  const struct {
    const char* what;
    std::function<void(TFrame&)> write;
    std::string expected;
  } cases[] = {
      {"empty", [](TFrame& f) { WriteNameList(f, Names{}); }, ""},
      {"names, one empty", [](TFrame& f) { WriteNameList(f, Names{"Items", "", "Parts"}); }, "[Items][][Parts]"},
      {"a count the frame cannot hold",
       [](TFrame& f) {
         f.WriteU32(0xFFFFFFF0u);
         f.WriteString("one");
       },
       "error 15002"},
      {"a count one name more than written",
       [](TFrame& f) {
         f.WriteU32(2);
         f.WriteString("a long enough name");
       },
       "error 15002"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Receive(c.write);
    EXPECT_EQ(Outcome([&] { return ReadNameList(back_); }), c.expected);
  }
}

// A count read by the caller is bounded alike.
TEST_F(NameListTest, NamesAfterACountReadByTheCaller) {
  const struct {
    uint32_t count;
    std::string expected;
  } cases[] = {{0, ""}, {2, "[x][yz]"}, {3, "error 15002"}, {0x7FFFFFFFu, "error 15002"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    Receive([](TFrame& f) {
      f.WriteString("x");
      f.WriteString("yz");
    });
    EXPECT_EQ(Outcome([&] { return ReadNames(back_, c.count); }), c.expected);
  }
}

}  // namespace
}  // namespace engine
