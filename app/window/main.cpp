// qvdatfix: the "Halcrest Dat files cleaner".
//
// The options, the environment and the exit status are those printed by
// --help (HelpText below); README.md gives the same account.
//
// Without a display Qt cannot start its platform: the tool then says so in
// one line, with the way to run it offscreen, and ends with status 2
// instead of letting Qt abort.
#include <QListWidget>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/database_listing.h"
#include "app/repository_list.h"
#include "app/system_facts.h"
#include "app/window/application.h"
#include "app/window/main_window.h"
#include "app/window/qt_dialogs.h"
#include "engine/components/components_init.h"
#include "platform/gui/text_convert.h"
#include "platform/stop_signals.h"
#include "ui/editors/units.h"

namespace {

// How often a screenshot run looks whether the work it waits for is over.
constexpr int kPollMs = 100;

struct Options {
  std::string list_dir;
  bool check_all = false;
  bool scan_now = false;
  bool clean_database = false;
  std::string screenshot;
  bool print_log = false;
};

#ifndef QVDATFIX_VERSION
#define QVDATFIX_VERSION "unknown"
#endif

// Exit status.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;     // a bad option, an unwritable screenshot, a database not read or cleaned,
                                   // work that did not finish
constexpr int kExitNoDisplay = 2;  // no display to open the window on

constexpr const char* kUsage =
    "usage: qvdatfix [--list-dir DIR] [--check-all] [--scan-now] [--clean-database] [--screenshot FILE] "
    "[--print-log]\n"
    "       qvdatfix --show-database\n"
    "       qvdatfix --help | --version\n";

constexpr const char* kHelp =
    "\n"
    "The Halcrest Dat files cleaner: scans and repairs the agent data files\n"
    "TolmData.dat of the checked repositories and cleans faulty computers out of\n"
    "the console's database.\n"
    "\n"
    "Options:\n"
    "  --list-dir DIR     keep the repository list QvDatfix.txt in DIR instead of\n"
    "                     beside the executable\n"
    "  --check-all        every listed repository starts checked\n"
    "  --scan-now         run a scan cycle at once, not after the first scan interval\n"
    "  --clean-database   click \"Clear Database Faulty Entries\" at start; its message\n"
    "                     boxes are printed and answered OK\n"
    "  --screenshot FILE  once start-up (and the --scan-now cycle and the cleanup of\n"
    "                     --clean-database) is done, however long that takes, render\n"
    "                     the window to FILE (PNG) and exit\n"
    "  --print-log        with --screenshot: print the \"Last actions\" lines, the\n"
    "                     newest 5,000 (the list keeps no more); a run that SIGINT\n"
    "                     or SIGTERM stops prints the lines there are\n"
    "  --show-database    print the tables of the console database the cleanup works\n"
    "                     on and exit; needs no display (other options are ignored)\n"
    "  --help             print this text and exit\n"
    "  --version          print the version and exit\n"
    "Qt's own options (-platform NAME, -display NAME, ...) are taken as Qt takes them.\n"
    "\n"
    "Environment:\n"
    "  QVDATFIX_SHARES    where UNC paths live: \\\\SERVER\\share is $QVDATFIX_SHARES/SERVER/share\n"
    "                     (default /var/lib/qvdatfix/shares)\n"
    "  QVDATFIX_DRIVES    where drive paths live: C:\\Vesphol\\DB3 is $QVDATFIX_DRIVES/C/Vesphol/DB3\n"
    "                     (default /var/lib/qvdatfix/drives)\n"
    "  QVDATFIX_REGISTRY  the file that stands in for the Windows registry\n"
    "                     (default $HOME/.config/qvdatfix/registry.reg)\n"
    "  TMPDIR             the cleanup's temporary tables go to $TMPDIR/qvdatfix-<uid>/\n"
    "                     (default /tmp)\n"
    "  DISPLAY, WAYLAND_DISPLAY  the display the window opens on\n"
    "  QT_QPA_PLATFORM    Qt's platform; offscreen runs the window without a display\n"
    "\n"
    "Exit status:\n"
    "  0  done (the window was closed, the screenshot written, or SIGINT or\n"
    "     SIGTERM ended a window with no work running)\n"
    "  1  a bad option, a screenshot that could not be written, a database that\n"
    "     could not be read (--show-database) or cleaned (--clean-database), or\n"
    "     work that did not finish: a scan cycle or cleanup stopped by SIGINT or\n"
    "     SIGTERM or by closing the window, or a scan cycle ended by an error,\n"
    "     a data file that could not be opened, read, written or cut among\n"
    "     them; what was left undone is printed\n"
    "  2  no display to open the window on\n";

void Usage(std::FILE* out) { std::fputs(kUsage, out); }

// What the command line asks for before any window exists: --help,
// --version and --show-database. The values of --list-dir and --screenshot
// are skipped, so a folder named "--help" is a folder.
enum class Early { kNone, kHelp, kVersion, kShowDatabase };

Early EarlyRequest(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--list-dir" || arg == "--screenshot") {
      ++i;
    } else if (arg == "--help" || arg == "-h") {
      return Early::kHelp;
    } else if (arg == "--version") {
      return Early::kVersion;
    } else if (arg == "--show-database") {
      return Early::kShowDatabase;
    }
  }
  return Early::kNone;
}

