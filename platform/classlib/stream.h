// Streams: a position over a sequence of bytes.
//
// Read and Write move at most `count` bytes and return how many they moved.
// ReadBuffer and WriteBuffer move the whole buffer or raise: EReadError
// "Stream read error" / EWriteError "Stream write error"; the position then
// stands after the bytes that did move. Seek past the end is allowed (a
// later write fills the gap with zeros in a memory stream).
#pragma once

#include <cstdint>
#include <vector>

#include "platform/classlib/object.h"

namespace platform::classlib {

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream : public TObject {
  QVD_CLASS(TStream, TObject)

 public:
  virtual int64_t Read(void* buffer, int64_t count) = 0;
  virtual int64_t Write(const void* buffer, int64_t count) = 0;
  // The new position; a position before the start is clamped to 0.
  virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
  virtual int64_t Size();
  virtual void SetSize(int64_t size) = 0;

  int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
  void SetPosition(int64_t position) { Seek(position, TSeekOrigin::soBeginning); }

  void ReadBuffer(void* buffer, int64_t count);
  void WriteBuffer(const void* buffer, int64_t count);
  // Copies `count` bytes from `source` (its whole content from the start when
  // count is 0); returns the number copied. A negative count, or a source
  // with fewer bytes, raises EReadError.
  int64_t CopyFrom(TStream& source, int64_t count);

  // Texts written through the editors' value streams go two bytes per
  // character when set, as byte strings otherwise. Off by default.
  bool WideText() const { return wide_text_; }
  void SetWideText(bool value) { wide_text_ = value; }

 private:
  bool wide_text_ = false;
};

// A stream over a growable buffer it owns. Sizes beyond kMaxSize raise
// EStreamError "Out of memory while expanding memory stream".
class TMemoryStream : public TStream {
  QVD_CLASS(TMemoryStream, TStream)

 public:
  static constexpr int64_t kMaxSize = int64_t{1} << 31;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override { return static_cast<int64_t>(data_.size()); }
  void SetSize(int64_t size) override;
  void Clear();

  const uint8_t* Memory() const { return data_.data(); }
  uint8_t* Memory() { return data_.data(); }

 private:
  std::vector<uint8_t> data_;
  int64_t position_ = 0;
};

}  // namespace platform::classlib
