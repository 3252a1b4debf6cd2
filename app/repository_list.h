// The list of repository roots the scan visits, and its file `QvDatfix.txt`.
//
// A repository root is a folder under which the shares `Vh_Log$` and
// `Vh_Cmd$` each hold a data file `TolmData.dat`: normally a UNC root
// (`\\SERVER`), or a plain Linux path. The list file lies beside the
// executable and holds one root per line, ended by CR LF, in the list's order;
// check marks are not stored, so every entry starts unchecked.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text_encoding.h"

namespace app {

inline constexpr std::string_view kRepositoryListFileName = "QvDatfix.txt";

// Raised when the list file exists but cannot be read, or cannot be written.
class RepositoryFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct RepositoryEntry {
  std::string root;
  bool checked = false;
};

class RepositoryList {
 public:
  static constexpr int kNoSelection = -1;

  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const RepositoryEntry& operator[](size_t index) const { return entries_[index]; }

  void Clear();
  void Append(std::string root);  // unchecked
  // Removes the entry; the selection is cleared.
  void Delete(size_t index);
  void SetChecked(size_t index, bool checked);

  // The highlighted entry (not the checked ones), or kNoSelection.
  int selected() const { return selected_; }
  void Select(int index);
  // The selected entry's root, or null.
  const std::string* SelectedRoot() const;

  // True when `root` names a listed root, ignoring letter case, '/' against
  // '\' and trailing separators.
  bool Contains(std::string_view root) const;

  std::vector<std::string> Roots() const;

  // Makes the list `roots`, in their order. An entry whose root was listed
  // before keeps its check mark (roots listed twice pair up in order) and
  // stays selected; a selected root that is gone leaves no selection.
  void Replace(const std::vector<std::string>& roots);

 private:
  std::vector<RepositoryEntry> entries_;
  int selected_ = kNoSelection;
};

// The list file beside the executable.
std::string RepositoryListPath();

// The roots in the file: lines ended by CR LF, LF or CR; empty lines are no
// roots and are skipped. The file may be UTF-8 (with or without a
// byte-order mark), UTF-16 with its mark, or Windows-1252
// (platform/text_encoding.h): roots of a Unicode file are UTF-8, those of a
// Windows-1252 file its bytes (the path map takes either). `form`, when
// given, says which form the file had. Throws RepositoryFileError when the
// file cannot be read.
std::vector<std::string> LoadRepositoryFile(std::string_view path, platform::TextForm* form = nullptr);
// Writes every root followed by CR LF to a new file beside `path` and renames
// it over `path`; the old list stays whole until the new one is complete.
// The file is written in `form` (a file read keeps the form it had), by
// default in the form its text needs: Windows-1252 (ASCII) unless a root is
// UTF-8. Throws RepositoryFileError on failure.
void SaveRepositoryFile(std::string_view path, const std::vector<std::string>& roots,
                        std::optional<platform::TextForm> form = std::nullopt);

// Changes the list file as one step between instances of the tool: under
// the list's lock (below) the file is read again, `change` is applied to
// the roots it holds now, and the result is written as SaveRepositoryFile
// writes. So a root another instance added or deleted since this one read
// the file is never lost; the file keeps its text form. While the file does not exist, `missing` stands
// for its roots (the list shown, which may hold the agent's root not yet
// saved). Returns the roots written. Throws RepositoryFileError when the
// file cannot be read or written, or when the lock stays held by another
// instance for `lock_wait_ms`: then nothing is written.
inline constexpr int kRepositoryLockWaitMs = 5000;
std::vector<std::string> UpdateRepositoryFile(std::string_view path, const std::vector<std::string>& missing,
                                              const std::function<void(std::vector<std::string>&)>& change,
                                              int lock_wait_ms = kRepositoryLockWaitMs);

// The list's lock: the file `path` + ".lck" beside it, held open for
// exclusive use (a flock(2) lock, which dies with its holder). It is a file
// of its own because the list file itself is replaced by renaming, and a
// lock on it would stay with the replaced copy. The lock file stays.
std::string RepositoryLockPath(std::string_view path);

// The agent's command path ("Cmd" registry value) to its repository root: the
// last character dropped, then the folder part of the rest (up to and
// including its last '\', '/' or ':') without a trailing separator.
// "\\SRV\Vh_Cmd$\" -> "\\SRV".
std::string RepositoryRootFromCmd(std::string_view cmd);

// root + "\Vh_Log$\" + "TolmData.dat" and the command share's counterpart.
std::string LogShareDir(std::string_view root);
std::string CmdShareDir(std::string_view root);
std::string LogShareDataFile(std::string_view root);

// True when the root's log share holds a data file (FileExists).
bool IsRepositoryRoot(std::string_view root);

}  // namespace app
