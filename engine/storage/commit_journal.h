// The rollback journal of a table: the bytes a write of the table's changes
// (a commit, an intermediate commit, a change written outside a
// transaction) is about to overwrite, and each file's old size, made
// durable before the first of those bytes is overwritten, so that a crash
// in the middle of the write (a killed process, a power loss when writes
// are forced to disk) leaves the table as it was before the write once the
// next opener rolls the journal back.
//
// Name: the table's data file name, spelled as its folder holds it, with
// "-journal" appended, beside it (`Items.dat` -> `Items.dat-journal`, also
// for a table opened as `ITEMS.DAT`): one spelling for every program, so
// that finding a journal is one lookup of that name (NameFor). A file that does not begin with
// the magic (cleared: its first 8 bytes zero; or empty) is no journal: a
// table's writers keep the file open, cleared, between their writes (made
// by the first that needs it), each write's journal going over the last
// one's from offset 0, and it is deleted when the table closes unless
// another program holds it. Records of an earlier write beyond the current
// ones fail their checksum (another salt).
//
// Format (little-endian, offsets in bytes):
//   header
//     0   8  magic "QVDJOURN"
//     8   4  format version, 1
//     12  4  salt: a number of this write, seeding every record's checksum
//            so that no record of another journal can pass for one of this
//     16  4  L, the length of the commit record's name (0: the write is the
//            table's own, with no commit record)
//     20  L  the commit record's file name, without its folder (it lies in
//            the journal's folder)
//     20+L 4 CRC-32 (zlib) of bytes [0, 20 + L)
//   records, from 24 + L on, one after the other
//     0   1  kind: 1 the old size of a file, 2 the before-image of a span
//     1   1  the file: 0 data, 1 index, 2 BLOB file
//     2   2  0
//     4   8  kind 1: the file's size before the write; kind 2: the span's
//            position in the file
//     12  4  n: kind 2 the image's byte count; kind 1 0
//     16  n  the bytes the span held before the write
//     16+n 4 CRC-32 of the salt's 4 bytes followed by bytes [0, 16 + n)
//   The guard: an image of data file bytes with n = 0 (which undoes
//   nothing, so older readers pass over it), whose position is the length
//   of the journal's first write; it is that write's last record. A write
//   of a table's data file (a table file with a data header) is guarded;
//   one of other files (tests) has none.
// A journal is read up to its first record that is cut short, fails its
// checksum or has an unknown kind or file: that record and whatever
// follows it were being written when the writer died, and the write they
// were to guard never started. With a guard, that holds only past the
// first write (made whole before any byte of the table), and only when no
// sound record of the journal follows the bad one: otherwise the journal
// is damaged.
//
// The write mark: a guarded write's data file carries, in its header's
// reserved u32 at +4 (data_file_header.h; older programs ignore it), the
// salt's low 30 bits and the write's state in bits 31 and 30:
//   in progress (bit 31): written with the raised change counter (rule 1)
//     and kept by every header write of the write but a last one (below);
//   written (bit 30): a write over several tables has written every file
//     of every table, and its commit record decides (set once the last
//     table is written, before the record goes, forced with the journal's
//     sync; a table written earlier keeps in progress until then, so that
//     a written mark beside a lost record never hides a table of the
//     commit that was not written yet, and leaves no journal);
//   done (neither): once every file is written (a write of one table), or
//     once the commit record is gone; before the journal is cleared.
//   A write whose data header goes after every other byte of the table
//   (a commit, a write of changes outside an edit) gives written or done
//   with that header write (forced with the data file), not with a write
//   of its own; a crash before the journal is cleared finds the journal
//   whole, which settles the files whichever of its marks they carry.
// A data file whose mark is in progress or written can be settled only by
// that write's journal, whole: an opener that finds the mark without it (a
// journal deleted, its header or its first write damaged) refuses the
// table with 8961 naming the journal, and so does the rollback. 0 or a
// done mark: no write to settle.
//
// Rules of the writer (TWriteUndo, write_undo.h, writes the records):
//   1. Before the first write of the table's files, the journal is opened
//      (made when missing; it must be cleared) and its header, an old-size
//      record of each
//      of the table's files, the images of each file's header area and of
//      every changed unit within the old size go out as one write (the
//      journal's first), put out in parts as they are staged (at most
//      MaxStagedBytes() held in memory) with the guard last; with forced
//      writes it is synced, and its folder too when the file was just made
//      (the name must survive a power loss). A crash in the middle of it
//      leaves a prefix without its guard, as a torn single write would. The data header's
//      change counter is written next, before any other byte of the table
//      (write_undo.h), so that other programs learn of the write; with
//      forced writes it is synced before any other byte goes out, so that
//      the write mark it carries is on the device before any span it covers
//      changes, whichever files a power loss keeps the unsynced writes of.
//   2. A later write whose bytes within the old size have no image yet
//      first appends one record (synced with forced writes). Bytes beyond a
//      file's old size take no image: the rollback cuts the file back.
//   3. The table's files are written (and synced with forced writes).
//   4. The journal is cleared (its magic zeroed in one 8-byte write,
//      synced with forced writes): the write is done. A write that fails
//      and is put back from memory cuts it to nothing instead (a device
//      failing writes may still cut), once the files are back; until then
//      the journal stays whole (a clearing whose sync failed gets its magic
//      back) and a data file carrying this write's done or written mark
//      (the data header's last write, its flush failing after) says in
//      progress again first, so that a crash in the put-back leaves the
//      journal to the next opener; one that cannot be put back leaves it
//      for the next opener (or for this table's next write, which rolls
//      it back and is refused once, unless the rollback changed nothing
//      and the data header's counter is the one the table read: the dead
//      write never reached the table's files).
// The writer's byte: from before its first byte of the journal until the
// journal is cleared (or cut, or left to the next opener: Abandon), the
// writer holds an OS lock on byte kJournalWriterByte of the journal file,
// past any journal's end. A writer that cannot take it (another
// program's rollback holds it) raises 11013 naming the journal, nothing
// written. It keeps the opener below off a live writer's journal whatever
// the writer's engine takes for its lock file (another lock file name,
// large-file support): the table's write lock lives in that file, and two
// programs laying it out apart never meet there.
// A write over several tables (a transaction's commit) first creates a
// commit record, an empty file in the directory, which every table's
// journal names; once every table is written the record is deleted (the
// commit is done from that moment), then the journals are cleared.
//
// Rules of the opener (RecoverJournal), before it reads anything of the
// table, under the table's write lock (a live writer holds it for as long
// as its journal exists, so a journal found under it is a dead writer's)
// and holding the writer's byte from before it reads the journal until it
// is done (refused: a live writer's journal, 11013 naming it, nothing
// read or written):
//   - no journal, or a cleared one: nothing to do (the opener then checks
//     the data file's write mark: CheckWriteMark);
//   - a header cut short or failing its checksum: the table's files were
//     not touched yet (unless the data file's mark says a write is in
//     progress: refused); the journal is cleared;
//   - the data file's mark is this write's done mark: the write finished,
//     and the journal is cleared whatever it holds (a record damaged in it
//     never makes a part of the write undone);
//   - no guard read (its first write cut short or damaged), and the data
//     file carries another write's done mark: this write's mark, which
//     goes out with its first byte of the table, never did, so the files
//     are not of this write; the journal is cleared when they hold its
//     images, and refused when they do not (files put there by hand). With
//     mark 0 (older files) its records are rolled back as read;
//   - a guarded journal is checked against the files first, and refused
//     with nothing written unless they are the ones it guards: the data
//     file's mark is this write's (in progress or done), or the files are
//     as the journal's images say (the write never reached them). Files
//     put there by hand (a backup copied over the table) are neither;
//   - a commit record named and gone: the commit was done (for a guarded
//     journal only when its data file's mark is no longer in progress: a
//     write still in progress means the record was lost, refused naming
//     the record; and only when every other journal of the folder naming
//     the record has its table marked written or done by that journal's
//     write: otherwise the record was lost before the commit was done,
//     refused naming the record); a written mark becomes done, and the
//     journal is cleared. A guarded journal whose data file does not carry
//     its mark never reached its table: cleared, the table as it was;
//   - otherwise the images are written back in the reverse order of the
//     records (a span imaged twice gets its oldest bytes last), each file
//     with an old-size record is cut back to that size, each file named
//     is synced (also one found as the journal says: a rollback cut short
//     may have left it unforced), and the journal is cleared (and
//     synced). The data file's change counter and write mark (its bytes
//     before the version byte) are left out of that and go back last, in
//     one write, synced, once everything else is back: until then the
//     files carry this write's mark, and after it they hold the journal's
//     images and old sizes, so a rollback cut short at any point of
//     itself (a write torn too) is rolled back again the same way and
//     gives the same files. A written mark made done (its commit record
//     gone) changes the mark's high byte only. A commit record the
//     journal named goes once no other journal needs it
//     (ClearCommitRecords).
// A journal cleared by an opener is deleted unless another program holds
// it.
//
// Thread-safety: none; a journal belongs to its table's thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/io/engine_file.h"
#include "engine/storage/data_file_header.h"

