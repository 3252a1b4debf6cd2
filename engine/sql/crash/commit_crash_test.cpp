// Crashes in the middle of writing a table's changes. A child process runs
// one operation on a small table with BLOBs and two secondary indexes (a
// transaction of inserts, updates and deletes; the same over two tables; a
// statement's DELETE with intermediate commits; single posts outside a
// transaction) and dies at
// the k-th file call (write, flush, cut, folder sync, rename, move or
// delete) of the table's folder, or with the k-th write landing half; a new
// process then opens the table without repair, verification finds
// nothing, and its rows are exactly those before the operation or after it
// (or after one of its own commits: a post, an intermediate commit); two
// tables of one commit hold it both or neither, and the commit's record is
// gone.
//
// The kill points per operation: the first and last call, flushes,
// folder syncs, renames and moves (every other one while they are too
// many), the rest by a fixed stride over the whole run, at most 5; the torn
// writes at 2 points, the first and last write, and (for the kill of the
// writer alone) the first write of each file. Each child costs a fork of
// a sanitized process: the test command's sizes keep every kind of call
// and every part of the write covered at about two minutes of CPU for the
// whole executable. With QVD_CRASH_SWEEP=1 every call is a kill point and
// every write is torn once (the target engine_commit_crash_sweep, run by
// hand).
//
// Readers in other processes never see part of a commit: two rows whose
// counts always sum to the same value are read while another process
// moves amounts between them in transactions; and a program that holds the
// tables open across a writer's death reads the old or the new rows.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "engine/cursors/data_cursor.h"
#include "engine/cursors/read_lock_window.h"
#include "engine/cursors/tests/record_test_support.h"
#include "engine/sql/query_statement.h"
#include "engine/storage/blob_buffer.h"
#include "engine/storage/commit_journal.h"
#include "engine/storage/directory_locks.h"
#include "platform/file.h"
#include "platform/testing/child_process.h"
#include "platform/testing/fault_file_system.h"
#include "platform/testing/lock_refusals.h"
#include "platform/testing/power_loss.h"
#include "platform/testing/shared_page.h"
#include "platform/testing/temp_dir.h"
#include "platform/testing/test_time.h"

// Every child of this executable is a fork of a sanitized process, and its
// allocations store their stacks in the sanitizer's stack store, whose
// pages the fork shares and must then copy: with whole stacks, that copying
// was about a third of the executable's CPU. Two frames still name an
// allocation's site in a report; ASAN_OPTIONS=malloc_context_size=30 gives
// whole stacks again when a report needs them. The test process itself
// runs with the same two frames, its leak report too: the options are read
// once, when the sanitizer starts, and the children are forks of it.
extern "C" const char* __asan_default_options() { return "malloc_context_size=2"; }

namespace engine::testing {
namespace {

namespace fs = std::filesystem;
using platform::testing::Child;

constexpr uint16_t kNotes = 4;
constexpr int kMaxKillPoints = 5;
constexpr int kTornPoints = 2;

// --- The file system of the child: counts calls, dies at one ------------------------------

enum CallKind : char {
  kWrite = 'w',
  kFlush = 'f',
  kCut = 't',
  kSyncFolder = 's',
  kRename = 'r',
  kMoveOver = 'm',
  kDelete = 'd',
};

// Counts the calls on files of the table's folder (the lock file aside)
// and kills the process at call `kill_at` (0: never), after half its bytes
// when `torn` and the call is a write. Every call's kind is kept, in order.
class CrashFiles : public platform::FileSystemWrapper {
 public:
  // With `synced`, each file's synced image is kept there (a power loss
  // may drop what was written since).
  // Its calls go to `target` (a FaultFileSystem breaking one of them).
  CrashFiles(std::string folder, int kill_at, bool torn, const platform::testing::SyncedImages* synced = nullptr,
             platform::FileSystem* target = platform::FileSystem::Posix())
      : FileSystemWrapper(target),
        folder_(std::move(folder)),
        kill_at_(kill_at),
        torn_(torn),
        synced_(synced) {
    previous_ = platform::FileSystem::SetDefault(this);
  }
  ~CrashFiles() override { platform::FileSystem::SetDefault(previous_); }

  const std::string& Calls() const { return calls_; }
  // For each call, the file it was made on: a letter per file in the order
  // they were first called on ('-' for a call of the folder's: a rename, a
  // deletion, a folder sync).
  const std::string& CallFiles() const { return files_; }
  // The files of CallFiles' letters, in their order.
  const std::vector<std::string>& CallPaths() const { return paths_; }

  // Instead of a kill, keeps what a kill at each call would leave: before
  // call k, the folder's files (the lock file aside) in `states`/k/files/
  // and the synced images in `states`/k/synced/; for a write, also after its
  // torn half, in `states`/kt/.
  void KeepStates(std::string states) { states_ = std::move(states); }

  // Called before the call is made on `path` (empty: a call of the
  // folder's); a torn write has made its half.
  void Call(CallKind kind, const std::function<void()>& torn_half = {}, const std::string& path = "") {
    calls_.push_back(static_cast<char>(kind));
    if (path.empty()) {
      files_.push_back('-');
    } else {
      const auto known = std::find(paths_.begin(), paths_.end(), path);
      files_.push_back(static_cast<char>('a' + (known - paths_.begin()) % 26));
      if (known == paths_.end()) paths_.push_back(path);
    }
    if (!states_.empty()) {
      const std::string k = std::to_string(calls_.size());
      KeepState(k);
      if (kind == kWrite && torn_half) {
        torn_half();
        KeepState(k + "t");
      }
      return;
    }
    if (static_cast<int>(calls_.size()) != kill_at_) return;
    if (torn_ && kind == kWrite && torn_half) torn_half();
    kill(getpid(), SIGKILL);
  }

  std::unique_ptr<platform::File> Open(std::string_view path, const platform::FileOpenOptions& options) override {
    if (synced_ && Watched(path)) synced_->Opening(path);
    std::unique_ptr<platform::File> file = FileSystemWrapper::Open(path, options);
    if (!file || !Watched(path)) return file;
    return std::make_unique<Counted>(std::move(file), *this, path);
  }
  bool SyncFolder(std::string_view folder) override {
    if (Watched(folder)) Call(kSyncFolder);
    return FileSystemWrapper::SyncFolder(folder);
  }
  bool Rename(std::string_view from, std::string_view to) override {
    if (Watched(to)) Call(kRename);
    return FileSystemWrapper::Rename(from, to);
  }
  bool MoveOver(std::string_view from, std::string_view to) override {
    if (Watched(to)) Call(kMoveOver);
    return FileSystemWrapper::MoveOver(from, to);
  }
  bool Delete(std::string_view path) override {
    if (Watched(path)) Call(kDelete);
    return FileSystemWrapper::Delete(path);
  }

 private:
  bool Watched(std::string_view path) const {
    return path.starts_with(folder_) && !path.ends_with(".lck");
  }

  void KeepState(const std::string& name) const {
    const std::string into = states_ + name + "/";
    fs::create_directories(into + "files");
    for (const auto& entry : fs::directory_iterator(folder_)) {
      const std::string leaf = entry.path().filename().string();
      if (entry.is_regular_file() && !leaf.ends_with(".lck")) fs::copy_file(entry.path(), into + "files/" + leaf);
    }
    if (synced_) fs::copy(synced_->Folder(), into + "synced", fs::copy_options::recursive);
  }

  class Counted : public platform::FileWrapper {
   public:
    Counted(std::unique_ptr<platform::File> target, CrashFiles& owner, std::string_view path)
        : FileWrapper(std::move(target)), owner_(owner), path_(path) {}
    int64_t WriteAt(int64_t offset, const void* buffer, int64_t count) override {
      if (count > 0) {
        owner_.Call(kWrite, [&] { FileWrapper::WriteAt(offset, buffer, count / 2); }, path_);
      }
      return FileWrapper::WriteAt(offset, buffer, count);
    }
    bool Truncate(int64_t size) override {
      owner_.Call(kCut, {}, path_);
      return FileWrapper::Truncate(size);
    }
    bool Flush() override {
      owner_.Call(kFlush, {}, path_);
      const bool flushed = FileWrapper::Flush();
      if (flushed && owner_.synced_) owner_.synced_->Flushed(path_);
      return flushed;
    }

   private:
    CrashFiles& owner_;
    std::string path_;
  };

  std::string folder_;
  int kill_at_;
  bool torn_;
  const platform::testing::SyncedImages* synced_;
  std::string states_;
  std::string calls_;
  std::string files_;
  std::vector<std::string> paths_;
  platform::FileSystem* previous_ = nullptr;
};

// --- The table and its states -----------------------------------------------------------------

// A session's directory in a child's own engine.
TDataDirectory& ChildDirectory(ChildEngine& engine, const std::string& dir) {
  UseQuickLocks(*engine, 2000);
  TDataSession& session = engine->AddSession();
  session.SetPrivateDir(dir);
  return session.OpenDirectory("Halcrest", dir, false, false, false);
}

std::unique_ptr<TDataCursor> ItemsCursor(TDataDirectory& directory, const std::string& table = "Items") {
  auto cursor = std::make_unique<TDataCursor>(directory, false);
  cursor->SetTableName(table);
  cursor->OpenCursor(false);
  return cursor;
}

// The cursor tests' record helpers (Item, IntField), without their fixture.
struct Records : CursorTest {
  using CursorTest::IntField;
  using CursorTest::Item;
};

int32_t IntOf(TDataCursor& cursor, const std::vector<uint8_t>& record, uint16_t field) {
  return Records::IntField(cursor, record, field);
}

std::vector<uint8_t> NewItem(TDataCursor& cursor, int32_t key, const std::string& name, int32_t count) {
  return Records::Item(cursor, key, name, count);
}

void PutNotes(TDataCursor& cursor, std::vector<uint8_t>& record, uint32_t blocks, uint8_t seed) {
  std::vector<uint8_t> value(blocks * cursor.GetBlobBlockCapacity() + 5);
  for (size_t i = 0; i < value.size(); ++i) value[i] = static_cast<uint8_t>(seed + i * 5);
  cursor.OpenBlob(kNotes, record.data(), false, kBlobOpenWrite, false);
  cursor.TruncateBlob(kNotes, record.data(), 0);
  cursor.PutBlob(kNotes, record.data(), 0, static_cast<uint32_t>(value.size()), value.data());
}

bool FindKey(TDataCursor& cursor, std::vector<uint8_t>& record, int32_t key) {
  cursor.SwitchIndex(0);
  cursor.SetToBegin();
  while (cursor.GetNextRecord(record.data()) == 0) {
    if (IntOf(cursor, record, 1) == key) return true;
  }
  return false;
}

// The rows by key: "name|count|notes" (the notes' bytes as a checksum and a
// length), the keys of the second table moved up by kOthers. Every index
// holds the keys natural order holds.
using Rows = std::map<int32_t, std::string>;
constexpr int32_t kOthers = 1000000;
const char* const kTables[] = {"Items", "Others"};

std::string Problem(TDataCursor& cursor, Rows& rows, int32_t offset) {
  const size_t before = rows.size();
  std::vector<uint8_t> record(cursor.RecordSize());
  std::multiset<int32_t> natural;
  cursor.SwitchIndex(kNaturalOrder);
  cursor.SetToBegin();
  while (cursor.GetNextRecord(record.data()) == 0) {
    const int32_t key = IntOf(cursor, record, 1);
    natural.insert(key);
    bool null = true;
    char name[21] = {};
    cursor.GetFieldData(2, record.data(), null, name);
    cursor.OpenBlob(kNotes, record.data(), false, 0, false);
    std::vector<uint8_t> notes(cursor.GetBlobSize(kNotes, record.data()));
    if (!notes.empty()) cursor.GetBlob(kNotes, record.data(), 0, static_cast<uint32_t>(notes.size()), notes.data());
    cursor.FreeBlob(kNotes, record.data(), false);
    uint32_t sum = 0;
    for (uint8_t byte : notes) sum = sum * 31 + byte;
    rows[key + offset] = std::string(name) + "|" + std::to_string(IntOf(cursor, record, 3)) + "|" +
                std::to_string(notes.size()) + ":" + std::to_string(sum);
  }
  if (natural.size() != rows.size() - before) return "a key twice in natural order";
  for (uint8_t index : {uint8_t{0}, uint8_t{1}, uint8_t{2}}) {
    cursor.SwitchIndex(index);
    std::multiset<int32_t> keys;
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record.data()) == 0) keys.insert(IntOf(cursor, record, 1));
    if (keys != natural) return "index " + std::to_string(index) + " and natural order disagree";
  }
  return "";
}

