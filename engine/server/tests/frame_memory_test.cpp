// The server's budget for large received frames: a request it has no room
// for is answered 11016 and the connection goes on; the budget is given
// back as each request ends.
#include <gtest/gtest.h>

#include <vector>

#include "engine/server/tests/server_fixture.h"

namespace engine::server_test {
namespace {

class FrameMemoryTest : public ServerFixture {};

// Sends a PUTBLOB of `size` zero bytes, compressed or plain, and returns
// the reply's code (-1 without one).
int SendLarge(TDataEngine& engine, RawClient& client, size_t size, bool compressed) {
  TFrame frame(engine);
  frame.Begin(REQUEST_PUTBLOB);
  frame.WriteU32(1);
  frame.WriteParam(std::vector<uint8_t>(size, 0));
  frame.Finish(compressed ? 9 : 0, kWireVersion, {});
  SendFrame(client.Stream(), frame, 5000);
  return client.Receive() ? client.Reply().Code() : -1;
}

TEST_F(FrameMemoryTest, RequestsPastTheBudgetAreAnsweredAndTheConnectionGoesOn) {
  server_->FrameBudget().SetLimit(1 << 20);
  auto client = LoggedInClient();
  for (const bool compressed : {true, false}) {
    SCOPED_TRACE(compressed ? "inflated" : "plain");
    EXPECT_EQ(SendLarge(engine_, *client, 4 << 20, compressed), DUVEZE_OSENOMEM);
    EXPECT_EQ(client->Exchange(REQUEST_GETSERVERNAME), 0);
    EXPECT_EQ(client->Reply().ReadString(), "TESTSRV");
  }
  // With room, the same request reaches its handler (an unknown handle
  // here) and the budget is whole again afterwards.
  server_->FrameBudget().SetLimit(64 << 20);
  EXPECT_EQ(SendLarge(engine_, *client, 4 << 20, true), 11308);
  EXPECT_TRUE(Eventually([&] { return server_->FrameBudget().InUse() == 0; }));
}

}  // namespace
}  // namespace engine::server_test
