/*
 * Builds the data of a demo run in memory and then writes it out. Fixed record tables, chosen by
 * repository and share, are turned into byte images of kRecordSize each, joined in table order and
 * padded with a partial record where one is called for. WriteDemoSetup drives this: it checks the
 * registry store first, then writes the data files, the repository list and finally the Cmd value.
 * Failures surface as std::runtime_error, and what was written before one stays on disk.
 */
#include "app/window/demo_setup.h"

#include <cstring>
#include <stdexcept>

#include "app/agent_record.h"
#include "app/cfg_registry.h"
#include "app/repository_list.h"
#include "app/shared_tolm.h"
#include "platform/file.h"
#include "platform/path_map.h"

namespace app::window {

namespace {

// Major takes the top byte, minor the next and build the low 16 bits, so Version(4, 2, 100) is
// 0x04020064. Nothing is masked: a minor above 255 or a build above 65535 would spill into the
// part above it.
constexpr uint32_t Version(uint32_t major, uint32_t minor, uint32_t build) {
  return major << 24 | minor << 16 | build;
}

constexpr uint32_t kV42 = Version(4, 2, 100);
constexpr DemoRecord kEmpty{};

// Where the agent's own data starts to show its inventory text.
constexpr size_t kInventoryOffset = 300;

// The system's error text is read in here, so call this directly after the step that failed,
// before another call can replace that text.
[[noreturn]] void Fail(std::string_view what, std::string_view path) {
  throw std::runtime_error(std::string(what) + " " + std::string(path) + ": " + LastErrorText());
}

// Creates every missing folder of a local path.
void MakeFolders(const std::string& local) {
  platform::FileSystem* fs = platform::FileSystem::Default();
  // The search starts at 1 so that a leading slash does not yield an empty folder name. "/a/b"
  // gives "/a", then "/a/b": with no slash left, substr takes the whole path and the loop ends.
  for (size_t slash = local.find('/', 1);; slash = local.find('/', slash + 1)) {
    const std::string folder = local.substr(0, slash);
    platform::FileInfo info;
    if (!fs->Stat(folder, &info) && !fs->CreateDirectory(folder)) Fail("Cannot create the folder", folder);
    if (slash == std::string::npos) break;
  }
}

// Stores a length byte followed by the text, without a terminator. The text is not cut to its
// field: "WORKSTATION-ENGINEERING-42" gets the length 26 and all its bytes. The caller must keep
// the text within 255 bytes and inside the buffer.
void PutText(std::vector<uint8_t>& bytes, int32_t offset, std::string_view text) {
  bytes[static_cast<size_t>(offset)] = static_cast<uint8_t>(text.size());
  std::memcpy(bytes.data() + offset + 1, text.data(), text.size());
}

}  // namespace

std::vector<DemoRecord> DemoRecords(int repository, bool log_share) {
  if (repository == 0 && log_share) {
    return {
        {"ACCT-PC01", "jsmith", "10.1.0.11", kV42},
        {"SALES-PC07", "", "10.1.0.27", kV42},  // no user
        kEmpty,
        {"HR-LAPTOP03", "kjones", "10.1.0.33", Version(3, 9, 412)},
        {"WORKSTATION-ENGINEERING-42", "pwhite", "10.1.0.42", Version(4, 1, 77)},  // name too long
        {"RECEPTION", "front.desk", "10.1.0.50", kV42},
        {"WAREHOUSE-PC2", "tgreen", "10.1.0.61", Version(5, 0, 1)},  // agent 5.x
        {"CEO-LAPTOP", "mblack", "10.1.0.70", Version(4, 2, 101)},
        kEmpty,
        {"LAB-PC11", "lab", "   ", Version(4, 0, 12)},  // blank IP
        {"LAB-PC12", "lab", "10.1.0.112", Version(4, 0, 12)},
        {"PRINT-SRV", "svc_print", "10.1.0.5", 0},  // no version
    };
  }
  // The two shares do not match slot by slot: SALES-PC07 is the second record in the log share but
  // the third here, and only here has a user.
  if (repository == 0) {
    return {
        {"ACCT-PC01", "jsmith", "10.1.0.11", kV42},
        {"   ", "ghost", "10.1.0.99", kV42},  // blank name
        {"SALES-PC07", "mbrown", "10.1.0.27", kV42},
        kEmpty,
        {"HR-LAPTOP03", "kjones", "10.1.0.33", Version(3, 9, 412)},
        {"CAD-STATION", "a.very.long.user.name.indeed", "10.1.0.81", kV42},  // user too long
        {"RECEPTION", "front.desk", "10.1.0.50", kV42},
    };
  }
  // Version(4, 255, 65535) below is 0x04FFFFFF, the highest value that still has major 4.
  if (log_share) {
    return {
        {"BRANCH-PC01", "asmith", "10.2.0.11", kV42},
        {"BRANCH-PC02", "bwong", "10.2.0.12", kV42},
        {"BRANCH-PC03", "cdiaz", "192.168.100.200:8080", kV42},  // IP too long
        kEmpty,
        kEmpty,
        {"BRANCH-PC04", "dlee", "10.2.0.14", Version(2, 1, 1)},  // agent 2.x
        {"BRANCH-PC05", "epatel", "10.2.0.15", Version(3, 0, 0)},
        {"BRANCH-PC06", "fkim", "10.2.0.16", Version(4, 255, 65535)},
        kEmpty,
        kEmpty,
    };
  }
  return {
      {"BRANCH-PC01", "asmith", "10.2.0.11", kV42},
      {"BRANCH-PC02", "bwong", "10.2.0.12", Version(30, 0, 0)},  // agent 30.x
      {"BRANCH-PC05", "epatel", "10.2.0.15", Version(3, 0, 0)},
      kEmpty,
  };
}

int32_t DemoPartialBytes(int repository, bool log_share) {
  return repository == 1 && !log_share ? 1000 : 0;
}

std::vector<uint8_t> DemoRecordBytes(const DemoRecord& record) {
  std::vector<uint8_t> bytes(kRecordSize, 0);
  // An empty slot is a record of zeros, whatever the other fields hold. A name of blanks is not
  // empty and is written out.
  if (record.computer.empty()) return bytes;
  PutText(bytes, kComputerNameOffset, record.computer);
  PutText(bytes, kUserNameOffset, record.user);
  // The version goes in low byte first: 0x04020064 becomes 64 00 02 04.
  for (int b = 0; b < 4; ++b) {
    bytes[static_cast<size_t>(kVersionOffset + b)] = static_cast<uint8_t>(record.version >> (8 * b));
  }
  PutText(bytes, kIPAddressOffset, record.ip);
  const std::string inventory = "OS=Windows XP Professional SP3;CPU=Intel Pentium 4 2.80GHz;RAM=512 MB;"
                                "Disk C:=74 GB;Host=" + std::string(record.computer) + ";";
  std::memcpy(bytes.data() + kInventoryOffset, inventory.data(), inventory.size());
  return bytes;
}

void RefuseForeignRegistryValue() {
  platform::RegistryStore store;
  // Any Cmd there that the demo did not write is another's: an empty one,
  // one of a kind the store cannot read, one in the registry editor's
  // hex(2) form naming another server.
  std::string held;
  const platform::RegistryValueKind kind = store.Read(CfgKeyPath(true), "Cmd", &held, nullptr);
  switch (kind) {
    case platform::RegistryValueKind::kMissing:
      return;
    case platform::RegistryValueKind::kString:
      // The demo's own value passes, so the setup can be run again over its earlier result.
      if (held == kDemoCmdValue) return;
      held = held.empty() ? "an empty text" : held;
      break;
    case platform::RegistryValueKind::kInteger:
    case platform::RegistryValueKind::kOther:
      held = "a value that is not text";
      break;
  }
  throw std::runtime_error("The registry store " + store.path() + " holds the agent's value Cmd = " + held +
                           ", not the demo's " + std::string(kDemoCmdValue) +
                           "; it is left as it is and nothing was written. Set QVDATFIX_REGISTRY to another "
                           "file for the demo.");
}

void WriteDemoSetup(std::string_view list_file) {
  // Before anything is written: the demo never takes over a real agent's
  // configuration.
  RefuseForeignRegistryValue();
  platform::FileSystem* fs = platform::FileSystem::Default();
  std::vector<std::string> roots;
  for (int repository = 0; repository < 2; ++repository) {
    const std::string root(kDemoRoots[repository]);
    roots.push_back(root);
    for (bool log_share : {true, false}) {
      const std::string dir = log_share ? LogShareDir(root) : CmdShareDir(root);
      // The trailing separator is dropped for the folder walk; the file path below still relies on
      // it.
      MakeFolders(platform::ToLocalPath(dir.substr(0, dir.size() - 1)));

      std::vector<uint8_t> bytes;
      for (const DemoRecord& record : DemoRecords(repository, log_share)) {
        const std::vector<uint8_t> one = DemoRecordBytes(record);
        bytes.insert(bytes.end(), one.begin(), one.end());
      }
      // The partial record is zeros: the second repository's command share file ends up as four
      // whole records plus 1000 bytes.
      bytes.resize(bytes.size() + static_cast<size_t>(DemoPartialBytes(repository, log_share)), 0);

      const std::string path = dir + "TolmData.dat";
      platform::FileOpenOptions options;
      options.creation = platform::FileCreation::kCreateAlways;
      std::unique_ptr<platform::File> file = fs->Open(path, options);
      if (!file) Fail("Cannot create", path);
      const auto size = static_cast<int64_t>(bytes.size());
      // A short write counts as a failure, just as a failed flush does.
      if (file->WriteAt(0, bytes.data(), size) != size || !file->Flush()) Fail("Cannot write", path);
    }
  }
  SaveRepositoryFile(list_file, roots);
  // An empty result is taken as a failed write, which works because the demo's value is itself not
  // empty.
  if (CfgRegistryValue(true, false, "Cmd", kDemoCmdValue).empty()) {
    Fail("Cannot write the registry value Cmd to", platform::RegistryStore::DefaultPath());
  }
}

}  // namespace app::window
