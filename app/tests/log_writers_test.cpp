/*
 * Checks a log writer that appends prefixed lines to queue files beside the executable, holds back
 * repeated texts, and keeps separate debug files on the mapped drive C. The fixture supplies the
 * clock, the tick counter, the debugger flag and the dialogs, so a test moves time by changing a
 * member. Results are mostly checked by comparing whole files, line ends included.
 */
#include "app/log_writers.h"

#include <gtest/gtest.h>

#include "platform/system_info.h"
#include "test_support.h"

namespace app {
namespace {

using testing::AsText;
using testing::ReadBytes;

class LogWritersTest : public ::testing::Test {
 protected:
  LogWriterEnvironment Environment() {
    LogWriterEnvironment env;
    env.executable_folder = sandbox.path("exe") + "/";
    env.computer_name = "PC1";
    // The lambda reads the member at each call, so a test can advance tick after the writer is
    // built; in_debugger works the same way.
    env.ticks = [this] { return tick; };
    env.now = [] { return 45356.0 + (14 * 3600 + 7 * 60 + 9) / 86400.0; };  // 2024-03-05 14:07:09
    env.in_debugger = [this] { return debugger; };
    env.dialogs = &dialogs;
    return env;
  }
  std::string Queue(const std::string& name) { return AsText(ReadBytes(sandbox.path("exe/" + name))); }

  testing::Sandbox sandbox;
  testing::FakeDialogs dialogs;
  uint32_t tick = 1000;
  bool debugger = false;
  // Environment() uses sandbox and dialogs while this member is being built, so they must stay
  // declared above it.
  LogWriter writer{Environment()};
  const std::string prefix = "PC1: Unattended: 0: 05-03-24 14:07: -> ";

  void SetUp() override { std::filesystem::create_directories(sandbox.path("exe")); }
};

TEST_F(LogWritersTest, RepeatsOfTheLastTwoTextsAreHeldBackForTenMinutes) {
  EXPECT_TRUE(writer.MakeLog('|', "Disk full", 0));
  tick += 10'000;
  EXPECT_FALSE(writer.MakeLog('|', "DISK FULL", 0));
  tick += 10'000;
  EXPECT_TRUE(writer.MakeLog('!', "Other", 0));
  tick += 10'000;
  EXPECT_FALSE(writer.MakeLog('|', "disk full", 0));  // still one of the last two
  // Ticks are milliseconds. This moves the clock to 622000: 601 s after "Other" at 21000, but only
  // 591 s after the refused try at 31000, so a refused try must not restart the ten minutes.
  tick += 591'000;                                    // 601 s after the last line
  EXPECT_TRUE(writer.MakeLog('|', "Disk full", 0));
  EXPECT_EQ(Queue("VHLog.que"), prefix + "|Disk full\r\n" + prefix + "!Other\r\n" + prefix + "|Disk full\r\n");
}

TEST_F(LogWritersTest, ControlCharactersBecomeBlanksAndEmptyTextsWriteNothing) {
  // All four characters turn into blanks and are trimmed away, so no text is left and the queue
  // file is not even created.
  EXPECT_FALSE(writer.MakeLog('|', "\r\n\t\x01", 0));
  EXPECT_FALSE(std::filesystem::exists(sandbox.path("exe/VHLog.que")));
  EXPECT_TRUE(writer.MakeLog('|', "\ta\tb\r\n", 0));
  // With 1 as the last argument the line goes to VHAudit.que, and there it carries no marker
  // character.
  EXPECT_TRUE(writer.MakeLog('-', "audit", 1));
  EXPECT_EQ(Queue("VHLog.que"), prefix + "|a b\r\n");
  EXPECT_EQ(Queue("VHAudit.que"), prefix + "audit\r\n");
}

TEST_F(LogWritersTest, QueueFileAboveTheLimitStartsAfresh) {
  const std::string queue = sandbox.path("exe/VHLog.que");
  // Exactly at the limit the file still takes one more line. Only the next call finds it above the
  // limit and starts it again.
  testing::WriteBytes(queue, testing::Bytes(LogWriter::kMaxQueueFileSize, 'x'));
  EXPECT_TRUE(writer.MakeLog('|', "at the limit", 0));
  const size_t line = prefix.size() + std::string("|at the limit\r\n").size();
  EXPECT_EQ(std::filesystem::file_size(queue), LogWriter::kMaxQueueFileSize + line);

  EXPECT_TRUE(writer.MakeLog('|', "over the limit", 0));
  EXPECT_EQ(Queue("VHLog.que"), prefix + "|over the limit\r\n");
}

TEST_F(LogWritersTest, DebugKindNeedsDebugTxtInTheProductFolder) {
  EXPECT_FALSE(writer.MakeLog('|', "first", 99));
  // An empty file is enough to switch this kind on; WriteBytes also creates the folder.
  testing::WriteBytes(sandbox.path("drives/C/Vesphol/Debug.txt"), {});
  EXPECT_TRUE(writer.MakeLog('|', "second", 99));
  EXPECT_EQ(AsText(ReadBytes(sandbox.path("drives/C/Vesphol/Debug.dat"))), "PC1: Unattended: 0: -> second\r\n");
}

TEST_F(LogWritersTest, HookWorksOnlyUnderTheDevelopmentDebugger) {
  writer.AssertLogHook(false, "boom", true, true, false);
  EXPECT_TRUE(dialogs.boxes.empty());
  EXPECT_FALSE(std::filesystem::exists(sandbox.path("exe/VHLog.que")));

  debugger = true;
  // A true first argument means nothing to report, even under the debugger; only the false one
  // below gives a box and a line.
  writer.AssertLogHook(true, "handled", true, true, false);
  EXPECT_TRUE(dialogs.boxes.empty());
  writer.AssertLogHook(false, "boom", true, true, false);
  ASSERT_EQ(dialogs.boxes.size(), 1u);
  EXPECT_EQ(Queue("VHLog.que"), prefix + "|Exception, Assert: boom\r\n");
}

TEST_F(LogWritersTest, DebugLogIndentsByMarkersAndStarsLongPauses) {
  std::filesystem::create_directories(sandbox.path("drives/C/Vesphol"));
  // Written before the log is switched on, so this text must be absent from the file, as must the
  // one after DebugLogEnabled(-1).
  writer.DebugLog("off", ' ');
  EXPECT_TRUE(writer.DebugLogEnabled(1));
  writer.DebugLog("a", '+');
  writer.DebugLog("b", '+');
  writer.DebugLog("c", '-');
  // The 7 s pause shows as "(7)", and a star takes the place of the first of the two blanks in
  // head. The empty text is written as a dot.
  tick += 7000;
  writer.DebugLog("", '*');
  EXPECT_FALSE(writer.DebugLogEnabled(-1));
  writer.DebugLog("off again", ' ');
  const std::string pid = std::to_string(platform::ProcessId());
  const std::string head = "  [" + pid + "]  05-03-24 14:07:09 Unattended: ";
  EXPECT_EQ(AsText(ReadBytes(sandbox.path("drives/C/Vesphol/PC1-Console-Debug.txt"))),
            "(0)" + head + "a\r\n" + "(0)" + head + "  b\r\n" + "(0)" + head + "  c\r\n" + "(7)*" +
                head.substr(1) + ".\r\n");
}

}  // namespace
}  // namespace app
