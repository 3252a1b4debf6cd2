// BLOBs and filters of a remote cursor against a server in this process:
// the same values, counts and error codes as a local cursor on the same
// table; a callback filter's round trips; and what a client that crafts its
// own frames may not do with records, BLOB and filter handles and trees.
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/cursors/cursor_filters.h"
#include "engine/cursors/data_cursor.h"
#include "engine/cursors/remote/remote_cursor_request.h"
#include "engine/cursors/remote/remote_cursor_client.h"
#include "engine/cursors/remote/remote_param_record.h"
#include "engine/cursors/tests/record_test_support.h"
#include "engine/expressions/exp_token.h"
#include "engine/expressions/expression_stream.h"
#include "engine/expressions/expression_tree.h"
#include "engine/server/requests/callback_senders.h"
#include "engine/server/requests/request_context.h"
#include "engine/server/server_thread.h"
#include "engine/server/tests/remote_test_support.h"
#include "engine/server/tests/server_fixture.h"
#include "engine/storage/blob_buffer.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_session.h"
#include "platform/byte_order.h"

namespace engine::server_test {
namespace {

constexpr int kBlobRows = 12;
constexpr uint16_t kNotesField = 4;

// The Notes value of row `key`: empty for every fourth row.
std::vector<uint8_t> NotesOf(int32_t key) {
  std::vector<uint8_t> value(static_cast<size_t>(key % 4 == 0 ? 0 : key * 157 % 900 + 1));
  for (size_t i = 0; i < value.size(); ++i) value[i] = static_cast<uint8_t>(key * 31 + i * 7);
  return value;
}

uint16_t CodeOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const EDUVEZEEngineError& error) {
    return error.ErrorCode;
  }
  return 0;
}

// The database Sales of a session of `client` logged in as bob.
TDataDirectory& Sales(ClientEngine& client, uint16_t port) {
  return client.LoggedIn(port, "bob", "pass").OpenDirectory("Sales", "", false, false, false);
}

class RemoteBlobFilterTest : public ServerFixture {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    database_dir_ = dir_ + "/sales";
    AddSalesDatabase(server_->Configuration(), database_dir_);
    if (HasFatalFailure()) return;
    local_session_ = &engine_.AddSession();
    local_dir_ = &local_session_->OpenDirectory("Sales", database_dir_, false, false, false);
    testing::MakeItems(*local_dir_, "Items", true);
    local_ = Open(*local_dir_);
    std::vector<uint8_t> record(local_->RecordSize());
    for (int32_t key = 1; key <= kBlobRows; ++key) {
      local_->InitNewRecord(record.data());
      const int32_t count = key % 5 * 10;
      const std::string name = "item" + std::to_string(key % 7);
      local_->SetFieldData(1, record.data(), &key, false);
      local_->SetFieldData(2, record.data(), name.c_str(), false);
      local_->SetFieldData(3, record.data(), &count, false);
      const std::vector<uint8_t> notes = NotesOf(key);
      local_->OpenBlob(kNotesField, record.data(), false, kBlobOpenWrite, false);
      if (!notes.empty()) {
        local_->PutBlob(kNotesField, record.data(), 0, static_cast<uint32_t>(notes.size()), notes.data());
      }
      local_->AppendRecord(record.data());
    }
  }

  void TearDown() override {
    local_.reset();
    local_session_->CloseDirectory(local_dir_, true);
    engine_.RemoveSession(local_session_);
    ServerFixture::TearDown();
  }

  static std::unique_ptr<TDataCursor> Open(TDataDirectory& directory) {
    auto cursor = std::make_unique<TDataCursor>(directory, false);
    cursor->SetTableName("Items");
    cursor->OpenCursor(false);
    return cursor;
  }

  // The stored record of `key`, read by the local cursor (told to look
  // for the server's changes first).
  std::vector<uint8_t> Record(int32_t key) {
    std::vector<uint8_t> record(local_->RecordSize());
    local_->Refresh();
    local_->SetToBegin();
    while (local_->GetNextRecord(record.data()) == 0) {
      bool null = true;
      int32_t value = 0;
      local_->GetFieldData(1, record.data(), null, &value);
      if (value == key) return record;
    }
    ADD_FAILURE() << "no record " << key;
    return record;
  }

  // The value of the Notes BLOB of `record` through `cursor`, and the open
  // and free around it.
  static std::vector<uint8_t> ReadNotes(TDataCursor& cursor, std::vector<uint8_t> record) {
    cursor.OpenBlob(kNotesField, record.data(), false, 0, false);
    std::vector<uint8_t> value(cursor.GetBlobSize(kNotesField, record.data()));
    const uint32_t read =
        cursor.GetBlob(kNotesField, record.data(), 0, static_cast<uint32_t>(value.size()) + 9, value.data());
    EXPECT_EQ(read, value.size());
    cursor.FreeBlob(kNotesField, record.data(), false);
    return value;
  }

  std::string database_dir_;
  TDataSession* local_session_ = nullptr;
  TDataDirectory* local_dir_ = nullptr;
  std::unique_ptr<TDataCursor> local_;
};

// --- Local against remote ----------------------------------------------------------------

TEST_F(RemoteBlobFilterTest, BlobsReadTheSameLocallyAndRemotely) {
  ClientEngine client;
  auto remote = Open(Sales(client, port_));
  for (int32_t key = 1; key <= kBlobRows; ++key) {
    const std::vector<uint8_t> record = Record(key);
    EXPECT_EQ(ReadNotes(*remote, record), NotesOf(key)) << key;
    EXPECT_EQ(ReadNotes(*local_, record), NotesOf(key)) << key;
  }
  EXPECT_EQ(remote->OpenBlobCount(), 0u);

  // Both ends refuse alike: a field that is no BLOB, one beyond the
  // table, a handle no BLOB of the cursor has.
  struct Case {
    const char* what;
    std::function<void(TDataCursor&, std::vector<uint8_t>&)> run;
  };
  const Case cases[] = {
      {"open a field that is no BLOB", [](TDataCursor& c, auto& r) { c.OpenBlob(2, r.data(), false, 0, false); }},
      {"open a field beyond the table", [](TDataCursor& c, auto& r) { c.OpenBlob(9, r.data(), false, 0, false); }},
      {"size of a BLOB never opened", [](TDataCursor& c, auto& r) { c.GetBlobSize(kNotesField, r.data()); }},
      {"free of a BLOB never opened", [](TDataCursor& c, auto& r) { c.FreeBlob(kNotesField, r.data(), false); }},
      {"one open BLOB too many",
       [](TDataCursor& c, auto& r) {
         std::vector<std::vector<uint8_t>> copies(129, r);
         try {
           for (auto& copy : copies) c.OpenBlob(kNotesField, copy.data(), false, 0, false);
         } catch (...) {
           c.FreeAllBlobs();
           throw;
         }
       }},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> record = Record(3);
    const uint16_t local_code = CodeOf([&] { c.run(*local_, record); });
    record = Record(3);
    const uint16_t remote_code = CodeOf([&] { c.run(*remote, record); });
    EXPECT_NE(local_code, 0) << c.what;
    EXPECT_EQ(remote_code, local_code) << c.what;
    EXPECT_EQ(remote->OpenBlobCount(), local_->OpenBlobCount()) << c.what;
  }
  // The BLOBs freed all at once are gone on the server too: as many can be
  // opened again.
  std::vector<std::vector<uint8_t>> copies(128, Record(3));
  for (auto& copy : copies) remote->OpenBlob(kNotesField, copy.data(), false, 0, false);
  remote->FreeAllBlobs();
}

