#include "engine/storage/commit_journal.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>

#include "engine/foundation/core/data_engine.h"
#include "engine/foundation/core/field_definition.h"
#include "engine/foundation/errors/diagnostic_hook.h"
#include "engine/foundation/io/os_layer.h"
#include "platform/file.h"
#include "platform/path_map.h"

namespace engine {

namespace {

constexpr char kMagic[8] = {'Q', 'V', 'D', 'J', 'O', 'U', 'R', 'N'};
constexpr uint32_t kVersion = 1;
constexpr size_t kHeaderFixed = 20;  // magic, version, salt, name length
constexpr size_t kRecordHead = 16;
constexpr size_t kChecksum = 4;
constexpr uint8_t kSizeRecord = 1;
constexpr uint8_t kImageRecord = 2;
constexpr uint8_t kFileCount = 3;
constexpr size_t kMaxRecordName = 255;
// The data header's first bytes, as the write mark is read: the mark, and
// the format version (a data file only when it is 6).
constexpr size_t kWriteMarkHead = data_header::kVersion + 4;
constexpr size_t kWriteMarkAt = data_header::kWriteMark;
constexpr size_t kWriteMarkVersionAt = data_header::kVersion;
constexpr uint8_t kWriteMarkVersion = kDataFileVersion;

void Put32(std::vector<uint8_t>& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void Put64(std::vector<uint8_t>& out, uint64_t value) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

uint32_t Get32(const uint8_t* in) {
  return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 | static_cast<uint32_t>(in[2]) << 16 |
         static_cast<uint32_t>(in[3]) << 24;
}

uint64_t Get64(const uint8_t* in) { return static_cast<uint64_t>(Get32(in)) | static_cast<uint64_t>(Get32(in + 4)) << 32; }

uint32_t Crc(uint32_t seed, const uint8_t* bytes, size_t count) {
  uLong crc = seed;
  // zlib takes at most a 32-bit count at a time.
  while (count > 0) {
    const uInt part = static_cast<uInt>(std::min<size_t>(count, std::numeric_limits<uInt>::max()));
    crc = crc32(crc, bytes, part);
    bytes += part;
    count -= part;
  }
  return static_cast<uint32_t>(crc);
}

uint32_t SaltSeed(uint32_t salt) {
  uint8_t bytes[4];
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(salt >> (8 * i));
  return Crc(0, bytes, 4);
}

// A number for each journal written by this process: a counter seeded once
// from the process id, and the clock, mixed, so that two journals of one
// table differ.
uint32_t NewSalt() {
  static std::atomic<uint32_t> counter{CurrentProcessID() * 0x9E3779B1u};
  uint32_t x = (counter.fetch_add(1) + 1) * 0x85EBCA77u ^ TickCount();
  x ^= x >> 16;
  x *= 0x7FEB352Du;
  x ^= x >> 15;
  // Odd: the done mark (bit 31 clear) is never 0, which means no mark.
  return x | 1u;
}

std::string FolderPart(std::string_view path) {
  const size_t cut = path.find_last_of("\\/");
  return cut == std::string_view::npos ? std::string() : std::string(path.substr(0, cut + 1));
}

// Whether `file` begins with the magic: a journal that may undo something.
bool HoldsMagic(TEngineFile& file) {
  uint8_t magic[sizeof kMagic] = {};
  return file.ReadAt(0, magic, sizeof magic, true) == static_cast<int32_t>(sizeof magic) &&
         std::memcmp(magic, kMagic, sizeof magic) == 0;
}

// Clears the magic: the journal undoes nothing from then on.
void ClearMagic(TEngineFile& file) {
  const uint8_t zeros[sizeof kMagic] = {};
  file.WriteAt(0, zeros, sizeof zeros);
}

void SyncFolderOf(TEngineServices& engine, std::string_view path) {
  if (!platform::FileSystem::Default()->SyncFolder(platform::FolderOf(path))) {
    engine.SetOSError();
    engine.RaiseError(DUVEZE_WRITEERR, {.TableName = std::string(path)});
  }
}

// The journal's writer byte is held by another program: a live write.
[[noreturn]] void RaiseJournalHeld(TEngineServices& engine, const std::string& journal_name) {
  engine.RaiseError(DUVEZE_OSEACCES, {.TableName = journal_name, .Message = "journal held by a write of another program"});
}

std::atomic<size_t> g_max_staged_bytes{kDefaultMaxStagedBytes};
std::atomic<int64_t> g_max_journal_bytes{kDefaultMaxJournalBytes};

}  // namespace

size_t MaxStagedBytes() { return g_max_staged_bytes.load(std::memory_order_relaxed); }

void SetMaxStagedBytes(size_t bytes) {
  g_max_staged_bytes.store(std::max<size_t>(bytes, 4096), std::memory_order_relaxed);
}

int64_t MaxJournalBytes() { return g_max_journal_bytes.load(std::memory_order_relaxed); }

void SetMaxJournalBytes(int64_t bytes) {
  g_max_journal_bytes.store(std::clamp<int64_t>(bytes, 4096, kDefaultMaxJournalBytes), std::memory_order_relaxed);
}

// --- Writing -----------------------------------------------------------------------------

TCommitJournal::TCommitJournal(TEngineServices& engine) : file_(engine) {}

TCommitJournal::~TCommitJournal() {
  try {
    Finish();
    file_.Close();
  } catch (...) {
  }
}

void TCommitJournal::Begin(std::string file_name, bool sync, std::string_view commit_record) {
  if (file_.Opened() && file_.FileName != file_name) Close();
  if (!file_.Opened()) {
    file_.FileName = std::move(file_name);
    file_.InMemory = false;
    file_.Exclusive = false;
    file_.Temporary = false;
    file_.Hidden = false;
    file_.ReadOnly = false;
  }
  commit_record_ = std::string(commit_record.substr(0, kMaxRecordName));
  staged_.clear();
  end_ = 0;
  sync_ = sync;
  started_ = false;
  checked_ = false;
  guarded_ = false;
  stored_mark_ = 0;
  begun_ = true;
  StageHeader();
}

void TCommitJournal::StageHeader() {
  salt_ = NewSalt();
  std::vector<uint8_t> header;
  header.reserve(kHeaderFixed + commit_record_.size() + kChecksum);
  header.insert(header.end(), std::begin(kMagic), std::end(kMagic));
  Put32(header, kVersion);
  Put32(header, salt_);
  Put32(header, static_cast<uint32_t>(commit_record_.size()));
  header.insert(header.end(), commit_record_.begin(), commit_record_.end());
  Put32(header, Crc(0, header.data(), header.size()));
  staged_.insert(staged_.end(), header.begin(), header.end());
}

int64_t TCommitJournal::StageRecord(uint8_t kind, uint8_t file, int64_t value, const uint8_t* bytes, size_t count) {
  // What is staged goes out first when this record would take it past the
  // limit (a record larger than the limit goes out on its own).
  const size_t length = kRecordHead + count + kChecksum;
  if (count > static_cast<size_t>(INT32_MAX) ||
      end_ + static_cast<int64_t>(staged_.size() + length) > MaxJournalBytes()) {
    file_.Services().RaiseError(DUVEZE_WRITEERR, {.TableName = file_.FileName,
                                                  .Message = "the commit's journal would pass its 2 GiB bound"});
  }
  if (!staged_.empty() && staged_.size() + length > MaxStagedBytes()) PutStaged();
  const size_t start = staged_.size();
  const int64_t image_at = end_ + static_cast<int64_t>(start + kRecordHead);
  staged_.push_back(kind);
  staged_.push_back(file);
  staged_.push_back(0);
  staged_.push_back(0);
  Put64(staged_, static_cast<uint64_t>(value));
  Put32(staged_, static_cast<uint32_t>(count));
  staged_.insert(staged_.end(), bytes, bytes + count);
  Put32(staged_, Crc(SaltSeed(salt_), staged_.data() + start, kRecordHead + count));
  return image_at;
}

void TCommitJournal::AddSize(uint8_t file, int64_t size) { StageRecord(kSizeRecord, file, size, nullptr, 0); }

int64_t TCommitJournal::AddImage(uint8_t file, int64_t position, const uint8_t* bytes, size_t count) {
  return StageRecord(kImageRecord, file, position, bytes, count);
}

bool TCommitJournal::ReadImage(int64_t at, uint8_t* into, size_t count) noexcept {
  if (at < 0 || count > static_cast<size_t>(INT32_MAX)) return false;
  const int64_t end = at + static_cast<int64_t>(count);
  if (at >= end_) {
    // Still staged (a write of the journal failed, or none was made yet).
    const size_t from = static_cast<size_t>(at - end_);
    if (from > staged_.size() || staged_.size() - from < count) return false;
    std::memcpy(into, staged_.data() + from, count);
    return true;
  }
  if (end > end_ || !file_.Opened()) return false;
  try {
    return file_.ReadAt(at, into, static_cast<int32_t>(count), true) == static_cast<int32_t>(count);
  } catch (...) {
    return false;
  }
}

void TCommitJournal::DropOtherSpelling() {
  TDataEngine& engine = static_cast<TDataEngine&>(file_.Services());
  TEngineFile other(engine);
  other.FileName = file_.FileName;
  other.ReadOnly = true;
  other.Open();
  const bool pending = HoldsMagic(other);
  other.Close();
  if (pending) engine.RaiseError(DUVEZE_HEADERCORRUPT, {.TableName = file_.FileName});
  if (const int32_t result = engine.DeleteFile(file_.FileName, false); result < 0) {
    engine.RaiseError(static_cast<TEngineErrorCode>(-result), {.TableName = file_.FileName});
  }
}

void TCommitJournal::OpenFile() {
  // Writers of the table take turns under its write lock; the (cleared) file
  // stays between their writes, each holding it open, and is made by the
  // first. A file deleted by a closing table between the two steps is made
  // again. It is made and opened under NameFor's spelling only, the one
  // openers look for: a name the folder holds in another case only (found
  // when the spelling is missing) is dropped first.
  for (int attempt = 0;; ++attempt) {
    bool made = false;
    if (!platform::FileSystem::Default()->ExistsAsSpelled(file_.FileName)) {
      if (file_.Exists()) DropOtherSpelling();
      try {
        file_.CreateFile();
        file_.Close();
        made = true;
      } catch (const EDUVEZEEngineError&) {
        // Made by another writer meanwhile: opened below.
      }
    }
    try {
      file_.Open();
      if (made) folder_synced_ = false;
      return;
    } catch (const EDUVEZEEngineError&) {
      if (attempt == 2) throw;
    }
  }
}

void TCommitJournal::HoldWriterByte() {
  if (holds_writer_byte_) return;
  if (!file_.SetRegionLock(true, kJournalWriterByte, 1)) RaiseJournalHeld(file_.Services(), file_.FileName);
  holds_writer_byte_ = true;
}

void TCommitJournal::OpenForWrite() {
  if (!file_.Opened()) OpenFile();
  if (touched_) return;
  // Before anything of the file is read for this write: an opener of
  // another program rolling back what it holds keeps it until done.
  HoldWriterByte();
  if (reset_owed_) {
    // What an earlier write left there undoes nothing (see Discard): the
    // new header goes over it.
    reset_owed_ = false;
  } else if (!checked_ && HoldsMagic(file_)) {
    // A writer died in the middle of its write (or its write could not
    // be put back): the table is not as any commit left it. The next
    // opener rolls the journal back; nothing is written over it.
    LetGoWriterByte();
    file_.Services().RaiseError(DUVEZE_HEADERCORRUPT, {.TableName = file_.FileName});
  }
}

void TCommitJournal::PutStaged() {
  OpenForWrite();
  // From here on the file holds this write's bytes, whole or in part.
  touched_ = true;
  // The header was staged by Begin: the first bytes carry it.
  size_t done = 0;
  while (done < staged_.size()) {
    const int32_t part = static_cast<int32_t>(std::min<size_t>(staged_.size() - done, INT32_MAX));
    file_.WriteAt(end_, staged_.data() + done, part);
    end_ += part;
    done += static_cast<size_t>(part);
  }
  staged_.clear();
}

void TCommitJournal::Write() {
  if (!begun_ || (started_ && staged_.empty())) return;
  if (!started_) {
    OpenForWrite();
    started_ = true;
    // The guard closes the first write: its position is that write's
    // length (parts put out while it was staged included), the part no
    // rollback may find damaged.
    if (guarded_) {
      StageRecord(kImageRecord, 0, end_ + static_cast<int64_t>(staged_.size() + kRecordHead + kChecksum), nullptr,
                  0);
    }
  }
  PutStaged();
  if (sync_) {
    file_.Flush();
    if (!folder_synced_) {
      SyncFolderOf(file_.Services(), file_.FileName);
      folder_synced_ = true;
    }
  }
}

bool TCommitJournal::HoldsDeadWrite() {
  if (reset_owed_ || touched_) return false;
  const bool dead = file_.Opened() ? HoldsMagic(file_)
                                   : JournalPending(static_cast<TDataEngine&>(file_.Services()), file_.FileName);
  // Found cleared under the write lock: it stays so until this write.
  checked_ = !dead;
  return dead;
}

void TCommitJournal::RefuseLostWrite() {
  const std::string name = file_.FileName;
  Abandon();
  RaiseJournalLost(static_cast<TDataEngine&>(file_.Services()), name);
}

void TCommitJournal::SetSync(bool sync) {
  if (!sync || sync_) {
    sync_ = sync;
    return;
  }
  sync_ = true;
  if (!touched_) return;
  file_.Flush();
  if (!folder_synced_) {
    SyncFolderOf(file_.Services(), file_.FileName);
    folder_synced_ = true;
  }
}

void TCommitJournal::LetGoWriterByte() noexcept {
  if (!holds_writer_byte_) return;
  file_.SetRegionLock(false, kJournalWriterByte, 1);
  holds_writer_byte_ = false;
}

void TCommitJournal::Finish() {
  // Let go whatever the file holds now: cleared, cut, or a write that
  // could not be put back, which is the next opener's to roll back.
  LetGoWriterByte();
  begun_ = false;
  checked_ = false;
  started_ = false;
  touched_ = false;
  staged_.clear();
  // end_ stays until the next Begin: a failed commit of several tables puts
  // back the files of one whose journal was cleared already, reading the
  // images from it (ReadImage).
}

void TCommitJournal::Remove() {
  if (!begun_) return;
  if (touched_) {
    ClearMagic(file_);
    if (sync_) {
      try {
        file_.Flush();
      } catch (...) {
        // Not cleared for good: the caller puts the files back, and a
        // crash in the middle of that must find the journal whole (its
        // data file's mark says in progress again by then).
        try {
          file_.WriteAt(0, kMagic, sizeof kMagic);
        } catch (...) {
          ReportSwallowedException("Journal " + file_.FileName + " cleared, its write being put back");
        }
        throw;
      }
    }
  }
  Finish();
}

void TCommitJournal::Discard(bool flush) noexcept {
  if (!begun_) return;
  if (touched_) {
    // Cut rather than cleared: after a failed write the device may refuse
    // writes, not a cut.
    try {
      file_.SetSize(0);
      if (flush && sync_) file_.Flush();
    } catch (...) {
      // Left as it is, it undoes nothing: the next write goes over it.
      reset_owed_ = true;
    }
  }
  Finish();
}

void TCommitJournal::Flush() {
  if (file_.Opened()) file_.Flush();
}

void TCommitJournal::Abandon() {
  Finish();
  reset_owed_ = false;
  file_.Close();
}

void TCommitJournal::Close() noexcept {
  if (!file_.Opened()) return;
  Finish();
  reset_owed_ = false;
  try {
    const bool cleared = !HoldsMagic(file_);
    file_.Close();
    // Refused while another program's table holds it: it stays, cleared.
    if (cleared) file_.Services().FileRegistry().DeleteFile(file_.FileName, false);
  } catch (...) {
  }
}

// --- Rolling back ------------------------------------------------------------------------

namespace {

struct TJournalRecord {
  uint8_t Kind = 0;
  uint8_t File = 0;
  int64_t Value = 0;  // the size, or the image's position
  size_t Offset = 0;  // of the image's bytes in the journal
  uint32_t Count = 0;
};

// What ParseJournal found besides the records.
struct TJournalShape {
  uint32_t Salt = 0;
  size_t GuardEnd = 0;   // the first write's length; 0: no guard
  size_t Stop = 0;       // where the records end
  bool Damaged = false;  // a sound record follows a bad one past the guard
};

bool RecordSound(const std::vector<uint8_t>& bytes, size_t at, uint32_t seed, TJournalRecord& record) {
  if (bytes.size() - at < kRecordHead + kChecksum) return false;
  const uint8_t* head = bytes.data() + at;
  record.Kind = head[0];
  record.File = head[1];
  record.Value = static_cast<int64_t>(Get64(head + 4));
  record.Count = Get32(head + 12);
  if ((record.Kind != kSizeRecord && record.Kind != kImageRecord) || record.File >= kFileCount) return false;
  if (head[2] != 0 || head[3] != 0) return false;
  if (record.Kind == kSizeRecord && record.Count != 0) return false;
  if (record.Value < 0) return false;
  if (record.Count > bytes.size() - at - kRecordHead - kChecksum) return false;
  const size_t body = kRecordHead + record.Count;
  if (Crc(seed, head, body) != Get32(head + body)) return false;
  record.Offset = at + kRecordHead;
  return true;
}

// Whether a sound record of the journal lies anywhere in bytes after `at`:
// then the record at `at` was damaged, not cut short by a dying writer
// (whose later records would not exist). Records of earlier journals
// beyond this one's end fail the salt.
bool SoundRecordFollows(const std::vector<uint8_t>& bytes, size_t at, uint32_t seed) {
  TJournalRecord record;
  for (size_t p = at + 1; p + kRecordHead + kChecksum <= bytes.size(); ++p) {
    if (RecordSound(bytes, p, seed, record)) return true;
  }
  return false;
}

// The records of a journal whose header is sound; false for a torn header.
bool ParseJournal(const std::vector<uint8_t>& bytes, std::string& commit_record,
                  std::vector<TJournalRecord>& records, TJournalShape* shape = nullptr) {
  if (bytes.size() < kHeaderFixed + kChecksum) return false;
  if (std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0 || Get32(bytes.data() + 8) != kVersion) return false;
  const uint32_t salt = Get32(bytes.data() + 12);
  const uint32_t name = Get32(bytes.data() + 16);
  if (name > kMaxRecordName || bytes.size() < kHeaderFixed + name + kChecksum) return false;
  if (Crc(0, bytes.data(), kHeaderFixed + name) != Get32(bytes.data() + kHeaderFixed + name)) return false;
  commit_record.assign(reinterpret_cast<const char*>(bytes.data() + kHeaderFixed), name);
  const uint32_t seed = SaltSeed(salt);
  size_t at = kHeaderFixed + name + kChecksum;
  size_t guard_end = 0;
  TJournalRecord record;
  while (RecordSound(bytes, at, seed, record)) {
    at = record.Offset + record.Count + kChecksum;
    if (record.Kind == kImageRecord && record.Count == 0) {
      // The guard, when it ends the first write where it says.
      if (record.File == 0 && static_cast<uint64_t>(record.Value) == at) guard_end = at;
      continue;
    }
    records.push_back(record);
  }
  if (shape) {
    shape->Salt = salt;
    shape->GuardEnd = guard_end;
    shape->Stop = at;
    shape->Damaged = guard_end != 0 && at < bytes.size() && SoundRecordFollows(bytes, at, seed);
  }
  return true;
}

// Every sound record of seed `seed` from `at` on, the guard left out: past
// a record that is not sound, the next sound one is looked for byte by
// byte (records of earlier journals fail the salt).
std::vector<TJournalRecord> SoundRecordsFrom(const std::vector<uint8_t>& bytes, size_t at, uint32_t seed) {
  std::vector<TJournalRecord> records;
  TJournalRecord record;
  while (at + kRecordHead + kChecksum <= bytes.size()) {
    if (!RecordSound(bytes, at, seed, record)) {
      ++at;
      continue;
    }
    at = record.Offset + record.Count + kChecksum;
    if (record.Kind != kImageRecord || record.Count != 0) records.push_back(record);
  }
  return records;
}

// The data file's first header bytes, when it is one (format 6).
struct TDataHead {
  bool Valid = false;
  uint32_t Mark = 0;
  // A write is in progress, or written while its commit record decides.
  bool Unsettled() const { return Valid && (Mark & (kWriteMarkInProgress | kWriteMarkWritten)) != 0; }
};

TDataHead ReadDataHead(TDataEngine& engine, const std::string& data_file) {
  TDataHead head;
  if (data_file.empty()) return head;
  TEngineFile file(engine);
  file.FileName = data_file;
  file.ReadOnly = true;
  file.Open();
  uint8_t bytes[kWriteMarkHead] = {};
  const int32_t got = file.ReadAt(0, bytes, static_cast<int32_t>(sizeof bytes), true);
  file.Close();
  if (got != static_cast<int32_t>(sizeof bytes) || bytes[kWriteMarkVersionAt] != kWriteMarkVersion) return head;
  head.Valid = true;
  head.Mark = Get32(bytes + kWriteMarkAt);
  return head;
}

// The data file's write mark, written for the salt of `mark`, set to
// `mark` (done), forced: only its high byte, which holds the state bits,
// so that no write cut short leaves a mark of another salt.
void MarkDone(TDataEngine& engine, const std::string& data_file, uint32_t mark) {
  TEngineFile file(engine);
  file.FileName = data_file;
  file.Open();
  const uint8_t state = static_cast<uint8_t>(mark >> 24);
  file.WriteAt(kWriteMarkAt + 3, &state, 1);
  file.Flush();
  file.Close();
}

// A journal of `folder` with a sound header (cleared ones have none).
struct TJournalHeader {
  std::string Leaf;
  std::string CommitRecord;  // empty: none named
  uint32_t Salt = 0;
};

// The header of journal `leaf` of `folder` (a path with its delimiter),
// into `parsed`: false when the journal is gone, cleared or being made
// (then it names no dead writer's record: its writer holds the record it
// will name), or its header is not sound (then `unsound`, when given, is
// set when the journal begins with the magic and its table's data file
// says a write is under way: a damaged journal, which may name any
// record; a header torn beside a settled mark guarded no write).
// `data_file`: the table's data file, when not the journal's name without
// its suffix.
bool ReadJournalHeader(TDataEngine& engine, const std::string& folder, const std::string& leaf,
                       TJournalHeader& parsed, bool* unsound = nullptr, const std::string& data_file = "") {
  std::vector<uint8_t> header(kHeaderFixed + kMaxRecordName + kChecksum);
  TEngineFile journal(engine);
  journal.FileName = folder + leaf;
  journal.ReadOnly = true;
  try {
    journal.Open();
  } catch (const EDUVEZEEngineError&) {
    return false;
  }
  const int32_t got = journal.ReadAt(0, header.data(), static_cast<int32_t>(header.size()), true);
  journal.Close();
  parsed.Leaf = leaf;
  std::vector<TJournalRecord> none;
  TJournalShape shape;
  const std::vector<uint8_t> bytes(header.begin(), header.begin() + std::max(got, 0));
  if (!ParseJournal(bytes, parsed.CommitRecord, none, &shape)) {
    if (unsound && bytes.size() >= sizeof kMagic && std::memcmp(bytes.data(), kMagic, sizeof kMagic) == 0) {
      const std::string path = folder + leaf;
      try {
        *unsound = *unsound ||
                   ReadDataHead(engine, data_file.empty() ? path.substr(0, path.size() - kJournalSuffix.size()) : data_file)
                       .Unsettled();
      } catch (const EDUVEZEEngineError& error) {
        // A data file that cannot be read may still be one: the worst case.
        *unsound = *unsound || error.ErrorCode != DUVEZE_OSENOENT;
      }
    }
    return false;
  }
  parsed.Salt = shape.Salt;
  return true;
}

// The journals of `folder` (a path with its delimiter) whose header is
// sound, as they are now (ReadJournalHeader); `unsound`, when given, set
// when a journal holds the magic with a header that is not.
std::vector<TJournalHeader> JournalHeaders(TDataEngine& engine, const std::string& folder, bool* unsound = nullptr) {
  std::vector<std::string> leaves;
  ListFiles(leaves, folder + "*" + std::string(kJournalSuffix), true);
  std::vector<TJournalHeader> found;
  for (const std::string& leaf : leaves) {
    TJournalHeader parsed;
    if (ReadJournalHeader(engine, folder, leaf, parsed, unsound)) found.push_back(std::move(parsed));
  }
  return found;
}

// The commit record `commit_record` named by the journal `journal_name`
// (of salt `salt`) is gone, and that journal's data file says written:
// every table of the commit was written in full, each with an in-progress
// mark, before any mark said written, and only the record's removal made
// the commit done. Another journal naming the record whose data file does
// not carry that journal's written or done mark (in progress: the record
// was lost before the marks went; another write's mark: a rollback put
// that table back while the record was there) says the commit is not
// done. Returns such a journal's name, or "" when there is none.
//
// The partner's files are read without its lock: an opener of another
// program may roll it back and a new write journal it meanwhile, and what
// was read then belongs to no one journal. So its journal is read again
// after its data file: gone, cleared or of another salt, the partner was
// settled by another opener and is passed over. A missing data file
// leaves the partner unfinished; another failure to read it (the file
// held alone by another program) is not an answer either way: 11013
// naming `journal_name`, which the caller waits on and retries.
std::string UnfinishedPartner(TDataEngine& engine, const std::string& journal_name, const std::string& commit_record,
                              uint32_t salt) {
  const std::string folder = FolderPart(journal_name);
  for (const TJournalHeader& journal : JournalHeaders(engine, folder)) {
    if (journal.CommitRecord != commit_record || journal.Salt == salt) continue;
    const std::string path = folder + journal.Leaf;
    TDataHead head;
    int read_error = 0;
    try {
      head = ReadDataHead(engine, path.substr(0, path.size() - kJournalSuffix.size()));
    } catch (const EDUVEZEEngineError& error) {
      read_error = error.ErrorCode;
    }
    TJournalHeader again;
    if (!ReadJournalHeader(engine, folder, journal.Leaf, again) || again.Salt != journal.Salt ||
        again.CommitRecord != journal.CommitRecord) {
      continue;
    }
    if (read_error == DUVEZE_OSENOENT) return path;
    if (read_error != 0) {
      engine.RaiseError(DUVEZE_OSEACCES,
                        {.TableName = journal_name, .Message = "the table of " + path + " held by another program"});
    }
    const bool settled = head.Valid && head.Mark != 0 && (head.Mark & kWriteMarkSalt) == (journal.Salt & kWriteMarkSalt) &&
                         (head.Mark & kWriteMarkInProgress) == 0;
    if (!settled) return path;
  }
  return "";
}

[[noreturn]] void RefuseJournal(TDataEngine& engine, const std::string& journal_name, std::string_view why) {
  const std::string text = journal_name + ": " + std::string(why);
  ReportSwallowedException("Journal " + text);
  engine.RaiseError(DUVEZE_HEADERCORRUPT, {.TableName = text, .Message = why});
}

// Whether the files hold what the journal's records say they held before
// the write: its images and old sizes (files the table lacks are passed
// over, as the rollback does). The data file's change counter and mark are
// not compared: their write, the write's first, may have been cut short,
// and the rollback puts them back.
bool FilesAsImaged(TDataEngine& engine, const std::vector<uint8_t>& bytes, const std::vector<TJournalRecord>& records,
                   const std::array<std::string, 3>& files) {
  std::array<std::unique_ptr<TEngineFile>, kFileCount> handles;
  std::vector<uint8_t> now;
  for (const TJournalRecord& record : records) {
    if (files[record.File].empty()) continue;
    if (!handles[record.File]) {
      auto file = std::make_unique<TEngineFile>(engine);
      file->FileName = files[record.File];
      file->ReadOnly = true;
      file->Open();
      handles[record.File] = std::move(file);
    }
    TEngineFile& file = *handles[record.File];
    if (record.Kind == kSizeRecord) {
      if (file.GetSize() != record.Value) return false;
      continue;
    }
    now.resize(record.Count);
    const int32_t got = file.ReadAt(record.Value, now.data(), static_cast<int32_t>(record.Count), true);
    if (got != static_cast<int32_t>(record.Count)) return false;
    const size_t skip =
        record.File == 0 && record.Value < static_cast<int64_t>(kWriteMarkVersionAt)
            ? std::min<size_t>(record.Count, kWriteMarkVersionAt - static_cast<size_t>(record.Value))
            : 0;
    if (std::memcmp(now.data() + skip, bytes.data() + record.Offset + skip, record.Count - skip) != 0) return false;
  }
  return true;
}

// The bytes of the journal `journal`, from its start. No writer makes a
// journal longer than MaxJournalBytes(): one beyond 2 GiB is not read
// whole, and its records beyond are ignored, as a cut journal's would be.
std::vector<uint8_t> ReadJournalBytes(TEngineFile& journal) {
  std::vector<uint8_t> bytes(static_cast<size_t>(std::clamp<int64_t>(journal.GetSize(), 0, kDefaultMaxJournalBytes)));
  if (!bytes.empty()) {
    const int32_t got = journal.ReadAt(0, bytes.data(), static_cast<int32_t>(bytes.size()), true);
    bytes.resize(static_cast<size_t>(std::max(got, 0)));
  }
  return bytes;
}

// Puts the files back as the journal's records say they were before its
// write (RecoverJournal's rules): every image written back where the
// file's bytes differ, newest record first (a span imaged twice gets its
// oldest bytes last), each file with an old-size record cut to it, every
// file named forced, and the data file's change counter and mark last.
// Whether any file was written or cut.
bool PutBackRecords(TDataEngine& engine, const std::vector<uint8_t>& bytes, const std::vector<TJournalRecord>& records,
                    const std::array<std::string, 3>& files) {
  std::array<std::unique_ptr<TEngineFile>, kFileCount> handles;
  std::array<int64_t, kFileCount> old_size{-1, -1, -1};
  std::array<bool, kFileCount> touched{};
  for (const TJournalRecord& record : records) {
    if (!handles[record.File]) {
      if (files[record.File].empty()) continue;  // not a file of this table
      auto file = std::make_unique<TEngineFile>(engine);
      file->FileName = files[record.File];
      file->Open();
      handles[record.File] = std::move(file);
    }
    if (record.Kind == kSizeRecord && old_size[record.File] < 0) old_size[record.File] = record.Value;
  }
  // The data file's change counter and write mark go back last, once every
  // other byte is back and forced: until then the mark is this write's, and
  // a rollback cut short anywhere (its writes, its cuts, a write torn) is
  // run again the same way. Once they are back, the files hold the
  // journal's images and old sizes, as when the write never reached them.
  TDataHeadImage head_image;
  // Writes `count` bytes of the journal at `from` to `file` at `position`
  // where the file's bytes differ: a journal rolled back twice, or one
  // whose write never started, changes nothing.
  std::vector<uint8_t> now;
  const auto put_back = [&](uint8_t n, int64_t position, const uint8_t* from, size_t count) {
    TEngineFile& file = *handles[n];
    now.resize(count);
    const int32_t got = file.ReadAt(position, now.data(), static_cast<int32_t>(count), true);
    if (got == static_cast<int32_t>(count) && std::memcmp(now.data(), from, count) == 0) return;
    file.WriteAt(position, from, static_cast<int32_t>(count));
    touched[n] = true;
  };
  for (auto record = records.rbegin(); record != records.rend(); ++record) {
    if (record->Kind != kImageRecord || record->Count == 0 || !handles[record->File]) continue;
    // The bytes before the data file's version byte wait for the end.
    const size_t skip =
        record->File == 0 ? head_image.Take(record->Value, bytes.data() + record->Offset, record->Count) : 0;
    if (skip == record->Count) continue;
    put_back(record->File, record->Value + static_cast<int64_t>(skip), bytes.data() + record->Offset + skip,
             record->Count - skip);
  }
  for (uint8_t n = 0; n < kFileCount; ++n) {
    if (!handles[n]) continue;
    if (old_size[n] >= 0 && handles[n]->GetSize() != old_size[n]) {
      handles[n]->SetSize(old_size[n]);
      touched[n] = true;
    }
    // Every file, also one found as the journal says: a rollback that
    // died, or whose flush failed, may have left its writes unforced, and
    // the caller clears the journal for good.
    handles[n]->Flush();
  }
  // The counter and the mark, as the oldest images hold them.
  if (handles[0] && head_image.PutBack(*handles[0])) touched[0] = true;
  for (auto& handle : handles) {
    if (handle) handle->Close();
  }
  return std::any_of(touched.begin(), touched.end(), [](bool t) { return t; });
}

// A journal opened by its opener, which holds its writer's byte (see the
// rules) until it lets the file go.
class THeldJournal {
 public:
  explicit THeldJournal(TDataEngine& engine) : file_(engine) {}
  ~THeldJournal() { LetGo(); }
  THeldJournal(const THeldJournal&) = delete;
  THeldJournal& operator=(const THeldJournal&) = delete;

