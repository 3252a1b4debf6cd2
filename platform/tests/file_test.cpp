// The POSIX file layer: share modes, creation, read-only, rename and delete
// rules, listing, with real processes where another process matters.
#include "platform/file.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <filesystem>
#include <optional>
#include <set>
#include <sstream>

#include "platform/last_error.h"
#include "platform/testing/child_process.h"
#include "platform/testing/temp_dir.h"

// Each runs once, right before the next flock(2), or the next rename of any
// kind, of this process: a test acts in the gap between a check and the step
// that relies on it, where another process may delete, create or replace the
// path.
namespace {
// A hook is spent by whichever call comes first, so a test arms it right before the operation
// under test. Several tests then check that it is empty again, which proves that the operation
// reached the call and the race was really played out.
std::function<void()> g_before_next_flock;
// Shared by rename and renameat2 below, so a test need not know which of the two the file layer
// uses for a given move.
std::function<void()> g_before_next_rename;

// Clears the hook before calling it, because hooks themselves use the file layer and so may reach
// flock or rename again; a hook still armed there would call itself without end. The explicit
// nullptr is needed since a moved-from std::function is left in an unspecified state, and `once`
// keeps the closure alive while it runs.
void RunOnce(std::function<void()>& hook) {
  if (!hook) return;
  std::function<void()> once = std::move(hook);
  hook = nullptr;
  once();
}

// RTLD_NEXT looks the name up in the objects loaded after this one, which yields the C library's
// function. Calling the name directly would come straight back to the replacement below.
template <typename F>
F* Next(const char* name) {
  return reinterpret_cast<F*>(dlsym(RTLD_NEXT, name));
}
}  // namespace

// Defined in the test program, this takes the place of the C library's flock for dynamically
// linked callers. The hook runs before the real call, so the file is already open but not yet
// locked when the test interferes.
extern "C" int flock(int fd, int operation) noexcept {
  static auto* const real = Next<int(int, int)>("flock");
  RunOnce(g_before_next_flock);
  return real(fd, operation);
}

extern "C" int rename(const char* from, const char* to) noexcept {
  static auto* const real = Next<int(const char*, const char*)>("rename");
  RunOnce(g_before_next_rename);
  return real(from, to);
}

// A rename with flags, such as one that must not replace its target, goes through this separate C
// library function, so it has to spend the same hook as the plain one.
extern "C" int renameat2(int from_dir, const char* from, int to_dir, const char* to,
                         unsigned int flags) noexcept {
  static auto* const real = Next<int(int, const char*, int, const char*, unsigned int)>("renameat2");
  RunOnce(g_before_next_rename);
  return real(from_dir, from, to_dir, to, flags);
}

namespace platform {
namespace {

using testing::Child;

// A child process that opens `path` with `options` and keeps it open until
// destroyed. held() tells whether the open succeeded.
class Holder {
 public:
  // The lambda copies the path and options, so it does not depend on the caller's arguments. A
  // failed open returns 1 without calling Ready(), which is how held() comes out false. After a
  // successful one, `file` lives on the lambda's stack while AwaitGo() waits, and that keeps the
  // share taken.
  Holder(const std::string& path, FileOpenOptions options)
      : child_([path, options](Child& self) {
          auto file = FileSystem::Posix()->Open(path, options);
          if (!file) return 1;
          self.Ready();
          self.AwaitGo();
          return 0;
        }),
        held_(child_.AwaitReady()) {}
  bool held() const { return held_; }