namespace engine {

class TDataEngine;

inline constexpr std::string_view kJournalSuffix = "-journal";
// Appended to the data file's backup name (with its generation): the
// journal a repair found and set aside, kept with that backup (it ends
// otherwise than a journal, so that no opener takes it for one; only the
// clearing of commit records and the next repair read it).
inline constexpr std::string_view kKeptJournalSuffix = ".journal";

// The byte of a journal file its writer holds locked (see the rules): the
// first past the longest journal (MaxJournalBytes), an offset every file
// system that keeps byte locks can lock.
inline constexpr uint64_t kJournalWriterByte = INT32_MAX;

// The most record bytes a journal holds in memory: a write's images may be
// as large as its changes, which may have been set aside to a work file
// (buffered_file.h), so they are never held whole. Staged records go out
// before one that would take them past it; a single record larger than
// this goes out on its own. 1 MiB unless set (tests set less, so that a
// small write goes out in parts); any thread may ask or set it.
inline constexpr size_t kDefaultMaxStagedBytes = size_t{1} << 20;
size_t MaxStagedBytes();
void SetMaxStagedBytes(size_t bytes);  // at least 4,096

// The longest journal: what a rollback after a crash reads whole
// (RecoverJournal). A commit whose journal would grow beyond it fails
// before its record is staged (DUVEZE_WRITEERR) and is put back, never
// committed with images a recovery would not see. 2 GiB - 1 unless set
// (tests set less); any thread may ask or set it.
inline constexpr int64_t kDefaultMaxJournalBytes = INT32_MAX;
int64_t MaxJournalBytes();
void SetMaxJournalBytes(int64_t bytes);  // at least 4,096, at most the default

class TCommitJournal {
 public:
  explicit TCommitJournal(TEngineServices& engine);
  ~TCommitJournal();  // closes the file; a journal not yet removed stays
  TCommitJournal(const TCommitJournal&) = delete;
  TCommitJournal& operator=(const TCommitJournal&) = delete;

