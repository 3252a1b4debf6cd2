// Record blocks of a remote cursor against a server in this process: the
// same reads on a remote cursor and on a local one give the same records,
// bookmarks, answers and cursor states; the client's position leads the
// next and prior blocks; changes with BLOB values and the per-record
// results travel; and crafted requests are refused before the server
// allocates or changes anything.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/cursors/data_cursor.h"
#include "engine/cursors/tests/record_test_support.h"
#include "engine/server/server_session.h"
#include "engine/server/tests/remote_test_support.h"
#include "engine/server/tests/server_fixture.h"
#include "engine/storage/blob_buffer.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_session.h"
#include "platform/byte_order.h"

namespace engine::server_test {
namespace {

constexpr int32_t kBlockRows = 12;
constexpr uint16_t kBlockNotes = 4;

std::vector<uint8_t> NotesOf(int32_t key, size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(key * 31 + i * 7);
  return bytes;
}

int32_t BlockKey(const TDataCursor& cursor, const uint8_t* record) {
  bool null = true;
  int32_t key = 0;
  cursor.GetFieldData(1, record, null, &key);
  return null ? INT32_MIN : key;
}

// What a block read gave and where it left its cursor.
struct BlockOutcome {
  TEngineErrorCode code = 0;
  uint32_t filled = 0;
  std::vector<uint8_t> records;
  std::vector<uint8_t> bookmarks;
  bool bof = false;
  bool eof = false;
  std::vector<uint8_t> position;
  uint32_t physical = 0;
  uint32_t visible = 0;

  bool operator==(const BlockOutcome&) const = default;
};

using BlockStep = std::function<TEngineErrorCode(TDataCursor&, uint32_t, uint8_t*, uint8_t*, uint32_t&)>;

BlockOutcome RunBlock(TDataCursor& cursor, uint32_t count, const BlockStep& step) {
  BlockOutcome outcome;
  outcome.records.assign(size_t{count} * cursor.RecordSize(), 0xAB);
  outcome.bookmarks.assign(size_t{count} * cursor.BookmarkLength(), 0xAB);
  outcome.code = step(cursor, count, outcome.records.data(), outcome.bookmarks.data(), outcome.filled);
  outcome.bof = cursor.Bof();
  outcome.eof = cursor.Eof();
  outcome.position = cursor.GetBookmark();
  outcome.physical = cursor.GetPhysicalRecordNumber();
  outcome.visible = cursor.GetRecordCount();
  return outcome;
}

// The client position of a cursor before its first record.
void WriteStartPosition(TFrame& frame, size_t bookmark_length) {
  frame.WriteParam(std::vector<uint8_t>(bookmark_length, 0));
  frame.WriteBool(true);
  frame.WriteBool(false);
}

// Reads past a cursor state in a raw reply.
void SkipCursorState(TFrame& reply) {
  for (int i = 0; i < 5; ++i) reply.ReadU32();
  reply.ReadDouble();
  reply.ReadU32();
  std::vector<uint8_t> bookmark;
  reply.ReadBytes(bookmark, kKeyBufferSize);
  reply.ReadBool();
  reply.ReadBool();
}

class RecordBlockServerTest : public ServerFixture {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    database_dir_ = dir_ + "/sales";
    AddSalesDatabase(server_->Configuration(), database_dir_);
    local_ = &engine_.AddSession();
    local_dir_ = &local_->OpenDirectory("Sales", database_dir_, false, false, false);
    testing::MakeItems(*local_dir_, "Items", true);
    // Keys 1..kBlockRows; every third record has notes of three blocks.
    auto cursor = LocalItems();
    const uint32_t capacity = cursor->GetBlobBlockCapacity();
    for (int32_t key = 1; key <= kBlockRows; ++key) {
      auto record = testing::ItemRecord(*cursor, key, "item", key * 10);
      if (key % 3 == 0) {
        const std::vector<uint8_t> notes = NotesOf(key, 2 * capacity + 5);
        cursor->OpenBlob(kBlockNotes, record.data(), false, kBlobOpenWrite, false);
        cursor->PutBlob(kBlockNotes, record.data(), 0, static_cast<uint32_t>(notes.size()), notes.data());
      }
      cursor->AppendRecord(record.data());
    }
  }

