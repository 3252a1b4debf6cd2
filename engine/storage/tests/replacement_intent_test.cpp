// The intent record of a file replacement: its bytes, and what an opener
// does with a swap it finds at each point a dead program could leave it.
#include "engine/storage/replacement_intent.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "engine/storage/tests/table_test_support.h"

namespace engine::testing {
namespace {

namespace fs = std::filesystem;

// The moves of an optimise with a backup over an earlier backup: the
// earlier backup to spare names, the table to the backup names, the work
// table to the table's names (data first away, last back).
TReplacementIntent OptimiseIntent() {
  TReplacementIntent intent;
  intent.Moves = {{"T.dbk", "9_9_1.dat"}, {"T.dat", "T.dbk"},     {"T.idx", "T.ibk"},
                  {"W.idx", "T.idx"},     {"W.dat", "T.dat"}};
  intent.Leaving = {"9_9_1.dat"};
  return intent;
}

TEST(ReplacementIntentBytes, RoundTripAndEveryDamageRefused) {
  const TReplacementIntent intent = OptimiseIntent();
  const std::vector<uint8_t> bytes = EncodeReplacementIntent(intent);
  // Signature, version 1, 5 moves, 1 leaving file, little-endian.
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 10),
            (std::vector<uint8_t>{'Q', 'V', 'R', 'I', 1, 0, 5, 0, 1, 0}));
  EXPECT_EQ(bytes[10], 5);  // "T.dbk"
  TReplacementIntent read;
  ASSERT_TRUE(DecodeReplacementIntent(bytes, read));
  EXPECT_EQ(read, intent);

  // Any cut, and any flipped bit, is an incomplete record.
  for (size_t size = 0; size < bytes.size(); ++size) {
    EXPECT_FALSE(DecodeReplacementIntent(std::span(bytes).first(size), read)) << size;
  }
  for (size_t at = 0; at < bytes.size(); ++at) {
    std::vector<uint8_t> flipped = bytes;
    flipped[at] ^= 0x10;
    EXPECT_FALSE(DecodeReplacementIntent(flipped, read)) << at;
  }
  std::vector<uint8_t> longer = bytes;
  longer.push_back(0);
  EXPECT_FALSE(DecodeReplacementIntent(longer, read));

  // Names that would reach outside the table's directory are refused even
  // with a sound digest.
  for (const std::string& bad :
       std::vector<std::string>{"../T.dat", "sub/T.dat", "C:T.dat", "a\\b", "..", std::string("T\0x", 3)}) {
    TReplacementIntent wrong = intent;
    wrong.Moves[1].To = bad;
    EXPECT_FALSE(DecodeReplacementIntent(EncodeReplacementIntent(wrong), read)) << bad;
  }
  TReplacementIntent none;
  EXPECT_FALSE(DecodeReplacementIntent(EncodeReplacementIntent(none), read));
}

class ReplacementSettle : public TableTest {
 protected:
  void SetUp() override { directory_ = &Open(engine_->AddSession()); }

  // Every file of the folder but the lock file, with its content.
  std::map<std::string, std::string> Files() {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
      const std::string name = entry.path().filename().string();
      if (name == "duveze.lck") continue;
      std::ifstream in(entry.path(), std::ios::binary);
      files[name] = std::string(std::istreambuf_iterator<char>(in), {});
    }
    return files;
  }
  void Put(const std::map<std::string, std::string>& files) {
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
      if (entry.path().filename() != "duveze.lck") fs::remove(entry.path());
    }
    for (const auto& [name, bytes] : files) std::ofstream(PathOf(name), std::ios::binary) << bytes;
  }

  // Tables W (one row) and T (none), and the moves of a swap that puts W's
  // files in T's place.
  TReplacementIntent SwapOfWIntoT() {
    TDataTable& made = directory_->CreateTable("W", false, TableFields(false), DefaultIndexes(), {});
    PostRecord(made, 42);
    directory_->CloseTable(&made, false, false, false, false);
    TDataTable& old = directory_->CreateTable("T", false, TableFields(false), DefaultIndexes(), {});
    directory_->CloseTable(&old, false, false, false, false);
    TReplacementIntent intent;
    intent.Moves = {{"T.dat", "1_1_1.dat"}, {"T.idx", "1_1_1.idx"}, {"W.idx", "T.idx"}, {"W.dat", "T.dat"}};
    intent.Leaving = {"1_1_1.dat", "1_1_1.idx"};
    return intent;
  }

  TDataDirectory* directory_ = nullptr;
};

// A program died after the record and k moves (k = 0..all): the opener
// finishes the swap, whatever k. With the new files dropped (the operation
// failed, undid its moves and dropped its work table, but the record could
// not be deleted), the old table stays.
TEST_F(ReplacementSettle, FinishesFromEveryPointAndUndoesWithoutTheNewFiles) {
  const TReplacementIntent intent = OptimiseIntent();
  const std::map<std::string, std::string> before = {
      {"T.dat", "old data"}, {"T.idx", "old index"}, {"T.dbk", "earlier"}, {"W.dat", "new data"},
      {"W.idx", "new index"}};
  const std::map<std::string, std::string> old = {{"T.dat", "old data"}, {"T.idx", "old index"}, {"T.dbk", "earlier"}};
  const std::map<std::string, std::string> finished = {
      {"T.dat", "new data"}, {"T.idx", "new index"}, {"T.dbk", "old data"}, {"T.ibk", "old index"}};
  const std::vector<uint8_t> record = EncodeReplacementIntent(intent);
  for (size_t made = 0; made <= intent.Moves.size(); ++made) {
    for (const bool dropped : {false, true}) {
      if (dropped && made > 0) continue;
      SCOPED_TRACE(std::to_string(made) + (dropped ? " moves, new files dropped" : " moves"));
      std::map<std::string, std::string> files = before;
      for (size_t n = 0; n < made; ++n) {
        files[intent.Moves[n].To] = files[intent.Moves[n].From];
        files.erase(intent.Moves[n].From);
      }
      // Dropping means deleting what is left under the work names.
      if (dropped) std::erase_if(files, [](const auto& file) { return file.first.starts_with("W."); });
      files["t.rpl"] = std::string(record.begin(), record.end());
      Put(files);
      ASSERT_TRUE(SettleReplacement(*directory_, "T"));
      EXPECT_EQ(Files(), dropped ? old : finished);
      EXPECT_FALSE(SettleReplacement(*directory_, "T"));
    }
  }
}

