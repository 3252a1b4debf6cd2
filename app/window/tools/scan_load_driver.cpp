// scan_load_driver: measures the window on a scan that finds many faults,
// offscreen, by hand (it is no test and asserts nothing).
//
//   QVDATFIX_SHARES=DIR scan_load_driver RECORDS FAULTY [--headless | --worker]
//
// Writes \\BIGSRV\Vh_Log$\TolmData.dat under DIR with RECORDS records of
// which FAULTY (spread evenly) have agent version 0, opens the window on
// it (on the display, or offscreen when there is none), starts a scan
// cycle and, while it runs, posts a probe event every 50 ms and notes how
// long each waited for the event loop. Prints when the worker ended the
// scan, when the window had shown it all, the median, 99th-percentile and
// longest probe wait, and the peak resident memory. With --headless the
// same file is scanned with no window (the scan's sink drops everything)
// and only the scan's time and the peak memory are printed; with --worker
// it is scanned by the window's scan worker alone (its report path, no
// window taking the reports).
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QListWidget>
#include <QTimer>
#include <QToolButton>
#include <time.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/agent_record.h"
#include "app/cleaner.h"
#include "app/data_file_scan.h"
#include "app/free_slots.h"
#include "app/repository_list.h"
#include "app/system_facts.h"
#include "app/window/application.h"
#include "app/window/demo_setup.h"
#include "app/window/main_window.h"
#include "app/window/qt_dialogs.h"
#include "listview/qv_list_view.h"
#include "engine/components/components_init.h"
#include "platform/gui/text_convert.h"
#include "platform/path_map.h"
#include "ui/editors/units.h"

