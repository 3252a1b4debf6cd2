// Backup files: the header and section heads byte for byte, and readers fed
// foreign, cut and crafted files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/foundation/core/data_engine.h"
#include "engine/foundation/io/engine_file.h"
#include "engine/foundation/io/os_layer.h"
#include "engine/storage/backup_file.h"
#include "engine/storage/block.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_session.h"
#include "engine/storage/data_table.h"
#include "engine/storage/record.h"
#include "platform/testing/fault_file_system.h"
#include "engine/storage/tests/storage_test_support.h"
#include "engine/storage/tests/table_files_fixture.h"
#include "engine/storage/tests/table_test_support.h"
#include "platform/byte_order.h"
#include "platform/testing/child_process.h"
#include "platform/testing/temp_dir.h"

namespace engine {
namespace {

using platform::testing::TempDir;
using testing::Bytes;
using testing::RaisedCode;
using testing::ReadFileBytes;
using testing::StartedEngine;
using testing::WriteFileBytes;
using testing::Field;
using platform::testing::Fault;
using platform::testing::FaultFileSystem;
using testing::StubTable;

// Fixture for the layout tests. WriteSample puts a small backup at Path() through TBackupWriter, a
// test may then change its bytes on disk, and ReadSample walks it through TBackupReader and turns
// the outcome into an error code. Both use the same path, so ReadSample sees whatever was written
// there last.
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
    // The heads must follow the order of TableNames, and within a table data, index, BLOB, since
    // the reader finds them by position alone. Parts claims 2 BLOB fields yet has a single BLOB
    // head; Orders claims 0 and has none. The sizes are 0, so no contents stand between the heads.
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
        // Expects the undamaged name, so ReadSample suits files that are whole, cut, or refused
        // before a changed file name comes back.
        EXPECT_EQ(head.FileName, table + ".dat");
        // Kept aside because the next call is handed the same head object. The count decides
        // whether a BLOB head follows: for Parts it is 2, so one more head is read; for Orders it
        // is 0, and reading one anyway would run past the end of the file.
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
  // The fixed part is 32 bytes (digest 16, version 8, time 8), the description 1 + 7, the table
  // count 4 and the names 1 + 5 and 1 + 6, which puts the first head at 57. A data head is its
  // name, a u32 and a u64; the other heads have no u32. The total is 157, so any padding would
  // show.
  ASSERT_EQ(bytes.size(), 32u + 8 + 4 + 6 + 7 + (10 + 4 + 8) + (10 + 8) + (10 + 8) + (11 + 4 + 8) + (11 + 8));
  EXPECT_EQ(0, std::memcmp(bytes.data(), engine_->SignatureDigest().data(), 16));
  EXPECT_EQ(platform::LoadLE64(&bytes[16]), 42500u);
  EXPECT_EQ(platform::LoadLEDouble(&bytes[24]), 45000.5);
  // The first character is the length byte, 7 for "nightly". A hex escape runs on through every
  // hex digit after it; it ends here because n is not one, nor are the P and O below. A name
  // starting with A to F would need the literal split in two.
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
  // From here the engine's own digest is that of OWN_SIGNATURE, so the default signature has to
  // pass as a second accepted one and not because the engine happens to use it.
  engine_->SetEngineSignature("OWN_SIGNATURE");
  TBackupHeader header;
  WriteSample(MD5String("OWN_SIGNATURE"));
  EXPECT_EQ(ReadSample(header), 0);
  WriteSample(MD5String(kDefaultEngineSignature));
  EXPECT_EQ(ReadSample(header), 0);
  WriteSample(MD5String("ANOTHER_ENGINE"));
  EXPECT_EQ(ReadSample(header), DUVEZE_BADSIGNATURE);
  // For a backup file the error context carries the backup's path as the table name, and as the
  // database name the "db" that ReadSample gave the reader.
  EXPECT_EQ(engine_->ErrorContext().TableName, Path());
  EXPECT_EQ(engine_->ErrorContext().DatabaseName, "db");
}

TEST_F(BackupFormat, ACutFileIsAReadError) {
  WriteSample(engine_->SignatureDigest());
  const Bytes whole = ReadFileBytes(Path());
  // Runs from an empty file to 156 of the 157 bytes. The full length is left out because it reads
  // with code 0, which the check below refuses.
  for (size_t length = 0; length < whole.size(); ++length) {
    WriteFileBytes(Path(), Bytes(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(length)));
    TBackupHeader header;
    const uint16_t code = ReadSample(header);
    // Both codes are right for a cut: a read may come up short, or a count or size may no longer
    // fit in the shorter file and be refused as not valid.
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
  // The offsets are those checked in HeaderAndHeadsLieAtTheirOffsets: 40 the table count, 44 the
  // length byte of "Parts", 57 that of "Parts.dat", 71 the data size. The name patches with
  // letters keep the length, 5 or 9, so the fields behind them stay in place and it is the name
  // that gets refused. UINT64_MAX is there as the size that would wrap to a small number if it
  // were added to a file offset.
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
    // Written afresh for each case, so that a patch never meets the leftovers of the one before.
    WriteSample(engine_->SignatureDigest());
    Bytes bytes = ReadFileBytes(Path());
    std::copy(c.bytes.begin(), c.bytes.end(), bytes.begin() + static_cast<ptrdiff_t>(c.offset));
    WriteFileBytes(Path(), bytes);
    TBackupHeader header;
    EXPECT_EQ(ReadSample(header), DUVEZE_BADSIGNATURE) << c.what;
  }
}

// A huge table count in a file long enough to pass for it (a sparse file of
// zeros): the reader refuses the first name without first making room for
// every name the count claims.
TEST_F(BackupFormat, AHugeCountInAHugeFileAllocatesNothingAhead) {
  WriteSample(engine_->SignatureDigest());
  Bytes bytes = ReadFileBytes(Path());
  // Keeps the file up to the end of the table count at 40 to 43. Whatever the reader finds after
  // it comes from the stretched part, which reads as zeros.
  bytes.resize(44);
  platform::StoreLE32(&bytes[40], 0xFFFFFFFF);
  WriteFileBytes(Path(), bytes);
  // 2^38 bytes are 256 GiB, about 64 for each of the 4294967295 names claimed, so the count does
  // not exceed what the file could hold. The first name then has length byte 0, and an empty name
  // is refused. The file system must support sparse files, or this would really take up the space.
  std::filesystem::resize_file(Path(), uint64_t{1} << 38);
  TBackupHeader header;
  EXPECT_EQ(ReadSample(header), DUVEZE_BADSIGNATURE);
}

TEST_F(BackupFormat, MutatedFilesReadOrAreRefused) {
  WriteSample(engine_->SignatureDigest());
  const Bytes whole = ReadFileBytes(Path());
  // A fixed seed, and std::mt19937 gives the same sequence on every platform, so a failing round
  // can be repeated.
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
    // The same walk as ReadSample but without its check of the file names: a changed name can
    // still be a valid one, and reading on is then correct.
    const uint16_t code = RaisedCode([&] {
      TEngineFile file(*engine_);
      file.FileName = Path();
      file.Open();
      TBackupReader reader(file, "db");
      reader.ReadHeader(header, engine_->SignatureDigest());
      TBackupFileHead head;
      // The count may have been changed too, so the walk goes by the names that were read and not
      // by the sample's two.
      for (size_t i = 0; i < header.TableNames.size(); ++i) {
        reader.ReadDataHead(head);
        const uint32_t blob_fields = head.BlobFieldCount;
        reader.ReadFileHead(head);
        if (blob_fields > 0) reader.ReadFileHead(head);
      }
    });
    // Code 0 is allowed because some changes, such as another letter in the description, leave a
    // readable backup. What must not come is any other error code.
    EXPECT_TRUE(code == 0 || code == DUVEZE_READERR || code == DUVEZE_BADSIGNATURE) << code;
  }
}