std::string Serialise(const Rows& rows) {
  std::ostringstream out;
  for (const auto& [key, row] : rows) out << key << '=' << row << '\n';
  return out.str();
}

Rows Parse(const std::string& text) {
  Rows rows;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    const size_t eq = line.find('=');
    if (eq != std::string::npos) rows[std::stoi(line.substr(0, eq))] = line.substr(eq + 1);
  }
  return rows;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// What a reader child found: its rows and its problem, each to its file.
void WriteRead(const Rows& rows, const std::string& problem, const std::string& rows_file, const std::string& report) {
  WriteText(rows_file, Serialise(rows));
  WriteText(report, problem);
}

std::string Raised(const EDUVEZEEngineError& error) {
  return "raised " + std::to_string(error.ErrorCode) + " " + error.ContextMessage;
}

// --- The operations -----------------------------------------------------------------------------

enum class Operation { Transaction, IntervalDelete, SinglePosts, TwoTables, SpilledTransaction };

const char* NameOf(Operation operation) {
  switch (operation) {
    case Operation::Transaction:
      return "transaction";
    case Operation::IntervalDelete:
      return "delete with intermediate commits";
    case Operation::SinglePosts:
      return "single posts";
    case Operation::TwoTables:
      return "transaction over two tables";
    case Operation::SpilledTransaction:
      return "transaction set aside to its work file";
  }
  return "";
}

constexpr int32_t kRows = 24;
constexpr int kCommitInterval = 3;
constexpr const char* kDeleteStatement = "DELETE FROM Items WHERE \"Count\" < 3 COMMIT INTERVAL 3";

// The tables before every run, Items and Others alike: keys 0..23, every
// third with notes of 1 or 2 blocks.
void MakeTable(const std::string& dir) {
  ChildEngine engine;
  TDataDirectory& directory = ChildDirectory(engine, dir);
  for (const char* table : kTables) {
    MakeItems(directory, table, true);
    auto cursor = ItemsCursor(directory, table);
    for (int32_t key = 0; key < kRows; ++key) {
      auto item = NewItem(*cursor, key, key % 3 ? "same" : "other" + std::to_string(key), key % 5);
      if (key % 3 == 1) PutNotes(*cursor, item, static_cast<uint32_t>(1 + key % 2), static_cast<uint8_t>(key));
      cursor->AppendRecord(item.data());
    }
  }
}

// Both tables' rows, or what is wrong with them.
std::string ReadTables(TDataDirectory& directory, Rows& rows) {
  for (const char* table : kTables) {
    auto cursor = ItemsCursor(directory, table);
    const std::string problem = Problem(*cursor, rows, table == kTables[0] ? 0 : kOthers);
    if (!problem.empty()) return std::string(table) + ": " + problem;
  }
  return "";
}

// A transaction's changes of one table: key 4 deleted, key 7 changed (key,
// name, count, notes), key 10's notes changed, six rows with notes added.
void ChangeRows(TDataCursor& cursor) {
  std::vector<uint8_t> record(cursor.RecordSize());
  if (!FindKey(cursor, record, 4)) std::abort();
  cursor.DeleteRecord(record.data());
  if (!FindKey(cursor, record, 7)) std::abort();
  int32_t key = 70, count = 9;
  cursor.SetFieldData(1, record.data(), &key, false);
  cursor.SetFieldData(2, record.data(), "changed", false);
  cursor.SetFieldData(3, record.data(), &count, false);
  PutNotes(cursor, record, 2, 9);
  cursor.ModifyRecord(record.data());
  if (!FindKey(cursor, record, 10)) std::abort();
  PutNotes(cursor, record, 1, 77);
  cursor.ModifyRecord(record.data());
  for (int32_t add = 100; add < 106; ++add) {
    auto item = NewItem(cursor, add, "appended" + std::to_string(add), add % 4);
    PutNotes(cursor, item, static_cast<uint32_t>(add % 3 + 1), static_cast<uint8_t>(add));
    cursor.AppendRecord(item.data());
  }
}

// Runs `operation`; with `states`, the rows after each of its own commits
// (single posts) are written there. With `forced`, every operation forces
// its writes to disk (the others than the statement do always).
void Run(Operation operation, TDataDirectory& directory, const std::string& states, bool forced) {
  auto keep_state = [&](TDataCursor&) {
    if (states.empty()) return;
    Rows rows;
    if (!ReadTables(directory, rows).empty()) std::abort();
    std::ofstream(states, std::ios::app) << Serialise(rows) << "--\n";
  };
  std::vector<uint8_t> record;
  switch (operation) {
    case Operation::Transaction:
    case Operation::SpilledTransaction:
    case Operation::TwoTables: {
      directory.Session().SetForceBufferFlush(true);
      const bool two = operation == Operation::TwoTables;
      std::vector<std::string> tables = {"Items"};
      if (two) tables.push_back("Others");
      std::vector<std::unique_ptr<TDataCursor>> cursors;
      for (const std::string& table : tables) cursors.push_back(ItemsCursor(directory, table));
      // Over two tables, the transaction of all tables (one write lock).
      if (two) {
        directory.StartTransaction(false);
      } else {
        directory.StartTransaction(false, tables);
      }
      for (auto& cursor : cursors) ChangeRows(*cursor);
      directory.Commit(true, true, false);
      break;
    }
    case Operation::IntervalDelete: {
      if (forced) directory.Session().SetForceBufferFlush(true);
      TQueryStatement statement(directory);
      statement.Prepare(kDeleteStatement);
      TDataCursor* result = nullptr;
      std::string plan;
      statement.Execute(result, {}, {}, {}, false, plan);
      break;
    }
    case Operation::SinglePosts: {
      directory.Session().SetForceBufferFlush(true);
      auto cursor = ItemsCursor(directory);
      record.resize(cursor->RecordSize());
      for (int32_t add = 200; add < 203; ++add) {
        auto item = NewItem(*cursor, add, "posted", add % 7);
        PutNotes(*cursor, item, 2, static_cast<uint8_t>(add));
        cursor->AppendRecord(item.data());
        keep_state(*cursor);
      }
      if (!FindKey(*cursor, record, 13)) std::abort();
      int32_t count = 40;
      cursor->SetFieldData(3, record.data(), &count, false);
      PutNotes(*cursor, record, 3, 13);
      cursor->ModifyRecord(record.data());
      keep_state(*cursor);
      if (!FindKey(*cursor, record, 2)) std::abort();
      cursor->DeleteRecord(record.data());
      keep_state(*cursor);
      break;
    }
  }
}

// A run in a child: the operation under CrashFiles (kill at `kill_at`, 0
// never), forced to disk with `forced`, the files' synced images kept in
// `synced` when given, and what a kill at each call would leave in `kept`
// when given (CrashFiles::KeepStates); with `fail_at`, the fault file
// layer fails that call (EIO, not made). Unkilled, the calls are written to
// `calls` (also when the operation raised). The child's exit code: 0 done,
// 1 the operation raised, 128 + 9 killed.
int RunChild(Operation operation, const std::string& dir, int kill_at, bool torn, const std::string& calls,
             const std::string& states, bool forced = false,
             const platform::testing::SyncedImages* synced = nullptr, const std::string& kept = "",
             int fail_at = 0) {
  Child child([&](Child&) {
    ChildEngine engine;
    // Far less than the transaction changes: its units go to its work file
    // before the commit.
    if (operation == Operation::SpilledTransaction) engine->MaxTransactionMemory = 16 << 10;
    TDataDirectory& directory = ChildDirectory(engine, dir);
    // Counting the calls CrashFiles counts (a write of nothing is none).
    std::optional<platform::testing::FaultFileSystem> faults;
    if (fail_at > 0) {
      using namespace platform::testing;
      faults.emplace([&](std::string_view path) { return path.starts_with(dir) && !path.ends_with(".lck"); });
      faults->Arm(Fault::Nth(kFileSteps | kTruncateOp, fail_at).When([](int64_t, int64_t count) { return count > 0; }));
    }
    CrashFiles files(dir, kill_at, torn, synced, faults ? &*faults : platform::FileSystem::Posix());
    if (!kept.empty()) files.KeepStates(kept);
    int code = 0;
    try {
      Run(operation, directory, states, forced);
    } catch (const EDUVEZEEngineError&) {
      code = 1;
    }
    if (!calls.empty()) {
      WriteText(calls, files.Calls());
      WriteText(calls + ".files", files.CallFiles());
    }
    return code;
  });
  return child.Wait();
}

