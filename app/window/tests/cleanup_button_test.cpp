// The "Clear Database Faulty Entries" button in the window. Its statements
// run on a thread of their own: the status window paints before the first
// one, the window takes events while one waits for a lock another process
// holds, the button stays disabled meanwhile, errors are shown by the
// default handler with the tool's words added, the silent abort by nobody,
// and closing the window waits for the running statement.
#include <QDialog>
#include <QLabel>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "app/database_cleanup.h"
#include "app/window/qt_dialogs.h"
#include "engine/components/components_init.h"
#include "engine/components/database_component.h"
#include "engine/components/engine_component.h"
#include "engine/components/query_component.h"
#include "engine/foundation/errors/engine_error.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_session.h"
#include "engine/storage/tests/table_test_support.h"
#include "platform/path_map.h"
#include "platform/testing/child_process.h"
#include "platform/testing/gate.h"
#include "platform/testing/lock_refusals.h"
#include "platform/testing/test_time.h"
#include "window_test_support.h"

namespace app::window::test {
namespace {

namespace ec = engine::components;
using platform::testing::Gate;

// The Qt dialogs with a real status window; message boxes are recorded and
// answered OK instead of waiting for a click.
class RecordingQtDialogs : public QtDialogs {
 public:
  DialogResult MessageBox(std::string_view caption, std::string_view text, uint32_t) override {
    boxes.push_back({std::string(caption), std::string(text)});
    return DialogResult::kOk;
  }
  std::vector<std::pair<std::string, std::string>> boxes;
};

class CleanupButtonTest : public WindowTest {
 protected:
  void TearDown() override {
    form_.reset();
    ec::FinalizeComponents();  // the engine's settings start from their defaults again
  }
  TForm1& Make(Dialogs& with) {
    WindowOptions options;
    options.list_file = list_file;
    options.ticks = &ZeroTicks;
    form_ = std::make_unique<TForm1>(with, options);
    form_->Timer1->stop();
    form_->Timer2->stop();
    return *form_;
  }
  DatabaseCleanup& cleanup() { return form_->cleaner().database_cleanup(); }
  void MakeDatabase() {
    std::filesystem::create_directories(directory_);
    cleanup().database().Execute(
        "CREATE TABLE computers (id INTEGER, Computer_name VARCHAR(40), MyVer INTEGER);"
        "CREATE TABLE computer_hardware (computer_id INTEGER);"
        "CREATE TABLE link_computer_software_registry (computer_id INTEGER)");
  }
  bool WaitForCleanup() {
    return QTest::qWaitFor([&] { return !form_->CleanupBusy(); },
                           static_cast<int>(platform::testing::Scaled(platform::testing::kEventDeadline).count()));
  }

