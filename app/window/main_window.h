// TForm1: the cleaner's main window, "Halcrest Dat files cleaner".
//
// Layout, top to bottom and left to right: the tool bar ToolBar4 (scan
// interval, "Clear Database Faulty Entries", "Force empty Dat file.",
// "Help"); the repository panel (200 wide: Add, Delete, the check list
// CLBReps), a 5-pixel splitter, the log panel (185 wide: "Auto Scroll", the
// log LBLog), a 5-pixel splitter, the faulty-records panel ("Show All
// Records", the list view LVDat); below a 7-pixel splitter the byte-dump
// panel (86 high: the memo Memo1); at the right edge, from the tool bar
// down, the help label Label7 (144 wide, scrolling, hidden until "Help" is
// down).
//
// The window is a thin shell over the headless core (app::Cleaner): each
// handler forwards to it and then shows the core's state (the repository
// list, the force-empty button, colour and list state). The scan is the
// exception: Timer1Timer hands a snapshot of the checked roots to a
// ScanWorker, which never waits for the window: the GUI thread shows what
// it gathered at its own pace, in slices between which input and painting
// run. ScanBusy() holds from the start of a cycle until its end was shown,
// and a tick meanwhile does nothing.
//
// The database cleanup is the other exception: ToolButton4Click shows the
// status window, lets it paint, and runs the cleanup's statements (one
// after the other, as before) on a thread of its own, so the window keeps
// painting and taking input while a statement waits for a lock another
// program holds. Meanwhile the button is disabled and nothing of the window
// calls into the engine; the end (the status window hidden, the closing box
// or the error) comes back to the GUI thread. Closing the window asks the
// cleanup to stop (a lock wait ends at once, no further statement runs)
// and waits at most half a second for it; a statement still deleting rows
// then ends unseen, and the window's destruction waits for it.
//
// Every handler, and every Qt entry point of the window, catches what it
// throws and shows it as the application's default handler does (an error
// box through the window's Dialogs); nothing crosses the Qt event loop. The
// window installs the list view's unhandled-exception handler and the
// core's message pump for its lifetime.
#pragma once

#include <QElapsedTimer>
#include <QMargins>
#include <QPalette>
#include <QRect>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "app/cleaner.h"
#include "app/data_file_scan.h"
#include "app/dialogs.h"
#include "app/repository_list.h"
#include "app/scan_sink.h"
#include "app/window/scan_interval_editor.h"
#include "app/window/scan_worker.h"

class QCheckBox;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QPlainTextEdit;
class QScrollArea;
class QSplitter;
class QTimer;
class QToolBar;
class QToolButton;

namespace listview {
class TQvListView;
}

namespace app::window {

struct WindowOptions {
  std::string list_file = RepositoryListPath();
  DataFileScan::TickSource ticks = nullptr;  // the platform's tick counter
  // GUI time spent showing what the scan gathered per turn of the event
  // loop, and the least time between turns, so input and painting come
  // between them; the scan never waits for them.
  int report_slice_ms = 16;
  int report_gap_ms = 40;
  // Lines the log view and the byte-dump memo keep: the oldest go first.
  int log_view_lines = 5000;
  int dump_view_lines = 2000;
  // Rows the faulty-records list shows of one list; a last row says how
  // many more the scan found.
  int record_view_rows = 5000;
  // Add and Delete run on the GUI thread: they wait for another instance's
  // lock on the list file no longer than a click may take, then refuse
  // with the list's own message (the other instance holds it only while it
  // rewrites the file).
  int list_lock_wait_ms = 200;
  // The screen area the window opens in; empty: the available area of the
  // screen it opens on.
  QRect screen_area;
};

// Where the window opens in the screen's available area `area`: the stored
// size (752 x 458) where it fits, else as large as the area but never
// below `minimum`, centred, and never with its top left corner (the title
// bar, Add and Help) outside the area. `frame` is what the window manager's
// frame adds to each side (left, top, right, bottom).
QRect InitialGeometry(const QRect& area, const QSize& minimum, const QMargins& frame = {});

class TForm1 : public QWidget, private ScanSink {
  Q_OBJECT

 public:
  static constexpr int kWidth = 752;
  static constexpr int kHeight = 458;

  // Builds the window and runs FormCreate. `dialogs` must outlive it.
  explicit TForm1(Dialogs& dialogs, WindowOptions options = {}, QWidget* parent = nullptr);
  ~TForm1() override;

  // ---- Handlers ----
  void FormCreate();
  void Timer1Timer();  // the scan timer
  void Timer2Timer();  // the force-empty timer
  void cxSpinEdit1PropertiesChange();
  void ToolButton1Click();  // Add
  void ToolButton2Click();  // Delete
  void ToolButton3Click();  // Review Records (hidden; does nothing while a scan runs)
  void ToolButton4Click();  // Clear Database Faulty Entries (disabled while it runs)
  void ToolButton5Click();  // Force empty Dat file. (after the button changed state)
  void ToolButton6Click();  // Help

