// Counts the range locks refused to files opened while it is the default
// file system (another handle, of this process or another, held the
// range), and the opens refused (a share mode held elsewhere, as a lock
// file held for exclusive use): a test learns that a party is in a lock
// wait from the wait itself, instead of sleeping for a while and hoping it
// is. Every call is passed on unchanged. Header-only.
//
// Thread-safety: the count is an atomic; `on_refused` runs on the thread
// whose lock was refused, once per refusal.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string_view>

#include "platform/file.h"

namespace platform::testing {

class LockRefusals : public FileSystemWrapper {
 public:
  // Installed as the default file system until destroyed; `on_refused`
  // (may be empty) is called at each refusal after the count grew, until
  // then. Files opened meanwhile may outlive it: they pass their calls on,
  // uncounted, once it is gone.
  explicit LockRefusals(std::function<void()> on_refused = {})
      : FileSystemWrapper(FileSystem::Default()), state_(std::make_shared<State>()) {
    state_->on_refused = std::move(on_refused);
    previous_ = FileSystem::SetDefault(this);
  }
  ~LockRefusals() override {
    state_->live = false;
    FileSystem::SetDefault(previous_);
  }
  LockRefusals(const LockRefusals&) = delete;
  LockRefusals& operator=(const LockRefusals&) = delete;

  std::unique_ptr<File> Open(std::string_view path, const FileOpenOptions& options) override {
    std::unique_ptr<File> file = FileSystemWrapper::Open(path, options);
    if (file == nullptr) {
      ++state_->opens_refused;
      return file;
    }
    return std::make_unique<Watched>(std::move(file), state_);
  }

  // Range locks refused.
  int Refused() const { return state_->refused.load(); }
  // Opens that failed (a file held for exclusive use elsewhere, or any
  // other failure: count them where only the first can happen).
  int OpensRefused() const { return state_->opens_refused.load(); }

 private:
  struct State {
    std::atomic<bool> live{true};
    std::atomic<int> refused{0};
    std::atomic<int> opens_refused{0};
    std::function<void()> on_refused;
  };
  class Watched : public FileWrapper {
   public:
    Watched(std::unique_ptr<File> target, std::shared_ptr<State> state)
        : FileWrapper(std::move(target)), state_(std::move(state)) {}
    bool LockRange(int64_t offset, int64_t length) override {
      if (FileWrapper::LockRange(offset, length)) return true;
      if (state_->live.load()) {
        ++state_->refused;
        if (state_->on_refused) state_->on_refused();
      }
      return false;
    }

   private:
    std::shared_ptr<State> state_;
  };

  std::shared_ptr<State> state_;
  FileSystem* previous_ = nullptr;
};

}  // namespace platform::testing
