// The intent record of a file replacement (replacement_intent.h).
#include "engine/storage/replacement_intent.h"

#include <algorithm>
#include <exception>
#include <map>

#include "engine/foundation/core/data_engine.h"
#include "engine/foundation/crypto/md5.h"
#include "engine/foundation/errors/diagnostic_hook.h"
#include "engine/foundation/errors/error_codes.h"
#include "engine/foundation/io/engine_file.h"
#include "engine/foundation/text/path_names.h"
#include "engine/foundation/text/string_utils.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_session.h"
#include "engine/storage/directory_locks.h"
#include "engine/storage/work_files.h"
#include "platform/file.h"

namespace engine {

namespace {

constexpr uint8_t kIntentSignature[4] = {'Q', 'V', 'R', 'I'};
constexpr uint16_t kIntentVersion = 1;
// The signature and three 16-bit numbers: 4 + 3 x 2. With the digest, the length check of decoding
// lets through 26 bytes at the least and 10 + 3 x 64 x 256 + 16 = 49178 at the most.
constexpr size_t kIntentHeaderSize = 10;
constexpr size_t kIntentDigestSize = 16;
// The largest record: the header, 3 x 64 names of 256 bytes, the digest.
constexpr size_t kMaxIntentSize = kIntentHeaderSize + 3 * kMaxReplacementMoves * 256 + kIntentDigestSize;

bool IntentNameValid(std::string_view name) {
  if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
  // The explicit length 4 makes the NUL part of the refused set; without it the literal would end
  // in front of the NUL.
  return name.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

// Low byte first: 300 (0x012C) is stored as 0x2C, 0x01. Bits above the sixteenth are dropped, so
// the counts must be within the limits before they get here.
void PutIntentU16(std::vector<uint8_t>& out, size_t value) {
  out.push_back(static_cast<uint8_t>(value & 0xFF));
  out.push_back(static_cast<uint8_t>((value >> 8) & 0xFF));
}

void PutIntentName(std::vector<uint8_t>& out, std::string_view name) {
  // The length must fit one byte: a name of 256 bytes would be written with length 0, and decoding
  // would refuse the record.
  out.push_back(static_cast<uint8_t>(name.size()));
  out.insert(out.end(), name.begin(), name.end());
}

// Reads bytes of a record front to back; every read is bounded.
class TIntentReader {
 public:
  explicit TIntentReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  bool U16(size_t& value) {
    // The position never passes the end, so this subtraction cannot wrap round; a test of the form
    // at_ + 2 against the size is not needed.
    if (bytes_.size() - at_ < 2) return false;
    value = static_cast<size_t>(bytes_[at_] | (bytes_[at_ + 1] << 8));
    at_ += 2;
    return true;
  }
  bool Name(std::string& name) {
    if (at_ >= bytes_.size()) return false;
    const size_t length = bytes_[at_++];
    // The length byte is consumed by now, so the remainder is what may hold the name. After a
    // false result the position and the name may have changed already; the decoder gives up at the
    // first one.
    if (bytes_.size() - at_ < length) return false;
    name.assign(reinterpret_cast<const char*>(bytes_.data() + at_), length);
    at_ += length;
    return IntentNameValid(name);
  }
  size_t At() const { return at_; }

 private:
  std::span<const uint8_t> bytes_;
  size_t at_ = 0;
};

void ReportReplacement(const std::string& text) noexcept { ReportSwallowedException("duveze file replacement: " + text); }

// Rethrows the exception being handled to learn its text, so it may be called only from inside a
// catch block; elsewhere the bare throw would end the program.
void ReportReplacementError(const char* where) noexcept {
  try {
    throw;
  } catch (const std::exception& error) {
    ReportReplacement(std::string(where) + ": " + error.what());
  } catch (...) {
    ReportReplacement(where);
  }
}

// Flushing a file does not by itself put a rename or a deletion on the device: those are changes
// to the folder. The result is handed back because some callers must raise on failure and others
// may only report.
bool SyncTableFolder(const TDataDirectory& directory) {
  return platform::FileSystem::Default()->SyncFolder(platform::FolderOf(directory.Path()));
}

// One look-up of a name that is always spelled one way, without the listing
// of the folder a missing name would cost through the case-insensitive
// match: this runs at every open.
bool RecordExists(const std::string& record) { return platform::FileSystem::Default()->ExistsAsSpelled(record); }

}  // namespace

// The digest is taken last, over everything already in the buffer, and then appended. One move
// from "a" to "b" with nothing leaving gives 10 + 2 + 2 + 16 = 30 bytes.
std::vector<uint8_t> EncodeReplacementIntent(const TReplacementIntent& intent) {
  std::vector<uint8_t> out(kIntentSignature, kIntentSignature + 4);
  PutIntentU16(out, kIntentVersion);
  PutIntentU16(out, intent.Moves.size());
  PutIntentU16(out, intent.Leaving.size());
  for (const TFileMove& move : intent.Moves) {
    PutIntentName(out, move.From);
    PutIntentName(out, move.To);
  }
  for (const std::string& name : intent.Leaving) PutIntentName(out, name);
  TMD5Digest digest{};
  MD5Buffer(out.data(), out.size(), digest);
  out.insert(out.end(), digest.begin(), digest.end());
  return out;
}

bool DecodeReplacementIntent(std::span<const uint8_t> bytes, TReplacementIntent& intent) {
  intent = {};
  // The lower bound also makes the later cuts valid: the body keeps at least ten bytes when the
  // digest is taken off, enough for the signature and the three numbers.
  if (bytes.size() < kIntentHeaderSize + kIntentDigestSize || bytes.size() > kMaxIntentSize) return false;
  if (!std::equal(kIntentSignature, kIntentSignature + 4, bytes.begin())) return false;
  const std::span<const uint8_t> body = bytes.first(bytes.size() - kIntentDigestSize);
  TMD5Digest digest{};
  MD5Buffer(body.data(), body.size(), digest);
  if (!std::equal(digest.begin(), digest.end(), bytes.end() - kIntentDigestSize)) return false;
  TIntentReader reader(body.subspan(4));
  size_t version = 0, moves = 0, leaving = 0;
  if (!reader.U16(version) || !reader.U16(moves) || !reader.U16(leaving)) return false;
  // A record without moves is refused, since it describes no swap; one without leaving files is
  // accepted. The bounds are tested before the counts size the vectors.
  if (version != kIntentVersion || moves == 0 || moves > kMaxReplacementMoves || leaving > kMaxReplacementMoves) {
    return false;
  }
  // Filled apart and moved over only at the end, so a false result leaves the caller an empty
  // intent, not a half-read one.
  TReplacementIntent read;
  read.Moves.resize(moves);
  for (TFileMove& move : read.Moves) {
    if (!reader.Name(move.From) || !reader.Name(move.To)) return false;
  }
  read.Leaving.resize(leaving);
  for (std::string& name : read.Leaving) {
    if (!reader.Name(name)) return false;
  }
  // The reader started behind the four signature bytes, so its position is compared with the body
  // less those four.
  if (reader.At() != body.size() - 4) return false;  // nothing behind the names
  intent = std::move(read);
  return true;
}

std::string ReplacementIntentFile(const TDataDirectory& directory, std::string_view table_name) {
  const std::string& data = directory.Session().Engine().TableDataExtension;
  // One spelling whatever case the caller gives the table's name: openers
  // look for the record as spelled (RecordExists).
  std::string name = ForceFileExt(table_name, data, kReplacementIntentExtension);
  // Only the ASCII capitals change, whatever the locale; other bytes stay as given. The
  // directory's path is put in front afterwards and keeps its own case: "Orders" gives
  // "orders.rpl" in the unchanged path.
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return directory.Path() + name;
}

std::string TableLockName(const TDataEngine& engine, std::string_view table_name) {
  // Trimmed twice: first so that the extension stands at the very end, then because its removal
  // can uncover blanks that stood before it.
  return std::string(TrimBlanks(RemoveFileExt(TrimBlanks(table_name), engine.TableDataExtension)));
}

void ForceFileToDevice(TDataEngine& engine, const std::string& file) {
  TEngineFile handle(engine);
  handle.FileName = file;
  handle.Open();
  // The handle is closed on both ways out, and a failed flush still reaches the caller as its own
  // error.
  try {
    handle.Flush();
  } catch (...) {
    handle.Close();
    throw;
  }
  handle.Close();
}

// --- The swap ------------------------------------------------------------------------------------

TFileSwap::TFileSwap(TDataDirectory& directory, std::string_view table_name, TReplacementIntent intent)
    : directory_(directory),
      engine_(directory.Session().Engine()),
      record_(ReplacementIntentFile(directory, table_name)),
      intent_(std::move(intent)),
      in_memory_(directory.IsInMemory()) {}

void TFileSwap::Raise(int32_t code, std::string_view file) {
  // The engine's file calls report failure as a negative code, while the error constants are
  // passed as they are; dropping the sign lets both go through here.
  engine_.RaiseError(static_cast<TEngineErrorCode>(code < 0 ? -code : code),
                     {.DatabaseName = directory_.GetPath(), .TableName = file});
}

void TFileSwap::Begin(bool sync_folder) {
  if (in_memory_) return;
  const std::vector<uint8_t> bytes = EncodeReplacementIntent(intent_);
  TEngineFile file(engine_);
  file.FileName = record_;
  file.Exclusive = true;
  try {
    file.CreateFile();
    file.WriteAt(0, bytes.data(), static_cast<int32_t>(bytes.size()));
    file.Flush();
    // Closed before the folder is synced: by the time Begin returns, the contents have been
    // flushed and no handle is left open on the record.
    file.Close();
    if (sync_folder && !SyncTableFolder(directory_)) {
      engine_.SetOSError();
      Raise(DUVEZE_WRITEERR, directory_.Path());
    }
  } catch (...) {
    // A failing close is reported here and goes no further, so that the deletion below still runs
    // and the last throw passes on the first error.
    try {
      if (file.Opened()) file.Close();
    } catch (...) {
      ReportReplacementError(record_.c_str());
    }
    if (engine_.FileExists(record_, false) && engine_.DeleteFile(record_, false) < 0) {
      ReportReplacement(record_ + " could not be deleted");
    }
    throw;
  }
}

void TFileSwap::Make() {
  const std::string& path = directory_.Path();
  try {
    // The count is a member, raised only after a rename succeeded, so that Undo knows exactly
    // which moves to take back. If the third rename fails it is 2, and moves 2 and 1 are reversed.
    for (; made_ < intent_.Moves.size(); ++made_) {
      const TFileMove& move = intent_.Moves[made_];
      if (const int32_t result = engine_.RenameFile(path + move.From, in_memory_, path + move.To); result < 0) {
        Raise(result, path + move.From);
      }
    }
    // Part of the try block on purpose: when the folder cannot be synced, all the moves are
    // undone, although each rename succeeded.
    if (!in_memory_ && !SyncTableFolder(directory_)) {
      engine_.SetOSError();
      Raise(DUVEZE_WRITEERR, path);
    }
  } catch (...) {
    // Undo comes first in the condition, so it runs for the in-memory database too. The record is
    // deleted only when everything is back; otherwise it is what the next opener needs to sort out
    // the names.
    if (Undo() && !in_memory_ && engine_.DeleteFile(record_, false) < 0) {
      ReportReplacement(record_ + " could not be deleted");
    }
    throw;
  }
}

bool TFileSwap::Undo() noexcept {
  const std::string& path = directory_.Path();
  bool whole = true;
  // Goes backwards because a later move may have taken the name an earlier one freed. With T to A,
  // then N to T, T must return to N before A can return to T. For the same reason the first
  // failure ends the loop: going on could run into a name still in use.
  for (; made_ > 0; --made_) {
    const TFileMove& move = intent_.Moves[made_ - 1];
    try {
      if (engine_.RenameFile(path + move.To, in_memory_, path + move.From) < 0) {
        ReportReplacement(path + move.To + " could not be moved back");
        whole = false;
        break;
      }
    } catch (...) {
      ReportReplacementError("undo");
      whole = false;
      break;
    }
  }
  if (!in_memory_ && !SyncTableFolder(directory_)) {
    ReportReplacement(path + ": folder not synced");
    whole = false;
  }
  return whole;
}

void TFileSwap::Finish() noexcept {
  const std::string& path = directory_.Path();
  try {
    if (!in_memory_) {
      // The record goes before the leaving files, because those can be targets of moves, and an
      // opener counts the moves made by the targets that exist. If the record stays, the files
      // must stay as well.
      if (engine_.DeleteFile(record_, false) < 0) {
        ReportReplacement(record_ + " could not be deleted");
        return;
      }
      if (!SyncTableFolder(directory_)) ReportReplacement(path + ": folder not synced");
    }
    bool deleted = false;
    for (const std::string& name : intent_.Leaving) {
      // A leaving file that is already absent is no failure and is passed over without a report.
      if (!engine_.FileExists(path + name, in_memory_)) continue;
      if (engine_.DeleteFile(path + name, in_memory_) < 0) {
        ReportReplacement(path + name + " could not be deleted");
      } else {
        deleted = true;
      }
    }
    if (deleted && !in_memory_ && !SyncTableFolder(directory_)) ReportReplacement(path + ": folder not synced");
  } catch (...) {
    ReportReplacementError("finish");
  }
}

void GuardChangeWithBackups(TDataDirectory& directory, std::string_view table_name,
                            const std::vector<std::pair<std::string, std::string>>& files_and_backups) {
  if (directory.IsInMemory() || directory.IsRemote() || files_and_backups.empty()) return;
  const std::string& path = directory.Path();
  const std::string& data = directory.Session().Engine().TableDataExtension;
  const std::string spare = TableWorkName(directory, table_name);
  // Names outside the directory's path are left whole, and decoding would later refuse them if
  // they hold a separator; the files and backups must therefore lie in this directory.
  auto bare = [&](const std::string& name) {
    return name.starts_with(path) ? name.substr(path.size()) : name;
  };
  TReplacementIntent intent;
  for (const auto& [file, backup] : files_and_backups) {
    const std::string name = bare(file);
    const size_t dot = name.find_last_of('.');
    // The spare names share one base and differ only by the file's own extension, so the files of
    // one call must have different extensions.
    const std::string aside = ForceFileExt(spare, data, dot == std::string::npos ? "" : name.substr(dot));
    // A move's target never exists (the rules of the header).
    if (directory.Session().Engine().FileExists(path + aside, false)) {
      directory.Session().Engine().RaiseError(DUVEZE_OSEACCES,
                                              {.DatabaseName = directory.GetPath(), .TableName = path + aside});
    }
    intent.Moves.push_back({name, aside});
    intent.Leaving.push_back(aside);
  }
  for (size_t n = files_and_backups.size(); n-- > 0;) {
    intent.Moves.push_back({bare(files_and_backups[n].second), bare(files_and_backups[n].first)});
  }
  // Only Begin is called: the moves are for an opener after a crash. The temporary object ends
  // here without touching the record, which stays until RemoveReplacementIntent or an opener
  // removes it.
  TFileSwap(directory, table_name, std::move(intent)).Begin();
}

void RemoveReplacementIntent(TDataDirectory& directory, std::string_view table_name) noexcept {
  if (directory.IsInMemory() || directory.IsRemote()) return;
  try {
    TDataEngine& engine = directory.Session().Engine();
    const std::string record = ReplacementIntentFile(directory, table_name);
    // Without a record there is nothing to make durable, so the folder sync is skipped too.
    if (!RecordExists(record)) return;
    if (engine.DeleteFile(record, false) < 0) {
      ReportReplacement(record + " could not be deleted");
    } else if (!SyncTableFolder(directory)) {
      ReportReplacement(directory.Path() + ": folder not synced");
    }
  } catch (...) {
    ReportReplacementError("remove");
  }
}

// --- Settling a record found ---------------------------------------------------------------------

bool SettleReplacement(TDataDirectory& directory, std::string_view table_name) {
  if (directory.IsInMemory() || directory.IsRemote()) return false;
  TDataEngine& engine = directory.Session().Engine();
  const std::string record = ReplacementIntentFile(directory, table_name);
  // Looked up again even when the opener has just seen the record: another one may have settled it
  // while this one waited for the lock.
  if (!RecordExists(record)) return false;
  const std::string& path = directory.Path();
  auto raise = [&](int32_t code, std::string_view file) {
    engine.RaiseError(static_cast<TEngineErrorCode>(code < 0 ? -code : code),
                      {.DatabaseName = directory.GetPath(), .TableName = file});
  };
  auto sync = [&] {
    if (SyncTableFolder(directory)) return;
    engine.SetOSError();
    raise(DUVEZE_WRITEERR, path);
  };

  std::vector<uint8_t> bytes;
  {
    TEngineFile file(engine);
    file.FileName = record;
    file.ReadOnly = true;
    file.Open();
    // The size is held between 0 and 49179, one more than the largest record, so that an oversized
    // file fails the length check without being read whole. An empty file skips the read and fails
    // the same check.
    const int64_t size = file.GetSize();
    // Larger than any record: read only what decoding needs to refuse it.
    bytes.resize(static_cast<size_t>(std::clamp<int64_t>(size, 0, int64_t{kMaxIntentSize} + 1)));
    if (!bytes.empty()) file.ReadAt(0, bytes.data(), static_cast<int32_t>(bytes.size()));
    file.Close();
  }
  TReplacementIntent intent;
  if (!DecodeReplacementIntent(bytes, intent)) {
    // Never completely written, so no move was made after it.
    if (const int32_t result = engine.DeleteFile(record, false); result < 0) raise(result, record);
    ReportReplacement(record + " was incomplete and has been deleted; the table is as it was");
    return true;
  }

  // The moves made are the leading ones whose target exists; the rest can
  // be made when, with the earlier ones made, each source exists and its
  // target does not.
  const std::vector<TFileMove>& moves = intent.Moves;
  auto exists = [&](const std::string& name) { return engine.FileExists(path + name, false); };
  // With moves T to A and N to T, A present and T absent gives 1. If N is there, the second move
  // completes the swap; if N is gone, A is moved back to T.
  size_t made = 0;
  while (made < moves.size() && exists(moves[made].To)) ++made;
  // Holds what the pending moves would do to the names, over what is on disk. With T to A and N to
  // T both pending, T still exists now, but the first move frees it; asking the disk alone would
  // wrongly rule out the second.
  std::map<std::string, bool> planned;
  auto present = [&](const std::string& name) {
    const auto at = planned.find(name);
    return at != planned.end() ? at->second : exists(name);
  };
  bool forward = true;
  for (size_t n = made; n < moves.size() && forward; ++n) {
    forward = present(moves[n].From) && !present(moves[n].To);
    planned[moves[n].From] = false;
    planned[moves[n].To] = true;
  }
  auto rename = [&](const std::string& from, const std::string& to) {
    if (const int32_t result = engine.RenameFile(path + from, false, path + to); result < 0) raise(result, path + from);
  };
  // The whole plan was checked before the first rename here. Should a rename still fail, the error
  // leaves the record in place, and the next opener counts afresh from the files it finds.
  if (forward) {
    for (size_t n = made; n < moves.size(); ++n) rename(moves[n].From, moves[n].To);
  } else {
    for (size_t n = made; n-- > 0;) {
      // Both names are tested so that a move already reversed is passed over and a file standing
      // under the old name is not replaced.
      if (exists(moves[n].To) && !exists(moves[n].From)) {
        rename(moves[n].To, moves[n].From);
      }
    }
  }
  // The renames must be on the device before the record goes; otherwise a crash could leave them
  // half-made with nothing to tell how to go on. A failure raises with the record kept.
  sync();
  if (const int32_t result = engine.DeleteFile(record, false); result < 0) raise(result, record);
  sync();
  // After an undo the leaving files stay, since they may be the table's current ones. From here on
  // failures are only reported, as the table's files are already settled.
  if (forward) {
    for (const std::string& name : intent.Leaving) {
      if (engine.FileExists(path + name, false) && engine.DeleteFile(path + name, false) < 0) {
        ReportReplacement(path + name + " could not be deleted");
      }
    }
    if (!SyncTableFolder(directory)) ReportReplacement(path + ": folder not synced");
  }
  ReportReplacement(record + (forward ? ": the replacement of the table's files was finished"
                           : ": the replacement of the table's files was undone"));
  return true;
}

void SettleReplacementOnOpen(TDataDirectory& directory, std::string_view table_name, TDataTableLocks* read_locked) {
  if (directory.IsInMemory() || directory.IsRemote()) return;
  TDataEngine& engine = directory.Session().Engine();
  const std::string intent = ReplacementIntentFile(directory, table_name);
  if (!RecordExists(intent)) return;
  // The opener's own entry is preferred, as its read lock has to be given back there; otherwise
  // the entry is found by the table's lock name.
  TDataTableLocks* entry = read_locked;
  if (!entry && directory.Locks()) entry = &directory.Locks()->GetTableLocks(TableLockName(engine, table_name));
  // With no lock layer there is nobody to wait for through it, so the record is settled at once.
  if (!entry) {
    SettleReplacement(directory, table_name);
    return;
  }
  // Other openers may have found it at once: the first to have the lock
  // settles it, and the others stop waiting once it is gone.
  WithWriteLock(
      *entry, read_locked != nullptr, [&] { SettleReplacement(directory, table_name); },
      [&] { return RecordExists(intent); });
}

}  // namespace engine
