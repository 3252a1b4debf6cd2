// The rotating log file: every file within its limit, the newest lines in
// FILE, older ones in FILE.1 ... FILE.keep in order, the oldest dropped; an
// existing file appended to; a log that survives its file being removed.
#include "engine/server/tools/rotating_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/testing/temp_dir.h"

namespace engine::server_program {
namespace {

std::vector<std::string> LinesOf(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// "line 007 ..." padded to 40 bytes with its line break.
std::string Numbered(int n) {
  std::string line = "line " + std::to_string(1000 + n).substr(1);
  line.resize(39, '.');
  return line;
}

TEST(RotatingLogTest, FilesStayWithinTheLimitAndKeepTheNewestLinesInOrder) {
  const struct {
    uint32_t keep;
    int lines;
  } cases[] = {{0, 30}, {1, 30}, {3, 30}, {3, 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "keep " << c.keep << ", lines " << c.lines);
    platform::testing::TempDir dir;
    const std::string path = dir / "server.log";
    std::string error;
    constexpr uint64_t kLimit = 4 * 40 + 10;  // four lines a file
    auto log = TRotatingLog::Open(path, kLimit, c.keep, error);
    ASSERT_TRUE(log) << error;
    for (int n = 0; n < c.lines; ++n) ASSERT_TRUE(log->Write(Numbered(n)));

    // Oldest file first: FILE.keep ... FILE.1, then FILE.
    std::vector<std::string> names;
    for (uint32_t n = c.keep; n >= 1; --n) names.push_back(path + "." + std::to_string(n));
    names.push_back(path);
    std::vector<std::string> kept;
    for (const std::string& name : names) {
      if (!std::filesystem::exists(name)) continue;
      EXPECT_LE(std::filesystem::file_size(name), kLimit) << name;
      for (std::string& line : LinesOf(name)) kept.push_back(std::move(line));
    }
    EXPECT_FALSE(std::filesystem::exists(path + "." + std::to_string(c.keep + 1)));
    const int expected = std::min<int>(c.lines, static_cast<int>(4 * (c.keep + 1)));
    ASSERT_GE(kept.size(), static_cast<size_t>(expected - 3));  // FILE may hold fewer than four
    for (size_t i = 0; i < kept.size(); ++i) {
      EXPECT_EQ(kept[i], Numbered(c.lines - static_cast<int>(kept.size()) + static_cast<int>(i)));
    }
  }
}

TEST(RotatingLogTest, AnExistingFileIsAppendedToAndCountsTowardsTheLimit) {
  platform::testing::TempDir dir;
  const std::string path = dir / "server.log";
  std::ofstream(path) << Numbered(0) << "\n" << Numbered(1) << "\n";
  std::string error;
  auto log = TRotatingLog::Open(path, 3 * 40, 2, error);
  ASSERT_TRUE(log) << error;
  ASSERT_TRUE(log->Write(Numbered(2)));
  EXPECT_EQ(LinesOf(path), (std::vector<std::string>{Numbered(0), Numbered(1), Numbered(2)}));
  ASSERT_TRUE(log->Write(Numbered(3)));
  EXPECT_EQ(LinesOf(path + ".1"), (std::vector<std::string>{Numbered(0), Numbered(1), Numbered(2)}));
  EXPECT_EQ(LinesOf(path), std::vector<std::string>{Numbered(3)});
}

TEST(RotatingLogTest, AFileThatCannotBeOpenedIsReported) {
  platform::testing::TempDir dir;
  std::string error;
  EXPECT_FALSE(TRotatingLog::Open(dir / "missing/server.log", 4096, 1, error));
  EXPECT_NE(error.find("missing/server.log"), std::string::npos) << error;
}

}  // namespace
}  // namespace engine::server_program
