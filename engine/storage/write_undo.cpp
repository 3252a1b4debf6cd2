#include "engine/storage/write_undo.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "platform/byte_order.h"

namespace engine {

TWriteUndo::~TWriteUndo() { StopWatching(); }

void TWriteUndo::Watch(TEngineFile& file, TCommitJournal* journal, uint8_t ordinal) {
  Watch(file, nullptr, journal, ordinal, 0);
}

void TWriteUndo::Watch(TBufferedFile& file, TCommitJournal* journal, uint8_t ordinal, int64_t header) {
  Watch(file, &file, journal, ordinal, header);
}

void TWriteUndo::Watch(TEngineFile& file, TBufferedFile* buffered, TCommitJournal* journal, uint8_t ordinal,
                       int64_t header) {
  for (const TWatched& watched : files_) {
    if (watched.File == &file) return;
  }
  TWatched watched;
  watched.File = &file;
  watched.Buffered = buffered;
  watched.Journal = journal;
  watched.Ordinal = ordinal;
  watched.Header = header;
  files_.push_back(std::move(watched));
  file.SetWriteObserver(this);
}

void TWriteUndo::AskOldSize(TWatched& watched) {
  if (watched.OldSize != kNotAsked) return;
  const int64_t size = watched.File->GetSize();
  watched.OldSize = size >= 0 ? size : kUnknown;
}

std::vector<uint8_t> TWriteUndo::Image(TWatched& watched, int64_t position, int64_t count) {
  std::vector<uint8_t> image;
  // An unknown size: every byte that exists is kept, and nothing is cut.
  const bool known = watched.OldSize != kUnknown;
  const int64_t old_size = known ? watched.OldSize : std::numeric_limits<int64_t>::max();
  if (position < 0 || position >= old_size) return image;
  const int64_t bytes = std::min(count, old_size - position);
  // A single write never exceeds a 32-bit count (TEngineFile::WriteAt).
  image.resize(static_cast<size_t>(std::min<int64_t>(bytes, std::numeric_limits<int32_t>::max())));
  const int64_t wanted = static_cast<int64_t>(image.size());
  if (!watched.Buffered || !watched.Buffered->DiskImage(position, wanted, image.data())) {
    // Within a known old size every byte exists: a short read is an error
    // (the write is refused), never an image cut short.
    const int32_t got = watched.File->ReadAt(position, image.data(), static_cast<int32_t>(wanted), !known);
    image.resize(static_cast<size_t>(std::max(got, 0)));
  }
  return image;
}

bool TWriteUndo::Covered(const std::vector<TSpan>& spans, int64_t position, int64_t count) {
  if (count <= 0) return true;
  auto after = std::upper_bound(spans.begin(), spans.end(), position,
                                [](int64_t at, const TSpan& span) { return at < span.first; });
  if (after == spans.begin()) return false;
  const TSpan& span = *(after - 1);
  return position + count <= span.first + span.second;
}

void TWriteUndo::AddSpan(std::vector<TSpan>& spans, int64_t position, int64_t count) {
  if (count <= 0) return;
  auto at = std::lower_bound(spans.begin(), spans.end(), TSpan{position, 0});
  at = spans.insert(at, {position, count});
  // Merged with its neighbours where they touch or overlap.
  if (at != spans.begin() && (at - 1)->first + (at - 1)->second >= at->first) {
    --at;
    at->second = std::max(at->first + at->second, (at + 1)->first + (at + 1)->second) - at->first;
    spans.erase(at + 1);
  }
  while (at + 1 != spans.end() && at->first + at->second >= (at + 1)->first) {
    at->second = std::max(at->first + at->second, (at + 1)->first + (at + 1)->second) - at->first;
    spans.erase(at + 1);
  }
}

void TWriteUndo::JournalSize(TWatched& watched) {
  if (watched.SizeJournaled) return;
  AskOldSize(watched);
  // An unknown size is not recorded: the file is not cut back.
  if (watched.OldSize >= 0) watched.Journal->AddSize(watched.Ordinal, watched.OldSize);
  watched.SizeJournaled = true;
}

void TWriteUndo::StartJournal(TCommitJournal& journal, size_t writing) {
  // The spans of every file first, so that the list of writes is sized
  // once: grown by doubling, a large commit's list (an image and a write
  // for each of many scattered units) left a trail of freed copies.
  std::vector<std::vector<TSpan>> spans(files_.size());
  size_t entries = 0;
  for (size_t n = 0; n < files_.size(); ++n) {
    TWatched& watched = files_[n];
    if (watched.Journal != &journal) continue;
    // A data file carries the write mark: the journal is guarded.
    if (SignalsChanges(watched)) journal.Guard();
    if (watched.Buffered) {
      const uint64_t area = watched.Buffered->GetBufferAreaOffset();
      const uint64_t header =
          watched.Header < 0 ? area : std::min<uint64_t>(area, static_cast<uint64_t>(watched.Header));
      if (header > 0) spans[n].emplace_back(0, static_cast<int64_t>(std::min<uint64_t>(header, INT32_MAX)));
      watched.Buffered->ChangedUnitSpans(spans[n]);
    }
    entries += 2 * spans[n].size();
  }
  writes_.reserve(writes_.size() + entries + 2);
  for (size_t n = 0; n < files_.size(); ++n) {
    TWatched& watched = files_[n];
    if (watched.Journal != &journal) continue;
    // A file with nothing changed may not be written at all: its size and
    // images go with its first write, if it comes. The data file's header
    // goes always: its counter is raised before anything else is written.
    if (n != writing && spans[n].size() <= 1 && !SignalsChanges(watched)) continue;
    JournalSize(watched);
    watched.Journaled.reserve(watched.Journaled.size() + spans[n].size());
    for (const TSpan& span : spans[n]) {
      if (watched.OldSize >= 0 && span.first >= watched.OldSize) break;
      JournalAhead(n, span.first, span.second);
    }
    std::vector<TSpan>().swap(spans[n]);
  }
}

bool TWriteUndo::JournalAhead(size_t n, int64_t position, int64_t count) {
  TWatched& watched = files_[n];
  // A run of changed units may be as large as the file: imaged in pieces.
  const int64_t unit = watched.Buffered ? std::max<int64_t>(watched.Buffered->GetDiskBufferSize(), 1) : 1;
  const int64_t half = static_cast<int64_t>(MaxStagedBytes() / 2);
  const int64_t piece = std::max(unit, half / unit * unit);
  bool staged = false;
  for (int64_t done = 0; done < count; done += piece) {
    TWrite image;
    image.File = static_cast<uint32_t>(n);
    image.Position = position + done;
    image.Count = std::min(piece, count - done);
    image.Written = false;
    std::vector<uint8_t> before = Image(watched, image.Position, image.Count);
    if (before.empty()) break;  // past the old size
    // The data header, read for the journal's first write before any byte
    // of the table is written: a mark in progress there is a dead
    // writer's whose journal is lost, and nothing may go over it.
    if (image.Position == 0 && SignalsChanges(watched) && !watched.Journal->Started() &&
        !watched.Journal->AcceptsLostWrite() && WriteMarkInProgress(before.data(), before.size())) {
      watched.Journal->RefuseLostWrite();
    }
    image.JournalAt = watched.Journal->AddImage(watched.Ordinal, image.Position, before.data(), before.size());
    image.ImageBytes = static_cast<uint32_t>(before.size());
    staged = true;
    AddSpan(watched.Journaled, image.Position, static_cast<int64_t>(before.size()));
    if (!journal_only_) writes_.push_back(std::move(image));
  }
  return staged;
}

void TWriteUndo::BeforeWrite(TEngineFile& file, int64_t position, int64_t count) {
  size_t n = files_.size();
  // The file written last is the likeliest.
  if (!writes_.empty() && files_[writes_.back().File].File == &file) {
    n = writes_.back().File;
  } else {
    for (size_t i = 0; i < files_.size(); ++i) {
      if (files_[i].File == &file) n = i;
    }
  }
  if (n == files_.size()) return;
  // A journal's first write goes out with the image of this write, when
  // the journal does not hold it yet: one write (and sync) for both.
  TCommitJournal* journal = files_[n].Journal;
  bool staged = false;
  bool first = false;
  if (journal && !journal->Started()) {
    StartJournal(*journal, n);
    staged = first = true;
  }
  TWatched& watched = files_[n];
  if (journal && !watched.SizeJournaled) {
    JournalSize(watched);
    staged = true;
  }
  AskOldSize(watched);
  TWrite write;
  write.File = static_cast<uint32_t>(n);
  write.Position = position;
  write.Count = count;
  const int64_t within = watched.OldSize >= 0 ? std::min(count, watched.OldSize - position) : count;
  if (!journal) {
    std::vector<uint8_t> before = Image(watched, position, count);
    if (!before.empty()) {
      write.Before = static_cast<uint32_t>(befores_.size());
      befores_.push_back(std::move(before));
    }
  } else if (!Covered(watched.Journaled, position, within)) {
    // Journaled ahead of this write, as the changed units were: the write
    // itself keeps no image.
    staged |= JournalAhead(n, position, count);
  }
  if (staged) journal->Write();
  if (first) RaiseChangeCounter(*journal, n, position);
  writes_.push_back(std::move(write));
}

bool TWriteUndo::SignalsChanges(const TWatched& watched) {
  return watched.Journal && watched.Ordinal == 0 && watched.Buffered;
}

void TWriteUndo::RaiseChangeCounter(TCommitJournal& journal, size_t writing, int64_t position) {
  for (size_t n = 0; n < files_.size(); ++n) {
    TWatched& watched = files_[n];
    if (watched.Journal != &journal || !SignalsChanges(watched)) continue;
    // The write under way is the header itself, which carries the counter.
    if (n == writing && position == 0) return;
    // The value the header's own write gives it later (the image's counter
    // + 1), so that the write changes nothing more of it, and the write
    // mark, which the header's writes keep (commit_journal.h). Their old
    // bytes are imaged already (StartJournal): no observer call, no image
    // of their own.
    uint8_t counter[8];
    platform::StoreLE32(counter, watched.Buffered->GetChangeCount() + 1);
    platform::StoreLE32(counter + 4, journal.InProgressMark());
    struct TUnobserved {
      TEngineFile& file;
      TWriteObserver* observer;
      ~TUnobserved() { file.SetWriteObserver(observer); }
    } unobserved{*watched.File, watched.File->WriteObserver()};
    watched.File->SetWriteObserver(nullptr);
    watched.File->WriteAt(0, counter, static_cast<int32_t>(sizeof counter));
    // Forced writes: the mark reaches the device before any byte it
    // covers, whichever file a device writes first. A power loss that kept
    // a file's changes but lost the mark would leave files that neither
    // the mark nor the journal's images account for.
    if (journal.Syncing()) watched.File->Flush();
    TWrite write;
    write.File = static_cast<uint32_t>(n);
    write.Position = 0;
    write.Count = static_cast<int64_t>(sizeof counter);
    writes_.push_back(std::move(write));
    return;
  }
}

void TWriteUndo::StopWatching() {
  for (const TWatched& watched : files_) {
    if (watched.File->WriteObserver() == this) watched.File->SetWriteObserver(nullptr);
  }
}

TEngineFile* TWriteUndo::Restore() {
  StopWatching();
  // The spans stay for ForEachWrite; the images go.
  const std::vector<TWatched>& files = files_;
  std::vector<TWrite>& writes = writes_;
  TEngineFile* failed = nullptr;
  // A file under a journal that could not be put back (an image not read
  // back, a write refused) leaves that journal's files as they are from
  // then on: the older images, the data header's write mark among them,
  // would hide from the next opener that the journal is still owed, and
  // it puts every file of the journal back whole.
  std::vector<const TCommitJournal*> left;
  const auto left_to_journal = [&](const TWatched& watched) {
    return watched.Journal && std::find(left.begin(), left.end(), watched.Journal) != left.end();
  };
  auto step = [&](const TWatched& watched, auto&& body) {
    try {
      body();
    } catch (...) {
      if (!failed) failed = watched.File;
      if (watched.Journal && !left_to_journal(watched)) left.push_back(watched.Journal);
    }
  };
  // Only bytes that differ are written back (a write that failed may have
  // changed nothing), and only a file that was changed back is forced to
  // disk: a device that refuses every write still lets an untouched file
  // be confirmed as it was.
  std::vector<bool> touched(files.size(), false);
  // The counter and write mark of each journal's data file go back last,
  // once every file is back, cut and forced (TDataHeadImage): a put-back
  // cut short before leaves the mark this write's, for the next opener.
  std::vector<TDataHeadImage> heads(files.size());
  std::vector<uint8_t> now;
  std::vector<uint8_t> journaled;
  for (auto write = writes.rbegin(); write != writes.rend(); ++write) {
    const bool kept = write->Before != kNoBefore;
    const bool in_journal = !kept && write->JournalAt >= 0 && write->ImageBytes > 0;
    if (!kept && !in_journal) continue;
    const TWatched& watched = files[write->File];
    if (left_to_journal(watched)) continue;
    TEngineFile& file = *watched.File;
    step(watched, [&] {
      if (in_journal) {
        journaled.resize(write->ImageBytes);
        // Not to be had: the file cannot be put back here; its journal
        // stays for the next opener.
        if (!watched.Journal->ReadImage(write->JournalAt, journaled.data(), journaled.size())) {
          throw std::runtime_error("journal image unreadable");
        }
      }
      const std::vector<uint8_t>& image = in_journal ? journaled : befores_[write->Before];
      const size_t skip =
          SignalsChanges(watched) ? heads[write->File].Take(write->Position, image.data(), image.size()) : 0;
      if (skip == image.size()) return;
      const uint8_t* before = image.data() + skip;
      const int64_t position = write->Position + static_cast<int64_t>(skip);
      now.resize(image.size() - skip);
      int32_t got = -1;
      try {
        got = file.ReadAt(position, now.data(), static_cast<int32_t>(now.size()), true);
      } catch (...) {
        // Unreadable: written back all the same.
      }
      if (got == static_cast<int32_t>(now.size()) && std::equal(now.begin(), now.end(), before)) return;
      touched[write->File] = true;
      file.WriteAt(position, before, static_cast<int32_t>(now.size()));
    });
    if (kept) std::vector<uint8_t>().swap(befores_[write->Before]);
  }
  for (TWrite& write : writes) write.Before = kNoBefore;
  befores_.clear();
  for (size_t n = 0; n < files.size(); ++n) {
    const TWatched& watched = files[n];
    if (watched.OldSize == kNotAsked) continue;  // never written
    if (left_to_journal(watched)) {
      if (watched.Buffered) watched.Buffered->ForgetDiskImages();
      continue;
    }
    step(watched, [&] {
      if (watched.OldSize != kUnknown && watched.File->GetSize() != watched.OldSize) {
        watched.File->SetSize(watched.OldSize);
        touched[n] = true;
      }
      if (touched[n]) watched.File->Flush();
    });
    // The bytes under the cache were put back (or may have been, in part).
    if (watched.Buffered) watched.Buffered->ForgetDiskImages();
  }
  for (size_t n = 0; n < files.size(); ++n) {
    const TWatched& watched = files[n];
    if (heads[n].Empty() || left_to_journal(watched)) continue;
    step(watched, [&] { heads[n].PutBack(*watched.File); });
    if (watched.Buffered) watched.Buffered->ForgetDiskImages();
  }
  return failed;
}

void TWriteUndo::Drop() {
  StopWatching();
  files_.clear();
  writes_.clear();
  befores_.clear();
}

}  // namespace engine
