// A small file-backed stand-in for the Windows registry.
//
// The store is one text file in the format of a Windows ".reg" export:
//
//   [HKEY_LOCAL_MACHINE\Software\Vesperholm\Client\Cfg]
//   "Cmd"="\\\\SRV\\Vh_Cmd$\\"
//   "Interval"=dword:0000003c
//
// A key line names the full key path, root included; value lines follow it.
// String values escape `\` and `"` with a backslash, CR and LF as `\r` and
// `\n`. Key paths and value names compare case-insensitively (ASCII); a
// leading `\` of a key path is ignored. An expandable string in the registry
// editor's form `hex(2):` (the bytes of its UTF-16LE text up to a NUL unit,
// as hex pairs, over lines ending in '\') is read as a string. Values of
// other kinds (`hex:`, `hex(7):`, `qword:`, a string without its closing
// quote) are present but not read (kOther); they, comments and the other
// lines a store may hold are written back as they stood by a write that
// does not replace them, and a write keeps the file's line ends (those of
// its first line).
//
// The file may be Windows-1252, UTF-8 (with or without a byte-order mark)
// or UTF-16 with its mark (the form Windows' registry editor exports, see
// text_encoding.h). Texts read from a Unicode file are UTF-8; a write keeps
// the file's form (a new file takes the form of its text).
//
// Every call reads the file afresh, so values written by another process are
// seen. A write rewrites the whole file beside itself ("<store>.new") and
// replaces the store with it through the default FileSystem (Replace: move,
// then folder sync), under an exclusive lock on the store, so concurrent
// writers never lose each other's values and a crash never leaves a
// half-written store. A write that fails at any step says so and leaves the
// store as it was; only when the folder sync after the move fails does the
// store already hold the new text. Like any replaced file, a store whose
// mode bits say read-only is not replaced (EACCES).
//
// The file is named by QVDATFIX_REGISTRY, by default
// $HOME/.config/qvdatfix/registry.reg.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

inline constexpr std::string_view kLocalMachine = "HKEY_LOCAL_MACHINE";
inline constexpr std::string_view kCurrentUser = "HKEY_CURRENT_USER";

// kOther: a value of a kind this store cannot read; it is there all the same.
enum class RegistryValueKind { kMissing, kString, kInteger, kOther };

class RegistryStore {
 public:
  // The store named by the environment.
  RegistryStore();
  explicit RegistryStore(std::string file_path);

  static std::string DefaultPath();
  const std::string& path() const { return path_; }

  bool KeyExists(std::string_view key) const;
  // Creates the key (and the store file) when missing.
  bool CreateKey(std::string_view key);

  // The kind of the value; with kString `*text` holds it, with kInteger
  // `*number`. Either pointer may be null. kMissing also when the store or the
  // key does not exist or cannot be read.
  RegistryValueKind Read(std::string_view key, std::string_view name, std::string* text,
                         uint32_t* number) const;

  // Write a value, creating the key when missing. False when the store cannot
  // be written (the last error says why).
  bool WriteString(std::string_view key, std::string_view name, std::string_view value);
  bool WriteInteger(std::string_view key, std::string_view name, uint32_t value);
  bool DeleteValue(std::string_view key, std::string_view name);

 private:
  std::string path_;
};

}  // namespace platform
