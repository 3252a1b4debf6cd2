// The server's configuration file, byte by byte (little-endian throughout):
//
//   0  8  Version, a Currency (value x 10,000) as a signed 64-bit integer;
//         written as 42500 (4.25)
//   8  .. Body: the uncompressed body deflated in one zlib stream at level 9,
//         then enciphered in place with the engine's cipher (whole 8-byte
//         blocks from the start, chained from the context's IV; a last piece
//         shorter than 8 bytes stays plain) keyed with the MD5 digest of the
//         configuration password.
//
// The uncompressed body: a string is a 32-bit length (at most 255) and its
// bytes; a list is a 32-bit count and its entries in list order.
//   AllowedAddresses (list of strings), BlockedAddresses (list of strings),
//   DenyLogins (1 byte), MaxConnections, ConnectionTimeout,
//   DeadSessionInterval, DeadSessionExpiry, MaxDeadSessions (2 bytes each),
//   TempDirectory (string),
//   users: name, Name, Password, Description (strings), Administrator (1),
//     MaxConnections (2);
//   databases: name, Description, Directory (strings), users: pattern
//     (string), Rights (4);
//   procedures (only above version 4.04): name, Description, users as for
//     databases;
//   events: name, Description (strings), ScheduleKind (1), StartDate,
//     EndDate, StartTime, EndTime (8-byte doubles), the interval slot (4:
//     Interval in bytes 0-1, bytes 2-3 repeat the Sunday and Monday bytes of
//     DaysOfWeek), DaysOfWeek (7), DayOfMonth (1), DayOfWeek (1), Months
//     (12), LastRun (8-byte double).
//
// Readers accept versions 4.00 to 4.25. Older files (a legacy layout) and
// newer ones are refused, as is any body that breaks the rules: a string
// longer than 255, a count of more entries than the bytes left can hold, a
// body that ends early or has bytes after its last section. A stored
// connection time-out below 60 reads as 60, a sweep interval of 0 as 1.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/server/config/config_records.h"

namespace engine {

class TDataEngine;

// The most bytes a configuration file, and its inflated body, may have.
inline constexpr size_t kMaxConfigFileBytes = size_t{64} << 20;

enum class TConfigFileStatus {
  kRead,     // the data holds the file's contents
  kTooOld,   // a version below 4.00
  kTooNew,   // a version above 4.25
  kDamaged,  // truncated, wrong password, malformed body
};

// Writes the uncompressed body of `data` to `body`, replacing its contents.
// Strings are cut at 255 bytes.
void WriteConfigurationBody(const TConfigurationData& data, std::vector<uint8_t>& body);

// Reads an uncompressed body into `data`, which should be empty of records;
// `with_procedures` says whether the body holds the procedures section.
// False when the body breaks the rules above; `data` then holds whatever was
// read and must be thrown away.
bool ReadConfigurationBody(std::span<const uint8_t> body, bool with_procedures, TConfigurationData& data);

// The whole file for `data`: version, deflated and enciphered body. Raises
// the engine's compression error when deflate fails. `cipher` is a context
// made by TDataEngine::CryptoInit.
void EncodeConfigurationFile(TDataEngine& engine, std::span<uint8_t> cipher, const TConfigurationData& data,
                             std::vector<uint8_t>& file);

// Reads a whole file into `data` (a fresh NewConfigurationData() is best).
// Anything but kRead leaves `data` to be thrown away and, when `message` is
// given, says why there. Never throws for bad bytes; allocates no more than
// kMaxConfigFileBytes for the body.
TConfigFileStatus DecodeConfigurationFile(TDataEngine& engine, std::span<uint8_t> cipher,
                                          std::span<const uint8_t> file, TConfigurationData& data,
                                          std::string* message = nullptr);

}  // namespace engine
