// A server and local programs sharing one database folder: a local process
// updates rows with memos in a loop while remote clients read the same
// table through a server of this process, or while another local process
// of several sessions reads and updates it. Afterwards, with every writer
// gone, an engine of its own reads every row's memo: each must be the memo
// its row's value was written with, and verification finds nothing. The
// local writers run in child processes (this executable run again, its
// role named by an environment variable), so that their locks are those
// of another process.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "engine/cursors/data_cursor.h"
#include "engine/foundation/errors/engine_error.h"
#include "engine/server/tests/remote_test_support.h"
#include "engine/server/tests/server_fixture.h"
#include "engine/sql/query_statement.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_session.h"
#include "platform/byte_order.h"
#include "platform/testing/temp_dir.h"

extern char** environ;

namespace engine::server_test {
namespace {

namespace fs = std::filesystem;

// "writer DIR KIND MS SESSIONS OUT LOCKFILE": updates the table of DIR
// (the statements of Updates KIND) for MS milliseconds from SESSIONS
// sessions of one engine (one thread each) whose locks lie in LOCKFILE,
// then writes one line to the descriptor OUT ("statements N" and each
// error code met with its count) and exits.
constexpr const char* kChildRoleVariable = "QVD_SHARED_FOLDER_CHILD";

constexpr int kRows = 60;
constexpr int kRowsPerUpdate = 21;

// The memo a row holds for its value `v`: 300 to 5,300 letters, a function
// of `v` alone, so that any row can be checked on its own.
std::string MemoOf(int v) {
  const size_t size = 300 + static_cast<size_t>((static_cast<unsigned>(v) * 7919u) % 5001u);
  std::string memo(size, ' ');
  for (size_t i = 0; i < size; ++i) memo[i] = static_cast<char>('a' + (static_cast<unsigned>(v) + i * 7u) % 26u);
  return memo;
}

// Error codes counted by code.
using Codes = std::map<uint16_t, int>;

std::string CodesText(const Codes& codes) {
  std::string text;
  for (const auto& [code, count] : codes) text += " " + std::to_string(code) + "x" + std::to_string(count);
  return text.empty() ? " none" : text;
}

// A refusal after the lock retries ran out: a busy machine, no fault.
bool LockRefusal(uint16_t code) { return code >= 10221 && code <= 10258; }

// Runs `sql` in a fresh statement; the rows of a result are walked. The
// error code, or 0.
uint16_t RunSql(TDataDirectory& directory, const std::string& sql) {
  try {
    TQueryStatement statement(directory);
    statement.Prepare(sql);
    TDataCursor* result = nullptr;
    std::string plan;
    statement.Execute(result, {}, {}, {}, false, plan);
    if (result != nullptr) {
      std::vector<uint8_t> record(result->RecordSize());
      result->SetToBegin();
      while (result->GetNextRecord(record.data()) == 0) {
      }
    }
  } catch (const EDUVEZEEngineError& error) {
    return error.ErrorCode;
  }
  return 0;
}

// Walks the table `w` with a cursor of its own; the error code, or 0.
uint16_t Walk(TDataDirectory& directory) {
  try {
    TDataCursor cursor(directory, false);
    cursor.SetTableName("w");
    cursor.OpenCursor(false);
    std::vector<uint8_t> record(cursor.RecordSize());
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record.data()) == 0) {
    }
    cursor.CloseCursor(false);
  } catch (const EDUVEZEEngineError& error) {
    return error.ErrorCode;
  }
  return 0;
}

// What a writer's loop runs.
enum class Updates {
  kMemos,    // rows `first` .. first + 20 of w get value `v` and its memo
  kCounter,  // every row of w counts one up
};

std::string UpdateOf(Updates kind, int first, int v) {
  if (kind == Updates::kCounter) return "UPDATE w SET v = v + 1";
  return "UPDATE w SET v = " + std::to_string(v) + ", m = '" + MemoOf(v) + "' WHERE a >= " + std::to_string(first) +
         " AND a <= " + std::to_string(first + kRowsPerUpdate - 1);
}