// Appends and modifies that carry BLOB values leave the same values, and
// let go of the cursor's open BLOBs, on a local cursor and a remote one;
// each side changes records of its own keys.
TEST_F(RemoteBlobFilterTest, ChangesWithBlobValuesAgreeOnBothEnds) {
  ClientEngine client;
  auto remote = Open(Sales(client, port_));
  const std::vector<uint8_t> long_value(700, 0x3C), short_value = {'x', 'y'}, none;
  enum Kind { kAppend, kModify };
  enum Blob { kUntouched, kOpenedOnly, kPut, kPutThenEmptied };
  struct Step {
    Kind kind;
    int32_t key;  // added to the side's base
    Blob blob;
    const std::vector<uint8_t>* value;
  };
  const Step steps[] = {
      {kAppend, 1, kPut, &long_value},          {kAppend, 2, kUntouched, &none},
      {kAppend, 3, kPutThenEmptied, &long_value}, {kModify, 1, kPut, &short_value},
      {kModify, 2, kPut, &long_value},          {kModify, 1, kUntouched, &none},
      {kModify, 2, kOpenedOnly, &none},         {kModify, 3, kPut, &short_value},
  };
  // The record of `key` through `cursor`, the cursor standing on it.
  const auto find = [](TDataCursor& cursor, int32_t key) {
    std::vector<uint8_t> record(cursor.RecordSize());
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record.data()) == 0) {
      bool null = true;
      int32_t value = 0;
      cursor.GetFieldData(1, record.data(), null, &value);
      if (value == key) return record;
    }
    ADD_FAILURE() << "no record " << key;
    return record;
  };
  // Per side: the open BLOBs left after each change, then the Notes of
  // each key read through the side's cursor and through the server's.
  const auto run = [&](TDataCursor& cursor, int32_t base) {
    std::vector<std::vector<uint8_t>> outcome;
    for (const Step& step : steps) {
      const int32_t key = base + step.key;
      std::vector<uint8_t> record(cursor.RecordSize());
      if (step.kind == kAppend) {
        cursor.InitNewRecord(record.data());
        cursor.SetFieldData(1, record.data(), &key, false);
      } else {
        record = find(cursor, key);
      }
      const int32_t count = key + static_cast<int32_t>(outcome.size());
      cursor.SetFieldData(3, record.data(), &count, false);
      if (step.blob != kUntouched) {
        cursor.OpenBlob(kNotesField, record.data(), false, kBlobOpenWrite, false);
        if (step.blob != kOpenedOnly) {
          cursor.TruncateBlob(kNotesField, record.data(), 0);
          cursor.PutBlob(kNotesField, record.data(), 0, static_cast<uint32_t>(step.value->size()),
                         step.value->data());
        }
        if (step.blob == kPutThenEmptied) cursor.TruncateBlob(kNotesField, record.data(), 0);
      }
      if (step.kind == kAppend) {
        cursor.AppendRecord(record.data());
      } else {
        cursor.ModifyRecord(record.data());
      }
      outcome.push_back({static_cast<uint8_t>(cursor.OpenBlobs().size())});
    }
    for (int32_t key = base + 1; key <= base + 3; ++key) {
      outcome.push_back(ReadNotes(cursor, find(cursor, key)));
      outcome.push_back(ReadNotes(*local_, Record(key)));
    }
    return outcome;
  };
  const std::vector<std::vector<uint8_t>> here = run(*local_, 200);
  const std::vector<std::vector<uint8_t>> there = run(*remote, 300);
  EXPECT_EQ(there, here);
  // What both should hold: no BLOB left open, and the last value put.
  const std::vector<std::vector<uint8_t>> expected = {
      {0}, {0}, {0}, {0}, {0}, {0}, {0}, {0},
      short_value, short_value, long_value, long_value, short_value, short_value};
  EXPECT_EQ(here, expected);
}

TEST_F(RemoteBlobFilterTest, ABlobOpenedTwiceIsFreedOnTheServerWithItsLastFree) {
  ClientEngine client;
  TDataDirectory& directory = Sales(client, port_);
  auto remote = Open(directory);
  std::vector<uint8_t> record = Record(5);
  const uint32_t first = remote->OpenBlob(kNotesField, record.data(), false, 0, false);
  EXPECT_EQ(remote->OpenBlob(kNotesField, record.data(), false, 0, false), first);
  const uint32_t server_handle = remote->OpenBlobByHandle(first)->ServerHandle;
  EXPECT_NE(server_handle, 0u);
  remote->FreeBlob(kNotesField, record.data(), false);
  EXPECT_EQ(remote->OpenBlobCount(), 1u);
  remote->FreeBlob(kNotesField, record.data(), false);
  EXPECT_EQ(remote->OpenBlobCount(), 0u);
  // The field holds the stored reference again, as the local free leaves it.
  EXPECT_EQ(std::memcmp(record.data(), Record(5).data(), record.size()), 0);
  // All freed at once: the server's twins go with them, the values stay.
  remote->OpenBlob(kNotesField, record.data(), false, 0, false);
  std::vector<uint8_t> other = Record(6);
  remote->OpenBlob(kNotesField, other.data(), false, 0, false);
  remote->FreeAllBlobs();
  EXPECT_EQ(remote->OpenBlobCount(), 0u);
  EXPECT_EQ(ReadNotes(*remote, Record(6)), NotesOf(6));
}

// Another session (another program, as far as the locks go) commits a
// change of row 1, Count and Notes, after the remote cursor read the row
// and before its memo is read: the row and the memo the client then holds
// are of one commit, whether it opens the memo on its record or clones
// the record with its values.
TEST_F(RemoteBlobFilterTest, ARowChangedBeforeItsMemoIsReadComesWhole) {
  ClientEngine client;
  auto remote = Open(Sales(client, port_));
  const auto memo_of = [](int32_t version) { return std::vector<uint8_t>(600, static_cast<uint8_t>('a' + version)); };
  // Row 1 at `version` in Count and every byte of Notes, from the local side.
  const auto set_row = [&](int32_t version) {
    std::vector<uint8_t> record = Record(1);
    local_->SetFieldData(3, record.data(), &version, false);
    local_->OpenBlob(kNotesField, record.data(), false, kBlobOpenWrite, false);
    const std::vector<uint8_t> memo = memo_of(version);
    local_->TruncateBlob(kNotesField, record.data(), 0);
    local_->PutBlob(kNotesField, record.data(), 0, static_cast<uint32_t>(memo.size()), memo.data());
    local_->ModifyRecord(record.data());
  };
  const auto count_of = [](TDataCursor& cursor, const std::vector<uint8_t>& record) {
    bool null = true;
    int32_t value = -1;
    cursor.GetFieldData(3, record.data(), null, &value);
    return value;
  };
  enum Read { kOpen, kClone };
  int32_t version = 0;
  for (const Read read : {kOpen, kClone}) {
    SCOPED_TRACE(read == kOpen ? "open" : "clone");
    set_row(++version);
    std::vector<uint8_t> record(remote->RecordSize());
    remote->Refresh();
    remote->SetToBegin();
    ASSERT_EQ(remote->GetNextRecord(record.data()), 0);
    ASSERT_EQ(count_of(*remote, record), version);
    set_row(++version);
    std::vector<uint8_t> memo;
    if (read == kOpen) {
      remote->OpenBlob(kNotesField, record.data(), false, 0, false);
      memo.resize(remote->GetBlobSize(kNotesField, record.data()));
      remote->GetBlob(kNotesField, record.data(), 0, static_cast<uint32_t>(memo.size()), memo.data());
      remote->FreeBlob(kNotesField, record.data(), false);
    } else {
      ASSERT_EQ(remote->CloneCurrentRecord(record.data()), 0);
      memo.resize(remote->GetBlobSize(kNotesField, record.data()));
      remote->GetBlob(kNotesField, record.data(), 0, static_cast<uint32_t>(memo.size()), memo.data());
      remote->FreeAllBlobs();
    }
    const int32_t count = count_of(*remote, record);
    EXPECT_TRUE(count == version - 1 || count == version) << count;
    EXPECT_TRUE(memo == memo_of(count)) << "Count " << count << ", memo of " << (memo.empty() ? -1 : memo[0] - 'a');
  }
}

