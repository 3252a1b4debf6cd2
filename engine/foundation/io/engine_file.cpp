/*
 * Carries the operations on one engine file and turns their failures into engine errors raised
 * under its name. Opening or creating goes through the registry, which fills file_ and returns a
 * handle; reads, writes and seeks then pass that handle to file_. Without file_, reads, writes and
 * SetSize raise, while Seek, GetSize and SetRegionLock return 0 or false.
 */
#include "engine/foundation/io/engine_file.h"

#include "engine/foundation/io/base_file.h"
#include "engine/foundation/io/engine_services.h"
#include "engine/foundation/io/file_registry.h"

namespace engine {

TEngineFile::TEngineFile(TEngineServices& engine) : engine_(engine) {}

TEngineFile::~TEngineFile() {
  // The qualified call makes plain that this class's Close runs, as derived parts are already
  // destroyed here. Testing file_ too covers an open that raised before opened_ was set.
  if (opened_ || file_) TEngineFile::Close();
}

std::string TEngineFile::GetErrorName() { return FileName; }

void TEngineFile::RaiseFileError(int32_t code) {
  const std::string name = GetErrorName();
  // Takes either sign, since failed registry results are negative: -5 and 5 raise the same code.
  engine_.RaiseError(static_cast<TEngineErrorCode>(code < 0 ? -code : code), {.TableName = name});
}

// Reads the last OS error, so it must be called straight after the failed write, before another
// operation can replace it.
void TEngineFile::RaiseWriteError() {
  // An in-memory file whose quota refused to grow is full, not failing.
  RaiseFileError(engine_.LastOSErrorCode() == DUVEZE_TABLEFULL ? DUVEZE_TABLEFULL : DUVEZE_WRITEERR);
}

void TEngineFile::RaiseIfNegative(int32_t result) {
  if (result < 0) RaiseFileError(result);
}

void TEngineFile::Open() {
  if (file_) Close();
  if (!Exists()) RaiseFileError(DUVEZE_OSENOENT);
  ReadOnlyAttribute = false;
  const int32_t result =
      engine_.FileRegistry().OpenFile(FileName, InMemory, file_, ReadOnlyAttribute, ReadOnly, Exclusive, Temporary, Hidden);
  // Raises before handle_ and opened_ are set, so a negative result is never kept as a handle.
  RaiseIfNegative(result);
  handle_ = result;
  opened_ = true;
}

void TEngineFile::Close() {
  // Must come before the reset: the registry is given the raw pointer that file_ still holds.
  if (handle_ >= 1 && file_) engine_.FileRegistry().CloseFile(file_.get(), InMemory, handle_);
  file_.reset();
  handle_ = 0;
  opened_ = false;
}

void TEngineFile::CreateFile() {
  if (file_) Close();
  const int32_t result =
      engine_.FileRegistry().CreateFile(FileName, InMemory, file_, Temporary, Hidden, CreateAsSpelled);
  RaiseIfNegative(result);
  handle_ = result;
  ReadOnly = false;
  opened_ = true;
}

void TEngineFile::CreateUniqueFile(std::string_view directory, std::string_view extension, std::string_view prefix) {
  if (file_) Close();
  std::string name;
  const int32_t result =
      engine_.FileRegistry().CreateUniqueFile(directory, extension, InMemory, file_, name, Temporary, Hidden, prefix,
                                              Unnamed);
  // Set before the check, so that a failure is reported under the name the registry returned, not
  // the previous one.
  FileName = std::move(name);
  RaiseIfNegative(result);
  handle_ = result;
  ReadOnly = false;
  opened_ = true;
}

void TEngineFile::Delete() { RaiseIfNegative(engine_.FileRegistry().DeleteFile(FileName, InMemory)); }

void TEngineFile::Rename(std::string_view new_name) {
  RaiseIfNegative(engine_.FileRegistry().RenameFile(FileName, InMemory, new_name));
  // Reached only when the rename succeeded; after a failure FileName keeps the old name.
  FileName = std::string(new_name);
}

int32_t TEngineFile::Read(void* buffer, int32_t count, bool allow_short) {
  if (!file_) RaiseFileError(DUVEZE_READERR);
  const int32_t n = file_->Read(handle_, buffer, count);
  // With 100 bytes read of 4096 asked, allow_short returns 100; otherwise the short read raises.
  if (n < 0 || (n != count && !allow_short)) RaiseFileError(DUVEZE_READERR);
  return n;
}

void TEngineFile::Write(const void* buffer, int32_t count) {
  if (!file_) RaiseFileError(DUVEZE_WRITEERR);
  // The observer runs first, so if it throws nothing is written.
  if (write_observer_ && count > 0) write_observer_->BeforeWrite(*this, file_->Seek(handle_, 1, 0), count);
  if (file_->Write(handle_, buffer, count) != count) RaiseWriteError();
}

void TEngineFile::Flush() {
  // Data that cannot be forced to the device is not written: reported as a
  // write error rather than ignored.
  if (file_ && !file_->Flush()) RaiseFileError(DUVEZE_WRITEERR);
}

int32_t TEngineFile::ReadAt(int64_t position, void* buffer, int32_t count, bool allow_short) {
  if (!file_) RaiseFileError(DUVEZE_READERR);
  const int32_t n = file_->ReadAt(handle_, position, buffer, count);
  if (n < 0 || (n != count && !allow_short)) RaiseFileError(DUVEZE_READERR);
  return n;
}

void TEngineFile::WriteAt(int64_t position, const void* buffer, int32_t count) {
  if (!file_) RaiseFileError(DUVEZE_WRITEERR);
  if (write_observer_ && count > 0) write_observer_->BeforeWrite(*this, position, count);
  if (file_->WriteAt(handle_, position, buffer, count) != count) RaiseWriteError();
}

void TEngineFile::SetSize(int64_t size) {
  if (!file_) RaiseFileError(DUVEZE_WRITEERR);
  if (!file_->SetSize(handle_, size)) RaiseWriteError();
}

int64_t TEngineFile::Seek(int origin, int64_t offset) { return file_ ? file_->Seek(handle_, origin, offset) : 0; }

int64_t TEngineFile::GetSize() {
  return file_ ? file_->GetSize() : 0;
}

bool TEngineFile::SetRegionLock(bool lock, uint64_t offset, uint64_t length) {
  if (!file_) return false;
  return lock ? file_->LockRegionFor(handle_, offset, length) : file_->UnlockRegionFor(handle_, offset, length);
}

bool TEngineFile::Exists() { return engine_.FileRegistry().FileExists(FileName, InMemory); }

// The lock belongs to file_, so closing or reopening before EndAccess would leave the old one
// locked.
void TEngineFile::BeginAccess() {
  if (file_) file_->IOLock().lock();
}

void TEngineFile::EndAccess() {
  if (file_) file_->IOLock().unlock();
}

}  // namespace engine
