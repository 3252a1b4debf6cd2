// The inputs of the fuzz targets whose decoder reads one request frame (a
// record block's values, a table definition, statement parameters): the
// frame a client's writer built, as bytes, and those bytes (mutated) taken
// back as a decoded frame to read.
#pragma once

#include "engine/fuzz/fuzz_target.h"

namespace engine {
class TFrame;
}  // namespace engine

namespace engine::fuzz {

// Finishes `frame` (no compression, no cipher) and returns its bytes.
Bytes FinishedFrameBytes(TFrame& frame);
// Loads `input` into `frame` and decodes it, a compressed body inflating
// to at most 128 KiB (or the input's size); false when it is no whole frame
// (the decoder then has nothing to read).
bool LoadDecodedFrame(TFrame& frame, const Bytes& input);

}  // namespace engine::fuzz