  enum class TTake : uint8_t { Gone, Held, Taken };
  // Opens `name` and takes its writer's byte: Gone when there is no such
  // file (a cleared journal deleted since it was found: only those go
  // without the table's write lock, when a table of another program
  // closes; a journal made after that is a live writer's), Held (the file
  // closed again) when a live writer, or another opener, holds the byte.
  // Raises what else the open raises.
  TTake TryOpen(const std::string& name) {
    file_.FileName = name;
    try {
      file_.Open();
    } catch (const EDUVEZEEngineError& error) {
      if (error.ErrorCode == DUVEZE_OSENOENT) return TTake::Gone;
      throw;
    }
    if (!file_.SetRegionLock(true, kJournalWriterByte, 1)) {
      file_.Close();
      return TTake::Held;
    }
    held_ = true;
    return TTake::Taken;
  }
  // TryOpen, false when Gone; Held raises 11013 naming the journal.
  bool Open(const std::string& name) {
    const TTake take = TryOpen(name);
    if (take == TTake::Held) RaiseJournalHeld(file_.Services(), name);
    return take == TTake::Taken;
  }
  TEngineFile& File() { return file_; }
  // The byte let go and the file closed.
  void LetGo() noexcept {
    if (held_) file_.SetRegionLock(false, kJournalWriterByte, 1);
    held_ = false;
    try {
      file_.Close();
    } catch (...) {
    }
  }