// The check in a new process: open without repair, the rows to `rows`,
// then verification; "" when all is well, else what went wrong.
std::string CheckChild(const std::string& dir, const std::string& rows, const std::string& report) {
  Child child([&](Child&) {
    ChildEngine engine;
    std::string problem;
    try {
      TDataDirectory& directory = ChildDirectory(engine, dir);
      Rows found;
      problem = ReadTables(directory, found);
      WriteText(rows, Serialise(found));
      for (const char* table : kTables) {
        if (!problem.empty()) break;
        bool sound = false;
        const std::vector<std::string> lines = VerifyFindings(directory, table, sound);
        if (!lines.empty()) problem = std::string("verify ") + table + ": " + lines.front();
        if (problem.empty() && !sound) problem = std::string("verify ") + table + " failed";
      }
    } catch (const EDUVEZEEngineError& error) {
      problem = Raised(error);
    }
    WriteText(report, problem);
    return 0;
  });
  if (child.Wait() != 0) return "the check did not end";
  return ReadText(report);
}

// The kill points among `calls` (1-based): every call, or the first and
// last, each flush, sync, rename, move and deletion (the commit record's
// makes the commit done), the rest by a stride, at most
// `most`; the torn ones: writes, `most` of them spread.
std::vector<int> KillPoints(const std::string& calls, bool sweep, int most = kMaxKillPoints) {
  const int n = static_cast<int>(calls.size());
  std::set<int> points;
  if (sweep) {
    for (int k = 1; k <= n; ++k) points.insert(k);
    return {points.begin(), points.end()};
  }
  points.insert(1);
  points.insert(n);
  for (int k = 1; k <= n; ++k) {
    const char kind = calls[static_cast<size_t>(k - 1)];
    if (kind == kFlush || kind == kSyncFolder || kind == kRename || kind == kMoveOver || kind == kDelete) {
      points.insert(k);
    }
  }
  // Too many syncs already: every other one, until they fit.
  while (static_cast<int>(points.size()) > most * 2 / 3) {
    std::set<int> fewer;
    int i = 0;
    for (int k : points) {
      if (k == 1 || k == n || i++ % 2 == 0) fewer.insert(k);
    }
    if (fewer.size() == points.size()) break;
    points = fewer;
  }
  const int room = most - static_cast<int>(points.size());
  if (room > 0) {
    const int stride = std::max(1, n / room);
    for (int k = 1 + stride / 2; k <= n && static_cast<int>(points.size()) < most; k += stride) {
      points.insert(k);
    }
  }
  return {points.begin(), points.end()};
}

// With `files` (CrashFiles::CallFiles), the first write of each file too.
std::vector<int> TornPoints(const std::string& calls, bool sweep, int most = kTornPoints,
                            const std::string& files = "") {
  std::vector<int> writes;
  for (size_t i = 0; i < calls.size(); ++i) {
    if (calls[i] == kWrite) writes.push_back(static_cast<int>(i) + 1);
  }
  if (sweep || writes.size() <= static_cast<size_t>(most)) return writes;
  if (!files.empty()) {
    std::set<int> points;
    for (const int k : TornPoints(calls, false, most)) points.insert(k);
    std::string seen;
    for (const int k : writes) {
      const char file = files[static_cast<size_t>(k - 1)];
      if (seen.find(file) != std::string::npos) continue;
      seen.push_back(file);
      points.insert(k);
    }
    return {points.begin(), points.end()};
  }
  // Spread from the first to the last write; one alone: the middle one.
  if (most == 1) return {writes[writes.size() / 2]};
  std::vector<int> points;
  for (int i = 0; i < most; ++i) {
    points.push_back(writes[static_cast<size_t>(i) * (writes.size() - 1) / static_cast<size_t>(most - 1)]);
  }
  return points;
}

uint32_t LoadLE32At(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) value |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + i])) << (8 * i);
  return value;
}

// Where each sound record of the journal `bytes` begins (its checksum
// seeded by the salt, as the journal's writer made it).
std::vector<size_t> SoundRecords(const std::string& bytes) {
  std::vector<size_t> starts;
  if (bytes.size() < 24) return starts;
  const auto* data = reinterpret_cast<const Bytef*>(bytes.data());
  const uLong seed = crc32(0, data + 12, 4);
  size_t at = 24 + LoadLE32At(bytes, 16);
  while (at + 20 <= bytes.size()) {
    const size_t count = LoadLE32At(bytes, at + 12);
    if (count > bytes.size() - at - 20) break;
    if (crc32(seed, data + at, static_cast<uInt>(16 + count)) != LoadLE32At(bytes, at + 16 + count)) break;
    starts.push_back(at);
    at += 20 + count;
  }
  return starts;
}

// The commit records in `folder`.
std::vector<std::string> CommitRecords(const std::string& folder) {
  std::vector<std::string> records;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string leaf = entry.path().filename().string();
    if (leaf.starts_with(kCommitRecordPrefix)) records.push_back(entry.path().string());
  }
  return records;
}

// A table's part of what a kill left in the table folder `folder`: whether
// its journal holds a write (and its guard) and its data file's write mark
// (none, another write's, this write's in progress, written or done).
std::string TableState(const std::string& folder, const std::string& table) {
  const std::string journal = ReadText(folder + table + ".dat" + std::string(kJournalSuffix));
  const bool held = journal.size() >= 24 && journal.compare(0, 8, "QVDJOURN") == 0;
  bool guarded = false;
  if (held) {
    for (const size_t at : SoundRecords(journal)) {
      guarded = guarded || (journal[at] == 2 && journal[at + 1] == 0 && LoadLE32At(journal, at + 12) == 0 &&
                            LoadLE32At(journal, at + 4) == at + 20);
    }
  }
  const std::string head = ReadText(folder + table + ".dat").substr(0, 12);
  const uint32_t mark = head.size() == 12 ? LoadLE32At(head, 4) : 0;
  char state = '0';
  if (mark != 0) {
    state = 'o';
    if (held && (mark & 0x3FFFFFFFu) == (LoadLE32At(journal, 12) & 0x3FFFFFFFu)) {
      state = (mark & 0x80000000u) ? 'p' : (mark & 0x40000000u) ? 'w' : 'd';
    }
  }
  return std::string(held ? (guarded ? "G" : "J") : "-") + state;
}

// The kill points (KillPoints) or torn writes (TornPoints, with `torn`)
// among the calls `candidates` (1-based, ascending) of `calls`.
std::vector<int> PointsAmong(const std::vector<int>& candidates, const std::string& calls, bool torn, bool sweep,
                             int most) {
  std::string kinds;
  for (const int k : candidates) kinds.push_back(calls[static_cast<size_t>(k - 1)]);
  std::vector<int> points;
  for (const int i : torn ? TornPoints(kinds, sweep, most) : KillPoints(kinds, sweep, most)) {
    points.push_back(candidates[static_cast<size_t>(i - 1)]);
  }
  return points;
}

// The tables before every run and their rows, made once per process.
struct PristineTables {
  platform::testing::TempDir dir;
  Rows rows;
  std::string problem;  // of the check that read them; "" when sound

  std::string Folder() const { return dir.path() + "/pristine/"; }
};

const PristineTables& Pristine() {
  static PristineTables pristine;
  static const bool made = [] {
    fs::create_directories(pristine.Folder());
    MakeTable(pristine.Folder());
    for (const auto& entry : fs::directory_iterator(pristine.Folder())) {
      if (entry.path().extension() == ".lck") fs::remove(entry.path());
    }
    // Read (and verified) in a copy, so that the pristine files stay as made.
    const std::string copy = pristine.dir.path() + "/read/";
    fs::copy(pristine.Folder(), copy, fs::copy_options::recursive);
    pristine.problem = CheckChild(copy, pristine.dir.path() + "/rows", pristine.dir.path() + "/report");
    pristine.rows = Parse(ReadText(pristine.dir.path() + "/rows"));
    fs::remove_all(copy);
    return true;
  }();
  static_cast<void>(made);
  return pristine;
}

class CrashRuns : public ::testing::Test {
 protected:
  std::string Folder() const { return dir_.path() + "/table/"; }
  std::string Scratch(const std::string& leaf) const { return dir_.path() + "/" + leaf; }

  // The table's folder as the pristine copy holds it.
  void Reset() {
    fs::remove_all(Folder());
    fs::copy(Pristine().Folder(), Folder(), fs::copy_options::recursive);
  }

  // Learns, from an undisturbed run of `operation` over the pristine
  // tables, its calls and the states a crash may leave: before, after, or
  // at one of the operation's own commits. With `synced` and `kept`, that
  // run keeps the files' synced images and what a kill at each call would
  // leave (RunChild).
  void Learn(Operation operation, bool forced = false, const platform::testing::SyncedImages* synced = nullptr,
             const std::string& kept = "") {
    operation_ = operation;
    forced_ = forced;
    ASSERT_EQ(Pristine().problem, "");
    Reset();
    old_rows_ = Pristine().rows;
    fs::remove(Scratch("states"));
    ASSERT_EQ(RunChild(operation, Folder(), 0, false, Scratch("calls"), Scratch("states"), forced, synced, kept), 0);
    calls_ = ReadText(Scratch("calls"));
    call_files_ = ReadText(Scratch("calls.files"));
    ASSERT_GT(calls_.size(), 3u);
    ASSERT_EQ(CheckChild(Folder(), Scratch("new"), Scratch("report")), "");
    new_rows_ = Parse(ReadText(Scratch("new")));
    ASSERT_NE(old_rows_, new_rows_);
    allowed_ = {old_rows_, new_rows_};
    std::istringstream in(ReadText(Scratch("states")));
    std::string line, block;
    while (std::getline(in, line)) {
      if (line == "--") {
        allowed_.push_back(Parse(block));
        block.clear();
      } else {
        block += line + "\n";
      }
    }
  }

  bool Acceptable(const Rows& rows) const {
    if (std::find(allowed_.begin(), allowed_.end(), rows) != allowed_.end()) return true;
    if (operation_ != Operation::IntervalDelete) return false;
    // The rows left after some of the statement's commits: old rows, each
    // as it was, with all the new rows among them and a whole number of
    // commit intervals gone.
    for (const auto& [key, row] : rows) {
      auto it = old_rows_.find(key);
      if (it == old_rows_.end() || it->second != row) return false;
    }
    for (const auto& [key, row] : new_rows_) {
      if (!rows.count(key)) return false;
    }
    return (old_rows_.size() - rows.size()) % kCommitInterval == 0;
  }

