// The administrator's requests of the administration port (admin_thread.h
// for when they run). Each reads its parameters in order with the frame's
// bounded readers, does its work on the configuration or the server, and
// builds its reply: code 0 and the result parameters. A failure is raised
// as an engine error naming what it is about and reaches the client as an
// error reply; the configuration is then unchanged.
//
// Parameters: a string is a short string; a count, id, port or number 4
// bytes; a flag 1 byte; max connections, interval and the configuration's
// numbers 2 bytes; dates, times and durations 8 bytes; a rights set 4
// bytes; DaysOfWeek 7 and Months 12 one-byte flags; a name list a count and
// one string per name.
#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/core/request_codes.h"
#include "engine/foundation/text/collation.h"
#include "engine/server/admin/admin_thread.h"
#include "engine/server/admin/admin_wire.h"
#include "engine/server/base_session.h"
#include "engine/server/data_server.h"
#include "platform/clock.h"

namespace engine {

namespace {

// From this client version a user's max connections travel with it.
constexpr int64_t kVersionUserMaxConnections = 40900;
// Stands in for the field that clients below version 40900 do not send, in a modify as well as in
// an add.
constexpr uint16_t kDefaultUserMaxConnections = 100;
// The floor ModifyConfig puts under the connection timeout. It is uint16_t like the setting
// itself, as std::max needs both arguments to be of one type.
constexpr uint16_t kMinConnectionTimeout = 60;
// Database names a data session resolves itself, never from the store.
constexpr std::string_view kReservedDatabaseNames[] = {"Memory", "Remote_Query"};

// Codes without a name of their own.
constexpr TEngineErrorCode kErrorInvalidProcedure = 11299;
// Raised for procedure requests that name no known procedure, and through kProcedurePatterns for
// pattern requests whose owner is missing.
constexpr TEngineErrorCode kErrorNoProcedure = 11300;
constexpr TEngineErrorCode kErrorDuplicateProcedure = 11301;
constexpr TEngineErrorCode kErrorInvalidProcedureUser = 11302;
constexpr TEngineErrorCode kErrorNoProcedureUser = 11303;
constexpr TEngineErrorCode kErrorDuplicateProcedureUser = 11304;
constexpr TEngineErrorCode kErrorInvalidEvent = 11305;
constexpr TEngineErrorCode kErrorNoEvent = 11306;
constexpr TEngineErrorCode kErrorDuplicateEvent = 11307;
// Raised by ModifyConfig before anything is stored, with its own message text rather than just a
// name.
constexpr TEngineErrorCode kErrorConfigRefused = 11315;

// A name as the change lines quote it.
std::string Quoted(std::string_view name) { return "'" + std::string(name) + "'"; }

// Upper-case hexadecimal without padding, so 26 gives "0x1A". The longest result, "0xFFFFFFFF",
// takes 11 bytes with its terminator and fits the buffer.
std::string RightsText(uint32_t rights) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", rights);
  return text;
}

// Joins the patterns with commas and no spaces: "10.*" and "192.*" give "10.*,192.*". An empty
// list gives "(none)", so the change line still shows a value after the equals sign.
std::string ListText(const std::vector<std::string>& patterns) {
  std::string text;
  for (const std::string& pattern : patterns) text += (text.empty() ? "" : ",") + pattern;
  return text.empty() ? "(none)" : text;
}

// The settings `after` changes from `before`, one "key=value" each in the
// admin tool's names; "nothing" alone when it changes none.
std::vector<std::string> SettingsChanged(const TConfigSettings& before, const TConfigSettings& after) {
  // Each setting is compared on its own line, so a new field of TConfigSettings goes unreported
  // until it gets a line here. The text carries the new value and not the one it replaced.
  std::vector<std::string> changes;
  const auto add = [&](std::string_view key, const std::string& value) {
    changes.push_back(std::string(key) + "=" + value);
  };
  if (before.DenyLogins != after.DenyLogins) add("deny-logins", after.DenyLogins ? "1" : "0");
  if (before.MaxConnections != after.MaxConnections) add("max-connections", std::to_string(after.MaxConnections));
  if (before.ConnectionTimeout != after.ConnectionTimeout) {
    add("connection-timeout", std::to_string(after.ConnectionTimeout));
  }
  if (before.DeadSessionInterval != after.DeadSessionInterval) {
    add("dead-session-interval", std::to_string(after.DeadSessionInterval));
  }
  if (before.DeadSessionExpiry != after.DeadSessionExpiry) {
    add("dead-session-expiry", std::to_string(after.DeadSessionExpiry));
  }
  if (before.MaxDeadSessions != after.MaxDeadSessions) add("max-dead-sessions", std::to_string(after.MaxDeadSessions));
  if (before.TempDirectory != after.TempDirectory) add("temp-directory", after.TempDirectory);
  // The whole new list is written, not the entries that differ. The comparison minds order, so the
  // same addresses in another order count as a change.
  if (before.AllowedAddresses != after.AllowedAddresses) add("allowed", ListText(after.AllowedAddresses));
  if (before.BlockedAddresses != after.BlockedAddresses) add("blocked", ListText(after.BlockedAddresses));
  // Keeps the result from ever being empty, so ModifyConfig's loop writes at least one line for
  // each accepted request.
  if (changes.empty()) changes.push_back("nothing");
  return changes;
}

}  // namespace