  // The journal of the table whose data file is `data_file_name`: its
  // name with the last component spelled as the folder holds the data
  // file (as given when the folder holds none), so that every program
  // names one table's journal alike whatever case it gives the table.
  // Checks for a journal then look for that spelling only.
  static std::string NameFor(std::string_view data_file_name);

  // Makes the journal ready for a write: its file name, whether records
  // are synced, and the commit record it names (empty: none). Nothing is
  // created until the first Write.
  void Begin(std::string file_name, bool sync, std::string_view commit_record);
  // Whether Begin was called and neither Remove nor Abandon since.
  bool Begun() const { return begun_; }
  // Whether this write's first Write was made.
  bool Started() const { return started_; }
  // The write is guarded (see the format): the guard goes with the first
  // Write. Set before it.
  void Guard() { guarded_ = true; }
  bool Guarded() const { return guarded_; }
  // The data file's write mark while this write is in progress, once
  // every file is written while a commit record decides, and once done.
  uint32_t InProgressMark() const { return (salt_ & kWriteMarkSalt) | kWriteMarkInProgress; }
  uint32_t WrittenMark() const { return (salt_ & kWriteMarkSalt) | kWriteMarkWritten; }
  uint32_t DoneMark() const { return salt_ & kWriteMarkSalt; }
  // Whether the data file is owed `mark` (a guarded write started and the
  // mark not yet written), and that it was written.
  bool MarkOwed(uint32_t mark) const { return started_ && guarded_ && stored_mark_ != mark; }
  void MarkStored(uint32_t mark) { stored_mark_ = mark; }
  // Whether records are synced.
  bool Syncing() const { return sync_; }
  // Records synced from now on (those written already are synced now).
  void SetSync(bool sync);

