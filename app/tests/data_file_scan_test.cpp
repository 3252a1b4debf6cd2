#include "app/data_file_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <thread>

#include <pwd.h>
#include <unistd.h>

#include "app/agent_record_file.h"
#include "app/cleaner.h"
#include "platform/testing/child_process.h"
#include "platform/testing/fault_file_system.h"
#include "platform/testing/gate.h"
#include "platform/testing/lock_refusals.h"
#include "test_support.h"

namespace app {
namespace {

using testing::Bytes;
using testing::Concat;
using testing::EmptySlot;
using testing::MakeRecord;
using testing::RowTexts;
using testing::Valid;
using Lines = std::vector<std::string>;


const std::string kVer = "4.2(100)67240036";  // the "Agent Ver" text of testing::kVersion42

class ScanTest : public ::testing::Test {
 protected:
  void Write(const Bytes& bytes) { testing::WriteBytes(file, bytes); }
  Bytes Contents() const { return testing::ReadBytes(file); }
  void Scan() { scan.ScanDatFile(dir); }
  // An agent's append: its record behind the last whole record (over a
  // partial one), through a server that holds a write off while another
  // handle holds a byte-range lock over its place (an SMB share): the write
  // then fails, and the agent tries again later. True when written.
  bool AgentAppends(const Bytes& record) {
    const std::unique_ptr<platform::File> handle = platform::FileSystem::Posix()->Open(file, {});
    const int64_t at = handle->Size() / kRecordSize * kRecordSize;
    if (!handle->LockRange(at, kRecordSize)) return false;
    const bool written = handle->WriteAt(at, record.data(), kRecordSize) == kRecordSize;
    EXPECT_TRUE(handle->UnlockRange(at, kRecordSize));
    return written;
  }
  // Overwrites bytes of the data file the way an agent would, behind our back.
  void AgentWrites(int64_t offset, const Bytes& bytes) {
    std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(offset);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

  testing::Sandbox sandbox;
  testing::MemorySink sink;
  FreeSlots slots;
  DataFileScan scan{sink, slots, &testing::ZeroTicks};
  const std::string file = sandbox.DataFile("SRV");
  const std::string dir = "\\\\SRV\\Vh_Log$\\";
  const std::string path = dir + "TolmData.dat";
};

std::string DumpOf(const Bytes& record) {
  std::string text;
  for (uint8_t b : record)
    if (b >= 20) text.push_back(static_cast<char>(b));
  return text + "\r\r";
}

TEST_F(ScanTest, FaultyMiddleRecordIsClearedAndTheLastMovesIntoItsSlot) {
  const std::string long_user(30, 'U');
  const Bytes v0 = Valid("PC0", 1), bad = MakeRecord("PC1", long_user, "10.0.0.8", testing::kVersion42, 2),
              v2 = Valid("PC2", 3);
  Write(Concat({v0, bad, v2}));
  Scan();
  EXPECT_EQ(sink.log, (Lines{"Scanning " + path, "1 Wrong Record User: " + long_user, "1 Record Cleared !",
                             "File compressed by 1 Records!", "Scan Finished (0 sec)."}));
  EXPECT_EQ(sink.rows, (std::vector<RowTexts>{{"1", "1", "PC1", long_user, "10.0.0.8", kVer},
                                              {"---------", "11462", "PC2", "alice", "10.0.0.7", kVer}}));
  EXPECT_EQ(sink.dump, (Lines{DumpOf(bad), "------------------------------------\r"}));
  EXPECT_EQ(Contents(), Concat({v0, v2}));
  EXPECT_TRUE(slots.empty());
}

TEST_F(ScanTest, PartialTailThatIsAnEmptySlotIsCut) {
  const Bytes v0 = Valid("PC0", 1), v1 = Valid("PC1", 2);
  Bytes tail(100, 'x');
  tail[0] = 0;
  Write(Concat({v0, v1, tail}));
  Scan();
  EXPECT_EQ(sink.log, (Lines{"Scanning " + path, "File size does not fit Records size!", "Scan Finished (0 sec)."}));
  EXPECT_EQ(sink.rows, (std::vector<RowTexts>{{"---------", "5731", "PC1", "alice", "10.0.0.7", kVer}}));
  EXPECT_EQ(Contents(), Concat({v0, v1}));
  EXPECT_TRUE(slots.empty());
}

// The clearing zeroes the partial record's bytes only: a whole zero record
// would grow the file over what an agent appends meanwhile.
TEST_F(ScanTest, PartialTailWithAFaultyHeadIsClearedThenCut) {
  const Bytes v0 = Valid("PC0", 1), v1 = Valid("PC1", 2);
  Bytes tail(100, 0);
  tail[0] = 3;
  std::memcpy(tail.data() + 1, "PCX", 3);
  Write(Concat({v0, v1, tail}));
  platform::testing::FaultFileSystem fs(std::string("TolmData.dat"));
  Scan();
  ASSERT_FALSE(fs.Writes().empty());
  EXPECT_EQ(fs.Writes()[0].offset, 2 * kRecordSize);
  EXPECT_EQ(fs.Writes()[0].count, 100);
  EXPECT_EQ(sink.log, (Lines{"Scanning " + path, "2 Wrong Record User: ", "2 Wrong Record IP: ",
                             "2 Wrong Record Version: 0.0(0)", "2 Record Cleared !", "File truncated by 1 record",
                             "Scan Finished (0 sec)."}));
  EXPECT_EQ(sink.rows, (std::vector<RowTexts>{{"1", "2", "PCX", "", "", "0.0(0)0"},
                                              {"---------", "5731", "PC1", "alice", "10.0.0.7", kVer}}));
  EXPECT_EQ(sink.dump[0], "PCX\r\r");
  EXPECT_EQ(Contents(), Concat({v0, v1}));
}

TEST_F(ScanTest, TwoEmptySlotsAtTheEndAreCutOneByOne) {
  const Bytes v0 = Valid("PC0", 1), v1 = Valid("PC1", 2);
  Write(Concat({v0, v1, EmptySlot(), EmptySlot()}));
  Scan();
  EXPECT_EQ(sink.log, (Lines{"Scanning " + path, "File truncated by 1 record", "File truncated by 1 record",
                             "Scan Finished (0 sec)."}));
  EXPECT_EQ(sink.rows, (std::vector<RowTexts>{{"---------", "5731", "PC1", "alice", "10.0.0.7", kVer}}));
  EXPECT_EQ(Contents(), Concat({v0, v1}));
  EXPECT_TRUE(slots.empty());
}

TEST_F(ScanTest, ShowAllRecordsListsValidAndEmptyRecordsToo) {
  sink.show_all = true;
  const Bytes v0 = Valid("PC0", 1), v2 = Valid("PC2", 3);
  Write(Concat({v0, EmptySlot(), v2}));
  Scan();
  EXPECT_EQ(sink.rows, (std::vector<RowTexts>{{"1", "0", "PC0", "alice", "10.0.0.7", kVer},
                                              {"2", "1", "", "", "", "0.0(0)0"},
                                              {"3", "2", "PC2", "alice", "10.0.0.7", kVer},
                                              {"---------", "11462", "PC2", "alice", "10.0.0.7", kVer}}));
  EXPECT_TRUE(sink.dump.empty());  // nothing faulty, nothing dumped or cleared
  EXPECT_EQ(Contents(), Concat({v0, v2}));
}

TEST_F(ScanTest, EmptyAndAllFaultyFilesEndEmptyWithoutLooping) {
  Write(Bytes{});
  Scan();
  EXPECT_EQ(sink.log, (Lines{"Scanning " + path, "Scan Finished (0 sec)."}));
  EXPECT_TRUE(Contents().empty());

  sink.log.clear();
  Write(Concat({MakeRecord("A", "u", "", 0x04000000), MakeRecord("B", "u", "", 0x04000000),
                MakeRecord("C", "u", "", 0x04000000)}));
  Scan();
  EXPECT_EQ(sink.log, (Lines{"Scanning " + path, "0 Wrong Record IP: ", "0 Record Cleared !", "1 Wrong Record IP: ",
                             "1 Record Cleared !", "2 Wrong Record IP: ", "2 Record Cleared !",
                             "File truncated by 1 record", "File truncated by 1 record", "File truncated by 1 record",
                             "Scan Finished (0 sec)."}));
  EXPECT_TRUE(Contents().empty());
  EXPECT_TRUE(slots.empty());
}

// A file that cannot be opened gets its "! Cannot open" line and, after it,
// the reason and the Linux path the file was looked for at: a missing
// server folder, a missing share, a missing file, a read-only file.
TEST_F(ScanTest, AFileThatCannotBeOpenedIsReportedWithTheReasonAndTheLocalPath) {
  const std::string shares = std::filesystem::path(file).parent_path().parent_path().parent_path();
  struct Case {
    const char* what;
    std::function<void()> make;
    std::string reason;
  };
  const Case cases[] = {
      {"no server folder", [] {}, "  Reason: the folder \\\\SRV (here " + shares + "/SRV) does not exist"},
      {"no share", [&] { std::filesystem::create_directories(shares + "/SRV"); },
       "  Reason: the folder \\\\SRV\\Vh_Log$ (here " + shares + "/SRV/Vh_Log$) does not exist"},
      {"no file", [&] { std::filesystem::create_directories(shares + "/SRV/Vh_Log$"); },
       "  Reason: no such file: " + file},
      {"read-only file",
       [&] {
         Write(Concat({Valid("PC0")}));
         std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                                                std::filesystem::perms::others_read);
       },
       "  Reason: the file is read-only and the scan must write it: " + file},
  };
  for (const Case& c : cases) {
    c.make();
    sink.log.clear();
    Scan();
    EXPECT_EQ(sink.log, (Lines{"! Cannot open " + path, c.reason})) << c.what;
    EXPECT_EQ(IOResult(), 0) << c.what;  // nothing stale left for the next caller
  }
}

// A file whose mode lets its owner write, opened by a user who may not: run
// as `nobody` in a child process when the tests run as root (root may write
// any file).
TEST_F(ScanTest, AFileTheUserMayNotWriteIsReportedAsSuch) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to switch to nobody";
  const passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  Write(Concat({Valid("PC0")}));
  // The way to the file open to everyone; the file itself root's, mode 0644.
  std::filesystem::path folder = std::filesystem::path(file).parent_path();
  for (int up = 0; up < 4; ++up, folder = folder.parent_path()) {  // Vh_Log$, SRV, shares, the sandbox
    std::filesystem::permissions(folder, std::filesystem::perms::others_read | std::filesystem::perms::others_exec,
                                 std::filesystem::perm_options::add);
  }
  int lines[2];
  ASSERT_EQ(pipe(lines), 0);
  platform::testing::Child child([&](platform::testing::Child&) {
    close(lines[0]);
    if (setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0) return 2;
    Scan();
    std::string text;
    for (const std::string& line : sink.log) text += line + "\n";
    return write(lines[1], text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 3;
  });
  close(lines[1]);
  std::string text;
  char buffer[512];
  for (ssize_t got; (got = read(lines[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(got));
  close(lines[0]);
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_EQ(text, "! Cannot open " + path + "\n  Reason: no permission to read and write the file (Permission denied): " +
                      file + "\n");
}

TEST_F(ScanTest, ElapsedSecondsSurviveTheTickCounterWrapping) {
  static int call = 0;
  call = 0;
  DataFileScan timed(sink, slots, [] { return ++call == 1 ? 0xFFFFF000u : 0x00000FA0u; });
  Write(Concat({Valid("PC0")}));
  timed.ScanDatFile(dir);
  EXPECT_EQ(sink.log.back(), "Scan Finished (8 sec).");  // 0x1000 + 0xFA0 = 8096 ms
}

// Mended: the compaction never moves a record upwards and cuts an empty
// record that ends up last; as first designed, [A, -, -, C] lost C.
TEST_F(ScanTest, CompactionKeepsEveryValidRecord) {
  const Bytes a = Valid("A", 1), c = Valid("C", 4);
  Write(Concat({a, EmptySlot(), EmptySlot(), c}));
  Scan();
  EXPECT_EQ(Contents(), Concat({a, c}));
  EXPECT_EQ(sink.log, (Lines{"Scanning " + path, "File compressed by 1 Records!", "File truncated by 1 record",
                             "Scan Finished (0 sec)."}));
  EXPECT_EQ(sink.rows.size(), 3u);
  EXPECT_EQ(sink.rows[0].location, "17193");
  EXPECT_EQ(sink.rows[1].location, "11462");
  EXPECT_EQ(sink.rows[2].location, "5731");
  EXPECT_TRUE(slots.empty());
}

// How often `record` stands whole at a record boundary of `file`.
int Copies(const Bytes& file, const Bytes& record) {
  int copies = 0;
  for (size_t at = 0; at + kRecordSize <= file.size(); at += kRecordSize) {
    copies += std::equal(record.begin(), record.end(), file.begin() + static_cast<std::ptrdiff_t>(at));
  }
  return copies;
}

// A failed read, size, write, cut or lock of the data file (the share gone,
// turned read-only, or full) fails the scan of that file: the log names the
// file and the cause, no "Scan Finished" follows, the cycle reports it, and
// no valid record is lost. Every call of each kind is broken in turn. The
// file: a faulty record to clear, an empty slot, a partial record to cut and
// two records to move; its command share's file scans as usual.
TEST_F(ScanTest, AFailedCallOfTheFileFailsItsScanAndLosesNothing) {
  const Bytes v0 = Valid("PC0", 1), bad = MakeRecord("PC1", "u", "", testing::kVersion42, 2), v2 = Valid("PC2", 3),
              v4 = Valid("PC4", 5), v5 = Valid("PC5", 6);
  const Bytes partial(100, 0);
  const Bytes original = Concat({v0, bad, v2, EmptySlot(), v4, v5, partial});
  const std::string cmd_file = sandbox.DataFile("SRV", "Vh_Cmd$");
  using platform::testing::Fault;
  using platform::testing::FaultFileSystem;
  struct Kind {
    unsigned op;
    const char* what;  // as the log names it
  };
  const Kind kinds[] = {{platform::testing::kReadOp, "read"},
                        {platform::testing::kSizeOp, "get the size of"},
                        {platform::testing::kWriteOp, "write"},
                        {platform::testing::kTruncateOp, "cut"},
                        {platform::testing::kLockOp, "lock the end of"}};
  struct How {
    const char* name;
    std::function<void(Fault&)> make;
    int error;
  };
  const How hows[] = {{"failing with EIO", [](Fault&) {}, EIO},
                      {"failing with EROFS", [](Fault& f) { f.Error(EROFS); }, EROFS},
                      {"made, then reported failed", [](Fault& f) { f.After(); }, EIO},
                      {"stopping short (a full disk)", [](Fault& f) { f.Short().Error(ENOSPC); }, ENOSPC}};
  FaultFileSystem fs(std::string("Vh_Log$\\TolmData.dat"));
  Write(original);
  testing::WriteBytes(cmd_file, Concat({v0}));
  ScanRepositories({"\\\\SRV"}, scan, sink);  // counts the calls of a scan that fails nowhere
  ASSERT_EQ(Contents(), Concat({v0, v5, v2, v4}));
  int calls[std::size(kinds)];
  for (size_t i = 0; i < std::size(kinds); ++i) calls[i] = fs.Count(kinds[i].op);
  fs.ResetCounts();
  ASSERT_EQ(calls[3], 1);  // one cut
  ASSERT_EQ(calls[4], 1);  // under one lock
  for (size_t i = 0; i < std::size(kinds); ++i) {
    for (const How& how : hows) {
      if (how.error == ENOSPC && kinds[i].op != platform::testing::kWriteOp) continue;
      for (int k = 1; k <= calls[i]; ++k) {
        SCOPED_TRACE(std::string(kinds[i].what) + " number " + std::to_string(k) + " " + how.name);
        Write(original);
        sink = testing::MemorySink();
        Fault fault = Fault::Nth(kinds[i].op, k);
        how.make(fault);
        fs.Arm(fault);
        const std::vector<std::string> failures = ScanRepositories({"\\\\SRV"}, scan, sink);
        fs.Disarm();
        ASSERT_TRUE(fs.Fired());
        const std::string cause = std::strerror(how.error);
        EXPECT_EQ(failures, (Lines{"cannot " + std::string(kinds[i].what) + " " + path + " (" + cause + ")"}));
        const auto at = std::find(sink.log.begin(), sink.log.end(), "! Cannot " + std::string(kinds[i].what) + " " + path);
        ASSERT_NE(at, sink.log.end());
        ASSERT_NE(at + 1, sink.log.end());
        EXPECT_EQ(at[1], "  Reason: " + cause + "; the scan of this file stopped: " + file);
        EXPECT_EQ(std::count(sink.log.begin(), sink.log.end(), "Scan Finished (0 sec)."), 1);  // the command share's
        const Bytes after = Contents();
        for (const Bytes& record : {v0, v2, v4, v5}) EXPECT_GE(Copies(after, record), 1);
      }
    }
  }
  // A lock another handle holds is no failure: the end of the file stays
  // as it is for this cycle, the copies made for it undone.
  Write(original);
  sink = testing::MemorySink();
  fs.Arm(Fault::Nth(platform::testing::kLockOp, 1).Error(EAGAIN));
  EXPECT_TRUE(ScanRepositories({"\\\\SRV"}, scan, sink).empty());
  EXPECT_EQ(Contents(), Concat({v0, EmptySlot(), v2, EmptySlot(), v4, v5, partial}));
  EXPECT_EQ(std::count(sink.log.begin(), sink.log.end(), "Scan Finished (0 sec)."), 2);
}

// A file that cannot be opened fails the cycle too.
TEST_F(ScanTest, AFileThatCannotBeOpenedFailsTheCycle) {
  Write(Concat({Valid("PC0")}));
  EXPECT_EQ(ScanRepositories({"\\\\SRV"}, scan, sink),
            (Lines{"cannot open \\\\SRV\\Vh_Cmd$\\TolmData.dat (the folder \\\\SRV\\Vh_Cmd$ (here " +
                   std::filesystem::path(file).parent_path().parent_path().string() + "/Vh_Cmd$) does not exist)"}));
}

// The failures of a cycle that an exception ends are gathered as they come.
TEST_F(ScanTest, FailuresBeforeAnExceptionAreKept) {
  std::vector<std::string> gathered;
  const auto wanted = [](const std::string& root) {
    if (root == "\\\\SRV") throw std::runtime_error("stopped");
    return true;
  };
  EXPECT_THROW(ScanRepositories({"\\\\NOSRV", "\\\\SRV"}, scan, sink, wanted, &gathered), std::runtime_error);
  ASSERT_EQ(gathered.size(), 2u);
  EXPECT_TRUE(gathered[0].starts_with("cannot open \\\\NOSRV\\Vh_Log$\\TolmData.dat")) << gathered[0];
  EXPECT_TRUE(gathered[1].starts_with("cannot open \\\\NOSRV\\Vh_Cmd$\\TolmData.dat")) << gathered[1];
}

// Mended: the file is cut behind a moved record only once its copy is
// complete; a short copy is undone.
TEST_F(ScanTest, ShortCopyIsUndoneAndTheFileIsNotCut) {
  const Bytes v0 = Valid("PC0", 1), v2 = Valid("PC2", 3);
  Write(Concat({v0, EmptySlot(), v2}));
  testing::FaultyFileSystem fs;
  fs.on_write = [](platform::File& target, int64_t offset, const void* data, int64_t count) {
    const bool zeros = static_cast<const uint8_t*>(data)[0] == 0;
    if (zeros) return target.WriteAt(offset, data, count);
    platform::SetLastError(ENOSPC);
    return target.WriteAt(offset, data, count / 2);
  };
  Scan();
  EXPECT_EQ(sink.log, (Lines{"Scanning " + path, "! Cannot write " + path,
                             "  Reason: No space left on device; the scan of this file stopped: " + file}));
  EXPECT_EQ(Contents(), Concat({v0, EmptySlot(), v2}));
}

// A remote file's cut is flushed; when the cut took effect but its flush
// failed, the moved record exists only as its copy, which must stay.
TEST_F(ScanTest, CopyStaysWhenTheCutTookEffectButItsFlushFailed) {
  const Bytes v0 = Valid("PC0", 1), v2 = Valid("PC2", 3);
  Write(Concat({v0, EmptySlot(), v2}));
  testing::FaultyFileSystem fs;
  bool cut = false;
  fs.on_truncate = [&](platform::File& target, int64_t size) { return cut = target.Truncate(size); };
  fs.on_flush = [&](platform::File& target) {
    if (!cut) return target.Flush();
    platform::SetLastError(EIO);
    return false;
  };
  Scan();
  ASSERT_TRUE(cut);
  EXPECT_EQ(Contents(), Concat({v0, v2}));
  EXPECT_EQ(std::count(sink.log.begin(), sink.log.end(), "File compressed by 1 Records!"), 0);
}

// Mended: a cut that fails ends the tail step; as first designed it logged
// the cut and tried the same record again, for ever.
TEST_F(ScanTest, FailedTruncationEndsTheTailStep) {
  const Bytes v0 = Valid("PC0", 1);
  Write(Concat({v0, EmptySlot()}));
  testing::FaultyFileSystem fs;
  fs.on_truncate = [](platform::File&, int64_t) {
    platform::SetLastError(EIO);
    return false;
  };
  Scan();
  EXPECT_EQ(sink.log, (Lines{"Scanning " + path, "! Cannot cut " + path,
                             "  Reason: Input/output error; the scan of this file stopped: " + file}));
  EXPECT_EQ(fs.truncates, 1);
  EXPECT_EQ(Contents(), Concat({v0, EmptySlot()}));
}

// Mended: an agent that rewrites the faulty record while other handlers run
// keeps its new record; as first designed it was zeroed and logged cleared.
TEST_F(ScanTest, RecordRewrittenByAnAgentBeforeClearingIsKept) {
  const Bytes v0 = Valid("PC0", 1), fresh = Valid("PC1-NEW", 9);
  Write(Concat({v0, MakeRecord("PC1", "", "1.2.3.4", testing::kVersion42, 2)}));
  bool done = false;
  sink.on_pump = [&] {
    if (!done && !sink.log.empty() && sink.log.back() == "1 Wrong Record User: ") {
      AgentWrites(kRecordSize, fresh);
      done = true;
    }
  };
  Scan();
  EXPECT_TRUE(done);
  EXPECT_EQ(std::count(sink.log.begin(), sink.log.end(), "1 Record Cleared !"), 0);
  EXPECT_EQ(Contents(), Concat({v0, fresh}));
}

// Mended: a free slot that an agent filled since the record pass is not
// overwritten by the compaction.
TEST_F(ScanTest, SlotTakenByAnAgentIsNotOverwritten) {
  const Bytes v0 = Valid("PC0", 1), v2 = Valid("PC2", 3), agent = Valid("AGENT", 7);
  Write(Concat({v0, EmptySlot(), v2}));
  testing::FaultyFileSystem fs;
  bool done = false;
  fs.on_read = [&](platform::File& target, int64_t offset, void* data, int64_t count) {
    const int64_t got = target.ReadAt(offset, data, count);
    // The pass reaches record 2: the first read that delivers its head.
    if (!done && offset <= 2 * kRecordSize && offset + count >= 2 * kRecordSize + kHeadSize) {
      AgentWrites(kRecordSize, agent);
      done = true;
    }
    return got;
  };
  Scan();
  EXPECT_EQ(Contents(), Concat({v0, agent, v2}));
  EXPECT_EQ(std::count(sink.log.begin(), sink.log.end(), "File compressed by 1 Records!"), 0);
}

// Mended: the bytes past a short read are zero, not those of the previous
// record; as first designed this partial record borrowed record 1's version
// and IP address and passed as valid.
TEST_F(ScanTest, ShortReadIsJudgedWithZerosNotStaleBytes) {
  sink.show_all = true;
  Bytes tail(100, 0);
  tail[0] = 3;
  std::memcpy(tail.data() + 1, "PCX", 3);
  tail[kUserNameOffset] = 3;
  std::memcpy(tail.data() + kUserNameOffset + 1, "bob", 3);
  Write(Concat({Valid("PC0", 1), Valid("PC1", 2), tail}));
  Scan();
  EXPECT_EQ(sink.rows[2], (RowTexts{"3", "2", "PCX", "bob", "", "0.0(0)0"}));
  EXPECT_NE(std::find(sink.log.begin(), sink.log.end(), "2 Wrong Record IP: "), sink.log.end());
  EXPECT_NE(std::find(sink.log.begin(), sink.log.end(), "2 Wrong Record Version: 0.0(0)"), sink.log.end());
}

// The record pass reads the file in chunks; what it finds does not depend on
// where a chunk ends. The file is larger than one default chunk: record 182
// straddles the 1 MiB mark and 183 begins the second chunk, with faulty
// records on both sides. Smaller chunks make record heads straddle a chunk's
// end; a chunk of one head is one read per record.
TEST_F(ScanTest, RecordsAreJudgedAlikeWhereverAChunkEnds) {
  static_assert(182 * kRecordSize < kScanChunkBytes && kScanChunkBytes < 183 * kRecordSize);
  const std::string long_user(30, 'U'), long_name(25, 'N');
  std::vector<Bytes> records;
  for (int i = 0; i < 190; ++i) records.push_back(Valid("PC" + std::to_string(i), static_cast<uint8_t>(i)));
  records[100] = EmptySlot();
  records[181] = MakeRecord("PC181", long_user, "10.0.0.8", testing::kVersion42, 7);
  records[182] = MakeRecord("PC182", "bob", "", testing::kVersion42, 8);
  records[183] = MakeRecord(long_name, "bob", "10.0.0.9", testing::kVersion42, 9);
  records[189] = MakeRecord("PC189", "bob", "", testing::kVersion42, 10);
  // A partial record at the end, its head cut short: judged with zeros for
  // its missing bytes, never with bytes of an earlier read.
  Bytes partial(100, 0);
  partial[0] = 3;
  std::memcpy(partial.data() + 1, "PCX", 3);
  partial[kUserNameOffset] = 3;
  std::memcpy(partial.data() + kUserNameOffset + 1, "bob", 3);
  const Bytes file_bytes = Concat({Concat(records), partial});

  // Cleared: 181, 182, 183, 189 and the partial record (as a whole one); the
  // two zero records at the end are cut; 188, 187, 186 and 185 move into 100,
  // 181, 182 and 183; 184 only gets a row.
  const Lines log{"Scanning " + path,
                  "181 Wrong Record User: " + long_user, "181 Record Cleared !",
                  "182 Wrong Record IP: ", "182 Record Cleared !",
                  "183 Wrong Record Computer: " + long_name, "183 Record Cleared !",
                  "189 Wrong Record IP: ", "189 Record Cleared !",
                  "190 Wrong Record IP: ", "190 Wrong Record Version: 0.0(0)", "190 Record Cleared !",
                  "File truncated by 1 record", "File truncated by 1 record",
                  "File compressed by 1 Records!", "File compressed by 1 Records!",
                  "File compressed by 1 Records!", "File compressed by 1 Records!",
                  "Scan Finished (0 sec)."};
  auto moved = [](int index) {
    return RowTexts{"---------", std::to_string(index * kRecordSize), "PC" + std::to_string(index), "alice",
                    "10.0.0.7", kVer};
  };
  const std::vector<RowTexts> rows{{"1", "181", "PC181", long_user, "10.0.0.8", kVer},
                                   {"2", "182", "PC182", "bob", "", kVer},
                                   {"3", "183", long_name, "bob", "10.0.0.9", kVer},
                                   {"4", "189", "PC189", "bob", "", kVer},
                                   {"5", "190", "PCX", "bob", "", "0.0(0)0"},
                                   moved(188), moved(187), moved(186), moved(185), moved(184)};
  const Lines dump{DumpOf(records[181]), "------------------------------------\r",
                   DumpOf(records[182]), "------------------------------------\r",
                   DumpOf(records[183]), "------------------------------------\r",
                   DumpOf(records[189]), "------------------------------------\r",
                   DumpOf(partial), "------------------------------------\r"};
  std::vector<Bytes> kept(records.begin(), records.begin() + 185);
  kept[100] = records[188];
  kept[181] = records[187];
  kept[182] = records[186];
  kept[183] = records[185];

  for (const int32_t chunk : {kHeadSize, kRecordSize + 100, 7 * kRecordSize + 200, kScanChunkBytes}) {
    SCOPED_TRACE("chunk of " + std::to_string(chunk) + " bytes");
    Write(file_bytes);
    sink = testing::MemorySink();
    slots.clear();
    DataFileScan chunked(sink, slots, &testing::ZeroTicks, chunk);
    chunked.ScanDatFile(dir);
    EXPECT_EQ(sink.log, log);
    EXPECT_EQ(sink.rows, rows);
    EXPECT_EQ(sink.dump, dump);
    EXPECT_TRUE(Contents() == Concat(kept));  // (no megabyte of bytes printed on failure)
    EXPECT_TRUE(slots.empty());
  }
}

// An agent writes its record at an arbitrary moment of the scan: right after
// the scan's k-th call on the file, for every k in turn. It writes behind the
// last whole record, as the agents do (over a partial record, if there is
// one). Whatever the moment, its record and every valid record of the file
// stay, each exactly once. Its server holds its write off while the scan
// holds the end of the file locked (AgentAppends); it then appends after
// the scan.
TEST_F(ScanTest, RecordAnAgentAppendsDuringTheRepairIsNeverCutAway) {
  const Bytes v0 = Valid("PC0", 1), v1 = Valid("PC1", 2), agent = Valid("AGENT", 9);
  const Bytes agent_begun(agent.begin(), agent.begin() + 300);  // its append under way
  struct Case {
    const char* name;
    Bytes file;
    std::vector<Bytes> kept;
  };
  const Case cases[] = {
      {"partial record cut", Concat({v0, v1, agent_begun}), {v0, v1}},
      {"faulty last record cut", Concat({v0, v1, MakeRecord("PC2", "u", "", testing::kVersion42, 3)}), {v0, v1}},
      {"last record moved into a free slot", Concat({v0, EmptySlot(), v1}), {v0, v1}},
  };
  enum Call { kRead, kWrite, kSize, kTruncate, kFlush };
  for (const Case& c : cases) {
    for (int k = 1;; ++k) {
      SCOPED_TRACE(std::string(c.name) + ", the agent writes after call " + std::to_string(k));
      Write(c.file);
      sink.log.clear();
      std::vector<Call> calls;
      bool held_off = false;
      auto after = [&](Call call) {
        calls.push_back(call);
        if (static_cast<int>(calls.size()) != k) return;
        held_off = !AgentAppends(agent);
      };
      testing::FaultyFileSystem fs;
      fs.on_read = [&](platform::File& target, int64_t offset, void* data, int64_t count) {
        const int64_t got = target.ReadAt(offset, data, count);
        after(kRead);
        return got;
      };
      fs.on_write = [&](platform::File& target, int64_t offset, const void* data, int64_t count) {
        const int64_t put = target.WriteAt(offset, data, count);
        after(kWrite);
        return put;
      };
      fs.on_size = [&](platform::File& target) {
        const int64_t size = target.Size();
        after(kSize);
        return size;
      };
      fs.on_truncate = [&](platform::File& target, int64_t size) {
        const bool cut = target.Truncate(size);
        after(kTruncate);
        return cut;
      };
      fs.on_flush = [&](platform::File& target) {
        const bool flushed = target.Flush();
        after(kFlush);
        return flushed;
      };
      Scan();
      ASSERT_LT(k, 200);
      if (static_cast<int>(calls.size()) < k) break;  // the scan ended before the agent came
      if (held_off) {
        ASSERT_TRUE(AgentAppends(agent));  // its next try
      }
      std::string trace;  // the scan's calls, the agent's write marked
      for (size_t i = 0; i < calls.size(); ++i) {
        trace += "RWSTF"[calls[i]];
        if (static_cast<int>(i) + 1 == k) trace += '*';
      }
      const Bytes after_scan = Contents();
      EXPECT_EQ(Copies(after_scan, agent), 1) << trace;
      for (const Bytes& record : c.kept) EXPECT_EQ(Copies(after_scan, record), 1) << trace;
    }
  }
}

// The agent appends right between the repair's last look at the file and its
// cut (the one moment an agent's plain write would still be cut away): its
// server holds the write off, and its next try lands behind the cut.
TEST_F(ScanTest, ARecordAppendedRightBeforeTheCutIsKept) {
  const Bytes v0 = Valid("PC0", 1), v2 = Valid("PC2", 3), agent = Valid("AGENT", 9);
  Write(Concat({v0, EmptySlot(), v2}));
  platform::testing::FaultFileSystem fs(std::string("TolmData.dat"));
  bool held_off = false;
  fs.Arm(platform::testing::Fault::Nth(platform::testing::kTruncateOp, 1).Pause([&] {
    held_off = !AgentAppends(agent);
  }));
  Scan();
  ASSERT_TRUE(fs.Fired());
  EXPECT_TRUE(held_off);  // its server held the write off
  if (held_off) {
    ASSERT_TRUE(AgentAppends(agent));
  }
  EXPECT_EQ(Contents(), Concat({v0, v2, agent}));
  EXPECT_EQ(sink.log.back(), "Scan Finished (0 sec).");
}

// Two cleaners plan the same move of the last record into the same slot and
// both write the copy. The first holds its lock to the end, has checked the
// copy and is about to cut behind the original when the second's lock is
// refused and it undoes its copy, which is the first one's too: the copy must
// stay, or the record is lost. Each scan's file calls (writes, locks, cuts)
// are counted on its own thread; the two meet at gates.
TEST_F(ScanTest, ACopyAnotherCleanerIsCuttingBehindIsKept) {
  const Bytes v0 = Valid("PC0", 1), v2 = Valid("PC2", 3);
  Write(Concat({v0, EmptySlot(), v2}));
  // The second cleaner reaches the file by another name, so the guard of
  // this process lets both in.
  const std::string other_file = sandbox.DataFile("SRV2");
  std::filesystem::create_directories(std::filesystem::path(other_file).parent_path());
  std::filesystem::create_hard_link(file, other_file);
  testing::MemorySink other_sink;
  FreeSlots other_slots;
  DataFileScan other{other_sink, other_slots, &testing::ZeroTicks};

  platform::testing::Gate first_copies;  // the first has found the slot empty
  platform::testing::Gate second_locks;  // the second has copied, at its lock to the end
  platform::testing::Gate first_cuts;    // the first has checked, at its cut
  const std::thread::id second_thread = std::this_thread::get_id();
  int first_calls = 0, second_calls = 0;
  platform::testing::FaultFileSystem fs(std::string("TolmData.dat"));
  fs.Arm(platform::testing::Fault::Every(platform::testing::kWriteOp | platform::testing::kLockOp |
                                         platform::testing::kTruncateOp)
             .Pause([&] {
               if (std::this_thread::get_id() == second_thread) {
                 if (++second_calls != 2) return;  // 1: its copy; 2: its lock to the end
                 first_copies.Open();
                 EXPECT_TRUE(second_locks.Wait());
               } else {
                 ++first_calls;  // 1: its copy; 2: its lock to the end; 3: its cut
                 if (first_calls == 1) {
                   EXPECT_TRUE(first_copies.Wait());
                 }
                 if (first_calls != 3) return;
                 second_locks.Open();
                 EXPECT_TRUE(first_cuts.Wait());
               }
             }));
  platform::testing::LockRefusals refusals;
  std::thread first([&] { Scan(); });
  if (first_copies.AwaitArrived()) other.ScanDatFile("\\\\SRV2\\Vh_Log$\\");
  first_copies.Open();
  second_locks.Open();
  first_cuts.Open();
  first.join();
  EXPECT_EQ(second_calls, 3);  // its undo came after the refusal
  EXPECT_GE(refusals.Refused(), 1);
  EXPECT_EQ(Contents(), Concat({v0, v2}));
  EXPECT_EQ(sink.log, (Lines{"Scanning " + path, "File compressed by 1 Records!", "Scan Finished (0 sec)."}));
}

TEST_F(ScanTest, ReadRecordAtFailsForAPositionThatCannotBeSought) {
  Write(Concat({Valid("PC0")}));
  TQvFile f;
  AssignFile(f, path);
  ASSERT_TRUE(Reset(f, 1));
  std::array<uint8_t, kRecordSize> buffer;
  buffer.fill(0xAA);
  EXPECT_FALSE(ReadRecordAt(f, buffer, -kRecordSize, true));
  EXPECT_EQ(buffer[0], 0);
  EXPECT_EQ(buffer[kRecordSize - 1], 0);
  int32_t got = -1;
  EXPECT_TRUE(ReadRecordAt(f, buffer, 100, false, &got));
  EXPECT_EQ(got, kHeadSize);
  IOResult();
}

}  // namespace
}  // namespace app
