// The rollback journal: the writes of a watched journaled write are
// undone by RecoverJournal from the journal alone (as after a crash), also
// from a journal cut anywhere in the middle of the writes; a journal whose
// header is torn, or whose commit record is gone, undoes nothing and is
// cleared, as is one written over a longer earlier one.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/io/engine_file.h"
#include "engine/storage/commit_journal.h"
#include "engine/storage/data_file_header.h"
#include "engine/storage/tests/storage_test_support.h"
#include "engine/storage/tests/table_files_fixture.h"
#include "engine/storage/write_undo.h"
#include "platform/byte_order.h"
#include "platform/testing/fault_file_system.h"
#include "platform/testing/temp_dir.h"

namespace engine::testing {
namespace {

using platform::testing::Fault;
using platform::testing::FaultFileSystem;

class CommitJournalTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& leaf) const { return dir_ / leaf; }

  static Bytes Pattern(size_t size, uint8_t seed) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7);
    return bytes;
  }

  void Put(const std::string& leaf, const Bytes& bytes) {
    std::ofstream out(Path(leaf), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  Bytes Get(const std::string& leaf) const { return ReadFileBytes(Path(leaf)); }

  std::array<std::string, 3> Files() const { return {Path("t.dat"), Path("t.idx"), ""}; }

  // The write of `t.dat` (100 bytes) and `t.idx` (64 bytes) that the
  // journal guards: inside, across the end, twice over one span, a file
  // grown; left as a crash leaves it (the journal stays). With
  // `commit_record`, the journal names it. `faults`, when given, is armed
  // with `fault` once the files are open: the process "dies" there (the
  // writes from the broken call on do not happen).
  void WriteGuarded(const std::string& commit_record = "", FaultFileSystem* faults = nullptr, Fault fault = {}) {
    TEngineFile data(*engine_), index(*engine_);
    data.FileName = Path("t.dat");
    index.FileName = Path("t.idx");
    data.Open();
    index.Open();
    TCommitJournal journal(*engine_);
    journal.Begin(TCommitJournal::NameFor(Path(writer_spelling_)), false, commit_record);
    TWriteUndo undo;
    undo.Watch(data, &journal, 0);
    undo.Watch(index, &journal, 1);
    if (faults) faults->Arm(fault);
    try {
      data.WriteAt(10, Pattern(20, 100).data(), 20);
      index.WriteAt(0, Pattern(64, 101).data(), 64);
      data.WriteAt(90, Pattern(30, 102).data(), 30);
      index.WriteAt(60, Pattern(40, 103).data(), 40);
      data.WriteAt(0, Pattern(40, 104).data(), 40);
    } catch (const EDUVEZEEngineError&) {
      // The process died here.
    }
    if (faults) faults->Disarm();
    undo.Drop();
    journal.Abandon();
    data.Close();
    index.Close();
  }

  StartedEngine engine_;
  platform::testing::TempDir dir_;
  std::string writer_spelling_ = "t.dat";  // the data file as WriteGuarded's writer names it
};

// Every spelling of a table names one journal, the data file's as the
// folder holds it; so a dead writer's journal is found and rolled back by
// an opener that spells the table in another case.
TEST_F(CommitJournalTest, AJournalIsNamedAndFoundAlikeWhateverCaseTheTableIsGiven) {
  const Bytes data = Pattern(100, 1), index = Pattern(64, 2);
  Put("t.dat", data);
  Put("t.idx", index);
  struct Spelling {
    const char* given;
    const char* journal;
  } spellings[] = {
      {"t.dat", "t.dat-journal"},
      {"T.DAT", "t.dat-journal"},
      {"T.dat", "t.dat-journal"},
      {"New.DAT", "New.DAT-journal"},  // no such table: as given
  };
  for (const Spelling& s : spellings) {
    EXPECT_EQ(TCommitJournal::NameFor(Path(s.given)), Path(s.journal)) << s.given;
  }
  for (const char* writer : {"T.DAT", "t.dat"}) {
    for (const char* opener : {"t.dat", "T.Dat"}) {
      SCOPED_TRACE(std::string(writer) + " then " + opener);
      Put("t.dat", data);
      Put("t.idx", index);
      writer_spelling_ = writer;
      WriteGuarded();
      ASSERT_NE(Get("t.dat"), data);
      const std::string journal = TCommitJournal::NameFor(Path(opener));
      EXPECT_TRUE(JournalPending(*engine_, journal));
      EXPECT_EQ(RecoverJournal(*engine_, journal, Files()), TJournalOutcome::RolledBack);
      EXPECT_EQ(Get("t.dat"), data);
      EXPECT_EQ(Get("t.idx"), index);
      EXPECT_FALSE(JournalPending(*engine_, journal));
    }
  }
}

TEST_F(CommitJournalTest, RecoveryPutsTheFilesBackAfterACrashAtAnyCall) {
  const Bytes data = Pattern(100, 1), index = Pattern(64, 2);
  const std::string journal = Path("t.dat") + std::string(kJournalSuffix);
  // Every write (of the journal or the files) is the last one made, whole
  // or half; the journal's first write lost makes no journal at all.
  FaultFileSystem faults;
  for (const bool torn : {false, true}) {
    for (int k = 1;; ++k) {
      SCOPED_TRACE(std::to_string(k) + (torn ? " torn" : ""));
      Put("t.dat", data);
      Put("t.idx", index);
      Fault fault = Fault::Nth(platform::testing::kWriteOp, k).Onward();
      if (torn) fault.Short();
      WriteGuarded("", &faults, fault);
      const bool fired = faults.Fired();
      if (!fired) {
        // Nothing broken: the whole write rolls back.
        EXPECT_EQ(RecoverJournal(*engine_, journal, Files()), TJournalOutcome::RolledBack);
      } else {
        // A journal whose first write was lost is none.
        const bool pending = JournalPending(*engine_, journal);
        const TJournalOutcome outcome = RecoverJournal(*engine_, journal, Files());
        EXPECT_EQ(outcome == TJournalOutcome::None, !pending);
      }
      EXPECT_FALSE(JournalPending(*engine_, journal));
      EXPECT_EQ(Get("t.dat"), data);
      EXPECT_EQ(Get("t.idx"), index);
      if (!fired) break;
    }
  }
}

TEST_F(CommitJournalTest, ATornOrFinishedJournalUndoesNothing) {
  const Bytes data = Pattern(100, 1), index = Pattern(64, 2);
  const std::string journal = Path("t.dat") + std::string(kJournalSuffix);
  Put("t.dat", data);
  Put("t.idx", index);
  WriteGuarded();
  const Bytes written_data = Get("t.dat"), written_index = Get("t.idx");
  const Bytes whole = ReadFileBytes(journal);
  struct Case {
    const char* what;
    size_t cut;               // the journal's length kept
    size_t flip;              // a byte flipped (past the end: none)
    TJournalOutcome outcome;  // unless RolledBack, the files stay as written
  };
  const size_t header = 24;  // no commit record named
  const std::vector<Case> cases = {
      {"cut inside the magic", 5, SIZE_MAX, TJournalOutcome::None},
      {"cut inside the header", 10, SIZE_MAX, TJournalOutcome::Discarded},
      {"a header failing its checksum", whole.size(), 13, TJournalOutcome::Discarded},
      {"no magic", whole.size(), 0, TJournalOutcome::None},
      {"the header alone", header, SIZE_MAX, TJournalOutcome::RolledBack},
      {"whole", whole.size(), SIZE_MAX, TJournalOutcome::RolledBack},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Put("t.dat", written_data);
    Put("t.idx", written_index);
    Bytes bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(c.cut));
    if (c.flip < bytes.size()) bytes[c.flip] ^= 0x40;
    std::ofstream(journal, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                  static_cast<std::streamsize>(bytes.size()));
    const TJournalOutcome outcome = RecoverJournal(*engine_, journal, Files());
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_FALSE(JournalPending(*engine_, journal));
    if (c.outcome == TJournalOutcome::RolledBack && c.cut == whole.size()) {
      EXPECT_EQ(Get("t.dat"), data);
      EXPECT_EQ(Get("t.idx"), index);
    } else if (c.outcome != TJournalOutcome::RolledBack) {
      EXPECT_EQ(Get("t.dat"), written_data);
      EXPECT_EQ(Get("t.idx"), written_index);
    }
  }
}