 private:
  TEngineFile file_;
  bool held_ = false;
};

// The journal cleared (and synced) for good, let go, then deleted unless
// another program's table holds it open.
void ClearJournal(THeldJournal& journal) {
  TEngineFile& file = journal.File();
  const std::string name = file.FileName;
  ClearMagic(file);
  file.Flush();
  journal.LetGo();
  static_cast<TDataEngine&>(file.Services()).DeleteFile(name, false);
}

}  // namespace

std::string TCommitJournal::NameFor(std::string_view data_file_name) {
  std::string name(data_file_name);
  const size_t cut = name.find_last_of("\\/");
  const size_t leaf = cut == std::string::npos ? 0 : cut + 1;
  // The data file as the folder spells it; a spelling that names it
  // already (the usual case) costs one lstat.
  const std::string local = platform::ToLocalPath(name);
  const size_t local_cut = local.find_last_of('/');
  const std::string_view held =
      std::string_view(local).substr(local_cut == std::string::npos ? 0 : local_cut + 1);
  if (!held.empty() && held != std::string_view(name).substr(leaf)) name.replace(leaf, std::string::npos, held);
  return name + std::string(kJournalSuffix);
}

bool JournalPending(TDataEngine& engine, const std::string& journal_name) {
  // Written under NameFor's spelling only: a missing journal is one lstat
  // of that name, no listing of the folder.
  if (!platform::FileSystem::Default()->ExistsAsSpelled(journal_name)) return false;
  TEngineFile journal(engine);
  journal.FileName = journal_name;
  journal.ReadOnly = true;
  try {
    journal.Open();
  } catch (const EDUVEZEEngineError&) {
    // Gone meanwhile (a table that closed deleted it), or held exclusively
    // by a writer making it: the rollback's own open tells.
    return engine.FileExists(journal_name, false);
  }
  const bool pending = HoldsMagic(journal);
  journal.Close();
  return pending;
}

TJournalOutcome RecoverJournal(TDataEngine& engine, const std::string& journal_name,
                               const std::array<std::string, 3>& files, bool* changed_files) {
  if (changed_files) *changed_files = false;
  if (!engine.FileExists(journal_name, false)) return TJournalOutcome::None;
  THeldJournal held(engine);
  if (!held.Open(journal_name)) return TJournalOutcome::None;
  const std::vector<uint8_t> bytes = ReadJournalBytes(held.File());
  std::string commit_record;
  std::vector<TJournalRecord> records;
  TJournalShape shape;
  // The data file's write mark: a write in progress is put back by its own
  // journal, whole, or not at all.
  const TDataHead head = ReadDataHead(engine, files[0]);
  const bool unsettled = head.Unsettled();
  // Cleared, or torn in its header: the last write was done, or never
  // touched the table.
  if (!ParseJournal(bytes, commit_record, records, &shape)) {
    if (bytes.size() < sizeof kMagic || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) {
      return TJournalOutcome::None;
    }
    if (unsettled) RefuseJournal(engine, journal_name, "journal damaged, a write of its table is in progress");
    ClearJournal(held);
    // Its commit record, if it named one that others no longer need, goes
    // with it.
    ClearCommitRecords(engine, FolderPart(journal_name));
    return TJournalOutcome::Discarded;
  }
  const bool commit_done =
      !commit_record.empty() && !engine.FileExists(FolderPart(journal_name) + commit_record, false);
  // The data file carries this write's mark.
  const bool mine = head.Valid && head.Mark != 0 && (head.Mark & kWriteMarkSalt) == (shape.Salt & kWriteMarkSalt);
  if (mine && !unsettled) {
    // Its done mark: every file of the write was written (and its commit
    // record, if any, gone) before the mark went out. Nothing of it is
    // undone, whatever the journal holds past its header: a record
    // damaged inside it would otherwise undo a part.
    ClearJournal(held);
    if (!commit_record.empty()) ClearCommitRecords(engine, FolderPart(journal_name));
    ReportSwallowedException("Journal " + journal_name + " of a finished write cleared");
    return TJournalOutcome::Discarded;
  }
  bool written = false;  // the mark says written: done once the record is gone
  if (shape.GuardEnd == 0) {
    // No guard read: a journal of files without a data header, or one
    // whose first write is damaged or was cut short (then its data file's
    // mark tells).
    if (unsettled) RefuseJournal(engine, journal_name, "journal damaged, a write of its table is in progress");
    if (head.Valid && head.Mark != 0) {
      // Another write's done mark: this write's first write never ended,
      // so its own mark, which goes out with the first byte of the table,
      // never did either. The files are not of this write: they hold its
      // images (nothing to undo), or they were put there by hand.
      if (!FilesAsImaged(engine, bytes, records, files)) {
        RefuseJournal(engine, journal_name, "journal of other files than the table's, nothing rolled back");
      }
      ClearJournal(held);
      if (!commit_record.empty()) ClearCommitRecords(engine, FolderPart(journal_name));
      ReportSwallowedException("Journal " + journal_name + " cleared: its write never reached the table");
      return TJournalOutcome::Discarded;
    }
    // Mark 0: files of an older program, or never written with a mark
    // since; the journal's records are all there is to go by.
  } else {
    if (shape.Damaged) RefuseJournal(engine, journal_name, "journal damaged");
    // Not this write's files, unless the write never reached them.
    if (!mine && !FilesAsImaged(engine, bytes, records, files)) {
      RefuseJournal(engine, journal_name, "journal of other files than the table's, nothing rolled back");
    }
    if (commit_done && mine && (head.Mark & kWriteMarkInProgress) != 0) {
      RefuseJournal(engine, journal_name,
                    "commit record " + commit_record + " missing, a write of its table is in progress");
    }
    written = mine && (head.Mark & kWriteMarkWritten) != 0;
    // Written, with the record gone: every table of the commit was written
    // (the marks say written only once all are), and the commit is done
    // only when no other table's journal naming the record says otherwise.
    if (commit_done && written) {
      const std::string unfinished = UnfinishedPartner(engine, journal_name, commit_record, shape.Salt);
      if (!unfinished.empty()) {
        RefuseJournal(engine, journal_name,
                      "commit record " + commit_record + " missing, the commit is unfinished in " + unfinished);
      }
    }
  }
  if (commit_done) {
    if (written) MarkDone(engine, files[0], shape.Salt & kWriteMarkSalt);
    ClearJournal(held);
    ReportSwallowedException("Journal " + journal_name + " of a finished commit cleared");
    return TJournalOutcome::Discarded;
  }
  const bool changed = PutBackRecords(engine, bytes, records, files);
  ClearJournal(held);
  if (!commit_record.empty()) ClearCommitRecords(engine, FolderPart(journal_name));
  if (changed_files) *changed_files = changed;
  ReportSwallowedException("Journal " + journal_name + (changed ? " rolled back" : " cleared: nothing to roll back"));
  return TJournalOutcome::RolledBack;
}

namespace {

// The data file's size before the write as the oldest images of its
// header give it (the next physical record, the record size and the field
// count: data_file_header.h), for a journal whose old-size record of the
// data file is lost; -1 when the images do not hold those bytes.
int64_t DataSizeFromImages(const std::vector<uint8_t>& bytes, const std::vector<TJournalRecord>& records) {
  constexpr size_t kNeeded = data_header::kBlobFieldCount;
  std::array<uint8_t, kNeeded> head{};
  std::array<bool, kNeeded> kept{};
  // The first image of a byte is its oldest.
  for (const TJournalRecord& record : records) {
    if (record.Kind != kImageRecord || record.File != 0 || record.Value >= static_cast<int64_t>(kNeeded)) continue;
    const size_t from = static_cast<size_t>(record.Value);
    for (size_t i = from; i < kNeeded && i - from < record.Count; ++i) {
      if (kept[i]) continue;
      head[i] = bytes[record.Offset + (i - from)];
      kept[i] = true;
    }
  }
  if (std::find(kept.begin() + data_header::kVersion, kept.end(), false) != kept.end() ||
      head[data_header::kVersion] != kDataFileVersion) {
    return -1;
  }
  const auto get16 = [&](size_t at) { return static_cast<int64_t>(head[at] | head[at + 1] << 8); };
  const int64_t next = Get32(head.data() + data_header::kNextPhysicalRecord);
  if (next == 0) return -1;
  return static_cast<int64_t>(kDataHeaderSize) + get16(data_header::kFieldCount) * static_cast<int64_t>(kFieldDefinitionSize) +
         (next - 1) * get16(data_header::kRecordSize);
}

// The commit record's name of a journal whose header is damaged, into
// `name`: as the header holds it, when the first sound record `first`
// begins where that name's length says and the folder `folder` knows the
// name (the record is there, or another journal's sound header names it);
// an empty name when the length is 0. False when it cannot be told.
bool RecoverRecordName(TDataEngine& engine, const std::vector<uint8_t>& bytes, const TJournalRecord& first,
                       const std::string& folder, std::string& name) {
  name.clear();
  if (bytes.size() < kHeaderFixed) return false;
  const uint32_t length = Get32(bytes.data() + kHeaderFixed - 4);
  if (length > kMaxRecordName || first.Offset != kHeaderFixed + length + kChecksum + kRecordHead) return false;
  name.assign(reinterpret_cast<const char*>(bytes.data() + kHeaderFixed), length);
  if (name.empty() || engine.FileExists(folder + name, false)) return true;
  const std::vector<TJournalHeader> journals = JournalHeaders(engine, folder);
  return std::any_of(journals.begin(), journals.end(),
                     [&](const TJournalHeader& journal) { return journal.CommitRecord == name; });
}

}  // namespace

TJournalOutcome SalvageJournal(TDataEngine& engine, const std::string& kept, const std::array<std::string, 3>& files) {
  // Only a write under way in the files is put back: a done mark, another
  // write's or none say that the journal's write never reached them (or
  // that they were put there by hand).
  const TDataHead head = ReadDataHead(engine, files[0]);
  if (!head.Unsettled()) return TJournalOutcome::None;
  std::vector<uint8_t> bytes;
  {
    TEngineFile journal(engine);
    journal.FileName = kept;
    journal.ReadOnly = true;
    journal.Open();
    bytes = ReadJournalBytes(journal);
    journal.Close();
  }
  std::string commit_record;
  std::vector<TJournalRecord> records;
  TJournalShape shape;
  uint32_t salt = 0;
  bool named = ParseJournal(bytes, commit_record, records, &shape);
  if (named) {
    // Another write's journal undoes nothing of these files.
    if ((shape.Salt & kWriteMarkSalt) != (head.Mark & kWriteMarkSalt)) return TJournalOutcome::None;
    salt = shape.Salt;
    records = SoundRecordsFrom(bytes, kHeaderFixed + commit_record.size() + kChecksum, SaltSeed(salt));
  } else {
    // The header damaged: the salt's low bits are the mark's, its records
    // tell the two high ones.
    records.clear();
    for (uint32_t high = 0; high < 4; ++high) {
      const uint32_t candidate = (head.Mark & kWriteMarkSalt) | high << 30;
      std::vector<TJournalRecord> found = SoundRecordsFrom(bytes, kHeaderFixed + kChecksum, SaltSeed(candidate));
      if (found.size() > records.size()) {
        records = std::move(found);
        salt = candidate;
      }
    }
    if (records.empty()) return TJournalOutcome::None;
    named = RecoverRecordName(engine, bytes, records.front(), FolderPart(kept), commit_record);
  }
  // The data file's old size lost with its record: its header's images
  // tell it (else its records past the old end would stay).
  if (std::none_of(records.begin(), records.end(),
                   [](const TJournalRecord& record) { return record.Kind == kSizeRecord && record.File == 0; })) {
    if (const int64_t size = DataSizeFromImages(bytes, records); size >= 0) {
      records.insert(records.begin(), TJournalRecord{.Kind = kSizeRecord, .File = 0, .Value = size});
    }
  }
  const bool written = (head.Mark & kWriteMarkWritten) != 0;
  const std::string folder = FolderPart(kept);
  if (!named) {
    // Its commit record unknown: a table written in full (every table of
    // the commit was) stays as it is, whatever the record would decide.
    if (written) return TJournalOutcome::None;
  } else if (!commit_record.empty() && !engine.FileExists(folder + commit_record, false)) {
    // The record gone with every table of the commit written or done: the
    // commit is done, as an opener would have found with the journal whole.
    if (written && UnfinishedPartner(engine, kept, commit_record, salt).empty()) {
      MarkDone(engine, files[0], salt & kWriteMarkSalt);
      ReportSwallowedException("Journal " + kept + " of a finished commit: its table's write mark made done");
      return TJournalOutcome::Discarded;
    }
    // Lost while the commit was unfinished: it comes back, so that the
    // other tables of the commit are rolled back too (their journals name
    // it) rather than taken as done once this journal is set aside.
    TEngineFile record(engine);
    record.FileName = folder + commit_record;
    record.InMemory = false;
    record.CreateFile();
    record.Flush();
    record.Close();
    SyncFolderOf(engine, record.FileName);
  }
  PutBackRecords(engine, bytes, records, files);
  ReportSwallowedException("Journal " + kept + ": its sound images put back");
  return TJournalOutcome::RolledBack;
}

bool WriteMarkInProgress(const uint8_t* head, size_t count) {
  return count >= kWriteMarkHead && head[kWriteMarkVersionAt] == kWriteMarkVersion &&
         (Get32(head + kWriteMarkAt) & (kWriteMarkInProgress | kWriteMarkWritten)) != 0;
}

void RaiseJournalLost(TDataEngine& engine, const std::string& journal_name) {
  // The caller's table locks keep its own program's writers out, not those
  // of a program whose locks lie apart (another lock file). The mark is
  // such a live write's while the journal's writer byte is held, and was
  // one that ended meanwhile when, the byte had, the mark is settled.
  bool live = false;
  if (journal_name.ends_with(kJournalSuffix)) {
    try {
      THeldJournal probe(engine);
      THeldJournal::TTake take = THeldJournal::TTake::Held;
      try {
        take = probe.TryOpen(journal_name);
      } catch (const EDUVEZEEngineError& error) {
        // Refused as in use: a writer making the journal holds it alone.
        if (error.ErrorCode != DUVEZE_OSEACCES) throw;
      }
      live = take == THeldJournal::TTake::Held ||
             !ReadDataHead(engine, journal_name.substr(0, journal_name.size() - kJournalSuffix.size())).Unsettled();
    } catch (const EDUVEZEEngineError&) {
      // Not to be read: the mark the caller found stands.
    }
  }
  if (live) RaiseJournalHeld(engine, journal_name);
  const std::string text = journal_name + ": journal missing or damaged, a write of its table is in progress";
  engine.RaiseError(DUVEZE_HEADERCORRUPT, {.TableName = text, .Message = "journal missing or damaged"});
}

void DropJournal(TDataEngine& engine, const std::string& journal_name) {
  if (!engine.FileExists(journal_name, false)) return;
  // Its table's files are about to go: the journal goes whoever holds its
  // writer's byte.
  TEngineFile journal(engine);
  journal.FileName = journal_name;
  journal.Open();
  ClearMagic(journal);
  journal.Flush();
  journal.Close();
  engine.DeleteFile(journal_name, false);
}

// --- Commit records ------------------------------------------------------------------------

void ClearCommitRecords(TDataEngine& engine, const std::string& folder) noexcept {
  try {
    std::vector<std::string> records;
    ListFiles(records, folder + std::string(kCommitRecordPrefix) + "*", true);
    if (records.empty()) return;
    std::vector<std::string> needed;
    // A damaged journal header may name any record, and a repair of its
    // table needs the record to tell how its commit ended: all stay.
    bool unsound = false;
    const std::vector<TJournalHeader> journals = JournalHeaders(engine, folder, &unsound);
    if (unsound) return;
    for (const TJournalHeader& journal : journals) {
      if (!journal.CommitRecord.empty()) needed.push_back(journal.CommitRecord);
    }
    // The journals repairs set aside ("<table><backup extension>[.<n>]"
    // and kKeptJournalSuffix): one whose table's data file still says a
    // write is under way is put back by the next repair of the table (one
    // died in its put-back, or its files went back to their backups), which
    // needs the record it names to end the way the first would have.
    std::vector<std::string> kept;
    ListFiles(kept, folder + "*" + std::string(kKeptJournalSuffix), true);
    for (const std::string& leaf : kept) {
      std::string base = leaf.substr(0, leaf.size() - kKeptJournalSuffix.size());
      if (const size_t dot = base.find_last_of('.');
          dot != std::string::npos && dot + 1 < base.size() &&
          std::all_of(base.begin() + static_cast<std::ptrdiff_t>(dot) + 1, base.end(),
                      [](char c) { return c >= '0' && c <= '9'; })) {
        base.resize(dot);  // the backup's generation
      }
      const std::string& backup = engine.TableDataBackupExtension;
      if (base.size() <= backup.size() || base.compare(base.size() - backup.size(), backup.size(), backup) != 0) continue;
      const std::string data_file = folder + base.substr(0, base.size() - backup.size()) + engine.TableDataExtension;
      try {
        if (!ReadDataHead(engine, data_file).Unsettled()) continue;
      } catch (const EDUVEZEEngineError& error) {
        if (error.ErrorCode == DUVEZE_OSENOENT) continue;
        return;  // a data file that cannot be read may still be one
      }
      TJournalHeader parsed;
      if (ReadJournalHeader(engine, folder, leaf, parsed, &unsound, data_file)) {
        if (!parsed.CommitRecord.empty()) needed.push_back(parsed.CommitRecord);
      }
      if (unsound) return;
    }
    for (const std::string& record : records) {
      // Journals keep the name as the record was made, and so does the
      // folder. A delete is refused while the record's writer holds it.
      if (std::find(needed.begin(), needed.end(), record) == needed.end()) engine.DeleteFile(folder + record, false);
    }
  } catch (...) {
    ReportSwallowedException("Commit records of " + folder + " not cleared");
  }
}

TCommitRecord::~TCommitRecord() {
  try {
    file_.Close();
  } catch (...) {
  }
}

void TCommitRecord::Create(std::string_view beside, bool sync) {
  std::string guid = NewGUIDText();
  std::erase_if(guid, [](char c) { return c == '{' || c == '}'; });
  leaf_ = "duveze-commit-" + guid;
  sync_ = sync;
  file_.FileName = FolderPart(beside) + leaf_;
  file_.InMemory = false;
  try {
    file_.CreateFile();
    if (sync) {
      file_.Flush();
      SyncFolderOf(file_.Services(), file_.FileName);
    }
  } catch (...) {
    leaf_.clear();
    try {
      file_.Close();
      file_.Delete();
    } catch (...) {
    }
    throw;
  }
}

size_t TDataHeadImage::Take(int64_t position, const uint8_t* bytes, size_t count) {
  if (position < 0 || position >= static_cast<int64_t>(kWriteMarkVersionAt)) return 0;
  const size_t from = static_cast<size_t>(position);
  const size_t within = std::min(count, kWriteMarkVersionAt - from);
  for (size_t i = 0; i < within; ++i) {
    bytes_[from + i] = bytes[i];
    kept_[from + i] = true;
  }
  return within;
}

bool TDataHeadImage::Empty() const {
  return std::none_of(kept_.begin(), kept_.end(), [](bool kept) { return kept; });
}

bool TDataHeadImage::PutBack(TEngineFile& file) const {
  size_t first = 0;
  while (first < kept_.size() && !kept_[first]) ++first;
  size_t end = first;
  while (end < kept_.size() && kept_[end]) ++end;
  if (end == first) return false;
  const size_t count = end - first;
  std::array<uint8_t, kWriteMarkVersionAt> now{};
  const int32_t got = file.ReadAt(static_cast<int64_t>(first), now.data(), static_cast<int32_t>(count), true);
  if (got == static_cast<int32_t>(count) && std::memcmp(now.data(), bytes_.data() + first, count) == 0) return false;
  file.WriteAt(static_cast<int64_t>(first), bytes_.data() + first, static_cast<int32_t>(count));
  file.Flush();
  return true;
}

void TCommitRecord::Remove() {
  if (leaf_.empty()) return;
  leaf_.clear();
  file_.Close();
  file_.Delete();
  deleted_ = true;
  if (sync_) SyncFolderOf(file_.Services(), file_.FileName);
}

}  // namespace engine