// Filters by text: the visible count and the error of each, locally and
// remotely, and the count once the filter is off and gone.
TEST_F(RemoteBlobFilterTest, FiltersCountTheSameLocallyAndRemotely) {
  ClientEngine client;
  auto remote = Open(Sales(client, port_));
  struct Case {
    const char* text;
    bool valid;
  };
  const Case cases[] = {
      {"\"Count\" > 20", true},
      {"Name = 'item3'", true},
      {"Key < 4 OR \"Count\" = 40", true},
      {"NOT (\"Count\" = 0) AND Key >= 6", true},
      {"Name LIKE 'item%' AND Key <> 7", true},
      {"\"Count\" > 'many'", false},  // a type the column cannot compare with
      {"Key + 1", false},             // not boolean
      {"Key >", false},               // not a sentence
      {"Nowhere = 1", false},         // no such column
  };
  for (const auto& [text, valid] : cases) {
    uint32_t counts[2] = {};
    uint16_t codes[2] = {};
    TDataCursor* cursors[2] = {local_.get(), remote.get()};
    for (int side = 0; side < 2; ++side) {
      TDataCursor& cursor = *cursors[side];
      codes[side] = CodeOf([&] {
        TFilter* filter = cursor.AddFilter(0, text, false, false, true, false, nullptr, false, nullptr);
        cursor.ActivateFilter(filter);
        counts[side] = cursor.GetRecordCount();
        cursor.DeactivateFilter(filter);
        EXPECT_EQ(cursor.GetRecordCount(), static_cast<uint32_t>(kBlobRows)) << text;
        cursor.DropFilter(filter);
      });
    }
    EXPECT_EQ(codes[0] == 0, valid) << text;
    EXPECT_EQ(codes[1], codes[0]) << text;
    EXPECT_EQ(counts[1], counts[0]) << text;
  }
}

// Random filters over the three columns, all active together by twos.
TEST_F(RemoteBlobFilterTest, RandomFiltersAgreeOnBothEnds) {
  ClientEngine client;
  auto remote = Open(Sales(client, port_));
  std::mt19937 random(20261213);
  const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  const char* ops[] = {"=", "<>", "<", ">", "<=", ">="};
  const auto condition = [&]() -> std::string {
    switch (pick(3)) {
      case 0:
        return std::string("Key ") + ops[pick(6)] + " " + std::to_string(pick(14));
      case 1:
        return std::string("\"Count\" ") + ops[pick(6)] + " " + std::to_string(pick(5) * 10);
      default:
        return std::string("Name ") + ops[pick(6)] + " 'item" + std::to_string(pick(8)) + "'";
    }
  };
  for (int round = 0; round < 40; ++round) {
    std::string text = condition();
    for (int more = pick(3); more > 0; --more) text += (pick(2) ? " AND " : " OR ") + condition();
    if (pick(4) == 0) text = "NOT (" + text + ")";
    const std::string second = condition();
    uint32_t counts[2][2] = {};
    TDataCursor* cursors[2] = {local_.get(), remote.get()};
    for (int side = 0; side < 2; ++side) {
      TDataCursor& cursor = *cursors[side];
      TFilter* a = cursor.AddFilter(0, text, false, false, pick(2) == 0, false, nullptr, false, nullptr);
      TFilter* b = cursor.AddFilter(0, second, false, false, true, true, nullptr, false, nullptr);
      cursor.ActivateFilter(a);
      counts[side][0] = cursor.GetRecordCount();
      cursor.ActivateFilter(b);
      counts[side][1] = cursor.GetRecordCount();
      cursor.DropFilter(nullptr);
    }
    EXPECT_EQ(counts[1][0], counts[0][0]) << text;
    EXPECT_EQ(counts[1][1], counts[0][1]) << text << " then " << second;
  }
}

// The callback filter asks the client once per record, and the filter the
// server names is the one asked, not the first callback filter.
TEST_F(RemoteBlobFilterTest, CallbackFiltersAskTheirOwnTestOncePerRecord) {
  struct Tally {
    int calls = 0;
    int32_t modulo = 1;
  };
  const TFilterCallback test = [](uintptr_t data, uint32_t, const uint8_t* record, uint32_t) {
    auto& tally = *reinterpret_cast<Tally*>(data);
    ++tally.calls;
    int32_t key = 0;
    std::memcpy(&key, record + testing::ItemFields(true)[0].Offset() + 1, sizeof key);
    return key % tally.modulo == 0;
  };
  ClientEngine client;
  auto remote = Open(Sales(client, port_));
  for (TDataCursor* cursor : {local_.get(), remote.get()}) {
    Tally odd{0, 1}, thirds{0, 3};
    TFilter* first = cursor->AddFilter(reinterpret_cast<uintptr_t>(&odd), {}, false, false, true, false, test, false,
                                       nullptr);
    TFilter* second = cursor->AddFilter(reinterpret_cast<uintptr_t>(&thirds), {}, false, false, true, false, test,
                                        false, nullptr);
    cursor->ActivateFilter(second);
    EXPECT_EQ(thirds.calls, kBlobRows);
    EXPECT_EQ(odd.calls, 0);
    EXPECT_EQ(cursor->GetRecordCount(), static_cast<uint32_t>(kBlobRows / 3));
    cursor->DropFilter(first);
    cursor->DropFilter(second);
    EXPECT_EQ(cursor->GetRecordCount(), static_cast<uint32_t>(kBlobRows));
  }
}

