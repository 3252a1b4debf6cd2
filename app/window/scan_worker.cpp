#include "app/window/scan_worker.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "app/cleaner.h"

namespace app::window {

namespace {

// Thrown by the sink to end a cycle that was asked to stop.
struct ScanStopped {};

}  // namespace

ScanWorker::ScanWorker(Notify notify, DataFileScan::TickSource ticks, size_t max_queued)
    : notify_(std::move(notify)), scan_(sink_, free_slots_, ticks), max_queued_(std::max<size_t>(max_queued, 1)) {}

ScanWorker::~ScanWorker() { Stop(); }

bool ScanWorker::Start(std::vector<std::string> roots) {
  if (running_) return false;
  if (thread_.joinable()) thread_.join();
  stop_.store(false);
  running_ = true;
  thread_ = std::thread(&ScanWorker::Run, this, std::move(roots));
  return true;
}

void ScanWorker::SetListedRoots(std::vector<std::string> roots) {
  std::lock_guard<std::mutex> lock(listed_mutex_);
  listed_ = std::move(roots);
}

bool ScanWorker::Listed(const std::string& root) {
  std::lock_guard<std::mutex> lock(listed_mutex_);
  return std::find(listed_.begin(), listed_.end(), root) != listed_.end();
}

size_t ScanWorker::TakeReports(std::vector<ScanReport>* out, size_t max) {
  std::lock_guard<std::mutex> lock(reports_mutex_);
  const size_t count = std::min(max, reports_.size());
  for (size_t i = 0; i < count; ++i) {
    out->push_back(std::move(reports_.front()));
    reports_.pop_front();
  }
  if (count > 0) room_.notify_all();
  return reports_.size();
}

size_t ScanWorker::queued() {
  std::lock_guard<std::mutex> lock(reports_mutex_);
  return reports_.size();
}

void ScanWorker::Join() {
  if (thread_.joinable()) thread_.join();
  running_ = false;
}

void ScanWorker::Stop() {
  {
    // Set under the queue's lock, so a worker about to wait for room sees it.
    std::lock_guard<std::mutex> lock(reports_mutex_);
    stop_.store(true);
  }
  room_.notify_all();
  if (thread_.joinable()) thread_.join();
  running_ = false;
  std::lock_guard<std::mutex> lock(reports_mutex_);
  reports_.clear();
}

void ScanWorker::Run(std::vector<std::string> roots) {
  try {
    ScanRepositories(roots, scan_, sink_, [this](const std::string& root) { return Listed(root); });
  } catch (const ScanStopped&) {
    // Asked to stop: nothing to show.
  } catch (const std::exception& e) {
    Push(ScanReport{ScanReport::kError, e.what(), {}});
  } catch (...) {
    Push(ScanReport{ScanReport::kError, "Unknown exception", {}});
  }
  Push(ScanReport{ScanReport::kFinished, {}, {}});
}

void ScanWorker::Push(ScanReport report) {
  bool was_empty;
  {
    std::unique_lock<std::mutex> lock(reports_mutex_);
    room_.wait(lock, [this] { return reports_.size() < max_queued_ || stop_.load(); });
    // A stopped cycle's reports are dropped: no one takes them any more, and
    // the scan ends at its next step.
    if (stop_.load()) return;
    was_empty = reports_.empty();
    reports_.push_back(std::move(report));
  }
  if (was_empty && notify_) notify_();
}

void ScanWorker::Sink::LogLine(std::string_view line) {
  worker_.Push(ScanReport{ScanReport::kLog, std::string(line), {}});
}

void ScanWorker::Sink::ClearRows() {
  rows_ = 0;
  worker_.Push(ScanReport{ScanReport::kClearRows, {}, {}});
}

void ScanWorker::Sink::AddRow(const RecordRow& row) {
  ++rows_;
  ScanReport report;
  report.kind = ScanReport::kRow;
  report.row = {std::string(row.caption), std::string(row.location), std::string(row.computer),
                std::string(row.user),    std::string(row.ip),       std::string(row.version)};
  worker_.Push(std::move(report));
}

void ScanWorker::Sink::AddDumpLine(std::string_view line) {
  worker_.Push(ScanReport{ScanReport::kDump, std::string(line), {}});
}

void ScanWorker::Sink::LetOthersRun() {
  if (worker_.stop_.load()) throw ScanStopped{};
}

}  // namespace app::window
