// The engine's locales: the entries of the engine object's locale list
// (`TDataLocale`), their character order tables, the format settings a
// locale gives (`TLocaleSettings`, format_settings.h) and the test of a
// locale id.
//
// Locale 0, "ANSI Standard", is the engine's own neutral locale: byte order,
// an identity order table and fixed format settings. Every other id is a
// Windows locale id (LCID); the locales the system knows are those of its
// compiled locale table (platform/locale_table.h).
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>

#include "engine/foundation/text/format_settings.h"

namespace engine {

// A locale's character order: position k holds the character that comes
// k-th. Positions 0..30 always hold their own code; 31..255 hold the codes
// 31..255, each once, in the locale's order (case significant, accents
// not). Equal characters keep the order the engine's list quicksort leaves.
using TSortTable = std::array<uint8_t, 256>;

// The order table of a locale, computed (the identity for locale 0).
void BuildSortTable(uint32_t locale, TSortTable& table);

// True when the system knows the locale id (its locale table holds it,
// alternate sort orders such as German phone-book order included). Locale 0
// is the engine's own, not a system locale: false.
bool IsValidLocaleID(uint32_t locale);

// Fills the locale fields of `settings` for `locale` (the two-digit-year
// window is left as it is). Locale 0 gives fixed settings (ISO dates
// "yyyy-mm-dd", 24-hour "hh:mm", "," and ".", English names, no currency
// symbol). Any other id takes each value the locale gives and, where it
// gives none (or a value with no Windows-1252 form), the fall-back: "$",
// formats 0 and 0, ",", ".", 0 decimals, "/", "M/d/yyyy",
// "dddd, MMMM dd, yyyy", ":", "AM", "PM", English names. The time formats
// are the hour ("hh" when the locale writes a leading zero, else "h"),
// ":mm" (short) or ":mm:ss" (long), then " AMPM" unless the locale uses the
// 24-hour clock.
void GetLocaleSettingsFor(uint32_t locale, TLocaleSettings& settings);

// One entry of the engine object's locale list. The creator fills the id,
// name and abbreviation (short strings) before the first use.
class TDataLocale {
 public:
  TDataLocale() = default;
  TDataLocale(const TDataLocale&) = delete;
  TDataLocale& operator=(const TDataLocale&) = delete;

  uint32_t LocaleID = 0;
  std::string Name;          // the language name, e.g. "German (Germany)"
  std::string Abbreviation;  // e.g. "DEU"

  // Builds the order table on first use (once, whatever the threads) and
  // copies it out.
  void GetSortTable(TSortTable& table) const;

 private:
  mutable std::once_flag built_;
  mutable TSortTable table_{};
};

}  // namespace engine
