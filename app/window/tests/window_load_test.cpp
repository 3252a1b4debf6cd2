// The window under load and contention: a scan that finds far more faults
// than the window can show at once, and the list file locked by another
// instance of the tool.
#include <QImage>
#include <QLayout>
#include <QListWidget>
#include <QPaintEvent>
#include <QPlainTextEdit>
#include <QScrollBar>

#include <atomic>
#include <chrono>
#include <thread>
#include <string>
#include <vector>

#include "app/agent_record.h"
#include "app/repository_list.h"
#include "app/window/qt_dialogs.h"
#include "platform/file.h"
#include "platform/testing/child_process.h"
#include "window_test_support.h"

namespace app::window::test {
namespace {

// A data file of `count` records, each faulty (agent version 0).
void WriteFaultyFile(const std::string& path, int count) {
  std::vector<uint8_t> bytes;
  for (int i = 0; i < count; ++i) {
    const std::string name = "PC-" + std::to_string(i);
    const std::vector<uint8_t> one = DemoRecordBytes(DemoRecord{name, "user", "10.0.0.1", 0});
    bytes.insert(bytes.end(), one.begin(), one.end());
  }
  app::testing::WriteBytes(path, bytes);
}

// The worker never waits for the window: with the GUI thread taking
// nothing, a scan of many faults runs to its end; what it gathered is
// bounded by the views' limits: the newest log lines and dump entries, the
// first rows of the list and the count of the rest.
TEST_F(WindowTest, TheScanNeverWaitsForTheWindow) {
  constexpr int kRecords = 300;
  WriteFaultyFile(sandbox.DataFile("BIGSRV"), kRecords);
  WriteFaultyFile(sandbox.DataFile("BIGSRV", "Vh_Cmd$"), 0);
  std::atomic<int> wakes{0};
  ScanWorker worker([&] { ++wakes; }, &ZeroTicks, ScanUpdateLimits{40, 10, 100});
  worker.SetListedRoots({"\\\\BIGSRV"});
  ASSERT_TRUE(worker.Start({"\\\\BIGSRV"}));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!worker.cycle_ended() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  ASSERT_TRUE(worker.cycle_ended()) << "the scan waited for reports to be taken";
  EXPECT_LE(worker.waiting(), 40u + 10u + 100u + 1u);
  EXPECT_EQ(wakes.load(), 1);  // nobody took anything: one wake-up

  ScanUpdate update = worker.Take();
  EXPECT_TRUE(update.finished);
  EXPECT_TRUE(update.clear_rows);
  ASSERT_EQ(update.rows.size(), 100u);
  EXPECT_EQ(update.rows.front()[0], "1");
  EXPECT_EQ(update.rows.back()[0], "100");
  EXPECT_EQ(update.rows.back()[1], "99");  // the record's index
  EXPECT_EQ(update.rows_not_shown, kRecords - 100);
  ASSERT_EQ(update.log_lines.size(), 40u);
  EXPECT_EQ(update.log_lines.back(), "Scan Finished (0 sec).");
  EXPECT_EQ(update.dump_lines.size(), 10u);
  EXPECT_TRUE(update.errors.empty());
  worker.Join();
  EXPECT_FALSE(worker.running());
  EXPECT_EQ(worker.Unfinished(), "");
  // Every faulty record was cleared and the file cut: nothing was lost to
  // the bounds.
  EXPECT_TRUE(app::testing::ReadBytes(sandbox.DataFile("BIGSRV")).empty());
}

// The window shows such a scan at its own pace: the log and the byte dump
// keep only their newest lines, the list its first rows and a last row
// saying how many more were found; the window ends with the scan's last
// line.
TEST_F(WindowTest, AScanOfManyFaultsStaysWithinItsBounds) {
  constexpr int kRecords = 300;
  WriteFaultyFile(sandbox.DataFile("BIGSRV"), kRecords);
  WriteFaultyFile(sandbox.DataFile("BIGSRV", "Vh_Cmd$"), 0);
  SaveRepositoryFile(list_file, {"\\\\BIGSRV"});
  WindowOptions options;
  options.list_file = list_file;
  options.ticks = &ZeroTicks;
  options.log_view_lines = 50;
  options.dump_view_lines = 20;
  options.record_view_rows = 100;
  TForm1 form(dialogs, options);
  form.Timer1->stop();
  form.Timer2->stop();
  form.SetRepositoryChecked(0, true);
  form.Timer1Timer();
  size_t most_waiting = 0;
  int most_log_lines = 0;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        most_waiting = std::max(most_waiting, form.ReportsWaiting());
        most_log_lines = std::max(most_log_lines, form.LBLog->count());
        return !form.ScanBusy();
      },
      60000));
  EXPECT_LE(most_waiting, 50u + 20u + 100u + 1u);
  EXPECT_LE(most_log_lines, 50);
  EXPECT_EQ(form.LBLog->count(), 50);
  EXPECT_EQ(Texts(*form.LBLog).back(), "Scan Finished (0 sec).");
  EXPECT_EQ(form.LBLog->currentRow(), 49);  // Auto Scroll
  EXPECT_LE(form.Memo1->document()->blockCount(), 20);
  const std::vector<app::testing::RowTexts> rows = Rows(*form.LVDat);
  ASSERT_EQ(rows.size(), 101u);
  EXPECT_EQ(rows[99].caption, "100");
  EXPECT_EQ(rows[100].caption, "...");
  EXPECT_EQ(rows[100].computer, "200 more rows not shown");
  EXPECT_TRUE(dialogs.boxes.empty());

  // The next cycle starts the list afresh: the file is empty now.
  form.Timer1Timer();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !form.ScanBusy(); }, 60000));
  EXPECT_TRUE(Rows(*form.LVDat).empty());
}

