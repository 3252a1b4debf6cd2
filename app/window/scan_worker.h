// Scan cycles on a thread of their own, so the window stays responsive while
// files are read, repaired and compacted.
//
// The window starts a cycle with a snapshot of the checked roots; the worker
// thread runs it through the core (ScanRepositories over a DataFileScan of
// its own) and reports everything the scan shows as ScanReports, queued in
// the order they were made. The queue holds at most `max_queued` reports:
// a worker that finds it full waits until the GUI thread took some (or
// Stop() was called), so a scan that finds faults faster than the window
// shows them never runs ahead of it by more than that, and memory stays
// bounded whatever the file holds. The GUI thread takes them with TakeReports and
// applies them to its views. `notify` runs on the worker thread when a
// report joins an empty queue, so the GUI thread gets one wake-up per batch
// and must take reports until the queue is empty (or wake itself again).
//
// A cycle ends with one kFinished report; the worker counts as running until
// the GUI thread has taken it and called Join(), so cycles never overlap and
// a tick of the scan timer meanwhile starts nothing.
//
// The worker's sink answers RowCount from the rows it reported since its
// last kClearRows (the faulty-records list shows exactly those) and
// ShowAllRecords from the value the GUI thread set last. A root missing from
// the roots set last with SetListedRoots (the window keeps there the entries
// listed and checked) when its turn comes is not visited. An
// exception that leaves the scan ends the cycle with a kError report.
// Stop() ends a cycle at its next step and waits for the thread: the sink
// throws from LetOthersRun, which the scan calls only between whole steps,
// and the scan closes its file on the way out.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/data_file_scan.h"
#include "app/free_slots.h"
#include "app/scan_sink.h"

namespace app::window {

struct ScanReport {
  enum Kind { kLog, kClearRows, kRow, kDump, kError, kFinished };
  Kind kind = kLog;
  std::string text;                // kLog, kDump, kError (8-bit texts)
  std::array<std::string, 6> row;  // kRow: caption, location, computer, user, IP, agent version
};

class ScanWorker {
 public:
  using Notify = std::function<void()>;

  static constexpr size_t kMaxQueuedReports = 1024;

  explicit ScanWorker(Notify notify, DataFileScan::TickSource ticks = nullptr,
                      size_t max_queued = kMaxQueuedReports);
  ~ScanWorker();  // Stop()
  ScanWorker(const ScanWorker&) = delete;
  ScanWorker& operator=(const ScanWorker&) = delete;

  // GUI thread: starts a cycle over `roots`; false, starting nothing, while
  // a cycle runs.
  bool Start(std::vector<std::string> roots);
  bool running() const { return running_; }

  // Any thread.
  void SetListedRoots(std::vector<std::string> roots);
  void SetShowAll(bool show_all) { show_all_.store(show_all); }

  // GUI thread: moves up to `max` waiting reports, oldest first, to the end
  // of `out`; returns how many still wait.
  size_t TakeReports(std::vector<ScanReport>* out, size_t max);
  // Any thread: how many reports wait now.
  size_t queued();
  // GUI thread, after taking kFinished: waits for the thread's end; running()
  // turns false.
  void Join();
  // GUI thread: ends a running cycle at its next step, waits for it and drops
  // its waiting reports.
  void Stop();

 private:
  class Sink : public ScanSink {
   public:
    explicit Sink(ScanWorker& worker) : worker_(worker) {}
    void LogLine(std::string_view line) override;
    void ClearRows() override;
    int64_t RowCount() const override { return rows_; }
    void AddRow(const RecordRow& row) override;
    void AddDumpLine(std::string_view line) override;
    bool ShowAllRecords() const override { return worker_.show_all_.load(); }
    void LetOthersRun() override;

   private:
    ScanWorker& worker_;
    int64_t rows_ = 0;
  };

  void Run(std::vector<std::string> roots);
  void Push(ScanReport report);
  bool Listed(const std::string& root);

  Notify notify_;
  Sink sink_{*this};
  FreeSlots free_slots_;
  DataFileScan scan_;  // worker thread only, while a cycle runs

  bool running_ = false;  // GUI thread
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> show_all_{false};

  const size_t max_queued_;
  std::mutex reports_mutex_;
  std::condition_variable room_;  // the queue has room, or stop_ was set
  std::deque<ScanReport> reports_;

  std::mutex listed_mutex_;
  std::vector<std::string> listed_;
};

}  // namespace app::window