  // The kill point just after the first write of the table's files: the
  // change counter has moved.
  int AfterTheCounterMoved() const { return static_cast<int>(calls_.find(kWrite, calls_.find(kWrite) + 1)) + 2; }

  std::string Which(int k, bool torn) const {
    return std::string(NameOf(operation_)) + (torn ? ", torn write " : ", killed at call ") + std::to_string(k) +
           " (" + calls_[static_cast<size_t>(k - 1)] + ") of " + std::to_string(calls_.size());
  }

  platform::testing::TempDir dir_;
  Operation operation_ = Operation::Transaction;
  bool forced_ = false;
  std::string calls_;
  std::string call_files_;  // CrashFiles::CallFiles of calls_
  Rows old_rows_, new_rows_;
  std::vector<Rows> allowed_;
};

class CommitCrash : public CrashRuns, public ::testing::WithParamInterface<Operation> {};

TEST_P(CommitCrash, ATableKilledInAWriteOpensWithItsOldOrItsNewRows) {
  const bool sweep = std::getenv("QVD_CRASH_SWEEP") != nullptr;
  Learn(GetParam());
  if (HasFatalFailure()) return;
  int killed = 0;
  for (const bool torn : {false, true}) {
    for (const int k : torn ? TornPoints(calls_, sweep, kTornPoints, call_files_) : KillPoints(calls_, sweep)) {
      const std::string which = Which(k, torn);
      Reset();
      const int code = RunChild(GetParam(), Folder(), k, torn, "", "");
      ASSERT_EQ(code, 128 + SIGKILL) << which;
      ++killed;
      const std::string problem = CheckChild(Folder(), Scratch("rows"), Scratch("report"));
      EXPECT_EQ(problem, "") << which;
      const Rows rows = Parse(ReadText(Scratch("rows")));
      EXPECT_TRUE(Acceptable(rows)) << which << ": rows neither before nor after\n" << Serialise(rows);
      // The opener took what the dead writer left beside the tables.
      for (const auto& entry : fs::directory_iterator(Folder())) {
        EXPECT_FALSE(entry.path().filename().string().starts_with(kCommitRecordPrefix)) << which << ": " << entry.path();
      }
      if (::testing::Test::HasFailure()) return;
    }
  }
  EXPECT_GE(killed, std::min<int>(static_cast<int>(calls_.size()), kMaxKillPoints));
}

// A write whose file call fails (an I/O error): the writer puts the table
// back from memory, or leaves its journal to the next opener, and dies at
// each later call of that; the next opener gives each table as before or
// after, verified clean, never refused. The test command fails the last
// two flushes of the run (the write's end: its data file's, then its
// journal's clearing), and kills at 2 of the calls after each
// (KillPoints); QVD_CRASH_SWEEP fails every call and kills at every later
// one, and checks the writer's own put-back, unkilled, too.
constexpr int kFailedFlushes = 2;
constexpr int kKillsAfterAFailure = 2;
TEST_P(CommitCrash, AWriterKilledAfterAFailedCallLeavesBeforeOrAfter) {
  const bool sweep = std::getenv("QVD_CRASH_SWEEP") != nullptr;
  Learn(GetParam());
  if (HasFatalFailure()) return;
  std::vector<int> fails;
  if (sweep) {
    for (int f = 1; f <= static_cast<int>(calls_.size()); ++f) fails.push_back(f);
  } else {
    for (int f = static_cast<int>(calls_.size()); f >= 1 && static_cast<int>(fails.size()) < kFailedFlushes; --f) {
      if (calls_[static_cast<size_t>(f - 1)] == kFlush) fails.insert(fails.begin(), f);
    }
    // A write not forced to disk has no flush to fail.
    if (fails.empty()) GTEST_SKIP() << "no flush";
  }
  int killed = 0;
  for (const int f : fails) {
    const std::string failed = std::string(NameOf(GetParam())) + ", call " + std::to_string(f) + " (" +
                               calls_[static_cast<size_t>(f - 1)] + ") failed";
    Reset();
    const int code = RunChild(GetParam(), Folder(), 0, false, Scratch("failed"), "", false, nullptr, "", f);
    ASSERT_TRUE(code == 0 || code == 1) << failed;
    const std::string calls = ReadText(Scratch("failed"));
    std::vector<int> later;
    for (int k = f + 1; k <= static_cast<int>(calls.size()); ++k) later.push_back(k);
    std::vector<int> points = PointsAmong(later, calls, false, sweep, kKillsAfterAFailure);
    // Not killed too (the folder as the run above left it, checked first):
    // the writer's own put-back; only in the sweep.
    if (sweep) points.insert(points.begin(), 0);
    for (const int k : points) {
      const std::string which =
          failed + (k == 0 ? std::string(", not killed")
                           : ", killed at call " + std::to_string(k) + " (" + calls[static_cast<size_t>(k - 1)] +
                                 ") of " + std::to_string(calls.size()));
      if (k != 0) {
        Reset();
        ASSERT_EQ(RunChild(GetParam(), Folder(), k, false, "", "", false, nullptr, "", f), 128 + SIGKILL) << which;
        ++killed;
      }
      EXPECT_EQ(CheckChild(Folder(), Scratch("rows"), Scratch("report")), "") << which;
      const Rows rows = Parse(ReadText(Scratch("rows")));
      EXPECT_TRUE(Acceptable(rows)) << which << ": rows neither before nor after\n" << Serialise(rows);
      if (::testing::Test::HasFailure()) return;
    }
  }
  EXPECT_GE(killed, 1);
}

// A program that read the tables before a writer died in its write, and
// reads them again with the tables still open, without writing: the first
// reader that finds the dead writer's changes rolls them back under the
// write lock, so it sees the old or the new rows, never a part of the
// write. Every third kill point and every other torn one (all of them with
// QVD_CRASH_SWEEP).
TEST_P(CommitCrash, AReaderWithTheTableOpenNeverSeesADeadWritersPart) {
  const bool sweep = std::getenv("QVD_CRASH_SWEEP") != nullptr;
  Learn(GetParam());
  if (HasFatalFailure()) return;
  std::vector<std::pair<int, bool>> points;
  for (const bool torn : {false, true}) {
    const std::vector<int> ks = torn ? TornPoints(calls_, sweep) : KillPoints(calls_, sweep);
    for (size_t i = 0; i < ks.size(); ++i) {
      if (sweep || i % (torn ? 2 : 3) == 1) points.emplace_back(ks[i], torn);
    }
  }
  const std::string folder = Folder();
  const std::string rows_file = Scratch("rows"), report = Scratch("report");
  for (const auto& [k, torn] : points) {
    const std::string which = Which(k, torn);
    Reset();
    Child reader([&](Child& self) {
      ChildEngine engine;
      std::string problem;
      Rows rows;
      try {
        TDataDirectory& directory = ChildDirectory(engine, folder);
        // Every read looks for other programs' changes, not only a cache
        // miss: the reads after the kill see one state of the tables.
        directory.Session().SetStrictChangeDetection(true);
        // Held open from before the writer's run to after its death.
        std::vector<std::unique_ptr<TDataCursor>> held;
        for (const char* table : kTables) held.push_back(ItemsCursor(directory, table));
        if (!ReadTables(directory, rows).empty()) return 3;
        self.Ready();
        self.AwaitGo();
        rows.clear();
        problem = ReadTables(directory, rows);
      } catch (const EDUVEZEEngineError& error) {
        problem = Raised(error);
      }
      WriteRead(rows, problem, rows_file, report);
      return 0;
    });
    ASSERT_TRUE(reader.AwaitReady()) << which;
    ASSERT_EQ(RunChild(GetParam(), folder, k, torn, "", ""), 128 + SIGKILL) << which;
    reader.Go();
    ASSERT_EQ(reader.Wait(), 0) << which;
    EXPECT_EQ(ReadText(report), "") << which;
    const Rows rows = Parse(ReadText(rows_file));
    EXPECT_TRUE(Acceptable(rows)) << which << ": the reader saw rows neither before nor after\n" << Serialise(rows);
    EXPECT_EQ(CheckChild(folder, rows_file, report), "") << which;
    EXPECT_EQ(Parse(ReadText(rows_file)), rows) << which << ": a new program sees other rows than the reader";
    if (::testing::Test::HasFailure()) return;
  }
}

std::string TestNameOf(const ::testing::TestParamInfo<Operation>& info) {
  switch (info.param) {
    case Operation::Transaction:
      return "Transaction";
    case Operation::IntervalDelete:
      return "IntervalDelete";
    case Operation::SinglePosts:
      return "SinglePosts";
    case Operation::TwoTables:
      return "TwoTables";
    case Operation::SpilledTransaction:
      return "SpilledTransaction";
  }
  return "";
}

INSTANTIATE_TEST_SUITE_P(Operations, CommitCrash,
                         ::testing::Values(Operation::Transaction, Operation::IntervalDelete,
                                           Operation::SinglePosts, Operation::TwoTables),
                         TestNameOf);

// The operations, with a transaction set aside to its work file besides.
const std::vector<Operation> kEveryOperation = {Operation::Transaction, Operation::SpilledTransaction,
                                                Operation::IntervalDelete, Operation::SinglePosts,
                                                Operation::TwoTables};

// Cases judged by CrashCases::Judge, and the first faults found.
struct Tally {
  int cases = 0;
  int failed = 0;   // not opened and verified clean
  int refused = 0;  // of them, refused with 8961
  int neither = 0;  // rows of neither state, after a repair of a failed one
  std::string faults;
};

std::string RepairChild(const std::string& dir, const std::string& report, int kill_at = 0,
                        const std::string& calls = "");  // below

// Kill points taken from one run that keeps what a kill at each of its
// calls would leave (CrashFiles::KeepStates), judged by the next opener.
class CrashCases : public CrashRuns {
 protected:
  // The table's folder as the kept state `name` holds it.
  void Restore(const std::string& states, const std::string& name) {
    fs::remove_all(Folder());
    fs::copy(states + name + "/files", Folder(), fs::copy_options::recursive);
  }
  std::string StateName(int k, bool torn) const { return std::to_string(k) + (torn ? "t" : ""); }

