// Table maintenance through a remote cursor against a server in this
// process: each scenario runs once on a local directory and once through a
// remote session on a copy of the same files, and both leave the same
// tables, records and indexes, raise the same error and report the same
// progress, log lines and data-lost questions to the cursor's hooks in the
// same order. Names that would reach outside the database and users
// without the right are refused before anything changes.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "engine/cursors/data_cursor.h"
#include "engine/cursors/tests/record_test_support.h"
#include "engine/server/requests/request_context.h"
#include "engine/server/server_thread.h"
#include "engine/server/tests/export_rights_cases.h"
#include "engine/storage/data_file_header.h"
#include "engine/server/tests/remote_test_support.h"
#include "engine/server/tests/server_fixture.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_session.h"
#include "engine/storage/data_table.h"
#include "engine/storage/tests/storage_test_support.h"

namespace engine::server_test {
namespace {

namespace fs = std::filesystem;

// Fill spreads these nine rows over three names, so a unique index on the name always meets
// duplicates: at most three of the nine records can stay under it. The cases around
// UniqueNameIndex depend on that.
constexpr int32_t kMaintRows = 9;

// What the hooks of a cursor saw, one line per call, in order.
using HookTrace = std::vector<std::string>;

// Hooks that write every report into a trace; the data-lost question is
// answered with `go_on` (ask again with `stop_asking` false).
struct TracingHooks {
  // Grows while a step runs, through the pointer the installed hooks carry. RunLocal and RunRemote
  // copy it into the outcome once the step has returned or raised.
  HookTrace trace;
  // Decides whether Install sets a data-lost hook at all. When it is false the cursor has nobody
  // to ask, and go_on and raises have no effect.
  bool data_lost = false;
  bool go_on = false;
  bool raises = false;  // the data-lost hook raises 10026 instead of answering
  std::string folder;  // replaced by "<dir>" in the texts

  // The text without what differs between two runs: the folder and the
  // times of day.
  std::string Plain(std::string text) const {
    // Replaces the folder wherever it occurs, so with the folder "/t/sales" the text
    // "/t/sales/Items" becomes "<dir>/Items". The test for an empty folder has to come first: an
    // empty string is found at position 0 every time, and the loop would never end.
    for (size_t at; !folder.empty() && (at = text.find(folder)) != std::string::npos;) {
      text.replace(at, folder.size(), "<dir>");
    }
    // Static, so the pattern is compiled once and not again for every report. It matches a date
    // and a time of day with one blank between them; a time standing alone stays in the text and
    // would make two runs differ.
    static const std::regex kTime(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)");
    return std::regex_replace(text, kTime, "<time>");
  }

  // The cursor's hooks keep the address of this object, so it must neither move nor be destroyed
  // while the cursor can still report. The run methods hold it as their own parameter for the
  // whole step, and the steps destroy their cursors before they return.
  void Install(TDataCursor &cursor) {
    cursor.SetLogEvent([](void *data, const std::string &text) { Self(data).Add("log " + Self(data).Plain(text)); },
                       this);
    cursor.SetSteppedProgressEvent(
        [](void *data, const std::string &step, uint8_t percent) {
          Self(data).Add("step " + Self(data).Plain(step) + " " + std::to_string(percent));
        },
        this);
    cursor.Hooks.Progress = {[](void *data, uint8_t percent) { Self(data).Add("progress " + std::to_string(percent)); },
                             this};
    // Leaving the hook unset is a scenario of its own: the "no hook" cases compare what an
    // operation does with a loss when it cannot ask about it.
    if (data_lost) {
      cursor.Hooks.DataLost = {
          [](void *data, TDataLossCause cause, const std::string &text, bool &go_on, bool &stop_asking) {
            TracingHooks &self = Self(data);
            // The question is recorded before the hook answers or raises, so the trace shows it
            // even when the operation ends in the error. The cause is written as its number, and
            // the text goes in as it came, without passing through Plain.
            self.Add("lost " + std::to_string(cause) + " " + text);
            // The error leaves through the engine code that called the hook. In a remote run it
            // has to come out of the client's call with the same number as in a local run.
            if (self.raises) throw EDUVEZEEngineError(DUVEZE_INVALIDKEY, {});
            go_on = self.go_on;
            stop_asking = false;
          },
          this};
    }
  }

 private:
  // The hook functions capture nothing and get back to their object through the untyped pointer
  // given along with them. That pointer must therefore be the TracingHooks itself, which is what
  // Install passes as this.
  static TracingHooks &Self(void *data) { return *static_cast<TracingHooks *>(data); }
  void Add(std::string line) { trace.push_back(std::move(line)); }
};

// One maintenance step on the table Items of `directory`, its hooks set
// from `hooks`; returns the operation's answer where it has one.
using MaintStep = std::function<std::string(TDataDirectory &directory, TracingHooks &hooks)>;

// Builds the cursor the steps work with. The table name, the exclusive flag and the hooks are set
// before the open, so that the open uses them and its own reports reach the trace too. Operations
// that take their table by name, such as RenameTable or RepairTable, get a cursor that is not
// open.
std::unique_ptr<TDataCursor> ItemsCursor(TDataDirectory &directory, bool open, TracingHooks &hooks,
                                         const std::string &table = "Items") {
  auto cursor = std::make_unique<TDataCursor>(directory, false);
  cursor->SetTableName(table);
  cursor->Exclusive = true;
  hooks.Install(*cursor);
  if (open) cursor->OpenCursor(false);
  return cursor;
}

// An index on field 2, the name, which the rows of Fill cannot satisfy without losing records. It
// serves the local and remote index cases and, as raw bytes, the requests written by hand further
// down.
TIndexDefinition UniqueNameIndex() {
  TIndexDefinition index = testing::FieldIndex(testing::ItemFields(false), 2);
  index.SetName("UniqueName");
  index.SetUnique(true);
  // Making the index unique goes together with a key 4 bytes shorter than the one FieldIndex
  // gives; the case that builds a primary index on the count makes the same correction. The
  // subtraction is done in int, hence the cast back.
  index.SetKeyLength(static_cast<uint16_t>(index.KeyLength() - 4));
  return index;
}

// What a run left and reported.
struct MaintOutcome {
  // Zero means that the step raised nothing; otherwise it is the number of the engine error.
  uint16_t code = 0;
  // Stays empty when the step raises, because the assignment from its return value is then never
  // reached.
  std::string answer;
  HookTrace trace;
  // Holds the names of the files and, for text files, their contents as further entries of the
  // same list. Everything is sorted together, so a content does not stand next to its name.
  std::vector<std::string> files;
  std::vector<std::string> tables;  // per table: its indexes and records

