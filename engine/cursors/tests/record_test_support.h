// A table of three indexed fields for the cursor tests: Key (integer,
// unique primary index), Name (string 20, case-insensitive index ByName
// with duplicates), Count (integer, descending index ByCount with
// duplicates) and, when asked, Notes (BLOB). Records are built and read
// through the cursor's field access.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/cursors/data_cursor.h"
#include "engine/foundation/errors/error_codes.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_session.h"
#include "engine/storage/data_table.h"
#include "engine/storage/tests/table_test_support.h"

namespace engine::testing {

// ASCII upper case, as keys of a case-insensitive index hold plain letters.
inline std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

inline std::vector<TFieldDefinition> ItemFields(bool blob) {
  std::vector<TFieldDefinition> fields = {Field("Key", 6), Field("Name", 1, 20), Field("Count", 6)};
  if (blob) fields.push_back(Field("Notes", 3, 0, 22));
  return LaidOut(std::move(fields));
}

// The unique primary index on field 1.
inline TIndexDefinition KeyIndex(const std::vector<TFieldDefinition>& fields) {
  TIndexDefinition primary;
  primary.SetFieldNumber(0, 1);
  primary.SetFieldCount(1);
  primary.SetUnique(true);
  primary.SetKeyLength(static_cast<uint16_t>(FieldKeySize(fields[0]) + 1));
  return primary;
}

// A secondary index with duplicates on field `field` alone, named "By" and
// the field's name; its keys carry the record number (4 bytes).
inline TIndexDefinition FieldIndex(const std::vector<TFieldDefinition>& fields, uint16_t field) {
  TIndexDefinition index;
  index.SetName("By" + fields[field - 1].Name());
  index.SetFieldNumber(0, field);
  index.SetFieldCount(1);
  index.SetKeyLength(static_cast<uint16_t>(FieldKeySize(fields[field - 1]) + 1 + 4));
  return index;
}

// Orders the first field of `index` descending, and the index with it.
inline TIndexDefinition Descending(TIndexDefinition index) {
  index.SetFieldDescending(0, true);
  index.SetDescending(true);
  return index;
}

inline TTableIndexes ItemIndexes(const std::vector<TFieldDefinition>& fields) {
  TTableIndexes indexes;
  indexes.Places[kPrimaryIndex] = KeyIndex(fields);
  TIndexDefinition by_name = FieldIndex(fields, 2);
  by_name.SetCaseInsensitive(true);
  indexes.Places[1] = by_name;
  indexes.Places[2] = Descending(FieldIndex(fields, 3));
  indexes.SecondaryCount = 2;
  indexes.Places[kTextIndex] = TIndexDefinition::TextIndex();
  return indexes;
}

inline void MakeItems(TDataDirectory& directory, const std::string& name, bool blob = false,
                      std::vector<TFieldDefinition> fields = {}) {
  if (fields.empty()) fields = ItemFields(blob);
  TDataTable& table = directory.CreateTable(name, false, fields, ItemIndexes(fields), {});
  directory.CloseTable(&table, false, false, false, false);
}

// A cursor on Items in `dir`, through a child process's own engine, in
// natural order.
inline std::unique_ptr<TDataCursor> OpenItemsIn(ChildEngine& engine, const std::string& dir) {
  TDataSession& session = engine->AddSession();
  TDataDirectory& directory = session.OpenDirectory("Halcrest", dir, false, false, false);
  auto cursor = std::make_unique<TDataCursor>(directory, false);
  cursor->SetTableName("Items");
  cursor->OpenCursor(false);
  return cursor;
}

// Verifies table `name` of `directory` (an exclusive cursor, report only):
// the findings it reports, its opening line aside; `sound` tells whether
// it passed.
inline std::vector<std::string> VerifyFindings(TDataDirectory& directory, const std::string& name, bool& sound) {
  std::vector<std::string> lines;
  TDataCursor cursor(directory, false);
  cursor.SetTableName(name);
  cursor.Exclusive = true;
  cursor.SetLogEvent(
      [](void* data, const std::string& text) {
        if (text.starts_with("Verification of table ")) return;
        static_cast<std::vector<std::string>*>(data)->push_back(text);
      },
      &lines);
  sound = cursor.RepairTable(true, false, false, false, false);
  return lines;
}

// The bytes of the file at `path` (none when it cannot be read), in one
// read of its size rather than a character at a time.
inline std::string FileContents(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : -1;
  if (size <= 0) return {};
  std::string bytes(static_cast<size_t>(size), '\0');
  in.seekg(0);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<size_t>(in.gcount()));
  return bytes;
}

