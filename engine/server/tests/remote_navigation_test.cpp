// A remote cursor against a cursor of a local session: the same scenarios
// (moves in each order, find, locate, ranges, bookmarks, another cursor's
// record, record editing) run on both over tables filled alike, and every
// step must answer the same records, flags, counts and error codes. The
// remote side runs with read-ahead 1 and 20. Then what only the remote
// side has: two clients' locks on one table, and requests no client of
// this engine would send, each refused with the session still serving.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/cursors/data_cursor.h"
#include "engine/cursors/remote/remote_cursor_client.h"
#include "engine/cursors/remote/remote_cursor_state.h"
#include "engine/cursors/tests/record_test_support.h"
#include "engine/server/requests/request_context.h"
#include "engine/server/server_thread.h"
#include "engine/server/tests/remote_test_support.h"
#include "engine/server/tests/server_fixture.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_session.h"
#include "engine/storage/blob_buffer.h"
#include "engine/storage/data_table.h"
#include "engine/storage/trace_record.h"
#include "platform/byte_order.h"

namespace engine::server_test {
namespace {


constexpr const char* kNames[] = {"apple", "Birch", "cedar", "apple", "Dune",  "birch",
                                  "elm",   "Fig",   "cedar", "gum",   "Apple", "hazel"};
constexpr int32_t kRows = static_cast<int32_t>(std::size(kNames));

using engine::testing::ItemRecord;

void FillItems(TDataDirectory& directory) {
  engine::testing::MakeItems(directory, "Items");
  TDataCursor cursor(directory, false);
  cursor.SetTableName("Items");
  cursor.OpenCursor(false);
  for (int32_t key = 1; key <= kRows; ++key) {
    std::vector<uint8_t> record = ItemRecord(cursor, key, kNames[key - 1], (key * 7) % 5);
    cursor.AppendRecord(record.data());
  }
}

std::string Hex(const std::vector<uint8_t>& bytes) {
  std::string text;
  char digits[3];
  for (uint8_t byte : bytes) {
    std::snprintf(digits, sizeof digits, "%02x", byte);
    text += digits;
  }
  return text;
}

// A record's fields and physical number as text.
std::string RecordText(TDataCursor& cursor, const std::vector<uint8_t>& record) {
  std::string text = "#" + std::to_string(platform::LoadLE32(record.data() + 1));
  for (uint16_t field = 1; field <= 3; ++field) {
    bool null = false;
    char value[32] = {};
    cursor.GetFieldData(field, record.data(), null, value);
    if (null) {
      text += " null";
    } else if (field == 2) {
      text += std::string(" ") + value;
    } else {
      int32_t number = 0;
      std::memcpy(&number, value, sizeof number);
      text += " " + std::to_string(number);
    }
  }
  return text;
}

// What a scenario saw, step by step: each step's answer (or the error it
// raised) and where the cursor stood after it.
class Trace {
 public:
  explicit Trace(TDataCursor& cursor) : cursor_(cursor) {}

  void Note(const std::string& label, const std::function<std::string()>& step) {
    std::string answer;
    try {
      answer = step();
    } catch (const EDUVEZEEngineError& error) {
      answer = "error " + std::to_string(error.ErrorCode);
    }
    Lines.push_back(label + ": " + answer + " | " + Where());
  }

  std::string Where() const {
    return std::string(cursor_.Bof() ? "B" : "-") + (cursor_.Eof() ? "E" : "-") +
           " count=" + std::to_string(cursor_.GetRecordCount()) +
           " phys=" + std::to_string(cursor_.GetPhysicalRecordNumber()) + " mark=" + Hex(cursor_.GetBookmark());
  }

  // A record operation's result code and the buffer it filled.
  std::string Read(TEngineErrorCode code, const std::vector<uint8_t>& record) {
    return std::to_string(code) + " " + RecordText(cursor_, record);
  }

  std::vector<std::string> Lines;