// --- Backup and restore of a directory's tables ------------------------------

// A database of two tables made through the table files themselves: Parts
// (a BLOB field, data and BLOB files of several copy pieces) and Orders
// (no BLOB field, so no BLOB file), then opened as a directory.
class BackupRestore : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sizes make the data and BLOB files of Parts longer than one copy piece, which the round
    // trip test asserts before relying on it. A failed ASSERT inside MakeTable leaves only
    // MakeTable, but GoogleTest then skips the test body, so no test runs on half-made tables.
    MakeTable("Parts", 4000, 300);
    MakeTable("Orders", 40, 0);
    session_ = &engine_->AddSession();
    directory_ = &session_->OpenDirectory("Shop", dir_.path() + "/", false, false, false);
    // The event is a function and a data pointer. The lambda captures nothing and gets the fixture
    // back from the pointer, so the pointer passed has to be exactly a BackupRestore*.
    directory_->SetLogEvent(
        {[](void* data, const std::string& text) { static_cast<BackupRestore*>(data)->log_.push_back(text); }, this});
  }

  // The three files of a table with `records` records and `blocks` BLOB
  // blocks of varied bytes (a table without blocks has no BLOB field).
  void MakeTable(const std::string& name, int records, int blocks) {
    StubTable owner(*engine_, dir_.path());
    TDataFile data(*engine_, &owner);
    data.FileName = dir_ / (name + ".dat");
    data.CreateFile();
    data.SetHeaderProperties(0, 0, 0, 512, 4096, "", TMD5Digest{}, false, 0);
    data.BuildFieldDefs(testing::TableFields(blocks > 0));
    // Seeded with the length of the name, 5 for Parts and 6 for Orders, so each run makes the same
    // bytes and the two tables still differ.
    std::mt19937 random(static_cast<uint32_t>(name.size()));
    // Record numbers start at 1. Each pass takes a record buffer, fills it, marks it dirty and
    // gives it back with ReleaseBuffer; the record count is kept apart from that and has to be
    // raised by hand.
    for (int n = 1; n <= records; ++n) {
      TRecord* record = nullptr;
      ASSERT_TRUE(data.GetRecord(nullptr, n, false, 0, record));
      record->SetPhysicalNumber(static_cast<uint32_t>(n));
      record->SetRecordID(data.NextRecordID());
      const std::string text = name + std::to_string(random() % 100000);
      record->Data()[25] = 1;
      // The + 1 copies the terminating zero as well. The longest text possible is like
      // "Orders99999", 11 characters and so 12 bytes.
      std::memcpy(record->Data() + 26, text.c_str(), text.size() + 1);
      record->SetDirty(true);
      data.IncRecordCount();
      data.ReleaseBuffer(record);
    }
    // The records go out first, then the header, which by now holds the record count that the loop
    // raised.
    data.FlushBuffers(false);
    data.WriteHeader(true);
    data.WriteFieldDefs();
    TIndexFile index(*engine_, &owner, data);
    index.FileName = dir_ / (name + ".idx");
    index.CreateFile();
    index.SetPrimaryIndexDef(TIndexDefinition::DefaultPrimary());
    index.SetIndexDef(kTextIndex, TIndexDefinition::TextIndex());
    index.WriteHeader(true);
    index.WriteIndexDefs(true);
    index.Close();
    if (blocks > 0) {
      TBlobFile blob(*engine_, &owner, data);
      blob.FileName = dir_ / (name + ".blb");
      blob.CreateFile();
      for (int n = 1; n <= blocks; ++n) {
        TBlock* block = nullptr;
        ASSERT_TRUE(blob.GetBlock(nullptr, n, false, 0, block));
        Bytes bytes(block->DataCapacity());
        // Values from 0 to 15 carry 4 bits of variety in a byte of 8, so the blocks differ from
        // each other and compression at level 6 still has something to gain.
        for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random() % 16);
        block->SetBlobStamp(1);
        block->WriteData(0, static_cast<uint32_t>(bytes.size()), bytes.data());
        blob.ReleaseBuffer(block);
      }
      blob.FlushBuffers(false);
      blob.WriteHeader(true);
      blob.Close();
    }
    // Closed last, because the index and BLOB files were constructed on this data file and refer
    // to it.
    data.Close();
  }

  std::string Path(const std::string& name) const { return dir_ / name; }

  // Every file of the directory but the lock file, by name.
  std::map<std::string, Bytes> Files() const {
    // Keyed by name, so comparing two snapshots with == finds a changed byte, a missing file and a
    // file left behind alike.
    std::map<std::string, Bytes> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      const std::string name = entry.path().filename().string();
      if (name != "duveze.lck") files[name] = ReadFileBytes(entry.path().string());
    }
    return files;
  }

  // The log with the time after " started at " and " completed at " masked.
  std::vector<std::string> MaskedLog() const {
    std::vector<std::string> lines;
    // Taken by value: the masking works on a copy and log_ keeps the full text.
    for (std::string line : log_) {
      for (const char* marker : {" started at ", " completed at "}) {
        const size_t at = line.find(marker);
        // The second argument limits rfind to places at or before the marker, so only a line that
        // names a database ahead of its time is masked. "Restore of database X started at 10:00"
        // becomes "Restore of database X started at #", while a line such as "Starting restore of
        // table Parts" stays whole.
        if (at != std::string::npos && line.rfind(" of database ", at) != std::string::npos) {
          line = line.substr(0, at + std::strlen(marker)) + "#";
        }
      }
      lines.push_back(line);
    }
    return lines;
  }

  // Changes every table file, so that a restore has something to undo.
  void ChangeTables() {
    for (const char* name : {"Parts.dat", "Parts.idx", "Parts.blb", "Orders.dat", "Orders.idx"}) {
      Bytes bytes = ReadFileBytes(Path(name));
      // XOR with a value other than 0 is sure to change the byte and keeps the file's length, so
      // sizes read afterwards still fit an earlier backup. A second call with no restore in
      // between would put the old byte back and leave nothing to undo.
      bytes.back() ^= 0x5A;
      WriteFileBytes(Path(name), bytes);
    }
  }

  StartedEngine engine_;
  TempDir dir_;
  // Both pointers are borrowed from the references that engine_ and the session hand out; the
  // fixture does not delete them.
  TDataSession* session_ = nullptr;
  TDataDirectory* directory_ = nullptr;
  std::vector<std::string> log_;
};

