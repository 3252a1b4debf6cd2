/*
 * Exercises the engine's file registry for files on disk and files kept in memory, through the
 * engine's own calls and through TEngineFile objects. A table of scenarios drives RunScenario,
 * which turns each Step into one engine call and compares the result. Later tests check what such
 * a table can't express: file contents, registry counts, error names and a run with many threads.
 * Both kinds of file go through the same calls, told apart by a flag. Opens and creates give a
 * positive handle or a negated error code, so one integer carries both outcomes.
 */
#include "engine/foundation/io/file_registry.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <memory>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "engine/foundation/io/base_file.h"
#include "engine/foundation/core/data_engine.h"
#include "engine/foundation/io/engine_file.h"
#include "platform/file.h"
#include "platform/last_error.h"
#include "platform/testing/fault_file_system.h"
#include "platform/testing/temp_dir.h"

namespace engine {
namespace {

using platform::testing::Fault;
using platform::testing::kFlushOp;
using platform::testing::kMoveOverOp;
using platform::testing::TempDir;

constexpr int32_t kOk = 0;
// Negated because a successful open or create returns a handle above zero, so a failure can't be
// mistaken for one. This one code stands for sharing conflicts, for a rename onto a name already
// taken and for a read-only replace target.
constexpr int32_t kInUse = -static_cast<int32_t>(DUVEZE_OSEACCES);
constexpr int32_t kMissing = -static_cast<int32_t>(DUVEZE_OSENOENT);

// One step of a registry scenario. Opens and creates keep their handle in a
// numbered slot; Close closes a slot. `expect` is kOk (a handle or 0) or the
// negated code; for Exists, 1 or 0.
enum class Op { kCreate, kCreateTemporary, kOpen, kOpenExclusive, kClose, kRename, kReplace, kDelete, kExists };
struct Step {
  Op op;
  std::string name;
  // Rename, Replace, Delete and Exists work by name and carry -1 here; RunScenario reads the slot
  // just for opens, creates and closes.
  int slot;
  int32_t expect;
  std::string to;
};
Step Create(const std::string& name, int slot, int32_t expect = kOk) { return {Op::kCreate, name, slot, expect, ""}; }
Step CreateTemporary(const std::string& name, int slot) { return {Op::kCreateTemporary, name, slot, kOk, ""}; }
Step Open(const std::string& name, int slot, int32_t expect = kOk) { return {Op::kOpen, name, slot, expect, ""}; }
Step OpenExclusive(const std::string& name, int slot, int32_t expect = kOk) {
  return {Op::kOpenExclusive, name, slot, expect, ""};
}
Step Close(int slot) { return {Op::kClose, "", slot, kOk, ""}; }
Step Rename(const std::string& name, const std::string& to, int32_t expect) {
  return {Op::kRename, name, -1, expect, to};
}
// The first name is the source whose bytes survive, the second the name they end up under; the
// target travels in `to`, as the new name of a rename does.
Step Replace(const std::string& name, const std::string& target, int32_t expect) {
  return {Op::kReplace, name, -1, expect, target};
}
Step Delete(const std::string& name, int32_t expect) { return {Op::kDelete, name, -1, expect, ""}; }
Step Exists(const std::string& name, bool expect) { return {Op::kExists, name, -1, expect ? 1 : 0, ""}; }

// The two flags say which registries the steps hold for. A scenario with both set runs twice, each
// time from an empty directory and a new engine.
struct Scenario {
  const char* title;
  bool physical;
  bool in_memory;
  std::vector<Step> steps;
};

// Plays the steps in order against a fresh engine. Successful opens and creates are kept in
// `slots` until a Close step or the end of the run, so later steps meet exactly the handles the
// scenario left open.
void RunScenario(const Scenario& scenario, bool in_memory) {
  TempDir dir;
  TDataEngine engine;
  // Scenario names are bare, and this gives them their place: "a" becomes MEM\a in memory, or a
  // path inside the temporary directory on disk.
  auto path = [&](const std::string& name) { return in_memory ? "MEM\\" + name : dir / name; };
  struct Held {
    std::shared_ptr<TBaseFile> file;
    int32_t handle = 0;
  };
  // Keyed by the scenario's slot number. A slot may be filled again after its Close, and a step
  // expected to fail stores nothing, so its slot number stays free for a later open.
  std::map<int, Held> slots;
  for (size_t i = 0; i < scenario.steps.size(); ++i) {
    const Step& step = scenario.steps[i];
    SCOPED_TRACE(testing::Message() << scenario.title << (in_memory ? " (in memory)" : " (physical)") << ", step "
                                    << i);
    int32_t result = 0;
    Held held;
    bool read_only = false, attribute = false;
    switch (step.op) {
      case Op::kCreate:
      case Op::kCreateTemporary:
        result = engine.CreateFile(path(step.name), in_memory, held.file, step.op == Op::kCreateTemporary, false);
        break;
      case Op::kOpen:
      case Op::kOpenExclusive:
        result = engine.OpenFile(path(step.name), in_memory, held.file, attribute, read_only,
                                 step.op == Op::kOpenExclusive, false, false);
        break;
      case Op::kClose:
        // The slot must have been filled by an earlier successful step: indexing an absent one
        // would make an entry with a null file and handle 0, and the close would then report an
        // error.
        result = engine.CloseFile(slots[step.slot].file.get(), in_memory, slots[step.slot].handle);
        // Dropped here so that the clean-up loop at the end doesn't close the same handle a second
        // time.
        slots.erase(step.slot);
        break;
      case Op::kRename:
        result = engine.RenameFile(path(step.name), in_memory, path(step.to));
        break;
      case Op::kReplace:
        result = engine.ReplaceFile(path(step.name), in_memory, path(step.to));
        break;
      case Op::kDelete:
        result = engine.DeleteFile(path(step.name), in_memory);
        break;
      case Op::kExists:
        result = engine.FileExists(path(step.name), in_memory) ? 1 : 0;
        break;
    }
    // Handle-giving steps need their own comparison: kOk stands for some positive handle rather
    // than for the value 0, so equality is used only when a failure is expected.
    if (step.op == Op::kCreate || step.op == Op::kCreateTemporary || step.op == Op::kOpen ||
        step.op == Op::kOpenExclusive) {
      if (step.expect == kOk) {
        // A fatal failure leaves this run alone, since the steps after it depend on the handle;
        // the caller goes on with its next scenario.
        ASSERT_GT(result, 0);
        held.handle = result;
        slots[step.slot] = held;
      } else {
        EXPECT_EQ(result, step.expect);
      }
    } else {
      EXPECT_EQ(result, step.expect);
    }
  }
  // Many scenarios end with handles still open on purpose, to show that the last open worked. They
  // are released before the engine and the temporary directory go out of scope.
  for (auto& [slot, held] : slots) engine.CloseFile(held.file.get(), in_memory, held.handle);
}

// Each row is a short story ending in a proof. In the first, "a" is held exclusively in slot 1,
// both opens into slot 2 get kInUse, and once slot 1 closes the same plain open succeeds. In the
// replace row, "OLD" must find "old", while replacing "old" by " Old" is refused because both
// spell the same file.
TEST(FileRegistry, Rules) {
  const Scenario scenarios[] = {
      {"an exclusive open shuts out every other open",
       true,
       true,
       {Create("a", 0), Close(0), OpenExclusive("a", 1), Open("a", 2, kInUse), OpenExclusive("a", 2, kInUse), Close(1),
        Open("a", 2)}},
      {"an exclusive open of a file that is open fails",
       true,
       true,
       {Create("a", 0), Close(0), Open("a", 1), OpenExclusive("a", 2, kInUse), Open("a", 2), Close(1), Close(2),
        OpenExclusive("a", 3)}},
      {"creating a file some handle holds fails",
       true,
       true,
       {Create("a", 0), Create("a", 1, kInUse), Close(0), Open("a", 1), Create("a", 2, kInUse), Close(1),
        Create("a", 2)}},
      {"renaming onto an existing name fails and leaves both",
       true,
       true,
       {Create("a", 0), Close(0), Create("b", 0), Close(0), Rename("a", "b", kInUse), Exists("a", true),
        Exists("b", true), Rename("a", "c", kOk), Exists("a", false), Exists("c", true), Open("c", 1)}},
      {"an open file is neither renamed nor deleted",
       true,
       true,
       {Create("a", 0), Rename("a", "c", kInUse), Delete("a", kInUse), Close(0), Delete("a", kOk), Exists("a", false)}},
      {"replacing: neither file may be held, and the source's name is gone after",
       true,
       true,
       {Create("new", 0), Create("old", 1), Replace("new", "old", kInUse), Close(0), Replace("new", "old", kInUse),
        Close(1), Open("new", 2), Replace("new", "old", kInUse), Close(2), Replace("new", "OLD", kOk),
        Exists("new", false), Exists("old", true), Open("old", 3), Replace("missing", "other", kMissing),
        Replace("old", " Old", kInUse)}},
      {"replacing onto a missing name moves the file",
       true,
       true,
       {Create("a", 0), Close(0), Replace("a", "b", kOk), Exists("a", false), Exists("b", true), Open("b", 1)}},
      {"a temporary file goes at its last close",
       true,
       true,
       {CreateTemporary("t", 0), Open("t", 1), Close(0), Exists("t", true), Close(1), Exists("t", false)}},
      {"an in-memory name that was never created is missing",
       false,
       true,
       {Open("x", 0, kMissing), Delete("x", kMissing), Rename("x", "y", kMissing), Exists("x", false)}},
      {"a missing disk file is missing", true, false, {Open("x", 0, kMissing), Delete("x", kMissing)}},
      {"names compare without regard to case or surrounding blanks",
       false,
       true,
       {Create("Table.DAT", 0), OpenExclusive("table.dat  ", 1, kInUse), Close(0), Exists("TABLE.dat", true)}},
  };
  for (const Scenario& scenario : scenarios) {
    if (scenario.physical) RunScenario(scenario, false);
    if (scenario.in_memory) RunScenario(scenario, true);
  }
}

// A name created as spelled is made exclusively under that spelling: a
// file of another case beside it is left alone, where the usual creation
// resolves the name to it and empties it; a name taken as spelled is
// created (emptied) as usual.
// A name created as spelled is looked for in no other case, and is made
// there and then or not at all: a file or a link found under it (put there
// since the name was found free) fails the creation and is left alone.
TEST(FileRegistry, CreatingAsSpelledLooksForNoCaseVariant) {
  // The fields f_dat and upper give the final contents of the two spellings; an empty string means
  // the file exists with no bytes, which is how an emptied or newly made file shows up, while "-"
  // means no such file.
  struct Case {
    const char* title;
    const char* existing;  // written with "old" first; null: none
    bool as_spelled;
    bool refused;          // the creation fails (EEXIST)
    std::string f_dat;     // what f.dat then holds ("-": missing)
    std::string upper;     // what F.DAT then holds ("-": missing)
    bool link = false;     // `existing` is a link to F.DAT (which holds "old")
  } cases[] = {
      {"free", nullptr, true, false, "", "-"},
      {"taken as spelled", "f.dat", true, true, "old", "-"},
      {"another case, as spelled", "F.DAT", true, false, "", "old"},
      {"another case, resolved", "F.DAT", false, false, "-", ""},
      {"a link as spelled", "f.dat", true, true, "old", "old", true},
  };
  for (const Case& c : cases) {
    TempDir dir;
    TDataEngine engine;
    if (c.existing != nullptr) {
      // For the link row the bytes go to F.DAT and f.dat is made a link to it, so reading either
      // name yields "old" as long as the refused creation has touched neither.
      const std::string written = c.link ? dir / "F.DAT" : dir / c.existing;
      // Written through the platform layer and not the engine, so the registry knows nothing of
      // the file when the creation under test begins.
      auto file = platform::FileSystem::Posix()->Open(
          written, {platform::FileAccess::kReadWrite, platform::FileShare::kShared,
                    platform::FileCreation::kCreateNew});
      ASSERT_TRUE(file) << c.title;
      ASSERT_EQ(file->WriteAt(0, "old", 3), 3) << c.title;
      if (c.link) { ASSERT_EQ(::symlink(written.c_str(), (dir / c.existing).c_str()), 0) << c.title; }
    }
    std::shared_ptr<TBaseFile> created;
    // Goes to the registry itself because the last argument, whether to take the name as spelled,
    // isn't among those passed to the engine's CreateFile elsewhere in these tests.
    const int32_t handle = engine.FileRegistry().CreateFile(dir / "f.dat", false, created, false, false, c.as_spelled);
    if (c.refused) {
      EXPECT_LT(handle, 0) << c.title;
      // The negative result alone would fit other failures; the last system error shows that the
      // name was found taken. It has to be read before another file call can replace it.
      EXPECT_EQ(LastOSError(), EEXIST) << c.title;
    } else {
      ASSERT_GT(handle, 0) << c.title;
      // Closed before the contents are read back, since a handle still held could refuse the opens
      // below.
      engine.CloseFile(created.get(), false, handle);
    }
    auto content = [&](const char* name) {
      auto file = platform::FileSystem::Posix()->Open(dir / name, {});
      if (!file) return std::string("-");
      std::string text(static_cast<size_t>(file->Size()), '\0');
      file->ReadAt(0, text.data(), static_cast<int64_t>(text.size()));
      return text;
    };
    // Opened as spelled only: the exact name or nothing.
    struct stat st;
    // The stat settles whether this exact spelling exists before anything is opened. In the row
    // "another case, resolved" there is no f.dat, so "-" is compared even though F.DAT lies beside
    // it.
    EXPECT_EQ(::stat((dir / "f.dat").c_str(), &st) == 0 ? content("f.dat") : "-", c.f_dat) << c.title;
    EXPECT_EQ(::stat((dir / "F.DAT").c_str(), &st) == 0 ? content("F.DAT") : "-", c.upper) << c.title;
  }
}

// Contrasts the two lifetimes: an in-memory entry is the file itself and has to stay listed after
// its last close, while a disk entry is dropped because the bytes remain on disk.
TEST(FileRegistry, InMemoryFilesOutliveTheirLastCloseAndPhysicalFilesLeave) {
  TempDir dir;
  TDataEngine engine;
  {
    TEngineFile file(engine);
    file.FileName = "MEM\\kept.dat";
    file.InMemory = true;
    file.CreateFile();
    file.Write("hello", 5);
    file.Close();
  }
  EXPECT_EQ(engine.RegisteredFileCount(true), 1u);
  TEngineFile reopened(engine);
  // Spelled in other case than at creation, so reading "hello" back also shows that the lookup
  // ignores case in the MEM prefix as well as in the name.
  reopened.FileName = "mem\\KEPT.dat";
  reopened.InMemory = true;
  reopened.Open();
  char buffer[5];
  EXPECT_EQ(reopened.Read(buffer, 5), 5);
  EXPECT_EQ(std::string(buffer, 5), "hello");
  reopened.Close();
  // Creating it again empties it.
  reopened.CreateFile();
  EXPECT_EQ(reopened.GetSize(), 0);
  reopened.Close();

  TEngineFile disk(engine);
  disk.FileName = dir / "disk.dat";
  disk.CreateFile();
  disk.Write("abc", 3);
  EXPECT_EQ(engine.RegisteredFileCount(false), 1u);
  disk.Close();
  EXPECT_EQ(engine.RegisteredFileCount(false), 0u);
  EXPECT_TRUE(engine.FileExists(disk.FileName, false));  // on disk still
  // Closing without a file object is answered with the missing code instead of a crash.
  EXPECT_EQ(engine.CloseFile(nullptr, false, 1), kMissing);
}

// A replace leaves the target's name on the source's bytes, in both
// registries; the registry no longer serves the old target's contents. On
// disk the source reaches the device before the rename, and a failed flush
// or rename leaves both files as they were.
TEST(FileRegistry, ReplacePutsTheSourceInTheTargetsPlace) {
  TempDir dir;
  TDataEngine engine;
  // There is no Close call here or in `get`; the handle must be released when `file` goes out of
  // scope, because the replace that follows is refused while either file is held.
  auto put = [&](const std::string& name, bool in_memory, const std::string& text) {
    TEngineFile file(engine);
    file.FileName = name;
    file.InMemory = in_memory;
    file.CreateFile();
    file.Write(text.data(), static_cast<int32_t>(text.size()));
  };
  auto get = [&](const std::string& name, bool in_memory) {
    TEngineFile file(engine);
    file.FileName = name;
    file.InMemory = in_memory;
    file.Open();
    std::string text(static_cast<size_t>(file.GetSize()), '\0');
    file.Read(text.data(), static_cast<int32_t>(text.size()));
    return text;
  };
  for (bool in_memory : {true, false}) {
    SCOPED_TRACE(in_memory ? "in memory" : "on disk");
    const std::string source = in_memory ? "MEM\\rebuilt.tmp" : dir / "rebuilt.tmp";
    const std::string target = in_memory ? "MEM\\table.dat" : dir / "table.dat";
    put(target, in_memory, "old rows");
    put(source, in_memory, "rebuilt rows");
    // Fails the flushes of the files, then the moves of a replace, as a
    // broken disk would.
    platform::testing::FaultFileSystem fs;
    // An in-memory replace has no flush or rename to fail, so the failure half runs for disk files
    // alone.
    if (!in_memory) {
      fs.Arm(Fault::Every(kFlushOp));
      EXPECT_EQ(engine.ReplaceFile(source, in_memory, target), -static_cast<int32_t>(DUVEZE_OSUNKNOWN));
      EXPECT_EQ(fs.Count(kMoveOverOp), 0);  // never renamed before the bytes are durable
      fs.Arm(Fault::Every(kMoveOverOp));
      EXPECT_EQ(engine.ReplaceFile(source, in_memory, target), -static_cast<int32_t>(DUVEZE_OSUNKNOWN));
      fs.Disarm();
      EXPECT_EQ(get(target, in_memory), "old rows");
      EXPECT_EQ(get(source, in_memory), "rebuilt rows");
      // Clears what the two failed attempts counted, so that the flush count below belongs to the
      // successful replace alone.
      fs.ResetCounts();
    }
    // In memory both names are listed, so the count falls from 2 to 1 as the two entries become
    // one. On disk nothing is open at this point, so the count is the same before and after.
    const size_t listed = engine.RegisteredFileCount(in_memory);
    EXPECT_EQ(engine.ReplaceFile(source, in_memory, target), 0);
    // One flush on disk: the source is made durable before it takes the target's name. In memory
    // the fault file system sees no flush.
    EXPECT_EQ(fs.Count(kFlushOp), in_memory ? 0 : 1);
    EXPECT_EQ(engine.RegisteredFileCount(in_memory), in_memory ? listed - 1 : listed);
    EXPECT_FALSE(engine.FileExists(source, in_memory));
    EXPECT_EQ(get(target, in_memory), "rebuilt rows");
    // The entry now under the target's name is a file like any other.
    TEngineFile reopened(engine);
    reopened.FileName = target;
    reopened.InMemory = in_memory;
    reopened.Open();
    // Origin 2 is the end of the file: "rebuilt rows" has 12 bytes, so the "+" lands at offset 12
    // and the file grows to 13. A stale length or position in the moved entry would put it
    // elsewhere.
    reopened.Seek(2, 0);
    reopened.Write("+", 1);
    reopened.Close();
    EXPECT_EQ(get(target, in_memory), "rebuilt rows+");
  }
  // A read-only target on disk stays.
  const std::string locked = dir / "locked.dat";
  put(locked, false, "kept");
  put(dir / "other.tmp", false, "other");
  ASSERT_TRUE(platform::FileSystem::Default()->SetReadOnly(locked, true));
  // Nobody holds the file here; the read-only attribute alone refuses the replace, with the same
  // code as a sharing conflict.
  EXPECT_EQ(engine.ReplaceFile(dir / "other.tmp", false, locked), kInUse);
  EXPECT_EQ(get(locked, false), "kept");
}

// Shutdown empties the registry even while a handle is open. The file object outlives its entry
// because the handle's owner still keeps it, which is why "xyz" can be read afterwards.
TEST(FileRegistry, ShutdownForgetsEveryFile) {
  TDataEngine engine;
  engine.Startup("duveze.lck");
  TEngineFile file(engine);
  file.FileName = "MEM\\a.dat";
  file.InMemory = true;
  file.CreateFile();
  file.Write("xyz", 3);
  engine.Shutdown();
  EXPECT_EQ(engine.RegisteredFileCount(true), 0u);
  EXPECT_FALSE(engine.FileExists("MEM\\a.dat", true));
  // A handle left open across shut-down still works on its own object and
  // closes quietly.
  file.Seek(0, 0);
  char buffer[3];
  EXPECT_EQ(file.Read(buffer, 3), 3);
  file.Close();
}

TEST(FileRegistry, FileListAndUniqueNames) {
  TDataEngine engine;
  // The names mix case and extensions, and one lies under another prefix, so the lists below can
  // show what the pattern matches and what it leaves out.
  for (const char* name : {"MEM\\One.dat", "MEM\\two.DAT", "MEM\\three.idx", "OTHER\\four.dat"}) {
    std::shared_ptr<TBaseFile> file;
    const int32_t handle = engine.CreateFile(name, true, file, false, false);
    engine.CloseFile(file.get(), true, handle);
  }
  std::vector<std::string> list;
  // The pattern matches without regard to case, and the prefix is cut from the results. The last
  // argument keeps or drops extensions. The second call gives three names and not five, so the
  // list is replaced, not added to.
  engine.GetFileList(true, "mem\\*.dat", list, true);
  EXPECT_EQ(list, (std::vector<std::string>{"One.dat", "two.DAT"}));
  engine.GetFileList(true, "MEM\\*", list, false);
  EXPECT_EQ(list, (std::vector<std::string>{"One", "three", "two"}));

  // Unique names are 16 random hexadecimal digits: never the same twice,
  // and nothing another user could tell in advance.
  TempDir dir;
  const std::regex shape("[0-9a-f]{16}\\.tmp");
  std::string name, second;
  engine.GetUniqueFileName(dir.path(), ".tmp", false, name);
  // A directory given without a trailing separator gets a backslash; one that already ends in a
  // slash, as in the second call, is used as it is. Either way a single character stands between
  // directory and name, hence the +1 in the substr calls.
  ASSERT_EQ(name.rfind(dir.path() + "\\", 0), 0u) << name;
  EXPECT_TRUE(std::regex_match(name.substr(dir.path().size() + 1), shape)) << name;
  engine.GetUniqueFileName(dir.path() + "/", ".tmp", false, second);
  ASSERT_EQ(second.rfind(dir.path() + "/", 0), 0u) << second;
  EXPECT_TRUE(std::regex_match(second.substr(dir.path().size() + 1), shape)) << second;
  EXPECT_NE(name.substr(dir.path().size()), second.substr(dir.path().size()));
  engine.GetUniqueFileName("MEM", ".tmp", true, name);
  // Skips the four characters of MEM and its backslash.
  EXPECT_TRUE(std::regex_match(name.substr(4), shape)) << name;
}

TEST(EngineFile, ErrorsCarryTheErrorNameAndShortTransfersRaise) {
  TempDir dir;
  TDataEngine engine;
  // Overrides the name used in errors, so the tests can see that it arrives in the exception's
  // TableName in place of the file's path.
  struct TNamedFile : TEngineFile {
    using TEngineFile::TEngineFile;
    std::string GetErrorName() override { return "Customers"; }
  };
  // Turns the outcome of an action into a comparable pair. An action that raises nothing gives {0,
  // ""}, so a missing error fails the comparison instead of passing unseen; exceptions of other
  // types go through and fail the test.
  auto code_and_table = [](auto&& action) -> std::pair<int, std::string> {
    try {
      action();
    } catch (const EDUVEZEEngineError& error) {
      return {error.ErrorCode, error.TableName};
    }
    return {0, ""};
  };

  TNamedFile file(engine);
  file.FileName = dir / "c.dat";
  // The file doesn't exist yet, so the open fails, and the write and read after it run without a
  // handle. They raise the general write and read errors and not the open's code.
  EXPECT_EQ(code_and_table([&] { file.Open(); }), std::make_pair(int{DUVEZE_OSENOENT}, std::string("Customers")));
  EXPECT_EQ(code_and_table([&] { file.Write("x", 1); }),
            std::make_pair(int{DUVEZE_WRITEERR}, std::string("Customers")));
  char buffer[512];
  EXPECT_EQ(code_and_table([&] { file.Read(buffer, 1); }),
            std::make_pair(int{DUVEZE_READERR}, std::string("Customers")));

  file.CreateFile();
  // 612 is 512 + 100: a 512-byte read from offset 512 finds just 100 bytes. By default that raises
  // a read error; with the third argument true the short count is returned instead.
  std::vector<char> data(612, 'd');
  file.Write(data.data(), 612);
  file.Seek(0, 512);
  EXPECT_EQ(code_and_table([&] { file.Read(buffer, 512); }),
            std::make_pair(int{DUVEZE_READERR}, std::string("Customers")));
  // Sought again so that the result doesn't depend on where the failed read left the position.
  file.Seek(0, 512);
  EXPECT_EQ(file.Read(buffer, 512, true), 100);
  file.Seek(0, 7);
  EXPECT_EQ(file.GetSize(), 612);
  // Moving by 0 from the current position reports it: still 7, so asking for the size didn't
  // disturb it.
  EXPECT_EQ(file.Seek(1, 0), 7);
  file.Close();

  // A read-only handle on a writable file refuses writes; a second handle
  // may still write.
  TNamedFile reader(engine), writer(engine);
  reader.FileName = writer.FileName = file.FileName;
  reader.ReadOnly = true;
  reader.Open();
  EXPECT_TRUE(reader.ReadOnly);
  writer.Open();
  EXPECT_FALSE(writer.ReadOnly);
  writer.Write("w", 1);
  EXPECT_EQ(code_and_table([&] { reader.Write("r", 1); }),
            std::make_pair(int{DUVEZE_WRITEERR}, std::string("Customers")));
  // The rename is refused while handles are open on the file, its own included.
  EXPECT_EQ(code_and_table([&] { writer.Rename(dir / "d.dat"); }),
            std::make_pair(int{DUVEZE_OSEACCES}, std::string("Customers")));
  reader.Close();
  writer.Close();

  // The read-only attribute makes every handle read-only and says so.
  ASSERT_TRUE(platform::FileSystem::Default()->SetReadOnly(file.FileName, true));
  TEngineFile attributed(engine);
  attributed.FileName = file.FileName;
  // ReadOnly wasn't requested: the open succeeds all the same and reports the downgrade through
  // both flags.
  attributed.Open();
  EXPECT_TRUE(attributed.ReadOnly);
  EXPECT_TRUE(attributed.ReadOnlyAttribute);
}

// Threads open, close, create and delete files of both registries at once.
// Whenever a thread holds an exclusive handle, nobody else holds one.
TEST(FileRegistry, ManyThreads) {
  TempDir dir;
  TDataEngine engine;
  constexpr int kNames = 3;
  // The test's own account of who holds a file, kept apart from the registry so that the
  // registry's exclusion can be checked against it.
  struct Holders {
    std::atomic<int> shared{0};
    std::atomic<int> exclusive{0};
  };
  // First index 0 is disk and 1 is memory, matching `kind` and the order in `names`.
  Holders holders[2][kNames];
  std::vector<std::string> names[2];
  for (int n = 0; n < kNames; ++n) {
    names[0].push_back(dir / ("shared" + std::to_string(n) + ".dat"));
    names[1].push_back("MEM\\shared" + std::to_string(n) + ".dat");
    for (int kind = 0; kind < 2; ++kind) {
      std::shared_ptr<TBaseFile> file;
      const int32_t handle = engine.CreateFile(names[kind][n], kind == 1, file, false, false);
      ASSERT_GT(handle, 0);
      engine.CloseFile(file.get(), kind == 1, handle);
    }
  }
  // Workers count broken rules in an atomic and the main thread checks the total after the joins.
  std::atomic<int> violations{0};
  std::atomic<int> exclusive_opens{0};
  auto worker = [&](int salt) {
    // Seeded by thread number, so each thread draws the same sequence in every run; how the
    // threads interleave still varies.
    std::mt19937 random(salt);
    for (int i = 0; i < 1500; ++i) {
      const int kind = static_cast<int>(random() % 2);
      const bool in_memory = kind == 1;
      const int n = static_cast<int>(random() % kNames);
      if (random() % 8 == 0) {
        // A private temporary file: create, write, close (deleted).
        TEngineFile own(engine);
        // The salt makes the name the thread's own, so nobody else can hold it when the temporary
        // file is due to vanish at its close.
        own.FileName = in_memory ? "MEM\\own" + std::to_string(salt) : dir / ("own" + std::to_string(salt));
        own.InMemory = in_memory;
        own.Temporary = true;
        own.CreateFile();
        own.Write("data", 4);
        own.Close();
        if (engine.FileExists(own.FileName, in_memory)) ++violations;
        continue;
      }
      const bool exclusive = random() % 4 == 0;
      std::shared_ptr<TBaseFile> file;
      bool attribute = false, read_only = false;
      const int32_t handle =
          engine.OpenFile(names[kind][n], in_memory, file, attribute, read_only, exclusive, false, false);
      if (handle < 0) {
        // Being refused because of another holder is normal here. Any other code, such as missing,
        // is a violation, since the shared files are created beforehand and never deleted.
        if (handle != kInUse) ++violations;
        continue;
      }
      Holders& h = holders[kind][n];
      if (exclusive) {
        ++exclusive_opens;
        // Each side raises its own count before reading the other's. If a shared and an exclusive
        // handle did overlap, at least one of the two threads would see the other; two exclusive
        // holders would show as a count of 2.
        if (++h.exclusive != 1 || h.shared.load() != 0) ++violations;
      } else {
        ++h.shared;
        if (h.exclusive.load() != 0) ++violations;
      }
      uint8_t byte = static_cast<uint8_t>(salt);
      {
        // The seek and the write are two calls on an object that other threads may be using
        // through their own handles, so the lock is held across both.
        std::lock_guard<TCritSection> lock(file->IOLock());
        file->Seek(handle, 0, salt);
        file->Write(handle, &byte, 1);
      }
      // Leave the count before the registry lets go, so a count never
      // outlives its handle.
      if (exclusive) {
        --h.exclusive;
      } else {
        --h.shared;
      }
      if (engine.CloseFile(file.get(), in_memory, handle) != 0) ++violations;
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) threads.emplace_back(worker, t + 1);
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(violations.load(), 0);
  // Guards against a run in which the exclusive checks never happened and so proved nothing.
  EXPECT_GT(exclusive_opens.load(), 0);
  // With all handles closed the disk entries are gone, while the three shared in-memory files
  // stay. A leftover temporary file would make the second count too high.
  EXPECT_EQ(engine.RegisteredFileCount(false), 0u);
  EXPECT_EQ(engine.RegisteredFileCount(true), static_cast<size_t>(kNames));
}

}  // namespace
}  // namespace engine
