/*
 * Turns the words of an administration command line into typed calls on a TAdminClient and prints
 * the replies as text. ParseAdminToolOptions consumes the leading options and leaves the rest as
 * the command; RunAdminCommand then picks a branch by the command's first word and checks the
 * remaining words through Arguments before it sends a change. The change commands for users,
 * events, databases and the configuration read the current record, overwrite just the named fields
 * and send the whole record back. Bad input ends in a false return with a text in `error`. The
 * parse helpers and their text counterparts share the name tables below, whose order decides the
 * stored numbers.
 */
#include "engine/server/admin_tool/admin_commands.h"

#include <charconv>
#include <cstdio>
#include <map>

#include "engine/foundation/values/calendar.h"
#include "engine/server/admin_tool/admin_client.h"
#include "engine/server/config/pattern_precedence.h"
#include "engine/server/log_record.h"
#include "engine/server/tools/log_line.h"

namespace engine::server_admin {

namespace {

// Refused with a message of their own by ParseAdminToolOptions. The match is on the whole name, so
// "--password-file" is not caught by "--password".
constexpr std::string_view kPasswordOptions[] = {"--password", "--admin-password", "--encryption-password",
                                                 "--new-password"};
// The position is the number stored in TConfigEvent::ScheduleKind: "daily" is 2. Reordering the
// names would change the meaning of events already stored.
constexpr std::string_view kKinds[] = {"once", "hourly", "daily", "weekly", "monthly"};
// Used in two numberings: a position here indexes DaysOfWeek from 0 (sun), while DayOfWeek holds
// the position plus 1, so 1 to 7.
constexpr std::string_view kDays[] = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};
constexpr std::string_view kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                        "jul", "aug", "sep", "oct", "nov", "dec"};
// Days of month past 31 name a weekday's place in the month.
constexpr std::string_view kWeekdayPlaces[] = {"first", "second", "third", "fourth", "last"};
// The first value above the real days 1 to 31; the place's index in kWeekdayPlaces is added, so
// the five places take 32 to 36.
constexpr uint8_t kFirstWeekdayPlace = 32;
// The position is the bit number in a rights mask: "read" is bit 0, "delete" bit 3, "restore" bit
// 10. A new right can only go where its bit belongs.
constexpr std::string_view kRights[] = {"read", "insert", "update",   "delete", "create", "alter",
                                        "drop", "rename", "maintain", "backup", "restore"};

// Reads a decimal number that must fill the whole text: empty text, a leading blank or "+",
// trailing characters and values outside T all fail, so T sets the range (a uint16_t refuses
// "65536"). A false return does not promise an unchanged `value`: "12x" stores 12 before the end
// check fails, so callers must drop the target on failure.
template <typename T>
bool ParseNumber(std::string_view text, T& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

// Empty text gives no items rather than one empty item, which lets "allowed=" clear a list.
// Otherwise empty parts are kept: "a,,b" gives "a", "" and "b".
std::vector<std::string> SplitList(std::string_view text) {
  std::vector<std::string> items;
  if (text.empty()) return items;
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    // For the last item `comma` is npos; npos - start is still a huge count, which substr cuts to
    // the end of the text.
    items.emplace_back(text.substr(start, comma - start));
    if (comma == std::string_view::npos) return items;
    start = comma + 1;
  }
}

std::string JoinList(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) text += (text.empty() ? "" : ",") + item;
  return text;
}

// The index of `name` in `names`, -1 when missing.
template <size_t N>
int IndexOf(const std::string_view (&names)[N], std::string_view name) {
  for (size_t i = 0; i < N; ++i) {
    if (names[i] == name) return static_cast<int>(i);
  }
  return -1;
}

// N is deduced from both the table and the array, so a table whose length differs from the event's
// flag array does not compile. The text replaces the old flags instead of adding to them: with
// kDays, "mon,fri" leaves exactly flags 1 and 5 set.
template <size_t N>
bool ParseFlags(std::string_view text, const std::string_view (&names)[N], std::array<bool, N>& flags) {
  // Clears every flag unless the text is "all", so the loop below has only to set the named ones.
  // "all" and "none" count only as the whole text; inside a list they are unknown names.
  flags.fill(text == "all");
  if (text == "all" || text == "none") return true;
  for (const std::string& item : SplitList(text)) {
    const int index = IndexOf(names, item);
    // Flags named before the bad item are already set here, so a caller must not use the array
    // after a false return.
    if (index < 0) return false;
    flags[static_cast<size_t>(index)] = true;
  }
  return true;
}

// The reverse of ParseFlags: the result can be given back as an option value. A full set is
// spelled out name by name, not shortened to "all".
template <size_t N>
std::string FlagsText(const std::string_view (&names)[N], const std::array<bool, N>& flags) {
  std::vector<std::string> set;
  for (size_t i = 0; i < N; ++i) {
    if (flags[i]) set.emplace_back(names[i]);
  }
  return set.empty() ? "none" : JoinList(set);
}

