// Upgrade of tables of versions 0..5: old files written byte by byte from
// their layouts, converted, and the new files read back at their offsets;
// refused old files; failures and a dying process at every write, flush and
// rename of the upgrade.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/cursors/data_cursor.h"
#include "engine/cursors/tests/legacy_table_writer.h"
#include "engine/cursors/tests/record_test_support.h"
#include "engine/foundation/crypto/md5.h"
#include "engine/foundation/values/convert_error.h"
#include "engine/foundation/values/scalar.h"
#include "engine/storage/block.h"
#include "engine/storage/data_file_header.h"
#include "engine/storage/data_password.h"
#include "engine/storage/index_file.h"
#include "platform/bcd.h"
#include "platform/byte_order.h"
#include "platform/last_error.h"
#include "platform/testing/fault_file_system.h"

namespace engine::testing {
namespace {

constexpr uint16_t kGerman = 0x0407;

std::string PackedBytes(int64_t packed) {
  std::string bytes(8, '\0');
  platform::StoreLE64(bytes.data(), static_cast<uint64_t>(packed));
  return bytes;
}
std::string U32Bytes(uint32_t value) {
  std::string bytes(4, '\0');
  platform::StoreLE32(bytes.data(), value);
  return bytes;
}
std::string TextBytes(const std::string& text, size_t size) {
  std::string bytes(size + 1, '\0');
  std::copy(text.begin(), text.end(), bytes.begin());
  return bytes;
}
std::string BcdBytes(Currency value, uint8_t decimals) {
  platform::Bcd bcd;
  EXPECT_TRUE(CurrencyToBcd(value, bcd, decimals));
  return std::string(reinterpret_cast<const char*>(bcd.bytes), platform::kBcdSize);
}

// Nine fields covering every conversion: a string, a field named RecordID,
// a decimal, an autoincrement, a time stamp, a date, a float with a decimal
// comma default, a memo and a BLOB of an unknown sub-type.
LegacyTable StockTable(uint8_t version, const std::string& password = {}) {
  LegacyTable table;
  table.Version = version;
  table.Password = password;
  table.Language = kGerman;
  table.LastCounter = 41;
  table.Fields = {
      {.Name = "Name", .Type = 1, .Size = 20},
      {.Name = version == 3 ? "recordid" : "RecordID", .Type = 6},
      {.Name = "Amount", .Type = 8, .Decimals = 2},
      {.Name = "Counter", .Type = 6, .SubType = 29},
      {.Name = "Stamp", .Type = 11, .Default = version <= 4 ? "now" : "CURRENT_TIMESTAMP"},
      {.Name = "Day", .Type = 2, .Min = version <= 4 ? "24.12.2020" : "2020-12-24",
       .Default = version <= 4 ? "Date" : "CURRENT_DATE"},
      {.Name = "Ratio", .Type = 7, .Max = version <= 4 ? "12,25" : "12.25", .Default = version <= 4 ? "1,5" : "1.5"},
      {.Name = "Notes", .Type = 3, .SubType = 22},
      {.Name = "Pic", .Type = 3, .SubType = 5},
  };
  auto amount = [&](int64_t packed, Currency value) {
    return version <= 4 ? PackedBytes(packed) : BcdBytes(value, 2);
  };
  std::string long_text;
  for (int i = 0; i < 30; ++i) long_text += "line " + std::to_string(i) + ";";
  table.Records = {
      {.RecordID = 1,
       .Values = {TextBytes("Anvil", 20), U32Bytes(7), amount(123452, 1234500), U32Bytes(1), std::nullopt,
                  std::nullopt, std::nullopt, long_text, "tiny"},
       .Unmarked = {3}},
      {.RecordID = 2,
       .Values = {TextBytes("Bellows", 20), std::nullopt, amount(-451, -45000), U32Bytes(2), std::nullopt,
                  std::nullopt, std::nullopt, std::nullopt, "pic"},
       .Unmarked = {3}},
      {.RecordID = 3,
       .Values = {TextBytes("Chisel", 20), U32Bytes(9), std::nullopt, U32Bytes(3), std::nullopt, std::nullopt,
                  std::nullopt, "short note", std::nullopt}},
  };
  table.Indexes = {{.KeyLength = 22, .Unique = 1, .Fields = {1}},
                   {.Name = "ByAmount", .KeyLength = 13, .Descending = 1, .Fields = {3}}};
  if (version == 5) {
    table.TextFields = {1, 8};
    table.ParameterPages = {3, 1, 4};
  }
  return table;
}

// The table's three files as they are at the first folder sync: the
// upgrade's swap syncs the folder before the closing repair changes them.
class UpgradeSnapshot : public platform::FileSystemWrapper {
 public:
  explicit UpgradeSnapshot(std::string stem) : FileSystemWrapper(platform::FileSystem::Posix()), stem_(std::move(stem)) {
    previous_ = platform::FileSystem::SetDefault(this);
  }
  ~UpgradeSnapshot() override { platform::FileSystem::SetDefault(previous_); }
  bool SyncFolder(std::string_view folder) override {
    if (!taken) {
      taken = true;
      data = ReadLegacyFile(stem_ + ".dat");
      index = ReadLegacyFile(stem_ + ".idx");
      blob = ReadLegacyFile(stem_ + ".blb");
    }
    return FileSystemWrapper::SyncFolder(folder);
  }
  bool taken = false;
  std::vector<uint8_t> data, index, blob;

