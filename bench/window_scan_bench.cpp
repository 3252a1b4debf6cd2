// The scan of a repository data file with many faulty records, shown by
// the main window against the same scan with no window.
//
// BM_WindowScan: per iteration the file (RECORDS records, FAULTY of them
// faulty, spread evenly: agent version 0) is written afresh and scanned
// once with a sink that drops everything ("headless", the least the scan
// costs), then written again and scanned through the window: its scan
// worker, its reports and its views, the GUI thread taking input the
// while. The iteration's time is the window's scan, until the worker ended
// its cycle. Counters:
//   headless_s   the headless scan's time
//   x_headless   the window's scan time over the headless one
//   catch_up_ms  from the worker's end until the window showed the cycle's end
//   event_p50_ms, event_p99_ms, event_max_ms
//                how long an event posted to the GUI thread every 20 ms waited
//                to be handled during the window's scan
//   click_p50_ms, click_p99_ms, click_max_ms
//                how long a click on "Help" (a mouse press and release queued
//                to the button every 50 ms) waited for its handler during the
//                window's scan
//   clicks       how many clicks those figures are taken from
//   peak_MB      the peak memory the window's scan added
// Arguments: RECORDS, FAULTY. 34,900 records are a 200 MB file.
//
// Offscreen by default; with QT_QPA_PLATFORM=xcb under an X server the
// window is a real one (docs/benchmarks.md: clicks in a real window).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <chrono>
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
#include "app/window/demo_setup.h"
#include "app/window/main_window.h"
#include "app/window/qt_dialogs.h"
#include "null_scan_sink.h"
#include "peak_memory.h"
#include "platform/path_map.h"
#include "platform/testing/temp_dir.h"
#include "ui/editors/units.h"
#include "ui_bench_support.h"

namespace {

constexpr const char* kRoot = "\\\\BIGSRV";

void WriteDataFile(const std::string& path, int64_t records, int64_t faulty) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (int64_t i = 0; i < records; ++i) {
    // Record i is faulty when the count of faulty records steps at it.
    const bool bad = (i + 1) * faulty / records != i * faulty / records;
    const std::vector<uint8_t> bytes = app::window::DemoRecordBytes(app::window::DemoRecord{
        "PC-" + std::to_string(i), "user", "10.0.0.1", bad ? 0u : (4u << 24 | 2u << 16 | 100u)});
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
}

// Notes how long each posted event waited for the GUI thread.
class Probe : public QObject {
 public:
  bool event(QEvent* event) override {
    if (event->type() != QEvent::User) return QObject::event(event);
    waits.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6 - posted_at);
    pending = false;
    return true;
  }
  void Post() {
    if (pending) return;
    pending = true;
    posted_at = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    QCoreApplication::postEvent(this, new QEvent(QEvent::User));
  }
  QElapsedTimer clock;
  double posted_at = 0;
  bool pending = false;
  std::vector<double> waits;
};

// Clicks a button as the window system would (a press and a release queued
// to the GUI thread) and notes how long each click waited for its handler.
class Clicker {
 public:
  explicit Clicker(QToolButton* button) : button_(button) {
    clock_.start();
    QObject::connect(button, &QToolButton::clicked, [this] {
      waits.push_back(static_cast<double>(clock_.nsecsElapsed()) / 1e6 - clicked_at_);
      pending_ = false;
    });
  }
  void Click() {
    if (pending_) return;
    pending_ = true;
    clicked_at_ = static_cast<double>(clock_.nsecsElapsed()) / 1e6;
    const QPointF at = QPointF(button_->rect().center());
    const QPointF global = QPointF(button_->mapToGlobal(button_->rect().center()));
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
      QCoreApplication::postEvent(button_, new QMouseEvent(type, at, global, Qt::LeftButton,
                                                           type == QEvent::MouseButtonPress ? Qt::LeftButton
                                                                                            : Qt::NoButton,
                                                           Qt::NoModifier));
    }
  }
  std::vector<double> waits;

 private:
  QToolButton* button_;
  QElapsedTimer clock_;
  double clicked_at_ = 0;
  bool pending_ = false;
};

