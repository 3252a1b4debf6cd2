/*
 * Carries script statements to the engine and turns its result records into runner values. An
 * EngineHost starts the engine, and each EngineDatabase adds a session to it and opens one
 * directory, either in a new temporary folder or on a server. Execute and Query rewrite the SQL,
 * prepare and run it, and turn exceptions into the returned text, where an empty string means
 * success. Teardown runs in the reverse order of setup: directory, login, session, then folder.
 */
#include "engine/sql/tools/slt_engine_database.h"

#include <stdlib.h>

#include <cstring>
#include <exception>
#include <filesystem>
#include <stdexcept>

#include "engine/cursors/data_cursor.h"
#include "engine/cursors/remote/remote_cursor_client.h"
#include "engine/foundation/core/data_engine.h"
#include "engine/foundation/errors/engine_error.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/tools/slt_dialect.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_session.h"
#include "platform/bcd.h"
#include "platform/byte_order.h"
#include "platform/system_info.h"

namespace engine::slt {

namespace {

// The context message is preferred, and the general message stands in when it is empty. With
// neither, only the error code is given.
std::string ErrorText(const EDUVEZEEngineError& error) {
  std::string text = "error " + std::to_string(error.ErrorCode);
  const std::string& message = error.ContextMessage.empty() ? error.ErrorMessage : error.ContextMessage;
  if (!message.empty()) text += ": " + message;
  return text;
}

// One field of a result record as a runner value.
Value ReadValue(const TDataCursor& cursor, uint16_t field, const uint8_t* record, std::vector<uint8_t>& work) {
  const TFieldDefinition& definition = cursor.GetFieldDesc(field).Definition;
  // The buffer is shared between calls to save allocations, so it is resized and zeroed for each
  // field. The 8 spare bytes leave zeros behind the field's physical size.
  work.assign(static_cast<size_t>(definition.PhysicalSize()) + 8, 0);
  bool null = false;
  cursor.GetFieldData(field, record, null, work.data());
  if (null) return Value::Null();
  const uint8_t* data = work.data();
  switch (definition.DataType()) {
    // strnlen stops at the first zero byte and cannot run past the buffer.
    case 1: return Value::Text(std::string(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), work.size())));
    case 4: return Value::Integer(platform::LoadLE16(data) != 0 ? 1 : 0);
    case 5: return Value::Integer(static_cast<int16_t>(platform::LoadLE16(data)));
    case 12: return Value::Integer(platform::LoadLE16(data));
    case 6: return Value::Integer(static_cast<int32_t>(platform::LoadLE32(data)));
    case 18: return Value::Integer(static_cast<int64_t>(platform::LoadLE64(data)));
    case 7: return Value::Real(platform::LoadLEDouble(data));
    case 8: {
      platform::Bcd bcd;
      std::memcpy(bcd.bytes, data, platform::kBcdSize);
      int64_t currency = 0;
      // The converted amount counts ten-thousandths: 30000 gives the integer 3, 25000 the real
      // 2.5. Whole amounts become integers so that letter T prints "3" and not "3.0". A number
      // that does not convert is kept as its decimal text.
      if (!platform::BcdToCurr(bcd, currency)) return Value::Text(platform::BcdToText(bcd));
      if (currency % 10000 == 0) return Value::Integer(currency / 10000);
      return Value::Real(static_cast<double>(currency) / 10000.0);
    }
    // An unhandled type shows up as a visible marker in the result, so the comparison reports it
    // instead of the run stopping.
    default: return Value::Text("<type " + std::to_string(definition.DataType()) + ">");
  }
}

}  // namespace

EngineHost::EngineHost() : engine_(std::make_unique<TDataEngine>()) {
  UseDataSessions(*engine_);
  engine_->LoadLocales();
  engine_->Startup("duveze.lck");
  SetDataEngine(engine_.get());
  InstallRemoteCursorCalls();
}

EngineHost::~EngineHost() { engine_.reset(); }

EngineDatabase::EngineDatabase(EngineHost& host) : host_(host) {
  std::string pattern = platform::TempDirectory() + "qvdatfix-slt-XXXXXX";
  // mkdtemp replaces the X's in the string itself, so pattern holds the real folder name
  // afterwards. Nothing has been added to the engine yet if this throws.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a folder under " + platform::TempDirectory());
  path_ = pattern;
  session_ = &host_.Engine().AddSession();
  session_->SetPrivateDir(path_);
  directory_ = &session_->OpenDirectory("slt", path_, false, false, false);
}