TEST_F(BackupRestore, RoundTripsTheFilesByteForByteAtLevels0And6) {
  // Taken before a backup file exists, which is why the backups are erased from the later snapshot
  // before the two are compared.
  const std::map<std::string, Bytes> original = Files();
  // Makes sure that the copy loops really run over several pieces: the data file must exceed three
  // of them and the BLOB file one.
  ASSERT_GT(original.at("Parts.dat").size(), 3u * kCopyPieceSize);
  ASSERT_GT(original.at("Parts.blb").size(), kCopyPieceSize);
  for (uint8_t level : {0, 6}) {
    // The cast matters for the message: a uint8_t would be printed as a character.
    SCOPED_TRACE(static_cast<int>(level));
    const std::string backup = Path("shop" + std::to_string(level) + ".bak");
    // A table may be named with its extension: "Orders.dat" is stored as Orders, as the names read
    // back below show.
    ASSERT_TRUE(directory_->Backup(backup, "weekly", level, {"Parts", "Orders.dat"}, true, true)) << log_.back();
    ChangeTables();
    // Restore has to cope with a file that is gone as well as with changed ones. The next round
    // needs Orders.dat again for its backup, so it depends on this round's restore.
    std::filesystem::remove(Path("Orders.dat"));
    // The list differs from the backup in case and in order, and neither may keep a table from
    // being found.
    ASSERT_TRUE(directory_->Restore(backup, {"orders", "Parts"}, true, true)) << log_.back();
    std::map<std::string, Bytes> now = Files();
    // By the second round both backups lie in the directory. In the first round erasing shop6.bak
    // does nothing.
    now.erase("shop0.bak");
    now.erase("shop6.bak");
    EXPECT_TRUE(now == original);  // and no file left beside them

    std::string description;
    double when = 0;
    std::vector<std::string> names;
    ASSERT_TRUE(directory_->GetBackupInfo(backup, description, when, names));
    EXPECT_EQ(description, "weekly");
    // The names come in the order of the backup and without extension.
    EXPECT_EQ(names, (std::vector<std::string>{"Parts", "Orders"}));
    EXPECT_GT(when, 40000.0);
  }
}

