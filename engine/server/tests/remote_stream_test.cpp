// Table streams through a remote cursor against a server in this process:
// each save and load runs once on a local folder and once through a remote
// session on an identical copy, and both give the same bytes, the same
// error and leave the same records (slots, RecordIDs, RecordHashes and
// values). A stream's record headers are the client's word only: the
// server keeps no RecordHash it did not compute and no RecordID another
// record carries. Rights by mode, malformed requests, the server's facts
// and the requests the data server does not serve are checked as well.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "engine/cursors/data_cursor.h"
#include "engine/cursors/tests/record_test_support.h"
#include "engine/foundation/errors/engine_error.h"
#include "engine/server/tests/remote_test_support.h"
#include "engine/server/tests/server_fixture.h"
#include "engine/storage/blob_buffer.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_session.h"
#include "engine/storage/data_table.h"
#include "engine/storage/tests/storage_test_support.h"
#include "platform/byte_order.h"
#include "platform/clock.h"

namespace engine::server_test {
namespace {

namespace fs = std::filesystem;

constexpr int32_t kStreamRows = 8;
// Where the records of a stream of Items begin: 26 bytes of signature,
// version and count, then the definitions of Key, Name, Count and Notes
// (type, u16 size, decimals, name length, name).
constexpr size_t kFieldsEnd = 26 + (5 + 3) + (5 + 4) + (5 + 5) + (5 + 5);

// What a run gave and left: the error code, the stream a save returned,
// the record count the cursor showed, and the tables Items and Parts as
// streams (TableImage).
struct StreamOutcome {
  uint16_t code = 0;
  std::vector<uint8_t> saved;
  uint32_t count = 0;
  std::vector<uint8_t> items;
  std::vector<uint8_t> parts;

  bool operator==(const StreamOutcome&) const = default;
};

std::ostream& operator<<(std::ostream& out, const StreamOutcome& o) {
  return out << "code " << o.code << " saved " << o.saved.size() << " bytes, count " << o.count << ", items "
             << o.items.size() << " bytes, parts " << o.parts.size() << " bytes";
}

// One step on a directory whose tables Items and Parts (with BLOB notes)
// it opens itself; it may fill `outcome.saved` and `outcome.count`.
using StreamStep = std::function<void(TDataDirectory& directory, StreamOutcome& outcome)>;

std::unique_ptr<TDataCursor> OpenTable(TDataDirectory& directory, const char* table) {
  auto cursor = std::make_unique<TDataCursor>(directory, false);
  cursor->SetTableName(table);
  cursor->OpenCursor(false);
  return cursor;
}

class RemoteStreamTest : public ServerFixture {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    sales_dir_ = dir_ + "/sales";
    local_dir_ = dir_ + "/local";
    TConfiguration& config = server_->Configuration();
    AddSalesDatabase(config, sales_dir_);
    // fay reads and adds; gil also updates, but may not delete.
    ASSERT_TRUE(config.AddUser("fay", "fern", 5, false, ""));
    ASSERT_TRUE(config.AddDatabaseUser("Sales", "fay", (1u << drRead) | (1u << drInsert)));
    ASSERT_TRUE(config.AddUser("gil", "gold", 5, false, ""));
    ASSERT_TRUE(config.AddDatabaseUser("Sales", "gil", (1u << drRead) | (1u << drInsert) | (1u << drUpdate)));
    // hal also deletes, but may not update.
    ASSERT_TRUE(config.AddUser("hal", "halo", 5, false, ""));
    ASSERT_TRUE(config.AddDatabaseUser("Sales", "hal", (1u << drRead) | (1u << drInsert) | (1u << drDelete)));
    fs::create_directories(local_dir_);
    Fill(sales_dir_);
    Fill(local_dir_);
  }

