// A file system for tests that counts the reads of chosen files and makes
// chosen writes fail or fall short, as a full disk does. Installed as the
// default file system for its lifetime.
#pragma once

#include <cerrno>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/file.h"
#include "platform/last_error.h"

namespace engine::testing {

class FaultFileSystem : public platform::FileSystemWrapper {
 public:
  // Decides about one write of a file whose path ends with the watched
  // suffix: -1 to let it pass, else the number of bytes to write before the
  // device is "full" (0: nothing written, the call fails).
  using WriteRule = std::function<int64_t(int64_t offset, int64_t count)>;

  explicit FaultFileSystem(std::string suffix) : FileSystemWrapper(platform::FileSystem::Posix()), suffix_(std::move(suffix)) {
    previous_ = platform::FileSystem::SetDefault(this);
  }
  ~FaultFileSystem() override { platform::FileSystem::SetDefault(previous_); }

  std::unique_ptr<platform::File> Open(std::string_view path, const platform::FileOpenOptions& options) override {
    std::unique_ptr<platform::File> file = FileSystemWrapper::Open(path, options);
    if (!file || path.size() < suffix_.size() || path.substr(path.size() - suffix_.size()) != suffix_) return file;
    return std::make_unique<WatchedFile>(std::move(file), *this);
  }

  void SetWriteRule(WriteRule rule) {
    std::lock_guard<std::mutex> lock(mutex_);
    rule_ = std::move(rule);
  }
  int Reads() {
    std::lock_guard<std::mutex> lock(mutex_);
    return reads_;
  }
  int64_t BytesRead() {
    std::lock_guard<std::mutex> lock(mutex_);
    return bytes_read_;
  }
  void ResetCounts() {
    std::lock_guard<std::mutex> lock(mutex_);
    reads_ = 0;
    bytes_read_ = 0;
  }

 private:
  class WatchedFile : public platform::FileWrapper {
   public:
    WatchedFile(std::unique_ptr<platform::File> target, FaultFileSystem& fs) : FileWrapper(std::move(target)), fs_(fs) {}
    int64_t ReadAt(int64_t offset, void* buffer, int64_t count) override {
      {
        std::lock_guard<std::mutex> lock(fs_.mutex_);
        ++fs_.reads_;
        fs_.bytes_read_ += count;
      }
      return FileWrapper::ReadAt(offset, buffer, count);
    }
    int64_t WriteAt(int64_t offset, const void* buffer, int64_t count) override {
      int64_t allowed = -1;
      {
        std::lock_guard<std::mutex> lock(fs_.mutex_);
        if (fs_.rule_) allowed = fs_.rule_(offset, count);
      }
      if (allowed < 0 || allowed >= count) return FileWrapper::WriteAt(offset, buffer, count);
      const int64_t written = allowed > 0 ? FileWrapper::WriteAt(offset, buffer, allowed) : 0;
      platform::SetLastError(ENOSPC);
      return written > 0 ? written : -1;
    }

   private:
    FaultFileSystem& fs_;
  };

  std::string suffix_;
  platform::FileSystem* previous_ = nullptr;
  std::mutex mutex_;
  WriteRule rule_;
  int reads_ = 0;
  int64_t bytes_read_ = 0;
};

}  // namespace engine::testing