  // Before a write, under the table's write lock: whether the file holds
  // a journal no write of this object is making (a writer that died, or a
  // write of this table that could not be put back). The caller then
  // Abandons this write and rolls the journal back (RecoverJournal).
  bool HoldsDeadWrite();

  // Before the first Write: the data file's header, read for its image,
  // carries another write's mark in progress or written, and this journal
  // holds no dead write (HoldsDeadWrite): that writer died and its journal
  // is lost. Abandons this write and raises 8961 naming the journal as
  // missing or damaged (RaiseJournalLost); nothing of the table is written.
  [[noreturn]] void RefuseLostWrite();
  // A repair that took a lost journal's files over writes over its mark:
  // while set, the first write does not refuse it (RefuseLostWrite).
  void AcceptLostWrite(bool accept) { accept_lost_write_ = accept; }
  bool AcceptsLostWrite() const { return accept_lost_write_; }

  // Records staged for the next Write; past MaxStagedBytes() what is staged
  // is put out at once (opening the file and raising as Write does), the
  // next Write still closing the first write. AddImage returns where the
  // image's bytes lie in the journal, for ReadImage.
  void AddSize(uint8_t file, int64_t size);
  int64_t AddImage(uint8_t file, int64_t position, const uint8_t* bytes, size_t count);
  // The `count` bytes at `at` of this write's journal (an image AddImage
  // placed there), from the file or from what is still staged; false when
  // they cannot be had (never put out, the file cut, closed or unreadable).
  // Valid from Begin until the journal is cut, closed or begun again, so
  // also after Remove.
  bool ReadImage(int64_t at, uint8_t* into, size_t count) noexcept;
  // Writes what is staged in one write, opening (or first making) the
  // file; synced when asked in Begin, with its folder when the file was
  // made. Raises the file's error, or 8961 when the file holds a journal
  // already (a writer died in its write); then nothing may be written to
  // the table.
  void Write();
  // The write is done: the file is cleared (synced with forced writes) and
  // stays open for the table's next write. Raises when it cannot be, the
  // journal still begun: the caller puts the files back, then Discards.
  void Remove();
  // The journal undoes nothing any more (the files are as its images say,
  // or its commit record is gone): cut to nothing (synced with `flush`
  // and forced writes); when that fails, the next write goes over it.
  void Discard(bool flush) noexcept;
  // Forces what the file holds (a cleared journal, after the table's files
  // were forced) to the device; nothing while it is not open.
  void Flush();
  // The write could not be undone: closes the file and leaves it for the
  // next opener.
  void Abandon();
  // The table closes: the file is closed, and deleted when it is cleared
  // and no other program holds it.
  void Close() noexcept;

