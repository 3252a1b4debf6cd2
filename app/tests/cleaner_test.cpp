/*
 * Drives a Cleaner through its event handlers and checks the log lines, rows, dialog boxes, list
 * file and data files that result. The fixture sets up a sandbox, a registry store on it, a
 * recording sink and scripted dialogs, then the cleaner on top of them. A test that needs data
 * files, a list file or a registry value writes them before FormCreate, which loads the repository
 * list, and selects or checks entries after it. Clicks and timer ticks are then called directly.
 * The sink's on_pump hook runs code in the middle of a scan, which is how nested ticks, a deletion
 * and an exception are staged.
 */
#include "app/cleaner.h"

#include "platform/path_map.h"

#include <gtest/gtest.h>

#include <cmath>

#include <utility>

#include "app/cfg_registry.h"
#include "platform/registry.h"
#include "test_support.h"

namespace app {
namespace {

using testing::Bytes;
using testing::Concat;
using testing::Valid;
using Lines = std::vector<std::string>;


// FormCreate falls back to this key's Cmd value when there is no list file. A string there yields
// a repository root; an integer makes FormCreate throw.
constexpr std::string_view kClientKeyPath = "HKEY_LOCAL_MACHINE\\Software\\Vesperholm\\Client\\Cfg";

class CleanerTest : public ::testing::Test {
 protected:
  // Runs inside the initialiser of the cleaner member, so it may use only members declared above
  // that one. The constant tick source makes every elapsed time in the log read "0 sec".
  CleanerOptions Options() {
    CleanerOptions options;
    options.list_file = list_file;
    options.ticks = &testing::ZeroTicks;
    return options;
  }
  // Gives both shares of the server one valid record, so the root passes the check in
  // AddRepositoryClick and a scan finds nothing to repair.
  void MakeRepository(const std::string& server) {
    testing::WriteBytes(sandbox.DataFile(server, "Vh_Log$"), Concat({Valid("PC0")}));
    testing::WriteBytes(sandbox.DataFile(server, "Vh_Cmd$"), Concat({Valid("PC0")}));
  }
  // Compares raw bytes, so the expected texts must include the \r\n after each root.
  std::string ListFileText() { return testing::AsText(testing::ReadBytes(list_file)); }

