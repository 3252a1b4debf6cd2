/*
 * Keeps the roots in memory with their check marks and one selection, and moves them to and from a
 * text file. UpdateRepositoryFile ties the file functions together: it takes the lock, loads the
 * current roots, lets the caller change them and saves the result through a temporary file.
 * Replace can then bring the returned roots into a list without losing its marks. File failures
 * become RepositoryFileError, whose text comes from the last platform error, so that error must
 * survive until the throw.
 */
#include "app/repository_list.h"

#include "platform/text_encoding.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

#include "app/qv_file_api.h"
#include "app/shared_tolm.h"
#include "platform/file.h"
#include "platform/last_error.h"
#include "platform/string_helpers.h"
#include "platform/system_info.h"

namespace app {

namespace {

// The largest list file read; a list of roots never comes near it.
constexpr int64_t kMaxListFileSize = int64_t{16} << 20;


// Builds the form in which two roots are compared: "/srv/Data/" gives "\SRV\DATA". Only ASCII
// letters are folded to upper case; the bytes of a multi-byte UTF-8 character lie outside a to z
// and stay as they are.
std::string RootKey(std::string_view root) {
  while (!root.empty() && platform::IsPathSeparator(root.back())) root.remove_suffix(1);
  std::string key = platform::AsUtf8(root);  // one key for a name in either form
  for (char& c : key) {
    if (c == '/') c = '\\';
    else if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return key;
}

// LastErrorText reads the last error and resets it, so call this directly after the failing
// operation, before anything else can change the error.
[[noreturn]] void ThrowFileError(std::string_view what, std::string_view path) {
  throw RepositoryFileError(std::string(what) + " \"" + std::string(path) + "\". " + LastErrorText());
}

}  // namespace

void RepositoryList::Clear() {
  entries_.clear();
  selected_ = kNoSelection;
}

void RepositoryList::Append(std::string root) { entries_.push_back(RepositoryEntry{std::move(root), false}); }

// An index out of range changes nothing, not even the selection. Otherwise the selection is
// dropped, because the entries behind the erased one move down and a kept index could name another
// root.
void RepositoryList::Delete(size_t index) {
  if (index >= entries_.size()) return;
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(index));
  selected_ = kNoSelection;
}

void RepositoryList::SetChecked(size_t index, bool checked) {
  if (index < entries_.size()) entries_[index].checked = checked;
}

void RepositoryList::Select(int index) {
  selected_ = index >= 0 && static_cast<size_t>(index) < entries_.size() ? index : kNoSelection;
}

// The pointer leads into entries_, so it is good only until the list is next changed.
const std::string* RepositoryList::SelectedRoot() const {
  if (selected_ < 0 || static_cast<size_t>(selected_) >= entries_.size()) return nullptr;
  return &entries_[static_cast<size_t>(selected_)].root;
}

// Both sides go through RootKey on each call, so the entries keep the spelling they were added
// with.
bool RepositoryList::Contains(std::string_view root) const {
  const std::string key = RootKey(root);
  for (const RepositoryEntry& entry : entries_) {
    if (RootKey(entry.root) == key) return true;
  }
  return false;
}

std::vector<std::string> RepositoryList::Roots() const {
  std::vector<std::string> roots;
  roots.reserve(entries_.size());
  for (const RepositoryEntry& entry : entries_) roots.push_back(entry.root);
  return roots;
}

void RepositoryList::Replace(const std::vector<std::string>& roots) {
  const bool had_selection = SelectedRoot() != nullptr;
  // Copied before entries_ is moved away, since SelectedRoot points into it.
  const std::string selected_root = had_selection ? *SelectedRoot() : std::string();
  std::vector<RepositoryEntry> old = std::move(entries_);
  entries_.clear();
  selected_ = kNoSelection;
  for (const std::string& root : roots) {
    RepositoryEntry entry{root, false};
    // Compares the exact text, unlike Contains: a root that comes back in other letter case counts
    // as new and starts unchecked.
    const auto was = std::find_if(old.begin(), old.end(), [&](const RepositoryEntry& e) { return e.root == root; });
    if (was != old.end()) {
      // With A checked and a second A unchecked, the new list A, A takes the mark for its first
      // entry; erasing that old entry leaves the unchecked one for the second.
      entry.checked = was->checked;
      old.erase(was);  // a root listed twice pairs with its second entry next
    }
    // Only the first match is selected, so if the root is listed twice the selection lands on its
    // first copy. The size before push_back is the index the entry is about to get.
    if (had_selection && selected_ == kNoSelection && root == selected_root) {
      selected_ = static_cast<int>(entries_.size());
    }
    entries_.push_back(std::move(entry));
  }
}

std::string RepositoryListPath() {
  return platform::ExecutableDirectory() + std::string(kRepositoryListFileName);
}

std::vector<std::string> LoadRepositoryFile(std::string_view path, platform::TextForm* form) {
  platform::FileOpenOptions options;
  options.access = platform::FileAccess::kRead;
  std::unique_ptr<platform::File> file = platform::FileSystem::Default()->Open(path, options);
  if (!file) ThrowFileError("Cannot open file", path);
  const int64_t size = file->Size();
  if (size < 0) ThrowFileError("Cannot open file", path);
  if (size > kMaxListFileSize) {
    // No platform call has failed here, so the error is set by hand to give the message its
    // reason.
    platform::SetLastError(EFBIG);
    ThrowFileError("Cannot open file", path);
  }
  std::string text(static_cast<size_t>(size), '\0');
  const int64_t got = file->ReadAt(0, text.data(), size);
  if (got < 0) ThrowFileError("Cannot read file", path);
  // The read may return fewer bytes than Size reported; the unread zero bytes must not reach the
  // decoder.
  text.resize(static_cast<size_t>(got));
  text = platform::DecodeText(text, form);

  std::vector<std::string> roots;
  size_t start = 0;
  while (start < text.size()) {
    // For "A\r\n\r\nB" the first turn stores A and moves start to 3, the second finds an empty
    // line and moves it to 5, the third stores B. CR LF is consumed as one ending, and each turn
    // passes at least one ending or reaches the end of the text, so the loop stops.
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    if (end > start) roots.push_back(text.substr(start, end - start));
    start = end;
    if (start < text.size() && text[start] == '\r') ++start;
    if (start < text.size() && text[start] == '\n') ++start;
  }
  return roots;
}

void SaveRepositoryFile(std::string_view path, const std::vector<std::string>& roots,
                        std::optional<platform::TextForm> form) {
  std::string text;
  for (const std::string& root : roots) text.append(root).append("\r\n");
  text = platform::EncodeText(text, form ? *form : platform::DetectTextForm(text));

  const size_t cut = path.find_last_of("\\/");
  // The folder keeps its separator: "/x/list.txt" gives "/x/", and a bare file name gives ".". The
  // temporary file has to lie beside the target for the final step to be a plain rename.
  const std::string_view folder = cut == std::string_view::npos ? std::string_view(".") : path.substr(0, cut + 1);
  platform::FileSystem* fs = platform::FileSystem::Default();
  std::string temp;
  std::unique_ptr<platform::File> file = fs->CreateUnique(folder, "QvDatfix", ".tmp", &temp);
  if (!file) ThrowFileError("Cannot create file", path);
  const bool written = file->WriteAt(0, text.data(), static_cast<int64_t>(text.size())) ==
                           static_cast<int64_t>(text.size()) &&
                       file->Flush();
  // The file is closed before it is renamed or deleted.
  file.reset();
  if (!written || !fs->Replace(temp, path)) {
    // Deleting the temporary file may set an error of its own, so the one that explains the
    // failure is kept and put back.
    const int error = platform::LastError();
    fs->Delete(temp);
    platform::SetLastError(error);
    ThrowFileError("Cannot create file", path);
  }
}

std::string RepositoryLockPath(std::string_view path) { return std::string(path) + ".lck"; }

std::vector<std::string> UpdateRepositoryFile(std::string_view path, const std::vector<std::string>& missing,
                                              const std::function<void(std::vector<std::string>&)>& change,
                                              int lock_wait_ms) {
  constexpr auto kRetryDelay = std::chrono::milliseconds(20);
  const std::string lock_path = RepositoryLockPath(path);
  platform::FileOpenOptions options;
  options.access = platform::FileAccess::kReadWrite;
  options.share = platform::FileShare::kExclusive;
  options.creation = platform::FileCreation::kOpenAlways;
  platform::FileSystem* fs = platform::FileSystem::Default();
  // A steady clock keeps the wait independent of changes to the system time. A negative wait
  // counts as 0, which still makes one attempt, because the deadline is checked only after a
  // failed open.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(lock_wait_ms, 0));
  std::unique_ptr<platform::File> lock;
  while (!(lock = fs->Open(lock_path, options))) {
    const int error = platform::LastError();
    // EAGAIN means that another holder has the lock and is worth retrying; any other error is
    // reported at once.
    if (error != EAGAIN) ThrowFileError("Cannot lock the repository list", lock_path);
    if (std::chrono::steady_clock::now() >= deadline) {
      char waited[32];
      std::snprintf(waited, sizeof waited, "%.1f", std::max(lock_wait_ms, 0) / 1000.0);
      throw RepositoryFileError("The repository list \"" + std::string(path) +
                                "\" is being changed by another instance of the tool (its lock \"" + lock_path +
                                "\" stayed held for " + waited + " s); nothing was changed. Try again.");
    }
    std::this_thread::sleep_for(kRetryDelay);
  }
  std::optional<platform::TextForm> form;
  std::vector<std::string> roots = missing;
  if (FileExists(path)) {
    // LoadRepositoryFile fills this in with the form it finds. Without a file it stays empty, and
    // SaveRepositoryFile picks the form from the text.
    form.emplace();
    roots = LoadRepositoryFile(path, &*form);
  }
  // The lock is held from before the load until this function returns. If `change` throws, nothing
  // has been written yet.
  change(roots);
  SaveRepositoryFile(path, roots, form);
  return roots;
}

// The last character goes whatever it is, so "\\SRV\Vh_Cmd$" without its final separator also
// gives "\\SRV". Only one trailing separator is removed: "C:\Cmd\" gives "C:". Text without any
// separator or colon gives an empty root.
std::string RepositoryRootFromCmd(std::string_view cmd) {
  if (cmd.empty()) return std::string();
  cmd.remove_suffix(1);
  const size_t cut = cmd.find_last_of("\\/:");
  std::string_view folder = cut == std::string_view::npos ? std::string_view() : cmd.substr(0, cut + 1);
  if (!folder.empty() && platform::IsPathSeparator(folder.back())) folder.remove_suffix(1);
  return std::string(folder);
}

std::string LogShareDir(std::string_view root) { return std::string(root) + "\\Vh_Log$\\"; }
std::string CmdShareDir(std::string_view root) { return std::string(root) + "\\Vh_Cmd$\\"; }
std::string LogShareDataFile(std::string_view root) { return LogShareDir(root) + "TolmData.dat"; }

bool IsRepositoryRoot(std::string_view root) { return FileExists(LogShareDataFile(root)); }

}  // namespace app