// An engine of this process that stands for a program of its own: its
// locks exclude every other engine's, as another process's would, when
// they lie in one lock file (`lock_file` in each folder).
class LocalEngine {
 public:
  explicit LocalEngine(const char* lock_file = "duveze.lck") {
    UseDataSessions(engine_);
    engine_.Startup(lock_file);
  }
  ~LocalEngine() {
    for (auto& [session, directory] : open_) session->CloseDirectory(directory, true);
    for (auto& [session, directory] : open_) engine_.RemoveSession(session);
    engine_.Shutdown();
  }
  TDataDirectory& Directory(const std::string& folder) {
    TDataSession& session = engine_.AddSession();
    TDataDirectory& directory = session.OpenDirectory("Local", folder, false, false, false);
    open_.emplace_back(&session, &directory);
    return directory;
  }

 private:
  TDataEngine engine_;
  std::vector<std::pair<TDataSession*, TDataDirectory*>> open_;
};

// `sessions` threads of one engine, each with a session of its own, update
// the table in turns of rows until `deadline`; thread t starts at a row of
// its own and writes values of its own, so that rows overlap between them.
Codes UpdateLoop(const std::string& folder, Updates kind, int sessions,
                 std::chrono::steady_clock::time_point deadline, int value_base, int* statements,
                 const char* lock_file = "duveze.lck") {
  LocalEngine engine(lock_file);
  std::vector<TDataDirectory*> directories;
  for (int s = 0; s < sessions; ++s) directories.push_back(&engine.Directory(folder));
  std::vector<Codes> codes(sessions);
  std::vector<int> counts(sessions, 0);
  std::vector<std::thread> threads;
  for (int s = 0; s < sessions; ++s) {
    threads.emplace_back([&, s] {
      for (int i = 0; std::chrono::steady_clock::now() < deadline; ++i) {
        const int first = 1 + (i * 13 + s * 20) % (kRows - kRowsPerUpdate + 1);
        const int v = value_base + s * 1000000 + i;
        if (const uint16_t code = RunSql(*directories[s], UpdateOf(kind, first, v))) ++codes[s][code];
        ++counts[s];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  Codes all;
  for (const Codes& c : codes) {
    for (const auto& [code, count] : c) all[code] += count;
  }
  for (int count : counts) *statements += count;
  return all;
}

[[noreturn]] void WriteAsChild(const std::string& folder, Updates kind, int ms, int sessions, int out_fd,
                               const char* lock_file) {
  int statements = 0;
  const Codes codes =
      UpdateLoop(folder, kind, sessions, std::chrono::steady_clock::now() + std::chrono::milliseconds(ms), 1000,
                 &statements, lock_file);
  std::string line = "statements " + std::to_string(statements);
  for (const auto& [code, count] : codes) line += " " + std::to_string(code) + " " + std::to_string(count);
  line += "\n";
  ssize_t put = ::write(out_fd, line.data(), line.size());
  ::_exit(put == static_cast<ssize_t>(line.size()) ? 0 : 4);
}

class ChildRole : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* role = std::getenv(kChildRoleVariable);
    if (role == nullptr) return;
    char kind[16] = {};
    char folder[4096] = {};
    char lock_file[256] = {};
    int updates = 0, ms = 0, sessions = 0, out = -1;
    if (std::sscanf(role, "%15s %4095s %d %d %d %d %255s", kind, folder, &updates, &ms, &sessions, &out, lock_file) !=
        7) {
      ::_exit(3);
    }
    if (std::strcmp(kind, "writer") == 0) {
      WriteAsChild(folder, static_cast<Updates>(updates), ms, sessions, out, lock_file);
    }
    ::_exit(3);
  }
};

[[maybe_unused]] ::testing::Environment* const child_role = ::testing::AddGlobalTestEnvironment(new ChildRole);

// A writer process: this executable run again in the writer role. The
// environment is built before the fork: the child only calls what is safe
// after a fork in a process with threads.
class WriterProcess {
 public:
  WriterProcess(const std::string& folder, Updates kind, int ms, int sessions, const char* lock_file = "duveze.lck") {
    int pipe_fds[2];
    EXPECT_EQ(::pipe(pipe_fds), 0);
    std::vector<std::string> variables;
    for (char** v = environ; *v != nullptr; ++v) {
      const std::string_view variable(*v);
      if (variable.starts_with("GTEST_") || variable.starts_with(kChildRoleVariable)) continue;
      variables.emplace_back(variable);
    }
    variables.push_back(std::string(kChildRoleVariable) + "=writer " + folder + " " +
                        std::to_string(static_cast<int>(kind)) + " " + std::to_string(ms) + " " +
                        std::to_string(sessions) + " " + std::to_string(pipe_fds[1]) + " " + lock_file);
    std::vector<char*> envp;
    for (std::string& v : variables) envp.push_back(v.data());
    envp.push_back(nullptr);
    char program[] = "/proc/self/exe";
    char filter[] = "--gtest_filter=SharedFolderTest.*";  // environments set up only when a test runs
    char* argv[] = {program, filter, nullptr};
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(pipe_fds[0]);
      const int null = ::open("/dev/null", O_WRONLY);
      if (null >= 0) ::dup2(null, STDOUT_FILENO);
      ::execve(program, argv, envp.data());
      ::_exit(127);
    }
    ::close(pipe_fds[1]);
    out_ = pipe_fds[0];
  }
  ~WriterProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
  }
  // Whether the writer has not ended yet (its exit is left for Finish).
  bool Running() const {
    siginfo_t info{};
    return pid_ > 0 && ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == 0;
  }

  // Waits for the writer's end (its line, then its exit); false when it did
  // not end within `patience` or did not exit normally.
  bool Finish(std::chrono::milliseconds patience) {
    std::string line;
    char c = 0;
    const auto give_up = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < give_up) {
      const ssize_t got = ::read(out_, &c, 1);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0 || c == '\n') break;
      line.push_back(c);
    }
    int status = 0;
    const bool ended = ServerFixture::Eventually([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; });
    if (ended) pid_ = -1;
    if (!ended || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
    int statements = 0;
    int at = 0;
    if (std::sscanf(line.c_str(), "statements %d%n", &statements, &at) != 1) return false;
    statements_ = statements;
    const char* rest = line.c_str() + at;
    int code = 0, count = 0, used = 0;
    while (std::sscanf(rest, " %d %d%n", &code, &count, &used) == 2) {
      codes_[static_cast<uint16_t>(code)] += count;
      rest += used;
    }
    return true;
  }
  int Statements() const { return statements_; }
  const Codes& Errors() const { return codes_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int statements_ = 0;
  Codes codes_;
};