  const std::string directory_ = platform::ToLocalPath(std::string(kCleanupDirectory));
  std::unique_ptr<RecordingQtDialogs> qt_;  // outlives the window made over it
  std::unique_ptr<TForm1> form_;
};

TEST_F(CleanupButtonTest, AMissingDirectoryShowsTheErrorNamingTheFolderAndNoBox) {
  Make(dialogs).ToolButton4->click();
  ASSERT_TRUE(WaitForCleanup());
  ASSERT_EQ(dialogs.status.size(), 2u);
  EXPECT_FALSE(dialogs.status[1].show);
  ASSERT_EQ(dialogs.boxes.size(), 1u);
  EXPECT_EQ(dialogs.boxes[0].caption, kApplicationTitle);
  const std::string& text = dialogs.boxes[0].text;
  EXPECT_EQ(text.rfind("DUVEZE Engine Error # 11010 ", 0), 0u) << text;
  EXPECT_NE(text.find("The database folder C:\\Vesphol\\DB3 (here " + directory_ + ") does not exist."),
            std::string::npos)
      << text;
  EXPECT_TRUE(form_->ToolButton4->isEnabled());
}

// While a statement runs the button is disabled and a click that gets
// through does nothing; the statements run one after the other.
TEST_F(CleanupButtonTest, TheButtonIsDisabledWhileItsCleanupRuns) {
  Make(dialogs);
  MakeDatabase();
  std::atomic<int> statements{0};
  Gate gate;
  cleanup().query().BeforeExecute = [&](platform::classlib::TObject*) {
    if (statements++ == 0) gate.Wait();
  };
  form_->ToolButton4->click();
  ASSERT_TRUE(gate.AwaitArrived());
  EXPECT_TRUE(form_->CleanupBusy());
  EXPECT_FALSE(form_->ToolButton4->isEnabled());
  form_->ToolButton4Click();  // a click that got through meanwhile
  QCoreApplication::processEvents();
  EXPECT_EQ(statements.load(), 1);
  EXPECT_EQ(dialogs.status.size(), 1u);
  gate.Open();
  ASSERT_TRUE(WaitForCleanup());
  EXPECT_EQ(statements.load(), 3);
  ASSERT_EQ(dialogs.boxes.size(), 1u);
  EXPECT_EQ(dialogs.boxes[0].caption, kCleanupDoneCaption);
  ASSERT_EQ(dialogs.status.size(), 3u);
  EXPECT_EQ(dialogs.status[1].text, kCleanupRelatedTablesText);
  EXPECT_FALSE(dialogs.status[2].show);
  EXPECT_TRUE(form_->ToolButton4->isEnabled());
}

TEST_F(CleanupButtonTest, ASilentAbortShowsNothing) {
  Make(dialogs);
  MakeDatabase();
  cleanup().query().OnQueryError = [](platform::classlib::TObject*, const std::exception&,
                                      ec::TAbortAction& action) { action = ec::aaAbort; };
  cleanup().query().BeforeExecute = [](platform::classlib::TObject*) { engine::RaiseDUVEZEEngineError(11013); };
  form_->ToolButton4->click();
  ASSERT_TRUE(WaitForCleanup());
  EXPECT_TRUE(dialogs.boxes.empty());
  EXPECT_FALSE(dialogs.status.back().show);
  EXPECT_TRUE(form_->ToolButton4->isEnabled());
}

// Closing the window while a statement runs waits for it and starts no
// further one; no box comes, and the status window goes.
TEST_F(CleanupButtonTest, ClosingTheWindowWaitsForTheRunningStatement) {
  Make(dialogs);
  MakeDatabase();
  std::atomic<int> statements{0};
  std::atomic<bool> statement_done{false};
  Gate gate;
  cleanup().query().BeforeExecute = [&](platform::classlib::TObject*) {
    if (statements++ == 0) gate.Wait();
  };
  cleanup().query().AfterExecute = [&](platform::classlib::TObject*) { statement_done = true; };
  form_->show();
  form_->ToolButton4->click();
  ASSERT_TRUE(gate.AwaitArrived());
  std::thread opener([&gate] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    gate.Open();
  });
  form_->close();
  EXPECT_TRUE(statement_done.load());  // close returned after the statement
  opener.join();
  QCoreApplication::processEvents();
  EXPECT_EQ(statements.load(), 1);
  EXPECT_FALSE(form_->CleanupBusy());
  EXPECT_TRUE(dialogs.boxes.empty());
  EXPECT_FALSE(dialogs.status.back().show);
}

// Another process holds a transaction on the computers table (its locks in
// the directory's lock file, as a running console holds them), ending it
// while the engine still retries, or keeping it until the retries ran out.
// The status window's text is painted before the first statement starts,
// the window handles events while the statement waits, and the button stays
// disabled. Ended in time, the cleanup then completes; held longer, the
// error names the database in use by another program and the time waited,
// and keeps the engine's code.
TEST_F(CleanupButtonTest, ADatabaseHeldByAnotherProcessKeepsTheWindowAlive) {
  // Window events handled while the statement waits, before the console
  // ends its transaction.
  constexpr int kTicksWhileWaiting = 10;
  struct Case {
    uint16_t retries;  // the lock retries, 20 ms apart
    bool completes;    // the console ends its transaction while they run
  };
  // A wait that outlasts the test, however slow the machine; and 0.6 s.
  const auto patient = static_cast<uint16_t>(
      std::min<long long>(65535, platform::testing::Scaled(std::chrono::minutes(2)).count() / 20));
  const Case cases[] = {{patient, true}, {30, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.completes);
    form_.reset();
    qt_ = std::make_unique<RecordingQtDialogs>();
    RecordingQtDialogs& qt = *qt_;
    Make(qt);
    std::filesystem::remove_all(directory_);
    MakeDatabase();
    ec::TDUVEZEEngine& engine = *ec::EngineComponent();
    engine.SetActive(false);  // the settings are taken at the next start
    engine.SetTableWriteLockRetryCount(c.retries);
    engine.SetTableWriteLockWaitTime(20);
    engine.SetTableTransLockRetryCount(c.retries);
    engine.SetTableTransLockWaitTime(20);

    // The status window made beforehand, its text's paints counted.
    qt.StatusWindow(StatusWindowRequest{"", false});
    QLabel* status_text = qt.status_window()->findChild<QLabel*>(QStringLiteral("StatusText"));
    ASSERT_NE(status_text, nullptr);
    std::atomic<int> paints{0};
    std::string painted_text;
    struct PaintCounter : QObject {
      std::function<void()> on_paint;
      bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) on_paint();
        return false;
      }
    } counter;
    counter.on_paint = [&] {
      if (paints++ == 0) painted_text = platform::gui::FromQString(status_text->text());
    };
    status_text->installEventFilter(&counter);
    std::atomic<int> paints_before_first_statement{-1};
    std::atomic<int> statements{0};
    cleanup().query().BeforeExecute = [&](platform::classlib::TObject*) {
      if (statements++ == 0) paints_before_first_statement = paints.load();
    };