// "YYYY-MM-DD HH:MM:SS" of a date-time; "-" for none (0).
std::string DateTimeText(double value) {
  DaySplit split{};
  if (value == 0 || !SplitDateTime(value, split)) return "-";
  const CivilDate date = CivilFromDay(split.day);
  const TimeOfDay time = SplitTimeOfDay(split.ms);
  char text[40];
  // PrintEvent cuts this text by position, the date at 0 to 9 and HH:MM at 11 to 15, so a change
  // of layout here must be followed there. Milliseconds are dropped.
  std::snprintf(text, sizeof text, "%04lld-%02d-%02d %02lld:%02lld:%02lld", static_cast<long long>(date.year),
                date.month, date.day, static_cast<long long>(time.hour), static_cast<long long>(time.minute),
                static_cast<long long>(time.second));
  return text;
}

// Takes exactly "YYYY-MM-DD" with leading zeros and gives that day at time 0. `value` is written
// only on success, so a refused date leaves the old one in place.
bool ParseDate(std::string_view text, double& value) {
  int64_t year = 0, month = 0, day = 0, encoded = 0;
  // The length test must come first: it keeps the reads of text[4] and text[7] inside the text.
  // TryEncodeDate has the last word on whether the three numbers form a date.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-' || !ParseNumber(text.substr(0, 4), year) ||
      !ParseNumber(text.substr(5, 2), month) || !ParseNumber(text.substr(8, 2), day) ||
      !TryEncodeDate(year, month, day, encoded)) {
    return false;
  }
  value = ComposeDateTime(encoded, 0);
  return true;
}

// Takes exactly "HH:MM", so "8:30" is refused and "08:30" accepted. The result is a time on day 0,
// with seconds and milliseconds 0; PrintEvent relies on that when it prints the time.
bool ParseTime(std::string_view text, double& value) {
  int64_t hour = 0, minute = 0, ms = 0;
  if (text.size() != 5 || text[2] != ':' || !ParseNumber(text.substr(0, 2), hour) ||
      !ParseNumber(text.substr(3, 2), minute) || !TryEncodeTime(hour, minute, 0, 0, ms)) {
    return false;
  }
  value = ComposeDateTime(0, ms);
  return true;
}

// A rights set: a number, "all", "none", or names joined by commas
// ("run" for a procedure).
bool ParseRights(std::string_view text, bool procedure, uint32_t& rights) {
  // A number is taken as the mask as it stands, without a check against the known names.
  if (ParseNumber(text, rights)) return true;
  if (text == "none") return (rights = 0, true);
  if (text == "all") return (rights = procedure ? 1 : kAllConfigRights, true);
  // Drops the caller's old value and any leading digits ParseNumber stored before it refused the
  // text. The names are then combined bit by bit: "read,delete" gives 1 | 8 = 9, and a repeated
  // name changes nothing.
  rights = 0;
  for (const std::string& item : SplitList(text)) {
    // A procedure knows the single right "run", bit 0; the database names are refused for it, and
    // "run" is refused for a database.
    const int index = procedure ? (item == "run" ? 0 : -1) : IndexOf(kRights, item);
    if (index < 0) return false;
    rights |= 1u << index;
  }
  return true;
}

// The reverse of ParseRights: 9 gives "read,delete" for a database. For a procedure only bit 0 is
// looked at; for a database, bits beyond the names in kRights are not shown.
std::string RightsText(uint32_t rights, bool procedure) {
  if (procedure) return rights & 1 ? "run" : "none";
  std::vector<std::string> names;
  for (size_t i = 0; i < std::size(kRights); ++i) {
    if (rights & (1u << i)) names.emplace_back(kRights[i]);
  }
  return names.empty() ? "none" : JoinList(names);
}

// A command's arguments: the positional ones in order, and "--name value"
// or "--name=value" options, flags ("--admin") without a value.
class Arguments {
 public:
  // Sorts all arguments at once and does not stop at a failure, so the caller has to ask Ok or
  // Positional before it uses the values. `error` is held by reference and must outlive the
  // object.
  Arguments(std::span<const std::string> args, std::initializer_list<std::string_view> flags,
            std::initializer_list<std::string_view> options, std::string& error)
      : error_(error) {
    for (size_t i = 0; i < args.size(); ++i) {
      const std::string& arg = args[i];
      if (!arg.starts_with("--")) {
        positional_.push_back(arg);
        continue;
      }
      const size_t equals = arg.find('=');
      // Without "=" `equals` is npos and the name is the whole argument.
      const std::string name = arg.substr(0, equals);
      // A flag matches only without "=", so "--password=x" after user-change is not a flag and
      // ends as an unknown option.
      if (std::find(flags.begin(), flags.end(), name) != flags.end() && equals == std::string::npos) {
        values_[name] = "";
      } else if (std::find(options.begin(), options.end(), name) != options.end()) {
        if (equals != std::string::npos) {
          // Only the first "=" splits, so the value may hold more of them. An option given twice
          // keeps its last value.
          values_[name] = arg.substr(equals + 1);
        } else if (i + 1 < args.size()) {
          // Takes the next argument whatever it looks like, even one that starts with "--", and
          // steps over it so that it is not read again as a positional argument or option.
          values_[name] = args[++i];
        } else {
          Fail(name + " needs a value");
        }
      } else {
        Fail("unknown option " + name);
      }
    }
  }

