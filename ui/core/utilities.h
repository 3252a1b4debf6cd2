// Small process-wide facts and conversions of the UI library.
#pragma once

#include <cstdint>
#include <string>

#include "platform/classlib/variant.h"
#include "platform/gui/colors.h"
#include "platform/gui/geometry.h"
#include "platform/gui/thread_hooks.h"

namespace ui::core {

using platform::gui::HHOOK;
using platform::gui::TColor;
using platform::gui::TPoint;

// Installs a thread hook of `hook_id` in `hook`; a hook variable that
// already holds a hook is a programming error: EAssertionFailed
// "Assertion failure (cxClasses, line 1)".
void cxSetHook(HHOOK& hook, int hook_id, platform::gui::HookProc proc);
// Removes a set hook and zeroes the variable; an unset one is left alone.
void cxReleaseHook(HHOOK& hook);

// Locale ids and the locale items this system answers.
enum : uint32_t { LOCALE_USER_DEFAULT = 0x0400, LOCALE_SYSTEM_DEFAULT = 0x0800 };
enum : uint32_t {
  LOCALE_SABBREVLANGNAME = 0x0003,
  LOCALE_SDECIMAL = 0x000E,
  LOCALE_STHOUSAND = 0x000F,
  LOCALE_SCURRENCY = 0x0014,
  LOCALE_SDATE = 0x001D,
  LOCALE_STIME = 0x001E,
  LOCALE_SSHORTDATE = 0x001F,
  LOCALE_SLONGDATE = 0x0020,
  LOCALE_S1159 = 0x0028,
  LOCALE_S2359 = 0x0029,
  LOCALE_SENGLANGUAGE = 0x1001,
  LOCALE_IDEFAULTANSICODEPAGE = 0x1004,
};
// The user's and the system's default locale: English (United States).
inline constexpr uint32_t kDefaultLocale = 1033;
// The text of a locale item, or `default_text` when the locale or the item
// is not available.
std::string GetLocaleInfoString(uint32_t locale, uint32_t lc_type, const std::string& default_text);

// The byte length of the character at 1-based `index` of `s`: 1 inside the
// string (Windows-1252 is single-byte), 0 outside it.
int GetCharByteLength(const std::string& s, int index);

inline TPoint MakePoint(int32_t x, int32_t y) { return {x, y}; }
// floor((a + b) / 2) for any signs, without overflow.
int32_t GetMidpoint(int32_t a, int32_t b);

// The code page of a font charset; 0 (the system code page) for ANSI,
// DEFAULT and any charset not in the table.
uint32_t CharsetToCodePage(uint32_t charset);
// Decodes `length` bytes of `s` (all when negative or longer than `s`) from
// `code_page` (0: the system's, Windows-1252; 65001: UTF-8) to UTF-16.
// Bytes that are not valid in the code page become U+FFFD; an unknown code
// page gives an empty result.
std::u16string AnsiStringToWideString(const std::string& s, uint32_t code_page = 0, int length = -1);

struct TRGBQuad {
  uint8_t rgbBlue = 0;
  uint8_t rgbGreen = 0;
  uint8_t rgbRed = 0;
  uint8_t rgbReserved = 0;
  friend bool operator==(const TRGBQuad&, const TRGBQuad&) = default;
};
TRGBQuad ColorToRGBQuad(TColor color, uint8_t reserved = 0);

// A byte array's bytes as a string; a string as it is; any other value its
// text form (platform::classlib::VarToStr).
std::string VariantToString(const platform::classlib::Variant& value);
inline std::string VarToString(const platform::classlib::Variant& value) { return VariantToString(value); }

void MemoryMove(void* dest, const void* source, size_t count);
void MemoryZero(void* dest, size_t count);

}  // namespace ui::core
