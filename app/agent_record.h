// The agent record of a repository data file `TolmData.dat` and its checks.
//
// The file is a plain array of kRecordSize-byte records with no header;
// record i starts at byte i * kRecordSize. A record whose computer-name
// length byte is 0 is an empty slot. Layout, as far as the cleaner reads it
// (little-endian; texts are a length byte and that many Windows-1252 bytes,
// bytes past the length ignored):
//
//   offset  width  field
//        0     51  computer name  (capacity 50)
//       51     59  user name      (capacity 58)
//      110      4  agent version  (u32: major bits 24-31, minor 16-23, build 0-15)
//      114      8  not read
//      122   1...  IP address, dotted form
//   ... 5730       the agent's own data, kept byte for byte when a record moves
//
// The head (first kHeadSize bytes) holds everything the checks read. A length
// byte may claim more bytes than its field has; the text then runs on over
// the following bytes, as the agents' readers see it, but never past the end
// of the buffer given (so a head-only buffer yields at most the head's bytes).
//
// Validity of a non-empty record (one rule set, fields tested in this order):
//   computer name  length <= 21 and not blank after TrimBlanks
//   user name      length <= 26 and not blank after trimming
//   IP address     length <= 19 and not blank after trimming
//   version        not 0 and major number 3 or 4 (its text begins "3." or "4.")
// A field over its limit is faulty without trimming; trimming only decides
// blankness. The stored bytes are never changed by a check.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace app {

inline constexpr int32_t kRecordSize = 5731;
inline constexpr int32_t kHeadSize = 257;

inline constexpr int32_t kComputerNameOffset = 0;
inline constexpr int32_t kUserNameOffset = 51;
inline constexpr int32_t kVersionOffset = 110;
inline constexpr int32_t kIPAddressOffset = 122;

inline constexpr int32_t kMaxComputerName = 21;
inline constexpr int32_t kMaxUserName = 26;
inline constexpr int32_t kMaxIPAddress = 19;

using RecordBytes = std::span<const uint8_t>;

// The field's length byte (0 when the buffer does not reach it).
uint8_t FieldLength(RecordBytes record, int32_t offset);
// The field's text bytes as stored, cut at the end of the buffer.
std::string_view FieldText(RecordBytes record, int32_t offset);
inline std::string_view ComputerName(RecordBytes r) { return FieldText(r, kComputerNameOffset); }
inline std::string_view UserName(RecordBytes r) { return FieldText(r, kUserNameOffset); }
inline std::string_view IPAddress(RecordBytes r) { return FieldText(r, kIPAddressOffset); }
uint32_t AgentVersion(RecordBytes record);

inline bool IsEmptySlot(RecordBytes record) { return FieldLength(record, kComputerNameOffset) == 0; }

// The four checked fields, in the order they are tested and reported.
enum RecordField : uint8_t {
  kFieldComputer = 1,
  kFieldUser = 2,
  kFieldIP = 4,
  kFieldVersion = 8,
};

// The set of faulty fields of a non-empty record (0 when it is valid). An
// empty slot is not judged here.
uint8_t RecordFaults(RecordBytes record);

// The fault reason of one field: " Wrong Record Computer: " and the trimmed
// name, " Wrong Record User: ", " Wrong Record IP: " likewise, and
// " Wrong Record Version: " with VersionToText. Appended to `out`.
void AppendFaultReason(RecordBytes record, RecordField field, std::string* out);

// The quiet check of a whole record: "" when valid, "Empty computer name"
// for an empty slot, else the reason of its first faulty field.
std::string CheckRecord(RecordBytes record);

// The "Agent Ver" column: VersionToText followed at once by the 32-bit value
// as a signed decimal number (0x04020064 -> "4.2(100)67240036").
std::string AgentVersionColumnText(uint32_t version);

}  // namespace app