 private:
  std::string stem_;
  platform::FileSystem* previous_ = nullptr;
};

class UpgradeTest : public TableTest {
 protected:
  void SetUp() override {
    session_ = &engine_->AddSession();
    directory_ = &Open(*session_);
  }
  std::string Path(const std::string& extension) const { return PathOf(stem_ + extension); }
  void Write(const LegacyTable& table) {
    files_ = BuildLegacyFiles(table);
    WriteLegacyFile(Path(".dat"), files_.Data);
    if (!files_.Index.empty()) WriteLegacyFile(Path(".idx"), files_.Index);
    if (!files_.Blob.empty()) WriteLegacyFile(Path(".blb"), files_.Blob);
  }
  // Runs the upgrade; the error code (0 for none) and the log lines.
  uint16_t Upgrade(std::vector<std::string>* log = nullptr) {
    TDataCursor cursor(*directory_, false);
    cursor.SetTableName(stem_);
    cursor.Exclusive = true;
    log_.clear();
    cursor.Hooks.LogMessage.Routine = [](void* data, const std::string& text) {
      static_cast<std::vector<std::string>*>(data)->push_back(text);
    };
    cursor.Hooks.LogMessage.Data = &log_;
    const uint16_t code = RaisedCode([&] { cursor.UpgradeTable(false, false); });
    if (code == 0) {
      EXPECT_EQ(cursor.Hooks.LogMessage.Routine, nullptr);
      EXPECT_EQ(cursor.Hooks.SteppedProgress.Routine, nullptr);
    }
    if (log) *log = log_;
    return code;
  }
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      const std::string name = entry.path().filename().string();
      if (name != "duveze.lck") names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  // The old files as written, under the table's names.
  void ExpectOldFilesIntact() {
    EXPECT_EQ(ReadLegacyFile(Path(".dat")), files_.Data);
    if (!files_.Index.empty()) { EXPECT_EQ(ReadLegacyFile(Path(".idx")), files_.Index); }
    if (!files_.Blob.empty()) { EXPECT_EQ(ReadLegacyFile(Path(".blb")), files_.Blob); }
  }
  std::vector<uint8_t> Plain(std::vector<uint8_t> bytes, size_t at, size_t count, const std::string& password) {
    if (!password.empty()) {
      TDataPassword* found = session_->FindPassword(password);
      EXPECT_NE(found, nullptr);
      engine_->DecryptBuffer(found->Key(), std::span<uint8_t>(bytes.data() + at, count));
    }
    return bytes;
  }