// A faulty record's dump is one line of thousands of characters: the window
// checks its time slice after each record's dump, not after a batch of
// them. With no time to spare a turn shows one record's dump and its rule,
// appended to the memo as lines of their own, and the memo follows its end.
TEST_F(WindowTest, ATurnWithNoTimeLeftShowsOneRecordsDump) {
  WriteFaultyFile(sandbox.DataFile("BIGSRV"), 40);
  WriteFaultyFile(sandbox.DataFile("BIGSRV", "Vh_Cmd$"), 0);
  SaveRepositoryFile(list_file, {"\\\\BIGSRV"});
  WindowOptions options;
  options.list_file = list_file;
  options.ticks = &ZeroTicks;
  options.report_slice_ms = 0;
  // The first turn comes at most a gap after the window was made, the
  // second a gap after the first: the memo is read in between.
  options.report_gap_ms = 5000;
  TForm1 form(dialogs, options);
  form.Timer1->stop();
  form.Timer2->stop();
  form.resize(TForm1::kWidth, TForm1::kHeight);
  form.show();
  form.SetRepositoryChecked(0, true);
  form.Timer1Timer();
  // Everything waits before the first turn runs.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!form.ScanCycleEnded() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  ASSERT_TRUE(form.ScanCycleEnded());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !form.Memo1->toPlainText().isEmpty(); }, 60000));

  const std::vector<uint8_t> record = DemoRecordBytes(DemoRecord{"PC-0", "user", "10.0.0.1", 0});
  std::string dump;
  for (uint8_t byte : record) {
    if (byte >= 20) dump.push_back(static_cast<char>(byte));
  }
  EXPECT_EQ(form.Memo1->toPlainText(), DisplayText(dump + "\r\r") + QLatin1Char('\n') +
                                           DisplayText("------------------------------------\r"));
  EXPECT_GT(form.Memo1->verticalScrollBar()->maximum(), 0);
  EXPECT_EQ(form.Memo1->verticalScrollBar()->value(), form.Memo1->verticalScrollBar()->maximum());
  EXPECT_GT(form.ReportsWaiting(), 0u);
}

// Another instance holds the list's lock: Add refuses at once with the
// list's message instead of holding the window for the whole lock wait.
TEST_F(WindowTest, AddRefusesAtOnceWhileAnotherInstanceChangesTheList) {
  WriteDemoSetup(sandbox.path("demo-list.txt"));
  registry.DeleteValue(kClientKeyPath, "Cmd");
  std::unique_ptr<TForm1> form = MakeWindow();
  const std::string lock_path = RepositoryLockPath(list_file);
  platform::testing::Child holder([&lock_path](platform::testing::Child& self) {
    platform::FileOpenOptions options;
    options.share = platform::FileShare::kExclusive;
    options.creation = platform::FileCreation::kOpenAlways;
    std::unique_ptr<platform::File> lock = platform::FileSystem::Default()->Open(lock_path, options);
    if (!lock) return 1;
    self.Ready();
    self.AwaitGo();
    return 0;
  });
  ASSERT_TRUE(holder.AwaitReady());
  dialogs.input = "\\\\DEMOSRV1";
  const auto start = std::chrono::steady_clock::now();
  form->ToolButton1->click();
  const auto took_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  holder.Go();
  EXPECT_EQ(holder.Wait(), 0);
  // A click that waited for the lock would have taken the whole wait.
  EXPECT_LT(took_ms, kRepositoryLockWaitMs) << "the click held the window while waiting for the lock";
  ASSERT_EQ(dialogs.boxes.size(), 1u);
  EXPECT_NE(dialogs.boxes[0].text.find("is being changed by another instance of the tool"), std::string::npos)
      << dialogs.boxes[0].text;
  EXPECT_TRUE(Texts(*form->CLBReps).empty());
}

