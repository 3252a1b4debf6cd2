#include "engine/storage/trace_record.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/core/request_codes.h"
#include "engine/foundation/errors/engine_error.h"
#include "platform/byte_order.h"

namespace engine {

namespace {

void StoreShortString(TTraceRecord& record, size_t offset, std::string_view text) {
  const size_t length = std::min<size_t>(text.size(), 255);
  record[offset] = static_cast<uint8_t>(length);
  std::memcpy(record.data() + offset + 1, text.data(), length);
}

}  // namespace

TTraceRecord MakeTraceRecord(const TTraceEvent& event, double date_time) {
  using O = TTraceOffsets;
  TTraceRecord record{};
  platform::StoreLEDouble(record.data() + O::kDateTime, date_time);
  record[O::kKind] = event.Kind;
  platform::StoreLE32(record.data() + O::kDuration, event.Duration);
  record[O::kEncrypted] = event.Encrypted ? 1 : 0;
  record[O::kCompression] = event.Compression;
  StoreShortString(record, O::kRemoteHost, event.RemoteHost);
  StoreShortString(record, O::kRemoteAddress, event.RemoteAddress);
  platform::StoreLE32(record.data() + O::kRemotePort, static_cast<uint32_t>(event.RemotePort));
  StoreShortString(record, O::kRemoteService, event.RemoteService);
  StoreShortString(record, O::kRemoteUser, event.RemoteUser);
  if (event.Kind == tkRequest) {
    platform::StoreLE16(record.data() + O::kRequestCode, event.RequestCode);
    StoreShortString(record, O::kRequestName, RequestCodeToName(event.RequestCode));
    platform::StoreLE32(record.data() + O::kRequestSize, event.RequestSize);
  } else if (event.Kind == tkReply) {
    platform::StoreLE16(record.data() + O::kReplyCode, event.ReplyCode);
    StoreShortString(record, O::kReplyName, ErrorCodeToName(event.ReplyCode));
    platform::StoreLE32(record.data() + O::kReplySize, event.ReplySize);
  }
  return record;
}

}  // namespace engine
