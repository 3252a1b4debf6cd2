/*
 * Walks the whole locale table to check each entry's form and that lookup by id leads back to it,
 * then tries two absent ids and one known entry.
 */
#include "platform/locale_table.h"

#include <gtest/gtest.h>
#include <unicode/locid.h>

#include <string>

namespace platform {
namespace {

TEST(LocaleTable, EntriesAreWellFormedAndFoundByID) {
  const auto table = LocaleTable();
  ASSERT_GT(table.size(), 100u);
  for (size_t i = 0; i < table.size(); ++i) {
    const LocaleEntry& e = table[i];
    SCOPED_TRACE(std::string(e.name));
    if (i > 0) {
      EXPECT_LT(table[i - 1].lcid, e.lcid);  // ascending, no id twice
    }
    EXPECT_FALSE(e.name.empty());
    ASSERT_EQ(e.abbreviation.size(), 3u);
    for (char c : e.abbreviation) EXPECT_TRUE(c >= 'A' && c <= 'Z');
    // Only alternate sort orders carry a sort id.
    EXPECT_EQ(e.alternate_sort, (e.lcid >> 16) != 0);
    EXPECT_FALSE(icu::Locale(e.icu_name).isBogus());
    EXPECT_EQ(LocaleTableIndex(e.lcid), static_cast<int>(i));
    // Compares addresses, not contents: the lookup must return the element in the very storage
    // that `table` refers to, not an equal copy.
    EXPECT_EQ(FindLocaleEntry(e.lcid), &table[i]);
  }
  EXPECT_EQ(LocaleTableIndex(0), -1);
  EXPECT_EQ(FindLocaleEntry(0x1234), nullptr);
  const LocaleEntry* german = FindLocaleEntry(0x0407);
  // Fatal, because the lines below dereference the pointer.
  ASSERT_NE(german, nullptr);
  EXPECT_EQ(german->name, "German (Germany)");
  EXPECT_EQ(german->abbreviation, "DEU");
  EXPECT_EQ(german->ansi_code_page, 1252);
}

}  // namespace
}  // namespace platform
