/*
 * Gives byte-stream access to one BLOB by passing each call on to the dataset's cursor, with the
 * field number, the record buffer and a 32-bit position kept here. The constructor settles whether
 * the stream may write and opens the BLOB; Write, SetSize and write mode set modified_, which
 * decides in Finish whether the BLOB stays open or is freed. Once finished, or with no cursor,
 * reads and writes return 0.
 */
#include "engine/components/blob_stream.h"

#include <algorithm>

#include "engine/components/base_dataset.h"
#include "engine/components/duveze_dataset.h"
#include "engine/cursors/data_cursor.h"
#include "engine/foundation/errors/diagnostic_hook.h"
#include "engine/storage/blob_buffer.h"
#include "platform/classlib/exceptions.h"

namespace engine::components {

namespace cl = platform::classlib;

namespace {

constexpr uint8_t kBlobOpenRead = 0;

bool KeyOrEditState(cl::TDataSetState s) { return s == cl::dsEdit || s == cl::dsInsert || s == cl::dsSetKey; }

}  // namespace

TDUVEZEBlobStream::TDUVEZEBlobStream(cl::TField* field, cl::TBlobStreamMode mode)
    : field_(field), dataset_(static_cast<TDUVEZEBaseDataSet*>(field->DataSet())) {
  field_no_ = static_cast<uint16_t>(field->FieldNo());
  if (dataset_ == nullptr) return;
  // The buffer is looked up once and used for every later cursor call, so the stream stays tied to
  // this record buffer.
  record_ = dataset_->ActiveRecordData();
  by_table_ = dataset_->BlobsByTable();
  if (record_ == nullptr) return;
  uint8_t open_mode = kBlobOpenRead;
  if (mode != cl::bmRead) {
    if (field->ReadOnly()) cl::DatabaseErrorFmt("Field '%s' cannot be modified", {field->DisplayLabel()}, dataset_);
    if (KeyOrEditState(dataset_->State())) {
      open_mode = engine::kBlobOpenWrite;
    } else if (dataset_->InheritsFrom(TDUVEZEDataSet::StaticClass())) {
      cl::DatabaseError("Table is not in edit or insert mode", dataset_);
    } else {
      mode = cl::bmRead;  // a trigger record outside editing only reads
    }
  }
  engine::TDataCursor* cursor = dataset_->Handle();
  if (cursor != nullptr) cursor->OpenBlob(field_no_, record_, by_table_, open_mode, false);
  opened_ = true;
  writable_ = open_mode == engine::kBlobOpenWrite;
  if (mode == cl::bmWrite && cursor != nullptr) {
    try {
      cursor->TruncateBlob(field_no_, record_, 0, by_table_);
    } catch (...) {
      // A constructor that throws gets no destructor call, so the BLOB just opened is freed here.
      // A failure while freeing is dropped so that the truncation error reaches the caller.
      try {
        cursor->FreeBlob(field_no_, record_, by_table_);
      } catch (...) {
      }
      opened_ = false;
      throw;
    }
    // The value is replaced whole, also when nothing is written.
    modified_ = true;
  }
}

TDUVEZEBlobStream::~TDUVEZEBlobStream() {
  try {
    Finish();
  } catch (...) {
    engine::ReportSwallowedException("TDUVEZEBlobStream.Destroy");
  }
}

void TDUVEZEBlobStream::Finish() {
  if (finished_) return;
  // Set before any work that may raise, so the destructor does not run a failed Finish a second
  // time.
  finished_ = true;
  if (!opened_) return;
  engine::TDataCursor* cursor = dataset_->Handle();
  if (modified_) {
    dataset_->MarkBlobChanged();
  } else if (cursor != nullptr) {
    cursor->FreeBlob(field_no_, record_, by_table_);
  }
  if (modified_) dataset_->BlobFieldChanged(field_);
}

int64_t TDUVEZEBlobStream::Read(void* buffer, int64_t count) {
  engine::TDataCursor* cursor = opened_ && !finished_ ? dataset_->Handle() : nullptr;
  if (cursor == nullptr || count <= 0) return 0;
  // A larger request is cut to 2^31-1 bytes, and the position moves by what the cursor returned,
  // so callers must use the result rather than count.
  const uint32_t wanted = static_cast<uint32_t>(std::min<int64_t>(count, kMaxPosition));
  const uint32_t n = cursor->GetBlob(field_no_, record_, position_, wanted, buffer, by_table_);
  position_ += n;
  return n;
}

int64_t TDUVEZEBlobStream::Write(const void* buffer, int64_t count) {
  engine::TDataCursor* cursor = opened_ && !finished_ ? dataset_->Handle() : nullptr;
  if (cursor == nullptr || count <= 0 || !writable_) return 0;
  // Subtracting avoids an overflow of position plus count. At position 2147483640 there is room
  // for 7 bytes; a count of 8 raises before anything is written.
  if (count > kMaxPosition - position_) throw cl::EStreamError("Invalid stream position");
  cursor->PutBlob(field_no_, record_, position_, static_cast<uint32_t>(count), buffer, by_table_);
  modified_ = true;
  position_ += static_cast<uint32_t>(count);
  return count;
}

int64_t TDUVEZEBlobStream::Size() {
  engine::TDataCursor* cursor = opened_ && !finished_ ? dataset_->Handle() : nullptr;
  return cursor == nullptr ? 0 : cursor->GetBlobSize(field_no_, record_, by_table_);
}

int64_t TDUVEZEBlobStream::Seek(int64_t offset, cl::TSeekOrigin origin) {
  int64_t base = 0;
  switch (origin) {
    case cl::TSeekOrigin::soBeginning:
      break;
    case cl::TSeekOrigin::soCurrent:
      base = position_;
      break;
    case cl::TSeekOrigin::soEnd:
      base = Size();
      break;
  }
  // Both terms are bounded well inside 64 bits only when the offset is.
  if (offset < -kMaxPosition - 1 || offset > kMaxPosition) throw cl::EStreamError("Invalid stream position");
  // With a BLOB of 100 bytes, -10 from the end gives 90. A refused target leaves the position as
  // it was, since it is assigned only after the check.
  const int64_t target = base + offset;
  if (target < 0 || target > kMaxPosition) throw cl::EStreamError("Invalid stream position");
  position_ = static_cast<uint32_t>(target);
  return target;
}

void TDUVEZEBlobStream::SetSize(int64_t size) {
  if (size < 0 || size > kMaxPosition) throw cl::EStreamError("Invalid stream position");
  engine::TDataCursor* cursor = opened_ && !finished_ ? dataset_->Handle() : nullptr;
  if (cursor == nullptr || !writable_) return;
  // Setting the present size is no change: modified_ stays as it was, so an otherwise untouched
  // BLOB is still freed by Finish. The position is not moved by resizing, and may lie past the new
  // end.
  if (size == cursor->GetBlobSize(field_no_, record_, by_table_)) return;
  cursor->TruncateBlob(field_no_, record_, static_cast<uint32_t>(size), by_table_);
  modified_ = true;
}

}  // namespace engine::components
