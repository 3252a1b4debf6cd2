/*
 * Flattens one trace event into a fixed-size byte array, storing each value at its own offset, so
 * the layout depends on neither struct padding nor the host's byte order.
 */
#include "engine/storage/trace_record.h"

#include "engine/foundation/core/request_codes.h"
#include "engine/foundation/errors/engine_error.h"
#include "platform/byte_order.h"

namespace engine {

TTraceRecord MakeTraceRecord(const TTraceEvent& event, double date_time) {
  using O = TTraceOffsets;
  // The zero fill matters because skipped fields are not written later: a connect record stays
  // zero from byte 1043 to the end, a reply record from 1043 through 1304.
  TTraceRecord record{};
  platform::StoreLEDouble(record.data() + O::kDateTime, date_time);
  record[O::kKind] = event.Kind;
  platform::StoreLE32(record.data() + O::kDuration, event.Duration);
  record[O::kEncrypted] = event.Encrypted ? 1 : 0;
  record[O::kCompression] = event.Compression;
  platform::StoreShortString(record.data() + O::kRemoteHost, event.RemoteHost);
  platform::StoreShortString(record.data() + O::kRemoteAddress, event.RemoteAddress);
  // The cast keeps the bit pattern, so a port of -1 is stored as four 0xFF bytes and reads back as
  // -1.
  platform::StoreLE32(record.data() + O::kRemotePort, static_cast<uint32_t>(event.RemotePort));
  platform::StoreShortString(record.data() + O::kRemoteService, event.RemoteService);
  platform::StoreShortString(record.data() + O::kRemoteUser, event.RemoteUser);
  // The kind alone decides: a RequestCode left set in a reply event never reaches the record.
  if (event.Kind == tkRequest) {
    platform::StoreLE16(record.data() + O::kRequestCode, event.RequestCode);
    platform::StoreShortString(record.data() + O::kRequestName, RequestCodeToName(event.RequestCode));
    platform::StoreLE32(record.data() + O::kRequestSize, event.RequestSize);
  } else if (event.Kind == tkReply) {
    platform::StoreLE16(record.data() + O::kReplyCode, event.ReplyCode);
    platform::StoreShortString(record.data() + O::kReplyName, ErrorCodeToName(event.ReplyCode));
    platform::StoreLE32(record.data() + O::kReplySize, event.ReplySize);
  }
  return record;
}

}  // namespace engine
