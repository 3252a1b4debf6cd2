// The window under load and contention: a scan that finds far more faults
// than the window can show at once, and the list file locked by another
// instance of the tool.
#include <QImage>
#include <QLayout>
#include <QListWidget>
#include <QPlainTextEdit>

#include <chrono>
#include <string>
#include <vector>

#include "app/agent_record.h"
#include "app/repository_list.h"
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

// A scan that reports faster than the window shows: the reports waiting
// for the window never exceed their bound, and the log and the byte dump
// keep only their newest lines; every row is shown and the window ends
// with the scan's last line.
TEST_F(WindowTest, AScanOfManyFaultsStaysWithinItsBounds) {
  constexpr int kRecords = 300;
  WriteFaultyFile(sandbox.DataFile("BIGSRV"), kRecords);
  WriteFaultyFile(sandbox.DataFile("BIGSRV", "Vh_Cmd$"), 0);
  SaveRepositoryFile(list_file, {"\\\\BIGSRV"});
  WindowOptions options;
  options.list_file = list_file;
  options.ticks = &ZeroTicks;
  options.max_queued_reports = 8;
  options.log_view_lines = 50;
  options.dump_view_lines = 20;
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
  EXPECT_LE(most_waiting, 8u);
  EXPECT_LE(most_log_lines, 50);
  EXPECT_EQ(form.LBLog->count(), 50);
  EXPECT_EQ(Texts(*form.LBLog).back(), "Scan Finished (0 sec).");
  EXPECT_EQ(form.LBLog->currentRow(), 49);  // Auto Scroll
  EXPECT_LE(form.Memo1->document()->blockCount(), 20);
  EXPECT_EQ(Rows(*form.LVDat).size(), static_cast<size_t>(kRecords));
  EXPECT_TRUE(dialogs.boxes.empty());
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

}  // namespace
}  // namespace app::window::test
