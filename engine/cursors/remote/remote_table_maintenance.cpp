/*
 * Runs a cursor's table operations on its server by building one request for each and reading one
 * reply. The functions differ in little more than the values they write and read, which they pass
 * as lambdas to RunCursorRequest; it holds the session's request lock, sends the request and
 * checks that the reply is used up. Operations that leave the cursor in use end by reading its new
 * state from the reply. Index changes must also update the client's own table object before that
 * state is read.
 */
#include "engine/cursors/remote/remote_table_maintenance.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "engine/cursors/data_cursor.h"
#include "engine/cursors/remote/remote_cursor_request.h"
#include "engine/cursors/remote/remote_cursor_state.h"
#include "engine/cursors/remote/remote_table_definition.h"
#include "engine/foundation/core/request_codes.h"
#include "engine/foundation/wire/frame.h"
#include "engine/foundation/wire/name_list.h"
#include "engine/storage/data_session.h"
#include "engine/storage/index_definition.h"

namespace engine {

namespace {

// While it stands, the cursor's data-lost questions are answered "go on,
// ask no more" without its hook (a purge of duplicate keys).
class TPurgeScope {
 public:
  // The hook is saved even without a purge, since the destructor restores it in either case.
  TPurgeScope(TDataCursor& cursor, bool purge) : cursor_(cursor), saved_(cursor.Hooks.DataLost) {
    if (!purge) return;
    cursor.Hooks.DataLost.Routine = [](void*, TDataLossCause, const std::string&, bool& go_on, bool& stop_asking) {
      go_on = true;
      stop_asking = true;
    };
    // The replacement routine ignores its data pointer, so the caller's pointer is not left paired
    // with a routine it was not meant for.
    cursor.Hooks.DataLost.Data = nullptr;
  }
  // Runs on an exception too, so a failed request cannot leave the cursor answering later
  // data-lost questions by itself.
  ~TPurgeScope() { cursor_.Hooks.DataLost = saved_; }
  TPurgeScope(const TPurgeScope&) = delete;
  TPurgeScope& operator=(const TPurgeScope&) = delete;

