// The server's log record: what the server hands to the engine's log hook
// for every event, and what the log requests return.
//
// 416 bytes, little-endian, fields at fixed offsets; a short string is a
// length byte followed by its characters, the rest of its field zero:
//
//   offset size field
//        0    8 EventDateTime: the local time of the event (days since
//               1899-12-30, IEEE double)
//        8    1 Level: 0 information, 1 warning, 2 error
//        9    1 Category (TLogCategory)
//       10  256 Message: short string, at most 255 characters
//      266    8 ServerVersion: currency, always 4.25 (42500)
//      274    8 ClientVersion: currency, 0 where there is no connection
//      282   61 ClientAddress: short string, at most 60 characters
//      343    1 Encrypted: 1 for an encrypted connection
//      344   31 UserName: short string, at most 30 characters
//      375    2 RequestCode: the request in progress, 0 where none
//      377   31 RequestName: short string, at most 30 characters: the
//               REQUEST_... name of RequestCode, empty for a number that
//               names no request
//      408    4 ThreadID: the connection thread, 0 where none
//      412    4 SessionID: 0 where none
//
// Texts longer than their field are cut, never refused.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/foundation/core/data_engine.h"

namespace engine {

enum TLogLevel : uint8_t { llInformation = 0, llWarning = 1, llError = 2 };

enum TLogCategory : uint8_t {
  lcRequest = 0,
  lcServerStart = 1,
  lcServerStop = 2,
  lcConnectionAccepted = 3,
  lcReconnectionAccepted = 4,
  lcConnectionClosed = 5,
  lcLogin = 6,
  lcLogout = 7,
  lcDeadSession = 8,
  lcSessionNotFound = 9,
  lcAddressBlocked = 10,
  lcConnectionRefused = 11,
  lcInvalidLogin = 12,
  lcLoginDenied = 13,
  lcConfigurationFile = 14,
  lcScheduledEvent = 15,
};

inline constexpr size_t kLogDateTimeOffset = 0;
inline constexpr size_t kLogLevelOffset = 8;
inline constexpr size_t kLogCategoryOffset = 9;
inline constexpr size_t kLogMessageOffset = 10;
inline constexpr size_t kLogServerVersionOffset = 266;
inline constexpr size_t kLogClientVersionOffset = 274;
inline constexpr size_t kLogClientAddressOffset = 282;
inline constexpr size_t kLogEncryptedOffset = 343;
inline constexpr size_t kLogUserNameOffset = 344;
inline constexpr size_t kLogRequestCodeOffset = 375;
inline constexpr size_t kLogRequestNameOffset = 377;
inline constexpr size_t kLogThreadIDOffset = 408;
inline constexpr size_t kLogSessionIDOffset = 412;

inline constexpr size_t kLogMessageLength = 255;
inline constexpr size_t kLogClientAddressLength = 60;
inline constexpr size_t kLogUserNameLength = 30;
inline constexpr size_t kLogRequestNameLength = 30;

// The connection a log line is about; all empty or 0 for the server's own
// lines.
struct TLogContext {
  int64_t ClientVersion = 0;
  std::string ClientAddress;
  bool Encrypted = false;
  std::string UserName;
  uint16_t RequestCode = 0;
  uint32_t ThreadID = 0;
  uint32_t SessionID = 0;
};

// One log record's fields, decoded (for readers of the hook's records).
struct TLogEntry {
  double EventDateTime = 0;
  uint8_t Level = 0;
  uint8_t Category = 0;
  std::string Message;
  int64_t ServerVersion = 0;
  TLogContext Context;
  std::string RequestName;
};

// Security records: the server's start and stop, its configuration file
// and the administrators' changes ("Admin change: ..."), logins and
// refused logins. Logs that drop their oldest lines keep these apart, so
// that no peer's lines, however many, push them out.
bool IsSecurityRecord(uint8_t category);
// The security records any peer can cause, logged in or not: refused
// logins. Logs keep them to a share of their own, so that they never push
// out the other security records.
bool IsRefusedLoginRecord(uint8_t category);

// Builds the record of a line written at `event_date_time`.
TServerLogRecord MakeLogRecord(double event_date_time, uint8_t level, uint8_t category, std::string_view message,
                               const TLogContext& context);
TLogEntry ReadLogRecord(const TServerLogRecord& record);

}  // namespace engine
