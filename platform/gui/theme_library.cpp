/*
 * Holds one process-wide library pointer, null until one is installed, and never deletes it.
 */
#include "platform/gui/theme_library.h"

namespace platform::gui {

namespace {
ThemeLibrary* installed = nullptr;
}

ThemeLibrary* LoadThemeLibrary() { return installed; }

void InstallThemeLibrary(ThemeLibrary* library) { installed = library; }

}  // namespace platform::gui