  void TearDown() override {
    local_->CloseDirectory(local_dir_, true);
    engine_.RemoveSession(local_);
    ServerFixture::TearDown();
  }

  // A cursor on Items of the server's engine, beside the server.
  std::unique_ptr<TDataCursor> LocalItems() {
    auto cursor = std::make_unique<TDataCursor>(*local_dir_, false);
    cursor->SetTableName("Items");
    cursor->OpenCursor(false);
    return cursor;
  }

  static std::unique_ptr<TDataCursor> RemoteItems(TDataDirectory& directory) {
    auto cursor = std::make_unique<TDataCursor>(directory, false);
    cursor->SetTableName("Items");
    cursor->OpenCursor(false);
    return cursor;
  }

  // The local cursor on the record of `key` (found) with its record.
  std::vector<uint8_t> LocalRecord(TDataCursor& cursor, int32_t key) {
    std::vector<uint8_t> found(cursor.RecordSize());
    auto probe = testing::ItemRecord(cursor, key, "", 0);
    EXPECT_TRUE(cursor.FindKeyRecord(probe.data(), found.data())) << key;
    return found;
  }

  std::vector<uint8_t> LocalNotes(int32_t key) {
    auto cursor = LocalItems();
    std::vector<uint8_t> record = LocalRecord(*cursor, key);
    cursor->OpenBlob(kBlockNotes, record.data(), false, 0, false);
    std::vector<uint8_t> notes(cursor->GetBlobSize(kBlockNotes, record.data()));
    if (!notes.empty()) {
      cursor->GetBlob(kBlockNotes, record.data(), 0, static_cast<uint32_t>(notes.size()), notes.data());
    }
    cursor->FreeBlob(kBlockNotes, record.data(), false);
    return notes;
  }

  std::vector<int32_t> LocalKeys() {
    auto cursor = LocalItems();
    std::vector<int32_t> keys;
    std::vector<uint8_t> record(cursor->RecordSize());
    // The server's changes are another session's: seen once looked for.
    cursor->Refresh();
    cursor->SetToBegin();
    while (cursor->GetNextRecord(record.data()) == 0) keys.push_back(BlockKey(*cursor, record.data()));
    return keys;
  }

  // A raw client of `user` with a cursor open on Items.
  std::unique_ptr<RawClient> RawItems(const char* user, const char* password, uint32_t& cursor) {
    auto client = LoggedInClient(user, password);
    uint32_t directory = 0;
    EXPECT_EQ(OpenDataDir(*client, "Sales", &directory), 0);
    EXPECT_EQ(CreateCursor(*client, directory, &cursor), 0);
    EXPECT_EQ(OpenCursor(*client, cursor), 0);
    return client;
  }