 private:
  // Must stay declared before held_: members are initialised in declaration order, and held_ gets
  // its value by waiting on child_.
  Child child_;
  bool held_;
};

// Leaves the other fields, such as owner_only and as_spelled, at their defaults; tests that need
// them set them on the result.
FileOpenOptions Options(FileShare share, FileAccess access = FileAccess::kReadWrite,
                        FileCreation creation = FileCreation::kOpenExisting) {
  FileOpenOptions options;
  options.access = access;
  options.share = share;
  options.creation = creation;
  return options;
}

// Bypasses the file layer, so it neither asks for nor respects a share. It replaces earlier
// content, and the temporary stream is closed before the function returns, so the bytes can be
// read at once.
void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// Tells a missing file (nullopt) from an empty one (""). For an empty file the insertion copies
// nothing and sets the fail bit on `text`, yet str() still gives the empty string. Like WriteFile
// it ignores shares, so it can look at a file while a handle holds it exclusively.
std::optional<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

FileSystem* fs() { return FileSystem::Posix(); }

const char* Name(FileShare share) { return share == FileShare::kExclusive ? "exclusive" : "shared"; }

// `allowed` says whether the second open may succeed while the first handle is still open.
struct ShareCase {
  FileShare first, second;
  bool allowed;
};
// The mixed pair is listed in both orders, because the refusal must not depend on which side came
// first.
constexpr ShareCase kShareCases[] = {
    {FileShare::kExclusive, FileShare::kExclusive, false},
    {FileShare::kExclusive, FileShare::kShared, false},
    {FileShare::kShared, FileShare::kExclusive, false},
    {FileShare::kShared, FileShare::kShared, true},
};

// A flock(2) lock belongs to the open file description, not to the process, so two opens in one
// process can conflict just as those of two processes do. Read handles are tried as well as
// read-write ones: the share decides, not the access.
TEST(ShareMode, ExclusiveOpensAreRefusedWithinOneProcess) {
  testing::TempDir dir;
  const std::string path = dir / "f.dat";
  WriteFile(path, "x");
  for (const ShareCase& c : kShareCases) {
    for (FileAccess access : {FileAccess::kRead, FileAccess::kReadWrite}) {
      auto first = fs()->Open(path, Options(c.first, access));
      ASSERT_TRUE(first);
      // Cleared first so that the error checked below must come from this open and not from an
      // earlier call.
      SetLastError(0);
      auto second = fs()->Open(path, Options(c.second, access));
      EXPECT_EQ(second != nullptr, c.allowed) << Name(c.first) << " then " << Name(c.second);
      if (!c.allowed) {
        // A refused open reports EAGAIN, while Delete, Rename and Replace report a held file as
        // EBUSY; callers can tell the two apart.
        EXPECT_EQ(LastError(), EAGAIN);
      }
      second.reset();
      first.reset();  // closing releases the share
      // An exclusive open succeeds only if no handle is left, so this proves that both were
      // released. Its own handle is a temporary that closes at the end of the statement, leaving
      // the file free for the next round.
      EXPECT_TRUE(fs()->Open(path, Options(FileShare::kExclusive, access)));
    }
  }
}

TEST(ShareMode, ExclusiveOpensAreRefusedAcrossProcesses) {
  testing::TempDir dir;
  const std::string path = dir / "f.dat";
  WriteFile(path, "x");
  for (const ShareCase& c : kShareCases) {
    // The optional lets the holder be built in place and ended midway with reset(), before the
    // last check of the round. It asks for reading while the second open asks for read-write, so
    // the shares must clash even between different kinds of access.
    std::optional<Holder> other(std::in_place, path, Options(c.first, FileAccess::kRead));
    ASSERT_TRUE(other->held());
    SetLastError(0);
    auto second = fs()->Open(path, Options(c.second));
    EXPECT_EQ(second != nullptr, c.allowed) << Name(c.first) << " then " << Name(c.second);
    if (!c.allowed) {
      EXPECT_EQ(LastError(), EAGAIN);
    }
    second.reset();
    other.reset();  // the holder is gone: anything goes
    EXPECT_TRUE(fs()->Open(path, Options(FileShare::kExclusive)));
  }
}

// Emptying has to wait until the share is granted. If the open itself truncated the file, a
// refused kCreateAlways would already have destroyed the content that another handle is using, and
// the final read would find "" instead of "precious".
TEST(FileCreation, CreateAlwaysNeverEmptiesAFileHeldElsewhere) {
  testing::TempDir dir;
  const std::string path = dir / "f.dat";
  WriteFile(path, "precious");
  for (FileShare share : {FileShare::kShared, FileShare::kExclusive}) {
    const FileOpenOptions create = Options(share, FileAccess::kReadWrite, FileCreation::kCreateAlways);
    {
      Holder other(path, Options(FileShare::kShared, FileAccess::kRead));
      ASSERT_TRUE(other.held());
      SetLastError(0);
      EXPECT_FALSE(fs()->Open(path, create)) << Name(share);
      EXPECT_EQ(LastError(), EAGAIN);
    }
    {
      // The same rule against a handle of this very process; the child holder above is already
      // gone, so this refusal is due to `mine` alone.
      auto mine = fs()->Open(path, Options(FileShare::kShared, FileAccess::kRead));
      ASSERT_TRUE(mine);
      EXPECT_FALSE(fs()->Open(path, create)) << Name(share);
    }
    EXPECT_EQ(ReadFile(path), "precious");
  }

  // Free, it is emptied; asked for sharing, it shares once emptied.
  auto created =
      fs()->Open(path, Options(FileShare::kShared, FileAccess::kReadWrite, FileCreation::kCreateAlways));
  ASSERT_TRUE(created);
  EXPECT_EQ(created->Size(), 0);
  EXPECT_TRUE(fs()->Open(path, Options(FileShare::kShared, FileAccess::kRead)));
  // The new handle still holds its shared lock after the emptying, so a reader gets in but an
  // exclusive open does not.
  EXPECT_FALSE(fs()->Open(path, Options(FileShare::kExclusive, FileAccess::kRead)));
}

// Each row gets a file of its own, so no disposition sees what an earlier one left behind.
TEST(FileCreation, DispositionsOnPresentAndMissingFiles) {
  testing::TempDir dir;
  struct Case {
    FileCreation creation;
    bool present;
    int error;            // 0: opens
    const char* content;  // afterwards
  } cases[] = {
      {FileCreation::kOpenExisting, true, 0, "old"},   {FileCreation::kOpenExisting, false, ENOENT, nullptr},
      {FileCreation::kCreateNew, true, EEXIST, "old"}, {FileCreation::kCreateNew, false, 0, ""},
      {FileCreation::kOpenAlways, true, 0, "old"},     {FileCreation::kOpenAlways, false, 0, ""},
      {FileCreation::kCreateAlways, true, 0, ""},      {FileCreation::kCreateAlways, false, 0, ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string path = dir / ("f" + std::to_string(n++));
    if (c.present) WriteFile(path, "old");
    SetLastError(0);
    // Asks for sharing on a file nobody holds, so the disposition alone decides the outcome.
    auto file = fs()->Open(path, Options(FileShare::kShared, FileAccess::kReadWrite, c.creation));
    EXPECT_EQ(file != nullptr, c.error == 0) << n;
    // Success must leave the last error at 0 as well: kOpenAlways on a missing file may not leave
    // an ENOENT behind from finding nothing. As n was advanced when the path was built, a failure
    // on file f0 is printed as 1.
    EXPECT_EQ(LastError(), c.error) << n;
    file.reset();
    // A missing file reads as nullopt and an empty one as "". That separates kOpenExisting on a
    // missing file, which must create nothing, from kCreateNew, which leaves an empty file.
    std::optional<std::string> content = ReadFile(path);
    EXPECT_EQ(content.has_value(), c.content != nullptr) << n;
    if (content && c.content) {
      EXPECT_EQ(*content, c.content) << n;
    }
  }
}

// An unnamed file holds what is written to it while its handle lives and
// leaves nothing in its folder, even where a file of that name exists or
// a second one is made under the same name; a missing folder is refused.
TEST(FileCreation, UnnamedFilesLeaveNothingInTheirFolder) {
  testing::TempDir dir;
  const std::string path = dir / "work.tmp";
  WriteFile(dir / "kept", "old");
  auto first = fs()->Open(path, Options(FileShare::kExclusive, FileAccess::kReadWrite, FileCreation::kCreateUnnamed));
  // Both opens are exclusive and name the same path, yet both must succeed, since each makes a
  // separate file.
  auto second = fs()->Open(path, Options(FileShare::kExclusive, FileAccess::kReadWrite, FileCreation::kCreateUnnamed));
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  ASSERT_EQ(first->WriteAt(0, "abc", 3), 3);
  ASSERT_EQ(second->WriteAt(0, "xy", 2), 2);
  char back[3] = {};
  // Read after the second handle wrote "xy" at the same offset; if the two shared one file, this
  // would give "xyc".
  EXPECT_EQ(first->ReadAt(0, back, 3), 3);
  EXPECT_EQ(std::string(back, 3), "abc");
  std::vector<std::string> names;
  // Iterates over the real folder instead of using the layer's own List, so a leftover under
  // whatever name would show up beside "kept".
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"kept"});
  SetLastError(0);
  EXPECT_EQ(fs()->Open(dir / "missing/work.tmp",
                       Options(FileShare::kExclusive, FileAccess::kReadWrite, FileCreation::kCreateUnnamed)),
            nullptr);
  EXPECT_EQ(LastError(), ENOENT);
}

TEST(FileCreation, OwnerOnlyFilesCreatedOrEmptiedAreTheOwners) {
  testing::TempDir dir;
  // Fixes the mask so the expected modes do not depend on the environment: a file created with
  // 0666 ends up as 0666 & ~022 = 0644. The mask belongs to the whole process, so it is put back
  // at the end.
  const mode_t saved_mask = umask(022);
  // owner_only applies when the open creates or empties the file, giving 0600. A present file that
  // kOpenAlways merely opens keeps its content and its 0644, and without the flag a new file gets
  // the ordinary mode.
  struct Case {
    FileCreation creation;
    bool owner_only;
    bool present;   // as 0644 before the open
    mode_t mode;    // afterwards
  } cases[] = {
      {FileCreation::kCreateNew, true, false, 0600},  {FileCreation::kOpenAlways, true, false, 0600},
      {FileCreation::kCreateAlways, true, false, 0600}, {FileCreation::kCreateAlways, true, true, 0600},
      {FileCreation::kOpenAlways, true, true, 0644},  {FileCreation::kCreateAlways, false, false, 0644},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string path = dir / ("f" + std::to_string(n++));
    if (c.present) {
      WriteFile(path, "old");
      ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    }
    FileOpenOptions options = Options(FileShare::kShared, FileAccess::kReadWrite, c.creation);
    options.owner_only = c.owner_only;
    EXPECT_NE(fs()->Open(path, options), nullptr) << n;
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // Masking with 0777 drops the file type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, c.mode) << n;
  }
  umask(saved_mask);
}

// Root passes the kernel's permission checks whatever the mode bits say, so the refusals expected
// here need a check of the bits by the layer itself.
TEST(FileReadOnly, ModeBitsRuleEvenForRoot) {
  testing::TempDir dir;
  const std::string path = dir / "f.dat";
  WriteFile(path, "keep");
  ASSERT_TRUE(fs()->SetReadOnly(path, true));
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH), 0u);
  FileInfo info;
  ASSERT_TRUE(fs()->Stat(path, &info));
  EXPECT_TRUE(info.read_only);
  EXPECT_EQ(info.size, 4);

  // kCreateAlways must be refused before it empties anything; the read of "keep" further down
  // confirms that. kCreateNew is left out because a present file makes it fail with EEXIST anyway.
  for (FileCreation creation :
       {FileCreation::kOpenExisting, FileCreation::kOpenAlways, FileCreation::kCreateAlways}) {
    SetLastError(0);
    EXPECT_FALSE(fs()->Open(path, Options(FileShare::kShared, FileAccess::kReadWrite, creation)));
    EXPECT_EQ(LastError(), EACCES);
  }
  SetLastError(0);
  // On POSIX, removing a name depends on the permissions of the folder and not on those of the
  // file, so this rule too must come from the layer.
  EXPECT_FALSE(fs()->Delete(path));
  EXPECT_EQ(LastError(), EACCES);
  auto reader = fs()->Open(path, Options(FileShare::kShared, FileAccess::kRead));
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->WriteAt(0, "x", 1), -1);  // a read handle never writes
  EXPECT_FALSE(reader->Truncate(0));
  reader.reset();
  EXPECT_EQ(ReadFile(path), "keep");

  ASSERT_TRUE(fs()->SetReadOnly(path, false));
  ASSERT_TRUE(fs()->Stat(path, &info));
  EXPECT_FALSE(info.read_only);
  EXPECT_TRUE(fs()->Open(path, Options(FileShare::kShared)));
  EXPECT_TRUE(fs()->Delete(path));
}

