#include "app/database_cleanup.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include <unistd.h>

#include "app/open_failure.h"

#include "engine/components/components_init.h"
#include "engine/components/database_component.h"
#include "engine/components/query_component.h"
#include "engine/components/session_component.h"
#include "engine/foundation/errors/engine_error.h"
#include "engine/storage/lock_wait.h"
#include "platform/file.h"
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

std::string CleanupTempFolder() {
  std::string folder = platform::UserTempDirectory();
  if (!folder.empty()) return folder;
  const int error = errno;
  throw CleanupError(engine::DUVEZE_OSEACCES,
                     "The temporary folder " + platform::TempDirectory() + "qvdatfix-" + std::to_string(geteuid()) +
                         " for the database's sorted results cannot be made (" + std::strerror(error) +
                         "). Set TMPDIR to a folder you may write, and try again.");
}

void DatabaseCleanup::Run(std::string_view statement) {
  query_->SQL().SetText(std::string(statement));
  query_->ExecSQL();
}

bool DatabaseCleanup::Begin() {
  if (busy_) return false;
  ShowStatusWindow(dialogs_, kCleanupStartingText, true, false, kCleanupStatusColour, false, false);
  busy_ = true;
  return true;
}

void DatabaseCleanup::ShowRelatedTablesStatus() {
  ShowStatusWindow(dialogs_, kCleanupRelatedTablesText, true, false, kCleanupStatusColour, false, false);
}

void DatabaseCleanup::HideStatus() {
  ShowStatusWindow(dialogs_, "", false, false, kCleanupStatusColour, false, false);
}

bool DatabaseCleanup::Work(const std::function<void(int)>& after_statement, const std::atomic<bool>* stop) {
  using Clock = std::chrono::steady_clock;
  const std::string_view statements[] = {kCleanupStatement1, kCleanupStatement2, kCleanupStatement3};
  Clock::time_point step = Clock::now();  // the start of what failed (connect included), for the time waited
  // A stop request also ends a lock wait under way, not only the next step.
  const engine::LockWaitStopScope stop_waiting(stop);
  // No temporary folder could be made at start-up: it is named now.
  if (ec::TDUVEZESession* session = ec::DefaultSession(); session != nullptr && session->PrivateDir().empty()) {
    session->SetPrivateDir(CleanupTempFolder());
  }
  try {
    database_->SetConnected(true);
    try {
      for (int i = 0; i < 3; ++i) {
        if (stop != nullptr && stop->load()) {
          database_->SetConnected(false);
          return false;
        }
        Run(statements[i]);
        // The next step's wait starts here: the first statement's includes
        // the connect's, which may have waited for the database already.
        step = Clock::now();
        if (after_statement) after_statement(i + 1);
      }
    } catch (...) {
      // The statement's error is the one to show.
      try {
        database_->SetConnected(false);
      } catch (...) {
      }
      throw;
    }
    database_->SetConnected(false);
  } catch (const engine::EDUVEZEEngineError& e) {
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - step).count();
    const std::string words = CleanupErrorWords(e.ErrorCode, waited, kCleanupDirectory, e.TableName);
    if (words.empty()) throw;
    throw CleanupError(e.ErrorCode, std::string(e.what()) + "\r" + words);
  }
  return true;
}

void DatabaseCleanup::End(std::exception_ptr error, bool completed) {
  busy_ = false;
  if (error) {
    try {
      HideStatus();
    } catch (...) {
    }
    std::rethrow_exception(error);
  }
  HideStatus();
  if (completed) ShowMessageBox(dialogs_, kCleanupDoneCaption, kCleanupDoneText);
}

void DatabaseCleanup::Click() {
  if (!Begin()) return;
  std::exception_ptr error;
  try {
    Work([this](int done) {
      platform::classlib::ProcessMessages();
      if (done == 1) ShowRelatedTablesStatus();
    });
  } catch (...) {
    error = std::current_exception();
  }
  End(error);
}

}  // namespace app