// While another program holds a journal's writer byte (a live writer
// whose table locks this program does not see), the journal is its
// writer's: a rollback is refused as in use with nothing read or written.
// Let go, the journal is a dead writer's again. Likewise a data file's
// mark in progress is a lost journal only when, the byte had, the mark is
// still there: otherwise it is a live write's, or one that ended.
TEST_F(CommitJournalTest, AJournalWhoseWriterByteIsHeldIsLeftToItsWriter) {
  const Bytes data = Pattern(100, 1), index = Pattern(64, 2);
  const std::string journal = Path("t.dat") + std::string(kJournalSuffix);
  Put("t.dat", data);
  Put("t.idx", index);
  WriteGuarded();
  const Bytes written_data = Get("t.dat"), written_index = Get("t.idx"), pending = ReadFileBytes(journal);
  const auto hold_writer_byte = [&] {
    std::unique_ptr<platform::File> writer =
        platform::FileSystem::Posix()->Open(journal, {.creation = platform::FileCreation::kOpenAlways});
    EXPECT_TRUE(writer && writer->LockRange(static_cast<int64_t>(kJournalWriterByte), 1));
    return writer;
  };
  {
    const auto writer = hold_writer_byte();
    EXPECT_EQ(RaisedCode([&] { RecoverJournal(*engine_, journal, Files()); }), DUVEZE_OSEACCES);
    EXPECT_EQ(Get("t.dat"), written_data);
    EXPECT_EQ(Get("t.idx"), written_index);
    EXPECT_EQ(ReadFileBytes(journal), pending);
  }
  EXPECT_EQ(RecoverJournal(*engine_, journal, Files()), TJournalOutcome::RolledBack);
  EXPECT_EQ(Get("t.dat"), data);
  EXPECT_EQ(Get("t.idx"), index);

  struct Case {
    const char* what;
    uint32_t mark;
    bool held;
    uint16_t code;
  };
  const std::vector<Case> cases = {
      {"a mark in progress, no journal", kWriteMarkInProgress | 5, false, DUVEZE_HEADERCORRUPT},
      {"a mark in progress, the byte held", kWriteMarkInProgress | 5, true, DUVEZE_OSEACCES},
      {"settled by the time the byte is had", 5, false, DUVEZE_OSEACCES},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes head = data;
    head[data_header::kVersion] = kDataFileVersion;
    platform::StoreLE32(head.data() + data_header::kWriteMark, c.mark);
    Put("t.dat", head);
    std::unique_ptr<platform::File> writer;
    if (c.held) writer = hold_writer_byte();
    EXPECT_EQ(RaisedCode([&] { RaiseJournalLost(*engine_, journal); }), c.code);
  }
}