// How long the writers run: long enough for thousands of commits to meet
// the readers, short enough for the suite.
constexpr auto kWriteTime = std::chrono::milliseconds(2500);

void MakeTable(const std::string& folder) {
  fs::create_directories(folder);
  LocalEngine engine;
  TDataDirectory& directory = engine.Directory(folder);
  ASSERT_EQ(RunSql(directory, "CREATE TABLE w (a INTEGER, v INTEGER, m MEMO, PRIMARY KEY (a))"), 0);
  for (int a = 1; a <= kRows; ++a) {
    ASSERT_EQ(RunSql(directory, "INSERT INTO w VALUES (" + std::to_string(a) + ", " + std::to_string(a) + ", '" +
                                 MemoOf(a) + "')"),
              0);
  }
}

// What a fresh engine finds in the table: one line per row whose memo
// cannot be read or is not its value's, and each verification finding.
std::vector<std::string> Damage(const std::string& folder) {
  std::vector<std::string> lines;
  LocalEngine engine;
  TDataDirectory& directory = engine.Directory(folder);
  try {
    TDataCursor cursor(directory, false);
    cursor.SetTableName("w");
    cursor.OpenCursor(false);
    // The fields in the order the table was made with.
    const uint16_t a_field = 1, v_field = 2, m_field = 3;
    std::vector<uint8_t> record(cursor.RecordSize());
    int rows = 0;
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record.data()) == 0) {
      ++rows;
      const int a = static_cast<int32_t>(platform::LoadLE32(record.data() + cursor.GetFieldDesc(a_field).Definition.Offset() + 1));
      const int v = static_cast<int32_t>(platform::LoadLE32(record.data() + cursor.GetFieldDesc(v_field).Definition.Offset() + 1));
      try {
        cursor.OpenBlob(m_field, record.data(), false, 0, false);
        std::string memo(cursor.GetBlobSize(m_field, record.data()), '\0');
        if (!memo.empty()) cursor.GetBlob(m_field, record.data(), 0, static_cast<uint32_t>(memo.size()), memo.data());
        cursor.FreeBlob(m_field, record.data(), false);
        if (memo != MemoOf(v)) lines.push_back("row " + std::to_string(a) + ": memo not of its value");
      } catch (const EDUVEZEEngineError& error) {
        lines.push_back("row " + std::to_string(a) + ": memo error " + std::to_string(error.ErrorCode));
        cursor.FreeBlob(m_field, record.data(), false);
      }
    }
    cursor.CloseCursor(false);
    if (rows != kRows) lines.push_back("rows " + std::to_string(rows));
  } catch (const EDUVEZEEngineError& error) {
    lines.push_back("read error " + std::to_string(error.ErrorCode) + " " + error.ContextMessage);
  }
  try {
    TDataCursor check(directory, false);
    check.SetTableName("w");
    check.Exclusive = true;
    check.SetLogEvent(
        [](void* data, const std::string& text) {
          if (text.starts_with("Verification of table ")) return;
          static_cast<std::vector<std::string>*>(data)->push_back("verify: " + text);
        },
        &lines);
    if (!check.RepairTable(true, false, false, false, false)) lines.push_back("verify: not sound");
  } catch (const EDUVEZEEngineError& error) {
    lines.push_back("verify error " + std::to_string(error.ErrorCode) + " " + error.ContextMessage);
  }
  return lines;
}

