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
// Not thread-safe: the GUI thread's.
#pragma once

#include <memory>
#include <string_view>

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

class DatabaseCleanup {
 public:
  // Makes the two components (the database components must be initialized).
  explicit DatabaseCleanup(Dialogs& dialogs);
  ~DatabaseCleanup();
  DatabaseCleanup(const DatabaseCleanup&) = delete;
  DatabaseCleanup& operator=(const DatabaseCleanup&) = delete;

  void Click();
  bool busy() const { return busy_; }

  engine::components::TDUVEZEDatabase& database() { return *database_; }
  engine::components::TDUVEZEQuery& query() { return *query_; }

 private:
  void Run(std::string_view statement);

  Dialogs& dialogs_;
  // The owner of the components, as the window's form is.
  std::unique_ptr<platform::classlib::TComponent> form_;
  engine::components::TDUVEZEDatabase* database_ = nullptr;
  engine::components::TDUVEZEQuery* query_ = nullptr;
  bool busy_ = false;
};

}  // namespace app