// The user patterns of a database or a procedure: the same requests with
// their own codes and operations.
struct TAdminPatternFamily {
  bool procedure;  // names the owner as a procedure rather than a database
  // Raised when an add carries an empty pattern. Modify and delete do not test for that and end in
  // missing_pattern if nothing matches.
  TEngineErrorCode invalid_pattern;
  TEngineErrorCode missing_owner;
  TEngineErrorCode duplicate_pattern;
  TEngineErrorCode missing_pattern;
  // Pointers to the TConfiguration operations, called with .* on the server's configuration. A
  // false result is turned into one of the codes above by the calling method, so each operation
  // needs just one reason to fail once the owner is known to exist.
  bool (TConfiguration::*names)(std::string_view, std::vector<std::string>&);
  bool (TConfiguration::*add)(std::string_view, std::string_view, uint32_t);
  bool (TConfiguration::*modify)(std::string_view, std::string_view, uint32_t);
  bool (TConfiguration::*remove)(std::string_view, std::string_view);
  // The rights come back through the last parameter and are used only after a true result.
  bool (TConfiguration::*get)(std::string_view, std::string_view, uint32_t&);

  // Tests for the owner by fetching it; the description and directory are thrown away. Call it
  // under the configuration's Hold together with the operation that relies on it, or the owner
  // could be deleted between the two.
  bool Exists(TConfiguration& config, std::string_view owner) const {
    std::string description;
    std::string directory;
    return procedure ? config.GetProcedure(owner, description) : config.GetDatabase(owner, description, directory);
  }
  // Builds the names an error reports: the pattern goes in as the user name, the owner as either
  // the procedure or the database. Without a pattern, as when listing, the user name stays empty.
  TEngineErrorNames Names(std::string_view owner, std::string_view pattern = {}) const {
    TEngineErrorNames names;
    names.UserName = pattern;
    (procedure ? names.ProcedureName : names.DatabaseName) = owner;
    return names;
  }
};

namespace {

// The values are matched to the fields by position. The four error codes share one type, and so do
// the add and modify pointers, so swapping two of them would still compile and quietly raise the
// wrong error or run the wrong operation.
const TAdminPatternFamily kDatabasePatterns = {false,
                                               DUVEZE_REMOTEINVDBUSER,
                                               DUVEZE_REMOTENODB,
                                               DUVEZE_REMOTEDUPDBUSER,
                                               DUVEZE_REMOTENODBUSER,
                                               &TConfiguration::GetDatabaseUserNames,
                                               &TConfiguration::AddDatabaseUser,
                                               &TConfiguration::ModifyDatabaseUser,
                                               &TConfiguration::DeleteDatabaseUser,
                                               &TConfiguration::GetDatabaseUser};
// Same order as kDatabasePatterns. The leading true must agree with the procedure operations below
// it, since Exists and Names choose by that flag alone.
const TAdminPatternFamily kProcedurePatterns = {true,
                                                kErrorInvalidProcedureUser,
                                                kErrorNoProcedure,
                                                kErrorDuplicateProcedureUser,
                                                kErrorNoProcedureUser,
                                                &TConfiguration::GetProcedureUserNames,
                                                &TConfiguration::AddProcedureUser,
                                                &TConfiguration::ModifyProcedureUser,
                                                &TConfiguration::DeleteProcedureUser,
                                                &TConfiguration::GetProcedureUser};

}  // namespace

