// The cleaner's headless core: what the main window's handlers do, with the
// window's state that is not drawing. The window owns one Cleaner, forwards
// each handler to it, and shows what the sink, the dialogs and the state
// accessors tell it. Everything runs on the GUI thread; handlers may run
// inside one another wherever the sink lets others run.
//
// Order of start-up (FormCreate): the scan interval is set first, so that a
// failure further on (an unreadable list file, a registry value of the wrong
// type; both raised to the caller) leaves the scan timer at the chosen
// interval. Then the repository list is loaded from its file, or, when that
// gives nothing, from the agent's "Cmd" registry value (not saved).
//
// Add and Delete change the list file under its lock, as one step with
// other instances of the tool on the same file (UpdateRepositoryFile), and
// the list then shows the file as written.
//
// The scan cycle walks the repositories checked at its start (a snapshot of
// their roots), each with its log share and then its command share; a cycle
// that comes while one runs does nothing. Entries deleted or unchecked
// meanwhile are not visited; the others are, whatever moved in the list.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/data_file_scan.h"
#include "app/database_cleanup.h"
#include "app/dialogs.h"
#include "app/force_empty.h"
#include "app/free_slots.h"
#include "app/repository_list.h"
#include "app/scan_sink.h"

namespace app {

struct CleanerOptions {
  std::string list_file = RepositoryListPath();
  DataFileScan::TickSource ticks = nullptr;  // the platform's tick counter
  // How long Add and Delete wait for another instance's lock on the list
  // file before they refuse (UpdateRepositoryFile).
  int list_lock_wait_ms = kRepositoryLockWaitMs;
};

// One scan cycle over `roots`, a snapshot taken when the cycle starts: for
// each root that `wanted` (when given) still accepts right before its visit,
// the rows are cleared, then the log share and the command share are
// scanned, each followed by LetOthersRun. A window that scans on a worker
// thread runs its cycles through this with its own DataFileScan. Returns
// the failures of the files whose scan did not run to its end
// (DataFileScan::failure()), in order: the cycle then ended with an error.
// Each failure is also appended to `*gathered` (when given) as it happens,
// so those of a cycle that an exception ends are not lost with it.
std::vector<std::string> ScanRepositories(const std::vector<std::string>& roots, DataFileScan& scan, ScanSink& sink,
                                          const std::function<bool(const std::string& root)>& wanted = {},
                                          std::vector<std::string>* gathered = nullptr);

class Cleaner {
 public:
  static constexpr uint32_t kStoredTimerInterval = 1000;  // ms, before start-up sets it
  static constexpr int kMinScanSeconds = 10;

  Cleaner(ScanSink& sink, Dialogs& dialogs, CleanerOptions options = {});

  void FormCreate(double scan_interval_seconds);
  // The interval editor changed: the seconds times 1000, rounded to whole
  // milliseconds and held between 10,000 and the longest interval a Qt
  // timer takes (2,147,483,647); a value that is no number counts as 10 s.
  void ScanIntervalChanged(double seconds);
  uint32_t scan_interval_ms() const { return scan_interval_ms_; }

  // The scan timer's tick.
  void ScanTimerTick();
  bool scan_busy() const { return scan_busy_; }

  void AddRepositoryClick();
  void DeleteRepositoryClick();
  void ForceEmptyClick(bool down);
  void ForceEmptyTick();
  void ReviewRecordsClick();
  // "Clear Database Faulty Entries" (database_cleanup.h).
  void ClearDatabaseClick() { database_cleanup_.Click(); }
  DatabaseCleanup& database_cleanup() { return database_cleanup_; }

  RepositoryList& repositories() { return repositories_; }
  const ForceEmpty& force_empty() const { return force_empty_; }
  const FreeSlots& free_slots() const { return free_slots_; }
  const std::string& last_repository_input() const { return last_repository_input_; }

 private:
  // Applies `change` to the list file as it is now (UpdateRepositoryFile)
  // and shows what was written: changes of other instances appear too.
  // When the file is not written the list stays as it was.
  void UpdateList(const std::function<void(std::vector<std::string>&)>& change);

  ScanSink& sink_;
  Dialogs& dialogs_;
  CleanerOptions options_;
  RepositoryList repositories_;
  FreeSlots free_slots_;
  std::unique_ptr<DataFileScan> scan_;
  ForceEmpty force_empty_;
  DatabaseCleanup database_cleanup_;
  uint32_t scan_interval_ms_ = kStoredTimerInterval;
  bool scan_busy_ = false;
  std::string last_repository_input_;
};

}  // namespace app
