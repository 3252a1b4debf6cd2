#include "app/database_cleanup.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "app/open_failure.h"

#include "engine/components/components_init.h"
#include "engine/components/database_component.h"
#include "engine/components/query_component.h"
#include "engine/components/session_component.h"
#include "engine/foundation/errors/engine_error.h"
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
  Clock::time_point step = Clock::now();  // the start of what failed, for the time waited
  try {
    database_->SetConnected(true);
    try {
      for (int i = 0; i < 3; ++i) {
        if (stop != nullptr && stop->load()) {
          database_->SetConnected(false);
          return false;
        }
        step = Clock::now();
        Run(statements[i]);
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

std::string CleanupErrorWords(uint16_t code, int64_t waited_ms, std::string_view directory, std::string_view table) {
  platform::FileSystem* fs = platform::FileSystem::Default();
  platform::FileInfo info;
  if (code == engine::DUVEZE_OSEACCES) {
    // Access refused for want of rights is no lock: a read-only folder or
    // table file says so itself.
    std::vector<std::string> paths = {std::string(directory)};
    if (!table.empty()) {
      paths.push_back(std::string(directory) + "\\" + std::string(table));
      if (table.find('.') == std::string_view::npos) paths.back() += ".dat";
    }
    for (const std::string& path : paths) {
      if (fs->Stat(path, &info) && info.read_only) return PathAndLocal(path) + " is read-only.";
    }
  }
  char waited[48];
  std::snprintf(waited, sizeof waited, "%.1f s", static_cast<double>(std::max<int64_t>(waited_ms, 0)) / 1000.0);
  switch (code) {
    case engine::DUVEZE_LOCKREADLOCK:
    case engine::DUVEZE_LOCKWRITELOCK:
    case engine::DUVEZE_READLOCK:
    case engine::DUVEZE_WRITELOCK:
    case engine::DUVEZE_TRANSLOCK:
    case engine::DUVEZE_LOCKED:
    case engine::DUVEZE_RECLOCKFAILED:
    case engine::DUVEZE_OSEACCES:
      return "The database " + PathAndLocal(directory) +
             " is in use by another program (a running Halcrest console holds it); waited " + waited +
             " for it. Close the console and try again.";
    case engine::DUVEZE_OSENOENT: {
      if (fs->Stat(directory, &info) && info.is_directory) return std::string();
      return "The database folder " + PathAndLocal(directory) + " does not exist.";
    }
    default:
      return std::string();
  }
}

}  // namespace app