// Every file of the folder `dir` but the lock file, by name: a state of a
// directory's tables to go back to (PutFolderFiles).
inline std::map<std::string, std::string> SaveFolderFiles(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().filename() == "duveze.lck") continue;
    files[entry.path().filename().string()] = FileContents(entry.path());
  }
  return files;
}

// The folder `dir` holding exactly `files` (the lock file aside).
inline void PutFolderFiles(const std::string& dir, const std::map<std::string, std::string>& files) {
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().filename() != "duveze.lck") std::filesystem::remove(entry.path());
  }
  for (const auto& [name, bytes] : files) {
    std::ofstream(std::filesystem::path(dir) / name, std::ios::binary) << bytes;
  }
}

// A new record of Items (defaults, then Key, Name and Count) for `cursor`.
inline std::vector<uint8_t> ItemRecord(TDataCursor& cursor, int32_t key, const std::string& name, int32_t count) {
  std::vector<uint8_t> record(cursor.RecordSize());
  cursor.InitNewRecord(record.data());
  cursor.SetFieldData(1, record.data(), &key, false);
  cursor.SetFieldData(2, record.data(), name.c_str(), false);
  cursor.SetFieldData(3, record.data(), &count, false);
  return record;
}

// Rows 1..rows appended to the Items table of `directory`: Key n, Name
// "name" + n % 3, Count 100 - n; in a transaction of their own (one
// commit, not one per row) unless the directory is in one already.
inline void AppendItemRows(TDataDirectory& directory, int32_t rows) {
  const bool own_transaction = !directory.InTransaction;
  const std::string tables[] = {"Items"};
  if (own_transaction) directory.StartTransaction(false, tables);
  {
    TDataCursor cursor(directory, false);
    cursor.SetTableName("Items");
    cursor.OpenCursor(false);
    for (int32_t key = 1; key <= rows; ++key) {
      auto record = ItemRecord(cursor, key, "name" + std::to_string(key % 3), 100 - key);
      cursor.AppendRecord(record.data());
    }
  }
  if (own_transaction) directory.Commit(false, true, false);
}

class CursorTest : public TableTest {
 protected:
  void SetUp() override {
    directory_ = &Open(engine_->AddSession());
    MakeItems(*directory_, "Items", blob_);
  }

  std::unique_ptr<TDataCursor> NewCursor(TDataDirectory* directory = nullptr) {
    auto cursor = std::make_unique<TDataCursor>(directory ? *directory : *directory_, false);
    cursor->SetTableName("Items");
    cursor->OpenCursor(false);
    return cursor;
  }

  static std::vector<uint8_t> Item(TDataCursor& cursor, int32_t key, const std::string& name, int32_t count) {
    return ItemRecord(cursor, key, name, count);
  }

  static int32_t IntField(TDataCursor& cursor, const std::vector<uint8_t>& record, uint16_t field) {
    bool null = true;
    int32_t value = 0;
    cursor.GetFieldData(field, record.data(), null, &value);
    return null ? INT32_MIN : value;
  }

  static std::string NameOf(TDataCursor& cursor, const std::vector<uint8_t>& record) {
    bool null = true;
    char text[21] = {};
    cursor.GetFieldData(2, record.data(), null, text);
    return null ? std::string() : std::string(text);
  }

  // The keys in the cursor's order, walked forward (or backward).
  static std::vector<int32_t> Walk(TDataCursor& cursor, bool forward = true) {
    std::vector<int32_t> keys;
    std::vector<uint8_t> record(cursor.RecordSize());
    if (forward) {
      cursor.SetToBegin();
      while (cursor.GetNextRecord(record.data()) == 0) keys.push_back(IntField(cursor, record, 1));
    } else {
      cursor.SetToEnd();
      while (cursor.GetPriorRecord(record.data()) == 0) keys.push_back(IntField(cursor, record, 1));
    }
    return keys;
  }

  bool blob_ = false;
  TDataDirectory* directory_ = nullptr;
};

}  // namespace engine::testing
