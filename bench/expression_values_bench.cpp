// Value conversion and the operators, the inner steps of evaluating an
// expression per row.
//
// BM_Convert* run ConvertDataValue over 1,024 values per iteration and
// report "x_std", their time over the standard library doing the nearest
// job on the same values in the same run (std::from_chars for text to
// integer, std::to_chars for integer and float to text, to_chars with four
// fixed decimals for float to decimal).
//
// BM_Operator* store each row's operands into their nodes (as the column
// fetch does), apply the operator and read the result word or value; they
// report "x_cpp", their time over plain C++ doing the same operation on the
// same values from arrays, one item at a time as evaluation goes (the
// compiler may not turn the plain loop into vector code). The decimal case's plain C++ reads and writes
// the same 34-byte form with the platform's BCD routines.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cmath>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/expressions/exp_token.h"
#include "engine/expressions/value_buffer.h"
#include "engine/expressions/value_conversion.h"
#include "engine/expressions/value_operators.h"
#include "platform/bcd.h"

namespace {

using engine::TExpToken;
// Measure reports this many items per iteration whatever the two callables do, so each of them has
// to work through exactly kCount values.
constexpr size_t kCount = 1024;
// Holds input and result in turn, since conversions write over their source. The largest uses here
// are the 34-byte decimal and number texts with their terminator, such as "-2147483648" at 12
// bytes.
constexpr uint32_t kBuffer = 64;

double Seconds(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// Runs `ours` and `peer` over the batch in each iteration; the iteration
// time is ours, the counter the ratio.
template <typename Ours, typename Peer>
void Measure(benchmark::State& state, const char* counter, Ours ours, Peer peer) {
  // Both sums run over all iterations, so the counter is a ratio of totals, not a mean of ratios:
  // 30 ms of ours beside 20 ms of the peer gives 1.5, and a value below 1 means ours was faster.
  double mine = 0, theirs = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    ours();
    // One clock reading ends our span and starts the peer's, so the two runs lie back to back
    // under nearly the same machine conditions.
    const auto middle = std::chrono::steady_clock::now();
    peer();
    const auto end = std::chrono::steady_clock::now();
    mine += Seconds(start, middle);
    theirs += Seconds(middle, end);
    state.SetIterationTime(Seconds(start, middle));
  }
  state.SetItemsProcessed(state.iterations() * kCount);
  // A peer total of zero would divide by zero; the counter then reads 0.
  state.counters[counter] = theirs > 0 ? mine / theirs : 0;
}

// The fixed seed gives the same values on every call, so benchmarks and repeated runs work on
// equal data.
std::vector<int32_t> Integers() {
  std::mt19937 random(1);
  std::vector<int32_t> values(kCount);
  // The shift of 0 to 23 bits keeps the sign and varies the magnitude, so texts differ in length:
  // unshifted values span the full 32 bits, while a shift of 23 leaves -256 to 255.
  for (int32_t& v : values) v = static_cast<int32_t>(random()) >> (random() % 24);
  return values;
}

std::vector<double> Floats() {
  std::mt19937 random(2);
  std::vector<double> values(kCount);
  // The subtraction is unsigned and wraps below zero; the cast to int32_t brings the negative
  // value back. A remainder of 250 becomes -999750 and then -9997.5. The range is -10000.00 to
  // 9999.99.
  for (double& v : values) v = static_cast<int32_t>(random() % 2000000 - 1000000) / 100.0;  // money-like
  return values;
}

// --- Conversions ---------------------------------------------------------------------------

void BM_ConvertStringToInteger(benchmark::State& state) {
  std::vector<std::string> texts;
  // The texts are built before Measure starts, so their allocation is in neither time.
  for (int32_t v : Integers()) texts.push_back(std::to_string(v));
  uint8_t buffer[kBuffer];
  int64_t sum = 0;
  Measure(
      state, "x_std",
      [&] {
        for (const std::string& text : texts) {
          // The conversion overwrites the text, so it has to be copied in afresh for each value.
          // The peer makes the same copy to keep the ratio fair.
          std::memcpy(buffer, text.c_str(), text.size() + 1);
          // The source length counts the terminating zero, matching the bytes just copied.
          engine::ConvertDataValue(engine::kTypeString, static_cast<uint32_t>(text.size() + 1), 0,
                                   engine::kTypeInteger, 4, 0, buffer, kBuffer);
          sum += engine::LoadValue<int32_t>(buffer);
        }
      },
      [&] {
        for (const std::string& text : texts) {
          std::memcpy(buffer, text.c_str(), text.size() + 1);
          int32_t value = 0;
          // The range ends before the terminator. The result code can be ignored because
          // std::to_string of an int32_t always parses back.
          std::from_chars(reinterpret_cast<const char*>(buffer), reinterpret_cast<const char*>(buffer) + text.size(),
                          value);
          sum += value;
        }
      });
  // Both callables add to this sum; using it here keeps the compiler from dropping the work that
  // feeds it.
  benchmark::DoNotOptimize(sum);
}
// Manual time makes the library use the value given to SetIterationTime. Without it the reported
// time would include the peer's run.
BENCHMARK(BM_ConvertStringToInteger)->UseManualTime();

void BM_ConvertIntegerToString(benchmark::State& state) {
  const std::vector<int32_t> values = Integers();
  uint8_t buffer[kBuffer];
  int64_t sum = 0;
  Measure(
      state, "x_std",
      [&] {
        for (int32_t v : values) {
          engine::StoreValue(buffer, v);
          // The four integer bytes at the start of the buffer are replaced by the text, with the
          // whole buffer offered as room for it.
          engine::ConvertDataValue(engine::kTypeInteger, 4, 0, engine::kTypeString, kBuffer, 0, buffer, kBuffer);
          // One byte of the text, a sign or a digit, is enough to make the result used without
          // adding a scan of the string to the time.
          sum += buffer[0];
        }
      },
      [&] {
        for (int32_t v : values) {
          // std::to_chars writes no terminator, so the next statement adds one. At most 11
          // characters are written, which leaves room for it.
          char* end = std::to_chars(reinterpret_cast<char*>(buffer), reinterpret_cast<char*>(buffer) + kBuffer, v).ptr;
          *end = 0;
          sum += buffer[0];
        }
      });
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_ConvertIntegerToString)->UseManualTime();

void BM_ConvertFloatToString(benchmark::State& state) {
  const std::vector<double> values = Floats();
  uint8_t buffer[kBuffer];
  int64_t sum = 0;
  Measure(
      state, "x_std",
      [&] {
        for (double v : values) {
          engine::StoreValue(buffer, v);
          engine::ConvertDataValue(engine::kTypeFloat, 8, 0, engine::kTypeString, kBuffer, 0, buffer, kBuffer);
          sum += buffer[0];
        }
      },
      [&] {
        for (double v : values) {
          // With no format given, std::to_chars writes the shortest text that reads back to the
          // same double, so -9997.5 has one decimal, not two.
          char* end = std::to_chars(reinterpret_cast<char*>(buffer), reinterpret_cast<char*>(buffer) + kBuffer, v).ptr;
          *end = 0;
          sum += buffer[0];
        }
      });
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_ConvertFloatToString)->UseManualTime();

void BM_ConvertFloatToBcd(benchmark::State& state) {
  const std::vector<double> values = Floats();
  uint8_t buffer[kBuffer];
  int64_t sum = 0;
  Measure(
      state, "x_std",
      [&] {
        for (double v : values) {
          engine::StoreValue(buffer, v);
          engine::ConvertDataValue(engine::kTypeFloat, 8, 0, engine::kTypeBcd, 34, 2, buffer, kBuffer);
          // Offset 33 is the last byte of the 34-byte decimal.
          sum += buffer[33];
        }
      },
      [&] {
        for (double v : values) {
          // The longest text is "-10000.0000", 11 characters, so the terminator still fits.
          char* end = std::to_chars(reinterpret_cast<char*>(buffer), reinterpret_cast<char*>(buffer) + kBuffer, v,
                                    std::chars_format::fixed, 4)
                          .ptr;
          *end = 0;
          sum += buffer[0];
        }
      });
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_ConvertFloatToBcd)->UseManualTime();

// --- Operators ----------------------------------------------------------------------------------

struct Operands {
  // One set of nodes serves every row of a benchmark: only the value bytes change between
  // applications, as when one expression is evaluated over many rows.
  TExpToken left;
  TExpToken right;
  TExpToken result;
  // Both operands get the same type and size, so an operator on mixed types has to set up its own
  // nodes. Scale is not set here; decimal callers do that themselves.
  Operands(engine::TFieldDataType type, uint32_t size, engine::TFieldDataType result_type, uint32_t result_size) {
    for (TExpToken* node : {&left, &right}) {
      node->DataType = type;
      node->SetValueSize(size);
    }
    result.DataType = result_type;
    result.SetValueSize(result_size);
  }
};

void BM_OperatorCompareIntegers(benchmark::State& state) {
  const std::vector<int32_t> a = Integers();
  // Reversing the batch pairs item i with item 1023 - i, which gives mixed operands without a
  // second generator. Each pair occurs twice with its sides swapped, so "less" can hold for at
  // most 512 of the 1,024 rows.
  std::vector<int32_t> b(a.rbegin(), a.rend());
  Operands nodes(engine::kTypeInteger, 4, engine::kTypeBoolean, 2);
  int64_t sum = 0;
  Measure(
      state, "x_cpp",
      [&] {
        for (size_t i = 0; i < kCount; ++i) {
          engine::StoreValue(nodes.left.Value(), a[i]);
          engine::StoreValue(nodes.right.Value(), b[i]);
          engine::ApplyBinaryOperator(engine::kOpLess, nodes.left, nodes.right, 0, nodes.result);
          // The load width has to match the result size of 2 given to the nodes above.
          sum += engine::LoadValue<uint16_t>(nodes.result.Value());
        }
      },
      [&] {
        for (size_t i = 0; i < kCount; ++i) {
          sum += a[i] < b[i];
          // Forcing the sum out after every item is what keeps this loop scalar.
          benchmark::DoNotOptimize(sum);
        }
      });
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_OperatorCompareIntegers)->UseManualTime();

void BM_OperatorAddIntegers(benchmark::State& state) {
  const std::vector<int32_t> a = Integers();
  std::vector<int32_t> b(a.rbegin(), a.rend());
  Operands nodes(engine::kTypeInteger, 4, engine::kTypeInteger, 4);
  int64_t sum = 0;
  Measure(
      state, "x_cpp",
      [&] {
        for (size_t i = 0; i < kCount; ++i) {
          engine::StoreValue(nodes.left.Value(), a[i]);
          engine::StoreValue(nodes.right.Value(), b[i]);
          engine::ApplyBinaryOperator(engine::kOpAdd, nodes.left, nodes.right, 0, nodes.result);
          sum += engine::LoadValue<int32_t>(nodes.result.Value());
        }
      },
      [&] {
        for (size_t i = 0; i < kCount; ++i) {
          // Signed overflow is undefined in C++, and the batch holds full-range values, so the
          // addition is done unsigned and wraps: 2,000,000,000 + 2,000,000,000 gives -294,967,296.
          sum += static_cast<int32_t>(uint32_t(a[i]) + uint32_t(b[i]));
          benchmark::DoNotOptimize(sum);
        }
      });
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_OperatorAddIntegers)->UseManualTime();

void BM_OperatorMultiplyFloats(benchmark::State& state) {
  const std::vector<double> a = Floats();
  std::vector<double> b(a.rbegin(), a.rend());
  Operands nodes(engine::kTypeFloat, 8, engine::kTypeFloat, 8);
  double sum = 0;
  Measure(
      state, "x_cpp",
      [&] {
        for (size_t i = 0; i < kCount; ++i) {
          engine::StoreValue(nodes.left.Value(), a[i]);
          engine::StoreValue(nodes.right.Value(), b[i]);
          engine::ApplyBinaryOperator(engine::kOpMultiply, nodes.left, nodes.right, 0, nodes.result);
          sum += engine::LoadValue<double>(nodes.result.Value());
        }
      },
      [&] {
        for (size_t i = 0; i < kCount; ++i) {
          const double product = a[i] * b[i];
          // Factors are at most 10,000 in magnitude, so products stay within 100,000,000 and the
          // zero is never taken; the check is there for its cost.
          sum += std::isfinite(product) ? product : 0;
          benchmark::DoNotOptimize(sum);
        }
      });
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_OperatorMultiplyFloats)->UseManualTime();

void BM_OperatorCompareTexts(benchmark::State& state) {
  std::vector<std::string> texts;
  // The shared 15-character prefix makes a comparison read well into both texts before they can
  // differ. With up to 11 characters of number and the terminator a text takes at most 27 bytes,
  // within the 32 of the nodes and of the peer's arrays; a longer prefix has to respect that.
  for (int32_t v : Integers()) texts.push_back("WKS-ACCOUNTING-" + std::to_string(v));
  Operands nodes(engine::kTypeString, 32, engine::kTypeBoolean, 2);
  int64_t sum = 0;
  Measure(
      state, "x_cpp",
      [&] {
        for (size_t i = 0; i < kCount; ++i) {
          const std::string& a = texts[i];
          const std::string& b = texts[kCount - 1 - i];
          std::memcpy(nodes.left.Value(), a.c_str(), a.size() + 1);
          std::memcpy(nodes.right.Value(), b.c_str(), b.size() + 1);
          engine::ApplyBinaryOperator(engine::kOpEqual, nodes.left, nodes.right, 0, nodes.result);
          sum += engine::LoadValue<uint16_t>(nodes.result.Value());
        }
      },
      [&] {
        char left[32];
        char right[32];
        for (size_t i = 0; i < kCount; ++i) {
          const std::string& a = texts[i];
          const std::string& b = texts[kCount - 1 - i];
          std::memcpy(left, a.c_str(), a.size() + 1);
          std::memcpy(right, b.c_str(), b.size() + 1);
          sum += std::strcmp(left, right) == 0;
        }
      });
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_OperatorCompareTexts)->UseManualTime();

void BM_OperatorAddDateAndDays(benchmark::State& state) {
  const std::vector<int32_t> days = Integers();
  // The nodes are set up by hand because the operands differ in type and size, which Operands
  // cannot express.
  TExpToken date;
  date.DataType = engine::kTypeDate;
  date.SetValueSize(4);
  TExpToken count;
  count.DataType = engine::kTypeSmallInt;
  count.SetValueSize(2);
  TExpToken result;
  result.DataType = engine::kTypeDate;
  result.SetValueSize(4);
  int64_t sum = 0;
  Measure(
      state, "x_cpp",
      [&] {
        for (size_t i = 0; i < kCount; ++i) {
          // Date and day count both come from the low 16 bits of one value. For -1 the date is
          // 738000 + 65535 = 803535 and the count is -1, so the sum is 803534. The mask keeps
          // dates between 738000 and 803535.
          engine::StoreValue(date.Value(), 738000 + (days[i] & 0xFFFF));
          engine::StoreValue<int16_t>(count.Value(), static_cast<int16_t>(days[i]));
          engine::ApplyBinaryOperator(engine::kOpAdd, date, count, 0, result);
          sum += engine::LoadValue<int32_t>(result.Value());
        }
      },
      [&] {
        for (size_t i = 0; i < kCount; ++i) {
          // The count is narrowed to int16_t first so that its sign survives; the unsigned
          // addition then wraps to the same result as a signed one.
          sum += static_cast<int32_t>(uint32_t(738000 + (days[i] & 0xFFFF)) + uint32_t(int16_t(days[i])));
          benchmark::DoNotOptimize(sum);
        }
      });
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_OperatorAddDateAndDays)->UseManualTime();

void BM_OperatorAddDecimals(benchmark::State& state) {
  const std::vector<int32_t> values = Integers();
  std::vector<platform::Bcd> bcds(kCount);
  // The decimals are encoded once, outside the timed part; our side only copies their 34 bytes
  // into the nodes.
  for (size_t i = 0; i < kCount; ++i) platform::CurrToBcd(values[i], bcds[i], 32, 2);
  Operands nodes(engine::kTypeBcd, 34, engine::kTypeBcd, 34);
  // The scale agrees with the 2 passed to CurrToBcd when the operands were encoded, and has to
  // change together with it.
  nodes.left.Scale = nodes.right.Scale = 2;
  int64_t sum = 0;
  Measure(
      state, "x_cpp",
      [&] {
        for (size_t i = 0; i < kCount; ++i) {
          std::memcpy(nodes.left.Value(), bcds[i].bytes, 34);
          std::memcpy(nodes.right.Value(), bcds[kCount - 1 - i].bytes, 34);
          engine::ApplyBinaryOperator(engine::kOpAdd, nodes.left, nodes.right, 0, nodes.result);
          sum += nodes.result.Value()[33];
        }
      },
      [&] {
        platform::Bcd out;
        for (size_t i = 0; i < kCount; ++i) {
          int64_t a = 0;
          int64_t b = 0;
          platform::BcdToCurr(bcds[i], a);
          platform::BcdToCurr(bcds[kCount - 1 - i], b);
          // The sum is encoded with the same 32 and 2 as the operands, so encoding is part of the
          // peer's time for each row.
          platform::CurrToBcd(a + b, out, 32, 2);
          sum += out.bytes[33];
        }
      });
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_OperatorAddDecimals)->UseManualTime();

}  // namespace
