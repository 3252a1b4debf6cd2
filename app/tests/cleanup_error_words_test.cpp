// The cleanup's words for why the database could not be used, decided from
// the engine's code and the files' states. The states come from a fake
// probe: the tests run as root, whom the kernel refuses almost nothing.
#include "app/cleanup_error_words.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>

#include "app/open_failure.h"
#include "platform/path_map.h"
#include "test_support.h"

namespace app {
namespace {

// What FakeProbe answers for one path. The access flags are separate from the mode in state, so a
// case must set both to agree, or can let a read fail although the mode allows it.
struct FakeFile {
  platform::FileState state;
  bool may_read = true;
  bool may_write = true;
  std::string content{};
  // Takes effect only when may_read is true; otherwise Read reports EACCES first.
  int read_error = 0;  // the open or read fails with it
};

// Answers from a map instead of the disk, so owners, modes and errors can be set up whatever user
// runs the tests. A path not in the map is a missing file: default state, no access, ENOENT on
// reading.
class FakeProbe : public CleanupFileProbe {
 public:
  platform::FileState State(std::string_view path) const override {
    const auto it = files.find(std::string(path));
    return it == files.end() ? platform::FileState{} : it->second.state;
  }
  bool MayAccess(std::string_view path, bool write) const override {
    const auto it = files.find(std::string(path));
    return it != files.end() && (write ? it->second.may_write : it->second.may_read);
  }
  // The uid equals the default owner in Folder and File, so a file made without an explicit uid
  // belongs to this user.
  std::string User() const override { return "alice (uid 1000)"; }
  // Tries the causes in order: missing, not readable, then the case's own error. It always sets
  // *error, to 0 on success, and returns at most max bytes; on an error the text is empty, so
  // callers must look at *error to tell that from an empty file.
  std::string Read(std::string_view path, size_t max, int* error) const override {
    const auto it = files.find(std::string(path));
    *error = it == files.end() ? ENOENT : !it->second.may_read ? EACCES : it->second.read_error;
    return *error != 0 ? std::string() : it->second.content.substr(0, max);
  }
  // Keyed by the database's own paths, such as C:\Vesphol\DB3\computers.dat, not by the local
  // paths they map to.
  std::map<std::string, FakeFile> files;
};

platform::FileState Folder(uint32_t mode, uint32_t uid = 1000) {
  return platform::FileState{true, true, mode, uid, uid, 4096};
}
// The size is stated apart from FakeFile's content, so a case can claim 40 bytes and deliver 6.
platform::FileState File(uint32_t mode, uint32_t uid = 1000, int64_t size = 5731) {
  return platform::FileState{true, false, mode, uid, uid, size};
}

// A sound lock file naming one table.
std::string SoundLockFile() {
  // The lengths are passed because the text holds zero bytes, at which a plain string constructor
  // would stop. The whole file has 4 + 4 + 1 + 9 = 18 bytes, the size the cases give for it.
  std::string bytes = std::string("\x01\0\0\0", 4) + std::string("\x0e\0\0\0", 4);
  // The length of the name that follows. It is added on its own because in "\x09computers" the c
  // would be read as another hex digit.
  bytes += '\x09';
  bytes += "computers";
  return bytes;
}

TEST(CleanupErrorWords, EachCauseGetsItsOwnWords) {
  testing::Sandbox sandbox;
  const std::string dir = "C:\\Vesphol\\DB3";
  const std::string table = dir + "\\computers.dat";
  const std::string lock = dir + "\\duveze.lck";
  // The expected words are built with PathAndLocal, so they follow the sandbox's mapping and not a
  // fixed local path.
  const std::string in_dir = PathAndLocal(dir);
  const std::string in_table = PathAndLocal(table);
  const std::string in_lock = PathAndLocal(lock);
  const std::string in_use = "The database " + in_dir +
                             " is in use by another program (a running Halcrest console holds it); waited 104.6 s "
                             "for it. Close the console and try again.";

  // The table name may be empty, as when the error names none; trouble with a table file must
  // still be found and named then.
  struct Case {
    const char* what;
    uint16_t code;
    const char* table;
    std::map<std::string, FakeFile> files;
    std::string words;
  };
  const FakeFile folder{Folder(0755)};
  const FakeFile sound_table{File(0644)};
  // Its stated size matches its content. Below, 6 bytes of a stated 40, or a size of 0, count as a
  // file being changed, while 12 unreadable bytes of a stated 12 count as damage.
  const FakeFile sound_lock{File(0644, 1000, 18), true, true, SoundLockFile()};
  // Codes 11013 and 10223 with sound files give the in-use words, so a cause in the files has to
  // take precedence over them. The user's own file with mode 0444 is read-only, whereas mode 0000
  // or another owner's 0644 is a denied permission. No words come back for 11010 when the folder
  // is sound, nor for 11949 even with a read-only folder.
  const Case cases[] = {
      {"a console holds the database", 11013, "computers",
       {{dir, folder}, {table, sound_table}, {lock, sound_lock}}, in_use},
      {"a lock not had while connecting", 10223, "", {{dir, folder}, {table, sound_table}, {lock, sound_lock}},
       in_use},
      {"a table file the user may not read (root's, on a mount with the wrong uid)", 11013, "computers",
       {{dir, folder}, {table, {File(0600, 0), false, false}}, {lock, sound_lock}},
       "Permission denied: alice (uid 1000) may not read " + in_table + " (owner uid 0, mode 0600)."},
      {"mode 000 is no read-only file", 11013, "computers",
       {{dir, folder}, {table, {File(0000), false, false}}, {lock, sound_lock}},
       "Permission denied: alice (uid 1000) may not read " + in_table + " (owner uid 1000, mode 0000)."},
      {"a read-only table file", 11013, "computers",
       {{dir, folder}, {table, {File(0444), true, false}}, {lock, sound_lock}}, in_table + " is read-only."},
      {"a table file another user owns", 11013, "",
       {{dir, folder}, {table, {File(0644, 0), true, false}}, {lock, sound_lock}},
       "Permission denied: alice (uid 1000) may not write " + in_table + " (owner uid 0, mode 0644)."},
      {"a damaged lock file", 11013, "",
       {{dir, folder}, {table, sound_table}, {lock, {File(0644, 1000, 12), true, true, "garbage!\xff\xff\xff\xff"}}},
       "The database's lock file " + in_lock +
           " is damaged (its table list cannot be read), so the database could not be locked for writing. When no "
           "program uses the database, delete the lock file and try again."},
      // Another program holds the sound lock file exclusively: it cannot be
      // opened, which is no damage, and nothing advises deleting it.
      {"a lock file another program holds", 11013, "",
       {{dir, folder}, {table, sound_table}, {lock, {File(0644, 1000, 18), true, true, SoundLockFile(), EAGAIN}}},
       in_use},
      {"a lock file whose read fails", 11013, "",
       {{dir, folder}, {table, sound_table}, {lock, {File(0644, 1000, 18), true, true, SoundLockFile(), EIO}}},
       "The database's lock file " + in_lock + " could not be read (" + std::strerror(EIO) +
           "), so the database could not be locked."},
      {"a lock file the kernel refuses to read though its mode allows it", 11013, "",
       {{dir, folder}, {table, sound_table}, {lock, {File(0644, 1000, 18), true, true, SoundLockFile(), EACCES}}},
       "Permission denied: alice (uid 1000) may not read " + in_lock + " (owner uid 1000, mode 0644)."},
      {"a lock file read short of its size (changing) is not damaged", 11013, "",
       {{dir, folder}, {table, sound_table}, {lock, {File(0644, 1000, 40), true, true, SoundLockFile().substr(0, 6)}}},
       in_use},
      {"a lock file being made is not damaged", 11013, "",
       {{dir, folder}, {table, sound_table}, {lock, {File(0644, 1000, 0)}}}, in_use},
      {"a read-only folder (the journal cannot be made)", 11010, "",
       {{dir, {Folder(0555), true, false}}, {table, sound_table}},
       "The database folder " + in_dir + " is read-only: the cleanup writes its tables and their journals there."},
      {"a folder another user owns", 11013, "",
       {{dir, {Folder(0755, 0), true, false}}, {table, sound_table}},
       "Permission denied: alice (uid 1000) may not write in the database folder " + in_dir +
           " (owner uid 0, mode 0755); the cleanup writes its tables and their journals there."},
      {"a folder that is missing", 11010, "", {}, "The database folder " + in_dir + " does not exist."},
      {"a file missing in a sound folder", 11010, "", {{dir, folder}}, ""},
      {"a syntax error", 11949, "", {{dir, {Folder(0555), true, false}}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeProbe probe;
    probe.files = c.files;
    // The wait is given in milliseconds: 104600 appears as 104.6 s in the in-use words, and the
    // other words leave it out.
    EXPECT_EQ(CleanupErrorWords(c.code, 104600, dir, c.table, &probe), c.words);
  }
}

// The real probe: a lock file another process holds exclusively cannot be
// opened, and says so (EAGAIN) instead of reading as empty; once free it
// reads whole.
TEST(CleanupFileProbe, ALockFileAnotherProgramHoldsIsNotReadAsEmpty) {
  testing::Sandbox sandbox;
  const std::string path = sandbox.path("duveze.lck");
  const std::string sound = SoundLockFile();
  testing::WriteBytes(path, std::vector<uint8_t>(sound.begin(), sound.end()));
  // An flock lock belongs to the open file description, not to the process, so this handle blocks
  // the probe's own open just as another program's would. Read access is enough for an exclusive
  // lock.
  const int holder = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  // LOCK_NB makes the test fail at once instead of hanging if the lock cannot be had.
  ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
  const CleanupFileProbe probe;
  // Starts at a value that neither read may leave, which proves that Read sets it both times.
  int error = -1;
  EXPECT_EQ(probe.Read(path, 100, &error), "");
  EXPECT_EQ(error, EAGAIN);
  // Closing the only descriptor releases the lock, so the same probe can read the file next.
  close(holder);
  // The limit of 100 is above the file's 18 bytes, so the whole content is expected, zero bytes
  // included.
  EXPECT_EQ(probe.Read(path, 100, &error), sound);
  EXPECT_EQ(error, 0);
}

}  // namespace
}  // namespace app
