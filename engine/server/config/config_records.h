// The records of the server's configuration store and the plain data they
// make up together. No locking here: TConfiguration (configuration.h) owns
// one TConfigurationData and guards it; the file codec (config_file.h)
// reads and writes it.
//
// Every list is keyed by a name and kept sorted by that name without regard
// to case (CompareShortText of collation.h), which is also the order the
// file stores them in; a second entry whose name differs only in case from
// an existing one is not added.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

// Strings of the store hold at most this many bytes.
inline constexpr size_t kMaxConfigString = 255;

// Version of the stored layout, as a Currency (value x 10,000).
inline constexpr int64_t kConfigVersionCurrent = 42500;  // 4.25, always written
inline constexpr int64_t kConfigVersionOldest = 40000;   // 4.00, oldest readable
inline constexpr int64_t kConfigVersionProcedures = 40400;  // above it: procedures stored

// The eleven rights a database user pattern grants, bits of a 32-bit set.
enum TConfigRight : uint32_t {
  kRightRead = 1u << 0,
  kRightInsert = 1u << 1,
  kRightUpdate = 1u << 2,
  kRightDelete = 1u << 3,
  kRightCreate = 1u << 4,
  kRightAlter = 1u << 5,
  kRightDrop = 1u << 6,
  kRightRename = 1u << 7,
  kRightMaintain = 1u << 8,
  kRightBackup = 1u << 9,
  kRightRestore = 1u << 10,
};
inline constexpr uint32_t kAllConfigRights = (1u << 11) - 1;

// Orders names as the store's sorted lists do: case ignored.
struct TConfigNameLess {
  bool operator()(std::string_view a, std::string_view b) const;
  using is_transparent = void;
};
template <typename T>
using TConfigList = std::map<std::string, T, TConfigNameLess>;

struct TConfigUser {
  std::string Name;  // set only for the default administrator; stored, never read
  std::string Password;  // compared byte for byte
  std::string Description;
  bool Administrator = false;
  uint16_t MaxConnections = 100;
  uint16_t Connections = 0;  // current logins; not stored
};

// Rights by user name pattern; the entry that applies to a user name
// (pattern_precedence.h: an exact entry, else the most specific matching
// pattern) gives that user's rights.
using TConfigUserRights = TConfigList<uint32_t>;

struct TConfigDatabase {
  std::string Directory;  // "\" separated as stored
  std::string Description;
  TConfigUserRights Users;
};

struct TConfigProcedure {
  std::string Description;
  TConfigUserRights Users;  // only bit 0 (run) is consulted
};

struct TConfigEvent {
  std::string Description;
  uint8_t ScheduleKind = 0;  // 0 once, 1 hourly, 2 daily, 3 weekly, 4 monthly
  double StartDate = 0;      // date part used
  double EndDate = 0;
  double StartTime = 0;  // time part used
  double EndTime = 0;
  uint16_t Interval = 0;                  // hours, days or weeks by kind
  std::array<bool, 7> DaysOfWeek{};       // Sunday first
  uint8_t DayOfWeek = 0;                  // 1 Sunday .. 7 Saturday
  uint8_t DayOfMonth = 0;                 // 1..31 a day; 32..36 first..last DayOfWeek
  std::array<bool, 12> Months{};          // January first
  double LastRun = 0;                     // 0 never run
  bool Running = false;                   // not stored
  double RunStamp = 0;                    // not stored
};

// Everything the configuration file holds, in memory.
struct TConfigurationData {
  std::vector<std::string> AllowedAddresses;  // patterns, in list order
  std::vector<std::string> BlockedAddresses;
  bool DenyLogins = false;
  uint16_t MaxConnections = 5;
  uint16_t ConnectionTimeout = 300;    // seconds; never below 60 once read
  uint16_t DeadSessionInterval = 30;   // seconds; never 0 once read
  uint16_t DeadSessionExpiry = 43200;  // seconds; 0 turns the age rule off
  uint16_t MaxDeadSessions = 64;
  std::string TempDirectory;
  TConfigList<TConfigUser> Users;
  TConfigList<TConfigDatabase> Databases;
  TConfigList<TConfigProcedure> Procedures;
  TConfigList<TConfigEvent> Events;
};

// The engine's default password, the configuration password of a new store.
inline constexpr std::string_view kDefaultConfigPassword = "quintarbolm";

// The default administrator of a new store.
inline constexpr std::string_view kDefaultAdminUser = "Admin";
inline constexpr std::string_view kDefaultAdminName = "Server Administrator";
inline constexpr std::string_view kDefaultAdminPassword = "QXWelsa";
inline constexpr std::string_view kDefaultAdminDescription =
    "Default Administrator - For security reasons please remove after establishing existing users and "
    "administrators";

// Copies DenyLogins and the five numbers between any two holders of them
// (the store's data, the settings GetConfig and SetConfig carry).
template <typename TFrom, typename TTo>
void CopyConfigNumbers(const TFrom& from, TTo& to) {
  to.DenyLogins = from.DenyLogins;
  to.MaxConnections = from.MaxConnections;
  to.ConnectionTimeout = from.ConnectionTimeout;
  to.DeadSessionInterval = from.DeadSessionInterval;
  to.DeadSessionExpiry = from.DeadSessionExpiry;
  to.MaxDeadSessions = from.MaxDeadSessions;
}

// The settings of a new store (no "*" pattern, no Admin): the defaults above
// with TempDirectory the system's temporary directory.
TConfigurationData NewConfigurationData();

// Adds what a store without a readable file gets: the pattern "*" to the
// allowed addresses (the blocked ones stay as they are), the default
// settings, and the user "Admin" (replacing one of that name).
void ApplyConfigurationDefaults(TConfigurationData& data);

}  // namespace engine
