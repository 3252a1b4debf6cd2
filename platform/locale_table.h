// The compiled table of locales the system knows, numbered as Windows
// numbers them (LCIDs: sort id << 16 | sub-language << 10 | primary
// language). Each entry carries the English language name and the
// three-letter abbreviation the system shows (Windows-1252 text, fixed here so
// that they never change with the ICU version), the locale's ANSI code page
// (0 for locales whose text has no 8-bit code page) and the ICU locale that
// serves its collation, case mapping and format settings.
//
// Alternate sort orders (such as German phone-book order, 0x10407) are valid
// locale ids but are not among the locales a listing enumerates.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace platform {

struct LocaleEntry {
  uint32_t lcid;
  std::string_view name;          // e.g. "German (Germany)"
  std::string_view abbreviation;  // e.g. "DEU"
  uint16_t ansi_code_page;        // e.g. 1252
  const char* icu_name;           // e.g. "de_DE", "es_ES@collation=traditional"
  bool alternate_sort;            // not enumerated
};

// Every entry, in ascending LCID order.
std::span<const LocaleEntry> LocaleTable();

// The position of `lcid` in LocaleTable(), or -1 when it is not there.
int LocaleTableIndex(uint32_t lcid);

// The entry of `lcid`, or null.
const LocaleEntry* FindLocaleEntry(uint32_t lcid);

}  // namespace platform
