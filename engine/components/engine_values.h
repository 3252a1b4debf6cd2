// The engine's value forms of component values: how a variant becomes the
// bytes of an engine type and back, as parameters, function arguments and
// function results carry them. All little-endian.
//
//   date      int32 engine day number (date-time day + 693594)
//   time      int32 milliseconds since midnight
//   timestamp double: engine day number x 86,400,000 + milliseconds
//   boolean   u16 1 or 0        BCD  34 bytes, currency value, scale 4
#pragma once

#include <cstdint>
#include <span>

#include "platform/classlib/typed_variant.h"

namespace engine::components {

inline constexpr int64_t kDateDelta = 693594;

// Date-time <-> the engine's day number and milliseconds. Raise
// EVariantError for a date-time outside the supported years or not finite.
void DateTimeToEngine(double date_time, int32_t& day_number, int32_t& ms_of_day);
double EngineToDateTime(int64_t day_number, int64_t ms_of_day);
double DateTimeToTimestamp(double date_time);
double TimestampToDateTime(double timestamp);

// Writes `value` as engine type `data_type` (a fixed-size type: 2, 4, 5, 6,
// 7, 8, 10, 11, 12, 18) into `out`, which holds the type's size. Conversion
// failures raise EVariantError.
void EncodeFixedValue(uint8_t data_type, const platform::classlib::TypedVariant& value, uint8_t* out);
// The variant of a fixed-size engine value; `size` is the bytes available
// (a short buffer gives an empty variant).
platform::classlib::TypedVariant DecodeFixedValue(uint8_t data_type, std::span<const uint8_t> bytes);
// Bytes of a fixed-size engine type; 0 for others.
uint32_t FixedValueSize(uint8_t data_type);

}  // namespace engine::components
