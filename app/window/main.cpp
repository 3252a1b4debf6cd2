// qvdatfix: the "Halcrest Dat files cleaner".
//
//   qvdatfix [--list-dir DIR] [--check-all] [--scan-now] [--clean-database] [--screenshot FILE]
//            [--print-log]
//   qvdatfix --show-database
//
//   --list-dir DIR     keep the repository list QvDatfix.txt in DIR instead of
//                      beside the executable
//   --check-all        every listed repository starts checked
//   --scan-now         runs a scan cycle at once instead of after the first
//                      scan interval
//   --clean-database   clicks "Clear Database Faulty Entries" at start; its
//                      message boxes are printed and answered OK
//   --screenshot FILE  once start-up (and the cycle of --scan-now) is done,
//                      renders the window to FILE as PNG and exits
//   --print-log        with --screenshot: prints the "Last actions" lines
//   --show-database    prints the tables of the console database the cleanup
//                      works on (database_listing.h) and exits, without a
//                      window (other options are ignored)
//
// A screenshot waits for the cleanup of --clean-database too.
//
// Exit status: 0, or 1 for a bad option, a screenshot that could not be
// written or a database that could not be read.
#include <QElapsedTimer>
#include <QListWidget>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "app/database_listing.h"
#include "app/repository_list.h"
#include "app/system_facts.h"
#include "app/window/application.h"
#include "app/window/main_window.h"
#include "app/window/qt_dialogs.h"
#include "engine/components/components_init.h"
#include "platform/gui/text_convert.h"
#include "ui/editors/units.h"

namespace {

// A screenshot waits at most this long for the scan cycle to end.
constexpr qint64 kScanWaitMs = 120000;
constexpr int kPollMs = 100;

struct Options {
  std::string list_dir;
  bool check_all = false;
  bool scan_now = false;
  bool clean_database = false;
  std::string screenshot;
  bool print_log = false;
};

void Usage(std::FILE* out) {
  std::fputs(
      "usage: qvdatfix [--list-dir DIR] [--check-all] [--scan-now] [--clean-database] [--screenshot FILE] "
      "[--print-log]\n"
      "       qvdatfix --show-database\n",
      out);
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

// Unattended: message boxes are printed and answered OK (or Yes).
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
};

// Prints the console database's tables; needs neither a window nor a
// display.
int ShowDatabase() {
  const ComponentsScope components;
  try {
    const std::string listing = app::DatabaseListing();
    std::fwrite(listing.data(), 1, listing.size(), stdout);
    std::fflush(stdout);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qvdatfix: %s\n", e.what());
    return 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--show-database") == 0) return ShowDatabase();
  }
  app::window::TApplication application(argc, argv);  // takes Qt's own options out of argv
  const ui::editors::EditorUnitsScope units;  // the libraries' start-up, undone before the application object goes
  Options options;
  if (!ParseOptions(argc, argv, &options)) {
    Usage(stderr);
    return 1;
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
      options.clean_database ? std::make_unique<PrintingDialogs>() : std::make_unique<app::window::QtDialogs>();
  app::window::TForm1 form(*dialogs, window_options);
  if (options.check_all) {
    for (int row = 0; row < form.CLBReps->count(); ++row) form.SetRepositoryChecked(row, true);
  }
  form.show();
  if (options.scan_now) QTimer::singleShot(0, &form, [&form] { form.Timer1Timer(); });
  if (options.clean_database) QTimer::singleShot(0, &form, [&form] { form.ToolButton4Click(); });

  int status = 0;
  QTimer poll;
  QElapsedTimer waited;
  if (!options.screenshot.empty()) {
    waited.start();
    QObject::connect(&poll, &QTimer::timeout, &form, [&] {
      // The cleanup runs on a thread of its own: this tick may come in the
      // middle of it.
      const bool busy = form.ScanBusy() || form.CleanupBusy();
      if (busy && waited.elapsed() < kScanWaitMs) return;
      poll.stop();
      if (options.print_log) {
        for (int row = 0; row < form.LBLog->count(); ++row) {
          std::printf("%s\n", form.LBLog->item(row)->text().toLocal8Bit().constData());
        }
      }
      if (form.grab().save(QString::fromLocal8Bit(options.screenshot.c_str()), "PNG")) {
        std::printf("Wrote %s\n", options.screenshot.c_str());
      } else {
        std::fprintf(stderr, "qvdatfix: cannot write %s\n", options.screenshot.c_str());
        status = 1;
      }
      std::fflush(stdout);
      application.exit(status);
    });
    poll.start(kPollMs);
  }
  const int result = application.exec();
  return status != 0 ? status : result;
}