  // Items with kStreamRows records, notes on the even keys, and the third
  // and sixth deleted (slots on the free chain); Parts empty.
  void Fill(const std::string& folder) {
    TDataSession& session = engine_.AddSession();
    TDataDirectory& directory = session.OpenDirectory("Fill", folder, false, false, false);
    testing::MakeItems(directory, "Items", true);
    testing::MakeItems(directory, "Parts", true);
    {
      auto cursor = OpenTable(directory, "Items");
      for (int32_t key = 1; key <= kStreamRows; ++key) {
        auto record = testing::ItemRecord(*cursor, key, "name" + std::to_string(key % 3), 100 - key);
        if (key % 2 == 0) {
          const std::string notes(static_cast<size_t>(key) * 300, static_cast<char>('a' + key));
          cursor->OpenBlob(4, record.data(), true, kBlobOpenWrite, false);
          cursor->PutBlob(4, record.data(), 0, static_cast<uint32_t>(notes.size()), notes.data(), true);
        }
        cursor->AppendRecord(record.data());
      }
      std::vector<uint8_t> record(cursor->RecordSize());
      for (int32_t key : {3, 6}) {
        ASSERT_TRUE(cursor->FindKeyRecord(testing::ItemRecord(*cursor, key, "", 0).data(), record.data()));
        cursor->DeleteRecord(record.data(), false);
      }
    }
    session.CloseDirectory(&directory, true);
    engine_.RemoveSession(&session);
  }

  // A table's active records in key order with their headers (slot,
  // RecordID, RecordHash) and values, then its deleted slots: a stream
  // in mode 1 and one in mode 2.
  static std::vector<uint8_t> TableImage(TDataDirectory& directory, const char* table) {
    auto cursor = OpenTable(directory, table);
    std::vector<uint8_t> image = cursor->SaveToStream(1);
    const std::vector<uint8_t> deleted = cursor->SaveToStream(2);
    image.insert(image.end(), deleted.begin(), deleted.end());
    return image;
  }

  // The tables of `folder` read by a session of the server's engine.
  void Snapshot(const std::string& folder, StreamOutcome& outcome) {
    TDataSession& session = engine_.AddSession();
    TDataDirectory& directory = session.OpenDirectory("Look", folder, false, false, false);
    outcome.items = TableImage(directory, "Items");
    outcome.parts = TableImage(directory, "Parts");
    session.CloseDirectory(&directory, true);
    engine_.RemoveSession(&session);
  }

  StreamOutcome RunLocal(const StreamStep& step) {
    StreamOutcome outcome;
    TDataSession& session = engine_.AddSession();
    TDataDirectory& directory = session.OpenDirectory("Local", local_dir_, false, false, false);
    outcome.code = testing::RaisedCode([&] { step(directory, outcome); });
    session.CloseDirectory(&directory, true);
    engine_.RemoveSession(&session);
    Snapshot(local_dir_, outcome);
    return outcome;
  }

  StreamOutcome RunRemote(const StreamStep& step, const char* user = "bob", const char* password = "pass",
                          const std::function<void(TDataEngine&)>& prepare = {}) {
    StreamOutcome outcome;
    {
      ClientEngine client;
      if (prepare) prepare(client.Engine());
      TDataSession& session = client.LoggedIn(port_, user, password);
      TDataDirectory& directory = session.OpenDirectory("Sales", "", false, false, false);
      outcome.code = testing::RaisedCode([&] { step(directory, outcome); });
      session.CloseDirectory(&directory, true);
    }
    Snapshot(sales_dir_, outcome);
    return outcome;
  }

  // A stream of Items in `mode`, made by the server's engine from the
  // server's copy (both copies are the same).
  std::vector<uint8_t> ItemsStream(uint8_t mode) {
    TDataSession& session = engine_.AddSession();
    TDataDirectory& directory = session.OpenDirectory("Make", sales_dir_, false, false, false);
    std::vector<uint8_t> stream = OpenTable(directory, "Items")->SaveToStream(mode);
    session.CloseDirectory(&directory, true);
    engine_.RemoveSession(&session);
    return stream;
  }

  // Parts holds one record (key 999, RecordID 1) in both copies.
  void AddPartRecord() {
    for (const std::string& folder : {sales_dir_, local_dir_}) {
      TDataSession& session = engine_.AddSession();
      TDataDirectory& directory = session.OpenDirectory("Part", folder, false, false, false);
      auto cursor = OpenTable(directory, "Parts");
      auto record = testing::ItemRecord(*cursor, 999, "part", 1);
      cursor->AppendRecord(record.data());
      ASSERT_EQ(TDataCursor::GetRecordID(record.data()), 1u);
      cursor.reset();
      session.CloseDirectory(&directory, true);
      engine_.RemoveSession(&session);
    }
  }

