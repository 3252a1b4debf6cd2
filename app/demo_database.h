// The demo console database: the database "Halcrest" in "C:\Vesphol\DB3"
// (under QVDATFIX_DRIVES) with the three tables the database cleanup works
// on, written through the database components (a session of its own, a
// database component and a query running scripts), so that the cleanup has
// something to clean.
//
// Tables (numbers are INTEGER, the ids indexed):
//   computers (id, Computer_name VARCHAR(40), MyVer)
//   computer_hardware (computer_id, Hardware VARCHAR(60))
//   link_computer_software_registry (computer_id, software_id)
//
// Rows: valid computers (eight-digit versions beginning with 50, 67 and 33);
// with hardware rows, one computer for each fault the cleanup's first
// statement knows (an empty name, no name, version 0, seven digits, nine
// digits, a wrong prefix, no version); a faulty computer without hardware
// rows (the cleanup keeps it); hardware and link rows of computers that do
// not exist.
//
// Not thread-safe: runs on the thread that owns the database components,
// which must be initialized.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app {

struct DemoComputer {
  int id = 0;
  std::optional<std::string> name;  // nullopt: NULL
  std::optional<int> version;       // nullopt: NULL
  std::vector<std::string> hardware;
  std::vector<int> software;
};

// The computers of the demo database, with their hardware and link rows.
const std::vector<DemoComputer>& DemoComputers();
// Rows of the dependent tables whose computer does not exist.
const std::vector<std::pair<int, std::string>>& DemoOrphanHardware();
const std::vector<std::pair<int, int>>& DemoOrphanLinks();

// The script that (re)creates the three tables and their indexes, and the
// script that inserts the rows.
std::string DemoDatabaseCreateScript();
std::string DemoDatabaseInsertScript();

// The file that marks a folder whose tables the demo wrote. A folder
// holding a table of any name without it holds a real console database,
// which is never added to or replaced.
inline constexpr std::string_view kDemoMarkerFileName = "QvDatfixDemo.txt";

// Creates the directory when missing, replaces the three tables and writes
// the rows. Raises the engine's error when the database cannot be written,
// and std::runtime_error, before anything is written, when the folder holds
// a table (of any name) but not kDemoMarkerFileName.
void WriteDemoDatabase();

}  // namespace app
