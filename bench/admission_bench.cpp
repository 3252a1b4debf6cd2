// What the server's admission table costs a connection during a flood (no
// peer; time passed in, so nothing fades):
//
//   BM_AddressSlotsNewcomerAtFullHistory/keys  the shed history holds
//       `keys` addresses (the most it keeps: its bound), every one marked
//       by its own sheds, each from a /24 of its own; the pre-login total is
//       taken by stalled connections of other addresses. Each iteration is
//       one connection of a flood from a fresh address arriving at the
//       total: refused for its mark (a key the full history cannot keep
//       counts as marked) and counted. Items are connections, so
//       items_per_second is the connections the table can turn away a
//       second. A history that scans its keys for a newcomer grows with
//       `keys`; one ordered by score does not.

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "engine/server/address_slots.h"

namespace {

using engine::TAddressSlots;
using Clock = TAddressSlots::Clock;

constexpr size_t kTotal = 64;

std::string Address(size_t n) {
  return std::to_string(10 + n / 65536 % 200) + "." + std::to_string(n / 256 % 256) + "." +
         std::to_string(n % 256) + ".1";
}

// A table whose address history is full of `keys` marked addresses (one
// per /24), at `now`.
std::shared_ptr<TAddressSlots> MarkedTable(size_t keys, Clock::time_point now) {
  std::shared_ptr<TAddressSlots> table = TAddressSlots::Make(keys);
  // A total of 4 with one slot per address: with three held, a second
  // connection of an address that holds one is refused near the total,
  // which counts as a shed of that address.
  const TAddressSlots::TLimits limits{.PerAddress = 1, .Total = 4, .StepAllowance = std::chrono::milliseconds(100)};
  std::vector<TAddressSlots::TSlot> others;
  others.push_back(table->TryTake("192.168.0.1", limits, now));
  others.push_back(table->TryTake("192.168.0.2", limits, now));
  for (size_t n = 0; n < keys; ++n) {
    const std::string address = Address(n);
    TAddressSlots::TSlot held = table->TryTake(address, limits, now);
    for (int i = 0; i < 5; ++i) (void)table->TryTake(address, limits, now);
  }
  return table;
}

void BM_AddressSlotsNewcomerAtFullHistory(benchmark::State& state) {
  const size_t keys = static_cast<size_t>(state.range(0));
  const Clock::time_point now = Clock::now();
  std::shared_ptr<TAddressSlots> table = MarkedTable(keys, now);
  const TAddressSlots::TLimits limits{.PerAddress = 1, .Total = kTotal, .StepAllowance = std::chrono::milliseconds(100)};
  std::vector<TAddressSlots::TSlot> stalled;
  for (size_t n = 0; stalled.size() < kTotal - kTotal / 4; ++n) {
    stalled.push_back(table->TryTake("172.16." + std::to_string(n) + ".9", limits, now));
  }
  size_t n = keys;
  size_t refused = 0;
  for (auto _ : state) {
    TAddressSlots::TRefusal refusal = TAddressSlots::TRefusal::kNone;
    TAddressSlots::TSlot slot = table->TryTake(Address(n++), limits, now, {}, &refusal);
    refused += slot.Held() ? 0 : 1;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["refused"] = static_cast<double>(refused) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_AddressSlotsNewcomerAtFullHistory)->Arg(256)->Arg(4096)->Arg(65536);

}  // namespace