 private:
  void StageHeader();
  // One record: kind, file, value (size or position), `count` bytes; where
  // its bytes lie in the journal.
  int64_t StageRecord(uint8_t kind, uint8_t file, int64_t value, const uint8_t* bytes, size_t count);
  // The file opened for this write's first bytes: refused when it holds a
  // dead write (Write).
  void OpenForWrite();
  // What is staged written at the end of what this write put out.
  void PutStaged();
  void OpenFile();
  // The folder holds the journal's name in another case only: a journal a
  // writer killed between its writes left cleared when the table was
  // spelled so. Nobody holding it, it is deleted, so that this write's
  // journal is made under the spelling openers look for; one that may undo
  // something (a dead write no opener finds under this spelling) refuses
  // the write with 8961, and one held open raises the delete's error.
  void DropOtherSpelling();
  // The writer's byte taken before the first byte of this write goes out;
  // 11013 naming the journal when another program holds it.
  void HoldWriterByte();
  void LetGoWriterByte() noexcept;
  void Finish();  // the write's state goes, the writer's byte with it

  TEngineFile file_;
  std::string commit_record_;
  std::vector<uint8_t> staged_;
  int64_t end_ = 0;  // the file's length written so far
  uint32_t salt_ = 0;
  bool begun_ = false;
  bool started_ = false;  // the first write is whole (its guard put out)
  bool touched_ = false;  // the file holds bytes of this write
  bool reset_owed_ = false;  // holds bytes that undo nothing
  bool checked_ = false;     // found cleared by HoldsDeadWrite for this write
  bool sync_ = false;
  bool folder_synced_ = true;  // the folder holds the file's name for good
  bool guarded_ = false;
  uint32_t stored_mark_ = 0;  // the last mark this write gave the data file after its first
  bool accept_lost_write_ = false;  // AcceptLostWrite
  bool holds_writer_byte_ = false;  // HoldWriterByte
};

// What RecoverJournal found.
enum class TJournalOutcome : uint8_t {
  None,        // no journal (or a cleared one)
  Discarded,   // a torn header, or a commit that was done: cleared
  RolledBack,  // the files put back and the journal cleared
};

// Whether `journal_name` (as NameFor spells it: its last component is taken
// as spelled, its folders in any case) exists and begins with the magic
// (cheap: no lock taken, the folder not listed).
bool JournalPending(TDataEngine& engine, const std::string& journal_name);

// Rolls back the journal `journal_name` of a table whose files are
// `files` (data, index, BLOB file names; an empty name: the table has no
// such file), as the opener's rules above say. The caller holds the
// table's write lock and no handle of the journal. A journal deleted
// meanwhile (a cleared one, by a closing table of another program) is
// None; while that table deletes it, its open is refused with the sharing
// violation (11013 naming the journal), which the caller may wait out, and
// so is a journal whose writer's byte another program holds (a live
// writer, or another opener rolling it back). A
// file that cannot be opened, written or cut raises its error, and the
// journal stays for the next attempt; a journal refused (damaged, or not of these files) raises
// 8961 naming it, nothing written, and stays. With `changed`, whether the rollback wrote or cut any of
// the files is kept there (false: they held the journal's images and old
// sizes already, as when the writer died before its first write of them).
TJournalOutcome RecoverJournal(TDataEngine& engine, const std::string& journal_name,
                               const std::array<std::string, 3>& files, bool* changed = nullptr);

// What a repair makes of the journal `kept` that the opener refused
// (damaged, or naming a commit record that is missing) once it set it
// aside and closed the table whose files are `files` (as RecoverJournal's;
// an empty name: the file is left alone). Only when the data file's write
// mark says that the journal's write is under way in the files (in
// progress, or written while its commit record decides): every record
// whose checksum holds, a damaged one passed over (the salt taken from the
// mark when the header is damaged), is put back as the opener's rollback
// would (idempotent: a repair cut short runs it again the same way);
// RolledBack. A commit record the journal names that is missing comes back
// first, so that the commit's other tables are rolled back too; unless
// the mark says written and no other journal naming the record says the
// commit is unfinished: the commit was done, the mark is made done
// (Discarded). None: nothing was written (another write's mark, none, or
// a damaged header beside a written mark). The journal stays as it is.
// Raises the files' errors.
TJournalOutcome SalvageJournal(TDataEngine& engine, const std::string& kept, const std::array<std::string, 3>& files);

// Whether the data header bytes `head` (at least 12, from offset 0) carry
// a write mark in progress or written, one that only its journal may settle
// (format 6 only: other bytes are no data header).
bool WriteMarkInProgress(const uint8_t* head, size_t count);

// Raises 8961 naming the journal `journal_name` as missing or damaged: its
// table's data file carries a write mark in progress (found, once the
// journal was dealt with, under a lock that keeps live writers out). When
// another program holds the journal's writer byte, or the mark is found
// settled once this call has the byte, the write was live (its program's
// table locks lie apart from the caller's): 11013 naming the journal.
[[noreturn]] void RaiseJournalLost(TDataEngine& engine, const std::string& journal_name);

// Deletes the journal `journal_name` whatever it holds (its table's files
// are about to be replaced or deleted, so it guards nothing).
void DropJournal(TDataEngine& engine, const std::string& journal_name);

// The data file's change counter and write mark (its bytes before the
// version byte) as a put-back's images hold them. Every put-back of a
// journaled write (the opener's rollback, and the writer's own: a failed
// commit, a failed edit) writes every other byte first, cuts the files to
// their old sizes and forces them, and these last: until then the mark is
// the write's, so a put-back cut short anywhere (a write, a cut, a flush,
// a kill) leaves files the next opener rolls back the same way.
class TDataHeadImage {
 public:
  // Keeps the bytes of the image of `count` bytes at `position` that lie
  // in the head, over any kept before (images are taken newest first, so
  // the oldest counts), and returns how many of its first bytes do: the
  // caller writes only the rest.
  size_t Take(int64_t position, const uint8_t* bytes, size_t count);
  bool Empty() const;
  // Writes the run of kept bytes from the first one in one write, where
  // the file's bytes differ (a write cut short in it keeps the mark, which
  // lies after the counter, or puts it back whole), then forces the file.
  // Whether anything was written.
  bool PutBack(TEngineFile& file) const;

