// The application object: a QApplication whose event delivery catches what
// a receiver throws and hands it to the list view's unhandled-exception
// handler (the window shows it as an error box), so no exception crosses the
// Qt event loop even where a handler has no guard of its own.
#pragma once

#include <QApplication>

namespace app::window {

class TApplication : public QApplication {
 public:
  TApplication(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace app::window
