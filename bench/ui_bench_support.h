// Set-up shared by the UI benchmarks: the Qt application they paint under
// and the painters of the looks they compare.
#pragma once

#include <QApplication>

#include "ui/core/painters.h"
#include "ui/core/units.h"

namespace bench {

// Creates the process's QApplication, once, and starts the UI library's
// units (screen metrics) once. The platform is the offscreen one unless
// QT_QPA_PLATFORM names another (xcb under Xvfb, to measure a real window).
inline void EnsureApplication() {
  if (QGuiApplication::instance() == nullptr) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "qvd_bench";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
  }
  static bool started = [] {
    ui::core::StartUnits();
    return true;
  }();
  (void)started;
}

// The painter of look `index`: 0 standard, 1 flat, 2 ultra flat, 3 Office
// 2003, 4 Windows XP; any other index the base painter.
inline const ui::core::TcxCustomLookAndFeelPainter* LookPainter(int64_t index) {
  using namespace ui::core;
  switch (index) {
    case 0:
      return TcxStandardLookAndFeelPainter::Instance();
    case 1:
      return TcxFlatLookAndFeelPainter::Instance();
    case 2:
      return TcxUltraFlatLookAndFeelPainter::Instance();
    case 3:
      return TcxOffice11LookAndFeelPainter::Instance();
    case 4:
      return TcxWinXPLookAndFeelPainter::Instance();
    default:
      return TcxCustomLookAndFeelPainter::Instance();
  }
}

}  // namespace bench
