// "Force empty Dat file.": holds the selected repository's log-share data
// file empty for 300 seconds, emptying it on every tick of a one-second timer.
//
// States: up (at rest: countdown 300, caption "Force empty Dat file.", list
// enabled, normal tool-bar colour) and down (counting: caption "File release
// in %d sec...", list disabled, tool bar red). A press with no selected
// repository goes straight back up with an "Error" box. Each tick while down
// opens root + "\Vh_Log$\TolmData.dat" and cuts it to 0 bytes; only a tick
// that emptied the file counts down (a file that cannot be opened, or that
// the scan is working on, leaves the countdown where it is). When the
// countdown reaches 0 the button goes up by itself.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "app/dialogs.h"
#include "app/repository_list.h"

namespace app {

inline constexpr std::string_view kForceEmptyCaption = "Force empty Dat file.";

// Cuts `path` to 0 bytes under its PathGuard; false when it could not be
// opened, the guard is held elsewhere, or the cut failed.
bool EmptyDataFile(std::string_view path);

class ForceEmpty {
 public:
  static constexpr int kReleaseSeconds = 300;
  using Pump = std::function<void()>;

  // The button's caption while counting: "File release in %d sec...".
  static std::string CountdownCaption(int seconds);

  // The button was pressed (`down`) or released.
  void ButtonClick(bool down, const RepositoryList& list, Dialogs& dialogs, const Pump& pump);
  // One tick of the one-second timer.
  void Tick(const RepositoryList& list, Dialogs& dialogs, const Pump& pump);

  bool down() const { return down_; }
  int countdown() const { return countdown_; }
  const std::string& caption() const { return caption_; }
  bool list_enabled() const { return list_enabled_; }
  bool tool_bar_red() const { return tool_bar_red_; }

 private:
  bool down_ = false;
  int countdown_ = kReleaseSeconds;
  std::string caption_{kForceEmptyCaption};
  bool list_enabled_ = true;
  bool tool_bar_red_ = false;
};

}  // namespace app
