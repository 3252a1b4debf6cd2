#include "engine/expressions/value_fingerprint.h"

#include <cmath>
#include <cstring>

#include "engine/expressions/value_buffer.h"
#include "engine/foundation/values/calendar.h"

namespace engine {

namespace {

// A 64-bit mix (the finaliser of SplitMix64): equal inputs give equal
// outputs, near inputs far ones.
uint64_t Mix(uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return x;
}

// A double by its bits, the two zeros alike (they compare equal).
uint64_t DoubleBits(double value) {
  if (value == 0) value = 0;
  uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// A number: an integral float within the 64-bit integers as that integer,
// so that 3 and 3.0 meet; any other float by its bits (no integer equals
// it). NaN equals nothing; any fingerprint does for it.
uint64_t NumberFingerprint(double value) {
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  if (value >= -kLimit && value < kLimit && std::trunc(value) == value) {
    return Mix(static_cast<uint64_t>(static_cast<int64_t>(value)));
  }
  return Mix(DoubleBits(value) ^ 0x5bd1e995ULL);
}

}  // namespace

TEqualityClass EqualityClassOf(TFieldDataType type, uint32_t locale) {
  switch (type) {
    case kTypeSmallInt:
    case kTypeInteger:
    case kTypeWord:
    case kTypeLargeInt:
    case kTypeFloat: return TEqualityClass::kNumber;
    case kTypeDate:
    case kTypeTimestamp: return TEqualityClass::kTimeline;
    case kTypeTime: return TEqualityClass::kTime;
    case kTypeBoolean: return TEqualityClass::kBoolean;
    case kTypeString: return locale == 0 ? TEqualityClass::kText : TEqualityClass::kNone;
    default: return TEqualityClass::kNone;
  }
}

uint64_t EqualityFingerprint(TFieldDataType type, const uint8_t* value, uint32_t size) {
  switch (type) {
    case kTypeSmallInt: return Mix(static_cast<uint64_t>(int64_t{LoadValue<int16_t>(value)}));
    case kTypeWord: return Mix(uint64_t{LoadValue<uint16_t>(value)});
    case kTypeInteger: return Mix(static_cast<uint64_t>(int64_t{LoadValue<int32_t>(value)}));
    case kTypeLargeInt: return Mix(static_cast<uint64_t>(LoadValue<int64_t>(value)));
    case kTypeFloat: return NumberFingerprint(LoadValue<double>(value));
    case kTypeDate:
      return Mix(DoubleBits(static_cast<double>(int64_t{LoadValue<int32_t>(value)} * kMSecsPerDay)));
    case kTypeTimestamp: return Mix(DoubleBits(LoadValue<double>(value)));
    case kTypeTime: return Mix(static_cast<uint64_t>(int64_t{LoadValue<int32_t>(value)}) ^ 0x7f4a7c15ULL);
    case kTypeBoolean: return LoadValue<uint16_t>(value) != 0 ? 0x3c6ef372fe94f82bULL : 0xa54ff53a5f1d36f1ULL;
    default: {
      // FNV-1a over the text's bytes.
      uint64_t hash = 0xcbf29ce484222325ULL;
      for (uint32_t i = 0; i < size && value[i] != 0; ++i) {
        hash ^= value[i];
        hash *= 0x100000001b3ULL;
      }
      return Mix(hash);
    }
  }
}

}  // namespace engine
