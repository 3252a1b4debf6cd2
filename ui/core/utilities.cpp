/*
 * Small helpers for hooks, locale data, text conversion, colours and memory, independent of each
 * other and without state of their own. Locale questions are answered from the platform's tables,
 * and text conversion uses a built-in Windows-1252 path or an ICU converter. Unknown locales and
 * failed conversions give a default or empty result, not an exception.
 */
#include "ui/core/utilities.h"

#include <unicode/ucnv.h>

#include <cstring>
#include <memory>

#include "platform/classlib/exceptions.h"
#include "platform/cp1252.h"
#include "platform/locale_formats.h"
#include "platform/locale_table.h"

namespace ui::core {

void cxSetHook(HHOOK& hook, int hook_id, platform::gui::HookProc proc) {
  // The variable must be zero on entry: overwriting a live handle would leave its hook installed
  // with nothing to release it by.
  if (hook != 0) throw platform::classlib::EAssertionFailed("Assertion failure", "cxClasses", 1);
  hook = platform::gui::SetWindowsHookEx(hook_id, std::move(proc));
}

void cxReleaseHook(HHOOK& hook) {
  if (hook == 0) return;
  platform::gui::UnhookWindowsHookEx(hook);
  // Zeroing the handle makes a second release do nothing and lets cxSetHook use the variable
  // again.
  hook = 0;
}

std::string GetLocaleInfoString(uint32_t locale, uint32_t lc_type, const std::string& default_text) {
  if (locale == LOCALE_USER_DEFAULT || locale == LOCALE_SYSTEM_DEFAULT) locale = kDefaultLocale;
  const platform::LocaleEntry* entry = platform::FindLocaleEntry(locale);
  if (entry == nullptr) return default_text;
  switch (lc_type) {
    case LOCALE_SABBREVLANGNAME:
      return std::string(entry->abbreviation);
    case LOCALE_SENGLANGUAGE: {
      const std::string_view name = entry->name;
      // Cuts the region off: "English (United States)" gives "English". Without " (" the search
      // yields npos and the whole name is kept.
      return std::string(name.substr(0, name.find(" (")));
    }
    case LOCALE_IDEFAULTANSICODEPAGE:
      return std::to_string(entry->ansi_code_page);
    default:
      break;
  }
  // Reached for items the locale entry does not hold; these need the format facts, which can be
  // absent for a known locale.
  platform::LocaleFormatFacts facts;
  if (!platform::ReadLocaleFormatFacts(locale, facts)) return default_text;
  const std::optional<std::string>* item = nullptr;
  switch (lc_type) {
    case LOCALE_SDECIMAL: item = &facts.decimal_separator; break;
    case LOCALE_STHOUSAND: item = &facts.thousands_separator; break;
    case LOCALE_SCURRENCY: item = &facts.currency_symbol; break;
    case LOCALE_SDATE: item = &facts.date_separator; break;
    case LOCALE_STIME: item = &facts.time_separator; break;
    case LOCALE_SSHORTDATE: item = &facts.short_date_format; break;
    case LOCALE_SLONGDATE: item = &facts.long_date_format; break;
    case LOCALE_S1159: item = &facts.am_text; break;
    case LOCALE_S2359: item = &facts.pm_text; break;
    default: return default_text;
  }
  // An absent item gives the default, but one that is present and empty is returned as empty.
  return item->has_value() ? **item : default_text;
}

int GetCharByteLength(const std::string& s, int index) {
  // The index counts from 1: in "abc", 1 to 3 give 1, while 0 and 4 give 0.
  return index >= 1 && index <= static_cast<int>(s.size()) ? 1 : 0;
}

int32_t GetMidpoint(int32_t a, int32_t b) {
  // The 64-bit sum cannot overflow. Halves round down on both sides of zero: a sum of 3 gives 1,
  // and -3 gives -((3 + 1) / 2) = -2, where plain division would give -1.
  const int64_t sum = int64_t{a} + int64_t{b};
  return static_cast<int32_t>(sum >= 0 ? sum / 2 : -((-sum + 1) / 2));
}

uint32_t CharsetToCodePage(uint32_t charset) {
  switch (charset) {
    case 128: return 932;
    case 129:
    case 130: return 949;
    case 134: return 936;
    case 136: return 950;
    case 161: return 1253;
    case 162: return 1254;
    case 177: return 1255;
    case 178: return 1256;
    case 186: return 1257;
    case 204: return 1251;
    case 222: return 874;
    case 238: return 1250;
    // AnsiStringToWideString reads 0 as Windows-1252, so an unlisted charset converts that way.
    default: return 0;
  }
}

std::u16string AnsiStringToWideString(const std::string& s, uint32_t code_page, int length) {
  size_t n = s.size();
  // `length` counts bytes and can only shorten: 3 of 5 bytes converts 3, while a negative or
  // larger value takes the whole string.
  if (length >= 0 && static_cast<size_t>(length) < n) n = static_cast<size_t>(length);
  if (n == 0) return {};
  if (code_page == 0 || code_page == 1252) {
    std::u16string out(n, u'\0');
    for (size_t i = 0; i < n; ++i) out[i] = platform::Cp1252ToUnicode(static_cast<uint8_t>(s[i]));
    return out;
  }
  const std::string name = code_page == 65001 ? "UTF-8" : "windows-" + std::to_string(code_page);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, void (*)(UConverter*)> converter(ucnv_open(name.c_str(), &status), ucnv_close);
  if (U_FAILURE(status) || !converter) {
    status = U_ZERO_ERROR;
    // A second spelling for ICU: code page 874 is tried as "windows-874", then as "cp874". If both
    // fail the result is empty, as for empty input.
    converter.reset(ucnv_open(("cp" + std::to_string(code_page)).c_str(), &status));
    if (U_FAILURE(status) || !converter) return {};
  }
  // Every byte gives at most one UTF-16 unit here except 4-byte UTF-8
  // sequences, which give two units for four bytes.
  std::u16string out(n + 1, u'\0');
  status = U_ZERO_ERROR;
  const int32_t written = ucnv_toUChars(converter.get(), reinterpret_cast<UChar*>(out.data()),
                                        static_cast<int32_t>(out.size()), s.data(), static_cast<int32_t>(n), &status);
  if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING) return {};
  out.resize(static_cast<size_t>(written));
  return out;
}

TRGBQuad ColorToRGBQuad(TColor color, uint8_t reserved) {
  const platform::gui::COLORREF rgb = platform::gui::ColorToRGB(color);
  // The fields are filled by position in the order blue, green, red, after ColorToRGB has resolved
  // the colour.
  return {platform::gui::GetBValue(rgb), platform::gui::GetGValue(rgb), platform::gui::GetRValue(rgb), reserved};
}

std::string VariantToString(const platform::classlib::Variant& value) {
  if (value.kind() == platform::classlib::Variant::Kind::kByteArray) {
    const auto& bytes = value.AsByteArray().bytes;
    // Bytes are copied one for one, zeros included, without any character conversion.
    return std::string(bytes.begin(), bytes.end());
  }
  return platform::classlib::VarToStr(value);
}

void MemoryMove(void* dest, const void* source, size_t count) {
  // The regions may overlap. A zero count skips the call, so the pointers may then be null.
  if (count != 0) std::memmove(dest, source, count);
}

void MemoryZero(void* dest, size_t count) {
  if (count != 0) std::memset(dest, 0, count);
}

}  // namespace ui::core