// Follows one file through growing, shrinking and growing again; each step relies on the size the
// previous one left.
TEST(FileIo, ReadsWritesAndSizes) {
  testing::TempDir dir;
  auto file = fs()->Open(dir / "f.dat",
                         Options(FileShare::kExclusive, FileAccess::kReadWrite, FileCreation::kCreateNew));
  ASSERT_TRUE(file);
  ASSERT_EQ(file->WriteAt(0, "hello", 5), 5);
  // Writes of nothing change nothing, wherever they point.
  EXPECT_EQ(file->WriteAt(100, "x", 0), 0);
  EXPECT_EQ(file->WriteAt(0, nullptr, 0), 0);
  // Still 5: the empty write at offset 100 must not stretch the file to 100 bytes.
  EXPECT_EQ(file->Size(), 5);

  // The content ends at offset 5 and the new byte goes to offset 8, so offsets 5, 6 and 7 become
  // zeros and the size becomes 9.
  ASSERT_EQ(file->WriteAt(8, "!", 1), 1);  // grows with zeros between
  char buffer[16] = {};
  EXPECT_EQ(file->ReadAt(0, buffer, sizeof buffer), 9);  // short only at the end
  // The length is passed explicitly because a string built from the bare literal would stop at the
  // first zero byte, after "hello".
  EXPECT_EQ(std::string(buffer, 9), std::string("hello\0\0\0!", 9));
  // Reading at or past the end gives 0, the sign of end of file, and not the -1 of an error.
  EXPECT_EQ(file->ReadAt(9, buffer, 4), 0);
  EXPECT_EQ(file->ReadAt(1000, buffer, 4), 0);

  ASSERT_TRUE(file->Truncate(3));
  EXPECT_EQ(file->ReadAt(0, buffer, sizeof buffer), 3);
  // Growing again from 3 to 6 must give zeros; the "lo" cut off just before may not reappear.
  ASSERT_TRUE(file->Truncate(6));
  EXPECT_EQ(file->ReadAt(0, buffer, sizeof buffer), 6);
  EXPECT_EQ(std::string(buffer, 6), std::string("hel\0\0\0", 6));
  EXPECT_TRUE(file->Flush());

  // A negative offset is bad by itself; INT64_MAX is bad because the range runs past the largest
  // offset. The count 1 + (bad > 0) is 1 byte for -1 and 2 bytes for INT64_MAX, and "x" with its
  // terminator does hold 2 bytes.
  for (int64_t bad : {int64_t{-1}, INT64_MAX}) {
    SetLastError(0);
    EXPECT_EQ(file->WriteAt(bad, "x", 1 + (bad > 0)), -1);
    EXPECT_EQ(LastError(), EINVAL);
    EXPECT_EQ(file->ReadAt(bad, buffer, 2), -1);
  }
}

