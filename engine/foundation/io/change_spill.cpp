#include "engine/foundation/io/change_spill.h"

#include <algorithm>
#include <exception>
#include <string>

#include "engine/foundation/errors/diagnostic_hook.h"

namespace engine {

TChangeSpill::~TChangeSpill() {
  try {
    CloseAndDelete();
  } catch (const std::exception& error) {
    ReportSwallowedException(std::string("TChangeSpill: ") + error.what());
  }
}

void TChangeSpill::Open(std::string_view folder) {
  if (file_.Opened()) return;
  // Nobody else ever opens it: made without a name in the folder, it goes
  // with its handle, so that a process that dies (killed at any moment)
  // leaves nothing behind, and its close deletes nothing by name.
  file_.Unnamed = true;
  file_.CreateUniqueFile(folder, ".tmp");
}

void TChangeSpill::Write(int32_t first, int32_t count, uint32_t unit, const uint8_t* bytes) {
  if (count <= 0) return;
  file_.WriteAt(static_cast<int64_t>(first - 1) * unit, bytes, static_cast<int32_t>(int64_t{count} * unit));
}

void TChangeSpill::Get(int32_t first, int32_t count, uint32_t unit, uint8_t* bytes) {
  file_.ReadAt(static_cast<int64_t>(first - 1) * unit, bytes, static_cast<int32_t>(int64_t{count} * unit));
}

void TChangeSpill::Hold(int32_t number) {
  const uint32_t n = static_cast<uint32_t>(number);
  if (n / 64 >= bits_.size()) bits_.resize(n / 64 + 1, 0);
  uint64_t& word = bits_[n / 64];
  const uint64_t bit = uint64_t{1} << (n % 64);
  if ((word & bit) != 0) return;
  word |= bit;
  ++count_;
  highest_ = std::max(highest_, number);
}

void TChangeSpill::Forget(int32_t number) {
  if (!Holds(number)) return;
  const uint32_t n = static_cast<uint32_t>(number);
  bits_[n / 64] &= ~(uint64_t{1} << (n % 64));
  --count_;
  if (count_ == 0) highest_ = 0;
}

void TChangeSpill::ForgetBeyond(int32_t last) {
  if (last >= highest_) return;
  for (int32_t n = std::max(last, 0) + 1; n <= highest_; ++n) Forget(n);
  highest_ = count_ == 0 ? 0 : std::max(last, 0);
}

void TChangeSpill::ForgetAll() {
  bits_.clear();
  bits_.shrink_to_fit();
  count_ = 0;
  highest_ = 0;
}

void TChangeSpill::Clear() {
  ForgetAll();
  CloseAndDelete();
}

void TChangeSpill::CloseAndDelete() {
  // A temporary file goes at its last close.
  if (file_.Opened()) file_.Close();
}

}  // namespace engine
