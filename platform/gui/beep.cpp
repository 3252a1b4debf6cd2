/*
 * Hands each beep to the installed recorder or, without one, to Qt, staying silent while no
 * application object exists.
 */
#include "platform/gui/beep.h"

#include <QApplication>
#include <utility>

namespace platform::gui {

namespace {
TBeepRecorder& Recorder() {
  static TBeepRecorder recorder;
  return recorder;
}
}  // namespace

void MessageBeep(uint32_t type) {
  if (Recorder()) {
    Recorder()(type);
    return;
  }
  if (qApp != nullptr) QApplication::beep();
}

TBeepRecorder SetBeepRecorder(TBeepRecorder recorder) { return std::exchange(Recorder(), std::move(recorder)); }

}  // namespace platform::gui
