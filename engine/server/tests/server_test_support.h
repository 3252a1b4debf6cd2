// Helpers shared by the server tests: stores filled with every record kind,
// comparison through the stored body, and hex fixtures.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/server/config/config_file.h"
#include "engine/server/config/config_records.h"

namespace engine::server_test {

// Supplies test data in two forms: raw bytes parsed from hex text, and a filled configuration
// store with a way to turn it into bytes. FromHex pairs digits by holding the first in high until
// the second arrives, so "1f" gives 1 << 4 | 15 = 31. Only 0-9 and lowercase a-f count; spaces and
// other characters are skipped, even between the two digits of a byte, and a last digit without a
// partner adds nothing.
inline std::vector<uint8_t> FromHex(std::string_view hex) {
  std::vector<uint8_t> bytes;
  int high = -1;
  for (char c : hex) {
    int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (v < 0) continue;
    if (high < 0) {
      high = v;
    } else {
      bytes.push_back(static_cast<uint8_t>(high << 4 | v));
      high = -1;
    }
  }
  return bytes;
}

// A store holding every record kind, names in mixed case so the
// case-ignoring order shows.
inline TConfigurationData FullData() {
  TConfigurationData data;
  data.AllowedAddresses = {"192.168.*", "127.0.0.1"};
  data.BlockedAddresses = {"192.168.0.66"};
  data.DenyLogins = true;
  data.MaxConnections = 17;
  data.ConnectionTimeout = 600;
  data.DeadSessionInterval = 45;
  data.DeadSessionExpiry = 0;
  data.MaxDeadSessions = 9;
  data.TempDirectory = "/var/tmp/server";
  data.Users["Admin"] = TConfigUser{"Server Administrator", "QXWelsa", "root", true, 100, 0};
  data.Users["bob"] = TConfigUser{"", "Pass word", "clerk", false, 2, 0};
  data.Users["Carol"] = TConfigUser{"", "", std::string(255, 'd'), false, 0, 0};
  TConfigDatabase& sales = data.Databases["Sales"];
  sales.Directory = "C:\\Data\\Sales";
  sales.Description = "sales ledger";
  sales.Users["b*"] = kRightRead | kRightInsert;
  sales.Users["*"] = kRightRead;
  data.Databases["archive"].Directory = "\\\\HOST\\share\\arch";
  TConfigProcedure& nightly = data.Procedures["Nightly"];
  nightly.Description = "close the day";
  nightly.Users["bob"] = 1;
  TConfigEvent& event = data.Events["Backup"];
  event.Description = "weekly backup";
  event.ScheduleKind = 3;
  event.StartDate = 46000;
  event.EndDate = 47000.5;
  event.StartTime = 0.25;
  event.EndTime = 0.75;
  // The two bytes differ, so a swapped byte order would show: 0x0102 is 258, 0x0201 is 513.
  event.Interval = 0x0102;
  event.DaysOfWeek = {true, false, true, false, false, false, true};
  event.DayOfWeek = 2;
  event.DayOfMonth = 33;
  event.Months = {true, false, false, true, false, false, false, false, false, false, false, true};
  event.LastRun = 46100.125;
  // Added last, yet first when case is ignored; plain byte order would put "Backup" ahead, as 'B'
  // is 0x42 and 'a' is 0x61.
  data.Events["aaa"].ScheduleKind = 0;
  return data;
}

// Comparing two such vectors covers exactly what WriteConfigurationBody writes, no more.
inline std::vector<uint8_t> BodyOf(const TConfigurationData& data) {
  std::vector<uint8_t> body;
  WriteConfigurationBody(data, body);
  return body;
}

}  // namespace engine::server_test
