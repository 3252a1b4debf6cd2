// The table of the verify and repair tests: Rep, with Key (integer, unique
// primary index), Name (string 20, index ByName, full-text indexed), Seq
// (autoincrement) and Notes (memo, full-text indexed, stored compressed at
// the level NotesCompression gives, 0 = plain) over eight rows whose notes
// span one to several BLOB blocks when plain; row 4 is deleted, so the data
// file holds one deleted record. Runs of RepairTable collect their log lines,
// and Rows reads every active row with its note.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/cursors/data_cursor.h"
#include "engine/cursors/tests/record_test_support.h"
#include "engine/storage/blob_buffer.h"

namespace engine::testing {

constexpr uint16_t kRepKey = 1;
constexpr uint16_t kRepName = 2;
constexpr uint16_t kRepSeq = 3;
constexpr uint16_t kRepNotes = 4;
constexpr int kRepRows = 8;

struct RunResult {
  bool sound = false;
  std::vector<std::string> lines;  // without the started and completed lines
};

inline std::vector<char> LoadBytes(const std::string& path) {
  const std::string bytes = FileContents(path);
  return {bytes.begin(), bytes.end()};
}

inline void SaveBytes(const std::string& path, const std::vector<char>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The note of row k: k x 300 + 40 bytes of words, so that rows span one to
// several BLOB blocks.
inline std::string NoteOf(int k) {
  std::string text;
  static const char* const kWords[] = {"amber ", "birch ", "cedar ", "delta ", "ember ", "fjord "};
  while (text.size() < static_cast<size_t>(k) * 300 + 40) text += kWords[(text.size() + static_cast<size_t>(k)) % 6];
  return text;
}

class TableRepairTest : public TableTest {
 protected:
  void SetUp() override {
    directory_ = &Open(engine_->AddSession());
    TTableDefinition definition;
    definition.Fields = {Field("Key", 6), Field("Name", 1, 20), Field("Seq", 6, 0, 29), Field("Notes", 3, 0, 22)};
    for (size_t i = 0; i < definition.Fields.size(); ++i) {
      definition.Fields[i].SetNumber(static_cast<uint16_t>(i + 1));
    }
    definition.Fields[kRepNotes - 1].SetBlobCompression(NotesCompression());
    definition.Indexes.Places[kPrimaryIndex].SetFieldNumber(0, kRepKey);
    definition.Indexes.Places[kPrimaryIndex].SetUnique(true);
    definition.Indexes.Places[1].SetName("ByName");
    definition.Indexes.Places[1].SetFieldNumber(0, kRepName);
    definition.Indexes.SecondaryCount = 1;
    definition.Indexes.Places[kTextIndex].SetFieldNumber(0, kRepName);
    definition.Indexes.Places[kTextIndex].SetFieldNumber(1, kRepNotes);
    auto maker = std::make_unique<TDataCursor>(*directory_, false);
    maker->SetTableName("Rep");
    maker->Exclusive = true;
    maker->CreateTable(definition, false);
    auto cursor = OpenRep(false);
    for (int k = 1; k <= kRepRows; ++k) Append(*cursor, k);
    // Row 4 goes: one deleted record in the file.
    std::vector<uint8_t> record(cursor->RecordSize());
    cursor->SetIndexNumber(kPrimaryIndex);
    cursor->SetToBegin();
    while (cursor->GetNextRecord(record.data()) == 0) {
      if (IntOf(*cursor, record, kRepKey) == 4) {
        cursor->DeleteRecord(record.data());
        break;
      }
    }
  }

  virtual uint8_t NotesCompression() const { return 0; }

  std::unique_ptr<TDataCursor> OpenRep(bool exclusive) {
    auto cursor = std::make_unique<TDataCursor>(*directory_, false);
    cursor->SetTableName("Rep");
    cursor->Exclusive = exclusive;
    cursor->OpenCursor(false);
    return cursor;
  }

  static int32_t IntOf(TDataCursor& cursor, const std::vector<uint8_t>& record, uint16_t field) {
    bool null = true;
    int32_t value = 0;
    cursor.GetFieldData(field, record.data(), null, &value);
    return null ? INT32_MIN : value;
  }

  static void Append(TDataCursor& cursor, int k) {
    std::vector<uint8_t> record(cursor.RecordSize());
    cursor.InitNewRecord(record.data());
    cursor.SetFieldData(kRepKey, record.data(), &k, false);
    const std::string name = std::string("name") + static_cast<char>('a' + k % 26);
    cursor.SetFieldData(kRepName, record.data(), name.c_str(), false);
    const std::string note = NoteOf(k);
    cursor.OpenBlob(kRepNotes, record.data(), false, kBlobOpenWrite, false);
    cursor.PutBlob(kRepNotes, record.data(), 0, static_cast<uint32_t>(note.size()), note.data());
    cursor.AppendRecord(record.data());
  }

  RunResult Run(bool verify_only, bool force = false) {
    RunResult run;
    TDataCursor cursor(*directory_, false);
    cursor.SetTableName("Rep");
    cursor.Exclusive = true;
    cursor.SetLogEvent(
        [](void* data, const std::string& text) {
          if (text.starts_with("Verification of table Rep ") || text.starts_with("Repair of table Rep ")) return;
          static_cast<std::vector<std::string>*>(data)->push_back(text);
        },
        &run.lines);
    run.sound = cursor.RepairTable(verify_only, false, false, false, force);
    return run;
  }

  std::vector<std::string> Paths() const { return {PathOf("Rep.dat"), PathOf("Rep.idx"), PathOf("Rep.blb")}; }
  // The bytes of the three files (Paths), and the three written back.
  std::vector<std::vector<char>> LoadFiles() const {
    std::vector<std::vector<char>> files;
    for (const std::string& path : Paths()) files.push_back(LoadBytes(path));
    return files;
  }
  void SaveFiles(const std::vector<std::vector<char>>& files) const {
    for (size_t i = 0; i < files.size(); ++i) SaveBytes(Paths()[i], files[i]);
  }
  // The backups a repair (or an open keeping an unreadable index file)
  // left: never overwritten, they go before a case that makes new ones.
  void RemoveBackups() const {
    for (const char* backup : {"Rep.dbk", "Rep.ibk", "Rep.bbk"}) std::remove(PathOf(backup).c_str());
  }

  // The keys and notes of the active rows, in primary-index order.
  std::map<int32_t, std::string> Rows() {
    std::map<int32_t, std::string> rows;
    auto cursor = OpenRep(false);
    std::vector<uint8_t> record(cursor->RecordSize());
    cursor->SetIndexNumber(kPrimaryIndex);
    cursor->SetToBegin();
    while (cursor->GetNextRecord(record.data()) == 0) {
      cursor->OpenBlob(kRepNotes, record.data(), false, 0, false);
      std::string note(cursor->GetBlobSize(kRepNotes, record.data()), '\0');
      cursor->GetBlob(kRepNotes, record.data(), 0, static_cast<uint32_t>(note.size()), note.data());
      cursor->FreeBlob(kRepNotes, record.data(), false);
      rows[IntOf(*cursor, record, kRepKey)] = note;
    }
    return rows;
  }

  TDataDirectory* directory_ = nullptr;
};

}  // namespace engine::testing
