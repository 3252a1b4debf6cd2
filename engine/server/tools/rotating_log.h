// A log file of bounded size that rotates: when the next line would take
// the file past its limit, FILE.(k-1) becomes FILE.k down to FILE becoming
// FILE.1 (the oldest, FILE.keep, is deleted first), and a new FILE begins.
// At most keep + 1 files exist, each within the limit unless a single line
// is longer than it. A file already there when the log opens is appended to;
// a file the log creates is readable and writable by its owner only.
//
// Thread-safety: Write may be called from any thread; lines never interleave.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace platform {
class File;
}

namespace engine::server_program {

class TRotatingLog {
 public:
  // Opens (or creates) `path`; null, with the reason in `error`, when it
  // cannot. `max_bytes` must be at least 1.
  static std::unique_ptr<TRotatingLog> Open(std::string path, uint64_t max_bytes, uint32_t keep,
                                            std::string& error);
  ~TRotatingLog();
  TRotatingLog(const TRotatingLog&) = delete;
  TRotatingLog& operator=(const TRotatingLog&) = delete;

  // Appends `line` and a line break, rotating first when needed. False when
  // the line could not be written (the disk is full, the file went away);
  // the next call tries again, reopening the file when it has to.
  bool Write(std::string_view line);

 private:
  TRotatingLog(std::string path, uint64_t max_bytes, uint32_t keep);
  // Both under lock_.
  bool OpenFile(std::string& error);
  void Rotate();

  const std::string path_;
  const uint64_t max_bytes_;
  const uint32_t keep_;
  std::mutex lock_;
  std::unique_ptr<platform::File> file_;
  uint64_t size_ = 0;
  std::string buffer_;
};

}  // namespace engine::server_program
