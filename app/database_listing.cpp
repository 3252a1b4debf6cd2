#include "app/database_listing.h"

#include <algorithm>
#include <vector>

#include "app/database_cleanup.h"
#include "engine/components/database_component.h"
#include "engine/components/query_component.h"
#include "engine/components/session_component.h"
#include "platform/classlib/field.h"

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

// The query's result in columns; the query is open on its first record.
std::string Layout(const std::string& table, ec::TDUVEZEQuery& query) {
  const int columns = query.FieldCount();
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> names;
  std::vector<bool> right;
  for (int c = 0; c < columns; ++c) {
    names.push_back(query.Fields(c)->FieldName());
    right.push_back(AlignedRight(query.Fields(c)->DataType()));
  }
  for (query.First(); !query.Eof(); query.Next()) {
    std::vector<std::string>& row = rows.emplace_back();
    for (int c = 0; c < columns; ++c) row.push_back(query.Fields(c)->AsString());
  }
  std::vector<size_t> widths;
  for (int c = 0; c < columns; ++c) {
    size_t w = names[c].size();
    for (const auto& row : rows) w = std::max(w, row[c].size());
    widths.push_back(w);
  }
  auto line = [&](const std::vector<std::string>& cells) {
    std::string text;
    for (int c = 0; c < columns; ++c) {
      const std::string pad(widths[c] - cells[c].size(), ' ');
      if (c > 0) text += "  ";
      text += right[c] ? pad + cells[c] : cells[c] + pad;
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text + "\n";
  };
  std::string out = table + " (" + std::to_string(rows.size()) + (rows.size() == 1 ? " row)\n" : " rows)\n");
  out += line(names);
  std::vector<std::string> dashes;
  for (int c = 0; c < columns; ++c) dashes.emplace_back(widths[c], '-');
  out += line(dashes);
  for (const auto& row : rows) out += line(row);
  return out + "\n";
}

}  // namespace

std::string DatabaseListing() {
  cl::TComponent owner(nullptr);
  auto* session = new ec::TDUVEZESession(&owner);
  session->SetSessionName(kListingSessionName);
  auto* database = new ec::TDUVEZEDatabase(&owner);
  database->SetSessionName(kListingSessionName);
  database->SetDatabaseName(std::string(kCleanupDatabaseName));
  database->SetDirectory(std::string(kCleanupDirectory));
  auto* query = new ec::TDUVEZEQuery(&owner);
  query->SetSessionName(kListingSessionName);
  query->SetDatabaseName(std::string(kCleanupDatabaseName));
  query->SetReadOnly(true);
  std::string out;
  for (size_t t = 0; t < std::size(kListingTables); ++t) {
    query->SQL().SetText(kListingSelects[t]);
    query->Open();
    out += Layout(kListingTables[t], *query);
    query->Close();
  }
  return out;
}

}  // namespace app
