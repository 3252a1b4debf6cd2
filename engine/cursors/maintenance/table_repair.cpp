// Verify and repair of a closed table (RepairTable).
//
// One run opens its own cursor on the table (VerifyOpen: no header checks,
// no index chosen) and makes, in this order: the header checks of the three
// files; the full-text parameters; one pass over the physical records
// (RecordID unique and non-zero, RecordHash, the keys of every index and of
// the full-text index, BLOB chains); the free-record chain; the pages of
// every index, the full-text index and the free-page chain; when the
// indexes do not hold (or a rebuild is forced) an index rebuild from the
// records; the free-block chain; and the data header's last RecordID, last
// autoincrement value and record count. Every finding is one log line
// (at most 255 characters); a repair says ", error fixed" after it.
//
// Verification marks no buffer or header changed: the RecordIDs it hands
// out to tell duplicates apart live in a copy of the record only. Every
// walk over what the files hold is bounded by the units the files hold:
// the record pass by the data file's records on disk, chains by a mark per
// unit, so that a damaged link can neither loop nor read past a file's end
// (verification never extends a file).
//
// A repair (unless upgrading, where the upgrade's files are the originals)
// first copies the three files to their backup names and syncs them, so that
// the table as it was survives whatever the repair decides; a repair that
// raises copies them back, leaving the table's files as they were. An older
// backup is never written over (it holds what an earlier repair took out):
// the copies then take the next free generation, ".2", ".3", ... after the
// backup names. A repair that finds nothing to mend, or that put the files
// back, deletes its copies.
// A record that fails its digest, or leaves a required field of the
// primary index NULL, is no row any write made: a repair takes it out of
// the table whole (the backup keeps it), never mends it into a row.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "engine/cursors/data_cursor.h"
#include "engine/cursors/remote/remote_table_maintenance.h"
#include "engine/cursors/btree/key_layout.h"
#include "engine/cursors/maintenance/table_replacement.h"
#include "engine/expressions/data_types.h"
#include "engine/foundation/core/data_engine.h"
#include "engine/foundation/errors/diagnostic_hook.h"
#include "engine/foundation/errors/engine_error.h"
#include "engine/foundation/io/engine_file.h"
#include "engine/foundation/text/format_settings.h"
#include "engine/foundation/values/date_format.h"
#include "engine/storage/blob_buffer.h"
#include "engine/storage/blob_file.h"
#include "engine/storage/commit_journal.h"
#include "engine/storage/block.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_file.h"
#include "engine/storage/data_session.h"
#include "engine/storage/data_table.h"
#include "engine/storage/index_definition.h"
#include "engine/storage/index_file.h"
#include "engine/storage/page.h"
#include "engine/storage/record.h"
#include "engine/storage/replacement_intent.h"
#include "engine/storage/table_file_support.h"
#include "platform/byte_order.h"
#include "platform/clock.h"
#include "platform/file.h"

namespace engine {

namespace {

constexpr size_t kMaxLogLength = 255;
constexpr uint8_t kAutoIncType = 6;
constexpr uint8_t kAutoIncSub = 29;

std::string RepairNowText() {
  TLocaleSettings settings;
  GetGlobalFormatSettings(settings);
  return FormatDateTime("c", platform::LocalDateTime(), settings);
}

std::string Num(int64_t value) { return std::to_string(value); }

// Generations of a table's repair backups kept side by side at most: a
// repair past them is refused (11013) until some are deleted.
constexpr uint32_t kMaxRepairBackups = 999;

// The units a table file holds on disk after its header: what a walk over
// the file may visit, whatever its header claims.
uint32_t UnitsOnDisk(TBufferedFile& file, int32_t claimed) {
  if (claimed <= 0) return 0;
  const int64_t size = file.GetSize();
  const uint64_t area = file.GetBufferAreaOffset();
  const uint32_t unit = file.GetDiskBufferSize();
  if (unit == 0 || size <= 0 || static_cast<uint64_t>(size) <= area) return 0;
  const uint64_t units = (static_cast<uint64_t>(size) - area) / unit;
  return static_cast<uint32_t>(std::min<uint64_t>(units, static_cast<uint64_t>(claimed)));
}

}  // namespace

// --- Hooks -----------------------------------------------------------------------------------------

void TDataCursor::SetSteppedProgressEvent(TSteppedProgressRoutine routine, void* data) {
  Hooks.SteppedProgress.Routine = routine;
  Hooks.SteppedProgress.Data = data;
}

void TDataCursor::SetLogEvent(TLogRoutine routine, void* data) {
  Hooks.LogMessage.Routine = routine;
  Hooks.LogMessage.Data = data;
}

// --- The run -----------------------------------------------------------------------------------------

struct TDataCursor::TRepairRun {
  TDataCursor& c;
  bool verify;
  bool upgrading;
  bool force;
  bool result = true;
  uint32_t next_id = 0;  // verification's running RecordID counter
  uint32_t start_last_id = 0;
  uint32_t highest_id = 0;
  int64_t highest_autoinc = 0;
  uint32_t active = 0;
  bool indexes_sound = true;
  uint32_t last_percent = 0;
  uint32_t records = 0;  // physical records walked
  uint8_t secondary = 0;
  bool record_failed = false;  // a record's checks broke off: its chains were not all walked
  // A finding already names blocks that no value holds after the run (a
  // BLOB chain's fault, a record the repair took out).
  bool blocks_named = false;
  uint32_t free_record_head = 0;  // before the header checks
  std::vector<uint8_t> image;
  std::vector<uint8_t> key;
  std::vector<TKeyLayout> layouts;
  std::vector<std::unique_ptr<TIndexTree>> trees;
  // Each table file this repair copied before changing it, with the name of
  // its copy: what a failed repair puts back.
  std::vector<std::pair<std::string, std::string>> backed_up;
  // Where the table's journal was set aside (BackUpFiles), empty when it
  // had none to set aside: a failed repair puts it back.
  std::pair<std::string, std::string> journal_kept;
  // Without one, while the data file's write mark says a write is under
  // way: the journals earlier repairs set aside, newest first. A repair
  // that died in its put-back left one of them beside a table no longer
  // as it found it; each is offered to the put-back, which acts only on
  // the journal of the write the mark names (SalvageJournal).
  std::vector<std::string> journals_found;
  // The name a journal found by the reopen goes under (this generation's).
  std::string journal_aside;

  TRepairRun(TDataCursor& cursor, bool verify_only, bool upgrading_, bool force_)
      : c(cursor), verify(verify_only), upgrading(upgrading_), force(force_) {}

