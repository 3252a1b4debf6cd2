// The window tests draw and take input without a display: Qt's offscreen
// platform is chosen before the application object exists.
#include <QApplication>

#include <gtest/gtest.h>

#include "app/window/application.h"

namespace {

QtMessageHandler default_handler = nullptr;

// The offscreen platform says this for every top-level window it shows.
void FilterMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (message.contains(QLatin1String("does not support propagateSizeHints"))) return;
  if (default_handler != nullptr) default_handler(type, context, message);
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  default_handler = qInstallMessageHandler(FilterMessages);
  app::window::TApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
