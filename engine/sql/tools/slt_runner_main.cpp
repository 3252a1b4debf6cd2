// slt_runner FILE...: runs each sqllogictest script on a fresh database
// directory and ends with the line "<n> passed, <n> failed" over all
// statement and query records. Failures are printed as they happen. Exits
// 0 when nothing failed, 1 when a record failed or a file could not be
// read, 2 on a usage error.
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>

#include "engine/sql/tools/slt_engine_database.h"
#include "engine/sql/tools/slt_runner.h"
#include "engine/sql/tools/slt_script.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: slt_runner FILE...\n";
    return 2;
  }
  engine::slt::EngineHost host;
  engine::slt::Outcome total;
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    std::string text;
    const std::string problem = engine::slt::ReadScriptFile(name, text);
    if (!problem.empty()) {
      std::cout << name << ": cannot be read: " << problem << '\n';
      ++total.failed;
      continue;
    }
    engine::slt::Outcome outcome;
    try {
      engine::slt::EngineDatabase database(host);
      outcome = engine::slt::RunScript(text, name, database, std::cout);
    } catch (const std::exception& error) {
      std::cout << name << ": " << error.what() << '\n';
      ++outcome.failed;
    }
    std::cout << name << ": " << outcome.passed << " passed, " << outcome.failed << " failed, " << outcome.skipped
              << " skipped\n";
    total.passed += outcome.passed;
    total.failed += outcome.failed;
    total.skipped += outcome.skipped;
  }
  std::cout << total.passed << " passed, " << total.failed << " failed" << std::endl;
  return total.failed == 0 ? 0 : 1;
}
