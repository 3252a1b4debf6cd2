/*
 * Checks the locale list, locale availability, the per-locale byte order tables and the format
 * settings. The list and the tables are reached through an engine object that each test creates
 * for itself, and the list has to be loaded before names are looked up. The global format settings
 * are static and shared by the whole process, so the test that changes them puts the saved record
 * back. Order is judged by the collation functions, while settings are compared with literal
 * values for locale 0, an unknown id and some well-known locales.
 */
#include "engine/foundation/text/locales.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "engine/foundation/text/collation.h"
#include "engine/foundation/core/data_engine.h"

namespace engine {
namespace {

TEST(LocaleList, AnsiFirstThenLocalesByNameWithThePhoneBook) {
  TDataEngine engine;
  EXPECT_TRUE(engine.Locales().empty());
  engine.LoadLocales();
  engine.LoadLocales();  // a second load replaces the list
  // Taken after both loads and not used once FreeLocales has run, so the reads don't depend on
  // what a reload does to the container.
  const auto& list = engine.Locales();
  ASSERT_GT(list.size(), 100u);
  EXPECT_EQ(list[0]->LocaleID, 0u);
  EXPECT_EQ(list[0]->Name, "ANSI Standard");
  EXPECT_EQ(list[0]->Abbreviation, "ANSI");
  // Starts at 2 because entry 0, the ANSI one, stands outside the name order. Strictly less also
  // rules out two entries with equal names.
  for (size_t i = 2; i < list.size(); ++i) {
    EXPECT_LT(CompareShortText(list[i - 1]->Name, list[i]->Name), 0) << list[i]->Name;
  }
  // Gives list.end() for a missing id, which is why both results are asserted before they are
  // dereferenced.
  auto find = [&](uint32_t id) {
    return std::find_if(list.begin(), list.end(), [id](const auto& l) { return l->LocaleID == id; });
  };
  // 66567 is 0x10407: the German id 1031 (0x0407) with sort id 1 above the low 16 bits.
  const auto phone_book = find(66567);
  const auto germany = find(1031);
  ASSERT_NE(phone_book, list.end());
  ASSERT_NE(germany, list.end());
  EXPECT_EQ((*phone_book)->Name, "German (German Phone Book)");
  EXPECT_EQ((*phone_book)->Abbreviation, "DEP");
  EXPECT_EQ((*germany)->Name, "German (Germany)");
  EXPECT_EQ((*germany)->Abbreviation, "DEU");
  EXPECT_EQ(std::count_if(list.begin(), list.end(), [](const auto& l) { return l->LocaleID == 66567; }), 1);

  EXPECT_EQ(engine.GetLocaleIDByName("ansi standard"), 0u);
  EXPECT_EQ(engine.GetLocaleIDByName("GERMAN (GERMANY)"), 1031u);
  // An unknown name gives 0, which is also the id of the ANSI entry, so a zero result alone
  // doesn't tell a hit from a miss.
  EXPECT_EQ(engine.GetLocaleIDByName("Klingon (Qo'noS)"), 0u);
  EXPECT_TRUE(engine.LocaleNameExists("english (united states)"));
  // The whole name has to match; "English" is only the beginning of one.
  EXPECT_FALSE(engine.LocaleNameExists("English"));

  engine.FreeLocales();
  EXPECT_TRUE(engine.Locales().empty());
}

TEST(LocaleList, Availability) {
  TDataEngine engine;  // no list needed: availability asks the system
  EXPECT_TRUE(engine.IsLocaleAvailable(0));
  EXPECT_TRUE(engine.IsLocaleAvailable(1031));
  EXPECT_TRUE(engine.IsLocaleAvailable(66567));
  EXPECT_FALSE(engine.IsLocaleAvailable(0x1234));
  // Locale 0 is available to the engine but isn't a valid id for this check, so the two calls
  // can't stand in for each other.
  EXPECT_FALSE(IsValidLocaleID(0));
  // In the Windows layout the sublanguage sits above ten bits of primary language: (1 << 10) +
  // 0x0C is 1036.
  EXPECT_TRUE(IsValidLocaleID(MakeLocaleID(MakeLanguageID(0x0C, 1), 0)));  // French (France)
}

// True when codes 0..30 stay in place and the other positions hold distinct codes from 31 up.
// There are 225 such positions and 225 such codes, so with no repeats none can be missing.
bool IsOrderTable(const TSortTable& t) {
  std::vector<bool> seen(256, false);
  for (int k = 0; k < 256; ++k) {
    if (k < 31 && t[k] != k) return false;
    if (k >= 31 && (t[k] < 31 || seen[t[k]])) return false;
    seen[t[k]] = true;
  }
  return true;
}

TEST(LocaleSortTables, EveryLocaleGivesAnOrderedPermutation) {
  TDataEngine engine;
  engine.LoadLocales();
  for (const auto& locale : engine.Locales()) {
    TSortTable t;
    engine.GetSortTable(locale->LocaleID, t);
    ASSERT_TRUE(IsOrderTable(t)) << locale->Name;
    // The first pair compared is positions 31 and 32, the first two whose order the locale
    // decides. Equal neighbours are allowed.
    for (int k = 32; k < 256; ++k) {
      ASSERT_LE(LocaleCharCompare(locale->LocaleID, static_cast<char>(t[k - 1]), static_cast<char>(t[k])), 0)
          << locale->Name << " position " << k;
    }
  }
  TSortTable identity;
  for (int k = 0; k < 256; ++k) identity[k] = static_cast<uint8_t>(k);
  TSortTable t;
  engine.GetSortTable(0, t);
  EXPECT_EQ(t, identity);
  engine.GetSortTable(0x1234, t);  // not listed
  EXPECT_EQ(t, identity);

  engine.GetSortTable(1031, t);
  // The table maps a position to a character code, so a code's rank is the place where it is
  // found. The uint8_t parameter matters: '\xFE' is negative where char is signed and would match
  // no table byte.
  auto position = [&](uint8_t c) { return std::find(t.begin(), t.end(), c) - t.begin(); };
  EXPECT_LT(position('a'), position('b'));
  EXPECT_LT(position('z'), position('\xFE'));  // thorn after z
  EXPECT_LT(position('9'), position('a'));
  engine.GetSortTable(0x041D, t);  // Swedish: a-ring and a-umlaut after z
  EXPECT_GT(position('\xE5'), position('z'));
  EXPECT_GT(position('\xE4'), position('z'));
}

TEST(LocaleSortTables, BuiltOnceWhateverTheThreads) {
  TDataEngine engine;
  engine.LoadLocales();
  TSortTable expected;
  // Built directly, without the engine, to give the threads' results something separate to be
  // compared with.
  BuildSortTable(1036, expected);
  std::vector<TSortTable> tables(4);
  std::vector<std::thread> threads;
  // `i` is captured by value because the loop goes on changing it while threads run. Each thread
  // writes its own element of a vector sized beforehand, so the tables need no lock.
  for (int i = 0; i < 4; ++i) threads.emplace_back([&, i] { engine.GetSortTable(1036, tables[i]); });
  for (auto& th : threads) th.join();
  for (const auto& t : tables) EXPECT_EQ(t, expected);
}

TEST(LocaleSettings, FixedForLocaleZero) {
  TLocaleSettings s;
  TDataEngine engine;
  engine.GetLocaleSettings(0, s);
  EXPECT_EQ(s.CurrencyString, "");
  EXPECT_EQ(s.CurrencyFormat, 0);
  EXPECT_EQ(s.NegCurrFormat, 0);
  EXPECT_EQ(s.ThousandSeparator, ',');
  EXPECT_EQ(s.DecimalSeparator, '.');
  EXPECT_EQ(s.CurrencyDecimals, 2);
  EXPECT_EQ(s.DateSeparator, '-');
  EXPECT_EQ(s.ShortDateFormat, "yyyy-mm-dd");
  EXPECT_EQ(s.LongDateFormat, "dddd, mmmm dd, yyyy");
  EXPECT_EQ(s.TimeSeparator, ':');
  EXPECT_EQ(s.TimeAMString, "AM");
  EXPECT_EQ(s.TimePMString, "PM");
  EXPECT_EQ(s.ShortTimeFormat, "hh:mm");
  EXPECT_EQ(s.LongTimeFormat, "hh:mm:ss");
  // Names are indexed from 0, with January and Sunday first, so 11 and 6 are the last entries.
  EXPECT_EQ(s.ShortMonthNames[0], "Jan");
  EXPECT_EQ(s.LongMonthNames[11], "December");
  EXPECT_EQ(s.ShortDayNames[0], "Sun");
  EXPECT_EQ(s.LongDayNames[6], "Saturday");
}

TEST(LocaleSettings, UnknownLocaleTakesEveryFallBack) {
  TLocaleSettings s;
  GetLocaleSettingsFor(0x1234, s);
  // The fall-backs differ from locale 0's fixed values: "$" instead of no currency, 0 decimals
  // instead of 2, '/' instead of '-'.
  EXPECT_EQ(s.CurrencyString, "$");
  EXPECT_EQ(s.CurrencyFormat, 0);
  EXPECT_EQ(s.NegCurrFormat, 0);
  EXPECT_EQ(s.ThousandSeparator, ',');
  EXPECT_EQ(s.DecimalSeparator, '.');
  EXPECT_EQ(s.CurrencyDecimals, 0);
  EXPECT_EQ(s.DateSeparator, '/');
  EXPECT_EQ(s.ShortDateFormat, "M/d/yyyy");
  EXPECT_EQ(s.LongDateFormat, "dddd, MMMM dd, yyyy");
  EXPECT_EQ(s.TimeSeparator, ':');
  EXPECT_EQ(s.TimeAMString, "AM");
  EXPECT_EQ(s.ShortTimeFormat, "h:mm AMPM");  // no leading zero, 12-hour clock
  EXPECT_EQ(s.LongTimeFormat, "h:mm:ss AMPM");
  EXPECT_EQ(s.LongMonthNames[0], "January");
  EXPECT_EQ(s.LongDayNames[0], "Sunday");
}

TEST(LocaleSettings, FromTheLocale) {
  TLocaleSettings s;
  GetLocaleSettingsFor(1031, s);  // German (Germany)
  // Texts are Windows-1252 bytes: 0x80 is the euro sign, and 0xE4 in the name of March below is
  // a-umlaut.
  EXPECT_EQ(s.CurrencyString, "\x80");
  EXPECT_EQ(s.CurrencyFormat, 3);  // "1 $"
  EXPECT_EQ(s.ThousandSeparator, '.');
  EXPECT_EQ(s.DecimalSeparator, ',');
  EXPECT_EQ(s.CurrencyDecimals, 2);
  EXPECT_EQ(s.DateSeparator, '.');
  EXPECT_EQ(s.ShortDateFormat, "dd.MM.yyyy");
  EXPECT_EQ(s.ShortTimeFormat, "hh:mm");
  EXPECT_EQ(s.LongTimeFormat, "hh:mm:ss");
  EXPECT_EQ(s.LongMonthNames[2], "M\xE4rz");
  EXPECT_EQ(s.LongDayNames[0], "Sonntag");

  // The record still holds the German values, so these checks also show that the call replaces
  // them.
  GetLocaleSettingsFor(1033, s);  // English (United States)
  EXPECT_EQ(s.CurrencyString, "$");
  EXPECT_EQ(s.ShortDateFormat, "M/d/yyyy");
  EXPECT_EQ(s.ShortTimeFormat, "h:mm AMPM");

  GetLocaleSettingsFor(1041, s);  // Japanese: yen without decimals
  EXPECT_EQ(s.CurrencyDecimals, 0);

  // English (Caribbean) names no single country, so no currency: the
  // fall-back, not the generic currency sign.
  GetLocaleSettingsFor(0x2409, s);
  EXPECT_EQ(s.CurrencyString, "$");

  // Russian names have no Windows-1252 form: English ones stand in.
  GetLocaleSettingsFor(1049, s);
  // Only the names fall back; the separator is still the locale's own.
  EXPECT_EQ(s.DecimalSeparator, ',');
  EXPECT_EQ(s.LongMonthNames[0], "January");
}

// Table upgrade saves the process-wide settings, sets a locale's and
// restores them; readers meanwhile see one whole record or the other.
TEST(LocaleSettings, GlobalSettingsSwapWholeAndRestore) {
  TLocaleSettings saved;
  TDataEngine::SaveGlobalLocaleSettings(saved);
  // Holds only if no earlier test in the process has left other settings behind, hence the restore
  // at the end.
  EXPECT_EQ(saved, DefaultFormatSettings());  // locale 0's until set

  TLocaleSettings german = saved;
  german.TwoDigitYearCenturyWindow = 30;
  GetLocaleSettingsFor(1031, german);
  EXPECT_EQ(german.TwoDigitYearCenturyWindow, 30);  // no locale gives a window
  const TLocaleSettings neutral = DefaultFormatSettings();

  std::atomic<bool> torn{false};
  // The global record equals `neutral` before the first swap, so the reader may start at once. It
  // reads `neutral` and `german` by reference, so neither may change until the join.
  std::thread reader([&] {
    TLocaleSettings seen;
    for (int i = 0; i < 2000; ++i) {
      TDataEngine::SaveGlobalLocaleSettings(seen);
      // A mixture, such as the German decimal separator with the neutral date format, equals
      // neither record.
      if (!(seen == neutral) && !(seen == german)) torn = true;
    }
  });
  // The last step, i = 1999, sets `neutral`, so the German record is set once more before the
  // checks below.
  for (int i = 0; i < 2000; ++i) TDataEngine::SetGlobalLocaleSettings(i % 2 == 0 ? german : neutral);
  reader.join();
  EXPECT_FALSE(torn);

  TDataEngine::SetGlobalLocaleSettings(german);
  TLocaleSettings now;
  TDataEngine::SaveGlobalLocaleSettings(now);
  EXPECT_EQ(now.DecimalSeparator, ',');
  EXPECT_EQ(now.ShortDateFormat, "dd.MM.yyyy");
  TDataEngine::SetGlobalLocaleSettings(saved);
  TDataEngine::SaveGlobalLocaleSettings(now);
  EXPECT_EQ(now, saved);
}

}  // namespace
}  // namespace engine