// Qt's messages while the application object starts its platform. When no
// platform can start, Qt ends the process from a fatal message: the handler
// says so in one line instead and ends it with kExitNoDisplay. Otherwise the
// messages held back are passed on once the start is over.
struct PlatformStart {
  static inline std::vector<std::string> held;
  static inline QtMessageHandler previous = nullptr;

  static void Handler(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type != QtFatalMsg) {
      held.push_back(message.toLocal8Bit().toStdString());
      return;
    }
    const char* display = std::getenv("DISPLAY");
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    std::fprintf(stderr,
                 "qvdatfix: no display to open the window on (DISPLAY=%s, QT_QPA_PLATFORM=%s); to run without "
                 "one: QT_QPA_PLATFORM=offscreen qvdatfix [options]\n",
                 display != nullptr ? display : "unset", platform != nullptr ? platform : "unset");
    std::fflush(stderr);
    std::_Exit(kExitNoDisplay);
  }

  PlatformStart() { previous = qInstallMessageHandler(&Handler); }
  ~PlatformStart() {
    qInstallMessageHandler(previous);
    for (const std::string& line : held) std::fprintf(stderr, "%s\n", line.c_str());
    held.clear();
  }
};

// The tool's own options (those with two dashes) judged before the
// application object starts its platform, so that a bad one gets the same
// status with a display or without; Qt's options (one dash) are left to Qt.
// A --list-dir folder that does not exist is refused here too: the list
// could never be kept there.
bool CheckOptionsEarly(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (!arg.starts_with("--")) continue;
    if (arg == "--list-dir" || arg == "--screenshot") {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "qvdatfix: unknown option or missing value: %s\n", arg.c_str());
        return false;
      }
      const std::string value = argv[++i];
      std::error_code error;
      if (arg == "--list-dir" && !std::filesystem::is_directory(value, error)) {
        std::fprintf(stderr, "qvdatfix: the folder %s given with --list-dir does not exist\n", value.c_str());
        return false;
      }
    } else if (arg != "--check-all" && arg != "--scan-now" && arg != "--clean-database" && arg != "--print-log") {
      std::fprintf(stderr, "qvdatfix: unknown option or missing value: %s\n", arg.c_str());
      return false;
    }
  }
  return true;
}

bool ParseOptions(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--list-dir" && has_value) {
      options->list_dir = argv[++i];
    } else if (arg == "--check-all") {
      options->check_all = true;
    } else if (arg == "--scan-now") {
      options->scan_now = true;
    } else if (arg == "--clean-database") {
      options->clean_database = true;
    } else if (arg == "--screenshot" && has_value) {
      options->screenshot = argv[++i];
    } else if (arg == "--print-log") {
      options->print_log = true;
    } else {
      std::fprintf(stderr, "qvdatfix: unknown option or missing value: %s\n", arg.c_str());
      return false;
    }
  }
  return true;
}

