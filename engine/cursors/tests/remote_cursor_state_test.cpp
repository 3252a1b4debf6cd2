// The blocks a remote cursor and its server twin exchange, written from a
// local cursor and read into a remote one without a server: the remote
// cursor opens from a reply put in its session's frame, as a statement's
// result cursor does. Damaged blocks are refused, never guessed past.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "engine/cursors/remote_cursor_calls.h"
#include "engine/cursors/remote/remote_cursor_client.h"
#include "engine/cursors/remote/remote_cursor_state.h"
#include "engine/cursors/tests/record_test_support.h"
#include "engine/foundation/wire/frame.h"
#include "engine/storage/data_file_header.h"

namespace engine::testing {
namespace {

using Params = std::vector<std::vector<uint8_t>>;

// Serializes table headers and cursor state from a local cursor, then feeds them to a remote
// cursor with no connection involved. Written turns a block into a list of parameters, Reply packs
// such a list into the remote session's Reply frame, and OpenCursor or one of the Read functions
// then consumes it. The list in between is what lets a test damage a single parameter. Reply must
// therefore run before each open or read, since both take whatever that frame holds.
class RemoteStateTest : public CursorTest {
 protected:
  void SetUp() override {
    CursorTest::SetUp();
    // The installed calls are not owned by this fixture, so the earlier pointer is kept for
    // TearDown to put back; otherwise later tests would run with the remote calls still in place.
    previous_calls_ = RemoteCursorCalls();
    InstallRemoteCursorCalls();
    local_ = NewCursor();
    for (int32_t key = 1; key <= 5; ++key) {
      std::vector<uint8_t> record = Item(*local_, key, "n" + std::to_string(key), key * 10);
      local_->AppendRecord(record.data());
    }
    remote_session_ = &engine_->AddSession();
    remote_session_->SetRemote(true);
    remote_session_->ServerVersion = kWireVersion;
    remote_directory_ = &remote_session_->OpenDirectory("Halcrest", "", false, true, false);
  }
  void TearDown() override {
    SetRemoteCursorCalls(previous_calls_);
  }

  // The parameters of a frame that `write` fills.
  Params Written(const std::function<void(TFrame&)>& write) {
    TFrame frame(*engine_);
    frame.Begin(0);
    write(frame);
    frame.Finish(0, kWireVersion, {});
    // A second frame loads and decodes the finished bytes, so the parameters returned have gone
    // through the same encoding as a received message.
    TFrame read(*engine_);
    EXPECT_EQ(read.Load(frame.Bytes(), kDefaultMaxFrameLength), TFrameResult::kComplete);
    EXPECT_TRUE(read.Decode({}, kDefaultMaxFrameLength));
    Params params;
    while (read.Remaining() > 0) {
      std::vector<uint8_t> param;
      read.ReadBytes(param, kDefaultMaxFrameLength);
      params.push_back(std::move(param));
    }
    return params;
  }

  // The remote session's reply holding `params`.
  void Reply(const Params& params) {
    TFrame frame(*engine_);
    frame.Begin(0);
    for (const auto& param : params) frame.WriteParam(param);
    frame.Finish(0, kWireVersion, {});
    // A failed assertion here leaves only this helper, not the test that called it, so the test
    // goes on and reports further failures of its own.
    ASSERT_EQ(remote_session_->Reply.Load(frame.Bytes(), kDefaultMaxFrameLength), TFrameResult::kComplete);
    ASSERT_TRUE(remote_session_->Reply.Decode({}, kDefaultMaxFrameLength));
  }

  // What a server answers to the open of `local_`'s table.
  Params OpenReply(bool with_table) {
    return Written([&](TFrame& frame) {
      // The headers have to come before the state, and the open flag last; the parameter positions
      // in DamagedBlocksAreRefused depend on this order.
      if (with_table) WriteTableInformation(frame, *local_, false, kWireVersion);
      WriteCursorState(frame, *local_);
      frame.WriteBool(true);
    });
  }

