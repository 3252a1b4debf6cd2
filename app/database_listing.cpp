#include "app/database_listing.h"

#include <chrono>

#include <algorithm>
#include <vector>

#include "app/database_cleanup.h"
#include "engine/components/database_component.h"
#include "engine/components/query_component.h"
#include "engine/components/session_component.h"
#include "engine/foundation/errors/engine_error.h"
#include "platform/classlib/field.h"
#include "platform/cp1252.h"
#include "platform/system_info.h"

namespace app {

namespace {

namespace cl = platform::classlib;
namespace ec = engine::components;

constexpr const char* kListingSessionName = "DatabaseListing";

constexpr const char* kListingSelects[] = {
    "SELECT * FROM computers ORDER BY id",
    "SELECT * FROM computer_hardware ORDER BY computer_id",
    "SELECT * FROM link_computer_software_registry ORDER BY computer_id",
};
constexpr const char* kListingTables[] = {"computers", "computer_hardware", "link_computer_software_registry"};

bool AlignedRight(cl::TFieldType type) {
  switch (type) {
    case cl::ftSmallint: case cl::ftInteger: case cl::ftWord: case cl::ftFloat: case cl::ftCurrency:
    case cl::ftBCD: case cl::ftAutoInc: case cl::ftLargeint:
      return true;
    default:
      return false;
  }
}

// A cell as the terminal shows it: Windows-1252 text as UTF-8, a control
// character (a line break, a tab, an escape) as "?" so that no value breaks
// the columns or reaches the terminal as a command.
struct Cell {
  std::string text;
  size_t width = 0;  // in characters
};

Cell Shown(const std::string& cp1252) {
  Cell cell;
  for (const char byte : cp1252) {
    char16_t c = platform::Cp1252ToUnicode(static_cast<uint8_t>(byte));
    if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0)) c = u'?';
    if (c < 0x80) {
      cell.text.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      cell.text.push_back(static_cast<char>(0xC0 | (c >> 6)));
      cell.text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      cell.text.push_back(static_cast<char>(0xE0 | (c >> 12)));
      cell.text.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      cell.text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
    ++cell.width;
  }
  return cell;
}

// The query's result in columns; the query is open on its first record.
std::string Layout(const std::string& table, ec::TDUVEZEQuery& query) {
  const int columns = query.FieldCount();
  std::vector<std::vector<Cell>> rows;
  std::vector<Cell> names;
  std::vector<bool> right;
  for (int c = 0; c < columns; ++c) {
    names.push_back(Shown(query.Fields(c)->FieldName()));
    right.push_back(AlignedRight(query.Fields(c)->DataType()));
  }
  for (query.First(); !query.Eof(); query.Next()) {
    std::vector<Cell>& row = rows.emplace_back();
    for (int c = 0; c < columns; ++c) row.push_back(Shown(query.Fields(c)->AsString()));
  }
  std::vector<size_t> widths;
  for (int c = 0; c < columns; ++c) {
    size_t w = names[c].width;
    for (const auto& row : rows) w = std::max(w, row[c].width);
    widths.push_back(w);
  }
  auto line = [&](const std::vector<Cell>& cells) {
    std::string text;
    for (int c = 0; c < columns; ++c) {
      const std::string pad(widths[c] - cells[c].width, ' ');
      if (c > 0) text += "  ";
      text += right[c] ? pad + cells[c].text : cells[c].text + pad;
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text + "\n";
  };
  std::string out = table + " (" + std::to_string(rows.size()) + (rows.size() == 1 ? " row)\n" : " rows)\n");
  out += line(names);
  std::vector<Cell> dashes;
  for (int c = 0; c < columns; ++c) dashes.push_back({std::string(widths[c], '-'), widths[c]});
  out += line(dashes);
  for (const auto& row : rows) out += line(row);
  return out + "\n";
}

}  // namespace

std::string DatabaseListing() {
  cl::TComponent owner(nullptr);
  auto* session = new ec::TDUVEZESession(&owner);
  session->SetSessionName(kListingSessionName);
  // The sorted results are temporary tables of the session: kept in the
  // user's own temporary folder, not in the folder the command happens to
  // run in.
  session->SetPrivateDir(CleanupTempFolder());
  auto* database = new ec::TDUVEZEDatabase(&owner);
  database->SetSessionName(kListingSessionName);
  database->SetDatabaseName(std::string(kCleanupDatabaseName));
  database->SetDirectory(std::string(kCleanupDirectory));
  auto* query = new ec::TDUVEZEQuery(&owner);
  query->SetSessionName(kListingSessionName);
  query->SetDatabaseName(std::string(kCleanupDatabaseName));
  query->SetReadOnly(true);
  std::string out;
  const auto start = std::chrono::steady_clock::now();
  try {
    for (size_t t = 0; t < std::size(kListingTables); ++t) {
      query->SQL().SetText(kListingSelects[t]);
      query->Open();
      out += Layout(kListingTables[t], *query);
      query->Close();
    }
  } catch (const engine::EDUVEZEEngineError& e) {
    // The same words as the cleanup adds: the missing folder named as stored
    // and as mapped, a database in use, a file refused.
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    const std::string words = CleanupErrorWords(e.ErrorCode, waited, kCleanupDirectory, e.TableName);
    if (words.empty()) throw;
    throw CleanupError(e.ErrorCode, std::string(e.what()) + "\r" + words);
  }
  return out;
}

}  // namespace app
