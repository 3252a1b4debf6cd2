// The demo setup: two repositories, \\DEMOSRV1 and \\DEMOSRV2, whose data
// files `TolmData.dat` in both shares (Vh_Log$ and Vh_Cmd$) hold valid agent
// records, faulty ones (every kind of fault the cleaner knows: blank or
// over-long computer and user names, a blank or over-long IP address, agent
// versions 0, 2.x, 5.x and 30.x), empty slots and, in one file, a partial
// record at the end; the repository list naming both roots; and the agent's
// "Cmd" registry value naming the first one's command share.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace app::window {

inline constexpr std::string_view kDemoRoots[] = {"\\\\DEMOSRV1", "\\\\DEMOSRV2"};
inline constexpr std::string_view kDemoCmdValue = "\\\\DEMOSRV1\\Vh_Cmd$\\";

// One agent record of the demo; an empty computer name is an empty slot.
struct DemoRecord {
  std::string_view computer;
  std::string_view user;
  std::string_view ip;
  uint32_t version = 0;
};

// The demo records of a repository (0 or 1) and share.
std::vector<DemoRecord> DemoRecords(int repository, bool log_share);
// The bytes after the last whole record of that data file (a partial record).
int32_t DemoPartialBytes(int repository, bool log_share);

// A whole record: the four fields in place, and an inventory text in the
// agent's own data so that a byte dump shows something readable.
std::vector<uint8_t> DemoRecordBytes(const DemoRecord& record);

// Writes the four data files at the paths their UNC names map to (under
// QVDATFIX_SHARES), replacing what is there; `list_file` with both roots; and
// the "Cmd" value in the registry store (QVDATFIX_REGISTRY). Throws
// std::runtime_error naming what could not be written. A store whose "Cmd"
// is already set to anything but the demo's value (a real agent's
// configuration) is refused before anything is written, naming the store.
void WriteDemoSetup(std::string_view list_file);

// Throws std::runtime_error naming the registry store when its "Cmd" holds
// anything but the demo's value (or a value that is not text).
void RefuseForeignRegistryValue();

}  // namespace app::window
