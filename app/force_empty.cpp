/*
 * Empties the selected repository's data file once per tick while the button is down, and releases
 * the button when the countdown runs out.
 */
#include "app/force_empty.h"

#include <cstdio>

#include "app/path_guard.h"
#include "app/qv_file_api.h"

namespace app {

bool EmptyDataFile(std::string_view path) {
  PathGuard guard(path);
  if (!guard.held()) return false;
  SetFileMode(kCleanerFileMode);
  TQvFile file;
  AssignFile(file, path);
  // The steps stop at the first failure, but the close and IOResult below run either way.
  const bool emptied = Reset(file, 1) && Seek(file, 0) && Truncate(file);
  CloseFile(file);
  IOResult();
  return emptied;
}

void ForceEmpty::ButtonClick(bool down, const RepositoryList& list, Dialogs& dialogs, const Pump& pump) {
  down_ = down;
  // A press without a selected repository is turned back into a release, so the reset below runs
  // too.
  if (down_ && (list.empty() || list.SelectedRoot() == nullptr)) {
    down_ = false;
    if (pump) pump();
    ShowMessageBox(dialogs, kErrorCaption, kSelectRepositoryFirst);
  }
  if (!down_) {
    caption_ = std::string(kForceEmptyCaption);
    countdown_ = kReleaseSeconds;
    tool_bar_red_ = false;
    list_enabled_ = true;
  }
}

std::string ForceEmpty::CountdownCaption(int seconds) {
  char text[64];
  std::snprintf(text, sizeof text, "File release in %d sec...", seconds);
  return text;
}

void ForceEmpty::Tick(const RepositoryList& list, Dialogs& dialogs, const Pump& pump) {
  if (!down_) return;
  caption_ = CountdownCaption(countdown_);
  tool_bar_red_ = true;
  list_enabled_ = false;
  if (pump) pump();
  if (!down_) return;  // released while messages ran: the release has reset everything

  if (const std::string* root = list.SelectedRoot()) {
    // A failed attempt leaves countdown_ unchanged, so the next tick shows the same seconds and
    // tries again.
    if (!EmptyDataFile(LogShareDataFile(*root))) return;  // this tick does not count
  }
  if (--countdown_ <= 0) ButtonClick(false, list, dialogs, pump);
}

}  // namespace app
