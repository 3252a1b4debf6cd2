/*
 * Runs the GUI tests offscreen, with the GUI unit started before the first test and stopped after
 * the last.
 */
#include "platform/gui/gui_unit.h"
#include "platform/gui/testing/offscreen_tests.h"

namespace {
class GuiUnit : public ::testing::Environment {
 public:
  void SetUp() override { platform::gui::StartGuiUnit(); }
  void TearDown() override { platform::gui::StopGuiUnit(); }
};
}  // namespace

int main(int argc, char** argv) {
  ::testing::AddGlobalTestEnvironment(new GuiUnit);
  return platform::gui::testing::RunOffscreenTests(argc, argv);
}