// A watched write keeps no image of its own where its journal holds one:
// Restore reads it back from the journal, also once the journal is
// cleared, and a file whose image cannot be read back is named, left as
// written (its journal is for the next opener to roll back).
TEST_F(CommitJournalTest, RestoreTakesTheImagesBackFromTheJournal) {
  const Bytes data = Pattern(100, 1);
  for (const bool readable : {true, false}) {
    SCOPED_TRACE(readable ? "journal readable" : "journal closed");
    Put("t.dat", data);
    TEngineFile file(*engine_);
    file.FileName = Path("t.dat");
    file.Open();
    TCommitJournal journal(*engine_);
    journal.Begin(TCommitJournal::NameFor(Path("t.dat")), false, "");
    TWriteUndo undo;
    undo.Watch(file, &journal, 0);
    file.WriteAt(10, Pattern(20, 100).data(), 20);
    file.WriteAt(0, Pattern(40, 101).data(), 40);
    const Bytes written = Get("t.dat");
    if (readable) {
      journal.Remove();
      EXPECT_EQ(undo.Restore(), nullptr);
      EXPECT_EQ(Get("t.dat"), data);
    } else {
      journal.Abandon();
      EXPECT_EQ(undo.Restore(), &file);
      EXPECT_EQ(Get("t.dat"), written);
    }
    undo.Drop();
    file.Close();
    journal.Close();
  }
}