// Runs the one handler that belongs to the code and returns true once it has replied. An unknown
// code returns false with nothing read and no reply begun, which leaves the answer to the caller.
// A raised error leaves through here without a return value.
bool TAdminThread::ServeAdminRequest(uint16_t code) {
  TDataServer& server = Server();
  switch (code) {
    case REQUEST_GETUSERNAMES: GetUserNames(); break;
    case REQUEST_ADDUSER: AddOrModifyUser(true); break;
    case REQUEST_MODIFYUSER: AddOrModifyUser(false); break;
    case REQUEST_DELETEUSER: DeleteUser(); break;
    case REQUEST_GETUSER: GetUser(); break;
    case REQUEST_GETDBNAMES: GetDatabaseOrProcedureNames(false); break;
    case REQUEST_GETPROCNAMES: GetDatabaseOrProcedureNames(true); break;
    case REQUEST_ADDDB: AddOrModifyDatabase(true); break;
    case REQUEST_MODIFYDB: AddOrModifyDatabase(false); break;
    case REQUEST_DELETEDB: DeleteDatabase(); break;
    case REQUEST_GETDB: GetDatabase(); break;
    case REQUEST_ADDPROC: AddOrModifyProcedure(true); break;
    case REQUEST_MODIFYPROC: AddOrModifyProcedure(false); break;
    case REQUEST_DELETEPROC: DeleteProcedure(); break;
    case REQUEST_GETPROC: GetProcedure(); break;
    case REQUEST_GETDBUSERNAMES: GetPatternNames(kDatabasePatterns); break;
    case REQUEST_GETPROCUSERNAMES: GetPatternNames(kProcedurePatterns); break;
    // The three changes share one handler, which gets the code itself because a single flag could
    // not tell add, modify and delete apart.
    case REQUEST_ADDDBUSER:
    case REQUEST_MODIFYDBUSER:
    case REQUEST_DELETEDBUSER: ChangePattern(kDatabasePatterns, code); break;
    case REQUEST_ADDPROCUSER:
    case REQUEST_MODIFYPROCUSER:
    case REQUEST_DELETEPROCUSER: ChangePattern(kProcedurePatterns, code); break;
    case REQUEST_GETDBUSER: GetPattern(kDatabasePatterns); break;
    case REQUEST_GETPROCUSER: GetPattern(kProcedurePatterns); break;
    case REQUEST_GETEVENTNAMES: GetEventNames(); break;
    case REQUEST_ADDEVENT: AddOrModifyEvent(true); break;
    case REQUEST_MODIFYEVENT: AddOrModifyEvent(false); break;
    case REQUEST_DELETEEVENT: DeleteEvent(); break;
    case REQUEST_GETEVENT: GetEvent(); break;
    case REQUEST_MODIFYCONFIG: ModifyConfig(); break;
    case REQUEST_GETCONFIG: GetConfig(); break;
    case REQUEST_GETLOGCOUNT: GetLogCount(); break;
    case REQUEST_GETLOGRECORD: GetLogRecord(); break;
    case REQUEST_GETSESSIONINFO: GetSessionInfo(); break;
    case REQUEST_DISCONNECTSESSION: DisconnectOrRemoveSession(false); break;
    case REQUEST_REMOVESESSION: DisconnectOrRemoveSession(true); break;
    // The server's facts and its start and stop: nothing to read.
    case REQUEST_GETSERVERNAME: Answer([&](TFrame& reply) { reply.WriteString(server.ServerName()); }); break;
    case REQUEST_GETSERVERDESC: Answer([&](TFrame& reply) { reply.WriteString(server.ServerDescription()); }); break;
    case REQUEST_STARTSERVER:
      // The change line and the reply follow the call, so a start that raises an error is not
      // recorded as done.
      server.StartMainServer();
      Changed("main port started");
      ReplyEmpty(kReplySuccess);
      break;
    case REQUEST_STOPSERVER:
      // The main port's listener: this thread belongs to the other one.
      server.StopMainServer();
      Changed("main port stopped");
      ReplyEmpty(kReplySuccess);
      break;
    case REQUEST_GETUPTIME: Answer([&](TFrame& reply) { reply.WriteI64(server.GetUptime()); }); break;
    case REQUEST_GETMEMORYUSAGE: Answer([&](TFrame& reply) { reply.WriteDouble(server.GetMemoryUsage()); }); break;
    case REQUEST_GETMAINPORT:
    case REQUEST_GETADMINPORT:
      // The port bound while listening (an ephemeral one for a configured
      // 0), else the configured one.
      Answer([&](TFrame& reply) {
        const bool main = code == REQUEST_GETMAINPORT;
        const uint16_t bound = main ? server.BoundMainPort() : server.BoundAdminPort();
        // With a configured port of 0 and a bound port of 51200 the reply is 51200. With nothing
        // bound the first value is 0, and the configured port is sent instead. The 16-bit port is
        // widened to the 4 bytes the client reads.
        reply.WriteI32(bound != 0 ? bound : (main ? server.MainPort() : server.AdminPort()));
      });
      break;
    case REQUEST_GETMAINADDRESS:
    case REQUEST_GETADMINADDRESS:
      Answer([&](TFrame& reply) {
        reply.WriteString(code == REQUEST_GETMAINADDRESS ? server.MainAddress() : server.AdminAddress());
      });
      break;
    case REQUEST_GETSESSIONS:
    case REQUEST_GETCONNECTEDSESSIONS:
      Answer([&](TFrame& reply) {
        reply.WriteI32(code == REQUEST_GETSESSIONS ? server.GetSessionCount() : server.GetConnectedSessionCount());
      });
      break;
    case REQUEST_GETDATETIME:
    case REQUEST_GETUTCDATETIME:
      Answer([&](TFrame& reply) {
        // Local time is taken straight from the platform clock, UTC time from the server object.
        reply.WriteDouble(code == REQUEST_GETDATETIME ? platform::LocalDateTime() : server.GetUTCDateTime());
      });
      break;
    default: return false;
  }
  return true;
}

