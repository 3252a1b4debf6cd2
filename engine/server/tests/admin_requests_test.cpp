// The administrator's requests over the administration port: one table of
// requests with their parameters and their reply or error code, played in
// order on one logged-in connection, each checked against its reply and
// the configuration it leaves.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "engine/server/config/configuration.h"
#include "engine/server/tests/admin_fixture.h"
#include "platform/clock.h"

namespace engine::server_test {
namespace {

// Checks requests sent over the administration port from both ends: the code and fields a client
// gets back, and what the running server then holds in its configuration, its file and its log.
// Writers put a request's parameters into a frame in wire order, Exchange sends it and returns the
// result code, and checkers read the client's Reply and the server's configuration. Each test gets
// a fixture of its own, so no test sees another's users or databases. Within a test the requests
// share that state and build on one another, so their order matters.
class AdminRequestsTest : public AdminFixture {};

using Writer = std::function<void(TFrame&)>;
using Checker = std::function<void(TFrame& reply, TConfiguration& config)>;

// One request to play and what must come of it. Rows hold no state of their own, but they act on
// the one configuration, so a row may count on what the rows above it made or deleted.
struct AdminRequestCase {
  // Goes into SCOPED_TRACE, so a failure inside a shared checker still tells which row it came
  // from.
  const char* name;
  uint16_t code;
  // Left empty as {} for requests that take no parameters, and also to send a request without a
  // parameter it needs, as in the log record row that expects 15002.
  Writer params;
  // 0 when the request is done, otherwise the error code, such as 11291 for a user that does not
  // exist.
  int expected_code;
  // Runs after an expected error too, not just after success: the row for "Broken" uses it to see
  // that the refused database was not left behind.
  Checker check;  // may be empty
};

// Writes the strings one after another with no count in front. Besides plain string requests it
// builds frames that are too short on purpose: {"erin", "e", "d"} ends before the administrator
// flag and the max connections and is answered 15002.
Writer Strings(std::vector<std::string> values) {
  // The lambda keeps its own copy of the values, since it is called long after the argument has
  // gone.
  return [values](TFrame& f) {
    for (const std::string& v : values) f.WriteString(v);
  };
}

// The parameters of adding and modifying a user, in wire order. The max connections come last,
// which lets an older client leave them off the end without moving the other fields.
Writer User(std::string name, std::string password, std::string description, bool admin, uint16_t max) {
  return [=](TFrame& f) {
    f.WriteString(name);
    f.WriteString(password);
    f.WriteString(description);
    f.WriteBool(admin);
    f.WriteU16(max);
  };
}

// Serves databases and procedures alike: the owner is the name of either one. The requests that
// get or delete a pattern send the first two fields alone, and use Strings for that.
Writer Pattern(std::string owner, std::string pattern, uint32_t rights) {
  return [=](TFrame& f) {
    f.WriteString(owner);
    f.WriteString(pattern);
    f.WriteU32(rights);
  };
}

// Reads a 32-bit count and then that many strings, leaving the frame just behind the list. That is
// why it can be called twice in a row for the two address lists of the configuration reply.
std::vector<std::string> ReadNameList(TFrame& reply) {
  std::vector<std::string> names(reply.ReadU32());
  for (std::string& name : names) name = reply.ReadString();
  return names;
}

// Compares the whole list, so a missing name, an extra one or another order fails. A row added to
// the table that leaves a user, database, procedure or event behind can therefore break a names
// row further down.
Checker Names(std::vector<std::string> expected) {
  return [expected](TFrame& reply, TConfiguration&) { EXPECT_EQ(ReadNameList(reply), expected); };
}

// A schedule with every field set to something of its own.
TConfigEvent Schedule() {
  TConfigEvent event;
  event.Description = "nightly copy";
  event.ScheduleKind = 3;
  // The dates and times are whole numbers or eighths, which a double holds exactly, so the round
  // trip can be compared with EXPECT_EQ and needs no tolerance.
  event.StartDate = 46000;
  event.EndDate = 47000;
  event.StartTime = 0.125;
  event.EndTime = 0.875;
  // The two bytes differ, so a swapped byte order would come back as 0x0302 and be noticed.
  event.Interval = 0x0203;
  // Neither this pattern nor the one of the months reads the same backwards, so a reversed or
  // shifted array does not pass.
  event.DaysOfWeek = {true, false, true, false, false, true, false};
  // No month has 33 days: the value must come back as it was sent, neither refused nor brought
  // into range.
  event.DayOfMonth = 33;
  event.DayOfWeek = 5;
  event.Months = {false, true, false, false, true, false, false, false, false, false, true, true};
  return event;
}

// Takes the event by reference but captures a copy, so a temporary such as Schedule() may be
// passed. The order of the writes is the wire format and must match the reads of the "get event"
// row.
Writer Event(std::string name, const TConfigEvent& e) {
  return [name, e](TFrame& f) {
    f.WriteString(name);
    f.WriteString(e.Description);
    f.WriteU8(e.ScheduleKind);
    f.WriteDouble(e.StartDate);
    f.WriteDouble(e.EndDate);
    f.WriteDouble(e.StartTime);
    f.WriteDouble(e.EndTime);
    f.WriteU16(e.Interval);
    // The days travel as a single parameter of seven bytes, one per day holding 0 or 1, and not as
    // seven booleans. The months below do the same with twelve bytes.
    uint8_t days[7];
    for (size_t i = 0; i < 7; ++i) days[i] = e.DaysOfWeek[i] ? 1 : 0;
    f.WriteParam(days, sizeof days);
    f.WriteU8(e.DayOfMonth);
    f.WriteU8(e.DayOfWeek);
    uint8_t months[12];
    for (size_t i = 0; i < 12; ++i) months[i] = e.Months[i] ? 1 : 0;
    f.WriteParam(months, sizeof months);
  };
}

// The rows form a story: dave is added, changed and deleted, "Sales" must exist before its
// patterns, and the names rows list what is there at that moment. Moving or removing a row can
// change the result of later ones.
TEST_F(AdminRequestsTest, EveryRequestAndItsFailures) {
  const std::string sales_dir = dir_ + "/db/sales";
  // A plain file stands where a directory would have to be, so blocker + "/sub" cannot be created.
  // The temporary stream is closed at the end of its statement, so the file is there before the
  // first request.
  const std::string blocker = dir_ + "/plain-file";
  std::ofstream(blocker) << "x";
  // The log requests are answered from these two hooks, so their rows do not depend on what the
  // server itself has logged so far.
  engine_.SetOnServerLogCount([] { return 2; });
  engine_.SetOnServerLogRecord([](int32_t number, TServerLogRecord& record) {
    TLogContext context;
    context.UserName = "u" + std::to_string(number);
    record = MakeLogRecord(46000.5, 1, 12, "line " + std::to_string(number), context);
  });
  // The table's checkers capture this and sales_dir by reference, so both are declared in the
  // test's own scope and outlive the loop that calls them.
  const TConfigEvent schedule = Schedule();
  auto client = LoggedInAdmin();

  // Of the first row's users, "root" was added by StartAdmin. Names are matched without regard to
  // case, which is why several rows repeat one in other letters: "DAVE" after "dave" is refused
  // with 11292, and "SALES" finds "Sales". The two time rows accept a difference of 60.0 / 86400,
  // which is one minute counted in days.
  const std::vector<AdminRequestCase> cases = {
      // Users.
      {"user names", REQUEST_GETUSERNAMES, {}, 0, Names({"Admin", "bob", "carol", "root"})},
      {"add user", REQUEST_ADDUSER, User("dave", "dpw", "night shift", false, 4), 0,
       [](TFrame&, TConfiguration& config) {
         std::string password, description;
         uint16_t max = 0;
         // Starts as the opposite of the expected value, so the check fails if GetUser leaves it
         // untouched.
         bool admin = true;
         // An ASSERT in a checker returns from the checker alone; the loop over the rows goes on
         // with the next request.
         ASSERT_TRUE(config.GetUser("dave", password, max, admin, description));
         EXPECT_EQ(password, "dpw");
         EXPECT_EQ(description, "night shift");
         EXPECT_FALSE(admin);
         EXPECT_EQ(max, 4);
       }},
      {"add user again in another case", REQUEST_ADDUSER, User("DAVE", "x", "", false, 1), 11292, {}},
      {"add empty user", REQUEST_ADDUSER, User("", "x", "", false, 1), 11290, {}},
      {"add user without max connections", REQUEST_ADDUSER, Strings({"erin", "e", "d"}), 15002, {}},
      {"get user: no password comes back", REQUEST_GETUSER, Strings({"dave"}), 0,
       [](TFrame& reply, TConfiguration&) {
         EXPECT_EQ(reply.ReadString(), "");
         EXPECT_EQ(reply.ReadString(), "night shift");
         EXPECT_FALSE(reply.ReadBool());
         EXPECT_EQ(reply.ReadU16(), 4);
         // The reply ends with the max connections, so a field added to it later would fail here.
         EXPECT_EQ(reply.Remaining(), 0u);
       }},
      {"modify user", REQUEST_MODIFYUSER, User("dave", "new", "days", true, 9), 0,
       [](TFrame&, TConfiguration& config) {
         // The password from the add row, "dpw", is replaced by the one sent here, and the
         // administrator flag goes from false to true.
         EXPECT_TRUE(config.CheckLogin("dave", "new"));
         EXPECT_TRUE(config.IsAdministrator("dave"));
       }},
      {"modify user without a password keeps it", REQUEST_MODIFYUSER, User("dave", "", "nights", true, 8), 0,
       [](TFrame&, TConfiguration& config) {
         // "new" was set by the row before and must still be accepted after this change.
         EXPECT_TRUE(config.CheckLogin("dave", "new"));
         EXPECT_FALSE(config.CheckLogin("dave", ""));
         std::string password, description;
         uint16_t max = 0;
         bool administrator = false;
         ASSERT_TRUE(config.GetUser("dave", password, max, administrator, description));
         // Keeping the password must not hold back the other fields: "nights" and 8 replace the
         // "days" and 9 of the row before.
         EXPECT_EQ(description, "nights");
         EXPECT_EQ(max, 8);
       }},
      {"modify missing user", REQUEST_MODIFYUSER, User("ghost", "x", "", false, 1), 11291, {}},
      {"get missing user", REQUEST_GETUSER, Strings({"ghost"}), 11291, {}},
      {"delete user", REQUEST_DELETEUSER, Strings({"dave"}), 0,
       [](TFrame&, TConfiguration& config) { EXPECT_FALSE(config.CheckLogin("dave", "new")); }},
      {"delete missing user", REQUEST_DELETEUSER, Strings({"dave"}), 11291, {}},

      // Databases.
      {"add database", REQUEST_ADDDB, Strings({"Sales", "the ledger", sales_dir}), 0,
       [&](TFrame&, TConfiguration&) { EXPECT_TRUE(std::filesystem::is_directory(sales_dir)); }},
      {"add database again", REQUEST_ADDDB, Strings({"sales", "", ""}), 11295, {}},
      {"add Memory", REQUEST_ADDDB, Strings({"memory", "", ""}), 11293, {}},
      {"add Remote_Query", REQUEST_ADDDB, Strings({"REMOTE_QUERY", "", ""}), 11293, {}},
      {"add empty database", REQUEST_ADDDB, Strings({"", "", ""}), 11293, {}},
      {"add blank database", REQUEST_ADDDB, Strings({"   ", "", ""}), 11293, {}},
      {"add database ..", REQUEST_ADDDB, Strings({"..", "", ""}), 11293, {}},
      {"add database ../x", REQUEST_ADDDB, Strings({"../x", "", ""}), 11293, {}},
      {"add database a\\b", REQUEST_ADDDB, Strings({"a\\b", "", ""}), 11293, {}},
      {"add database whose directory cannot be made", REQUEST_ADDDB, Strings({"Broken", "", blocker + "/sub"}), 11293,
       [](TFrame&, TConfiguration& config) {
         // A directory that cannot be made refuses the whole request, so no entry without a folder
         // may stay in the configuration. The "database names" row that follows relies on this
         // too, as it expects "Sales" alone.
         std::string d1, d2;
         EXPECT_FALSE(config.GetDatabase("Broken", d1, d2));
       }},
      {"database names", REQUEST_GETDBNAMES, {}, 0, Names({"Sales"})},
      {"get database", REQUEST_GETDB, Strings({"SALES"}), 0,
       [&](TFrame& reply, TConfiguration&) {
         EXPECT_EQ(reply.ReadString(), "the ledger");
         // The folder was sent with '/' and comes back with '\\': a path ending in /db/sales is
         // reported as ending in \db\sales. The directory on disk is still the one that was sent,
         // as the add row checked.
         std::string stored = sales_dir;
         for (char& c : stored) c = c == '/' ? '\\' : c;
         EXPECT_EQ(reply.ReadString(), stored);
       }},
      {"modify missing database", REQUEST_MODIFYDB, Strings({"Ghost", "", ""}), 11294, {}},
      {"modify database to a directory that cannot be made",
       REQUEST_MODIFYDB,
       Strings({"Sales", "", blocker + "/sub"}),
       11293,
       {}},
      {"modify database", REQUEST_MODIFYDB, Strings({"Sales", "books", ""}), 0,
       [](TFrame&, TConfiguration& config) {
         std::string description, directory;
         ASSERT_TRUE(config.GetDatabase("Sales", description, directory));
         EXPECT_EQ(description, "books");
       }},
      {"get missing database", REQUEST_GETDB, Strings({"Ghost"}), 11294, {}},

      // Database user patterns.
      {"add pattern", REQUEST_ADDDBUSER, Pattern("Sales", "b*", 3), 0, {}},
      {"add pattern again", REQUEST_ADDDBUSER, Pattern("Sales", "B*", 1), 11298, {}},
      {"add empty pattern", REQUEST_ADDDBUSER, Pattern("Sales", "", 1), 11296, {}},
      {"add pattern to missing database", REQUEST_ADDDBUSER, Pattern("Ghost", "x", 1), 11294, {}},
      {"modify pattern", REQUEST_MODIFYDBUSER, Pattern("Sales", "b*", 0x7FF), 0,
       [](TFrame&, TConfiguration& config) { EXPECT_EQ(config.GetDatabaseUserRights("bob", "Sales"), 0x7FFu); }},
      {"modify missing pattern", REQUEST_MODIFYDBUSER, Pattern("Sales", "z*", 1), 11297, {}},
      {"modify pattern of missing database", REQUEST_MODIFYDBUSER, Pattern("Ghost", "b*", 1), 11294, {}},
      {"get pattern", REQUEST_GETDBUSER, Strings({"Sales", "b*"}), 0,
       [](TFrame& reply, TConfiguration&) { EXPECT_EQ(reply.ReadU32(), 0x7FFu); }},
      {"get missing pattern", REQUEST_GETDBUSER, Strings({"Sales", "z*"}), 11297, {}},
      {"get pattern of missing database", REQUEST_GETDBUSER, Strings({"Ghost", "b*"}), 11294, {}},
      {"pattern names", REQUEST_GETDBUSERNAMES, Strings({"Sales"}), 0, Names({"b*"})},
      {"pattern names of missing database", REQUEST_GETDBUSERNAMES, Strings({"Ghost"}), 11294, {}},
      {"delete pattern", REQUEST_DELETEDBUSER, Strings({"Sales", "b*"}), 0, {}},
      {"delete missing pattern", REQUEST_DELETEDBUSER, Strings({"Sales", "b*"}), 11297, {}},
      {"delete pattern of missing database", REQUEST_DELETEDBUSER, Strings({"Ghost", "b*"}), 11294, {}},
      {"delete database", REQUEST_DELETEDB, Strings({"Sales"}), 0, {}},
      {"delete missing database", REQUEST_DELETEDB, Strings({"Sales"}), 11294, {}},

      // Procedures and their patterns.
      {"add procedure", REQUEST_ADDPROC, Strings({"Nightly", "close the day"}), 0, {}},
      {"add procedure again", REQUEST_ADDPROC, Strings({"NIGHTLY", ""}), 11301, {}},
      {"add empty procedure", REQUEST_ADDPROC, Strings({"", ""}), 11299, {}},
      {"procedure names", REQUEST_GETPROCNAMES, {}, 0, Names({"Nightly"})},
      {"get procedure", REQUEST_GETPROC, Strings({"nightly"}), 0,
       [](TFrame& reply, TConfiguration&) { EXPECT_EQ(reply.ReadString(), "close the day"); }},
      {"modify procedure", REQUEST_MODIFYPROC, Strings({"Nightly", "close it"}), 0, {}},
      {"modify missing procedure", REQUEST_MODIFYPROC, Strings({"Ghost", ""}), 11300, {}},
      {"get missing procedure", REQUEST_GETPROC, Strings({"Ghost"}), 11300, {}},
      {"add procedure user", REQUEST_ADDPROCUSER, Pattern("Nightly", "bob", 1), 0,
       [](TFrame&, TConfiguration& config) { EXPECT_TRUE(config.IsProcedureAllowed("bob", "Nightly")); }},
      {"add procedure user again", REQUEST_ADDPROCUSER, Pattern("Nightly", "BOB", 1), 11304, {}},
      {"add empty procedure user", REQUEST_ADDPROCUSER, Pattern("Nightly", "", 1), 11302, {}},
      {"add user to missing procedure", REQUEST_ADDPROCUSER, Pattern("Ghost", "bob", 1), 11300, {}},
      {"modify procedure user", REQUEST_MODIFYPROCUSER, Pattern("Nightly", "bob", 0), 0,
       [](TFrame&, TConfiguration& config) { EXPECT_FALSE(config.IsProcedureAllowed("bob", "Nightly")); }},
      {"modify missing procedure user", REQUEST_MODIFYPROCUSER, Pattern("Nightly", "zed", 1), 11303, {}},
      {"get procedure user", REQUEST_GETPROCUSER, Strings({"Nightly", "bob"}), 0,
       [](TFrame& reply, TConfiguration&) { EXPECT_EQ(reply.ReadU32(), 0u); }},
      {"get missing procedure user", REQUEST_GETPROCUSER, Strings({"Nightly", "zed"}), 11303, {}},
      {"procedure user names", REQUEST_GETPROCUSERNAMES, Strings({"Nightly"}), 0, Names({"bob"})},
      {"procedure user names of missing procedure", REQUEST_GETPROCUSERNAMES, Strings({"Ghost"}), 11300, {}},
      {"delete procedure user", REQUEST_DELETEPROCUSER, Strings({"Nightly", "bob"}), 0, {}},
      {"delete missing procedure user", REQUEST_DELETEPROCUSER, Strings({"Nightly", "bob"}), 11303, {}},
      {"delete procedure", REQUEST_DELETEPROC, Strings({"Nightly"}), 0, {}},
      {"delete missing procedure", REQUEST_DELETEPROC, Strings({"Nightly"}), 11300, {}},

      // Events.
      {"add event", REQUEST_ADDEVENT, Event("Backup", schedule), 0, {}},
      {"add event again", REQUEST_ADDEVENT, Event("backup", schedule), 11307, {}},
      {"add empty event", REQUEST_ADDEVENT, Event("", schedule), 11305, {}},
      {"event names", REQUEST_GETEVENTNAMES, {}, 0, Names({"Backup"})},
      {"get event", REQUEST_GETEVENT, Strings({"Backup"}), 0,
       [&](TFrame& reply, TConfiguration&) {
         // The reply has the fields in the order Event() wrote them, without the name, and ends
         // with one more double that the request does not have.
         EXPECT_EQ(reply.ReadString(), schedule.Description);
         EXPECT_EQ(reply.ReadU8(), schedule.ScheduleKind);
         EXPECT_EQ(reply.ReadDouble(), schedule.StartDate);
         EXPECT_EQ(reply.ReadDouble(), schedule.EndDate);
         EXPECT_EQ(reply.ReadDouble(), schedule.StartTime);
         EXPECT_EQ(reply.ReadDouble(), schedule.EndTime);
         EXPECT_EQ(reply.ReadU16(), schedule.Interval);
         uint8_t days[7];
         reply.ReadFixed(days, 7);
         // The index is streamed into the message, so a failure tells which day differs.
         for (size_t i = 0; i < 7; ++i) EXPECT_EQ(days[i] != 0, schedule.DaysOfWeek[i]) << i;
         EXPECT_EQ(reply.ReadU8(), schedule.DayOfMonth);
         EXPECT_EQ(reply.ReadU8(), schedule.DayOfWeek);
         uint8_t months[12];
         reply.ReadFixed(months, 12);
         for (size_t i = 0; i < 12; ++i) EXPECT_EQ(months[i] != 0, schedule.Months[i]) << i;
         EXPECT_EQ(reply.ReadDouble(), 0.0);  // never run
         EXPECT_EQ(reply.Remaining(), 0u);
       }},
      {"modify missing event", REQUEST_MODIFYEVENT, Event("Ghost", schedule), 11306, {}},
      {"get missing event", REQUEST_GETEVENT, Strings({"Ghost"}), 11306, {}},
      {"delete event", REQUEST_DELETEEVENT, Strings({"BACKUP"}), 0, {}},
      {"delete missing event", REQUEST_DELETEEVENT, Strings({"Backup"}), 11306, {}},

      // Configuration.
      {"modify configuration", REQUEST_MODIFYCONFIG,
       [&](TFrame& f) {
         // The wire order is the deny flag, five 16-bit numbers, the temporary directory, and then
         // the allowed and the blocked addresses, each list led by its count.
         f.WriteBool(true);
         // Five different numbers, so two settings swapped on either side cannot pass. They are
         // the max connections, the connection timeout, the dead session interval, the dead
         // session expiry and the max dead sessions.
         for (uint16_t n : {uint16_t{9}, uint16_t{10}, uint16_t{45}, uint16_t{900}, uint16_t{12}}) f.WriteU16(n);
         f.WriteString(dir_ + "/temp2");
         f.WriteU32(2);
         f.WriteString("127.0.0.1");
         f.WriteString("192.168.*");
         f.WriteU32(1);
         f.WriteString("192.168.0.66");
       },
       0,
       [&](TFrame&, TConfiguration& config) {
         const TConfigSettings s = config.GetConfig();
         // Denying logins does not end a connection that is already logged in: the rest of the
         // table is still played on this one.
         EXPECT_TRUE(s.DenyLogins);
         EXPECT_EQ(s.MaxConnections, 9);
         EXPECT_EQ(s.ConnectionTimeout, 60);  // 10 is raised to the floor
         EXPECT_EQ(s.DeadSessionInterval, 45);
         EXPECT_EQ(s.DeadSessionExpiry, 900);
         EXPECT_EQ(s.MaxDeadSessions, 12);
         EXPECT_EQ(s.TempDirectory, dir_ + "/temp2");
         EXPECT_EQ(s.AllowedAddresses, (std::vector<std::string>{"127.0.0.1", "192.168.*"}));
         EXPECT_EQ(s.BlockedAddresses, (std::vector<std::string>{"192.168.0.66"}));
       }},
      {"modify configuration with a count the frame cannot hold", REQUEST_MODIFYCONFIG,
       [&](TFrame& f) {
         // Everything up to the count is well formed and differs from the settings of the row
         // before. The request must be refused as a whole, so the deny flag stays true although
         // false was read first.
         f.WriteBool(false);
         for (int i = 0; i < 5; ++i) f.WriteU16(100);
         f.WriteString("t");
         // Announces 2147483647 strings and sends none, so the count has to be held against what
         // is left in the frame before it is put to use.
         f.WriteU32(0x7FFFFFFF);
       },
       15002, [](TFrame&, TConfiguration& config) { EXPECT_TRUE(config.DenyLogins()); }},
      {"get configuration",
       REQUEST_GETCONFIG,
       {},
       0,
       [&](TFrame& reply, TConfiguration&) {
         // These are the values of the last change that succeeded, with the timeout raised from 10
         // to 60. Nothing of the refused request, such as its 100s or its directory "t", may show
         // up here.
         EXPECT_TRUE(reply.ReadBool());
         EXPECT_EQ(reply.ReadU16(), 9);
         EXPECT_EQ(reply.ReadU16(), 60);
         EXPECT_EQ(reply.ReadU16(), 45);
         EXPECT_EQ(reply.ReadU16(), 900);
         EXPECT_EQ(reply.ReadU16(), 12);
         EXPECT_EQ(reply.ReadString(), dir_ + "/temp2");
         EXPECT_EQ(ReadNameList(reply), (std::vector<std::string>{"127.0.0.1", "192.168.*"}));
         EXPECT_EQ(ReadNameList(reply), (std::vector<std::string>{"192.168.0.66"}));
         EXPECT_EQ(reply.Remaining(), 0u);
       }},

      // Log.
      {"log count", REQUEST_GETLOGCOUNT, {}, 0, [](TFrame& reply, TConfiguration&) { EXPECT_EQ(reply.ReadI32(), 2); }},
      {"log record", REQUEST_GETLOGRECORD, [](TFrame& f) { f.WriteI32(2); }, 0,
       [](TFrame& reply, TConfiguration&) {
         // A record travels as one block of fixed size without a length in front, so exactly its
         // own size is read and then decoded.
         TServerLogRecord record{};
         reply.ReadFixed(record.data(), record.size());
         const TLogEntry entry = ReadLogRecord(record);
         EXPECT_EQ(entry.Message, "line 2");
         EXPECT_EQ(entry.Context.UserName, "u2");
         // The category given to MakeLogRecord in the hook above.
         EXPECT_EQ(entry.Category, 12);
       }},
      {"log record without its number", REQUEST_GETLOGRECORD, {}, 15002, {}},

      // Server facts.
      {"server name",
       REQUEST_GETSERVERNAME,
       {},
       0,
       [](TFrame& reply, TConfiguration&) { EXPECT_EQ(reply.ReadString(), "TESTSRV"); }},
      {"server description",
       REQUEST_GETSERVERDESC,
       {},
       0,
       [](TFrame& reply, TConfiguration&) { EXPECT_EQ(reply.ReadString(), ""); }},
      {"uptime", REQUEST_GETUPTIME, {}, 0, [](TFrame& reply, TConfiguration&) { EXPECT_GE(reply.ReadI64(), 0); }},
      {"memory usage",
       REQUEST_GETMEMORYUSAGE,
       {},
       0,
       [](TFrame& reply, TConfiguration&) { EXPECT_EQ(reply.ReadDouble(), 0.0); }},
      // Configured 0: the ports bound are reported.
      {"main port", REQUEST_GETMAINPORT, {}, 0, [](TFrame& reply, TConfiguration&) { EXPECT_GT(reply.ReadI32(), 0); }},
      {"admin port",
       REQUEST_GETADMINPORT,
       {},
       0,
       [](TFrame& reply, TConfiguration&) { EXPECT_GT(reply.ReadI32(), 0); }},
      {"main address",
       REQUEST_GETMAINADDRESS,
       {},
       0,
       [](TFrame& reply, TConfiguration&) { EXPECT_EQ(reply.ReadString(), "127.0.0.1"); }},
      {"admin address",
       REQUEST_GETADMINADDRESS,
       {},
       0,
       [](TFrame& reply, TConfiguration&) { EXPECT_EQ(reply.ReadString(), "127.0.0.1"); }},
      {"sessions", REQUEST_GETSESSIONS, {}, 0, [](TFrame& reply, TConfiguration&) { EXPECT_EQ(reply.ReadI32(), 0); }},
      {"connected sessions",
       REQUEST_GETCONNECTEDSESSIONS,
       {},
       0,
       [](TFrame& reply, TConfiguration&) { EXPECT_EQ(reply.ReadI32(), 0); }},
      {"session 0", REQUEST_GETSESSIONINFO, [](TFrame& f) { f.WriteI32(0); }, 0,
       [](TFrame& reply, TConfiguration&) {
         // The administrator's own connection is not counted as a session, so the count is 0 and
         // even index 0 is missing. A missing session is not an error: the code is 0 and the reply
         // is a single false with no fields after it.
         EXPECT_FALSE(reply.ReadBool());
         EXPECT_EQ(reply.Remaining(), 0u);
       }},
      {"session past the count", REQUEST_GETSESSIONINFO, [](TFrame& f) { f.WriteI32(1); }, 0,
       [](TFrame& reply, TConfiguration&) {
         // An index beyond the count gets the same short answer as index 0 did.
         EXPECT_FALSE(reply.ReadBool());
         EXPECT_EQ(reply.Remaining(), 0u);
       }},
      {"disconnect missing session", REQUEST_DISCONNECTSESSION, [](TFrame& f) { f.WriteU32(12345); }, 0,
       [](TFrame& reply, TConfiguration&) { EXPECT_FALSE(reply.ReadBool()); }},
      {"remove missing session", REQUEST_REMOVESESSION, [](TFrame& f) { f.WriteU32(12345); }, 0,
       [](TFrame& reply, TConfiguration&) { EXPECT_FALSE(reply.ReadBool()); }},
      {"local time",
       REQUEST_GETDATETIME,
       {},
       0,
       [](TFrame& reply,
          TConfiguration&) { EXPECT_NEAR(reply.ReadDouble(), platform::LocalDateTime(), 60.0 / 86400); }},
      {"UTC time",
       REQUEST_GETUTCDATETIME,
       {},
       0,
       [](TFrame& reply,
          TConfiguration&) { EXPECT_NEAR(reply.ReadDouble(), platform::SystemDateTime(), 60.0 / 86400); }},
  };
  for (const AdminRequestCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Stops the test at the first wrong code, since the rows after it would run on a state they do
    // not expect.
    ASSERT_EQ(client->Exchange(c.code, c.params), c.expected_code);
    // The checker reads the reply of the exchange just made, so it must run before the next one.
    if (c.check) c.check(client->Reply(), server_->Configuration());
  }
  // A failed request is logged as an engine error; the connection goes on.
  EXPECT_GE(EntriesStartingWith("Engine error [").size(), 1u);
  EXPECT_EQ(client->Exchange(REQUEST_GETSERVERNAME), 0);
}

// A client before 4.09 sends and receives users without their max
// connections; its users get 100.
TEST_F(AdminRequestsTest, OldClientUsers) {
  // Such a client knows no challenge login.
  StopServer();
  // Logins of the older form are an option given at the start, so the server that SetUp started is
  // stopped and replaced.
  ServerOptions options;
  options.AllowOlderLogin = true;
  StartServer(options);
  // Needed again after each StartServer: it adds the administrator and renews admin_port_, which
  // AdminClient hands to its clients.
  StartAdmin();
  auto client = AdminClient();
  // The form and the version, 40800 for 4.08, are set before Connect, so the whole conversation is
  // held as an older client.
  client->OlderForm = true;
  client->Version = 40800;
  ASSERT_EQ(client->Connect(), 0);
  ASSERT_EQ(client->Login(kAdminUser, kAdminPassword), 0);
  // Just the max connections may be left out by an older client. Without the administrator flag
  // the frame is still too short.
  ASSERT_EQ(client->Exchange(REQUEST_ADDUSER, Strings({"old", "pw", "from 4.08"})), 15002);
  // The same name is accepted now, which also shows that the refused request before it added
  // nothing; otherwise this would be 11292.
  ASSERT_EQ(client->Exchange(REQUEST_ADDUSER,
                             [](TFrame& f) {
                               // Strings() returns a writer, which is called on the spot to put
                               // the three strings in front of the flag.
                               Strings({"old", "pw", "from 4.08"})(f);
                               f.WriteBool(false);
                             }),
            0);
  ASSERT_EQ(client->Exchange(REQUEST_GETUSER, Strings({"old"})), 0);
  // Repeated calls of Reply() go on reading the same reply, each from where the last one stopped.
  EXPECT_EQ(client->Reply().ReadString(), "");
  EXPECT_EQ(client->Reply().ReadString(), "from 4.08");
  EXPECT_FALSE(client->Reply().ReadBool());
  // A newer client would find the max connections here; for this one the reply ends with the flag.
  EXPECT_EQ(client->Reply().Remaining(), 0u);
  // Counted by taking connections until one is refused and then giving them back. The helper stops
  // at 1000, well above the 100 expected.
  EXPECT_EQ(FreeConnections("old"), 100);
}

// Users, the configuration and events changed over the port are in the
// file at once: a store loaded from it afresh sees them.
TEST_F(AdminRequestsTest, ChangesReachTheFile) {
  auto client = LoggedInAdmin();
  ASSERT_EQ(client->Exchange(REQUEST_ADDUSER, User("kept", "kpw", "", true, 2)), 0);
  ASSERT_EQ(client->Exchange(REQUEST_ADDEVENT, Event("Kept", Schedule())), 0);
  ASSERT_EQ(client->Exchange(REQUEST_MODIFYCONFIG,
                             [](TFrame& f) {
                               f.WriteBool(false);
                               // The timeout of 120 lies above the floor of 60, so it is expected
                               // back as it was sent.
                               for (uint16_t n : {uint16_t{21}, uint16_t{120}, uint16_t{30}, uint16_t{0}, uint16_t{3}})
                                 f.WriteU16(n);
                               f.WriteString("/tmp");
                               f.WriteU32(1);
                               f.WriteString("127.*");
                               // An empty list still sends its count; without it the frame would
                               // be too short.
                               f.WriteU32(0);
                             }),
            0);
  // A second store that shares just the file with the server. The server is still running, so what
  // is found here was written at the change and not at shutdown.
  TConfiguration reloaded(engine_, server_->ConfigFileName());
  ASSERT_EQ(reloaded.LoadFromFile(), TConfigLoadResult::kLoaded);
  EXPECT_TRUE(reloaded.CheckLogin("kept", "kpw"));
  EXPECT_TRUE(reloaded.IsAdministrator("kept"));
  TConfigEvent event;
  ASSERT_TRUE(reloaded.GetEvent("Kept", event));
  EXPECT_EQ(event.Interval, Schedule().Interval);
  EXPECT_EQ(reloaded.MaxConnections(), 21);
  EXPECT_EQ(reloaded.ConnectionTimeout(), 120);
  EXPECT_EQ(reloaded.GetConfig().AllowedAddresses, std::vector<std::string>{"127.*"});
}

// Every administration change is a security record once it succeeded:
// who (the administrator's user name), from where (its address) and what,
// in category 14, one line each; reads and refused changes write none.
TEST_F(AdminRequestsTest, EveryChangeIsLoggedWithWhoWhereAndWhat) {
  const std::string sales_dir = dir_ + "/db/sales";
  // Starts from the settings in force and changes the allowed addresses alone, so the log line may
  // name that one setting and no other.
  TConfigSettings settings = server_->Configuration().GetConfig();
  settings.AllowedAddresses = {"127.*", "10.0.*"};
  // Captures a copy, so the later changes made for the second set of settings do not reach this
  // writer.
  const Writer config = [settings](TFrame& f) {
    f.WriteBool(settings.DenyLogins);
    for (uint16_t n : {settings.MaxConnections, settings.ConnectionTimeout, settings.DeadSessionInterval,
                       settings.DeadSessionExpiry, settings.MaxDeadSessions}) {
      f.WriteU16(n);
    }
    f.WriteString(settings.TempDirectory);
    // Both lists are written the same way, count first; the order of the two pointers is the wire
    // order.
    for (const auto* list : {&settings.AllowedAddresses, &settings.BlockedAddresses}) {
      f.WriteU32(static_cast<uint32_t>(list->size()));
      for (const std::string& pattern : *list) f.WriteString(pattern);
    }
  };
  // No session has this number. The request is still answered as done and logged, with "no such
  // session" in its line.
  const Writer session = [](TFrame& f) { f.WriteU32(4242); };
  // Built on the settings above because it is sent after them: the allowed addresses are then
  // already in force and must not be logged a second time.
  TConfigSettings two = settings;
  // One more than the current value, so it differs whatever the default is. The sum is an int,
  // hence the cast.
  two.MaxConnections = static_cast<uint16_t>(settings.MaxConnections + 1);
  two.BlockedAddresses = {"10.9.*"};
  const Writer two_settings = [two](TFrame& f) {
    f.WriteBool(two.DenyLogins);
    for (uint16_t n : {two.MaxConnections, two.ConnectionTimeout, two.DeadSessionInterval, two.DeadSessionExpiry,
                       two.MaxDeadSessions}) {
      f.WriteU16(n);
    }
    f.WriteString(two.TempDirectory);
    for (const auto* list : {&two.AllowedAddresses, &two.BlockedAddresses}) {
      f.WriteU32(static_cast<uint32_t>(list->size()));
      for (const std::string& pattern : *list) f.WriteString(pattern);
    }
  };
  // A name too long for a record's message: its line is cut, and says so.
  const std::string long_name(300, 'n');
  const std::string long_line = "user '" + long_name + "' added, max connections 1";
  // The 14 is the length of "Admin change: " and the 3 that of the dots, so prefix, cut text and
  // dots together fill exactly kLogMessageLength characters.
  const std::string cut_line = long_line.substr(0, kLogMessageLength - 3 - 14) + "...";
  const struct {
    const char* name;
    uint16_t code;
    Writer params;
    // One request can write several lines: the row that sets two more settings expects one for the
    // max connections and one for the blocked addresses. Sending settings that are already in
    // force still writes a line, which says "nothing".
    std::vector<std::string> logged;  // empty: no change line
  } cases[] = {
      {"add user", REQUEST_ADDUSER, User("dave", "dpw", "", false, 4), {"user 'dave' added, max connections 4"}},
      {"add user again", REQUEST_ADDUSER, User("dave", "x", "", false, 1), {}},
      {"read a user", REQUEST_GETUSER, Strings({"dave"}), {}},
      {"make an administrator", REQUEST_MODIFYUSER, User("dave", "new", "", true, 9),
       {"user 'dave' changed, an administrator, max connections 9, password set"}},
      {"add database", REQUEST_ADDDB, Strings({"Sales", "", sales_dir}),
       {"database 'Sales' added, folder '" + sales_dir + "'"}},
      {"grant rights", REQUEST_ADDDBUSER, Pattern("Sales", "*", 0x1F),
       {"user pattern '*' of database 'Sales' added, rights 0x1F"}},
      {"change rights", REQUEST_MODIFYDBUSER, Pattern("Sales", "*", 1),
       {"user pattern '*' of database 'Sales' changed, rights 0x1"}},
      {"revoke rights", REQUEST_DELETEDBUSER, Strings({"Sales", "*"}),
       {"user pattern '*' of database 'Sales' deleted"}},
      {"add procedure", REQUEST_ADDPROC, Strings({"Nightly", ""}), {"procedure 'Nightly' added"}},
      {"procedure rights", REQUEST_ADDPROCUSER, Pattern("Nightly", "bob", 1),
       {"user pattern 'bob' of procedure 'Nightly' added, rights 0x1"}},
      {"delete procedure", REQUEST_DELETEPROC, Strings({"Nightly"}), {"procedure 'Nightly' deleted"}},
      {"add event", REQUEST_ADDEVENT, Event("Backup", Schedule()), {"event 'Backup' added"}},
      {"delete event", REQUEST_DELETEEVENT, Strings({"Backup"}), {"event 'Backup' deleted"}},
      {"set the addresses", REQUEST_MODIFYCONFIG, config, {"settings changed: allowed=127.*,10.0.*"}},
      {"set them again", REQUEST_MODIFYCONFIG, config, {"settings changed: nothing"}},
      {"set two more", REQUEST_MODIFYCONFIG, two_settings,
       {"settings changed: max-connections=" + std::to_string(two.MaxConnections),
        "settings changed: blocked=10.9.*"}},
      {"a long name", REQUEST_ADDUSER, User(long_name, "pw", "", false, 1), {cut_line}},
      {"kick a session", REQUEST_DISCONNECTSESSION, session, {"session 4242 disconnected, no such session"}},
      {"remove a session", REQUEST_REMOVESESSION, session, {"session 4242 removed, no such session"}},
      {"stop the main port", REQUEST_STOPSERVER, {}, {"main port stopped"}},
      {"start the main port", REQUEST_STARTSERVER, {}, {"main port started"}},
      {"delete database", REQUEST_DELETEDB, Strings({"Sales"}), {"database 'Sales' deleted"}},
      {"delete user", REQUEST_DELETEUSER, Strings({"dave"}), {"user 'dave' deleted"}},
      {"delete missing user", REQUEST_DELETEUSER, Strings({"dave"}), {}},
  };
  auto client = LoggedInAdmin();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Counted anew for each row, so a row is judged by the lines it adds and not by those already
    // in the log.
    const size_t before = EntriesStartingWith("Admin change: ").size();
    // The result code is not looked at, since some rows are refused on purpose; the number of new
    // lines tells a change from a refusal.
    client->Exchange(c.code, c.params);
    const std::vector<TLogEntry> lines = EntriesStartingWith("Admin change: ");
    // Has to stop the test on a mismatch, because the loop below indexes the new lines by this
    // count. For a refused or reading request it proves that nothing was added.
    ASSERT_EQ(lines.size(), before + c.logged.size());
    for (size_t i = 0; i < c.logged.size(); ++i) {
      // Entries come in the order they were logged, so the new ones start at the index of the old
      // count.
      const TLogEntry& line = lines[before + i];
      EXPECT_EQ(line.Message, "Admin change: " + c.logged[i]);
      EXPECT_EQ(line.Category, lcConfigurationFile);
      EXPECT_EQ(line.Context.UserName, kAdminUser);
      EXPECT_EQ(line.Context.ClientAddress, "127.0.0.1");
      EXPECT_EQ(line.Context.RequestCode, c.code);
    }
  }
}

// Change lines are never folded into a summary: names that would share
// a summary's kind (the text before " [") are each logged, and so are the
// changes made once the summaries' table is full.
TEST_F(AdminRequestsTest, ChangeLinesAreEachWrittenAsTheyStand) {
  // An hour is far longer than the test runs, so no interval ends while the lines are being
  // written.
  server_->SetRefusalLogInterval(std::chrono::hours(1));
  // Fill the summaries' table with other peers' lines.
  for (int i = 0; i < 1100; ++i) {
    TLogContext context;
    context.ClientAddress = "10.1." + std::to_string(i / 256) + "." + std::to_string(i % 256);
    server_->LogRefusal(llWarning, lcConnectionRefused, "Connection rejected", context);
  }
  auto client = LoggedInAdmin();
  // Up to the " [" all three lines read "Admin change: user 'ops", so folding by that text would
  // merge them into one.
  const std::vector<std::string> names = {"ops [east]", "ops [west]", "ops [north]"};
  for (const std::string& name : names) {
    ASSERT_EQ(client->Exchange(REQUEST_ADDUSER, User(name, "pw", "", false, 1)), 0);
  }
  std::vector<std::string> logged;
  for (const TLogEntry& line : EntriesStartingWith("Admin change: ")) logged.push_back(line.Message);
  std::vector<std::string> expected;
  for (const std::string& name : names) expected.push_back("Admin change: user '" + name + "' added, max connections 1");
  // Comparing the full lists checks the text, the order and the number of lines at once; a line
  // left out or replaced by a summary fails.
  EXPECT_EQ(logged, expected);
}

// A change that cannot be written to the file (here its name is taken by a
// directory) is still made and answered as done, as the server goes on
// with the store in memory; the log says that the file is behind, once per
// failed save.
TEST_F(AdminRequestsTest, AFailedSaveIsLogged) {
  // Logs in while the file is still in place, so the one change below is the first thing that has
  // to be saved without it.
  auto client = LoggedInAdmin();
  const std::string file = server_->ConfigFileName();
  ASSERT_TRUE(std::filesystem::remove(file));
  // A directory of that name makes the save fail even when the test runs as root, which file
  // permissions would not ensure.
  ASSERT_TRUE(std::filesystem::create_directory(file));
  // The answer is 0 although the save failed: the code reports the change in memory, and the log
  // is where the failure shows.
  ASSERT_EQ(client->Exchange(REQUEST_ADDUSER, User("unsaved", "upw", "", false, 2)), 0);
  EXPECT_TRUE(server_->Configuration().CheckLogin("unsaved", "upw"));
  const std::vector<TLogEntry> lines = EntriesStartingWith("Server could not save configuration file to disk - ");
  // One change, one attempt to save, one line; a repeated or doubled report would fail here.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].Level, llError);
  EXPECT_EQ(lines[0].Category, lcConfigurationFile);
  // The line must go on after the fixed text, so that it also gives a reason for the failure.
  EXPECT_GT(lines[0].Message.size(), std::string_view("Server could not save configuration file to disk - ").size());
  // Deletes the directory, which works because it is empty, and frees the name for the file again.
  std::filesystem::remove(file);
}

}  // namespace
}  // namespace engine::server_test