  void Log(const std::string& text) const {
    c.DoLogMessage(text.size() > kMaxLogLength ? text.substr(0, kMaxLogLength) : text);
  }
  // A finding: the text, and in a repair ", error fixed" after it.
  void Finding(const std::string& text) {
    Log(verify ? text : text + ", error fixed");
    result = false;
  }
  // A finding whose record a repair takes out of the table (its bytes stay
  // in the backup): the text, and in a repair what became of the record.
  void RemovalFinding(const std::string& text) {
    Log(verify ? text : text + ", record removed (kept in the backup)");
    result = false;
  }
  std::string Step(const char* verifying, const char* repairing) const { return verify ? verifying : repairing; }
  void Progress(const std::string& step, uint64_t done, uint64_t total) {
    const uint32_t percent =
        total == 0 ? 100 : static_cast<uint32_t>(std::lround(static_cast<double>(done) * 100.0 / total));
    const uint32_t step_size = std::max<uint16_t>(c.database_.ProgressPercentStep(), 1);
    if (last_percent + step_size <= percent) {
      c.DoSteppedProgress(step, static_cast<uint8_t>(std::min<uint32_t>(percent, 100)));
      last_percent = percent;
    }
  }
  void FinishProgress(const std::string& step) {
    if (last_percent != 100) c.DoSteppedProgress(step, 100);
    last_percent = 100;
  }

  TDataTable& Table() const { return *c.table_; }
  std::string For(uint32_t n, uint32_t id) const {
    return "physical record # " + Num(n) + " (logical record ID of " + Num(static_cast<int32_t>(id)) + ")";
  }