// The file is kept between writes, cleared: a write's journal goes over
// the last one's, whose records beyond it must undo nothing.
TEST_F(CommitJournalTest, AJournalWrittenOverALongerOneUndoesOnlyItsOwnWrite) {
  const std::string journal = Path("t.dat") + std::string(kJournalSuffix);
  Put("t.dat", Pattern(100, 1));
  Put("t.idx", Pattern(64, 2));
  WriteGuarded();
  {
    // The first write done: its journal cleared, as its writer does.
    std::fstream file(journal, std::ios::in | std::ios::out | std::ios::binary);
    file.write("\0\0\0\0\0\0\0\0", 8);
  }
  EXPECT_EQ(RecoverJournal(*engine_, journal, Files()), TJournalOutcome::None);
  const Bytes data = Get("t.dat"), index = Get("t.idx");
  // The second write dies at its third write (the journal's first record,
  // one write of the table, then nothing).
  FaultFileSystem faults;
  WriteGuarded("", &faults, Fault::Nth(platform::testing::kWriteOp, 3).Onward());
  ASSERT_TRUE(faults.Fired());
  ASSERT_NE(Get("t.dat"), data);
  EXPECT_EQ(RecoverJournal(*engine_, journal, Files()), TJournalOutcome::RolledBack);
  EXPECT_EQ(Get("t.dat"), data);
  EXPECT_EQ(Get("t.idx"), index);
}

// A rollback whose flush failed is repeated by the next opener: the images
// are found in place then, but what the first one wrote may never have
// reached the device, so the files are forced before the journal goes.
TEST_F(CommitJournalTest, ARollbackRepeatedAfterAFailedFlushForcesTheFiles) {
  const Bytes data = Pattern(100, 1), index = Pattern(64, 2);
  const std::string journal = Path("t.dat") + std::string(kJournalSuffix);
  Put("t.dat", data);
  Put("t.idx", index);
  {
    // A write inside the data file, left as a crash leaves it.
    TEngineFile file(*engine_);
    file.FileName = Path("t.dat");
    file.Open();
    TCommitJournal writing(*engine_);
    writing.Begin(journal, false, "");
    TWriteUndo undo;
    undo.Watch(file, &writing, 0);
    file.WriteAt(10, Pattern(20, 100).data(), 20);
    undo.Drop();
    writing.Abandon();
  }
  ASSERT_NE(Get("t.dat"), data);
  FaultFileSystem faults("t.dat");
  faults.Arm(Fault::Nth(platform::testing::kFlushOp, 1));
  EXPECT_THROW(RecoverJournal(*engine_, journal, Files()), EDUVEZEEngineError);
  faults.Disarm();
  ASSERT_TRUE(JournalPending(*engine_, journal));
  ASSERT_EQ(Get("t.dat"), data);  // put back, but not forced
  faults.ResetCounts();
  EXPECT_EQ(RecoverJournal(*engine_, journal, Files()), TJournalOutcome::RolledBack);
  EXPECT_GE(faults.Count(platform::testing::kFlushOp), 1);
  EXPECT_FALSE(JournalPending(*engine_, journal));
  EXPECT_EQ(Get("t.dat"), data);
  EXPECT_EQ(Get("t.idx"), index);
}