 private:
  TDataCursor& cursor_;
};

// The cursors a scenario works with: the one traced and a second one on
// the same table.
struct Cursors {
  TDataCursor& Main;
  TDataCursor& Other;
};

using Scenario = std::function<void(Cursors&, Trace&)>;

void Walk(TDataCursor& c, Trace& t, int forward, int backward) {
  std::vector<uint8_t> record(c.RecordSize());
  for (int i = 0; i < forward; ++i) t.Note("next", [&] { return t.Read(c.GetNextRecord(record.data()), record); });
  for (int i = 0; i < backward; ++i) t.Note("prior", [&] { return t.Read(c.GetPriorRecord(record.data()), record); });
}

std::string Found(bool found) { return found ? "found" : "not found"; }

const struct NamedScenario {
  const char* name;
  Scenario run;
} kScenarios[] = {
    {"moves in each order",
     [](Cursors& cs, Trace& t) {
       TDataCursor& c = cs.Main;
       // The primary index first, as the cursor opened.
       for (const char* index : {"", "ByName", "BYCOUNT", "byname"}) {
         t.Note(std::string("index ") + index, [&] {
           if (*index != 0) c.SetIndexName(index);
           return std::to_string(c.IndexNumber());
         });
         t.Note("begin", [&] { return c.SetToBegin(), ""; });
         Walk(c, t, kRows + 2, 3);
         t.Note("end", [&] { return c.SetToEnd(), ""; });
         Walk(c, t, 2, 4);
         t.Note("recno 5", [&] { return c.SetToRecNo(5), ""; });
         std::vector<uint8_t> record(c.RecordSize());
         t.Note("current", [&] { return t.Read(c.GetCurrentRecord(record.data(), false), record); });
         t.Note("clone", [&] { return t.Read(c.CloneCurrentRecord(record.data()), record); });
         t.Note("recno 99", [&] { return c.SetToRecNo(99), ""; });
         Walk(c, t, 1, 2);
         t.Note("refresh", [&] { return c.Refresh(), ""; });
         Walk(c, t, 1, 0);
       }
       t.Note("unknown index", [&] { return c.SetIndexName("ByNothing"), ""; });
     }},
    {"empty index name",
     [](Cursors& cs, Trace& t) {
       TDataCursor& c = cs.Main;
       // The primary index has no name: an empty one names no index, in
       // any order the cursor stands in.
       t.Note("empty name", [&] { return c.SetIndexName(""), ""; });
       t.Note("by name", [&] { return c.SetIndexName("ByCount"), ""; });
       t.Note("empty name", [&] { return c.SetIndexName(""), ""; });
     }},
    {"find and locate",
     [](Cursors& cs, Trace& t) {
       TDataCursor& c = cs.Main;
       std::vector<uint8_t> out(c.RecordSize());
       for (int32_t key : {3, 12, 0, 40}) {
         const std::vector<uint8_t> probe = ItemRecord(c, key, "", 0);
         t.Note("find " + std::to_string(key), [&] { return Found(c.FindKeyRecord(probe.data(), out.data())); });
         t.Note("nearest " + std::to_string(key), [&] { return Found(c.FindPartialKey(probe.data(), 1)); });
       }
       t.Note("by name", [&] { return c.SetIndexName("ByName"), ""; });
       for (const char* name : {"BIRCH", "b", "ce", "zz", "a"}) {
         const std::vector<uint8_t> probe = ItemRecord(c, 0, name, 0);
         const std::string text(name);
         t.Note("find " + text, [&] { return Found(c.FindKey(probe.data(), false, 1, 0, false, out.data())); });
         t.Note("partial " + text, [&] { return Found(c.FindKey(probe.data(), false, 1, 2, true, nullptr)); });
       }
       struct Locate {
         std::vector<uint16_t> fields;
         const char* name;
         int32_t count;
         uint16_t partial;
         bool case_insensitive;
       };
       const Locate locates[] = {
           {{2}, "apple", 0, 0, false}, {{2}, "APPLE", 0, 0, true},  {{2}, "ced", 0, 3, true},
           {{3}, "", 4, 0, false},      {{2, 3}, "birch", 2, 0, true}, {{3, 2}, "gum", 0, 0, false},
           {{1}, "", 77, 0, false},     {{9}, "", 0, 0, false},       {{}, "", 0, 0, false},
       };
       for (const Locate& l : locates) {
         const std::vector<uint8_t> values = ItemRecord(c, 10, l.name, l.count);
         t.Note("locate " + std::to_string(l.fields.size()) + " " + l.name, [&] {
           return Found(c.Locate(static_cast<uint16_t>(l.fields.size()), l.fields.data(), values.data(), out.data(),
                                 l.partial, l.case_insensitive)) +
                  " " + RecordText(c, out);
         });
       }
     }},
    {"ranges",
     [](Cursors& cs, Trace& t) {
       TDataCursor& c = cs.Main;
       struct Range {
         const char* index;
         const char* low;
         const char* high;
         uint16_t low_partial;
         uint16_t high_partial;
       };
       const Range ranges[] = {{"ByCount", "", "", 0, 0},{"ByName", "b", "d", 1, 1}, {"ByName", "apple", "cedar", 0, 0},
                               {"ByName", "gum", "birch", 0, 0}, {"ByName", "Fi", "HA", 2, 2}};
       for (const Range& r : ranges) {
         t.Note(std::string("range ") + r.low + ".." + r.high, [&] {
           c.SetIndexName(r.index);
           const std::vector<uint8_t> low = ItemRecord(c, 0, r.low, 0);
           const std::vector<uint8_t> high = ItemRecord(c, 0, r.high, 0);
           c.SetRange(low.data(), high.data(), false, 1, 1, r.low_partial, r.high_partial);
           return "";
         });
         Walk(c, t, 5, 1);
         t.Note("end", [&] { return c.SetToEnd(), ""; });
         Walk(c, t, 0, 2);
         t.Note("reset", [&] { return c.ResetRange(), ""; });
         Walk(c, t, 2, 0);
       }
     }},
    {"bookmarks and another cursor",
     [](Cursors& cs, Trace& t) {
       TDataCursor& c = cs.Main;
       std::vector<uint8_t> record(c.RecordSize());
       c.SetIndexName("ByName");
       c.SetToRecNo(4);
       const std::vector<uint8_t> mark = c.GetBookmark();
       t.Note("end", [&] { return c.SetToEnd(), ""; });
       t.Note("to bookmark", [&] { return Found(c.SetToBookmark(mark)); });
       t.Note("current", [&] { return t.Read(c.GetCurrentRecord(record.data(), false), record); });
       t.Note("short bookmark", [&] { return Found(c.SetToBookmark({1, 2})); });
       cs.Other.SetIndexName("ByCount");
       cs.Other.SetToRecNo(9);
       t.Note("to other", [&] { return c.SetToCursor(cs.Other), ""; });
       t.Note("current", [&] { return t.Read(c.GetCurrentRecord(record.data(), false), record); });
       cs.Other.SetToEnd();
       t.Note("to other at its end", [&] { return c.SetToCursor(cs.Other), ""; });
     }},
    {"record editing",
     [](Cursors& cs, Trace& t) {
       TDataCursor& c = cs.Main;
       std::vector<uint8_t> added = ItemRecord(c, 50, "new", 3);
       t.Note("append", [&] {
         c.AppendRecord(added.data());
         return RecordText(c, added);
       });
       std::vector<uint8_t> twin = ItemRecord(c, 50, "twin", 1);
       t.Note("append duplicate", [&] { return c.AppendRecord(twin.data()), ""; });
       std::vector<uint8_t> record(c.RecordSize());
       const std::vector<uint8_t> probe = ItemRecord(c, 7, "", 0);
       t.Note("find 7", [&] { return Found(c.FindKeyRecord(probe.data(), record.data())); });
       std::vector<uint8_t> stale = record;
       t.Note("modify", [&] {
         const int32_t count = 99;
         c.SetFieldData(3, record.data(), &count, false);
         c.ModifyRecord(record.data());
         return RecordText(c, record);
       });
       t.Note("modify stale", [&] { return c.ModifyRecord(stale.data()), ""; });
       t.Note("modify again", [&] {
         c.SetFieldData(2, record.data(), "changed", false);
         c.ModifyRecord(record.data());
         return RecordText(c, record);
       });
       t.Note("key taken", [&] {
         const int32_t key = 3;
         c.SetFieldData(1, record.data(), &key, false);
         c.ModifyRecord(record.data());
         return "";
       });
       t.Note("current", [&] { return t.Read(c.GetCurrentRecord(record.data(), false), record); });
       t.Note("delete", [&] { return c.DeleteRecord(record.data()), ""; });
       Walk(c, t, 1, 1);
       t.Note("delete again", [&] { return c.DeleteRecord(record.data()), ""; });
       t.Note("cancel", [&] { return c.CancelRecord(), ""; });
       t.Note("deleted bookmark", [&] {
         std::vector<uint8_t> mark(c.BookmarkLength(), 0);
         platform::StoreLE32(mark.data(), 7);
         return Found(c.SetToBookmark(mark));
       });
       t.Note("begin", [&] { return c.SetToBegin(), ""; });
       Walk(c, t, kRows + 1, 0);
       t.Note("lock table", [&] { return c.LockTable(), ""; });
       t.Note("unlock table", [&] { return c.UnlockTable(), ""; });
       t.Note("semaphore", [&] { return Found(c.LockSemaphore(5)) + Found(c.LockSemaphore(5)); });
       t.Note("unsemaphore", [&] { return Found(c.UnlockSemaphore(5)) + Found(c.UnlockSemaphore(5)); });
       t.Note("semaphore out of range", [&] { return Found(c.LockSemaphore(5000)); });
       t.Note("flush", [&] { return c.FlushBuffers(true, true, true, true), ""; });
       t.Note("stop words", [&] {
         c.LoadTextIndexParameters();
         return std::to_string(c.GetTextIndexStopWords().Count()) + " " +
                std::to_string(c.GetTextIndexSpaceChars().Contains(' '));
       });
     }},
};

class RemoteNavigationTest : public ServerFixture {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    local_ = &engine_.AddSession();
    TConfiguration& config = server_->Configuration();
    ASSERT_TRUE(config.AddUser("dave", "dive", 5, false, ""));
    // One database per remote run (each run edits its rows), and the local
    // run's directory: all filled alike.
    for (const char* name : {"Sales", "Sales20", "Local"}) {
      const std::string path = dir_ + "/" + name;
      std::filesystem::create_directories(path);
      TDataDirectory& directory = local_->OpenDirectory(name, path, false, false, false);
      FillItems(directory);
      if (std::string_view(name) == "Local") {
        local_directory_ = &directory;
        continue;
      }
      local_->CloseDirectory(&directory, true);
      bool failed = false;
      ASSERT_TRUE(config.AddDatabase(name, "", path, failed));
      ASSERT_TRUE(config.AddDatabaseUser(name, "bob", kAllDatabaseRights));
      ASSERT_TRUE(config.AddDatabaseUser(name, "carol", kAllDatabaseRights));
      ASSERT_TRUE(config.AddDatabaseUser(name, "dave", 1u << drRead));
    }
  }

