// One engine handle on a registered file: the table files (through the
// buffer cache), the directory lock file and backup files are engine files.
//
// Failures raise the engine error: registry codes as they come (11010 file
// missing or not registered, 11013 in use elsewhere, already exists or
// access denied, or the mapped OS code), 9217 for a short read or a read
// without a file, 9218 for a short write or a write without a file. Every
// error carries GetErrorName() as its table name and no other context.
//
// A seek and the read or write after it are one step only between
// BeginAccess and EndAccess: a physical file has one position shared by all
// its handles. ReadAt, WriteAt and SetSize name their position and are one
// step by themselves; they leave the position alone.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/foundation/io/engine_services.h"
#include "engine/foundation/io/file_copy.h"
#include "engine/foundation/errors/error_codes.h"

namespace engine {

class TBaseFile;
class TEngineFile;

// Sees each write of an engine file just before it goes out: an undo
// record keeps what the write will overwrite. `count` bytes at `position`.
class TWriteObserver {
 public:
  virtual void BeforeWrite(TEngineFile& file, int64_t position, int64_t count) = 0;

 protected:
  ~TWriteObserver() = default;
};

// Called with the registered file's name and a percentage (0 first, 100
// last) while a file is copied, backed up or restored.
using TFileProgress = TCopyProgress;

class TEngineFile {
 public:
  explicit TEngineFile(TEngineServices& engine);
  virtual ~TEngineFile();  // closes the file when opened
  TEngineFile(const TEngineFile&) = delete;
  TEngineFile& operator=(const TEngineFile&) = delete;

  // The name put into error messages as the table name: the file name here;
  // table files give their table's name.
  virtual std::string GetErrorName();
  // Opens the file through the registry with the flags set below. ReadOnly
  // asks for a read-only handle and tells, afterwards, whether the handle is
  // read-only; ReadOnlyAttribute tells whether the disk file carries the
  // attribute. Raises 11010 when the file does not exist.
  virtual void Open();
  virtual void Close();
  // Creates (or empties) the file with the hidden and temporary flags.
  virtual void CreateFile();
  // Creates a new file under a unique name in `directory` with `extension`
  // (TFileRegistry::CreateUniqueFile, the name starting with `prefix`),
  // which becomes FileName: a work file no other process can have made or
  // be making under that name.
  void CreateUniqueFile(std::string_view directory, std::string_view extension, std::string_view prefix = {});
  virtual void Delete();
  virtual void Rename(std::string_view new_name);
  // Whole-file copies (file_copy.h): into a new file of this file's registry,
  // from a file of this file's registry, into and out of an open backup file.
  virtual void CopyToFile(std::string_view target_name, uint8_t level, const TFileProgress& progress, uint16_t step);
  virtual void CopyFromFile(std::string_view source_name, const TFileProgress& progress, uint16_t step);
  virtual void BackupToFile(TEngineFile& backup, uint8_t level, const TFileProgress& progress, uint16_t step);
  virtual void RestoreFromFile(TEngineFile& backup, uint64_t size, const TFileProgress& progress, uint16_t step);
  virtual void SkipInFile(TEngineFile& backup, uint64_t size);
  // Reads `count` bytes at the position; fewer raise 9217 unless
  // `allow_short`. Returns the count read.
  virtual int32_t Read(void* buffer, int32_t count, bool allow_short = false);
  // Writes `count` bytes at the position (fewer raise 9218); 0 sets the end
  // of the file at the position.
  virtual void Write(const void* buffer, int32_t count);
  virtual void Flush();
  // Positioned transfers, as Read and Write at `position` but leaving the
  // handle's position: fewer bytes than `count` raise 9217 (unless
  // `allow_short`) and 9218; a position below 0 or past the file's largest
  // size fails the same way.
  int32_t ReadAt(int64_t position, void* buffer, int32_t count, bool allow_short = false);
  void WriteAt(int64_t position, const void* buffer, int32_t count);
  // Sets the end of the file at `size` (cutting or extending with zeros);
  // 9218 on failure.
  void SetSize(int64_t size);

  // Origin 0 from the start, 1 from the position, 2 from the end; the new
  // position, 0 without a file.
  int64_t Seek(int origin, int64_t offset);
  // The size, leaving the position where it was; 0 without a file.
  int64_t GetSize();
  // Locks (or unlocks) a byte range as this handle's own; false when
  // refused or without a file. Unlock refuses a range this handle does not
  // hold, whoever else holds it (another session's handle on the file).
  bool SetRegionLock(bool lock, uint64_t offset, uint64_t length);
  bool Exists();
  // The observer of this handle's writes (Write and WriteAt); null: none.
  void SetWriteObserver(TWriteObserver* observer) { write_observer_ = observer; }
  TWriteObserver* WriteObserver() const { return write_observer_; }
  void BeginAccess();
  void EndAccess();

  TEngineServices& Services() const { return engine_; }
  TBaseFile* File() const { return file_.get(); }
  int32_t Handle() const { return handle_; }
  bool Opened() const { return opened_; }

  // Set before Open or CreateFile.
  std::string FileName;
  bool InMemory = false;
  bool Exclusive = false;
  bool ReadOnly = false;
  bool Temporary = false;
  bool Hidden = false;
  // CreateFile of a name only its maker spells, found free in every case
  // (TBaseFile::CreateAsSpelled).
  bool CreateAsSpelled = false;
  // CreateUniqueFile makes a file on disk without a name in its folder
  // (TBaseFile::Unnamed): FileName only tells it in the registry.
  bool Unnamed = false;
  // Set by Open.
  bool ReadOnlyAttribute = false;

 protected:
  // Raises `code` (a negative registry result is negated first) with the
  // error name as table name.
  [[noreturn]] void RaiseFileError(int32_t code);
  // The write error (9218), or the table-full error (9479) when an
  // in-memory file's quota refused the growth.
  [[noreturn]] void RaiseWriteError();
  void RaiseIfNegative(int32_t result);

  TEngineServices& engine_;

 private:
  std::shared_ptr<TBaseFile> file_;
  TWriteObserver* write_observer_ = nullptr;
  int32_t handle_ = 0;
  bool opened_ = false;
};

}  // namespace engine
