// A variant: a value of one of a few kinds, as settings and editor values
// carry them. Empty (unassigned) and Null are distinct kinds. A byte array
// is one-dimensional with its own low bound.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace platform::classlib {

class Variant {
 public:
  enum class Kind { kEmpty, kNull, kBoolean, kInteger, kFloat, kString, kByteArray };
  struct ByteArray {
    std::vector<uint8_t> bytes;
    int32_t low_bound = 0;
    friend bool operator==(const ByteArray&, const ByteArray&) = default;
  };
  struct NullValue {
    friend bool operator==(const NullValue&, const NullValue&) = default;
  };

  Variant() = default;
  Variant(bool value) : value_(value) {}
  Variant(int32_t value) : value_(int64_t{value}) {}
  Variant(int64_t value) : value_(value) {}
  Variant(double value) : value_(value) {}
  Variant(std::string value) : value_(std::move(value)) {}
  Variant(const char* value) : value_(std::string(value)) {}
  Variant(ByteArray value) : value_(std::move(value)) {}
  static Variant Null() {
    Variant v;
    v.value_ = NullValue{};
    return v;
  }

  Kind kind() const { return static_cast<Kind>(value_.index()); }
  bool AsBoolean() const { return std::get<bool>(value_); }
  int64_t AsInteger() const { return std::get<int64_t>(value_); }
  double AsFloat() const { return std::get<double>(value_); }
  const std::string& AsString() const { return std::get<std::string>(value_); }
  const ByteArray& AsByteArray() const { return std::get<ByteArray>(value_); }
  friend bool operator==(const Variant&, const Variant&) = default;

 private:
  std::variant<std::monostate, NullValue, bool, int64_t, double, std::string, ByteArray> value_;
};

// The text form: "" for Empty and Null, "True"/"False", decimal integers,
// floats with up to 15 significant digits ("0.1", "1E20", "1.5E-5"), a
// string as it is. A byte array has no text form: Exception
// "Could not convert variant of type (Array Byte) into type (String)".
std::string VarToStr(const Variant& value);

}  // namespace platform::classlib