double At(const std::vector<double>& sorted, double fraction) {
  return sorted.empty() ? 0.0
                        : sorted[std::min(sorted.size() - 1, static_cast<size_t>(fraction * sorted.size()))];
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void BM_WindowScan(benchmark::State& state) {
  bench::EnsureApplication();
  static ui::editors::EditorUnitsScope* const units = new ui::editors::EditorUnitsScope;  // for the process's life
  (void)units;
  app::Facts();
  const int64_t records = state.range(0);
  const int64_t faulty = state.range(1);
  platform::testing::TempDir dir;
  setenv("QVDATFIX_SHARES", (dir / "shares").c_str(), 1);
  setenv("QVDATFIX_REGISTRY", (dir / "registry.reg").c_str(), 1);
  const std::string log_file = platform::ToLocalPath(std::string(kRoot) + "\\Vh_Log$\\TolmData.dat");
  std::filesystem::create_directories(platform::ToLocalPath(std::string(kRoot) + "\\Vh_Cmd$"));
  const std::string list = dir / "QvDatfix.txt";
  app::SaveRepositoryFile(list, {kRoot});

  double headless_total = 0, window_total = 0, catch_up_total = 0, peak = 0;
  std::vector<double> waits, clicks;
  for (auto _ : state) {
    state.PauseTiming();
    WriteDataFile(log_file, records, faulty);
    {
      NullSink sink;
      app::FreeSlots free_slots;
      app::DataFileScan scan(sink, free_slots);
      const auto start = std::chrono::steady_clock::now();
      app::ScanRepositories({kRoot}, scan, sink);
      headless_total += Seconds(start);
    }
    WriteDataFile(log_file, records, faulty);
    bench::PeakMemory memory;
    app::window::QtDialogs dialogs;
    app::window::WindowOptions options;
    options.list_file = list;
    auto form = std::make_unique<app::window::TForm1>(dialogs, options);
    form->Timer1->stop();
    form->Timer2->stop();
    form->SetRepositoryChecked(0, true);
    form->show();
    QCoreApplication::processEvents();
    Probe probe;
    probe.clock.start();
    QTimer poster;
    QObject::connect(&poster, &QTimer::timeout, [&] { probe.Post(); });
    poster.start(20);
    Clicker clicker(form->ToolButton6);
    QTimer click_timer;
    QObject::connect(&click_timer, &QTimer::timeout, [&] { clicker.Click(); });
    click_timer.start(50);
    state.ResumeTiming();

    const auto start = std::chrono::steady_clock::now();
    form->Timer1Timer();
    while (!form->ScanCycleEnded()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    const double scanned = Seconds(start);

    state.PauseTiming();
    while (form->ScanBusy()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    const double caught_up = Seconds(start);
    poster.stop();
    click_timer.stop();
    clicks.insert(clicks.end(), clicker.waits.begin(), clicker.waits.end());
    window_total += scanned;
    catch_up_total += caught_up - scanned;
    peak = std::max(peak, static_cast<double>(memory.Bytes()) / (1024.0 * 1024.0));
    waits.insert(waits.end(), probe.waits.begin(), probe.waits.end());
    form.reset();
    QCoreApplication::processEvents();
    state.ResumeTiming();
  }
  std::sort(waits.begin(), waits.end());
  std::sort(clicks.begin(), clicks.end());
  const double n = static_cast<double>(state.iterations());
  state.counters["headless_s"] = headless_total / n;
  state.counters["x_headless"] = headless_total > 0 ? window_total / headless_total : 0;
  state.counters["catch_up_ms"] = catch_up_total / n * 1000.0;
  state.counters["event_p50_ms"] = At(waits, 0.5);
  state.counters["event_p99_ms"] = At(waits, 0.99);
  state.counters["event_max_ms"] = waits.empty() ? 0.0 : waits.back();
  state.counters["click_p50_ms"] = At(clicks, 0.5);
  state.counters["click_p99_ms"] = At(clicks, 0.99);
  state.counters["click_max_ms"] = clicks.empty() ? 0.0 : clicks.back();
  state.counters["clicks"] = static_cast<double>(clicks.size());
  state.counters["peak_MB"] = peak;
  // offscreen, or xcb for a real window under an X server
  state.SetLabel(QGuiApplication::platformName().toStdString());
  unsetenv("QVDATFIX_SHARES");
  unsetenv("QVDATFIX_REGISTRY");
}
// One scan each by default; QVD_WINDOW_SCAN_ITERATIONS=N scans N times and
// takes the click and event figures over all N scans.
int64_t WindowScanIterations() {
  const char* asked = std::getenv("QVD_WINDOW_SCAN_ITERATIONS");
  return asked != nullptr ? std::max<int64_t>(1, std::atoll(asked)) : 1;
}

BENCHMARK(BM_WindowScan)
    ->Args({4000, 1600})
    ->Args({34900, 13910})
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(WindowScanIterations());

}  // namespace