  // The next opener of the folder as it is, without repair: the rows it
  // reads must be before or after and verify clean. One that fails is
  // repaired all the same, and its rows then judged.
  void Judge(const std::string& which, Tally& tally) {
    ++tally.cases;
    std::string problem = CheckChild(Folder(), Scratch("rows"), Scratch("report"));
    if (!problem.empty()) {
      ++tally.failed;
      tally.refused += problem.starts_with("raised 8961");
      const std::string repair = RepairChild(Folder(), Scratch("report"));
      problem += "; repaired: " + (repair.empty() ? "" : repair + "; ") +
                 CheckChild(Folder(), Scratch("rows"), Scratch("report"));
    }
    const bool acceptable = Acceptable(Parse(ReadText(Scratch("rows"))));
    tally.neither += !acceptable;
    if ((!problem.empty() || !acceptable) && tally.failed + tally.neither <= 6) {
      tally.faults += which + ": " + (problem.empty() ? "opened" : problem) +
                      (acceptable ? "\n" : ", rows neither before nor after\n");
    }
  }
  void Expect(const std::string& what, const Tally& tally) {
    std::cout << NameOf(operation_) << ": " << tally.cases << " " << what << ", " << tally.failed << " failed ("
              << tally.refused << " refused 8961), " << tally.neither << " with rows of neither state\n";
    EXPECT_EQ(tally.failed, 0) << tally.faults;
    EXPECT_EQ(tally.neither, 0) << tally.faults;
    EXPECT_GE(tally.cases, 5);
  }
};

// A power loss while every write is forced to disk: the writer dies at
// each kill point (and in each torn write), and the device then keeps, of
// each table file written since its last sync (journals among them), all
// those writes or none, for every subset of such files. The next opener
// gives each table as before or after each of the operation's commits,
// verified clean, with no refusal. The test command takes 12 kill points
// (KillPoints: syncs first, then a stride) and 3 torn writes, and of those
// at which a table file holds unsynced writes 4 kill points and 1 torn
// write (chosen the same way); QVD_CRASH_SWEEP every call and every write.
constexpr int kPowerLossPoints = 4;
constexpr int kPowerLossTornPoints = 1;
class PowerLoss : public CrashCases, public ::testing::WithParamInterface<Operation> {};

bool TableFile(const std::string& leaf) {
  return std::any_of(std::begin(kTables), std::end(kTables),
                     [&](const char* table) { return leaf.starts_with(std::string(table) + "."); });
}

TEST_P(PowerLoss, EachTableOpensAsBeforeOrAfterWhateverUnsyncedWritesWereLost) {
  const bool sweep = std::getenv("QVD_CRASH_SWEEP") != nullptr;
  const std::string states = Scratch("kept/");
  {
    const platform::testing::SyncedImages synced(Scratch("synced"));
    Learn(GetParam(), true, &synced, states);
  }
  if (HasFatalFailure()) return;
  Tally tally;
  for (const bool torn : {false, true}) {
    // Of three times as many points, those at which some table file holds
    // unsynced writes: the others leave no power-loss case.
    const int most = torn ? kPowerLossTornPoints : kPowerLossPoints;
    std::vector<int> candidates;
    for (const int k : torn ? TornPoints(calls_, sweep, most * 3) : KillPoints(calls_, sweep, most * 3)) {
      const std::string state = states + StateName(k, torn);
      if (!platform::testing::SyncedImages(state + "/synced").Unsynced(state + "/files", TableFile).empty()) {
        candidates.push_back(k);
      }
    }
    for (const int k : PointsAmong(candidates, calls_, torn, sweep, most)) {
      const std::string state = states + StateName(k, torn);
      const platform::testing::SyncedImages synced(state + "/synced");
      const std::vector<std::string> unsynced = synced.Unsynced(state + "/files", TableFile);
      for (uint32_t subset = 1; subset < (1u << unsynced.size()); ++subset) {
        std::vector<std::string> lost;
        std::string which = Which(k, torn) + ", lost the unsynced writes of";
        for (size_t i = 0; i < unsynced.size(); ++i) {
          if (!(subset & (1u << i))) continue;
          lost.push_back(unsynced[i]);
          which += " " + unsynced[i];
        }
        Restore(states, StateName(k, torn));
        synced.Lose(Folder(), lost);
        Judge(which, tally);
        if (HasFatalFailure()) return;
      }
    }
  }
  Expect("power-loss cases", tally);
}

INSTANTIATE_TEST_SUITE_P(Operations, PowerLoss,
                         ::testing::ValuesIn(kEveryOperation), TestNameOf);

// An opener in a child: opens both tables and reads them under CrashFiles
// keeping what a kill at each of its calls would leave in `kept`; its
// calls are written to `calls`. The exit code: 0 done, 1 refused.
int OpenChild(const std::string& dir, const std::string& kept, const std::string& calls) {
  Child child([&](Child&) {
    ChildEngine engine;
    CrashFiles files(dir, 0, false);
    files.KeepStates(kept);
    try {
      TDataDirectory& directory = ChildDirectory(engine, dir);
      Rows rows;
      ReadTables(directory, rows);
    } catch (const EDUVEZEEngineError&) {
      return 1;
    }
    WriteText(calls, files.Calls());
    return 0;
  });
  return child.Wait();
}

// A crash of the program rolling a dead writer's journal back: the writer
// dies at a kill point that leaves a journal to roll back; the next opener
// dies at each of its own file calls, and in each of its writes torn; the
// opener after it gives each table as before or after, verified clean,
// with no refusal. The test command takes the writer's kill point that
// leaves the longest journals (the longest rollback) and of its opener's
// calls 5 kill points (KillPoints: its flushes first) and 1 torn write;
// QVD_CRASH_SWEEP every kill point and torn write of the writer, and every
// call and write of each opener.
constexpr int kNestedOpenerPoints = 5;
constexpr int kNestedOpenerTornPoints = 1;
class NestedRollback : public CrashCases, public ::testing::WithParamInterface<Operation> {
 protected:
  // The writer's kill points (a torn write: negative) to try, in order:
  // every one, or the calls whose kill leaves a write under way, by the
  // journal bytes it leaves, the most first.
  std::vector<int> WriterPoints(const std::string& states, bool sweep) const {
    std::vector<std::pair<uintmax_t, int>> by_bytes;
    std::vector<int> points;
    for (const bool torn : {false, true}) {
      for (int k = 1; k <= static_cast<int>(calls_.size()); ++k) {
        if (torn && calls_[static_cast<size_t>(k - 1)] != kWrite) continue;
        if (sweep) {
          points.push_back(torn ? -k : k);
          continue;
        }
        if (torn) continue;
        // Only where a table's mark says its write is under way: there the
        // opener rolls back.
        const std::string files = states + StateName(k, false) + "/files/";
        uintmax_t bytes = 0;
        bool under_way = false;
        for (const char* table : kTables) {
          const std::string state = TableState(files, table);
          if (state[0] == '-') continue;
          under_way = under_way || state[1] == 'p' || state[1] == 'w';
          bytes += fs::file_size(files + table + ".dat" + std::string(kJournalSuffix));
        }
        if (under_way) by_bytes.emplace_back(bytes, k);
      }
    }
    std::stable_sort(by_bytes.begin(), by_bytes.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (const auto& [bytes, k] : by_bytes) points.push_back(k);
    return points;
  }
};

TEST_P(NestedRollback, AnOpenerKilledInItsRollbackLeavesTheNextOneBeforeOrAfter) {
  const bool sweep = std::getenv("QVD_CRASH_SWEEP") != nullptr;
  const std::string states = Scratch("kept/"), opened = Scratch("opened/");
  Learn(GetParam(), false, nullptr, states);
  if (HasFatalFailure()) return;
  Tally tally;
  int writers = 0;
  for (const int point : WriterPoints(states, sweep)) {
    const int k = std::abs(point);
    const bool torn = point < 0;
    // The opener's states, kept from the writer's: judged when it rolls
    // back (writes or cuts a file other than by clearing the journal).
    Restore(states, StateName(k, torn));
    fs::remove_all(opened);
    ASSERT_EQ(OpenChild(Folder(), opened, Scratch("opener")), 0) << Which(k, torn);
    const std::string opener = ReadText(Scratch("opener"));
    if (std::count(opener.begin(), opener.end(), kWrite) + std::count(opener.begin(), opener.end(), kCut) < 2) {
      continue;
    }
    ++writers;
    for (const bool opener_torn : {false, true}) {
      for (const int j : opener_torn ? TornPoints(opener, sweep, kNestedOpenerTornPoints)
                                     : KillPoints(opener, sweep, kNestedOpenerPoints)) {
        Restore(opened, StateName(j, opener_torn));
        Judge(Which(k, torn) + "; the opener " + (opener_torn ? "torn in write " : "killed at call ") +
                  std::to_string(j) + " (" + opener[static_cast<size_t>(j - 1)] + ") of " +
                  std::to_string(opener.size()),
              tally);
        if (HasFatalFailure()) return;
      }
    }
    if (!sweep) break;
  }
  ASSERT_GT(writers, 0);
  Expect("(writer, opener) kill points", tally);
}

INSTANTIATE_TEST_SUITE_P(Operations, NestedRollback,
                         ::testing::ValuesIn(kEveryOperation), TestNameOf);

// A journal lost or damaged after its writer died, or files put over the
// table under a live journal: at each kill point (and torn write) that
// leaves Items' journal behind, the journal is deleted, a byte of its
// header or of its first or middle record's checksum is flipped, or a
// backup's files of Items (the table as another write left it) are copied
// over Items; with the journal in parts of 4 KiB too, so that a kill cuts
// it before its guard. The next opener refuses with 8961 naming the journal
// whenever the dead write had reached Items' files (its data file's write
// mark says so), and for the copied files always; a table it does not
// refuse holds the rows before or after the operation, verified clean -
// never part of the write, and the new rows when the write's done mark was
// stored. At each kill point that leaves a commit record (a transaction
// over two tables), the record is deleted: the open refuses with 8961
// naming the record, or gives both tables before or both after. Every
// refusal has a way out: the verification reports it, and after REPAIR the
// tables open with rows that verify clean, before or after the operation
// wherever a journal was there to go by (not deleted, the files not put
// there by hand): the repair puts back its sound images.
//
// The kill points come from one run that keeps what a kill at each call
// would leave (CrashFiles::KeepStates). The test command takes, of the
// calls whose kill leaves the same kind of state (whether Items' journal
// holds a write and its guard, Items' write mark; for the record's
// deletion, both tables' and whether the record is there), the middle
// one (JournalDamage::Points); QVD_CRASH_SWEEP every call and every torn
// write.
enum class Damage {
  JournalDeleted,
  HeaderFlipped,
  RecordChecksumFlipped,
  MiddleRecordChecksumFlipped,
  FilesReplaced,
  CommitRecordDeleted,
};

const char* NameOf(Damage damage) {
  switch (damage) {
    case Damage::JournalDeleted:
      return "journal deleted";
    case Damage::HeaderFlipped:
      return "journal header flipped";
    case Damage::RecordChecksumFlipped:
      return "first record checksum flipped";
    case Damage::MiddleRecordChecksumFlipped:
      return "middle record checksum flipped";
    case Damage::FilesReplaced:
      return "files replaced under the journal";
    case Damage::CommitRecordDeleted:
      return "commit record deleted";
  }
  return "";
}

// Repairs both tables in a new process (REPAIR TABLE), after verifying
// them: "" when the verification reported its findings and the repair
// went through, else what went wrong. With `kill_at`, killed at that file
// call (CrashFiles); with `calls`, an unkilled run writes there the
// number of its first write to an Items file made after a write of a
// backup (the first write of the repair's put-back), 0 when none.
std::string RepairChild(const std::string& dir, const std::string& report, int kill_at, const std::string& calls) {
  Child child([&](Child&) {
    ChildEngine engine;
    std::string problem;
    std::optional<CrashFiles> files;
    try {
      TDataDirectory& directory = ChildDirectory(engine, dir);
      if (kill_at > 0 || !calls.empty()) files.emplace(dir, kill_at, false);
      bool sound_everywhere = true;
      for (const char* table : kTables) {
        bool sound = false;
        VerifyFindings(directory, table, sound);
        sound_everywhere = sound_everywhere && sound;
      }
      if (sound_everywhere) problem = "verification found nothing";
      for (const char* table : kTables) {
        if (!problem.empty()) break;
        TQueryStatement statement(directory);
        statement.Prepare(std::string("REPAIR TABLE ") + table);
        TDataCursor* result = nullptr;
        std::string plan;
        statement.Execute(result, {}, {}, {}, false, plan);
      }
    } catch (const EDUVEZEEngineError& error) {
      problem = Raised(error) + " (" + error.TableName + ")";
    }
    if (!calls.empty() && files) {
      int put_back = 0;
      bool backed_up = false;
      for (size_t i = 0; i < files->Calls().size() && put_back == 0; ++i) {
        if (files->Calls()[i] != kWrite || files->CallFiles()[i] == '-') continue;
        const std::string& path = files->CallPaths()[static_cast<size_t>(files->CallFiles()[i] - 'a')];
        const std::string leaf = fs::path(path).filename().string();
        if (leaf.find(".dbk") != std::string::npos || leaf.find(".ibk") != std::string::npos) backed_up = true;
        if (backed_up && (leaf == "Items.dat" || leaf == "Items.idx")) put_back = static_cast<int>(i) + 1;
      }
      WriteText(calls, std::to_string(put_back));
    }
    WriteText(report, problem);
    return 0;
  });
  if (child.Wait() != 0) return "the repair did not end";
  return ReadText(report);
}

class JournalDamage : public CrashCases, public ::testing::WithParamInterface<std::tuple<Operation, size_t>> {
 protected:
  void SetUp() override {
    // The journal goes out in parts of this many bytes (0: the default), so
    // that a kill may cut it before its guard; the children inherit it.
    if (std::get<1>(GetParam()) != 0) SetMaxStagedBytes(std::get<1>(GetParam()));
  }
  void TearDown() override { SetMaxStagedBytes(kDefaultMaxStagedBytes); }
  Operation Op() const { return std::get<0>(GetParam()); }

