#include "platform/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <memory>
#include <vector>

#include "platform/file.h"
#include "platform/last_error.h"
#include "platform/string_helpers.h"
#include "platform/text_encoding.h"

namespace platform {

namespace {

// A value line. With kind kMissing a line this store does not read (a
// comment, a line before the first key); with kind kOther a named value of
// a kind this store cannot read (binary, multi-string, a malformed string).
// Both, and a value read from the `hex(2)` form, keep their lines verbatim
// in `kept`, line ends included, so that a rewrite of the store writes them
// back in their place as they stood; a value that is written drops them.
struct Value {
  std::string name;
  RegistryValueKind kind = RegistryValueKind::kString;
  std::string text;
  uint32_t number = 0;
  bool named = true;
  bool continues = false;  // a `hex` value whose last line so far ends in '\'
  std::string kept;
  size_t value_at = 0;  // where the value after '=' starts in `kept`
};

struct Key {
  std::string path;
  std::vector<Value> values;
  bool preamble = false;  // the kept lines before the first key line
};

constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00";
constexpr std::string_view kExpandStringPrefix = "hex(2):";

struct Store {
  std::vector<Key> keys;
  std::string line_end = "\n";  // of the file's first line: a rewrite keeps it
};

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  return true;
}

std::string_view NormalKey(std::string_view key) {
  while (!key.empty() && key.front() == '\\') key.remove_prefix(1);
  while (!key.empty() && key.back() == '\\') key.remove_suffix(1);
  return key;
}

// Reads a quoted string starting at text[*pos] == '"'; advances past the
// closing quote. False when it is not terminated.
bool ParseQuoted(std::string_view text, size_t* pos, std::string* out) {
  out->clear();
  for (size_t i = *pos + 1; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\\' && i + 1 < text.size()) {
      char e = text[++i];
      out->push_back(e == 'n' ? '\n' : e == 'r' ? '\r' : e);
    } else if (c == '"') {
      *pos = i + 1;
      return true;
    } else {
      out->push_back(c);
    }
  }
  return false;
}

std::string Quote(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\n' || c == '\r') {
      out += c == '\n' ? "\\n" : "\\r";  // keeps one value on one line
      continue;
    }
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = AsciiLower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The registry editor's form of an expandable string: the bytes of its
// UTF-16LE text, NUL-terminated, as comma-separated hex pairs, over lines
// that end in '\' when it goes on. `listed` is what follows "hex(2):", the
// continuation lines included. The text is UTF-8 (Windows-1252 when
// `cp1252` and every character is in the code page); false when the list
// is no list of bytes of whole UTF-16 units.
bool DecodeExpandString(std::string_view listed, bool cp1252, std::string* out) {
  std::string bytes;
  int digits = 0;
  int byte = 0;
  for (size_t i = 0; i < listed.size(); ++i) {
    const char c = listed[i];
    if (c == ',') {
      if (digits != 2) return false;
      bytes.push_back(static_cast<char>(byte));
      digits = byte = 0;
    } else if (c == '\\' || c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      if (digits != 0 && digits != 2) return false;
    } else {
      const int d = HexDigit(c);
      if (d < 0 || digits == 2) return false;
      byte = byte << 4 | d;
      ++digits;
    }
  }
  if (digits == 2) {
    bytes.push_back(static_cast<char>(byte));
  } else if (digits != 0) {
    return false;
  }
  if (bytes.size() % 2 != 0) return false;
  // The text ends at its first NUL unit.
  for (size_t k = 0; k + 1 < bytes.size(); k += 2) {
    if (bytes[k] == '\0' && bytes[k + 1] == '\0') {
      bytes.resize(k);
      break;
    }
  }
  std::string text = Utf16LeToUtf8(bytes);
  if (cp1252) {
    std::string narrow = Utf8ToCp1252(text);
    if (Cp1252ToUtf8(narrow) == text) text = std::move(narrow);
  }
  *out = std::move(text);
  return true;
}

// A value line with its name read: the value after '='.
void ReadValue(std::string_view rest, Value* value) {
  if (!rest.empty() && rest.front() == '"') {
    size_t p = 0;
    std::string text;
    if (ParseQuoted(rest, &p, &text)) {
      value->kind = RegistryValueKind::kString;
      value->text = std::move(text);
      return;
    }
  } else if (rest.substr(0, 6) == "dword:") {
    std::string digits(rest.substr(6));
    char* stop = nullptr;
    unsigned long n = std::strtoul(digits.c_str(), &stop, 16);
    if (!digits.empty() && *stop == '\0' && n <= 0xFFFFFFFFul) {
      value->kind = RegistryValueKind::kInteger;
      value->number = static_cast<uint32_t>(n);
      return;
    }
  }
  value->kind = RegistryValueKind::kOther;
}

