#include "platform/registry.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/file.h"
#include "platform/last_error.h"
#include "platform/text_encoding.h"
#include "platform/testing/temp_dir.h"

namespace platform {
namespace {

constexpr std::string_view kClient = "HKEY_LOCAL_MACHINE\\Software\\Vesperholm\\Client\\Cfg";

TEST(RegistryStore, MissingStoreKeyAndValueReadAsMissing) {
  testing::TempDir dir;
  RegistryStore store(dir / "sub/registry.reg");
  std::string text = "unchanged";
  EXPECT_EQ(store.Read(kClient, "Cmd", &text, nullptr), RegistryValueKind::kMissing);
  EXPECT_EQ(text, "unchanged");
  EXPECT_FALSE(store.KeyExists(kClient));
  ASSERT_TRUE(store.CreateKey(kClient));
  EXPECT_FALSE(store.KeyExists("\\software\\VESPERHOLM\\client\\cfg"));  // the root is part of the path
  EXPECT_TRUE(store.KeyExists("hkey_local_machine\\software\\VESPERHOLM\\client\\cfg\\"));
  EXPECT_EQ(store.Read(kClient, "Cmd", &text, nullptr), RegistryValueKind::kMissing);
}

TEST(RegistryStore, ValuesRoundTripThroughTheFileWithOddCharacters) {
  testing::TempDir dir;
  RegistryStore store(dir / "registry.reg");
  const std::string tricky = "\\\\SRV\\Vh_Cmd$\\ \"quoted\" line1\r\nline2 \xE9";
  ASSERT_TRUE(store.WriteString(kClient, "Cmd", tricky));
  ASSERT_TRUE(store.WriteInteger(kClient, "Interval", 0xFFFFFFFFu));
  ASSERT_TRUE(store.WriteString("HKEY_CURRENT_USER\\Other", "Cmd", "x"));

  RegistryStore reopened(dir / "registry.reg");
  std::string text;
  uint32_t number = 0;
  EXPECT_EQ(reopened.Read(kClient, "cmd", &text, &number), RegistryValueKind::kString);
  EXPECT_EQ(text, tricky);
  EXPECT_EQ(reopened.Read(kClient, "INTERVAL", &text, &number), RegistryValueKind::kInteger);
  EXPECT_EQ(number, 0xFFFFFFFFu);

  ASSERT_TRUE(reopened.WriteString(kClient, "Interval", "now text"));  // a value changes kind
  EXPECT_EQ(reopened.Read(kClient, "Interval", &text, nullptr), RegistryValueKind::kString);
  ASSERT_TRUE(reopened.DeleteValue(kClient, "CMD"));
  EXPECT_EQ(reopened.Read(kClient, "Cmd", &text, nullptr), RegistryValueKind::kMissing);
  EXPECT_EQ(reopened.Read("HKEY_CURRENT_USER\\Other", "Cmd", &text, nullptr), RegistryValueKind::kString);
}

TEST(RegistryStore, ReadsAHandWrittenExportAndSkipsJunk) {
  testing::TempDir dir;
  std::ofstream(dir / "r.reg") << "Windows Registry Editor Version 5.00\r\n\r\n"
                                  "; a comment\r\n"
                                  "[HKEY_LOCAL_MACHINE\\Software\\Vesperholm\\Client\\Cfg]\r\n"
                                  "\"Cmd\"=\"\\\\\\\\SRV\\\\Vh_Cmd$\\\\\"\r\n"
                                  "\"Broken\"=\"no end\r\n"
                                  "\"Bad\"=dword:zz\r\n"
                                  "\"N\"=dword:0000003c\r\n";
  RegistryStore store(dir / "r.reg");
  std::string text;
  uint32_t number = 0;
  EXPECT_EQ(store.Read(kClient, "Cmd", &text, nullptr), RegistryValueKind::kString);
  EXPECT_EQ(text, "\\\\SRV\\Vh_Cmd$\\");
  // There, but not readable: no value is taken for missing.
  EXPECT_EQ(store.Read(kClient, "Broken", &text, nullptr), RegistryValueKind::kOther);
  EXPECT_EQ(store.Read(kClient, "Bad", &text, &number), RegistryValueKind::kOther);
  EXPECT_EQ(store.Read(kClient, "N", nullptr, &number), RegistryValueKind::kInteger);
  EXPECT_EQ(number, 60u);
}

// The registry editor exports an expandable string as hex(2): the bytes of
// its UTF-16LE text up to a NUL unit, over lines ending in '\'. It is read
// as text (in the store's own text form); a value of any other kind, or a
// hex(2) list that is no list of UTF-16 units, is there but not read.
TEST(RegistryStore, ReadsExpandableStringsAndKeepsOtherKindsPresent) {
  struct Case {
    const char* what;
    std::string line;  // after "Cmd"=
    TextForm form;
    RegistryValueKind kind;
    std::string text;
  };
  // \\PRODSRV\Vh_Cmd$\ as the registry editor writes it, over two lines.
  const std::string prodsrv =
      "hex(2):5c,00,5c,00,50,00,52,00,4f,00,44,00,53,00,52,00,56,00,5c,00,56,00,68,\\\r\n"
      "  00,5f,00,43,00,6d,00,64,00,24,00,5c,00,00,00";
  const Case cases[] = {
      {"hex(2) over two lines", prodsrv, TextForm::kCp1252, RegistryValueKind::kString,
       "\\\\PRODSRV\\Vh_Cmd$\\"},
      {"hex(2) in a UTF-16 export", prodsrv, TextForm::kUtf16Le, RegistryValueKind::kString,
       "\\\\PRODSRV\\Vh_Cmd$\\"},
      {"hex(2) without its NUL", "hex(2):41,00,42,00", TextForm::kCp1252, RegistryValueKind::kString, "AB"},
      {"hex(2) text after the NUL", "hex(2):41,00,00,00,42,00", TextForm::kCp1252, RegistryValueKind::kString, "A"},
      {"hex(2) empty", "hex(2):", TextForm::kCp1252, RegistryValueKind::kString, ""},
      {"hex(2) e-acute, Windows-1252 store", "hex(2):e9,00,00,00", TextForm::kCp1252, RegistryValueKind::kString,
       "\xE9"},
      {"hex(2) e-acute, UTF-8 store", "hex(2):e9,00,00,00", TextForm::kUtf8Bom, RegistryValueKind::kString,
       "\xC3\xA9"},
      {"hex(2) Cyrillic, Windows-1252 store", "hex(2):1f,04,00,00", TextForm::kCp1252, RegistryValueKind::kString,
       "\xD0\x9F"},
      {"hex(2) odd byte count", "hex(2):41,00,42", TextForm::kCp1252, RegistryValueKind::kOther, ""},
      {"hex(2) not hex", "hex(2):4z,00", TextForm::kCp1252, RegistryValueKind::kOther, ""},
      {"hex(2) three digits", "hex(2):041,00", TextForm::kCp1252, RegistryValueKind::kOther, ""},
      {"binary", "hex:01,02,ff", TextForm::kCp1252, RegistryValueKind::kOther, ""},
      {"multi-string", "hex(7):41,00,00,00,00,00", TextForm::kCp1252, RegistryValueKind::kOther, ""},
      {"qword", "qword:0000000000000001", TextForm::kCp1252, RegistryValueKind::kOther, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    // A name holding '=' is read as the name it is.
    const std::string text = "Windows Registry Editor Version 5.00\r\n\r\n"
                             "[HKEY_LOCAL_MACHINE\\Software\\Vesperholm\\Client\\Cfg]\r\n"
                             "\"Cmd\"=" + c.line + "\r\n\"A=B\"=" + c.line + "\r\n\"After\"=\"kept\"\r\n";
    std::ofstream(dir / "r.reg", std::ios::binary) << EncodeText(text, c.form);
    RegistryStore store(dir / "r.reg");
    std::string value = "untouched";
    for (const char* name : {"Cmd", "A=B"}) {
      SCOPED_TRACE(name);
      value = "untouched";
      EXPECT_EQ(store.Read(kClient, name, &value, nullptr), c.kind);
      if (c.kind == RegistryValueKind::kString) { EXPECT_EQ(value, c.text); }
    }
    // The value's lines end where its list ends: the next value is read.
    EXPECT_EQ(store.Read(kClient, "After", &value, nullptr), RegistryValueKind::kString);
    EXPECT_EQ(value, "kept");
  }
}

// A write keeps the store's line ends, those of the lines it writes anew
// as well as those it keeps; an expandable string it does not replace stays
// as it stood, one it replaces becomes a quoted string.
TEST(RegistryStore, AWriteKeepsTheLineEndsAndTheExpandableStrings) {
  const std::string expandable = "\"Path\"=hex(2):41,00,\\\r\n  42,00,00,00\r\n";
  for (const std::string eol : {"\r\n", "\n"}) {
    SCOPED_TRACE(eol == "\n" ? "LF" : "CRLF");
    testing::TempDir dir;
    const std::string path = dir / "r.reg";
    std::string text = "Windows Registry Editor Version 5.00" + eol + eol +
                       "[HKEY_LOCAL_MACHINE\\Software\\Vesperholm\\Client\\Cfg]" + eol + expandable +
                       "\"Cmd\"=hex(2):41,00,00,00" + eol;
    std::ofstream(path, std::ios::binary) << text;
    RegistryStore store(path);
    ASSERT_TRUE(store.WriteString(kClient, "Cmd", "new"));
    ASSERT_TRUE(store.WriteInteger("HKEY_LOCAL_MACHINE\\Software\\Other", "N", 1));
    std::stringstream read;
    read << std::ifstream(path, std::ios::binary).rdbuf();
    const std::string written = read.str();
    EXPECT_NE(written.find(expandable), std::string::npos) << written;
    EXPECT_NE(written.find("\"Cmd\"=\"new\"" + eol), std::string::npos) << written;
    EXPECT_NE(written.find("[HKEY_LOCAL_MACHINE\\Software\\Other]" + eol + "\"N\"=dword:00000001" + eol),
              std::string::npos)
        << written;
    // Every line but those kept ends as the file's first line does.
    std::string without_kept = written;
    without_kept.erase(without_kept.find(expandable), expandable.size());
    const size_t crlf = std::count(without_kept.begin(), without_kept.end(), '\r');
    const size_t lf = std::count(without_kept.begin(), without_kept.end(), '\n');
    EXPECT_EQ(crlf, eol == "\n" ? 0u : lf) << written;
    std::string value;
    EXPECT_EQ(store.Read(kClient, "Path", &value, nullptr), RegistryValueKind::kString);
    EXPECT_EQ(value, "AB");
  }
}

// The forms a user's store may come in: the registry editor's UTF-16 export
// (with its byte-order mark), UTF-8 with or without a mark, and
// Windows-1252. Each is read, and a write keeps the file in its form.
TEST(RegistryStore, ReadsEveryTextFormAndWritesEachBackAsItCame) {
  const std::string export_text =
      "Windows Registry Editor Version 5.00\r\n\r\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Vesperholm\\Client\\Cfg]\r\n"
      "\"Cmd\"=\"\\\\\\\\SRV\xC3\xA9\\\\Vh_Cmd$\\\\\"\r\n";  // \\SRVé\Vh_Cmd$\ in UTF-8
  const std::string utf8_value = "\\\\SRV\xC3\xA9\\Vh_Cmd$\\";
  struct Case {
    const char* what;
    TextForm form;
    std::string value;  // as read
  };
  const Case cases[] = {
      {"UTF-16 LE with its mark", TextForm::kUtf16Le, utf8_value},
      {"UTF-16 BE with its mark", TextForm::kUtf16Be, utf8_value},
      {"UTF-8 with a mark", TextForm::kUtf8Bom, utf8_value},
      {"UTF-8 without a mark", TextForm::kUtf8, utf8_value},
      {"Windows-1252", TextForm::kCp1252, "\\\\SRV\xE9\\Vh_Cmd$\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    const std::string path = dir / "registry.reg";
    const std::string bytes = EncodeText(export_text, c.form);
    std::ofstream(path, std::ios::binary) << bytes;
    RegistryStore store(path);
    std::string text;
    ASSERT_EQ(store.Read(kClient, "Cmd", &text, nullptr), RegistryValueKind::kString);
    EXPECT_EQ(text, c.value);
    ASSERT_TRUE(store.WriteString(kClient, "Other", "x"));
    std::ifstream in(path, std::ios::binary);
    const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(DetectTextForm(written), c.form);
    EXPECT_EQ(store.Read(kClient, "Cmd", &text, nullptr), RegistryValueKind::kString);
    EXPECT_EQ(text, c.value);
    EXPECT_EQ(store.Read(kClient, "Other", &text, nullptr), RegistryValueKind::kString);
    EXPECT_EQ(text, "x");
  }
}

// A value in letters Windows-1252 lacks, written to a store of that form
// (one that held only ASCII, or accented Latin letters), is kept whole: the
// store goes to UTF-8, and what it held before reads as it did.
TEST(RegistryStore, AValueTheCodePageLacksIsKeptWhole) {
  const std::string cyrillic = "\xD0\xA1\xD0\xB5\xD1\x80\xD0\xB2";  // Серв
  const std::string before[] = {"SRV", "SRV\xE9"};  // SRV, SRVé in Windows-1252
  for (const std::string& old : before) {
    SCOPED_TRACE(old);
    testing::TempDir dir;
    const std::string path = dir / "registry.reg";
    std::ofstream(path, std::ios::binary) << "Windows Registry Editor Version 5.00\r\n\r\n"
                                          << "[HKEY_LOCAL_MACHINE\\Software\\Vesperholm\\Client\\Cfg]\r\n"
                                          << "\"Cmd\"=\"" << old << "\"\r\n";
    RegistryStore store(path);
    std::string was;
    ASSERT_EQ(store.Read(kClient, "Cmd", &was, nullptr), RegistryValueKind::kString);
    ASSERT_TRUE(store.WriteString(kClient, "Other", cyrillic));
    std::string text;
    ASSERT_EQ(store.Read(kClient, "Other", &text, nullptr), RegistryValueKind::kString);
    EXPECT_EQ(text, cyrillic);
    ASSERT_EQ(store.Read(kClient, "Cmd", &text, nullptr), RegistryValueKind::kString);
    EXPECT_EQ(AsUtf8(text), AsUtf8(was));
  }
}

// A write rewrites the whole store: what this store cannot read (other kinds
// of value, comments) is written back as it stood, and only the value named
// is changed.
TEST(RegistryStore, AWriteKeepsWhatTheStoreDoesNotRead) {
  testing::TempDir dir;
  const std::string path = dir / "r.reg";
  const std::string kept[] = {
      "; site settings",
      "\"Binary\"=hex:01,02,ff",
      "\"Paths\"=hex(7):41,00,\\\n  00,00",  // a value over two lines
      "\"Big\"=qword:0000000000000001",
  };
  std::ofstream(path) << "Windows Registry Editor Version 5.00\r\n\r\n" << kept[0] << "\r\n"
                      << "[HKEY_LOCAL_MACHINE\\Software\\Vesperholm\\Client\\Cfg]\r\n"
                      << kept[1] << "\r\n\"Cmd\"=\"old\"\r\n" << kept[2] << "\r\n" << kept[3] << "\r\n";
  auto contents = [&] {
    std::stringstream text;
    text << std::ifstream(path).rdbuf();
    return text.str();
  };
  RegistryStore store(path);
  ASSERT_TRUE(store.WriteString(kClient, "Cmd", "new"));
  ASSERT_TRUE(store.WriteInteger(kClient, "Big", 7));  // a value of another kind is replaced by name
  const std::string written = contents();
  for (size_t i = 0; i < 3; ++i) EXPECT_NE(written.find(kept[i]), std::string::npos) << kept[i];
  EXPECT_EQ(written.find("qword"), std::string::npos);
  EXPECT_LT(written.find(kept[1]), written.find("\"Cmd\"=\"new\""));  // in its place

  std::string value;
  uint32_t number = 0;
  EXPECT_EQ(store.Read(kClient, "Binary", &value, &number), RegistryValueKind::kOther);
  EXPECT_EQ(store.Read(kClient, "Cmd", &value, nullptr), RegistryValueKind::kString);
  EXPECT_EQ(value, "new");
  EXPECT_EQ(store.Read(kClient, "Big", nullptr, &number), RegistryValueKind::kInteger);
  EXPECT_EQ(number, 7u);
  ASSERT_TRUE(store.DeleteValue(kClient, "binary"));
  EXPECT_EQ(contents().find(kept[1]), std::string::npos);
}

std::string Contents(const std::string& path) {
  std::stringstream text;
  text << std::ifstream(path, std::ios::binary).rdbuf();
  return text.str();
}

// The default file system with one step of a store write made to fail.
enum class Fault { kOpen, kWrite, kShortWrite, kFlush, kMove, kSyncFolder };

class FaultyFileSystem : public FileSystemWrapper {
 public:
  explicit FaultyFileSystem(Fault fault) : FileSystemWrapper(FileSystem::Posix()), fault_(fault) {
    previous_ = SetDefault(this);
  }
  ~FaultyFileSystem() override { SetDefault(previous_); }

  std::unique_ptr<File> Open(std::string_view path, const FileOpenOptions& options) override {
    if (fault_ == Fault::kOpen) return Fail<std::unique_ptr<File>>(ENOSPC, nullptr);
    std::unique_ptr<File> file = FileSystemWrapper::Open(path, options);
    return file ? std::make_unique<FaultyFile>(std::move(file), fault_) : nullptr;
  }
  bool MoveOver(std::string_view from, std::string_view to) override {
    return fault_ == Fault::kMove ? Fail(EXDEV, false) : FileSystemWrapper::MoveOver(from, to);
  }
  bool SyncFolder(std::string_view folder) override {
    return fault_ == Fault::kSyncFolder ? Fail(EIO, false) : FileSystemWrapper::SyncFolder(folder);
  }

 private:
  template <typename T>
  static T Fail(int error, T result) {
    SetLastError(error);
    return result;
  }
  struct FaultyFile : FileWrapper {
    FaultyFile(std::unique_ptr<File> target, Fault fault) : FileWrapper(std::move(target)), fault(fault) {}
    int64_t WriteAt(int64_t offset, const void* buffer, int64_t count) override {
      if (fault == Fault::kWrite) return Fail(EIO, int64_t{-1});
      if (fault == Fault::kShortWrite) {  // half of it reaches the disk
        int64_t half = FileWrapper::WriteAt(offset, buffer, count / 2);
        return half < 0 ? half : Fail(ENOSPC, half);
      }
      return FileWrapper::WriteAt(offset, buffer, count);
    }
    bool Flush() override { return fault == Fault::kFlush ? Fail(EIO, false) : FileWrapper::Flush(); }
    Fault fault;
  };

  Fault fault_;
  FileSystem* previous_ = nullptr;
};

// A write that fails at any step reports it and leaves the store as it was,
// byte for byte, with nothing beside it; only a failed folder sync comes
// after the move, so the store then holds the new value, whole.
TEST(RegistryStore, AFailedWriteLeavesTheStoreWhole) {
  struct Case {
    const char* name;
    Fault fault;
    int error;
  } cases[] = {
      {"open", Fault::kOpen, ENOSPC},   {"write", Fault::kWrite, EIO},
      {"short write", Fault::kShortWrite, ENOSPC}, {"flush", Fault::kFlush, EIO},
      {"move", Fault::kMove, EXDEV},    {"folder sync", Fault::kSyncFolder, EIO},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const std::string path = dir / "registry.reg";
    RegistryStore store(path);
    ASSERT_TRUE(store.WriteString(kClient, "Cmd", "old"));
    ASSERT_TRUE(store.WriteInteger(kClient, "Interval", 60));
    const std::string before = Contents(path);
    {
      FaultyFileSystem faulty(c.fault);
      SetLastError(0);
      EXPECT_FALSE(store.WriteString(kClient, "Cmd", "new"));
      EXPECT_EQ(LastError(), c.error);
    }
    std::string text;
    uint32_t number = 0;
    EXPECT_EQ(store.Read(kClient, "Cmd", &text, nullptr), RegistryValueKind::kString);
    EXPECT_EQ(text, c.fault == Fault::kSyncFolder ? "new" : "old");
    EXPECT_EQ(store.Read(kClient, "Interval", nullptr, &number), RegistryValueKind::kInteger);
    EXPECT_EQ(number, 60u);
    if (c.fault != Fault::kSyncFolder) {
      EXPECT_EQ(Contents(path), before);
    }
    EXPECT_FALSE(std::filesystem::exists(path + ".new"));
    ASSERT_TRUE(store.WriteString(kClient, "Cmd", "again"));  // nothing stands in the way afterwards
    EXPECT_EQ(store.Read(kClient, "Cmd", &text, nullptr), RegistryValueKind::kString);
    EXPECT_EQ(text, "again");
  }
}

TEST(RegistryStore, ConcurrentWritersFromSeveralProcessesLoseNothing) {
  testing::TempDir dir;
  const std::string path = dir / "registry.reg";
  constexpr int kProcesses = 4, kValues = 25;
  for (int p = 0; p < kProcesses; ++p) {
    if (fork() == 0) {
      RegistryStore store(path);
      bool ok = true;
      for (int i = 0; i < kValues; ++i)
        ok = store.WriteInteger(kClient, "v" + std::to_string(p) + "_" + std::to_string(i), i) && ok;
      _exit(ok ? 0 : 1);
    }
  }
  for (int p = 0; p < kProcesses; ++p) {
    int status = 0;
    wait(&status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  RegistryStore store(path);
  for (int p = 0; p < kProcesses; ++p)
    for (int i = 0; i < kValues; ++i) {
      uint32_t n = 999;
      EXPECT_EQ(store.Read(kClient, "v" + std::to_string(p) + "_" + std::to_string(i), nullptr, &n),
                RegistryValueKind::kInteger);
      EXPECT_EQ(n, static_cast<uint32_t>(i));
    }
}

}  // namespace
}  // namespace platform