 private:
  TDataCursor& cursor_;
  decltype(TCursorEventHooks::DataLost) saved_;
};

// `code` on the cursor's server twin: the handle, then what `write`
// appends; the callbacks served into the cursor's hooks until the reply
// (Exchange), whose values `read` takes.
void RunCursorRequest(TDataCursor& cursor, TRequestCode code, const TDataSession::TFrameWriter& write,
                      const TDataSession::TFrameWriter& read = {}, bool purge_duplicates = false) {
  TDataSession& session = cursor.GetSession();
  // Held until `read` has finished, because the request and reply frames belong to the session and
  // another request would overwrite them.
  TRequestLockScope lock(session);
  // Declared after the lock, so the caller's hook is back in place before the lock is released. It
  // also stands before `write` runs, which therefore sees the replaced hook.
  TPurgeScope purge(cursor, purge_duplicates);
  BeginCursorRequest(session, code, cursor);
  if (write) write(session.Request);
  Exchange(session, &cursor);
  // Not reached when the exchange raises, so results and client-side changes made in `read` happen
  // only after a reply without an error.
  if (read) read(session.Reply);
  // Bytes left over mean that the two sides disagree about the reply's layout, which is caught
  // here instead of passing unnoticed.
  session.Reply.CheckEnd();
}

TDataSession::TFrameWriter PositionWriter(TDataCursor& cursor) {
  // The writer keeps a reference to the cursor, so it must be used while the cursor lives; here it
  // is run and dropped within a single request.
  return [&cursor](TFrame& request) { WriteClientPosition(request, cursor); };
}

// The reply of an index addition or deletion is the cursor state alone:
// the client's table object and order take the change (`take`) first, as
// the state's bookmark is in the order the change leaves.
template <typename Take>
TDataSession::TFrameWriter IndexChangeReader(TDataCursor& cursor, Take take) {
  return [&cursor, take](TFrame& reply) {
    // Runs after the server has made the change, so a refused index change leaves the client's
    // table object as it was.
    take();
    ReadCursorState(reply, cursor);
  };
}

}  // namespace

void RemoteCreateTable(TDataCursor& cursor, const TTableDefinition& definition, bool overwrite) {
  RunCursorRequest(cursor, REQUEST_CREATETABLE, [&](TFrame& request) {
    request.WriteString(cursor.TableName());
    request.WriteBool(cursor.Temporary);
    WriteTableAttributes(request, definition);
    // Sits between attributes and layout, so the two parts of the definition cannot be written in
    // one go.
    request.WriteBool(overwrite);
    WriteTableLayout(request, definition);
  });
}

void RemoteAlterTable(TDataCursor& cursor, const TTableDefinition& definition, bool no_backup) {
  RunCursorRequest(cursor, REQUEST_ALTERTABLE, [&](TFrame& request) {
    request.WriteString(cursor.TableName());
    WriteTableAttributes(request, definition);
    request.WriteBool(no_backup);
    // Tells the server whether anyone listens; without a progress hook it need not send progress
    // callbacks.
    request.WriteBool(cursor.Hooks.Progress.Routine != nullptr);
    request.WriteBool(cursor.Hooks.DataLost.Routine != nullptr);
    WriteTableLayout(request, definition);
  });
}

bool RemoteRepairTable(TDataCursor& cursor, bool verify_only, bool upgrading, bool relay_stepped, bool relay_log,
                       bool force_index_rebuild) {
  // Set by the reply lambda through its reference; if the request raises, the function is left by
  // the exception and this initial value is never returned.
  bool sound = false;
  RunCursorRequest(
      cursor, REQUEST_REPAIRTABLE,
      [&](TFrame& request) {
        request.WriteString(cursor.TableName());
        request.WriteBool(verify_only);
        request.WriteBool(upgrading);
        request.WriteBool(relay_stepped);
        request.WriteBool(relay_log);
        request.WriteBool(force_index_rebuild);
      },
      [&](TFrame& reply) { sound = reply.ReadBool(); });
  return sound;
}

void RemoteUpgradeTable(TDataCursor& cursor, bool relay_stepped, bool relay_log) {
  RunCursorRequest(cursor, REQUEST_UPGRADETABLE, [&](TFrame& request) {
    request.WriteString(cursor.TableName());
    request.WriteBool(relay_stepped);
    request.WriteBool(relay_log);
  });
}

// The empty writer adds nothing, so the request is the handle alone, yet the reply still brings
// the cursor state after the records are gone.
void RemoteEmptyTable(TDataCursor& cursor) { RunCursorRequest(cursor, REQUEST_EMPTYTABLE, {}, CursorStateReader(cursor)); }

void RemoteDeleteTable(TDataCursor& cursor) {
  RunCursorRequest(cursor, REQUEST_DELETETABLE, [&](TFrame& request) { request.WriteString(cursor.TableName()); });
}

void RemoteRenameTable(TDataCursor& cursor, std::string_view new_name) {
  RunCursorRequest(cursor, REQUEST_RENAMETABLE, [&](TFrame& request) {
    // The current name comes first and the new one second; both are plain strings, so swapping
    // them would go unnoticed in the frame.
    request.WriteString(cursor.TableName());
    request.WriteString(new_name);
  });
}

void RemoteOptimizeTable(TDataCursor& cursor, std::string_view index_name, bool no_backup) {
  RunCursorRequest(cursor, REQUEST_OPTIMIZETABLE, [&](TFrame& request) {
    request.WriteString(cursor.TableName());
    request.WriteString(index_name);
    request.WriteBool(no_backup);
    request.WriteBool(cursor.Hooks.Progress.Routine != nullptr);
  });
}

void RemoteCopyTable(TDataCursor& cursor, std::string_view destination_database, std::string_view destination_table,
                     bool copy_indexes) {
  RunCursorRequest(
      cursor, REQUEST_COPYTABLE,
      [&](TFrame& request) {
        // Unlike most requests here, this one names only the destination; the source is the cursor
        // behind the handle.
        request.WriteString(destination_database);
        request.WriteString(destination_table);
        request.WriteBool(copy_indexes);
        request.WriteBool(cursor.Hooks.Progress.Routine != nullptr);
      },
      CursorStateReader(cursor));
}

void RemoteTransferText(TDataCursor& cursor, bool import, std::string_view file_name, char delimiter,
                        std::span<const TFieldDefinition> columns, bool with_headers, std::string_view date_format,
                        std::string_view time_format, char decimal_separator) {
  RunCursorRequest(
      cursor, import ? REQUEST_IMPORTTABLE : REQUEST_EXPORTTABLE,
      [&](TFrame& request) {
        // The client's position goes ahead of the parameters, and the reply's cursor state
        // replaces it afterwards, for an import and an export alike.
        WriteClientPosition(request, cursor);
        request.WriteString(file_name);
        // The cast keeps the character's byte as it is, even where char is signed: a value of -89
        // travels as 167.
        request.WriteU8(static_cast<uint8_t>(delimiter));
        std::vector<std::string> names;
        names.reserve(columns.size());
        // Only the names are sent, in the caller's column order; the rest of each field definition
        // stays on the client.
        for (const TFieldDefinition& column : columns) names.push_back(column.Name());
        WriteNameList(request, names);
        request.WriteString(date_format);
        request.WriteString(time_format);
        request.WriteBool(with_headers);
        request.WriteU8(static_cast<uint8_t>(decimal_separator));
        request.WriteBool(cursor.Hooks.Progress.Routine != nullptr);
      },
      CursorStateReader(cursor));
}

void RemoteAddIndex(TDataCursor& cursor, const TIndexDefinition& definition, bool primary, bool remove_duplicates) {
  RunCursorRequest(
      cursor, primary ? REQUEST_ADDPRIMARYINDEX : REQUEST_ADDSECONDARYINDEX,
      [&](TFrame& request) {
        // Both index kinds share this layout, the request code alone telling primary from
        // secondary.
        WriteClientPosition(request, cursor);
        request.WriteParam(definition.Bytes);
        request.WriteBool(cursor.Hooks.Progress.Routine != nullptr);
        // A purge needs the questions sent even if the caller set no hook, because it is the
        // client's temporary routine that answers each with "go on".
        request.WriteBool(remove_duplicates || cursor.Hooks.DataLost.Routine != nullptr);
      },
      IndexChangeReader(cursor, [&] { cursor.TakeRemoteIndexAddition(definition, primary); }), remove_duplicates);
}

void RemoteDeleteIndex(TDataCursor& cursor, std::string_view name) {
  RunCursorRequest(
      cursor, REQUEST_DELETEINDEX,
      [&](TFrame& request) {
        WriteClientPosition(request, cursor);
        // The name is a view used twice, here and again when the reply is read, so its characters
        // must stay valid for the whole call.
        request.WriteString(name);
      },
      IndexChangeReader(cursor, [&] { cursor.TakeRemoteIndexDeletion(name); }));
}

void RemoteDeleteAllIndexes(TDataCursor& cursor) {
  // Passing no name stands for all indexes, where RemoteDeleteIndex passes the one to drop.
  RunCursorRequest(cursor, REQUEST_DELETEALLINDEXES, PositionWriter(cursor),
                   IndexChangeReader(cursor, [&] { cursor.TakeRemoteIndexDeletion(std::nullopt); }));
}

// The mode travels to servers of 4.17 and later, which also take an error
// mode.
std::vector<uint8_t> RemoteSaveToStream(TDataCursor& cursor, uint8_t mode) {
  TDataSession& session = cursor.GetSession();
  std::vector<uint8_t> stream;
  RunCursorRequest(
      cursor, REQUEST_SAVETOSTREAM,
      [&](TFrame& request) {
        WriteClientPosition(request, cursor);
        // An older server would take the extra byte for the next value, so the mode is left out
        // for it and a caller's choice has no effect there.
        if (session.ServerVersion >= kVersionStreamOptions) request.WriteU8(mode);
        request.WriteBool(cursor.Hooks.Progress.Routine != nullptr);
      },
      [&](TFrame& reply) {
        const uint32_t size = reply.ReadU32();
        reply.ReadBytes(stream, size);
        // Checked before the cursor state is read, since after a short stream the following values
        // would be taken from the wrong place.
        if (stream.size() != size) session.Engine().RaiseError(DUVEZE_UNCOMPRESS);
        ReadCursorState(reply, cursor);
      });
  return stream;
}

void RemoteLoadFromStream(TDataCursor& cursor, std::span<const uint8_t> stream, uint8_t mode) {
  // Decided once for two separate values, the mode and the error mode, so that the server gets
  // both or neither.
  const bool options = cursor.GetSession().ServerVersion >= kVersionStreamOptions;
  RunCursorRequest(
      cursor, REQUEST_LOADFROMSTREAM,
      [&](TFrame& request) {
        WriteClientPosition(request, cursor);
        // The size is a value of its own, ahead of the length that the parameter carries itself;
        // the server expects both.
        request.WriteU32(static_cast<uint32_t>(stream.size()));
        request.WriteParam(stream);
        if (options) request.WriteU8(mode);
        request.WriteBool(cursor.Hooks.Progress.Routine != nullptr);
        // Error mode 2: record errors come back as questions for the
        // engine's record-error dispatch, as a local load asks it.
        if (options) request.WriteU8(2);
      },
      CursorStateReader(cursor));
}

}  // namespace engine