  bool Ok() const { return ok_; }
  // Fails unless there are exactly `count` positional arguments.
  bool Positional(size_t count, std::string_view usage) {
    // An earlier failure, such as an unknown option, keeps its own message; the usage line is
    // given only when the count is the first thing wrong.
    if (ok_ && positional_.size() != count) Fail(std::string("usage: ") + std::string(usage));
    return ok_;
  }
  // No range check: use it only after Positional has returned true for a count above `i`.
  const std::string& operator[](size_t i) const { return positional_[i]; }
  bool Has(std::string_view name) const { return values_.contains(std::string(name)); }
  // Null when the option was not given, which callers read as "leave the field alone"; an option
  // given as "--description=" yields an empty string instead. The pointer is into this object's
  // map and lives no longer than it.
  const std::string* Value(std::string_view name) const {
    auto it = values_.find(std::string(name));
    return it == values_.end() ? nullptr : &it->second;
  }
  void Fail(std::string message) {
    // Only the first failure is kept, so a command may go on checking and the message still names
    // the first problem.
    if (ok_) error_ = std::move(message);
    ok_ = false;
  }

 private:
  std::string& error_;
  bool ok_ = true;
  std::vector<std::string> positional_;
  std::map<std::string, std::string> values_;
};

// --- Users --------------------------------------------------------------------------------

bool UserCommand(TAdminClient& client, bool add, std::span<const std::string> args,
                 const TNewPasswordSource& new_password, std::string& error) {
  Arguments a(args, {"--admin", "--no-admin", "--password"}, {"--max-connections", "--description"}, error);
  if (!a.Positional(1, add ? "user-add NAME [--admin] [--max-connections N] [--description TEXT]"
                           : "user-change NAME [--admin|--no-admin] [--password] [--max-connections N] "
                             "[--description TEXT]")) {
    return false;
  }
  TAdminUser user = add ? TAdminUser() : client.GetUser(a[0]);
  if (a.Has("--admin")) user.Administrator = true;
  // Comes after "--admin", so when both flags are given this one wins.
  if (a.Has("--no-admin")) user.Administrator = false;
  if (const std::string* max = a.Value("--max-connections"); max && !ParseNumber(*max, user.MaxConnections)) {
    a.Fail("--max-connections takes a number from 0 to 65535");
    return false;
  }
  if (const std::string* description = a.Value("--description")) user.Description = *description;
  if (add || a.Has("--password")) {
    // Asked for last, after the options have been checked, so that nobody is asked for a password
    // for a command that would be refused anyway. A new user needs one; a change asks only with
    // "--password".
    const std::optional<std::string> password = new_password();
    if (!password) {
      a.Fail("no password for the user");
      return false;
    }
    user.Password = *password;
  }
  if (add) {
    client.AddUser(a[0], user);
  } else {
    client.ModifyUser(a[0], user);
  }
  return true;
}

// --- Events --------------------------------------------------------------------------------

