// The database cleanup ("Clear Database Faulty Entries"): deletes faulty
// computers and the rows that depend on them from the console's database
// with three DELETE statements, each run on its own through the query
// component, with pending messages processed after each.
//
// The component pair of the window: DUVEZEDatabase1 (database "Halcrest" in
// "C:\Vesphol\DB3", session "Default", connection not kept, tables not kept
// open) and DUVEZEQuery1 (database "Halcrest", session "Default", no row
// limit).
//
// Click: the status window ("Satarting database cleanup..." in 0xFAEBDE),
// the database connected, statement 1, "Cleaning up related tables...",
// statements 2 and 3, the database disconnected and the status window
// hidden (both also on failure), then the "Database Cleanup" box. Nothing
// is caught: an error passes on to the caller after the clean-ups, and the
// statements that ran stay done. A click while one runs (a handler that ran
// in a message pump) does nothing.
//
// Click is Begin, Work and End on one thread. A window that keeps painting
// while a statement waits runs Work on a thread of its own: Begin and End
// on the GUI thread, Work on the other, and meanwhile nothing else touches
// the components or the engine. The statements still run one after the
// other.
//
// Errors keep the engine's error and its code. Where the tool can say more
// than the engine's text, the error becomes a CleanupError: the engine's
// text, a line break, and the tool's words (CleanupErrorWords): a database
// in use by another program, with the time waited for it, or a missing
// database folder, named as stored and as mapped.
//
// Begin, End and busy() are the GUI thread's.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "app/cleanup_error_words.h"
#include "app/dialogs.h"
#include "platform/classlib/component.h"

namespace engine::components {
class TDUVEZEDatabase;
class TDUVEZEQuery;
}  // namespace engine::components

namespace app {

inline constexpr std::string_view kCleanupDatabaseName = "Halcrest";
inline constexpr std::string_view kCleanupDirectory = "C:\\Vesphol\\DB3";
inline constexpr std::string_view kCleanupSessionName = "Default";

// The three statements, byte for byte.
inline constexpr std::string_view kCleanupStatement1 =
    " delete  from computers  join computer_hardware on computer_hardware.computer_id = computers.id  where  "
    "(Computer_name = '') or (MyVer = 0) or (length(cast(myver as char(100))) <> 8) or  (substring(cast(myver as "
    "char(100)) from 1 for 2) not in ('50', '67', '33')) ";
inline constexpr std::string_view kCleanupStatement2 =
    " delete from computer_hardware where computer_hardware.computer_id not in (select id from computers) ";
inline constexpr std::string_view kCleanupStatement3 =
    " delete from link_computer_software_registry where link_computer_software_registry.computer_id not in "
    "(select id from computers) ";

// An engine error of the cleanup with the tool's words added; `code` is the
// engine's error code, which the text carries too.
class CleanupError : public std::runtime_error {
 public:
  CleanupError(uint16_t engine_code, const std::string& text) : std::runtime_error(text), code(engine_code) {}
  uint16_t code;
};

// The folder of the session's temporary tables (the sorted results of the
// listing and the cleanup's sub-queries): platform::UserTempDirectory().
// When it cannot be made, raises a CleanupError that names the folder and
// the cause, and says to set TMPDIR.
std::string CleanupTempFolder();

class DatabaseCleanup {
 public:
  // Makes the two components (the database components must be initialized).
  explicit DatabaseCleanup(Dialogs& dialogs);
  ~DatabaseCleanup();
  DatabaseCleanup(const DatabaseCleanup&) = delete;
  DatabaseCleanup& operator=(const DatabaseCleanup&) = delete;

  void Click();
  bool busy() const { return busy_; }

  // Click in parts. Begin: false, doing nothing, while a cleanup runs;
  // otherwise shows the status window and marks the cleanup running.
  bool Begin();
  // The database work: connect, the three statements, disconnect (also on
  // failure). `after_statement(n)` runs after statement n (1 to 3). Before
  // each statement `stop` (when given) is read: set, the work ends there
  // (disconnected) and Work returns false. A lock wait under way (while
  // connecting or in a statement) sees it too and ends within one lock
  // wait time, with the engine's lock error. Throws the statement's error
  // (see CleanupError).
  bool Work(const std::function<void(int)>& after_statement, const std::atomic<bool>* stop = nullptr);
  // The status text once statement 1 ran: "Cleaning up related tables...".
  void ShowRelatedTablesStatus();
  // Hides the status window and ends the running mark; then, with no
  // `error` and `completed`, the closing box; with an `error`, throws it.
  void End(std::exception_ptr error, bool completed = true);

  engine::components::TDUVEZEDatabase& database() { return *database_; }
  engine::components::TDUVEZEQuery& query() { return *query_; }

 private:
  void Run(std::string_view statement);
  void HideStatus();

  Dialogs& dialogs_;
  // The owner of the components, as the window's form is.
  std::unique_ptr<platform::classlib::TComponent> form_;
  engine::components::TDUVEZEDatabase* database_ = nullptr;
  engine::components::TDUVEZEQuery* query_ = nullptr;
  bool busy_ = false;
};

}  // namespace app