// --- Users ---------------------------------------------------------------------------------

void TAdminThread::GetUserNames() {
  std::vector<std::string> names;
  Server().Configuration().GetUserNames(names);
  Answer([&](TFrame& reply) { WriteNameList(reply, names); });
}

// Add and modify share one request layout, and all of it is read before anything is tested or
// changed. The reads must keep this order, as the frame holds the values one after another.
void TAdminThread::AddOrModifyUser(bool add) {
  TFrame& request = Request();
  const std::string user = request.ReadString();
  const std::string password = request.ReadString();
  const std::string description = request.ReadString();
  const bool administrator = request.ReadBool();
  // The read itself depends on the version: client 40899 sends no such field and gets 100, client
  // 40900 sends two bytes that are read here. Reading them regardless would run past the end of an
  // older client's request.
  const uint16_t max_connections =
      ClientVersion >= kVersionUserMaxConnections ? request.ReadU16() : kDefaultUserMaxConnections;

  TDataServer& server = Server();
  TConfiguration& config = server.Configuration();
  if (add) {
    // Tested for an add alone. A modify leaves an unknown name to the result of ModifyUser below.
    if (user.empty()) server.Engine().RaiseError(DUVEZE_REMOTEINVUSER, {.UserName = user});
    if (!config.AddUser(user, password, max_connections, administrator, description)) {
      server.Engine().RaiseError(DUVEZE_REMOTEDUPUSER, {.UserName = user});
    }
    Changed("user " + Quoted(user) + " added" + (administrator ? " as an administrator" : "") +
            ", max connections " + std::to_string(max_connections));
  } else {
    // The test and the change are one step: two administrators demoting
    // each other cannot both pass it.
    const auto hold = config.Hold();
    // Refuses to demote the last administrator. With two of them the first demotion sees a count
    // of 2 and passes, the second sees 1 and is refused. The IsAdministrator test lets changes to
    // ordinary users through while just one administrator is left.
    if (!administrator && config.IsAdministrator(user) && config.AdministratorCount() == 1) {
      server.Engine().RaiseError(DUVEZE_REMOTENOTADMIN, {.UserName = user});
    }
    // Still under the hold, which lasts to the end of this branch. A false result is reported as
    // an unknown user.
    if (!config.ModifyUser(user, password, max_connections, administrator, description)) {
      server.Engine().RaiseError(DUVEZE_REMOTENOUSER, {.UserName = user});
    }
    // The line tells that a password was set but not what it is. An empty one adds nothing, as it
    // means the stored password is kept.
    Changed("user " + Quoted(user) + " changed" + (administrator ? ", an administrator" : ", not an administrator") +
            ", max connections " + std::to_string(max_connections) + (password.empty() ? "" : ", password set"));
  }
  ReplyEmpty(kReplySuccess);
}