TEST(FileRename, NeverOverwritesAndRefusesAHeldFile) {
  testing::TempDir dir;
  const std::string a = dir / "a.dat", b = dir / "b.dat";
  WriteFile(a, "A");
  WriteFile(b, "B");
  // "B.DAT" is refused as well, since names match in any case and b.dat already occupies it.
  for (const std::string& to : {b, dir / "B.DAT"}) {
    SetLastError(0);
    EXPECT_FALSE(fs()->Rename(a, to)) << to;
    EXPECT_EQ(LastError(), EEXIST);
  }
  EXPECT_EQ(ReadFile(a), "A");
  EXPECT_EQ(ReadFile(b), "B");

  {
    Holder other(a, Options(FileShare::kShared, FileAccess::kRead));
    ASSERT_TRUE(other.held());
    SetLastError(0);
    // One shared reader is enough to block the move, even though it would block no other shared
    // open.
    EXPECT_FALSE(fs()->Rename(a, dir / "c.dat"));
    EXPECT_EQ(LastError(), EBUSY);
  }
  {
    auto mine = fs()->Open(a, Options(FileShare::kShared, FileAccess::kRead));
    EXPECT_FALSE(fs()->Rename(a, dir / "c.dat"));
  }
  ASSERT_TRUE(fs()->Rename(a, dir / "c.dat"));
  EXPECT_EQ(ReadFile(dir / "c.dat"), "A");
  EXPECT_FALSE(ReadFile(a));

  // A new spelling of the same name changes its case.
  ASSERT_TRUE(fs()->Rename(dir / "c.dat", dir / "C.Dat"));
  // Before this rename the new name already matched an existing file, the source itself, so that
  // match must not count as a taken target. ReadFile uses the exact spelling, which proves that
  // the name on disk really changed.
  EXPECT_EQ(ReadFile(dir / "C.Dat"), "A");
  EXPECT_FALSE(ReadFile(dir / "c.dat"));
}

// The last component as spelled; the folders above it in any case.
TEST(FileExistsAsSpelled, OnlyTheNameItselfIsTakenAsSpelled) {
  testing::TempDir dir;
  ASSERT_TRUE(fs()->CreateDirectory(dir / "Sub"));
  WriteFile(dir / "Sub/t.rpl", "x");
  EXPECT_TRUE(fs()->ExistsAsSpelled(dir / "Sub/t.rpl"));
  // "sub" reaches the folder "Sub", while the "T.rpl" below is refused although t.rpl exists
  // there.
  EXPECT_TRUE(fs()->ExistsAsSpelled(dir / "sub/t.rpl"));
  EXPECT_FALSE(fs()->ExistsAsSpelled(dir / "Sub/T.rpl"));
  EXPECT_EQ(LastError(), ENOENT);
  EXPECT_FALSE(fs()->ExistsAsSpelled(dir / "none/t.rpl"));
  // Stat accepts a null info when the caller just wants to know whether the path exists.
  EXPECT_TRUE(fs()->Stat(dir / "Sub/T.rpl", nullptr));  // the ordinary match
}

// A name taken as spelled is refused with a NUL byte in it, as every other
// path is: the kernel would cut it short and reach another name.
TEST(FileAsSpelled, ANameWithANulByteIsRefused) {
  testing::TempDir dir;
  const std::string name_cut_at_nul = dir / "a";
  // The explicit length 3 keeps the bytes 'a', NUL and 'b'; without it the string would end at the
  // NUL and be just "a".
  const std::string with_nul = dir / std::string("a\0b", 3);
  struct Case {
    const char* name;
    // Chosen so that a cut name would give the wrong answer: with "a" present, the existence check
    // would wrongly succeed, and with "a" absent, kCreateNew would wrongly create it.
    bool cut_name_present;  // a file exists under the name cut at the NUL
    std::function<bool()> call;
  } cases[] = {
      {"exists", true, [&] { return fs()->ExistsAsSpelled(with_nul); }},
      {"create new", false,
       [&] {
         FileOpenOptions options = Options(FileShare::kExclusive, FileAccess::kReadWrite, FileCreation::kCreateNew);
         options.as_spelled = true;
         return fs()->Open(with_nul, options) != nullptr;
       }},
  };
  for (const Case& c : cases) {
    ::unlink(name_cut_at_nul.c_str());
    if (c.cut_name_present) WriteFile(name_cut_at_nul, "x");
    SetLastError(0);
    EXPECT_FALSE(c.call()) << c.name;
    EXPECT_EQ(LastError(), EINVAL) << c.name;
    struct stat st;
    EXPECT_EQ(::stat(name_cut_at_nul.c_str(), &st) == 0, c.cut_name_present) << c.name;  // nothing made
  }
}

