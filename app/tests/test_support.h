// Fixtures shared by the cleaner's tests: agent records built byte by byte,
// an in-memory sink and dialogs, a private file tree for mapped paths and
// the registry, and a file system that injects faults.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/agent_record.h"
#include "app/dialogs.h"
#include "app/scan_sink.h"
#include "platform/file.h"
#include "platform/last_error.h"
#include "platform/testing/temp_dir.h"

namespace app::testing {

// A tick source that never moves: scans under test take no time.
inline uint32_t ZeroTicks() { return 0; }

using Bytes = std::vector<uint8_t>;

// A whole agent record. The agent's own bytes past the IP address carry a
// pattern derived from `salt`, so a moved record can be recognised exactly.
inline Bytes MakeRecord(std::string_view computer, std::string_view user, std::string_view ip,
                        uint32_t version, uint8_t salt = 1) {
  Bytes r(kRecordSize, 0);
  // Each value lies between 1 and 251, so the pattern has no zero byte. With salt 1, byte 200 is
  // (1400 + 1) % 251 + 1 = 147; with salt 2 it is 148. The fields are put in afterwards, so the
  // pattern cannot overwrite them.
  for (size_t i = 200; i < r.size(); ++i) r[i] = static_cast<uint8_t>((i * 7 + salt) % 251 + 1);
  // Writes a length byte and then the characters, with no terminator. The text has to fit its
  // field and the length a single byte; neither is checked here.
  auto put = [&](int32_t offset, std::string_view text) {
    r[static_cast<size_t>(offset)] = static_cast<uint8_t>(text.size());
    std::memcpy(r.data() + offset + 1, text.data(), text.size());
  };
  put(kComputerNameOffset, computer);
  put(kUserNameOffset, user);
  // Lowest byte first: 0x04020064 is stored as 64 00 02 04.
  for (int b = 0; b < 4; ++b) r[static_cast<size_t>(kVersionOffset + b)] = static_cast<uint8_t>(version >> (8 * b));
  put(kIPAddressOffset, ip);
  return r;
}

// The top byte is the 4, the next one the 2, and the low half 0x64 is the 100 in brackets.
inline constexpr uint32_t kVersion42 = 0x04020064;  // 4.2(100)

// User, address and version are fixed, so two such records differ only by computer name and salt.
inline Bytes Valid(std::string_view computer, uint8_t salt = 1) {
  return MakeRecord(computer, "alice", "10.0.0.7", kVersion42, salt);
}
// The length byte of the computer name is 0 here too, so the slot names no computer.
inline Bytes EmptySlot() { return Bytes(kRecordSize, 0); }

// Nothing is put between the parts: with whole records, part n starts at n * kRecordSize.
inline Bytes Concat(const std::vector<Bytes>& parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Creates missing parent folders and replaces old content, so writing a DataFile path is enough to
// make a share appear. The stream closes on return, and a read that follows sees the bytes.
inline void WriteBytes(const std::string& path, const Bytes& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A missing file gives an empty result, just like an empty one; a test that must tell them apart
// has to check that the file exists.
inline Bytes ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string AsText(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A private tree: mounted shares, drive letters and the registry store live
// under one temp folder for the test's life.
class Sandbox {
 public:
  // The environment belongs to the whole process, so keep one Sandbox alive at a time: the
  // destructor removes the variables and does not bring back earlier values.
  Sandbox() {
    setenv("QVDATFIX_SHARES", (dir_ / "shares").c_str(), 1);
    setenv("QVDATFIX_DRIVES", (dir_ / "drives").c_str(), 1);
    setenv("QVDATFIX_REGISTRY", (dir_ / "registry.reg").c_str(), 1);
  }
  ~Sandbox() {
    unsetenv("QVDATFIX_SHARES");
    unsetenv("QVDATFIX_DRIVES");
    unsetenv("QVDATFIX_REGISTRY");
  }
  std::string path(const std::string& name) const { return dir_ / name; }
  // The local file behind \\server\share\TolmData.dat.
  std::string DataFile(const std::string& server, const std::string& share = "Vh_Log$") const {
    // Only builds the path; the file does not exist until a test writes it.
    return dir_ / ("shares/" + server + "/" + share + "/TolmData.dat");
  }

 private:
  platform::testing::TempDir dir_;
};

// Holds strings of its own, so a row can still be compared after the scan that produced it has
// ended.
struct RowTexts {
  std::string caption, location, computer, user, ip, version;
  bool operator==(const RowTexts&) const = default;
};

// GoogleTest finds this through the argument's namespace, so it must stay beside RowTexts; a
// failed comparison then prints the fields.
inline void PrintTo(const RowTexts& r, std::ostream* os) {
  *os << "{" << r.caption << "|" << r.location << "|" << r.computer << "|" << r.user << "|" << r.ip
      << "|" << r.version << "}";
}

// Keeps what a scan reports so that a test can compare it afterwards. ClearRows empties the rows
// alone; log and dump go on growing until the test clears them.
class MemorySink : public ScanSink {
 public:
  void LogLine(std::string_view line) override { log.emplace_back(line); }
  void ClearRows() override {
    rows.clear();
    ++clears;
  }
  int64_t RowCount() const override { return static_cast<int64_t>(rows.size()); }
  void AddRow(const RecordRow& r) override {
    rows.push_back(RowTexts{std::string(r.caption), std::string(r.location), std::string(r.computer),
                            std::string(r.user), std::string(r.ip), std::string(r.version)});
  }
  void AddDumpLine(std::string_view line) override { dump.emplace_back(line); }
  bool ShowAllRecords() const override { return show_all; }
  void LetOthersRun() override {
    ++pumps;
    // Lets a test act in the middle of a scan, at the point where other handlers would run.
    if (on_pump) on_pump();
  }

  std::vector<std::string> log;
  std::vector<RowTexts> rows;
  std::vector<std::string> dump;
  bool show_all = false;
  int clears = 0;
  int pumps = 0;
  std::function<void()> on_pump;
};

// Answers at once in place of a user and records what was asked. The answers are plain members,
// set by the test before the call that asks.
class FakeDialogs : public Dialogs {
 public:
  struct Box {
    std::string caption, text;
    uint32_t style;
  };
  DialogResult MessageBox(std::string_view caption, std::string_view text, uint32_t style) override {
    boxes.push_back(Box{std::string(caption), std::string(text), style});
    // The same answer serves each box until the test changes it.
    return answer;
  }
  bool InputQuery(std::string_view caption, std::string_view prompt, std::string* text) override {
    // Saved before the text is overwritten. When input_ok is false the caller's text stays as it
    // was.
    prompts.push_back(*text);
    if (!input_ok) return false;
    *text = input;
    return true;
  }
  void StatusWindow(const StatusWindowRequest& request) override {
    status.push_back(request);
    // Runs after the request is stored, so the hook can already look at status.back().
    if (on_status) on_status();
  }

  DialogResult answer = DialogResult::kOk;
  bool input_ok = true;
  std::string input;
  std::vector<Box> boxes;
  std::vector<std::string> prompts;  // the text each prompt started with
  std::vector<StatusWindowRequest> status;
  std::function<void()> on_status;
};

// Installs itself as the default file system and wraps every file it opens;
// each hook, when set, replaces the operation for all files.
class FaultyFileSystem : public platform::FileSystemWrapper {
 public:
  using WriteHook = std::function<int64_t(platform::File& target, int64_t offset, const void* data, int64_t count)>;
  using ReadHook = std::function<int64_t(platform::File& target, int64_t offset, void* data, int64_t count)>;
  using TruncateHook = std::function<bool(platform::File& target, int64_t size)>;
  using FlushHook = std::function<bool(platform::File& target)>;
  using SizeHook = std::function<int64_t(platform::File& target)>;

  // Wraps the POSIX file system directly, not the current default, so the hooks of an outer
  // instance would not see files opened through an inner one. Nested instances must end in reverse
  // order, since each puts back the default it found.
  FaultyFileSystem() : FileSystemWrapper(platform::FileSystem::Posix()) {
    previous_ = platform::FileSystem::SetDefault(this);
  }
  ~FaultyFileSystem() override { platform::FileSystem::SetDefault(previous_); }

  std::unique_ptr<platform::File> Open(std::string_view path, const platform::FileOpenOptions& options) override {
    std::unique_ptr<platform::File> file = FileSystemWrapper::Open(path, options);
    // A failed open is passed on as null, leaving the last error as the real file system set it.
    if (!file) return nullptr;
    return std::make_unique<Faulty>(std::move(file), *this);
  }
  // Temporary files are wrapped too, so the hooks also reach code that writes a new file first and
  // then moves it into place.
  std::unique_ptr<platform::File> CreateUnique(std::string_view directory, std::string_view prefix,
                                               std::string_view extension, std::string* path) override {
    std::unique_ptr<platform::File> file = FileSystemWrapper::CreateUnique(directory, prefix, extension, path);
    if (!file) return nullptr;
    return std::make_unique<Faulty>(std::move(file), *this);
  }

  // A hook gets the real file as target, so it can carry out part of the operation itself, such as
  // writing half the bytes before it reports an error.
  WriteHook on_write;
  ReadHook on_read;
  TruncateHook on_truncate;
  FlushHook on_flush;
  SizeHook on_size;
  // Counts calls, not successes, over all files opened through this instance; reads and size
  // queries are not counted.
  int writes = 0, flushes = 0, truncates = 0;

 private:
  // Stands between the code under test and the real file. It looks the hook up at each call, so a
  // hook set after the file was opened still takes effect.
  class Faulty : public platform::FileWrapper {
   public:
    Faulty(std::unique_ptr<platform::File> target, FaultyFileSystem& fs) : FileWrapper(std::move(target)), fs_(fs) {}
    int64_t ReadAt(int64_t offset, void* buffer, int64_t count) override {
      return fs_.on_read ? fs_.on_read(*target(), offset, buffer, count) : target()->ReadAt(offset, buffer, count);
    }
    int64_t WriteAt(int64_t offset, const void* buffer, int64_t count) override {
      ++fs_.writes;
      return fs_.on_write ? fs_.on_write(*target(), offset, buffer, count) : target()->WriteAt(offset, buffer, count);
    }
    bool Truncate(int64_t size) override {
      ++fs_.truncates;
      return fs_.on_truncate ? fs_.on_truncate(*target(), size) : target()->Truncate(size);
    }
    bool Flush() override {
      ++fs_.flushes;
      return fs_.on_flush ? fs_.on_flush(*target()) : target()->Flush();
    }
    int64_t Size() override { return fs_.on_size ? fs_.on_size(*target()) : target()->Size(); }

   private:
    // A reference, not a copy: each file must be closed before its FaultyFileSystem goes, so tests
    // declare the file system ahead of the file variables.
    FaultyFileSystem& fs_;
  };

  // The default that was in force before this instance; the destructor puts it back.
  platform::FileSystem* previous_ = nullptr;
};

}  // namespace app::testing