    const std::string dir = directory_;
    platform::testing::Child console([dir](platform::testing::Child& self) {
      engine::testing::ChildEngine child_engine;
      engine::TDataSession& session = child_engine->AddSession();
      engine::TDataDirectory& directory = session.OpenDirectory("Console", dir, false, false, false);
      const std::string tables[] = {"computers"};
      directory.StartTransaction(false, tables);
      self.Ready();
      self.AwaitGo();
      return 0;  // the process's end frees its locks
    });
    ASSERT_TRUE(console.AwaitReady());

    form_->show();
    int ticks_while_waiting = 0;  // while the first statement cannot have ended
    bool enabled_while_running = false;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
      if (statements.load() == 1 && form_->CleanupBusy()) ++ticks_while_waiting;
      if (form_->CleanupBusy() && form_->ToolButton4->isEnabled()) enabled_while_running = true;
    });
    ticker.start(20);
    form_->ToolButton4->click();
    EXPECT_TRUE(form_->CleanupBusy());  // the click returned while the cleanup runs
    if (c.completes) {
      EXPECT_TRUE(QTest::qWaitFor([&] { return ticks_while_waiting >= kTicksWhileWaiting; },
                                  static_cast<int>(platform::testing::Scaled(platform::testing::kEventDeadline).count())))
          << "the window handled " << ticks_while_waiting << " events while the statement waited";
      console.Go();
    }
    ASSERT_TRUE(WaitForCleanup());
    ticker.stop();
    if (!c.completes) console.Go();
    EXPECT_EQ(console.Wait(), 0);

    EXPECT_GT(paints_before_first_statement.load(), 0);
    EXPECT_EQ(painted_text, "Satarting database cleanup...\nThis may take several minutes. Please wait...\n");
    EXPECT_FALSE(enabled_while_running);
    EXPECT_TRUE(form_->ToolButton4->isEnabled());
    EXPECT_FALSE(qt.status_window()->isVisible());
    ASSERT_EQ(qt.boxes.size(), 1u);
    const auto& [caption, text] = qt.boxes[0];
    if (c.completes) {
      EXPECT_EQ(caption, kCleanupDoneCaption);
      EXPECT_EQ(statements.load(), 3);
    } else {
      EXPECT_EQ(caption, kApplicationTitle);
      EXPECT_EQ(text.rfind("DUVEZE Engine Error # 10229 ", 0), 0u) << text;
      EXPECT_NE(text.find("The database C:\\Vesphol\\DB3 (here " + directory_ +
                          ") is in use by another program"),
                std::string::npos)
          << text;
      const size_t at = text.find("waited ");
      double seconds = 0;
      ASSERT_NE(at, std::string::npos) << text;
      ASSERT_EQ(std::sscanf(text.c_str() + at, "waited %lf s", &seconds), 1) << text;
      EXPECT_GE(seconds, 0.5) << text;  // 30 retries 20 ms apart, at the least
    }
    form_.reset();
    ec::FinalizeComponents();
  }
}