  // Compares member by member, so a member added later takes part without further work. Outcomes
  // filled by Snapshot alone keep the defaults for code, answer and trace and thus compare just
  // the files and tables.
  bool operator==(const MaintOutcome &) const = default;
};

// The keys of the cursor's records from its beginning, each after a blank.
std::string Keys(TDataCursor &cursor) {
  std::string text;
  std::vector<uint8_t> record(cursor.RecordSize());
  // Rewinding first makes the result independent of where the cursor stood, and the walk leaves it
  // behind the last record. The order of the keys is that of the index the cursor has selected.
  cursor.SetToBegin();
  while (cursor.GetNextRecord(record.data()) == 0) {
    bool null = true;
    // Set to 0 anew for each record, so that a value from the record before cannot be carried over
    // should the read leave it untouched.
    int32_t key = 0;
    cursor.GetFieldData(1, record.data(), null, &key);
    text += " " + std::to_string(key);
  }
  return text;
}

// Reads in binary mode so that line ends are compared byte for byte, which matters for exported
// files. A file that cannot be opened gives an empty string.
std::string FileText(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// GoogleTest uses this operator to print both outcomes when a comparison fails. Without it the
// message would show raw bytes and not the line in which the two runs differ.
std::ostream &operator<<(std::ostream &out, const MaintOutcome &o) {
  out << "code " << o.code << " answer '" << o.answer << "'\n";
  for (const std::string &line : o.trace) out << "  " << line << "\n";
  for (const std::string &file : o.files) out << "  file " << file << "\n";
  for (const std::string &table : o.tables) out << "  " << table << "\n";
  return out;
}

// Keeps two folders with the same contents: sales_dir_, which the server offers as the database
// Sales, and local_path_, which is opened directly by its path. RunLocal and RunRemote carry out
// the same step on one folder each, and Snapshot then reads either folder in the same way, so that
// their outcomes can be compared with a plain equality.
class TableMaintenanceServerTest : public ServerFixture {
 protected:
  void SetUp() override {
    // The base class must come first, since the folder, the server and the engine used below
    // belong to the fixture it sets up.
    ServerFixture::SetUp();
    sales_dir_ = dir_ + "/sales";
    local_path_ = dir_ + "/local";
    AddSalesDatabase(server_->Configuration(), sales_dir_);
    fs::create_directories(local_path_);
    Fill(sales_dir_);
    Fill(local_path_);
  }

  // Items with kMaintRows records (three names, each three times) and an
  // empty Parts.
  void Fill(const std::string &folder) {
    TDataSession &session = engine_.AddSession();
    TDataDirectory &directory = session.OpenDirectory("Fill", folder, false, false, false);
    testing::MakeItems(directory, "Items");
    testing::MakeItems(directory, "Parts");
    // Input for the import cases. The heads.txt file names its columns in its first line and in
    // another order than the table has them; bad.txt has a good line before one whose key is not a
    // number, so it shows what remains of an import that fails halfway.
    for (const auto &[name, text] :
         {std::pair{"in.txt", "20,twenty\r\n21,more\r\n"}, std::pair{"heads.txt", "Count,Key\r\n5,30\r\n6,31\r\n"},
          std::pair{"bad.txt", "22,fine\r\nnot a number,x\r\n"}}) {
      // Binary mode keeps the line ends exactly as written here on any platform. The stream is a
      // temporary, so the file is flushed and closed at the end of the statement, before any case
      // reads it.
      std::ofstream(folder + "/" + name, std::ios::binary) << text;
    }
    testing::AppendItemRows(directory, kMaintRows);
    // Closed here so that this session holds nothing open when the steps ask for Items
    // exclusively.
    session.CloseDirectory(&directory, true);
    engine_.RemoveSession(&session);
  }

  // The tables of `folder` as a fresh session of the server's engine reads
  // them: their files and, per table, its index names and record bytes.
  void Snapshot(const std::string &folder, MaintOutcome &outcome) {
    for (const auto &entry : fs::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      // Lock files come from opening a folder and say nothing about the result of an operation, so
      // they would only add differences between the runs.
      if (entry.path().extension() == ".lck") continue;
      outcome.files.push_back(name);
      if (entry.path().extension() == ".txt") outcome.files.push_back(FileText(entry.path()));
    }
    // A directory is iterated in no particular order, so two folders with equal files could list
    // them differently.
    std::sort(outcome.files.begin(), outcome.files.end());
    TDataSession &session = engine_.AddSession();
    TDataDirectory &directory = session.OpenDirectory("Look", folder, false, false, false);
    // Items and Parts come from Fill, while Goods is the name the steps give to a table they
    // create, copy or rename. A table that does not exist adds no entry, so a missing table is a
    // visible difference as well.
    for (const char *table : {"Items", "Parts", "Goods"}) {
      if (!directory.TableExists(table, false, false)) continue;
      std::string text;
      // A table that cannot be opened or read becomes an entry with its error number and does not
      // end the test. Damaged tables can thus be compared: both folders have to fail with the same
      // number.
      const uint16_t code = testing::RaisedCode([&] { text = TableText(directory, table); });
      outcome.tables.push_back(code == 0 ? text : std::string(table) + " error " + std::to_string(code));
    }
    session.CloseDirectory(&directory, true);
    engine_.RemoveSession(&session);
  }

  // Describes a table in one line: its indexes, the number of its fields and stop words, and its
  // keys in the order a newly opened cursor gives them. A plain index named ByName appears as
  // 'ByName', a unique one named UniqueName as 'UniqueName'u.
  static std::string TableText(TDataDirectory &directory, const char *table) {
    TDataCursor cursor(directory, false);
    cursor.SetTableName(table);
    cursor.OpenCursor(false);
    std::string text = std::string(table) + " indexes";
    // Place 0 is the primary index and the secondary ones follow from 1, so the upper bound is
    // included. The minimum keeps the loop within the places a table has, whatever count it
    // reports, and an empty place gives null and is skipped.
    for (uint8_t n = 0; n <= std::min(cursor.Table()->GetIndexCount(), kMaxSecondaryIndexes); ++n) {
      const TIndexDefinition *index = cursor.Table()->GetIndexDef(n);
      if (index != nullptr) text += " '" + index->Name() + "'" + (index->Unique() ? "u" : "");
    }
    text += " fields " + std::to_string(cursor.FieldCount());
    text += " stop words " + std::to_string(cursor.GetTextIndexStopWords().Count());
    return text + " records" + Keys(cursor);
  }

  // The hooks are taken by value, so the run starts with an empty trace and leaves the caller's
  // object as it was. That lets one TracingHooks serve the local and the remote run of a case.
  MaintOutcome RunLocal(const MaintStep &step, TracingHooks hooks) {
    MaintOutcome outcome;
    TDataSession &session = engine_.AddSession();
    TDataDirectory &directory = session.OpenDirectory("Local", local_path_, false, false, false);
    // Must be set before the step, because Plain replaces the folder while the reports come in.
    hooks.folder = fs::path(local_path_).string();
    outcome.code = testing::RaisedCode([&] { outcome.answer = step(directory, hooks); });
    outcome.trace = hooks.trace;
    // The directory and session are closed before the snapshot, which opens the folder in a
    // session of its own and should find the files as the step finally left them.
    session.CloseDirectory(&directory, true);
    engine_.RemoveSession(&session);
    Snapshot(local_path_, outcome);
    return outcome;
  }

  MaintOutcome RunRemote(const MaintStep &step, TracingHooks hooks, const char *user = "bob",
                         const char *password = "pass") {
    MaintOutcome outcome;
    {
      // The inner block ends the client, and with it its connection, before Snapshot reads the
      // server's folder. A session still holding a table exclusively would otherwise turn up in
      // the snapshot as an error.
      ClientEngine client;
      TDataSession &session = client.LoggedIn(port_, user, password);
      // A remote directory is found by its database name, so the path stays empty.
      TDataDirectory &directory = session.OpenDirectory("Sales", "", false, false, false);
      // Reports from the server speak of the server's own folder, so it is that folder which
      // becomes "<dir>" here. The local run replaces its own, and the two texts become equal.
      hooks.folder = fs::path(sales_dir_).string();
      outcome.code = testing::RaisedCode([&] { outcome.answer = step(directory, hooks); });
      outcome.trace = hooks.trace;
      session.CloseDirectory(&directory, true);
    }
    Snapshot(sales_dir_, outcome);
    return outcome;
  }

  std::string sales_dir_;
  std::string local_path_;
};

// An aggregate filled by position, so the order of its members matters to the table of cases. A
// case that sets raises has to write {} for damage, which stands before it.
struct MaintCase {
  const char *name;
  MaintStep step;
  bool data_lost = false;
  bool go_on = false;
  // Applied to both folders before the run.
  std::function<void(const std::string &folder)> damage = {};
  bool raises = false;
};

// A local directory's file name is a path; a remote directory's names a
// file of the server's database directory.
std::string FileIn(TDataDirectory &directory, const std::string &name) {
  // The name is appended directly, which relies on Path() ending in a separator.
  return directory.IsRemote() ? name : directory.Path() + name;
}

std::vector<TFieldDefinition> Columns(std::initializer_list<const char *> names) {
  std::vector<TFieldDefinition> columns;
  // The columns carry a name and nothing else; imports and exports are given them to pick fields
  // of the table by name.
  for (const char *name : names) columns.emplace_back().SetName(name);
  return columns;
}

// Items as created, or without its field Count and the index on it.
TTableDefinition ItemsDefinition(bool without_count) {
  TTableDefinition definition;
  definition.Fields = testing::ItemFields(false);
  definition.Indexes = testing::ItemIndexes(definition.Fields);
  if (without_count) {
    // Count is the last field, so removing it leaves the numbers of the other fields, and with
    // them the remaining indexes, valid.
    definition.Fields.pop_back();
    // The index on Count has to go with its field, and the count of secondary indexes has to
    // follow: place 1 stays in use and place 2 becomes empty.
    definition.Indexes.Places[2] = {};
    definition.Indexes.SecondaryCount = 1;
  }
  return definition;
}

std::string Bool(bool value) { return value ? "true" : "false"; }

std::string CountAfter(TDataCursor &cursor) { return "count " + std::to_string(cursor.GetRecordCount()); }

// The order's number and the keys of the cursor's records in it.
std::string KeysInOrder(TDataCursor &cursor) {
  // Also rewinds the cursor through Keys. Order 1 with the keys 3 and 5 would read "order 1: 3 5".
  return "order " + std::to_string(cursor.IndexNumber()) + ":" + Keys(cursor);
}

// Runs `act` on an open exclusive cursor on Items; the answer is the
// record count the cursor shows afterwards.
MaintStep OnOpenItems(std::function<void(TDataDirectory &, TDataCursor &)> act) {
  // The action is captured by value because the step runs long after this call has returned. If it
  // raises, the count is never taken and the answer stays empty, so the case is then compared by
  // its error code, trace and files.
  return [act](TDataDirectory &d, TracingHooks &h) {
    auto cursor = ItemsCursor(d, true, h);
    act(d, *cursor);
    return CountAfter(*cursor);
  };
}

// Creates `table` from the definition of Items as `change` leaves it.
MaintStep CreateStep(const char *table, std::function<void(TTableDefinition &)> change) {
  return [table, change](TDataDirectory &d, TracingHooks &h) {
    // Built anew in each run: a creation writes into the definition it is given, and the remote
    // run must not start from what the local one left there.
    TTableDefinition definition = ItemsDefinition(false);
    change(definition);
    ItemsCursor(d, false, h, table)->CreateTable(definition, false);
    return std::string();
  };
}

TEST_F(TableMaintenanceServerTest, RemoteRunsLeaveWhatLocalRunsLeave) {
  // Dropping a field that holds data is a loss the engine may ask about, so three cases share this
  // step and differ just in the hook: none, one that goes on and one that stops.
  const MaintStep drop_count = [](TDataDirectory &d, TracingHooks &h) {
    ItemsCursor(d, false, h)->AlterTable(ItemsDefinition(true), true);
    return std::string();
  };
  const std::
      vector<MaintCase>
          cases =
              {
                  {"empty", OnOpenItems([](TDataDirectory &, TDataCursor &c) {
                     c.EmptyTable();
                   })},
                  {"create with the default stop words",
                   CreateStep("Goods", [](TTableDefinition &) {})},
                  {"create with no stop words",
                   CreateStep("Goods",
                              [](TTableDefinition &definition) {
                                // Gives the optional an empty list, which is not the same as
                                // leaving it without a value: the case before leaves it unset and
                                // so gets the default stop words.
                                definition.StopWords.emplace();
                                definition.Description = "goods";
                              })},
                  {"create over a table",
                   CreateStep("Parts", [](TTableDefinition &) {})},
                  {"create with a bad page size",
                   CreateStep("Goods",
                              [](TTableDefinition &definition) {
                                definition.IndexPageSize = 100;
                              })},
                  {"alter dropping a field, no hook", drop_count},
                  {"alter dropping a field, the hook goes on", drop_count, true,
                   true},
                  {"alter dropping a field, the hook stops", drop_count, true,
                   false},
                  {"alter with new stop words",
                   [](TDataDirectory &d, TracingHooks &h) {
                     TTableDefinition definition = ItemsDefinition(false);
                     definition.StopWords =
                         std::vector<std::string>{"and", "or", "the"};
                     ItemsCursor(d, false, h)->AlterTable(definition, false);
                     return std::string();
                   }},
                  {"delete",
                   [](TDataDirectory &d, TracingHooks &h) {
                     ItemsCursor(d, false, h)->DeleteTable();
                     return std::string();
                   }},
                  {"delete a missing table",
                   [](TDataDirectory &d, TracingHooks &h) {
                     ItemsCursor(d, false, h, "Nothing")->DeleteTable();
                     return std::string();
                   }},
                  {"rename",
                   [](TDataDirectory &d, TracingHooks &h) {
                     ItemsCursor(d, false, h)->RenameTable("Goods");
                     return std::string();
                   }},
                  {"rename onto a table",
                   [](TDataDirectory &d, TracingHooks &h) {
                     ItemsCursor(d, false, h)->RenameTable("Parts");
                     return std::string();
                   }},
                  {"rename while open",
                   [](TDataDirectory &d, TracingHooks &h) {
                     ItemsCursor(d, true, h)->RenameTable("Goods");
                     return std::string();
                   }},
                  {"optimize by name",
                   [](TDataDirectory &d, TracingHooks &h) {
                     ItemsCursor(d, false, h)->OptimizeTable("ByName", true);
                     return std::string();
                   }},
                  {"optimize by a missing index",
                   [](TDataDirectory &d, TracingHooks &h) {
                     ItemsCursor(d, false, h)->OptimizeTable("Nowhere", true);
                     return std::string();
                   }},
                  {"add a secondary index",
                   OnOpenItems([](TDataDirectory &, TDataCursor &c) {
                     TIndexDefinition index =
                         testing::FieldIndex(testing::ItemFields(false), 3);
                     // Lies on the same field as the index ByCount, so the case adds a second
                     // index over one field under another name.
                     index.SetName("Counting");
                     c.AddSecondaryIndex(index, false);
                   })},
                  {"unique index over duplicates, no hook",
                   [](TDataDirectory &d, TracingHooks &h) {
                     ItemsCursor(d, true, h)
                         ->AddSecondaryIndex(UniqueNameIndex(), false);
                     return std::string();
                   }},
                  {"unique index over duplicates, purged",
                   OnOpenItems([](TDataDirectory &, TDataCursor &c) {
                     // The final argument is what sets this case apart from the ones with and
                     // without a hook. The record count returned afterwards shows how many of the
                     // nine records are left.
                     c.AddSecondaryIndex(UniqueNameIndex(), true);
                   })},
                  {"unique index, the hook goes on",
                   OnOpenItems([](TDataDirectory &, TDataCursor &c) {
                     c.AddSecondaryIndex(UniqueNameIndex(), false);
                   }),
                   true, true},
                  {"unique index, the hook stops",
                   [](TDataDirectory &d, TracingHooks &h) {
                     ItemsCursor(d, true, h)
                         ->AddSecondaryIndex(UniqueNameIndex(), false);
                     return std::string();
                   },
                   true, false},
                  {"unique index, the hook raises",
                   [](TDataDirectory &d, TracingHooks &h) {
                     auto c = ItemsCursor(d, true, h);
                     // The error is caught inside the step so that the same cursor can be used
                     // afterwards. The cursor is held in a variable for that reason, and the
                     // answer joins the error number, the count and the keys.
                     const uint16_t code =
                         testing::RaisedCode([&] { c->AddSecondaryIndex(UniqueNameIndex(), false); });
                     // The cursor and its session serve on.
                     return std::to_string(code) + " " + CountAfter(*c) + " " + KeysInOrder(*c);
                   },
                   true, false, {}, true},
                  {"a second primary index",
                   [](TDataDirectory &d, TracingHooks &h) {
                     ItemsCursor(d, true, h)
                         ->AddPrimaryIndex(UniqueNameIndex(), true);
                     return std::string();
                   }},
                  {"primary index on count, the old one deleted",
                   OnOpenItems([](TDataDirectory &, TDataCursor &c) {
                     // The primary index has the empty name. It is removed first, since the case
                     // above covers adding a primary index while the table still has one.
                     c.DeleteIndex("");
                     TIndexDefinition index =
                         testing::FieldIndex(testing::ItemFields(false), 3);
                     index.SetUnique(true);
                     index.SetKeyLength(
                         static_cast<uint16_t>(index.KeyLength() - 4));
                     c.AddPrimaryIndex(index, false);
                   })},
                  {"delete an index",
                   OnOpenItems([](TDataDirectory &, TDataCursor &c) {
                     c.DeleteIndex("ByName");
                   })},
                  {"an added index is at once an order of the cursor",
                   [](TDataDirectory &d, TracingHooks &h) {
                     auto c = ItemsCursor(d, true, h);
                     // The cursor already stands in a secondary order when the index is added, so
                     // the first half of the answer shows whether the addition disturbs it. The
                     // second half selects the new index without reopening the table.
                     c->SetIndexName("ByName");
                     TIndexDefinition index = testing::FieldIndex(testing::ItemFields(false), 3);
                     index.SetName("Again");
                     c->AddSecondaryIndex(index, false);
                     std::string text = KeysInOrder(*c);
                     c->SetIndexName("Again");
                     return text + " | " + KeysInOrder(*c);
                   }},
                  {"a deleted index is no longer an order",
                   [](TDataDirectory &d, TracingHooks &h) {
                     auto c = ItemsCursor(d, true, h);
                     c->SetIndexName("ByName");
                     // Deletes the very index the cursor is ordered by. The answer then records
                     // the order it falls back to and the error for selecting the deleted name,
                     // and later the same two things after all indexes are gone.
                     c->DeleteIndex("ByName");
                     std::string text = KeysInOrder(*c);
                     text += " | " + std::to_string(testing::RaisedCode([&] { c->SetIndexName("ByName"); }));
                     c->SetIndexName("ByCount");
                     text += " | " + KeysInOrder(*c);
                     c->DeleteAllIndexes();
                     text += " | " + std::to_string(testing::RaisedCode([&] { c->SetIndexName("ByCount"); }));
                     return text + " | " + KeysInOrder(*c);
                   }},
                  {"a new primary index is at once the cursor's order",
                   [](TDataDirectory &d, TracingHooks &h) {
                     auto c = ItemsCursor(d, true, h);
                     c->DeleteIndex("");
                     // The caller leaves the count and length to the addition.
                     TIndexDefinition index = testing::FieldIndex(testing::ItemFields(false), 3);
                     // With both set to zero the addition has to work them out from the indexed
                     // fields. If it did not, the order and keys read below would show it.
                     index.SetFieldCount(0);
                     index.SetKeyLength(0);
                     c->AddPrimaryIndex(index, true);
                     std::string text = CountAfter(*c) + " " + KeysInOrder(*c);
                     c->SetIndexName("ByName");
                     // The key length belongs to the selected order, which is ByName by now and
                     // not the new primary index.
                     return text + " | " + KeysInOrder(*c) + " | " + std::to_string(c->GetKeyLength());
                   }},
                  {"a creation completes the caller's definition",
                   [](TDataDirectory &d, TracingHooks &h) {
                     TTableDefinition definition = ItemsDefinition(false);
                     // Shifts both sizes away from the values the definition came with, so that
                     // any adjustment made by the creation becomes visible in the answer. Offsets,
                     // physical sizes and key lengths are zeroed below for the same purpose.
                     definition.IndexPageSize += 3;
                     definition.BlobBlockSize += 5;
                     for (TFieldDefinition &field : definition.Fields) {
                       field.SetOffset(0);
                       field.SetPhysicalSize(0);
                     }
                     for (TIndexDefinition &index : definition.Indexes.Places) index.SetKeyLength(0);
                     // The definition is read again after this call: the answer consists of what
                     // the creation wrote back into it. In a remote run those values have to make
                     // their way back to the caller's object.
                     ItemsCursor(d, false, h, "Goods")->CreateTable(definition, false);
                     std::string text = std::to_string(definition.IndexPageSize) + " " +
                                        std::to_string(definition.BlobBlockSize) + " fields";
                     for (const TFieldDefinition &field : definition.Fields) {
                       text += " " + std::to_string(field.Offset()) + "+" + std::to_string(field.PhysicalSize());
                     }
                     text += " keys";
                     for (uint8_t n = 0; n <= definition.Indexes.SecondaryCount; ++n) {
                       text += " " + std::to_string(definition.Indexes.Places[n].KeyLength());
                     }
                     return text;
                   }},
                  {"delete a missing index",
                   [](TDataDirectory &d, TracingHooks &h) {
                     ItemsCursor(d, true, h)->DeleteIndex("Nowhere");
                     return std::string();
                   }},
                  {"delete all indexes",
                   OnOpenItems([](TDataDirectory &, TDataCursor &c) {
                     c.DeleteAllIndexes();
                   })},
                  {"verify a sound table",
                   [](TDataDirectory &d, TracingHooks &h) {
                     // The repair answers with a truth value, which is compared as text. The first
                     // argument is true in this case and false in the two that repair.
                     return Bool(
                         ItemsCursor(d, false, h)
                             ->RepairTable(true, false, true, true, false));
                   }},
                  {"repair without its index file",
                   [](TDataDirectory &d, TracingHooks &h) {
                     return Bool(
                         ItemsCursor(d, false, h)
                             ->RepairTable(false, false, true, true, false));
                   },
                   false, false,
                   [](const std::string &folder) {
                     // The damage is done while nothing has the table open, and to both folders
                     // alike, so that the two runs start from equally broken files.
                     fs::remove(folder + "/Items.idx");
                   }},
                  {"repair with a cut data file",
                   [](TDataDirectory &d, TracingHooks &h) {
                     return Bool(
                         ItemsCursor(d, false, h)
                             ->RepairTable(false, false, true, true, true));
                   },
                   false, false,
                   [](const std::string &folder) {
                     const fs::path data = folder + "/Items.dat";
                     // The last 7 bytes are lost, so the end of the data no longer agrees with
                     // what was written. Both runs have to come to the same answer and keep the
                     // same records.
                     fs::resize_file(data, fs::file_size(data) - 7);
                   }},
                  {"copy into its own database",
                   OnOpenItems([](TDataDirectory &, TDataCursor &c) {
                     // An empty database name stands for the database the cursor itself is in.
                     c.CopyTable("", "Goods", true);
                   })},
                  {"copy into a database by its name or path",
                   OnOpenItems([](TDataDirectory &d, TDataCursor &c) {
                     // A server is told the name of one of its databases, while a local directory
                     // is told a path. Both lead back to the folder the source is in.
                     c.CopyTable(d.IsRemote() ? "Sales" : d.Path(), "Goods",
                                 false);
                   })},
                  {"copy over a table, default indexes",
                   OnOpenItems([](TDataDirectory &, TDataCursor &c) {
                     c.CopyTable("", "Parts", false);
                   })},
                  {"export", OnOpenItems(
                                 [](TDataDirectory &d, TDataCursor &c) {
                                   // The columns are named in another order than the table has
                                   // them. The written file is compared as text too, since
                                   // Snapshot takes in the contents of .txt files.
                                   c.ExportTable(
                                       FileIn(d, "out.txt"), ';',
                                       Columns({"Count", "Name", "Key"}), true,
                                       "", "", '.');
                                 })},
                  {"export of an unknown column",
                   [](TDataDirectory &d, TracingHooks &h) {
                     ItemsCursor(d, true, h)
                         ->ExportTable(FileIn(d, "out.txt"), ';',
                                       Columns({"Nothing"}), true, "", "", '.');
                     return std::string();
                   }},
                  {"import", OnOpenItems(
                                 [](TDataDirectory &d, TDataCursor &c) {
                                   c.ImportTable(FileIn(d, "in.txt"), ',',
                                                 Columns({"Key", "Name"}),
                                                 false, "", "", '.');
                                 })},
                  {"import with headers naming the columns",
                   OnOpenItems(
                       [](TDataDirectory &d, TDataCursor &c) {
                         // The column list is empty and headers are on, so the columns come from
                         // the first line of the file, "Count,Key". Its second line, "5,30",
                         // therefore means count 5 and key 30.
                         c.ImportTable(FileIn(d, "heads.txt"), ',', {}, true,
                                       "", "", '.');
                       })},
                  {"import of a bad line",
                   [](TDataDirectory &d, TracingHooks &h) {
                     // The first line of the file is good and the second is not. Comparing the
                     // tables afterwards shows that both runs keep or drop the good record alike.
                     ItemsCursor(d, true, h)
                         ->ImportTable(FileIn(d, "bad.txt"), ',',
                                       Columns({"Key", "Name"}), false, "", "",
                                       '.');
                     return std::string();
                   }},
                  {"upgrade a current table",
                   [](TDataDirectory &d, TracingHooks &h) {
                     ItemsCursor(d, false, h)->UpgradeTable(true, true);
                     return std::string();
                   }},
              };
  for (const MaintCase &c : cases) {
    SCOPED_TRACE(c.name);
    // GoogleTest has already set the fixture up once and will tear it down once more at the end.
    // Doing both here, in this order, keeps the calls balanced and gives each case new folders and
    // a new server.
    TearDown();
    SetUp();
    if (c.damage) {
      c.damage(sales_dir_);
      c.damage(local_path_);
    }
    TracingHooks hooks;
    hooks.data_lost = c.data_lost;
    hooks.go_on = c.go_on;
    hooks.raises = c.raises;
    // The cases state no expected result: the local run is the reference the remote one is held
    // to. Both receive their own copy of the hooks.
    const MaintOutcome local = RunLocal(c.step, hooks);
    const MaintOutcome remote = RunRemote(c.step, hooks);
    EXPECT_EQ(remote, local);
  }
}

// The client position of a cursor before its first record, in the order
// of the primary index of Items.
void WriteItemsStart(TFrame &frame) {
  // The key must have the length the primary index gives it, so it is derived from the first field
  // and not written as a number. Requests that work on the records or indexes of an open cursor
  // carry this position right after the cursor's number.
  frame.WriteParam(std::vector<uint8_t>(FieldKeySize(testing::ItemFields(false)[0]) + 1, 0));
  frame.WriteBool(true);
  frame.WriteBool(false);
}

// A cursor of `client` on the database Sales, not open.
void SalesCursor(RawClient &client, uint32_t &cursor) {
  uint32_t directory = 0;
  // The fatal assertions require a helper that returns void, and they end just this helper and not
  // the test that called it. The cursor number then stays what the caller had in it.
  ASSERT_EQ(OpenDataDir(client, "Sales", &directory), 0);
  ASSERT_EQ(CreateCursor(client, directory, &cursor), 0);
}

// An import or export of `file` through the open Items cursor `cursor`
// with the column names `columns`, no headers, no callbacks.
void WriteTransfer(TFrame &f, uint32_t cursor, const std::string &file, const std::vector<std::string> &columns) {
  // The fields have to be written in the order the server reads them. One layout serves both the
  // import and the export request, which lets the tests below send either with the same arguments.
  f.WriteU32(cursor);
  WriteItemsStart(f);
  f.WriteString(file);
  f.WriteU8(',');
  // The names are preceded by their number, so the server knows the length of the list before it
  // reads the first one.
  f.WriteU32(static_cast<uint32_t>(columns.size()));
  for (const std::string &column : columns) f.WriteString(column);
  f.WriteString("");
  f.WriteString("");
  f.WriteBool(false);
  f.WriteU8('.');
  f.WriteBool(false);
}

// Opens Items on `cursor`: exclusively, or shared and read-only.
int OpenItems(RawClient &client, uint32_t cursor, bool exclusive) {
  // Returns the server's code without checking it, because one caller expects the exclusive open
  // to be refused.
  return client.Exchange(REQUEST_OPENCURSOR, [&](TFrame &f) {
    f.WriteU32(cursor);
    f.WriteString("Items");
    f.WriteBool(exclusive);
    f.WriteBool(!exclusive);
  });
}


// The table export request into the database folder
// (export_rights_cases.h); a backup named as its target is an invalid
// request (11308).
TEST_F(TableMaintenanceServerTest, ExportsNeedTheRightsToCreateOrReplaceAndSpareBackups) {
  TConfiguration &config = server_->Configuration();
  ASSERT_TRUE(config.AddUser("erin", "earl", 5, false, ""));
  // Each right is one bit of the mask, at the position of its enumerator. With Read and Create
  // erin can make a new file, but has no right that covers replacing one.
  ASSERT_TRUE(config.AddDatabaseUser("Sales", "erin", (1u << drRead) | (1u << drCreate)));
  CheckExportRights(engine_, sales_dir_, "erin", "earl", DUVEZE_REMOTEINVREQUEST, [&](const ExportRightsCase &c) {
    auto client = LoggedInClient(c.user, c.password);
    uint32_t cursor = 0;
    SalesCursor(*client, cursor);
    // A shared, read-only open is enough for an export and needs no right beyond Read, so the code
    // returned below comes from the export request itself.
    EXPECT_EQ(OpenItems(*client, cursor, false), 0);
    const int code =
        client->Exchange(REQUEST_EXPORTTABLE, [&](TFrame &f) { WriteTransfer(f, cursor, c.file, {"Key"}); });
    // bob may hold one connection: the next case logs in again at once.
    EXPECT_TRUE(client->Logout());
    return code;
  });
}

TEST_F(TableMaintenanceServerTest, UsersWithoutTheRightChangeNothing) {
  // dave reads Sales and nothing more; the server checks the right itself,
  // whatever a client checked before asking.
  struct Refusal {
    const char *name;
    TRequestCode code;
    // Writes what follows the cursor's number; the loop below writes the number itself, as it is
    // common to all of these requests.
    std::function<void(TFrame &)> write;
  };
  // Adding a primary and adding a secondary index take the same fields, so both entries share this
  // writer.
  const auto add_index = [](TFrame &f) {
    WriteItemsStart(f);
    f.WriteParam(UniqueNameIndex().Bytes);
    f.WriteBool(false);
    f.WriteBool(false);
  };
  const auto copy_into = [](const char *database) {
    // The returned function keeps just the pointer, which is fine for the string literals passed
    // here as they live as long as the program.
    return [database](TFrame &f) {
      f.WriteString(database);
      f.WriteString("Goods");
      f.WriteBool(true);
      f.WriteBool(false);
    };
  };
  const std::vector<Refusal> refusals = {
      {"empty", REQUEST_EMPTYTABLE, [](TFrame &) {}},
      {"delete", REQUEST_DELETETABLE, [](TFrame &f) { f.WriteString("Items"); }},
      {"rename", REQUEST_RENAMETABLE,
       [](TFrame &f) {
         f.WriteString("Items");
         f.WriteString("Goods");
       }},
      {"optimize", REQUEST_OPTIMIZETABLE,
       [](TFrame &f) {
         f.WriteString("Items");
         f.WriteString("");
         f.WriteBool(true);
         f.WriteBool(false);
       }},
      {"repair", REQUEST_REPAIRTABLE,
       [](TFrame &f) {
         f.WriteString("Items");
         for (int i = 0; i < 5; ++i) f.WriteBool(i == 4);
       }},
      {"upgrade", REQUEST_UPGRADETABLE,
       [](TFrame &f) {
         f.WriteString("Items");
         f.WriteBool(false);
         f.WriteBool(false);
       }},
      {"add index", REQUEST_ADDSECONDARYINDEX, add_index},
      {"add primary index", REQUEST_ADDPRIMARYINDEX, add_index},
      {"delete index", REQUEST_DELETEINDEX,
       [](TFrame &f) {
         WriteItemsStart(f);
         f.WriteString("ByName");
       }},
      {"delete all indexes", REQUEST_DELETEALLINDEXES, [](TFrame &f) { WriteItemsStart(f); }},
      {"copy within the database", REQUEST_COPYTABLE, copy_into("")},
      {"copy into a database by name", REQUEST_COPYTABLE, copy_into("Sales")},
  };
  MaintOutcome before;
  // Taken once, before the first request. Each refusal is compared with this same state, so a
  // change slipping through fails its own case first.
  Snapshot(sales_dir_, before);
  for (const Refusal &refusal : refusals) {
    SCOPED_TRACE(refusal.name);
    auto client = LoggedInClient("dave", "dive");
    uint32_t directory = 0;
    uint32_t cursor = 0;
    ASSERT_EQ(OpenDataDir(*client, "Sales", &directory), 0);
    ASSERT_EQ(CreateCursor(*client, directory, &cursor), 0);
    // These requests work on the cursor's open table, while the others carry a table name and use
    // a closed cursor. The comparison relies on the order of the request codes: the four index
    // requests must be numbered from REQUEST_ADDPRIMARYINDEX upwards and the name-based ones below
    // it.
    const bool open = refusal.code == REQUEST_EMPTYTABLE || refusal.code == REQUEST_COPYTABLE ||
                      refusal.code >= REQUEST_ADDPRIMARYINDEX;
    if (open) {
      // Taking the table for oneself already needs a right that changes it;
      // a shared open needs Read alone.
      EXPECT_EQ(OpenItems(*client, cursor, true), DUVEZE_REMOTENOTAUTH);
      ASSERT_EQ(OpenCursor(*client, cursor), 0);
    }
    EXPECT_EQ(client->Exchange(refusal.code,
                               [&](TFrame &f) {
                                 f.WriteU32(cursor);
                                 refusal.write(f);
                               }),
              DUVEZE_REMOTENOTAUTH);
    if (open) { EXPECT_EQ(WithHandle(*client, REQUEST_CLOSECURSOR, cursor), 0); }
    // Ends the connection before the snapshot, and lets the next case log in as dave afresh.
    client.reset();
    MaintOutcome after;
    Snapshot(sales_dir_, after);
    EXPECT_EQ(after, before);
  }
}

// A copy into another database reads its source and creates in its
// destination: Read on Sales and Create on Store are enough, and without
// Create on Store the copy is refused before anything is made there.
TEST_F(TableMaintenanceServerTest, ACopyNeedsReadOnItsSourceAndCreateOnItsDestination) {
  TConfiguration &config = server_->Configuration();
  const std::string store_dir = dir_ + "/store";
  fs::create_directories(store_dir);
  bool failed = false;
  ASSERT_TRUE(config.AddDatabase("Store", "", store_dir, failed));
  ASSERT_TRUE(config.AddUser("fay", "fern", 5, false, ""));
  ASSERT_TRUE(config.AddDatabaseUser("Sales", "fay", 1u << drRead));
  // Create without any right on Sales beyond Read: the copy must not ask for more on either side
  // than this pair of grants gives.
  ASSERT_TRUE(config.AddDatabaseUser("Store", "fay", (1u << drRead) | (1u << drCreate)));
  // dave reads Sales and Store and makes no table in either.
  ASSERT_TRUE(config.AddDatabaseUser("Store", "dave", 1u << drRead));
  struct CopyCase {
    const char *user;
    const char *password;
    int code;
  };
  // The refused user has to come first. Were fay's copy made before, Goods.dat would already exist
  // and dave's check that nothing was created would fail.
  const CopyCase cases[] = {{"dave", "dive", DUVEZE_REMOTENOTAUTH}, {"fay", "fern", 0}};
  for (const CopyCase &c : cases) {
    SCOPED_TRACE(c.user);
    auto client = LoggedInClient(c.user, c.password);
    uint32_t cursor = 0;
    SalesCursor(*client, cursor);
    ASSERT_EQ(OpenItems(*client, cursor, false), 0);
    EXPECT_EQ(client->Exchange(REQUEST_COPYTABLE,
                               [&](TFrame &f) {
                                 f.WriteU32(cursor);
                                 f.WriteString("Store");
                                 f.WriteString("Goods");
                                 f.WriteBool(true);
                                 f.WriteBool(false);
                               }),
              c.code);
    // The file must exist exactly when the copy succeeded, so the refusal is checked by its effect
    // as well as by its code.
    EXPECT_EQ(fs::exists(store_dir + "/Goods.dat"), c.code == 0);
    EXPECT_TRUE(client->Logout());
  }
}

TEST_F(TableMaintenanceServerTest, AUsersOwnEntryIsNotOverriddenByAWiderPattern) {
  // "*" grants everything; dave's own entry grants Read only, and ua's
  // grants nothing. "*" sorts before both names.
  TConfiguration &config = server_->Configuration();
  ASSERT_TRUE(config.AddDatabaseUser("Sales", "*", kAllDatabaseRights));
  ASSERT_TRUE(config.AddUser("ua", "uapw", 5, false, ""));
  ASSERT_TRUE(config.AddDatabaseUser("Sales", "ua", 0));
  ASSERT_TRUE(config.AddUser("zed", "zpw", 5, false, ""));
  MaintOutcome before;
  Snapshot(sales_dir_, before);

  auto ua = LoggedInClient("ua", "uapw");
  // An entry that grants nothing makes the database look absent: the answer is the one for an
  // unknown database, not the one for a missing right.
  EXPECT_EQ(OpenDataDir(*ua, "Sales"), DUVEZE_REMOTENODB);
  auto dave = LoggedInClient("dave", "dive");
  uint32_t cursor = 0;
  SalesCursor(*dave, cursor);
  // The delete would be allowed by the wide pattern and is not allowed by dave's own entry, so the
  // code shows which of the two was applied.
  EXPECT_EQ(dave->Exchange(REQUEST_DELETETABLE,
                           [&](TFrame &f) {
                             f.WriteU32(cursor);
                             f.WriteString("Parts");
                           }),
            DUVEZE_REMOTENOTAUTH);
  dave.reset();
  MaintOutcome after;
  Snapshot(sales_dir_, after);
  EXPECT_EQ(after, before);

  // A user without an entry of its own gets what "*" grants.
  auto zed = LoggedInClient("zed", "zpw");
  SalesCursor(*zed, cursor);
  // The same request as dave's, now allowed. It comes after the comparison with the earlier state
  // because it really deletes Parts.
  EXPECT_EQ(zed->Exchange(REQUEST_DELETETABLE,
                          [&](TFrame &f) {
                            f.WriteU32(cursor);
                            f.WriteString("Parts");
                          }),
            0);
}

TEST_F(TableMaintenanceServerTest, NamesOutsideTheDatabaseAreRefused) {
  auto client = LoggedInClient("bob", "pass");
  uint32_t directory = 0;
  uint32_t cursor = 0;
  ASSERT_EQ(OpenDataDir(*client, "Sales", &directory), 0);
  ASSERT_EQ(CreateCursor(*client, directory, &cursor), 0);
  // A table beside the database that a path could reach.
  fs::create_directories(dir_ + "/outside");
  // A complete table is put there so that a refusal cannot be mistaken for a file that was not
  // found: a request that followed the path would succeed and leave a trace.
  fs::copy_file(sales_dir_ + "/Parts.dat", dir_ + "/outside/Parts.dat");
  fs::copy_file(sales_dir_ + "/Parts.idx", dir_ + "/outside/Parts.idx");
  struct Escape {
    TRequestCode code;
    std::string table;
    // Sent for a rename alone; the other requests leave it empty and it just appears in the trace
    // label.
    std::string new_name;
  };
  const std::vector<Escape> escapes = {
      {REQUEST_RENAMETABLE, "Items", "../Items"},
      {REQUEST_RENAMETABLE, "Items", "..\\outside\\Items"},
      {REQUEST_RENAMETABLE, "Items", "/tmp/Items"},
      {REQUEST_RENAMETABLE, "Items", "C:Items"},
      {REQUEST_RENAMETABLE, "Items", ".."},
      {REQUEST_RENAMETABLE, "../outside/Parts", "Stolen"},
      {REQUEST_DELETETABLE, "../outside/Parts", ""},
      {REQUEST_DELETETABLE, "..\\outside\\Parts", ""},
      {REQUEST_OPTIMIZETABLE, "../outside/Parts", ""},
      {REQUEST_REPAIRTABLE, "../outside/Parts", ""},
      {REQUEST_UPGRADETABLE, "..\\outside\\Parts", ""},
  };
  MaintOutcome before;
  Snapshot(sales_dir_, before);
  for (const Escape &escape : escapes) {
    SCOPED_TRACE(escape.table + " -> " + escape.new_name);
    const int code = client->Exchange(escape.code, [&](TFrame &f) {
      f.WriteU32(cursor);
      f.WriteString(escape.table);
      if (escape.code == REQUEST_RENAMETABLE) f.WriteString(escape.new_name);
      if (escape.code == REQUEST_OPTIMIZETABLE) f.WriteString("");
      // The option and callback bytes that follow the names.
      const int options = escape.code == REQUEST_REPAIRTABLE ? 5 : escape.code == REQUEST_DELETETABLE ? 0 : 2;
      // A rename, an optimization and an upgrade end in two such bytes, a repair in five and a
      // delete in none. A request of the wrong length could be refused for that reason and would
      // then prove nothing about the names.
      for (int i = 0; i < options; ++i) f.WriteBool(false);
    });
    EXPECT_EQ(code, DUVEZE_REMOTEINVREQUEST);
  }
  // A data header is asked for by a table name too: a path names no table
  // of the database and is refused like the others, not answered with the
  // header of the table its last step happens to name.
  const std::vector<std::string> headers = {"../outside/Parts", "..\\outside\\Parts", dir_ + "/outside/Parts"};
  for (const std::string &table : headers) {
    SCOPED_TRACE("data header " + table);
    EXPECT_EQ(client->Exchange(REQUEST_GETDATAHEADER,
                               [&](TFrame &f) {
                                 f.WriteU32(cursor);
                                 f.WriteString(table);
                               }),
              DUVEZE_REMOTEINVREQUEST);
  }
  // Copy destinations: a database by name that the user may create in,
  // and a plain table name.
  struct CopyEscape {
    std::string database;
    std::string table;
    // A bad table name makes the request invalid. A database given as a path is looked up as a
    // name like any other, is not found, and gets the code for an unknown database.
    uint16_t expected;
  };
  const std::vector<CopyEscape> copies = {
      {"", "../Stolen", DUVEZE_REMOTEINVREQUEST},       {"", "..\\outside\\Stolen", DUVEZE_REMOTEINVREQUEST},
      {"", "/tmp/Stolen", DUVEZE_REMOTEINVREQUEST},     {"", "C:Stolen", DUVEZE_REMOTEINVREQUEST},
      {dir_ + "/outside", "Stolen", DUVEZE_REMOTENODB}, {"../outside", "Stolen", DUVEZE_REMOTENODB},
      {"Archive", "Stolen", DUVEZE_REMOTENODB},
  };
  // Import and export files: inside the database directory and none of
  // its own files, whichever way they are spelt.
  ASSERT_EQ(OpenItems(*client, cursor, true), 0);
  // Besides paths leading outside, the list has the database's own files in varying case and below
  // a subfolder. It also has spellings such as "./in.txt", which would end up inside the folder
  // but are refused because they are not in plain form.
  const std::vector<std::string> files = {"../out.txt",
                                          "..\\out.txt",
                                          "sub/../../out.txt",
                                          "/tmp/out.txt",
                                          "\\\\server\\share\\out.txt",
                                          "C:out.txt",
                                          "C:\\out.txt",
                                          "Items.dat",
                                          "parts.IDX",
                                          "Items.blb",
                                          "sub/Items.dat",
                                          "duveze.lck",
                                          "",
                                          ".",
                                          "./in.txt",
                                          "sub//in.txt"};
  // Sixteen names with two requests each make 32 refusals, all on one open cursor, which must
  // remain usable throughout.
  for (const TRequestCode code : {REQUEST_IMPORTTABLE, REQUEST_EXPORTTABLE}) {
    for (const std::string &file : files) {
      SCOPED_TRACE(std::to_string(code) + " " + file);
      EXPECT_EQ(client->Exchange(code, [&](TFrame &f) { WriteTransfer(f, cursor, file, {"Key", "Name"}); }),
                DUVEZE_REMOTEINVREQUEST);
    }
  }
  for (const CopyEscape &copy : copies) {
    SCOPED_TRACE(copy.database + " " + copy.table);
    EXPECT_EQ(client->Exchange(REQUEST_COPYTABLE,
                               [&](TFrame &f) {
                                 f.WriteU32(cursor);
                                 f.WriteString(copy.database);
                                 f.WriteString(copy.table);
                                 f.WriteBool(true);
                                 f.WriteBool(false);
                               }),
              copy.expected);
  }
  // The cursor holds Items exclusively. Without closing it, the snapshot could not open the table
  // and would record an error in place of its records.
  EXPECT_EQ(WithHandle(*client, REQUEST_CLOSECURSOR, cursor), 0);
  MaintOutcome after;
  Snapshot(sales_dir_, after);
  EXPECT_EQ(after, before);
  EXPECT_FALSE(fs::exists(dir_ + "/out.txt"));
  // The deletes and the rename aimed at this table were refused, so it must still be there. The
  // checks around it look in the places where the escaping names would have put a file.
  EXPECT_TRUE(fs::exists(dir_ + "/outside/Parts.dat"));
  EXPECT_FALSE(fs::exists(dir_ + "/Items.dat"));
  EXPECT_FALSE(fs::exists(dir_ + "/outside/Items.dat"));
  EXPECT_FALSE(fs::exists(dir_ + "/outside/Stolen.dat"));
  EXPECT_FALSE(fs::exists(dir_ + "/Stolen.dat"));
  EXPECT_FALSE(fs::exists(dir_ + "/archive/Stolen.dat"));
}

TEST_F(TableMaintenanceServerTest, AColumnListLargerThanATableIsRefused) {
  // Each column costs a few bytes on the wire and a whole field definition
  // on the server: a list longer than a table's fields is refused before it
  // is built, whatever the names.
  auto client = LoggedInClient("bob", "pass");
  uint32_t cursor = 0;
  SalesCursor(*client, cursor);
  ASSERT_EQ(OpenItems(*client, cursor, true), 0);
  // One name more than a table can have fields, which is the shortest list that must be refused.
  // The name itself is a real column, so nothing but the length can be at fault.
  const std::vector<std::string> columns(kMaxTableFields + 1, "Key");
  for (const TRequestCode code : {REQUEST_EXPORTTABLE, REQUEST_IMPORTTABLE}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(client->Exchange(code, [&](TFrame &f) { WriteTransfer(f, cursor, "columns.txt", columns); }),
              DUVEZE_REMOTEINVREQUEST);
  }
  EXPECT_EQ(WithHandle(*client, REQUEST_CLOSECURSOR, cursor), 0);
  // The export was sent first and must be turned down before it creates its file.
  EXPECT_FALSE(fs::exists(sales_dir_ + "/columns.txt"));
}

TEST_F(TableMaintenanceServerTest, AnOperationWhoseReplyIsLostIsNotSentAgain) {
  // The server renames, then the connection goes before the reply: a
  // second run would find no table Items and answer with its error.
  server_->SetRequestHandlerForTest(REQUEST_RENAMETABLE, [](TServerThread& thread) {
    TRequestContext context(thread);
    HandleRenameTable(context);
    thread.CloseConnection();
  });
  MaintOutcome outcome = RunRemote(
      [](TDataDirectory& d, TracingHooks& h) {
        ItemsCursor(d, false, h)->RenameTable("Goods");
        return std::string();
      },
      {});
  // The client has to report the lost connection. A repeated request would look for Items, which
  // has been renamed by then, and would bring back a different code.
  EXPECT_EQ(outcome.code, DUVEZE_REMOTECOMMLOST);
  EXPECT_FALSE(fs::exists(sales_dir_ + "/Items.dat"));
  // The rename took effect although the client saw an error, so this code does not tell a caller
  // that nothing has changed.
  EXPECT_TRUE(fs::exists(sales_dir_ + "/Goods.dat"));
}

}  // namespace
}  // namespace engine::server_test
