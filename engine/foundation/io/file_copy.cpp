#include "engine/foundation/io/file_copy.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/foundation/io/base_file.h"
#include "engine/foundation/io/engine_services.h"
#include "engine/foundation/io/file_registry.h"
#include "engine/foundation/io/engine_file.h"
#include "platform/byte_order.h"

namespace engine {

const TMD5Digest& CompressedCopyMarker() {
  static const TMD5Digest marker = MD5String("DUVEZE_COMP");
  return marker;
}

namespace {

// One handle of a shared file as the copy routines use it: a position of
// its own, read and written with positioned transfers that leave the
// handle's position alone; every failure raises, naming the file.
class THandleIO {
 public:
  THandleIO(TEngineServices& engine, TBaseFile& file, int32_t handle, int64_t position = 0)
      : engine_(engine), file_(file), handle_(handle), position_(position) {}

  int32_t Read(void* buffer, int32_t count) {
    const int32_t n = file_.ReadAt(handle_, position_, buffer, count);
    if (n < 0) Raise(DUVEZE_READERR);
    position_ += n;
    return n;
  }
  void ReadExactly(void* buffer, int32_t count, TEngineErrorCode error) {
    if (Read(buffer, count) != count) Raise(error);
  }
  void Write(const void* buffer, int32_t count) {
    if (file_.WriteAt(handle_, position_, buffer, count) != count) Raise(DUVEZE_WRITEERR);
    position_ += count;
  }
  // Sets the end of the file at the position.
  void EndHere() {
    if (!file_.SetSize(handle_, position_)) Raise(DUVEZE_WRITEERR);
  }
  int64_t Size() {
    const int64_t size = file_.GetSize();
    if (size < 0) Raise(DUVEZE_READERR);
    return size;
  }
  int64_t Position() const { return position_; }
  void SetPosition(int64_t position) { position_ = position; }
  // A backup's section starts at its handle's position and leaves the handle
  // after it: the one use of a handle's position here, since the backup's
  // caller reads and writes its own records around the sections.
  void StartAtHandlePosition() {
    position_ = file_.Seek(handle_, 1, 0);
    if (position_ < 0) Raise(DUVEZE_READERR);
  }
  void MoveHandleHere() {
    if (file_.Seek(handle_, 0, position_) != position_) Raise(DUVEZE_READERR);
  }
  [[noreturn]] void Raise(TEngineErrorCode code) {
    const std::string name = file_.Name();
    engine_.RaiseError(code, {.TableName = name});
  }
  const std::string& Name() const { return file_.Name(); }

 private:
  TEngineServices& engine_;
  TBaseFile& file_;
  int32_t handle_;
  int64_t position_;
};

// Reports 0 first, then whenever the percentage has moved by `step` since the
// last report, and 100 last.
class TProgress {
 public:
  TProgress(const TCopyProgress& callback, std::string name, uint16_t step)
      : callback_(callback), name_(std::move(name)), step_(step) {}
  void Start() {
    if (callback_) callback_(name_, 0);
  }
  void Update(uint64_t done, uint64_t total) {
    if (!callback_ || total == 0) return;
    // Rounded to the nearest integer, halves to even.
    const double percent = std::nearbyint(static_cast<double>(done) * 100.0 / static_cast<double>(total));
    const uint16_t value = static_cast<uint16_t>(std::clamp(percent, 0.0, 65535.0));
    if (static_cast<uint32_t>(last_) + step_ <= value) {
      callback_(name_, value);
      last_ = value;
    }
  }
  void Finish() {
    if (callback_) callback_(name_, 100);
  }