// The callbacks a server sends in the middle of a cursor's request reach
// the cursor's hooks in order, the waiting ones are answered, and the
// request's reply is still read.
TEST_F(RemoteBlobFilterTest, TheCallbackLoopServesEveryKindAndThenTheReply) {
  constexpr TRequestCode kCallbacking = REQUEST_GETSERVERDESC;
  server_->SetRequestHandlerForTest(kCallbacking, [](TServerThread& thread) {
    const uint32_t filter = thread.Request().ReadU32();
    const uint32_t record_size = thread.Request().ReadU32();
    std::vector<bool> answers;
    thread.SendCallback(ckProgress, [](TFrame& f) { f.WriteU16(40); });
    thread.SendCallback(ckSteppedProgress, [](TFrame& f) {
      f.WriteString("step");
      f.WriteU16(60);
    });
    thread.SendCallback(ckLogMessage, [](TFrame& f) { f.WriteString("note"); });
    if (thread.SendCallback(ckDataLost, [](TFrame& f) {
          f.WriteU8(1);
          f.WriteString("lost");
          f.WriteBool(true);
          f.WriteBool(false);
        }) == TBaseThread::TCallbackOutcome::kAnswered) {
      answers.push_back(thread.Request().ReadBool());
      answers.push_back(thread.Request().ReadBool());
    }
    for (const uint32_t handle : {filter, filter + 1}) {
      if (thread.SendCallback(ckFilterRecord, [&](TFrame& f) {
            f.WriteParam(std::vector<uint8_t>(record_size, 0));
            f.WriteU32(handle);
          }) == TBaseThread::TCallbackOutcome::kAnswered) {
        answers.push_back(thread.Request().ReadBool());
      }
    }
    thread.BeginReply(kReplySuccess);
    for (const bool answer : answers) thread.Reply().WriteBool(answer);
    thread.FinishReply();
  });
  ClientEngine client;
  auto remote = Open(Sales(client, port_));
  std::vector<std::string> seen;
  remote->Hooks.Progress = {[](void* data, uint8_t percent) {
                              static_cast<std::vector<std::string>*>(data)->push_back("progress " +
                                                                                      std::to_string(percent));
                            },
                            &seen};
  remote->Hooks.SteppedProgress = {[](void* data, const std::string& step, uint8_t percent) {
                                     static_cast<std::vector<std::string>*>(data)->push_back(
                                         step + " " + std::to_string(percent));
                                   },
                                   &seen};
  remote->Hooks.LogMessage = {[](void* data, const std::string& text) {
                                static_cast<std::vector<std::string>*>(data)->push_back("log " + text);
                              },
                              &seen};
  remote->Hooks.DataLost = {[](void* data, TDataLossCause, const std::string& text, bool& go_on, bool& stop_asking) {
                              static_cast<std::vector<std::string>*>(data)->push_back("lost " + text);
                              go_on = false;
                              stop_asking = true;
                            },
                            &seen};
  const TFilterCallback passes = [](uintptr_t data, uint32_t, const uint8_t*, uint32_t) {
    ++*reinterpret_cast<int*>(data);
    return true;
  };
  int asked = 0;
  TFilter* filter = remote->AddFilter(reinterpret_cast<uintptr_t>(&asked), {}, false, false, true, false, passes,
                                      false, nullptr);
  TDataSession& session = remote->GetSession();
  {
    TRequestLockScope lock(session);
    session.CheckConnected();
    session.SetRequestCode(kCallbacking);
    session.BeginRequest();
    session.Request.WriteU32(filter->RemoteHandle);
    session.Request.WriteU32(remote->RecordSize());
    Exchange(session, remote.get());
    // The data-lost hook's answers; the filter's test, and false for a
    // filter the cursor does not have.
    const bool expected[] = {false, true, true, false};
    for (const bool answer : expected) EXPECT_EQ(session.Reply.ReadBool(), answer);
    session.Reply.CheckEnd();
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"progress 40", "step 60", "log note", "lost lost"}));
  EXPECT_EQ(asked, 1);
  // The session serves on.
  remote->DropFilter(filter);
}

// --- Crafted requests ---------------------------------------------------------------------

class CraftedRequests : public RemoteBlobFilterTest {
 protected:
  uint32_t NotesOffset() const { return local_->GetFieldDesc(kNotesField).Definition.Offset(); }

  int OpenBlob(RawClient& client, uint32_t cursor, const std::vector<uint8_t>& record, uint32_t* handle = nullptr,
               std::vector<uint8_t>* value = nullptr, uint16_t field = kNotesField) {
    const int code = client.Exchange(REQUEST_OPENBLOB, [&](TFrame& f) {
      f.WriteU32(cursor);
      f.WriteU16(field);
      f.WriteParam(record);
      f.WriteU8(kBlobOpenWrite);
      f.WriteBool(false);
      f.WriteBool(false);
    });
    if (code != 0) return code;
    std::vector<uint8_t> echoed(record.size());
    client.Reply().ReadFixed(echoed.data(), echoed.size());
    const uint32_t opened = client.Reply().ReadU32();
    if (handle != nullptr) *handle = opened;
    std::vector<uint8_t> bytes;
    client.Reply().ReadBytes(bytes, client.Reply().Remaining());
    if (value != nullptr) *value = bytes;
    return code;
  }

  // `record` with `handle` in the Notes field, as requests after the open
  // name a BLOB.
  std::vector<uint8_t> Named(std::vector<uint8_t> record, uint32_t handle) const {
    platform::StoreLE32(record.data() + NotesOffset() + 1, handle);
    return record;
  }

  // A request after the open: the cursor, field and named record, then
  // `rest`.
  static int BlobRequest(RawClient& client, TRequestCode code, uint32_t cursor, uint16_t field,
                         const std::vector<uint8_t>& record, const std::function<void(TFrame&)>& rest) {
    return client.Exchange(code, [&](TFrame& f) {
      f.WriteU32(cursor);
      f.WriteU16(field);
      f.WriteParam(record);
      if (rest) rest(f);
    });
  }

  static int FilterTree(RawClient& client, uint32_t cursor, const std::vector<uint8_t>& tree, uint32_t length,
                        uint32_t* handle = nullptr) {
    const int code = client.Exchange(REQUEST_ADDEXPRFILTER, [&](TFrame& f) {
      f.WriteU32(cursor);
      f.WriteU32(length);
      f.WriteParam(tree);
      f.WriteBool(true);
      f.WriteBool(false);
      f.WriteU8(0);
    });
    if (code == 0 && handle != nullptr) *handle = client.Reply().ReadU32();
    return code;
  }

  // The stream of `text` folded by the local cursor, after `change` had its
  // way with the tree.
  std::vector<uint8_t> Tree(const std::string& text, const std::function<void(TExpToken&)>& change = {}) {
    TExpToken* parsed = local_->ParseFilterExpression(text);
    local_->VerifyFilterExpression(parsed);
    TExpToken* folded = local_->FoldFilterExpression(parsed, false, false);
    FreeExpression(parsed);
    if (change) change(*folded);
    std::vector<uint8_t> buffer;
    WriteExpressionToBuffer(folded, buffer, false);
    FreeExpression(folded);
    return buffer;
  }

  // A callback filter on `cursor`, not active yet; its handle (0 when
  // refused, a failure of the test).
  static uint32_t AddCallbackFilter(RawClient& client, uint32_t cursor) {
    const int code = client.Exchange(REQUEST_ADDCALLBACKFILTER, [&](TFrame& f) {
      f.WriteU32(cursor);
      f.WriteBool(true);
      f.WriteBool(false);
      f.WriteU8(0);
    });
    EXPECT_EQ(code, 0);
    return code == 0 ? client.Reply().ReadU32() : 0;
  }

  // REQUEST_EXECUTESTMT of the prepared `statement`, asking for the
  // progress and data-lost questions as given; the reply is not read.
  static void SendExecute(RawClient& client, uint32_t statement, bool progress, bool data_lost) {
    client.Send(REQUEST_EXECUTESTMT, [&](TFrame& f) {
      f.WriteU32(statement);
      WriteParamRecord(f, TCustomFunctionParams{});
      f.WriteBool(false);  // plan
      f.WriteBool(progress);
      f.WriteBool(data_lost);
      f.WriteBool(false);  // log
    });
  }

