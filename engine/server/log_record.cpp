/*
 * Packs the fields of one log line into the fixed-size binary record and unpacks them again, and
 * sorts log categories for logs that keep some lines apart. Writing and reading go through the
 * same offset and length constants field by field, so a field changed in one direction has to
 * change in the other. Nothing here keeps state: each result depends on the arguments and on
 * constants.
 */
#include "engine/server/log_record.h"

#include "engine/foundation/core/request_codes.h"
#include "engine/foundation/wire/frame.h"
#include "platform/byte_order.h"

namespace engine {

// Takes the raw category byte, so a number outside the enumeration falls to the default and counts
// as an ordinary line.
bool IsSecurityRecord(uint8_t category) {
  switch (category) {
    case lcServerStart:
    case lcServerStop:
    case lcLogin:
    case lcInvalidLogin:
    case lcLoginDenied:
    case lcConfigurationFile:
      return true;
    default:
      return false;
  }
}

// Both categories here are security records too, so code that separates the two groups has to ask
// this narrower question first.
bool IsRefusedLoginRecord(uint8_t category) { return category == lcInvalidLogin || category == lcLoginDenied; }

TServerLogRecord MakeLogRecord(double event_date_time, uint8_t level, uint8_t category, std::string_view message,
                               const TLogContext& context) {
  // The braces zero the whole record, so a byte that no store below touches is 0 rather than
  // leftover memory.
  TServerLogRecord record{};
  uint8_t* bytes = record.data();
  platform::StoreLEDouble(bytes + kLogDateTimeOffset, event_date_time);
  bytes[kLogLevelOffset] = level;
  bytes[kLogCategoryOffset] = category;
  // The limit counts characters, without the length byte: offset 10 + 1 + 255 = 266, where the
  // server version begins.
  platform::StoreShortString(bytes + kLogMessageOffset, message, kLogMessageLength);
  // The casts here and below keep the bit pattern, and ReadLogRecord casts back, so a negative
  // value would survive the round trip.
  platform::StoreLE64(bytes + kLogServerVersionOffset, static_cast<uint64_t>(kWireVersion));
  platform::StoreLE64(bytes + kLogClientVersionOffset, static_cast<uint64_t>(context.ClientVersion));
  platform::StoreShortString(bytes + kLogClientAddressOffset, context.ClientAddress, kLogClientAddressLength);
  bytes[kLogEncryptedOffset] = context.Encrypted ? 1 : 0;
  platform::StoreShortString(bytes + kLogUserNameOffset, context.UserName, kLogUserNameLength);
  platform::StoreLE16(bytes + kLogRequestCodeOffset, context.RequestCode);
  // Derived from the code just stored, so the number and the name in one record agree.
  platform::StoreShortString(bytes + kLogRequestNameOffset, RequestCodeToName(context.RequestCode), kLogRequestNameLength);
  platform::StoreLE32(bytes + kLogThreadIDOffset, context.ThreadID);
  platform::StoreLE32(bytes + kLogSessionIDOffset, context.SessionID);
  return record;
}

TLogEntry ReadLogRecord(const TServerLogRecord& record) {
  const uint8_t* bytes = record.data();
  TLogEntry entry;
  entry.EventDateTime = platform::LoadLEDouble(bytes + kLogDateTimeOffset);
  entry.Level = bytes[kLogLevelOffset];
  entry.Category = bytes[kLogCategoryOffset];
  entry.Message = platform::LoadShortString(bytes + kLogMessageOffset, kLogMessageLength);
  entry.ServerVersion = static_cast<int64_t>(platform::LoadLE64(bytes + kLogServerVersionOffset));
  entry.Context.ClientVersion = static_cast<int64_t>(platform::LoadLE64(bytes + kLogClientVersionOffset));
  entry.Context.ClientAddress = platform::LoadShortString(bytes + kLogClientAddressOffset, kLogClientAddressLength);
  // Any nonzero byte reads as encrypted, though MakeLogRecord writes just 0 or 1.
  entry.Context.Encrypted = bytes[kLogEncryptedOffset] != 0;
  entry.Context.UserName = platform::LoadShortString(bytes + kLogUserNameOffset, kLogUserNameLength);
  entry.Context.RequestCode = platform::LoadLE16(bytes + kLogRequestCodeOffset);
  // Taken from the stored text, not looked up from the code again, so a reader sees the name the
  // writer recorded.
  entry.RequestName = platform::LoadShortString(bytes + kLogRequestNameOffset, kLogRequestNameLength);
  entry.Context.ThreadID = platform::LoadLE32(bytes + kLogThreadIDOffset);
  entry.Context.SessionID = platform::LoadLE32(bytes + kLogSessionIDOffset);
  return entry;
}

}  // namespace engine
