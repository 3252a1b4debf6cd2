#include "platform/system_info.h"

#include <gtest/gtest.h>

#include <cctype>
#include <regex>
#include <set>

#include "platform/clock.h"

namespace platform {
namespace {

TEST(SystemInfo, NamesAndGuidsHaveTheirWindowsShape) {
  std::string name = ComputerName();
  EXPECT_LE(name.size(), 15u);
  EXPECT_EQ(name.find('.'), std::string::npos);
  for (char c : name) EXPECT_FALSE(std::islower(static_cast<unsigned char>(c))) << name;

  const std::regex guid("\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}");
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    std::string text = NewGuidText();
    EXPECT_TRUE(std::regex_match(text, guid)) << text;
    EXPECT_TRUE(seen.insert(text).second);
  }

  EXPECT_EQ(TempDirectory().back(), '/');
  EXPECT_EQ(ExecutableDirectory().back(), '/');
  const std::regex ipv4("\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}");
  EXPECT_TRUE(std::regex_match(LocalIPv4Address(), ipv4));
}

TEST(Clock, SystemDateTimeIsDaysSince1899) {
  // 2020-01-01 is day 43831 of the platform's date-time; any run is later.
  EXPECT_GT(SystemDateTime(), 43831.0);
  EXPECT_LT(SystemDateTime(), 43831.0 + 365 * 100);
  EXPECT_NEAR(LocalDateTime(), SystemDateTime(), 1.0);  // within a day of UTC
}

}  // namespace
}  // namespace platform
