/*
 * Turns a variant into text by switching on its kind. Floats pass through a helper that prints
 * them with snprintf and then rewrites the exponent.
 */
#include "platform/classlib/variant.h"

#include <cstdio>
#include <cstdlib>

#include "platform/classlib/exceptions.h"

namespace platform::classlib {

namespace {

// General format with 15 significant digits; the exponent written without
// '+' and leading zeros.
std::string FloatText(double value) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%.15G", value);
  std::string s = buffer;
  // %G writes a sign and at least two digits in the exponent, so 1E+20 becomes 1E20 and 1.5E-05
  // becomes 1.5E-5. Infinities and NaN print as INF and NAN, hold no 'E' and return unchanged.
  const size_t e = s.find('E');
  if (e == std::string::npos) return s;
  std::string mantissa = s.substr(0, e);
  const int exponent = std::atoi(s.c_str() + e + 1);
  return mantissa + "E" + std::to_string(exponent);
}

}  // namespace

std::string VarToStr(const Variant& value) {
  switch (value.kind()) {
    case Variant::Kind::kEmpty:
    case Variant::Kind::kNull:
      return "";
    case Variant::Kind::kBoolean:
      return value.AsBoolean() ? "True" : "False";
    case Variant::Kind::kInteger:
      return std::to_string(value.AsInteger());
    case Variant::Kind::kFloat:
      return FloatText(value.AsFloat());
    case Variant::Kind::kString:
      return value.AsString();
    case Variant::Kind::kByteArray:
      break;
  }
  throw Exception("Could not convert variant of type (Array Byte) into type (String)");
}

}  // namespace platform::classlib
