#include "engine/foundation/io/buffered_file.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/io/base_file.h"
#include "engine/foundation/errors/diagnostic_hook.h"
#include "engine/foundation/io/engine_services.h"
#include "engine/foundation/io/os_layer.h"

namespace engine {

namespace {

// "<operation>: <n> changed and <m> pinned buffers of <name>".
std::string BuffersInUseText(std::string_view operation, std::string_view name, size_t changed, size_t pinned) {
  return std::string(operation) + ": " + std::to_string(changed) + " changed and " + std::to_string(pinned) +
         " pinned buffers of " + std::string(name);
}

// Asserts in builds with assertions; lets the report stand in release builds.
void DefaultLossHandler(std::string_view message) {
#ifndef NDEBUG
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::abort();
#else
  (void)message;
#endif
}

std::atomic<TBufferLossHandler> g_loss_handler{nullptr};

TBufferLossHandler LossHandler() {
  TBufferLossHandler handler = g_loss_handler.load();
  return handler ? handler : DefaultLossHandler;
}

}  // namespace

TBufferLossHandler SetBufferLossHandler(TBufferLossHandler handler) { return g_loss_handler.exchange(handler); }

std::string TBufferedFileOwner::GetWorkDirectory() const { return TempDirectory(); }

TBufferedFile::TBufferedFile(TEngineServices& engine, TBufferedFileOwner* table) : TEngineFile(engine), table_(table) {}

TBufferedFile::~TBufferedFile() {
  // No virtual call here: the table file deriving from this one is gone.
  size_t changed = 0, pinned = 0;
  for (const TBuffer* buffer : unusable_) {
    if (buffer->dirty_) ++changed;
    if (buffer->pins_ > 0) ++pinned;
  }
  changed += SpilledUnits();
  if (changed > 0 || pinned > 0) {
    const std::string message = BuffersInUseText("TBufferedFile destroyed", FileName, changed, pinned) +
                                "; the changes are lost and the buffers freed";
    ReportSwallowedException(message);
    LossHandler()(message);
  }
  DropBuffers();
  TEngineFile::Close();
}

void TBufferedFile::Open() {
  if (!Opened()) TEngineFile::Open();
}

void TBufferedFile::Close() {
  if (!Opened()) return;
  FreeBuffers();
  TEngineFile::Close();
}

void TBufferedFile::CreateFile() { TEngineFile::CreateFile(); }

int32_t TBufferedFile::GetReadAheadCount(TDataCursor*, uint8_t) { return 1; }

void TBufferedFile::ResetBuffers() {
  hits_ = 0;
  read_requests_ = 0;
  reads_ = 0;
  writes_ = 0;
  capacity_ = std::max(GetMaxBufferCount(), 0);
  read_ahead_limit_ = GetReadAheadLimit();
}

void TBufferedFile::EmptyFile() {
  RefuseBuffersInUse("TBufferedFile::EmptyFile", false);
  const uint64_t header = GetBufferAreaOffset();
  if (header > static_cast<uint64_t>(MaxFileSize())) RaiseFileError(DUVEZE_HEADERCORRUPT);
  SetSize(static_cast<int64_t>(header));
  // The units are gone from the disk: their buffers, changed ones included,
  // must never be served or written back past the cut.
  DropBuffers();
  if (table_ && table_->ForceBufferFlush()) Flush();
  if (table_) table_->MarkChanged();
}

std::string TBufferedFile::WriteEmptyCopy(std::string_view directory, std::string_view extension,
                                          std::string_view name_prefix) {
  const uint64_t prefix = GetBufferAreaOffset();
  if (prefix > static_cast<uint64_t>(INT32_MAX)) RaiseFileError(DUVEZE_HEADERCORRUPT);
  std::vector<uint8_t> bytes(prefix);
  ReadAt(0, bytes.data(), static_cast<int32_t>(prefix));
  TEngineFile copy(Services());
  copy.InMemory = InMemory;
  copy.CreateUniqueFile(directory, extension, name_prefix);
  try {
    copy.WriteAt(0, bytes.data(), static_cast<int32_t>(prefix));
    WriteEmptyHeader(copy);
    copy.Flush();
    copy.Close();
  } catch (...) {
    try {
      copy.Close();
      copy.Delete();
    } catch (const std::exception& error) {
      ReportSwallowedException(error.what());
    }
    throw;
  }
  return copy.FileName;
}

void TBufferedFile::WriteEmptyHeader(TEngineFile&) {
  throw std::logic_error("TBufferedFile::WriteEmptyHeader: not a table file");
}

// --- Requests -------------------------------------------------------------------

bool TBufferedFile::GetBuffer(TDataCursor* cursor, uint8_t context, int32_t number, bool allow_read_ahead,
                              uint8_t direction, TBuffer*& buffer) {
  buffer = nullptr;
  if (number < 1) BuffersCorrupt();
  const int32_t last = GetLastBufferNumber();
  if (max_number_ > last) DropBuffersBeyond(last);
  if (spill_ && spill_->Highest() > last) spill_->ForgetBeyond(last);
  const int64_t next = static_cast<int64_t>(last) + 1;
  if (number > next) BuffersCorrupt();

  if (number == next) {
    CheckCanAppend();
    if (memory_images_armed_) KeepMemoryImage(nullptr, number);
    TBuffer* appended = AllocBuffer(context, number);
    appended->Pin();
    Count(hits_);
    try {
      BufferAppended();
    } catch (...) {
      appended->Unpin();
      Remove(appended);
      throw;
    }
    buffer = appended;
    return true;
  }

  TBuffer* hit = nullptr;
  uint8_t recent = GetRecentCheckCount();
  for (TBuffer* candidate = newest_; candidate && recent > 0; candidate = candidate->older_, --recent) {
    if (candidate->number_ == number) {
      hit = candidate;
      break;
    }
  }
  if (!hit) hit = Lookup(number);
  if (!hit && Spilled(number)) hit = ReadBack(context, number);
  if (hit) {
    if (memory_images_armed_) KeepMemoryImage(hit, number);
    hit->Pin();  // first: leaves the reusable chain before the move
    MoveToNewest(hit);
    Count(hits_);
    buffer = hit;
    return true;
  }

  if (table_ && !table_->StrictChangeDetection(cursor) && table_->BeginRead(cursor)) return false;
  // A read makes its buffers inside the batch, where nothing is set
  // aside: a change that only rewrites units it reads (an update of every
  // row) sets its units aside here.
  if (SpillDue()) SpillChanges();
  int32_t count = 1;
  if (allow_read_ahead && direction != 0) {
    const int64_t wanted = GetReadAheadCount(cursor, direction);
    // Forward: the units from `number` to the last; backward: down to unit 1.
    const int64_t room = direction == 1 ? next - number : number;
    if (HoldsChanges()) MakeRoomForBatch(std::min(wanted, room));
    count = static_cast<int32_t>(std::clamp<int64_t>(std::min({wanted, room, RoomForReadAhead()}), 1, INT32_MAX));
  }
  if (memory_images_armed_) KeepMemoryImage(nullptr, number);
  TBuffer* found = nullptr;
  ReadBuffers(context, number, count, direction, found);
  if (!found || found->number_ != number) BuffersCorrupt();
  found->Pin();
  buffer = found;
  return true;
}

void TBufferedFile::ReleaseBuffer(TBuffer* buffer) {
  if (buffer) buffer->Unpin();
}

bool TBufferedFile::KeepsDiskImages() const { return before_images_ != nullptr || InTransaction(); }

void TBufferedFile::ReadBuffers(uint8_t context, int32_t number, int32_t count, uint8_t direction, TBuffer*& buffer) {
  Count(read_requests_);
  const uint32_t disk = GetDiskBufferSize();
  if (disk == 0 || disk > kMaxUnitSize) BuffersCorrupt();
  count = std::min(count, static_cast<int32_t>(INT32_MAX / disk));
  const bool forward = direction <= 1;
  const int32_t first = forward ? number : number - count + 1;
  const int32_t bytes = count * static_cast<int32_t>(disk);
  const int64_t position = CheckedUnitPosition(first, bytes);
  if (read_area_.size() < static_cast<size_t>(bytes)) read_area_.resize(static_cast<size_t>(bytes));

  struct TBatch {
    TBufferedFile& file;
    ~TBatch() {
      file.batch_size_ = 0;
      file.batch_position_ = 0;
    }
  } batch{*this};
  batch_size_ = bytes;
  batch_position_ = position;

  // The units read ahead may lie beyond the end of the file (appended in
  // memory and not written yet): a read may stop short of them. The unit
  // asked for may be missing from the disk only once the table has been
  // written in a transaction or by its only user.
  const bool allow_short = (Exclusive || InTransaction()) && table_ && table_->Changed();
  const int32_t got = ReadAt(position, read_area_.data(), bytes, true);
  Count(reads_);
  bytes_read_ += got;

  // The units read are first .. first + n - 1, wherever the read stopped.
  const int32_t n = got / disk;
  const int32_t last_read = first + n - 1;
  if (number > last_read && !allow_short) RaiseFileError(DUVEZE_READERR);
  const bool keep_images = KeepsDiskImages();
  // Loads `unit` into its buffer (made when not cached, or when
  // `not_cached` says so without looking); the buffer, or null when the
  // cached one is in use and keeps its changes.
  auto fill = [&](int32_t unit, bool make_newest, bool not_cached = false) -> TBuffer* {
    const uint8_t* image = read_area_.data() + static_cast<size_t>(unit - first) * disk;
    // Set aside: changed, whatever the table file holds there.
    if (Spilled(unit)) return nullptr;
    TBuffer* target = not_cached ? nullptr : Lookup(unit);
    if (target && (target->dirty_ || target->pins_ > 0)) return nullptr;  // in use: keep its changes
    if (!target) target = AllocBuffer(context, unit);
    try {
      target->ReadFrom(image);
    } catch (...) {
      Remove(target);  // never served half loaded
      throw;
    }
    if (keep_images) {
      target->KeepImage(image, disk, image_generation_);
    } else {
      target->image_generation_ = 0;  // read again: an older image may be stale
    }
    if (make_newest) MoveToNewest(target);
    return target;
  };
  auto touch = [&](int32_t unit) {
    TBuffer* target = Lookup(unit);
    if (target && !target->dirty_ && target->pins_ == 0) MoveToNewest(target);
  };
  // The batch ends with `number` as the newest buffer, the units after it
  // (read next) newer than those further on, and no load of the batch ever
  // takes the buffer of a unit the batch needs more.
  if (forward) {
    // Room for the units to load without taking a buffer of the batch: free
    // places, and the reusable buffers outside the batch. A batch above
    // every cached number (a forward walk's next one) has none cached.
    const bool none_cached = first > max_number_;
    int64_t missing = none_cached ? int64_t{last_read} - first + 1 : 0;
    int64_t cached_reusable = 0;
    for (int32_t unit = first; !none_cached && unit <= last_read; ++unit) {
      const TBuffer* target = Lookup(unit);
      if (!target) {
        ++missing;
      } else if (!target->dirty_ && target->pins_ == 0) {
        ++cached_reusable;
      }
    }
    const int64_t held = static_cast<int64_t>(count_);
    const int64_t room = FreePlaces() + (held - static_cast<int64_t>(unusable_count_) - cached_reusable);
    if (none_cached && missing <= room) {
      // Loaded in ascending order, then made newest in the order that ends
      // at `number`, as below, without looking the units up.
      loaded_.clear();
      for (int32_t unit = first; unit <= last_read; ++unit) loaded_.push_back(fill(unit, false, true));
      for (auto it = loaded_.rbegin(); it != loaded_.rend(); ++it) {
        if (*it) MoveToNewest(*it);
      }
      loaded_.clear();
    } else if (missing <= room) {
      // The batch's cached buffers first made newest, so that no load takes
      // them; then loaded in ascending order; then made newest in an order
      // that ends at `number`.
      for (int32_t unit = first; unit <= last_read; ++unit) touch(unit);
      for (int32_t unit = first; unit <= last_read; ++unit) fill(unit, false);
      for (int32_t unit = last_read; unit >= first; --unit) touch(unit);
    } else {
      // Crowded: loaded from the end, each made newest, so that a load that
      // has to take a buffer of the batch takes the one read last.
      for (int32_t unit = last_read; unit >= first; --unit) fill(unit, true);
    }
  } else {
    for (int32_t unit = first; unit <= last_read; ++unit) fill(unit, true);
  }
  buffer = Lookup(number);
  // Whatever the batch's loads had to give up (another session of the
  // process may have taken the memory they were counted on), the unit
  // asked for is served: loaded again from the bytes just read.
  if (!buffer && number >= first && number <= last_read) {
    fill(number, true);
    buffer = Lookup(number);
  }
  if (!buffer && allow_short && number > last_read && number <= GetLastBufferNumber()) {
    // Appended and released clean before it ever reached the disk: it reads
    // as a fresh unit.
    buffer = AllocBuffer(context, number);
  }
}

// --- Allocation and reuse ---------------------------------------------------------

int64_t TBufferedFile::RoomForReadAhead() const {
  // What the cache can load without giving up a buffer it holds: its free
  // places (while the process's buffer memory allows them) and its
  // reusable buffers. A batch larger than that reuses its own first units
  // to load its last ones, and a walk then reads the same units again at
  // every step: inside a long transaction, whose changed buffers fill the
  // cache, at every record. With no room at all the batch is not cut: the
  // cache then flushes or, holding changes, grows (ReuseBuffer), and the
  // whole batch is kept.
  const int64_t reusable = std::max<int64_t>(static_cast<int64_t>(count_) - static_cast<int64_t>(unusable_count_), 0);
  const int64_t room = FreePlaces() + reusable;
  return room > 0 ? std::max<int64_t>(room / 2, 1) : INT64_MAX;
}

void TBufferedFile::MakeRoomForBatch(int64_t units) {
  // The changes held for the commit take places the cache cannot give back
  // before it; a walk through a large change would otherwise be left the
  // few clean buffers among them and read a unit or two per read. The
  // capacity grows by what the batch lacks (RoomForReadAhead gives half
  // the room), up to the room the cache has outside a change beside the
  // changed buffers; a batch that fits already adds nothing, so that
  // buffers are reused rather than made. TrimBuffers takes the growth back
  // once the changes are written or dropped.
  if (units <= 1 || RoomForReadAhead() >= units) return;
  const int64_t reusable = static_cast<int64_t>(count_) - static_cast<int64_t>(unusable_count_);
  const int64_t lacking = 2 * units - (FreePlaces() + reusable);
  const int64_t ceiling = static_cast<int64_t>(unusable_count_) + std::max(GetMaxBufferCount(), 1);
  const int64_t wanted = std::min(int64_t{capacity_} + lacking, ceiling);
  if (wanted > capacity_) capacity_ = static_cast<int32_t>(std::min<int64_t>(wanted, INT32_MAX));
}

int64_t TBufferedFile::FreePlaces() const {
  const int64_t places = int64_t{capacity_} - static_cast<int64_t>(count_);
  if (places <= 0) return 0;  // a full cache: no need to ask about memory
  const int64_t unit = int64_t{kBufferObjectSize} + const_cast<TBufferedFile*>(this)->GetBufferSize();
  const int64_t memory_room = std::max<int64_t>(engine_.BufferMemoryLimit() - TotalBufferMemory(), 0) / unit;
  return std::min<int64_t>(places, memory_room);
}

bool TBufferedFile::MayAddBuffer() const { return FreePlaces() > 0; }

TBuffer* TBufferedFile::AllocBuffer(uint8_t context, int32_t number) {
  if (SpillDue()) SpillChanges();
  std::unique_ptr<TBuffer> owned;
  if (!MayAddBuffer()) owned = ReuseBuffer(context);
  if (!owned) {
    owned = NewBuffer();
    owned->Clear(context);
  }
  owned->number_ = number;
  TableInsert(owned.get());  // raises when the number is cached already
  TBuffer* buffer = owned.release();
  buffer->cached_ = true;
  buffer->image_generation_ = 0;
  LinkNewest(buffer);
  if (buffer->pins_ > 0) ++pinned_count_;
  if (buffer->dirty_ || buffer->pins_ > 0) {
    ++unusable_count_;
    LinkUnusable(buffer);
  } else {
    LinkReusable(buffer);
  }
  return buffer;
}

std::unique_ptr<TBuffer> TBufferedFile::ReuseBuffer(uint8_t context) {
  TBuffer* found = FindReusableBuffer();
  if (!found && !HoldsChanges() && FlushBuffers(true)) found = FindReusableBuffer();
  if (!found) {
    if (count_ >= static_cast<size_t>(std::max(capacity_, 0))) capacity_ += std::max<int32_t>(GetCapacityStep(), 1);
    return nullptr;
  }
  PrefetchReusable(found);
  std::unique_ptr<TBuffer> owned = Remove(found);
  owned->Clear(context);
  return owned;
}

void TBufferedFile::PrefetchReusable(const TBuffer* reused) const {
  // A walk through a cache larger than the processor's caches reuses one
  // cold buffer after the other, each load of the object, its slot and its
  // block a miss waited for in turn. The loads of the next ones are started
  // now: the object after next (whose links the next reuse reads), and the
  // next one's slot and block (its object was started the reuse before).
  const TBuffer* next = reused->reusable_newer_;
  if (!next) return;
  if (const TBuffer* after = next->reusable_newer_) {
    const auto* object = reinterpret_cast<const char*>(after);
    for (size_t at = 0; at < sizeof(TBuffer); at += 64) __builtin_prefetch(object + at);
  }
  if (const size_t slot = FindSlot(next->number_); slot != kNoSlot) __builtin_prefetch(&slot_units_[slot]);
  const size_t bytes = std::min<size_t>(static_cast<size_t>(next->allocated_), 256);
  for (size_t at = 0; at < bytes; at += 64) __builtin_prefetch(next->data_.get() + at, 1);
}

std::unique_ptr<TBuffer> TBufferedFile::Remove(TBuffer* buffer) {
  if (!buffer->cached_) BuffersCorrupt();
  TableErase(buffer);  // raises when the table does not hold it
  std::unique_ptr<TBuffer> owned(buffer);
  Unlink(buffer);
  UnlinkChain(buffer);
  if (buffer->dirty_ || buffer->pins_ > 0) --unusable_count_;
  if (buffer->pins_ > 0) --pinned_count_;
  if (buffer->change_charge_ != 0) NoteChanged(buffer, false);
  buffer->cached_ = false;
  buffer->image_generation_ = 0;
  return owned;
}

bool TBufferedFile::FreeOldestBuffer() {
  TBuffer* found = FindReusableBuffer();
  // Inside a transaction changed units must not reach the disk before the
  // commit: nothing is flushed to make room.
  if (!found && !HoldsChanges() && FlushBuffers(true)) found = FindReusableBuffer();
  if (!found) return false;
  Remove(found);
  return true;
}

void TBufferedFile::TrimBuffers() {
  const int32_t limit = GetMaxBufferCount();
  while (static_cast<int64_t>(count_) > limit && FreeOldestBuffer()) {
  }
  TableFit();
  capacity_ = std::max(static_cast<int32_t>(count_), limit);
}

void TBufferedFile::FreeBuffers() {
  RefuseBuffersInUse("TBufferedFile::FreeBuffers", true);
  DropBuffers();
}

void TBufferedFile::DiscardBuffers() {
  RefuseBuffersInUse("TBufferedFile::DiscardBuffers", false);
  DropBuffers();
}

void TBufferedFile::RefuseBuffersInUse(const char* operation, bool changes_too) {
  if (changes_too ? unusable_count_ == 0 && SpilledUnits() == 0 : pinned_count_ == 0) return;
  const int32_t last = GetLastBufferNumber();
  size_t changed = 0, pinned = 0;
  for (const TBuffer* buffer : unusable_) {
    // A changed unit beyond the last one is an undone append: never written,
    // nothing of it is lost.
    if (changes_too && buffer->dirty_ && buffer->number_ <= last) ++changed;
    if (buffer->pins_ > 0) ++pinned;
  }
  if (changes_too) changed += SpilledUnits();
  if (changed > 0 || pinned > 0) throw std::logic_error(BuffersInUseText(operation, GetErrorName(), changed, pinned));
}

void TBufferedFile::DropBuffers() {
  for (TSlotUnits& units : slot_units_) {
    for (TBuffer*& buffer : units.Buffers) {
      delete buffer;  // takes back what it counts in TotalChangedMemory()
      buffer = nullptr;
    }
  }
  changed_bytes_ = 0;
  if (spill_) spill_->Clear();
  std::fill(slot_keys_.begin(), slot_keys_.end(), TSlotKey{});
  count_ = 0;
  groups_ = 0;
  TableFit();
  max_number_ = 0;
  newest_ = nullptr;
  oldest_ = nullptr;
  reusable_newest_ = nullptr;
  reusable_oldest_ = nullptr;
  unusable_.clear();
  unusable_count_ = 0;
  pinned_count_ = 0;
}

void TBufferedFile::DropBuffersBeyond(int32_t last) {
  // The numbers above `last` are probed one by one when they are fewer than
  // the cached buffers, else the recency chain is walked: either way no more
  // steps than the smaller of the two.
  const int64_t span = int64_t{max_number_} - last;
  std::vector<TBuffer*>& stale = flush_list_;
  stale.clear();
  if (span <= static_cast<int64_t>(count_)) {
    for (int64_t n = int64_t{last} + 1; n <= max_number_; ++n) {
      if (TBuffer* buffer = Lookup(static_cast<int32_t>(n))) stale.push_back(buffer);
    }
  } else {
    for (TBuffer* buffer = newest_; buffer; buffer = buffer->older_) {
      if (buffer->number_ > last) stale.push_back(buffer);
    }
  }
  // Someone holds a unit that no longer exists.
  for (TBuffer* buffer : stale) {
    if (buffer->pins_ > 0) BuffersCorrupt();
  }
  for (TBuffer* buffer : stale) Remove(buffer);
  stale.clear();
  max_number_ = std::max(last, 0);
}

// --- Writing ---------------------------------------------------------------------

bool TBufferedFile::FlushBuffers(bool skip_pinned) {
  flush_list_.clear();
  const bool set_aside = spill_ && !spill_->Empty();
  if (unusable_count_ == 0 && !set_aside) return false;  // nothing changed
  if (unusable_count_ > 0) CollectChanged(skip_pinned, flush_list_);
  if (flush_list_.empty() && !set_aside) return false;
  const uint32_t disk = GetDiskBufferSize();
  if (disk == 0 || disk > kMaxUnitSize) BuffersCorrupt();
  if (before_images_) {
    for (TBuffer* buffer : flush_list_) {
      TUnitImage image;
      image.Position = CheckedUnitPosition(buffer->number_, disk);
      if (HasDiskImage(buffer) && buffer->image_bytes_ == disk) {
        image.Bytes.assign(buffer->image_, buffer->image_ + disk);
      } else {
        image.Bytes.resize(disk);
        const int32_t got = ReadAt(image.Position, image.Bytes.data(), static_cast<int32_t>(disk), true);
        if (got <= 0) continue;  // beyond the end: the file's old size restores it
        image.Bytes.resize(static_cast<size_t>(got));
      }
      before_images_->push_back(std::move(image));
    }
  }
  const bool wrote = WriteRuns(flush_list_, disk, TRunJoin::WithSetAside, &TBufferedFile::WriteRun);
  flush_list_.clear();
  return wrote;
}

void TBufferedFile::CollectChanged(bool skip_pinned, std::vector<TBuffer*>& list) {
  list.clear();
  flush_keys_.clear();
  const int32_t last = GetLastBufferNumber();
  for (TBuffer* buffer : unusable_) {
    if (!buffer->dirty_) continue;
    if (buffer->number_ > last) continue;  // undone append: never written
    if (buffer->pins_ > 0) {
      if (!skip_pinned) BuffersCorrupt();
      continue;
    }
    if (BatchCovers(buffer->number_)) continue;  // a batch read is loading it
    flush_keys_.emplace_back(buffer->number_, buffer);
  }
  // Often in order already (units changed in the order of a walk).
  const auto by_number = [](const auto& a, const auto& b) { return a.first < b.first; };
  if (!std::is_sorted(flush_keys_.begin(), flush_keys_.end(), by_number)) {
    std::sort(flush_keys_.begin(), flush_keys_.end(), by_number);
  }
  list.reserve(flush_keys_.size());
  for (const auto& key : flush_keys_) list.push_back(key.second);
  flush_keys_.clear();
}

bool TBufferedFile::WriteRuns(const std::vector<TBuffer*>& list, uint32_t disk, TRunJoin join, TRunWriter write) {
  const int64_t max_units = std::max<int64_t>(kMaxWriteBytes / disk, 1);
  const int64_t max_gap = join == TRunJoin::OverGaps ? kMaxGapBytes / disk : 0;
  held_runs_.clear();
  if (join == TRunJoin::WithSetAside && spill_ && !spill_->Empty()) {
    const int32_t last = GetLastBufferNumber();
    spill_->ForEachRun([&](int32_t first, int32_t count) {
      if (first <= last) held_runs_.emplace_back(first, std::min(count, last - first + 1));
    });
  }
  cleaned_.clear();
  struct TDefer {
    TBufferedFile& file;
    explicit TDefer(TBufferedFile& owner) : file(owner) { file.reusable_deferred_ = true; }
    ~TDefer() {
      file.reusable_deferred_ = false;
      file.LinkCleaned();
    }
  } defer{*this};
  // Two cursors in number order: `i` over the list, `held` (in run `j`)
  // over the units set aside. A unit changed again after it was set aside
  // is no longer held (NoteChanged); were it both, the list's buffer wins.
  size_t i = 0, j = 0;
  int64_t held = held_runs_.empty() ? 0 : held_runs_[0].first;
  bool wrote = false;
  while (i < list.size() || j < held_runs_.size()) {
    TRun run;
    const bool list_first = j == held_runs_.size() || (i < list.size() && list[i]->number_ <= held);
    const int64_t start = list_first ? list[i]->number_ : held;
    run.First = i;
    int64_t end = start;  // the run's units are start .. end - 1
    while (end - start < max_units) {
      bool taken = false;
      if (i < list.size() && list[i]->number_ == end) {
        ++i;
        taken = true;
      }
      if (j < held_runs_.size() && held == end) {
        if (run.HeldFirst == 0) run.HeldFirst = static_cast<int32_t>(end);
        run.HeldLast = static_cast<int32_t>(end);
        if (++held == int64_t{held_runs_[j].first} + held_runs_[j].second && ++j < held_runs_.size()) {
          held = held_runs_[j].first;
        }
        taken = true;
      }
      if (taken) {
        ++end;
        continue;
      }
      if (max_gap > 0 && i < list.size()) {
        const int64_t next = list[i]->number_;
        if (next - end <= max_gap && next - start < max_units) {
          // The gap's units set aside go again with the bytes they hold.
          for (; end < next; ++end) {
            if (!Spilled(static_cast<int32_t>(end))) continue;
            if (run.HeldFirst == 0) run.HeldFirst = static_cast<int32_t>(end);
            run.HeldLast = static_cast<int32_t>(end);
          }
          continue;
        }
      }
      break;
    }
    run.Start = static_cast<int32_t>(start);
    run.Units = static_cast<int32_t>(end - start);
    run.Count = i - run.First;
    (this->*write)(list, run, disk);
    wrote = true;
  }
  held_runs_.clear();
  return wrote;
}

void TBufferedFile::WriteRun(const std::vector<TBuffer*>& list, const TRun& run, uint32_t disk) {
  const size_t bytes = static_cast<size_t>(run.Units) * disk;  // at most kMaxWriteBytes, or one unit
  // Checked before any buffer turns clean: a run that cannot be placed
  // leaves every buffer as it was.
  const int64_t position = CheckedUnitPosition(run.Start, static_cast<int64_t>(bytes));
  if (write_area_.size() < bytes) write_area_.resize(bytes);
  uint8_t* area = write_area_.data();
  // The units set aside, read back in one read (the list's units among
  // them are overwritten next). A cached buffer of theirs may keep the
  // bytes the table file held before: no longer its disk image once the
  // write starts.
  if (run.HeldFirst != 0) {
    const int32_t held = run.HeldLast - run.HeldFirst + 1;
    spill_->Get(run.HeldFirst, held, disk, area + static_cast<size_t>(run.HeldFirst - run.Start) * disk);
    for (int32_t n = run.HeldFirst; n <= run.HeldLast; ++n) {
      if (!Spilled(n)) continue;
      if (TBuffer* cached = Lookup(n)) cached->image_generation_ = 0;
    }
  }
  const auto place = [&](const TBuffer* buffer) {
    return area + static_cast<size_t>(buffer->number_ - run.Start) * disk;
  };
  size_t stored = 0;
  try {
    for (; stored < run.Count; ++stored) list[run.First + stored]->WriteTo(place(list[run.First + stored]));
    WriteAt(position, area, static_cast<int32_t>(bytes));
    if (table_) table_->MarkChanged();
  } catch (...) {
    // Not on disk: the changes stay in memory. What the disk holds there is
    // no longer known.
    for (size_t i = 0; i < run.Count; ++i) list[run.First + i]->image_generation_ = 0;
    for (size_t i = 0; i < std::min(stored + 1, run.Count); ++i) list[run.First + i]->SetDirty(true);
    throw;
  }
  // The bytes written are the units' disk images from now on, kept by the
  // buffers that have a block for one already (a commit of many appended
  // units allocates nothing for images it will not need).
  for (size_t i = 0; i < run.Count; ++i) {
    TBuffer* buffer = list[run.First + i];
    if (buffer->room_ >= disk || buffer->image_capacity_ >= disk) {
      buffer->KeepImage(place(buffer), disk, image_generation_);
    } else {
      buffer->image_generation_ = 0;
    }
  }
  Count(writes_);
}

// --- Disk images -----------------------------------------------------------------

bool TBufferedFile::DiskImage(int64_t position, int64_t count, uint8_t* target) const {
  auto* self = const_cast<TBufferedFile*>(this);
  const int64_t disk = self->GetDiskBufferSize();
  const uint64_t area = self->GetBufferAreaOffset();
  if (count <= 0 || disk <= 0 || position < 0 || static_cast<uint64_t>(position) < area) return false;
  const int64_t into = position - static_cast<int64_t>(area);
  if (into % disk != 0) return false;
  int64_t number = into / disk + 1;
  for (int64_t done = 0; done < count; ++number) {
    if (number > INT32_MAX) return false;
    const TBuffer* buffer = Lookup(static_cast<int32_t>(number));
    if (!buffer || !HasDiskImage(buffer) || buffer->image_bytes_ != disk) return false;
    const int64_t part = std::min(disk, count - done);
    std::memcpy(target + done, buffer->image_, static_cast<size_t>(part));
    done += part;
  }
  return true;
}

void TBufferedFile::ForgetDiskImages() {
  if (++image_generation_ == 0) image_generation_ = 1;
}

void TBufferedFile::ChangedUnitSpans(std::vector<std::pair<int64_t, int64_t>>& spans) {
  if (unusable_count_ == 0 && SpilledUnits() == 0) return;
  const int32_t last = GetLastBufferNumber();
  const int64_t disk = GetDiskBufferSize();
  if (disk <= 0 || disk > kMaxUnitSize) return;
  // Runs of units (first, count): the changed cached ones, then the ones
  // set aside (never the same units), merged in number order.
  std::vector<int32_t> numbers;
  numbers.reserve(unusable_count_);
  for (const TBuffer* buffer : unusable_) {
    if (buffer->dirty_ && buffer->number_ <= last) numbers.push_back(buffer->number_);
  }
  if (!std::is_sorted(numbers.begin(), numbers.end())) std::sort(numbers.begin(), numbers.end());
  std::vector<std::pair<int32_t, int32_t>> runs;
  for (size_t start = 0; start < numbers.size();) {
    size_t end = start + 1;
    while (end < numbers.size() && numbers[end] == numbers[end - 1] + 1) ++end;
    runs.emplace_back(numbers[start], static_cast<int32_t>(end - start));
    start = end;
  }
  if (spill_) {
    const size_t cached_runs = runs.size();
    spill_->ForEachRun([&](int32_t first, int32_t count) {
      if (first > last) return;
      runs.emplace_back(first, std::min(count, last - first + 1));
    });
    if (cached_runs > 0 && cached_runs < runs.size()) std::sort(runs.begin(), runs.end());
  }
  for (size_t start = 0; start < runs.size();) {
    int64_t count = runs[start].second;
    size_t end = start + 1;
    for (; end < runs.size() && runs[end].first == runs[start].first + count; ++end) count += runs[end].second;
    int64_t position;
    const int64_t bytes = count * disk;
    if (UnitPosition(runs[start].first, bytes, position)) spans.emplace_back(position, bytes);
    start = end;
  }
}

// --- Small helpers ---------------------------------------------------------------

uint64_t TBufferedFile::GetUsedSize() {
  return GetBufferAreaOffset() +
         static_cast<uint64_t>(GetDiskBufferSize()) * static_cast<uint64_t>(std::max(GetLastBufferNumber(), 0));
}

void TBufferedFile::SetReadBufferSize(int32_t size) {
  read_area_.resize(static_cast<size_t>(std::max(size, 0)));
  if (size <= 0) read_area_.shrink_to_fit();
}

void TBufferedFile::SetWriteBufferSize(int32_t size) {
  write_area_.resize(static_cast<size_t>(std::max(size, 0)));
  if (size <= 0) write_area_.shrink_to_fit();
}

std::string TBufferedFile::GetTableName() const { return table_ ? table_->GetTableName() : FileName; }

std::string TBufferedFile::GetDirectoryPath() const { return table_ ? table_->GetDirectoryPath() : std::string(); }

void TBufferedFile::BuffersCorrupt() {
  RaiseBuffersCorrupt();
  const std::string name = GetErrorName();
  engine_.RaiseError(DUVEZE_FILECORRUPT, {.TableName = name});
}

TBuffer* TBufferedFile::CachedBuffer(int32_t number) const { return Lookup(number); }

std::vector<int32_t> TBufferedFile::RecencyOrder() const {
  std::vector<int32_t> order;
  for (TBuffer* buffer = newest_; buffer; buffer = buffer->older_) order.push_back(buffer->number_);
  return order;
}

std::string TBufferedFile::CheckCached(const TBuffer* buffer, uint32_t disk) const {
  const std::string unit = "unit " + std::to_string(buffer->number_);
  if (Lookup(buffer->number_) != buffer) return unit + " is not found where it lies (or lies twice)";
  if (!buffer->cached_) return unit + " is in the table but not marked cached";
  if (buffer->number_ > max_number_) return unit + " lies above the bound of cached numbers";
  if (HasDiskImage(buffer) && buffer->image_bytes_ != disk) return unit + " keeps an image of the wrong size";
  return "";
}

std::string TBufferedFile::CheckStructure() const {
  auto* self = const_cast<TBufferedFile*>(this);
  const uint32_t disk = self->GetDiskBufferSize();
  size_t in_table = 0, groups = 0;
  for (size_t i = 0; i < slot_keys_.size(); ++i) {
    const TSlotKey& slot = slot_keys_[i];
    uint32_t held = 0;
    for (uint32_t place = 0; place < kGroupUnits; ++place) {
      const TBuffer* buffer = slot_units_[i].Buffers[place];
      if (!buffer) continue;
      ++held;
      if (slot.Count == 0 || static_cast<uint32_t>(buffer->number_) != (slot.Group << kGroupShift) + place) {
        return "unit " + std::to_string(buffer->number_) + " lies in the place of another unit";
      }
      if (const std::string broken = CheckCached(buffer, disk); !broken.empty()) return broken;
    }
    if (held != slot.Count) return "a slot's count is not the buffers it holds";
    if (held > 0) ++groups;
    in_table += held;
  }
  if (groups != groups_) return "the count of groups is wrong";
  if (in_table != count_) return "the table holds " + std::to_string(in_table) + " buffers, the count says " +
                                 std::to_string(count_);
  size_t in_recency = 0;
  for (const TBuffer* buffer = newest_; buffer; buffer = buffer->older_) {
    if (++in_recency > count_) return "the recency chain is longer than the table";
    if (Lookup(buffer->number_) != buffer) return "the recency chain holds a buffer the table does not";
    if (buffer->older_ && (buffer->older_->newer_ != buffer || buffer->older_->stamp_ >= buffer->stamp_)) {
      return "the recency chain is out of order at unit " + std::to_string(buffer->number_);
    }
    if (!buffer->older_ && oldest_ != buffer) return "the recency chain's oldest end is wrong";
  }
  if (in_recency != count_) return "the recency chain misses buffers";
  size_t reusable = 0;
  for (const TBuffer* buffer = reusable_oldest_; buffer; buffer = buffer->reusable_newer_) {
    if (++reusable > count_) return "the reusable chain is longer than the table";
    if (buffer->chain_ != 1 || buffer->dirty_ || buffer->pins_ > 0 || Lookup(buffer->number_) != buffer) {
      return "the reusable chain holds unit " + std::to_string(buffer->number_) + ", which is not reusable";
    }
    if (buffer->reusable_newer_ && (buffer->reusable_newer_->reusable_older_ != buffer ||
                                    buffer->reusable_newer_->stamp_ <= buffer->stamp_)) {
      return "the reusable chain is out of recency order at unit " + std::to_string(buffer->number_);
    }
    if (!buffer->reusable_newer_ && reusable_newest_ != buffer) return "the reusable chain's newest end is wrong";
  }
  size_t unusable = 0, pinned = 0;
  for (const TBuffer* buffer : unusable_) {
    if (buffer->chain_ != 2 || !(buffer->dirty_ || buffer->pins_ > 0) || Lookup(buffer->number_) != buffer ||
        unusable_[buffer->unusable_index_] != buffer) {
      return "the list of changed or pinned buffers holds unit " + std::to_string(buffer->number_) +
             ", which is neither or is misplaced";
    }
    ++unusable;
    pinned += buffer->pins_ > 0;
  }
  if (unusable != unusable_count_) return "the count of changed or pinned buffers is wrong";
  if (pinned != pinned_count_) return "the count of pinned buffers is wrong";
  if (reusable + unusable != count_) return "a cached buffer is in neither chain";
  return "";
}

bool TBufferedFile::InTransaction() const { return table_ && table_->InTransaction(); }

bool TBufferedFile::BatchCovers(int32_t number) {
  if (batch_size_ == 0) return false;
  int64_t position;
  if (!UnitPosition(number, GetDiskBufferSize(), position)) return false;  // never inside a batch read
  return position >= batch_position_ && position < batch_position_ + batch_size_;
}

bool TBufferedFile::UnitPosition(int32_t number, int64_t bytes, int64_t& position) {
  // The area offset and the unit size come from the header: a damaged one
  // may place a unit anywhere, past 2^63 or round past 2^64.
  if (number < 1 || bytes < 0) return false;
  const uint64_t into_area = static_cast<uint64_t>(number - 1) * GetDiskBufferSize();  // below 2^47
  uint64_t start;
  if (__builtin_add_overflow(GetBufferAreaOffset(), into_area, &start)) return false;
  const uint64_t limit = static_cast<uint64_t>(MaxFileSize());
  if (start > limit || static_cast<uint64_t>(bytes) > limit - start) return false;
  position = static_cast<int64_t>(start);
  return true;
}

int64_t TBufferedFile::CheckedUnitPosition(int32_t number, int64_t bytes) {
  int64_t position;
  if (!UnitPosition(number, bytes, position)) RaiseFileError(DUVEZE_HEADERCORRUPT);
  return position;
}

int64_t TBufferedFile::MaxFileSize() const { return File() ? File()->MaxSize() : INT64_MAX; }

// --- The hash table ----------------------------------------------------------------

size_t TBufferedFile::Slot(uint32_t group) const {
  // Fibonacci hashing: strided groups do not pile up.
  return static_cast<size_t>((group * 0x9E3779B9u) >> slot_shift_) & (slot_keys_.size() - 1);
}

size_t TBufferedFile::FindSlot(int32_t number) const {
  if (count_ == 0) return kNoSlot;
  const uint32_t group = static_cast<uint32_t>(number) >> kGroupShift;
  const size_t mask = slot_keys_.size() - 1;
  for (size_t i = Slot(group);; i = (i + 1) & mask) {
    const TSlotKey& slot = slot_keys_[i];
    if (slot.Count == 0) return kNoSlot;
    if (slot.Group == group) return i;
  }
}

TBuffer* TBufferedFile::Lookup(int32_t number) const {
  const size_t slot = FindSlot(number);
  return slot != kNoSlot ? slot_units_[slot].Buffers[static_cast<uint32_t>(number) & (kGroupUnits - 1)] : nullptr;
}

void TBufferedFile::TableGrow() { TableResize(slot_keys_.empty() ? kMinSlots : slot_keys_.size() * 2); }

void TBufferedFile::TableFit() {
  // After a large transaction or a drop, the table shrinks back once it is
  // far larger than what it holds.
  size_t size = kMinSlots;
  while (size < groups_ * 4) size *= 2;
  if (slot_keys_.size() > size * 4) TableResize(size);
}

void TBufferedFile::TableResize(size_t size) {
  std::vector<TSlotKey> old_keys = std::move(slot_keys_);
  std::vector<TSlotUnits> old_units = std::move(slot_units_);
  slot_keys_.assign(size, TSlotKey{});
  slot_units_.assign(size, TSlotUnits{});
  slot_shift_ = 32 - static_cast<uint32_t>(std::countr_zero(size));
  const size_t mask = size - 1;
  for (size_t j = 0; j < old_keys.size(); ++j) {
    if (old_keys[j].Count == 0) continue;
    size_t i = Slot(old_keys[j].Group);
    while (slot_keys_[i].Count != 0) i = (i + 1) & mask;
    slot_keys_[i] = old_keys[j];
    slot_units_[i] = old_units[j];
  }
}

void TBufferedFile::TableInsert(TBuffer* buffer) {
  const uint32_t group = static_cast<uint32_t>(buffer->number_) >> kGroupShift;
  const uint32_t place = static_cast<uint32_t>(buffer->number_) & (kGroupUnits - 1);
  if (slot_keys_.empty()) TableGrow();
  size_t mask = slot_keys_.size() - 1;
  size_t i = Slot(group);
  for (; slot_keys_[i].Count != 0 && slot_keys_[i].Group != group; i = (i + 1) & mask) {
  }
  if (slot_keys_[i].Count == 0) {
    // A new group: the table stays at most half full of groups.
    if ((groups_ + 1) * 2 > slot_keys_.size()) {
      TableGrow();
      mask = slot_keys_.size() - 1;
      for (i = Slot(group); slot_keys_[i].Count != 0; i = (i + 1) & mask) {
      }
    }
    slot_keys_[i].Group = group;
    ++groups_;
  } else if (slot_units_[i].Buffers[place]) {
    BuffersCorrupt();
  }
  slot_units_[i].Buffers[place] = buffer;
  ++slot_keys_[i].Count;
  ++count_;
  max_number_ = std::max(max_number_, buffer->number_);
}

void TBufferedFile::TableErase(TBuffer* buffer) {
  const uint32_t group = static_cast<uint32_t>(buffer->number_) >> kGroupShift;
  const uint32_t place = static_cast<uint32_t>(buffer->number_) & (kGroupUnits - 1);
  if (slot_keys_.empty()) BuffersCorrupt();
  const size_t mask = slot_keys_.size() - 1;
  size_t i = Slot(group);
  for (; slot_keys_[i].Group != group || slot_keys_[i].Count == 0; i = (i + 1) & mask) {
    if (slot_keys_[i].Count == 0) BuffersCorrupt();
  }
  if (slot_units_[i].Buffers[place] != buffer) BuffersCorrupt();
  slot_units_[i].Buffers[place] = nullptr;
  --count_;
  if (--slot_keys_[i].Count > 0) return;
  TableFreeSlot(i);
}

void TBufferedFile::TableFreeSlot(size_t i) {
  // Every entry after the hole that may move into it does. The moved
  // slot's buffers are copied only when it moves; the keys scanned are
  // the dense array's.
  const size_t mask = slot_keys_.size() - 1;
  for (size_t j = (i + 1) & mask; slot_keys_[j].Count != 0; j = (j + 1) & mask) {
    const size_t home = Slot(slot_keys_[j].Group);
    // Moves when its home is not cyclically in (i, j].
    if (((j - home) & mask) >= ((j - i) & mask)) {
      slot_keys_[i] = slot_keys_[j];
      slot_units_[i] = slot_units_[j];
      i = j;
    }
  }
  slot_keys_[i] = TSlotKey{};
  slot_units_[i] = TSlotUnits{};
  --groups_;
}

// --- The chains -----------------------------------------------------------------------

void TBufferedFile::LinkNewest(TBuffer* buffer) {
  buffer->stamp_ = ++next_stamp_;
  buffer->older_ = newest_;
  buffer->newer_ = nullptr;
  if (newest_) {
    newest_->newer_ = buffer;
  } else {
    oldest_ = buffer;
  }
  newest_ = buffer;
}

void TBufferedFile::Unlink(TBuffer* buffer) {
  if (buffer->older_) {
    buffer->older_->newer_ = buffer->newer_;
  } else {
    oldest_ = buffer->newer_;
  }
  if (buffer->newer_) {
    buffer->newer_->older_ = buffer->older_;
  } else {
    newest_ = buffer->older_;
  }
  buffer->older_ = nullptr;
  buffer->newer_ = nullptr;
}

void TBufferedFile::MoveToNewest(TBuffer* buffer) {
  if (newest_ == buffer) return;
  Unlink(buffer);
  LinkNewest(buffer);
  if (buffer->chain_ == 1) {
    UnlinkChain(buffer);
    LinkReusable(buffer);  // now the newest: no walk
  }
}

void TBufferedFile::UsabilityChanged(TBuffer* buffer, bool now_unusable) {
  if (now_unusable) {
    ++unusable_count_;
    if (buffer->chain_ == 3) {
      buffer->chain_ = 2;  // cleaned by a flush and changed again: still listed
      return;
    }
    UnlinkChain(buffer);
    LinkUnusable(buffer);
    return;
  }
  --unusable_count_;
  if (reusable_deferred_ && buffer->chain_ == 2) {
    // Cleaned by the flush: it leaves the list when the flush ends, in one
    // pass with the others.
    buffer->chain_ = 3;
    return;
  }
  UnlinkChain(buffer);
  LinkReusable(buffer);
}

void TBufferedFile::LinkUnusable(TBuffer* buffer) {
  buffer->unusable_index_ = unusable_.size();
  unusable_.push_back(buffer);
  buffer->chain_ = 2;
}

void TBufferedFile::LinkReusable(TBuffer* buffer) {
  // Usually the buffer was used last of all (released after its get): the
  // walk from the newest end stops at once.
  TBuffer* older = reusable_newest_;
  while (older && older->stamp_ > buffer->stamp_) older = older->reusable_older_;
  TBuffer* newer = older ? older->reusable_newer_ : reusable_oldest_;
  buffer->reusable_older_ = older;
  buffer->reusable_newer_ = newer;
  if (older) {
    older->reusable_newer_ = buffer;
  } else {
    reusable_oldest_ = buffer;
  }
  if (newer) {
    newer->reusable_older_ = buffer;
  } else {
    reusable_newest_ = buffer;
  }
  buffer->chain_ = 1;
}

void TBufferedFile::UnlinkChain(TBuffer* buffer) {
  if (buffer->chain_ == 1) {
    if (buffer->reusable_older_) {
      buffer->reusable_older_->reusable_newer_ = buffer->reusable_newer_;
    } else {
      reusable_oldest_ = buffer->reusable_newer_;
    }
    if (buffer->reusable_newer_) {
      buffer->reusable_newer_->reusable_older_ = buffer->reusable_older_;
    } else {
      reusable_newest_ = buffer->reusable_older_;
    }
  } else if (buffer->chain_ >= 2) {
    // The last one takes its place.
    TBuffer* last = unusable_.back();
    unusable_[buffer->unusable_index_] = last;
    last->unusable_index_ = buffer->unusable_index_;
    unusable_.pop_back();
  }
  buffer->reusable_older_ = nullptr;
  buffer->reusable_newer_ = nullptr;
  buffer->chain_ = 0;
}

void TBufferedFile::LinkCleaned() {
  // The list keeps the buffers still dirty or pinned (a failed write makes
  // its run dirty again), in one pass; the others are linked into the
  // reusable chain newest first, merged from its newest end: the walk goes
  // back no further than the oldest of them.
  cleaned_.clear();
  size_t kept = 0;
  for (TBuffer* buffer : unusable_) {
    if (buffer->chain_ == 3) {
      buffer->chain_ = 0;
      cleaned_.emplace_back(buffer->stamp_, buffer);
      continue;
    }
    buffer->unusable_index_ = kept;
    unusable_[kept++] = buffer;
  }
  unusable_.resize(kept);
  const auto newer_first = [](const auto& a, const auto& b) { return a.first > b.first; };
  if (std::is_sorted(cleaned_.rbegin(), cleaned_.rend(), newer_first)) {
    std::reverse(cleaned_.begin(), cleaned_.end());  // cleaned oldest first, as a walk changed them
  } else if (!std::is_sorted(cleaned_.begin(), cleaned_.end(), newer_first)) {
    std::sort(cleaned_.begin(), cleaned_.end(), newer_first);
  }
  TBuffer* older = reusable_newest_;
  for (const auto& entry : cleaned_) {
    TBuffer* buffer = entry.second;
    while (older && older->stamp_ > buffer->stamp_) older = older->reusable_older_;
    TBuffer* newer = older ? older->reusable_newer_ : reusable_oldest_;
    buffer->reusable_older_ = older;
    buffer->reusable_newer_ = newer;
    if (older) {
      older->reusable_newer_ = buffer;
    } else {
      reusable_oldest_ = buffer;
    }
    if (newer) {
      newer->reusable_older_ = buffer;
    } else {
      reusable_newest_ = buffer;
    }
    buffer->chain_ = 1;
    older = buffer;  // the next one is older still
  }
  cleaned_.clear();
}

}  // namespace engine