TEST(FileDelete, RefusedWhileAnyHandleHoldsTheFile) {
  testing::TempDir dir;
  const std::string path = dir / "f.dat";
  WriteFile(path, "x");
  {
    Holder other(path, Options(FileShare::kShared, FileAccess::kRead));
    ASSERT_TRUE(other.held());
    SetLastError(0);
    EXPECT_FALSE(fs()->Delete(path));
    EXPECT_EQ(LastError(), EBUSY);
  }
  {
    auto mine = fs()->Open(path, Options(FileShare::kShared, FileAccess::kRead));
    // A handle of the caller's own process blocks the delete as well; there is no exception for
    // the holder. DeleteHeld is the way to remove a file through the handle that holds it.
    EXPECT_FALSE(fs()->Delete(path));
  }
  EXPECT_EQ(ReadFile(path), "x");
  EXPECT_TRUE(fs()->Delete(path));
  SetLastError(0);
  EXPECT_FALSE(fs()->Delete(path));
  EXPECT_EQ(LastError(), ENOENT);
}

// A handle held exclusively removes its own name without the probe; a
// shared one, a path naming another file and a read-only file are refused,
// and nothing is removed then.
TEST(FileDeleteHeld, RemovesOnlyTheNameOfAnExclusivelyHeldFile) {
  testing::TempDir dir;
  const std::string path = dir / "f.dat", aside = dir / "aside.dat";
  struct Case {
    const char* name;
    FileShare share;
    std::string spelled;                // the path given to DeleteHeld
    // Empty for the rows that leave the folder alone. The lambdas return void, which the ASSERT
    // macros inside them require.
    std::function<void()> after_open;   // changes the folder under the handle
    int error;                          // 0: the name goes
  } cases[] = {
      {"as spelled", FileShare::kExclusive, path, nullptr, 0},
      {"another case", FileShare::kExclusive, dir / "F.DAT", nullptr, 0},
      {"shared", FileShare::kShared, path, nullptr, EINVAL},
      {"replaced", FileShare::kExclusive, path,
       [&] {
         // The handle follows its file to aside.dat, while `path` now names a different one.
         // DeleteHeld must notice that and leave the newcomer alone.
         ASSERT_EQ(::rename(path.c_str(), aside.c_str()), 0);
         WriteFile(path, "other");
       },
       EBUSY},
      {"read-only", FileShare::kExclusive, path, [&] { ASSERT_EQ(::chmod(path.c_str(), 0444), 0); }, EACCES},
  };
  for (const Case& c : cases) {
    WriteFile(path, "old");
    auto file = fs()->Open(path, Options(c.share));
    ASSERT_TRUE(file) << c.name;
    if (c.after_open) c.after_open();
    SetLastError(0);
    EXPECT_EQ(file->DeleteHeld(c.spelled), c.error == 0) << c.name;
    EXPECT_EQ(LastError(), c.error) << c.name;
    struct stat st;
    // The name is gone exactly when the call succeeded. In the "replaced" row, what still exists
    // here is the newcomer.
    EXPECT_EQ(::stat(path.c_str(), &st) == 0, c.error != 0) << c.name;
    // The handle goes on with its file, named or not.
    EXPECT_EQ(file->WriteAt(0, "new", 3), 3) << c.name;
    char back[3] = {};
    // An open descriptor keeps its file alive after the last name is removed, and its access was
    // settled at open time, so even the row that turned the mode to 0444 can still write and read.
    EXPECT_EQ(file->ReadAt(0, back, 3), 3) << c.name;
    EXPECT_EQ(std::string(back, 3), "new") << c.name;
    file.reset();
    ::chmod(path.c_str(), 0644);
    ::unlink(path.c_str());
    ::unlink(aside.c_str());
  }
}

// The share lock comes after the open, so the path may name another file by
// the time it is taken. A handle never holds a file its path no longer names.
TEST(ShareMode, AnOpenRacingADeleteHoldsWhatThePathNames) {
  testing::TempDir dir;
  const std::string path = dir / "f.dat";
  struct Case {
    FileCreation creation;
    int error;  // 0: opens the file now at the path
  } cases[] = {{FileCreation::kOpenExisting, ENOENT},
               {FileCreation::kOpenAlways, 0},
               {FileCreation::kCreateAlways, 0},
               {FileCreation::kCreateNew, 0}};
  for (const Case& c : cases) {
    // kCreateNew needs the path to be free; it makes the file itself, and the hook then deletes
    // that new file.
    if (c.creation != FileCreation::kCreateNew) WriteFile(path, "old");
    // The delete succeeds because the racing open has no lock yet. That open then locks a file
    // without a name, so it has to notice this and start over: kOpenExisting finds nothing and
    // gives ENOENT, while the other dispositions make a new file.
    g_before_next_flock = [&] { EXPECT_TRUE(fs()->Delete(path)); };
    SetLastError(0);
    auto file = fs()->Open(path, Options(FileShare::kExclusive, FileAccess::kReadWrite, c.creation));
    // Shows that the open got as far as flock; had the hook not run, the checks below would say
    // nothing about the race.
    EXPECT_FALSE(g_before_next_flock);
    EXPECT_EQ(file != nullptr, c.error == 0) << static_cast<int>(c.creation);
    EXPECT_EQ(LastError(), c.error) << static_cast<int>(c.creation);
    if (file) {
      ASSERT_EQ(file->WriteAt(0, "new", 3), 3);
      // Reading through the path finds what was written through the handle, so both refer to the
      // same file and not to a deleted one. The refused delete after it shows that the lock is on
      // that file too.
      EXPECT_EQ(ReadFile(path), "new") << static_cast<int>(c.creation);
      SetLastError(0);
      EXPECT_FALSE(fs()->Delete(path));
      EXPECT_EQ(LastError(), EBUSY);
    }
    file.reset();
    unlink(path.c_str());
  }
}

