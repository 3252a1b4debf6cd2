/*
 * Reads numbers out of raw value buffers and writes currency back as BCD, copying bytes with
 * memcpy so that a buffer needs no particular alignment.
 */
#include "engine/expressions/value_buffer.h"

#include "engine/foundation/values/scalar.h"
#include "platform/bcd.h"

namespace engine {

bool LoadBcdCurrency(const void* buffer, Currency& value) {
  platform::Bcd bcd;
  std::memcpy(bcd.bytes, buffer, kBcdValueSize);
  return BcdToCurrency(bcd, value);
}

bool StoreBcdCurrency(void* buffer, Currency value, uint8_t scale) {
  platform::Bcd bcd;
  if (!CurrencyToBcd(value, bcd, scale)) return false;
  std::memcpy(buffer, bcd.bytes, kBcdValueSize);
  return true;
}

int32_t GetIntegerFromBuffer(TFieldDataType data_type, const void* buffer) {
  switch (data_type) {
    case kTypeSmallInt: return LoadValue<int16_t>(buffer);
    case kTypeInteger: return LoadValue<int32_t>(buffer);
    case kTypeWord: return LoadValue<uint16_t>(buffer);
    // 4294967301 (2^32 + 5) comes back as 5.
    case kTypeLargeInt: return static_cast<int32_t>(LoadValue<int64_t>(buffer));  // the low 32 bits
    // Floats and BCDs land here too, so a 0 does not prove that the stored value is zero.
    default: return 0;
  }
}

long double GetFloatFromBuffer(TFieldDataType data_type, const void* buffer) {
  switch (data_type) {
    case kTypeSmallInt: return LoadValue<int16_t>(buffer);
    case kTypeInteger: return LoadValue<int32_t>(buffer);
    case kTypeFloat: return LoadValue<double>(buffer);
    case kTypeBcd: {
      Currency value = 0;
      if (!LoadBcdCurrency(buffer, value)) return 0;
      // The cast comes before the division to keep the decimals: 12345 gives 1.2345, where an
      // integer division would give 1.
      return static_cast<long double>(value) / kCurrencyScale;
    }
    case kTypeWord: return LoadValue<uint16_t>(buffer);
    case kTypeLargeInt: return static_cast<long double>(LoadValue<int64_t>(buffer));
    default: return 0;
  }
}

}  // namespace engine
