/*
 * Derives the OS flags from version facts and keeps one process-wide set, all false until
 * SetOSVersionFlags stores another.
 */
#include "ui/core/os_flags.h"

namespace ui::core {

namespace {
OSFlags flags;
}

OSFacts PlatformOSFacts() { return OSFacts{}; }

OSFlags ComputeOSFlags(const OSFacts& f) {
  OSFlags o;
  o.IsWin9X = f.platform_id == 1;
  if (o.IsWin9X) {
    o.IsWin95 = f.minor == 0;
    o.IsWin98 = f.minor == 10;
    o.IsWinMe = f.minor == 90;
  }
  o.IsWinNT = f.platform_id == 2;
  if (o.IsWinNT) {
    o.IsWin2K = f.major == 5 && f.minor == 0;
    o.IsWin2KOrLater = f.major >= 5;
    o.IsWinXP = f.major == 5 && f.minor > 0;
    // Excludes 5.0 but admits later majors, so 6.1 sets this while IsWinXP stays false.
    o.IsWinXPOrLater = f.major >= 5 && !o.IsWin2K;
    o.IsWin2KOrXP = o.IsWin2K || o.IsWinXP;
    // Tests the major number alone, so 6.1 sets both this and IsWin7.
    o.IsWinVista = f.major == 6;
    o.IsWinVistaOrLater = f.major >= 6;
    o.IsWin7 = f.major == 6 && f.minor == 1;
  }
  o.IsWin64Bit = f.wow64;
  return o;
}

const OSFlags& OSVersionFlags() { return flags; }
void SetOSVersionFlags(const OSFlags& value) { flags = value; }

}  // namespace ui::core