  // Declared first because the paths below are made from it; it is also destroyed last, after the
  // objects that work on its files.
  testing::Sandbox sandbox;
  const std::string list_file = sandbox.path("QvDatfix.txt");
  // Uses the sandbox's registry.reg, the store the cleaner reads too, so a value written here
  // before FormCreate is what start-up finds.
  platform::RegistryStore registry{sandbox.path("registry.reg")};
  testing::MemorySink sink;
  testing::FakeDialogs dialogs;
  // Must stay the last member: it takes the sink and dialogs, and Options() reads list_file, all
  // of which have to be constructed by then. Tests change the dialogs and the hook later, and the
  // cleaner sees the change.
  Cleaner cleaner{sink, dialogs, Options()};
};

TEST_F(CleanerTest, StartWithNothingGivesAnEmptyListAndTheInterval) {
  cleaner.FormCreate(60);
  EXPECT_TRUE(cleaner.repositories().empty());
  EXPECT_EQ(cleaner.scan_interval_ms(), 60000u);
  cleaner.ScanIntervalChanged(10);
  EXPECT_EQ(cleaner.scan_interval_ms(), 10000u);
  cleaner.ScanIntervalChanged(7);  // the editor's minimum holds here too
  EXPECT_EQ(cleaner.scan_interval_ms(), 10000u);
  // Seconds are rounded to whole milliseconds and kept between 10000 and 2147483647. 12.3456 s is
  // 12345.6 ms and gives 12346; 60.0004 s is 60000.4 ms and gives 60000; 1e12 s stops at the upper
  // bound. NaN ends at the minimum, as does a huge negative value.
  const struct {
    double seconds;
    uint32_t ms;
  } cases[] = {{12.3456, 12346u}, {60.0004, 60000u}, {9.9996, 10000u}, {1e12, 2147483647u},
               {std::nan(""), 10000u}, {-1e300, 10000u}};
  for (const auto& k : cases) {
    cleaner.ScanIntervalChanged(k.seconds);
    EXPECT_EQ(cleaner.scan_interval_ms(), k.ms) << k.seconds;
  }
}

TEST_F(CleanerTest, RegistryFallbackAddsTheServerRootWithoutSaving) {
  // The value names a share, not a server: the share name and the closing backslash have to be cut
  // off to leave the root \\SRV.
  ASSERT_TRUE(registry.WriteString(kClientKeyPath, "Cmd", "\\\\SRV\\Vh_Cmd$\\"));
  cleaner.FormCreate(60);
  ASSERT_EQ(cleaner.repositories().size(), 1u);
  EXPECT_EQ(cleaner.repositories()[0].root, "\\\\SRV");
  EXPECT_FALSE(cleaner.repositories()[0].checked);
  EXPECT_FALSE(FileExists(list_file));
}

TEST_F(CleanerTest, ListFileWinsOverTheRegistryAndEntriesStartUnchecked) {
  // Both sources are filled with different servers, so the resulting roots show which one was used
  // and that the two are not merged.
  ASSERT_TRUE(registry.WriteString(kClientKeyPath, "Cmd", "\\\\OTHER\\Vh_Cmd$\\"));
  SaveRepositoryFile(list_file, {"\\\\A", "\\\\B"});
  cleaner.FormCreate(60);
  EXPECT_EQ(cleaner.repositories().Roots(), (std::vector<std::string>{"\\\\A", "\\\\B"}));
  EXPECT_FALSE(cleaner.repositories()[1].checked);
}

// Mended: the interval is set before anything that can fail; as first
// designed a registry value of the wrong type left the stored 1000 ms.
TEST_F(CleanerTest, IntervalIsSetEvenWhenStartUpFails) {
  // No list file exists here, so start-up has to read this value and meets an integer where it
  // needs text.
  ASSERT_TRUE(registry.WriteInteger(kClientKeyPath, "Cmd", 5));
  EXPECT_THROW(cleaner.FormCreate(60), RegistryValueTypeError);
  EXPECT_EQ(cleaner.scan_interval_ms(), 60000u);
}

TEST_F(CleanerTest, AddValidatesTrimsAndSaves) {
  MakeRepository("SRV");
  cleaner.FormCreate(60);
  // Blanks before the root and the space and tab after it are removed before the root is checked,
  // listed and saved.
  dialogs.input = "  \\\\SRV \t";
  cleaner.AddRepositoryClick();
  EXPECT_EQ(cleaner.repositories().Roots(), std::vector<std::string>{"\\\\SRV"});
  EXPECT_EQ(ListFileText(), "\\\\SRV\r\n");
  EXPECT_TRUE(dialogs.boxes.empty());

  // No data file was made for this server, so the root is refused and the list keeps its one
  // entry.
  dialogs.input = "\\\\NOWHERE";
  cleaner.AddRepositoryClick();
  EXPECT_EQ(dialogs.prompts.back(), "\\\\SRV");  // the prompt starts with the last text
  ASSERT_EQ(dialogs.boxes.size(), 1u);
  EXPECT_EQ(dialogs.boxes[0].caption, "Error");
  // The refusal, then where the file was looked for on this machine.
  EXPECT_EQ(dialogs.boxes[0].text, "\\\\NOWHERE does not contain a valid Halcrest repository.\rLooked for "
                                   "\\\\NOWHERE\\Vh_Log$\\TolmData.dat (here " +
                                       platform::ToLocalPath("\\\\NOWHERE\\Vh_Log$\\TolmData.dat") +
                                       "); the folder \\\\NOWHERE (here " +
                                       platform::ToLocalPath("\\\\NOWHERE") + ") does not exist.");
  EXPECT_EQ(cleaner.repositories().size(), 1u);

  // Blank input is dropped silently: the box count stays at the one from the refusal above.
  dialogs.input = "   ";
  cleaner.AddRepositoryClick();
  EXPECT_EQ(dialogs.boxes.size(), 1u);
  EXPECT_EQ(cleaner.repositories().size(), 1u);
}

// Mended: Cancel adds nothing and a listed root is refused; as first
// designed, Cancel processed the last text again and appended it twice.
TEST_F(CleanerTest, CancelAndDuplicatesAddNothing) {
  MakeRepository("SRV");
  cleaner.FormCreate(60);
  dialogs.input = "\\\\SRV";
  cleaner.AddRepositoryClick();
  // Stands for Cancel. The dialog still holds \\SRV as its text, so the handler must go by the
  // result and not by the text.
  dialogs.input_ok = false;
  cleaner.AddRepositoryClick();
  EXPECT_EQ(cleaner.repositories().size(), 1u);
  EXPECT_TRUE(dialogs.boxes.empty());
  EXPECT_EQ(cleaner.last_repository_input(), "\\\\SRV");

  dialogs.input_ok = true;
  // Differs from the listed \\SRV in case and by a closing backslash, yet counts as the same root.
  // The message quotes it as typed.
  dialogs.input = "\\\\srv\\";
  cleaner.AddRepositoryClick();
  EXPECT_EQ(cleaner.repositories().size(), 1u);
  ASSERT_EQ(dialogs.boxes.size(), 1u);
  EXPECT_EQ(dialogs.boxes[0].text, "\\\\srv\\ is already in the repository list.");
  EXPECT_EQ(ListFileText(), "\\\\SRV\r\n");
}

TEST_F(CleanerTest, DeleteAsksFirstAndSaves) {
  SaveRepositoryFile(list_file, {"\\\\A", "\\\\B"});
  cleaner.FormCreate(60);
  cleaner.DeleteRepositoryClick();  // nothing selected: no question
  EXPECT_TRUE(dialogs.boxes.empty());

  // The selection outlasts the answer No, so the second click below asks about the same entry
  // without selecting again.
  cleaner.repositories().Select(0);
  dialogs.answer = DialogResult::kNo;
  cleaner.DeleteRepositoryClick();
  EXPECT_EQ(cleaner.repositories().size(), 2u);
  ASSERT_EQ(dialogs.boxes.size(), 1u);
  EXPECT_EQ(dialogs.boxes[0].caption, "Halcrest Confirmation");
  EXPECT_EQ(dialogs.boxes[0].text, "Are you sure you want to delete this repository?");
  EXPECT_EQ(dialogs.boxes[0].style, kConfirmYesNoStyle);

  dialogs.answer = DialogResult::kYes;
  cleaner.DeleteRepositoryClick();
  EXPECT_EQ(cleaner.repositories().Roots(), std::vector<std::string>{"\\\\B"});
  EXPECT_EQ(ListFileText(), "\\\\B\r\n");
}

TEST_F(CleanerTest, ScanCycleVisitsBothSharesOfCheckedRepositoriesOnly) {
  MakeRepository("SRV");
  // One entry of each sort: left unchecked, checked with files, and checked with no server folder.
  // The missing server must not end the cycle or hide the results before it.
  SaveRepositoryFile(list_file, {"\\\\UNCHECKED", "\\\\SRV", "\\\\GONE"});
  cleaner.FormCreate(60);
  cleaner.repositories().SetChecked(1, true);
  cleaner.repositories().SetChecked(2, true);
  int nested = 0;
  sink.on_pump = [&] {
    if (nested++ == 0) cleaner.ScanTimerTick();  // a tick during the cycle does nothing
  };
  cleaner.ScanTimerTick();
  EXPECT_FALSE(cleaner.scan_busy());
  const std::string gone = "  Reason: the folder \\\\GONE (here " + sandbox.path("shares/GONE") + ") does not exist";
  EXPECT_EQ(sink.log, (Lines{"Scanning \\\\SRV\\Vh_Log$\\TolmData.dat", "Scan Finished (0 sec).",
                             "Scanning \\\\SRV\\Vh_Cmd$\\TolmData.dat", "Scan Finished (0 sec).",
                             "! Cannot open \\\\GONE\\Vh_Log$\\TolmData.dat", gone,
                             "! Cannot open \\\\GONE\\Vh_Cmd$\\TolmData.dat", gone}));
  // Four files are visited but the rows are cleared twice, once for each checked repository, so
  // both shares of one server appear together.
  EXPECT_EQ(sink.clears, 2);  // the rows show the last checked repository only
}

// Mended: deleting the entry being scanned made the cycle skip the entry
// after it; the cycle now walks a snapshot of the checked roots.
TEST_F(CleanerTest, DeletingDuringACycleSkipsNoOtherEntry) {
  for (const char* server : {"A", "B", "C"}) MakeRepository(server);
  SaveRepositoryFile(list_file, {"\\\\A", "\\\\B", "\\\\C"});
  cleaner.FormCreate(60);
  for (size_t i = 0; i < 3; ++i) cleaner.repositories().SetChecked(i, true);
  bool deleted = false;
  sink.on_pump = [&] {
    // Only the first pump deletes. Without this guard the next pump would select index 0 again, by
    // then B, and delete that too.
    if (std::exchange(deleted, true)) return;
    cleaner.repositories().Select(0);  // A, while A is scanned
    dialogs.answer = DialogResult::kYes;
    cleaner.DeleteRepositoryClick();
  };
  cleaner.ScanTimerTick();
  Lines scanned;
  // Keeps only the start lines; "Scanning " has nine characters, so substr(9) leaves the path. A's
  // second share is still expected after A has left the list.
  for (const std::string& line : sink.log) {
    if (line.starts_with("Scanning ")) scanned.push_back(line.substr(9));
  }
  EXPECT_EQ(scanned, (Lines{"\\\\A\\Vh_Log$\\TolmData.dat", "\\\\A\\Vh_Cmd$\\TolmData.dat",
                            "\\\\B\\Vh_Log$\\TolmData.dat", "\\\\B\\Vh_Cmd$\\TolmData.dat",
                            "\\\\C\\Vh_Log$\\TolmData.dat", "\\\\C\\Vh_Cmd$\\TolmData.dat"}));
  EXPECT_EQ(cleaner.repositories().Roots(), (std::vector<std::string>{"\\\\B", "\\\\C"}));
}

TEST_F(CleanerTest, ScanBusyIsClearedWhenTheSinkThrows) {
  MakeRepository("SRV");
  SaveRepositoryFile(list_file, {"\\\\SRV"});
  cleaner.FormCreate(60);
  cleaner.repositories().SetChecked(0, true);
  // The exception leaves ScanTimerTick from inside a scan, so the busy mark must be cleared on
  // that way out as well, or later ticks would do nothing.
  sink.on_pump = [] { throw std::runtime_error("list control failed"); };
  EXPECT_THROW(cleaner.ScanTimerTick(), std::runtime_error);
  EXPECT_FALSE(cleaner.scan_busy());
  sink.on_pump = nullptr;
  sink.log.clear();
  cleaner.ScanTimerTick();  // the file was closed and released: the next cycle works
  EXPECT_EQ(sink.log.front(), "Scanning \\\\SRV\\Vh_Log$\\TolmData.dat");
}

TEST_F(CleanerTest, ReviewListsEveryRecordOfTheSelectedLogShare) {
  // An empty slot and a record without user, address and version: the review lists both as they
  // are, where a scan would report and clear the last one.
  testing::WriteBytes(sandbox.DataFile("SRV"),
                      Concat({Valid("PC0"), testing::EmptySlot(), testing::MakeRecord("PC2", "", "", 0)}));
  SaveRepositoryFile(list_file, {"\\\\SRV"});
  cleaner.FormCreate(60);
  cleaner.ReviewRecordsClick();  // nothing selected
  EXPECT_TRUE(sink.rows.empty());
  cleaner.repositories().Select(0);
  cleaner.ReviewRecordsClick();
  ASSERT_EQ(sink.rows.size(), 3u);
  // The first column counts rows from 1, the second is the record's index from 0.
  EXPECT_EQ(sink.rows[0], (testing::RowTexts{"1", "0", "PC0", "alice", "10.0.0.7", "4.2(100)67240036"}));
  EXPECT_EQ(sink.rows[1], (testing::RowTexts{"2", "1", "", "", "", "0.0(0)0"}));
  EXPECT_EQ(sink.rows[2], (testing::RowTexts{"3", "2", "PC2", "", "", "0.0(0)0"}));
  EXPECT_TRUE(sink.log.empty());
  EXPECT_EQ(testing::ReadBytes(sandbox.DataFile("SRV")).size(), 3u * kRecordSize);  // nothing changed
}

// Mended: the scan and the force-empty countdown never work on one file at
// once; as first designed a tick inside the scan emptied the file under it.
TEST_F(CleanerTest, ForceEmptyWaitsWhileTheScanWorksOnTheFile) {
  MakeRepository("SRV");
  // The empty slot gives the scan something to do: PC2 moves into it and the file shrinks from
  // three records to two, which tells a compacted file from an emptied one.
  const Bytes records = Concat({Valid("PC0", 1), testing::EmptySlot(), Valid("PC2", 3)});
  testing::WriteBytes(sandbox.DataFile("SRV"), records);
  SaveRepositoryFile(list_file, {"\\\\SRV"});
  cleaner.FormCreate(60);
  cleaner.repositories().SetChecked(0, true);
  cleaner.repositories().Select(0);
  cleaner.ForceEmptyClick(true);
  ASSERT_TRUE(cleaner.force_empty().down());

  int ticks_inside = 0;
  bool in_tick = false;
  sink.on_pump = [&] {
    // One log line means that the log share's scan has started and not yet finished. in_tick keeps
    // the hook from nesting ticks should ForceEmptyTick pump as well.
    if (sink.log.size() == 1 && !in_tick) {  // inside the log share's scan
      in_tick = true;
      cleaner.ForceEmptyTick();
      in_tick = false;
      ++ticks_inside;
    }
  };
  cleaner.ScanTimerTick();
  // Without at least one tick inside the scan, the checks below would pass without testing
  // anything.
  ASSERT_GT(ticks_inside, 0);
  EXPECT_EQ(cleaner.force_empty().countdown(), 300);
  EXPECT_EQ(testing::ReadBytes(sandbox.DataFile("SRV")),
            Concat({Valid("PC0", 1), Valid("PC2", 3)}));  // compacted, not emptied

  sink.on_pump = nullptr;
  // With the scan over, the same call counts down from 300 to 299 and empties the file.
  cleaner.ForceEmptyTick();
  EXPECT_EQ(cleaner.force_empty().countdown(), 299);
  EXPECT_TRUE(testing::ReadBytes(sandbox.DataFile("SRV")).empty());
}

}  // namespace
}  // namespace app
