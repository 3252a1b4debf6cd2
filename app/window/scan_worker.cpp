/*
 * Runs scan cycles on a worker thread and carries what they show to the GUI thread. Start()
 * launches Run(), and the scan's rows and lines pass through Gather() into queues that Take()
 * drains in portions; after a take that reports `finished`, Join() allows the next Start().
 * update_mutex_ guards the queues and listed_mutex_ the roots and the cycle's progress, and no
 * code here holds both at once. Stopping is cooperative: Stop() sets a flag, which LetOthersRun()
 * turns into an exception that unwinds the scan back to Run().
 */
#include "app/window/scan_worker.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "app/cleaner.h"

namespace app::window {

namespace {

// Thrown by the sink to end a cycle that was asked to stop.
struct ScanStopped {};

constexpr const char* kStoppedCause = "stopped";

// Clamped to what is there, so a `max` of SIZE_MAX takes the whole queue; with 7 items and a `max`
// of 5, the 2 newest stay.
template <class T>
void MoveOldest(std::deque<T>& from, std::vector<T>& to, size_t max) {
  const size_t count = std::min(max, from.size());
  to.reserve(to.size() + count);
  for (size_t i = 0; i < count; ++i) {
    to.push_back(std::move(from.front()));
    from.pop_front();
  }
}

// Appends `item`, dropping the oldest past `keep` (at least one is kept).
template <class T>
void PushNewest(std::deque<T>& to, T item, size_t keep) {
  to.push_back(std::move(item));
  while (to.size() > std::max<size_t>(keep, 1)) to.pop_front();
}

}  // namespace

ScanWorker::ScanWorker(Notify notify, DataFileScan::TickSource ticks, ScanUpdateLimits limits)
    : notify_(std::move(notify)), limits_(limits), scan_(sink_, free_slots_, ticks) {}

ScanWorker::~ScanWorker() { Stop(); }

bool ScanWorker::Start(std::vector<std::string> roots) {
  if (running_) return false;
  // Assigning a new thread to one that is still joinable would terminate the program.
  if (thread_.joinable()) thread_.join();
  stop_.store(false);
  {
    std::lock_guard<std::mutex> lock(update_mutex_);
    ended_ = false;
  }
  {
    std::lock_guard<std::mutex> lock(listed_mutex_);
    cycle_roots_ = roots;
    visits_ = 0;
    cycle_done_ = false;
    running_thread_done_ = false;
    ended_by_.clear();
    failures_.clear();
  }
  sink_.Reset();
  running_ = true;
  thread_ = std::thread(&ScanWorker::Run, this, std::move(roots));
  return true;
}

void ScanWorker::SetListedRoots(std::vector<std::string> roots) {
  std::lock_guard<std::mutex> lock(listed_mutex_);
  listed_ = std::move(roots);
}

bool ScanWorker::Visit(const std::string& root) {
  std::lock_guard<std::mutex> lock(listed_mutex_);
  // Counted even for a root no longer listed, so that visits_ - 1 stays the index of the root come
  // to last.
  ++visits_;
  return std::find(listed_.begin(), listed_.end(), root) != listed_.end();
}

ScanUpdate ScanWorker::Take(size_t max_rows, size_t max_lines, size_t max_dump_lines) {
  ScanUpdate update;
  std::lock_guard<std::mutex> lock(update_mutex_);
  // Handed out once: with the rows split over several takes, a second clear would wipe the first
  // portion.
  update.clear_rows = std::exchange(clear_rows_, false);
  MoveOldest(rows_, update.rows, max_rows);
  // The count of rows past the bound goes with the last row shown before it.
  if (rows_.empty()) update.rows_not_shown = rows_not_shown_;
  MoveOldest(log_lines_, update.log_lines, max_lines);
  MoveOldest(dump_lines_, update.dump_lines, max_dump_lines);
  update.errors = std::move(errors_);
  errors_.clear();
  // With 7 log lines waiting and `max_lines` 5, this take gives 5 without `finished` and the next
  // gives 2 with it.
  update.finished = ended_ && rows_.empty() && log_lines_.empty() && dump_lines_.empty();
  if (update.finished) ended_ = false;
  // Reset even if something is left behind. What is left brings no wake-up of its own, so the
  // taker must come back for it.
  told_ = false;
  return update;
}

bool ScanWorker::cycle_ended() {
  std::lock_guard<std::mutex> lock(listed_mutex_);
  return running_thread_done_;
}

size_t ScanWorker::waiting() {
  std::lock_guard<std::mutex> lock(update_mutex_);
  return rows_.size() + log_lines_.size() + dump_lines_.size() + errors_.size() + (ended_ ? 1 : 0);
}

void ScanWorker::Join() {
  if (thread_.joinable()) thread_.join();
  running_ = false;
}

void ScanWorker::Stop() {
  stop_.store(true);
  if (thread_.joinable()) thread_.join();
  running_ = false;
  // Locked only after the join: the worker needs this mutex in Gather(), and holding it while
  // waiting would block both threads for good.
  std::lock_guard<std::mutex> lock(update_mutex_);
  clear_rows_ = false;
  rows_.clear();
  rows_not_shown_ = 0;
  log_lines_.clear();
  dump_lines_.clear();
  errors_.clear();
  ended_ = false;
  told_ = false;
}

std::string ScanWorker::Unfinished() {
  std::lock_guard<std::mutex> lock(listed_mutex_);
  if (cycle_done_) {
    // The files whose scan failed: the cycle went on with the others.
    if (failures_.empty()) return {};
    std::string text = "the scan cycle ended with an error: ";
    for (size_t i = 0; i < failures_.size(); ++i) text += (i > 0 ? "; " : "") + failures_[i];
    return text;
  }
  if (cycle_roots_.empty()) return {};
  std::string text = ended_by_ == kStoppedCause || ended_by_.empty()
                         ? "the scan cycle was stopped"
                         : "the scan cycle ended with an error (" + ended_by_ + ")";
  // Stopped in the second of three roots, visits_ is 2: the second is named as unfinished and 3 -
  // 2 = 1 more as not scanned.
  size_t not_scanned = cycle_roots_.size();
  if (visits_ > 0) {
    text += ": the scan of " + cycle_roots_[visits_ - 1] + " did not finish";
    not_scanned -= visits_;
  } else {
    text += " before it began";
  }
  if (not_scanned > 0) {
    text += "; " + std::to_string(not_scanned) +
            (not_scanned == 1 ? " more repository was" : " more repositories were") + " not scanned";
  }
  // The files whose scan failed before the cycle ended.
  for (size_t i = 0; i < failures_.size(); ++i) text += (i > 0 ? "; " : "; before that: ") + failures_[i];
  return text;
}

// The handlers end with a catch-all because an exception that leaves a thread's function
// terminates the program.
void ScanWorker::Run(std::vector<std::string> roots) {
  std::string ended_by;
  std::vector<std::string> failures;
  try {
    // Gathered as they come: a cycle that an exception ends keeps them too.
    ScanRepositories(roots, scan_, sink_, [this](const std::string& root) { return Visit(root); }, &failures);
  } catch (const ScanStopped&) {
    ended_by = kStoppedCause;
  } catch (const std::exception& e) {
    ended_by = e.what();
    Gather([&] { errors_.push_back(e.what()); });
  } catch (...) {
    ended_by = "Unknown exception";
    Gather([&] { errors_.push_back("Unknown exception"); });
  }
  {
    std::lock_guard<std::mutex> lock(listed_mutex_);
    ended_by_ = std::move(ended_by);
    cycle_done_ = ended_by_.empty();
    failures_ = std::move(failures);
  }
  Gather([&] { ended_ = true; });
  // Last: once cycle_ended() says so, the cycle's end waits to be taken.
  std::lock_guard<std::mutex> lock(listed_mutex_);
  running_thread_done_ = true;
}

template <class Change>
void ScanWorker::Gather(Change&& change) {
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(update_mutex_);
    // A stopped cycle's reports are dropped: no one takes them any more,
    // and the scan ends at its next step.
    if (stop_.load()) return;
    change();
    // Only the first change since a take finds told_ false, so a thousand lines between two takes
    // cause one wake-up.
    wake = !std::exchange(told_, true);
  }
  // Called without the lock, so a callback that calls Take() does not wait for a mutex its own
  // thread holds.
  if (wake && notify_) notify_();
}

