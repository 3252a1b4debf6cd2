/*
 * Counts starts and stops; only when counter.Stop() returns true are message windows released,
 * then the screen context, then the stock fonts.
 */
#include "platform/gui/gui_unit.h"

#include "platform/gui/device_context.h"
#include "platform/gui/gdi_objects.h"
#include "platform/gui/message_window.h"
#include "platform/unit_counter.h"

namespace platform::gui {

namespace {
UnitCounter counter;
}

void StartGuiUnit() { counter.Start(); }

void StopGuiUnit() {
  if (!counter.Stop()) return;
  ReleaseMessageWindows();
  ReleaseScreenDC();
  ReleaseStockFonts();
}

}  // namespace platform::gui