  TDataSession* session_ = nullptr;
  TDataDirectory* directory_ = nullptr;
  LegacyFiles files_;
  std::vector<std::string> log_;
  std::string stem_ = "Stock";
};

TEST_F(UpgradeTest, OldTablesConvertFieldByField) {
  struct Case {
    uint8_t version;
    std::string password;
  };
  for (const Case& c : {Case{0, ""}, Case{3, ""}, Case{4, "Kestrel"}, Case{5, ""}}) {
    SCOPED_TRACE("version " + std::to_string(c.version));
    for (const std::string& name : Files()) std::filesystem::remove(dir_ / name);
    const LegacyTable table = StockTable(c.version, c.password);
    Write(table);
    if (!c.password.empty()) session_->AddPassword(c.password);
    std::vector<std::string> log;
    UpgradeSnapshot snapshot(Path(""));
    ASSERT_EQ(Upgrade(&log), 0);
    ASSERT_TRUE(snapshot.taken);

    // The log, with the times of the first and last lines (and of the
    // repair's) left out.
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log.front().rfind("Upgrade of table Stock to version 4.00 started at ", 0), 0u) << log.front();
    EXPECT_EQ(log.back().rfind("Upgrade of table Stock to version 4.00 completed at ", 0), 0u) << log.back();
    const std::string reserved = table.Fields[1].Name;
    std::vector<std::string> middle(log.begin() + 1, log.end() - 1);
    for (std::string& line : middle) {
      if (line.rfind("Repair of table", 0) == 0) line.erase(line.find(" at ") + 4);
    }
    // The fixture's parameter pages are copies, not parameters the repair
    // can read; it resets them.
    std::vector<std::string> repair_tail;
    ASSERT_GE(middle.size(), 3u);
    if (c.version == 5) repair_tail.push_back("Invalid or corrupt text indexing parameters in index, error fixed");
    repair_tail.push_back("Invalid total record count of 0, error fixed");
    repair_tail.push_back("Repair of table Stock completed at ");
    EXPECT_EQ(std::vector<std::string>(middle.end() - static_cast<long>(repair_tail.size()), middle.end()), repair_tail);
    middle.erase(middle.end() - static_cast<long>(repair_tail.size()), middle.end());
    EXPECT_EQ(middle, (std::vector<std::string>{
                          "Field name '" + reserved + "' is a reserved field name and has been changed to '_" +
                              reserved + "'",
                          "Field definitions of Stock upgraded to latest table version 4.00",
                          "3 records of Stock upgraded to latest table version 4.00",
                          "Index definitions of Stock upgraded to latest table version 4.00",
                          "BLOB header of Stock upgraded to latest table version 4.00",
                          std::to_string((files_.Blob.size() - 512) / 60) +
                              " BLOB blocks of Stock upgraded to latest table version 4.00",
                          "Repair of table Stock started at ",
                      }));
    // The old files under the upgrade extensions, byte for byte.
    EXPECT_EQ(ReadLegacyFile(Path(".dup")), files_.Data);
    EXPECT_EQ(ReadLegacyFile(Path(".iup")), files_.Index);
    EXPECT_EQ(ReadLegacyFile(Path(".bup")), files_.Blob);
    EXPECT_EQ(Files(), (std::vector<std::string>{"Stock.blb", "Stock.bup", "Stock.dat", "Stock.dup", "Stock.idx",
                                                 "Stock.iup"}));

    // Data header, as the upgrade wrote it (before the repair).
    const std::vector<uint8_t>& data = snapshot.data;
    ASSERT_GE(data.size(), 512u + 9 * 768);
    const uint8_t* h = data.data();
    namespace D = data_header;
    EXPECT_EQ(h[D::kVersion], 6);
    EXPECT_EQ(0, std::memcmp(h + D::kSignatureDigest, engine_->SignatureDigest().data(), 16));
    EXPECT_EQ(platform::LoadLE32(h + D::kChangeCount), 17u);
    EXPECT_EQ(platform::LoadLE32(h + D::kNextPhysicalRecord), 4u);
    EXPECT_EQ(platform::LoadLE32(h + D::kLastRecordID), 41u);
    EXPECT_EQ(platform::LoadLE32(h + D::kLastAutoInc), 41u);
    EXPECT_EQ(platform::LoadLE32(h + D::kRecordCount), 0u);
    EXPECT_EQ(platform::LoadLE16(h + D::kFieldCount), 9);
    EXPECT_EQ(platform::LoadLE16(h + D::kBlobFieldCount), 2);
    EXPECT_EQ(platform::LoadLE32(h + D::kBlobBlockSize), 60u);
    EXPECT_EQ(platform::LoadLE32(h + D::kTextIndexCounter), c.version >= 4 ? 900u : 6u);
    EXPECT_EQ(platform::LoadLE32(h + D::kIndexPageSize), 4096u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(h + D::kDescription + 1), h[D::kDescription]), "Old stock");
    EXPECT_EQ(h[D::kEncrypted], c.password.empty() ? 0 : 1);
    TMD5Digest digest{};
    if (!c.password.empty()) digest = session_->FindPassword(c.password)->EncipheredDigest();
    EXPECT_EQ(0, std::memcmp(h + D::kPasswordDigest, digest.data(), 16));
    EXPECT_EQ(platform::LoadLE32(h + D::kLocaleID), kGerman);
    EXPECT_EQ(platform::LoadLE16(h + D::kMajorVersion), 3);
    EXPECT_EQ(platform::LoadLE16(h + D::kMinorVersion), 7);

    // Definitions.
    const std::vector<uint8_t> plain = Plain(data, 512, 9 * 768, c.password);
    std::vector<TFieldDefinition> defs(9);
    for (size_t i = 0; i < 9; ++i) std::copy_n(plain.begin() + 512 + 768 * i, 768, defs[i].Bytes.begin());
    struct Expect {
      std::string name;
      uint8_t type, sub;
      uint16_t size;
      std::string min, max, def;
    };
    const std::vector<Expect> expected = {
        {"Name", 1, 0, 21, "", "", ""},
        {"_" + reserved, 6, 0, 4, "", "", ""},
        {"Amount", 8, 0, 34, "", "", ""},
        {"Counter", 6, 29, 4, "", "", ""},
        {"Stamp", 11, 0, 8, "", "", "CURRENT_TIMESTAMP"},
        {"Day", 2, 0, 4, "2020-12-24", "", "CURRENT_DATE"},
        {"Ratio", 7, 0, 8, "", "12.25", "1.5"},
        {"Notes", 3, 22, 8, "", "", ""},
        {"Pic", 3, 0, 8, "", "", ""},
    };
    uint16_t offset = 25;
    for (size_t i = 0; i < 9; ++i) {
      SCOPED_TRACE(expected[i].name);
      EXPECT_EQ(defs[i].Number(), i + 1);
      EXPECT_EQ(defs[i].Name(), expected[i].name);
      EXPECT_EQ(defs[i].Description(), "About " + table.Fields[i].Name);
      EXPECT_EQ(defs[i].DataType(), expected[i].type);
      EXPECT_EQ(defs[i].SubType(), expected[i].sub);
      EXPECT_EQ(defs[i].PhysicalSize(), expected[i].size);
      EXPECT_EQ(defs[i].PhysicalDecimals(), table.Fields[i].Decimals);
      EXPECT_EQ(defs[i].Offset(), offset);
      EXPECT_EQ(defs[i].MinText(), expected[i].min);
      EXPECT_EQ(defs[i].MaxText(), expected[i].max);
      EXPECT_EQ(defs[i].DefaultText(), expected[i].def);
      offset = static_cast<uint16_t>(offset + expected[i].size + 1);
    }
    const uint16_t record_size = platform::LoadLE16(h + D::kRecordSize);
    EXPECT_EQ(record_size, (offset + 7) / 8 * 8);

