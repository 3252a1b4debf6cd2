// Backup files: the header and section heads byte for byte, and readers fed
// foreign, cut and crafted files.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/foundation/core/data_engine.h"
#include "engine/foundation/io/engine_file.h"
#include "engine/storage/backup_file.h"
#include "engine/storage/tests/storage_test_support.h"
#include "engine/storage/tests/table_files_fixture.h"
#include "platform/byte_order.h"
#include "platform/testing/temp_dir.h"

namespace engine {
namespace {

using platform::testing::TempDir;
using testing::Bytes;
using testing::RaisedCode;
using testing::ReadFileBytes;
using testing::StartedEngine;
using testing::WriteFileBytes;

class BackupFormat : public ::testing::Test {
 protected:
  std::string Path() { return dir_ / "db.bak"; }

  // A backup of two tables' heads (no file contents) as the writer makes it.
  void WriteSample(const TMD5Digest& digest) {
    TEngineFile file(*engine_);
    file.FileName = Path();
    file.CreateFile();
    TBackupWriter writer(file);
    TBackupHeader header;
    header.Digest = digest;
    header.BackupTime = 45000.5;
    header.Description = "nightly";
    header.TableNames = {"Parts", "Orders"};
    writer.WriteHeader(header);
    writer.WriteDataHead({"Parts.dat", 2, 0});
    writer.WriteFileHead({"Parts.idx", 0, 0});
    writer.WriteFileHead({"Parts.blb", 0, 0});
    writer.WriteDataHead({"Orders.dat", 0, 0});
    writer.WriteFileHead({"Orders.idx", 0, 0});
  }

  // Reads what WriteSample wrote; the engine error code raised, 0 when none.
  uint16_t ReadSample(TBackupHeader& header) {
    return RaisedCode([&] {
      TEngineFile file(*engine_);
      file.FileName = Path();
      file.Open();
      TBackupReader reader(file, "db");
      reader.ReadHeader(header, engine_->SignatureDigest());
      TBackupFileHead head;
      for (const std::string& table : header.TableNames) {
        reader.ReadDataHead(head);
        EXPECT_EQ(head.FileName, table + ".dat");
        const uint32_t blob_fields = head.BlobFieldCount;
        reader.ReadFileHead(head);
        if (blob_fields > 0) reader.ReadFileHead(head);
      }
    });
  }