  std::unique_ptr<TDataCursor> RemoteCursor() {
    auto cursor = std::make_unique<TDataCursor>(*remote_directory_, true);
    cursor->SetTableName("Items");
    return cursor;
  }

  TRemoteCursorCalls* previous_calls_ = nullptr;
  std::unique_ptr<TDataCursor> local_;
  TDataSession* remote_session_ = nullptr;
  TDataDirectory* remote_directory_ = nullptr;
};

TEST_F(RemoteStateTest, ARemoteCursorAnswersWhatTheServerCursorHolds) {
  std::vector<uint8_t> record(local_->RecordSize());
  // Counts run from 50 down in this index, so the second read stops at count 40, which is key 4.
  // That row is neither first nor last in key order either, so after the switch back both Bof and
  // Eof have to be false.
  local_->SwitchIndex(2);  // ByCount, descending
  local_->SetToBegin();
  ASSERT_EQ(local_->GetNextRecord(record.data()), 0);
  ASSERT_EQ(local_->GetNextRecord(record.data()), 0);
  local_->SwitchIndex(kPrimaryIndex);
  Reply(OpenReply(true));
  auto remote = RemoteCursor();
  remote->OpenCursor(true);
  EXPECT_EQ(remote->FieldCount(), local_->FieldCount());
  EXPECT_EQ(remote->RecordSize(), local_->RecordSize());
  EXPECT_EQ(remote->GetIndexDef(2).Name(), "ByCount");
  EXPECT_EQ(remote->GetKeyLength(), local_->GetKeyLength());
  EXPECT_EQ(remote->GetBookmark(), local_->GetBookmark());
  EXPECT_FALSE(remote->Bof());
  EXPECT_FALSE(remote->Eof());
  EXPECT_EQ(remote->GetPhysicalRecordNumber(), local_->GetPhysicalRecordNumber());
  // Equality alone would also hold if both cursors answered 0, the number reported when no record
  // is current.
  EXPECT_NE(remote->GetPhysicalRecordNumber(), 0u);
  EXPECT_EQ(remote->GetRecordCount(), 5u);
  EXPECT_EQ(remote->GetTableRecordCount(), 5u);
  EXPECT_EQ(remote->GetPhysicalRecordCount(), 5u);
  EXPECT_EQ(remote->Table()->RemoteCursorOpens, 1u);

  // A later state: the end of the table, one record fewer.
  local_->SetToEnd();
  Reply(Written([&](TFrame& frame) { WriteCursorState(frame, *local_); }));
  // The state is read straight into the open cursor, without the table headers and open flag that
  // an open expects around it.
  ReadCursorState(remote_session_->Reply, *remote);
  EXPECT_TRUE(remote->Eof());
  EXPECT_EQ(remote->GetPhysicalRecordNumber(), 0u);

  // A second cursor on the table is told no headers.
  Reply(OpenReply(false));
  auto second = RemoteCursor();
  second->OpenCursor(true);
  // With no headers in the reply, the layout has to come from the table the first cursor set up,
  // so both cursors share one object and its open count goes from 1 to 2.
  EXPECT_EQ(second->Table(), remote->Table());
  EXPECT_EQ(second->Table()->RemoteCursorOpens, 2u);
}

TEST_F(RemoteStateTest, TheClientPositionPutsTheServerCursorThere) {
  std::vector<uint8_t> record(local_->RecordSize());
  auto other = NewCursor();
  struct Case {
    const char* what;
    int steps;  // from the start; -1 the end
  };
  const Case cases[] = {{"first", 1}, {"third", 3}, {"before the first", 0}, {"after the last", -1}};
  for (const Case& c : cases) {
    // The end case goes through the start as well; its -1 then keeps the reading loop from
    // running. A count of 3 reads keys 1, 2 and 3 and stays on the third.
    local_->SetToBegin();
    if (c.steps < 0) local_->SetToEnd();
    for (int i = 0; i < c.steps; ++i) ASSERT_EQ(local_->GetNextRecord(record.data()), 0);
    Reply(Written([&](TFrame& frame) { WriteClientPosition(frame, *local_); }));
    // The same cursor takes every case in turn, and neighbouring cases differ in position, so a
    // read that changed nothing would fail from the second case on.
    ReadClientPosition(remote_session_->Reply, *other);
    EXPECT_EQ(other->Bof(), local_->Bof()) << c.what;
    EXPECT_EQ(other->Eof(), local_->Eof()) << c.what;
    EXPECT_EQ(other->GetPhysicalRecordNumber(), local_->GetPhysicalRecordNumber()) << c.what;
  }
}

TEST_F(RemoteStateTest, DamagedBlocksAreRefused) {
  const Params good = OpenReply(true);
  // Parameters: read-only, attribute, data header, password, 3 fields,
  // index header, primary, 2 secondaries, full text, BLOB header, then the
  // state (10) and the open flag.
  constexpr size_t kDataHeader = 2, kFirstField = 4, kIndexHeader = 7, kBlobHeader = 12;
  // This guards the position constants: 13 header parameters, 10 of state and 1 flag make 24. If
  // the layout changed, the cases below would damage other parameters than they name.
  ASSERT_EQ(good.size(), kBlobHeader + 1 + 10 + 1);
  struct Case {
    const char* what;
    std::function<void(Params&)> damage;
    uint16_t code;
  };
  // Two refusals are told apart: a count beyond the format's limit gives the header error, while
  // parameters that are missing, surplus or of the wrong length give the uncompress error.
  const Case cases[] = {
      {"one field more than sent",
       [](Params& p) { p[kDataHeader][data_header::kFieldCount] = 4; }, DUVEZE_UNCOMPRESS},
      {"one field fewer than sent",
       [](Params& p) { p[kDataHeader][data_header::kFieldCount] = 2; }, DUVEZE_UNCOMPRESS},
      {"more fields than a table has",
       [](Params& p) {
         // Both bytes of the count are set, giving 65535.
         p[kDataHeader][data_header::kFieldCount] = 0xFF;
         p[kDataHeader][data_header::kFieldCount + 1] = 0xFF;
       },
       DUVEZE_HEADERCORRUPT},
      {"a short field definition", [](Params& p) { p[kFirstField].pop_back(); }, DUVEZE_UNCOMPRESS},
      {"a long data header", [](Params& p) { p[kDataHeader].push_back(0); }, DUVEZE_UNCOMPRESS},
      {"more secondary indexes than an index file has",
       [](Params& p) { p[kIndexHeader][index_header::kSecondaryCount] = 31; }, DUVEZE_HEADERCORRUPT},
      {"no BLOB header", [](Params& p) { p.erase(p.begin() + kBlobHeader); }, DUVEZE_UNCOMPRESS},
      {"a bookmark longer than the key", [](Params& p) { p[kBlobHeader + 8].push_back(0); }, DUVEZE_UNCOMPRESS},
      {"something after the open flag", [](Params& p) { p.push_back({1}); }, DUVEZE_UNCOMPRESS},
      {"no open flag", [](Params& p) { p.pop_back(); }, DUVEZE_UNCOMPRESS},
  };
  for (const Case& c : cases) {
    Params damaged = good;
    c.damage(damaged);
    Reply(damaged);
    auto remote = RemoteCursor();
    EXPECT_EQ(RaisedCode([&] { remote->OpenCursor(true); }), c.code) << c.what;
    EXPECT_FALSE(remote->Opened()) << c.what;
  }
  // After the refusals a sound block still opens a cursor.
  Reply(good);
  // This open uses the same directory and table name as the refused ones, so it would fail if a
  // refusal left a half-built table behind.
  auto remote = RemoteCursor();
  remote->OpenCursor(true);
  EXPECT_EQ(remote->FieldCount(), local_->FieldCount());
}

}  // namespace
}  // namespace engine::testing