// The database components' initialization, undone when main ends (after
// the window and its components are gone).
struct ComponentsScope {
  ComponentsScope() { engine::components::InitializeComponents(); }
  ~ComponentsScope() { engine::components::FinalizeComponents(); }
};

// Unattended (--clean-database, --screenshot): no one sees or answers a box,
// so every message box is printed and answered OK (or Yes), and an input
// prompt is printed and cancelled.
class PrintingDialogs : public app::window::QtDialogs {
 public:
  app::DialogResult MessageBox(std::string_view caption, std::string_view text, uint32_t style) override {
    std::string shown(text);
    for (char& c : shown) {
      if (c == '\r') c = '\n';
    }
    std::printf("[%.*s] %s\n", static_cast<int>(caption.size()), caption.data(), shown.c_str());
    std::fflush(stdout);
    return (style & app::kMessageBoxButtonsMask) == 4 ? app::DialogResult::kYes : app::DialogResult::kOk;
  }
  // The status window is shown as well (for the screenshot) and its text
  // printed, so a log of the run says what it was doing.
  void StatusWindow(const app::StatusWindowRequest& request) override {
    app::window::QtDialogs::StatusWindow(request);
    if (!request.show || request.text.empty()) return;
    std::string shown = request.text;
    for (char& c : shown) {
      if (c == '\r') c = '\n';
    }
    while (!shown.empty() && shown.back() == '\n') shown.pop_back();
    std::printf("[%.*s] %s\n", static_cast<int>(app::kStatusWindowCaption.size()), app::kStatusWindowCaption.data(),
                shown.c_str());
    std::fflush(stdout);
  }
  // No one is there to type: the prompt is printed and cancelled.
  bool InputQuery(std::string_view caption, std::string_view prompt, std::string* text) override {
    std::printf("[%.*s] %.*s (cancelled: no one to answer)\n", static_cast<int>(caption.size()), caption.data(),
                static_cast<int>(prompt.size()), prompt.data());
    std::fflush(stdout);
    (void)text;
    return false;
  }
};

// Prints the console database's tables; needs neither a window nor a
// display.
int ShowDatabase() {
  const ComponentsScope components;
  try {
    const std::string listing = app::DatabaseListing();
    std::fwrite(listing.data(), 1, listing.size(), stdout);
    std::fflush(stdout);
    return kExitOk;
  } catch (const std::exception& e) {
    // The engine's text, then the tool's words on a line of their own.
    std::string message = e.what();
    for (char& c : message) {
      if (c == '\r') c = '\n';
    }
    std::fprintf(stderr, "qvdatfix: %s\n", message.c_str());
    return kExitFailed;
  }
}

}  // namespace

