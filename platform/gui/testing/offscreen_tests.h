// The main of every UI test executable: Qt's offscreen platform is chosen
// before the application object exists, so tests draw and take input
// without a display. Header-only.
#pragma once

#include <QApplication>
#include <QString>

#include <gtest/gtest.h>

namespace platform::gui::testing {

namespace detail {
inline QtMessageHandler default_handler = nullptr;

// The offscreen platform says this for every top-level window it shows.
inline void FilterMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (message.contains(QLatin1String("does not support propagateSizeHints"))) return;
  if (default_handler != nullptr) default_handler(type, context, message);
}
}  // namespace detail

// Runs every test with an application object of type App (QApplication or
// a program's own subclass) alive.
template <typename App = QApplication>
int RunOffscreenTests(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // Texts the tests expect (month names, date orders) are those of the C
  // locale, whatever the machine's language.
  qputenv("LC_ALL", "C");
  detail::default_handler = qInstallMessageHandler(detail::FilterMessages);
  App application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

}  // namespace platform::gui::testing
