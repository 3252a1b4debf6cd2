// qvdatfix_make_demo: writes the demo setup (demo_setup.h).
//
//   qvdatfix_make_demo DIR
//
// The data files go where their UNC paths map (QVDATFIX_SHARES), the
// repository list to DIR/QvDatfix.txt, the agent's "Cmd" value to the
// registry store (QVDATFIX_REGISTRY). Existing demo files are replaced.
#include <cstdio>
#include <exception>
#include <string>

#include "app/repository_list.h"
#include "app/window/demo_setup.h"
#include "platform/path_map.h"
#include "platform/registry.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: qvdatfix_make_demo DIR\n", stderr);
    return 1;
  }
  std::string dir = argv[1];
  if (dir.empty() || dir.back() != '/') dir.push_back('/');
  const std::string list_file = dir + std::string(app::kRepositoryListFileName);
  try {
    app::window::WriteDemoSetup(list_file);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qvdatfix_make_demo: %s\n", e.what());
    return 1;
  }
  for (std::string_view root : app::window::kDemoRoots) {
    std::printf("Repository %s in %s\n", std::string(root).c_str(),
                platform::ToLocalPath(std::string(root)).c_str());
  }
  std::printf("Repository list %s\nRegistry store %s\n", list_file.c_str(),
              platform::RegistryStore::DefaultPath().c_str());
  return 0;
}