  // A stream of mode 1 with the first ids.size() records of Items, each
  // with slot 0 (append), a hash of garbage and the RecordID of `ids` in
  // its place.
  std::vector<uint8_t> CraftedItemsStream(std::vector<uint32_t> ids) {
    const std::vector<uint8_t> stream = ItemsStream(1);
    std::vector<uint8_t> crafted(stream.begin(), stream.begin() + static_cast<ptrdiff_t>(kFieldsEnd));
    size_t at = kFieldsEnd;
    size_t n = 0;
    // Walk the stream's records with the server's engine: each record's
    // length is its header plus its values.
    TDataSession& session = engine_.AddSession();
    TDataDirectory& directory = session.OpenDirectory("Walk", sales_dir_, false, false, false);
    auto cursor = OpenTable(directory, "Items");
    const uint16_t fields[] = {1, 2, 3, 4};
    while (at < stream.size() && n < ids.size()) {
      const size_t start = at;
      at += 25;
      std::vector<uint8_t> record(cursor->RecordSize());
      cursor->ReadStreamRecord(stream, at, fields, record.data(), false);
      std::vector<uint8_t> bytes(stream.begin() + static_cast<ptrdiff_t>(start),
                                 stream.begin() + static_cast<ptrdiff_t>(at));
      platform::StoreLE32(bytes.data(), 0);
      platform::StoreLE32(bytes.data() + 4, ids[n]);
      std::fill(bytes.begin() + 8, bytes.begin() + 24, 0xA5);
      crafted.insert(crafted.end(), bytes.begin(), bytes.end());
      ++n;
    }
    cursor.reset();
    session.CloseDirectory(&directory, true);
    engine_.RemoveSession(&session);
    EXPECT_EQ(n, ids.size());
    return crafted;
  }

  // The RecordIDs of the server's Parts, whose verification must find
  // nothing and whose RecordIDs must be distinct and not 0.
  std::vector<uint32_t> ServerPartsRecordIds() {
    TDataSession& session = engine_.AddSession();
    TDataDirectory& directory = session.OpenDirectory("Check", sales_dir_, false, false, false);
    bool sound = false;
    const std::vector<std::string> findings = testing::VerifyFindings(directory, "Parts", sound);
    EXPECT_TRUE(sound) << ::testing::PrintToString(findings);
    auto cursor = OpenTable(directory, "Parts");
    std::vector<uint8_t> record(cursor->RecordSize());
    std::set<uint32_t> seen;
    std::vector<uint32_t> ids;
    cursor->SetToBegin();
    while (cursor->GetNextRecord(record.data()) == 0) {
      const uint32_t id = TDataCursor::GetRecordID(record.data());
      EXPECT_NE(id, 0u);
      EXPECT_TRUE(seen.insert(id).second) << "RecordID " << id << " twice";
      ids.push_back(id);
    }
    cursor.reset();
    session.CloseDirectory(&directory, true);
    engine_.RemoveSession(&session);
    return ids;
  }

