// Fuzz target: the remote frame. Inputs are frames as a peer would send
// them (random parameters, levels, keys and versions); decoding takes them
// as received, plain and with the key, and reads their parameters with
// every reader until the frame ends or a reader refuses.
#include <span>
#include <stdexcept>
#include <string>

#include "engine/foundation/wire/frame.h"
#include "engine/fuzz/fuzz_target.h"

namespace engine::fuzz {

namespace {

TDataEngine& FrameEngine() {
  static TDataEngine engine;
  return engine;
}

std::vector<uint8_t>& FrameKey() {
  static std::vector<uint8_t> key = [] {
    std::vector<uint8_t> made;
    FrameEngine().CryptoInit(MD5String("quintarbolm"), made);
    return made;
  }();
  return key;
}

void ReadEverything(TFrame& frame, unsigned choice) {
  std::vector<uint8_t> bytes;
  uint8_t fixed[16];
  for (unsigned step = choice; frame.Remaining() > 0; ++step) {
    switch (step % 7) {
      case 0: frame.ReadString(); break;
      case 1: frame.ReadBytes(bytes, 4096); break;
      case 2: frame.ReadU32(); break;
      case 3: frame.ReadCount(4); break;
      case 4: frame.ReadErrorContext(step % 2 == 0 ? 40800 : kWireVersion); break;
      case 5: frame.ReadParam(fixed); break;
      default: frame.ReadU16(); break;
    }
  }
}

}  // namespace

Bytes MakeFrame(std::mt19937& random) {
  TFrame frame(FrameEngine());
  frame.Begin(static_cast<uint16_t>(random() % 1400));
  const unsigned params = random() % 8;
  for (unsigned i = 0; i < params; ++i) {
    Bytes param(random() % (random() % 4 == 0 ? 3000 : 40));
    for (auto& byte : param) byte = static_cast<uint8_t>(random() % 8 + 'a');
    frame.WriteParam(param);
  }
  // Now and then a body that inflates far beyond what a receiver takes.
  if (random() % 16 == 0) frame.WriteParam(Bytes(300 << 10, static_cast<uint8_t>(random())));
  const bool enciphered = random() % 3 == 0;
  frame.Finish(static_cast<uint8_t>(random() % 10), random() % 2 ? kWireVersion : 40800,
               enciphered ? std::span<uint8_t>(FrameKey()) : std::span<uint8_t>());
  return Bytes(frame.Bytes().begin(), frame.Bytes().end());
}

void DecodeFrame(const Bytes& input) {
  TFrame frame(FrameEngine());
  for (bool with_key : {false, true}) {
    if (frame.Load(input, kMaxFrameBeforeLogin) != TFrameResult::kComplete) return;
    try {
      if (!frame.Decode(with_key ? std::span<uint8_t>(FrameKey()) : std::span<uint8_t>(), kMaxFrameBeforeLogin)) {
        continue;
      }
      ReadEverything(frame, input.size());
    } catch (const EDUVEZEEngineError& error) {
      // Every refusal of a frame's content is 15002.
      if (error.ErrorCode != DUVEZE_UNCOMPRESS) throw std::logic_error("frame raised " + std::to_string(error.ErrorCode));
    }
  }
}

}  // namespace engine::fuzz