  void BackUpFiles();
  // A journal the open refused and BackUpFiles set aside (or, without
  // one, one an earlier repair set aside: journals_found): the table is
  // closed, what the journal can still undo is put back (SalvageJournal),
  // and the table opened again, so that no part of its dead write stays
  // where the journal's sound images hold the table before it. Before
  // GuardBackups: the reopen would put the backups back.
  void PutBackKeptJournal();
  // The backups guard the repair (GuardChangeWithBackups).
  void GuardBackups();
  bool RestoreFiles() noexcept;
  // A repair that found nothing to mend, or whose files were put back,
  // keeps no backup: the copies go.
  void DropBackups() noexcept;
  void CheckHeaders();
  void LoadTextParameters();
  void CheckFreeRecordChain();
  void RecordPass();
  void CheckRecord(uint32_t n, TRecord& record);
  // Whether the active record in `image` breaks what every stored record
  // keeps: its digest, or a required field of the primary index left NULL.
  // Each fault is reported.
  bool RecordUnsound(uint32_t n, uint32_t id);
  // A record a repair takes out: deleted, its BLOB references dropped
  // (their blocks are freed with the unclaimed ones), into the free chain;
  // the indexes are rebuilt.
  void RemoveRecord(TRecord& record);
  void CheckBlobFields(uint32_t n, bool deleted, bool& changed);
  void PushFreeRecord(TRecord& record);
  void ReleaseChains();
  // The blocks of the chain from `number` that this run's walk marked lose
  // their marks.
  void ReleaseChain(uint32_t number);
  bool ValueInflates(const TFieldDefinition& field, uint32_t first, uint32_t stamp);
  void SetUpIndexes();
  bool KeysPresent(uint32_t n);
  void IndexPagePass();
  bool TextIndexSound();
  bool FreePageChainSound();
  void RebuildIndexes();
  void CheckFreeBlockChain();
  void CheckCounters();
};

void TDataCursor::TRepairRun::BackUpFiles() {
  if (verify || upgrading || c.database_.IsInMemory()) return;
  TDataTable& table = Table();
  TDataEngine& engine = c.GetSession().Engine();
  std::vector<std::pair<TEngineFile*, std::string>> files = {
      {&table.DataFile(), table.DataFileName(TTableFileKind::Backup)}};
  // An index file the open made anew is no original: an unreadable one is
  // under the backup name already, and must stay there.
  if (!table.IndexFileRecreated()) {
    files.emplace_back(&table.IndexFile(), table.IndexFileName(TTableFileKind::Backup));
  }
  if (table.BlobFile().Opened()) files.emplace_back(&table.BlobFile(), table.BlobFileName(TTableFileKind::Backup));
  // An older backup is the only copy of what an earlier repair took out:
  // it stays, and this one goes under the next free generation, its names
  // with ".2", ".3", ... appended (one number for all of its files).
  // A journal the open could not roll back (lost with a write in progress,
  // damaged, or of other files) stays with the backup, as it was found.
  const std::string journal_kept_base = files.front().second + std::string(kKeptJournalSuffix);
  auto taken = [&](const std::string& suffix) {
    return engine.FileExists(journal_kept_base + suffix, false) ||
           std::any_of(files.begin(), files.end(),
                       [&](const auto& entry) { return engine.FileExists(entry.second + suffix, false); });
  };
  std::string suffix;
  for (uint32_t generation = 2; taken(suffix); ++generation) {
    if (generation > kMaxRepairBackups) {
      engine.RaiseError(DUVEZE_OSEACCES, {.DatabaseName = c.GetDatabasePath(), .TableName = files.front().second});
    }
    suffix.assign(1, '.');
    suffix += Num(generation);
  }
  for (auto& entry : files) entry.second += suffix;
  // The repair takes the table as it is: the journal goes aside before any
  // write of the repair (which would otherwise roll it back, or refuse),
  // and its writes go over a write mark left in progress.
  journal_aside = journal_kept_base + suffix;
  if (table.TakeOverUnsettled(journal_aside)) {
    journal_kept = {TCommitJournal::NameFor(table.DataFile().FileName), journal_aside};
  } else if (WriteMarkInProgress(table.DataFile().HeaderImage().data(), table.DataFile().HeaderImage().size())) {
    for (uint32_t generation = kMaxRepairBackups; generation >= 1; --generation) {
      const std::string earlier = journal_kept_base + (generation == 1 ? std::string() : "." + Num(generation));
      if (earlier != journal_aside && engine.FileExists(earlier, false)) journals_found.push_back(earlier);
    }
  }
  table.WriteChanges(false, false, false, false, false);
  for (auto& [file, name] : files) {
    try {
      file->CopyToFile(name, 0, {}, 0);
      TEngineFile copy(engine);
      copy.FileName = name;
      copy.Open();
      copy.Flush();
      copy.Close();
    } catch (...) {
      // A copy cut short is no backup: it would only take a generation.
      engine.DeleteFile(name, false);
      throw;
    }
    backed_up.emplace_back(file->FileName, name);
  }
  if (!platform::FileSystem::Default()->SyncFolder(platform::FolderOf(files.front().second))) {
    engine.SetOSError();
    engine.RaiseError(DUVEZE_WRITEERR, {.DatabaseName = c.GetDatabasePath(), .TableName = files.front().second});
  }
}

void TDataCursor::TRepairRun::GuardBackups() {
  // A program that dies before the repair is done leaves the table as the
  // repair found it: the next opener puts the backups back in place.
  if (!backed_up.empty()) GuardChangeWithBackups(c.database_, c.table_name_, backed_up);
}

void TDataCursor::TRepairRun::PutBackKeptJournal() {
  TDataTable& table = Table();
  // An index file the open made anew holds none of the journal's pages.
  if (table.IndexFileRecreated()) return;
  std::vector<std::string> journals = journals_found;
  if (!journal_kept.first.empty()) journals = {journal_kept.second};
  if (journals.empty()) return;
  std::array<std::string, 3> files = table.TableFileNames();
  TDataEngine& engine = c.GetSession().Engine();
  TJournalOutcome outcome = TJournalOutcome::None;
  {
    // Shared openers wait until the table is open again; the copies are
    // not guarded yet (an opener would put them back over what follows).
    TReplacementHold hold(c.database_, c.table_name_);
    c.CloseCursor(false);
    for (const std::string& journal : journals) {
      outcome = SalvageJournal(engine, journal, files);
      if (outcome != TJournalOutcome::None) break;
    }
    c.OpenCursor(false);
  }
  // Its writes still go over what the open finds (a mark left in progress
  // where the journal's image of the data header was damaged).
  Table().TakeOverUnsettled(journal_aside);
  if (journal_kept.first.empty() && outcome != TJournalOutcome::None) {
    // The files changed: no repair that finds nothing to mend.
    Finding("Put-back of a journal an earlier repair set aside not finished");
  }
  if (outcome == TJournalOutcome::RolledBack) {
    Log("Journal beside the table: its sound before-images put back");
  } else if (outcome == TJournalOutcome::Discarded) {
    Log("Journal beside the table: its commit was done, the write kept");
  }
}

// A repair that fails leaves the table as it found it: each file it had
// copied gets its copy's bytes back (the table is closed by now, and the
// copies stay where they are). A restore that fails in turn leaves the
// original whole under the backup name: false then, and the record that
// guards the change must stay, so that the next opener puts the backups in
// place.
void TDataCursor::TRepairRun::DropBackups() noexcept {
  TDataEngine& engine = c.GetSession().Engine();
  for (const auto& [name, backup] : backed_up) {
    if (engine.DeleteFile(backup, false) < 0) ReportSwallowedException("Repair backup " + backup + " not deleted");
  }
  backed_up.clear();
}

bool TDataCursor::TRepairRun::RestoreFiles() noexcept {
  TDataEngine& engine = c.GetSession().Engine();
  bool whole = true;
  for (const auto& [name, backup] : backed_up) {
    try {
      TEngineFile file(engine);
      file.FileName = name;
      file.Open();
      try {
        file.CopyFromFile(backup, {}, 0);
        file.Flush();
      } catch (...) {
        file.Close();
        throw;
      }
      file.Close();
    } catch (...) {
      whole = false;
      ReportSwallowedException("duveze TDataCursor.RepairTable");
    }
  }
  if (!journal_kept.first.empty()) {
    // The table is closed: its own journal, cleared, is gone with it.
    if (engine.RenameFile(journal_kept.second, false, journal_kept.first) < 0) {
      whole = false;
      ReportSwallowedException("Repair: journal " + journal_kept.second + " not put back");
    }
  }
  return whole;
}

void TDataCursor::TRepairRun::CheckHeaders() {
  const std::string step = Step("Verifying headers", "Repairing headers");
  c.DoSteppedProgress(step, 0);
  bool data_ok = true;
  bool index_ok = true;
  bool blob_ok = true;
  TDataTable& table = Table();
  if (table.IndexFileRecreated()) {
    // The open made the index file anew (the old one missing, or kept
    // under the backup name): its definitions are lost, not damaged, and it
    // holds no keys. A repair gives it what an ordinary open would, the
    // default primary and an empty full-text index, and rebuilds them; a
    // verification checks the other two headers and reports the indexes.
    indexes_sound = false;
    if (verify) {
      data_ok = table.DataFile().RepairHeader(&c, true);
      blob_ok = table.GetBlobFieldCount() > 0 && table.BlobFile().Opened() ? table.BlobFile().RepairHeader(&c, true) : true;
      if (!(data_ok && blob_ok)) result = false;
      return;
    }
    table.SetIndexDef(kPrimaryIndex, TIndexDefinition::DefaultPrimary());
    table.SetIndexRootPage(kPrimaryIndex, 0);
    table.SetIndexDef(kTextIndex, TIndexDefinition::TextIndex());
    table.SetIndexRootPage(kTextIndex, 0);
    table.MarkHeadersChanged(true, true, false);
  }
  c.RepairHeaders(verify, data_ok, index_ok, blob_ok);
  if (!(data_ok && index_ok && blob_ok)) result = false;
  if (!verify && table.DataFile().HeaderUnfixable()) {
    // A table the repair cannot make whole is left as it came (the run's
    // failure puts its files back): a repair that returns leaves a table
    // that opens.
    c.GetSession().Engine().RaiseError(
        DUVEZE_HEADERCORRUPT, {.DatabaseName = c.GetDatabasePath(), .TableName = c.GetDisplayTableName(),
                               .Message = "a fault the repair cannot fix, the table's files are left as they were"});
  }
  if (table.GetLocaleID() != c.locale_id_) {
    // The header repair replaced a locale the system does not know: keys
    // are ordered anew in the one it gave.
    c.locale_id_ = table.GetLocaleID();
    c.GetSession().Engine().GetSortTable(c.locale_id_, c.sort_table_);
    indexes_sound = false;
  }
}

void TDataCursor::TRepairRun::LoadTextParameters() {
  try {
    c.LoadTextIndexParamsLocal();
  } catch (const std::exception&) {
    if (verify) {
      Log("Invalid or corrupt text indexing parameters in index");
      result = false;
    } else {
      Log("Invalid or corrupt text indexing parameters in index, error fixed");
      std::vector<std::string> words;
      TCharSet space;
      TCharSet include;
      TDataEngine::GetDefaultTextIndexParameters(words, space, include);
      TLocaleStringList list;
      list.SetLocaleID(c.locale_id_);
      for (const std::string& word : words) list.Add(word);
      list.SetSorted(true);
      c.CopyTextIndexParameters(list, space, include);
      indexes_sound = false;
    }
  }
  c.DoSteppedProgress(Step("Verifying headers", "Repairing headers"), 100);
}

// The free-record chain: every link within the records, no record twice,
// only deleted records. A repair rebuilds the chain from the deleted
// records during the pass whatever it holds, so the head is cleared first.
void TDataCursor::TRepairRun::CheckFreeRecordChain() {
  TDataFile& data = Table().DataFile();
  // The head as the table came: the header repair clears it. A head outside
  // the records is the header check's finding.
  const uint32_t head = free_record_head <= records ? free_record_head : 0;
  std::vector<bool> seen(size_t{records} + 1, false);
  bool sound = true;
  for (uint32_t number = head; number != 0;) {
    if (number > records || seen[number]) {
      sound = false;
      break;
    }
    seen[number] = true;
    TRecord* record = nullptr;
    if (!c.GetRecordBuffer(static_cast<int32_t>(number), false, 0, false, record)) data.BuffersCorrupt();
    const bool deleted = record->GetStatus() == kRecordDeleted;
    const uint32_t next = record->GetNextFreeRecord();
    c.ReleaseRecordBuffer(record);
    if (!deleted) {
      sound = false;
      break;
    }
    number = next;
  }
  if (!sound) Finding("Invalid free record chain in data file");
  if (!verify && head != 0) {
    Table().SetFreeRecordHead(0);
    Table().MarkHeadersChanged(true, false, false);
  }
}

void TDataCursor::TRepairRun::PushFreeRecord(TRecord& record) {
  TDataTable& table = Table();
  // A deleted record keeps no BLOB reference.
  if (table.GetBlobFieldCount() > 0) {
    for (uint16_t f = 1; f <= c.field_count_; ++f) {
      const TFieldDefinition* field = table.GetFieldDef(f);
      if (!field || field->DataType() != kTypeBlob) continue;
      uint8_t* at = record.Data() + field->Offset();
      if (size_t{field->Offset()} + 9 > static_cast<size_t>(record.Size())) continue;
      if (std::any_of(at, at + 9, [](uint8_t b) { return b != 0; })) {
        std::memset(at, 0, 9);
        record.SetDirty(true);
      }
    }
  }
  const uint32_t head = table.GetFreeRecord();
  const uint32_t link = head == table.DataFile().GetNextPhysicalRecord() ? 0 : head;
  if (record.GetStatus() != kRecordDeleted) record.SetStatus(kRecordDeleted);
  if (record.GetNextFreeRecord() != link) {
    record.SetNextFreeRecord(link);
    record.SetDirty(true);
  }
  table.SetFreeRecordHead(static_cast<uint32_t>(record.Number()));
}

// The chains of the record in `image` lose their marks: the free-block
// chain made after the rebuild takes their blocks.
void TDataCursor::TRepairRun::ReleaseChains() {
  if (c.repair_block_marks_.empty()) return;
  TDataTable& table = Table();
  for (uint16_t f = 1; f <= c.field_count_; ++f) {
    const TFieldDefinition* field = table.GetFieldDef(f);
    if (!field || field->DataType() != kTypeBlob || size_t{field->Offset()} + 9 > image.size()) continue;
    if (image[field->Offset()] == 0) continue;
    ReleaseChain(platform::LoadLE32(image.data() + field->Offset() + 1));
  }
}

void TDataCursor::TRepairRun::ReleaseChain(uint32_t number) {
  std::vector<uint32_t>& marks = c.repair_block_marks_;
  if (number == 0 || number >= marks.size() || marks[number] == 0) return;
  const uint32_t walk = marks[number];
  while (number != 0 && number < marks.size() && marks[number] == walk) {
    marks[number] = 0;
    TBlock* block = nullptr;
    if (!c.GetBlobBlock(static_cast<int32_t>(number), false, 0, block) || !block) Table().BlobFile().BuffersCorrupt();
    number = block->GetNextBlock();
    c.ReleaseBlobBlock(block);
  }
}

// The value a sound chain holds, read and expanded as a reader of the
// record would (the engine's decompressor, its installed hook included):
// the format keeps no expanded size, but a zlib stream must end within
// the value and carries a checksum of the expanded bytes, so this is also
// the one check of a compressed value's own bytes. It costs what one read
// of the value costs, which verification pays for every block anyway.
bool TDataCursor::TRepairRun::ValueInflates(const TFieldDefinition& field, uint32_t first, uint32_t stamp) {
  TBlobBuffer value(c.GetSession().Engine(), &c);
  value.Field = field;
  value.FirstBlock = first;
  value.BlobStamp = stamp;
  try {
    return c.ReadBlobChain(value);
  } catch (const EDUVEZEEngineError&) {
    return false;
  }
}

void TDataCursor::TRepairRun::SetUpIndexes() {
  secondary = std::min<uint8_t>(Table().GetIndexCount(), kMaxSecondaryIndexes);
  layouts.assign(size_t{secondary} + 1, TKeyLayout{});
  trees.clear();
  for (uint8_t i = 0; i <= secondary; ++i) {
    trees.push_back(std::make_unique<TIndexTree>(Table().IndexFile(), &c));
  }
  try {
    for (uint8_t i = 0; i <= secondary; ++i) {
      SetupKeyLayout(Table().IndexFile(), i, layouts[i]);
      trees[i]->SetLayout(layouts[i]);
    }
  } catch (const std::exception&) {
    indexes_sound = false;
  }
}

bool TDataCursor::TRepairRun::KeysPresent(uint32_t n) {
  for (uint8_t i = 0; i <= secondary; ++i) {
    engine::BuildKey(layouts[i], image.data(), n, key.data());
    if (!trees[i]->FindIndexEntry(key.data(), n)) return false;
  }
  return true;
}

void TDataCursor::TRepairRun::CheckBlobFields(uint32_t n, bool deleted, bool& changed) {
  TDataTable& table = Table();
  const uint32_t last_block = static_cast<uint32_t>(std::max(c.GetBlobBlockCount(), 0u));
  const uint32_t id = GetRecordID(image.data());
  const bool was_sound = result;
  result = true;
  for (uint16_t f = 1; f <= c.field_count_; ++f) {
    const TFieldDefinition* field = table.GetFieldDef(f);
    if (!field || field->DataType() != kTypeBlob) continue;
    const uint32_t at = field->Offset();
    if (size_t{at} + 9 > image.size()) continue;
    const bool present = image[at] != 0;
    uint32_t first = platform::LoadLE32(image.data() + at + 1);
    // A stored value always names its chain: a field marked present
    // without a first block lost its reference (it reads as empty).
    if (first == 0 && (deleted || !present)) continue;
    const std::string offset_text = verify ? "Invalid BLOB offset into BLOB file for " + For(n, id)
                                           : "Invalid BLOB offset into BLOB file for physical record # " + Num(n) +
                                                 "(logical record ID of " + Num(static_cast<int32_t>(id)) + ")";
    auto clear_field = [&] {
      if (verify) return;
      image[at] = 0;
      platform::StoreLE32(image.data() + at + 1, 0);
      changed = true;
    };
    if (deleted || !present) {
      Finding(offset_text);
      clear_field();
      continue;
    }
    const uint32_t stamp = platform::LoadLE32(image.data() + at + 5);
    bool chain_sound = true;
    if (first == 0 || static_cast<int32_t>(first) < 0 || first > last_block) {
      Finding(offset_text);
      first = 0;
    } else if (!c.VerifyBlobChain(verify, first, stamp, n, id, upgrading)) {
      result = false;
      chain_sound = false;
    }
    // Verification reads what a chain holds only once the chain is sound;
    // a repair reads the chain it mended.
    if (first != 0 && field->BlobCompression() != 0 && (chain_sound || !verify) &&
        !ValueInflates(*field, first, stamp)) {
      const std::string text = "Invalid compressed data in BLOB file for " + For(n, id);
      Log(verify ? text : text + ", value cleared (kept in the backup)");
      result = false;
      if (!verify) {
        ReleaseChain(first);
        first = 0;
      }
    }
    if (!verify && (first != platform::LoadLE32(image.data() + at + 1) || (first == 0 && image[at] != 0))) {
      platform::StoreLE32(image.data() + at + 1, first);
      if (first == 0) image[at] = 0;
      changed = true;
    }
  }
  if (!result) blocks_named = true;
  // A value cut or dropped by the repair no longer has the words its
  // full-text keys name: the keys are made again from the records.
  if (!result && !verify && !deleted && c.HasTextFields()) indexes_sound = false;
  result = result && was_sound;
}

bool TDataCursor::TRepairRun::RecordUnsound(uint32_t n, uint32_t id) {
  TDataTable& table = Table();
  bool unsound = false;
  TMD5Digest digest;
  c.ComputeRecordHash(image.data(), digest);
  if (std::memcmp(digest.data(), image.data() + 9, 16) != 0) {
    RemovalFinding("Checksum for " + For(n, id) + " is invalid and the data is most likely corrupted");
    unsound = true;
  }
  if (!layouts.empty() && !layouts[0].IsNatural()) {
    const TKeyLayout& primary = layouts[0];
    for (uint8_t k = 0; k < primary.FieldCount && k < primary.FieldNumbers.size(); ++k) {
      const TFieldDefinition* field = table.GetFieldDef(primary.FieldNumbers[k]);
      if (!field || !field->Required() || size_t{field->Offset()} >= image.size()) continue;
      if (image[field->Offset()] != 0) continue;
      RemovalFinding("Required field " + field->Name() + " of the primary index is NULL for " + For(n, id));
      unsound = true;
    }
  }
  return unsound;
}

void TDataCursor::TRepairRun::RemoveRecord(TRecord& record) {
  blocks_named = true;
  PushFreeRecord(record);
  record.SetDirty(true);
  // Keys it may have left in the indexes go with a rebuild.
  indexes_sound = false;
}

void TDataCursor::TRepairRun::CheckRecord(uint32_t n, TRecord& record) {
  TDataTable& table = Table();
  if (static_cast<size_t>(record.Size()) != image.size()) Table().DataFile().BuffersCorrupt();
  std::memcpy(image.data(), record.Data(), image.size());
  bool changed = false;
  // RecordID: unique among the records passed so far, within 1..2^31-1.
  uint32_t id = GetRecordID(image.data());
  size_t position = 0;
  if (id == 0 || id > static_cast<uint32_t>(kMaxRecordID) ||
      c.FindVerifiedRecordID(static_cast<int32_t>(id), position)) {
    Finding("Record ID " + Num(static_cast<int32_t>(id)) + " for physical record # " + Num(n) + " is invalid");
    // The counter may lag behind the RecordIDs passed (a damaged header):
    // a value one of them holds is passed over, or the new one would be a
    // duplicate in turn. The set holds fewer values than there are, so the
    // search ends.
    size_t tries = c.verified_record_ids_.size() + 1;
    do {
      if (verify) {
        next_id = next_id >= static_cast<uint32_t>(kMaxRecordID) ? 1 : next_id + 1;
        id = next_id;
      } else {
        id = table.NextRecordID();
        table.MarkHeadersChanged(true, false, false);
        changed = true;
      }
    } while (c.FindVerifiedRecordID(static_cast<int32_t>(id), position) && tries-- > 0);
    SetRecordID(image.data(), id);
  }
  if (!c.FindVerifiedRecordID(static_cast<int32_t>(id), position)) {
    c.verified_record_ids_.insert(c.verified_record_ids_.begin() + static_cast<ptrdiff_t>(position),
                                  static_cast<int32_t>(id));
  }
  highest_id = std::max(highest_id, id);

  // A record that fails its digest or a key rule is no row of the table:
  // a repair takes it out whole (nothing of it is mended into a row; its
  // RecordID, made valid above, stays with it in the free chain), and the
  // backup keeps its bytes.
  if (!verify && image[0] != kRecordDeleted && RecordUnsound(n, id)) {
    std::memcpy(record.Data(), image.data(), image.size());
    RemoveRecord(record);
    return;
  }
  const bool deleted = image[0] == kRecordDeleted;
  if (!deleted) {
    // A verification reports the faults a repair removes the record for
    // (RecordUnsound); the record is counted as the table holds it now.
    if (verify) RecordUnsound(n, id);
    ++active;
    if (!force && indexes_sound) {
      try {
        if (!KeysPresent(n)) indexes_sound = false;
      } catch (const std::exception&) {
        indexes_sound = false;
      }
    }
    if (c.has_autoinc_field_) {
      for (uint16_t f = 1; f <= c.field_count_; ++f) {
        const TFieldDefinition* field = table.GetFieldDef(f);
        if (!field || field->DataType() != kAutoIncType || field->SubType() != kAutoIncSub) continue;
        const uint32_t at = field->Offset();
        if (size_t{at} + 5 > image.size() || image[at] == 0) continue;
        const int32_t value = static_cast<int32_t>(platform::LoadLE32(image.data() + at + 1));
        if (value != 0) highest_autoinc = std::max<int64_t>(highest_autoinc, value);
      }
    }
    if (table.GetBlobFieldCount() > 0) CheckBlobFields(n, false, changed);
    if (!force && indexes_sound) {
      try {
        if (!c.VerifyRecordTextKeys(image.data(), n)) indexes_sound = false;
      } catch (const std::exception&) {
        indexes_sound = false;
      }
    }
  } else {
    if (!verify) {
      // The image's own changes first, then the push writes the link.
      if (table.GetBlobFieldCount() > 0) CheckBlobFields(n, true, changed);
      if (changed) {
        std::memcpy(record.Data(), image.data(), image.size());
        record.SetDirty(true);
        changed = false;
      }
      PushFreeRecord(record);
      return;
    }
    if (table.GetBlobFieldCount() > 0) CheckBlobFields(n, true, changed);
  }
  if (!verify && changed) {
    std::memcpy(record.Data(), image.data(), image.size());
    record.SetDirty(true);
  }
}

void TDataCursor::TRepairRun::RecordPass() {
  c.SelectIndex(kNaturalOrder);
  const std::string step = Step("Verifying record, index, and BLOB data", "Repairing record, index, and BLOB data");
  c.verified_record_ids_.clear();
  c.verified_record_ids_.reserve(records);
  last_percent = 0;
  for (uint32_t n = 1; n <= records; ++n) {
    TRecord* record = nullptr;
    uint32_t id = 0;
    try {
      if (!c.GetRecordBuffer(static_cast<int32_t>(n), true, 1, false, record)) Table().DataFile().BuffersCorrupt();
      id = record->GetRecordID();
      CheckRecord(n, *record);
    } catch (const std::exception& error) {
      Log("Unexpected error '" + std::string(error.what()) + "' during " + (verify ? "verification" : "repair") +
          " for " + For(n, id) + ", continuing with " + (verify ? "verification" : "repair"));
      result = false;
      record_failed = true;
    }
    if (record) c.ReleaseRecordBuffer(record);
    Progress(step, n, records);
  }
  FinishProgress(step);
}

// Index 31: its pages as a tree, and each entry naming an active record
// whose RecordID the key carries (bytes 64-67), so that keys left behind by
// a lost change show.
bool TDataCursor::TRepairRun::TextIndexSound() {
  TDataTable& table = Table();
  const uint32_t root = table.GetIndexRootPage(kTextIndex);
  if (root == 0) return true;
  TKeyLayout layout;
  SetupKeyLayout(table.IndexFile(), kTextIndex, layout);
  TIndexTree tree(table.IndexFile(), &c);
  tree.SetLayout(layout);
  if (!tree.VerifyIndexPages(root, nullptr, -1, records)) return false;
  bool restart = false;
  if (!tree.GotoFirst(restart)) return !restart;
  const uint32_t pages = static_cast<uint32_t>(std::max(table.GetIndexPageCount(), 0));
  const uint64_t bound = uint64_t{pages} * table.IndexFile().GetDiskBufferSize() + 1;
  std::vector<uint8_t> row(image.size());
  for (uint64_t walked = 0;; ++walked) {
    if (walked > bound) return false;
    const uint32_t number = tree.CurrentRecord();
    if (number < 1 || number > records || !c.ReadPhysicalRecord(number, row.data())) return false;
    const uint8_t* text_key = tree.CurrentKey();
    const uint32_t id = platform::LoadBE32(text_key + 64) ^ 0x80000000u;
    if (GetRecordID(row.data()) != id) return false;
    if (!tree.StepNextEntry(restart)) return !restart;
  }
}

// The free-page chain: links within the file, no page twice, every page on
// it empty (no page of a tree).
bool TDataCursor::TRepairRun::FreePageChainSound() {
  TIndexFile& file = Table().IndexFile();
  const uint32_t pages = UnitsOnDisk(file, file.GetLastBufferNumber());
  std::vector<bool> seen(size_t{pages} + 1, false);
  for (uint32_t number = file.GetFreePageHead(); number != 0;) {
    if (number > pages || seen[number]) return false;
    seen[number] = true;
    TPage* page = nullptr;
    if (!file.GetPage(&c, kNaturalOrder, static_cast<int32_t>(number), page) || !page) return false;
    TPageRef ref(&file, page);
    if (ref->GetEntryCount() != 0 || ref->GetKind() == kParameterPage) return false;
    number = ref->GetNextPage();
  }
  return true;
}

void TDataCursor::TRepairRun::IndexPagePass() {
  if (!indexes_sound) return;
  last_percent = 0;
  const std::string step = Step("Verifying index data", "Repairing index data");
  for (uint8_t i = 0; i <= secondary && indexes_sound && active > 0; ++i) {
    try {
      const uint32_t root = Table().GetIndexRootPage(i);
      if (root == 0 || !trees[i]->VerifyIndexPages(root, nullptr, active, records)) indexes_sound = false;
    } catch (const std::exception&) {
      indexes_sound = false;
    }
    if (secondary > 0) Progress(step, i, secondary);
  }
  if (indexes_sound) {
    try {
      if (!TextIndexSound()) indexes_sound = false;
    } catch (const std::exception&) {
      indexes_sound = false;
    }
  }
  bool free_pages = true;
  try {
    free_pages = FreePageChainSound();
  } catch (const std::exception&) {
    free_pages = false;
  }
  if (!free_pages) {
    // The rebuild starts the index file afresh, its free pages with it.
    Finding("Invalid free page chain in index file");
    indexes_sound = false;
  }
  if (secondary > 0) FinishProgress(step);
}

void TDataCursor::TRepairRun::RebuildIndexes() {
  if (!force && indexes_sound) return;
  if (verify) {
    Log("Indexes do not match record data and are invalid");
    result = false;
    return;
  }
  if (!force) Log("Indexes do not match record data and are invalid, starting to fix indexes");
  TDataTable& table = Table();
  c.text_parameters_changed_ = true;
  c.text_parameters_loaded_ = true;
  c.EmptyIndexFile();
  c.index_number_ = kNoIndexChosen;
  c.text_tree_.reset();
  c.SelectIndex(kNaturalOrder);
  SetUpIndexes();
  last_percent = 0;
  const std::string step = force ? "Rebuilding indexes" : "Repairing indexes";
  for (uint32_t n = 1; n <= records; ++n) {
    uint32_t id = 0;
    try {
      if (!c.ReadPhysicalRecord(n, image.data())) {
        Progress(step, n, records);
        continue;
      }
      id = GetRecordID(image.data());
      try {
        // Every unique key is checked before any key of the record goes in:
        // a colliding record is never left half indexed.
        for (uint8_t i = 0; i <= secondary; ++i) {
          if (!(layouts[i].Unique || i == kPrimaryIndex)) continue;
          engine::BuildKey(layouts[i], image.data(), n, key.data());
          if (trees[i]->FindKeyInIndex(key.data())) {
            const TIndexDefinition* definition = table.GetIndexDef(i);
            c.RaiseIndex(DUVEZE_KEYVIOL, definition ? definition->Name() : std::string());
          }
        }
        for (uint8_t i = 0; i <= secondary; ++i) {
          engine::BuildKey(layouts[i], image.data(), n, key.data());
          trees[i]->InsertKey(key.data(), n);
        }
        c.RebuildRecordTextKeys(image.data(), n);
      } catch (const std::exception& error) {
        if (GetEngineErrorCode(error) != DUVEZE_KEYVIOL) throw;
        Log("Error rebuilding index keys for " + For(n, id) + ", error fixed but physical record deleted");
        result = false;
        try {
          c.RemoveRecordTextKeys(image.data(), n);
        } catch (const std::exception&) {
          // Keys of a record never indexed: nothing to take out.
        }
        blocks_named = true;
        if (table.GetBlobFieldCount() > 0) ReleaseChains();
        TRecord* record = nullptr;
        if (!c.GetRecordBuffer(static_cast<int32_t>(n), false, 0, false, record)) table.DataFile().BuffersCorrupt();
        PushFreeRecord(*record);
        record->SetDirty(true);
        c.ReleaseRecordBuffer(record);
        if (active > 0) --active;
      }
    } catch (const std::exception& error) {
      Log("Unexpected error '" + std::string(error.what()) + "' during rebuild of index keys for " + For(n, id) +
          ", continuing with repair");
      result = false;
    }
    Progress(step, n, records);
  }
  FinishProgress(step);
  table.MarkHeadersChanged(true, true, false);
  if (!force) {
    Log("Invalid indexes fixed");
    result = false;
  }
}

// The free-block chain: links within the file, no block twice, no block of
// a live chain, and every block no live chain holds. A repair makes it anew
// from the blocks no live chain holds (in ascending order) when it is
// unsound or misses any of them, unless a record's checks broke off before
// all its chains were walked.
void TDataCursor::TRepairRun::CheckFreeBlockChain() {
  TDataTable& table = Table();
  if (table.GetBlobFieldCount() == 0 || !table.BlobFile().Opened() || c.repair_block_marks_.empty()) return;
  TBlobFile& file = table.BlobFile();
  const std::vector<uint32_t>& marks = c.repair_block_marks_;
  const uint32_t limit = static_cast<uint32_t>(marks.size() - 1);
  std::vector<bool> on_chain(marks.size(), false);
  bool sound = true;
  uint32_t chained = 0;
  for (uint32_t number = file.GetFreeBlockHead(); number != 0; ++chained) {
    if (number > limit || on_chain[number] || marks[number] != 0) {
      sound = false;
      break;
    }
    on_chain[number] = true;
    TBlock* block = nullptr;
    if (!c.GetBlobBlock(static_cast<int32_t>(number), false, 0, block) || !block) file.BuffersCorrupt();
    number = block->GetNextBlock();
    c.ReleaseBlobBlock(block);
  }
  if (record_failed) {
    if (!sound) Finding("Invalid free block chain in BLOB file");
    return;
  }
  uint32_t unheld = 0;
  for (uint32_t b = 1; b <= limit; ++b) unheld += marks[b] == 0 ? 1 : 0;
  // Blocks that neither a value nor the free chain holds are a value whose
  // reference was lost (or a chain's cut-off tail). Where the record pass
  // found every chain sound nothing else names them: the finding does, so
  // that a repair keeps its backup of them.
  if (!sound || (unheld != chained && !blocks_named)) Finding("Invalid free block chain in BLOB file");
  if (verify) return;
  if (sound && unheld == chained) return;
  uint32_t head = 0;
  for (uint32_t b = limit; b >= 1; --b) {
    if (marks[b] != 0) continue;
    TBlock* block = nullptr;
    if (!c.GetBlobBlock(static_cast<int32_t>(b), false, 0, block) || !block) file.BuffersCorrupt();
    block->Clear(0);
    block->SetNextBlock(head);
    block->SetDirty(true);
    c.ReleaseBlobBlock(block);
    head = b;
  }
  file.SetFreeBlobBlockHead(head);
  table.MarkHeadersChanged(true, false, true);
}

void TDataCursor::TRepairRun::CheckCounters() {
  TDataTable& table = Table();
  if (verify) {
    if (next_id < highest_id || next_id == static_cast<uint32_t>(kMaxRecordID)) {
      Finding("Invalid next available record ID of " + Num(static_cast<int32_t>(next_id)));
    }
  } else {
    const uint32_t current = table.GetLastRecordID();
    if (current < highest_id || start_last_id == static_cast<uint32_t>(kMaxRecordID) ||
        current > static_cast<uint32_t>(kMaxRecordID)) {
      Finding("Invalid next available record ID of " + Num(static_cast<int32_t>(current)));
      table.SetLastRecordID(highest_id);
      table.MarkHeadersChanged(true, false, false);
    }
  }
  const uint32_t autoinc = table.GetLastAutoInc();
  if (int64_t{static_cast<int32_t>(autoinc)} < highest_autoinc || autoinc >= static_cast<uint32_t>(kMaxRecordID)) {
    Finding("Invalid next available auto-increment value of " + Num(static_cast<int32_t>(autoinc)));
    if (!verify) {
      table.SetLastAutoInc(static_cast<uint32_t>(highest_autoinc));
      table.MarkHeadersChanged(true, false, false);
    }
  }
  const uint32_t count = table.GetRecordCount();
  if (count != active) {
    Finding("Invalid total record count of " + Num(count));
    if (!verify) {
      table.SetRecordCount(active);
      table.MarkHeadersChanged(true, false, false);
    }
  }
}

bool TDataCursor::RepairTable(bool verify_only, bool upgrading, bool relay_stepped, bool relay_log,
                              bool force_index_rebuild) {
  CommitBeforeMaintenance();
  CheckNotOpen();
  CheckExclusive();
  if (!verify_only) CheckNotReadOnly();
  // The relay flags ask a server to send its stepped progress and log
  // lines back; a local run reports through the hooks as they are set.
  if (IsRemote()) return RemoteRepairTable(*this, verify_only, upgrading, relay_stepped, relay_log, force_index_rebuild);
  const bool force = force_index_rebuild && !verify_only;

  TRepairRun run(*this, verify_only, upgrading, force);
  // A verification writes nothing: where the open has to make the index
  // file anew, the folder is put back as it was afterwards.
  std::string index_name;
  std::string index_backup;
  bool index_existed = false;
  const bool in_memory = database_.IsInMemory();
  TDataEngine& engine = GetSession().Engine();
  if (verify_only) {
    TDataTable names(database_, table_name_, {}, false, Temporary, false);
    index_name = names.IndexFileName(Temporary ? TTableFileKind::Temporary : TTableFileKind::Normal);
    index_backup = names.IndexFileName(TTableFileKind::Backup);
    index_existed = engine.FileExists(index_name, in_memory);
  }
  bool index_recreated = false;
  VerifyOpen = true;
  std::exception_ptr failure;
  TDataTable* taken = nullptr;
  try {
    OpenCursor(false);
    TDataTable& table = *table_;
    taken = &table;
    index_recreated = table.IndexFileRecreated();
    // Files marked read-only show only once open: a repair there could
    // write none of its fixes.
    if (!verify_only) CheckNotReadOnly();
    run.Log(std::string(verify_only ? "Verification" : "Repair") + " of table " + GetDisplayTableName() +
            " started at " + RepairNowText());
    run.BackUpFiles();
    if (!table.RefusedJournal().empty()) {
      run.Finding("Journal beside the table not rolled back (" + table.RefusedJournal() + ")");
    }
    if (!run.journal_kept.first.empty() || !run.journals_found.empty()) {
      // The table object may be another one once opened again.
      run.PutBackKeptJournal();
      taken = table_;
    }
    run.GuardBackups();
    run.free_record_head = table_->DataFile().GetFreeRecordHead();
    run.CheckHeaders();
    // A header repair may have mended the field definitions, and the record
    // size with them: the cursor takes the table's fields as they are now.
    if (table_->GetRecordSize() != record_size_ || table_->GetFieldCount() != field_count_) {
      field_count_ = static_cast<uint16_t>(std::min<size_t>(table_->GetFieldCount(), kMaxCursorFields));
      record_size_ = static_cast<uint16_t>(std::min<uint32_t>(table_->GetRecordSize(), UINT16_MAX));
      stored_record_size_ = record_size_;
      BuildFieldDescriptors();
      for (auto& record : scratch_records_) record = table_->NewScratchRecord();
      record_image_.assign(record_size_, 0);
      work_record_.assign(record_size_, 0);
      old_record_.assign(record_size_, 0);
    }
    run.LoadTextParameters();
    run.records = UnitsOnDisk(table_->DataFile(), table_->GetPhysicalRecordCount());
    run.image.assign(record_size_, 0);
    run.key.assign(kKeyBufferSize, 0);
    run.start_last_id = table_->GetLastRecordID();
    run.next_id = run.start_last_id;
    run.SetUpIndexes();
    run.CheckFreeRecordChain();
    if (table_->GetBlobFieldCount() > 0 && table_->BlobFile().Opened()) {
      repair_block_marks_.assign(
          size_t{UnitsOnDisk(table_->BlobFile(), static_cast<int32_t>(std::min<uint32_t>(GetBlobBlockCount(), INT32_MAX)))} + 1,
          0);
    }
    run.RecordPass();
    run.IndexPagePass();
    run.RebuildIndexes();
    run.CheckFreeBlockChain();
    run.CheckCounters();
    run.Log(std::string(verify_only ? "Verification" : "Repair") + " of table " + GetDisplayTableName() +
            " completed at " + RepairNowText());
  } catch (...) {
    failure = std::current_exception();
  }
  verified_record_ids_.clear();
  verified_record_ids_.shrink_to_fit();
  repair_block_marks_.clear();
  repair_block_marks_.shrink_to_fit();
  // The guard's record outlives the close of the table's files: an opener
  // that settled it in between would put the backups back over the
  // repaired table. The table's write lock, taken while the files are
  // still held, keeps openers waiting until the record is gone.
  std::optional<TReplacementHold> hold;
  if (!verify_only) {
    try {
      hold.emplace(database_, table_name_);
    } catch (const std::exception& error) {
      ReportSwallowedException(error.what());
    }
  }
  try {
    FreeAllBlobs(true, true);
    CloseCursor(false);
  } catch (...) {
    if (!failure) failure = std::current_exception();
    ReleaseUnclosedTable(taken);
  }
  VerifyOpen = false;
  bool restored = true;
  bool put_back = false;
  if (failure && std::find(database_.Tables.begin(), database_.Tables.end(), taken) == database_.Tables.end()) {
    restored = run.RestoreFiles();
    put_back = restored;
  }
  // The repair's changes are written, dropped or put back: its guard goes.
  // Files not put back keep it: the original is under the backup names only.
  if (!verify_only && restored) RemoveReplacementIntent(database_, table_name_);
  // Copies of a table the repair left as it was (nothing to mend, or put
  // back after a failure) hold nothing the table does not.
  // A forced index rebuild writes the indexes anew: its copies stay.
  if (!verify_only && restored && (put_back || (!failure && run.result && !force))) run.DropBackups();
  hold.reset();
  if (verify_only && index_recreated && !opened_ &&
      std::find(database_.Tables.begin(), database_.Tables.end(), taken) == database_.Tables.end()) {
    // The file made anew goes; one kept under the backup name comes back.
    if (engine.FileExists(index_name, in_memory) && engine.DeleteFile(index_name, in_memory) >= 0 && index_existed) {
      engine.RenameFile(index_backup, in_memory, index_name);
    }
  }
  if (failure) std::rethrow_exception(failure);
  return run.result;
}

// A close that failed leaves the table open in the directory with the
// run's unwritten changes: they are dropped (the original is under the
// backup names, and a new run finds what this one left on disk) and the
// files are closed, so that the table can be opened again, here or by
// another session.
void TDataCursor::ReleaseUnclosedTable(TDataTable* table) noexcept {
  if (!table || opened_) return;
  if (std::find(database_.Tables.begin(), database_.Tables.end(), table) == database_.Tables.end()) return;
  if (table->OpenCount() > 0 || table->InTransaction()) return;
  try {
    // A table that is not exclusive drops its unwritten buffers as it
    // closes instead of writing them.
    table->SetExclusive(false);
    database_.CloseTable(table, true, StatementOwned, NaturalOrderOpen, true);
  } catch (...) {
    ReportSwallowedException("duveze TDataCursor.RepairTable");
  }
}

bool TDataCursor::FindVerifiedRecordID(int32_t id, size_t& position) const {
  auto it = std::lower_bound(verified_record_ids_.begin(), verified_record_ids_.end(), id);
  position = static_cast<size_t>(it - verified_record_ids_.begin());
  return it != verified_record_ids_.end() && *it == id;
}

void TDataCursor::LoadTextIndexParamsLocal() {
  text_parameters_loaded_ = false;
  text_parameters_changed_ = false;
  LoadTextIndexParameters();
}

void TDataCursor::CopyTextIndexParameters(const TLocaleStringList& stop_words, const TCharSet& space_chars,
                                          const TCharSet& include_chars) {
  std::vector<std::string> words;
  words.reserve(static_cast<size_t>(stop_words.Count()));
  for (int i = 0; i < stop_words.Count(); ++i) words.push_back(stop_words[i]);
  SetTextIndexParameters(words, space_chars, include_chars);
}

}  // namespace engine
