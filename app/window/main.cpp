// qvdatfix: the "Halcrest Dat files cleaner".
//
//   qvdatfix [--list-dir DIR] [--check-all] [--scan-now] [--screenshot FILE] [--print-log]
//
//   --list-dir DIR     keep the repository list QvDatfix.txt in DIR instead of
//                      beside the executable
//   --check-all        every listed repository starts checked
//   --scan-now         runs a scan cycle at once instead of after the first
//                      scan interval
//   --screenshot FILE  once start-up (and the cycle of --scan-now) is done,
//                      renders the window to FILE as PNG and exits
//   --print-log        with --screenshot: prints the "Last actions" lines
//
// Exit status: 0, or 1 for a bad option or a screenshot that could not be
// written.
#include <QElapsedTimer>
#include <QListWidget>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <string>

#include "app/repository_list.h"
#include "app/system_facts.h"
#include "app/window/application.h"
#include "app/window/main_window.h"
#include "app/window/qt_dialogs.h"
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
  std::string screenshot;
  bool print_log = false;
};

void Usage(std::FILE* out) {
  std::fputs("usage: qvdatfix [--list-dir DIR] [--check-all] [--scan-now] [--screenshot FILE] [--print-log]\n",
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

}  // namespace

int main(int argc, char** argv) {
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

  app::window::QtDialogs dialogs;
  app::window::TForm1 form(dialogs, window_options);
  if (options.check_all) {
    for (int row = 0; row < form.CLBReps->count(); ++row) form.SetRepositoryChecked(row, true);
  }
  form.show();
  if (options.scan_now) QTimer::singleShot(0, &form, [&form] { form.Timer1Timer(); });

  int status = 0;
  QTimer poll;
  QElapsedTimer waited;
  if (!options.screenshot.empty()) {
    waited.start();
    QObject::connect(&poll, &QTimer::timeout, &form, [&] {
      if (form.ScanBusy() && waited.elapsed() < kScanWaitMs) return;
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