  // Prepares and runs `sql` on `statement` without callbacks; the reply's
  // code, the reply positioned after the result value.
  static int RunRaw(RawClient& client, uint32_t statement, std::string_view sql) {
    const int prepared = PrepareRaw(client, statement, sql);
    if (prepared != 0) return prepared;
    SendExecute(client, statement, false, false);
    if (!client.Receive()) return -1;
    if (client.Reply().Code() == 0) client.Reply().ReadI64();
    return client.Reply().Code();
  }

  static int WithFilter(RawClient& client, TRequestCode code, uint32_t cursor, uint32_t filter) {
    return client.Exchange(code, [&](TFrame& f) {
      f.WriteU32(cursor);
      f.WriteParam(std::vector<uint8_t>());  // no bookmark: at the beginning
      f.WriteBool(true);
      f.WriteBool(false);
      f.WriteU32(filter);
    });
  }
};

TEST_F(CraftedRequests, AnOpenReadsTheStoredRecordsBlobWhateverTheClientRecordSays) {
  auto client = LoggedInClient();
  const uint32_t cursor = OpenRawCursor(*client).Cursor;
  const std::vector<uint8_t> two = Record(2), three = Record(3);
  // Record 2's header with record 3's BLOB reference in its field.
  std::vector<uint8_t> crafted = two;
  std::memcpy(crafted.data() + NotesOffset(), three.data() + NotesOffset(), 9);
  std::vector<uint8_t> value;
  ASSERT_EQ(OpenBlob(*client, cursor, crafted, nullptr, &value), 0);
  EXPECT_EQ(value, NotesOf(2));

  // A record that names no stored record opens empty; one whose RecordID
  // is not the stored record's is refused.
  std::vector<uint8_t> made_up(three.size(), 0);
  std::memcpy(made_up.data() + NotesOffset(), three.data() + NotesOffset(), 9);
  ASSERT_EQ(OpenBlob(*client, cursor, made_up, nullptr, &value), 0);
  EXPECT_TRUE(value.empty());
  std::vector<uint8_t> foreign_id = two;
  TDataCursor::SetRecordID(foreign_id.data(), TDataCursor::GetRecordID(two.data()) + 1000);
  EXPECT_EQ(OpenBlob(*client, cursor, foreign_id), DUVEZE_KEYORRECDELETED);
  EXPECT_EQ(OpenBlob(*client, cursor, two), 0);
}

TEST_F(CraftedRequests, BlobOffsetsLengthsFieldsAndHandlesAreChecked) {
  auto a = LoggedInClient();
  auto b = LoggedInClient("carol", "word", "OTHERHOST77");
  const uint32_t cursor = OpenRawCursor(*a).Cursor, other_cursor = OpenRawCursor(*a).Cursor, b_cursor = OpenRawCursor(*b).Cursor;
  const std::vector<uint8_t> record = Record(7);
  uint32_t blob = 0, b_blob = 0;
  ASSERT_EQ(OpenBlob(*a, cursor, record, &blob), 0);
  ASSERT_EQ(OpenBlob(*b, b_cursor, record, &b_blob), 0);
  const uint32_t size = static_cast<uint32_t>(NotesOf(7).size());
  const auto get = [&](uint32_t offset, uint32_t length) {
    return [=](TFrame& f) {
      f.WriteU32(offset);
      f.WriteU32(length);
      f.WriteBool(false);
    };
  };
  const auto put = [&](uint32_t offset, uint32_t length, size_t sent) {
    return [=](TFrame& f) {
      f.WriteU32(offset);
      f.WriteU32(length);
      f.WriteParam(std::vector<uint8_t>(sent, 0x5A));
      f.WriteBool(false);
    };
  };
  const auto flag = [](TFrame& f) { f.WriteBool(false); };
  struct Case {
    const char* what;
    TRequestCode code;
    uint32_t cursor;
    uint16_t field;
    uint32_t handle;
    std::function<void(TFrame&)> rest;
    int expected;
  };
  const Case cases[] = {
      {"a read past the end", REQUEST_GETBLOB, cursor, kNotesField, blob, get(size + 1, 10), 0},
      {"a read whose end wraps in 32 bits", REQUEST_GETBLOB, cursor, kNotesField, blob, get(2, 0xFFFFFFFF), 0},
      {"a write of fewer bytes than named", REQUEST_PUTBLOB, cursor, kNotesField, blob, put(0, 10, 4),
       DUVEZE_REMOTEINVREQUEST},
      {"a write of more bytes than named", REQUEST_PUTBLOB, cursor, kNotesField, blob, put(0, 4, 10),
       DUVEZE_REMOTEINVREQUEST},
      {"a write far beyond the value", REQUEST_PUTBLOB, cursor, kNotesField, blob, put(0x7FFFFFFE, 4, 4),
       DUVEZE_REMOTEINVREQUEST},
      {"a write leaving a gap", REQUEST_PUTBLOB, cursor, kNotesField, blob, put(size + 1, 1, 1),
       DUVEZE_REMOTEINVREQUEST},
      {"a truncation that lengthens", REQUEST_TRUNCATEBLOB, cursor, kNotesField, blob,
       [=](TFrame& f) {
         f.WriteU32(size + 1);
         f.WriteBool(false);
       },
       DUVEZE_REMOTEINVREQUEST},
      {"a truncation beyond any value", REQUEST_TRUNCATEBLOB, cursor, kNotesField, blob,
       [](TFrame& f) {
         f.WriteU32(0x80000000u);
         f.WriteBool(false);
       },
       DUVEZE_REMOTEINVREQUEST},
      {"a field that is no BLOB", REQUEST_GETBLOBSIZE, cursor, 2, blob, flag, DUVEZE_REMOTEINVREQUEST},
      {"a field beyond the table", REQUEST_GETBLOBSIZE, cursor, 40, blob, flag, DUVEZE_REMOTEINVREQUEST},
      {"field 0", REQUEST_GETBLOBSIZE, cursor, 0, blob, flag, DUVEZE_REMOTEINVREQUEST},
      {"another session's BLOB", REQUEST_GETBLOBSIZE, cursor, kNotesField, b_blob, flag, DUVEZE_REMOTEINVREQUEST},
      {"another cursor's BLOB", REQUEST_GETBLOBSIZE, other_cursor, kNotesField, blob, flag, DUVEZE_REMOTEINVREQUEST},
      {"a cursor handle as a BLOB", REQUEST_GETBLOBSIZE, cursor, kNotesField, cursor, flag, DUVEZE_REMOTEINVREQUEST},
      {"no BLOB at all", REQUEST_GETBLOBSIZE, cursor, kNotesField, 0, flag, DUVEZE_REMOTEINVREQUEST},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BlobRequest(*a, c.code, c.cursor, c.field, Named(record, c.handle), c.rest), c.expected) << c.what;
    if (c.code == REQUEST_GETBLOB && c.expected == 0) {
      const uint32_t read = a->Reply().ReadU32();
      std::vector<uint8_t> bytes;
      a->Reply().ReadBytes(bytes, a->Reply().Remaining());
      EXPECT_EQ(read, bytes.size()) << c.what;
      EXPECT_LE(read, size) << c.what;
    }
  }
  // Nothing changed: the value reads as it was, and the session serves on.
  ASSERT_EQ(BlobRequest(*a, REQUEST_GETBLOB, cursor, kNotesField, Named(record, blob), get(0, size)), 0);
  EXPECT_EQ(a->Reply().ReadU32(), size);
  std::vector<uint8_t> bytes;
  a->Reply().ReadBytes(bytes, size);
  EXPECT_EQ(bytes, NotesOf(7));

  // A write within bounds lands; a free is answered as done also when
  // resent.
  ASSERT_EQ(BlobRequest(*a, REQUEST_PUTBLOB, cursor, kNotesField, Named(record, blob), put(size, 3, 3)), 0);
  ASSERT_EQ(BlobRequest(*a, REQUEST_GETBLOBSIZE, cursor, kNotesField, Named(record, blob), flag), 0);
  EXPECT_EQ(a->Reply().ReadU32(), size + 3);
  ASSERT_EQ(BlobRequest(*a, REQUEST_TRUNCATEBLOB, cursor, kNotesField, Named(record, blob), [](TFrame& f) {
    f.WriteU32(2);
    f.WriteBool(false);
  }), 0);
  ASSERT_EQ(BlobRequest(*a, REQUEST_GETBLOBSIZE, cursor, kNotesField, Named(record, blob), flag), 0);
  EXPECT_EQ(a->Reply().ReadU32(), 2u);
  EXPECT_EQ(BlobRequest(*a, REQUEST_FREEBLOB, cursor, kNotesField, Named(record, blob), flag), 0);
  EXPECT_EQ(BlobRequest(*a, REQUEST_FREEBLOB, cursor, kNotesField, Named(record, blob), flag), 0);
  EXPECT_EQ(BlobRequest(*a, REQUEST_GETBLOBSIZE, cursor, kNotesField, Named(record, blob), flag),
            DUVEZE_REMOTEINVREQUEST);
  // The other session's BLOB was never touched.
  ASSERT_EQ(BlobRequest(*b, REQUEST_GETBLOBSIZE, b_cursor, kNotesField, Named(record, b_blob), flag), 0);
  EXPECT_EQ(b->Reply().ReadU32(), size);
}