bool EventCommand(TAdminClient& client, bool add, std::span<const std::string> args, std::string& error) {
  Arguments a(args, {},
              {"--kind", "--description", "--start-date", "--end-date", "--start-time", "--end-time", "--interval",
               "--days", "--day-of-month", "--day-of-week", "--months"},
              error);
  if (!a.Positional(
          1, add ? "event-add NAME --kind KIND --start-date YYYY-MM-DD [options]" : "event-change NAME [options]")) {
    return false;
  }
  TConfigEvent event = add ? TConfigEvent() : client.GetEvent(a[0]);
  // Only a new event must name these two; a change keeps the ones it already has.
  if (add && (!a.Has("--kind") || !a.Has("--start-date"))) {
    a.Fail("event-add needs --kind and --start-date");
    return false;
  }
  if (const std::string* kind = a.Value("--kind")) {
    const int index = IndexOf(kKinds, *kind);
    if (index < 0) a.Fail("--kind is one of once, hourly, daily, weekly, monthly");
    // An unknown kind has index -1; clamping to 0 keeps the value within the table. The event is
    // not sent in that case, because Fail has been called.
    event.ScheduleKind = static_cast<uint8_t>(std::max(index, 0));
  }
  if (const std::string* text = a.Value("--description")) event.Description = *text;
  // Pairs each option with its field and parser. The entries point into `event`, so it has to stay
  // in place while the table is in use.
  const struct {
    const char* option;
    double* value;
    bool (*parse)(std::string_view, double&);
  } moments[] = {{"--start-date", &event.StartDate, &ParseDate},
                 {"--end-date", &event.EndDate, &ParseDate},
                 {"--start-time", &event.StartTime, &ParseTime},
                 {"--end-time", &event.EndTime, &ParseTime}};
  for (const auto& moment : moments) {
    const std::string* text = a.Value(moment.option);
    if (text && !moment.parse(*text, *moment.value)) {
      // The parser's address tells which format the message has to name.
      a.Fail(std::string(moment.option) + " takes " +
             (moment.parse == &ParseDate ? "a date YYYY-MM-DD" : "a time HH:MM"));
    }
  }
  if (const std::string* text = a.Value("--interval"); text && !ParseNumber(*text, event.Interval)) {
    a.Fail("--interval takes a number from 0 to 65535");
  }
  if (const std::string* text = a.Value("--days"); text && !ParseFlags(*text, kDays, event.DaysOfWeek)) {
    a.Fail("--days takes all, none or days sun,mon,...,sat");
  }
  if (const std::string* text = a.Value("--months"); text && !ParseFlags(*text, kMonths, event.Months)) {
    a.Fail("--months takes all, none or months jan,feb,...,dec");
  }
  if (const std::string* text = a.Value("--day-of-week")) {
    const int index = IndexOf(kDays, *text);
    if (index < 0) a.Fail("--day-of-week takes a day sun,mon,...,sat");
    // Stored from 1, sunday first: "tue" has index 2 and becomes 3. An unknown day becomes 0, but
    // the event is then dropped.
    event.DayOfWeek = static_cast<uint8_t>(index + 1);
  }
  if (const std::string* text = a.Value("--day-of-month")) {
    // The words are tried first: "third" has index 2 and is stored as 34, "last" as 36. Such a
    // value goes with DayOfWeek, which names the weekday. A number must be 1 to 31, so 32 to 36
    // cannot be typed in directly.
    const int place = IndexOf(kWeekdayPlaces, *text);
    uint8_t day = 0;
    if (place >= 0) {
      event.DayOfMonth = static_cast<uint8_t>(kFirstWeekdayPlace + place);
    } else if (ParseNumber(*text, day) && day >= 1 && day <= 31) {
      event.DayOfMonth = day;
    } else {
      a.Fail("--day-of-month takes a day 1 to 31 or first, second, third, fourth, last (with --day-of-week)");
    }
  }
  // The single gate for all the checks above; any Fail since the start ends the command here with
  // no change sent.
  if (!a.Ok()) return false;
  if (add) {
    client.AddEvent(a[0], event);
  } else {
    client.ModifyEvent(a[0], event);
  }
  return true;
}

// Prints an event in the words EventCommand accepts, one field to a line. Numbers read from the
// server are checked against the tables before they are used as an index.
void PrintEvent(const TConfigEvent& event, std::ostream& out) {
  // The times get 1 added, which puts them on a day other than 0. A bare time of 0, midnight,
  // would make DateTimeText return "-", and substr(11, 5) on that one character throws. The dates
  // need no such care, as substr(0, 10) leaves "-" whole.
  out << "description: " << event.Description << "\n"
      << "kind: " << (event.ScheduleKind < std::size(kKinds) ? kKinds[event.ScheduleKind] : "?") << "\n"
      << "start date: " << DateTimeText(event.StartDate).substr(0, 10) << "\n"
      << "end date: " << DateTimeText(event.EndDate).substr(0, 10) << "\n"
      << "start time: " << DateTimeText(1 + event.StartTime).substr(11, 5) << "\n"
      << "end time: " << DateTimeText(1 + event.EndTime).substr(11, 5) << "\n"
      << "interval: " << event.Interval << "\n"
      << "days: " << FlagsText(kDays, event.DaysOfWeek) << "\n";
  // The range 32 to 36 is turned back into a word: 34 - 32 = 2 gives "third".
  if (event.DayOfMonth >= kFirstWeekdayPlace && event.DayOfMonth < kFirstWeekdayPlace + std::size(kWeekdayPlaces)) {
    out << "day of month: " << kWeekdayPlaces[event.DayOfMonth - kFirstWeekdayPlace] << "\n";
  } else {
    // The braces make an int of the uint8_t, which a stream would otherwise print as a character.
    out << "day of month: " << int{event.DayOfMonth} << "\n";
  }
  out << "day of week: "
      << (event.DayOfWeek >= 1 && event.DayOfWeek <= 7 ? kDays[event.DayOfWeek - 1] : std::string_view("-")) << "\n"
      << "months: " << FlagsText(kMonths, event.Months) << "\n"
      << "last run: " << DateTimeText(event.LastRun) << "\n";
}