// Where the window opens: the stored size where the screen has room, else
// the screen's available area, centred, and never with its title bar or
// tool bar off the screen.
TEST(InitialGeometry, FitsTheScreenAndKeepsItsTopLeftOnIt) {
  const QSize minimum(600, 300);
  struct Case {
    const char* what;
    QRect area;
    QMargins frame;
    QRect expected;
  };
  const Case cases[] = {
      {"1280x800", QRect(0, 0, 1280, 800), {}, QRect(264, 171, 752, 458)},
      {"800x600", QRect(0, 0, 800, 600), {}, QRect(24, 71, 752, 458)},
      {"640x480", QRect(0, 0, 640, 480), {}, QRect(0, 11, 640, 458)},
      {"640x480 with a frame", QRect(0, 0, 640, 480), QMargins(4, 30, 4, 4), QRect(4, 30, 632, 446)},
      {"640x480 on a second screen", QRect(1280, 24, 640, 456), {}, QRect(1280, 24, 640, 456)},
      {"smaller than the minimum", QRect(0, 0, 500, 250), {}, QRect(0, 0, 600, 300)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(InitialGeometry(c.area, minimum, c.frame), c.expected);
  }
}

// On a 640x480 screen the window opens inside the screen; maximised, the
// log and the records share the width gained; at its smallest the byte
// dump keeps a few lines; the list or memo with the keyboard focus shows it.
TEST_F(WindowTest, TheWindowFitsSmallScreensAndSharesLargeOnes) {
  MakeDemo();
  WindowOptions options;
  options.list_file = list_file;
  options.ticks = &ZeroTicks;
  options.screen_area = QRect(0, 0, 640, 480);
  TForm1 form(dialogs, options);
  form.Timer1->stop();
  form.Timer2->stop();
  EXPECT_LE(form.minimumSizeHint().width(), 640);
  EXPECT_TRUE(QRect(0, 0, 640, 480).contains(form.frameGeometry())) << form.frameGeometry().x() << ","
                                                                     << form.frameGeometry().y() << " "
                                                                     << form.frameGeometry().width() << "x"
                                                                     << form.frameGeometry().height();
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));

  form.resize(1280, 800);
  form.layout()->activate();
  QCoreApplication::processEvents();
  EXPECT_GT(form.LBLog->width(), 185 + 100) << "the log panel kept its width";
  EXPECT_GT(form.LVDat->width(), form.LBLog->width());

  form.resize(1, 1);
  form.layout()->activate();
  QCoreApplication::processEvents();
  EXPECT_GE(form.Memo1->viewport()->height(), 2 * form.Memo1->fontMetrics().lineSpacing())
      << "the byte dump shrank to its scroll bar";

  form.resize(TForm1::kWidth, TForm1::kHeight);
  form.layout()->activate();
  QCoreApplication::processEvents();
  for (QWidget* view : {static_cast<QWidget*>(form.LBLog), static_cast<QWidget*>(form.LVDat),
                        static_cast<QWidget*>(form.Memo1)}) {
    SCOPED_TRACE(view->objectName().toStdString());
    form.CLBReps->setFocus();
    QCoreApplication::processEvents();
    const QImage without = view->grab().toImage();
    view->setFocus();
    QCoreApplication::processEvents();
    ASSERT_TRUE(view->hasFocus());
    EXPECT_NE(view->grab().toImage(), without) << "the focus is not drawn";
  }
}

// The records list takes the focus through its inner view: its frame, which
// shows the focus, is repainted when the focus comes in and when it goes.
TEST_F(WindowTest, TheRecordsListRepaintsItsFocusFrame) {
  MakeDemo();
  std::unique_ptr<TForm1> form = MakeWindow();
  form->show();
  form->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  form->LBLog->setFocus();
  // Paints that reach the frame: its top left corner, outside the inner
  // view (whose own repaint shows through to the list, frame left out).
  struct PaintCounter : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::Paint && static_cast<QPaintEvent*>(event)->region().contains(QPoint(0, 0))) {
        ++paints;
      }
      return false;
    }
  } counter;
  // Settled: what was asked for is painted before the count starts.
  for (int i = 0; i < 3; ++i) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
  }
  form->LVDat->installEventFilter(&counter);
  for (QWidget* next : {static_cast<QWidget*>(form->LVDat), static_cast<QWidget*>(form->LBLog)}) {
    SCOPED_TRACE(next == form->LVDat ? "focus comes in" : "focus goes");
    counter.paints = 0;
    next->setFocus(Qt::TabFocusReason);
    EXPECT_TRUE(QTest::qWaitFor([&] { return counter.paints > 0; }, 3000)) << "the frame was not repainted";
  }
}

}  // namespace
}  // namespace app::window::test
