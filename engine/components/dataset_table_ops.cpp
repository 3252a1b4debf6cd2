// Table operations of TDUVEZEDataSet: import, export and table streams
// through the cursor.
#include <string>
#include <vector>

#include "engine/components/duveze_dataset.h"

namespace engine::components {

namespace cl = platform::classlib;

// Runs the operation on the open cursor, opening the dataset for it if needed. A dataset that was
// closed before is closed again on success and on failure alike.
void TDUVEZEDataSet::RunTableOperation(const TTableProgressEvent& event, bool reopen,
                                       const std::function<void(engine::TDataCursor&)>& operation) {
  const bool was_active = Active();
  if (!was_active) Open();
  CheckBrowseMode();
  engine::TDataCursor* c = Handle();
  // The callback captures nothing, so it reaches the dataset and the event through this struct.
  // The struct lives in this stack frame, which is why the saved hook must be put back on every
  // way out.
  struct Hook {
    TDUVEZEDataSet* self;
    const TTableProgressEvent* event;
  } hook{this, &event};
  const auto saved = c->Hooks.Progress;
  if (event) {
    c->Hooks.Progress.Routine = [](void* data, uint8_t percent) {
      auto* h = static_cast<Hook*>(data);
      (*h->event)(h->self, percent);
    };
    c->Hooks.Progress.Data = &hook;
  }
  try {
    operation(*c);
  } catch (...) {
    c->Hooks.Progress = saved;
    if (!was_active) Close();
    throw;
  }
  c->Hooks.Progress = saved;
  if (!was_active) {
    Close();
  } else if (reopen) {
    // Asked for by the operations that replace or add table data, so the open dataset reads the
    // table anew.
    Close();
    Open();
  }
}

// Returns the columns in the order of the names given, or the whole table in field order when none
// are given; field numbers start at 1.
std::vector<engine::TFieldDefinition> TDUVEZEDataSet::TableColumns(const std::vector<std::string>& names,
                                                                   bool only_known) {
  engine::TDataCursor* c = Handle();
  std::vector<engine::TFieldDefinition> columns;
  if (names.empty()) {
    for (uint16_t n = 1; n <= c->FieldCount(); ++n) columns.push_back(c->GetFieldDesc(n).Definition);
    return columns;
  }
  for (const std::string& name : names) {
    // Import passes only_known and skips names the table lacks, while export raises on the first
    // one.
    if (!c->HasField(name)) {
      if (only_known) continue;
      cl::DatabaseErrorFmt("Field '%s' not found", {name}, this);
    }
    columns.push_back(c->FieldDescByName(name).Definition);
  }
  return columns;
}

void TDUVEZEDataSet::ImportTable(const std::string& file_name, char delimiter, const std::vector<std::string>& fields,
                                 bool with_headers, const std::string& date_format, const std::string& time_format,
                                 char decimal_separator) {
  RunTableOperation(OnImportProgress, true, [&](engine::TDataCursor& c) {
    std::vector<engine::TFieldDefinition> columns;
    // The list stays empty only when the file has headers and no fields were named. Without
    // headers, an empty field list becomes all the table's columns, so the file's values are taken
    // in table order.
    if (!fields.empty() || !with_headers) columns = TableColumns(fields, true);
    c.ImportTable(file_name, delimiter, columns, with_headers, date_format, time_format, decimal_separator);
  });
}

void TDUVEZEDataSet::ExportTable(const std::string& file_name, char delimiter, const std::vector<std::string>& fields,
                                 bool with_headers, const std::string& date_format, const std::string& time_format,
                                 char decimal_separator) {
  RunTableOperation(OnExportProgress, false, [&](engine::TDataCursor& c) {
    const std::vector<engine::TFieldDefinition> columns = TableColumns(fields, false);
    c.ExportTable(file_name, delimiter, columns, with_headers, date_format, time_format, decimal_separator);
  });
}

void TDUVEZEDataSet::SaveToStream(cl::TStream& stream) {
  RunTableOperation(OnSaveToStreamProgress, false, [&](engine::TDataCursor& c) {
    const std::vector<uint8_t> bytes = c.SaveToStream(0);
    stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  });
}

void TDUVEZEDataSet::LoadFromStream(cl::TStream& stream) {
  RunTableOperation(OnLoadFromStreamProgress, true, [&](engine::TDataCursor& c) {
    // The whole stream is read, wherever its position was before the call.
    stream.SetPosition(0);
    const int64_t size = stream.Size();
    // Checked before the buffer is allocated; exactly 2^31 bytes still pass. Raising here goes
    // through RunTableOperation's cleanup.
    if (size < 0 || size > (int64_t{1} << 31)) cl::DatabaseError("Stream too large", this);
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    stream.ReadBuffer(bytes.data(), size);
    c.LoadFromStream(bytes, 0);
  });
}

}  // namespace engine::components
