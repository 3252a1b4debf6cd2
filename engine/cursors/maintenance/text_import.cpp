// Delimited-text import: the file's lines appended as records.
//
// The file is read in pieces of 65528 bytes. Lines are parsed whole: a line
// that a piece cuts (a token reaching the piece's end) is parsed again from
// its start once the next piece is read behind it; the buffer grows for a
// line longer than a piece up to kMaxImportLine bytes, which holds the
// longest line export writes (1024 columns of 512 doubled quotes), and a
// longer line is an invalid token at its start.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/cursors/data_cursor.h"
#include "engine/cursors/maintenance/import_parser.h"
#include "engine/cursors/remote/remote_table_maintenance.h"
#include "engine/cursors/maintenance/text_transfer.h"
#include "engine/cursors/transfer_progress.h"
#include "engine/expressions/data_types.h"
#include "engine/expressions/value_conversion.h"
#include "engine/foundation/core/data_engine.h"
#include "engine/foundation/io/engine_file.h"
#include "engine/foundation/values/date_format.h"
#include "engine/foundation/values/date_text.h"
#include "engine/foundation/values/number_text.h"
#include "engine/storage/data_session.h"

namespace engine {

namespace {

constexpr size_t kImportPieceSize = 65528;

// One value of the file into cursor field `field` of `record`. False when
// the text does not convert.
bool StoreImportValue(TDataCursor& cursor, uint16_t field, uint8_t* record, const std::string& text,
                      const TTextTransferFormats& formats, std::vector<char>& scratch) {
  const TFieldDefinition& definition = cursor.GetFieldDesc(field).Definition;
  const TFieldDataType type = definition.DataType();
  if (type == kTypeBlob) {
    cursor.SetFieldData(field, record, nullptr, true);
    return true;
  }
  if (type == kTypeString) {
    cursor.SetFieldData(field, record, text.c_str(), false);
    return true;
  }
  // An empty value of another type is NULL.
  if (text.empty()) {
    cursor.SetFieldData(field, record, nullptr, true);
    return true;
  }
  const size_t size = std::max<size_t>({text.size() + 1, definition.PhysicalSize(), 64});
  scratch.assign(size, 0);
  std::memcpy(scratch.data(), text.data(), text.size());
  bool converted = false;
  switch (type) {
    case kTypeDate:
    case kTypeTime:
    case kTypeTimestamp:
      converted = formats.UsesEngineForm(type)
                      ? TextToDateTimeValue(scratch.data(), scratch.size(), type)
                      : ImportDateTimeText(scratch.data(), scratch.size(), type, formats.DateFormat,
                                           formats.TimeFormat);
      break;
    case kTypeFloat:
    case kTypeBcd:
      converted = ImportNumberText(scratch.data(), scratch.size(), type, definition.PhysicalDecimals(),
                                   formats.DecimalSeparator);
      break;
    default:
      converted = ConvertDataValue(kTypeString, static_cast<uint32_t>(text.size() + 1), 0, type,
                                   definition.PhysicalSize(), definition.PhysicalDecimals(), scratch.data(),
                                   static_cast<uint32_t>(scratch.size()));
      break;
  }
  if (!converted) return false;
  cursor.SetFieldData(field, record, scratch.data(), false);
  return true;
}

}  // namespace

void TDataCursor::ImportTable(std::string_view file_name, char delimiter, std::span<const TFieldDefinition> columns,
                              bool with_headers, std::string_view date_format, std::string_view time_format,
                              char decimal_separator) {
  TImportParser parser(this);
  parser.Delimiter = delimiter;
  parser.TableName = GetDisplayTableName();
  parser.DatabasePath = GetDatabasePath();
  if (!IsUsableTextDelimiter(delimiter)) parser.Error("Invalid delimiter");
  if (!opened_ || !table_) Raise(DUVEZE_TABLEOPEN);
  if (IsRemote()) {
    return RemoteTransferText(*this, true, file_name, delimiter, columns, with_headers, date_format, time_format,
                              decimal_separator);
  }
  if (ReadOnly) Raise(DUVEZE_OSEACCES);
  // Caller's columns: cursor fields by name (9985 for an unknown one).
  std::vector<uint16_t> fields;
  for (const TFieldDefinition& column : columns) fields.push_back(FieldDescByName(column.Name()).Number);
  if (fields.empty() && !with_headers) parser.Error("No fields specified");
  const TTextTransferFormats formats{std::string(date_format), std::string(time_format), decimal_separator};

  TDataEngine& engine = GetSession().Engine();
  TEngineFile file(engine);
  file.FileName = std::string(file_name);
  file.ReadOnly = true;
  file.Open();
  const int64_t file_size = file.GetSize();
  TTransferProgress progress(*this);

  std::vector<uint8_t> record(record_size_);
  std::vector<char> scratch;
  std::vector<std::string> header_names;
  std::string buffer;
  int64_t read_at = 0;
  bool header_line = with_headers;

  auto read_piece = [&]() {
    const int64_t left = file_size - read_at;
    const size_t count = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(kImportPieceSize)));
    const size_t old = buffer.size();
    buffer.resize(old + count);
    if (count > 0) file.ReadAt(read_at, buffer.data() + old, static_cast<int32_t>(count));
    read_at += static_cast<int64_t>(count);
    progress.Report(static_cast<uint64_t>(read_at), static_cast<uint64_t>(file_size));
  };

  read_piece();
  parser.Reset(buffer, read_at >= file_size);
  for (;;) {
    // One line: its values into a new record.
    InitNewRecord(record.data());
    header_names.clear();
    size_t column = 0;
    bool empty = true;
    bool end_of_text = false;
    bool incomplete = false;
    for (;;) {
      parser.NextToken();
      if (parser.Incomplete()) {
        incomplete = true;
        break;
      }
      const uint8_t kind = parser.TokenKind();
      if (kind == TImportParser::kPlainValue || kind == TImportParser::kSingleQuoted ||
          kind == TImportParser::kDoubleQuoted) {
        empty = false;
        if (header_line) {
          header_names.push_back(parser.TokenText());
          continue;
        }
        if (column >= fields.size()) parser.Error("Invalid number of fields");
        if (!StoreImportValue(*this, fields[column], record.data(), parser.TokenText(), formats, scratch)) {
          parser.InvalidToken();
        }
      } else if (kind == static_cast<uint8_t>(delimiter)) {
        empty = false;
        ++column;
      } else if (kind == TImportParser::kCarriageReturn) {
        parser.NextToken();
        if (parser.Incomplete()) {
          incomplete = true;
          break;
        }
        if (!parser.TokenIs(TImportParser::kLineFeed)) parser.Expected('\n');
        break;
      } else if (kind == TImportParser::kLineFeed) {
        break;
      } else if (kind == TImportParser::kEndOfText) {
        end_of_text = true;
        break;
      } else {
        parser.InvalidToken();
      }
    }
    if (incomplete) {
      // Read on behind the cut line and parse it again from its start.
      buffer.erase(0, parser.RecordStart());
      if (buffer.size() + kImportPieceSize > kMaxImportLine) {
        parser.Continue(buffer, true);
        parser.NextToken();
        parser.InvalidToken();
      }
      read_piece();
      parser.Continue(buffer, read_at >= file_size);
      continue;
    }
    if (!empty) {
      if (header_line) {
        if (fields.empty()) {
          for (const std::string& name : header_names) fields.push_back(FieldDescByName(name).Number);
        }
      } else {
        AppendRecord(record.data());
      }
    } else if (header_line) {
      parser.Error("No fields specified");
    }
    header_line = false;
    if (end_of_text) break;
    parser.NewLine();
  }
  file.Close();
  progress.Finish();
}

}  // namespace engine
