#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QSplitter>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/cleaner.h"
#include "app/data_file_scan.h"
#include "app/force_empty.h"
#include "app/window/qt_dialogs.h"
#include "app/window_texts.h"
#include "platform/testing/test_time.h"
#include "window_test_support.h"

namespace app::window::test {
namespace {

// The deadline of a wait for the window or its worker: generous, scaled.
int EventDeadlineMs() {
  return static_cast<int>(platform::testing::Scaled(platform::testing::kEventDeadline).count());
}

using app::testing::Bytes;

TEST_F(WindowTest, StartUpLoadsTheListFileElseTheRegistryValue) {
  struct Case {
    const char* what;
    bool list_file;
    bool registry;
    Lines expected;
  };
  const Case cases[] = {
      {"list file and registry", true, true, {"\\\\A", "\\\\B"}},
      {"registry only", false, true, {"\\\\SRV"}},
      {"neither", false, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::remove(list_file.c_str());
    registry.DeleteValue(kClientKeyPath, "Cmd");
    if (c.list_file) SaveRepositoryFile(list_file, {"\\\\A", "\\\\B"});
    if (c.registry) {
      ASSERT_TRUE(registry.WriteString(kClientKeyPath, "Cmd", "\\\\SRV\\Vh_Cmd$\\"));
    }

    std::unique_ptr<TForm1> form = MakeWindow();
    EXPECT_EQ(Texts(*form->CLBReps), c.expected);
    EXPECT_EQ(Checks(*form->CLBReps), std::vector<bool>(c.expected.size(), false));
    EXPECT_EQ(form->Timer1->interval(), 60000);
    EXPECT_EQ(form->Memo1->toPlainText(), QString());
    EXPECT_EQ(form->Label7->text(), DisplayText(kHelpText));
    EXPECT_EQ(FileExists(list_file), c.list_file);  // the registry fallback is not saved
    EXPECT_TRUE(dialogs.boxes.empty());
  }
}

TEST_F(WindowTest, AddAndDeleteKeepTheListFileInStep) {
  WriteDemoSetup(sandbox.path("demo-list.txt"));
  registry.DeleteValue(kClientKeyPath, "Cmd");
  std::unique_ptr<TForm1> form = MakeWindow();
  auto file = [&] { return app::testing::AsText(app::testing::ReadBytes(list_file)); };

  struct Step {
    const char* what;
    bool ok;
    std::string input;
    Lines list;
    std::string box;  // the text of the box it shows, if any
  };
  const Step steps[] = {
      {"valid root", true, " \\\\DEMOSRV1 ", {"\\\\DEMOSRV1"}, ""},
      {"invalid root", true, "\\\\NOWHERE", {"\\\\DEMOSRV1"},
       "\\\\NOWHERE does not contain a valid Halcrest repository."},
      {"cancel", false, "\\\\DEMOSRV2", {"\\\\DEMOSRV1"}, ""},
      {"duplicate", true, "\\\\demosrv1", {"\\\\DEMOSRV1"}, "\\\\demosrv1 is already in the repository list."},
      {"second root", true, "\\\\DEMOSRV2", {"\\\\DEMOSRV1", "\\\\DEMOSRV2"}, ""},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    dialogs.boxes.clear();
    dialogs.input_ok = step.ok;
    dialogs.input = step.input;
    form->ToolButton1->click();
    EXPECT_EQ(Texts(*form->CLBReps), step.list);
    std::string expected_file;
    for (const std::string& root : step.list) expected_file += root + "\r\n";
    EXPECT_EQ(file(), expected_file);
    if (step.box.empty()) {
      EXPECT_TRUE(dialogs.boxes.empty());
    } else {
      ASSERT_EQ(dialogs.boxes.size(), 1u);
      EXPECT_EQ(dialogs.boxes[0].caption, "Error");
      // The box's own text first; where the file was looked for may follow.
      EXPECT_EQ(dialogs.boxes[0].text.substr(0, step.box.size()), step.box);
    }
  }

  dialogs.boxes.clear();
  form->SelectRepository(0);
  dialogs.answer = DialogResult::kNo;
  form->ToolButton2->click();
  ASSERT_EQ(dialogs.boxes.size(), 1u);
  EXPECT_EQ(dialogs.boxes[0].text, "Are you sure you want to delete this repository?");
  EXPECT_EQ(Texts(*form->CLBReps), (Lines{"\\\\DEMOSRV1", "\\\\DEMOSRV2"}));
  EXPECT_EQ(file(), "\\\\DEMOSRV1\r\n\\\\DEMOSRV2\r\n");

  dialogs.answer = DialogResult::kYes;
  form->ToolButton2->click();
  EXPECT_EQ(Texts(*form->CLBReps), Lines{"\\\\DEMOSRV2"});
  EXPECT_EQ(file(), "\\\\DEMOSRV2\r\n");
  EXPECT_TRUE(form->CLBReps->selectedItems().isEmpty());

  dialogs.boxes.clear();
  form->ToolButton2->click();  // nothing selected: no question
  EXPECT_TRUE(dialogs.boxes.empty());
}

// What the headless core shows for one cycle over the demo, and the files it
// leaves: the window, scanning on its worker, must show and leave the same.
struct Reference {
  Lines log;
  std::vector<RowTexts> rows;
  Lines dump;
  std::vector<Bytes> files;
};

// The whole records of a file, sorted: what a repair must keep, in any order.
std::vector<Bytes> SortedRecords(const Bytes& file) {
  std::vector<Bytes> records;
  for (size_t at = 0; at + kRecordSize <= file.size(); at += kRecordSize) {
    records.emplace_back(file.begin() + static_cast<std::ptrdiff_t>(at),
                         file.begin() + static_cast<std::ptrdiff_t>(at + kRecordSize));
  }
  std::sort(records.begin(), records.end());
  return records;
}

TEST_F(WindowTest, ScanCycleRepairsBothDemoRepositoriesAsTheCoreDoes) {
  const std::vector<std::string> roots(std::begin(kDemoRoots), std::end(kDemoRoots));
  auto data_files = [&] {
    std::vector<Bytes> files;
    for (int r = 0; r < 2; ++r) {
      for (bool log_share : {true, false}) files.push_back(app::testing::ReadBytes(DataFile(r, log_share)));
    }
    return files;
  };

  MakeDemo();
  const std::vector<Bytes> original = data_files();
  Reference reference;
  {
    app::testing::MemorySink sink;
    FreeSlots free_slots;
    DataFileScan scan(sink, free_slots, &ZeroTicks);
    ScanRepositories(roots, scan, sink);
    reference = Reference{sink.log, sink.rows, sink.dump, data_files()};
  }

  MakeDemo();
  std::unique_ptr<TForm1> form = MakeWindow();
  form->SetRepositoryChecked(0, true);
  form->SetRepositoryChecked(1, true);
  form->Timer1Timer();
  EXPECT_TRUE(form->ScanBusy());
  ASSERT_TRUE(WaitForScan(*form));

  EXPECT_EQ(Texts(*form->LBLog), reference.log);
  EXPECT_EQ(Rows(*form->LVDat), reference.rows);
  QString dump;
  for (const std::string& line : reference.dump) dump += DisplayText(line) + QLatin1Char('\n');
  EXPECT_EQ(form->Memo1->toPlainText() + QLatin1Char('\n'), dump);
  EXPECT_EQ(data_files(), reference.files);
  EXPECT_TRUE(dialogs.boxes.empty());
  // Auto Scroll keeps the last line selected.
  EXPECT_EQ(form->LBLog->currentRow(), form->LBLog->count() - 1);

  // The repair itself: every valid record kept, nothing else left, and the
  // log says what was done.
  const std::vector<Bytes> repaired = data_files();
  for (size_t f = 0; f < repaired.size(); ++f) {
    SCOPED_TRACE(f);
    std::vector<Bytes> valid;
    for (const Bytes& record : SortedRecords(original[f])) {
      if (CheckRecord(record).empty()) valid.push_back(record);
    }
    EXPECT_EQ(repaired[f].size() % kRecordSize, 0u);
    EXPECT_EQ(SortedRecords(repaired[f]), valid);
  }
  const Lines& log = reference.log;
  for (const char* line : {"Scanning \\\\DEMOSRV1\\Vh_Log$\\TolmData.dat", "1 Wrong Record User: ",
                           "1 Record Cleared !", "9 Wrong Record IP: ", "File compressed by 1 Records!",
                           "File truncated by 1 record", "File size does not fit Records size!",
                           "1 Wrong Record Version: 30.0(0)", "Scan Finished (0 sec)."}) {
    EXPECT_NE(std::find(log.begin(), log.end(), line), log.end()) << line;
  }
  // The rows show the last repository only, from its log share's first
  // faulty record on.
  ASSERT_FALSE(reference.rows.empty());
  EXPECT_EQ(reference.rows[0],
            (RowTexts{"1", "2", "BRANCH-PC03", "cdiaz", "192.168.100.200:8080", "4.2(100)67240036"}));
}

// Blocks every file read while closed, so a test can act in the middle of a scan.
class ReadGate {
 public:
  void Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
  }
  void Open() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closed_ = false;
    }
    changed_.notify_all();
  }
  bool reached() {
    std::lock_guard<std::mutex> lock(mutex_);
    return reached_;
  }
  void Pass() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!closed_) return;
    reached_ = true;
    changed_.wait(lock, [&] { return !closed_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool closed_ = false;
  bool reached_ = false;
};

// A file system whose reads on the scan's thread wait at the gate while it
// is closed: a scan started with StartHeldScan waits inside the first data
// file's first read. The window's own reads (the repository list read
// again before it is written) pass.
struct HeldReads {
  HeldReads() {
    fs.on_read = [this](platform::File& target, int64_t offset, void* data, int64_t count) {
      if (std::this_thread::get_id() != window_thread) gate.Pass();
      return target.ReadAt(offset, data, count);
    };
  }
  const std::thread::id window_thread = std::this_thread::get_id();
  ReadGate gate;
  app::testing::FaultyFileSystem fs;  // outlives the window and its worker
};

// Checks both demo repositories and starts a cycle that waits at the gate.
void StartHeldScan(TForm1& form, HeldReads& held) {
  form.SetRepositoryChecked(0, true);
  form.SetRepositoryChecked(1, true);
  held.gate.Close();
  form.Timer1Timer();
  ASSERT_TRUE(QTest::qWaitFor([&] { return held.gate.reached(); }, EventDeadlineMs()));
}

TEST_F(WindowTest, TicksDuringAScanAreIgnoredAndDeletingARepositoryIsSafe) {
  HeldReads held;
  MakeDemo();
  std::unique_ptr<TForm1> form = MakeWindow();
  StartHeldScan(*form, held);
  if (HasFatalFailure()) return;
  // The window keeps working while the worker waits inside the first file.
  ASSERT_TRUE(QTest::qWaitFor([&] { return form->LBLog->count() == 1; }, EventDeadlineMs()));
  EXPECT_EQ(Texts(*form->LBLog), Lines{"Scanning \\\\DEMOSRV1\\Vh_Log$\\TolmData.dat"});
  EXPECT_TRUE(form->ScanBusy());
  form->Timer1Timer();  // ignored
  form->SelectRepository(1);
  dialogs.answer = DialogResult::kYes;
  form->ToolButton2Click();  // \\DEMOSRV2 goes before its turn
  EXPECT_EQ(Texts(*form->CLBReps), Lines{"\\\\DEMOSRV1"});
  held.gate.Open();
  ASSERT_TRUE(WaitForScan(*form));

  Lines scanned;
  for (const std::string& line : Texts(*form->LBLog)) {
    if (line.starts_with("Scanning ")) scanned.push_back(line);
  }
  EXPECT_EQ(scanned, (Lines{"Scanning \\\\DEMOSRV1\\Vh_Log$\\TolmData.dat",
                            "Scanning \\\\DEMOSRV1\\Vh_Cmd$\\TolmData.dat"}));
  EXPECT_EQ(app::testing::ReadBytes(DataFile(1, true)).size(), 10u * kRecordSize);  // untouched
  EXPECT_EQ(app::testing::AsText(app::testing::ReadBytes(list_file)), "\\\\DEMOSRV1\r\n");

  // The guard is released: the next tick scans again.
  form->Timer1Timer();
  EXPECT_TRUE(form->ScanBusy());
  ASSERT_TRUE(WaitForScan(*form));
  for (const auto& box : dialogs.boxes) EXPECT_NE(box.caption, "QvDatFix") << box.text;
}

// Mended: an entry unchecked while a cycle ran was still scanned and
// repaired at its turn; the cycle now skips it, as the core's cycle does.
TEST_F(WindowTest, AnEntryUncheckedDuringAScanIsNotVisited) {
  HeldReads held;
  MakeDemo();
  const Bytes second = app::testing::ReadBytes(DataFile(1, true));
  std::unique_ptr<TForm1> form = MakeWindow();
  StartHeldScan(*form, held);
  if (HasFatalFailure()) return;
  form->SetRepositoryChecked(1, false);
  held.gate.Open();
  ASSERT_TRUE(WaitForScan(*form));

  for (const std::string& line : Texts(*form->LBLog)) EXPECT_EQ(line.find("DEMOSRV2"), std::string::npos) << line;
  EXPECT_EQ(app::testing::ReadBytes(DataFile(1, true)), second);
  EXPECT_EQ(Checks(*form->CLBReps), (std::vector<bool>{true, false}));
}

TEST_F(WindowTest, ClosingTheWindowStopsARunningScan) {
  HeldReads held;
  MakeDemo();
  const Bytes second = app::testing::ReadBytes(DataFile(1, true));
  std::unique_ptr<TForm1> form = MakeWindow();
  StartHeldScan(*form, held);
  if (HasFatalFailure()) return;
  // Reports wait for a window that is going away; the gate opens while it goes.
  std::thread opener([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    held.gate.Open();
  });
  form.reset();
  opener.join();
  QCoreApplication::processEvents();
  EXPECT_EQ(app::testing::ReadBytes(DataFile(1, true)), second);  // never reached
}

// A root read from a UTF-8 list (Cyrillic) or a Windows-1252 one (SRVÉ)
// shows as the same characters in the list and in every log line naming
// it, the Linux path of the "Reason:" line included.
TEST_F(WindowTest, NonAsciiRootsShowAsTheirCharactersInTheLog) {
  struct Case {
    const char* what;
    std::string list_bytes;  // the list file as written
    QString root;
  };
  const Case cases[] = {
      {"UTF-8 list", "\\\\\xD0\xA1\xD0\xB5\xD1\x80\xD0\xB2\xD0\xB5\xD1\x80\r\n", QString::fromUtf8("\\\\Сервер")},
      {"Windows-1252 list", "\\\\SRV\xC9\r\n", QString::fromUtf8("\\\\SRVÉ")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    app::testing::WriteBytes(list_file, Bytes(c.list_bytes.begin(), c.list_bytes.end()));
    std::unique_ptr<TForm1> form = MakeWindow();
    ASSERT_EQ(form->CLBReps->count(), 1);
    EXPECT_EQ(form->CLBReps->item(0)->text(), c.root);
    form->SetRepositoryChecked(0, true);
    form->Timer1Timer();
    ASSERT_TRUE(WaitForScan(*form));
    QStringList lines;
    for (int row = 0; row < form->LBLog->count(); ++row) lines.append(form->LBLog->item(row)->text());
    const QString server = c.root.mid(2);
    EXPECT_TRUE(lines.contains("! Cannot open " + c.root + "\\Vh_Log$\\TolmData.dat")) << lines.join('|').toStdString();
    EXPECT_TRUE(lines.contains("  Reason: the folder " + c.root + " (here " +
                               QString::fromStdString(sandbox.path("shares")) + "/" + server + ") does not exist"))
        << lines.join('|').toStdString();
  }
}

// A cycle stopped in the middle says what it left undone: the repository
// it was scanning and how many it did not come to; the files it did not
// come to are untouched. One that ran to its end left nothing undone.
TEST_F(WindowTest, AStoppedScanSaysWhatItLeftUndone) {
  HeldReads held;
  MakeDemo();
  const Bytes second = app::testing::ReadBytes(DataFile(1, true));
  const std::vector<std::string> roots = {"\\\\DEMOSRV1", "\\\\DEMOSRV2"};
  ScanWorker worker([] {}, &ZeroTicks);
  worker.SetListedRoots(roots);
  held.gate.Close();
  ASSERT_TRUE(worker.Start(roots));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!held.gate.reached() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  ASSERT_TRUE(held.gate.reached());
  // The gate opens once the stop was asked for, so the scan sees it at its
  // next step.
  std::thread opener([&] {
    while (!worker.stop_requested()) std::this_thread::yield();
    held.gate.Open();
  });
  worker.Stop();
  opener.join();
  EXPECT_FALSE(worker.running());
  EXPECT_EQ(worker.Unfinished(),
            "the scan cycle was stopped: the scan of \\\\DEMOSRV1 did not finish; 1 more repository was not "
            "scanned");
  EXPECT_EQ(app::testing::ReadBytes(DataFile(1, true)), second);

  ASSERT_TRUE(worker.Start(roots));
  while (!worker.cycle_ended() && std::chrono::steady_clock::now() < deadline + std::chrono::seconds(30)) {
    std::this_thread::yield();
  }
  ASSERT_TRUE(worker.cycle_ended());
  EXPECT_TRUE(worker.Take().finished);
  worker.Join();
  EXPECT_EQ(worker.Unfinished(), "");
}

QColor ToolBarColour(TForm1& form) {
  QToolBar& bar = *form.ToolBar4;
  return bar.grab().toImage().pixelColor(bar.width() - 4, bar.height() / 2);
}

TEST_F(WindowTest, ForceEmptyCountsDownEmptiesTheFileAndRestoresEverything) {
  MakeDemo();
  std::unique_ptr<TForm1> form = MakeWindow();
  form->show();
  const QColor normal = ToolBarColour(*form);
  const std::string log_file = DataFile(0, true);
  const auto cmd_size = app::testing::ReadBytes(DataFile(0, false)).size();

  form->SelectRepository(0);
  form->ToolButton5->click();
  EXPECT_TRUE(form->ToolButton5->isChecked());
  for (int tick = 0; tick < 3; ++tick) form->Timer2Timer();
  EXPECT_EQ(form->ToolButton5->text(), QStringLiteral("File release in 298 sec..."));
  EXPECT_EQ(form->cleaner().force_empty().countdown(), 297);
  EXPECT_TRUE(app::testing::ReadBytes(log_file).empty());
  EXPECT_EQ(app::testing::ReadBytes(DataFile(0, false)).size(), cmd_size);  // the command share stays
  EXPECT_FALSE(form->CLBReps->isEnabled());
  EXPECT_EQ(ToolBarColour(*form), QColor(Qt::red));

  form->ToolButton5->click();  // released
  EXPECT_FALSE(form->ToolButton5->isChecked());
  EXPECT_EQ(form->ToolButton5->text(), QStringLiteral("Force empty Dat file."));
  EXPECT_EQ(form->cleaner().force_empty().countdown(), 300);
  EXPECT_TRUE(form->CLBReps->isEnabled());
  EXPECT_EQ(ToolBarColour(*form), normal);
  EXPECT_NE(normal, QColor(Qt::red));
  form->Timer2Timer();  // up: nothing happens
  EXPECT_EQ(form->ToolButton5->text(), QStringLiteral("Force empty Dat file."));
  EXPECT_TRUE(dialogs.boxes.empty());
}

TEST_F(WindowTest, ForceEmptyWithoutASelectionShowsTheErrorBox) {
  MakeDemo();
  std::unique_ptr<TForm1> form = MakeWindow();
  form->ToolButton5->click();
  ASSERT_EQ(dialogs.boxes.size(), 1u);
  EXPECT_EQ(dialogs.boxes[0].caption, "Error");
  EXPECT_EQ(dialogs.boxes[0].text,
            "At least one Repository must be selected or checked (see left Repositories panel)");
  EXPECT_FALSE(form->ToolButton5->isChecked());
  EXPECT_EQ(form->ToolButton5->text(), QStringLiteral("Force empty Dat file."));
  EXPECT_TRUE(form->CLBReps->isEnabled());
  form->Timer2Timer();
  EXPECT_EQ(app::testing::ReadBytes(DataFile(0, true)).size(), 12u * kRecordSize);
}

TEST_F(WindowTest, ScanIntervalFollowsTheEditorAndNeverGoesBelowTenSeconds) {
  std::unique_ptr<TForm1> form = MakeWindow();
  ScanIntervalEditor& editor = *form->cxSpinEdit1;
  EXPECT_EQ(editor.Value(), 60);
  EXPECT_EQ(editor.MinValue(), 10);
  EXPECT_EQ(editor.LargeIncrement(), 5);
  EXPECT_EQ(form->Timer1->interval(), 60000);

  editor.SetValue(10);
  EXPECT_EQ(form->Timer1->interval(), 10000);
  QTest::keyClick(editor.Widget(), Qt::Key_PageUp);
  EXPECT_EQ(editor.Value(), 15);
  EXPECT_EQ(form->Timer1->interval(), 15000);
  editor.SetValue(7);  // held at the minimum by the editor
  EXPECT_EQ(editor.Value(), 10);
  EXPECT_EQ(form->Timer1->interval(), 10000);

  editor.SetMinValue(0);  // an editor that lets less through
  editor.SetValue(3);
  EXPECT_EQ(form->Timer1->interval(), 10000);
}

TEST_F(WindowTest, ErrorsInHandlersAreShownAndTheWindowGoesOn) {
  MakeDemo();
  std::unique_ptr<TForm1> form = MakeWindow(sandbox.path("missing/QvDatfix.txt"));
  dialogs.input = "\\\\DEMOSRV1";
  form->ToolButton1->click();  // the list file cannot be written
  ASSERT_EQ(dialogs.boxes.size(), 1u);
  EXPECT_EQ(dialogs.boxes[0].caption, "QvDatFix");
  EXPECT_EQ(dialogs.boxes[0].style, kErrorBoxStyle);
  EXPECT_NE(dialogs.boxes[0].text.find("missing"), std::string::npos);
  EXPECT_EQ(dialogs.boxes[0].text.back(), '.');
  EXPECT_TRUE(Texts(*form->CLBReps).empty());  // a change not written is not shown either

  // A failure in the list view's own event handling takes the same road.
  dialogs.boxes.clear();
  form->LVDat->OnClick = [](listview::TQvListView&) { throw std::runtime_error("list click failed"); };
  form->show();
  QTest::mouseClick(form->LVDat->ActiveView()->viewport(), Qt::LeftButton);
  ASSERT_EQ(dialogs.boxes.size(), 1u);
  EXPECT_EQ(dialogs.boxes[0].text, "list click failed.");
}

TEST_F(WindowTest, WindowLayoutAndPicture) {
  MakeDemo();
  std::unique_ptr<TForm1> form = MakeWindow();
  form->SetRepositoryChecked(0, true);
  form->SetRepositoryChecked(1, true);
  form->SelectRepository(1);
  form->show();
  form->Timer1Timer();
  ASSERT_TRUE(WaitForScan(*form));

  EXPECT_EQ(form->windowTitle(), QStringLiteral("Halcrest Dat files cleaner"));
  EXPECT_EQ(form->size(), QSize(752, 458));
  const QList<int> panels = form->PanelSplitter->sizes();
  ASSERT_EQ(panels.size(), 3);
  EXPECT_EQ(panels[0], 200);
  EXPECT_EQ(panels[1], 185);
  EXPECT_EQ(form->PanelSplitter->handleWidth(), 5);
  EXPECT_EQ(form->BottomSplitter->sizes().value(1), 86);
  EXPECT_EQ(form->BottomSplitter->handleWidth(), 7);
  EXPECT_EQ(form->Label4->text(), QStringLiteral("Set Scan Interval (sec):   "));
  EXPECT_EQ(form->cxSpinEdit1->Widget()->width(), 73);
  EXPECT_EQ(form->ToolButton4->text(), QStringLiteral("Clear Database Faulty Entries"));
  EXPECT_TRUE(form->ToolButton4->isEnabled());
  EXPECT_FALSE(form->ToolButton3->isVisible());
  EXPECT_TRUE(form->CBAutoScroll->isChecked());
  EXPECT_FALSE(form->CBShowAll->isChecked());
  const listview::TListColumns& columns = *form->LVDat->Columns();
  ASSERT_EQ(columns.Count(), 6);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(columns.Items(i)->GetCaption(), kRecordColumns[i]);
    EXPECT_EQ(columns.Items(i)->GetWidth(), kRecordColumnWidths[i]);
  }
  EXPECT_FALSE(form->Label7->isVisible());

  const QString dir = QStringLiteral(QVD_WINDOW_PICTURE_DIR);
  const QImage picture = form->grab().toImage();
  EXPECT_EQ(picture.size(), QSize(752, 458));
  EXPECT_TRUE(picture.save(dir + QStringLiteral("/qvdatfix_window.png")));

  form->ToolButton6->click();
  EXPECT_TRUE(form->Label7->isVisible());
  EXPECT_EQ(form->HelpArea->width(), 144);
  EXPECT_TRUE(form->grab().toImage().save(dir + QStringLiteral("/qvdatfix_window_help.png")));
  form->ToolButton6->click();
  EXPECT_FALSE(form->Label7->isVisible());
}

// At the smallest size the window allows, every item of every tool bar is
// shown inside its bar: nothing went behind the bar's extension button,
// which cannot open outside a main window. The countdown's longer caption
// on "Force empty Dat file." changes nothing.
TEST_F(WindowTest, EveryToolBarActionIsReachableAtTheSmallestSize) {
  MakeDemo();
  std::unique_ptr<TForm1> form = MakeWindow();
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  for (const bool counting : {false, true}) {
    if (counting) form->ToolButton5->setText(platform::gui::ToQString(ForceEmpty::CountdownCaption(300)));
    form->resize(1, 1);  // held at the minimum
    form->layout()->activate();
    QCoreApplication::processEvents();
    EXPECT_LT(form->width(), TForm1::kWidth) << "the window could not be made narrower at all";
    const QList<QToolBar*> bars = form->findChildren<QToolBar*>();
    ASSERT_EQ(bars.size(), 4);
    for (QToolBar* bar : bars) {
      for (QAction* action : bar->actions()) {
        if (!action->isVisible()) continue;  // "Review Records", hidden as stored
        QWidget* item = bar->widgetForAction(action);
        ASSERT_NE(item, nullptr);
        EXPECT_TRUE(item->isVisible()) << item->metaObject()->className() << " hidden, counting " << counting;
        EXPECT_TRUE(bar->rect().contains(item->geometry()))
            << item->metaObject()->className() << " outside its bar, counting " << counting;
      }
      for (QToolButton* button : bar->findChildren<QToolButton*>(QStringLiteral("qt_toolbar_ext_button"))) {
        EXPECT_FALSE(button->isVisible()) << "counting " << counting;
      }
    }
  }
}

}  // namespace
}  // namespace app::window::test
