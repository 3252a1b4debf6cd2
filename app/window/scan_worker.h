// Scan cycles on a thread of their own, so the window stays responsive while
// files are read, repaired and compacted.
//
// The window starts a cycle with a snapshot of the checked roots; the worker
// thread runs it through the core (ScanRepositories over a DataFileScan of
// its own). The worker never waits for the window: what the scan shows is
// gathered into one ScanUpdate that the GUI thread takes at its own pace,
// coalesced so that memory stays bounded whatever the file holds:
//   - log lines and byte-dump entries: the newest `limits.log_lines` and
//     `limits.dump_lines` not yet taken are kept, older ones are dropped
//     (the views keep no more than that many anyway);
//   - rows of the faulty-records list: a ClearRows drops the rows not yet
//     taken; of one list the first `limits.shown_rows` rows are kept, the
//     rows past them are only counted (ScanUpdate::rows_not_shown);
//   - an error that ended the cycle, and the cycle's end.
// `notify` runs on the worker thread when something joins an update that
// nobody was told of since the last take: the GUI thread gets one wake-up
// per take and takes what has gathered when it gets to it.
//
// A cycle ends with ScanUpdate::finished; the worker counts as running until
// the GUI thread has taken it and called Join(), so cycles never overlap and
// a tick of the scan timer meanwhile starts nothing.
//
// The worker's sink answers RowCount from the rows it reported since its
// last ClearRows (the faulty-records list counts exactly those, shown or
// not) and ShowAllRecords from the value the GUI thread set last. A root
// missing from the roots set last with SetListedRoots (the window keeps
// there the entries listed and checked) when its turn comes is not visited.
// An exception that leaves the scan ends the cycle with an error.
// Stop() ends a cycle at its next step and waits for the thread: the sink
// throws from LetOthersRun, which the scan calls only between whole steps,
// and the scan closes its file on the way out. Unfinished() then says what
// the cycle left undone; a cycle in which the scan of a file failed (it
// could not be opened, or a read, write, size, cut or lock of it failed)
// ended with an error too, and Unfinished() names those files, also when
// the cycle was then stopped or ended by an exception.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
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

// caption, location, computer, user, IP, agent version (8-bit texts)
using ScanRow = std::array<std::string, 6>;

// What the scan showed since the GUI thread last took it.
struct ScanUpdate {
  bool clear_rows = false;            // clear the list before adding `rows`
  std::vector<ScanRow> rows;          // to append, in order
  int64_t rows_not_shown = 0;         // rows of the current list past the bound (0: none)
  std::vector<std::string> log_lines; // the newest lines, oldest first
  std::vector<std::string> dump_lines;
  std::vector<std::string> errors;
  bool finished = false;              // the cycle's end; nothing follows it

  bool empty() const {
    return !clear_rows && rows.empty() && rows_not_shown == 0 && log_lines.empty() && dump_lines.empty() &&
           errors.empty() && !finished;
  }
};

struct ScanUpdateLimits {
  size_t log_lines = 5000;
  size_t dump_lines = 2000;
  size_t shown_rows = 5000;
};

class ScanWorker {
 public:
  using Notify = std::function<void()>;

  explicit ScanWorker(Notify notify, DataFileScan::TickSource ticks = nullptr, ScanUpdateLimits limits = {});
  ~ScanWorker();  // Stop()
  ScanWorker(const ScanWorker&) = delete;
  ScanWorker& operator=(const ScanWorker&) = delete;

  const ScanUpdateLimits& limits() const { return limits_; }

  // GUI thread: starts a cycle over `roots`; false, starting nothing, while
  // a cycle runs.
  bool Start(std::vector<std::string> roots);
  bool running() const { return running_; }

  // Any thread.
  void SetListedRoots(std::vector<std::string> roots);
  void SetShowAll(bool show_all) { show_all_.store(show_all); }

  // GUI thread: takes at most `max_rows` rows, `max_lines` log lines and
  // `max_dump_lines` dump entries (the oldest; the rest wait for the next
  // take), with everything else gathered. `finished` comes only with the
  // last of it.
  ScanUpdate Take(size_t max_rows = SIZE_MAX, size_t max_lines = SIZE_MAX, size_t max_dump_lines = SIZE_MAX);
  // Any thread: the worker thread has ended its cycle and gathered its end
  // (which may not have been taken yet).
  bool cycle_ended();
  // Any thread: rows, lines and entries gathered and not taken yet.
  size_t waiting();
  // GUI thread, after taking `finished`: waits for the thread's end;
  // running() turns false.
  void Join();
  // Any thread: Stop() was called since the last Start().
  bool stop_requested() const { return stop_.load(); }
  // GUI thread: ends a running cycle at its next step, waits for it and
  // drops what was not taken.
  void Stop();
  // GUI thread, when no cycle runs: what the last cycle left undone, in
  // words ("" when it ran to its end with every file scanned, or none ran).
  std::string Unfinished();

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
    void Reset() { rows_ = 0; }

   private:
    ScanWorker& worker_;
    int64_t rows_ = 0;
  };

  void Run(std::vector<std::string> roots);
  // Changes the gathered update under its lock, then wakes the GUI thread
  // when nobody told it of anything since its last take.
  template <class Change>
  void Gather(Change&& change);
  bool Visit(const std::string& root);

  Notify notify_;
  const ScanUpdateLimits limits_;
  Sink sink_{*this};
  FreeSlots free_slots_;
  DataFileScan scan_;  // worker thread only, while a cycle runs

  bool running_ = false;  // GUI thread
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> show_all_{false};

  std::mutex update_mutex_;
  // Under update_mutex_:
  bool told_ = false;  // the GUI thread was woken for what gathered since its last take
  bool clear_rows_ = false;
  std::deque<ScanRow> rows_;
  int64_t rows_not_shown_ = 0;
  std::deque<std::string> log_lines_;
  std::deque<std::string> dump_lines_;
  std::vector<std::string> errors_;
  bool ended_ = false;

  std::mutex listed_mutex_;
  // Under listed_mutex_:
  std::vector<std::string> listed_;
  // The cycle's progress: its roots, how many of them it came to, and
  // whether it went through all of them.
  std::vector<std::string> cycle_roots_;
  size_t visits_ = 0;
  bool cycle_done_ = false;
  bool running_thread_done_ = false;  // the worker thread has left its cycle
  std::string ended_by_;  // the error that ended the cycle, "stopped", or ""
  std::vector<std::string> failures_;  // the files whose scan failed (ScanRepositories)
};

}  // namespace app::window