  static std::unique_ptr<TDataCursor> OpenItems(TDataDirectory& directory) {
    auto cursor = std::make_unique<TDataCursor>(directory, false);
    cursor->SetTableName("Items");
    cursor->OpenCursor(false);
    return cursor;
  }

  // Every scenario in turn on cursors of `directory`, read-ahead `read_ahead`.
  static std::vector<std::vector<std::string>> RunAll(TDataDirectory& directory, uint32_t read_ahead) {
    std::vector<std::vector<std::string>> traces;
    for (const NamedScenario& scenario : kScenarios) {
      auto main = OpenItems(directory);
      auto other = OpenItems(directory);
      main->RemoteReadSize = read_ahead;
      Trace trace(*main);
      Cursors cursors{*main, *other};
      scenario.run(cursors, trace);
      traces.push_back(std::move(trace.Lines));
    }
    return traces;
  }

  TDataSession* local_ = nullptr;
  TDataDirectory* local_directory_ = nullptr;
};

TEST_F(RemoteNavigationTest, RemoteCursorsAnswerAsLocalOnes) {
  const std::vector<std::vector<std::string>> local = RunAll(*local_directory_, 1);
  // The remote scenarios edit the server's table as the local ones edited
  // theirs: each read-ahead size has its own copy of the rows.
  for (uint32_t read_ahead : {1u, 20u}) {
    SCOPED_TRACE("read-ahead " + std::to_string(read_ahead));
    ClientEngine client;
    TDataSession& session = client.LoggedIn(port_, "bob", "pass");
    TDataDirectory& directory =
        session.OpenDirectory(read_ahead == 1 ? "Sales" : "Sales20", "", false, false, false);
    const std::vector<std::vector<std::string>> remote = RunAll(directory, read_ahead);
    ASSERT_EQ(remote.size(), local.size());
    for (size_t n = 0; n < local.size(); ++n) {
      SCOPED_TRACE(kScenarios[n].name);
      ASSERT_EQ(remote[n].size(), local[n].size());
      for (size_t line = 0; line < local[n].size(); ++line) EXPECT_EQ(remote[n][line], local[n][line]);
    }
    session.Logout();
  }
}

// Counts the requests of one code that a session sends (its trace hook),
// or with Every the requests of any code.
struct RequestCounter {
  TRequestCode Code = 0;
  int Count = 0;
  bool Every = false;

