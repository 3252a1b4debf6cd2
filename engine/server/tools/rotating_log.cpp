// The rotating log file.
#include "engine/server/tools/rotating_log.h"

#include <cerrno>
#include <cstring>

#include "platform/file.h"
#include "platform/last_error.h"

namespace engine::server_program {

std::unique_ptr<TRotatingLog> TRotatingLog::Open(std::string path, uint64_t max_bytes, uint32_t keep,
                                                 std::string& error) {
  std::unique_ptr<TRotatingLog> log(new TRotatingLog(std::move(path), max_bytes, keep));
  std::lock_guard<std::mutex> hold(log->lock_);
  if (!log->OpenFile(error)) return nullptr;
  return log;
}

TRotatingLog::TRotatingLog(std::string path, uint64_t max_bytes, uint32_t keep)
    : path_(std::move(path)), max_bytes_(max_bytes), keep_(keep) {}

TRotatingLog::~TRotatingLog() = default;

bool TRotatingLog::OpenFile(std::string& error) {
  file_ = platform::FileSystem::Default()->Open(
      path_, {platform::FileAccess::kReadWrite, platform::FileShare::kShared, platform::FileCreation::kOpenAlways,
              /*owner_only=*/true});
  const int64_t size = file_ ? file_->Size() : -1;
  if (size < 0) {
    error = "the log file '" + path_ + "' cannot be opened: " + std::strerror(platform::LastError());
    file_.reset();
    return false;
  }
  size_ = static_cast<uint64_t>(size);
  return true;
}

void TRotatingLog::Rotate() {
  // Renames never overwrite, so the oldest goes first and each file moves
  // into the name its successor just left. A step that fails leaves the
  // files as they are; the new FILE still starts empty below.
  file_.reset();
  platform::FileSystem* fs = platform::FileSystem::Default();
  platform::FileInfo info;
  auto numbered = [this](uint32_t n) { return path_ + "." + std::to_string(n); };
  if (keep_ == 0) {
    fs->Delete(path_);
  } else {
    if (fs->Stat(numbered(keep_), &info)) fs->Delete(numbered(keep_));
    for (uint32_t n = keep_ - 1; n >= 1; --n) {
      if (fs->Stat(numbered(n), &info)) fs->Rename(numbered(n), numbered(n + 1));
    }
    fs->Rename(path_, numbered(1));
  }
  std::string ignored;
  if (OpenFile(ignored) && size_ > 0) {
    // The old file could not be moved or deleted: start it over rather than
    // let it grow without bound.
    if (file_->Truncate(0)) size_ = 0;
  }
}

bool TRotatingLog::Write(std::string_view line) {
  std::lock_guard<std::mutex> hold(lock_);
  buffer_.assign(line);
  buffer_ += '\n';
  std::string ignored;
  if (!file_ && !OpenFile(ignored)) return false;
  if (size_ > 0 && size_ + buffer_.size() > max_bytes_) {
    Rotate();
    if (!file_) return false;
  }
  const auto length = static_cast<int64_t>(buffer_.size());
  const int64_t written = file_->WriteAt(static_cast<int64_t>(size_), buffer_.data(), length);
  if (written > 0) size_ += static_cast<uint64_t>(written);
  if (written == length) return true;
  // A short or failed write: look at the file afresh next time.
  file_.reset();
  return false;
}

}  // namespace engine::server_program