TEST_F(BackupRestore, LogLinesAndProgress) {
  std::vector<std::pair<std::string, uint16_t>> progress;
  // Naming progress in decltype is allowed without a capture, because the operand is not
  // evaluated; the vector itself is reached through the data pointer.
  directory_->SetProgressEvent({[](void* data, const std::string& text, uint16_t percent) {
                                  static_cast<decltype(progress)*>(data)->emplace_back(text, percent);
                                },
                                &progress});
  const std::string backup = Path("shop.bak");
  const std::string db = directory_->GetPath();
  ASSERT_TRUE(directory_->Backup(backup, "", 6, {"Parts", "Orders"}, true, true));
  const std::string parts = std::to_string(ReadFileBytes(Path("Parts.dat")).size());
  const std::string parts_index = std::to_string(ReadFileBytes(Path("Parts.idx")).size());
  const std::string parts_blob = std::to_string(ReadFileBytes(Path("Parts.blb")).size());
  const std::string orders = std::to_string(ReadFileBytes(Path("Orders.dat")).size());
  const std::string orders_index = std::to_string(ReadFileBytes(Path("Orders.idx")).size());
  // Compared as whole lines, so wording counts. The backup log says "(index)", while the restore
  // log and the progress texts say "(indexes)"; making them alike would break this test. The table
  // without BLOB fields has no BLOB line.
  EXPECT_EQ(MaskedLog(), (std::vector<std::string>{
                             "Backup of database " + db + " started at #",
                             "Backup file " + backup + " created",
                             "Starting backup of table Parts",
                             "Backing up table Parts (data) " + parts + " bytes",
                             "Backing up table Parts (index) " + parts_index + " bytes",
                             "Backing up table Parts (BLOBs) " + parts_blob + " bytes",
                             "Backup of table Parts completed",
                             "Starting backup of table Orders",
                             "Backing up table Orders (data) " + orders + " bytes",
                             "Backing up table Orders (index) " + orders_index + " bytes",
                             "Backup of table Orders completed",
                             "Backup of database " + db + " completed at #",
                         }));
  // Each file reports 0 first and 100 last, and in steps of at least the
  // session's percent step between.
  const uint16_t step = directory_->ProgressPercentStep();
  std::vector<std::string> reported;
  // A 0 opens a new file and is collected; a value between must follow an entry of the same file
  // and be at least one step higher. With a step of 5, 10 may be followed by 15 but not by 14. A
  // 100 is exempt, since the last stretch can be shorter than a step. The sum is computed as int,
  // so it cannot wrap at 16 bits.
  for (size_t i = 0; i < progress.size(); ++i) {
    if (progress[i].second == 0) {
      reported.push_back(progress[i].first);
    } else if (progress[i].second != 100) {
      ASSERT_GT(i, 0u);
      EXPECT_EQ(progress[i - 1].first, progress[i].first);
      EXPECT_GE(progress[i].second, progress[i - 1].second + step);
    }
  }
  EXPECT_EQ(reported, (std::vector<std::string>{"Parts (data)", "Parts (indexes)", "Parts (BLOBs)", "Orders (data)",
                                                "Orders (indexes)"}));
  EXPECT_EQ(progress.back(), std::make_pair(std::string("Orders (indexes)"), uint16_t{100}));

  log_.clear();
  progress.clear();
  // The list names Orders first, yet the log and the progress below start with Parts: the tables
  // are restored in the order in which the backup stores them.
  ASSERT_TRUE(directory_->Restore(backup, {"Orders", "Parts"}, true, true));
  EXPECT_EQ(MaskedLog(), (std::vector<std::string>{
                             "Restore of database " + db + " started at #",
                             "Backup file " + backup + " read",
                             "Starting restore of table Parts",
                             "Restoring table Parts (data) " + parts + " bytes",
                             "Restoring table Parts (indexes) " + parts_index + " bytes",
                             "Restoring table Parts (BLOBs) " + parts_blob + " bytes",
                             "Restore of table Parts completed",
                             "Starting restore of table Orders",
                             "Restoring table Orders (data) " + orders + " bytes",
                             "Restoring table Orders (indexes) " + orders_index + " bytes",
                             "Restore of table Orders completed",
                             "Restore of database " + db + " completed at #",
                         }));
  EXPECT_EQ(progress.front(), std::make_pair(std::string("Parts (data)"), uint16_t{0}));
  EXPECT_EQ(progress.back(), std::make_pair(std::string("Orders (indexes)"), uint16_t{100}));

  // An empty list reads through every section and changes nothing.
  log_.clear();
  // The files differ from the backup again, so a restore that wrote any section despite the empty
  // list would show in the comparison.
  ChangeTables();
  const std::map<std::string, Bytes> changed = Files();
  ASSERT_TRUE(directory_->Restore(backup, {}, false, false));
  EXPECT_EQ(MaskedLog(), (std::vector<std::string>{"Restore of database " + db + " started at #",
                                                   "Backup file " + backup + " read",
                                                   "Restore of database " + db + " completed at #"}));
  EXPECT_TRUE(Files() == changed);
}