 private:
  std::array<uint8_t, data_header::kVersion> bytes_{};
  std::array<bool, data_header::kVersion> kept_{};
};

inline constexpr std::string_view kCommitRecordPrefix = "duveze-commit-";

// Deletes the commit records (kCommitRecordPrefix*) in `folder` (a path
// with its delimiter) that nothing needs any more: those no journal there
// names that may undo something, and that their writer does not hold open
// (a live writer holds its record until the commit is done; a delete of a
// held file is refused). A record a writer that died left behind therefore
// goes once every journal naming it was rolled back, or at once when it
// died before writing any. Lists the folder once (and its journals only
// when a record is found). Never raises: what cannot be read or deleted
// stays for the next call.
void ClearCommitRecords(TDataEngine& engine, const std::string& folder) noexcept;

// The commit record of a write over several tables: an empty file created
// beside the file `beside` (a table's data file) under a name no other
// commit uses (kCommitRecordPrefix and a GUID), synced with its folder with
// `sync`, and held open until Remove deletes it (the commit is done), so
// that ClearCommitRecords never takes the record of a live writer. With
// `sync` the deletion is forced too (its folder synced): the journals that
// name the record still hold the old state on the device, and would undo
// the commit after a power loss while the record is found there.
class TCommitRecord {
 public:
  explicit TCommitRecord(TEngineServices& engine) : file_(engine) {}
  ~TCommitRecord();  // a record not removed stays, let go
  TCommitRecord(const TCommitRecord&) = delete;
  TCommitRecord& operator=(const TCommitRecord&) = delete;

  void Create(std::string_view beside, bool sync);
  bool Created() const { return !leaf_.empty(); }
  // Its name without the folder, as the journals store it.
  const std::string& Leaf() const { return leaf_; }
  // Deletes the record, with its folder synced when Create's `sync` was
  // set; a failed sync raises the write error (9218), the record gone
  // (Deleted: the commit is done all the same).
  void Remove();
  bool Deleted() const { return deleted_; }

 private:
  TEngineFile file_;
  std::string leaf_;
  bool sync_ = false;
  bool deleted_ = false;
};

}  // namespace engine
