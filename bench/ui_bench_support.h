// Set-up shared by the UI benchmarks: the Qt application they paint under.
#pragma once

#include <QApplication>

#include "ui/core/units.h"

namespace bench {

// Creates the process's QApplication on the offscreen platform, once, and
// starts the UI library's units (screen metrics) once.
inline void EnsureApplication() {
  if (QGuiApplication::instance() == nullptr) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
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

}  // namespace bench
