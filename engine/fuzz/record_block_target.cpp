// Fuzz target: the field values of a record block's add or update as the
// server reads them from a client's request (ReadBlockFieldValues), and the
// add they feed. Inputs are REQUEST_ADDRECORDBLOCK frames holding the
// values of one record of a table of four fields (an integer key, a string
// of 20, an integer and a BLOB), made by the client's writer; decoding
// reads them against a cursor on that table and, when they were read
// whole, adds the record and deletes it again, so the table stays empty.
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "engine/cursors/data_cursor.h"
#include "engine/cursors/remote/remote_record_blocks.h"
#include "engine/cursors/table_definition.h"
#include "engine/foundation/core/data_engine.h"
#include "engine/foundation/wire/frame.h"
#include "engine/fuzz/frame_input.h"
#include "engine/fuzz/fuzz_folder.h"
#include "engine/fuzz/fuzz_target.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_session.h"

namespace engine::fuzz {

namespace {

TFieldDefinition BlockField(const char* name, TFieldDataType type, uint16_t declared, uint16_t number) {
  TFieldDefinition field;
  field.SetName(name);
  field.SetDataType(type);
  field.SetDeclaredSize(declared);
  field.SetNumber(number);
  return field;
}

// A folder with an exclusive cursor on its empty table Items.
class BlockTable {
 public:
  BlockTable() {
    TTableDefinition definition;
    definition.Fields = {BlockField("Key", 6, 0, 1), BlockField("Name", 1, 20, 2), BlockField("Count", 6, 0, 3),
                         BlockField("Notes", 3, 0, 4)};
    cursor_ = std::make_unique<TDataCursor>(folder_.Directory(), false);
    cursor_->SetTableName("Items");
    cursor_->Exclusive = true;
    cursor_->CreateTable(definition, true);
    cursor_->OpenCursor(false);
  }

  static BlockTable& Get() {
    if (!running_) running_ = std::make_unique<BlockTable>();
    return *running_;
  }
  static void End() { running_.reset(); }

  TDataEngine& Engine() { return folder_.Engine(); }
  TDataCursor& Cursor() { return *cursor_; }

 private:
  static inline std::unique_ptr<BlockTable> running_;

  TFuzzFolder folder_{"qvd_fuzz_blocks_"};
  std::unique_ptr<TDataCursor> cursor_;
};

}  // namespace

Bytes MakeRecordBlockValues(std::mt19937& random) {
  BlockTable& table = BlockTable::Get();
  TDataCursor& cursor = table.Cursor();
  const int32_t key = static_cast<int32_t>(random() % 1000);
  const int32_t count = static_cast<int32_t>(random());
  Bytes name(cursor.GetFieldDesc(2).Definition.PhysicalSize(), 0);
  for (size_t i = 0, length = random() % name.size(); i < length; ++i)
    name[i] = static_cast<uint8_t>('a' + random() % 26);
  Bytes notes(random() % (random() % 4 == 0 ? 3000 : 40));
  for (auto& byte : notes) byte = static_cast<uint8_t>(random());
  const TDataCursor::TBlockFieldValue values[] = {
      {false, {reinterpret_cast<const uint8_t*>(&key), sizeof key}},
      {random() % 5 == 0, name},
      {random() % 5 == 0, {reinterpret_cast<const uint8_t*>(&count), sizeof count}},
      {random() % 3 == 0, notes},
  };
  TFrame frame(table.Engine());
  frame.Begin(REQUEST_ADDRECORDBLOCK);
  WriteBlockFieldValues(frame, cursor, values);
  return FinishedFrameBytes(frame);
}

void DecodeRecordBlockValues(const Bytes& input) {
  BlockTable& table = BlockTable::Get();
  TDataCursor& cursor = table.Cursor();
  TFrame frame(table.Engine());
  if (!LoadDecodedFrame(frame, input)) return;
  TBlockFieldBuffers values;
  ReadBlockFieldValues(frame, cursor, values);
  Bytes record(cursor.RecordSize());
  Bytes bookmark(cursor.BookmarkLength());
  if (cursor.AddRecordBlock(values.Values, record.data(), bookmark.data()) != 1) return;
  if (cursor.DeleteRecordBlock(1, record.data(), bookmark.data()) != 1) {
    throw std::logic_error("a record just added could not be deleted");
  }
}

void StopRecordBlockValues() { BlockTable::End(); }

}  // namespace engine::fuzz