 private:
  const TCopyProgress& callback_;
  std::string name_;
  uint16_t step_;
  uint16_t last_ = 0;
};


// The source from its start to its end, as a copy: marker, level and pieces
// at a level above 0, else the bytes as they are.
void WriteCopy(TEngineServices& engine, THandleIO& source, THandleIO& target, uint8_t level, TProgress& progress) {
  progress.Start();
  if (level > 0) {
    target.Write(CompressedCopyMarker().data(), 16);
    target.Write(&level, 1);
  }
  const uint64_t total = static_cast<uint64_t>(source.Size());
  std::vector<uint8_t> piece(kCopyPieceSize);
  std::vector<uint8_t> packed;
  uint64_t done = 0;
  int32_t n;
  do {
    n = source.Read(piece.data(), kCopyPieceSize);
    if (n > 0) {
      if (level > 0) {
        engine.CompressBuffer(std::span<const uint8_t>(piece.data(), n), level, packed);
        uint8_t length[4];
        platform::StoreLE32(length, static_cast<uint32_t>(packed.size()));
        target.Write(length, 4);
        target.Write(packed.data(), static_cast<int32_t>(packed.size()));
      } else {
        target.Write(piece.data(), n);
      }
      done += static_cast<uint64_t>(n);
      progress.Update(done, total);
    }
  } while (n == kCopyPieceSize);
  progress.Finish();
}

// Reads the marker and level at the position. Returns the level (0 for a
// plain section), and leaves the position after them, or where it was when
// there is no marker. The writer puts a level above 0 after every marker: a
// marker with a level of 0, or with none, is a damaged stream, never a plain
// copy of the compressed bytes that follow.
uint8_t ReadMarker(THandleIO& input, bool& marked) {
  const int64_t start = input.Position();
  uint8_t head[16];
  marked = false;
  if (input.Read(head, 16) == 16 && std::memcmp(head, CompressedCopyMarker().data(), 16) == 0) {
    marked = true;
    uint8_t level = 0;
    if (input.Read(&level, 1) != 1 || level == 0) input.Raise(DUVEZE_UNCOMPRESS);
    return level;
  }
  input.SetPosition(start);
  return 0;
}

// One stored piece at the input's position, inflated into `output` (at most
// `limit` bytes). Returns its stored length, 0 at the end of the input. A
// damaged piece is refused (15002): a length cut short, of 0 or beyond the
// largest piece, a piece cut short, one that does not inflate, inflates past
// `limit` or to nothing.
uint32_t NextPiece(TEngineServices& engine, THandleIO& input, size_t limit, std::vector<uint8_t>& stored,
                   std::vector<uint8_t>& output) {
  uint8_t bytes[4];
  const int32_t got = input.Read(bytes, 4);
  if (got == 0) return 0;
  if (got != 4) input.Raise(DUVEZE_UNCOMPRESS);
  const uint32_t length = platform::LoadLE32(bytes);
  if (length == 0 || length > kMaxStoredPieceSize) input.Raise(DUVEZE_UNCOMPRESS);
  input.ReadExactly(stored.data(), static_cast<int32_t>(length), DUVEZE_UNCOMPRESS);
  engine.DecompressBuffer(std::span<const uint8_t>(stored.data(), length), output, limit);
  if (output.empty()) input.Raise(DUVEZE_UNCOMPRESS);
  return length;
}

// The pieces of a copy file, from the position to its end: into `target`
// when given, else only read and inflated to check them, keeping nothing.
// Every piece but the last stands for 65,528 bytes: a shorter one followed by
// another is a damaged stream. Progress counts the stored bytes of `total`.
void ReadCopyPieces(TEngineServices& engine, THandleIO& input, THandleIO* target, uint64_t total,
                    TProgress* progress) {
  std::vector<uint8_t> stored(kMaxStoredPieceSize);
  std::vector<uint8_t> output;
  bool short_piece_read = false;
  uint64_t done = 0;
  for (uint32_t length = NextPiece(engine, input, kCopyPieceSize, stored, output); length > 0;
       length = NextPiece(engine, input, kCopyPieceSize, stored, output)) {
    if (short_piece_read) input.Raise(DUVEZE_UNCOMPRESS);
    short_piece_read = output.size() < static_cast<size_t>(kCopyPieceSize);
    if (target) target->Write(output.data(), static_cast<int32_t>(output.size()));
    done += length + 4;
    if (progress) progress->Update(done, total);
  }
}

// The pieces of a compressed backup section that stand for `size` bytes,
// from the position: into `target` when given, else only read and inflated.
// The recorded size bounds the section, so that the next section's bytes
// are never taken for a piece; pieces that end before it are a read error
// (9217), and a piece short of 65,528 bytes that is not the last is a
// damaged stream.
void ReadSectionPieces(TEngineServices& engine, THandleIO& backup, THandleIO* target, uint64_t size,
                       TProgress* progress) {
  std::vector<uint8_t> stored(kMaxStoredPieceSize);
  std::vector<uint8_t> output;
  uint64_t done = 0;
  while (done < size) {
    const uint64_t left = size - done;
    const size_t limit = static_cast<size_t>(std::min<uint64_t>(kCopyPieceSize, left));
    if (NextPiece(engine, backup, limit, stored, output) == 0) backup.Raise(DUVEZE_READERR);
    if (output.size() < limit) backup.Raise(DUVEZE_UNCOMPRESS);
    if (target) target->Write(output.data(), static_cast<int32_t>(output.size()));
    done += output.size();
    if (progress) progress->Update(done, size);
  }
}

// One section of a backup, `size` bytes of the file, from the position:
// into `target` when given, else only read past. Nothing is written to the
// target before the whole section has been read once and found sound: a
// compressed one is inflated piece by piece first (keeping nothing), a
// plain one must hold its `size` bytes.
void ReadSection(TEngineServices& engine, THandleIO& backup, THandleIO* target, uint64_t size, TProgress* progress) {
  bool marked;
  const bool compressed = ReadMarker(backup, marked) > 0;
  if (compressed) {
    if (target) {
      const int64_t pieces = backup.Position();
      ReadSectionPieces(engine, backup, nullptr, size, nullptr);
      backup.SetPosition(pieces);
    }
    ReadSectionPieces(engine, backup, target, size, progress);
    return;
  }
  const uint64_t held = static_cast<uint64_t>(std::max<int64_t>(backup.Size() - backup.Position(), 0));
  if (held < size) backup.Raise(DUVEZE_READERR);  // the section ends early
  std::vector<uint8_t> buffer(kCopyPieceSize);
  uint64_t done = 0;
  while (done < size) {
    const int32_t want = static_cast<int32_t>(std::min<uint64_t>(kCopyPieceSize, size - done));
    const int32_t n = backup.Read(buffer.data(), want);
    if (n == 0) backup.Raise(DUVEZE_READERR);
    if (target) target->Write(buffer.data(), n);
    done += static_cast<uint64_t>(n);
    if (progress) progress->Update(done, size);
  }
}

// Closes a handle this routine opened, through the registry, after the
// files' locks are left.
class TCloseGuard {
 public:
  TCloseGuard(TEngineServices& engine, std::shared_ptr<TBaseFile> file, bool in_memory, int32_t handle)
      : engine_(engine), file_(std::move(file)), in_memory_(in_memory), handle_(handle) {}
  ~TCloseGuard() { engine_.FileRegistry().CloseFile(file_.get(), in_memory_, handle_); }
  TCloseGuard(const TCloseGuard&) = delete;
  TCloseGuard& operator=(const TCloseGuard&) = delete;