TEST_F(CraftedRequests, FilterTreesAndHandlesAreCheckedBeforeUse) {
  auto a = LoggedInClient();
  auto b = LoggedInClient("carol", "word", "OTHERHOST77");
  const uint32_t cursor = OpenRawCursor(*a).Cursor, other_cursor = OpenRawCursor(*a).Cursor, b_cursor = OpenRawCursor(*b).Cursor;
  const std::vector<uint8_t> good = Tree("\"Count\" > 20");
  const auto on_column = [](const std::function<void(TExpToken&)>& change) {
    return [change](TExpToken& root) { change(*root.Left); };
  };
  std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2));
  std::vector<uint8_t> noise(good.size());
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<uint8_t>(i * 89 + 13);
  struct Case {
    const char* what;
    std::vector<uint8_t> tree;
    uint32_t length;
  };
  const Case cases[] = {
      {"a tree cut short", cut, static_cast<uint32_t>(cut.size())},
      {"noise", noise, static_cast<uint32_t>(noise.size())},
      {"a length longer than the tree", good, static_cast<uint32_t>(good.size() + 1)},
      {"a length shorter than the tree", good, static_cast<uint32_t>(good.size() - 1)},
      {"no tree", {}, 0},
      {"a tree that is not boolean", Tree("\"Count\" + 1 > 2", [](TExpToken& root) {
         root.DataType = root.Left->DataType;
       }),
       0},
      {"a column beyond the table", Tree("\"Count\" > 20", on_column([](TExpToken& n) { n.FieldNumber = 40; })), 0},
      {"a column of another type", Tree("\"Count\" > 20", on_column([](TExpToken& n) { n.DataType = 1; })), 0},
      {"a constant shorter than its type", Tree("\"Count\" > 20", [](TExpToken& root) { root.Right->SetValueSize(1); }),
       0},
  };
  for (const Case& c : cases) {
    const uint32_t length = c.length != 0 || c.tree.empty() ? c.length : static_cast<uint32_t>(c.tree.size());
    EXPECT_EQ(FilterTree(*a, cursor, c.tree, length), DUVEZE_REMOTEINVREQUEST) << c.what;
  }
  uint32_t filter = 0, b_filter = 0;
  ASSERT_EQ(FilterTree(*a, cursor, good, static_cast<uint32_t>(good.size()), &filter), 0);
  ASSERT_EQ(FilterTree(*b, b_cursor, good, static_cast<uint32_t>(good.size()), &b_filter), 0);
  struct HandleCase {
    const char* what;
    TRequestCode code;
    uint32_t cursor;
    uint32_t filter;
  };
  const HandleCase handle_cases[] = {
      {"another session's filter", REQUEST_ACTIVATEFILTER, cursor, b_filter},
      {"another cursor's filter", REQUEST_ACTIVATEFILTER, other_cursor, filter},
      {"a cursor as a filter", REQUEST_DROPFILTER, cursor, cursor},
      {"no filter", REQUEST_DEACTIVATEFILTER, cursor, 0},
  };
  for (const HandleCase& c : handle_cases) {
    EXPECT_EQ(WithFilter(*a, c.code, c.cursor, c.filter), DUVEZE_REMOTEINVREQUEST) << c.what;
  }
  // The good filter works, and is gone after its drop.
  ASSERT_EQ(WithFilter(*a, REQUEST_ACTIVATEFILTER, cursor, filter), 0);
  EXPECT_EQ(WithFilter(*a, REQUEST_DROPFILTER, cursor, filter), 0);
  EXPECT_EQ(WithFilter(*a, REQUEST_ACTIVATEFILTER, cursor, filter), DUVEZE_REMOTEINVREQUEST);
  // A drop sent again (its reply lost) is done, on its own cursor only.
  EXPECT_EQ(WithFilter(*a, REQUEST_DROPFILTER, cursor, filter), 0);
  EXPECT_EQ(WithFilter(*a, REQUEST_DROPFILTER, other_cursor, filter), DUVEZE_REMOTEINVREQUEST);
  EXPECT_EQ(WithFilter(*b, REQUEST_DROPFILTER, b_cursor, filter), DUVEZE_REMOTEINVREQUEST);
  EXPECT_EQ(WithFilter(*b, REQUEST_ACTIVATEFILTER, b_cursor, b_filter), 0);
}