// Delete, Rename and Replace probe whether a handle holds the file; a file
// put at the path between the probe's open and its lock, and held there, is
// refused like any held file.
TEST(ShareMode, ProbesRacingAReplaceSeeTheFileNowAtThePath) {
  testing::TempDir dir;
  const std::string path = dir / "f.dat", swap = dir / "swap.dat", fresh = dir / "fresh.dat";
  const std::function<bool()> operations[] = {
      [&] { return fs()->Delete(path); },
      [&] { return fs()->Rename(path, dir / "moved.dat"); },
      [&] { return fs()->Replace(fresh, path); },
  };
  int n = 0;
  for (const auto& operation : operations) {
    // Every round writes the three files afresh, since the hook moves swap.dat away and leaves its
    // content at `path`.
    WriteFile(path, "old");
    WriteFile(swap, "held");
    WriteFile(fresh, "fresh");
    // Lives outside the hook so that the handle stays open while the interrupted operation goes on
    // and decides.
    std::unique_ptr<File> held;
    g_before_next_flock = [&] {
      // The probe has opened the old file and is about to lock it. That lock would succeed, as
      // nobody holds the old file, so the operation must check again which file the path names
      // before it acts.
      ASSERT_TRUE(fs()->Replace(swap, path));
      held = fs()->Open(path, Options(FileShare::kShared, FileAccess::kRead));
      ASSERT_TRUE(held);
    };
    SetLastError(0);
    EXPECT_FALSE(operation()) << n;
    EXPECT_EQ(LastError(), EBUSY) << n;
    EXPECT_EQ(ReadFile(path), "held") << n;
    held.reset();
    ++n;
  }
}

TEST(FileReplace, MovesOverAFreeTargetOnly) {
  testing::TempDir dir;
  const std::string target = dir / "db.dat", fresh = dir / "db.new";
  WriteFile(target, "old");
  WriteFile(fresh, "new");
  {
    auto reader = fs()->Open(target, Options(FileShare::kShared, FileAccess::kRead));
    SetLastError(0);
    EXPECT_FALSE(fs()->Replace(fresh, target));
    EXPECT_EQ(LastError(), EBUSY);
  }
  EXPECT_EQ(ReadFile(target), "old");
  ASSERT_TRUE(fs()->Replace(fresh, dir / "DB.DAT"));  // the existing name, whatever its case
  // Read under the old spelling: the replaced file keeps the name db.dat and does not become
  // DB.DAT.
  EXPECT_EQ(ReadFile(target), "new");
  EXPECT_FALSE(ReadFile(fresh));

  // With no target to guard, a file created and held at the name just before
  // the move is guarded all the same.
  const std::string late = dir / "late.dat";
  WriteFile(fresh, "new");
  std::unique_ptr<File> held;
  // Runs when the move itself is about to happen, so any earlier look at the target has already
  // found nothing there. The refusal must come from the move step or from what follows it.
  g_before_next_rename = [&] {
    held = fs()->Open(late, Options(FileShare::kShared, FileAccess::kReadWrite, FileCreation::kCreateNew));
    ASSERT_TRUE(held);
    ASSERT_EQ(held->WriteAt(0, "held", 4), 4);
  };
  SetLastError(0);
  EXPECT_FALSE(fs()->Replace(fresh, late));
  EXPECT_EQ(LastError(), EBUSY);
  EXPECT_FALSE(g_before_next_rename);
  EXPECT_EQ(ReadFile(late), "held");
  held.reset();
  // The refused attempt left db.new in place, so the same call can be repeated, and once the
  // handle is closed the target may be overwritten.
  EXPECT_TRUE(fs()->Replace(fresh, late));
  EXPECT_EQ(ReadFile(late), "new");
}

TEST(FileReplace, SyncsTheFolderAfterTheMoveAndReportsWhatFailed) {
  // Fails the step named, and records the folders asked to be synced.
  struct Faulty : FileSystemWrapper {
    using FileSystemWrapper::FileSystemWrapper;
    bool MoveOver(std::string_view from, std::string_view to) override {
      if (fail_move) return FailWith(EXDEV);
      return FileSystemWrapper::MoveOver(from, to);
    }
    bool SyncFolder(std::string_view folder) override {
      // Recorded before the failure is decided, so a sync that fails is counted too.
      synced.emplace_back(folder);
      if (fail_sync) return FailWith(EIO);
      return FileSystemWrapper::SyncFolder(folder);
    }
    static bool FailWith(int error) {
      SetLastError(error);
      return false;
    }
    bool fail_move = false, fail_sync = false;
    std::vector<std::string> synced;
  };
  testing::TempDir dir;
  const std::string target = dir / "db.dat", fresh = dir / "db.new";
  // A failed sync still makes Replace return false although the target already holds "new": false
  // does not mean that the old file is still there.
  struct Case {
    bool fail_move, fail_sync;
    int error;            // 0: replaced and synced
    const char* content;  // of the target afterwards
    size_t syncs;
  } cases[] = {
      {false, false, 0, "new", 1},
      {true, false, EXDEV, "old", 0},   // nothing moved, nothing to sync
      {false, true, EIO, "new", 1},     // moved, but not known to be durable
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "move " << !c.fail_move << ", sync " << !c.fail_sync);
    WriteFile(target, "old");
    WriteFile(fresh, "new");
    Faulty faulty(fs());
    faulty.fail_move = c.fail_move;
    faulty.fail_sync = c.fail_sync;
    SetLastError(0);
    EXPECT_EQ(faulty.Replace(fresh, target), c.error == 0);
    EXPECT_EQ(LastError(), c.error);
    EXPECT_EQ(ReadFile(target), c.content);
    ASSERT_EQ(faulty.synced.size(), c.syncs);
    if (c.syncs != 0) {
      // The folder arrives with its trailing slash, the form in which FolderOf gives it.
      EXPECT_EQ(faulty.synced[0], dir.path() + "/");
    }
  }
}

