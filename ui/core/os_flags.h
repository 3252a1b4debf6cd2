// Operating-system flags of the UI library, set once at start-up from the
// platform's version facts. This system reports the NT family, version 6.1
// (Windows 7), and no 64-bit emulation layer (the probe for it is absent).
#pragma once

#include <cstdint>

namespace ui::core {

struct OSFacts {
  uint32_t platform_id = 2;  // 1: the 9x family, 2: the NT family
  uint32_t major = 6;
  uint32_t minor = 1;
  bool wow64 = false;  // the 64-bit probe exists, succeeds and reports True
};

struct OSFlags {
  bool IsWin9X = false;
  bool IsWin95 = false;
  bool IsWin98 = false;
  bool IsWinMe = false;
  bool IsWinNT = false;
  bool IsWin2K = false;
  bool IsWin2KOrLater = false;
  bool IsWinXP = false;
  bool IsWinXPOrLater = false;
  bool IsWin2KOrXP = false;
  bool IsWinVista = false;
  bool IsWinVistaOrLater = false;
  bool IsWin7 = false;
  bool IsWin64Bit = false;
};

// The facts this platform reports.
OSFacts PlatformOSFacts();
// The flags the facts give.
OSFlags ComputeOSFlags(const OSFacts& facts);
// The process-wide flags (set by the core unit's start-up).
const OSFlags& OSVersionFlags();
void SetOSVersionFlags(const OSFlags& flags);

}  // namespace ui::core