void ScanWorker::Sink::LogLine(std::string_view line) {
  worker_.Gather([&] { PushNewest(worker_.log_lines_, std::string(line), worker_.limits_.log_lines); });
}

void ScanWorker::Sink::ClearRows() {
  // The sink's own count of rows reported; worker_.rows_ below is the queue of rows not yet taken.
  rows_ = 0;
  worker_.Gather([&] {
    worker_.clear_rows_ = true;
    worker_.rows_.clear();
    worker_.rows_not_shown_ = 0;
  });
}

void ScanWorker::Sink::AddRow(const RecordRow& row) {
  ++rows_;
  const int64_t shown = static_cast<int64_t>(std::max<size_t>(worker_.limits_.shown_rows, 1));
  // With a bound of 5000, row 5001 is not queued but sets the count to 1, and row 5002 sets it to
  // 2.
  if (rows_ > shown) {
    worker_.Gather([&] { worker_.rows_not_shown_ = rows_ - shown; });
    return;
  }
  ScanRow texts{std::string(row.caption), std::string(row.location), std::string(row.computer),
                std::string(row.user),    std::string(row.ip),       std::string(row.version)};
  worker_.Gather([&] { worker_.rows_.push_back(std::move(texts)); });
}

void ScanWorker::Sink::AddDumpLine(std::string_view line) {
  worker_.Gather([&] { PushNewest(worker_.dump_lines_, std::string(line), worker_.limits_.dump_lines); });
}

void ScanWorker::Sink::LetOthersRun() {
  if (worker_.stop_.load()) throw ScanStopped{};
}

}  // namespace app::window
