/*
 * Exercises the record and text file calls: which names open unbuffered, how the mode set by
 * SetFileMode governs a later Reset, how positions and sizes count in records, and how failures
 * are told. A failing call returns false or -1 and leaves its code for IOResult, which hands it
 * over once and then reads 0. A file variable goes through AssignFile, then Reset, Rewrite or
 * Append, then CloseFile, after which it can be opened again under the same name. Where a test
 * needs a disk error, FaultyFileSystem supplies it.
 */
#include "app/qv_file_api.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "test_support.h"

namespace app {
namespace {

using testing::Bytes;

TEST(QvFileApi, UnbufferedDecisionTable) {
  struct Case {
    const char* name;
    bool unbuffered;
  };
  const Case cases[] = {
      {"\\\\OTHERPC\\share\\f.dat", true},
      {"\\\\mypc\\share\\f.dat", false},       // this computer, any letter case
      {"\\\\MyPc\\share\\f.dat", false},
      {"\\\\10.0.0.1\\share\\f.dat", false},   // this computer's address
      {"\\\\MYPCX\\share\\f.dat", false},      // substring test: MYPC is inside MYPCX
      {"\\\\10.0.0.12\\share\\f.dat", false},
      {"\\\\OTHERPC\\share\\\\MYPC", true},    // the name part takes no part
      {"C:\\data\\file", false},
      {"x:\\\\SRV\\f.dat", true},              // "\\" from the third character
      {"ab\\\\SRV\\f.dat", true},
      {"abc\\\\SRV\\f.dat", false},            // from the fourth: local
      {"//OTHERPC/share/f.dat", true},         // '/' reads as '\'
      {"/srv/data/f.dat", false},
      {"", false},
  };
  // Name and address are passed in, so the result does not depend on the machine that runs the
  // test.
  for (const Case& c : cases) EXPECT_EQ(OpensUnbuffered(c.name, "MYPC", "10.0.0.1"), c.unbuffered) << c.name;
}

TEST(QvFileApi, FileModeSelectsAccessAndSharing) {
  platform::testing::TempDir dir;
  const std::string path = dir / "f.dat";
  testing::WriteBytes(path, Bytes(10, 7));

  // The low hex digit selects the access and the high one the sharing: in 0x12 the 2 is read and
  // write and the 1 shares nothing, in 0x42 the 4 shares both.
  SetFileMode(0x12);  // read and write, nothing shared
  TQvFile exclusive;
  AssignFile(exclusive, path);
  ASSERT_TRUE(Reset(exclusive, 1));
  // The mode counts at the moment of Reset: the file already open stays exclusive, so this open is
  // refused although its own mode shares everything.
  SetFileMode(0x42);
  TQvFile other;
  AssignFile(other, path);
  EXPECT_FALSE(Reset(other, 1));
  EXPECT_EQ(IOResult(), EAGAIN);  // the sharing violation
  CloseFile(exclusive);

  TQvFile both;
  AssignFile(both, path);
  ASSERT_TRUE(Reset(other, 1));
  ASSERT_TRUE(Reset(both, 1));  // 0x42 shares reading and writing

  SetFileMode(0x20);  // read only
  TQvFile reader;
  AssignFile(reader, path);
  CloseFile(other);
  CloseFile(both);
  ASSERT_TRUE(Reset(reader, 1));
  uint8_t byte = 1;
  // The read-only mode shows up here and not at Reset: the open succeeds and the write fails.
  EXPECT_FALSE(BlockWrite(reader, &byte, 1));
  EXPECT_NE(IOResult(), 0);
  // The mode outlives the test, so it is put back for whatever runs next in this process.
  SetFileMode(kCleanerFileMode);
}

TEST(QvFileApi, PositionsSizesAndEndInRecords) {
  platform::testing::TempDir dir;
  const std::string path = dir / "f.dat";
  testing::WriteBytes(path, Bytes{0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
  SetFileMode(kCleanerFileMode);
  TQvFile file;
  AssignFile(file, path);
  // Records of 4 bytes: the 10 bytes hold two whole records and 2 bytes over, which FileSize does
  // not count.
  ASSERT_TRUE(Reset(file, 4));
  EXPECT_EQ(FileSize(file), 2);
  uint8_t buffer[12] = {};
  int32_t done = -1;
  EXPECT_TRUE(BlockRead(file, buffer, 3, &done));  // a short read at the end is no failure
  EXPECT_EQ(done, 2);
  // Byte 9 belongs to the incomplete third record: its 2 bytes are delivered to the buffer
  // although done counts only the 2 whole records.
  EXPECT_EQ(buffer[9], 9);
  EXPECT_EQ(FilePos(file), 2);   // 10 bytes / 4
  EXPECT_TRUE(Eof(file));        // 2 bytes left, fewer than a record
  EXPECT_EQ(IOResult(), 0);

  ASSERT_TRUE(Seek(file, 1));
  EXPECT_FALSE(Seek(file, -1));
  EXPECT_EQ(IOResult(), EINVAL);
  EXPECT_EQ(IOResult(), 0);      // reading resets it
  EXPECT_EQ(FilePos(file), 1);   // unchanged by the failed seek
  EXPECT_FALSE(Eof(file));
  // Cuts at the current position, record 1, so 4 bytes stay and the loose bytes at the end go too.
  ASSERT_TRUE(Truncate(file));
  EXPECT_EQ(FileSize(file), 1);
  CloseFile(file);
  EXPECT_EQ(file.record_size, 0);
  EXPECT_EQ(file.name, path);

  // Everything on a closed file fails with an invalid handle, silently.
  EXPECT_EQ(FileSize(file), -1);
  EXPECT_EQ(IOResult(), EBADF);
  // A closed file reads as being at its end, so a loop that runs until Eof stops.
  EXPECT_TRUE(Eof(file));
  EXPECT_FALSE(BlockRead(file, buffer, 1));
  EXPECT_EQ(IOResult(), EBADF);

  testing::WriteBytes(path, Bytes{});
  ASSERT_TRUE(Reset(file, 1));
  EXPECT_EQ(FileSize(file), 0);
  EXPECT_TRUE(Eof(file));

  AssignFile(file, dir / "missing.dat");
  EXPECT_FALSE(Reset(file, 1));
  EXPECT_EQ(IOResult(), ENOENT);
}

TEST(QvFileApi, RemoteFilesAreFlushedAfterEveryChangeAndAFailedFlushIsAFailure) {
  testing::Sandbox sandbox;
  // The server name must not contain the name of the machine running the test, or the file would
  // count as local and no flush would be seen.
  testing::WriteBytes(sandbox.DataFile("SRV-NOT-THIS-HOST"), Bytes(8, 1));
  testing::WriteBytes(sandbox.path("local.dat"), Bytes(8, 1));
  testing::FaultyFileSystem fs;
  SetFileMode(kCleanerFileMode);
  const uint8_t bytes[4] = {9, 9, 9, 9};

  TQvFile local;
  AssignFile(local, sandbox.path("local.dat"));
  ASSERT_TRUE(Reset(local, 1));
  EXPECT_TRUE(BlockWrite(local, bytes, 4));
  EXPECT_EQ(fs.flushes, 0);

  TQvFile remote;
  AssignFile(remote, "\\\\SRV-NOT-THIS-HOST\\Vh_Log$\\TolmData.dat");
  ASSERT_TRUE(Reset(remote, 1));
  EXPECT_TRUE(remote.unbuffered);
  EXPECT_TRUE(BlockWrite(remote, bytes, 4));
  EXPECT_TRUE(Truncate(remote));
  // One flush for the write and one for the truncation.
  EXPECT_EQ(fs.flushes, 2);

  // Only the flush fails; the write before it passes through to the real file, and BlockWrite must
  // still report false.
  fs.on_flush = [](platform::File&) {
    errno = EIO;
    platform::SetLastError(EIO);
    return false;
  };
  EXPECT_FALSE(BlockWrite(remote, bytes, 4));
  EXPECT_EQ(IOResult(), EIO);
}

TEST(QvFileApi, ShortWriteIsAFailure) {
  platform::testing::TempDir dir;
  testing::WriteBytes(dir / "f.dat", Bytes{});
  testing::FaultyFileSystem fs;
  // Writes half of what is asked: 4 records of 2 bytes are 8 bytes, 4 of them reach the file, so
  // done is 2.
  fs.on_write = [](platform::File& target, int64_t offset, const void* data, int64_t count) {
    platform::SetLastError(ENOSPC);
    return target.WriteAt(offset, data, count / 2);
  };
  TQvFile file;
  AssignFile(file, dir / "f.dat");
  ASSERT_TRUE(Reset(file, 2));
  const uint8_t bytes[8] = {};
  int32_t done = -1;
  EXPECT_FALSE(BlockWrite(file, bytes, 4, &done));
  EXPECT_EQ(done, 2);
  EXPECT_EQ(IOResult(), ENOSPC);
}

TEST(QvFileApi, TextFilesAppendLinesWithCrLf) {
  platform::testing::TempDir dir;
  const std::string path = dir / "log.que";
  TQvTxtFile file;
  AssignFile(file, path);
  // Append does not create a file; Rewrite does.
  EXPECT_FALSE(Append(file));  // missing
  EXPECT_EQ(IOResult(), ENOENT);
  ASSERT_TRUE(Rewrite(file, 1));
  ASSERT_TRUE(WriteLine(file, "one"));
  CloseFile(file);
  ASSERT_TRUE(Append(file));
  ASSERT_TRUE(WriteLine(file, "two"));
  CloseFile(file);
  EXPECT_EQ(testing::AsText(testing::ReadBytes(path)), "one\r\ntwo\r\n");
  ASSERT_TRUE(Rewrite(file, 1));  // cuts an existing file
  CloseFile(file);
  EXPECT_TRUE(testing::ReadBytes(path).empty());
}

// An append whose end cannot be found leaves the file closed: a line written
// next must not land on the file's first bytes.
TEST(QvFileApi, FailedAppendLeavesNothingToWriteThrough) {
  platform::testing::TempDir dir;
  const std::string path = dir / "log.que";
  testing::WriteBytes(path, Bytes{'o', 'l', 'd', '\r', '\n'});
  testing::FaultyFileSystem fs;
  // Append needs the size to find the end, so a size of -1 makes it fail after the file itself has
  // opened.
  fs.on_size = [](platform::File&) {
    platform::SetLastError(EIO);
    return int64_t{-1};
  };
  TQvTxtFile file;
  AssignFile(file, path);
  EXPECT_FALSE(Append(file));
  EXPECT_EQ(IOResult(), EIO);
  EXPECT_FALSE(WriteLine(file, "x"));
  CloseFile(file);
  // Drops the code left by the calls on the closed file, so that it does not reach a later test.
  IOResult();
  EXPECT_EQ(testing::AsText(testing::ReadBytes(path)), "old\r\n");
}

TEST(QvFileApi, FileExistsAndReadOnlyAttribute) {
  platform::testing::TempDir dir;
  const std::string path = dir / "f.dat";
  EXPECT_FALSE(FileExists(path));
  EXPECT_FALSE(FileExists(dir.path()));  // a folder is no file
  testing::WriteBytes(path, Bytes(3, 0));
  EXPECT_TRUE(FileExists(path));

  ASSERT_TRUE(SetFileAttr(path, kFileAttributeReadOnly));
  SetFileMode(kCleanerFileMode);
  TQvFile file;
  AssignFile(file, path);
  // kCleanerFileMode asks for write access, which the read-only attribute refuses. Once the
  // attribute is cleared the same variable opens without a new AssignFile.
  EXPECT_FALSE(Reset(file, 1));
  EXPECT_EQ(IOResult(), EACCES);
  ASSERT_TRUE(SetFileAttr(path, kFileAttributeNormal));
  EXPECT_TRUE(Reset(file, 1));
}

}  // namespace
}  // namespace app
