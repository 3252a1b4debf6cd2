/*
 * Stateless stubs that ignore the names they are given and hold nothing to release.
 */
#include "platform/gui/dynamic_library.h"

namespace platform::gui {

HMODULE LoadLibrary(std::string_view) { return 0; }

void* GetProcAddress(HMODULE, std::string_view) { return nullptr; }

bool FreeLibrary(HMODULE module) { return module != 0; }

}  // namespace platform::gui