  std::string Journal() const { return Folder() + "Items.dat" + std::string(kJournalSuffix); }

  // Whether Items' data file says a write is under way or awaits its
  // commit record (the write reached its files).
  bool WriteReachedItems() const {
    const std::string head = ReadText(Folder() + "Items.dat").substr(0, 12);
    return head.size() == 12 && static_cast<uint8_t>(head[8]) == 6 && (LoadLE32At(head, 4) & 0xC0000000u) != 0;
  }

  void Apply(Damage damage) {
    std::string bytes = ReadText(Journal());
    switch (damage) {
      case Damage::JournalDeleted:
        fs::remove(Journal());
        return;
      case Damage::HeaderFlipped:
        bytes[13] = static_cast<char>(bytes[13] ^ 0x10);  // in the salt
        break;
      case Damage::RecordChecksumFlipped: {
        const size_t record = 24 + LoadLE32At(bytes, 16);
        const size_t checksum = record + 16 + LoadLE32At(bytes, record + 12);
        bytes[checksum] = static_cast<char>(bytes[checksum] ^ 0x01);
        break;
      }
      case Damage::MiddleRecordChecksumFlipped: {
        const std::vector<size_t> records = SoundRecords(bytes);
        if (records.empty()) break;
        const size_t record = records[records.size() / 2];
        const size_t checksum = record + 16 + LoadLE32At(bytes, record + 12);
        bytes[checksum] = static_cast<char>(bytes[checksum] ^ 0x01);
        break;
      }
      case Damage::FilesReplaced:
        for (const auto& entry : fs::directory_iterator(Scratch("backup"))) {
          fs::copy_file(entry.path(), Folder() + entry.path().filename().string(),
                        fs::copy_options::overwrite_existing);
        }
        return;
      case Damage::CommitRecordDeleted:
        for (const std::string& record : CommitRecords(Folder())) fs::remove(record);
        return;
    }
    WriteText(Journal(), bytes);
  }