  bool ScanBusy() const;
  // What the scan gathered and the window has not shown yet (bounded by
  // the views' limits).
  size_t ReportsWaiting() { return worker_->waiting(); }
  // The worker has ended its cycle (the window may not show it yet).
  bool ScanCycleEnded() { return worker_->cycle_ended(); }
  // Ends the running scan cycle and database cleanup, waiting for each to
  // stop cleanly (a statement deleting rows runs to its end). Returns what
  // they left undone, one line each, "" when all work that was started
  // finished.
  std::string StopWork();
  // From the click on "Clear Database Faulty Entries" until its end was
  // shown.
  bool CleanupBusy() const { return cleanup_running_; }
  // The last cleanup that ended ended with an error (shown as such).
  bool CleanupFailed() const { return cleanup_failed_; }
  Cleaner& cleaner() { return cleaner_; }

  // Checks or unchecks an entry of CLBReps as a click on its box would.
  void SetRepositoryChecked(int row, bool checked);
  // Selects an entry of CLBReps (-1 none) as a click would.
  void SelectRepository(int row);

  // ---- The window's parts ----
  QToolBar* ToolBar4 = nullptr;
  QLabel* Label4 = nullptr;
  std::unique_ptr<ScanIntervalEditor> cxSpinEdit1;
  QToolButton* ToolButton4 = nullptr;  // Clear Database Faulty Entries
  QToolButton* ToolButton5 = nullptr;  // Force empty Dat file.
  QToolButton* ToolButton6 = nullptr;  // Help
  QToolButton* ToolButton1 = nullptr;  // Add
  QToolButton* ToolButton2 = nullptr;  // Delete
  QListWidget* CLBReps = nullptr;
  QCheckBox* CBAutoScroll = nullptr;
  QListWidget* LBLog = nullptr;
  QCheckBox* CBShowAll = nullptr;
  QToolButton* ToolButton3 = nullptr;  // Review Records (hidden)
  listview::TQvListView* LVDat = nullptr;
  QLabel* Label7 = nullptr;             // the help text, inside HelpArea
  QScrollArea* HelpArea = nullptr;      // 144 wide, hidden while "Help" is up
  QPlainTextEdit* Memo1 = nullptr;
  QTimer* Timer1 = nullptr;
  QTimer* Timer2 = nullptr;
  QSplitter* PanelSplitter = nullptr;   // repository | log | faulty records
  QSplitter* BottomSplitter = nullptr;  // the panels above, the byte dump below

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  // The window manager adds its frame after the window was shown: the
  // first move that shows a frame places the window again, frame
  // included, so its bottom edge stays on a small screen.
  void moveEvent(QMoveEvent* event) override;

 private:
  void BuildLayout();
  // Sizes and places the window by InitialGeometry on its screen.
  void PlaceOnScreen();
  void ConnectHandlers();
  // Runs `work`; an exception is shown as the default handler shows it.
  template <class F>
  void Guard(F&& work) noexcept;
  void ShowError(const std::string& message) noexcept;
  // Shows the exception in flight once the current handler has returned.
  void ShowErrorLater() noexcept;

  // The core's state on screen.
  void ShowRepositories();
  void ShowForceEmptyState();
  void PublishListedRoots();

  // The cleanup's thread: its end shown on the GUI thread; a window that
  // closes waits for the running statement.
  void FinishCleanup(uint64_t serial);
  void WaitForCleanup() noexcept;

  // Scan reports.
  void WakeForReports();
  void ApplyReports();
  void ShowMoreRows(int64_t count);
  // A log line without the scroll; the scroll follows once per batch.
  void AppendLogLine(std::string_view line);
  void ScrollLogToEnd();

  // ScanSink, for the handlers that run on the GUI thread (Review Records).
  void LogLine(std::string_view line) override;
  void ClearRows() override;
  int64_t RowCount() const override;
  void AddRow(const RecordRow& row) override;
  void AddDumpLine(std::string_view line) override;
  bool ShowAllRecords() const override;
  void LetOthersRun() override;

  Dialogs& dialogs_;
  const WindowOptions options_;
  Cleaner cleaner_;
  std::unique_ptr<ScanWorker> worker_;
  std::function<void()> previous_pump_;
  QPalette normal_tool_bar_palette_;
  bool tool_bar_red_ = false;
  bool panels_placed_ = false;
  bool placed_with_frame_ = false;
  bool showing_repositories_ = false;
  bool applying_reports_ = false;
  bool more_rows_shown_ = false;  // LVDat ends with the row that counts the rows not shown
  QTimer* report_timer_ = nullptr;
  QMetaObject::Connection focus_changed_;  // the application's, cut when the window goes
  QElapsedTimer turn_clock_;
  int64_t last_turn_end_ms_ = 0;
  bool cleanup_stopped_ = false;  // GUI thread: the last cleanup was stopped before its end
  std::thread cleanup_thread_;
  std::atomic<bool> cleanup_stop_{false};
  std::atomic<bool> cleanup_thread_done_{false};  // the thread's outcome is written
  // The cleanup thread's outcome: written by it, read once it was joined.
  std::exception_ptr cleanup_error_;
  bool cleanup_completed_ = false;
  bool cleanup_running_ = false;  // GUI thread
  bool cleanup_failed_ = false;   // GUI thread
  uint64_t cleanup_serial_ = 0;   // GUI thread: which cleanup a report from the thread belongs to
};

}  // namespace app::window