    // Records.
    const size_t records_at = 512 + 9 * 768;
    ASSERT_EQ(data.size(), records_at + 3u * record_size);
    const std::vector<uint8_t>& blob = snapshot.blob;
    const std::vector<Currency> amounts = {1234500, -45000};
    for (size_t r = 0; r < 3; ++r) {
      SCOPED_TRACE("record " + std::to_string(r + 1));
      const std::vector<uint8_t> image = Plain(data, records_at + r * record_size, record_size, c.password);
      const uint8_t* rec = image.data() + records_at + r * record_size;
      EXPECT_EQ(rec[0], 0);
      EXPECT_EQ(platform::LoadLE32(rec + 1), r + 1);
      EXPECT_EQ(platform::LoadLE32(rec + 5), r + 1);
      auto at = [&](size_t field) { return rec + defs[field].Offset(); };
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(at(0) + 1)),
                std::string(table.Records[r].Values[0]->c_str()));
      // Decimal: the packed value as a BCD with the field's two places.
      if (r < 2) {
        EXPECT_EQ(at(2)[0], 1);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(at(2) + 1), 34), BcdBytes(amounts[r], 2));
      } else {
        EXPECT_EQ(at(2)[0], 0);
      }
      // Autoincrement: present, whatever the old presence byte said.
      EXPECT_EQ(at(3)[0], 1);
      EXPECT_EQ(platform::LoadLE32(at(3) + 1), r + 1);
      // BLOBs: block numbers and stamps; the chain's blocks hold the text.
      for (size_t b = 0; b < 2; ++b) {
        const uint8_t* field = at(7 + b);
        const uint32_t first = files_.FirstBlocks[r][b];
        EXPECT_EQ(field[0], first != 0 ? 1 : 0);
        EXPECT_EQ(platform::LoadLE32(field + 1), first);
        const uint32_t stamp = platform::LoadLE32(field + 5);
        if (c.version <= 3) { EXPECT_EQ(stamp, r * 2 + b + 1); }
        std::string text;
        for (uint32_t block = first, prior = 0, guard = 0; block != 0 && guard < 100; ++guard) {
          const std::vector<uint8_t> bytes = Plain(blob, 512 + (block - 1) * 60, 60, c.password);
          const uint8_t* k = bytes.data() + 512 + (block - 1) * 60;
          EXPECT_EQ(platform::LoadLE32(k), prior);
          if (c.version >= 4) { EXPECT_EQ(platform::LoadLE32(k + 10), stamp); }
          text.append(reinterpret_cast<const char*>(k + 18), platform::LoadLE16(k + 8));
          prior = block;
          block = platform::LoadLE32(k + 4);
        }
        const std::optional<std::string>& value = table.Records[r].Values[7 + b];
        EXPECT_EQ(text, value.value_or(""));
      }
      // RecordHash: MD5 of the field area with the BLOB fields zero.
      std::vector<uint8_t> seen(rec, rec + record_size);
      for (size_t b = 7; b < 9; ++b) std::fill_n(seen.begin() + defs[b].Offset(), 9, 0);
      TMD5Digest hash{};
      MD5Buffer(seen.data() + 25, record_size - 25u, hash);
      EXPECT_EQ(0, std::memcmp(rec + 9, hash.data(), 16));
    }

    // Index file: definitions and, in version 5, the parameter pages.
    const std::vector<uint8_t>& index = snapshot.index;
    ASSERT_GE(index.size(), kIndexPagesOffset);
    const std::vector<uint8_t> header = Plain(index, 0, 512, c.password);
    const std::vector<uint8_t> area = Plain(index, 512, kIndexDefinitionsSize, c.password);
    EXPECT_EQ(header[index_header::kVersion], 6);
    EXPECT_EQ(platform::LoadLE32(header.data() + index_header::kChangeCount), 29u);
    EXPECT_EQ(header[index_header::kSecondaryCount], 1);
    std::array<TIndexDefinition, 32> slots;
    for (size_t s = 0; s < 32; ++s) std::copy_n(area.begin() + 512 + 768 * s, 768, slots[s].Bytes.begin());
    EXPECT_EQ(slots[0].KeyLength(), 22);
    EXPECT_TRUE(slots[0].Unique());
    EXPECT_EQ(slots[0].FieldNumber(0), 1);
    EXPECT_FALSE(slots[0].FieldDescending(0));
    EXPECT_EQ(slots[1].Name(), "ByAmount");
    EXPECT_TRUE(slots[1].Descending());
    EXPECT_TRUE(slots[1].FieldDescending(0) && slots[1].FieldDescending(127));
    EXPECT_EQ(slots[1].FieldNumber(0), 3);
    EXPECT_EQ(slots[31].Name(), "Sys Text");
    EXPECT_EQ(slots[31].KeyLength(), 68);
    EXPECT_EQ(slots[31].Compression(), 3);
    EXPECT_TRUE(slots[31].NoKeyCounts());
    EXPECT_EQ(slots[31].FieldCount(), c.version == 5 ? 2 : 0);
    const uint32_t pages = c.version == 5 ? 3 : 0;
    EXPECT_EQ(platform::LoadLE32(header.data() + index_header::kNextPage), pages + 1);
    EXPECT_EQ(platform::LoadLE32(header.data() + index_header::kParameterPages + 4 * 31), pages ? 1u : 0u);
    EXPECT_EQ(index.size(), kIndexPagesOffset + pages * 4096);
    for (uint32_t p = 0; p < pages; ++p) {
      const uint8_t* page = index.data() + kIndexPagesOffset + p * 4096;
      EXPECT_EQ(page[100], table.ParameterPages[p]);  // the old page, in chain order
      EXPECT_EQ(platform::LoadLE32(page + 7), p + 1 < pages ? p + 2 : 0u);
    }

    // The repaired table: sound, its rows and BLOBs read through a cursor.
    {
      TDataCursor check(*directory_, false);
      check.SetTableName("Stock");
      check.Exclusive = true;
      EXPECT_TRUE(check.RepairTable(true, false, false, false, false));
    }
    TDataCursor cursor(*directory_, false);
    cursor.SetTableName("Stock");
    cursor.OpenCursor(false);
    EXPECT_EQ(cursor.GetRecordCount(), 3u);
    std::vector<uint8_t> row(cursor.RecordSize());
    cursor.SetToBegin();
    for (size_t r = 0; r < 3; ++r) {
      SCOPED_TRACE("row " + std::to_string(r + 1));
      ASSERT_EQ(cursor.GetNextRecord(row.data()), 0);
      char text[21] = {};
      bool null = true;
      cursor.GetFieldData(1, row.data(), null, text);
      EXPECT_EQ(std::string(text), std::string(table.Records[r].Values[0]->c_str()));
      int32_t counter = 0;
      cursor.GetFieldData(4, row.data(), null, &counter);
      EXPECT_FALSE(null);
      EXPECT_EQ(counter, static_cast<int32_t>(r + 1));
      cursor.OpenBlob(8, row.data(), false, 0, false);
      std::string notes(cursor.GetBlobSize(8, row.data()), '\0');
      cursor.GetBlob(8, row.data(), 0, static_cast<uint32_t>(notes.size()), notes.data());
      cursor.FreeBlob(8, row.data(), false);
      EXPECT_EQ(notes, table.Records[r].Values[7].value_or(""));
    }
    cursor.CloseCursor(false);
  }
}

