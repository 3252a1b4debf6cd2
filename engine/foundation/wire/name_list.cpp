/*
 * The two readers differ only in how they get and check the count; both then hand it to one shared
 * loop that checks nothing itself.
 */
#include "engine/foundation/wire/name_list.h"

#include "engine/foundation/errors/engine_error.h"
#include "engine/foundation/errors/error_codes.h"
#include "engine/foundation/wire/frame.h"

namespace engine {

namespace {

// The least a name takes of the frame: its parameter's length word.
constexpr size_t kMinNameBytes = 4;

// Reserves for the whole count at once, so a caller must have bounded it first.
std::vector<std::string> ReadCounted(TFrame& frame, uint32_t count) {
  std::vector<std::string> names;
  names.reserve(count);
  for (uint32_t i = 0; i < count; ++i) names.push_back(frame.ReadString());
  return names;
}

}  // namespace

void WriteNameList(TFrame& frame, std::span<const std::string> names) {
  frame.WriteU32(static_cast<uint32_t>(names.size()));
  for (const std::string& name : names) frame.WriteString(name);
}

std::vector<std::string> ReadNameList(TFrame& frame, uint32_t max_count) {
  const uint32_t saved = frame.Position();
  const uint32_t count = frame.ReadCount(kMinNameBytes);
  if (count > max_count) {
    // Steps back to before the count, so whoever catches the error finds the position unmoved.
    frame.SetPosition(saved);
    RaiseDUVEZEEngineError(DUVEZE_UNCOMPRESS);
  }
  return ReadCounted(frame, count);
}

std::vector<std::string> ReadNames(TFrame& frame, uint32_t count, uint32_t max_count) {
  // Dividing cannot overflow as multiplying the count might: with 10 bytes left, 10 / 4 = 2, so a
  // count of 3 is refused.
  if (count > max_count || count > frame.Remaining() / kMinNameBytes) RaiseDUVEZEEngineError(DUVEZE_UNCOMPRESS);
  return ReadCounted(frame, count);
}

}  // namespace engine
