// qvdatfix_make_demo: writes the demo setup (demo_setup.h) and the demo
// console database (app/demo_database.h).
//
//   qvdatfix_make_demo [--database] DIR
//
// The data files go where their UNC paths map (QVDATFIX_SHARES), the
// repository list to DIR/QvDatfix.txt, the agent's "Cmd" value to the
// registry store (QVDATFIX_REGISTRY), the database "Halcrest" to where
// C:\Vesphol\DB3 maps (QVDATFIX_DRIVES). With --database only the database
// is written. Existing demo files and tables are replaced.
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>

#include "app/database_cleanup.h"
#include "app/demo_database.h"
#include "app/repository_list.h"
#include "app/window/demo_setup.h"
#include "engine/components/components_init.h"
#include "platform/path_map.h"
#include "platform/registry.h"

namespace {
constexpr const char* kUsage =
    "usage: qvdatfix_make_demo [--database] DIR\n"
    "  Writes the demo setup: the repository list DIR/QvDatfix.txt, the\n"
    "  repositories' data files under QVDATFIX_SHARES, the agent's registry\n"
    "  value in QVDATFIX_REGISTRY and the console database under\n"
    "  QVDATFIX_DRIVES. With --database only the database is written. Only\n"
    "  tables it wrote itself are replaced. DIR must exist.\n"
    "  A registry store that holds a Cmd value the demo did not write (a real\n"
    "  agent's, another server's, an empty one, one that is not text) is\n"
    "  refused: nothing is written, and the store is named.\n"
    "  Exit: 0 written, 1 usage or error.\n";
}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  const bool database_only = argc == 3 && std::strcmp(argv[1], "--database") == 0;
  // DIR never starts with "--": "--database" without DIR (or any other
  // option) is refused before anything is written, not taken for the folder
  // of a whole demo setup.
  const bool dir_given = argc >= 2 && std::strncmp(argv[argc - 1], "--", 2) != 0;
  if ((argc != 2 && !database_only) || !dir_given) {
    std::fputs(kUsage, stderr);
    return 1;
  }
  std::string dir = argv[argc - 1];
  if (dir.empty() || dir.back() != '/') dir.push_back('/');
  const std::string list_file = dir + std::string(app::kRepositoryListFileName);
  // Checked before anything is written: a missing folder would leave the
  // shares written and the list not.
  std::error_code error;
  if (!database_only && !std::filesystem::is_directory(argv[argc - 1], error)) {
    std::fprintf(stderr, "qvdatfix_make_demo: the folder %s does not exist; nothing was written\n", argv[argc - 1]);
    return 1;
  }
  try {
    if (!database_only) app::window::WriteDemoSetup(list_file);
    engine::components::InitializeComponents();
    try {
      app::WriteDemoDatabase();
    } catch (...) {
      engine::components::FinalizeComponents();
      throw;
    }
    engine::components::FinalizeComponents();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qvdatfix_make_demo: %s\n", e.what());
    return 1;
  }
  if (!database_only) {
    for (std::string_view root : app::window::kDemoRoots) {
      std::printf("Repository %s in %s\n", std::string(root).c_str(),
                  platform::ToLocalPath(std::string(root)).c_str());
    }
    std::printf("Repository list %s\nRegistry store %s\n", list_file.c_str(),
                platform::RegistryStore::DefaultPath().c_str());
  }
  std::printf("Database %s in %s\n", std::string(app::kCleanupDatabaseName).c_str(),
              platform::ToLocalPath(std::string(app::kCleanupDirectory)).c_str());
  return 0;
}
