/*
 * Tests the thin layer of file, lock, event and locale functions beneath the engine, called
 * directly with handles and names. The file tests follow one handle through a series of calls in
 * which each expected value depends on the position or size left by the one before, so their order
 * matters. Failures show as false, -1 or an invalid handle, and the cause is then read from the
 * last error, which has to happen before another call replaces it.
 */
#include "engine/foundation/io/os_layer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fstream>
#include <thread>

#include "platform/last_error.h"
#include "platform/testing/temp_dir.h"
#include "platform/testing/test_time.h"

namespace engine {
namespace {

using platform::testing::TempDir;

TEST(OsLayer, PositionedReadWriteSeekAndTruncate) {
  TempDir dir;
  const std::string name = dir / "t.dat";
  TFileHandle h = CreateFileHandle(name, false, false);
  ASSERT_NE(h, INVALID_FILE_HANDLE);
  EXPECT_EQ(WriteFileHandle(h, "0123456789", 10), 10);
  // Origin 1 is the current position: 10 after the write, less 4, gives 6.
  EXPECT_EQ(SeekFileHandle(h, 1, -4), 6);
  // A write of zero bytes is not a truncation.
  EXPECT_EQ(WriteFileHandle(h, "", 0), 0);
  // The position was 6 at the empty write, so a truncation would have made the end 6 instead of
  // 10.
  EXPECT_EQ(SeekFileHandle(h, 2, 0), 10);
  EXPECT_EQ(SeekFileHandle(h, 0, 2), 2);
  char buffer[16] = {};
  EXPECT_EQ(ReadFileHandle(h, buffer, 3), 3);
  EXPECT_EQ(std::string(buffer, 3), "234");
  EXPECT_EQ(SeekFileHandle(h, 1, -100), -1);  // before the start
  EXPECT_EQ(SeekFileHandle(h, 3, 0), -1);     // no such origin
  EXPECT_EQ(SeekFileHandle(h, 0, 7), 7);
  // Cuts at the current position, 7, which the failed seeks before it had not moved. The read from
  // offset 5 then finds 2 bytes.
  EXPECT_TRUE(TruncateFileHandle(h));
  EXPECT_EQ(SeekFileHandle(h, 2, 0), 7);
  EXPECT_EQ(SeekFileHandle(h, 0, 5), 5);
  EXPECT_EQ(ReadFileHandle(h, buffer, 16), 2);
  EXPECT_EQ(ReadFileHandle(h, buffer, 16), 0);  // end of file
  EXPECT_TRUE(FlushFileHandle(h));
  EXPECT_TRUE(CloseFileHandle(h));
  EXPECT_FALSE(CloseFileHandle(INVALID_FILE_HANDLE));
  EXPECT_EQ(OSErrorToEngineError(), DUVEZE_OSEBADF);
}

TEST(OsLayer, PositionedTransfersLeaveThePosition) {
  TempDir dir;
  TFileHandle h = CreateFileHandle(dir / "t.dat", false, false);
  ASSERT_NE(h, INVALID_FILE_HANDLE);
  // A marker position that the later calls must leave alone; it is checked again near the end of
  // the test.
  EXPECT_EQ(SeekFileHandle(h, 0, 3), 3);
  EXPECT_EQ(WriteFileHandleAt(h, 6, "6789", 4), 4);  // a gap of zeros before it
  EXPECT_EQ(WriteFileHandleAt(h, 0, "012", 3), 3);
  EXPECT_EQ(FileHandleSize(h), 10);
  char buffer[16] = {};
  // The file has 10 bytes, so a read from offset 1 gets 9 of the 16 asked for.
  EXPECT_EQ(ReadFileHandleAt(h, 1, buffer, 16), 9);
  // The explicit length keeps the embedded zeros, and the literal is split because digits directly
  // after \0 would be read as part of the octal escape.
  EXPECT_EQ(std::string(buffer, 9), std::string("12\0\0\0" "6789", 9));
  // Reading at or past the end is a transfer of 0 bytes and not an error; a negative offset is
  // one.
  EXPECT_EQ(ReadFileHandleAt(h, 10, buffer, 4), 0);
  EXPECT_EQ(ReadFileHandleAt(h, 1000, buffer, 4), 0);
  EXPECT_TRUE(SetFileHandleSize(h, 4));
  EXPECT_EQ(FileHandleSize(h), 4);
  EXPECT_EQ(SeekFileHandle(h, 1, 0), 3);  // none of them moved it
  EXPECT_EQ(ReadFileHandleAt(h, -1, buffer, 1), -1);
  EXPECT_EQ(LastOSError(), EINVAL);
  EXPECT_EQ(WriteFileHandleAt(h, -1, "x", 1), -1);
  EXPECT_FALSE(SetFileHandleSize(h, -1));
  EXPECT_EQ(FileHandleSize(h), 4);
  CloseFileHandle(h);
  EXPECT_EQ(ReadFileHandleAt(INVALID_FILE_HANDLE, 0, buffer, 1), -1);
  EXPECT_EQ(OSErrorToEngineError(), DUVEZE_OSEBADF);
  EXPECT_EQ(FileHandleSize(INVALID_FILE_HANDLE), -1);
}

TEST(OsLayer, ExclusiveAndSharedOpensAndTheirErrorCodes) {
  TempDir dir;
  const std::string name = dir / "t.dat";
  EXPECT_EQ(OpenFileHandle(name, false, false, false, false), INVALID_FILE_HANDLE);
  EXPECT_EQ(OSErrorToEngineError(), DUVEZE_OSENOENT);

  TFileHandle created = CreateFileHandle(name, false, false);
  ASSERT_NE(created, INVALID_FILE_HANDLE);
  EXPECT_EQ(OpenFileHandle(name, true, false, false, false), INVALID_FILE_HANDLE);  // held exclusively
  EXPECT_EQ(OSErrorToEngineError(), DUVEZE_OSEACCES);
  CloseFileHandle(created);

  TFileHandle a = OpenFileHandle(name, true, false, false, false);
  TFileHandle b = OpenFileHandle(name, false, false, false, false);
  ASSERT_NE(a, INVALID_FILE_HANDLE);
  ASSERT_NE(b, INVALID_FILE_HANDLE);
  EXPECT_EQ(OpenFileHandle(name, false, true, false, false), INVALID_FILE_HANDLE);
  EXPECT_FALSE(DeleteFileByName(name));  // held open
  EXPECT_EQ(OSErrorToEngineError(), DUVEZE_OSEACCES);

  // Byte-range locks exclude a second handle of the same process.
  EXPECT_TRUE(LockFileRegion(a, 100, 10));
  // Byte 105 lies within the locked range 100 to 109, so even a partial overlap is refused. The
  // unlock after it fails because the range belongs to the other handle.
  EXPECT_FALSE(LockFileRegion(b, 105, 1));
  EXPECT_FALSE(UnlockFileRegion(b, 100, 10));
  EXPECT_TRUE(UnlockFileRegion(a, 100, 10));
  EXPECT_TRUE(LockFileRegion(b, 105, 1));
  // Both handles must be closed first, because the layer treats an open file as in use when it is
  // renamed or deleted.
  CloseFileHandle(a);
  CloseFileHandle(b);

  EXPECT_TRUE(RenameFileByName(name, dir / "u.dat"));
  std::ofstream(dir / "v.dat") << "x";
  EXPECT_FALSE(RenameFileByName(dir / "u.dat", dir / "v.dat"));  // never overwrites
  EXPECT_TRUE(DeleteFileByName(dir / "u.dat"));
}

TEST(OsLayer, ReadOnlyStateExistenceAndDosDates) {
  TempDir dir;
  const std::string name = dir / "old.dat";
  // Cleared so that the ENOENT below can only come from the call under test.
  platform::SetLastError(0);
  EXPECT_EQ(FileReadOnlyState(name), -1);
  EXPECT_EQ(LastOSError(), ENOENT);
  EXPECT_EQ(OSErrorToEngineError(), DUVEZE_OSENOENT);

  std::ofstream(name) << "x";
  EXPECT_EQ(FileReadOnlyState(name), 0);
  chmod(name.c_str(), 0444);
  EXPECT_EQ(FileReadOnlyState(name), 1);
  EXPECT_EQ(OpenFileHandle(name, false, false, false, false), INVALID_FILE_HANDLE);  // even as root

  // A file dated 1975 has no DOS date-time, yet it exists.
  utimbuf times{157766400, 157766400};
  // The timestamp lies before 1980, the first year a DOS date can hold. The date is therefore -1,
  // and the existence check must not take that for a missing file.
  ASSERT_EQ(utime(name.c_str(), &times), 0);
  EXPECT_EQ(FileDOSDateTime(name), -1);
  EXPECT_TRUE(FileExistsCheck(name));

  // 2001-02-03 04:05:06 local time.
  std::tm t{};
  // Years count from 1900 and months from 0; the -1 lets mktime work out daylight saving for that
  // date.
  t.tm_year = 101, t.tm_mon = 1, t.tm_mday = 3, t.tm_hour = 4, t.tm_min = 5, t.tm_sec = 6, t.tm_isdst = -1;
  time_t when = mktime(&t);
  utimbuf recent{when, when};
  ASSERT_EQ(utime(name.c_str(), &recent), 0);
  // The high half packs years since 1980 (21), month 2 and day 3; the low half packs hour 4,
  // minute 5 and the seconds halved, so 6 becomes 3.
  const int32_t expected = static_cast<int32_t>(((21u << 9 | 2u << 5 | 3u) << 16) | (4u << 11 | 5u << 5 | 3u));
  EXPECT_EQ(FileDOSDateTime(name), expected);

  EXPECT_EQ(FileDOSDateTime(dir.path()), -1);
  EXPECT_FALSE(FileExistsCheck(dir.path()));
  EXPECT_FALSE(FileExistsCheck(dir / "missing"));
}

TEST(OsLayer, ListFilesMatchesCaseInsensitivelyAndDropsExtensions) {
  TempDir dir;
  for (const char* n : {"a.DAT", "b.dat", "c.idx", "noext"}) std::ofstream(dir / n) << "x";
  // A directory whose name fits the pattern, to show that the list holds files alone.
  mkdir((dir / "d.dat").c_str(), 0755);
  // The old entry must be gone after the call: the list is overwritten, even by an empty result.
  std::vector<std::string> list = {"stale"};
  ListFiles(list, dir / "*.dat", true);
  std::sort(list.begin(), list.end());
  EXPECT_EQ(list, (std::vector<std::string>{"a.DAT", "b.dat"}));
  // As in DOS, *.* also matches a name without a dot, so "noext" is listed.
  ListFiles(list, dir / "*.*", false);
  std::sort(list.begin(), list.end());
  EXPECT_EQ(list, (std::vector<std::string>{"a", "b", "c", "noext"}));
  ListFiles(list, dir / "nothing/*.*", true);
  EXPECT_TRUE(list.empty());
}

TEST(OsLayer, TicksAndEventsAndLocaleIds) {
  // The tick counter wraps at 32 bits: 16 ticks from 0xFFFFFFF0 to zero and 16 more make 32.
  EXPECT_EQ(TicksBetween(0xFFFFFFFFu - 15, 16), 32u);
  EXPECT_EQ(TicksBetween(100, 150), 50u);

  TEventHandle event = CreateEventHandle();
  // Nobody pulses the event yet, so the wait runs out and returns 2; a wait that is released
  // returns 1.
  EXPECT_EQ(WaitEventHandle(event, 5), 2);
  std::atomic<bool> released{false};
  std::thread pulser([&] {
    // Pulse until the waiter has been released: a pulse before it waits is
    // not remembered, one while it waits always reaches it.
    while (!released) {
      PulseEventHandle(event);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  EXPECT_EQ(WaitEventHandle(event, platform::testing::Scaled(platform::testing::kEventDeadline).count()), 1);
  released = true;
  // Joined before the event is closed, so the thread can't pulse a handle that is gone.
  pulser.join();
  CloseEventHandle(event);
  EXPECT_EQ(event, nullptr);

  // The sort order goes above the 16-bit language ID. That ID holds the sublanguage from bit 10
  // up, so 1 and 0x07 make 0x0407.
  EXPECT_EQ(MakeLocaleID(0x0407, 1), 0x00010407u);
  EXPECT_EQ(MakeLanguageID(0x07, 0x01), 0x0407);
  EXPECT_EQ(PrimaryLanguageID(0x0407), 0x07);
  EXPECT_EQ(SubLanguageID(0x0407), 0x01);
  EXPECT_EQ(OSPlatformID(), 2u);  // never the Windows 95 family
}

}  // namespace
}  // namespace engine
