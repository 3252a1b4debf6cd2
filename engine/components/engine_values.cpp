/*
 * Turns component variants into fixed-size engine values and back, with no state kept between
 * calls. Encoding first converts the variant to the kind the engine type needs, then stores it;
 * dates, times and timestamps all pass through one split into day number and milliseconds, so they
 * share its range check and rounding. Decoding asks for the type's size before it reads a byte.
 * The two directions fail differently: encoding raises EVariantError, decoding returns an empty or
 * null variant.
 */
#include "engine/components/engine_values.h"

#include <cmath>
#include <cstring>

#include "engine/expressions/value_buffer.h"
#include "engine/foundation/values/calendar.h"
#include "platform/byte_order.h"

namespace engine::components {

using platform::classlib::EVariantError;
using platform::classlib::TypedVariant;
using platform::classlib::VarAsType;
namespace cl = platform::classlib;

void DateTimeToEngine(double date_time, int32_t& day_number, int32_t& ms_of_day) {
  // This test must come before the casts below, which are undefined for a double that the integer
  // cannot hold.
  if (!std::isfinite(date_time) || date_time < static_cast<double>(kMinDateTimeDay) ||
      date_time >= static_cast<double>(kMaxDateTimeDay + 1)) {
    throw EVariantError("Invalid argument to date encode");
  }
  const double whole = std::trunc(date_time);
  // The fraction is taken without its sign, because a date-time before day 0 still counts its time
  // forward: -1.25 is day -1 at 06:00, giving day number 693593 and 21,600,000 ms.
  int64_t ms = std::llround(std::fabs(date_time - whole) * static_cast<double>(kMSecsPerDay));
  // Rounding can reach a full day: 0.999999999 gives 86,400,000, which is held at 86,399,999 so
  // that the milliseconds stay below one day.
  if (ms >= kMSecsPerDay) ms = kMSecsPerDay - 1;
  day_number = static_cast<int32_t>(static_cast<int64_t>(whole) + kDateDelta);
  ms_of_day = static_cast<int32_t>(ms);
}

double EngineToDateTime(int64_t day_number, int64_t ms_of_day) {
  const double day = static_cast<double>(day_number - kDateDelta);
  const double frac = static_cast<double>(ms_of_day) / static_cast<double>(kMSecsPerDay);
  // Undoes the sign rule of DateTimeToEngine: for day -1 and 21,600,000 ms the fraction 0.25 is
  // subtracted, giving -1.25 and not -0.75.
  return day < 0 ? day - frac : day + frac;
}

double DateTimeToTimestamp(double date_time) {
  int32_t day = 0, ms = 0;
  DateTimeToEngine(date_time, day, ms);
  return static_cast<double>(day) * static_cast<double>(kMSecsPerDay) + ms;
}

double TimestampToDateTime(double timestamp) {
  // Values that llround could not return as an int64 give 0 here instead of an error.
  if (!std::isfinite(timestamp) || std::fabs(timestamp) > 1e18) return 0;
  const int64_t total = std::llround(timestamp);
  // Floor division keeps the milliseconds from 0 to 86,399,999 for a negative total too: -1
  // becomes day -1 and 86,399,999 ms.
  return EngineToDateTime(FloorDiv(total, kMSecsPerDay), FloorMod(total, kMSecsPerDay));
}

uint32_t FixedValueSize(uint8_t data_type) {
  switch (data_type) {
    case 2: case 6: case 10: return 4;
    case 4: case 5: case 12: return 2;
    case 7: case 11: case 18: case 19: return 8;
    case 8: return 34;
    default: return 0;
  }
}

void EncodeFixedValue(uint8_t data_type, const TypedVariant& value, uint8_t* out) {
  switch (data_type) {
    case 2: {
      int32_t day = 0, ms = 0;
      DateTimeToEngine(VarAsType(value, cl::varDate).RawReal(), day, ms);
      platform::StoreLE32(out, static_cast<uint32_t>(day));
      return;
    }
    case 10: {
      int32_t day = 0, ms = 0;
      DateTimeToEngine(VarAsType(value, cl::varDate).RawReal(), day, ms);
      platform::StoreLE32(out, static_cast<uint32_t>(ms));
      return;
    }
    case 11:
      platform::StoreLE64(out, std::bit_cast<uint64_t>(DateTimeToTimestamp(VarAsType(value, cl::varDate).RawReal())));
      return;
    case 4:
      platform::StoreLE16(out, VarAsType(value, cl::varBoolean).RawInt() != 0 ? 1 : 0);
      return;
    case 5:
      platform::StoreLE16(out, static_cast<uint16_t>(VarAsType(value, cl::varSmallint).RawInt()));
      return;
    case 12:
      platform::StoreLE16(out, static_cast<uint16_t>(VarAsType(value, cl::varWord).RawInt()));
      return;
    case 6:
      platform::StoreLE32(out, static_cast<uint32_t>(VarAsType(value, cl::varInteger).RawInt()));
      return;
    case 7:
      platform::StoreLE64(out, std::bit_cast<uint64_t>(VarAsType(value, cl::varDouble).RawReal()));
      return;
    case 18: case 19:
      platform::StoreLE64(out, static_cast<uint64_t>(VarAsType(value, cl::varInt64).RawInt()));
      return;
    case 8:
      std::memset(out, 0, kBcdValueSize);
      // The raw integer of a currency counts ten-thousandths, hence the scale of 4: 12.34 arrives
      // here as 123400.
      if (!StoreBcdCurrency(out, VarAsType(value, cl::varCurrency).RawInt(), 4)) {
        throw EVariantError("Invalid variant type conversion");
      }
      return;
    default:
      throw EVariantError("Invalid variant type conversion");
  }
}

TypedVariant DecodeFixedValue(uint8_t data_type, std::span<const uint8_t> bytes) {
  const uint32_t need = FixedValueSize(data_type);
  if (need == 0 || bytes.size() < need) return TypedVariant();
  const uint8_t* p = bytes.data();
  switch (data_type) {
    case 2: return TypedVariant::Date(EngineToDateTime(static_cast<int32_t>(platform::LoadLE32(p)), 0));
    case 10: {
      int64_t ms = static_cast<int32_t>(platform::LoadLE32(p));
      // A time carries no day, so kDateDelta plays no part: 43,200,000 ms gives 0.5.
      return TypedVariant::Date(static_cast<double>(ms) / static_cast<double>(kMSecsPerDay));
    }
    case 11: return TypedVariant::Date(TimestampToDateTime(platform::LoadLEDouble(p)));
    case 4: return TypedVariant::Boolean(platform::LoadLE16(p) != 0);
    case 5: return TypedVariant::Smallint(static_cast<int16_t>(platform::LoadLE16(p)));
    case 12: return TypedVariant::Word(platform::LoadLE16(p));
    case 6: return TypedVariant::Integer(static_cast<int32_t>(platform::LoadLE32(p)));
    case 7: return TypedVariant::Double(platform::LoadLEDouble(p));
    case 18: case 19: return TypedVariant::Int64(static_cast<int64_t>(platform::LoadLE64(p)));
    case 8: {
      Currency c = 0;
      if (!LoadBcdCurrency(p, c)) return TypedVariant::Null();
      return TypedVariant::Currency(c);
    }
    default: return TypedVariant();
  }
}

}  // namespace engine::components
