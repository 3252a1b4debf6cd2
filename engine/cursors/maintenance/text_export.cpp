// Delimited-text export: the visible records as lines of a text file.
//
// The lines go into a new file beside the target, staged in 65528-byte
// pieces; the complete file is flushed and then replaces the target in one
// step (TDataEngine::ReplaceFile). Any failure removes the new file and
// leaves the target as it was.
//
// What import reads back: a string value is always written in double
// quotes (doubled inside); any other value whose text holds the delimiter,
// a quote, CR or LF, or starts with a blank, is quoted the same way.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "engine/cursors/data_cursor.h"
#include "engine/cursors/remote/remote_table_maintenance.h"
#include "engine/cursors/maintenance/text_transfer.h"
#include "engine/cursors/transfer_progress.h"
#include "engine/expressions/data_types.h"
#include "engine/expressions/value_conversion.h"
#include "engine/foundation/core/data_engine.h"
#include "engine/foundation/errors/diagnostic_hook.h"
#include "engine/foundation/io/engine_file.h"
#include "engine/foundation/values/date_format.h"
#include "engine/foundation/values/date_text.h"
#include "engine/foundation/values/number_text.h"
#include "engine/storage/data_session.h"
#include "platform/byte_order.h"
#include "platform/file.h"

namespace engine {

namespace {

constexpr size_t kExportStagingSize = 65528;
// Texts of values other than strings hold at most 512 characters.
constexpr size_t kExportValueSize = 513;

void AppendQuoted(std::string& line, const char* text, size_t length) {
  line += '"';
  for (size_t i = 0; i < length; ++i) {
    if (text[i] == '"') line += '"';
    line += text[i];
  }
  line += '"';
}

// A text other than a string value, quoted when import would misread it.
void AppendPlain(std::string& line, const char* text, size_t length, char delimiter) {
  bool quote = length > 0 && text[0] == ' ';
  for (size_t i = 0; i < length && !quote; ++i) {
    const char c = text[i];
    quote = c == delimiter || c == '"' || c == '\'' || c == '\r' || c == '\n';
  }
  if (quote) {
    AppendQuoted(line, text, length);
  } else {
    line.append(text, length);
  }
}

// A time of day in the engine's form, with the seconds and milliseconds
// always written when there are milliseconds: the shorter engine form
// leaves them out when the seconds are 0, which would lose them.
void AppendEngineTime(std::string& text, uint32_t milliseconds) {
  char buffer[32];
  const uint32_t ms = milliseconds % 1000;
  const int length = ms != 0 ? std::snprintf(buffer, sizeof buffer, "%02u:%02u:%02u.%03u", milliseconds / 3600000,
                                             milliseconds / 60000 % 60, milliseconds / 1000 % 60, ms)
                             : std::snprintf(buffer, sizeof buffer, "%02u:%02u:%02u", milliseconds / 3600000,
                                             milliseconds / 60000 % 60, milliseconds / 1000 % 60);
  text.append(buffer, static_cast<size_t>(length));
}

// Dates, times and timestamps in the engine's forms, without loss.
bool EngineDateTimeText(TFieldDataType type, const char* stored, std::vector<char>& value) {
  std::string text;
  uint32_t day = 0;
  uint32_t milliseconds = 0;
  if (type == kTypeTime) {
    milliseconds = platform::LoadLE32(stored);
    if (milliseconds >= 86'400'000u) return false;
  } else if (type == kTypeDate) {
    day = platform::LoadLE32(stored);
  } else {
    const double stamp = platform::LoadLEDouble(stored);
    if (!(stamp >= 0 && stamp < 1e16)) return false;
    const double rounded = std::round(stamp);
    day = static_cast<uint32_t>(rounded / 86'400'000.0);
    milliseconds = static_cast<uint32_t>(rounded - static_cast<double>(day) * 86'400'000.0);
  }
  if (type != kTypeTime) {
    char date[kExportValueSize] = {};
    platform::StoreLE32(date, day);
    if (!ConvertDataValue(kTypeDate, 4, 0, kTypeString, sizeof date, 0, date, sizeof date)) return false;
    text = date;
    if (type == kTypeTimestamp) text += ' ';
  }
  if (type != kTypeDate) AppendEngineTime(text, milliseconds);
  if (text.size() >= value.size()) return false;
  std::memcpy(value.data(), text.c_str(), text.size() + 1);
  return true;
}

// The text of one value of `record`; false when it cannot be written.
bool AppendExportValue(TDataCursor& cursor, uint16_t field, const uint8_t* record,
                       const TTextTransferFormats& formats, char delimiter, std::vector<char>& value,
                       std::string& line) {
  const TFieldDefinition& definition = cursor.GetFieldDesc(field).Definition;
  const TFieldDataType type = definition.DataType();
  if (type == kTypeBlob) return true;
  value.assign(std::max<size_t>(definition.PhysicalSize() + size_t{1}, kExportValueSize), 0);
  bool null = true;
  cursor.GetFieldData(field, record, null, value.data());
  if (null) return true;
  if (type == kTypeString) {
    AppendQuoted(line, value.data(), strnlen(value.data(), definition.PhysicalSize()));
    return true;
  }
  bool converted = false;
  switch (type) {
    case kTypeDate:
    case kTypeTime:
    case kTypeTimestamp:
      if (formats.UsesEngineForm(type)) {
        const std::vector<char> stored(value.begin(), value.begin() + 8);
        converted = EngineDateTimeText(type, stored.data(), value);
      } else {
        converted =
            ExportDateTimeText(value.data(), value.size(), type, formats.DateFormat, formats.TimeFormat);
      }
      break;
    case kTypeFloat:
    case kTypeBcd:
      converted = ExportNumberText(value.data(), value.size(), type, formats.DecimalSeparator);
      break;
    default:
      converted = ConvertDataValue(type, definition.PhysicalSize(), definition.PhysicalDecimals(), kTypeString,
                                   static_cast<uint32_t>(kExportValueSize), 0, value.data(),
                                   static_cast<uint32_t>(value.size()));
      break;
  }
  if (!converted) return false;
  AppendPlain(line, value.data(), strnlen(value.data(), kExportValueSize - 1), delimiter);
  return true;
}

}  // namespace

void TDataCursor::ExportTable(std::string_view file_name, char delimiter, std::span<const TFieldDefinition> columns,
                              bool with_headers, std::string_view date_format, std::string_view time_format,
                              char decimal_separator) {
  if (!IsUsableTextDelimiter(delimiter)) RaiseError(DUVEZE_EXPORTERROR, "Invalid delimiter for export data");
  if (columns.empty()) RaiseError(DUVEZE_EXPORTERROR, "No fields specified for export data");
  if (!opened_ || !table_) Raise(DUVEZE_TABLEOPEN);
  if (IsRemote()) {
    return RemoteTransferText(*this, false, file_name, delimiter, columns, with_headers, date_format, time_format,
                              decimal_separator);
  }
  std::vector<uint16_t> fields;
  for (const TFieldDefinition& column : columns) fields.push_back(FieldDescByName(column.Name()).Number);
  const TTextTransferFormats formats{std::string(date_format), std::string(time_format), decimal_separator};

  TDataEngine& engine = GetSession().Engine();
  const std::string target(file_name);
  std::string folder = platform::FolderOf(target);
  if (folder == ".") folder.clear();
  TEngineFile file(engine);
  bool created = false;
  try {
    file.CreateUniqueFile(folder, ".tmp");
    created = true;
    int64_t written = 0;
    std::string staging;
    staging.reserve(kExportStagingSize);
    std::string line;
    auto emit = [&]() {
      line += "\r\n";
      if (staging.size() + line.size() > kExportStagingSize && !staging.empty()) {
        file.WriteAt(written, staging.data(), static_cast<int32_t>(staging.size()));
        written += static_cast<int64_t>(staging.size());
        staging.clear();
      }
      if (line.size() > kExportStagingSize) {
        file.WriteAt(written, line.data(), static_cast<int32_t>(line.size()));
        written += static_cast<int64_t>(line.size());
      } else {
        staging += line;
      }
      line.clear();
    };
    if (with_headers) {
      for (size_t n = 0; n < fields.size(); ++n) {
        if (n > 0) line += delimiter;
        const std::string name = GetFieldDesc(fields[n]).Definition.Name();
        AppendPlain(line, name.data(), name.size(), delimiter);
      }
      emit();
    }
    TTransferProgress progress(*this);
    const uint32_t total = GetRecordCount();
    uint32_t done = 0;
    std::vector<uint8_t> record(record_size_);
    std::vector<char> value;
    TReadLockHold hold(*this);
    SetToBegin();
    while (GetNextRecord(record.data()) == 0) {
      for (size_t n = 0; n < fields.size(); ++n) {
        if (n > 0) line += delimiter;
        if (!AppendExportValue(*this, fields[n], record.data(), formats, delimiter, value, line)) {
          RaiseError(DUVEZE_EXPORTERROR, "Error exporting data value");
        }
      }
      emit();
      progress.Report(++done, total);
    }
    if (!staging.empty()) file.WriteAt(written, staging.data(), static_cast<int32_t>(staging.size()));
    file.Flush();
    file.Close();
    const int32_t result = engine.ReplaceFile(file.FileName, false, target);
    if (result < 0) engine.RaiseError(static_cast<TEngineErrorCode>(-result), {.TableName = target});
    progress.Finish();
  } catch (...) {
    try {
      file.Close();
      if (created) engine.DeleteFile(file.FileName, false);
    } catch (const std::exception& error) {
      ReportSwallowedException(error.what());
    }
    throw;
  }
}

}  // namespace engine
