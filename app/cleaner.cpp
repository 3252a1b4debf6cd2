/*
 * Carries out the main window's actions on one shared repository list: loading it, changing it,
 * and scanning the checked entries. Changes by the user go to the list file first and reach the
 * list in memory through UpdateList. A scan cycle works on copied roots and hands control back
 * between shares, so other handlers can run in the middle of it. For that reason handlers copy
 * what they need and test the list again after a dialog or a pause.
 */
#include "app/cleaner.h"

#include "app/open_failure.h"

#include <algorithm>
#include <cmath>

#include "app/cfg_registry.h"
#include "app/qv_file_api.h"
#include "app/record_review.h"
#include "app/shared_tolm.h"

namespace app {

// Members are built in the order the class declares them, not in the order written here. sink_,
// options_ and free_slots_ must stay declared before scan_, whose construction uses them; the
// ticks are read from options_ because the parameter has been moved from by then.
Cleaner::Cleaner(ScanSink& sink, Dialogs& dialogs, CleanerOptions options)
    : sink_(sink),
      dialogs_(dialogs),
      options_(std::move(options)),
      scan_(std::make_unique<DataFileScan>(sink_, free_slots_, options_.ticks)),
      database_cleanup_(dialogs) {}

void Cleaner::FormCreate(double scan_interval_seconds) {
  ScanIntervalChanged(scan_interval_seconds);
  free_slots_.clear();
  repositories_.Clear();
  if (FileExists(options_.list_file)) {
    for (std::string& root : LoadRepositoryFile(options_.list_file)) repositories_.Append(std::move(root));
  }
  // This also covers a list file that exists but holds no entries. The Cmd value is read from the
  // Client key, and a value that is not text throws out of here.
  if (repositories_.empty()) {
    const std::string cmd = CfgRegistryValue(true, true, "Cmd");
    if (!cmd.empty()) repositories_.Append(RepositoryRootFromCmd(cmd));
  }
}

void Cleaner::ScanIntervalChanged(double seconds) {
  constexpr double kMinMs = kMinScanSeconds * 1000.0;
  constexpr double kMaxMs = 2147483647.0;
  // The limits are applied while the value is still a double, since converting one that does not
  // fit uint32_t is undefined. For example, 12.3456 s gives 12346 ms, 5 s is raised to 10000, and
  // 3,000,000 s is held at 2147483647.
  const double ms = std::round(seconds * 1000.0);
  // NaN fails both comparisons and lands on the minimum.
  scan_interval_ms_ = static_cast<uint32_t>(ms >= kMinMs ? (ms <= kMaxMs ? ms : kMaxMs) : kMinMs);
}

std::vector<std::string> ScanRepositories(const std::vector<std::string>& roots, DataFileScan& scan, ScanSink& sink,
                                          const std::function<bool(const std::string& root)>& wanted,
                                          std::vector<std::string>* gathered) {
  std::vector<std::string> failures;
  for (const std::string& root : roots) {
    // Asked anew for each root, because handlers run by LetOthersRun during an earlier visit may
    // have changed the answer.
    if (wanted && !wanted(root)) continue;
    sink.ClearRows();
    for (const std::string& dir : {LogShareDir(root), CmdShareDir(root)}) {
      // A failed share does not end the cycle; the next share and the remaining roots are still
      // scanned. The failure is stored before LetOthersRun, so an exception from a handler there
      // cannot lose it from `gathered`.
      if (!scan.ScanDatFile(dir)) {
        failures.push_back(scan.failure());
        if (gathered != nullptr) gathered->push_back(scan.failure());
      }
      sink.LetOthersRun();
    }
  }
  return failures;
}

void Cleaner::ScanTimerTick() {
  // LetOthersRun can deliver the next tick while this cycle is still on the stack; that inner tick
  // must not start a second scan with the same scan_.
  if (scan_busy_) return;
  scan_busy_ = true;
  // Clears the flag on every way out, exceptions included. Were it left set, every later tick
  // would return at the test above and scanning would stop for good.
  struct Release {
    bool& busy;
    ~Release() { busy = false; }
  } release{scan_busy_};

  std::vector<std::string> roots;
  for (size_t i = 0; i < repositories_.size(); ++i) {
    if (repositories_[i].checked) roots.push_back(repositories_[i].root);
  }
  // Handlers that ran meanwhile may have moved, deleted or unchecked entries.
  auto still_checked = [this](const std::string& root) {
    for (size_t i = 0; i < repositories_.size(); ++i) {
      if (repositories_[i].checked && repositories_[i].root == root) return true;
    }
    return false;
  };
  ScanRepositories(roots, *scan_, sink_, still_checked);
}

void Cleaner::AddRepositoryClick() {
  std::string text = last_repository_input_;
  if (!dialogs_.InputQuery(kAddRepositoryCaption, kAddRepositoryPrompt, &text)) return;
  // Stored before the checks below, so a refused root is still there to correct at the next
  // prompt; cancelling keeps the earlier text.
  last_repository_input_ = std::string(TrimBlanks(text));
  const std::string& root = last_repository_input_;
  if (root.empty()) return;
  if (repositories_.Contains(root)) {
    ShowMessageBox(dialogs_, kErrorCaption, root + std::string(kAlreadyListedSuffix));
    return;
  }
  if (!IsRepositoryRoot(root)) {
    // Beside the refusal: where the data file was looked for on this
    // machine, and the first folder on the way that is missing.
    const std::string data_file = LogShareDataFile(root);
    const std::string missing = MissingFolder(data_file);
    std::string where = "\rLooked for " + PathAndLocal(data_file);
    where += missing.empty() ? "." : "; the folder " + PathAndLocal(missing) + " does not exist.";
    ShowMessageBox(dialogs_, kErrorCaption, root + std::string(kNotARepositorySuffix) + where);
    return;
  }
  UpdateList([&root](std::vector<std::string>& roots) {
    // Filling a RepositoryList applies the same Contains test to the file's roots as was applied
    // above to the list in memory.
    RepositoryList listed;  // what the file holds now: another instance may have added the root
    for (const std::string& r : roots) listed.Append(r);
    if (!listed.Contains(root)) roots.push_back(root);
  });
}

void Cleaner::DeleteRepositoryClick() {
  const int selected = repositories_.selected();
  if (selected == RepositoryList::kNoSelection) return;
  if (!Confirm(dialogs_, kDeleteRepositoryQuestion, true)) return;
  // The confirmation let other handlers run; delete what is selected now.
  if (repositories_.selected() != selected) return;
  // The root is looked up by its text inside the change, because its index here need not match its
  // place in the file as it stands now.
  const std::string root = repositories_[static_cast<size_t>(selected)].root;
  UpdateList([&root](std::vector<std::string>& roots) {
    // Gone already when another instance deleted it.
    const auto at = std::find(roots.begin(), roots.end(), root);
    if (at != roots.end()) roots.erase(at);
  });
  repositories_.Select(RepositoryList::kNoSelection);
}

void Cleaner::ForceEmptyClick(bool down) {
  force_empty_.ButtonClick(down, repositories_, dialogs_, [this] { sink_.LetOthersRun(); });
}

void Cleaner::ForceEmptyTick() {
  force_empty_.Tick(repositories_, dialogs_, [this] { sink_.LetOthersRun(); });
}

void Cleaner::ReviewRecordsClick() {
  const std::string* root = repositories_.SelectedRoot();
  if (root == nullptr) return;
  // Copied because the review is given the sink: a handler run meanwhile could change the list
  // that the pointer came from.
  const std::string copy = *root;
  ReviewRecords(copy, sink_);
}

void Cleaner::UpdateList(const std::function<void(std::vector<std::string>&)>& change) {
  // Replace is reached only when UpdateRepositoryFile returns, so an exception from it leaves the
  // list in memory untouched.
  repositories_.Replace(UpdateRepositoryFile(options_.list_file, repositories_.Roots(), change, options_.list_lock_wait_ms));
}

}  // namespace app
