// Fuzz target: a table definition as the server reads it from a client's
// create request (ReadTableAttributes, ReadTableLayout), and the table
// creation it feeds. Inputs are REQUEST_CREATETABLE frames made by the
// client's writer from a small random definition; decoding reads them back
// and, when they were read whole, creates the table in a folder made once
// per process (the engine's checks refuse what no table could have) and
// deletes it again.
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "engine/cursors/data_cursor.h"
#include "engine/cursors/remote/remote_table_definition.h"
#include "engine/cursors/table_definition.h"
#include "engine/foundation/core/data_engine.h"
#include "engine/foundation/errors/engine_error.h"
#include "engine/foundation/wire/frame.h"
#include "engine/fuzz/frame_input.h"
#include "engine/fuzz/fuzz_folder.h"
#include "engine/fuzz/fuzz_target.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_session.h"

namespace engine::fuzz {

namespace {

// The folder the definitions' tables are created in.
class DefinitionFolder {
 public:
  static DefinitionFolder& Get() {
    if (!running_) running_ = std::make_unique<DefinitionFolder>();
    return *running_;
  }
  static void End() { running_.reset(); }

  TDataEngine& Engine() { return folder_.Engine(); }
  TDataDirectory& Directory() { return folder_.Directory(); }

 private:
  static inline std::unique_ptr<DefinitionFolder> running_;

  TFuzzFolder folder_{"qvd_fuzz_tables_"};
};

}  // namespace

Bytes MakeTableDefinition(std::mt19937& random) {
  DefinitionFolder& folder = DefinitionFolder::Get();
  TTableDefinition definition;
  // Integers, strings, floats, BLOBs and dates; a string's declared size.
  constexpr TFieldDataType kTypes[] = {6, 1, 7, 3, 2};
  const uint16_t fields = static_cast<uint16_t>(1 + random() % 6);
  for (uint16_t n = 1; n <= fields; ++n) {
    TFieldDefinition& field = definition.Fields.emplace_back();
    field.SetName("F" + std::to_string(n));
    field.SetDataType(kTypes[random() % std::size(kTypes)]);
    if (field.DataType() == 1) field.SetDeclaredSize(static_cast<uint16_t>(1 + random() % 40));
    field.SetNumber(n);
  }
  if (random() % 2 == 0) {
    TIndexDefinition& primary = definition.Indexes.Places[kPrimaryIndex];
    primary.SetFieldNumber(0, 1);
    primary.SetFieldCount(1);
    primary.SetUnique(true);
    primary.SetKeyLength(static_cast<uint16_t>(random() % 64));
  }
  definition.Indexes.SecondaryCount = static_cast<uint8_t>(random() % 3);
  for (uint8_t n = 1; n <= definition.Indexes.SecondaryCount; ++n) {
    TIndexDefinition& index = definition.Indexes.Places[n];
    index.SetName("I" + std::to_string(n));
    index.SetFieldNumber(0, static_cast<uint16_t>(1 + random() % fields));
    index.SetFieldCount(1);
    index.SetKeyLength(static_cast<uint16_t>(random() % 64));
  }
  definition.Indexes.Places[kTextIndex] = TIndexDefinition::TextIndex();
  if (random() % 3 == 0) definition.StopWords = std::vector<std::string>{"a", "the"};
  definition.Description = "fuzz";
  definition.IndexPageSize = random() % 2 ? 4096 : static_cast<uint32_t>(random() % 20000);
  TFrame frame(folder.Engine());
  frame.Begin(REQUEST_CREATETABLE);
  WriteTableAttributes(frame, definition);
  frame.WriteBool(true);
  WriteTableLayout(frame, definition);
  return FinishedFrameBytes(frame);
}

void DecodeTableDefinition(const Bytes& input) {
  DefinitionFolder& folder = DefinitionFolder::Get();
  TFrame frame(folder.Engine());
  if (!LoadDecodedFrame(frame, input)) return;
  TTableDefinition definition;
  ReadTableAttributes(frame, definition);
  const bool overwrite = frame.ReadBool();
  ReadTableLayout(frame, definition);
  frame.CheckEnd();
  TDataCursor cursor(folder.Directory(), false);
  cursor.SetTableName("T");
  cursor.Exclusive = true;
  cursor.CreateTable(definition, overwrite);
  cursor.DeleteTable();
}

void StopTableDefinition() { DefinitionFolder::End(); }

}  // namespace engine::fuzz