// --- Configuration --------------------------------------------------------------------------

bool SetConfig(TAdminClient& client, std::span<const std::string> args, std::string& error) {
  if (args.empty()) {
    error = "usage: config-set KEY=VALUE...";
    return false;
  }
  TConfigSettings settings = client.GetConfig();
  // The numeric keys and their fields; a new 16-bit setting needs a row here and a line in
  // PrintConfig. The entries point into `settings`, which must not move meanwhile.
  const struct {
    const char* key;
    uint16_t* value;
  } numbers[] = {{"max-connections", &settings.MaxConnections},
                 {"connection-timeout", &settings.ConnectionTimeout},
                 {"dead-session-interval", &settings.DeadSessionInterval},
                 {"dead-session-expiry", &settings.DeadSessionExpiry},
                 {"max-dead-sessions", &settings.MaxDeadSessions}};
  for (const std::string& arg : args) {
    const size_t equals = arg.find('=');
    const std::string key = arg.substr(0, equals);
    // Splits at the first "=", so a directory name may contain one. "allowed=" has an empty value
    // and clears the list.
    const std::string value = equals == std::string::npos ? std::string() : arg.substr(equals + 1);
    // An argument without "=" is never a setting, even if its text is a valid key; the field the
    // branches below may have changed is then thrown away with the copy.
    bool known = equals != std::string::npos;
    bool good = true;
    if (key == "deny-logins") {
      good = value == "yes" || value == "no";
      settings.DenyLogins = value == "yes";
    } else if (key == "temp-directory") {
      settings.TempDirectory = value;
    } else if (key == "allowed") {
      settings.AllowedAddresses = SplitList(value);
    } else if (key == "blocked") {
      settings.BlockedAddresses = SplitList(value);
    } else {
      known = false;
      for (const auto& number : numbers) {
        if (key != number.key || equals == std::string::npos) continue;
        known = true;
        // The fields are uint16_t, so 0 to 65535 passes and anything larger is refused, not cut
        // down.
        good = ParseNumber(value, *number.value);
      }
    }
    if (!known || !good) {
      error = "config-set: bad setting " + arg;
      return false;
    }
  }
  client.ModifyConfig(settings);
  return true;
}

// Uses the keys and value forms of config-set, with yes or no and comma lists, so a printed value
// can be given back after "KEY=".
void PrintConfig(const TConfigSettings& settings, std::ostream& out) {
  out << "deny-logins: " << (settings.DenyLogins ? "yes" : "no") << "\n"
      << "max-connections: " << settings.MaxConnections << "\n"
      << "connection-timeout: " << settings.ConnectionTimeout << "\n"
      << "dead-session-interval: " << settings.DeadSessionInterval << "\n"
      << "dead-session-expiry: " << settings.DeadSessionExpiry << "\n"
      << "max-dead-sessions: " << settings.MaxDeadSessions << "\n"
      << "temp-directory: " << settings.TempDirectory << "\n"
      << "allowed: " << JoinList(settings.AllowedAddresses) << "\n"
      << "blocked: " << JoinList(settings.BlockedAddresses) << "\n";
}

void PrintNames(const std::vector<std::string>& names, std::ostream& out) {
  for (const std::string& name : names) out << name << "\n";
}

}  // namespace

// Reads options up to the first argument without a leading "--"; that one and all after it become
// the command unchanged. So in "--port 12006 user-change bob --password" the last word is left for
// UserCommand and does not meet the password refusal here.
bool ParseAdminToolOptions(std::span<const std::string_view> args, TAdminToolOptions& options, std::string& error) {
  size_t i = 0;
  for (; i < args.size() && args[i].starts_with("--"); ++i) {
    const std::string_view arg = args[i];
    const size_t equals = arg.find('=');
    const std::string_view name = arg.substr(0, equals);
    if (name == "--help") {
      options.Help = true;
      continue;
    }
    // Checked before a value is looked for, so "--password x" and "--password=x" get the same
    // answer. The message carries the name alone and does not repeat the value.
    if (IndexOf(kPasswordOptions, name) >= 0) {
      error = std::string(name) + ": passwords are never taken from the command line; use a file or a variable";
      return false;
    }
    std::string_view value;
    if (equals != std::string_view::npos) {
      value = arg.substr(equals + 1);
    } else if (i + 1 < args.size()) {
      // Steps over the value as well, so it cannot be mistaken for the start of the command.
      value = args[++i];
    } else {
      error = std::string(name) + " needs a value";
      return false;
    }
    if (name == "--address") {
      options.Address = std::string(value);
    } else if (name == "--port") {
      // The field's type gives the upper limit; 0 parses as a number and needs its own test.
      if (!ParseNumber(value, options.Port) || options.Port == 0) {
        error = "--port takes a port from 1 to 65535";
        return false;
      }
    } else if (name == "--user") {
      options.User = std::string(value);
    } else if (name == "--password-file") {
      options.PasswordFile = std::string(value);
    } else if (name == "--new-password-file") {
      options.NewPasswordFile = std::string(value);
    } else if (name == "--encryption-password-file") {
      options.EncryptionPasswordFile = std::string(value);
    } else if (name == "--timeout") {
      if (!ParseNumber(value, options.TimeoutSeconds) || options.TimeoutSeconds <= 0) {
        error = "--timeout takes a number of seconds above 0";
        return false;
      }
    } else {
      error = "unknown option " + std::string(name);
      return false;
    }
  }
  for (; i < args.size(); ++i) options.Command.emplace_back(args[i]);
  // "--help" is complete without a command; anything else needs one.
  if (options.Command.empty() && !options.Help) {
    error = "no command";
    return false;
  }
  return true;
}

