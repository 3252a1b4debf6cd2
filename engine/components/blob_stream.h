// TDUVEZEBlobStream: one BLOB field of a dataset's active record as a
// stream of bytes, read and written through the dataset's engine cursor.
//
// Construction opens the BLOB of the active record buffer (without a
// buffer the stream stays closed: reads give 0 bytes, writes do nothing).
// Modes: read opens for reading; write and read-write refuse a read-only
// field ("Field '%s' cannot be modified") and, on a table or query
// dataset outside edit, insert and set-key states, raise "Table is not in
// edit or insert mode"; a trigger record outside those states is opened
// for reading only. Write mode truncates the BLOB, so the written bytes
// replace the whole value (and a write stream freed unwritten leaves it
// empty).
//
// The position is 32-bit: seeking before 0 or past 2^31-1 raises
// EStreamError "Invalid stream position"; a seek past the end is allowed
// and reads give 0 bytes there.
//
// Finish ends the stream and may raise: a changed value marks the record
// modified and stays open in the cursor so that posting the record stores
// it (cancelling drops it); an unchanged BLOB is freed; then the dataset
// gets a field-change event for a changed field. The destructor runs
// Finish when it has not run and never throws: a failure goes to the
// engine's diagnostic hook.
//
// Not thread-safe: used with its dataset on one thread.
#pragma once

#include <cstdint>

#include "platform/classlib/dataset.h"
#include "platform/classlib/field.h"
#include "platform/classlib/stream.h"

namespace engine::components {

class TDUVEZEBaseDataSet;

class TDUVEZEBlobStream : public platform::classlib::TStream {
  QVD_CLASS(TDUVEZEBlobStream, platform::classlib::TStream)

 public:
  static constexpr int64_t kMaxPosition = 0x7FFFFFFF;

  TDUVEZEBlobStream(platform::classlib::TField* field, platform::classlib::TBlobStreamMode mode);
  ~TDUVEZEBlobStream() override;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, platform::classlib::TSeekOrigin origin) override;
  int64_t Size() override;
  void SetSize(int64_t size) override;

  void Finish();
  bool Opened() const { return opened_; }
  bool Modified() const { return modified_; }

 private:
  platform::classlib::TField* field_;
  TDUVEZEBaseDataSet* dataset_;
  uint8_t* record_ = nullptr;
  uint16_t field_no_ = 0;
  bool opened_ = false;
  bool modified_ = false;
  bool finished_ = false;
  bool by_table_ = false;
  bool writable_ = false;
  uint32_t position_ = 0;
};

}  // namespace engine::components
