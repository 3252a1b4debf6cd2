// The engine object's locale list and the locale services it offers.
#include <span>

#include "engine/foundation/text/collation.h"
#include "engine/foundation/core/data_engine.h"
#include "platform/locale_table.h"
#include "platform/quick_sort.h"

namespace engine {

namespace {

constexpr uint32_t kGermanPhoneBookID = 66567;  // German (Germany) with sort id 1

}  // namespace

// Rebuilds the whole list: frees the old one, adds entries from the platform table, sorts them by
// name and only then puts the ANSI entry in front.
void TDataEngine::LoadLocales() {
  FreeLocales();
  auto add = [this](uint32_t id, std::string_view name, std::string_view abbreviation) {
    auto locale = std::make_unique<TDataLocale>();
    locale->LocaleID = id;
    // The name and the abbreviation are cut to the short-string limit, so later name lookups
    // compare against the cut form.
    locale->Name = std::string(name.substr(0, kMaxShortStringLength));
    locale->Abbreviation = std::string(abbreviation.substr(0, kMaxShortStringLength));
    locales_.push_back(std::move(locale));
  };
  for (const platform::LocaleEntry& entry : platform::LocaleTable()) {
    if (entry.alternate_sort || entry.abbreviation.empty()) continue;
    // Only the low 16 bits, the language identifier, are kept; a sort id in the higher bits is
    // dropped.
    const uint32_t id = entry.lcid & 0xFFFF;
    add(id, entry.name, entry.abbreviation);
    const uint16_t language = static_cast<uint16_t>(id);
    // Language 7 with sublanguage 1 is 0x0407 (1031). The phone book id is 0x10407, which is 65536
    // + 1031 = 66567. Since alternate sorts are skipped above, this is where it enters the list.
    if (PrimaryLanguageID(language) == 7 && SubLanguageID(language) == 1)
      add(kGermanPhoneBookID, "German (German Phone Book)", "DEP");
  }
  platform::QuickSort(std::span<std::unique_ptr<TDataLocale>>(locales_),
            [](const std::unique_ptr<TDataLocale>& a, const std::unique_ptr<TDataLocale>& b) {
              return CompareShortText(a->Name, b->Name);
            });
  auto ansi = std::make_unique<TDataLocale>();
  ansi->LocaleID = 0;
  ansi->Name = "ANSI Standard";
  ansi->Abbreviation = "ANSI";
  // Inserted after the sort, so it stays first whatever the other names are.
  locales_.insert(locales_.begin(), std::move(ansi));
}

void TDataEngine::FreeLocales() {
  while (!locales_.empty()) locales_.pop_back();
}

// Asks about the id itself, not the loaded list, and accepts 0 (ANSI) without a check.
bool TDataEngine::IsLocaleAvailable(uint32_t id) const { return id == 0 || IsValidLocaleID(id); }

bool TDataEngine::LocaleNameExists(std::string_view name) const {
  for (const auto& locale : locales_)
    if (CompareShortText(locale->Name, name) == 0) return true;
  return false;
}

uint32_t TDataEngine::GetLocaleIDByName(std::string_view name) const {
  for (const auto& locale : locales_)
    if (CompareShortText(locale->Name, name) == 0) return locale->LocaleID;
  // An unknown name gives 0, which is also the ANSI entry's id; LocaleNameExists tells the two
  // apart.
  return 0;
}

void TDataEngine::GetSortTable(uint32_t id, TSortTable& table) const {
  // The table is filled for locale 0 first, so an id that is not in the list still leaves the
  // caller with a usable table.
  BuildSortTable(0, table);
  for (const auto& locale : locales_) {
    if (locale->LocaleID == id) {
      locale->GetSortTable(table);
      return;
    }
  }
}

void TDataEngine::GetLocaleSettings(uint32_t id, TLocaleSettings& settings) const {
  GetLocaleSettingsFor(id, settings);
}

void TDataEngine::SaveGlobalLocaleSettings(TLocaleSettings& settings) { GetGlobalFormatSettings(settings); }

void TDataEngine::SetGlobalLocaleSettings(const TLocaleSettings& settings) { SetGlobalFormatSettings(settings); }

}  // namespace engine
