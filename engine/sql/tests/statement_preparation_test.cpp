// Preparation of parsed statements against real tables: the cleanup's
// DELETE statements, WHERE splitting, result columns and their names, and
// what a failed preparation leaves behind.
#include <gtest/gtest.h>

#include <string>

#include "engine/sql/tests/prepare_test_support.h"

namespace engine::testing {
namespace {

// The cleanup's three statements, byte for byte.
const char* const kCleanup1 =
    " delete  from computers  join computer_hardware on computer_hardware.computer_id = computers.id  where  "
    "(Computer_name = '') or (MyVer = 0) or (length(cast(myver as char(100))) <> 8) or  (substring(cast(myver as "
    "char(100)) from 1 for 2) not in ('50', '67', '33')) ";
const char* const kCleanup2 =
    " delete from computer_hardware where computer_hardware.computer_id not in (select id from computers) ";
const char* const kCleanup3 =
    " delete from link_computer_software_registry where link_computer_software_registry.computer_id not in (select "
    "id from computers) ";

class CleanupPrepare : public PrepareTest {};

TEST_F(CleanupPrepare, FaultyComputersAreDeletedThroughTheJoin) {
  MakeCleanupTables(true);
  EXPECT_EQ(Prepare(kCleanup1),
            "DELETE\n"
            "  joins: computers@1 >inner computer_hardware(computers.id = computer_hardware.computer_id);"
            "computer_hardware@2;\n"
            "  where: Computer_name = '' or MyVer = 0 or length(cast(myver,CHAR(100))) <> 8 or "
            "substring(cast(myver,CHAR(100)),1,2) not in ('50' , '67' , '33')\n");
}

// The sub-query reads its table live when an index on id gives its order,
// and is canned otherwise.
TEST_F(CleanupPrepare, DependentRowsSubQueryIsLiveOnlyWithAnIndex) {
  struct Case {
    bool indexed;
    const char* sql;
    const char* dump;
  } cases[] = {
      {true, kCleanup2,
       "DELETE\n"
       "  joins: computer_hardware@1;\n"
       "  where: computer_hardware.computer_id not in select id from computers\n"
       "  SELECT live\n"
       "    joins: computers@1;\n"
       "    column 1: id type 6 size 4 from computers.1\n"
       "    order by index 1\n"},
      {true, kCleanup3,
       "DELETE\n"
       "  joins: link_computer_software_registry@1;\n"
       "  where: link_computer_software_registry.computer_id not in select id from computers\n"
       "  SELECT live\n"
       "    joins: computers@1;\n"
       "    column 1: id type 6 size 4 from computers.1\n"
       "    order by index 1\n"},
      {false, kCleanup2,
       "DELETE\n"
       "  joins: computer_hardware@1;\n"
       "  where: computer_hardware.computer_id not in select id from computers\n"
       "  SELECT canned\n"
       "    joins: computers@1;\n"
       "    column 1: id type 6 size 4 from computers.1\n"},
  };
  for (const Case& c : cases) {
    UseDirectory(c.indexed ? "indexed" : "plain");
    MakeCleanupTables(c.indexed);
    EXPECT_EQ(Prepare(c.sql), c.dump) << c.sql;
  }
}

}  // namespace
}  // namespace engine::testing
