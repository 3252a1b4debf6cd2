// The undo record of one write of changes: what the writes of a table's
// changes (a commit, or WriteChanges outside a transaction) overwrite, kept
// in memory so that a write that fails part-way can be put back. No journal
// file and no change of any file format: the record lives only for the
// write (for a directory commit, for all its tables together).
//
// Each file is watched from Watch on: before each of its writes the record
// keeps the bytes the write will overwrite, as far as they lie within the
// file's size at its first write (bytes past it need no image: the file is
// cut back to that size). For a table file they come from its buffer
// cache's disk images when it holds them for every unit written (a unit
// changed after it was read under the table's locks: the bytes on disk, see
// buffered_file.h); otherwise they are read from the file just then. The size is asked
// at the first write, so a file that is not written costs nothing. Every
// write's span is kept as well, so the caller can tell which units went
// out (to mark them changed again in memory).
//
// The changed units journaled ahead are imaged in pieces of whole units
// (at least one) of at most half the journal's staging (MaxStagedBytes()),
// so that neither an image nor the staging ever holds a whole run of them.
//
// An image that went to a journal is not kept in memory as well: Restore
// reads it back from the journal (TCommitJournal::ReadImage), so that the
// memory of a write stays bounded however much it changes. An image it
// cannot read back, or a file it cannot write, leaves every file of that
// journal as it is from then on: the journal stays and the next opener
// puts them back whole (older images put back here would restore the data
// header's write mark, which tells the opener the journal is owed).
//
// Restore puts the files back: the images are written in the reverse order
// of the writes (a region written twice gets its oldest bytes last), where
// the file's bytes differ from them; each file is cut back to its old size
// and, when anything of it was changed back, forced to disk; a journal's
// data file gets its change counter and write mark (TDataHeadImage) back
// last, once every file is back and forced, and only when none of that
// journal's files failed (the mark then stays the write's). The files are
// then byte for byte as they were before the first write, and the disk
// images of the watched table files' caches are forgotten.
//
// A file watched with a journal (commit_journal.h) has its before-images
// made durable as well, before they are needed: at the first write of any
// of the journal's files, the journal gets the old size and the images of
// the header and of every changed unit of that file and of each other one
// with changed units, in one write (a file first written later adds its
// size with its first image); a later write whose
// bytes within the old size are not imaged yet appends one record first.
// Images already journaled are not taken again: a span written twice is
// put back from its oldest image.
//
// The journal's data file (ordinal 0) signals changes to other processes:
// its header is imaged at the journal's first write whatever else is
// written, and right after that write (before the write that prompted it)
// the header's change counter, at +0, is raised to the value the header's
// own write gives it, and the write mark at +4 set (commit_journal.h), in
// one write (forced when the journal's writes are), unless that write is
// the header's (whose writer stamps the mark itself: TDataFile::SetWriteMark). So the files of a table never
// differ from a finished write's while its counter does not: a reader that
// finds the counter unchanged has nothing of a dead writer's to fear, and
// one that finds it changed looks for a journal to roll back. The header's
// image is read from the file for that first write: when it carries
// another write's mark in progress (a dead writer's, whose journal is
// lost), the write is refused there, before anything is written
// (TCommitJournal::RefuseLostWrite).
//
// Thread-safety: none; used by the thread that writes the changes.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "engine/foundation/io/buffered_file.h"
#include "engine/foundation/io/engine_file.h"
#include "engine/storage/commit_journal.h"

namespace engine {

class TWriteUndo final : public TWriteObserver {
 public:

  TWriteUndo() = default;
  ~TWriteUndo();  // stops watching; the images go
  TWriteUndo(const TWriteUndo&) = delete;
  TWriteUndo& operator=(const TWriteUndo&) = delete;

  // Watches `file` (an opened file; watching it twice does nothing); with
  // a journal (begun: TCommitJournal::Begin), as the file `ordinal` (0
  // data, 1 index, 2 BLOB file) of the journal's table.
  void Watch(TEngineFile& file, TCommitJournal* journal = nullptr, uint8_t ordinal = 0);
  // The same for a table file, whose cache may supply the before-images
  // and whose header and changed units go to the journal ahead: the first
  // `header` bytes (-1: everything before the unit area; a write elsewhere
  // there, of definitions, journals its image when it comes).
  void Watch(TBufferedFile& file, TCommitJournal* journal = nullptr, uint8_t ordinal = 0, int64_t header = -1);
  void BeforeWrite(TEngineFile& file, int64_t position, int64_t count) override;

