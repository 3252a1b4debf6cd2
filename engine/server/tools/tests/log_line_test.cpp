// Log records as text lines: every field in its place, and no peer text
// able to break a line or forge a field.
#include "engine/server/tools/log_line.h"

#include <gtest/gtest.h>

#include "engine/foundation/core/request_codes.h"
#include "engine/foundation/values/calendar.h"

namespace engine::server_program {
namespace {

// The date and time as one number, from a calendar date and the milliseconds since midnight.
double At(int year, int month, int day, int64_t ms) { return ComposeDateTime(DayFromCivil(year, month, day), ms); }

TEST(LogLineTest, RecordsBecomeEightTabSeparatedFields) {
  // 17 * 60 + 5 is 1025 minutes, then 61509 seconds, then 61509042 milliseconds: 17:05:09.042.
  const double stamp = At(2026, 12, 13, ((17 * 60 + 5) * 60 + 9) * 1000 + 42);
  // Empty texts and zero numbers show as "-". A control character becomes \x and two upper-case
  // digits and a backslash is doubled, so a tab inside a message cannot start a new field. Byte
  // 0x80 is the euro sign in the code page and becomes UTF-8, while 0x9D is unassigned and
  // escaped. Literals such as "\x9D" "0;x" are split because a hex escape would swallow the digit
  // after it.
  const struct {
    const char* what;
    uint8_t level;
    uint8_t category;
    std::string message;
    TLogContext context;
    std::string line;
  } cases[] = {
      {"a connection's line", llWarning, lcInvalidLogin, "Invalid login",
       {42500, "127.0.0.1", false, "bob", REQUEST_LOGIN, 7, 12},
       "2026-12-13 17:05:09.042\twarning\tinvalid-login\tInvalid login\t127.0.0.1\tbob\tREQUEST_LOGIN\t12"},
      {"the server's own line", llInformation, lcServerStart, "Starting server on all addresses and port 0", {},
       "2026-12-13 17:05:09.042\tinfo\tstart\tStarting server on all addresses and port 0\t-\t-\t-\t-"},
      {"control characters, tabs and backslashes are escaped", llError, lcRequest,
       "Engine error [a\tb\nc\\d\x7f]", {0, "", false, "x\ty", 0, 0, 0},
       "2026-12-13 17:05:09.042\terror\trequest\tEngine error [a\\x09b\\x0Ac\\\\d\\x7F]\t-\tx\\x09y\t-\t-"},
      {"the code page's unassigned bytes are C1 controls and escaped", llError, lcRequest, "a\x9D" "0;x\x07" "b",
       {0, "", false, "\x81\x8D\x8F\x90", 0, 0, 0},
       "2026-12-13 17:05:09.042\terror\trequest\ta\\x9D0;x\\x07b\t-\t\\x81\\x8D\\x8F\\x90\t-\t-"},
      {"8-bit text becomes UTF-8", llInformation, lcLogin, "Login", {0, "", false, "J\xFCrgen \x80", 0, 0, 3},
       "2026-12-13 17:05:09.042\tinfo\tlogin\tLogin\t-\tJ\xC3\xBCrgen \xE2\x82\xAC\t-\t3"},
      {"the connection request of a connection thread", llInformation, lcConnectionAccepted,
       "Connection accepted", {42500, "::1", true, "", REQUEST_CONNECTPARAMS, 9, 4},
       "2026-12-13 17:05:09.042\tinfo\tconnect\tConnection accepted\t::1\t-\tREQUEST_CONNECTPARAMS\t4"},
      {"unknown level and category show their numbers", 7, 99, "m", {},
       "2026-12-13 17:05:09.042\tlevel 7\t99\tm\t-\t-\t-\t-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The values pass through the binary record and back before they are formatted, so a field
    // lost or shifted in either direction fails here too.
    const TServerLogRecord record = MakeLogRecord(stamp, c.level, c.category, c.message, c.context);
    EXPECT_EQ(FormatLogLine(ReadLogRecord(record)), c.line);
  }
}

// The entry is built directly, without a record. The expected line also fixes the defaults of a
// new entry: level info and category request.
TEST(LogLineTest, ATimeThatIsNoDateShowsAsAQuestionMark) {
  TLogEntry entry;
  entry.EventDateTime = 1e300;
  entry.Message = "m";
  EXPECT_EQ(FormatLogLine(entry), "?\tinfo\trequest\tm\t-\t-\t-\t-");
}

}  // namespace
}  // namespace engine::server_program