// Kinds, days, rights, setting keys and option names are typed out again in this text, so a change
// to the tables or commands above has to be repeated here by hand.
std::string AdminToolUsage(std::string_view program) {
  std::string text = "usage: " + std::string(program) + " [OPTIONS] COMMAND [ARGUMENTS]\n";
  text += R"(
Administers a running QvDatFix database server over its administration port.

Options:
  --address A                 the server's address (default 127.0.0.1)
  --port P                    its administration port (default 12006)
  --user NAME                 the administrator (asked for when not given)
  --password-file F           the administrator's password; else $QVDATFIX_ADMIN_PASSWORD; else asked for
  --new-password-file F       a user's new password (user-add, user-change --password);
                              else $QVDATFIX_ADMIN_NEW_PASSWORD; else asked for
  --encryption-password-file F  the server's encryption password; else
                              $QVDATFIX_ADMIN_ENCRYPTION_PASSWORD; else the engine's default
  --timeout S                 seconds to wait for each reply (default 30)
  --help                      this text
Passwords are never taken from the command line.

Commands:
  users | user-show NAME | user-delete NAME
  user-add NAME [--admin] [--max-connections N] [--description TEXT]
  user-change NAME [--admin|--no-admin] [--password] [--max-connections N] [--description TEXT]
  databases | database-show NAME | database-delete NAME
  database-add NAME DIRECTORY [--description TEXT]
  database-change NAME [--directory DIR] [--description TEXT]
  database-users DB | database-user-show DB PATTERN | database-user-delete DB PATTERN
      database-users and procedure-users list the patterns in the order they apply: a user's
      own entry first, then the most specific pattern; the first that matches gives the rights
  database-user-add DB PATTERN RIGHTS | database-user-change DB PATTERN RIGHTS
      RIGHTS: all, none, a number, or read,insert,update,delete,create,alter,drop,rename,maintain,backup,restore
  procedures | procedure-show NAME | procedure-delete NAME
  procedure-add NAME [--description TEXT] | procedure-change NAME --description TEXT
  procedure-users PROC | procedure-user-show PROC PATTERN | procedure-user-delete PROC PATTERN
  procedure-user-add PROC PATTERN run|none | procedure-user-change PROC PATTERN run|none
  events | event-show NAME | event-delete NAME
  event-add NAME --kind once|hourly|daily|weekly|monthly --start-date YYYY-MM-DD [--end-date YYYY-MM-DD]
      [--start-time HH:MM] [--end-time HH:MM] [--interval N] [--days sun,...|all|none]
      [--day-of-month 1..31|first|second|third|fourth|last] [--day-of-week sun..sat]
      [--months jan,...|all|none] [--description TEXT]
  event-change NAME [the options of event-add]
  config | config-set KEY=VALUE...
      KEYS: deny-logins (yes|no), max-connections, connection-timeout, dead-session-interval,
            dead-session-expiry (seconds; 0: no age limit), max-dead-sessions, temp-directory,
            allowed, blocked (patterns joined by commas)
  log [FIRST [COUNT]]         the server's log records, from number FIRST (1 the oldest)
  sessions | session-disconnect ID | session-remove ID
  status | stop | start       the server's facts; stop or start its main port

Exit codes: 0 done, 1 refused by the server or not reached, 2 bad options, command or password source.
)";
  return text;
}