TEST_F(UpgradeTest, RecordIDPrimaryAndTablesWithoutIndexOrBlobs) {
  LegacyTable table = StockTable(4);
  table.RecordIDPrimary = true;
  Write(table);
  ASSERT_EQ(Upgrade(), 0);
  const std::vector<uint8_t> index = ReadLegacyFile(Path(".idx"));
  TIndexDefinition primary;
  std::copy_n(index.begin() + 512, 768, primary.Bytes.begin());
  EXPECT_EQ(primary.Name(), "");
  EXPECT_EQ(primary.KeyLength(), 5);
  EXPECT_TRUE(primary.Unique());
  EXPECT_EQ(primary.FieldCount(), 1);
  EXPECT_EQ(primary.FieldNumber(0), kRecordIDFieldNumber);
  EXPECT_EQ(primary.FieldNumber(1), 0);

  // No index file and no BLOB field: neither step runs.
  for (const std::string& name : Files()) std::filesystem::remove(dir_ / name);
  table = StockTable(0);
  table.Fields.resize(7);
  for (LegacyRecord& record : table.Records) record.Values.resize(7);
  table.WithIndex = false;
  Write(table);
  std::vector<std::string> log;
  ASSERT_EQ(Upgrade(&log), 0);
  ASSERT_GE(log.size(), 5u);
  EXPECT_EQ(log[1], "Field name 'RecordID' is a reserved field name and has been changed to '_RecordID'");
  EXPECT_EQ(log[3], "3 records of Stock upgraded to latest table version 4.00");
  EXPECT_EQ(log[4].rfind("Repair of table Stock started at ", 0), 0u) << log[4];
  // The closing repair makes the missing index file.
  EXPECT_EQ(Files(), (std::vector<std::string>{"Stock.dat", "Stock.dup", "Stock.idx"}));
}

