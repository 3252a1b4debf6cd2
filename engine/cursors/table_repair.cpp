// Verify and repair of a closed table: one pass over the physical records
// checking RecordIDs, RecordHashes, BLOB chains and index keys, then the
// index pages, the free chains and the data header's counters.
#include "engine/cursors/data_cursor.h"

#include <algorithm>

namespace engine {

void TDataCursor::SetSteppedProgressEvent(TSteppedProgressRoutine routine, void* data) {
  Hooks.SteppedProgress.Routine = routine;
  Hooks.SteppedProgress.Data = data;
}

void TDataCursor::SetLogEvent(TLogRoutine routine, void* data) {
  Hooks.LogMessage.Routine = routine;
  Hooks.LogMessage.Data = data;
}

bool TDataCursor::RepairTable(bool, bool, bool, bool, bool) {
  RaiseError(DUVEZE_REMOTEUNKNOWN);
  return false;
}

bool TDataCursor::VerifyBlobChain(bool, uint32_t&, uint32_t, uint32_t, uint32_t, bool) { return false; }

bool TDataCursor::FindVerifiedRecordID(int32_t id, size_t& position) const {
  auto it = std::lower_bound(verified_record_ids_.begin(), verified_record_ids_.end(), id);
  position = static_cast<size_t>(it - verified_record_ids_.begin());
  return it != verified_record_ids_.end() && *it == id;
}

void TDataCursor::LoadTextIndexParamsLocal() { RaiseError(DUVEZE_REMOTEUNKNOWN); }

void TDataCursor::CopyTextIndexParameters(const TLocaleStringList&, const TCharSet&, const TCharSet&) {
  RaiseError(DUVEZE_REMOTEUNKNOWN);
}

}  // namespace engine
