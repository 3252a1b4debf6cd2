#include "platform/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/file.h"
#include "platform/last_error.h"
#include "platform/string_helpers.h"
#include "platform/text_encoding.h"

namespace platform {

namespace {

// A value line, or with kind kMissing a line this store does not read (a
// value of another kind, a comment), kept verbatim in `text` so that a
// rewrite of the store writes it back in its place. Such a line names a
// value when it starts with a quoted name and '='.
struct Value {
  std::string name;
  RegistryValueKind kind = RegistryValueKind::kString;
  std::string text;
  uint32_t number = 0;
  bool named = true;
  bool continues = false;  // a kept `hex` value whose line ends in '\'
};

struct Key {
  std::string path;
  std::vector<Value> values;
  bool preamble = false;  // the kept lines before the first key line
};

constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00";

using Store = std::vector<Key>;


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

Store Parse(std::string_view text) {
  Store store;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      store.push_back(Key{std::string(NormalKey(line.substr(1, line.size() - 2))), {}});
      continue;
    }
    if (line.empty()) continue;
    if (store.empty()) {
      if (line == kHeader) continue;  // Format writes it afresh
      store.push_back(Key{std::string(), {}, true});
    }
    std::vector<Value>& values = store.back().values;
    // A long `hex` value goes on over lines that end in '\': they are kept
    // with the value they continue.
    if (!values.empty() && values.back().continues) {
      values.back().text += '\n';
      values.back().text += line;
      values.back().continues = line.back() == '\\';
      continue;
    }
    Value value;
    size_t pos = 0;
    if (line.front() != '"' || !ParseQuoted(line, &pos, &value.name) || pos >= line.size() ||
        line[pos] != '=') {
      value.named = false;
      value.name.clear();
    } else {
      std::string_view rest = line.substr(pos + 1);
      value.continues = rest.starts_with("hex") && line.back() == '\\';
      if (!rest.empty() && rest.front() == '"') {
        size_t p = 0;
        if (ParseQuoted(rest, &p, &value.text)) {
          values.push_back(std::move(value));
          continue;
        }
      } else if (rest.substr(0, 6) == "dword:") {
        std::string digits(rest.substr(6));
        char* stop = nullptr;
        unsigned long n = std::strtoul(digits.c_str(), &stop, 16);
        if (!digits.empty() && *stop == '\0' && n <= 0xFFFFFFFFul) {
          value.kind = RegistryValueKind::kInteger;
          value.number = static_cast<uint32_t>(n);
          values.push_back(std::move(value));
          continue;
        }
      }
    }
    value.kind = RegistryValueKind::kMissing;
    value.text = std::string(line);
    values.push_back(std::move(value));
  }
  return store;
}

std::string Format(const Store& store) {
  std::string out = std::string(kHeader) + "\n";
  for (const Key& key : store) {
    out += key.preamble ? "\n" : "\n[" + key.path + "]\n";
    for (const Value& v : key.values) {
      if (v.kind == RegistryValueKind::kMissing) {
        out += v.text + "\n";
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
      out += "\n";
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
  *store = Parse(DecodeText(text, form));
  return true;
}

Key* FindKey(Store& store, std::string_view key) {
  for (Key& k : store)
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
    if (!FindKey(store, key)) store.push_back(Key{std::string(key), {}});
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
      store.push_back(Key{std::string(key), {}});
      k = &store.back();
    }
    for (Value& v : k->values) {
      if (v.named && SameName(v.name, name)) {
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