  std::string database_dir_;
  TDataSession* local_ = nullptr;
  TDataDirectory* local_dir_ = nullptr;
};

TEST_F(RecordBlockServerTest, ReadsGiveWhatALocalCursorGives) {
  ClientEngine client;
  TDataSession& session = client.LoggedIn(port_, "bob", "pass");
  TDataDirectory& directory = session.OpenDirectory("Sales", "", false, false, false);
  auto local = LocalItems();
  LocalRecord(*local, 5);
  const std::vector<uint8_t> mark = local->GetBookmark();
  auto bookmark_block = [&](int32_t offset, bool back) -> BlockStep {
    return [&, offset, back](TDataCursor& c, uint32_t n, uint8_t* r, uint8_t* b, uint32_t& f) {
      return c.ReadBookmarkRecordBlock(offset, mark.data(), back, n, r, b, f);
    };
  };
  auto absolute_block = [](uint32_t after) -> BlockStep {
    return [after](TDataCursor& c, uint32_t n, uint8_t* r, uint8_t* b, uint32_t& f) {
      return c.ReadAbsoluteRecordBlock(after, n, r, b, f);
    };
  };
  const BlockStep next = [](TDataCursor& c, uint32_t n, uint8_t* r, uint8_t* b, uint32_t& f) {
    return c.ReadNextRecordBlock(n, r, b, f);
  };
  const BlockStep prior = [](TDataCursor& c, uint32_t n, uint8_t* r, uint8_t* b, uint32_t& f) {
    return c.ReadPriorRecordBlock(n, r, b, f);
  };
  const std::vector<std::pair<const char*, BlockStep>> steps = {
      {"next from the start", next},
      {"first", [](TDataCursor& c, uint32_t n, uint8_t* r, uint8_t* b,
                   uint32_t& f) { return c.ReadFirstRecordBlock(n, r, b, f); }},
      {"next", next},
      {"next", next},
      {"prior", prior},
      {"last", [](TDataCursor& c, uint32_t n, uint8_t* r, uint8_t* b,
                  uint32_t& f) { return c.ReadLastRecordBlock(n, r, b, f); }},
      {"prior", prior},
      {"next", next},
      {"absolute 0", absolute_block(0)},
      {"absolute 4", absolute_block(4)},
      {"prior", prior},
      {"absolute past the end", absolute_block(kBlockRows + 2)},
      {"bookmark -2, back", bookmark_block(-2, true)},
      {"next", next},
      {"bookmark 0", bookmark_block(0, false)},
      {"bookmark 3, back", bookmark_block(3, true)},
      {"bookmark past the end", bookmark_block(kBlockRows, false)},
      {"prior", prior},
  };
  for (uint32_t count : {1u, 5u, static_cast<uint32_t>(kBlockRows + 3)}) {
    auto remote = RemoteItems(directory);
    auto beside = LocalItems();
    for (const auto& [what, step] : steps) {
      SCOPED_TRACE(::testing::Message() << what << ", count " << count);
      const BlockOutcome expected = RunBlock(*beside, count, step);
      const BlockOutcome got = RunBlock(*remote, count, step);
      EXPECT_EQ(got.code, expected.code);
      EXPECT_EQ(got.filled, expected.filled);
      EXPECT_EQ(got.records, expected.records);
      EXPECT_EQ(got.bookmarks, expected.bookmarks);
      EXPECT_EQ(got.bof, expected.bof);
      EXPECT_EQ(got.eof, expected.eof);
      EXPECT_EQ(got.position, expected.position);
      EXPECT_EQ(got.physical, expected.physical);
      EXPECT_EQ(got.visible, expected.visible);
    }
  }
  session.Logout();
}

// The server cursor stands where the request says the client stands, not
// where its own last move left it.
TEST_F(RecordBlockServerTest, TheClientPositionLeadsNextAndPriorBlocks) {
  uint32_t cursor = 0;
  auto raw = RawItems("bob", "pass", cursor);
  auto local = LocalItems();
  LocalRecord(*local, 5);
  const std::vector<uint8_t> mark = local->GetBookmark();
  const std::vector<uint8_t> none(mark.size(), 0);
  struct Case {
    const char* what;
    TRequestCode code;
    const std::vector<uint8_t>& bookmark;
    bool bof;
    bool eof;
    std::vector<int32_t> keys;
  } cases[] = {
      {"next after key 5", REQUEST_READNEXTRECORDBLOCK, mark, false, false, {6, 7, 8}},
      {"prior before key 5", REQUEST_READPRIORRECORDBLOCK, mark, false, false, {2, 3, 4}},
      {"next from the start", REQUEST_READNEXTRECORDBLOCK, none, true, false, {1, 2, 3}},
      {"next from the end", REQUEST_READNEXTRECORDBLOCK, none, false, true, {}},
      {"prior from the end", REQUEST_READPRIORRECORDBLOCK, none, false, true, {10, 11, 12}},
      {"next after key 5 again", REQUEST_READNEXTRECORDBLOCK, mark, false, false, {6, 7, 8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(raw->Exchange(c.code,
                            [&](TFrame& f) {
                              f.WriteU32(cursor);
                              f.WriteParam(c.bookmark);
                              f.WriteBool(c.bof);
                              f.WriteBool(c.eof);
                              f.WriteU32(3);
                            }),
              0);
    TFrame& reply = raw->Reply();
    EXPECT_EQ(reply.ReadU16(), c.keys.size() == 3 ? 0 : DUVEZE_EOF);
    SkipCursorState(reply);
    const uint32_t filled = reply.ReadU32();
    std::vector<uint8_t> records(size_t{filled} * local->RecordSize());
    reply.ReadFixed(records.data(), records.size());
    std::vector<int32_t> keys;
    for (uint32_t i = 0; i < filled; ++i) keys.push_back(BlockKey(*local, records.data() + i * local->RecordSize()));
    EXPECT_EQ(keys, c.keys);
  }
}

TEST_F(RecordBlockServerTest, ChangesAndTheirPerRecordResultsTravel) {
  ClientEngine client;
  TDataSession& session = client.LoggedIn(port_, "bob", "pass");
  TDataDirectory& directory = session.OpenDirectory("Sales", "", false, false, false);
  auto remote = RemoteItems(directory);
  const size_t rs = remote->RecordSize();
  const size_t kl = remote->BookmarkLength();
  const uint32_t capacity = LocalItems()->GetBlobBlockCapacity();

  // An add with notes of three blocks, then an update that drops them.
  const int32_t key = 100;
  const int32_t count = 7;
  std::vector<uint8_t> name(remote->GetFieldDesc(2).Definition.PhysicalSize(), 0);
  std::memcpy(name.data(), "added", 5);
  const std::vector<uint8_t> notes = NotesOf(key, 2 * capacity + 9);
  std::vector<TDataCursor::TBlockFieldValue> values = {
      {false, {reinterpret_cast<const uint8_t*>(&key), sizeof key}},
      {false, name},
      {false, {reinterpret_cast<const uint8_t*>(&count), sizeof count}},
      {false, notes}};
  std::vector<uint8_t> record(rs);
  std::vector<uint8_t> bookmark(kl);
  ASSERT_EQ(remote->AddRecordBlock(values, record.data(), bookmark.data()), 1u);
  EXPECT_EQ(record[0], 0);
  EXPECT_EQ(LocalNotes(key), notes);
  {
    auto local = LocalItems();
    EXPECT_EQ(LocalRecord(*local, key), record);
    EXPECT_EQ(local->GetBookmark(), bookmark);
  }
  values[1] = {true, {}};
  values[3] = {true, {}};
  ASSERT_EQ(remote->UpdateRecordBlock(values, record.data(), bookmark.data()), 1u);
  EXPECT_TRUE(LocalNotes(key).empty());
  {
    auto local = LocalItems();
    EXPECT_EQ(LocalRecord(*local, key), record);
    bool null = false;
    local->GetFieldData(2, record.data(), null, nullptr);
    EXPECT_TRUE(null);
  }

  // Four records read; then, beside the server, key 2 changes and key 3 goes.
  std::vector<uint8_t> records(4 * rs);
  std::vector<uint8_t> bookmarks(4 * kl);
  uint32_t filled = 0;
  ASSERT_EQ(remote->ReadFirstRecordBlock(4, records.data(), bookmarks.data(), filled), 0);
  const std::vector<uint8_t> read = records;
  {
    auto local = LocalItems();
    std::vector<uint8_t> changed = LocalRecord(*local, 2);
    const int32_t other = 99;
    local->SetFieldData(3, changed.data(), &other, false);
    local->ModifyRecord(changed.data());
    std::vector<uint8_t> gone = LocalRecord(*local, 3);
    local->DeleteRecord(gone.data());
  }
  auto changed_result = [&](const uint8_t* slot) {
    std::vector<uint8_t> expected(rs, 0);
    expected[0] = 1;
    platform::StoreLE32(expected.data() + 1, DUVEZE_KEYORRECDELETED);
    return std::equal(expected.begin(), expected.end(), slot);
  };
  // Refresh: key 2 with its new count, key 3 gone.
  EXPECT_EQ(remote->RefreshRecordBlock(4, records.data(), bookmarks.data()), 3u);
  EXPECT_TRUE(changed_result(records.data() + 2 * rs));
  {
    auto local = LocalItems();
    EXPECT_TRUE(std::equal(records.begin() + static_cast<ptrdiff_t>(rs),
                           records.begin() + static_cast<ptrdiff_t>(2 * rs), LocalRecord(*local, 2).begin()));
  }
  // An update of key 2 as first read: changed meanwhile.
  std::vector<uint8_t> stale(read.begin() + static_cast<ptrdiff_t>(rs), read.begin() + static_cast<ptrdiff_t>(2 * rs));
  std::vector<uint8_t> stale_mark(bookmarks.begin() + static_cast<ptrdiff_t>(kl),
                                  bookmarks.begin() + static_cast<ptrdiff_t>(2 * kl));
  const int32_t two = 2;
  values[0] = {false, {reinterpret_cast<const uint8_t*>(&two), sizeof two}};
  EXPECT_EQ(remote->UpdateRecordBlock(values, stale.data(), stale_mark.data()), 0u);
  EXPECT_TRUE(changed_result(stale.data()));
  // A delete of the records as first read: key 2 changed, key 3 gone.
  std::vector<uint8_t> doomed = read;
  EXPECT_EQ(remote->DeleteRecordBlock(4, doomed.data(), bookmarks.data()), 2u);
  EXPECT_EQ(doomed[0], 1);
  EXPECT_TRUE(changed_result(doomed.data() + rs));
  EXPECT_TRUE(changed_result(doomed.data() + 2 * rs));
  EXPECT_EQ(doomed[3 * rs], 1);
  std::vector<int32_t> keys = {2};
  for (int32_t k = 5; k <= kBlockRows; ++k) keys.push_back(k);
  keys.push_back(key);
  EXPECT_EQ(LocalKeys(), keys);
  // The client stands where the server's delete left its cursor.
  std::vector<uint8_t> after(rs);
  ASSERT_EQ(remote->ReadNextRecordBlock(1, after.data(), bookmark.data(), filled), 0);
  EXPECT_EQ(BlockKey(*remote, after.data()), 5);
  session.Logout();
}

TEST_F(RecordBlockServerTest, CraftedRequestsAreRefused) {
  uint32_t cursor = 0;
  auto raw = RawItems("bob", "pass", cursor);
  uint32_t reader_cursor = 0;
  auto reader = RawItems("dave", "dive", reader_cursor);
  uint32_t closed_cursor = 0;
  {
    uint32_t directory = 0;
    ASSERT_EQ(OpenDataDir(*raw, "Sales", &directory), 0);
    ASSERT_EQ(CreateCursor(*raw, directory, &closed_cursor), 0);
  }
  auto local = LocalItems();
  const size_t rs = local->RecordSize();
  const size_t kl = local->BookmarkLength();
  const std::vector<uint8_t> record = LocalRecord(*local, 4);
  const std::vector<uint8_t> mark = local->GetBookmark();
  // Field values of a record of key 50: each fixed field's size + 1 bytes,
  // then the notes' head and bytes.
  auto values = [&](TFrame& f, uint32_t records, uint32_t fields, int short_field, uint32_t notes_length,
                    size_t notes_sent) {
    f.WriteU32(records);
    f.WriteU32(fields);
    for (uint16_t n = 1; n <= 3; ++n) {
      std::vector<uint8_t> value(local->GetFieldDesc(n).Definition.PhysicalSize() + 1u, 0);
      value[0] = 1;
      if (n == 1) platform::StoreLE32(value.data() + 1, 50);
      if (n == short_field) value.pop_back();
      f.WriteParam(value);
    }
    uint8_t head[9] = {1};
    platform::StoreLE32(head + 1, notes_length);
    f.WriteParam(head, sizeof head);
    f.WriteParam(std::vector<uint8_t>(notes_sent, 7));
  };
  struct Case {
    const char* what;
    RawClient* client;
    TRequestCode code;
    std::function<void(TFrame&)> params;
    int expected;
  } cases[] = {
      {"a read of more records than a reply can carry", raw.get(), REQUEST_READFIRSTRECORDBLOCK,
       [&](TFrame& f) {
         f.WriteU32(cursor);
         f.WriteU32(0x7FFFFFFF);
       },
       DUVEZE_REMOTEINVREQUEST},
      {"a read on a cursor not open", raw.get(), REQUEST_READFIRSTRECORDBLOCK,
       [&](TFrame& f) {
         f.WriteU32(closed_cursor);
         f.WriteU32(2);
       },
       DUVEZE_TABLEOPEN},
      {"another session's cursor", raw.get(), REQUEST_READFIRSTRECORDBLOCK,
       [&](TFrame& f) {
         f.WriteU32(reader_cursor);
         f.WriteU32(2);
       },
       DUVEZE_REMOTEINVREQUEST},
      {"a bookmark a byte short", raw.get(), REQUEST_READBOOKMARKRECORDBLOCK,
       [&](TFrame& f) {
         f.WriteU32(cursor);
         f.WriteI32(0);
         f.WriteParam(mark.data(), kl - 1);
         f.WriteBool(false);
         f.WriteU32(2);
       },
       DUVEZE_UNCOMPRESS},
      {"a refresh of more records than sent", raw.get(), REQUEST_REFRESHRECORDBLOCK,
       [&](TFrame& f) {
         f.WriteU32(cursor);
         f.WriteU32(1000);
         f.WriteParam(record);
         f.WriteParam(mark);
       },
       DUVEZE_UNCOMPRESS},
      {"a refresh of a record a byte short", raw.get(), REQUEST_REFRESHRECORDBLOCK,
       [&](TFrame& f) {
         f.WriteU32(cursor);
         f.WriteU32(1);
         f.WriteParam(record.data(), rs - 1);
         f.WriteParam(mark);
       },
       DUVEZE_UNCOMPRESS},
      {"a delete without the right", reader.get(), REQUEST_DELETERECORDBLOCK,
       [&](TFrame& f) {
         f.WriteU32(reader_cursor);
         f.WriteU32(1);
         f.WriteParam(record);
         f.WriteParam(mark);
       },
       DUVEZE_REMOTENOTAUTH},
      {"an add without the right", reader.get(), REQUEST_ADDRECORDBLOCK,
       [&](TFrame& f) {
         f.WriteU32(reader_cursor);
         WriteStartPosition(f, kl);
         values(f, 1, 4, 0, 3, 3);
       },
       DUVEZE_REMOTENOTAUTH},
      {"an update without the right", reader.get(), REQUEST_UPDATERECORDBLOCK,
       [&](TFrame& f) {
         f.WriteU32(reader_cursor);
         f.WriteParam(record);
         f.WriteParam(mark);
         values(f, 1, 4, 0, 3, 3);
       },
       DUVEZE_REMOTENOTAUTH},
      {"an add of two records", raw.get(), REQUEST_ADDRECORDBLOCK,
       [&](TFrame& f) {
         f.WriteU32(cursor);
         WriteStartPosition(f, kl);
         values(f, 2, 4, 0, 3, 3);
       },
       DUVEZE_REMOTEINVREQUEST},
      {"an add of three fields", raw.get(), REQUEST_ADDRECORDBLOCK,
       [&](TFrame& f) {
         f.WriteU32(cursor);
         WriteStartPosition(f, kl);
         values(f, 1, 3, 0, 3, 3);
       },
       DUVEZE_REMOTEINVREQUEST},
      {"an add with a field a byte short", raw.get(), REQUEST_ADDRECORDBLOCK,
       [&](TFrame& f) {
         f.WriteU32(cursor);
         WriteStartPosition(f, kl);
         values(f, 1, 4, 2, 3, 3);
       },
       DUVEZE_UNCOMPRESS},
      {"an add with notes shorter than their length", raw.get(), REQUEST_ADDRECORDBLOCK,
       [&](TFrame& f) {
         f.WriteU32(cursor);
         WriteStartPosition(f, kl);
         values(f, 1, 4, 0, 1000, 10);
       },
       DUVEZE_UNCOMPRESS},
      {"an add with notes longer than the frame", raw.get(), REQUEST_ADDRECORDBLOCK,
       [&](TFrame& f) {
         f.WriteU32(cursor);
         WriteStartPosition(f, kl);
         values(f, 1, 4, 0, 0xFFFFFFF0u, 10);
       },
       DUVEZE_UNCOMPRESS},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.client->Exchange(c.code, c.params), c.expected) << c.what;
  }
  // Nothing was added, changed or deleted, and the sessions go on.
  std::vector<int32_t> keys;
  for (int32_t k = 1; k <= kBlockRows; ++k) keys.push_back(k);
  EXPECT_EQ(LocalKeys(), keys);
  EXPECT_EQ(raw->Exchange(REQUEST_ADDRECORDBLOCK,
                          [&](TFrame& f) {
                            f.WriteU32(cursor);
                            WriteStartPosition(f, kl);
                            values(f, 1, 4, 0, 3, 3);
                          }),
            0);
  keys.push_back(50);
  EXPECT_EQ(LocalKeys(), keys);
  EXPECT_EQ(reader->Exchange(REQUEST_READFIRSTRECORDBLOCK,
                             [&](TFrame& f) {
                               f.WriteU32(reader_cursor);
                               f.WriteU32(2);
                             }),
            0);
}

// A read block's buffers are sized by the count its request names (a few
// bytes), not by what the table holds: they, and the reply that may carry
// them, count against the memory budget of large requests while the request
// runs. A count whose slots would pass the connection's share is refused
// (11016) before anything is allocated, however few records there are; a
// smaller one reads; the budget is whole again after each, and the
// connection goes on.
TEST_F(RecordBlockServerTest, AReadBlocksBuffersCountAgainstTheBudget) {
  server_->FrameBudget().SetLimit(8 << 20);  // a share of 4 MiB
  uint32_t cursor = 0;
  auto reader = RawItems("dave", "dive", cursor);
  auto local = LocalItems();
  const size_t slot = local->RecordSize() + local->BookmarkLength();
  const struct {
    size_t slots_bytes;
    bool refused;
  } cases[] = {{1 << 20, false}, {3 << 20, true}, {32 << 20, true}, {64 << 10, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.slots_bytes);
    const uint32_t count = static_cast<uint32_t>(c.slots_bytes / slot);
    const int code = reader->Exchange(REQUEST_READFIRSTRECORDBLOCK, [&](TFrame& f) {
      f.WriteU32(cursor);
      f.WriteU32(count);
    });
    EXPECT_EQ(code, c.refused ? DUVEZE_OSENOMEM : 0);
    EXPECT_TRUE(Eventually([&] { return server_->FrameBudget().InUse() == 0; }));
  }
  EXPECT_EQ(reader->Exchange(REQUEST_READFIRSTRECORDBLOCK, [&](TFrame& f) {
    f.WriteU32(cursor);
    f.WriteU32(2);
  }), 0);
}

}  // namespace
}  // namespace engine::server_test
