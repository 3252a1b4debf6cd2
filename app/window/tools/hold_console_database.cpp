// hold_console_database: a stand-in for a running console, for the tests
// of the qvdatfix executable. Opens the cleanup's database (C:\Vesphol\DB3,
// mapped as qvdatfix maps it) and holds a transaction on its table TABLE
// (default computers), as a console does, until its standard input ends;
// prints "held" once the locks are taken. Exit status 1 with the engine's
// message when the database cannot be opened.
//
//   hold_console_database [TABLE]
#include <cstdio>
#include <exception>
#include <memory>
#include <string>

#include "app/database_cleanup.h"
#include "engine/components/components_init.h"
#include "engine/components/database_component.h"
#include "platform/classlib/component.h"

int main(int argc, char** argv) {
  const std::string table = argc > 1 ? argv[1] : "computers";
  namespace ec = engine::components;
  ec::InitializeComponents();
  int status = 0;
  try {
    platform::classlib::TComponent owner(nullptr);
    auto* database = new ec::TDUVEZEDatabase(&owner);
    database->SetDatabaseName("Console");
    database->SetDirectory(std::string(app::kCleanupDirectory));
    database->SetConnected(true);
    database->StartTransaction({table});
    std::printf("held\n");
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
    database->Rollback();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "hold_console_database: %s\n", e.what());
    status = 1;
  }
  ec::FinalizeComponents();
  return status;
}