  StartedEngine engine_;
  TempDir dir_;
};

TEST_F(BackupFormat, HeaderAndHeadsLieAtTheirOffsets) {
  WriteSample(engine_->SignatureDigest());
  const Bytes bytes = ReadFileBytes(Path());
  ASSERT_EQ(bytes.size(), 32u + 8 + 4 + 6 + 7 + (10 + 4 + 8) + (10 + 8) + (10 + 8) + (11 + 4 + 8) + (11 + 8));
  EXPECT_EQ(0, std::memcmp(bytes.data(), engine_->SignatureDigest().data(), 16));
  EXPECT_EQ(platform::LoadLE64(&bytes[16]), 42500u);
  EXPECT_EQ(platform::LoadLEDouble(&bytes[24]), 45000.5);
  EXPECT_EQ(std::string(bytes.begin() + 32, bytes.begin() + 40), "\x07nightly");
  EXPECT_EQ(platform::LoadLE32(&bytes[40]), 2u);
  EXPECT_EQ(std::string(bytes.begin() + 44, bytes.begin() + 57), std::string("\x05Parts\x06Orders"));
  EXPECT_EQ(std::string(bytes.begin() + 57, bytes.begin() + 67), "\x09Parts.dat");
  EXPECT_EQ(platform::LoadLE32(&bytes[67]), 2u);  // BLOB field count
  EXPECT_EQ(platform::LoadLE64(&bytes[71]), 0u);  // data size

  TBackupHeader header;
  EXPECT_EQ(ReadSample(header), 0);
  EXPECT_EQ(header.Version, 42500);
  EXPECT_EQ(header.BackupTime, 45000.5);
  EXPECT_EQ(header.Description, "nightly");
  EXPECT_EQ(header.TableNames, (std::vector<std::string>{"Parts", "Orders"}));
}

TEST_F(BackupFormat, OnlyThisEnginesOrTheDefaultSignatureIsValid) {
  engine_->SetEngineSignature("OWN_SIGNATURE");
  TBackupHeader header;
  WriteSample(MD5String("OWN_SIGNATURE"));
  EXPECT_EQ(ReadSample(header), 0);
  WriteSample(MD5String(kDefaultEngineSignature));
  EXPECT_EQ(ReadSample(header), 0);
  WriteSample(MD5String("ANOTHER_ENGINE"));
  EXPECT_EQ(ReadSample(header), DUVEZE_BADSIGNATURE);
  EXPECT_EQ(engine_->ErrorContext().TableName, Path());
  EXPECT_EQ(engine_->ErrorContext().DatabaseName, "db");
}

TEST_F(BackupFormat, ACutFileIsAReadError) {
  WriteSample(engine_->SignatureDigest());
  const Bytes whole = ReadFileBytes(Path());
  for (size_t length = 0; length < whole.size(); ++length) {
    WriteFileBytes(Path(), Bytes(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(length)));
    TBackupHeader header;
    const uint16_t code = ReadSample(header);
    EXPECT_TRUE(code == DUVEZE_READERR || code == DUVEZE_BADSIGNATURE) << "cut at " << length << ": " << code;
  }
}

// Patches one field of the sample and expects the reader to refuse it as
// not valid.
TEST_F(BackupFormat, CraftedCountsNamesAndSizesAreNotValid) {
  struct Case {
    const char* what;
    size_t offset;
    Bytes bytes;
  };
  auto le32 = [](uint32_t value) {
    Bytes b(4);
    platform::StoreLE32(b.data(), value);
    return b;
  };
  auto le64 = [](uint64_t value) {
    Bytes b(8);
    platform::StoreLE64(b.data(), value);
    return b;
  };
  const std::vector<Case> cases = {
      {"table count beyond the file", 40, le32(0xFFFFFFFF)},
      {"table name with a path", 44, {5, '.', '.', '\\', 'P', 'a'}},
      {"table name of dots", 44, {5, '.', '.', '.', '.', '.'}},
      {"table name of blanks", 44, {5, ' ', ' ', ' ', ' ', ' '}},
      {"empty table name", 44, {0}},
      {"data file name with a path", 57, {9, '.', '.', '/', 'P', 'a', 'r', '.', 'd', 'a'}},
      {"data file name with a drive", 57, {9, 'C', ':', 'P', 'a', 'r', 't', '.', 'd', 'a'}},
      {"data size the file cannot hold", 71, le64(uint64_t{1} << 40)},
      {"largest data size", 71, le64(UINT64_MAX)},
  };
  for (const Case& c : cases) {
    WriteSample(engine_->SignatureDigest());
    Bytes bytes = ReadFileBytes(Path());
    std::copy(c.bytes.begin(), c.bytes.end(), bytes.begin() + static_cast<ptrdiff_t>(c.offset));
    WriteFileBytes(Path(), bytes);
    TBackupHeader header;
    EXPECT_EQ(ReadSample(header), DUVEZE_BADSIGNATURE) << c.what;
  }
}

TEST_F(BackupFormat, MutatedFilesReadOrAreRefused) {
  WriteSample(engine_->SignatureDigest());
  const Bytes whole = ReadFileBytes(Path());
  std::mt19937 random(14);
  for (int round = 0; round < 400; ++round) {
    Bytes bytes = whole;
    const int flips = 1 + static_cast<int>(random() % 4);
    for (int i = 0; i < flips; ++i) {
      // The digest stays: a foreign one is refused before anything else.
      bytes[16 + random() % (bytes.size() - 16)] = static_cast<uint8_t>(random());
    }
    WriteFileBytes(Path(), bytes);
    TBackupHeader header;
    const uint16_t code = RaisedCode([&] {
      TEngineFile file(*engine_);
      file.FileName = Path();
      file.Open();
      TBackupReader reader(file, "db");
      reader.ReadHeader(header, engine_->SignatureDigest());
      TBackupFileHead head;
      for (size_t i = 0; i < header.TableNames.size(); ++i) {
        reader.ReadDataHead(head);
        const uint32_t blob_fields = head.BlobFieldCount;
        reader.ReadFileHead(head);
        if (blob_fields > 0) reader.ReadFileHead(head);
      }
    });
    EXPECT_TRUE(code == 0 || code == DUVEZE_READERR || code == DUVEZE_BADSIGNATURE) << code;
  }
}

}  // namespace
}  // namespace engine