  // The images go to the journals only, none is kept in memory (Restore
  // then puts nothing back): for a write whose caller keeps images of its
  // own. Set before the first write.
  void JournalOnly() { journal_only_ = true; }
  // Whether any watched file was written.
  bool Written() const { return !writes_.empty(); }
  // Calls `visit(position, count)` for each write of `file`, oldest first.
  template <typename TVisit>
  void ForEachWrite(const TEngineFile& file, TVisit visit) const {
    for (const TWrite& write : writes_) {
      if (write.Written && files_[write.File].File == &file) visit(write.Position, write.Count);
    }
  }

  // Stops watching, puts every written file back as described above and
  // forgets the images; the spans stay for ForEachWrite until Drop (watch
  // nothing more before it). Returns null, or the first file that could
  // not be put back (every file not left to its journal is tried; the
  // images are gone either way).
  TEngineFile* Restore();
  // Stops watching and forgets everything: the writes stand.
  void Drop();

 private:
  static constexpr int64_t kNotAsked = -1;  // not written yet
  static constexpr int64_t kUnknown = -2;   // the size could not be had
  using TSpan = std::pair<int64_t, int64_t>;  // position, bytes
  struct TWatched {
    TEngineFile* File = nullptr;
    TBufferedFile* Buffered = nullptr;  // the same file when it is a table file
    int64_t OldSize = kNotAsked;
    TCommitJournal* Journal = nullptr;
    uint8_t Ordinal = 0;
    int64_t Header = -1;  // the bytes imaged ahead at the start
    bool SizeJournaled = false;
    std::vector<TSpan> Journaled;  // imaged in the journal: sorted, disjoint
  };
  // One a write or a journaled image: a commit of many scattered units
  // keeps two for each (the image journaled ahead, then the write), so
  // the entry stays small and the rare image kept in memory lies aside.
  static constexpr uint32_t kNoBefore = UINT32_MAX;
  struct TWrite {
    int64_t Position = 0;
    int64_t Count = 0;
    int64_t JournalAt = -1;       // where the file's journal holds the image; -1: none
    uint32_t File = 0;
    uint32_t ImageBytes = 0;      // of the image in the journal
    uint32_t Before = kNoBefore;  // befores_[Before]: the bytes at Position within the old size, unless journaled
    bool Written = true;          // false: an image journaled ahead of the writes
  };
  void StopWatching();
  void Watch(TEngineFile& file, TBufferedFile* buffered, TCommitJournal* journal, uint8_t ordinal, int64_t header);
  void AskOldSize(TWatched& watched);
  // The bytes at `position` as they are now, `count` of them within the
  // old size of `watched` (short only when that size is unknown).
  std::vector<uint8_t> Image(TWatched& watched, int64_t position, int64_t count);
  // The first write of a journal's files (of file `writing`): the old size
  // and the images of the header and changed units of that file and of
  // every other one with changed units, staged.
  void StartJournal(TCommitJournal& journal, size_t writing);
  // Images of the bytes from `position` on (`count` of them, as far as
  // file `n`'s old size reaches) staged in its journal in pieces, each
  // kept as an image journaled ahead of the writes; whether any was.
  bool JournalAhead(size_t n, int64_t position, int64_t count);
  // The file's old-size record, staged once.
  void JournalSize(TWatched& watched);
  // Whether `watched` is a journal's data file, whose counter goes first.
  static bool SignalsChanges(const TWatched& watched);
  // After the first journal write: the counter of `journal`'s data file
  // raised, unless file `writing` is it and the write at `position` its
  // header.
  void RaiseChangeCounter(TCommitJournal& journal, size_t writing, int64_t position);
  static bool Covered(const std::vector<TSpan>& spans, int64_t position, int64_t count);
  static void AddSpan(std::vector<TSpan>& spans, int64_t position, int64_t count);

  std::vector<TWatched> files_;
  std::vector<TWrite> writes_;
  std::vector<std::vector<uint8_t>> befores_;  // the images kept in memory
  bool journal_only_ = false;
};

}  // namespace engine
