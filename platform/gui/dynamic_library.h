// Optional libraries of the platform that the UI library binds by name at
// run time: "msimg32.dll" ("AlphaBlend", "GradientFill"), "user32.dll"
// ("SetProcessDPIAware", "GetScrollBarInfo"), "dwmapi.dll". None of them
// exists on this platform: LoadLibrary answers 0 and GetProcAddress nullptr,
// so every feature bound this way takes its documented fallback. (The
// visual-style library is an interface of its own: theme_library.h.)
#pragma once

#include <cstdint>
#include <string_view>

namespace platform::gui {

using HMODULE = uintptr_t;  // 0: not loaded

HMODULE LoadLibrary(std::string_view name);
// The entry `name` of a loaded library, nullptr when it has none.
void* GetProcAddress(HMODULE module, std::string_view name);
bool FreeLibrary(HMODULE module);

}  // namespace platform::gui