// A write over several tables: each journal names the commit record; with
// the record there the tables roll back, once it is gone the commit was
// done and the journal is deleted unused.
TEST_F(CommitJournalTest, AJournalRollsBackOnlyWhileItsCommitRecordExists) {
  const Bytes data = Pattern(100, 1), index = Pattern(64, 2);
  const std::string journal = Path("t.dat") + std::string(kJournalSuffix);
  for (const bool record_kept : {true, false}) {
    SCOPED_TRACE(record_kept ? "record kept" : "record gone");
    Put("t.dat", data);
    Put("t.idx", index);
    TCommitRecord record(*engine_);
    record.Create(Path("t.dat"), false);
    ASSERT_TRUE(std::filesystem::exists(Path(record.Leaf())));
    WriteGuarded(record.Leaf());
    const Bytes written_data = Get("t.dat");
    ASSERT_NE(written_data, data);
    if (!record_kept) record.Remove();
    EXPECT_EQ(RecoverJournal(*engine_, journal, Files()),
              record_kept ? TJournalOutcome::RolledBack : TJournalOutcome::Discarded);
    EXPECT_EQ(Get("t.dat"), record_kept ? data : written_data);
    EXPECT_FALSE(JournalPending(*engine_, journal));
    if (record_kept) std::filesystem::remove(Path(record.Leaf()));
  }
}

// Commit records left by writers that died: a record goes once no journal
// that may undo something names it, and never while its writer holds it.
TEST_F(CommitJournalTest, ACommitRecordGoesOnceNothingNeedsIt) {
  enum class Journal { None, Pending, Cleared, TornHeader };
  struct Case {
    const char* what;
    Journal journal;
    bool writer_alive;
    bool stays;
  };
  const Case cases[] = {
      {"named by no journal", Journal::None, false, false},
      {"named by a pending journal", Journal::Pending, false, true},
      {"named by a cleared journal", Journal::Cleared, false, false},
      {"named by a journal with a torn header", Journal::TornHeader, false, false},
      {"held by its writer, no journal yet", Journal::None, true, true},
  };
  std::unique_ptr<TCommitRecord> alive;
  std::vector<std::string> leaves;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    auto record = std::make_unique<TCommitRecord>(*engine_);
    record->Create(Path("t.dat"), false);
    leaves.push_back(record->Leaf());
    const std::string journal_leaf = "t" + std::to_string(i) + ".dat" + std::string(kJournalSuffix);
    if (c.journal != Journal::None) {
      TCommitJournal journal(*engine_);
      journal.Begin(Path(journal_leaf), false, record->Leaf());
      journal.AddSize(0, 100);
      journal.Write();
      if (c.journal == Journal::Cleared) journal.Remove();
      journal.Abandon();
    }
    if (c.journal == Journal::TornHeader) {
      Bytes bytes = Get(journal_leaf);
      bytes[21] ^= 0x01;  // in the record's name: the header's checksum fails
      Put(journal_leaf, bytes);
    }
    // A writer that died let its record go; a live one holds it.
    if (c.writer_alive) alive = std::move(record);
  }
  ClearCommitRecords(*engine_, Path(""));
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(std::filesystem::exists(Path(leaves[i])), cases[i].stays) << cases[i].what;
  }
  // Done, the live writer's record goes as always.
  alive->Remove();
  EXPECT_FALSE(std::filesystem::exists(Path(leaves.back())));

  // A journal whose header is damaged while its table's data file says the
  // write is under way may name any record, and the repair of that table
  // needs the one it names: every record stays until the table is settled.
  const std::string leaf = std::string(kCommitRecordPrefix) + "named-by-no-sound-journal";
  Put(leaf, {});
  const std::string journal_leaf = "d.dat" + std::string(kJournalSuffix);
  {
    TCommitJournal journal(*engine_);
    journal.Begin(Path(journal_leaf), false, "duveze-commit-another");
    journal.AddSize(0, 100);
    journal.Write();
    journal.Abandon();
  }
  Bytes bytes = Get(journal_leaf);
  bytes[13] ^= 0x10;  // in the salt
  Put(journal_leaf, bytes);
  Bytes head(kDataHeaderSize, 0);
  head[data_header::kVersion] = kDataFileVersion;
  head[data_header::kWriteMark + 3] = 0x80;  // in progress
  Put("d.dat", head);
  ClearCommitRecords(*engine_, Path(""));
  EXPECT_TRUE(std::filesystem::exists(Path(leaf)));
  head[data_header::kWriteMark + 3] = 0;  // settled
  Put("d.dat", head);
  ClearCommitRecords(*engine_, Path(""));
  EXPECT_FALSE(std::filesystem::exists(Path(leaf)));

  // A journal a repair set aside (beside its backup) whose table's data
  // file still says the write is under way: a repair that died in its
  // put-back left it, and the next one needs the record it names to end as
  // the first would have (or, damaged, any record). Once the table is
  // settled, the record goes.
  for (const bool damaged : {false, true}) {
    SCOPED_TRACE(damaged ? "damaged header" : "sound header");
    Put(leaf, {});
    const std::string kept_leaf = "e.dbk.2" + std::string(kKeptJournalSuffix);
    {
      TCommitJournal journal(*engine_);
      journal.Begin(Path("e.dat" + std::string(kJournalSuffix)), false, leaf);
      journal.AddSize(0, 100);
      journal.Write();
      journal.Abandon();
    }
    std::filesystem::rename(Path("e.dat" + std::string(kJournalSuffix)), Path(kept_leaf));
    if (damaged) {
      Bytes kept = Get(kept_leaf);
      kept[13] ^= 0x10;
      Put(kept_leaf, kept);
    }
    head[data_header::kWriteMark + 3] = 0x40;  // written
    Put("e.dat", head);
    ClearCommitRecords(*engine_, Path(""));
    EXPECT_TRUE(std::filesystem::exists(Path(leaf)));
    head[data_header::kWriteMark + 3] = 0;
    Put("e.dat", head);
    ClearCommitRecords(*engine_, Path(""));
    EXPECT_FALSE(std::filesystem::exists(Path(leaf)));
    std::filesystem::remove(Path(kept_leaf));
  }
}

}  // namespace
}  // namespace engine::testing

