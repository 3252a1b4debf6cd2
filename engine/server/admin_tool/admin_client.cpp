/*
 * Turns each administration call into one request and one reply on a remote data session. Open
 * makes the session remote and encrypted and logs in, which the requests rely on. The other
 * methods mostly supply a request code, the order of the parameters and the reading of the
 * results, while Call does the exchange itself. The client holds only a reference, so the session
 * must outlive it.
 */
#include "engine/server/admin_tool/admin_client.h"

#include "engine/foundation/wire/frame.h"
#include "engine/server/admin/admin_wire.h"
#include "engine/storage/data_session.h"

namespace engine {

namespace {

// Shared by add and modify so that both send the same five parameters, the name first. The order
// must match what the server's handler reads, as nothing in the frame names a parameter.
void WriteUser(TFrame& request, std::string_view name, const TAdminUser& user) {
  request.WriteString(name);
  request.WriteString(user.Password);
  request.WriteString(user.Description);
  request.WriteBool(user.Administrator);
  request.WriteU16(user.MaxConnections);
}

}  // namespace

TAdminClient::TAdminClient(TDataSession& session) : session_(session) {}

// Both switches come before Connect because encryption is judged while the connection is being
// accepted: the administration port refuses a plain one with 11277 before any login.
void TAdminClient::Open() {
  session_.SetRemote(true);
  session_.SetRemoteEncryption(true);
  session_.Connect();
  session_.Login();
}

void TAdminClient::Close() { session_.Logout(); }

// The lock spans the whole exchange, until `read` has returned, because Request and Reply belong
// to the session and the next request uses them again. For the same reason a callback must not
// start another request on this session: its Begin would restart the frame being built. Either
// callback may be empty and is tested first, since calling an empty std::function throws.
void TAdminClient::Call(TRequestCode code, const std::function<void(TFrame&)>& write,
                        const std::function<void(TFrame&)>& read) {
  TRequestLockScope lock(session_);
  session_.Request.Begin(code);
  if (write) write(session_.Request);
  session_.FinishRequest();
  session_.SendAndReceive();
  // Raises on an error reply before `read` runs, so the callbacks parse only a successful reply's
  // values.
  session_.CheckReplyError();
  if (read) read(session_.Reply);
}

// `with_owner` is separate from `owner` so that an empty owner is still sent as a parameter. The
// plain lists, such as GetUserNames, send none; GetPatternNames sends exactly one.
std::vector<std::string> TAdminClient::Names(TRequestCode code, std::string_view owner, bool with_owner) {
  std::vector<std::string> names;
  Call(
      code,
      [&](TFrame& f) {
        if (with_owner) f.WriteString(owner);
      },
      [&](TFrame& reply) { names = ReadNameList(reply); });
  return names;
}

// --- Users ---------------------------------------------------------------------------------

std::vector<std::string> TAdminClient::GetUserNames() { return Names(REQUEST_GETUSERNAMES); }

void TAdminClient::AddUser(std::string_view name, const TAdminUser& user) {
  Call(REQUEST_ADDUSER, [&](TFrame& f) { WriteUser(f, name, user); });
}

// Sends the whole record, not the differences: a TAdminUser left at its defaults sends
// Administrator false and MaxConnections 100. To change one field, start from what GetUser
// returns; its empty password keeps the stored one.
void TAdminClient::ModifyUser(std::string_view name, const TAdminUser& user) {
  Call(REQUEST_MODIFYUSER, [&](TFrame& f) { WriteUser(f, name, user); });
}

void TAdminClient::DeleteUser(std::string_view name) {
  Call(REQUEST_DELETEUSER, [&](TFrame& f) { f.WriteString(name); });
}

TAdminUser TAdminClient::GetUser(std::string_view name) {
  TAdminUser user;
  Call(
      REQUEST_GETUSER, [&](TFrame& f) { f.WriteString(name); },
      [&](TFrame& reply) {
        // The reply starts at the password, without the name. The password comes empty but must
        // still be read, or the description would be taken from the wrong parameter.
        user.Password = reply.ReadString();
        user.Description = reply.ReadString();
        user.Administrator = reply.ReadBool();
        user.MaxConnections = reply.ReadU16();
      });
  return user;
}

// --- Databases and procedures -----------------------------------------------------------------

std::vector<std::string> TAdminClient::GetDatabaseNames() { return Names(REQUEST_GETDBNAMES); }

void TAdminClient::AddDatabase(std::string_view name, std::string_view description, std::string_view directory) {
  Call(REQUEST_ADDDB, [&](TFrame& f) {
    f.WriteString(name);
    f.WriteString(description);
    f.WriteString(directory);
  });
}

// The name picks the database and no parameter carries a new one. Description and directory are
// both sent each time, so pass the current value of the one that is not to change.
void TAdminClient::ModifyDatabase(std::string_view name, std::string_view description, std::string_view directory) {
  Call(REQUEST_MODIFYDB, [&](TFrame& f) {
    f.WriteString(name);
    f.WriteString(description);
    f.WriteString(directory);
  });
}

void TAdminClient::DeleteDatabase(std::string_view name) {
  Call(REQUEST_DELETEDB, [&](TFrame& f) { f.WriteString(name); });
}

std::pair<std::string, std::string> TAdminClient::GetDatabase(std::string_view name) {
  std::pair<std::string, std::string> database;
  Call(
      REQUEST_GETDB, [&](TFrame& f) { f.WriteString(name); },
      [&](TFrame& reply) {
        database.first = reply.ReadString();
        database.second = reply.ReadString();
      });
  return database;
}

std::vector<std::string> TAdminClient::GetProcedureNames() { return Names(REQUEST_GETPROCNAMES); }

// Unlike a database, a procedure has no directory, so the description is the last parameter.
void TAdminClient::AddProcedure(std::string_view name, std::string_view description) {
  Call(REQUEST_ADDPROC, [&](TFrame& f) {
    f.WriteString(name);
    f.WriteString(description);
  });
}

void TAdminClient::ModifyProcedure(std::string_view name, std::string_view description) {
  Call(REQUEST_MODIFYPROC, [&](TFrame& f) {
    f.WriteString(name);
    f.WriteString(description);
  });
}

void TAdminClient::DeleteProcedure(std::string_view name) {
  Call(REQUEST_DELETEPROC, [&](TFrame& f) { f.WriteString(name); });
}

std::string TAdminClient::GetProcedure(std::string_view name) {
  std::string description;
  Call(
      REQUEST_GETPROC, [&](TFrame& f) { f.WriteString(name); },
      [&](TFrame& reply) { description = reply.ReadString(); });
  return description;
}

// --- User patterns ------------------------------------------------------------------------------

std::vector<std::string> TAdminClient::GetPatternNames(bool procedure, std::string_view owner) {
  return Names(procedure ? REQUEST_GETPROCUSERNAMES : REQUEST_GETDBUSERNAMES, owner, true);
}

// The request code alone tells the server whether `owner` is a database or a procedure; the
// parameters are the same for both. The rights go out as the 32-bit value given, without being
// interpreted here.
void TAdminClient::AddPattern(bool procedure, std::string_view owner, std::string_view pattern, uint32_t rights) {
  Call(procedure ? REQUEST_ADDPROCUSER : REQUEST_ADDDBUSER, [&](TFrame& f) {
    f.WriteString(owner);
    f.WriteString(pattern);
    f.WriteU32(rights);
  });
}

void TAdminClient::ModifyPattern(bool procedure, std::string_view owner, std::string_view pattern, uint32_t rights) {
  Call(procedure ? REQUEST_MODIFYPROCUSER : REQUEST_MODIFYDBUSER, [&](TFrame& f) {
    f.WriteString(owner);
    f.WriteString(pattern);
    f.WriteU32(rights);
  });
}

void TAdminClient::DeletePattern(bool procedure, std::string_view owner, std::string_view pattern) {
  Call(procedure ? REQUEST_DELETEPROCUSER : REQUEST_DELETEDBUSER, [&](TFrame& f) {
    f.WriteString(owner);
    f.WriteString(pattern);
  });
}

// A returned 0 is the server's answer and not a sign of failure, because an error reply raises in
// Call before the initial value could be returned.
uint32_t TAdminClient::GetPattern(bool procedure, std::string_view owner, std::string_view pattern) {
  uint32_t rights = 0;
  Call(
      procedure ? REQUEST_GETPROCUSER : REQUEST_GETDBUSER,
      [&](TFrame& f) {
        f.WriteString(owner);
        f.WriteString(pattern);
      },
      [&](TFrame& reply) { rights = reply.ReadU32(); });
  return rights;
}

// --- Events --------------------------------------------------------------------------------------

std::vector<std::string> TAdminClient::GetEventNames() { return Names(REQUEST_GETEVENTNAMES); }

// Add and modify differ only in their code. The event is known by `name`, which goes ahead of the
// schedule.
void TAdminClient::Event(TRequestCode code, std::string_view name, const TConfigEvent& event) {
  Call(code, [&](TFrame& f) {
    f.WriteString(name);
    WriteSchedule(f, event);
  });
}

void TAdminClient::AddEvent(std::string_view name, const TConfigEvent& event) { Event(REQUEST_ADDEVENT, name, event); }

void TAdminClient::ModifyEvent(std::string_view name, const TConfigEvent& event) {
  Event(REQUEST_MODIFYEVENT, name, event);
}

void TAdminClient::DeleteEvent(std::string_view name) {
  Call(REQUEST_DELETEEVENT, [&](TFrame& f) { f.WriteString(name); });
}

TConfigEvent TAdminClient::GetEvent(std::string_view name) {
  TConfigEvent event;
  Call(
      REQUEST_GETEVENT, [&](TFrame& f) { f.WriteString(name); },
      [&](TFrame& reply) {
        ReadSchedule(reply, event);
        // Follows the schedule as one more parameter, so it has to be read after ReadSchedule. It
        // travels only this way: passing the event to ModifyEvent does not send it back.
        event.LastRun = reply.ReadDouble();
      });
  return event;
}

// --- Configuration, log and server -----------------------------------------------------------------

TConfigSettings TAdminClient::GetConfig() {
  TConfigSettings settings;
  Call(REQUEST_GETCONFIG, {}, [&](TFrame& reply) { settings = ReadConfigSettings(reply); });
  return settings;
}

// All nine settings are sent, so changing one means starting from GetConfig's result; a fresh
// TConfigSettings would send its defaults for the others.
void TAdminClient::ModifyConfig(const TConfigSettings& settings) {
  Call(REQUEST_MODIFYCONFIG, [&](TFrame& f) { WriteConfigSettings(f, settings); });
}

int32_t TAdminClient::GetLogCount() { return GetNumber(REQUEST_GETLOGCOUNT); }

// The record crosses as raw bytes of a fixed size and nothing is converted here, so both ends must
// agree on the size and layout of TServerLogRecord.
TServerLogRecord TAdminClient::GetLogRecord(int32_t number) {
  TServerLogRecord record{};
  Call(
      REQUEST_GETLOGRECORD, [&](TFrame& f) { f.WriteI32(number); },
      [&](TFrame& reply) { reply.ReadFixed(record.data(), record.size()); });
  return record;
}

std::string TAdminClient::GetString(TRequestCode code) {
  std::string text;
  Call(code, {}, [&](TFrame& reply) { text = reply.ReadString(); });
  return text;
}

// For codes answered with a 4-byte signed integer; the uptime is 8 bytes wide and has its own
// method.
int32_t TAdminClient::GetNumber(TRequestCode code) {
  int32_t number = 0;
  Call(code, {}, [&](TFrame& reply) { number = reply.ReadI32(); });
  return number;
}

int64_t TAdminClient::GetUptime() {
  int64_t seconds = 0;
  Call(REQUEST_GETUPTIME, {}, [&](TFrame& reply) { seconds = reply.ReadI64(); });
  return seconds;
}

// The flag only chooses the request: the server supplies either time, and no zone conversion
// happens here.
double TAdminClient::GetDateTime(bool utc) {
  double value = 0;
  Call(utc ? REQUEST_GETUTCDATETIME : REQUEST_GETDATETIME, {}, [&](TFrame& reply) { value = reply.ReadDouble(); });
  return value;
}

// Neither call reads a value, yet each still waits for the reply and raises if it is an error.
void TAdminClient::StartServer() { Call(REQUEST_STARTSERVER); }
void TAdminClient::StopServer() { Call(REQUEST_STOPSERVER); }

// --- Sessions -----------------------------------------------------------------------------------------

bool TAdminClient::GetSessionInfo(int32_t number, TAdminSessionInfo& info) {
  bool found = false;
  Call(
      REQUEST_GETSESSIONINFO, [&](TFrame& f) { f.WriteI32(number); },
      [&](TFrame& reply) {
        found = reply.ReadBool();
        // Past the last session nothing more is read and `info` keeps what the caller had. With
        // three sessions, numbers 1 to 3 return true and 4 returns false, so a loop can count up
        // until false.
        if (!found) return;
        info.SessionID = reply.ReadU32();
        info.ConnectTime = reply.ReadDouble();
        info.LastActivity = reply.ReadDouble();
        info.UserName = reply.ReadString();
        info.Address = reply.ReadString();
        info.Encrypted = reply.ReadBool();
        info.LastAddress = reply.ReadString();
      });
  return found;
}

// Takes the SessionID that GetSessionInfo reports, not the number it was asked with. False is the
// server's own answer; an error reply raises instead.
bool TAdminClient::DisconnectSession(uint32_t session_id) {
  bool done = false;
  Call(
      REQUEST_DISCONNECTSESSION, [&](TFrame& f) { f.WriteU32(session_id); },
      [&](TFrame& reply) { done = reply.ReadBool(); });
  return done;
}

bool TAdminClient::RemoveSession(uint32_t session_id) {
  bool done = false;
  Call(
      REQUEST_REMOVESESSION, [&](TFrame& f) { f.WriteU32(session_id); },
      [&](TFrame& reply) { done = reply.ReadBool(); });
  return done;
}

}  // namespace engine
