// What a received frame may make its receiver hold: the decoded body within
// its kind's limit, the receiver's memory budget asked before an inflation,
// and name lists held to their own bounds.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/foundation/core/request_codes.h"
#include "engine/foundation/wire/frame.h"
#include "engine/foundation/wire/frame_budget.h"
#include "engine/foundation/wire/name_list.h"
#include "engine/foundation/wire/request_body_limit.h"

namespace engine {
namespace {

using Bytes = std::vector<uint8_t>;

template <typename Action>
TEngineErrorCode CodeRaisedBy(Action&& action) {
  try {
    action();
  } catch (const EDUVEZEEngineError& error) {
    return error.ErrorCode;
  }
  return 0;
}

struct FrameLimitsTest : ::testing::Test {
  TDataEngine engine;

  // A finished frame of `code` whose body `write` builds, compressed at
  // level 9 when `compressed`.
  Bytes Finished(uint16_t code, bool compressed, const std::function<void(TFrame&)>& write) {
    TFrame frame(engine);
    frame.Begin(code);
    write(frame);
    frame.Finish(compressed ? 9 : 0, kWireVersion, {});
    return Bytes(frame.Bytes().begin(), frame.Bytes().end());
  }
  // A body of one parameter of `size` zero bytes.
  Bytes Zeros(uint16_t code, size_t size, bool compressed) {
    return Finished(code, compressed, [&](TFrame& f) { f.WriteParam(Bytes(size, 0)); });
  }
};

// A request of a kind that carries no bulk data is held to the small limit
// whether its body came plain or inflated; bulk kinds may use the frame.
TEST_F(FrameLimitsTest, DecodedBodyWithinItsKindsLimit) {
  struct Case {
    const char* name;
    uint16_t code;
    size_t size;
    bool compressed;
    TEngineErrorCode raised;
  };
  const size_t small = kSmallRequestBodyLimit;
  const std::vector<Case> cases = {
      {"names, inflated past the small limit", REQUEST_STARTTRANS, small + 1, true, DUVEZE_UNCOMPRESS},
      {"names, plain past the small limit", REQUEST_STARTTRANS, small + 1, false, DUVEZE_UNCOMPRESS},
      {"names, within it", REQUEST_STARTTRANS, small - 4, true, 0},
      {"server name, inflated past it", REQUEST_GETSERVERNAME, 8 * small, true, DUVEZE_UNCOMPRESS},
      {"BLOB data, inflated", REQUEST_PUTBLOB, 8 * small, true, 0},
      {"record block, plain", REQUEST_ADDRECORDBLOCK, 2 * small, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes bytes = Zeros(c.code, c.size, c.compressed);
    TFrame frame(engine);
    ASSERT_EQ(frame.Load(bytes, kDefaultMaxFrameLength), TFrameResult::kComplete);
    EXPECT_EQ(CodeRaisedBy([&] { frame.Decode({}, kDefaultMaxFrameLength, nullptr, &RequestBodyLimit); }), c.raised);
    if (c.raised == 0) {
      EXPECT_EQ(frame.BodyLength(), c.size + 4);
      Bytes back;
      frame.ReadBytes(back, c.size);
      EXPECT_EQ(back.size(), c.size);
    }
  }
}

// A budget without room refuses the inflation (11016) and takes nothing;
// with room, what the frame took comes back when it is trimmed.
TEST_F(FrameLimitsTest, BudgetRefusesAndGivesBack) {
  const Bytes bytes = Zeros(REQUEST_PUTBLOB, 8 << 20, true);
  TFrameBudget budget(1 << 20);
  {
    TFrame frame(engine);
    frame.SetBudget(&budget);
    ASSERT_EQ(frame.Load(bytes, kDefaultMaxFrameLength), TFrameResult::kComplete);
    EXPECT_EQ(CodeRaisedBy([&] { frame.Decode({}, kDefaultMaxFrameLength, nullptr, &RequestBodyLimit); }),
              DUVEZE_OSENOMEM);
    EXPECT_EQ(budget.InUse(), 0u);
  }
  budget.SetLimit(64 << 20);
  TFrame frame(engine);
  frame.SetBudget(&budget);
  ASSERT_EQ(frame.Load(bytes, kDefaultMaxFrameLength), TFrameResult::kComplete);
  ASSERT_TRUE(frame.Decode({}, kDefaultMaxFrameLength, nullptr, &RequestBodyLimit));
  EXPECT_EQ(frame.BodyLength(), (size_t{8} << 20) + 4);
  EXPECT_GE(budget.InUse(), size_t{8} << 20);
  EXPECT_LE(budget.InUse(), budget.Limit());
  // A second frame on the same budget finds too little room.
  TFrame other(engine);
  other.SetBudget(&budget);
  budget.SetLimit(budget.InUse() + (1 << 20));
  ASSERT_EQ(other.Load(bytes, kDefaultMaxFrameLength), TFrameResult::kComplete);
  EXPECT_EQ(CodeRaisedBy([&] { other.Decode({}, kDefaultMaxFrameLength, nullptr, &RequestBodyLimit); }),
            DUVEZE_OSENOMEM);
  frame.Trim();
  EXPECT_EQ(budget.InUse(), 0u);
}

// A list's count is held to the list's own bound before anything is
// reserved: a count of empty names the frame could hold is still refused.
TEST_F(FrameLimitsTest, NameListsHeldToTheirBound) {
  struct Case {
    const char* name;
    uint32_t count;
    uint32_t max_count;
    bool refused;
  };
  for (const Case& c : {Case{"within", 1024, 1024, false}, Case{"past", 1025, 1024, true},
                        Case{"stop words past", kMaxStopWords + 1, kMaxStopWords, true}}) {
    SCOPED_TRACE(c.name);
    const Bytes bytes = Finished(REQUEST_STARTTRANS, true, [&](TFrame& f) {
      f.WriteU32(c.count);
      for (uint32_t i = 0; i < c.count; ++i) f.WriteString("");
    });
    TFrame frame(engine);
    ASSERT_EQ(frame.Load(bytes, kDefaultMaxFrameLength), TFrameResult::kComplete);
    ASSERT_TRUE(frame.Decode({}, kDefaultMaxFrameLength));
    const uint32_t start = frame.Position();
    EXPECT_EQ(CodeRaisedBy([&] { ReadNameList(frame, c.max_count); }), c.refused ? DUVEZE_UNCOMPRESS : 0);
    frame.SetPosition(start);
    const uint32_t count = frame.ReadU32();
    EXPECT_EQ(CodeRaisedBy([&] { ReadNames(frame, count, c.max_count); }), c.refused ? DUVEZE_UNCOMPRESS : 0);
  }
}

}  // namespace
}  // namespace engine
