/*
 * Fills the console's database folder with sample rows, some meant to be deleted by the cleanup.
 * WriteDemoDatabase drives the work: it makes the folder, claims it with a marker file, then runs
 * a create script and an insert script through one query. The insert script is generated from the
 * row lists held here, so changing a list changes what is written. The claim has to succeed first,
 * because the create script drops tables.
 */
#include "app/demo_database.h"

#include <memory>
#include <stdexcept>

#include "app/database_cleanup.h"
#include "app/shared_tolm.h"
#include "engine/components/database_component.h"
#include "engine/components/engine_component.h"
#include "engine/components/query_component.h"
#include "engine/components/session_component.h"
#include "platform/file.h"
#include "platform/path_map.h"

namespace app {

namespace {

namespace ec = engine::components;

// The session the demo is written through; its own, so that it meets none
// of the window's components.
constexpr const char* kDemoSessionName = "DemoDatabase";

// Creates every missing folder of a local path.
void MakeFolders(const std::string& local) {
  platform::FileSystem* fs = platform::FileSystem::Default();
  // The search starts at index 1 so that a leading slash does not yield an empty folder name:
  // "/a/b" gives "/a", then, with no slash left, the whole path. Parents come before their
  // children, which could not be made without them.
  for (size_t slash = local.find('/', 1);; slash = local.find('/', slash + 1)) {
    const std::string folder = local.substr(0, slash);
    platform::FileInfo info;
    if (!fs->Stat(folder, &info) && !fs->CreateDirectory(folder)) {
      throw std::runtime_error("Cannot create the folder " + folder + ": " + LastErrorText());
    }
    if (slash == std::string::npos) break;
  }
}

// Raises, before anything is written, when the folder holds a table of
// any name and is not the demo's; marks it as the demo's otherwise. Any
// table counts, not only the three the demo writes: a folder holding a
// database of the console's own is never claimed, since the marker would
// let a later run drop the tables the console made there meanwhile.
void ClaimFolder(const std::string& directory) {
  platform::FileSystem* fs = platform::FileSystem::Default();
  platform::FileInfo info;
  const std::string marker = platform::ToLocalPath(directory + "\\" + std::string(kDemoMarkerFileName));
  // A marker from an earlier run ends the check here, so a rerun is not refused because of its own
  // tables. A folder bearing the marker's name does not count.
  if (fs->Stat(marker, &info) && !info.is_directory) return;
  const std::string& extension = ec::EngineComponent()->TableDataExtension();
  std::vector<platform::DirEntry> tables;
  if (!fs->List(directory + "\\*" + extension, &tables)) {
    throw std::runtime_error("Cannot read the folder " + platform::ToLocalPath(directory) + ": " + LastErrorText());
  }
  for (const platform::DirEntry& entry : tables) {
    if (entry.is_directory) continue;
    throw std::runtime_error("The folder " + platform::ToLocalPath(directory) + " holds the table " +
                             entry.name.substr(0, entry.name.size() - extension.size()) +
                             " of a database the demo did not write; it is left as it is");
  }
  // The marker goes in before the tables, so a run that fails in the scripts leaves a folder the
  // next run still recognises and can replace.
  std::unique_ptr<platform::File> file = fs->Open(
      marker, {platform::FileAccess::kReadWrite, platform::FileShare::kShared, platform::FileCreation::kCreateAlways});
  static constexpr char kText[] = "The QvDatFix demo console database; qvdatfix_make_demo replaces its tables.\n";
  // The text's terminating zero is not written, and a short write counts as a failure.
  if (file == nullptr || file->WriteAt(0, kText, sizeof kText - 1) != static_cast<int64_t>(sizeof kText - 1)) {
    throw std::runtime_error("Cannot write " + marker + ": " + LastErrorText());
  }
}

// Keeps a missing name apart from an empty one: nullopt gives NULL, an empty string gives ''. A
// quote inside the text is doubled so that it does not end the literal: a'b becomes 'a''b'.
std::string Literal(const std::optional<std::string>& text) {
  if (!text) return "NULL";
  std::string quoted = "'";
  for (char c : *text) {
    quoted.push_back(c);
    if (c == '\'') quoted.push_back(c);
  }
  return quoted + "'";
}

std::string Literal(const std::optional<int>& number) { return number ? std::to_string(*number) : "NULL"; }

}  // namespace

// Some versions isolate one test of the cleanup's first statement: 5012345 begins with 50 and
// fails on length alone, 12345678 has eight digits and fails on its prefix alone. Ids must stay
// clear of 90 to 92, which the orphan rows use for computers that do not exist.
const std::vector<DemoComputer>& DemoComputers() {
  static const std::vector<DemoComputer> computers = {
      // Valid.
      {1, "HALC-WS01", 50123456, {"Intel Pentium 4 2.80GHz", "512 MB RAM", "74 GB disk"}, {101, 102, 103}},
      {2, "HALC-WS02", 67000001, {"AMD Athlon 64 3200+", "1024 MB RAM"}, {101, 104}},
      {3, "HALC-LAB03", 33999999, {"Intel Core 2 Duo E6600"}, {102}},
      {4, "HALC-SRV04", 50000000, {"Intel Xeon 3.00GHz", "2048 MB RAM"}, {105}},
      // Faulty, with hardware rows: the cleanup deletes them.
      {5, "", 50123456, {"Intel Celeron 2.40GHz"}, {101}},             // empty name
      {6, std::nullopt, 67000002, {"Intel Pentium III 1.0GHz"}, {102}},  // no name
      {7, "HALC-WS07", 0, {"AMD Duron 1.3GHz"}, {103}},                  // version 0
      {8, "HALC-WS08", 5012345, {"Intel Pentium 4 2.40GHz"}, {101}},    // seven digits
      {9, "HALC-WS09", 501234567, {"Intel Pentium M 1.7GHz"}, {104}},   // nine digits
      {10, "HALC-WS10", 12345678, {"VIA C3 1.0GHz", "256 MB RAM"}, {}}, // wrong prefix
      {11, "HALC-WS11", std::nullopt, {"Intel Atom N270"}, {105}},      // no version
      // Faulty without hardware rows: the first statement joins the
      // hardware, so the computer and its link rows stay.
      {12, "HALC-WS12", 42, {}, {101}},
  };
  return computers;
}

const std::vector<std::pair<int, std::string>>& DemoOrphanHardware() {
  static const std::vector<std::pair<int, std::string>> rows = {{90, "Intel Pentium II 400MHz"},
                                                                {91, "128 MB RAM"}};
  return rows;
}

// Id 90 also has orphan hardware, while 92 appears only here and 91 only in the hardware list, so
// the two dependent tables are tested independently.
const std::vector<std::pair<int, int>>& DemoOrphanLinks() {
  static const std::vector<std::pair<int, int>> rows = {{90, 101}, {92, 103}};
  return rows;
}

// IF EXISTS lets one script serve both an empty folder and a rerun. Sample texts must fit the
// declared widths, 40 characters for a name and 60 for hardware.
std::string DemoDatabaseCreateScript() {
  return "DROP TABLE IF EXISTS computers;\n"
         "DROP TABLE IF EXISTS computer_hardware;\n"
         "DROP TABLE IF EXISTS link_computer_software_registry;\n"
         "CREATE TABLE computers (id INTEGER, Computer_name VARCHAR(40), MyVer INTEGER);\n"
         "CREATE INDEX ById ON computers (id);\n"
         "CREATE TABLE computer_hardware (computer_id INTEGER, Hardware VARCHAR(60));\n"
         "CREATE INDEX ByComputer ON computer_hardware (computer_id);\n"
         "CREATE TABLE link_computer_software_registry (computer_id INTEGER, software_id INTEGER);\n"
         "CREATE INDEX ByComputer ON link_computer_software_registry (computer_id);\n";
}

// One walk over the computers fills three buffers, so the script lists computers first, then
// hardware, then links. The present lists give 12 computers, 18 hardware rows (16 and 2 orphans)
// and 16 links (14 and 2 orphans), 46 statements in all.
std::string DemoDatabaseInsertScript() {
  std::string hardware, links;
  std::string script;
  for (const DemoComputer& c : DemoComputers()) {
    script += "INSERT INTO computers (id, Computer_name, MyVer) VALUES (" + std::to_string(c.id) + ", " +
              Literal(c.name) + ", " + Literal(c.version) + ");\n";
    for (const std::string& h : c.hardware) {
      hardware += "INSERT INTO computer_hardware (computer_id, Hardware) VALUES (" + std::to_string(c.id) + ", " +
                  Literal(h) + ");\n";
    }
    for (int s : c.software) {
      links += "INSERT INTO link_computer_software_registry (computer_id, software_id) VALUES (" +
               std::to_string(c.id) + ", " + std::to_string(s) + ");\n";
    }
  }
  for (const auto& [id, h] : DemoOrphanHardware()) {
    hardware += "INSERT INTO computer_hardware (computer_id, Hardware) VALUES (" + std::to_string(id) + ", " +
                Literal(h) + ");\n";
  }
  for (const auto& [id, s] : DemoOrphanLinks()) {
    links += "INSERT INTO link_computer_software_registry (computer_id, software_id) VALUES (" +
             std::to_string(id) + ", " + std::to_string(s) + ");\n";
  }
  return script + hardware + links;
}

void WriteDemoDatabase() {
  MakeFolders(platform::ToLocalPath(std::string(kCleanupDirectory)));
  ClaimFolder(std::string(kCleanupDirectory));
  platform::classlib::TComponent owner(nullptr);
  auto* session = new ec::TDUVEZESession(&owner);
  session->SetSessionName(kDemoSessionName);
  auto* database = new ec::TDUVEZEDatabase(&owner);
  database->SetSessionName(kDemoSessionName);
  database->SetDatabaseName(std::string(kCleanupDatabaseName));
  database->SetDirectory(std::string(kCleanupDirectory));
  auto* query = new ec::TDUVEZEQuery(&owner);
  // The session and database names must match those set on the database component above, since
  // they are what ties the query to it.
  query->SetSessionName(kDemoSessionName);
  query->SetDatabaseName(std::string(kCleanupDatabaseName));
  // The order matters: the inserts need the new, empty tables.
  for (const std::string& script : {DemoDatabaseCreateScript(), DemoDatabaseInsertScript()}) {
    query->SQL().SetText(script);
    query->ExecSQL();
  }
  database->SetConnected(false);
}

}  // namespace app
