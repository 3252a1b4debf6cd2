#include "engine/storage/write_undo.h"

#include <algorithm>
#include <limits>

namespace engine {

TWriteUndo::~TWriteUndo() { StopWatching(); }

void TWriteUndo::Watch(TEngineFile& file) { Watch(file, nullptr); }

void TWriteUndo::Watch(TBufferedFile& file) { Watch(file, &file); }

void TWriteUndo::Watch(TEngineFile& file, TBufferedFile* buffered) {
  for (const TWatched& watched : files_) {
    if (watched.File == &file) return;
  }
  files_.push_back({&file, buffered, kNotAsked});
  file.SetWriteObserver(this);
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
  TWatched& watched = files_[n];
  if (watched.OldSize == kNotAsked) {
    const int64_t size = file.GetSize();
    watched.OldSize = size >= 0 ? size : kUnknown;
  }
  TWrite write;
  write.File = n;
  write.Position = position;
  write.Count = count;
  // An unknown size: every byte that exists is kept, and nothing is cut.
  const int64_t old_size = watched.OldSize == kUnknown ? std::numeric_limits<int64_t>::max() : watched.OldSize;
  if (position >= 0 && position < old_size) {
    const int64_t bytes = std::min(count, old_size - position);
    // A single write never exceeds a 32-bit count (TEngineFile::WriteAt).
    write.Before.resize(static_cast<size_t>(std::min<int64_t>(bytes, std::numeric_limits<int32_t>::max())));
    const int64_t wanted = static_cast<int64_t>(write.Before.size());
    if (!watched.Buffered || !watched.Buffered->DiskImage(position, wanted, write.Before.data())) {
      const int32_t got = file.ReadAt(position, write.Before.data(), static_cast<int32_t>(wanted), true);
      write.Before.resize(static_cast<size_t>(std::max(got, 0)));
    }
  }
  writes_.push_back(std::move(write));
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
  auto step = [&](TEngineFile& file, auto&& body) {
    try {
      body();
    } catch (...) {
      if (!failed) failed = &file;
    }
  };
  // Only bytes that differ are written back (a write that failed may have
  // changed nothing), and only a file that was changed back is forced to
  // disk: a device that refuses every write still lets an untouched file
  // be confirmed as it was.
  std::vector<bool> touched(files.size(), false);
  std::vector<uint8_t> now;
  for (auto write = writes.rbegin(); write != writes.rend(); ++write) {
    if (write->Before.empty()) continue;
    TEngineFile& file = *files[write->File].File;
    step(file, [&] {
      now.resize(write->Before.size());
      int32_t got = -1;
      try {
        got = file.ReadAt(write->Position, now.data(), static_cast<int32_t>(now.size()), true);
      } catch (...) {
        // Unreadable: written back all the same.
      }
      if (got == static_cast<int32_t>(now.size()) && now == write->Before) return;
      touched[write->File] = true;
      file.WriteAt(write->Position, write->Before.data(), static_cast<int32_t>(write->Before.size()));
    });
    std::vector<uint8_t>().swap(write->Before);
  }
  for (size_t n = 0; n < files.size(); ++n) {
    const TWatched& watched = files[n];
    if (watched.OldSize == kNotAsked) continue;  // never written
    step(*watched.File, [&] {
      if (watched.OldSize != kUnknown && watched.File->GetSize() != watched.OldSize) {
        watched.File->SetSize(watched.OldSize);
        touched[n] = true;
      }
      if (touched[n]) watched.File->Flush();
    });
    // The bytes under the cache were put back (or may have been, in part).
    if (watched.Buffered) watched.Buffered->ForgetDiskImages();
  }
  return failed;
}

void TWriteUndo::Drop() {
  StopWatching();
  files_.clear();
  writes_.clear();
}

}  // namespace engine