TEST_F(UpgradeTest, CurrentTablesAndMissingPasswordsLeaveTheFiles) {
  MakeItems(*directory_, "Stock", true);
  const std::vector<uint8_t> current = ReadLegacyFile(Path(".dat"));
  std::vector<std::string> log;
  ASSERT_EQ(Upgrade(&log), 0);
  EXPECT_EQ(log, std::vector<std::string>{"Stock is already at the highest table version of 4.00, upgrade aborted"});
  EXPECT_EQ(ReadLegacyFile(Path(".dat")), current);
  std::vector<uint8_t> newer = current;
  newer[8] = 7;
  WriteLegacyFile(Path(".dat"), newer);
  ASSERT_EQ(Upgrade(&log), 0);
  EXPECT_EQ(log, std::vector<std::string>{
                     "Stock is already at a higher table version then the current engine version, upgrade aborted"});
  EXPECT_EQ(ReadLegacyFile(Path(".dat")), newer);

  for (const std::string& name : Files()) std::filesystem::remove(dir_ / name);
  Write(StockTable(3, "Kestrel"));
  EXPECT_EQ(Upgrade(), DUVEZE_NOTSUFFTABLERIGHTS);
  ExpectOldFilesIntact();
  EXPECT_EQ(Files(), (std::vector<std::string>{"Stock.blb", "Stock.dat", "Stock.idx"}));
}

// Old files no engine can have written: refused with 12036 before any new
// file is made, the old ones untouched.
TEST_F(UpgradeTest, MalformedOldFilesAreRefused) {
  namespace L = legacy_header;
  namespace F = legacy_format;
  struct Case {
    const char* what;
    uint8_t version;
    std::function<void(LegacyFiles&)> damage;
    uint16_t code = DUVEZE_BADSIGNATURE;
  };
  const size_t fields_at = L::kSize;
  const size_t slot1 = F::kIndexDefinitions + F::kIndexDefinitionSize[1];
  const std::vector<Case> cases = {
      {"no fields", 3, [](LegacyFiles& f) { platform::StoreLE16(f.Data.data() + L::kFieldCount, 0); }},
      {"too many fields", 3, [](LegacyFiles& f) { platform::StoreLE16(f.Data.data() + L::kFieldCount, 1025); }},
      {"records beyond the file", 3,
       [](LegacyFiles& f) { platform::StoreLE32(f.Data.data() + L::kNextPhysicalRecord, 5); }},
      {"no next record", 3, [](LegacyFiles& f) { platform::StoreLE32(f.Data.data() + L::kNextPhysicalRecord, 0); }},
      {"record size 0", 3, [](LegacyFiles& f) { platform::StoreLE16(f.Data.data() + L::kRecordSize, 0); }},
      {"block size 0", 3, [](LegacyFiles& f) { platform::StoreLE32(f.Data.data() + L::kBlobBlockSize, 0); }},
      {"field past the record", 0,
       [&](LegacyFiles& f) { platform::StoreLE16(f.Data.data() + fields_at + F::kFieldOffset[0], 200); }},
      {"field name too long", 3, [&](LegacyFiles& f) { f.Data[fields_at + 768 + F::kFieldName] = 31; }},
      {"value text too long", 3, [&](LegacyFiles& f) { f.Data[fields_at + F::kFieldValueTexts[1][2]] = 51; }},
      {"description too long", 3, [](LegacyFiles& f) { f.Data[L::kDescription] = 51; }},
      {"BLOB count differs", 3, [](LegacyFiles& f) { platform::StoreLE16(f.Data.data() + L::kBlobFieldCount, 1); }},
      {"31 secondary indexes", 3, [](LegacyFiles& f) { f.Index[F::kIndexCount] = 31; }},
      {"17 key fields", 3, [](LegacyFiles& f) { f.Index[F::kIndexDefinitions + F::kIndexFieldCount[1]] = 17; }},
      {"key field past the fields", 3,
       [](LegacyFiles& f) { platform::StoreLE16(f.Index.data() + F::kIndexDefinitions + F::kIndexFieldNumbers[1], 10); }},
      {"parameter chain cycle", 5,
       [](LegacyFiles& f) { platform::StoreLE32(f.Index.data() + 4 * 4096 + F::kPageNextLink, 3); }},
      {"parameter page past the file", 5,
       [](LegacyFiles& f) { platform::StoreLE32(f.Index.data() + F::kTextParameterPage, 9); }},
      {"BLOB position off a block", 3, [](LegacyFiles& f) { platform::StoreLE32(f.Blob.data() + F::kBlobNextBlock, 513); }},
      {"BLOB blocks past the file", 3,
       [](LegacyFiles& f) { platform::StoreLE32(f.Blob.data() + F::kBlobNextBlock, 512 + 60 * 40); }},
      {"record BLOB off a block", 3, [&](LegacyFiles& f) {
         uint16_t size = 0;
         const std::vector<uint16_t> offsets = LegacyOffsets(StockTable(3), size);
         platform::StoreLE32(f.Data.data() + fields_at + 9 * 768 + offsets[7] + 1, 530);
       }},
      // What the new files could not hold: a type without a record layout,
      // a sized type of size 0, a key compression or key length the index
      // file refuses, a locale the engine cannot load.
      {"unknown data type", 3, [&](LegacyFiles& f) { f.Data[fields_at + F::kFieldDataType] = 13; }},
      {"string of size 0", 0, [&](LegacyFiles& f) { f.Data[fields_at + F::kFieldDeclaredSize] = 0; }},
      {"unknown key compression", 4, [&](LegacyFiles& f) { f.Index[slot1 + F::kIndexCompression] = 4; }},
      {"key longer than a page takes", 4,
       [&](LegacyFiles& f) { platform::StoreLE16(f.Index.data() + slot1 + F::kIndexKeyLength, 1500); }},
      {"unknown locale", 3, [](LegacyFiles& f) { platform::StoreLE16(f.Data.data() + L::kLocaleLanguage, 0x7F7F); },
       DUVEZE_CANNOTLOADLDDRV},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string& name : Files()) std::filesystem::remove(dir_ / name);
    LegacyFiles damaged = BuildLegacyFiles(StockTable(c.version));
    c.damage(damaged);
    files_ = damaged;
    WriteLegacyFile(Path(".dat"), damaged.Data);
    WriteLegacyFile(Path(".idx"), damaged.Index);
    WriteLegacyFile(Path(".blb"), damaged.Blob);
    EXPECT_EQ(Upgrade(), c.code);
    ExpectOldFilesIntact();
    EXPECT_EQ(Files(), (std::vector<std::string>{"Stock.blb", "Stock.dat", "Stock.idx"}));
  }
}