EngineDatabase::EngineDatabase(EngineHost& host, const RemoteTarget& remote) : host_(host) {
  session_ = &host_.Engine().AddSession();
  // The destructor does not run for an object whose constructor throws, so the catch block must
  // itself log out and remove the session before passing the error on.
  try {
    session_->SetRemote(true);
    session_->RemoteAddress = remote.Address;
    session_->RemotePort = remote.Port;
    session_->RemoteUser = remote.User;
    session_->RemotePassword = remote.Password;
    if (remote.EncryptionPassword) {
      session_->SetRemoteEncryptionPassword(*remote.EncryptionPassword);
      session_->SetRemoteEncryption(true);
    }
    session_->Connect();
    session_->Login();
    directory_ = &session_->OpenDirectory(remote.Database, "", false, false, false);
    DropAllTables();
  } catch (...) {
    EndRemoteSession();
    host_.Engine().RemoveSession(session_);
    throw;
  }
}

void EngineDatabase::EndRemoteSession() noexcept {
  // Closing and logging out have separate try blocks, so a failed close still lets the logout run.
  // The directory pointer is null when connecting or logging in failed, and the close is then
  // skipped.
  try {
    if (directory_ != nullptr) session_->CloseDirectory(directory_, true);
    directory_ = nullptr;
  } catch (const std::exception&) {
    // The logout below ends the server's session and its directories.
  }
  try {
    session_->Logout();
    session_->Disconnect();
  } catch (const std::exception&) {
    // The connection is gone: the server drops the session as dead.
  }
}

EngineDatabase::~EngineDatabase() {
  // The tables must go while the directory is still open, so this comes before EndRemoteSession.
  if (session_->IsRemote()) {
    try {
      DropAllTables();
    } catch (const std::exception&) {
      // The next run drops them before it starts.
    }
    EndRemoteSession();
  }
  // The session is removed before the folder that holds its private files and its directory is
  // deleted. A remote database never sets path_, so it returns here without touching the disk.
  host_.Engine().RemoveSession(session_);
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void EngineDatabase::DropAllTables() {
  // The names are collected first, so dropping tables does not disturb the list being walked. The
  // quotes let a name that is also a keyword, or has blanks, be dropped.
  std::vector<std::string> names;
  directory_->GetTableNames(names);
  for (const std::string& name : names) {
    TQueryStatement statement(*directory_);
    statement.Prepare("DROP TABLE \"" + name + "\"");
    TDataCursor* result = nullptr;
    std::string plan;
    statement.Execute(result, {}, {}, {}, false, plan);
  }
}

std::string EngineDatabase::Execute(const std::string& sql) {
  try {
    TQueryStatement statement(*directory_);
    statement.Prepare(RewriteStatement(sql));
    TDataCursor* result = nullptr;
    std::string plan;
    statement.Execute(result, {}, {}, {}, false, plan);
    return "";
  } catch (const EDUVEZEEngineError& error) {
    return ErrorText(error);
  } catch (const std::exception& error) {
    return std::string("exception: ") + error.what();
  }
}

// An error raised while records are being read can leave some values behind, so the caller must
// check the returned text before using them.
std::string EngineDatabase::Query(const std::string& sql, std::vector<Value>& values, size_t& columns) {
  values.clear();
  columns = 0;
  try {
    TQueryStatement statement(*directory_);
    statement.Prepare(RewriteStatement(sql));
    TDataCursor* result = nullptr;
    std::string plan;
    statement.Execute(result, {}, {}, {}, false, plan);
    if (result == nullptr) return "the statement gave no result";
    // Three sources tell how many columns are visible: the field definitions when there is no
    // local block, the full field count for a live result, and otherwise the block's result fields
    // that are not hidden.
    if (statement.Block() == nullptr) {
      // A remote result: its hidden columns are marked in their fields.
      for (uint16_t field = 1; field <= result->FieldCount(); ++field) {
        columns += result->GetFieldDesc(field).Definition.Excluded() ? 0 : 1;
      }
    } else if (statement.Block()->ResultIsLive != 0) {
      columns = result->FieldCount();
    } else {
      for (const auto& column : statement.Block()->ResultFields) columns += column->Hidden == 0 ? 1 : 0;
    }
    std::vector<uint8_t> record(result->RecordSize());
    std::vector<uint8_t> work;
    result->SetToBegin();
    while (result->GetNextRecord(record.data()) == 0) {
      // Only fields 1 to columns are read, which relies on hidden columns coming after the visible
      // ones.
      for (size_t field = 1; field <= columns; ++field) {
        values.push_back(ReadValue(*result, static_cast<uint16_t>(field), record.data(), work));
      }
    }
    return "";
  } catch (const EDUVEZEEngineError& error) {
    return ErrorText(error);
  } catch (const std::exception& error) {
    return std::string("exception: ") + error.what();
  }
}

}  // namespace engine::slt