TEST(FileSyncFolder, SyncsAFolderAndReportsWhatIsNone) {
  // The separator stays on the folder, so a file at the root gives "/" and not an empty string; a
  // bare name has no folder part and gives ".".
  struct Folder {
    const char* path;
    const char* folder;
  } folders[] = {
      {"C:\\dir\\f.dat", "C:\\dir\\"}, {"\\\\SRV\\share\\f", "\\\\SRV\\share\\"},
      {"/a/b/f", "/a/b/"},           {"/f", "/"},
      {"dir/f", "dir/"},             {"f.dat", "."},
  };
  for (const Folder& f : folders) EXPECT_EQ(FolderOf(f.path), f.folder) << f.path;

  testing::TempDir dir;
  WriteFile(dir / "file", "x");
  // A folder works with or without its trailing slash. The last path is given its length, 3 + 1 +
  // 4 = 8 bytes, so that the NUL stays inside it.
  struct Case {
    std::string folder;
    int error;
  } cases[] = {
      {dir.path(), 0},
      {dir.path() + "/", 0},
      {dir / "missing", ENOENT},
      {dir / "file", ENOTDIR},
      {std::string("bad\0name", 8), EINVAL},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_EQ(fs()->SyncFolder(c.folder), c.error == 0) << c.folder;
    EXPECT_EQ(LastError(), c.error) << c.folder;
  }
}

TEST(FileList, MasksMatchCaseInsensitively) {
  // The mask must cover the whole name: "a*b*c" fails on "aXbYc!" because of the final "!". A "?"
  // stands for exactly one character, a "*" for none or more, and "*.*" also accepts a name
  // without a dot.
  struct Match {
    const char* mask;
    const char* name;
    bool matches;
  } matches[] = {
      {"*.*", "noext", true},     {"*", "", true},
      {"*.dat", "F.DAT", true},   {"*.dat", "f.data", false},
      {"?.txt", "c.TXT", true},   {"?.txt", "cc.txt", false},
      {"a*b*c", "aXbYbZc", true}, {"a*b*c", "aXbYc!", false},
      {"*x", "xxxy", false},      {"", "a", false},
      {"**", "abc", true},        {"TOLM*.?AT", "tolmdata.dat", true},
  };
  for (const Match& m : matches)
    EXPECT_EQ(WildcardMatch(m.mask, m.name), m.matches) << m.mask << " " << m.name;

  testing::TempDir dir;
  for (const char* name : {"A.DAT", "b.dat", "c.txt", "noext"}) WriteFile(dir / name, "");
  ASSERT_EQ(mkdir((dir / "Sub").c_str(), 0777), 0);
  ASSERT_TRUE(fs()->SetReadOnly(dir / "c.txt", true));
  struct Case {
    std::string pattern;
    // Compared as sets, since the order of the entries is not part of what is tested. Names come
    // back as stored, so "?.TXT" gives "c.txt".
    std::set<std::string> names;
  } cases[] = {
      {dir / "*.dat", {"A.DAT", "b.dat"}},
      {dir / "*.*", {"A.DAT", "b.dat", "c.txt", "noext", "Sub"}},
      {dir / "?.TXT", {"c.txt"}},
      {dir / "s*", {"Sub"}},
      {dir / "*.none", {}},
  };
  for (const Case& c : cases) {
    std::vector<DirEntry> entries;
    // A pattern that matches nothing is a success with an empty list; a missing folder, tried at
    // the end, is a failure with ENOENT.
    ASSERT_TRUE(fs()->List(c.pattern, &entries)) << c.pattern;
    std::set<std::string> names;
    for (const DirEntry& e : entries) {
      names.insert(e.name);
      EXPECT_EQ(e.is_directory, e.name == "Sub") << e.name;
      EXPECT_EQ(e.read_only, e.name == "c.txt") << e.name;
    }
    EXPECT_EQ(names, c.names) << c.pattern;
  }
  std::vector<DirEntry> entries;
  SetLastError(0);
  EXPECT_FALSE(fs()->List(dir / "missing/*", &entries));
  EXPECT_EQ(LastError(), ENOENT);
}

TEST(FileCreateUnique, GivesFreshExclusiveFiles) {
  testing::TempDir dir;
  std::set<std::string> paths;
  for (int i = 0; i < 3; ++i) {
    std::string path;
    auto file = fs()->CreateUnique(dir.path(), "qvd", ".tmp", &path);
    ASSERT_TRUE(file);
    // rfind with position 0 can match at the very start alone, so this checks a prefix: the
    // folder, then "qvd", the process id and an underscore.
    EXPECT_EQ(path.rfind(dir / ("qvd" + std::to_string(getpid()) + "_"), 0), 0u) << path;
    EXPECT_TRUE(path.ends_with(".tmp")) << path;
    EXPECT_FALSE(fs()->Open(path, Options(FileShare::kShared, FileAccess::kRead)));
    EXPECT_EQ(file->WriteAt(0, "x", 1), 1);
    paths.insert(path);
  }
  EXPECT_EQ(paths.size(), 3u);

  // A sweep of stale files that deletes the new file before it is locked
  // leaves it an orphan: the name handed out must name the file.
  testing::TempDir other;
  g_before_next_flock = [&] {
    std::vector<DirEntry> entries;
    ASSERT_TRUE(fs()->List(other / "*.tmp", &entries));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_TRUE(fs()->Delete(other / entries[0].name));
  };
  std::string path;
  // The hook deletes the file just created, so CreateUnique has to make another and hand out that
  // one's path. Reading "x" back through `path` confirms that name and handle belong together.
  auto file = fs()->CreateUnique(other.path(), "qvd", ".tmp", &path);
  ASSERT_TRUE(file);
  EXPECT_FALSE(g_before_next_flock);
  ASSERT_EQ(file->WriteAt(0, "x", 1), 1);
  EXPECT_EQ(ReadFile(path), "x");
}

