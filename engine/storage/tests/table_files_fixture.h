// Shared set-up of the index, BLOB and repair tests: a stand-in table that
// records the repair lines it is given, and a fixture that makes a table's
// data, index and BLOB files in a fresh directory.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/storage/blob_file.h"
#include "engine/storage/data_file.h"
#include "engine/storage/data_password.h"
#include "engine/storage/index_file.h"
#include "engine/storage/tests/storage_test_support.h"
#include "platform/testing/temp_dir.h"

namespace engine::testing {

using Bytes = std::vector<uint8_t>;

inline Bytes ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline void WriteFileBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The table of a table's files, reduced to what the files ask.
class StubTable : public TDataFileOwner {
 public:
  StubTable(TDataEngine& engine, std::string directory) : engine_(engine), directory_(std::move(directory)) {}
  bool IsRemote() const override { return false; }
  bool InTransaction() const override { return false; }
  bool Changed() const override { return changed; }
  void MarkChanged() override { changed = true; }
  bool StrictChangeDetection(TDataCursor*) override { return true; }
  bool BeginRead(TDataCursor*) override { return false; }
  bool ForceBufferFlush() const override { return false; }
  std::string GetTableName() const override { return "Parts"; }
  std::string GetDirectoryPath() const override { return directory_; }
  void CheckPassword(const TMD5Digest& stored) override {
    if (!password || !password->Verify(stored)) {
      engine_.RaiseError(DUVEZE_NOTSUFFTABLERIGHTS, {.DatabaseName = directory_, .TableName = "Parts"});
    }
  }
  std::span<uint8_t> PasswordKey() override { return password ? password->Key() : std::span<uint8_t>(); }
  int32_t GetReadAheadCount(TDataCursor*, int32_t requested, uint8_t) override {
    return std::min(requested, read_ahead);
  }
  int32_t GetBlobReadAheadCount(TDataCursor*, int32_t requested, uint8_t) override {
    return std::min(requested, blob_read_ahead);
  }
  void DoLogMessage(TDataCursor*, const std::string& text) override { log.push_back(text); }

  TDataPassword* password = nullptr;
  bool changed = false;
  int32_t read_ahead = 8;
  int32_t blob_read_ahead = 1;
  std::vector<std::string> log;

 private:
  TDataEngine& engine_;
  std::string directory_;
};

// A field definition with its physical size computed; offsets come from
// LaidOut.
inline TFieldDefinition Field(const std::string& name, TFieldDataType type, uint16_t declared = 0,
                              TFieldSubType sub_type = 0) {
  TFieldDefinition field;
  field.SetName(name);
  field.SetDataType(type);
  field.SetSubType(sub_type);
  field.SetDeclaredSize(declared);
  SetFieldPhysicalSize(field);
  return field;
}

// Numbers the fields 1.. and lays them out from offset 25: each field's
// presence byte, then its data.
inline std::vector<TFieldDefinition> LaidOut(std::vector<TFieldDefinition> fields) {
  uint16_t offset = 25;
  for (size_t i = 0; i < fields.size(); ++i) {
    fields[i].SetNumber(static_cast<uint16_t>(i + 1));
    fields[i].SetOffset(offset);
    offset = static_cast<uint16_t>(offset + fields[i].PhysicalSize() + 1);
  }
  return fields;
}

class TableFiles : public ::testing::Test {
 protected:
  std::string DataPath() const { return dir_ / "Parts.dat"; }
  std::string IndexPath() const { return dir_ / "Parts.idx"; }
  std::string BlobPath() const { return dir_ / "Parts.blb"; }

  // Name (string 20), Count (integer), Price (float), Notes (memo BLOB),
  // Code (string 8).
  static std::vector<TFieldDefinition> DefaultFields() {
    return LaidOut({Field("Name", 1, 20), Field("Count", 6), Field("Price", 7), Field("Notes", 3, 0, 22),
                    Field("Code", 1, 8)});
  }

  // A new data file with `fields`, written and left open.
  void CreateData(const std::vector<TFieldDefinition>& fields, uint32_t page_size = 4096,
                  uint32_t block_size = 512, TDataPassword* password = nullptr) {
    data = std::make_unique<TDataFile>(*engine_, &table_);
    data->FileName = DataPath();
    data->CreateFile();
    table_.password = password;
    data->SetHeaderProperties(0, 0, 0, block_size, page_size, "", password ? password->EncipheredDigest() : TMD5Digest{},
                              password != nullptr, 0);
    data->BuildFieldDefs(fields);
    data->WriteHeader(true);
    data->WriteFieldDefs();
  }

  // A new index file with the default primary index and the full-text
  // definition on Notes, written and left open.
  void CreateIndex() {
    index = std::make_unique<TIndexFile>(*engine_, &table_, *data);
    index->FileName = IndexPath();
    index->CreateFile();
    index->SetPrimaryIndexDef(TIndexDefinition::DefaultPrimary());
    TIndexDefinition text = TIndexDefinition::TextIndex();
    if (data->FindFieldByName("Notes")) {
      text.SetFieldNumber(0, data->FieldPositionByName("Notes"));
      text.SetFieldCount(1);
    }
    index->SetIndexDef(kTextIndex, text);
    index->WriteHeader(true);
    index->WriteIndexDefs(true);
  }

  void CreateBlob() {
    blob = std::make_unique<TBlobFile>(*engine_, &table_, *data);
    blob->FileName = BlobPath();
    blob->CreateFile();
    blob->WriteHeader(true);
  }

  // Writes everything and closes the three files.
  void CloseAll() {
    if (blob) {
      blob->FlushBuffers(false);
      blob->WriteHeader(false);
      blob->Close();
    }
    if (index) {
      index->FlushBuffers(false);
      index->WriteHeader(false);
      index->WriteIndexDefs(false);
      index->Close();
    }
    if (data) {
      data->FlushBuffers(false);
      data->WriteHeader(false);
      data->WriteFieldDefs();
      data->Close();
    }
  }

  // Opens the files again (those that were made).
  void OpenAll() {
    data->Open();
    if (index) index->Open();
    if (blob) blob->Open();
  }

  StartedEngine engine_;
  platform::testing::TempDir dir_;
  StubTable table_{*engine_, dir_.path()};
  std::unique_ptr<TDataFile> data;
  std::unique_ptr<TIndexFile> index;
  std::unique_ptr<TBlobFile> blob;
};

}  // namespace engine::testing
