#include "app/window/application.h"
#include "platform/gui/testing/offscreen_tests.h"

int main(int argc, char** argv) {
  return platform::gui::testing::RunOffscreenTests<app::window::TApplication>(argc, argv);
}