// Reads the kept lines of a `hex(2)` value once all its lines are in.
void FinishExpandString(Value* value, bool cp1252) {
  if (value->kind != RegistryValueKind::kOther) return;
  std::string_view rest = std::string_view(value->kept).substr(value->value_at);
  if (!rest.starts_with(kExpandStringPrefix)) return;
  std::string text;
  if (DecodeExpandString(rest.substr(kExpandStringPrefix.size()), cp1252, &text)) {
    value->kind = RegistryValueKind::kString;
    value->text = std::move(text);
  }
}

// `cp1252`: the file's texts are Windows-1252 (not decoded from Unicode).
Store Parse(std::string_view text, bool cp1252) {
  Store store;
  const size_t first_end = text.find('\n');
  if (first_end != std::string_view::npos && first_end > 0 && text[first_end - 1] == '\r') store.line_end = "\r\n";
  std::vector<Key>& keys = store.keys;
  Value* open_hex = nullptr;  // a kept value whose lines go on
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view raw = text.substr(start, std::min(end + 1, text.size()) - start);
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // A long `hex` value goes on over lines that end in '\': they are kept
    // with the value they continue.
    if (open_hex != nullptr) {
      open_hex->kept += raw;
      open_hex->continues = !line.empty() && line.back() == '\\';
      if (!open_hex->continues) {
        FinishExpandString(open_hex, cp1252);
        open_hex = nullptr;
      }
      continue;
    }
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      keys.push_back(Key{std::string(NormalKey(line.substr(1, line.size() - 2))), {}});
      continue;
    }
    if (line.empty()) continue;
    if (keys.empty()) {
      if (line == kHeader) continue;  // Format writes it afresh
      keys.push_back(Key{std::string(), {}, true});
    }
    std::vector<Value>& values = keys.back().values;
    Value value;
    size_t pos = 0;
    if (line.front() != '"' || !ParseQuoted(line, &pos, &value.name) || pos >= line.size() ||
        line[pos] != '=') {
      value.named = false;
      value.name.clear();
      value.kind = RegistryValueKind::kMissing;
      value.kept = std::string(raw);
      values.push_back(std::move(value));
      continue;
    }
    const std::string_view rest = line.substr(pos + 1);
    ReadValue(rest, &value);
    if (value.kind == RegistryValueKind::kOther) {
      value.kept = std::string(raw);
      value.value_at = pos + 1;
      value.continues = rest.starts_with("hex") && line.back() == '\\';
    }
    values.push_back(std::move(value));
    if (values.back().continues) {
      open_hex = &values.back();
    } else {
      FinishExpandString(&values.back(), cp1252);
    }
  }
  return store;
}

std::string Format(const Store& store) {
  const std::string& eol = store.line_end;
  std::string out = std::string(kHeader) + eol;
  for (const Key& key : store.keys) {
    out += key.preamble ? eol : eol + "[" + key.path + "]" + eol;
    for (const Value& v : key.values) {
      if (!v.kept.empty()) {
        out += v.kept;
        if (v.kept.back() != '\n') out += eol;
        continue;
      }
      out += Quote(v.name) + "=";
      if (v.kind == RegistryValueKind::kString) {
        out += Quote(v.text);
      } else {
        char hex[16];
        std::snprintf(hex, sizeof hex, "dword:%08x", v.number);
        out += hex;
      }
      out += eol;
    }
  }
  return out;
}

bool ReadWhole(int fd, std::string* out) {
  out->clear();
  char buffer[8192];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    out->append(buffer, static_cast<size_t>(n));
  }
}

// Reads and parses the store; `form` (when given) says how its bytes were
// encoded (text_encoding.h), so a rewrite keeps that form.
bool LoadStore(const std::string& path, Store* store, TextForm* form = nullptr) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(false);
  std::string text;
  bool ok = ReadWhole(fd, &text);
  int saved = errno;
  close(fd);
  if (!ok) {
    SetLastError(saved);
    return false;
  }
  TextForm read_form = TextForm::kCp1252;
  const std::string decoded = DecodeText(text, &read_form);
  if (form != nullptr) *form = read_form;
  *store = Parse(decoded, read_form == TextForm::kCp1252);
  return true;
}

Key* FindKey(Store& store, std::string_view key) {
  for (Key& k : store.keys)
    if (!k.preamble && SameName(k.path, key)) return &k;
  return nullptr;
}

bool MakeParents(const std::string& path) {
  for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    std::string dir = path.substr(0, slash);
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return Fail(false);
  }
  return true;
}