void TAdminThread::DeleteUser() {
  const std::string user = Request().ReadString();
  TDataServer& server = Server();
  TConfiguration& config = server.Configuration();
  {
    // The same one-step rule as in AddOrModifyUser: the count and the deletion must not be
    // separated. The guard needs its name, since an unnamed one would be released at the end of
    // this statement. The inner block frees it before the change line and the reply.
    const auto hold = config.Hold();
    if (config.IsAdministrator(user) && config.AdministratorCount() == 1) {
      server.Engine().RaiseError(DUVEZE_REMOTENOTADMIN, {.UserName = user});
    }
    if (!config.DeleteUser(user)) server.Engine().RaiseError(DUVEZE_REMOTENOUSER, {.UserName = user});
  }
  Changed("user " + Quoted(user) + " deleted");
  ReplyEmpty(kReplySuccess);
}

// The reply mirrors the fields of an add or modify request without the user name, so a client can
// send back what it got. The lookup comes before BeginReply, so an unknown user raises its error
// with no success reply half built.
void TAdminThread::GetUser() {
  const std::string user = Request().ReadString();
  std::string password;
  uint16_t max_connections = 0;
  bool administrator = false;
  std::string description;
  // The password is fetched because the call fills in all the fields together; it is not used
  // afterwards.
  if (!Server().Configuration().GetUser(user, password, max_connections, administrator, description)) {
    Server().Engine().RaiseError(DUVEZE_REMOTENOUSER, {.UserName = user});
  }
  BeginReply(kReplySuccess);
  TFrame& reply = Reply();
  // Passwords never leave the server: the slot stays, empty, and a modify
  // that sends it back empty keeps the stored password.
  reply.WriteString("");
  reply.WriteString(description);
  reply.WriteBool(administrator);
  // The same version test as in AddOrModifyUser. An older client does not expect these two bytes
  // after the administrator flag.
  if (ClientVersion >= kVersionUserMaxConnections) reply.WriteU16(max_connections);
  FinishReply();
}

// --- Databases and procedures --------------------------------------------------------------------

void TAdminThread::GetDatabaseOrProcedureNames(bool procedures) {
  std::vector<std::string> names;
  TConfiguration& config = Server().Configuration();
  if (procedures) {
    // Both lists are asked for under the name of this session's user, unlike the user and event
    // lists, which take no user name.
    config.GetProcedureNames(SessionUserName(), false, names);
  } else {
    config.GetDatabaseNames(SessionUserName(), false, names);
  }
  Answer([&](TFrame& reply) { WriteNameList(reply, names); });
}

void TAdminThread::AddOrModifyDatabase(bool add) {
  TFrame& request = Request();
  const std::string database = request.ReadString();
  const std::string description = request.ReadString();
  const std::string directory = request.ReadString();

  TDataServer& server = Server();
  // The name is tested when a database is added. A modify has no such test and relies on the name
  // being found in the configuration.
  if (add) {
    // A name is a name, never a path: blank ones, "." and "..", and any
    // with a separator are refused with the reserved ones.
    const bool blank = database.find_first_not_of(" \t") == std::string::npos;
    // An empty name counts as blank, since the search finds nothing in it. So "", "..", "a/b" and
    // "a\b" are refused, while "a.b" passes, because dots are refused only when they are the whole
    // name.
    bool reserved = blank || database == "." || database == ".." || database.find_first_of("/\\") != std::string::npos;
    // Uses CompareShortText rather than ==, so a spelling that this comparison holds equal to a
    // reserved name is refused as well.
    for (std::string_view name : kReservedDatabaseNames) reserved = reserved || CompareShortText(database, name) == 0;
    if (reserved) server.Engine().RaiseError(DUVEZE_REMOTEINVDB, {.DatabaseName = database});
  }
  // Set by the configuration to tell a folder problem from a name problem, as both come back as
  // false. It starts as false so that a plain name failure is not mistaken for the other.
  bool directory_failed = false;
  TConfiguration& config = server.Configuration();
  const bool done = add ? config.AddDatabase(database, description, directory, directory_failed)
                        : config.ModifyDatabase(database, description, directory, directory_failed);
  if (!done) {
    // The folder is looked at first: its failure gives the invalid-database code for add and
    // modify alike. Otherwise a failed add means a duplicate and a failed modify an unknown
    // database.
    const TEngineErrorCode code =
        directory_failed ? DUVEZE_REMOTEINVDB : (add ? DUVEZE_REMOTEDUPDB : DUVEZE_REMOTENODB);
    server.Engine().RaiseError(code, {.DatabaseName = database});
  }
  Changed("database " + Quoted(database) + (add ? " added" : " changed") + ", folder " + Quoted(directory));
  ReplyEmpty(kReplySuccess);
}