// Random byte flips in the three old files: the upgrade succeeds or is
// refused, and a refusal leaves the old files and nothing else.
TEST_F(UpgradeTest, FlippedBytesUpgradeOrAreRefused) {
  std::mt19937 random(20261212);
  const LegacyFiles clean = BuildLegacyFiles(StockTable(4));
  for (int round = 0; round < 120; ++round) {
    for (const std::string& name : Files()) std::filesystem::remove(dir_ / name);
    files_ = clean;
    std::vector<uint8_t>* target = round % 3 == 0 ? &files_.Data : round % 3 == 1 ? &files_.Index : &files_.Blob;
    const size_t span = target == &files_.Data ? target->size() : std::min<size_t>(target->size(), 1024);
    for (int k = 0; k < 1 + round % 4; ++k) (*target)[random() % span] ^= static_cast<uint8_t>(1 + random() % 255);
    WriteLegacyFile(Path(".dat"), files_.Data);
    WriteLegacyFile(Path(".idx"), files_.Index);
    WriteLegacyFile(Path(".blb"), files_.Blob);
    uint16_t code = 0;
    try {
      code = Upgrade();
    } catch (const EConvertError&) {
      code = 1;  // a value text the locale cannot read
    }
    SCOPED_TRACE("round " + std::to_string(round) + " code " + std::to_string(code));
    EXPECT_TRUE(code == 0 || code == 1 || code == DUVEZE_BADSIGNATURE || code == DUVEZE_NOTSUFFTABLERIGHTS ||
                code == DUVEZE_RECTOOBIG || code == DUVEZE_CANNOTLOADLDDRV);
    if (code != 0) {
      ExpectOldFilesIntact();
      EXPECT_EQ(Files(), (std::vector<std::string>{"Stock.blb", "Stock.dat", "Stock.idx"}));
    }
  }
}

// The k-th write, flush, rename, delete or folder sync fails: the old table
// stays whole under its names and no new file is left.
TEST_F(UpgradeTest, AFailureAtAnyStepLeavesTheOldTable) {
  Write(StockTable(3));
  int total = 0;
  {
    platform::testing::FaultFileSystem counter;
    ASSERT_EQ(Upgrade(), 0);
    total = counter.Count(platform::testing::kFileSteps);
  }
  ASSERT_GT(total, 8);
  int before_swap = 0, after_swap = 0;
  for (int k = 1; k <= total; ++k) {
    SCOPED_TRACE("failing call " + std::to_string(k));
    for (const std::string& name : Files()) std::filesystem::remove(dir_ / name);
    // A table name of its own each time: a repair that failed may keep its
    // table's files registered.
    stem_ = "Stock" + std::to_string(k);
    Write(StockTable(3));
    uint16_t code = 0;
    {
      platform::testing::FaultFileSystem faults;
      faults.Arm(platform::testing::Fault::Nth(platform::testing::kFileSteps, k));
      code = Upgrade();
    }
    if (code == 0) {
      // Only the lock file's own writes may pass unnoticed.
      EXPECT_EQ(ReadLegacyFile(Path(".dup")), files_.Data);
      continue;
    }
    if (std::filesystem::exists(Path(".dup"))) {
      // The closing repair failed: the new files are in place, the old ones
      // whole under the upgrade names.
      EXPECT_EQ(ReadLegacyFile(Path(".dup")), files_.Data);
      EXPECT_EQ(ReadLegacyFile(Path(".iup")), files_.Index);
      EXPECT_EQ(ReadLegacyFile(Path(".bup")), files_.Blob);
      const std::vector<uint8_t> current = ReadLegacyFile(Path(".dat"));
      EXPECT_TRUE(current.size() > 8 && current[8] == 6);
      ++after_swap;
      continue;
    }
    ExpectOldFilesIntact();
    EXPECT_EQ(Files(), (std::vector<std::string>{stem_ + ".blb", stem_ + ".dat", stem_ + ".idx"})) << code;
    ++before_swap;
    // And the upgrade runs through afterwards.
    EXPECT_EQ(Upgrade(), 0);
    EXPECT_EQ(ReadLegacyFile(Path(".dup")), files_.Data);
  }
  EXPECT_GT(before_swap, 8);
  EXPECT_GT(after_swap, 0);
}