// Closing the window while a statement waits for a lock another process
// holds ends the wait itself: the close returns long before the engine's
// retries would have run out, shows nothing, and the status window goes.
TEST_F(CleanupButtonTest, ClosingTheWindowEndsAWaitForALockedDatabase) {
  platform::testing::LockRefusals refusals;  // before the database's lock file is opened
  Make(dialogs);
  MakeDatabase();
  ec::TDUVEZEEngine& engine = *ec::EngineComponent();
  engine.SetActive(false);  // the settings are taken at the next start
  // A wait of 65,535 retries 20 ms apart: 22 minutes.
  engine.SetTableWriteLockRetryCount(65535);
  engine.SetTableWriteLockWaitTime(20);
  engine.SetTableTransLockRetryCount(65535);
  engine.SetTableTransLockWaitTime(20);
  std::atomic<bool> started{false};
  cleanup().query().BeforeExecute = [&](platform::classlib::TObject*) { started = true; };

  const std::string dir = directory_;
  platform::testing::Child console([dir](platform::testing::Child& self) {
    engine::testing::ChildEngine child_engine;
    engine::TDataSession& session = child_engine->AddSession();
    engine::TDataDirectory& directory = session.OpenDirectory("Console", dir, false, false, false);
    const std::string tables[] = {"computers"};
    directory.StartTransaction(false, tables);
    self.Ready();
    self.AwaitGo();  // killed first
    return 0;
  });
  ASSERT_TRUE(console.AwaitReady());

  form_->show();
  form_->ToolButton4->click();
  const int deadline_ms = static_cast<int>(platform::testing::Scaled(platform::testing::kEventDeadline).count());
  ASSERT_TRUE(QTest::qWaitFor([&] { return started.load(); }, deadline_ms));
  const int refused = refusals.Refused();
  // The statement's wait under way: its tries are refused.
  ASSERT_TRUE(QTest::qWaitFor([&] { return refusals.Refused() > refused + 1; }, deadline_ms));
  ASSERT_TRUE(form_->CleanupBusy());
  const auto start = std::chrono::steady_clock::now();
  form_->close();
  const auto closed_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  console.Kill();
  EXPECT_LT(closed_ms, deadline_ms) << "the close waited for the lock wait to run out";
  EXPECT_FALSE(form_->CleanupBusy());
  QCoreApplication::processEvents();
  EXPECT_TRUE(dialogs.boxes.empty());
  EXPECT_FALSE(dialogs.status.back().show);
}

// The status window stays while the cleanup runs: its close button and
// Escape do not take it away, and it counts the time since it appeared.
// Once the cleanup ends it goes.
TEST_F(CleanupButtonTest, TheStatusWindowStaysAndCountsWhileTheCleanupRuns) {
  qt_ = std::make_unique<RecordingQtDialogs>();
  Make(*qt_);
  MakeDatabase();
  Gate gate;
  std::atomic<int> statements{0};
  cleanup().query().BeforeExecute = [&](platform::classlib::TObject*) {
    if (statements++ == 0) gate.Wait();
  };
  form_->show();
  form_->ToolButton4->click();
  ASSERT_TRUE(gate.AwaitArrived());
  QDialog* status = qt_->status_window();
  ASSERT_NE(status, nullptr);
  ASSERT_TRUE(status->isVisible());
  status->close();
  QTest::keyClick(status, Qt::Key_Escape);
  QCoreApplication::processEvents();
  EXPECT_TRUE(status->isVisible());
  QLabel* elapsed = status->findChild<QLabel*>(QStringLiteral("StatusElapsed"));
  ASSERT_NE(elapsed, nullptr);
  EXPECT_TRUE(elapsed->isVisible());
  // The count passes a second, however late the window's timer fires.
  const auto seconds_shown = [&] {
    int minutes = 0, seconds = 0;
    return std::sscanf(elapsed->text().toStdString().c_str(), "Still working: %d:%d", &minutes, &seconds) == 2
               ? minutes * 60 + seconds
               : -1;
  };
  EXPECT_TRUE(QTest::qWaitFor([&] { return seconds_shown() >= 1; },
                              static_cast<int>(platform::testing::Scaled(platform::testing::kEventDeadline).count())))
      << elapsed->text().toStdString();
  gate.Open();
  ASSERT_TRUE(WaitForCleanup());
  EXPECT_FALSE(status->isVisible());
  ASSERT_EQ(qt_->boxes.size(), 1u);
  EXPECT_EQ(qt_->boxes[0].first, kCleanupDoneCaption);
}

}  // namespace
}  // namespace app::window::test
