#include "app/database_cleanup.h"

#include "engine/components/components_init.h"
#include "engine/components/database_component.h"
#include "engine/components/query_component.h"
#include "engine/components/session_component.h"
#include "platform/classlib/message_pump.h"
#include "platform/classlib/string_list.h"
#include "platform/system_info.h"

namespace app {

namespace ec = engine::components;

DatabaseCleanup::DatabaseCleanup(Dialogs& dialogs)
    : dialogs_(dialogs), form_((ec::InitializeComponents(), std::make_unique<platform::classlib::TComponent>(nullptr))) {
  database_ = new ec::TDUVEZEDatabase(form_.get());
  database_->SetName("DUVEZEDatabase1");
  database_->SetDatabaseName(std::string(kCleanupDatabaseName));
  database_->SetDirectory(std::string(kCleanupDirectory));
  database_->SetSessionName(std::string(kCleanupSessionName));
  database_->SetKeepConnection(false);
  database_->SetKeepTablesOpen(false);
  query_ = new ec::TDUVEZEQuery(form_.get());
  query_->SetName("DUVEZEQuery1");
  query_->SetDatabaseName(std::string(kCleanupDatabaseName));
  query_->SetSessionName(std::string(kCleanupSessionName));
  query_->SetMaxRowCount(-1);
  query_->SetAutoDisplayLabels(false);
  query_->CopyOnAppend = false;
  // The sub-queries' result tables are temporary tables of the session,
  // kept in its private folder; without one that is the folder the tool
  // was started from, which need not be writable. The user's own
  // temporary folder is, and no other user's temporary tables meet its.
  if (ec::TDUVEZESession* session = ec::DefaultSession(); session != nullptr && session->PrivateDir().empty()) {
    session->SetPrivateDir(platform::UserTempDirectory());
  }
}

DatabaseCleanup::~DatabaseCleanup() = default;

void DatabaseCleanup::Run(std::string_view statement) {
  query_->SQL().SetText(std::string(statement));
  query_->ExecSQL();
  platform::classlib::ProcessMessages();
}

void DatabaseCleanup::Click() {
  if (busy_) return;
  busy_ = true;
  struct Release {
    bool& busy;
    ~Release() { busy = false; }
  } release{busy_};

  ShowStatusWindow(dialogs_, kCleanupStartingText, true, false, kCleanupStatusColour, false, false);
  auto hide_status = [this] { ShowStatusWindow(dialogs_, "", false, false, kCleanupStatusColour, false, false); };
  try {
    database_->SetConnected(true);
    try {
      Run(kCleanupStatement1);
      ShowStatusWindow(dialogs_, kCleanupRelatedTablesText, true, false, kCleanupStatusColour, false, false);
      Run(kCleanupStatement2);
      Run(kCleanupStatement3);
    } catch (...) {
      // The statement's error is the one to show.
      try {
        database_->SetConnected(false);
      } catch (...) {
      }
      throw;
    }
    database_->SetConnected(false);
  } catch (...) {
    try {
      hide_status();
    } catch (...) {
    }
    throw;
  }
  hide_status();
  ShowMessageBox(dialogs_, kCleanupDoneCaption, kCleanupDoneText);
}

}  // namespace app