  std::string sales_dir_;
  std::string local_dir_;
};

StreamStep Save(const char* table, uint8_t mode) {
  return [table, mode](TDataDirectory& d, StreamOutcome& o) {
    auto cursor = OpenTable(d, table);
    o.saved = cursor->SaveToStream(mode);
    o.count = cursor->GetRecordCount();
  };
}

StreamStep Load(const char* table, std::vector<uint8_t> stream, uint8_t mode) {
  return [table, stream, mode](TDataDirectory& d, StreamOutcome& o) {
    auto cursor = OpenTable(d, table);
    cursor->LoadFromStream(stream, mode);
    o.count = cursor->GetRecordCount();
  };
}

// Saves Items in mode 1, changes Items (one record's count, one record
// deleted, one added) and loads the stream back in `mode`: the stream's
// records replace the changed ones, the deleted one comes back as a new
// record, the added one stays.
StreamStep RoundTrip(uint8_t mode) {
  return [mode](TDataDirectory& d, StreamOutcome& o) {
    auto cursor = OpenTable(d, "Items");
    const std::vector<uint8_t> stream = cursor->SaveToStream(1);
    std::vector<uint8_t> record(cursor->RecordSize());
    ASSERT_TRUE(cursor->FindKeyRecord(testing::ItemRecord(*cursor, 2, "", 0).data(), record.data()));
    const int32_t count = 7;
    cursor->SetFieldData(3, record.data(), &count, false);
    cursor->ModifyRecord(record.data(), true, false, false);
    ASSERT_TRUE(cursor->FindKeyRecord(testing::ItemRecord(*cursor, 4, "", 0).data(), record.data()));
    cursor->DeleteRecord(record.data(), false);
    auto added = testing::ItemRecord(*cursor, 40, "added", 1);
    cursor->AppendRecord(added.data());
    // Key 4 is back in the stream as a record to add: its old key is free.
    cursor->LoadFromStream(stream, mode);
    o.count = cursor->GetRecordCount();
  };
}

TEST_F(RemoteStreamTest, RemoteSavesAndLoadsAsLocal) {
  const std::vector<uint8_t> mode0 = ItemsStream(0);
  const std::vector<uint8_t> mode1 = ItemsStream(1);
  const std::vector<uint8_t> mode2 = ItemsStream(2);
  struct Case {
    const char* name;
    StreamStep step;
    uint16_t code = 0;
  };
  const std::vector<Case> cases = {
      {"save mode 0", Save("Items", 0)},
      {"save mode 1", Save("Items", 1)},
      {"save mode 2 (deleted slots too)", Save("Items", 2)},
      {"save an empty table", Save("Parts", 1)},
      {"load mode 0 into an empty table", Load("Parts", mode0, 0)},
      {"load mode 1 into an empty table", Load("Parts", mode1, 1)},
      {"load mode 2 into an empty table", Load("Parts", mode2, 2)},
      {"load mode 0 over its own records (duplicate keys)", Load("Items", mode0, 0), DUVEZE_KEYVIOL},
      {"load mode 1 over its own records", Load("Items", mode1, 1)},
      {"load mode 2 over its own records", Load("Items", mode2, 2)},
      {"an empty stream", Load("Parts", {}, 1)},
      {"round trip mode 1", RoundTrip(1)},
      {"round trip mode 2", RoundTrip(2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const StreamOutcome local = RunLocal(c.step);
    const StreamOutcome remote = RunRemote(c.step);
    EXPECT_EQ(remote, local);
    EXPECT_EQ(local.code, c.code);
    // Fresh copies, a fresh server.
    TearDown();
    SetUp();
  }
}

// Streams cut or damaged at each place the loader checks: each refused
// with 11312 and the same text locally and remotely, nothing loaded.
TEST_F(RemoteStreamTest, DamagedStreamsAreRefusedAsLocally) {
  const std::vector<uint8_t> good = ItemsStream(1);
  // Field definitions of ItemsStream: Key (6, 4), Name (1, 20), Count (6,
  // 4), Notes (3, 22) after 26 bytes; records after them.
  const size_t fields_end = kFieldsEnd;
  ASSERT_LT(fields_end + 30, good.size());
  auto changed = [&](size_t at, uint8_t value) {
    std::vector<uint8_t> s = good;
    s[at] = value;
    return s;
  };
  auto cut = [&](size_t size) { return std::vector<uint8_t>(good.begin(), good.begin() + size); };
  std::vector<uint8_t> huge_count = good;
  platform::StoreLE16(huge_count.data() + 24, 2000);
  std::vector<uint8_t> long_blob = good;
  // One more record: a header (slot 0, RecordID 1, no hash, status 0), Key
  // 9, Name and Count NULL, Notes of 2 GB.
  long_blob.insert(long_blob.end(), {0, 0, 0, 0, 1, 0, 0, 0});
  long_blob.insert(long_blob.end(), 17, 0);
  long_blob.insert(long_blob.end(), {1, 9, 0, 0, 0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0x7F});
  struct Case {
    const char* name;
    std::vector<uint8_t> stream;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"short signature", cut(10), "Invalid signature"},
      {"wrong signature", changed(0, static_cast<uint8_t>(good[0] ^ 0x55)), "Invalid signature"},
      {"no version", cut(20), "Invalid engine version number"},
      {"no field count", cut(25), "Invalid field count"},
      {"field count above 1024", huge_count, "Invalid field count"},
      {"definition cut", cut(30), "Invalid field definitions"},
      {"wrong field size", changed(26 + 8 + 1, 22), "Invalid field definitions"},
      {"NULL byte 2", changed(fields_end + 25, 2), "Invalid NULL byte"},
      {"value cut", cut(fields_end + 25 + 3), "Invalid data value"},
      {"header cut", cut(fields_end + 10), "Invalid data value"},
      {"BLOB longer than the stream", long_blob, "Invalid BLOB data value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      const uint8_t mode = 1;
      std::string local_text;
      std::string remote_text;
      auto step = [&](std::string& text) {
        return [&, mode](TDataDirectory& d, StreamOutcome& o) {
          auto cursor = OpenTable(d, "Parts");
          try {
            cursor->LoadFromStream(c.stream, mode);
          } catch (const EDUVEZEEngineError& error) {
            text = error.what();
            throw;
          }
          o.count = cursor->GetRecordCount();
        };
      };
      const StreamOutcome local = RunLocal(step(local_text));
      const StreamOutcome remote = RunRemote(step(remote_text));
      EXPECT_EQ(local.code, DUVEZE_LOADSTREAMERROR);
      EXPECT_EQ(remote, local);
      EXPECT_NE(local_text.find(c.text), std::string::npos) << local_text;
      EXPECT_EQ(remote_text, local_text);
    }
  }
}

// The record headers of a stream as a client may craft them: a wrong
// RecordHash, a RecordID another record of the table holds (header slot
// 0), the same RecordID twice, RecordID 0. The server's table keeps sound
// hashes and distinct RecordIDs; a local load, which trusts its own
// streams, keeps them as they are.
TEST_F(RemoteStreamTest, ServerKeepsNoUncheckedRecordIdOrHash) {
  AddPartRecord();
  // The stream's records, each with slot 0 (append), a hash of garbage
  // and the RecordIDs 1 (Parts' record's), 1, 0, 77, 77, 5000.
  const std::vector<uint8_t> crafted = CraftedItemsStream({1, 1, 0, 77, 77, 5000});

  const StreamOutcome remote = RunRemote(Load("Parts", crafted, 1));
  ASSERT_EQ(remote.code, 0);
  EXPECT_EQ(remote.count, 7u);
  std::vector<uint32_t> kept;
  for (uint32_t id : ServerPartsRecordIds()) {
    if (id == 5000 || id == 77) kept.push_back(id);
  }
  // A RecordID no other record carries is the client's to keep; one
  // that two records carry is kept by neither.
  EXPECT_EQ(kept, std::vector<uint32_t>{5000});

  // Locally the same stream keeps every header: the verification finds
  // the bad hashes, so the check above can fail.
  const StreamOutcome local = RunLocal(Load("Parts", crafted, 1));
  ASSERT_EQ(local.code, 0);
  TDataSession& local_session = engine_.AddSession();
  TDataDirectory& local_directory = local_session.OpenDirectory("Check", local_dir_, false, false, false);
  bool sound = true;
  testing::VerifyFindings(local_directory, "Parts", sound);
  EXPECT_FALSE(sound);
  local_session.CloseDirectory(&local_directory, true);
  engine_.RemoveSession(&local_session);
}

// RecordIDs at the top of the range. A client keeps only a RecordID the
// table could have handed out (1 up to one below the top, where the
// table's counter would be found damaged), and the RecordIDs the server
// gives in place of the others wrap to 1 after the highest: each is still
// one no other record holds, never 0, and the table verifies sound.
// Parts' own record holds RecordID 1.
TEST_F(RemoteStreamTest, GivenRecordIdsPastTheTopStayDistinct) {
  struct Case {
    const char* name;
    std::vector<uint32_t> ids;
  };
  const Case cases[] = {
      {"the top, then one held", {0x7FFFFFFF, 1}},
      {"one below the top kept, then two without one", {0x7FFFFFFE, 0, 0}},
      {"one below the top kept, then two given, then one of the stream's", {0x7FFFFFFE, 0, 0, 2}},
      {"above the signed range, then one without one", {0xFFFFFFFF, 0}},
      {"the same one twice below the top", {0x7FFFFFFE, 0x7FFFFFFE, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AddPartRecord();
    const StreamOutcome remote = RunRemote(Load("Parts", CraftedItemsStream(c.ids), 1));
    ASSERT_EQ(remote.code, 0);
    EXPECT_EQ(remote.count, c.ids.size() + 1);
    EXPECT_EQ(ServerPartsRecordIds().size(), c.ids.size() + 1);
    TearDown();
    SetUp();
  }
}

// Another session of the server appends to Parts while a client's load
// hands out RecordIDs: the server's after-insert trigger of the load's
// first record makes the append, a fixed interleaving. The load holds
// the write lock throughout, so the other append waits (here: gives up
// at once) and is made after the load; Parts verifies sound with
// distinct RecordIDs. Were the RecordIDs judged before each append's own
// lock, the other append would take the next one and the load give it
// again.
TEST_F(RemoteStreamTest, AppendDuringALoadGetsAnotherRecordId) {
  AddPartRecord();
  const std::vector<uint8_t> stream = CraftedItemsStream({0, 0, 0});
  engine_.TableWriteLockRetryCount = 1;
  TDataSession& other = engine_.AddSession();
  TDataDirectory& other_directory = other.OpenDirectory("Other", sales_dir_, false, false, false);
  auto appender = OpenTable(other_directory, "Parts");
  auto extra = testing::ItemRecord(*appender, 500, "other", 5);
  bool fired = false;
  uint16_t during_load = 0xFFFF;
  engine_.SetTriggerDispatch([&](uint8_t kind, TDataSession&, uint8_t*, TDataCursor& cursor, TDataDirectory&) {
    if (kind != 1 || fired || &cursor == appender.get()) return;
    fired = true;
    during_load = testing::RaisedCode([&] { appender->AppendRecord(extra.data()); });
  });
  const StreamOutcome remote = RunRemote(Load("Parts", stream, 1));
  engine_.SetTriggerDispatch({});
  ASSERT_EQ(remote.code, 0);
  ASSERT_TRUE(fired);
  if (during_load != 0) {
    EXPECT_EQ(during_load, DUVEZE_WRITELOCK);
    extra = testing::ItemRecord(*appender, 500, "other", 5);
    appender->AppendRecord(extra.data());
  }
  appender.reset();
  other.CloseDirectory(&other_directory, true);
  engine_.RemoveSession(&other);
  EXPECT_EQ(ServerPartsRecordIds().size(), 5u);
}

// A saved stream whose reply would pass the client's frame limit (Parts
// with notes of more than 64 MB in all) is refused by the server with
// 11308 and a text saying so, not sent as a frame the client must drop;
// the session goes on serving, and a stream that fits still travels.
TEST_F(RemoteStreamTest, StreamTooLargeForAReplyIsRefused) {
  {
    TDataSession& session = engine_.AddSession();
    TDataDirectory& directory = session.OpenDirectory("Big", sales_dir_, false, false, false);
    auto cursor = OpenTable(directory, "Parts");
    const std::string notes(kDefaultMaxFrameLength / 3 + 1, 'n');
    for (int32_t key = 1; key <= 3; ++key) {
      auto record = testing::ItemRecord(*cursor, key, "big", key);
      cursor->OpenBlob(4, record.data(), true, kBlobOpenWrite, false);
      cursor->PutBlob(4, record.data(), 0, static_cast<uint32_t>(notes.size()), notes.data(), true);
      cursor->AppendRecord(record.data());
    }
    cursor.reset();
    session.CloseDirectory(&directory, true);
    engine_.RemoveSession(&session);
  }
  std::string text;
  uint16_t too_large = 0;
  std::vector<uint8_t> items;
  const StreamOutcome remote = RunRemote([&](TDataDirectory& d, StreamOutcome&) {
    auto parts = OpenTable(d, "Parts");
    too_large = testing::RaisedCode([&] {
      try {
        parts->SaveToStream(1);
      } catch (const EDUVEZEEngineError& error) {
        text = error.ContextMessage;
        throw;
      }
    });
    items = OpenTable(d, "Items")->SaveToStream(1);
  });
  EXPECT_EQ(remote.code, 0);
  EXPECT_EQ(too_large, DUVEZE_REMOTEINVREQUEST);
  EXPECT_NE(text.find("too large"), std::string::npos) << text;
  EXPECT_EQ(items, ItemsStream(1));
}

// Record errors of a load (duplicate keys) go to the record-error
// dispatch of the loading engine: on the server's client for a remote load,
// asked by the server, as a local load asks its own. Each answer (fail,
// abort, retry) gives the same calls, records and outcome.
TEST_F(RemoteStreamTest, RecordErrorsAskTheLoadersDispatch) {
  // Keys 2 and 4 (duplicates of Items') and 11 and 12 (new).
  std::vector<uint8_t> stream;
  {
    TDataSession& session = engine_.AddSession();
    TDataDirectory& directory = session.OpenDirectory("Make", sales_dir_, false, false, false);
    testing::MakeItems(directory, "Source", true);
    auto source = OpenTable(directory, "Source");
    for (int32_t key : {2, 11, 4, 12}) {
      auto record = testing::ItemRecord(*source, key, "from stream", key);
      source->AppendRecord(record.data());
    }
    stream = source->SaveToStream(0);
    source.reset();
    session.CloseDirectory(&directory, true);
    engine_.RemoveSession(&session);
  }
  struct Case {
    const char* name;
    std::vector<uint8_t> answers;  // in turn, the last one repeated
    uint16_t code;
  };
  const std::vector<Case> cases = {
      {"fail", {0}, DUVEZE_KEYVIOL},
      {"abort each", {1}, 0},
      {"retry once, then abort", {2, 1}, 0},
  };
  struct Seen {
    std::vector<uint8_t> answers;
    std::vector<std::string> calls;
  };
  auto dispatch = [](Seen& seen) {
    return [&seen](uint8_t kind, TDataSession&, std::exception_ptr error, uint8_t* record, TDataCursor& cursor,
                   TDataDirectory&) -> uint8_t {
      bool null = true;
      int32_t key = 0;
      cursor.GetFieldData(1, record, null, &key);
      const uint16_t code = testing::RaisedCode([&] { std::rethrow_exception(error); });
      seen.calls.push_back(std::to_string(kind) + " " + std::to_string(code) + " key " + std::to_string(key));
      const size_t at = std::min(seen.calls.size(), seen.answers.size()) - 1;
      return seen.answers[at];
    };
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Seen local_seen{c.answers, {}};
    Seen remote_seen{c.answers, {}};
    engine_.SetRecordErrorDispatch(dispatch(local_seen));
    const StreamOutcome local = RunLocal(Load("Items", stream, 0));
    engine_.SetRecordErrorDispatch({});
    const StreamOutcome remote = RunRemote(Load("Items", stream, 0), "bob", "pass", [&](TDataEngine& client) {
      client.SetRecordErrorDispatch(dispatch(remote_seen));
    });
    EXPECT_EQ(local.code, c.code);
    EXPECT_EQ(remote, local);
    EXPECT_FALSE(local_seen.calls.empty());
    EXPECT_EQ(remote_seen.calls, local_seen.calls);
    TearDown();
    SetUp();
  }
}

// A load needs Insert, and in modes 1 and 2 Update and Delete as well; a
// refused load changes nothing.
TEST_F(RemoteStreamTest, LoadNeedsTheRightsOfItsMode) {
  struct Case {
    const char* user;
    const char* password;
    uint8_t mode;
    uint16_t code;
  };
  const Case cases[] = {
      {"dave", "dive", 0, DUVEZE_REMOTENOTAUTH}, {"fay", "fern", 0, 0},
      {"fay", "fern", 1, DUVEZE_REMOTENOTAUTH},  {"gil", "gold", 1, DUVEZE_REMOTENOTAUTH},
      {"gil", "gold", 2, DUVEZE_REMOTENOTAUTH},  {"hal", "halo", 1, DUVEZE_REMOTENOTAUTH},
      {"hal", "halo", 2, DUVEZE_REMOTENOTAUTH},  {"bob", "pass", 1, 0},
      {"bob", "pass", 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.user) + " mode " + std::to_string(c.mode));
    StreamOutcome before;
    Snapshot(sales_dir_, before);
    // Mode 2 streams hold deleted slots only: a stream of mode 1 adds
    // records in every mode that reads headers.
    const StreamOutcome after =
        RunRemote(Load("Parts", ItemsStream(c.mode == 0 ? 0 : 1), c.mode), c.user, c.password);
    EXPECT_EQ(after.code, c.code);
    if (c.code != 0) {
      EXPECT_EQ(after.parts, before.parts);
    } else {
      EXPECT_NE(after.parts, before.parts);
    }
    TearDown();
    SetUp();
  }
}

// Raw load requests whose sizes or mode do not hold: 11308, the table as
// it was, the session still serving.
TEST_F(RemoteStreamTest, MalformedLoadRequestsAreRefused) {
  const std::vector<uint8_t> stream = ItemsStream(0);
  auto client = LoggedInClient("bob", "pass");
  const RawCursor parts = OpenRawCursor(*client, "Sales", "Parts");
  auto load = [&](uint32_t size, size_t bytes, uint8_t mode) {
    return client->Exchange(REQUEST_LOADFROMSTREAM, [&](TFrame& f) {
      f.WriteU32(parts.Cursor);
      f.WriteParam(std::vector<uint8_t>{});
      f.WriteBool(true);
      f.WriteBool(false);
      f.WriteU32(size);
      f.WriteParam(stream.data(), bytes);
      f.WriteU8(mode);
      f.WriteBool(false);
      f.WriteU8(0);
    });
  };
  const auto full = static_cast<uint32_t>(stream.size());
  struct Case {
    const char* name;
    uint32_t size;
    size_t bytes;
    uint8_t mode;
  };
  const Case cases[] = {
      {"size past the request", 0xFFFFFFF0u, stream.size(), 0},
      {"size above the bytes", full + 1, stream.size(), 0},
      {"size below the bytes", full - 1, stream.size(), 0},
      {"mode 3", full, stream.size(), 3},
  };
  StreamOutcome before;
  Snapshot(sales_dir_, before);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NE(load(c.size, c.bytes, c.mode), 0);
  }
  EXPECT_EQ(load(full, stream.size(), 3), DUVEZE_REMOTEINVREQUEST);
  EXPECT_EQ(load(full + 1, stream.size(), 0), DUVEZE_REMOTEINVREQUEST);
  StreamOutcome after;
  Snapshot(sales_dir_, after);
  EXPECT_EQ(after.parts, before.parts);
  EXPECT_EQ(load(full, stream.size(), 0), 0);
}

TEST_F(RemoteStreamTest, SessionAsksTheServersFacts) {
  TearDown();
  ServerOptions options;
  options.Description = "Sales floor";
  StartServer(options);
  ClientEngine client;
  TDataSession& session = client.LoggedIn(port_, "bob", "pass");
  EXPECT_EQ(session.GetServerName(), server_->ServerName());
  EXPECT_EQ(session.GetServerName(), "TESTSRV");
  EXPECT_EQ(session.GetServerDescription(), "Sales floor");
  // Within a minute of this process's clocks (days).
  const double minute = 1.0 / (24 * 60);
  EXPECT_NEAR(session.GetServerDateTime(), platform::LocalDateTime(), minute);
  EXPECT_NEAR(session.GetServerUTCDateTime(), platform::SystemDateTime(), minute);
}

// The data server answers 11308 to the filter optimisation level and to a
// callback answer while no callback waits, and goes on serving.
TEST_F(RemoteStreamTest, UnservedRequestsAreAnsweredInvalid) {
  auto client = LoggedInClient("bob", "pass");
  EXPECT_EQ(client->Exchange(REQUEST_GETFILTEROPTIMIZELEVEL), DUVEZE_REMOTEINVREQUEST);
  EXPECT_EQ(client->Exchange(REQUEST_CALLBACKRESPONSE, [](TFrame& f) { f.WriteBool(true); }),
            DUVEZE_REMOTEINVREQUEST);
  ASSERT_EQ(client->Exchange(REQUEST_GETSERVERNAME), 0);
  EXPECT_EQ(client->Reply().ReadString(), "TESTSRV");
}

}  // namespace
}  // namespace engine::server_test
