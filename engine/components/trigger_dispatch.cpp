/*
 * Turns the engine core's callbacks around record changes into calls of the engine component's
 * event handlers. InstallRecordDispatch hangs two closures on the core, which lead to Trigger and
 * RecordError. Both first find or make the component for the session, then the one for the
 * directory under it, then the record object of the cursor. That record object is the state the
 * calls share: a before-trigger leaves it in edit state over the caller's buffer, and the
 * after-trigger, a final error or a later change takes it out again. Components made here are held
 * by attachments stored in the engine objects.
 */
#include "engine/components/trigger_dispatch.h"

#include <exception>
#include <memory>
#include <string>

#include "engine/components/database_component.h"
#include "engine/components/engine_component.h"
#include "engine/components/record_dataset.h"
#include "engine/components/session_component.h"
#include "engine/cursors/data_cursor.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_session.h"

namespace engine::components {

namespace cl = platform::classlib;

namespace {

// Keeps a database component made for a directory; forgets it when its
// owner (the session component) frees it first.
class TDatabaseWatch : public cl::TComponent {
 public:
  explicit TDatabaseWatch(TDUVEZEDatabase* database) : TComponent(nullptr), database(database) {
    database->FreeNotification(this);
  }
  // Null once the database component has been freed by someone else.
  TDUVEZEDatabase* database;

