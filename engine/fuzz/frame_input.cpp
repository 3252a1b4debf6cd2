#include "engine/fuzz/frame_input.h"

#include <algorithm>

#include "engine/foundation/wire/frame.h"

namespace engine::fuzz {

Bytes FinishedFrameBytes(TFrame& frame) {
  frame.Finish(0, kWireVersion, {});
  return Bytes(frame.Bytes().begin(), frame.Bytes().end());
}

bool LoadDecodedFrame(TFrame& frame, const Bytes& input) {
  // A compressed body's room is taken at once, up to the decode's limit
  // (the server bounds it by its frame budget): the limit here keeps that
  // room within the targets' bound on one allocation, so that the bound
  // still finds what the readers after the frame allocate.
  constexpr uint32_t kInflatedBodyLimit = 128u << 10;
  const uint32_t limit = std::max<uint32_t>(static_cast<uint32_t>(input.size()), kInflatedBodyLimit);
  return frame.Load(input, kDefaultMaxFrameLength) == TFrameResult::kComplete && frame.Decode({}, limit);
}

}  // namespace engine::fuzz
