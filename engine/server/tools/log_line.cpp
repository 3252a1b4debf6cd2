// Server log records as text lines.
#include "engine/server/tools/log_line.h"

#include <cstdio>
#include <string_view>

#include "engine/foundation/values/calendar.h"
#include "platform/cp1252.h"

namespace engine::server_program {
namespace {

// Turns one log record into a line of tab-separated text. FormatLogLine appends the fields in a
// fixed order to a single string: AppendTime writes the time, the two word tables give level and
// category, and AppendField converts and escapes the text fields. The record's numeric level and
// category are the indexes into the tables, so the order of the words must follow those values.
constexpr std::string_view kCategoryWords[] = {
    "request",        "start",          "stop",          "connect",           "reconnect",
    "close",          "login",          "logout",        "dead-session",      "reconnect-refused",
    "address-blocked", "connect-refused", "invalid-login", "login-denied",      "configuration",
    "scheduled-event",
};
constexpr std::string_view kLevelWords[] = {"info", "warning", "error"};

// Appends `text` (Windows-1252) as UTF-8 with the escapes of the header.
void AppendField(std::string& line, std::string_view text) {
  if (text.empty()) {
    line += '-';
    return;
  }
  for (const char c : text) {
    const auto byte = static_cast<uint8_t>(c);
    const char16_t unit = platform::Cp1252ToUnicode(byte);
    // The code page's five unassigned bytes stand for C1 controls.
    if (byte < 0x20 || byte == 0x7F || (unit >= 0x80 && unit < 0xA0)) {
      // Room for the backslash, "x", two hex digits and the closing null. The byte itself is
      // written, not its Unicode value: a tab becomes "\x09".
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02X", byte);
      line += escape;
    } else if (byte == '\\') {
      // Doubled so that a message holding the characters "\x09" stays distinct from an escaped
      // tab.
      line += "\\\\";
    } else if (byte < 0x80) {
      line += c;
    } else {
      // Two UTF-8 bytes below U+0800, three from there on; one 16-bit unit never needs four. Byte
      // 0xE9 is U+00E9 and gives C3 A9; byte 0x80 is U+20AC and gives E2 82 AC.
      if (unit < 0x800) {
        line += static_cast<char>(0xC0 | unit >> 6);
      } else {
        line += static_cast<char>(0xE0 | unit >> 12);
        line += static_cast<char>(0x80 | (unit >> 6 & 0x3F));
      }
      line += static_cast<char>(0x80 | (unit & 0x3F));
    }
  }
}

void AppendTime(std::string& line, double date_time) {
  DaySplit split{};
  // A time that cannot be split becomes "?", so the line keeps its number of fields.
  if (!SplitDateTime(date_time, split)) {
    line += '?';
    return;
  }
  const CivilDate date = CivilFromDay(split.day);
  const TimeOfDay time = SplitTimeOfDay(split.ms);
  char text[40];
  std::snprintf(text, sizeof text, "%04lld-%02d-%02d %02lld:%02lld:%02lld.%03lld",
                static_cast<long long>(date.year), date.month, date.day, static_cast<long long>(time.hour),
                static_cast<long long>(time.minute), static_cast<long long>(time.second),
                static_cast<long long>(time.msec));
  line += text;
}

}  // namespace

std::string FormatLogLine(const TLogEntry& entry) {
  std::string text;
  const TLogContext& context = entry.Context;
  text.reserve(96 + entry.Message.size());
  AppendTime(text, entry.EventDateTime);
  text += '\t';
  // A level past the table is still shown by its number, so 3 gives "level 3".
  text += entry.Level < std::size(kLevelWords) ? std::string(kLevelWords[entry.Level])
                                                : "level " + std::to_string(entry.Level);
  text += '\t';
  text += entry.Category < std::size(kCategoryWords) ? std::string(kCategoryWords[entry.Category])
                                                      : std::to_string(entry.Category);
  // Code 0 is both "no request" and the connection request: a line names
  // a request only when it came from a connection thread or names a code.
  const bool has_request = context.RequestCode != 0 || context.ThreadID != 0;
  // The loop below takes pointers, so the empty text needs a variable that lives as long as the
  // loop.
  const std::string none;
  for (const std::string* field :
       {&entry.Message, &context.ClientAddress, &context.UserName, has_request ? &entry.RequestName : &none}) {
    text += '\t';
    AppendField(text, *field);
  }
  text += '\t';
  text += context.SessionID == 0 ? std::string("-") : std::to_string(context.SessionID);
  return text;
}

}  // namespace engine::server_program