void TAdminThread::DeleteDatabase() {
  const std::string database = Request().ReadString();
  // The lookup and the deletion are one call, so no Hold is needed here, unlike in DeleteUser,
  // where a separate count comes first.
  if (!Server().Configuration().DeleteDatabase(database)) {
    Server().Engine().RaiseError(DUVEZE_REMOTENODB, {.DatabaseName = database});
  }
  Changed("database " + Quoted(database) + " deleted");
  ReplyEmpty(kReplySuccess);
}

void TAdminThread::GetDatabase() {
  const std::string database = Request().ReadString();
  std::string description;
  std::string directory;
  if (!Server().Configuration().GetDatabase(database, description, directory)) {
    Server().Engine().RaiseError(DUVEZE_REMOTENODB, {.DatabaseName = database});
  }
  BeginReply(kReplySuccess);
  Reply().WriteString(description);
  Reply().WriteString(directory);
  FinishReply();
}

void TAdminThread::AddOrModifyProcedure(bool add) {
  TFrame& request = Request();
  const std::string procedure = request.ReadString();
  const std::string description = request.ReadString();
  TDataServer& server = Server();
  if (add && procedure.empty()) server.Engine().RaiseError(kErrorInvalidProcedure, {.ProcedureName = procedure});
  TConfiguration& config = server.Configuration();
  // One call makes the change and reports whether it could. False means a duplicate for an add and
  // an unknown procedure for a modify, and the code raised below follows the same flag.
  if (!(add ? config.AddProcedure(procedure, description) : config.ModifyProcedure(procedure, description))) {
    server.Engine().RaiseError(add ? kErrorDuplicateProcedure : kErrorNoProcedure, {.ProcedureName = procedure});
  }
  Changed("procedure " + Quoted(procedure) + (add ? " added" : " changed"));
  ReplyEmpty(kReplySuccess);
}

void TAdminThread::DeleteProcedure() {
  const std::string procedure = Request().ReadString();
  if (!Server().Configuration().DeleteProcedure(procedure)) {
    Server().Engine().RaiseError(kErrorNoProcedure, {.ProcedureName = procedure});
  }
  Changed("procedure " + Quoted(procedure) + " deleted");
  ReplyEmpty(kReplySuccess);
}

void TAdminThread::GetProcedure() {
  const std::string procedure = Request().ReadString();
  std::string description;
  if (!Server().Configuration().GetProcedure(procedure, description)) {
    Server().Engine().RaiseError(kErrorNoProcedure, {.ProcedureName = procedure});
  }
  Answer([&](TFrame& reply) { reply.WriteString(description); });
}

// --- User patterns ----------------------------------------------------------------------------------

void TAdminThread::GetPatternNames(const TAdminPatternFamily& family) {
  const std::string owner = Request().ReadString();
  std::vector<std::string> names;
  // One call both tests the owner and collects the names, so this needs neither Exists nor a hold.
  // The brackets around the member-pointer expression are required, because a call binds tighter
  // than .* does.
  if (!(Server().Configuration().*family.names)(owner, names)) {
    Server().Engine().RaiseError(family.missing_owner, family.Names(owner));
  }
  Answer([&](TFrame& reply) { WriteNameList(reply, names); });
}