// Error codes other than refusals after the lock retries.
Codes Faults(const Codes& codes) {
  Codes faults;
  for (const auto& [code, count] : codes) {
    if (!LockRefusal(code)) faults[code] = count;
  }
  return faults;
}

class SharedFolderServerTest : public ServerFixture {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    // Apart from the server's folder, which its end removes.
    folder_ = scratch_ / "sales";
    AddSalesDatabase(server_->Configuration(), folder_);
    MakeTable(folder_);
  }

  // Two clients read the table through the server until `writer` ends,
  // one with a SELECT without the memo, one walking a cursor; what each
  // met goes to `codes` and `reads`. Whether the writer ended normally.
  bool ReadRemotelyWhile(WriterProcess& writer, std::vector<Codes>& codes, std::vector<int>& reads) {
    codes.assign(2, {});
    reads.assign(2, 0);
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    for (int r = 0; r < 2; ++r) {
      readers.emplace_back([&, r] {
        ClientEngine client;
        TDataSession& session = client.LoggedIn(port_, r == 0 ? "bob" : "carol", r == 0 ? "pass" : "word");
        TDataDirectory& directory = session.OpenDirectory("Sales", "", false, false, false);
        while (!stop) {
          const uint16_t code = r == 0 ? RunSql(directory, "SELECT a, v FROM w") : Walk(directory);
          if (code != 0) ++codes[r][code];
          ++reads[r];
        }
        session.CloseDirectory(&directory, true);
      });
    }
    const bool finished = writer.Finish(kWriteTime + kPatience);
    stop = true;
    for (std::thread& reader : readers) reader.join();
    return finished;
  }

  platform::testing::TempDir scratch_;
  std::string folder_;
};

// A local writer updates rows and their memos while two clients read the
// table through the server: nobody meets a damaged table, and afterwards
// every memo is its row's.
TEST_F(SharedFolderServerTest, RemoteReadersBesideALocalWriterLeaveEveryMemo) {
  WriterProcess writer(folder_, Updates::kMemos, static_cast<int>(kWriteTime.count()), 1);
  std::vector<Codes> reader_codes;
  std::vector<int> reads;
  ASSERT_TRUE(ReadRemotelyWhile(writer, reader_codes, reads));
  EXPECT_GT(writer.Statements(), 0);
  EXPECT_EQ(CodesText(Faults(writer.Errors())), " none") << writer.Statements() << " updates";
  for (int r = 0; r < 2; ++r) EXPECT_EQ(CodesText(Faults(reader_codes[r])), " none") << reads[r] << " reads";
  StopServer();
  EXPECT_EQ(Damage(folder_), std::vector<std::string>{});
}