  // The kill points (a torn write: negative) at which each damage is
  // applied, from the states kept in `states`: with `sweep` every one;
  // otherwise, for the damages of Items' journal, the middle point of each
  // kind of state Items' files, journal and commit record are in (a torn write only where
  // no kill leaves its kind, a journal cut before its guard; with the
  // journal in parts, the kinds the parts make: cut before the guard, and
  // whole while the write is in progress or done), and for the commit record's
  // deletion, the middle point of each kind of state both tables are in
  // while the record is there (not with the journal in parts: the record
  // does not depend on them).
  std::map<int, std::vector<Damage>> Points(const std::string& states, bool sweep) const {
    const std::vector<Damage> journal_damages = {Damage::JournalDeleted, Damage::HeaderFlipped,
                                                 Damage::RecordChecksumFlipped, Damage::MiddleRecordChecksumFlipped,
                                                 Damage::FilesReplaced};
    const bool in_parts = std::get<1>(GetParam()) != 0;
    std::map<std::string, std::vector<int>> kinds;
    std::map<int, std::vector<Damage>> points;
    for (const bool torn : {false, true}) {
      for (int k = 1; k <= static_cast<int>(calls_.size()); ++k) {
        if (torn && calls_[static_cast<size_t>(k - 1)] != kWrite) continue;
        const int point = torn ? -k : k;
        if (sweep) {
          points[point] = journal_damages;
          points[point].push_back(Damage::CommitRecordDeleted);
          continue;
        }
        const std::string files = states + StateName(k, torn) + "/files/";
        const std::string items = TableState(files, "Items");
        const bool recorded = !CommitRecords(files).empty();
        // In parts, the journal as the parts leave it: cut before its
        // guard, and once whole with the write under way. The commit
        // record's presence makes a kind of its own: it decides whether a
        // written table is rolled back or done.
        const bool kept = in_parts ? items[0] == 'J' || items == "Gp" || items == "Gd" : items[0] != '-';
        const std::string kind = "I" + items + (recorded ? "r" : "");
        if (kept && (!torn || !kinds.count(kind))) kinds[kind].push_back(point);
        if (Op() == Operation::TwoTables && !in_parts && recorded) {
          const std::string both = "R" + items + TableState(files, "Others");
          if (!torn || !kinds.count(both)) kinds[both].push_back(point);
        }
      }
    }
    for (const auto& [kind, of_kind] : kinds) {
      std::vector<Damage>& damages = points[of_kind[of_kind.size() / 2]];
      if (kind[0] == 'I') {
        damages.insert(damages.end(), journal_damages.begin(), journal_damages.end());
      } else {
        damages.push_back(Damage::CommitRecordDeleted);
      }
    }
    return points;
  }
};

TEST_P(JournalDamage, ALostDamagedOrStrayJournalIsRefusedNeverServed) {
  Learn(Op());
  if (HasFatalFailure()) return;
  // The backup: Items as the learning run left it, another write's files.
  fs::create_directories(Scratch("backup"));
  for (const auto& entry : fs::directory_iterator(Folder())) {
    const std::string leaf = entry.path().filename().string();
    if (leaf.starts_with("Items.") && !leaf.ends_with(".lck") && !leaf.ends_with(kJournalSuffix)) {
      fs::copy_file(entry.path(), Scratch("backup/" + leaf));
    }
  }
  // The states from a run of its own: the backup is another write's files.
  const bool sweep = std::getenv("QVD_CRASH_SWEEP") != nullptr;
  const std::string states = Scratch("kept/");
  Reset();
  ASSERT_EQ(RunChild(Op(), Folder(), 0, false, "", "", false, nullptr, states), 0);
  int reached = 0, damaged = 0, refused = 0, done_marked = 0;
  int repaired_neither = 0;
  int killed_repairs = 0;
  int repairs_to_kill = 2;
  std::string neither_faults;
  for (const auto& [point, damages] : Points(states, sweep)) {
    const int k = std::abs(point);
    const bool torn = point < 0;
    Restore(states, StateName(k, torn));
    const std::string journal = ReadText(Journal());
    const bool journaled = journal.size() >= 24 && journal.compare(0, 8, "QVDJOURN") == 0;
    const bool recorded = !CommitRecords(Folder()).empty();
    if (!journaled && !recorded) continue;
    const bool reached_items = journaled && WriteReachedItems();
    // Killed between the done mark and the clearing of the journal: the
    // write finished.
    const std::string head = ReadText(Folder() + "Items.dat").substr(0, 12);
    const uint32_t mark = LoadLE32At(head, 4);
    const bool done = journaled && mark != 0 && (mark & 0xC0000000u) == 0 &&
                      (mark & 0x3FFFFFFFu) == (LoadLE32At(journal, 12) & 0x3FFFFFFFu);
    reached += reached_items;
    done_marked += done;
    for (const Damage damage : damages) {
      if (damage == Damage::CommitRecordDeleted ? !recorded : !journaled) continue;
      const std::string which = Which(k, torn) + ", " + NameOf(damage);
      Restore(states, StateName(k, torn));
      Apply(damage);
      ++damaged;
      const std::string problem = CheckChild(Folder(), Scratch("rows"), Scratch("report"));
      if (damage == Damage::CommitRecordDeleted) {
        // Refused, then for the lost record: one table of the commit may
        // not be served old while another is new.
        if (!problem.empty()) {
          EXPECT_NE(problem.find(kCommitRecordPrefix), std::string::npos) << which << ": " << problem;
        }
      } else if (reached_items || damage == Damage::FilesReplaced) {
        EXPECT_TRUE(problem.starts_with("raised 8961") && problem.find("journal") != std::string::npos)
            << which << ": " << problem;
      }
      if (problem.empty()) {
        const Rows rows = Parse(ReadText(Scratch("rows")));
        EXPECT_TRUE(Acceptable(rows)) << which << ": rows neither before nor after\n" << Serialise(rows);
        if (done) {
          EXPECT_EQ(rows, new_rows_) << which << ": a finished write undone";
        }
      } else {
        EXPECT_TRUE(problem.starts_with("raised 8961")) << which << ": " << problem;
        // Every refusal has a way out: the verification reports it, the
        // repair mends it, and the table opens with rows that verify clean.
        ++refused;
        EXPECT_EQ(RepairChild(Folder(), Scratch("report")), "") << which << ": refused with " << problem;
        EXPECT_EQ(CheckChild(Folder(), Scratch("rows"), Scratch("report")), "") << which << ": after the repair";
        // The repair puts back what the journal's sound images hold, so
        // that no part of the dead write stays (files put over the table
        // by hand are kept as they are: they are not the commit's; a
        // journal deleted leaves nothing to go by).
        const bool judged = damage != Damage::FilesReplaced && damage != Damage::JournalDeleted;
        if (judged && !Acceptable(Parse(ReadText(Scratch("rows"))))) {
          if (++repaired_neither <= 4) neither_faults += which + ", refused with " + problem + "\n";
        }
        // A repair killed at its put-back's first write, then another: the
        // second finds the journal the first set aside and puts it back
        // the same way (the first two refusals that have a journal to go
        // by, three children each).
        if (judged && repairs_to_kill > 0) {
          --repairs_to_kill;
          Restore(states, StateName(k, torn));
          Apply(damage);
          ASSERT_EQ(RepairChild(Folder(), Scratch("report"), 0, Scratch("repair-calls")), "") << which;
          const int put_back = std::atoi(ReadText(Scratch("repair-calls")).c_str());
          if (put_back > 0) {
            ++killed_repairs;
            Restore(states, StateName(k, torn));
            Apply(damage);
            EXPECT_EQ(RepairChild(Folder(), Scratch("report"), put_back), "the repair did not end") << which;
            EXPECT_EQ(RepairChild(Folder(), Scratch("report")), "") << which << ": repaired again";
            EXPECT_EQ(CheckChild(Folder(), Scratch("rows"), Scratch("report")), "") << which << ": repaired again";
            EXPECT_TRUE(Acceptable(Parse(ReadText(Scratch("rows")))))
                << which << ": rows neither before nor after once a repair killed in its put-back was run again\n"
                << ReadText(Scratch("rows"));
          }
        }
      }
      if (::testing::Test::HasFailure()) return;
    }
  }
  std::cout << damaged << " damaged, " << refused << " refused and repaired, " << repaired_neither
            << " with rows of neither state after the repair\n";
  EXPECT_EQ(repaired_neither, 0) << "rows of neither state after the repair:\n" << neither_faults;
  EXPECT_GE(killed_repairs, 1);
  EXPECT_GE(reached, 1);
  EXPECT_GE(damaged, 12);
  EXPECT_GE(refused, 3);
  // Killed between the done mark and the journal's clearing: a kind of
  // state of its own.
  EXPECT_GE(done_marked, 1);
}

INSTANTIATE_TEST_SUITE_P(Tables, JournalDamage,
                         ::testing::Combine(::testing::Values(Operation::Transaction, Operation::TwoTables),
                                            ::testing::Values(size_t{0}, size_t{4096})),
                         [](const ::testing::TestParamInfo<std::tuple<Operation, size_t>>& info) {
                           return std::string(std::get<0>(info.param) == Operation::Transaction ? "OneTable"
                                                                                                : "TwoTables") +
                                  (std::get<1>(info.param) == 0 ? "" : "In4KiBParts");
                         });

// The commit record lost once both tables of the commit are written: the
// opener of Items reads the write mark of Others without its lock. While
// another program holds Others' data file alone the opener cannot tell
// whether that table is finished: it waits and then says the table is
// held (11013), never refusing the commit as unfinished (8961, which a
// repair would act on). Once the file is let go, the commit is done.
TEST_F(CrashCases, ALostCommitRecordWithItsOtherTableHeldAloneWaits) {
  Learn(Operation::TwoTables);
  if (HasFatalFailure()) return;
  const std::string states = Scratch("kept/");
  Reset();
  ASSERT_EQ(RunChild(Operation::TwoTables, Folder(), 0, false, "", "", false, nullptr, states), 0);
  int both_written = 0;
  for (int k = 1; k <= static_cast<int>(calls_.size()); ++k) {
    const std::string files = states + StateName(k, false) + "/files/";
    if (CommitRecords(files).empty() || TableState(files, "Items") != "Gw" || TableState(files, "Others") != "Gw") {
      continue;
    }
    both_written = k;
    break;
  }
  ASSERT_NE(both_written, 0) << "no call leaves both tables written with the record there";
  Restore(states, StateName(both_written, false));
  for (const std::string& record : CommitRecords(Folder())) fs::remove(record);
  const int held = open((Folder() + "Others.dat").c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
  const std::string problem = CheckChild(Folder(), Scratch("rows"), Scratch("report"));
  close(held);
  EXPECT_TRUE(problem.starts_with("raised 11013")) << problem;
  EXPECT_EQ(CheckChild(Folder(), Scratch("rows"), Scratch("report")), "");
  EXPECT_EQ(Parse(ReadText(Scratch("rows"))), new_rows_);
}

// A program that had the table open when another one died in its write:
// its next write rolls the dead writer's journal back first (refused once,
// its rollback dropping what it read in between), and then goes through;
// the table ends with its old or its new rows and the survivor's row.
constexpr int32_t kSurvivorKey = 500;

// The survivor of a writer killed at call `k` of the transaction: it holds
// the table open across the death, then posts a row, trying again after a
// refusal. Its exit code: 0, or 10 + the times it was refused (8961 each);
// any other code: it failed otherwise.
int SurvivorOfAWriterKilledAt(const std::string& folder, int k) {
  Child survivor([&](Child& self) {
    ChildEngine engine;
    TDataDirectory& directory = ChildDirectory(engine, folder);
    auto cursor = ItemsCursor(directory);
    Rows rows;
    if (!ReadTables(directory, rows).empty()) return 3;
    self.Ready();
    self.AwaitGo();
    auto item = NewItem(*cursor, kSurvivorKey, "survivor", 1);
    int refused = 0;
    for (;;) {
      try {
        cursor->AppendRecord(item.data());
        return refused == 0 ? 0 : 10 + refused;
      } catch (const EDUVEZEEngineError& error) {
        if (error.ErrorCode != DUVEZE_HEADERCORRUPT || ++refused > 2) return 5;
      }
    }
  });
  if (!survivor.AwaitReady()) return 6;
  if (RunChild(Operation::Transaction, folder, k, false, "", "") != 128 + SIGKILL) return 7;
  survivor.Go();
  return survivor.Wait();
}

TEST_F(CommitCrash, AProgramWithTheTableOpenRollsBackADeadWritersJournal) {
  Learn(Operation::Transaction);
  if (HasFatalFailure()) return;
  const int n = static_cast<int>(calls_.size());
  for (const int k : {3, n / 2, n - 1}) {
    const std::string which = "killed at call " + std::to_string(k) + " of " + std::to_string(n);
    Reset();
    const int code = SurvivorOfAWriterKilledAt(Folder(), k);
    ASSERT_TRUE(code == 0 || code == 11) << which << ": " << code;
    EXPECT_EQ(CheckChild(Folder(), Scratch("rows"), Scratch("report")), "") << which;
    Rows rows = Parse(ReadText(Scratch("rows")));
    ASSERT_EQ(rows.count(kSurvivorKey), 1u) << which;
    rows.erase(kSurvivorKey);
    EXPECT_TRUE(rows == old_rows_ || rows == new_rows_) << which << "\n" << Serialise(rows);
  }
}

// A writer killed after its journal's first write but before the change
// counter's (the first byte of the table it writes) left the table's files
// as they were: a program that had the table open posts at once, never
// refused, and the table holds the old rows and its row.
TEST_F(CommitCrash, AWriterDeadBeforeItsCounterMovedRefusesNoOtherWrite) {
  Learn(Operation::Transaction);
  if (HasFatalFailure()) return;
  // Calls are 1-based: from the call after the journal's first write up to
  // the counter's write itself (the table's first write).
  const int journal = static_cast<int>(calls_.find(kWrite)) + 1;
  const int counter = static_cast<int>(calls_.find(kWrite, static_cast<size_t>(journal))) + 1;
  ASSERT_GT(counter, journal);
  for (int k = journal + 1; k <= counter; ++k) {
    const std::string which = Which(k, false);
    Reset();
    EXPECT_EQ(SurvivorOfAWriterKilledAt(Folder(), k), 0) << which << ": the survivor was refused or failed";
    EXPECT_EQ(CheckChild(Folder(), Scratch("rows"), Scratch("report")), "") << which;
    Rows rows = Parse(ReadText(Scratch("rows")));
    EXPECT_EQ(rows.count(kSurvivorKey), 1u) << which;
    rows.erase(kSurvivorKey);
    EXPECT_EQ(rows, old_rows_) << which << "\n" << Serialise(rows);
  }
}

// A program that, told to go, takes a read lock of Items, says so, and
// keeps it until told to go again.
std::unique_ptr<Child> ReadLockHolder(const std::string& folder) {
  return std::make_unique<Child>([folder](Child& self) {
    ChildEngine engine;
    TDataDirectory& directory = ChildDirectory(engine, folder);
    self.AwaitGo();
    if (!directory.Locks()->GetTableLocks("Items").ReadLock()) return 3;
    self.Ready();
    self.AwaitGo();
    return 0;
  });
}

// A reader that finds a dead writer's half write but cannot have the write
// lock to roll it back (another program holds a read lock) raises the
// lock's error rather than read; once the lock is free it rolls back and
// reads the old rows.
TEST_F(CommitCrash, AReaderThatCannotRollBackRaisesTheLockError) {
  Learn(Operation::Transaction);
  if (HasFatalFailure()) return;
  const std::string folder = Folder();
  const std::string rows_file = Scratch("rows"), report = Scratch("report");
  const int k = AfterTheCounterMoved();
  Reset();
  auto blocker = ReadLockHolder(folder);
  Child reader([&](Child& self) {
    ChildEngine engine;
    TDataDirectory& directory = ChildDirectory(engine, folder);
    directory.Session().SetStrictChangeDetection(true);
    auto held = ItemsCursor(directory);
    Rows rows;
    if (!ReadTables(directory, rows).empty()) return 3;
    self.Ready();
    self.AwaitGo();
    uint16_t code = 0;
    rows.clear();
    try {
      ReadTables(directory, rows);
    } catch (const EDUVEZEEngineError& error) {
      code = error.ErrorCode;
    }
    WriteText(report, std::to_string(code));
    self.Ready();
    self.AwaitGo();
    rows.clear();
    const std::string problem = ReadTables(directory, rows);
    WriteText(rows_file, Serialise(rows));
    return problem.empty() ? 0 : 4;
  });
  ASSERT_TRUE(reader.AwaitReady());
  ASSERT_EQ(RunChild(Operation::Transaction, folder, k, false, "", ""), 128 + SIGKILL) << Which(k, false);
  blocker->Go();
  ASSERT_TRUE(blocker->AwaitReady());
  reader.Go();
  ASSERT_TRUE(reader.AwaitReady());
  EXPECT_EQ(ReadText(report), std::to_string(DUVEZE_WRITELOCK)) << Which(k, false);
  blocker->Go();
  ASSERT_EQ(blocker->Wait(), 0);
  reader.Go();
  ASSERT_EQ(reader.Wait(), 0);
  EXPECT_EQ(Parse(ReadText(rows_file)), old_rows_) << Which(k, false);
}

// Several programs with the table open find a dead writer's moved counter
// at once, all waiting for the write lock (another program's read lock
// keeps it from them for a while). The first to get it rolls the write
// back and goes on reading, keeping its read lock long after; the others
// find nothing left to roll back and read as well, rather than wait for
// the write lock until they give up.
TEST_F(CommitCrash, ReadersFindingADeadWriterAtOnceAllRead) {
  Learn(Operation::Transaction);
  if (HasFatalFailure()) return;
  constexpr int kReaders = 3;
  const std::string folder = Folder();
  const int k = AfterTheCounterMoved();
  Reset();
  auto blocker = ReadLockHolder(folder);
  std::vector<std::unique_ptr<Child>> readers;
  for (int r = 0; r < kReaders; ++r) {
    const std::string rows_file = Scratch("rows" + std::to_string(r)), report = Scratch("report" + std::to_string(r));
    readers.push_back(std::make_unique<Child>([&folder, rows_file, report](Child& self) {
      // Says ready again at the first lock refused after the go: the reader
      // waits for the write lock then.
      std::atomic<bool> going{false};
      platform::testing::LockRefusals refusals([&] {
        if (going.exchange(false)) self.Ready();
      });
      ChildEngine engine;
      std::string problem;
      Rows rows;
      std::unique_ptr<TDataCursor> held;
      try {
        TDataDirectory& directory = ChildDirectory(engine, folder);
        // A wait for the write lock far longer than the blocker holds its
        // own after the readers wait (at least 6 s); a reader that waited
        // for it while the others hold their read locks (until every reader
        // has read) would give up.
        engine->TableWriteLockRetryCount = 6000;  // 1 ms apart
        directory.Session().SetStrictChangeDetection(true);
        held = ItemsCursor(directory);
        if (!ReadTables(directory, rows).empty()) return 3;
        self.Ready();
        self.AwaitGo();
        going = true;
        // The read lock kept from the first read on.
        held->HoldReadLock = 1;
        std::vector<uint8_t> record(held->RecordSize());
        held->SetToBegin();
        held->GetNextRecord(record.data());
        rows.clear();
        problem = ReadTables(directory, rows);
      } catch (const EDUVEZEEngineError& error) {
        problem = Raised(error);
      }
      going = false;
      WriteRead(rows, problem, rows_file, report);
      self.Ready();
      self.AwaitGo();  // holding the read lock on until every reader has read
      return 0;
    }));
  }
  for (auto& reader : readers) ASSERT_TRUE(reader->AwaitReady());
  ASSERT_EQ(RunChild(Operation::Transaction, folder, k, false, "", ""), 128 + SIGKILL) << Which(k, false);
  blocker->Go();
  ASSERT_TRUE(blocker->AwaitReady());
  // Every reader waits for the write lock before the blocker lets go.
  for (auto& reader : readers) reader->Go();
  for (auto& reader : readers) ASSERT_TRUE(reader->AwaitReady());
  blocker->Go();
  ASSERT_EQ(blocker->Wait(), 0);
  for (int r = 0; r < kReaders; ++r) {
    ASSERT_TRUE(readers[static_cast<size_t>(r)]->AwaitReady());
    EXPECT_EQ(ReadText(Scratch("report" + std::to_string(r))), "") << "reader " << r;
    EXPECT_EQ(Parse(ReadText(Scratch("rows" + std::to_string(r)))), old_rows_) << "reader " << r;
  }
  for (auto& reader : readers) reader->Go();
  for (auto& reader : readers) EXPECT_EQ(reader->Wait(), 0);
}

// Two rows whose counts sum to kTotal, moved between by transactions of one
// process while two others read both rows in one read window, over and
// over, with strict change detection (each read meets the last commit):
// every read under one holding of the window's byte sees the sum whole. The
// writer commits until each reader has seen several versions of the pair,
// however slow the machine.
TEST(CommitReaders, NeverSeePartOfACommit) {
  constexpr int32_t kTotal = 1000;
  constexpr int kReaders = 2;
  constexpr int kVersions = 8;  // seen by each reader before the writer stops
  // What the children report as they go, in memory the forks share.
  struct Progress {
    std::atomic<bool> stop;
    std::atomic<int> commits;
    std::atomic<int> versions[kReaders];  // distinct amounts of row 1 each reader saw
  };
  platform::testing::SharedPage<Progress> shared;
  Progress& progress = *shared;
  platform::testing::TempDir dir;
  const std::string folder = dir.path() + "/";
  {
    ChildEngine engine;
    TDataDirectory& directory = ChildDirectory(engine, folder);
    MakeItems(directory, "Items", true);
    auto cursor = ItemsCursor(directory);
    for (int32_t key : {1, 2}) {
      auto item = NewItem(*cursor, key, "pair", key == 1 ? kTotal : 0);
      cursor->AppendRecord(item.data());
    }
    // Rows beside them, so that the pair's units are not the only ones.
    for (int32_t key = 3; key < 40; ++key) {
      auto item = NewItem(*cursor, key, "other", key);
      cursor->AppendRecord(item.data());
    }
  }
  auto writer = std::make_unique<Child>([&](Child&) {
    ChildEngine engine;
    TDataDirectory& directory = ChildDirectory(engine, folder);
    auto cursor = ItemsCursor(directory);
    std::vector<uint8_t> a(cursor->RecordSize()), b(cursor->RecordSize());
    for (int32_t step = 1; !progress.stop.load(); ++step) {
      try {
        directory.StartTransaction(false, std::vector<std::string>{"Items"});
        if (!FindKey(*cursor, a, 1) || !FindKey(*cursor, b, 2)) {
          progress.stop = true;
          return 3;
        }
        const int32_t amount = step % 17 + 1;
        int32_t from = IntOf(*cursor, a, 3) - amount, to = IntOf(*cursor, b, 3) + amount;
        if (from < 0) std::swap(from, to);
        FindKey(*cursor, a, 1);
        cursor->SetFieldData(3, a.data(), &from, false);
        cursor->ModifyRecord(a.data());
        FindKey(*cursor, b, 2);
        cursor->SetFieldData(3, b.data(), &to, false);
        cursor->ModifyRecord(b.data());
        // A row appended in between, so that the commit grows the files.
        auto item = NewItem(*cursor, 1000 + step, "grown", step);
        cursor->AppendRecord(item.data());
        directory.Commit(false, true, false);
        ++progress.commits;
      } catch (const EDUVEZEEngineError&) {
        // A lock refused while the readers hold theirs: tried again.
        if (directory.InTransaction) directory.Rollback(false);
      }
    }
    return progress.commits.load() > 0 ? 0 : 4;
  });
  std::vector<std::unique_ptr<Child>> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.push_back(std::make_unique<Child>([&, r](Child&) {
      ChildEngine engine;
      TDataDirectory& directory = ChildDirectory(engine, folder);
      directory.Session().SetStrictChangeDetection(true);
      auto cursor = ItemsCursor(directory);
      std::vector<uint8_t> record(cursor->RecordSize());
      std::set<int32_t> seen;
      while (!progress.stop.load()) {
        try {
          int32_t sum = 0, first = 0;
          int found = 0;
          const uint32_t retakes = cursor->Table()->ReadWindowRetakes();
          {
            TReadLockWindow window;
            window.Add(*cursor);
            cursor->SwitchIndex(0);
            cursor->SetToBegin();
            for (int i = 0; i < 2 && cursor->GetNextRecord(record.data()) == 0; ++i) {
              const int32_t count = IntOf(*cursor, record, 3);
              if (i == 0) first = count;
              sum += count;
              ++found;
            }
          }
          // A window that gave its byte back for a writer between the two
          // rows may read them from two commits: no whole read, not counted.
          if (cursor->Table()->ReadWindowRetakes() != retakes) continue;
          if (found != 2 || sum != kTotal) {
            progress.stop = true;
            return 2;
          }
          seen.insert(first);
          progress.versions[r] = static_cast<int>(seen.size());
        } catch (const EDUVEZEEngineError&) {
          // A lock refused while the writer commits: read again.
        }
      }
      return 0;
    }));
  }
  // Each reader has met commits; or a child stopped on a fault, or the
  // deadline passed.
  const bool met = platform::testing::WaitUntil([&] {
    if (progress.stop.load()) return true;
    for (const auto& versions : progress.versions) {
      if (versions.load() < kVersions) return false;
    }
    return true;
  });
  progress.stop = true;
  // What a child's exit code says.
  const auto meaning = [](int code) -> std::string {
    switch (code) {
      case 2: return "a read saw part of a commit";
      case 3: return "the writer found no row to change";
      case 4: return "the writer made no commit";
      default: return "the child failed";
    }
  };
  for (auto& reader : readers) {
    const int code = reader->Wait();
    EXPECT_EQ(code, 0) << code << ": " << meaning(code);
  }
  const int code = writer->Wait();
  EXPECT_EQ(code, 0) << code << ": " << meaning(code);
  EXPECT_TRUE(met) << "versions seen by the readers: " << progress.versions[0].load() << ", "
                   << progress.versions[1].load() << " of " << progress.commits.load() << " commits";
}

}  // namespace
}  // namespace engine::testing