// A record appended with the BLOB values block: the values may only name
// BLOBs of the cursor opened for the record itself, and every other BLOB
// field takes the stored record's reference, never the client's.
TEST_F(CraftedRequests, AppendedBlobReferencesComeFromTheServer) {
  constexpr TRequestCode kAppend = REQUEST_GETSERVERDESC;
  server_->SetRequestHandlerForTest(kAppend, [](TServerThread& thread) {
    TRequestContext context(thread);
    TDataCursor& cursor = context.ReadCursor();
    std::vector<uint8_t> record(cursor.RecordSize());
    context.Params().ReadFixed(record.data(), record.size());
    ReadBlobValues(context, cursor, record.data());
    cursor.AppendRecord(record.data());
    context.ReplyDone();
  });
  auto a = LoggedInClient();
  auto b = LoggedInClient("carol", "word", "OTHERHOST77");
  const uint32_t cursor = OpenRawCursor(*a).Cursor, b_cursor = OpenRawCursor(*b).Cursor;
  const std::vector<uint8_t> three = Record(3);
  // A new record of `key` whose Notes field holds record 3's reference.
  const auto fresh = [&](int32_t key) {
    std::vector<uint8_t> record(local_->RecordSize());
    local_->InitNewRecord(record.data());
    local_->SetFieldData(1, record.data(), &key, false);
    std::memcpy(record.data() + NotesOffset(), three.data() + NotesOffset(), 9);
    return record;
  };
  // An append lets go of every BLOB its cursor has open: the BLOBs of
  // this cursor are opened anew for each case, under the same names.
  enum : uint32_t { kOnThree = 0xFFFFFF01u, kOnNew = 0xFFFFFF02u };
  uint32_t foreign = 0, filter = 0;
  ASSERT_EQ(OpenBlob(*b, b_cursor, fresh(0), &foreign), 0);
  const std::vector<uint8_t> tree = Tree("Key > 1");
  ASSERT_EQ(FilterTree(*a, cursor, tree, static_cast<uint32_t>(tree.size()), &filter), 0);
  const std::vector<uint8_t> abc = {'a', 'b', 'c'};
  struct Value {
    uint32_t handle;
    std::vector<uint8_t> bytes;
    uint32_t size;
  };
  struct Case {
    const char* what;
    std::vector<Value> values;
    int expected;
    std::vector<uint8_t> notes;  // of the appended record
  };
  const Case cases[] = {
      {"no values: the client's reference is dropped", {}, 0, {}},
      {"a BLOB opened for this record", {{kOnNew, abc, 3}}, 0, abc},
      {"a BLOB opened for another record", {{kOnThree, abc, 3}}, DUVEZE_REMOTEINVREQUEST, {}},
      {"another session's BLOB", {{foreign, abc, 3}}, DUVEZE_REMOTEINVREQUEST, {}},
      {"a filter as a BLOB", {{filter, abc, 3}}, DUVEZE_REMOTEINVREQUEST, {}},
      {"a size not the bytes sent", {{kOnNew, abc, 5}}, DUVEZE_REMOTEINVREQUEST, {}},
      {"one field twice", {{kOnNew, abc, 3}, {kOnNew, abc, 3}}, DUVEZE_REMOTEINVREQUEST, {}},
  };
  int32_t key = 100;
  for (const Case& c : cases) {
    ++key;
    uint32_t on_three = 0, on_new = 0;
    ASSERT_EQ(OpenBlob(*a, cursor, three, &on_three), 0);
    ASSERT_EQ(OpenBlob(*a, cursor, fresh(0), &on_new), 0);
    const auto named = [&](uint32_t handle) {
      return handle == kOnThree ? on_three : handle == kOnNew ? on_new : handle;
    };
    const int code = a->Exchange(kAppend, [&](TFrame& f) {
      f.WriteU32(cursor);
      f.WriteParam(fresh(key));
      f.WriteU32(static_cast<uint32_t>(c.values.size()));
      for (const Value& value : c.values) {
        f.WriteU32(named(value.handle));
        f.WriteU32(0);
        f.WriteU32(value.size);
        f.WriteParam(value.bytes);
      }
    });
    EXPECT_EQ(code, c.expected) << c.what;
    if (code != 0) continue;
    EXPECT_EQ(ReadNotes(*local_, Record(key)), c.notes) << c.what;
  }
  // Record 3 keeps its value and its chain.
  EXPECT_EQ(ReadNotes(*local_, Record(3)), NotesOf(3));
}

// While the server waits for a filter callback, the client may not drop
// the filter under it; a callback left unanswered ends the evaluation.
TEST_F(CraftedRequests, AWaitingCallbackFilterKeepsItsObjectsAndDoesNotWaitPerRecord) {
  auto client = LoggedInClient();
  const uint32_t cursor = OpenRawCursor(*client).Cursor;
  const uint32_t filter = AddCallbackFilter(*client, cursor);
  ASSERT_EQ(WithFilter(*client, REQUEST_ACTIVATEFILTER, cursor, filter), kReplyCallback);
  EXPECT_EQ(client->Reply().ReadU16(), ckFilterRecord);
  std::vector<uint8_t> record(local_->RecordSize());
  client->Reply().ReadFixed(record.data(), record.size());
  EXPECT_EQ(client->Reply().ReadU32(), filter);
  for (TRequestCode code : {REQUEST_DROPFILTER, REQUEST_DEACTIVATEFILTER}) {
    EXPECT_EQ(WithFilter(*client, code, cursor, filter), DUVEZE_REMOTEINVREQUEST) << code;
  }
  EXPECT_EQ(client->Exchange(REQUEST_FREECURSOR, [&](TFrame& f) { f.WriteU32(cursor); }), DUVEZE_REMOTEINVREQUEST);
  // Every record answered: the evaluation ends with the reply.
  int asked = 1;
  for (;;) {
    client->Send(REQUEST_CALLBACKRESPONSE, [](TFrame& f) { f.WriteBool(true); });
    ASSERT_TRUE(client->Receive());
    if (client->Reply().Code() != kReplyCallback) break;
    ++asked;
  }
  EXPECT_EQ(client->Reply().Code(), 0);
  EXPECT_EQ(asked, kBlobRows);

  // Unanswered: one wait, then the error, not one wait per record.
  ChangeConfig([](TConfigSettings& settings) { settings.ConnectionTimeout = 1; });
  auto silent = LoggedInClient();
  const uint32_t silent_cursor = OpenRawCursor(*silent).Cursor;
  const uint32_t silent_filter = AddCallbackFilter(*silent, silent_cursor);
  ASSERT_EQ(WithFilter(*silent, REQUEST_ACTIVATEFILTER, silent_cursor, silent_filter), kReplyCallback);
  ASSERT_TRUE(silent->Receive());
  EXPECT_EQ(silent->Reply().Code(), DUVEZE_REMOTECALLBACKERR);
}

// A Read-only user's callback filter holds the table's read byte while it
// waits for the client's answer. The answer has one deadline, which no
// ping moves: the owner's change gets through once it passed, and the
// reader's request ends with 11285.
TEST_F(CraftedRequests, AStalledCallbackFilterLetsTheOwnersChangeThroughPingsOrNot) {
  server_->SetCallbackAnswerTimeout(500ms);
  // The owner's change gives up after some seconds of waiting for the
  // table, well past the reader's deadline.
  engine_.TableWriteLockRetryCount = 3000;
  auto reader = LoggedInClient("dave", "dive");
  const uint32_t cursor = OpenRawCursor(*reader).Cursor;
  const uint32_t filter = AddCallbackFilter(*reader, cursor);
  // The first record asked: the server waits, holding the read byte.
  ASSERT_EQ(WithFilter(*reader, REQUEST_ACTIVATEFILTER, cursor, filter), kReplyCallback);
  ASSERT_EQ(reader->Reply().ReadU16(), ckFilterRecord);

  constexpr int32_t kChanged = 4242;
  auto owner = std::async(std::launch::async, [&] {
    return CodeOf([&] {
      std::vector<uint8_t> record = Record(2);
      local_->SetFieldData(3, record.data(), &kChanged, false);
      local_->ModifyRecord(record.data());
    });
  });
  // The reader keeps its connection busy with pings until the owner is
  // through.
  while (owner.wait_for(20ms) != std::future_status::ready) {
    reader->Send(REQUEST_PING);
  }
  EXPECT_EQ(owner.get(), 0);
  bool null = true;
  int32_t count = 0;
  local_->GetFieldData(3, Record(2).data(), null, &count);
  EXPECT_EQ(count, kChanged);
  // The reader's request ended with the callback's error, not a decision.
  ASSERT_TRUE(reader->Receive());
  EXPECT_EQ(reader->Reply().Code(), DUVEZE_REMOTECALLBACKERR);
  // Its session goes on.
  EXPECT_EQ(WithFilter(*reader, REQUEST_DEACTIVATEFILTER, cursor, filter), 0);
}