 protected:
  void Notification(cl::TComponent* component, cl::TOperation operation) override {
    TComponent::Notification(component, operation);
    if (operation == cl::TOperation::opRemove && component == database) database = nullptr;
  }
};

// Held by the directory. It frees the database component when the directory drops it, unless the
// session component that owns the database was quicker.
struct TDatabaseAttachment : engine::TComponentAttachment {
  explicit TDatabaseAttachment(TDUVEZEDatabase* database) : watch(new TDatabaseWatch(database)) {}
  ~TDatabaseAttachment() override {
    // The pointer is copied out first, because the watch that holds it is freed before the
    // database.
    TDUVEZEDatabase* database = watch->database;
    watch->Free();
    if (database != nullptr) database->Free();
  }
  TDatabaseWatch* watch;
};

// Looks among the component's own sessions first, then at the one kept by the engine session, and
// makes a new one last. A kept attachment whose component is gone (null) is replaced.
TDUVEZESession* SessionWrapper(TDUVEZEEngine& component, engine::TDataSession& session) {
  for (int i = 0; i < component.SessionCount(); ++i)
    if (TDUVEZESession* s = component.Sessions(i); s != nullptr && s->EngineSession() == &session) return s;
  auto* kept = dynamic_cast<TSessionAttachment*>(session.ComponentSession.get());
  if (kept != nullptr && kept->component != nullptr) return kept->component;
  auto made = std::make_unique<TSessionAttachment>(new TDUVEZESession(nullptr));
  made->component->AttachToEngineSession(session);
  // Read before the move below, which leaves made empty.
  TDUVEZESession* result = made->component;
  session.ComponentSession = std::move(made);
  return result;
}

// Same order of search as SessionWrapper. A new database is owned by the session component, so it
// can go before the directory does; the watch then holds null and the next call makes another.
TDUVEZEDatabase* DatabaseWrapper(TDUVEZESession* session, engine::TDataDirectory& directory) {
  for (int i = 0; i < session->DatabaseCount(); ++i)
    if (TDUVEZEDatabase* d = session->Databases(i); d->Handle() == &directory) return d;
  auto* kept = dynamic_cast<TDatabaseAttachment*>(directory.AttachedComponent.get());
  if (kept != nullptr && kept->watch->database != nullptr) return kept->watch->database;
  auto* database = new TDUVEZEDatabase(session);
  database->AttachToDirectory(directory);
  directory.AttachedComponent = std::make_unique<TDatabaseAttachment>(database);
  return database;
}

// Gives the cursor's one record object, made at the first call and reused for later changes. The
// cursor's attachment owns it, so callers must not free it.
TDUVEZERecord* RecordWrapper(engine::TDataCursor& cursor) {
  auto* kept = dynamic_cast<TRecordAttachment*>(cursor.AttachedRecord.get());
  if (kept == nullptr) {
    auto made = std::make_unique<TRecordAttachment>();
    kept = made.get();
    cursor.AttachedRecord = std::move(made);
  }
  return kept->record.get();
}

void Trigger(TDUVEZEEngine& component, uint8_t kind, engine::TDataSession& session, uint8_t* record,
             engine::TDataCursor& cursor, engine::TDataDirectory& directory) {
  // The order must match the engine's kinds: even numbers are before, odd ones after, so kind 3 is
  // AfterUpdateTrigger.
  const TTriggerEvent* events[6] = {&component.BeforeInsertTrigger, &component.AfterInsertTrigger,
                                    &component.BeforeUpdateTrigger, &component.AfterUpdateTrigger,
                                    &component.BeforeDeleteTrigger, &component.AfterDeleteTrigger};
  bool any = false;
  for (const TTriggerEvent* e : events) any = any || static_cast<bool>(*e);
  // Tests all six events, not just the one of this kind, and keeps kind within the array before it
  // is used as an index.
  if (!any || kind > 5) return;
  TDUVEZESession* session_component = SessionWrapper(component, session);
  TDUVEZEDatabase* database = DatabaseWrapper(session_component, directory);
  TDUVEZERecord* wrapper = RecordWrapper(cursor);
  const bool before = kind % 2 == 0;
  // Done at the before-call, even if just the after-event is set: by the after-delete call the
  // record is gone and its BLOBs could no longer be opened.
  if ((kind == 2 || kind == 4) && (*events[kind] || *events[kind + 1]) && cursor.GetBlobFieldCount() > 0)
    cursor.OpenAllBlobs(record, true);
  const TTriggerEvent& event = *events[kind];
  if (before) {
    // A record still in edit state over another buffer belongs to a change
    // that is over; that buffer may be gone.
    if (wrapper->InEditState() && wrapper->DataSet()->Record() != record) wrapper->Release();
    // A record still in edit state over this same buffer, as after a daRetry, is left alone so
    // that the edit under way goes on.
    if (!wrapper->InEditState()) {
      wrapper->Bind(&cursor, record);
      wrapper->Edit();
    }
  } else {
    // Needed without a handler too, since the before-call puts the record in edit state as soon as
    // one of the six events is set.
    wrapper->Finish();
    if (event) wrapper->Bind(&cursor, record);
  }
  if (event) event(&component, session_component, database, cursor.GetDisplayTableName(), wrapper);
}

uint8_t RecordError(TDUVEZEEngine& component, uint8_t kind, engine::TDataSession& session, std::exception_ptr error,
                    uint8_t* record, engine::TDataCursor& cursor, engine::TDataDirectory& directory) {
  const TErrorEvent* events[3] = {&component.OnInsertError, &component.OnUpdateError, &component.OnDeleteError};
  // With no error event set, no components are made; just a record object that already exists is
  // looked at.
  if (kind > 2 || (!*events[0] && !*events[1] && !*events[2])) {
    // The change failed for good: a record its before-trigger left in edit
    // state is finished now, while the caller's buffer is still there.
    if (auto* kept = dynamic_cast<TRecordAttachment*>(cursor.AttachedRecord.get()); kept != nullptr) {
      if (kept->record->InEditState() && kept->record->DataSet()->Record() == record) kept->record->Finish();
    }
    return cl::daFail;
  }
  TDUVEZESession* session_component = SessionWrapper(component, session);
  TDUVEZEDatabase* database = DatabaseWrapper(session_component, directory);
  TDUVEZERecord* wrapper = RecordWrapper(cursor);
  // A record left in edit state by a retry of another change is done with;
  // that change's buffer may be gone.
  if (wrapper->InEditState() && wrapper->DataSet()->Record() != record) wrapper->Release();
  // Bound without edit state: a handler that wants to change values before a retry calls Edit
  // itself.
  if (!wrapper->InEditState()) wrapper->Bind(&cursor, record);
  // Stands when the handler leaves action alone, and also when this kind has no event but another
  // kind has.
  cl::TDataAction action = cl::daFail;
  if (*events[kind]) {
    try {
      // Rethrowing gives the error its real type back. A cl::Exception reaches the handler as the
      // original object, so it can be cast to a derived class; another std::exception is wrapped
      // with its text.
      std::rethrow_exception(error);
    } catch (const cl::Exception& e) {
      (*events[kind])(&component, session_component, database, cursor.GetDisplayTableName(), wrapper, e, action);
    } catch (const std::exception& e) {
      const cl::Exception wrapped(e.what());
      (*events[kind])(&component, session_component, database, cursor.GetDisplayTableName(), wrapper, wrapped,
                      action);
    }
  }
  // After daRetry the edit state stays, so the next attempt starts from the values the handler
  // set.
  if (action != cl::daRetry) wrapper->Finish();
  return static_cast<uint8_t>(action);
}

}  // namespace

// The closures hold the component by reference, so it must live as long as the core may call them.
void InstallRecordDispatch(TDUVEZEEngine& component) {
  engine::TDataEngine& e = component.DataEngine();
  e.SetTriggerDispatch([&component](uint8_t kind, engine::TDataSession& session, uint8_t* record,
                                    engine::TDataCursor& cursor, engine::TDataDirectory& directory) {
    Trigger(component, kind, session, record, cursor, directory);
  });
  e.SetRecordErrorDispatch([&component](uint8_t kind, engine::TDataSession& session, std::exception_ptr error,
                                        uint8_t* record, engine::TDataCursor& cursor,
                                        engine::TDataDirectory& directory) -> uint8_t {
    return RecordError(component, kind, session, error, record, cursor, directory);
  });
}

}  // namespace engine::components