void TAdminThread::ChangePattern(const TAdminPatternFamily& family, uint16_t code) {
  // A code that is neither an add nor a delete is treated as a modify, so a new code routed here
  // from ServeAdminRequest must be added to one of these tests unless it modifies.
  const bool adds = code == REQUEST_ADDDBUSER || code == REQUEST_ADDPROCUSER;
  const bool removes = code == REQUEST_DELETEDBUSER || code == REQUEST_DELETEPROCUSER;
  TFrame& request = Request();
  const std::string owner = request.ReadString();
  const std::string pattern = request.ReadString();
  // A delete request ends after the pattern. Its rights are set to 0 without reading, and the
  // change line leaves them out.
  const uint32_t rights = removes ? 0 : request.ReadU32();

  TDataServer& server = Server();
  TConfiguration& config = server.Configuration();
  const TEngineErrorNames names = family.Names(owner, pattern);
  if (adds && pattern.empty()) server.Engine().RaiseError(family.invalid_pattern, names);
  // Held over both the owner test and the change. The operations return a single bool, so the
  // separate test is what tells a missing owner from a missing or duplicate pattern, and that
  // answer must still be true when the change runs.
  const auto hold = config.Hold();
  if (!family.Exists(config, owner)) server.Engine().RaiseError(family.missing_owner, names);
  const bool done = adds      ? (config.*family.add)(owner, pattern, rights)
                    : removes ? (config.*family.remove)(owner, pattern)
                              : (config.*family.modify)(owner, pattern, rights);
  // The owner is known to exist by now, so a failed add is reported as a duplicate pattern and a
  // failed modify or delete as a missing one.
  if (!done) server.Engine().RaiseError(adds ? family.duplicate_pattern : family.missing_pattern, names);
  // Adding pattern A* to database Sales with rights 3 reads: user pattern 'A*' of database 'Sales'
  // added, rights 0x3.
  Changed("user pattern " + Quoted(pattern) + " of " + (family.procedure ? "procedure " : "database ") +
          Quoted(owner) +
          (removes ? std::string(" deleted") : (adds ? " added, rights " : " changed, rights ") + RightsText(rights)));
  ReplyEmpty(kReplySuccess);
}

void TAdminThread::GetPattern(const TAdminPatternFamily& family) {
  TFrame& request = Request();
  const std::string owner = request.ReadString();
  const std::string pattern = request.ReadString();
  TDataServer& server = Server();
  TConfiguration& config = server.Configuration();
  const TEngineErrorNames names = family.Names(owner, pattern);
  uint32_t rights = 0;
  {
    // Keeps the owner in place between the two lookups, so the error names the right thing as
    // missing. The block ends before the reply is built, and rights is declared outside it so that
    // it outlives the hold.
    const auto hold = config.Hold();
    if (!family.Exists(config, owner)) server.Engine().RaiseError(family.missing_owner, names);
    if (!(config.*family.get)(owner, pattern, rights)) server.Engine().RaiseError(family.missing_pattern, names);
  }
  Answer([&](TFrame& reply) { reply.WriteU32(rights); });
}

// --- Events ------------------------------------------------------------------------------------------

void TAdminThread::GetEventNames() {
  std::vector<std::string> names;
  Server().Configuration().GetEventNames(names);
  Answer([&](TFrame& reply) { WriteNameList(reply, names); });
}

void TAdminThread::AddOrModifyEvent(bool add) {
  TFrame& request = Request();
  const std::string name = request.ReadString();
  TConfigEvent event;
  // Reads the rest of the request into the event. A modify thus sends a full schedule, not just
  // the parts that differ.
  ReadSchedule(request, event);

  TDataServer& server = Server();
  if (add && name.empty()) server.Engine().RaiseError(kErrorInvalidEvent, {.EventName = name});
  TConfiguration& config = server.Configuration();
  if (!(add ? config.AddEvent(name, event) : config.ModifyEvent(name, event))) {
    server.Engine().RaiseError(add ? kErrorDuplicateEvent : kErrorNoEvent, {.EventName = name});
  }
  Changed("event " + Quoted(name) + (add ? " added" : " changed"));
  ReplyEmpty(kReplySuccess);
}

void TAdminThread::DeleteEvent() {
  const std::string name = Request().ReadString();
  if (!Server().Configuration().DeleteEvent(name)) Server().Engine().RaiseError(kErrorNoEvent, {.EventName = name});
  Changed("event " + Quoted(name) + " deleted");
  ReplyEmpty(kReplySuccess);
}

void TAdminThread::GetEvent() {
  const std::string name = Request().ReadString();
  TConfigEvent event;
  if (!Server().Configuration().GetEvent(name, event)) Server().Engine().RaiseError(kErrorNoEvent, {.EventName = name});
  Answer([&](TFrame& reply) {
    WriteSchedule(reply, event);
    // The last run follows the schedule as a separate value, because WriteSchedule covers just
    // what an add or modify request also carries.
    reply.WriteDouble(event.LastRun);
  });
}

// --- Configuration and log ------------------------------------------------------------------------------