TEST_F(BackupRestore, AForeignSignatureIsNotAValidBackup) {
  const std::string backup = Path("shop.bak");
  ASSERT_TRUE(directory_->Backup(backup, "", 0, {"Orders"}, false, false));
  Bytes bytes = ReadFileBytes(backup);
  const TMD5Digest foreign = MD5String("OTHER_ENGINE");
  // The digest takes up the first 16 bytes of a backup, so this turns an otherwise sound file into
  // one of another engine.
  std::copy(foreign.begin(), foreign.end(), bytes.begin());
  WriteFileBytes(backup, bytes);
  ChangeTables();
  // Taken after the altered backup was written, so the comparison covers that file as well:
  // Restore must not touch it either.
  const std::map<std::string, Bytes> before = Files();
  log_.clear();
  EXPECT_FALSE(directory_->Restore(backup, {"Orders"}, false, false));
  EXPECT_EQ(log_.back(), "Error during restore of database " + directory_->GetPath() +
                             " - DUVEZE Engine Error # 12036 The table or backup file '" + backup +
                             "' is not valid");
  EXPECT_TRUE(Files() == before);
  std::string description = "kept";
  double when = 0;
  // Filled beforehand, so that the check below proves the failing call empties the list instead of
  // leaving it as it was.
  std::vector<std::string> names = {"x"};
  EXPECT_FALSE(directory_->GetBackupInfo(backup, description, when, names));
  EXPECT_TRUE(names.empty());
}