  void Attach(TDataSession& session) {
    session.RemoteTrace = true;
    session.SetTraceHook({[](void* data, const TTraceRecord& record) {
                            auto* self = static_cast<RequestCounter*>(data);
                            if (record[8] == tkRequest &&
                                (self->Every || platform::LoadLE16(record.data() + 1043) == self->Code)) {
                              ++self->Count;
                            }
                          },
                          this});
  }
};

// An index number is the remote cursor's own: SetIndexNumber sets up the
// order's key layout as a local cursor does and sends nothing, and
// SwitchIndex, which no request carries, raises 11279 with the order kept.
TEST_F(RemoteNavigationTest, IndexNumbersStayWithTheClient) {
  ClientEngine client;
  TDataSession& session = client.LoggedIn(port_, "bob", "pass");
  TDataDirectory& directory = session.OpenDirectory("Sales", "", false, false, false);
  auto remote = OpenItems(directory);
  auto local = OpenItems(*local_directory_);
  RequestCounter requests{.Every = true};
  requests.Attach(session);
  for (uint8_t index : {uint8_t{1}, kNaturalOrder, uint8_t{2}, uint8_t{0}, uint8_t{2}}) {
    SCOPED_TRACE(int{index});
    local->SetIndexNumber(index);
    remote->SetIndexNumber(index);
    EXPECT_EQ(remote->IndexNumber(), index);
    EXPECT_EQ(remote->GetKeyLength(), local->GetKeyLength());
    EXPECT_EQ(remote->BookmarkLength(), local->BookmarkLength());
    for (uint8_t other : {index, uint8_t(index == 1 ? 2 : 1)}) {
      EXPECT_EQ(engine::testing::RaisedCode([&] { remote->SwitchIndex(other); }), DUVEZE_REMOTEUNKNOWN) << int{other};
      EXPECT_EQ(remote->IndexNumber(), index);
    }
  }
  EXPECT_EQ(requests.Count, 0);
  // The session still serves: the server cursor's own order was never changed.
  remote->SetIndexNumber(0);
  std::vector<uint8_t> record(remote->RecordSize());
  remote->SetToBegin();
  ASSERT_EQ(remote->GetNextRecord(record.data()), 0);
  EXPECT_EQ(platform::LoadLE32(record.data() + 1), 1u);
  remote.reset();
  session.Logout();
}

// Moves and locks by physical record number have no request: each raises
// 11279 on a remote cursor without touching the server, which serves on.
TEST_F(RemoteNavigationTest, PhysicalRecordNumbersHaveNoRequest) {
  ClientEngine client;
  TDataSession& session = client.LoggedIn(port_, "bob", "pass");
  TDataDirectory& directory = session.OpenDirectory("Sales", "", false, false, false);
  auto remote = OpenItems(directory);
  std::vector<uint8_t> record(remote->RecordSize());
  RequestCounter requests{.Every = true};
  requests.Attach(session);
  const std::pair<const char*, std::function<void()>> operations[] = {
      {"GotoPhysicalRecord", [&] { remote->GotoPhysicalRecord(1); }},
      {"GotoActiveRecord", [&] { remote->GotoActiveRecord(1); }},
      {"ReadActiveRecord", [&] { remote->ReadActiveRecord(1, record.data()); }},
      {"LockRecord", [&] { remote->LockRecord(1); }},
  };
  for (const auto& [name, run] : operations) {
    EXPECT_EQ(engine::testing::RaisedCode(run), DUVEZE_REMOTEUNKNOWN) << name;
  }
  EXPECT_EQ(requests.Count, 0);
  remote->SetToBegin();
  ASSERT_EQ(remote->GetNextRecord(record.data()), 0);
  EXPECT_EQ(platform::LoadLE32(record.data() + 1), 1u);
  remote.reset();
  session.Logout();
}

// Read-ahead: a request brings up to RemoteReadSize records, the calls
// after it take them without a request, and any other request of the
// cursor in between, a record block's included, drops what was read ahead
// (the next read asks from where the client stands).
TEST_F(RemoteNavigationTest, ReadAheadTakesRecordsInBatches) {
  ClientEngine client;
  TDataSession& session = client.LoggedIn(port_, "bob", "pass");
  TDataDirectory& directory = session.OpenDirectory("Sales", "", false, false, false);
  auto cursor = OpenItems(directory);
  RequestCounter nexts{REQUEST_GETNEXTRECORD};
  nexts.Attach(session);
  std::vector<uint8_t> record(cursor->RecordSize());
  auto key = [&] {
    bool null = false;
    int32_t value = 0;
    cursor->GetFieldData(1, record.data(), null, &value);
    return value;
  };
  struct Case {
    uint32_t read_ahead;
    int requests;  // for the whole table and its end
  };
  for (const Case& c : {Case{1, kRows + 1}, Case{5, 3}, Case{20, 1}}) {
    SCOPED_TRACE(c.read_ahead);
    cursor->RemoteReadSize = c.read_ahead;
    cursor->SetToBegin();
    nexts.Count = 0;
    for (int32_t n = 1; n <= kRows; ++n) {
      ASSERT_EQ(cursor->GetNextRecord(record.data()), 0);
      EXPECT_EQ(key(), n);
    }
    EXPECT_EQ(cursor->GetNextRecord(record.data()), DUVEZE_EOF);
    EXPECT_TRUE(std::all_of(record.begin(), record.end(), [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(nexts.Count, c.requests);
  }
  // Two reads, then another request: the third read sends again and
  // answers the record after the one the client stands on.
  cursor->RemoteReadSize = 20;
  cursor->SetToBegin();
  nexts.Count = 0;
  cursor->GetNextRecord(record.data());
  cursor->GetNextRecord(record.data());
  ASSERT_EQ(cursor->GetCurrentRecord(record.data(), false), 0);
  EXPECT_EQ(key(), 2);
  ASSERT_EQ(cursor->GetNextRecord(record.data()), 0);
  EXPECT_EQ(key(), 3);
  EXPECT_EQ(nexts.Count, 2);
  // A prior read does not take the records read ahead forward.
  ASSERT_EQ(cursor->GetPriorRecord(record.data()), 0);
  EXPECT_EQ(key(), 2);
  ASSERT_EQ(cursor->GetNextRecord(record.data()), 0);
  EXPECT_EQ(key(), 3);
  EXPECT_EQ(nexts.Count, 3);
  // A record block read drops them too: the read after it goes on from the
  // block's last record.
  cursor->SetToBegin();
  nexts.Count = 0;
  ASSERT_EQ(cursor->GetNextRecord(record.data()), 0);
  std::vector<uint8_t> block(2 * size_t{cursor->RecordSize()});
  std::vector<uint8_t> bookmarks(2 * size_t{cursor->BookmarkLength()});
  uint32_t filled = 0;
  ASSERT_EQ(cursor->ReadNextRecordBlock(2, block.data(), bookmarks.data(), filled), 0);
  EXPECT_EQ(filled, 2u);
  ASSERT_EQ(cursor->GetNextRecord(record.data()), 0);
  EXPECT_EQ(key(), 4);
  EXPECT_EQ(nexts.Count, 2);
  session.Logout();
}

// Two clients on one table: a record or table lock one holds refuses the
// other after its retries; an optimistic change after the other's change
// is refused (8708); a client's locks go when it logs out, and when its
// connection dies and its session is swept.
TEST_F(RemoteNavigationTest, LocksStandBetweenClients) {
  ClientEngine client;
  TDataSession& a = client.LoggedIn(port_, "bob", "pass");
  TDataSession& b = client.LoggedIn(port_, "carol", "word");
  for (TDataSession* session : {&a, &b}) {
    session->SetLockRetryCount(2);
    session->SetLockWaitTime(5);
  }
  auto open = [&](TDataSession& session) { return OpenItems(session.OpenDirectory("Sales", "", false, false, false)); };
  auto on_key = [](TDataCursor& cursor, int32_t key) {
    std::vector<uint8_t> record(cursor.RecordSize());
    const std::vector<uint8_t> probe = ItemRecord(cursor, key, "", 0);
    EXPECT_TRUE(cursor.FindKeyRecord(probe.data(), record.data()));
    return record;
  };
  auto a_cursor = open(a);
  auto b_cursor = open(b);

  // Pessimistic: the record is the holder's until its change lets it go.
  std::vector<uint8_t> a_record = on_key(*a_cursor, 3);
  std::vector<uint8_t> b_record = on_key(*b_cursor, 3);
  ASSERT_EQ(a_cursor->GetCurrentRecord(a_record.data(), true), 0);
  EXPECT_EQ(engine::testing::RaisedCode([&] { b_cursor->GetCurrentRecord(b_record.data(), true); }),
            DUVEZE_RECLOCKFAILED);
  const int32_t count = 40;
  a_cursor->SetFieldData(3, a_record.data(), &count, false);
  a_cursor->ModifyRecord(a_record.data());
  // Free now, but what b holds is stale.
  EXPECT_EQ(engine::testing::RaisedCode([&] { b_cursor->GetCurrentRecord(b_record.data(), true); }),
            DUVEZE_KEYORRECDELETED);
  ASSERT_EQ(b_cursor->GetCurrentRecord(b_record.data(), false), 0);
  ASSERT_EQ(b_cursor->GetCurrentRecord(b_record.data(), true), 0);
  EXPECT_EQ(engine::testing::RaisedCode([&] { a_cursor->GetCurrentRecord(a_record.data(), true); }),
            DUVEZE_RECLOCKFAILED);
  b_cursor->CancelRecord();
  ASSERT_EQ(a_cursor->GetCurrentRecord(a_record.data(), true), 0);
  a_cursor->CancelRecord();

  // The table lock.
  a_cursor->LockTable();
  EXPECT_EQ(engine::testing::RaisedCode([&] { b_cursor->LockTable(); }), DUVEZE_LOCKED);
  a_cursor->UnlockTable();
  b_cursor->LockTable();
  b_cursor->UnlockTable();

  // Optimistic: both read, one changes, the other's change is refused.
  for (TDataSession* session : {&a, &b}) session->SetLockProtocol(lpOptimistic);
  a_record = on_key(*a_cursor, 5);
  b_record = on_key(*b_cursor, 5);
  b_cursor->SetFieldData(2, b_record.data(), "first", false);
  b_cursor->ModifyRecord(b_record.data());
  a_cursor->SetFieldData(2, a_record.data(), "second", false);
  EXPECT_EQ(engine::testing::RaisedCode([&] { a_cursor->ModifyRecord(a_record.data()); }), DUVEZE_KEYORRECDELETED);
  for (TDataSession* session : {&a, &b}) session->SetLockProtocol(lpPessimistic);

  // A logs out holding a record lock and the table lock: both go.
  a_record = on_key(*a_cursor, 6);
  ASSERT_EQ(a_cursor->GetCurrentRecord(a_record.data(), true), 0);
  a_cursor.reset();
  auto a_table = open(a);
  a_table->LockTable();
  a.Logout();
  b_record = on_key(*b_cursor, 6);
  EXPECT_EQ(b_cursor->GetCurrentRecord(b_record.data(), true), 0);
  b_cursor->CancelRecord();
  b_cursor->LockTable();
  b_cursor->UnlockTable();

  // A third client's connection dies holding a lock: its session waits for
  // a reconnection, and the lock goes with the session (a user who may
  // change the table: a reader holds no lock).
  TDataSession& c = client.LoggedIn(port_, "bob", "pass");
  c.SetLockRetryCount(2);
  c.SetLockWaitTime(5);
  auto c_cursor = open(c);
  std::vector<uint8_t> c_record = on_key(*c_cursor, 8);
  ASSERT_EQ(c_cursor->GetCurrentRecord(c_record.data(), true), 0);
  c.Disconnect();
  ASSERT_TRUE(Eventually([&] { return server_->GetConnectedSessionCount() == 1; }));
  b_record = on_key(*b_cursor, 8);
  EXPECT_EQ(engine::testing::RaisedCode([&] { b_cursor->GetCurrentRecord(b_record.data(), true); }),
            DUVEZE_RECLOCKFAILED);
  ChangeConfig([](TConfigSettings& settings) { settings.MaxDeadSessions = 0; });
  server_->RemoveDeadSessions();
  EXPECT_EQ(b_cursor->GetCurrentRecord(b_record.data(), true), 0);
  b_cursor->CancelRecord();
  b.Logout();
}

// --- Requests no client of this engine sends -----------------------------------------------

TEST_F(RemoteNavigationTest, CraftedRequestsAreRefused) {
  // The table's sizes, as a client would have them from the open.
  uint16_t record_size = 0;
  uint16_t key_length = 0;
  std::vector<uint8_t> stored_second;
  {
    TDataDirectory& sales = local_->OpenDirectory("Sales", dir_ + "/Sales", false, false, false);
    TDataCursor cursor(sales, false);
    cursor.SetTableName("Items");
    cursor.OpenCursor(false);
    record_size = cursor.RecordSize();
    key_length = cursor.GetKeyLength();
    stored_second.resize(record_size);
    ASSERT_TRUE(cursor.ReadActiveRecord(2, stored_second.data()));
  }
  auto a = LoggedInClient("carol", "word");
  auto b = LoggedInClient("carol", "word", "OTHERHOST77");
  const RawCursor mine = OpenRawCursor(*a);
  const RawCursor second = OpenRawCursor(*a);
  const RawCursor foreign = OpenRawCursor(*b);
  ASSERT_EQ(a->Exchange(REQUEST_SETTOBEGIN, [&](TFrame& f) { f.WriteU32(mine.Cursor); }), 0);

  auto position = [&](TFrame& f) {
    f.WriteParam(std::vector<uint8_t>(key_length, 0));
    f.WriteBool(true);
    f.WriteBool(false);
  };
  // A new record that names record 2 as its slot, another record's
  // identity and digest, and a status byte.
  std::vector<uint8_t> crafted = stored_second;
  crafted[0] = 1;
  const int32_t new_key = 77;
  std::memcpy(crafted.data() + 25 + 1, &new_key, sizeof new_key);
  struct Case {
    const char* what;
    TRequestCode code;
    std::function<void(TFrame&)> params;
    int expected;
  };
  const std::vector<uint8_t> record(record_size, 0);
  const std::vector<uint8_t> short_record(record_size - 1u, 0);
  const std::vector<uint8_t> long_record(record_size + 1u, 0);
  auto locate = [&](uint16_t count, uint16_t first_field) {
    return [&, count, first_field](TFrame& f) {
      f.WriteU32(mine.Cursor);
      position(f);
      f.WriteU16(count);
      std::vector<uint8_t> numbers(2 * kMaxLocateFields, 0);
      numbers[0] = static_cast<uint8_t>(first_field);
      f.WriteParam(numbers);
      f.WriteParam(record);
      f.WriteBool(false);
      f.WriteU16(0);
      f.WriteBool(false);
    };
  };
  const Case cases[] = {
      {"a short record", REQUEST_GETCURRECORD,
       [&](TFrame& f) {
         f.WriteU32(mine.Cursor);
         position(f);
         f.WriteParam(short_record);
         f.WriteBool(false);
       },
       DUVEZE_REMOTEINVREQUEST},
      {"a long record to append", REQUEST_APPENDRECORD,
       [&](TFrame& f) {
         f.WriteU32(mine.Cursor);
         position(f);
         f.WriteParam(long_record);
         f.WriteBool(false);
         f.WriteU32(0);
       },
       DUVEZE_REMOTEINVREQUEST},
      {"BLOB values", REQUEST_APPENDRECORD,
       [&](TFrame& f) {
         f.WriteU32(mine.Cursor);
         position(f);
         f.WriteParam(crafted);
         f.WriteBool(false);
         f.WriteU32(1);
       },
       DUVEZE_REMOTEINVREQUEST},
      {"another session's cursor", REQUEST_SETTOCURSOR,
       [&](TFrame& f) {
         f.WriteU32(mine.Cursor);
         position(f);
         f.WriteU32(foreign.Cursor);
         position(f);
       },
       DUVEZE_REMOTEINVREQUEST},
      {"the cursor itself", REQUEST_SETTOCURSOR,
       [&](TFrame& f) {
         f.WriteU32(mine.Cursor);
         position(f);
         f.WriteU32(mine.Cursor);
         position(f);
       },
       DUVEZE_REMOTEINVREQUEST},
      {"a directory as the other cursor", REQUEST_SETTOCURSOR,
       [&](TFrame& f) {
         f.WriteU32(mine.Cursor);
         position(f);
         f.WriteU32(mine.Directory);
         position(f);
       },
       DUVEZE_REMOTEINVREQUEST},
      {"a short key", REQUEST_FIND,
       [&](TFrame& f) {
         f.WriteU32(mine.Cursor);
         position(f);
         f.WriteParam(std::vector<uint8_t>(key_length - 1u, 0));
         f.WriteU32(0);
         f.WriteBool(false);
         f.WriteU16(0);
         f.WriteBool(true);
       },
       DUVEZE_REMOTEINVREQUEST},
      {"a long range key", REQUEST_SETRANGE,
       [&](TFrame& f) {
         f.WriteU32(mine.Cursor);
         position(f);
         f.WriteParam(std::vector<uint8_t>(key_length + 1u, 0));
         f.WriteU32(0);
         f.WriteU16(0);
         f.WriteParam(std::vector<uint8_t>(key_length, 0));
         f.WriteU32(0);
         f.WriteU16(0);
       },
       DUVEZE_REMOTEINVREQUEST},
      {"a bookmark of another length", REQUEST_SETTOBOOKMARK,
       [&](TFrame& f) {
         f.WriteU32(mine.Cursor);
         f.WriteParam(std::vector<uint8_t>(key_length + 3u, 0));
         f.WriteBool(false);
         f.WriteBool(false);
       },
       DUVEZE_REMOTEINVREQUEST},
      {"129 locate fields", REQUEST_LOCATE, locate(kMaxLocateFields + 1, 1), DUVEZE_REMOTEINVREQUEST},
      {"locate field 0", REQUEST_LOCATE, locate(1, 0), DUVEZE_REMOTEINVREQUEST},
      {"locate field 4 of 3", REQUEST_LOCATE, locate(1, 4), DUVEZE_REMOTEINVREQUEST},
      {"another session's cursor to read", REQUEST_GETNEXTRECORD,
       [&](TFrame& f) {
         f.WriteU32(foreign.Cursor);
         position(f);
         f.WriteU32(1);
       },
       DUVEZE_REMOTEINVREQUEST},
      {"no position", REQUEST_REFRESH, [&](TFrame& f) { f.WriteU32(mine.Cursor); }, DUVEZE_UNCOMPRESS},
      {"the engine's own append options", REQUEST_APPENDRECORD,
       [&](TFrame& f) {
         f.WriteU32(mine.Cursor);
         position(f);
         f.WriteParam(crafted);
         f.WriteBool(true);
         f.WriteU32(0);
         for (int option = 0; option < 4; ++option) f.WriteBool(true);
       },
       0},
      {"a duplicate key", REQUEST_APPENDRECORD,
       [&](TFrame& f) {
         f.WriteU32(mine.Cursor);
         position(f);
         f.WriteParam(stored_second);
         f.WriteBool(false);
         f.WriteU32(0);
       },
       DUVEZE_KEYVIOL},
      {"a read-ahead of every record there could be", REQUEST_GETNEXTRECORD,
       [&](TFrame& f) {
         f.WriteU32(second.Cursor);
         position(f);
         f.WriteU32(0xFFFFFFFF);
       },
       0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(a->Exchange(c.code, c.params), c.expected) << c.what;
  }
  // Nothing was taken from the crafted record's header: record 2 is as it
  // was, the new one has a slot, identity and digest of its own.
  TDataDirectory& sales = local_->OpenDirectory("Sales", dir_ + "/Sales", false, false, false);
  TDataCursor check(sales, false);
  check.SetTableName("Items");
  check.OpenCursor(false);
  std::vector<uint8_t> now(record_size);
  ASSERT_TRUE(check.ReadActiveRecord(2, now.data()));
  EXPECT_EQ(now, stored_second);
  EXPECT_EQ(check.GetTableRecordCount(), static_cast<uint32_t>(kRows + 1));
  const std::vector<uint8_t> probe = ItemRecord(check, new_key, "", 0);
  ASSERT_TRUE(check.FindKeyRecord(probe.data(), now.data()));
  EXPECT_EQ(platform::LoadLE32(now.data() + 1), static_cast<uint32_t>(kRows + 1));
  EXPECT_EQ(now[0], 0);
  EXPECT_NE(std::vector<uint8_t>(now.begin() + 5, now.begin() + 25),
            std::vector<uint8_t>(stored_second.begin() + 5, stored_second.begin() + 25));
  // Both sessions still serve.
  EXPECT_EQ(a->Exchange(REQUEST_SETTOEND, [&](TFrame& f) { f.WriteU32(mine.Cursor); }), 0);
  EXPECT_EQ(b->Exchange(REQUEST_SETTOEND, [&](TFrame& f) { f.WriteU32(foreign.Cursor); }), 0);
}

// Skips a reply's cursor state, keeping its bookmark.
std::vector<uint8_t> SkipState(TFrame& reply) {
  for (int n = 0; n < 7; ++n) {
    std::vector<uint8_t> ignored;
    reply.ReadBytes(ignored, 8);
  }
  std::vector<uint8_t> bookmark;
  reply.ReadBytes(bookmark, 256);
  reply.ReadBool();
  reply.ReadBool();
  return bookmark;
}

// BLOB fields: a clone's reply carries the stored value; a record from a
// client names no chain the table does not give it, neither when it is
// appended nor when it changes a record of a table used alone.
TEST_F(RemoteNavigationTest, RecordsNameOnlyTheirOwnBlobChains) {
  constexpr uint16_t kNotes = 4;
  std::vector<uint8_t> note(3000);
  for (size_t i = 0; i < note.size(); ++i) note[i] = static_cast<uint8_t>(i * 13 + i / 200);
  uint16_t key_length = 0;
  uint16_t at = 0;  // the note's presence byte; its reference follows
  TDataDirectory& sales = local_->OpenDirectory("Sales", dir_ + "/Sales", false, false, false);
  {
    engine::testing::MakeItems(sales, "Notes", true);
    TDataCursor cursor(sales, false);
    cursor.SetTableName("Notes");
    cursor.OpenCursor(false);
    key_length = cursor.GetKeyLength();
    at = cursor.GetFieldDesc(kNotes).Definition.Offset();
    for (int32_t key : {1, 2}) {
      std::vector<uint8_t> record = ItemRecord(cursor, key, "note", 0);
      if (key == 1) {
        cursor.OpenBlob(kNotes, record.data(), false, kBlobOpenWrite, false);
        cursor.PutBlob(kNotes, record.data(), 0, static_cast<uint32_t>(note.size()), note.data());
      }
      cursor.AppendRecord(record.data());
      cursor.FreeAllBlobs();
    }
  }
  auto client = LoggedInClient("bob", "pass");
  const RawCursor notes = OpenRawCursor(*client, "Sales", "Notes", true);
  auto at_start = [&](TFrame& f) {
    f.WriteU32(notes.Cursor);
    f.WriteParam(std::vector<uint8_t>(key_length, 0));
    f.WriteBool(true);
    f.WriteBool(false);
  };
  ASSERT_EQ(client->Exchange(REQUEST_GETNEXTRECORD,
                             [&](TFrame& f) {
                               at_start(f);
                               f.WriteU32(1);
                             }),
            0);
  ASSERT_EQ(client->Reply().ReadU16(), 0);
  const std::vector<uint8_t> bookmark = SkipState(client->Reply());
  std::vector<uint8_t> first;
  client->Reply().ReadBytes(first, 4096);
  auto on_first = [&](TFrame& f) {
    f.WriteU32(notes.Cursor);
    f.WriteParam(bookmark);
    f.WriteBool(false);
    f.WriteBool(false);
  };
  // The clone's value.
  ASSERT_EQ(client->Exchange(REQUEST_CLONECURRECORD, on_first), 0);
  EXPECT_EQ(client->Reply().ReadU16(), 0);
  SkipState(client->Reply());
  std::vector<uint8_t> cloned;
  client->Reply().ReadBytes(cloned, 4096);
  EXPECT_EQ(cloned, first);
  EXPECT_EQ(client->Reply().ReadU32(), note.size());
  std::vector<uint8_t> value;
  client->Reply().ReadBytes(value, note.size());
  EXPECT_EQ(value, note);
  client->Reply().CheckEnd();

  // Record 1 appended again under key 9: it comes without a note.
  std::vector<uint8_t> copy = first;
  const int32_t key = 9;
  std::memcpy(copy.data() + 25 + 1, &key, sizeof key);
  ASSERT_EQ(client->Exchange(REQUEST_APPENDRECORD,
                             [&](TFrame& f) {
                               on_first(f);
                               f.WriteParam(copy);
                               f.WriteBool(false);
                               f.WriteU32(0);
                             }),
            0);
  // Changes that point record 1 elsewhere or at a server BLOB handle.
  struct Case {
    const char* what;
    int32_t reference;
    int expected;
  };
  const int32_t stored = static_cast<int32_t>(platform::LoadLE32(first.data() + at + 1));
  const Case cases[] = {{"another chain", stored + 1, DUVEZE_KEYORRECDELETED},
                        {"a BLOB handle", -1, DUVEZE_REMOTEINVREQUEST},
                        {"its own chain", stored, 0}};
  for (const Case& c : cases) {
    std::vector<uint8_t> changed = first;
    platform::StoreLE32(changed.data() + at + 1, static_cast<uint32_t>(c.reference));
    EXPECT_EQ(client->Exchange(REQUEST_MODIFYRECORD,
                               [&](TFrame& f) {
                                 on_first(f);
                                 f.WriteParam(changed);
                                 f.WriteBool(true);
                                 f.WriteBool(false);
                                 f.WriteU32(0);
                               }),
              c.expected)
        << c.what;
  }
  ASSERT_EQ(client->Exchange(REQUEST_CLOSECURSOR, [&](TFrame& f) { f.WriteU32(notes.Cursor); }), 0);

  TDataCursor check(sales, false);
  check.SetTableName("Notes");
  check.OpenCursor(false);

  std::vector<uint8_t> record(check.RecordSize());
  check.SetToBegin();
  std::vector<std::pair<int32_t, size_t>> seen;
  while (check.GetNextRecord(record.data()) == 0) {
    int32_t id = 0;
    bool null = false;
    check.GetFieldData(1, record.data(), null, &id);
    size_t size = 0;
    if (record[at] != 0) {
      check.OpenBlob(kNotes, record.data(), false, 0, false);
      std::vector<uint8_t> read(check.GetBlobSize(kNotes, record.data()));
      check.GetBlob(kNotes, record.data(), 0, static_cast<uint32_t>(read.size()), read.data());
      check.FreeBlob(kNotes, record.data(), false);
      EXPECT_EQ(read, note) << id;
      size = read.size();
    }
    seen.emplace_back(id, size);
  }
  EXPECT_EQ(seen, (std::vector<std::pair<int32_t, size_t>>{{1, note.size()}, {2, 0}, {9, 0}}));

  // A remote cursor's clone holds the value in a BLOB of its own; a clone
  // without a value opens none.
  ClientEngine remote_client;
  TDataSession& session = remote_client.LoggedIn(port_, "carol", "word");
  auto remote = std::make_unique<TDataCursor>(session.OpenDirectory("Sales", "", false, false, false), false);
  remote->SetTableName("Notes");
  remote->OpenCursor(false);
  ASSERT_EQ(remote->GetNextRecord(record.data()), 0);
  EXPECT_EQ(remote->CloneCurrentRecord(record.data()), 0);
  EXPECT_EQ(remote->GetBlobSize(kNotes, record.data()), note.size());
  remote->FreeAllBlobs();
  ASSERT_EQ(remote->GetNextRecord(record.data()), 0);
  EXPECT_EQ(remote->CloneCurrentRecord(record.data()), 0);
  EXPECT_EQ(remote->OpenBlobCount(), 0u);
  remote.reset();
  session.Logout();
}

// A clone's BLOB values come with it, as a local clone's do: appended, the
// copy holds them in chains of its own, so a later change of the original
// leaves the copy's values as they were. A copy appended with the
// original's BLOB opened never shares the original's chain either.
TEST_F(RemoteNavigationTest, AClonedRecordCarriesItsBlobValues) {
  constexpr uint16_t kNotes = 4;
  TDataDirectory& sales = local_->OpenDirectory("Sales", dir_ + "/Sales", false, false, false);
  engine::testing::MakeItems(sales, "Notes", true);
  local_->CloseDirectory(&sales, true);
  const auto bytes = [](size_t size, uint8_t seed) {
    std::vector<uint8_t> value(size);
    for (size_t i = 0; i < size; ++i) value[i] = static_cast<uint8_t>(seed + i * 7 + i / 251);
    return value;
  };
  const auto write = [&](TDataCursor& c, std::vector<uint8_t>& record, const std::vector<uint8_t>& value) {
    c.OpenBlob(kNotes, record.data(), false, kBlobOpenWrite, false);
    c.TruncateBlob(kNotes, record.data(), 0);
    if (!value.empty()) c.PutBlob(kNotes, record.data(), 0, static_cast<uint32_t>(value.size()), value.data());
  };
  const auto read = [&](TDataCursor& c, int32_t key) {
    std::vector<uint8_t> record(c.RecordSize());
    const std::vector<uint8_t> probe = ItemRecord(c, key, "", 0);
    EXPECT_TRUE(c.FindKeyRecord(probe.data(), record.data())) << key;
    c.OpenBlob(kNotes, record.data(), false, 0, false);
    std::vector<uint8_t> value(c.GetBlobSize(kNotes, record.data()));
    c.GetBlob(kNotes, record.data(), 0, static_cast<uint32_t>(value.size()), value.data());
    c.FreeBlob(kNotes, record.data(), false);
    return value;
  };
  const size_t sizes[] = {0, 1, 600, 5000};
  {
    ClientEngine client;
    TDataSession& session = client.LoggedIn(port_, "bob", "pass");
    TDataCursor cursor(session.OpenDirectory("Sales", "", false, false, false), false);
    cursor.SetTableName("Notes");
    cursor.OpenCursor(false);
    for (size_t size : sizes) {
      SCOPED_TRACE(size);
      const int32_t key = static_cast<int32_t>(size) * 10 + 1;
      std::vector<uint8_t> item = ItemRecord(cursor, key, "original", 0);
      write(cursor, item, bytes(size, 5));
      cursor.AppendRecord(item.data());
      std::vector<uint8_t> clone(cursor.RecordSize());
      const std::vector<uint8_t> probe = ItemRecord(cursor, key, "", 0);
      ASSERT_TRUE(cursor.FindKeyRecord(probe.data(), nullptr));
      ASSERT_EQ(cursor.CloneCurrentRecord(clone.data()), 0);
      const int32_t copy_key = key + 1;
      cursor.SetFieldData(1, clone.data(), &copy_key, false);
      cursor.AppendRecord(clone.data());
      std::vector<uint8_t> original(cursor.RecordSize());
      ASSERT_TRUE(cursor.FindKeyRecord(probe.data(), original.data()));
      write(cursor, original, bytes(size + 7, 9));
      cursor.ModifyRecord(original.data());
      EXPECT_EQ(read(cursor, copy_key), bytes(size, 5));
      EXPECT_EQ(read(cursor, key), bytes(size + 7, 9));
      EXPECT_EQ(cursor.OpenBlobCount(), 0u);
      // A copy appended with the original's BLOB opened and changed takes
      // a chain of its own too: the original keeps its value.
      std::vector<uint8_t> again(cursor.RecordSize());
      ASSERT_TRUE(cursor.FindKeyRecord(probe.data(), again.data()));
      write(cursor, again, bytes(size + 3, 11));
      const int32_t third_key = key + 2;
      cursor.SetFieldData(1, again.data(), &third_key, false);
      cursor.AppendRecord(again.data());
      EXPECT_EQ(read(cursor, third_key), bytes(size + 3, 11));
      EXPECT_EQ(read(cursor, key), bytes(size + 7, 9));
    }
    session.Logout();
  }
  // What the server's files hold.
  TDataDirectory& check = local_->OpenDirectory("Sales", dir_ + "/Sales", false, false, false);
  TDataCursor cursor(check, false);
  cursor.SetTableName("Notes");
  cursor.OpenCursor(false);
  for (size_t size : sizes) {
    const int32_t key = static_cast<int32_t>(size) * 10 + 1;
    EXPECT_EQ(read(cursor, key + 1), bytes(size, 5)) << size;
    EXPECT_EQ(read(cursor, key), bytes(size + 7, 9)) << size;
    EXPECT_EQ(read(cursor, key + 2), bytes(size + 3, 11)) << size;
  }
}

// The server frees a directory's cursors with its last close: the client's
// cursors then go without a request of their own, and the session serves on.
TEST_F(RemoteNavigationTest, CursorsOfAClosedDirectoryGoWithoutRequests) {
  ClientEngine client;
  TDataSession& session = client.LoggedIn(port_, "bob", "pass");
  struct Counts {
    int closes = 0;
    int frees = 0;
  } counts;
  session.RemoteTrace = true;
  session.SetTraceHook({[](void* data, const TTraceRecord& record) {
                          if (record[8] != tkRequest) return;
                          auto* self = static_cast<Counts*>(data);
                          const uint16_t code = platform::LoadLE16(record.data() + 1043);
                          if (code == REQUEST_CLOSECURSOR) ++self->closes;
                          if (code == REQUEST_FREECURSOR) ++self->frees;
                        },
                        &counts});
  TDataDirectory& directory = session.OpenDirectory("Sales", "", false, false, false);
  // Owned by the directory from here on, as a component's cursors are.
  for (int n = 0; n < 2; ++n) OpenItems(directory).release();
  session.CloseDirectory(&directory, false);
  EXPECT_EQ(counts.closes, 0);
  EXPECT_EQ(counts.frees, 0);
  // A cursor freed by its owner before the close still tells the server.
  TDataDirectory& again = session.OpenDirectory("Sales", "", false, false, false);
  OpenItems(again).reset();
  EXPECT_EQ(counts.closes, 1);
  EXPECT_EQ(counts.frees, 1);
  auto cursor = OpenItems(again);
  std::vector<uint8_t> record(cursor->RecordSize());
  EXPECT_EQ(cursor->GetNextRecord(record.data()), 0);
  cursor.reset();
  session.Logout();
}

// A reply lost after an append ran: the client is told the connection
// was lost (the append is never sent again), and the table holds the one
// record the first run added.
TEST_F(RemoteNavigationTest, AnAppendWhoseReplyIsLostIsNotMadeTwice) {
  std::atomic<int> appends{0};
  server_->SetRequestHandlerForTest(REQUEST_APPENDRECORD, [&](TServerThread& thread) {
    ++appends;
    TRequestContext context(thread);
    HandleAppendRecord(context);
    thread.CloseConnection();
  });
  ClientEngine client;
  TDataSession& session = client.LoggedIn(port_, "bob", "pass");
  auto cursor = OpenItems(session.OpenDirectory("Sales", "", false, false, false));
  std::vector<uint8_t> added = ItemRecord(*cursor, 70, "once", 1);
  EXPECT_EQ(engine::testing::RaisedCode([&] { cursor->AppendRecord(added.data()); }), DUVEZE_REMOTECOMMLOST);
  EXPECT_EQ(appends, 1);
  // The session and its cursor serve on after the reconnection.
  std::vector<uint8_t> record(cursor->RecordSize());
  cursor->SetToBegin();
  int32_t records = 0;
  int32_t found = 0;
  while (cursor->GetNextRecord(record.data()) == 0) {
    ++records;
    bool null = false;
    int32_t key = 0;
    cursor->GetFieldData(1, record.data(), null, &key);
    found += key == 70;
  }
  EXPECT_EQ(records, kRows + 1);
  EXPECT_EQ(found, 1);
  session.Logout();
}

// A user who may only read is refused every change, and reads on.
TEST_F(RemoteNavigationTest, ChangesNeedTheirRights) {
  ClientEngine client;
  TDataSession& session = client.LoggedIn(port_, "dave", "dive");
  auto cursor = OpenItems(session.OpenDirectory("Sales", "", false, false, false));
  // The cursor came read-only; as the server sees it the user just lacks the rights.
  cursor->ReadOnly = false;
  std::vector<uint8_t> record(cursor->RecordSize());
  ASSERT_EQ(cursor->GetNextRecord(record.data()), 0);
  std::vector<uint8_t> added = ItemRecord(*cursor, 60, "no", 1);
  const struct {
    const char* what;
    std::function<void()> change;
  } cases[] = {
      {"append", [&] { cursor->AppendRecord(added.data()); }},
      {"modify", [&] { cursor->ModifyRecord(record.data()); }},
      {"delete", [&] { cursor->DeleteRecord(record.data()); }},
  };
  for (const auto& c : cases) EXPECT_EQ(engine::testing::RaisedCode(c.change), DUVEZE_REMOTENOTAUTH) << c.what;
  EXPECT_EQ(cursor->GetNextRecord(record.data()), 0);
  session.Logout();
}

// Taking a table for oneself shuts the others out: an exclusive open and a
// table lock need a right that changes the table, while a shared open, read
// only or not, needs Read alone. Whoever is refused holds nothing after.
TEST_F(RemoteNavigationTest, TakingATableForOneselfNeedsARightThatChangesIt) {
  TConfiguration& config = server_->Configuration();
  ASSERT_TRUE(config.AddUser("ivy", "ink", 5, false, ""));
  ASSERT_TRUE(config.AddDatabaseUser("Sales", "ivy", (1u << drRead) | (1u << drBackup)));
  ASSERT_TRUE(config.AddUser("eli", "elm", 5, false, ""));
  ASSERT_TRUE(config.AddDatabaseUser("Sales", "eli", (1u << drRead) | (1u << drInsert)));
  const struct {
    const char* user;
    const char* password;
    bool exclusive;
    bool lock_table;
    int32_t expected;
  } cases[] = {
      {"dave", "dive", false, false, 0},
      {"dave", "dive", true, false, DUVEZE_REMOTENOTAUTH},
      {"dave", "dive", false, true, DUVEZE_REMOTENOTAUTH},
      {"ivy", "ink", true, false, DUVEZE_REMOTENOTAUTH},
      {"ivy", "ink", false, true, DUVEZE_REMOTENOTAUTH},
      {"eli", "elm", true, false, 0},
      {"eli", "elm", false, true, 0},
      {"bob", "pass", true, false, 0},
      {"bob", "pass", false, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.user) + (c.exclusive ? " exclusive" : "") + (c.lock_table ? " lock" : ""));
    ClientEngine client;
    TDataSession& session = client.LoggedIn(port_, c.user, c.password);
    auto cursor = std::make_unique<TDataCursor>(session.OpenDirectory("Sales", "", false, false, false), false);
    cursor->SetTableName("Items");
    cursor->Exclusive = c.exclusive;
    const int32_t code = engine::testing::RaisedCode([&] {
      cursor->OpenCursor(false);
      if (c.lock_table) cursor->LockTable();
    });
    EXPECT_EQ(code, c.expected);
    // Whatever was refused left the table to the others: carol reads and
    // changes it while the refused cursor is still there.
    if (c.expected != 0) {
      ClientEngine other;
      TDataSession& carols = other.LoggedIn(port_, "carol", "word");
      auto theirs = OpenItems(carols.OpenDirectory("Sales", "", false, false, false));
      std::vector<uint8_t> record(theirs->RecordSize());
      EXPECT_EQ(theirs->GetNextRecord(record.data()), 0);
      EXPECT_EQ(engine::testing::RaisedCode([&] { theirs->ModifyRecord(record.data()); }), 0);
      theirs.reset();
      carols.Logout();
    }
    cursor.reset();
    session.Logout();
  }
}

}  // namespace
}  // namespace engine::server_test
