// The changed units a table file of a transaction has set aside: a private
// work file that holds the bytes (the disk image) of each unit at the place
// the unit has in the file's unit area, (n - 1) x unit size, and one bit per
// unit number up to the highest one set aside saying which it holds. A unit
// set aside again goes over its old place, so the work file never grows
// beyond the table file's own unit area (it is sparse where nothing was set
// aside), and a walk of the units in number order reads it in order.
//
// The work file is made by Open, in the folder given, without a name there
// (O_TMPFILE; where the file system has no unnamed files, under a name
// nobody can guess, removed at once), exclusively and readable by its
// owner only (TEngineFile::CreateUniqueFile with Unnamed): only the handle
// holds it, and a process that dies, whenever it is killed, leaves nothing
// behind. Clear and the destructor close it, which frees it. Nothing of
// the table file changes here.
//
// Thread-safety: none; used under its table's locking, like the cache.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/foundation/io/engine_file.h"

namespace engine {

class TChangeSpill {
 public:
  explicit TChangeSpill(TEngineServices& engine) : file_(engine) {}
  ~TChangeSpill();  // deletes the work file; errors are reported, not raised
  TChangeSpill(const TChangeSpill&) = delete;
  TChangeSpill& operator=(const TChangeSpill&) = delete;

  bool Empty() const { return count_ == 0; }
  size_t Count() const { return count_; }
  // At least the highest unit held; 0 when none.
  int32_t Highest() const { return highest_; }
  bool Holds(int32_t number) const {
    const uint32_t n = static_cast<uint32_t>(number);
    return number > 0 && n / 64 < bits_.size() && (bits_[n / 64] >> (n % 64) & 1) != 0;
  }
  // Whether the work file is open (for tests: none is left once cleared).
  bool HasWorkFile() const { return file_.Opened(); }
  const std::string& WorkFileName() const { return file_.FileName; }

  // Makes the work file in `folder` (a path with its delimiter) unless
  // there is one (HasWorkFile).
  void Open(std::string_view folder);
  // Writes `count` units from `first` on, `unit` bytes each, from `bytes`
  // into the open work file, holding none of them: the caller then holds
  // the units it set aside (Hold), once the write is done. A unit written
  // and not held is a gap: its bytes are never read back, so whatever
  // bytes may go there.
  void Write(int32_t first, int32_t count, uint32_t unit, const uint8_t* bytes);
  void Hold(int32_t number);
  // Reads `count` held units from `first` on into `bytes`.
  void Get(int32_t first, int32_t count, uint32_t unit, uint8_t* bytes);
  void Forget(int32_t number);
  // Forgets every unit above `last`.
  void ForgetBeyond(int32_t last);
  // Calls `visit(first, count)` for each run of consecutive held units, in
  // number order.
  template <typename TVisit>
  void ForEachRun(TVisit visit) const {
    int32_t first = 0, count = 0;
    for (size_t word = 0; word < bits_.size(); ++word) {
      uint64_t bits = bits_[word];
      if (bits == 0 && count == 0) continue;
      for (uint32_t bit = 0; bit < 64; ++bit) {
        const int32_t number = static_cast<int32_t>(word * 64 + bit);
        if ((bits >> bit & 1) != 0) {
          if (count == 0) first = number;
          ++count;
        } else if (count > 0) {
          visit(first, count);
          count = 0;
        }
      }
    }
    if (count > 0) visit(first, count);
  }
  // Forgets every unit; the work file stays open, its bytes never read
  // again (a unit is read only while held).
  void ForgetAll();
  // Forgets every unit, then closes and deletes the work file.
  void Clear();

 private:
  void CloseAndDelete();

  TEngineFile file_;
  std::vector<uint64_t> bits_;  // bit n % 64 of word n / 64: unit n held
  size_t count_ = 0;
  int32_t highest_ = 0;
};

}  // namespace engine