// An answer that comes after the deadline, once the request ended with
// 11285, gets no reply of its own: the next request's reply is its own
// (replies carry no request number, so one more would shift every later
// one).
TEST_F(CraftedRequests, ALateCallbackAnswerIsDroppedAndRepliesStayInStep) {
  server_->SetCallbackAnswerTimeout(200ms);
  auto reader = LoggedInClient("dave", "dive");
  const uint32_t cursor = OpenRawCursor(*reader).Cursor;
  const uint32_t filter = AddCallbackFilter(*reader, cursor);
  ASSERT_EQ(WithFilter(*reader, REQUEST_ACTIVATEFILTER, cursor, filter), kReplyCallback);
  ASSERT_EQ(reader->Reply().ReadU16(), ckFilterRecord);
  ASSERT_TRUE(reader->Receive());
  ASSERT_EQ(reader->Reply().Code(), DUVEZE_REMOTECALLBACKERR);
  // Two late answers: a request nested in a callback may owe one more.
  reader->Send(REQUEST_CALLBACKRESPONSE, [](TFrame& f) { f.WriteBool(true); });
  reader->Send(REQUEST_CALLBACKRESPONSE, [](TFrame& f) { f.WriteBool(true); });
  EXPECT_EQ(WithFilter(*reader, REQUEST_DEACTIVATEFILTER, cursor, filter), 0);
  // Once another request came, an answer nobody waits for is refused again.
  EXPECT_EQ(reader->Exchange(REQUEST_CALLBACKRESPONSE, [](TFrame& f) { f.WriteBool(true); }), kReplyInvalidRequest);
  EXPECT_EQ(WithFilter(*reader, REQUEST_DEACTIVATEFILTER, cursor, filter), 0);
}

// A statement whose client does not answer its progress question within
// the deadline is not cut short: it runs to its end without asking again
// (one wait, not one per step, pings or not) and answers its whole result.
TEST_F(CraftedRequests, AStalledStatementProgressIsAskedOnceAndAnswersItsWholeResult) {
  server_->SetCallbackAnswerTimeout(300ms);
  auto reader = LoggedInClient("dave", "dive");
  uint32_t directory = 0;
  ASSERT_EQ(OpenDataDir(*reader, "Sales", &directory), 0);
  ASSERT_EQ(WithHandle(*reader, REQUEST_CREATESTMT, directory), 0);
  const uint32_t statement = reader->Reply().ReadU32();
  ASSERT_EQ(PrepareRaw(*reader, statement, "SELECT * FROM Items ORDER BY Name"), 0);
  SendExecute(*reader, statement, /*progress=*/true, /*data_lost=*/false);
  ASSERT_TRUE(reader->Receive());
  ASSERT_EQ(reader->Reply().Code(), kReplyCallback);
  ASSERT_EQ(reader->Reply().ReadU16(), ckStatementProgress);
  reader->Send(REQUEST_PING);
  ASSERT_TRUE(reader->Receive());
  ASSERT_EQ(reader->Reply().Code(), 0);
  reader->Reply().ReadI64();  // the statement's result value
  EXPECT_EQ(reader->Reply().ReadU32(), static_cast<uint32_t>(kBlobRows));
}

// A data-lost question the client leaves unanswered is no decision: the
// ALTER fails with 11285 and the table keeps its records and columns,
// never reported as done with nothing changed.
TEST_F(CraftedRequests, AnUnansweredDataLostQuestionFailsTheAlterAndKeepsTheTable) {
  server_->SetCallbackAnswerTimeout(200ms);
  auto client = LoggedInClient();
  uint32_t directory = 0;
  ASSERT_EQ(OpenDataDir(*client, "Sales", &directory), 0);
  ASSERT_EQ(WithHandle(*client, REQUEST_CREATESTMT, directory), 0);
  const uint32_t statement = client->Reply().ReadU32();
  ASSERT_EQ(RunRaw(*client, statement, "CREATE TABLE Lost (A INTEGER, B VARCHAR(5))"), 0);
  ASSERT_EQ(RunRaw(*client, statement, "INSERT INTO Lost VALUES (1, 'abc')"), 0);
  ASSERT_EQ(PrepareRaw(*client, statement, "ALTER TABLE Lost REDEFINE B INTEGER"), 0);
  SendExecute(*client, statement, false, true);
  ASSERT_TRUE(client->Receive());
  ASSERT_EQ(client->Reply().Code(), kReplyCallback);
  ASSERT_EQ(client->Reply().ReadU16(), ckDataLost);
  ASSERT_TRUE(client->Receive());
  EXPECT_EQ(client->Reply().Code(), DUVEZE_REMOTECALLBACKERR);
  // B is still a string column holding its value.
  ASSERT_EQ(RunRaw(*client, statement, "SELECT * FROM Lost WHERE B = 'abc'"), 0);
  EXPECT_EQ(client->Reply().ReadU32(), 1u);
}

// The questions of a request whose client is gone: a statement stops
// rather than run on for nobody, and a data-lost question is no decision.
TEST_F(CraftedRequests, QuestionsToAGoneClientStopTheirRequest) {
  TBaseThread gone(*server_, platform::SocketStream());
  ASSERT_FALSE(gone.Connected());
  bool abort = false;
  AskStatementProgress(gone, 50, abort);
  EXPECT_TRUE(abort);
  bool go_on = true;
  bool stop_asking = false;
  EXPECT_EQ(CodeOf([&] { AskDataLost(gone, dlFieldDeletion, "B", go_on, stop_asking); }), DUVEZE_REMOTECALLBACKERR);
}

// A frame that does not decode while a callback waits for its answer
// ends the connection: it cannot be the answer, and a reply to it would
// come between the callback and the request's own.
TEST_F(CraftedRequests, AnUndecodableFrameDuringACallbackEndsTheConnection) {
  auto reader = LoggedInClient("dave", "dive");
  const uint32_t cursor = OpenRawCursor(*reader).Cursor;
  const uint32_t filter = AddCallbackFilter(*reader, cursor);
  ASSERT_EQ(WithFilter(*reader, REQUEST_ACTIVATEFILTER, cursor, filter), kReplyCallback);
  ASSERT_EQ(reader->Reply().ReadU16(), ckFilterRecord);
  reader->Send(REQUEST_PING);
  // The ping again with its first enciphered block spoilt: its lengths and
  // compression byte decipher to nonsense.
  std::vector<uint8_t> spoilt = reader->LastSent();
  for (size_t at = 20; at < 28; ++at) spoilt[at] ^= 0x5A;
  reader->SendRaw(spoilt);
  EXPECT_TRUE(reader->ClosedByServer());
}

}  // namespace
}  // namespace engine::server_test
