// The console database's three tables as plain text ("qvdatfix
// --show-database"): each read by a SELECT that a query component opens as
// a dataset and walks record by record, the fields' display texts laid out
// in columns.
//
// Format, per table in the order computers, computer_hardware,
// link_computer_software_registry (rows sorted by id, or by computer_id):
//   <table> (<n> rows)            ("1 row" for one)
//   <field names>
//   <dashes under each name>
//   <one line per row>
//   <an empty line>
// Columns are as wide as their widest text (or name) and separated by two
// blanks; numbers and their names are aligned right, everything else left,
// a NULL shows as nothing; no line ends in blanks. The stored Windows-1252
// text is written as UTF-8 (widths count characters), a control character
// as "?".
//
// Not thread-safe: runs on the thread that owns the database components,
// which must be initialized.
#pragma once

#include <string>

namespace app {

// The three tables of the database "Halcrest" in "C:\Vesphol\DB3", read
// through a session of their own. Raises the engine's error when the
// database or a table cannot be read.
std::string DatabaseListing();

}  // namespace app