TEST(PosixFileSystem, WindowsPathsReachTheMappedFilesInAnyCase) {
  testing::TempDir dir;
  ASSERT_EQ(mkdir((dir / "drives").c_str(), 0777), 0);
  ASSERT_EQ(mkdir((dir / "drives/C").c_str(), 0777), 0);
  ASSERT_EQ(mkdir((dir / "drives/C/Vesphol").c_str(), 0777), 0);
  ASSERT_EQ(mkdir((dir / "shares").c_str(), 0777), 0);
  ASSERT_EQ(mkdir((dir / "shares/SERVER").c_str(), 0777), 0);
  ASSERT_EQ(mkdir((dir / "shares/SERVER/Vh_Log$").c_str(), 0777), 0);
  WriteFile(dir / "drives/C/Vesphol/Data.dat", "drive");
  WriteFile(dir / "shares/SERVER/Vh_Log$/TolmData.dat", "share");
  setenv("QVDATFIX_DRIVES", (dir / "drives").c_str(), 1);
  setenv("QVDATFIX_SHARES", (dir / "shares").c_str(), 1);

  auto file = fs()->Open(R"(c:\VESPHOL\data.DAT)", Options(FileShare::kShared, FileAccess::kRead));
  ASSERT_TRUE(file);
  char buffer[8];
  EXPECT_EQ(file->ReadAt(0, buffer, sizeof buffer), 5);
  FileInfo info;
  EXPECT_TRUE(fs()->Stat(R"(\\server\VH_LOG$\tolmdata.dat)", &info));
  EXPECT_EQ(info.size, 5);
  std::vector<DirEntry> entries;
  ASSERT_TRUE(fs()->List(R"(C:\vesphol\*.DAT)", &entries));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "Data.dat");
  ASSERT_TRUE(fs()->CreateDirectory(R"(C:\VESPHOL\New)"));
  // Made through the Windows path and found through the POSIX one, so both lead to the same place.
  // The removal below also takes another case and a trailing backslash.
  EXPECT_TRUE(fs()->Stat(dir / "drives/C/Vesphol/New", &info));
  EXPECT_TRUE(info.is_directory);
  EXPECT_TRUE(fs()->RemoveDirectory(R"(c:\vesphol\NEW\)"));
  unsetenv("QVDATFIX_DRIVES");
  unsetenv("QVDATFIX_SHARES");
}

// A path names the file spelled as given when there is one, and a file
// spelled in another case otherwise; no disposition makes a second file
// beside one that differs only in case.
TEST(PosixFileSystem, OpensAndStatsTakeTheExactSpellingFirstAndNeverMakeACaseVariant) {
  struct Case {
    const char* path;
    FileCreation creation;
    const char* read;   // what the opened file holds
    const char* after;  // then, the file "Only.dat" (cases on it)
  } cases[] = {
      {"both.dat", FileCreation::kOpenExisting, "lower", "only"},
      {"Both.dat", FileCreation::kOpenExisting, "upper!", "only"},
      {"Both.dat", FileCreation::kOpenAlways, "upper!", "only"},
      {"ONLY.DAT", FileCreation::kOpenExisting, "only", "only"},
      {"ONLY.DAT", FileCreation::kOpenAlways, "only", "only"},
      {"only.dat", FileCreation::kCreateAlways, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + std::to_string(static_cast<int>(c.creation)));
    // A new folder for each case, because kCreateAlways changes the content the other rows rely
    // on.
    testing::TempDir dir;
    WriteFile(dir / "Both.dat", "upper!");
    WriteFile(dir / "both.dat", "lower");
    WriteFile(dir / "Only.dat", "only");
    FileInfo info;
    ASSERT_TRUE(fs()->Stat(dir / c.path, &info));
    // "lower" has 5 bytes and "upper!" has 6, so the size tells which of the two files Stat found.
    // For kCreateAlways the file is not emptied until the open below, so Stat still sees the 4
    // bytes of "only".
    EXPECT_EQ(info.size, static_cast<int64_t>(std::strlen(c.creation == FileCreation::kCreateAlways ? "only" : c.read)));
    auto file = fs()->Open(dir / c.path, Options(FileShare::kShared, FileAccess::kRead, c.creation));
    ASSERT_TRUE(file);
    char buffer[16] = {};
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(file->ReadAt(0, buffer, sizeof buffer))), c.read);
    file.reset();
    EXPECT_EQ(ReadFile(dir / "Only.dat"), std::optional<std::string>(c.after));
    std::vector<DirEntry> entries;
    ASSERT_TRUE(fs()->List(dir / "*", &entries));
    std::set<std::string> names;
    for (const DirEntry& entry : entries) names.insert(entry.name);
    // Exactly the three original names: "ONLY.DAT" and "only.dat" were led to Only.dat, even by
    // the dispositions that may create a file.
    EXPECT_EQ(names, (std::set<std::string>{"Both.dat", "both.dat", "Only.dat"}));
  }
}

TEST(PosixFileSystem, DefaultCanBeReplacedByAWrapper) {
  struct FullDisk : FileSystemWrapper {
    using FileSystemWrapper::FileSystemWrapper;
    // Answers without calling the wrapped file system, so "/nowhere" is not touched on disk.
    bool CreateDirectory(std::string_view) override {
      SetLastError(ENOSPC);
      return false;
    }
  } full(FileSystem::Posix());
  ASSERT_EQ(FileSystem::Default(), FileSystem::Posix());
  EXPECT_EQ(FileSystem::SetDefault(&full), FileSystem::Posix());
  EXPECT_FALSE(FileSystem::Default()->CreateDirectory("/nowhere"));
  EXPECT_EQ(LastError(), ENOSPC);
  // SetDefault returns the previous file system, and nullptr brings back the POSIX one. This has
  // to happen before `full` goes out of scope, or the default would point to a destroyed object.
  EXPECT_EQ(FileSystem::SetDefault(nullptr), &full);
  EXPECT_EQ(FileSystem::Default(), FileSystem::Posix());
}

}  // namespace
}  // namespace platform