namespace {

class Probe : public QObject {
 public:
  bool event(QEvent* event) override {
    if (event->type() != QEvent::User) return QObject::event(event);
    waits.push_back(clock.nsecsElapsed() / 1000000.0 - posted_at);
    pending = false;
    return true;
  }
  void Post() {
    if (pending) return;
    pending = true;
    posted_at = clock.nsecsElapsed() / 1000000.0;
    QCoreApplication::postEvent(this, new QEvent(QEvent::User));
  }
  QElapsedTimer clock;
  double posted_at = 0;
  bool pending = false;
  std::vector<double> waits;
};

long PeakKilobytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  const bool headless = argc == 4 && std::string(argv[3]) == "--headless";
  const bool worker_only = argc == 4 && std::string(argv[3]) == "--worker";
  if (argc != 3 && !headless && !worker_only) {
    std::fprintf(stderr, "usage: QVDATFIX_SHARES=DIR scan_load_driver RECORDS FAULTY [--headless | --worker]\n");
    return 1;
  }
  const long records = std::atol(argv[1]);
  const long faulty = std::max(1L, std::atol(argv[2]));
  if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
  }
  const std::string path = platform::ToLocalPath("\\\\BIGSRV\\Vh_Log$\\TolmData.dat");
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::filesystem::create_directories(platform::ToLocalPath("\\\\BIGSRV\\Vh_Cmd$"));
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const long every = std::max(1L, records / faulty);
    for (long i = 0; i < records; ++i) {
      const std::string name = "PC-" + std::to_string(i);
      const bool bad = i % every == 0;
      const std::vector<uint8_t> bytes = app::window::DemoRecordBytes(
          app::window::DemoRecord{name, "user", "10.0.0.1", bad ? 0u : (4u << 24 | 2u << 16 | 100u)});
      out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
  }
  std::fprintf(stderr, "wrote %s (%ld records, peak memory so far %ld KB)\n", path.c_str(), records,
               PeakKilobytes());

  if (headless) {
    struct Discard : app::ScanSink {
      void LogLine(std::string_view) override {}
      void ClearRows() override { rows = 0; }
      int64_t RowCount() const override { return rows; }
      void AddRow(const app::RecordRow&) override { ++rows; }
      void AddDumpLine(std::string_view) override {}
      bool ShowAllRecords() const override { return false; }
      void LetOthersRun() override {}
      int64_t rows = 0;
    } sink;
    app::Facts();
    app::FreeSlots free_slots;
    app::DataFileScan scan(sink, free_slots);
    QElapsedTimer took;
    took.start();
    app::ScanRepositories({"\\\\BIGSRV"}, scan, sink);
    std::printf("headless scan: %.2f s, rows %lld, peak resident memory %ld MB\n", took.elapsed() / 1000.0,
                static_cast<long long>(sink.rows), PeakKilobytes() / 1024);
    return 0;
  }

  if (worker_only) {
    app::Facts();
    app::window::ScanWorker worker(nullptr);
    worker.SetListedRoots({"\\\\BIGSRV"});
    QElapsedTimer took;
    took.start();
    worker.Start({"\\\\BIGSRV"});
    while (!worker.cycle_ended()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::printf("worker scan: %.2f s, peak resident memory %ld MB\n", took.elapsed() / 1000.0,
                PeakKilobytes() / 1024);
    worker.Stop();
    return 0;
  }

  int qt_argc = 1;
  app::window::TApplication application(qt_argc, argv);
  const ui::editors::EditorUnitsScope units;
  app::Facts();
  engine::components::InitializeComponents();
  const std::string list = std::filesystem::temp_directory_path() / "scan_load_driver_list.txt";
  app::SaveRepositoryFile(list, {"\\\\BIGSRV"});
  {
    app::window::QtDialogs dialogs;
    app::window::WindowOptions options;
    options.list_file = list;
    app::window::TForm1 form(dialogs, options);
    form.Timer1->stop();
    form.Timer2->stop();
    form.SetRepositoryChecked(0, true);
    form.show();
    // QVD_CLICK_LOG=FILE: each click on "Help" appends the wall-clock time
    // (ns) at which its handler ran, for a script that clicks with xdotool
    // and notes when it clicked; the button's centre in the window is
    // printed first.
    std::FILE* click_log = nullptr;
    if (const char* name = std::getenv("QVD_CLICK_LOG")) click_log = std::fopen(name, "w");
    if (click_log != nullptr) {
      QObject::connect(form.ToolButton6, &QToolButton::clicked, [click_log] {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        std::fprintf(click_log, "%lld\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
        std::fflush(click_log);
      });
      const QPoint centre = form.ToolButton6->mapTo(&form, form.ToolButton6->rect().center());
      std::printf("help button at %d %d\n", centre.x(), centre.y());
      std::fflush(stdout);
    }

    Probe probe;
    probe.clock.start();
    QTimer poster;
    QObject::connect(&poster, &QTimer::timeout, [&] { probe.Post(); });
    poster.start(50);
    QElapsedTimer cycle;
    cycle.start();
    qint64 caught_up_ms = -1;
    qint64 scanned_ms = -1;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
      if (scanned_ms < 0 && form.ScanCycleEnded()) scanned_ms = cycle.elapsed();
      if (form.ScanBusy()) return;
      if (scanned_ms < 0) scanned_ms = cycle.elapsed();
      caught_up_ms = cycle.elapsed();
      application.quit();
    });
    form.Timer1Timer();
    watch.start(10);
    application.exec();

    std::string finished;
    for (int row = 0; row < form.LBLog->count(); ++row) {
      const std::string line = platform::gui::FromQString(form.LBLog->item(row)->text());
      if (line.rfind("Scan Finished", 0) == 0 && finished.empty()) finished = line;
    }
    std::vector<double> waits = probe.waits;
    std::sort(waits.begin(), waits.end());
    const double longest = waits.empty() ? 0 : waits.back();
    const double p99 = waits.empty() ? 0 : waits[waits.size() * 99 / 100];
    const double p50 = waits.empty() ? 0 : waits[waits.size() / 2];
    std::printf("scan ended after %.2f s, window caught up after %.2f s (%.2f s later); the scan's own line: %s\n",
                scanned_ms / 1000.0, caught_up_ms / 1000.0, (caught_up_ms - scanned_ms) / 1000.0, finished.c_str());
    std::printf("probe events: %zu, median wait %.0f ms, 99th percentile %.0f ms, longest %.0f ms\n", waits.size(),
                p50, p99, longest);
    std::printf("rows %lld, log lines %d, peak resident memory %ld MB\n",
                static_cast<long long>(form.LVDat->GetItems()->GetCount()), form.LBLog->count(),
                PeakKilobytes() / 1024);
  }
  engine::components::FinalizeComponents();
  return 0;
}
