#include "app/window/application.h"

#include "listview/event_guard.h"

namespace app::window {

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {
  setApplicationName(QStringLiteral("QvDatFix"));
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