// An incomplete record means no move was made: it goes, the files stay.
TEST_F(ReplacementSettle, AnIncompleteRecordIsDeletedAndNothingMoves) {
  const std::vector<uint8_t> record = EncodeReplacementIntent(OptimiseIntent());
  const std::map<std::string, std::string> files = {{"T.dat", "old data"}, {"W.dat", "new data"}};
  for (const size_t size : {size_t{0}, size_t{9}, record.size() - 1}) {
    std::map<std::string, std::string> with = files;
    with["t.rpl"] = std::string(record.begin(), record.begin() + static_cast<std::ptrdiff_t>(size));
    Put(with);
    EXPECT_TRUE(SettleReplacement(*directory_, "T.dat"));
    EXPECT_EQ(Files(), files);
  }
}

// A table opened through the directory settles its record first, also when
// the swap stopped with the data file under neither name.
TEST_F(ReplacementSettle, OpeningTheTableSettlesItsRecordFirst) {
  const TReplacementIntent intent = SwapOfWIntoT();
  for (const bool exclusive : {false, true}) {
    SCOPED_TRACE(exclusive ? "exclusive" : "shared");
    const std::map<std::string, std::string> files = Files();
    fs::rename(PathOf("T.dat"), PathOf("1_1_1.dat"));
    const std::vector<uint8_t> record = EncodeReplacementIntent(intent);
    std::ofstream(PathOf("t.rpl"), std::ios::binary) << std::string(record.begin(), record.end());
    TDataTable& table = directory_->OpenTable("T", "", exclusive, false, false, false, false, false);
    EXPECT_EQ(table.GetRecordCount(), 1u);
    directory_->CloseTable(&table, false, false, false, false);
    EXPECT_FALSE(fs::exists(PathOf("t.rpl")));
    EXPECT_FALSE(fs::exists(PathOf("1_1_1.dat")));
    EXPECT_FALSE(fs::exists(PathOf("W.dat")));
    Put(files);
  }
}

// A name whose swap a dead program left with the old files aside and the
// new ones under the work name has no data file under it; a table renamed
// to that name must not take the place of the pending swap: its files would
// pass for moves already made, and the swap's old and new files be lost.
TEST_F(ReplacementSettle, ARenameOntoANameWithARecordSettlesItFirst) {
  auto make = [&](const std::string& name, int rows) {
    TDataTable& table = directory_->CreateTable(name, false, TableFields(false), DefaultIndexes(), {});
    for (int n = 0; n < rows; ++n) PostRecord(table, n);
    directory_->CloseTable(&table, false, false, false, false);
  };
  auto rows = [&](const std::string& name) {
    TDataTable& table = directory_->OpenTable(name, "", false, false, false, false, false, false);
    const uint32_t count = table.GetRecordCount();
    directory_->CloseTable(&table, false, false, false, false);
    return count;
  };
  make("W", 1);  // the new files of T
  make("T", 2);
  make("A", 3);
  TReplacementIntent intent;
  intent.Moves = {{"T.dat", "1_1_1.dat"}, {"T.idx", "1_1_1.idx"}, {"W.idx", "T.idx"}, {"W.dat", "T.dat"}};
  intent.Leaving = {"1_1_1.dat", "1_1_1.idx"};
  fs::rename(PathOf("T.dat"), PathOf("1_1_1.dat"));
  fs::rename(PathOf("T.idx"), PathOf("1_1_1.idx"));
  const std::vector<uint8_t> record = EncodeReplacementIntent(intent);
  std::ofstream(PathOf("t.rpl"), std::ios::binary) << std::string(record.begin(), record.end());

  // The swap is finished first; T then exists and the rename is refused.
  EXPECT_THROW(directory_->RenameTable("A", *directory_, "T", false), EDUVEZEEngineError);
  EXPECT_EQ(rows("T"), 1u);
  EXPECT_EQ(rows("A"), 3u);
  EXPECT_FALSE(fs::exists(PathOf("t.rpl")));
}

// The same state seen through TableExists: the table is there (its files
// only wait for the swap to be finished), so that "create it unless it
// exists" does not make an empty table over it.
TEST_F(ReplacementSettle, ATableWithAHalfDoneSwapExists) {
  const TReplacementIntent intent = SwapOfWIntoT();
  fs::rename(PathOf("T.dat"), PathOf("1_1_1.dat"));
  const std::vector<uint8_t> record = EncodeReplacementIntent(intent);
  std::ofstream(PathOf("t.rpl"), std::ios::binary) << std::string(record.begin(), record.end());

  ASSERT_TRUE(directory_->TableExists("T", false, false));
  TDataTable& table = directory_->OpenTable("T", "", false, false, false, false, false, false);
  EXPECT_EQ(table.GetRecordCount(), 1u);
  directory_->CloseTable(&table, false, false, false, false);
}

}  // namespace
}  // namespace engine::testing