void TAdminThread::ModifyConfig() {
  // The request holds the full set of settings, which replaces the stored one. A client that wants
  // to change a single value has to send the others as they are.
  TConfigSettings settings = ReadConfigSettings(Request());
  // A timeout of 10 is raised to 60 without an error, while 300 stays. This happens before the
  // settings are stored and compared, so the change line shows the value in force and not the one
  // asked for.
  settings.ConnectionTimeout = std::max(settings.ConnectionTimeout, kMinConnectionTimeout);

  TDataServer& server = Server();
  // Lists that would refuse the administrator making the change would
  // refuse every later administrator as well: nobody could undo them.
  if (!AddressAllowedBy(settings.AllowedAddresses, settings.BlockedAddresses, RemoteAddress)) {
    // Raising here leaves the method before SetConfig, which is what makes the message's last
    // words true. The test uses the address this administrator is connected from.
    server.Engine().RaiseError(kErrorConfigRefused,
                               {.Message = "the allowed and blocked addresses would refuse this administrator's address " +
                                           RemoteAddress + ", and every later change of them; nothing was changed"});
  }
  // What it changed is told from the settings it replaced, taken in the
  // same step: another administrator's change meanwhile is not this one's.
  const TConfigSettings before = server.Configuration().SetConfig(settings);
  // The stored interval alone does not reach the server's sweep, so it is passed on here, after
  // SetConfig has accepted the settings.
  server.SetSweepInterval(settings.DeadSessionInterval);
  for (const std::string& change : SettingsChanged(before, settings)) Changed("settings changed: " + change);
  ReplyEmpty(kReplySuccess);
}

void TAdminThread::GetConfig() {
  // Takes a copy, so the reply is written from one consistent set even if another administrator
  // changes the settings meanwhile.
  const TConfigSettings settings = Server().Configuration().GetConfig();
  Answer([&](TFrame& reply) { WriteConfigSettings(reply, settings); });
}

void TAdminThread::GetLogCount() {
  const int32_t count = Server().GetLogCount();
  Answer([&](TFrame& reply) { reply.WriteI32(count); });
}

void TAdminThread::GetLogRecord() {
  const int32_t number = Request().ReadI32();
  // Initialised before the call, whose outcome is not tested here: anything GetLogRecord leaves
  // unfilled goes out as initial values rather than stray memory.
  TServerLogRecord record{};
  Server().GetLogRecord(number, record);
  // Sent as one block of the record's full size, whatever the number asked for.
  Answer([&](TFrame& reply) { reply.WriteParam(record.data(), record.size()); });
}

// --- Sessions --------------------------------------------------------------------------------------------

void TAdminThread::GetSessionInfo() {
  const int32_t number = Request().ReadI32();
  TSessionInfo info;
  // A number without a session is not an error here, unlike an unknown user or database. Sessions
  // come and go between a client's count and this request, so the reply succeeds and its first
  // flag tells the outcome.
  const bool found = Server().GetSessionInfo(number, info);
  BeginReply(kReplySuccess);
  TFrame& reply = Reply();
  reply.WriteBool(found);
  // The client must read the flag first: after false the reply ends, after true these fields
  // follow in this order. The SessionID among them is what DisconnectOrRemoveSession takes, not
  // the number used here.
  if (found) {
    reply.WriteU32(info.SessionID);
    reply.WriteDouble(info.ConnectTime);
    reply.WriteDouble(info.LastActivity);
    reply.WriteString(info.UserName);
    reply.WriteString(info.Address);
    reply.WriteBool(info.Encrypted);
    reply.WriteString(info.LastAddress);
  }
  FinishReply();
}

void TAdminThread::DisconnectOrRemoveSession(bool remove) {
  const uint32_t session_id = Request().ReadU32();
  // From this thread the data session is only marked and its connection
  // cut; its own thread gives its user connection back and lets it go.
  const bool done = remove ? Server().RemoveSession(session_id) : Server().DisconnectSession(session_id);
  // Written whether or not the session was found, so a failed attempt on session 7 leaves "session
  // 7 disconnected, no such session".
  Changed("session " + std::to_string(session_id) + (remove ? " removed" : " disconnected") +
          (done ? "" : ", no such session"));
  // An unknown session is answered with success and a false flag rather than an error reply, as in
  // GetSessionInfo.
  Answer([&](TFrame& reply) { reply.WriteBool(done); });
}

}  // namespace engine
