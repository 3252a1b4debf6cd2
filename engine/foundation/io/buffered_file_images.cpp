// Memory images of one change: what each unit a change fetched was in the
// cache before it, so that a change that fails part-way (a read error, a
// corrupt page, a full table) can be taken back while its writes are
// still in memory.
//
// Only units that were changed already (in their buffers or set aside)
// need a copy: a clean unit's old state is its disk image, and a unit
// appended by the change had none.
// Nothing reaches the disk while the images are armed (HoldsChanges), so
// dropping those units is enough to take them back.
#include <algorithm>
#include <stdexcept>

#include "engine/foundation/io/buffered_file.h"

namespace engine {

namespace {

constexpr size_t kSpareImages = 64;

}  // namespace

void TBufferedFile::ArmMemoryImages() {
  DisarmMemoryImages();
  memory_images_armed_ = true;
}

void TBufferedFile::DisarmMemoryImages() {
  memory_images_armed_ = false;
  // A few copies are kept for the next change (an edit touches a handful
  // of units); a large one's are freed.
  for (auto& image : memory_images_) {
    if (image.second && spare_images_.size() < kSpareImages) spare_images_.push_back(std::move(image.second));
  }
  memory_images_.clear();
  imaged_numbers_.clear();
}

void TBufferedFile::KeepMemoryImage(TBuffer* buffer, int32_t number) {
  const auto at = std::lower_bound(imaged_numbers_.begin(), imaged_numbers_.end(), number);
  if (at != imaged_numbers_.end() && *at == number) return;  // the first fetch's image holds
  imaged_numbers_.insert(at, number);
  std::unique_ptr<TBuffer> copy;
  // A unit set aside and cached clean is changed as well.
  if (buffer && (buffer->dirty_ || Spilled(number))) {
    if (spare_images_.empty()) {
      copy = NewBuffer();
    } else {
      copy = std::move(spare_images_.back());
      spare_images_.pop_back();
    }
    copy->SetSize(buffer->size_);
    copy->Assign(*buffer);
  }
  memory_images_.emplace_back(number, std::move(copy));
}

void TBufferedFile::RestoreMemoryImages() {
  if (!memory_images_armed_) return;
  if (pinned_count_ > 0) throw std::logic_error("TBufferedFile::RestoreMemoryImages: a buffer is still in use");
  memory_images_armed_ = false;
  const int32_t last = GetLastBufferNumber();
  for (auto& [number, copy] : memory_images_) {
    TBuffer* cached = Lookup(number);
    if (!copy) {
      // Clean, not cached or appended before the change: whatever the
      // change left there goes.
      if (cached) Remove(cached);
      if (spill_) spill_->Forget(number);  // set aside during the change
      continue;
    }
    // Changed before the change: it stayed cached, as nothing was flushed.
    if (number > last) continue;
    if (!cached) {
      cached = AllocBuffer(0, number);
    }
    cached->SetSize(copy->size_);
    cached->Assign(*copy);
    cached->SetDirty(true);
  }
  DisarmMemoryImages();
}

}  // namespace engine
