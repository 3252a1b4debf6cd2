/*
 * Runs the window tests with TApplication as their application, the editor units being started
 * before the first test and stopped after the last.
 */
#include "app/window/application.h"
#include "platform/gui/testing/offscreen_tests.h"
#include "ui/editors/units.h"

namespace {
class Units : public ::testing::Environment {
 public:
  void SetUp() override { ui::editors::StartEditorUnits(); }
  void TearDown() override { ui::editors::StopEditorUnits(); }
};
}  // namespace

int main(int argc, char** argv) {
  ::testing::AddGlobalTestEnvironment(new Units);
  return platform::gui::testing::RunOffscreenTests<app::window::TApplication>(argc, argv);
}