// Backups made by hand from a sound one: each is refused, and no file of
// the directory changes (nor is any left beside them).
TEST_F(BackupRestore, CraftedBackupsChangeNoFile) {
  const std::string backup = Path("shop.bak");
  ASSERT_TRUE(directory_->Backup(backup, "", 0, {"Parts", "Orders"}, false, false));
  const Bytes sound = ReadFileBytes(backup);
  ChangeTables();
  const std::map<std::string, Bytes> before = Files();

  // Offsets in the sound backup (plain sections, no description).
  const size_t header = 32 + 1 + 4 + 6 + 7;
  // Read after ChangeTables, which keeps the length, so it is also the size stored in the backup.
  // At level 0 the contents are stored as they are, and the index head follows right after them at
  // 72 + parts_data.
  const uint64_t parts_data = ReadFileBytes(Path("Parts.dat")).size();
  const size_t parts_index_head = header + 10 + 4 + 8 + parts_data;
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
  struct Case {
    const char* what;
    size_t offset;
    Bytes patch;
    // With 0 meaning no cut, a case cannot ask for an empty file.
    size_t cut = 0;  // keep this many bytes when not 0
  };
  // Names keep their length of 9, so that nothing behind them moves. A table count of 3 makes the
  // first data head's name stand where a third table name is expected. A size one short or one
  // over puts the next head a byte too early or too late. With a BLOB field count of 0, the BLOB
  // head of Parts stands where the data head of Orders is due. The cuts keep 40 bytes, ending
  // inside the first table name, and 80 bytes, of which 8 are table data.
  const std::vector<Case> cases = {
      {"data file name climbing out", header, {9, '.', '.', '\\', 'P', 'a', 'r', 't', 's', '.'}},
      {"index file of another table", parts_index_head, {9, 'O', 'r', 'd', 'e', 'r', 's', '.', 'i', 'd'}},
      {"index file climbing out", parts_index_head, {9, '.', '.', '/', 'a', 'r', 't', 's', '.', 'i'}},
      {"more tables than sections", 32 + 1, le32(3)},
      {"table count beyond the file", 32 + 1, le32(0x7FFFFFFF)},
      {"data size one short", header + 10 + 4, le64(parts_data - 1)},
      {"data size one over", header + 10 + 4, le64(parts_data + 1)},
      {"data size beyond the file", header + 10 + 4, le64(uint64_t{1} << 50)},
      {"no BLOB section though BLOB fields", header + 10, le32(0)},
      {"cut in the header", 0, {}, 40},
      {"cut in the first data section", 0, {}, header + 30},
      {"cut in the last section", 0, {}, sound.size() - 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes bytes = sound;
    if (c.cut > 0) bytes.resize(c.cut);
    // The cases that cut have an empty patch, so this copies nothing into the shortened file.
    std::copy(c.patch.begin(), c.patch.end(), bytes.begin() + static_cast<ptrdiff_t>(c.offset));
    WriteFileBytes(backup, bytes);
    log_.clear();
    EXPECT_FALSE(directory_->Restore(backup, {"Parts", "Orders"}, false, false));
    // rfind with position 0 tests the start of the text only and ignores a match further on.
    EXPECT_EQ(log_.back().rfind("Error during restore of database ", 0), 0u) << log_.back();
    std::map<std::string, Bytes> now = Files();
    // The backup is rewritten for each case and so left out on both sides. Anything else that a
    // refused restore left in the directory would make the maps differ.
    now.erase("shop.bak");
    std::map<std::string, Bytes> expected = before;
    expected.erase("shop.bak");
    EXPECT_TRUE(now == expected);
  }
}

TEST_F(BackupRestore, CompressedBackupsMutatedAtRandomChangeNoFile) {
  const std::string backup = Path("shop.bak");
  ASSERT_TRUE(directory_->Backup(backup, "", 6, {"Parts", "Orders"}, false, false));
  const Bytes sound = ReadFileBytes(backup);
  ChangeTables();
  std::map<std::string, Bytes> before = Files();
  before.erase("shop.bak");
  std::mt19937 random(1406);
  for (int round = 0; round < 40; ++round) {
    Bytes bytes = sound;
    // The draw from 1 to 255 is never 0, so the XOR always changes the byte. The digest in the
    // first 16 bytes stays, as a foreign one would end each round at the first check.
    bytes[16 + random() % (bytes.size() - 16)] ^= static_cast<uint8_t>(1 + random() % 255);
    // Every fourth round, 10 of the 40, also cuts the file to between 16 bytes and one less than
    // its length. The cut may take the changed byte with it.
    if (round % 4 == 0) bytes.resize(16 + random() % (bytes.size() - 16));
    WriteFileBytes(backup, bytes);
    const bool restored = directory_->Restore(backup, {"Parts", "Orders"}, false, false);
    std::map<std::string, Bytes> now = Files();
    now.erase("shop.bak");
    if (!restored) {
      EXPECT_TRUE(now == before) << "round " << round;
      continue;
    }
    // A change the backup stays sound with (the case of a name, the
    // time): the tables were restored; change them again.
    ChangeTables();
    before = Files();
    before.erase("shop.bak");
  }
}

TEST_F(BackupRestore, AFailedBackupKeepsThePreviousOne) {
  const std::string backup = Path("shop.bak");
  ASSERT_TRUE(directory_->Backup(backup, "first", 6, {"Orders"}, false, false));
  // Includes the first backup with its contents, so the comparisons below show both that it
  // survives and that no partial new file stays beside it.
  const std::map<std::string, Bytes> before = Files();

  log_.clear();
  // Orders exists and comes first, so the failure is due to the second table alone.
  EXPECT_FALSE(directory_->Backup(backup, "second", 6, {"Orders", "Missing"}, false, false));
  EXPECT_EQ(log_.back().rfind("Error during backup of database " + directory_->GetPath() +
                                 " - DUVEZE Engine Error # 11010 ",
                             0),
            0u)
      << log_.back();
  EXPECT_TRUE(Files() == before);

  // The disk fills up at each write of the new backup in turn.
  const std::string beside_suffix = ".~bak" + std::to_string(CurrentProcessID()) + "_0";
  // The suffix carries this process's ID and limits the faults to the new backup's file. If the
  // backup wrote under another name no fault would hit it, the first pass would succeed, and the
  // ASSERT_GT below would fail.
  FaultFileSystem fs(beside_suffix);
  // Pass 0 fails the first write, pass 1 the second, and so on. The loop has no bound of its own:
  // it ends once the number exceeds the writes a backup makes and the backup completes. More than
  // 3 means that at least four different writes were made to fail.
  for (int failing = 0;; ++failing) {
    fs.Arm(Fault::Nth(platform::testing::kWriteOp, failing + 1).Short().Error(ENOSPC));
    const bool done = directory_->Backup(backup, "second", 6, {"Parts", "Orders"}, false, false);
    if (done) {
      ASSERT_GT(failing, 3);
      break;
    }
    EXPECT_NE(log_.back().find("DUVEZE Engine Error # 9218 "), std::string::npos) << log_.back();
    EXPECT_TRUE(Files() == before) << "write " << failing;
  }
  std::string description;
  double when = 0;
  std::vector<std::string> names;
  ASSERT_TRUE(directory_->GetBackupInfo(backup, description, when, names));
  // Shows that the completed backup did replace the first one.
  EXPECT_EQ(description, "second");
}

TEST_F(BackupRestore, TablesInUseAreNotRestored) {
  const std::string backup = Path("shop.bak");
  ASSERT_TRUE(directory_->Backup(backup, "", 0, {"Parts", "Orders"}, false, false));
  ChangeTables();
  const std::map<std::string, Bytes> before = Files();

  // A read-only directory takes no table.
  directory_->ReadOnly = true;
  log_.clear();
  EXPECT_FALSE(directory_->Restore(backup, {"Orders"}, false, false));
  EXPECT_NE(log_.back().find("# 11013 "), std::string::npos) << log_.back();
  EXPECT_TRUE(Files() == before);
  directory_->ReadOnly = false;

  // Open through this directory.
  TDataTable* table = &directory_->OpenTable("Orders", "", false, false, true, false, false, true);
  log_.clear();
  // Parts is free and comes first, but it must stay as it is too: the restore is refused as a
  // whole when one of its tables is in use.
  EXPECT_FALSE(directory_->Restore(backup, {"Parts", "Orders"}, false, false));
  EXPECT_NE(log_.back().find("# 11013 "), std::string::npos) << log_.back();
  EXPECT_TRUE(Files() == before);
  directory_->CloseTable(table, false, true, false, false);

  // Open through another session's directory of the same database.
  TDataSession& other = engine_->AddSession();
  TDataDirectory& elsewhere = other.OpenDirectory("Shop", dir_.path() + "/", false, false, false);
  TDataTable* held = &elsewhere.OpenTable("Orders", "", false, false, true, false, false, true);
  EXPECT_FALSE(directory_->Restore(backup, {"Parts", "Orders"}, false, false));
  // The log is not cleared here, so this relies on the latest restore having logged its error
  // last.
  EXPECT_NE(log_.back().find("# 11013 "), std::string::npos) << log_.back();
  EXPECT_TRUE(Files() == before);
  elsewhere.CloseTable(held, false, true, false, false);

  // Open in another process.
  {
    const std::string path = dir_.path() + "/";
    platform::testing::Child child([&](platform::testing::Child& self) {
      testing::ChildEngine child_engine;
      TDataDirectory& directory = child_engine->AddSession().OpenDirectory("Shop", path, false, false, false);
      TDataTable& table = directory.OpenTable("Orders", "", false, false, true, false, false, true);
      // Ready is signalled only once the table is open, and AwaitGo keeps it open until the parent
      // has tried its restore.
      self.Ready();
      self.AwaitGo();
      directory.CloseTable(&table, false, true, false, false);
      return 0;
    });
    ASSERT_TRUE(child.AwaitReady());
    EXPECT_FALSE(directory_->Restore(backup, {"Parts", "Orders"}, false, false));
    EXPECT_NE(log_.back().find("# 11013 "), std::string::npos) << log_.back();
    EXPECT_TRUE(Files() == before);
    // The child waits for this before it closes the table, so it has to come before Wait, which
    // would otherwise not return.
    child.Go();
    EXPECT_EQ(child.Wait(), 0);
  }

  // With the holders gone the same call succeeds, so the refusals came from them and left nothing
  // behind that blocks a restore. The files then differ from the snapshot because ChangeTables
  // came before it.
  ASSERT_TRUE(directory_->Restore(backup, {"Parts", "Orders"}, false, false)) << log_.back();
  EXPECT_FALSE(Files() == before);
}

// A section whose names carry blanks around the table's name restores that
// table, under its own name: the blanks that let the names match make no
// other file.
TEST_F(BackupRestore, BlanksAroundAStoredNameRestoreTheTableItself) {
  const std::string backup = Path("shop.bak");
  ASSERT_TRUE(directory_->Backup(backup, "", 0, {"Orders"}, false, false));
  const std::map<std::string, Bytes> original = Files();
  Bytes bytes = ReadFileBytes(backup);
  // One table of 6 letters: 32 + 1 + 4 + 7 puts the first head at 44.
  const size_t header = 32 + 1 + 4 + 7;
  const uint64_t data_size = ReadFileBytes(Path("Orders.dat")).size();
  // The length bytes count the blanks: " Orders.dat" has 11 characters and " Orders.idx " has 12,
  // against 10 for each stored name.
  const Bytes data_name = {11, ' ', 'O', 'r', 'd', 'e', 'r', 's', '.', 'd', 'a', 't'};
  const Bytes index_name = {12, ' ', 'O', 'r', 'd', 'e', 'r', 's', '.', 'i', 'd', 'x', ' '};
  const size_t index_head = header + 11 + 4 + 8 + data_size;
  // Confirms the computed offset: the length byte of "Orders.idx" is 10. A wrong offset would
  // otherwise damage table contents and fail the test for another reason.
  ASSERT_EQ(bytes[index_head], 10);
  // The index name is replaced before the data name. The new data name is one byte longer, so
  // doing it first would shift index_head.
  bytes.erase(bytes.begin() + static_cast<ptrdiff_t>(index_head), bytes.begin() + static_cast<ptrdiff_t>(index_head) + 11);
  bytes.insert(bytes.begin() + static_cast<ptrdiff_t>(index_head), index_name.begin(), index_name.end());
  ASSERT_EQ(bytes[header], 10);
  bytes.erase(bytes.begin() + static_cast<ptrdiff_t>(header), bytes.begin() + static_cast<ptrdiff_t>(header) + 11);
  bytes.insert(bytes.begin() + static_cast<ptrdiff_t>(header), data_name.begin(), data_name.end());
  WriteFileBytes(backup, bytes);
  ChangeTables();
  ASSERT_TRUE(directory_->Restore(backup, {"Orders"}, false, false)) << log_.back();
  std::map<std::string, Bytes> now = Files();
  std::map<std::string, Bytes> expected = original;
  expected["shop.bak"] = bytes;
  // The backup holds Orders only, so the Parts files keep the bytes that ChangeTables gave them.
  for (const char* name : {"Parts.dat", "Parts.idx", "Parts.blb"}) expected[name] = now[name];  // changed, not restored
  EXPECT_TRUE(now == expected);
  // The comparison above already fails on a stray file such as " Orders.dat"; this names it in the
  // message.
  for (const auto& [name, contents] : now) EXPECT_TRUE(original.count(name) || name == "shop.bak") << name;
}

// Whichever way a backup or restore ends, the database locks are given
// back: another session then runs a transaction over all tables, which
// takes the database transaction lock and commits under the write lock.
TEST_F(BackupRestore, EveryWayOutGivesBackTheDatabaseLocks) {
  const std::string backup = Path("shop.bak");
  const std::string foreign = Path("foreign.bak");
  ASSERT_TRUE(directory_->Backup(foreign, "", 0, {"Orders"}, false, false));
  Bytes bytes = ReadFileBytes(foreign);
  // One changed bit in the digest is enough to make the backup another engine's.
  bytes[0] ^= 1;
  WriteFileBytes(foreign, bytes);

  TDataSession& other = engine_->AddSession();
  TDataDirectory& elsewhere = other.OpenDirectory("Shop", dir_.path() + "/", false, false, false);
  struct Case {
    const char* what;
    std::function<bool()> run;
    bool result;
  };
  // The order matters: the first case creates the shop.bak that the fourth restores, and the
  // failed backup to the same path in between must leave it intact.
  const std::vector<Case> cases = {
      {"backup", [&] { return directory_->Backup(backup, "", 6, {"Parts", "Orders"}, false, false); }, true},
      {"backup of a missing table", [&] { return directory_->Backup(backup, "", 0, {"Orders", "Missing"}, false, false); }, false},
      {"backup into a missing folder", [&] { return directory_->Backup(Path("none/shop.bak"), "", 0, {"Orders"}, false, false); }, false},
      {"restore", [&] { return directory_->Restore(backup, {"Parts", "Orders"}, false, false); }, true},
      {"restore of a missing file", [&] { return directory_->Restore(Path("none.bak"), {"Orders"}, false, false); }, false},
      {"restore of a foreign file", [&] { return directory_->Restore(foreign, {"Orders"}, false, false); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.run(), c.result) << log_.back();
    // Run from a second session, because what is tested is whether others are still shut out.
    // Committing ends the transaction, so the next case starts without one.
    EXPECT_EQ(RaisedCode([&] {
                elsewhere.StartTransaction(false);
                elsewhere.Commit(false, true, false);
              }),
              0);
  }
}

// A table file marked read-only cannot be replaced: the restore is refused
// before any file, of that table or another, is put in place.
TEST_F(BackupRestore, AReadOnlyTableFileIsRefusedBeforeAnyFileChanges) {
  // Orders is stored ahead of Parts, so a restore that replaced files one table at a time would
  // already have changed Orders when it met the read-only Parts.idx.
  const std::string backup = Path("shop.bak");
  ASSERT_TRUE(directory_->Backup(backup, "", 0, {"Orders", "Parts"}, false, false));
  ChangeTables();
  const std::map<std::string, Bytes> before = Files();
  const auto writable = std::filesystem::status(Path("Parts.idx")).permissions();
  std::filesystem::permissions(Path("Parts.idx"), std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                                                      std::filesystem::perms::others_read);
  log_.clear();
  EXPECT_FALSE(directory_->Restore(backup, {"Orders", "Parts"}, false, false));
  EXPECT_NE(log_.back().find("# 11013 "), std::string::npos) << log_.back();
  EXPECT_TRUE(Files() == before);
  // The old permissions have to be back before the second restore, which shows that they were the
  // only obstacle.
  std::filesystem::permissions(Path("Parts.idx"), writable);
  ASSERT_TRUE(directory_->Restore(backup, {"Orders", "Parts"}, false, false)) << log_.back();
  EXPECT_FALSE(Files() == before);
}

// The in-memory database restores into memory files; a table kept open
// only by KeepTablesOpen is closed for good and restored.
TEST(BackupRestoreInMemory, RestoresMemoryTablesAndClosesKeptOnes) {
  StartedEngine engine;
  TempDir dir;
  TDataSession& session = engine->AddSession();
  TDataDirectory& memory = session.OpenDirectory("Memory", "", true, false, false);
  testing::MakeTable(memory, "Parts", true);
  testing::MakeTable(memory, "Orders");
  // Posts records with the counts from `from` to `to` - 1 and closes the table again, so the table
  // is idle whenever a backup or restore starts.
  auto post = [&](const char* name, int from, int to) {
    TDataTable& table = memory.OpenTable(name, "", false, false, true, false, false, true);
    for (int count = from; count < to; ++count) testing::PostRecord(table, count);
    memory.CloseTable(&table, false, true, false, false);
  };
  post("Parts", 0, 500);
  post("Orders", 0, 3);
  const std::string backup = dir / "memory.bak";
  ASSERT_TRUE(memory.Backup(backup, "", 6, {"Parts", "Orders"}, false, false));
  // Changes both tables after the backup: Parts grows to 600 records and Orders is gone, so the
  // restore has to shrink one and create the other.
  post("Parts", 500, 600);
  memory.DeleteTable("Orders");
  size_t at = 0;
  // A precondition of the test: the directory must still hold Parts although it was closed, or the
  // restore would have no kept table to deal with.
  ASSERT_TRUE(memory.FindTable("Parts", at));  // kept, idle

  std::vector<std::string> log;
  memory.SetLogEvent({[](void* data, const std::string& text) { static_cast<std::vector<std::string>*>(data)->push_back(text); },
                      &log});
  ASSERT_TRUE(memory.Restore(backup, {"Parts", "Orders"}, false, false)) << log.back();
  TDataTable& parts = memory.OpenTable("Parts", "", false, false, true, false, false, true);
  EXPECT_EQ(parts.GetRecordCount(), 500u);
  // Counts start at 0, so the 500th record carries 499.
  EXPECT_EQ(testing::ReadCount(parts, 500), 499);
  memory.CloseTable(&parts, false, true, false, false);
  TDataTable& orders = memory.OpenTable("Orders", "", false, false, true, false, false, true);
  EXPECT_EQ(orders.GetRecordCount(), 3u);
  memory.CloseTable(&orders, false, true, false, false);
  // Orders was made without a BLOB field, so no BLOB file may appear in memory. The next check
  // looks at the disk: the backup lies in dir, but the tables must not be restored beside it.
  EXPECT_FALSE(engine->FileExists("Orders.blb", true));
  EXPECT_FALSE(std::filesystem::exists(dir / "Parts.dat"));
}

}  // namespace
}  // namespace engine
