#include "engine/expressions/value_conversion.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/expressions/currency_math.h"
#include "engine/expressions/value_buffer.h"
#include "engine/foundation/text/format_settings.h"
#include "engine/foundation/values/calendar.h"
#include "engine/foundation/values/convert_error.h"
#include "engine/foundation/values/date_text.h"
#include "engine/foundation/values/number_text.h"
#include "platform/clock.h"

namespace engine {

namespace {

// Room for every non-string form and for every text a non-string value
// converts to.
constexpr size_t kTempSize = 64;
constexpr size_t kTextCut = 255;

// The widest non-string form (a BCD), rounded up.
constexpr size_t kFormSize = 40;

// The converted value before it is copied into the caller's buffer: its
// form, zero beyond what the conversion wrote, or a text.
struct Result {
  // A text result writes its own terminator, into `out` when that has room
  // for every text (the source was read before); a form is zero beyond what
  // the conversion writes.
  Result(bool form, uint8_t* out) : bytes(out != nullptr ? out : own) {
    if (form) std::memset(bytes, 0, kFormSize);
  }
  alignas(8) uint8_t own[kTempSize];
  uint8_t* bytes;
  size_t text_length = 0;  // a string result: its length without terminator
};

// The width of a non-string source's form.
uint32_t FormWidth(TFieldDataType type) {
  switch (type) {
    case kTypeBoolean:
    case kTypeSmallInt:
    case kTypeWord: return 2;
    case kTypeDate:
    case kTypeInteger:
    case kTypeTime: return 4;
    case kTypeBcd: return kBcdValueSize;
    default: return 8;
  }
}

bool IsKnownSource(TFieldDataType type) {
  switch (type) {
    case kTypeString:
    case kTypeDate:
    case kTypeBoolean:
    case kTypeSmallInt:
    case kTypeInteger:
    case kTypeFloat:
    case kTypeBcd:
    case kTypeTime:
    case kTypeTimestamp:
    case kTypeWord:
    case kTypeLargeInt: return true;
    default: return false;
  }
}

// The separator of currency texts; "." when the process-wide one cannot
// stand in a number.
char CurrencySeparator() {
  const char separator = GlobalDecimalSeparator();
  const bool usable = static_cast<unsigned char>(separator) > ' ' && !(separator >= '0' && separator <= '9') &&
                      separator != '+' && separator != '-' && separator != 'E' && separator != 'e';
  return usable ? separator : '.';
}

bool SetText(Result& result, std::string_view text) {
  if (text.size() >= kTempSize) return false;
  std::memcpy(result.bytes, text.data(), text.size());
  result.bytes[text.size()] = 0;
  result.text_length = text.size();
  return true;
}

// Stores an integer in the width of an integer target type, keeping the
// low bits.
void SetInteger(Result& result, TFieldDataType target, int64_t value) {
  switch (target) {
    case kTypeSmallInt: StoreValue(result.bytes, static_cast<int16_t>(value)); break;
    case kTypeInteger: StoreValue(result.bytes, static_cast<int32_t>(value)); break;
    case kTypeWord: StoreValue(result.bytes, static_cast<uint16_t>(value)); break;
    default: StoreValue(result.bytes, value); break;
  }
}

bool SetCurrency(Result& result, Int128 value, uint8_t scale) {
  Currency currency = 0;
  return FitCurrency(value, currency) && StoreBcdCurrency(result.bytes, currency, scale);
}

bool SetDecimalText(Result& result, int64_t value) {
  char* const text = reinterpret_cast<char*>(result.bytes);
  char* const end = std::to_chars(text, text + kTempSize - 1, value).ptr;  // at most 20 characters
  *end = 0;
  result.text_length = static_cast<size_t>(end - text);
  return true;
}

// Every conversion of an integer value (smallint, integer, word, largeint)
// and of a boolean once it is 1 or 0.
bool FromInteger(int64_t value, TFieldDataType target, uint8_t scale, bool from_boolean, Result& result) {
  switch (target) {
    case kTypeString:
      if (from_boolean) return SetText(result, value != 0 ? "True" : "False");
      return SetDecimalText(result, value);
    case kTypeBoolean:
      StoreValue<uint16_t>(result.bytes, value != 0 ? 0xFFFF : 0);
      return true;
    case kTypeSmallInt:
    case kTypeInteger:
    case kTypeWord:
    case kTypeLargeInt:
      SetInteger(result, target, value);
      return true;
    case kTypeFloat:
      StoreValue(result.bytes, static_cast<double>(value));
      return true;
    case kTypeBcd: return SetCurrency(result, Int128{value} * kCurrencyUnit, scale);
    default: return false;
  }
}

bool FromFloat(double value, TFieldDataType target, uint8_t scale, Result& result) {
  switch (target) {
    case kTypeString: return SetText(result, FloatToEngineStr(value));
    case kTypeBoolean:
      StoreValue<uint16_t>(result.bytes, value != 0 ? 0xFFFF : 0);
      return true;
    case kTypeSmallInt:
    case kTypeInteger:
    case kTypeWord:
    case kTypeLargeInt: {
      // Cut toward zero into 64 bits, refused where that is undefined.
      const double whole = std::trunc(value);
      if (!(whole >= -0x1p63 && whole < 0x1p63)) return false;
      SetInteger(result, target, static_cast<int64_t>(whole));
      return true;
    }
    case kTypeBcd: {
      Currency currency = 0;
      return FloatToCurrency(value, currency) && StoreBcdCurrency(result.bytes, currency, scale);
    }
    default: return false;
  }
}

bool FromBcd(const uint8_t* source, TFieldDataType target, Result& result) {
  Currency value = 0;
  if (!LoadBcdCurrency(source, value)) return false;
  switch (target) {
    case kTypeString: return SetText(result, CurrToStrSep(CurrencySeparator(), value));
    case kTypeBoolean:
      StoreValue<uint16_t>(result.bytes, value != 0 ? 0xFFFF : 0);
      return true;
    case kTypeFloat:
      StoreValue(result.bytes, CurrencyToFloat(value));
      return true;
    case kTypeSmallInt:
    case kTypeInteger:
    case kTypeWord:
    case kTypeLargeInt:
      SetInteger(result, target, value / kCurrencyScale);  // cut toward zero
      return true;
    default: return false;
  }
}

// A decimal integer text: plain digits with an optional "-" directly, any
// other form (blanks, "+") through the engine's reader, which accepts the
// same values for plain digits.
template <typename T>
bool ReadInteger(std::string_view text, T& value) {
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (error == std::errc() && stop == end && !text.empty()) return true;
  if constexpr (sizeof(T) == 4) {
    return TryStrToInt(text, value);
  } else {
    return TryStrToInt64(text, value);
  }
}

// A date, time or timestamp text in its stored form.
bool ReadTemporalText(std::string_view text, TFieldDataType target, Result& result) {
  char work[kTextCut + 1];
  const size_t length = std::min(text.size(), kTextCut);
  std::memcpy(work, text.data(), length);
  work[length] = 0;
  if (!TextToDateTimeValue(work, sizeof work, target)) return false;
  std::memcpy(result.bytes, work, target == kTypeTimestamp ? 8 : 4);
  return true;
}

bool FromString(std::string_view text, TFieldDataType target, uint8_t scale, Result& result) {
  const std::string_view cut = text.substr(0, kTextCut);
  switch (target) {
    case kTypeDate:
    case kTypeTime:
    case kTypeTimestamp: return ReadTemporalText(text, target, result);
    case kTypeBoolean: {
      bool value = false;
      if (!TryEngineStrToBool(cut, value)) return false;
      StoreValue<uint16_t>(result.bytes, value ? 1 : 0);
      return true;
    }
    case kTypeSmallInt:
    case kTypeInteger:
    case kTypeWord: {
      int32_t value = 0;
      if (!ReadInteger(text, value)) return false;
      SetInteger(result, target, value);
      return true;
    }
    case kTypeLargeInt: {
      int64_t value = 0;
      if (!ReadInteger(text, value)) return false;
      StoreValue(result.bytes, value);
      return true;
    }
    case kTypeFloat: {
      double value = 0;
      if (!TryEngineStrToFloat(cut, value)) return false;
      StoreValue(result.bytes, value);
      return true;
    }
    case kTypeBcd: {
      Currency value = 0;
      return TryStrToCurrSep(text, CurrencySeparator(), value) && StoreBcdCurrency(result.bytes, value, scale);
    }
    default: return false;
  }
}

// The date-time text forms raise on values outside the calendar; so does
// nothing else here.
bool FromTemporal(TFieldDataType source, const uint8_t* value, TFieldDataType target, Result& result) {
  thread_local std::string text;  // reused: no allocation per value
  try {
    switch (source) {
      case kTypeDate: {
        const int32_t day = LoadValue<int32_t>(value);
        if (target == kTypeString) return SetText(result, DateToEngineStr(static_cast<double>(day - kDayNumberOffset)));
        if (target != kTypeTimestamp) return false;
        StoreValue(result.bytes, static_cast<double>(int64_t{day} * kMSecsPerDay));
        return true;
      }
      case kTypeTime: {
        const int32_t ms = LoadValue<int32_t>(value);
        if (target == kTypeString) {
          if (ms < 0 || ms >= kMSecsPerDay) return false;
          TimeToEngineStr(1, text, ComposeDateTime(1, ms));
          return SetText(result, text);
        }
        if (target != kTypeTimestamp) return false;
        const double today = std::floor(platform::LocalDateTime());
        StoreValue(result.bytes, ComposeStoredTimestamp(static_cast<int64_t>(today), ms));
        return true;
      }
      default: {  // timestamp
        DaySplit split{0, 0};
        if (target != kTypeString && target != kTypeDate && target != kTypeTime) return false;
        if (!SplitStoredTimestamp(LoadValue<double>(value), split)) return false;
        if (target == kTypeDate) {
          StoreValue(result.bytes, static_cast<int32_t>(split.day + kDayNumberOffset));
        } else if (target == kTypeTime) {
          StoreValue(result.bytes, static_cast<int32_t>(split.ms));
        } else {
          DateTimeToEngineStr(1, text, ComposeDateTime(split.day, split.ms));
          return SetText(result, text);
        }
        return true;
      }
    }
  } catch (const EConvertError&) {
    return false;
  }
}

// Why a conversion gave no value: the pair has no row, or the value could
// not be converted. Both give false and a zero value.
bool Convert(TFieldDataType source, const uint8_t* value, std::string_view text, TFieldDataType target,
             uint8_t scale, Result& result) {
  switch (source) {
    case kTypeString: return FromString(text, target, scale, result);
    case kTypeBoolean: return FromInteger(LoadValue<uint16_t>(value) != 0 ? 1 : 0, target, scale, true, result);
    case kTypeSmallInt: return FromInteger(LoadValue<int16_t>(value), target, scale, false, result);
    case kTypeInteger: return FromInteger(LoadValue<int32_t>(value), target, scale, false, result);
    case kTypeWord: return FromInteger(LoadValue<uint16_t>(value), target, scale, false, result);
    case kTypeLargeInt: return FromInteger(LoadValue<int64_t>(value), target, scale, false, result);
    case kTypeFloat: return FromFloat(LoadValue<double>(value), target, scale, result);
    case kTypeBcd: return FromBcd(value, target, result);
    default: return FromTemporal(source, value, target, result);
  }
}

void ZeroFill(uint8_t* buffer, uint32_t from, uint32_t to) {
  if (to > from) std::memset(buffer + from, 0, to - from);
}

}  // namespace

bool ConvertDataValue(TFieldDataType source_type, uint32_t source_size, uint8_t /*source_scale*/,
                      TFieldDataType target_type, uint32_t target_size, uint8_t target_scale, void* buffer,
                      uint32_t capacity) {
  // An empty buffer may have no address; nothing is read or written there,
  // but the library calls below want a real one even for zero bytes.
  uint8_t no_room = 0;
  auto* bytes = capacity != 0 ? static_cast<uint8_t*>(buffer) : &no_room;
  const uint32_t source_end = std::min(source_size, capacity);
  const uint32_t target_end = std::min(target_size, capacity);
  // Cuts a text or a run of bytes that is longer than the target.
  auto cut_to_target = [&] {
    if (source_size > target_size && target_size != 0 && target_size <= capacity) bytes[target_size - 1] = 0;
  };

  if (source_type == target_type) {
    if (source_type == kTypeString) cut_to_target();
    return true;
  }
  const bool bytes_source = source_type == kTypeBytes || source_type == kTypeVarBytes;
  if (!bytes_source && !IsKnownSource(source_type)) return true;  // BLOBs and unknown types
  if (target_type == kTypeBlob) {
    ZeroFill(bytes, 0, target_end);
    return false;
  }
  if (bytes_source) {
    // The bytes are read as the target: nothing of an earlier value stays
    // between the source size and the target size, and a text ends inside
    // its size (which counts the terminator) even when the bytes hold no
    // zero.
    if (target_type == kTypeString && target_end != 0) {
      ZeroFill(bytes, std::min(source_end, target_end - 1), target_end);
    } else {
      cut_to_target();
      ZeroFill(bytes, source_end, target_end);
    }
    return true;
  }
  if (target_type == kTypeBytes || target_type == kTypeVarBytes) {
    // The value's own bytes, a text zero-padded after its terminator; the
    // smaller of the two sizes kept, the rest of the target zeroed.
    if (source_type == kTypeString) {
      const uint8_t* zero = std::find(bytes, bytes + source_end, 0);
      ZeroFill(bytes, static_cast<uint32_t>(zero - bytes), source_end);
    }
    ZeroFill(bytes, std::min(source_end, target_end), target_end);
    return true;
  }

  // The source is read once, before anything is written.
  // The source is read where it is when it is whole; a shorter one from a
  // zero-extended copy, so nothing past its size is read.
  alignas(8) uint8_t copy[kFormSize];
  const uint8_t* value = bytes;
  std::string_view text;
  if (source_type == kTypeString) {
    const auto* chars = reinterpret_cast<const char*>(bytes);
    text = std::string_view(chars, std::find(chars, chars + source_end, '\0') - chars);
  } else if (source_end < FormWidth(source_type)) {
    std::memcpy(copy, bytes, source_end);
    std::memset(copy + source_end, 0, kFormSize - source_end);
    value = copy;
  }
  const bool text_in_place = target_type == kTypeString && capacity >= kTempSize;
  Result result(target_type != kTypeString, text_in_place ? bytes : nullptr);
  const bool converted = Convert(source_type, value, text, target_type, target_scale, result);
  if (!converted) {
    std::memset(result.bytes, 0, kFormSize);
    result.text_length = 0;
  }
  if (text_in_place) return converted;
  if (target_type == kTypeString) {
    if (capacity != 0) {
      const size_t length = std::min<size_t>(result.text_length, capacity - 1);
      std::memcpy(bytes, result.bytes, length);
      bytes[length] = 0;
    }
  } else {
    // The form, then zeros over the rest of the target size.
    const uint32_t form = static_cast<uint32_t>(std::min<size_t>(target_end, kFormSize));
    std::memcpy(bytes, result.bytes, form);
    ZeroFill(bytes, form, target_end);
  }
  return converted;
}

bool GetIntegerTypeRange(TFieldDataType type, IntegerTypeRange& range) {
  switch (type) {
    case kTypeSmallInt: range = {INT16_MIN, INT16_MAX, "SMALLINT"}; return true;
    case kTypeWord: range = {0, UINT16_MAX, "WORD"}; return true;
    case kTypeInteger: range = {INT32_MIN, INT32_MAX, "INTEGER"}; return true;
    case kTypeLargeInt: range = {INT64_MIN, INT64_MAX, "LARGEINT"}; return true;
    default: return false;
  }
}

bool FitsIntegerType(TFieldDataType source_type, uint32_t source_size, const void* buffer,
                     TFieldDataType target_type, std::string& shown) {
  IntegerTypeRange range;
  if (!GetIntegerTypeRange(target_type, range) || buffer == nullptr) return true;
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  auto integer_fits = [&](int64_t value) {
    if (value >= range.lowest && value <= range.highest) return true;
    shown = std::to_string(value);
    return false;
  };
  switch (source_type) {
    case kTypeSmallInt:
    case kTypeWord:
    case kTypeInteger:
    case kTypeLargeInt: {
      if (source_size < FormWidth(source_type)) return true;
      const int64_t value = source_type == kTypeSmallInt ? LoadValue<int16_t>(bytes)
                            : source_type == kTypeWord   ? LoadValue<uint16_t>(bytes)
                            : source_type == kTypeInteger ? LoadValue<int32_t>(bytes)
                                                          : LoadValue<int64_t>(bytes);
      return integer_fits(value);
    }
    case kTypeFloat: {
      if (source_size < sizeof(double)) return true;
      const double value = LoadValue<double>(bytes);
      const double cut = std::trunc(value);
      // The highest value plus one is exact as a double for every width
      // (2^63 for largeint, whose highest value itself is not).
      if (cut >= static_cast<double>(range.lowest) && cut < static_cast<double>(range.highest) + 1.0) return true;
      char text[40];
      std::snprintf(text, sizeof text, "%.15g", value);
      shown = text;
      return false;
    }
    case kTypeBcd: {
      Currency value = 0;
      if (source_size < kBcdValueSize || !LoadBcdCurrency(bytes, value)) return true;
      return integer_fits(value / kCurrencyScale);
    }
    case kTypeString: {
      const auto* chars = reinterpret_cast<const char*>(bytes);
      std::string_view text(chars, strnlen(chars, source_size));
      while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
      while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
      if (!text.empty() && text.front() == '+') text.remove_prefix(1);
      const size_t digits = text.find_first_not_of("0123456789", !text.empty() && text.front() == '-' ? 1 : 0);
      if (text.empty() || digits != std::string_view::npos || text == "-") return true;  // not a whole number
      int64_t value = 0;
      const auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), value);
      if (error == std::errc() && stop == text.data() + text.size()) return integer_fits(value);
      shown = std::string(text);
      return false;
    }
    default: return true;
  }
}

}  // namespace engine
