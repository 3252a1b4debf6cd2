/*
 * Reads fields as views into a record's raw bytes and judges them by their stored length and
 * trimmed text. Bounds are dealt with at the bottom, in FieldLength and FieldText, so the checks
 * above work alike on a head, a whole record or a buffer cut short. RecordFaults gathers the
 * verdicts as a bit set, from which CheckRecord words only the first.
 */
#include "app/agent_record.h"

#include <cstring>

#include "app/shared_tolm.h"
#include "platform/byte_order.h"

namespace app {

namespace {

// The limit is held against the stored length byte, not against the text as FieldText may have cut
// it: a length byte of 200 is faulty even when the buffer ends after ten bytes.
bool FieldValid(RecordBytes record, int32_t offset, int32_t limit) {
  return FieldLength(record, offset) <= limit && !TrimBlanks(FieldText(record, offset)).empty();
}

}  // namespace

uint8_t FieldLength(RecordBytes record, int32_t offset) {
  return static_cast<size_t>(offset) < record.size() ? record[static_cast<size_t>(offset)] : 0;
}

std::string_view FieldText(RecordBytes record, int32_t offset) {
  const size_t start = static_cast<size_t>(offset) + 1;
  // Without this test the subtraction below could wrap around. With a 60-byte buffer and offset
  // 51, start is 52, and a length byte of 20 is cut to 8.
  if (start > record.size()) return std::string_view();
  size_t length = FieldLength(record, offset);
  if (length > record.size() - start) length = record.size() - start;
  return std::string_view(reinterpret_cast<const char*>(record.data()) + start, length);
}

uint32_t AgentVersion(RecordBytes record) {
  // A buffer that ends before the version gives 0, which RecordFaults then counts as a version
  // fault.
  if (record.size() < static_cast<size_t>(kVersionOffset) + 4) return 0;
  return platform::LoadLE32(record.data() + kVersionOffset);
}

uint8_t RecordFaults(RecordBytes record) {
  uint8_t faults = 0;
  if (!FieldValid(record, kComputerNameOffset, kMaxComputerName)) faults |= kFieldComputer;
  if (!FieldValid(record, kUserNameOffset, kMaxUserName)) faults |= kFieldUser;
  if (!FieldValid(record, kIPAddressOffset, kMaxIPAddress)) faults |= kFieldIP;
  const uint32_t major = AgentVersion(record) >> 24;  // 0 also for version 0
  if (major != 3 && major != 4) faults |= kFieldVersion;
  return faults;
}

void AppendFaultReason(RecordBytes record, RecordField field, std::string* out) {
  switch (field) {
    case kFieldComputer:
      out->append(" Wrong Record Computer: ").append(TrimBlanks(ComputerName(record)));
      break;
    case kFieldUser:
      out->append(" Wrong Record User: ").append(TrimBlanks(UserName(record)));
      break;
    case kFieldIP:
      out->append(" Wrong Record IP: ").append(TrimBlanks(IPAddress(record)));
      break;
    case kFieldVersion:
      out->append(" Wrong Record Version: ").append(VersionToText(AgentVersion(record)));
      break;
  }
}

std::string CheckRecord(RecordBytes record) {
  if (IsEmptySlot(record)) return "Empty computer name";
  const uint8_t faults = RecordFaults(record);
  std::string reason;
  for (RecordField field : {kFieldComputer, kFieldUser, kFieldIP, kFieldVersion}) {
    if (faults & field) {
      AppendFaultReason(record, field, &reason);
      break;
    }
  }
  return reason;
}

std::string AgentVersionColumnText(uint32_t version) {
  return VersionToText(version) + std::to_string(static_cast<int32_t>(version));
}

}  // namespace app