 private:
  TEngineServices& engine_;
  std::shared_ptr<TBaseFile> file_;
  bool in_memory_;
  int32_t handle_;
};

}  // namespace

int32_t TFileCopier::CopyFileTo(TBaseFile& source, int32_t source_handle, bool target_in_memory,
                                std::string_view target_name, uint8_t level, const TCopyProgress& progress,
                                uint16_t step) {
  std::shared_ptr<TBaseFile> target;
  const int32_t target_handle = services_.FileRegistry().CreateFile(target_name, target_in_memory, target, false, false);
  if (target_handle < 0) return target_handle;
  TCloseGuard close(services_, target, target_in_memory, target_handle);
  std::scoped_lock locks(source.IOLock(), target->IOLock());
  THandleIO in(services_, source, source_handle);
  THandleIO out(services_, *target, target_handle);
  TProgress report(progress, source.Name(), step);
  WriteCopy(services_, in, out, level, report);
  return 0;
}

int32_t TFileCopier::CopyFileFrom(TBaseFile& target, int32_t target_handle, bool source_in_memory,
                                  std::string_view source_name, const TCopyProgress& progress, uint16_t step) {
  std::shared_ptr<TBaseFile> source;
  bool read_only_attribute = false;
  bool read_only = true;  // the copy only reads its source
  const int32_t source_handle =
      services_.FileRegistry().OpenFile(source_name, source_in_memory, source, read_only_attribute, read_only, true, false, false);
  if (source_handle < 0) return source_handle;
  TCloseGuard close(services_, source, source_in_memory, source_handle);
  std::scoped_lock locks(target.IOLock(), source->IOLock());
  THandleIO in(services_, *source, source_handle);
  THandleIO out(services_, target, target_handle);
  TProgress report(progress, target.Name(), step);
  report.Start();

  uint64_t total = static_cast<uint64_t>(in.Size());
  bool marked;
  const bool compressed = ReadMarker(in, marked) > 0;
  if (marked) total = total >= 17 ? total - 17 : 0;
  if (compressed) {
    // Every piece is read and inflated once, keeping nothing, before the
    // first write: a damaged stream leaves the target as it was.
    const int64_t pieces = in.Position();
    ReadCopyPieces(services_, in, nullptr, total, nullptr);
    in.SetPosition(pieces);
    ReadCopyPieces(services_, in, &out, total, &report);
  } else {
    std::vector<uint8_t> buffer(kCopyPieceSize);
    uint64_t done = 0;
    int32_t n;
    do {
      n = in.Read(buffer.data(), kCopyPieceSize);
      if (n > 0) out.Write(buffer.data(), n);
      done += static_cast<uint64_t>(n);
      report.Update(done, total);
    } while (n == kCopyPieceSize);
  }
  out.EndHere();
  report.Finish();
  return 0;
}

int32_t TFileCopier::WriteFileToBackup(TBaseFile& source, int32_t source_handle, TBaseFile& backup,
                                       int32_t backup_handle, uint8_t level, const TCopyProgress& progress,
                                       uint16_t step) {
  std::scoped_lock locks(source.IOLock(), backup.IOLock());
  THandleIO in(services_, source, source_handle);
  THandleIO out(services_, backup, backup_handle);
  out.StartAtHandlePosition();
  TProgress report(progress, source.Name(), step);
  WriteCopy(services_, in, out, level, report);
  out.MoveHandleHere();
  return 0;
}

int32_t TFileCopier::ReadFileFromBackup(TBaseFile& target, int32_t target_handle, TBaseFile& backup,
                                        int32_t backup_handle, uint64_t size, const TCopyProgress& progress,
                                        uint16_t step) {
  std::scoped_lock locks(target.IOLock(), backup.IOLock());
  THandleIO in(services_, backup, backup_handle);
  in.StartAtHandlePosition();
  THandleIO out(services_, target, target_handle);
  TProgress report(progress, target.Name(), step);
  report.Start();
  ReadSection(services_, in, &out, size, &report);
  out.EndHere();
  in.MoveHandleHere();
  report.Finish();
  return 0;
}

int32_t TFileCopier::SkipFileInBackup(TBaseFile& backup, int32_t backup_handle, uint64_t size) {
  std::lock_guard<TCritSection> lock(backup.IOLock());
  THandleIO in(services_, backup, backup_handle);
  in.StartAtHandlePosition();
  ReadSection(services_, in, nullptr, size, nullptr);
  in.MoveHandleHere();
  return 0;
}

// --- Engine file slots ---------------------------------------------------------

namespace {

TBaseFile& AttachedFile(TEngineFile& file) {
  if (!file.File()) {
    const std::string name = file.GetErrorName();
    file.Services().RaiseError(DUVEZE_READERR, {.TableName = name});
  }
  return *file.File();
}

}  // namespace

void TEngineFile::CopyToFile(std::string_view target_name, uint8_t level, const TFileProgress& progress,
                             uint16_t step) {
  TBaseFile& source = AttachedFile(*this);
  RaiseIfNegative(TFileCopier(engine_).CopyFileTo(source, Handle(), InMemory, target_name, level, progress, step));
}

void TEngineFile::CopyFromFile(std::string_view source_name, const TFileProgress& progress, uint16_t step) {
  TBaseFile& target = AttachedFile(*this);
  const int32_t result = TFileCopier(engine_).CopyFileFrom(target, Handle(), InMemory, source_name, progress, step);
  if (result < 0) {
    const std::string name = FileName;  // the file's own full name
    engine_.RaiseError(static_cast<TEngineErrorCode>(-result), {.TableName = name});
  }
}

void TEngineFile::BackupToFile(TEngineFile& backup, uint8_t level, const TFileProgress& progress, uint16_t step) {
  TBaseFile& source = AttachedFile(*this);
  TBaseFile& target = AttachedFile(backup);
  RaiseIfNegative(TFileCopier(engine_).WriteFileToBackup(source, Handle(), target, backup.Handle(), level, progress, step));
}

void TEngineFile::RestoreFromFile(TEngineFile& backup, uint64_t size, const TFileProgress& progress, uint16_t step) {
  TBaseFile& target = AttachedFile(*this);
  TBaseFile& source = AttachedFile(backup);
  RaiseIfNegative(TFileCopier(engine_).ReadFileFromBackup(target, Handle(), source, backup.Handle(), size, progress, step));
}

void TEngineFile::SkipInFile(TEngineFile& backup, uint64_t size) {
  TBaseFile& source = AttachedFile(backup);
  RaiseIfNegative(TFileCopier(engine_).SkipFileInBackup(source, backup.Handle(), size));
}

}  // namespace engine
