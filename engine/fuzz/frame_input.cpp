#include "engine/fuzz/frame_input.h"

#include "engine/foundation/wire/frame.h"

namespace engine::fuzz {

Bytes FinishedFrameBytes(TFrame& frame) {
  frame.Finish(0, kWireVersion, {});
  return Bytes(frame.Bytes().begin(), frame.Bytes().end());
}

bool LoadDecodedFrame(TFrame& frame, const Bytes& input) {
  return frame.Load(input, kDefaultMaxFrameLength) == TFrameResult::kComplete &&
         frame.Decode({}, kDefaultMaxFrameLength);
}

}  // namespace engine::fuzz