int main(int argc, char** argv) {
  switch (EarlyRequest(argc, argv)) {
    case Early::kHelp:
      Usage(stdout);
      std::fputs(kHelp, stdout);
      return kExitOk;
    case Early::kVersion:
      std::printf("qvdatfix %s\n", QVDATFIX_VERSION);
      return kExitOk;
    case Early::kShowDatabase:
      return ShowDatabase();
    case Early::kNone:
      break;
  }
  if (!CheckOptionsEarly(argc, argv)) {
    Usage(stderr);
    return kExitFailed;
  }
  // SIGINT and SIGTERM stop the work cleanly: taken by the event loop
  // through a descriptor, blocked before Qt starts any thread.
  platform::BlockStopSignals();
  std::unique_ptr<app::window::TApplication> started;
  {
    const PlatformStart platform_start;
    started = std::make_unique<app::window::TApplication>(argc, argv);  // takes Qt's own options out of argv
  }
  app::window::TApplication& application = *started;
  const ui::editors::EditorUnitsScope units;  // the libraries' start-up, undone before the application object goes
  Options options;
  if (!ParseOptions(argc, argv, &options)) {
    Usage(stderr);
    return kExitFailed;
  }
  app::Facts();  // the shared routines' globals, gathered before the window exists

  app::window::WindowOptions window_options;
  if (!options.list_dir.empty()) {
    std::string dir = options.list_dir;
    if (dir.back() != '/') dir.push_back('/');
    window_options.list_file = dir + std::string(app::kRepositoryListFileName);
  }

  const ComponentsScope components;
  std::unique_ptr<app::window::QtDialogs> dialogs =
      options.clean_database || !options.screenshot.empty() ? std::make_unique<PrintingDialogs>()
                                                            : std::make_unique<app::window::QtDialogs>();
  app::window::TForm1 form(*dialogs, window_options);
  if (options.check_all) {
    for (int row = 0; row < form.CLBReps->count(); ++row) form.SetRepositoryChecked(row, true);
  }
  form.show();
  if (options.scan_now) QTimer::singleShot(0, &form, [&form] { form.Timer1Timer(); });
  if (options.clean_database) QTimer::singleShot(0, &form, [&form] { form.ToolButton4Click(); });

  int status = kExitOk;
  int stop_signal = 0;
  bool screenshot_taken = false;
  const int signal_fd = platform::OpenStopSignalDescriptor();
  std::unique_ptr<QSocketNotifier> stop_signals;
  if (signal_fd >= 0) {
    stop_signals = std::make_unique<QSocketNotifier>(signal_fd, QSocketNotifier::Read);
    QObject::connect(stop_signals.get(), &QSocketNotifier::activated, &form, [&] {
      const int number = platform::TakeStopSignal(signal_fd);
      if (number == 0 || stop_signal != 0) return;
      stop_signal = number;
      std::fprintf(stderr, "qvdatfix: %s: stopping\n", platform::StopSignalName(number));
      std::fflush(stderr);
      // The status follows from what the stop leaves undone (below).
      application.exit(kExitOk);
    });
  }

  bool log_printed = false;
  auto print_log = [&] {
    if (!options.print_log || log_printed) return;
    log_printed = true;
    for (int row = 0; row < form.LBLog->count(); ++row) {
      std::printf("%s\n", form.LBLog->item(row)->text().toLocal8Bit().constData());
    }
    std::fflush(stdout);
  };
  QTimer poll;
  if (!options.screenshot.empty()) {
    // However long the work takes: a stop signal or closing the window ends
    // it early, and says so.
    QObject::connect(&poll, &QTimer::timeout, &form, [&] {
      // The cleanup runs on a thread of its own: this tick may come in the
      // middle of it.
      if (form.ScanBusy() || form.CleanupBusy()) return;
      poll.stop();
      print_log();
      screenshot_taken = true;
      if (form.grab().save(QString::fromLocal8Bit(options.screenshot.c_str()), "PNG")) {
        std::printf("Wrote %s\n", options.screenshot.c_str());
      } else {
        std::fprintf(stderr, "qvdatfix: cannot write %s\n", options.screenshot.c_str());
        status = kExitFailed;
      }
      std::fflush(stdout);
      application.exit(status);
    });
    poll.start(kPollMs);
  }
  const int result = application.exec();
  poll.stop();
  // Work still running (the window was closed, or a signal came) is stopped
  // here, cleanly; work that ended unfinished is named.
  std::string undone = form.StopWork();
  print_log();  // what there is, when a signal stopped the run
  if (!options.screenshot.empty() && !screenshot_taken) undone += "the screenshot was not written\n";
  if (stop_signal != 0 || !undone.empty()) {
    std::string shown = "qvdatfix: ";
    shown += stop_signal != 0 ? std::string("stopped by ") + platform::StopSignalName(stop_signal) : "work left undone";
    shown += undone.empty() ? "\n" : ":\n" + undone;
    std::fputs(shown.c_str(), stderr);
    std::fflush(stderr);
    if (!undone.empty()) status = kExitFailed;
  }
  // A cleanup that failed was no cleanup: the same status as a database
  // that could not be read.
  if (options.clean_database && form.CleanupFailed() && status == kExitOk) status = kExitFailed;
  return status != 0 ? status : result;
}