// Writes `text` beside the store as "<store>.new", flushes it and replaces
// the store with it through the default file system (so a test's faults
// reach every step). Any failure removes the new file and leaves the store
// as it was, except a failed folder sync after the move: the store then
// holds the new text, complete, and the failure is still reported.
bool WriteBeside(const std::string& path, std::string_view text) {
  FileSystem* fs = FileSystem::Default();
  const std::string temp = path + ".new";
  FileOpenOptions options;
  options.access = FileAccess::kReadWrite;
  options.share = FileShare::kExclusive;
  options.creation = FileCreation::kCreateAlways;  // a stale one from a crash is emptied
  std::unique_ptr<File> file = fs->Open(temp, options);
  if (!file) return false;
  const auto size = static_cast<int64_t>(text.size());
  const bool written = file->WriteAt(0, text.data(), size) == size && file->Flush();
  file.reset();
  if (written && fs->Replace(temp, path)) return true;
  const int error = LastError();
  fs->Delete(temp);  // gone already when only the folder sync failed
  SetLastError(error);
  return false;
}

// Runs `change` on the store under an exclusive lock on "<store>.lock", then
// writes the result beside the store and moves it into place.
template <typename Change>
bool Update(const std::string& path, Change change) {
  if (!MakeParents(path)) return false;
  std::string lock_path = path + ".lock";
  int lock = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lock < 0) return Fail(false);
  while (flock(lock, LOCK_EX) != 0) {
    if (errno != EINTR) {
      int saved = errno;
      close(lock);
      SetLastError(saved);
      return false;
    }
  }
  Store store;
  TextForm form = TextForm::kCp1252;
  bool found = LoadStore(path, &store, &form);
  bool ok = found || LastError() == ENOENT;
  if (ok) {
    change(store);
    const std::string text = Format(store);
    // A new store takes the form of its text; an existing one keeps its own.
    ok = WriteBeside(path, EncodeText(text, found ? form : DetectTextForm(text)));
  }
  close(lock);  // releases the flock
  return ok;
}

}  // namespace

std::string RegistryStore::DefaultPath() {
  const char* env = std::getenv("QVDATFIX_REGISTRY");
  if (env && *env) return env;
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : "/tmp") + "/.config/qvdatfix/registry.reg";
}

RegistryStore::RegistryStore() : path_(DefaultPath()) {}
RegistryStore::RegistryStore(std::string file_path) : path_(std::move(file_path)) {}

bool RegistryStore::KeyExists(std::string_view key) const {
  Store store;
  return LoadStore(path_, &store) && FindKey(store, NormalKey(key)) != nullptr;
}

bool RegistryStore::CreateKey(std::string_view key) {
  key = NormalKey(key);
  if (KeyExists(key)) return true;
  return Update(path_, [&](Store& store) {
    if (!FindKey(store, key)) store.keys.push_back(Key{std::string(key), {}});
  });
}

RegistryValueKind RegistryStore::Read(std::string_view key, std::string_view name, std::string* text,
                                      uint32_t* number) const {
  Store store;
  if (!LoadStore(path_, &store)) return RegistryValueKind::kMissing;
  Key* k = FindKey(store, NormalKey(key));
  if (!k) return RegistryValueKind::kMissing;
  for (const Value& v : k->values) {
    if (!v.named || v.kind == RegistryValueKind::kMissing || !SameName(v.name, name)) continue;
    if (v.kind == RegistryValueKind::kString && text) *text = v.text;
    if (v.kind == RegistryValueKind::kInteger && number) *number = v.number;
    return v.kind;
  }
  return RegistryValueKind::kMissing;
}

namespace {
template <typename Set>
bool SetValue(const std::string& path, std::string_view key, std::string_view name, Set set) {
  key = NormalKey(key);
  return Update(path, [&](Store& store) {
    Key* k = FindKey(store, key);
    if (!k) {
      store.keys.push_back(Key{std::string(key), {}});
      k = &store.keys.back();
    }
    for (Value& v : k->values) {
      if (v.named && SameName(v.name, name)) {
        v.kept.clear();  // written in the store's own form from now on
        v.continues = false;
        set(v);
        return;
      }
    }
    Value added;
    added.name = std::string(name);
    set(added);
    k->values.push_back(std::move(added));
  });
}
}  // namespace

bool RegistryStore::WriteString(std::string_view key, std::string_view name, std::string_view value) {
  return SetValue(path_, key, name, [&](Value& v) {
    v.kind = RegistryValueKind::kString;
    v.text = std::string(value);
  });
}

bool RegistryStore::WriteInteger(std::string_view key, std::string_view name, uint32_t value) {
  return SetValue(path_, key, name, [&](Value& v) {
    v.kind = RegistryValueKind::kInteger;
    v.number = value;
  });
}

bool RegistryStore::DeleteValue(std::string_view key, std::string_view name) {
  key = NormalKey(key);
  return Update(path_, [&](Store& store) {
    if (Key* k = FindKey(store, key)) {
      std::erase_if(k->values, [&](const Value& v) { return v.named && SameName(v.name, name); });
    }
  });
}

}  // namespace platform