// Calls `before` at the first rename made while the table's intent record
// exists, then renames.
class BeforeSwapRename : public platform::FileSystemWrapper {
 public:
  BeforeSwapRename(std::string record, std::function<void()> before)
      : FileSystemWrapper(platform::FileSystem::Default()), record_(std::move(record)), before_(std::move(before)) {
    previous_ = platform::FileSystem::SetDefault(this);
  }
  ~BeforeSwapRename() override { platform::FileSystem::SetDefault(previous_); }
  bool Rename(std::string_view from, std::string_view to) override {
    if (!fired && std::filesystem::exists(record_)) {
      fired = true;
      before_();
    }
    return FileSystemWrapper::Rename(from, to);
  }
  bool fired = false;

 private:
  std::string record_;
  std::function<void()> before_;
  platform::FileSystem* previous_ = nullptr;
};

// Once the upgrade lets the old files go, openers wait until its swap is
// done: one that came in between would find the record of a swap still
// being made and make its moves itself, beside the upgrade.
TEST_F(UpgradeTest, NoOpenerSettlesTheSwapWhileTheUpgradeMakesIt) {
  Write(StockTable(3));
  UseQuickLocks(*engine_);
  TDataDirectory& other = Open(engine_->AddSession());
  bool opened = false;
  uint16_t code = 0;
  {
    BeforeSwapRename hook(PathOf("stock.rpl"), [&] {
      try {
        TDataCursor cursor(other, false);
        cursor.SetTableName(stem_);
        cursor.OpenCursor(false);
        opened = true;
      } catch (const EDUVEZEEngineError&) {
        // Refused while the swap runs: what it should be.
      }
    });
    code = Upgrade();
    ASSERT_TRUE(hook.fired);
  }
  EXPECT_FALSE(opened);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(ReadLegacyFile(Path(".dup")), files_.Data);
  EXPECT_FALSE(std::filesystem::exists(PathOf("stock.rpl")));
}

// A process that dies at any write, flush, rename, delete or sync of the
// upgrade: every old file lies whole under its name or its upgrade name,
// and the table's names never hold old and new files together.
TEST_F(UpgradeTest, ADyingProcessNeverLeavesAMixedTable) {
  Write(StockTable(4));
  int total = 0;
  {
    platform::testing::FaultFileSystem counter;
    ASSERT_EQ(Upgrade(), 0);
    total = counter.Count(platform::testing::kFileSteps);
  }
  const std::vector<std::pair<std::string, std::string>> kinds = {{".dat", ".dup"}, {".idx", ".iup"}, {".blb", ".bup"}};
  for (int k = 1; k <= total; ++k) {
    SCOPED_TRACE("dying at call " + std::to_string(k));
    for (const std::string& name : Files()) std::filesystem::remove(dir_ / name);
    Write(StockTable(4));
    const std::string dir = dir_.path();
    const int code = RunDyingAtCall(dir, platform::testing::kFileSteps, k, [](TDataDirectory& directory) {
      TDataCursor cursor(directory, false);
      cursor.SetTableName("Stock");
      cursor.Exclusive = true;
      cursor.UpgradeTable(false, false);
    });
    ASSERT_TRUE(code == kDiedAtTheCall || code == kRanThrough || code == kRaised) << code;
    const bool died = code == kDiedAtTheCall;
    const std::vector<std::vector<uint8_t>*> olds = {&files_.Data, &files_.Index, &files_.Blob};
    int old_named = 0, new_named = 0;
    for (size_t i = 0; i < kinds.size(); ++i) {
      const std::vector<uint8_t> named = ReadLegacyFile(Path(kinds[i].first));
      const std::vector<uint8_t> kept = ReadLegacyFile(Path(kinds[i].second));
      EXPECT_TRUE(named == *olds[i] || kept == *olds[i]) << kinds[i].first;
      if (named == *olds[i]) ++old_named;
      if (!named.empty() && named != *olds[i]) ++new_named;
    }
    EXPECT_TRUE(old_named == 0 || new_named == 0) << old_named << " old and " << new_named << " new";
    if (!died) {
      EXPECT_EQ(new_named, 3);
    }
  }
}

}  // namespace
}  // namespace engine::testing