namespace engine::testing {
namespace {

// A journal that the folder holds only in another case of the name (left
// by a writer killed when the table was spelled so) is never where the
// next writer's journal goes: openers look for the data file's spelling
// only. Cleared, it is deleted and the write journals under the spelling;
// one that may still undo something refuses the write and stays as it is.
TEST_F(CommitJournalTest, AJournalUnderAnotherCaseOfTheNameIsNeverWrittenOver) {
  const Bytes data = Pattern(100, 1), index = Pattern(64, 2);
  const std::string journal = TCommitJournal::NameFor(Path("t.dat"));
  const std::string other = Path("T.DAT") + std::string(kJournalSuffix);
  struct Case {
    const char* what;
    bool pending;  // the other spelling's journal may undo something
  } cases[] = {{"cleared", false}, {"pending", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Put("t.dat", data);
    Put("t.idx", index);
    WriteGuarded();
    if (!c.pending) {
      std::fstream file(journal, std::ios::in | std::ios::out | std::ios::binary);
      file.write("\0\0\0\0\0\0\0\0", 8);
    }
    std::filesystem::rename(journal, other);
    const Bytes left = ReadFileBytes(other);
    TCommitJournal writer(*engine_);
    writer.Begin(journal, false, "");
    ASSERT_FALSE(writer.HoldsDeadWrite());
    const uint8_t image[4] = {1, 2, 3, 4};
    writer.AddImage(0, 0, image, sizeof image);
    EXPECT_EQ(RaisedCode([&] { writer.Write(); }), c.pending ? DUVEZE_HEADERCORRUPT : 0);
    writer.Abandon();
    if (c.pending) {
      EXPECT_EQ(ReadFileBytes(other), left);
      std::filesystem::remove(other);
    } else {
      EXPECT_FALSE(std::filesystem::exists(other));
      EXPECT_TRUE(JournalPending(*engine_, journal));
      std::filesystem::remove(journal);
    }
  }
}

}  // namespace
}  // namespace engine::testing
