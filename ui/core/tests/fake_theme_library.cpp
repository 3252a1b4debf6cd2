/*
 * Both ends of the scope change the library between stopping and restarting the theme units, then
 * refresh the colours from the result.
 */
#include "ui/core/tests/fake_theme_library.h"

#include "ui/core/office11.h"

namespace ui::core::testing {

ThemeScope::ThemeScope(FakeThemeLibrary* fake) {
  StopThemeUnits();
  platform::gui::InstallThemeLibrary(fake);
  StartThemeUnits();
  Office11ColorsRefresh();
}

ThemeScope::~ThemeScope() {
  StopThemeUnits();
  platform::gui::InstallThemeLibrary(nullptr);
  StartThemeUnits();
  Office11ColorsRefresh();
}

}  // namespace ui::core::testing
