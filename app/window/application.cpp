#include "app/window/application.h"

#include "app/log_writers.h"
#include "engine/foundation/errors/diagnostic_hook.h"
#include "listview/event_guard.h"

namespace app::window {

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {
  setApplicationName(QStringLiteral("QvDatFix"));
  // Exceptions the engine swallows go to the maker's shared log writer.
  engine::SetDiagnosticHook(&app::AssertLogHook);
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    listview::HandleCurrentException();
    return false;
  }
}

}  // namespace app::window
