/*
 * Moves a table definition into a frame and back out value by value, with nothing in the bytes to
 * name a value, so each reader must take exactly what its writer put in and in the same order. A
 * new value therefore has to be added to both functions of a pair at the same place. The layout
 * reader tests its two counts before using them to size or index anything, while the attribute
 * reader passes its stop-word count on together with a limit.
 */
#include "engine/cursors/remote/remote_table_definition.h"

#include <limits>
#include <string>
#include <vector>

#include "engine/foundation/errors/engine_error.h"
#include "engine/foundation/errors/error_codes.h"
#include "engine/foundation/text/char_set.h"
#include "engine/foundation/wire/frame.h"
#include "engine/foundation/wire/name_list.h"
#include "engine/storage/data_file_header.h"

namespace engine {

namespace {

// Takes the place of a count, so that an absent list can be told from an empty one, which has
// count 0.
constexpr uint32_t kDefaultStopWords = std::numeric_limits<uint32_t>::max();

}  // namespace

void WriteTableAttributes(TFrame& frame, const TTableDefinition& definition) {
  frame.WriteU32(definition.LocaleID);
  frame.WriteU16(definition.UserMajorVersion);
  frame.WriteU16(definition.UserMinorVersion);
  frame.WriteBool(definition.Encrypted);
  frame.WriteString(definition.Password);
  frame.WriteString(definition.Description);
  frame.WriteU32(definition.IndexPageSize);
  frame.WriteU32(definition.BlobBlockSize);
  frame.WriteU32(definition.LastAutoInc);
  if (!definition.StopWords) {
    frame.WriteU32(kDefaultStopWords);
  } else {
    WriteNameList(frame, *definition.StopWords);
  }
  frame.WriteString(CharSetToStr(definition.SpaceChars));
  frame.WriteString(CharSetToStr(definition.IncludeChars));
}

void ReadTableAttributes(TFrame& frame, TTableDefinition& definition) {
  definition.LocaleID = frame.ReadU32();
  definition.UserMajorVersion = frame.ReadU16();
  definition.UserMinorVersion = frame.ReadU16();
  definition.Encrypted = frame.ReadBool();
  definition.Password = frame.ReadString();
  definition.Description = frame.ReadString();
  definition.IndexPageSize = frame.ReadU32();
  definition.BlobBlockSize = frame.ReadU32();
  definition.LastAutoInc = frame.ReadU32();
  // The count is read here rather than by the name-list reader because the marker has to be
  // recognised before it is taken for a number of names.
  const uint32_t count = frame.ReadU32();
  if (count == kDefaultStopWords) {
    definition.StopWords.reset();
  } else {
    definition.StopWords = ReadNames(frame, count, kMaxStopWords);
  }
  definition.SpaceChars = StrToCharSet(frame.ReadString());
  definition.IncludeChars = StrToCharSet(frame.ReadString());
}

void WriteTableLayout(TFrame& frame, const TTableDefinition& definition) {
  frame.WriteU16(static_cast<uint16_t>(definition.Fields.size()));
  for (const TFieldDefinition& field : definition.Fields) frame.WriteParam(field.Bytes);
  const uint8_t secondary = definition.Indexes.SecondaryCount;
  frame.WriteU8(secondary);
  // The bound is inclusive because slot 0 is sent besides the secondary ones: with a count of 2,
  // slots 0, 1 and 2 go out, then the text index, four definitions in all.
  for (uint8_t n = 0; n <= secondary; ++n) frame.WriteParam(definition.Indexes.Places[n].Bytes);
  frame.WriteParam(definition.Indexes.Places[kTextIndex].Bytes);
}

void ReadTableLayout(TFrame& frame, TTableDefinition& definition) {
  const uint16_t count = frame.ReadU16();
  if (count == 0 || count > kMaxTableFields) RaiseDUVEZEEngineError(DUVEZE_FLDLIMIT);
  // Each definition is a parameter of its own (u32 length, then the bytes):
  // a count the frame cannot hold allocates nothing.
  if (size_t{count} * (sizeof(uint32_t) + kFieldDefinitionSize) > frame.Remaining()) {
    // With 768-byte definitions, 10 fields need 10 * (4 + 768) = 7720 bytes still unread in the
    // frame.
    RaiseDUVEZEEngineError(DUVEZE_UNCOMPRESS);
  }
  definition.Fields.assign(count, TFieldDefinition{});
  for (TFieldDefinition& field : definition.Fields) frame.ReadFixed(field.Bytes.data(), field.Bytes.size());
  const uint8_t secondary = frame.ReadU8();
  // The count indexes Places below, so it is tested first. Fields has already been replaced here,
  // so after this error the definition is a mix of old and new.
  if (secondary > kMaxSecondaryIndexes) RaiseDUVEZEEngineError(DUVEZE_INDEXLIMIT);
  // Clears the slots that the frame does not carry, so no index of an earlier definition survives
  // above the new count.
  definition.Indexes = {};
  definition.Indexes.SecondaryCount = secondary;
  for (uint8_t n = 0; n <= secondary; ++n) {
    TIndexDefinition& index = definition.Indexes.Places[n];
    frame.ReadFixed(index.Bytes.data(), index.Bytes.size());
  }
  TIndexDefinition& text = definition.Indexes.Places[kTextIndex];
  frame.ReadFixed(text.Bytes.data(), text.Bytes.size());
}

}  // namespace engine