// The same with a writer whose engine keeps its table locks in another
// lock file than the server's, so that the two never meet on a table's
// write lock (a setup the documentation asks users to avoid): what either
// side meets is its own affair, but no open of the server takes the live
// writer's journal for a dead writer's and rolls it back under it, and
// afterwards every memo is its row's.
TEST_F(SharedFolderServerTest, RemoteReadersBesideAWriterOfAnotherLockFileLeaveEveryMemo) {
  WriterProcess writer(folder_, Updates::kMemos, static_cast<int>(kWriteTime.count()), 1, "other.lck");
  std::vector<Codes> reader_codes;
  std::vector<int> reads;
  ASSERT_TRUE(ReadRemotelyWhile(writer, reader_codes, reads));
  EXPECT_GT(writer.Statements(), 0);
  StopServer();
  EXPECT_EQ(Damage(folder_), std::vector<std::string>{})
      << writer.Statements() << " updates, writer met" << CodesText(writer.Errors()) << ", readers met"
      << CodesText(reader_codes[0]) << " and" << CodesText(reader_codes[1]);
}

// Two local processes, each with several sessions updating the rows at
// once (the second also reading), leave every memo its row's.
TEST(SharedFolderTest, TwoProcessesOfSeveralSessionsLeaveEveryMemo) {
  platform::testing::TempDir scratch;
  const std::string folder = scratch / "shared";
  MakeTable(folder);
  WriterProcess writer(folder, Updates::kMemos, static_cast<int>(kWriteTime.count()), 3);
  std::atomic<bool> stop{false};
  Codes reader_codes;
  std::thread reader([&] {
    LocalEngine engine;
    TDataDirectory& first = engine.Directory(folder);
    TDataDirectory& second = engine.Directory(folder);
    while (!stop) {
      if (const uint16_t code = RunSql(first, "SELECT a, v FROM w")) ++reader_codes[code];
      if (const uint16_t code = Walk(second)) ++reader_codes[code];
    }
  });
  int statements = 0;
  const Codes local_codes =
      UpdateLoop(folder, Updates::kMemos, 2, std::chrono::steady_clock::now() + kWriteTime, 5000000, &statements);
  const bool finished = writer.Finish(kWriteTime + kPatience);
  stop = true;
  reader.join();
  ASSERT_TRUE(finished);
  EXPECT_EQ(CodesText(Faults(writer.Errors())), " none") << writer.Statements() << " updates";
  EXPECT_EQ(CodesText(Faults(local_codes)), " none") << statements << " updates";
  EXPECT_EQ(CodesText(Faults(reader_codes)), " none");
  EXPECT_EQ(Damage(folder), std::vector<std::string>{});
}

// Plain SELECTs of another process while a writer commits over and over:
// none fails, also while the writer's table closes and deletes its
// cleared journal, or makes it again, at the moment a SELECT looks for it.
TEST(SharedFolderTest, SelectsBesideACommittingWriterNeverFail) {
  platform::testing::TempDir scratch;
  const std::string folder = scratch / "counted";
  MakeTable(folder);
  WriterProcess writer(folder, Updates::kCounter, static_cast<int>(kWriteTime.count()), 1);
  Codes codes;
  int selects = 0;
  {
    LocalEngine engine;
    TDataDirectory& directory = engine.Directory(folder);
    while (writer.Running()) {
      if (const uint16_t code = RunSql(directory, "SELECT a, v FROM w WHERE a > 0")) ++codes[code];
      ++selects;
    }
  }
  ASSERT_TRUE(writer.Finish(kPatience));
  EXPECT_GT(writer.Statements(), 0);
  EXPECT_EQ(CodesText(writer.Errors()), " none") << writer.Statements() << " updates";
  EXPECT_EQ(CodesText(codes), " none") << selects << " selects";
}

}  // namespace
}  // namespace engine::server_test