// Runs one command: true when it was carried out, false with `error` set when the words were
// wrong. Go by the return value, not by whether `error` is empty, since `plain` may write to it
// for a command that later succeeds.
bool RunAdminCommand(TAdminClient& client, std::span<const std::string> command, const TNewPasswordSource& new_password,
                     std::ostream& out, std::string& error) {
  if (command.empty()) {
    error = "no command";
    return false;
  }
  const std::string& name = command[0];
  const std::span<const std::string> args = command.subspan(1);
  const bool procedure = name.starts_with("procedure");
  // Built for every command and accepts no options. The commands with options of their own parse
  // `args` again in a second Arguments, whose state is separate, so a failure noted here does not
  // stop them.
  Arguments plain(args, {}, {}, error);
  // Commands without arguments. Exactly one of the tests below matches, and the count is checked
  // before any of them talks to the server.
  if (name == "users" || name == "databases" || name == "procedures" || name == "events" || name == "config" ||
      name == "sessions" || name == "status" || name == "stop" || name == "start") {
    if (!plain.Positional(0, name)) return false;
    if (name == "users") PrintNames(client.GetUserNames(), out);
    if (name == "databases") PrintNames(client.GetDatabaseNames(), out);
    if (name == "procedures") PrintNames(client.GetProcedureNames(), out);
    if (name == "events") PrintNames(client.GetEventNames(), out);
    if (name == "config") PrintConfig(client.GetConfig(), out);
    if (name == "stop") client.StopServer();
    if (name == "start") client.StartServer();
    if (name == "sessions") {
      TAdminSessionInfo info;
      // Sessions are asked for by position from 1 until the client reports there is none; the
      // position is not the session id, which is printed first and is what session-disconnect
      // takes.
      for (int32_t number = 1; client.GetSessionInfo(number, info); ++number) {
        out << info.SessionID << "\t" << (info.UserName.empty() ? "-" : info.UserName) << "\t"
            << (info.Address.empty() ? "-" : info.Address) << "\t" << (info.Encrypted ? "encrypted" : "plain") << "\t"
            << (info.LastAddress.empty() ? "-" : info.LastAddress) << "\t" << DateTimeText(info.ConnectTime) << "\t"
            << DateTimeText(info.LastActivity) << "\n";
      }
    }
    if (name == "status") {
      // A negative uptime stands for a stopped main server; 0 is a server that has just started.
      const int64_t uptime = client.GetUptime();
      out << "name: " << client.GetString(REQUEST_GETSERVERNAME) << "\n"
          << "description: " << client.GetString(REQUEST_GETSERVERDESC) << "\n"
          << "main server: " << (uptime < 0 ? "stopped" : "running, up " + std::to_string(uptime) + " s") << "\n"
          << "main address: " << client.GetString(REQUEST_GETMAINADDRESS) << "\n"
          << "main port: " << client.GetNumber(REQUEST_GETMAINPORT) << "\n"
          << "admin address: " << client.GetString(REQUEST_GETADMINADDRESS) << "\n"
          << "admin port: " << client.GetNumber(REQUEST_GETADMINPORT) << "\n"
          << "sessions: " << client.GetNumber(REQUEST_GETSESSIONS) << "\n"
          << "connected sessions: " << client.GetNumber(REQUEST_GETCONNECTEDSESSIONS) << "\n"
          << "server time: " << DateTimeText(client.GetDateTime(false)) << "\n";
    }
    return true;
  }
  // Commands that take one name and no options; anything but a single positional argument stops
  // here, before a delete is sent.
  if (name == "user-show" || name == "user-delete" || name == "database-show" || name == "database-delete" ||
      name == "procedure-show" || name == "procedure-delete" || name == "event-show" || name == "event-delete" ||
      name == "database-users" || name == "procedure-users") {
    if (!plain.Positional(1, name + " NAME")) return false;
    if (name == "user-show") {
      const TAdminUser user = client.GetUser(plain[0]);
      out << "description: " << user.Description << "\n"
          << "administrator: " << (user.Administrator ? "yes" : "no") << "\n"
          << "max connections: " << user.MaxConnections << "\n";
    }
    if (name == "user-delete") client.DeleteUser(plain[0]);
    if (name == "database-show") {
      const auto [description, directory] = client.GetDatabase(plain[0]);
      out << "description: " << description << "\n"
          << "directory: " << directory << "\n";
    }
    if (name == "database-delete") client.DeleteDatabase(plain[0]);
    if (name == "procedure-show") out << "description: " << client.GetProcedure(plain[0]) << "\n";
    if (name == "procedure-delete") client.DeleteProcedure(plain[0]);
    if (name == "event-show") PrintEvent(client.GetEvent(plain[0]), out);
    if (name == "event-delete") client.DeleteEvent(plain[0]);
    // Listed in the order the entries apply: the first that matches a
    // user name gives that user's rights.
    if (name == "database-users" || name == "procedure-users")
      PrintNames(InApplyOrder(client.GetPatternNames(procedure, plain[0])), out);
    return true;
  }
  if (name == "user-add" || name == "user-change")
    return UserCommand(client, name == "user-add", args, new_password, error);
  if (name == "event-add" || name == "event-change") return EventCommand(client, name == "event-add", args, error);
  if (name == "database-add" || name == "database-change" || name == "procedure-add" || name == "procedure-change") {
    const bool adds = name.ends_with("-add");
    Arguments a(args, {}, {"--description", "--directory"}, error);
    // Only database-add has a second positional argument, the directory; the other three take just
    // the name.
    const size_t positional = adds && !procedure ? 2 : 1;
    if (!a.Positional(positional, procedure ? name + " NAME [--description TEXT]"
                                            : (adds ? name + " NAME DIRECTORY [--description TEXT]"
                                                    : name + " NAME [--directory DIR] [--description TEXT]"))) {
      return false;
    }
    const std::string* description = a.Value("--description");
    if (procedure) {
      if (adds) {
        client.AddProcedure(a[0], description ? *description : "");
      } else {
        // The current description is fetched only when none was given, so that a change without
        // the option keeps it.
        client.ModifyProcedure(a[0], description ? *description : client.GetProcedure(a[0]));
      }
      return true;
    }
    if (adds) {
      // The client takes the description before the directory, the opposite of their order on the
      // command line.
      client.AddDatabase(a[0], description ? *description : "", a[1]);
    } else {
      // Both values are sent with every change, so the one not named has to be read first or it
      // would be lost.
      const auto [old_description, old_directory] = client.GetDatabase(a[0]);
      const std::string* directory = a.Value("--directory");
      client.ModifyDatabase(a[0], description ? *description : old_description, directory ? *directory : old_directory);
    }
    return true;
  }
  // The trailing "-" in the prefixes keeps "database-users" and "procedure-users" out; those were
  // handled above. From here `procedure` decides which kind of owner the pattern calls address and
  // which right names are accepted.
  if (name.starts_with("database-user-") || name.starts_with("procedure-user-")) {
    const std::string verb = name.substr(name.rfind('-') + 1);
    const bool takes_rights = verb == "add" || verb == "change";
    if (!takes_rights && verb != "show" && verb != "delete") {
      error = "unknown command " + name;
      return false;
    }
    if (!plain.Positional(takes_rights ? 3 : 2, name + (takes_rights ? " OWNER PATTERN RIGHTS" : " OWNER PATTERN"))) {
      return false;
    }
    uint32_t rights = 0;
    // Rights are parsed before any request, so a misspelled one changes nothing on the server.
    if (takes_rights && !ParseRights(plain[2], procedure, rights)) {
      error = name + ": bad rights " + plain[2];
      return false;
    }
    if (verb == "add") client.AddPattern(procedure, plain[0], plain[1], rights);
    if (verb == "change") client.ModifyPattern(procedure, plain[0], plain[1], rights);
    if (verb == "delete") client.DeletePattern(procedure, plain[0], plain[1]);
    if (verb == "show") out << RightsText(client.GetPattern(procedure, plain[0], plain[1]), procedure) << "\n";
    return true;
  }
  if (name == "config-set") return SetConfig(client, args, error);
  if (name == "log") {
    // `plain` serves here only to refuse options; the count is open, 0 to 2, so the words are read
    // from `args` directly.
    if (!plain.Ok() || args.size() > 2) {
      error = "usage: log [FIRST [COUNT]]";
      return false;
    }
    int32_t first = 1;
    int32_t count = INT32_MAX;
    // A number with a single "-" passes as a positional argument, so negative values have to be
    // refused here. A count of 0 is allowed and prints nothing.
    if ((args.size() >= 1 && (!ParseNumber(args[0], first) || first < 1)) ||
        (args.size() == 2 && (!ParseNumber(args[1], count) || count < 0))) {
      error = "log takes a first record number from 1 and a count";
      return false;
    }
    // Asked once, so records written during the listing are not included. A FIRST beyond the total
    // prints nothing.
    const int32_t total = client.GetLogCount();
    // Comparing the distance from `first` avoids first + count, which would overflow with the
    // default count of INT32_MAX. With first 5 and count 3 it prints 5, 6 and 7, if there are that
    // many.
    for (int32_t number = first; number <= total && number - first < count; ++number) {
      out << server_program::FormatLogLine(ReadLogRecord(client.GetLogRecord(number))) << "\n";
    }
    return true;
  }
  if (name == "session-disconnect" || name == "session-remove") {
    uint32_t id = 0;
    if (!plain.Positional(1, name + " ID")) return false;
    if (!ParseNumber(plain[0], id)) {
      error = name + " takes a session id";
      return false;
    }
    const bool done = name == "session-remove" ? client.RemoveSession(id) : client.DisconnectSession(id);
    // The words were valid but the server has no such session, so this leaves as an exception and
    // not as a false return, which stands for a wrong command.
    if (!done) throw EAdminCommandFailed("no such session " + plain[0]);
    out << "done\n";
    return true;
  }
  error = "unknown command " + name;
  return false;
}

}  // namespace engine::server_admin
