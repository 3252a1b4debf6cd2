// TAddressSlots on its own, with time passed in: at the total of
// connections not logged in, who is shed for a newcomer and who is refused,
// each bounded table filled first and then attacked.
#include "engine/server/address_slots.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace engine {
namespace {

using namespace std::chrono_literals;
using Clock = TAddressSlots::Clock;
using Refusal = TAddressSlots::TRefusal;

// A table with a total of `total` and a step allowance of 100 ms; the
// slots taken and the addresses whose connections were shed, in order.
class Slots {
 public:
  explicit Slots(size_t total, size_t max_shed_keys = TAddressSlots::kMaxShedKeys)
      : table_(TAddressSlots::Make(max_shed_keys)), limits_{.PerAddress = 64, .Total = total, .StepAllowance = 100ms} {}

  // A connection from `address` at `at`; the refusal (kNone when taken).
  Refusal Take(const std::string& address, Clock::time_point at) {
    Refusal refusal = Refusal::kNone;
    TAddressSlots::TSlot slot =
        table_->TryTake(address, limits_, at, [this, address] { shed.push_back(address); }, &refusal);
    if (slot.Held()) held.push_back(std::move(slot));
    return refusal;
  }
  size_t Total() { return table_->Total(); }
  size_t Capacity() const { return limits_.Total; }

  std::vector<TAddressSlots::TSlot> held;
  std::vector<std::string> shed;

 private:
  std::shared_ptr<TAddressSlots> table_;
  TAddressSlots::TLimits limits_;
};

TEST(AddressSlots, PrefixesAreTheNetworksAFloodShares) {
  const struct {
    const char* address;
    const char* prefix;
  } cases[] = {{"10.1.2.3", "10.1.2.0/24"},          {"127.0.0.200", "127.0.0.0/24"},
               {"::ffff:10.1.2.3", "10.1.2.0/24"},   {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2::/64"},
               {"::1", "::/64"},                     {"not an address", "not an address"}};
  for (const auto& c : cases) EXPECT_EQ(TAddressSlots::PrefixOf(c.address), c.prefix) << c.address;
}

// Each row fills a bounded table first, then a newcomer comes at the
// total: whether it is taken, and whose connection was shed for it.
TEST(AddressSlots, AtTheTotalOnlyStalledConnectionsAreShedAndMarkedSourcesAreRefused) {
  struct Case {
    const char* name;
    size_t max_shed_keys;
    // Fills the table (a total of 2) and returns the newcomer's time.
    std::function<Clock::time_point(Slots&, Clock::time_point)> fill;
    const char* newcomer;
    Refusal refusal;
    std::vector<std::string> shed;  // by the newcomer
    size_t total = 2;
  };
  // `count` connections of `address` shed, two at a time (the others of
  // the table ranking below it), each for a
  // newcomer of another address (whose connections end at once). The time
  // after.
  const auto mark = [](Slots& slots, const std::string& address, Clock::time_point at, int count = 8) {
    for (int i = 0; i < count; ++i) {
      if (i % 2 == 0) {
        slots.held.clear();
        // The table full (a marked address is kept out of its last
        // quarter: others fill it).
        for (size_t k = 0; k < slots.Capacity(); ++k) {
          if (slots.Take(address, at) != Refusal::kNone) slots.Take("10.9.8." + std::to_string(k), at);
        }
        at += 100ms;  // all stalled
      }
      EXPECT_EQ(slots.Take("10.9.9." + std::to_string(i), at), Refusal::kNone);
      EXPECT_EQ(slots.shed.back(), address);
    }
    slots.held.clear();
    return at;
  };
  // 10.1.0.7 shed once, then the table full of connections within their
  // allowance, at which `waiter` is refused `tries` times; the time after
  // they all stalled.
  const auto refused_while_progressing = [&](std::string waiter, int tries) {
    return [&, waiter, tries](Slots& slots, Clock::time_point at) {
      at = mark(slots, "10.1.0.7", at, 1);
      slots.Take("10.1.0.1", at);
      slots.Take("10.1.0.2", at);
      for (int i = 0; i < tries; ++i) EXPECT_EQ(slots.Take(waiter, at + 10ms), Refusal::kFull);
      return at + 150ms;
    };
  };
  const Case cases[] = {
      {"the slot table full of newcomers within their allowance", TAddressSlots::kMaxShedKeys,
       [](Slots& slots, Clock::time_point at) {
         slots.Take("10.1.0.1", at);
         slots.Take("10.1.0.2", at + 50ms);
         return at + 90ms;
       },
       "10.2.0.1", Refusal::kFull, {}},
      {"a stalled connection is shed before one progressing", TAddressSlots::kMaxShedKeys,
       [](Slots& slots, Clock::time_point at) {
         slots.Take("10.1.0.1", at);
         slots.Take("10.1.0.2", at);
         slots.held[0].MarkProgressed(at + 90ms);
         return at + 150ms;
       },
       "10.2.0.1", Refusal::kNone, {"10.1.0.2"}},
      {"a stalled connection of a marked address goes first", TAddressSlots::kMaxShedKeys,
       [&](Slots& slots, Clock::time_point at) {
         at = mark(slots, "10.1.0.7", at);
         slots.Take("10.1.0.1", at);
         slots.Take("10.1.0.7", at + 10ms);
         return at + 150ms;
       },
       "10.2.0.1", Refusal::kNone, {"10.1.0.7"}},
      {"a marked address is refused rather than shedding", TAddressSlots::kMaxShedKeys,
       [&](Slots& slots, Clock::time_point at) {
         at = mark(slots, "10.1.0.7", at);
         slots.Take("10.1.0.1", at);
         slots.Take("10.1.0.2", at);
         return at + 150ms;
       },
       "10.1.0.7", Refusal::kFull, {}},
      {"a fresh address per connection marks its prefix", TAddressSlots::kMaxShedKeys,
       [](Slots& slots, Clock::time_point at) {
         // 50 addresses of 10.3.0.x, each shed once.
         for (int i = 0; i < 25; ++i) {
           slots.held.clear();
           slots.Take("10.3.0." + std::to_string(2 * i), at);
           slots.Take("10.3.0." + std::to_string(2 * i + 1), at);
           at += 100ms;
           slots.Take("10.4.0." + std::to_string(2 * i), at);
           slots.Take("10.4.0." + std::to_string(2 * i + 1), at);
         }
         slots.held.clear();
         slots.Take("10.1.0.1", at);
         slots.Take("10.1.0.2", at);
         return at + 150ms;
       },
       "10.3.0.250", Refusal::kFull, {}},
      {"the address history full of marked addresses", 2,
       [&](Slots& slots, Clock::time_point at) {
         at = mark(slots, "10.1.0.7", at);
         // (One more and the history is full of marked addresses: the
         // newcomer would be refused.)
         at = mark(slots, "10.1.0.8", at, 5);
         slots.Take("10.1.0.1", at);
         slots.Take("10.1.0.2", at);
         return at + 150ms;
       },
       "10.2.0.1", Refusal::kFull, {}},
      {"the address history full, one address not marked", 2,
       [&](Slots& slots, Clock::time_point at) {
         at = mark(slots, "10.1.0.7", at);
         at = mark(slots, "10.1.0.8", at, 2);
         slots.Take("10.1.0.1", at);
         slots.Take("10.1.0.2", at);
         return at + 150ms;
       },
       "10.2.0.1", Refusal::kNone, {"10.1.0.1"}},
      {"a full history makes room by the most faded score, not the smallest count", 2,
       [&](Slots& slots, Clock::time_point at) {
         at = mark(slots, "10.1.0.7", at, 8);
         at += TAddressSlots::kShedHalfLife * 3;  // 10.1.0.7 faded to about 1
         at = mark(slots, "10.1.0.8", at, 3);     // the history full
         slots.Take("10.1.0.1", at);
         slots.Take("10.1.0.2", at);
         at += 150ms;
         // A shed kept in the place of 10.1.0.7, whose count had faded
         // most: 10.1.0.8 keeps its 3, and two more sheds mark it.
         EXPECT_EQ(slots.Take("10.2.0.1", at), Refusal::kNone);
         at = mark(slots, "10.1.0.8", at, 2);
         slots.Take("10.1.0.3", at);
         slots.Take("10.1.0.4", at);
         return at + 150ms;
       },
       "10.1.0.8", Refusal::kFull, {}},
      {"a source shed lately is marked by its refusals at a table of progressing connections",
       TAddressSlots::kMaxShedKeys, refused_while_progressing("10.1.0.7", 4), "10.1.0.7", Refusal::kFull, {}},
      {"a source never shed is not marked by waiting its turn", TAddressSlots::kMaxShedKeys,
       refused_while_progressing("10.2.0.1", 8), "10.2.0.1", Refusal::kNone, {"10.1.0.1"}},
      {"the last quarter of the total is not a marked address's", TAddressSlots::kMaxShedKeys,
       [&](Slots& slots, Clock::time_point at) {
         at = mark(slots, "10.1.0.7", at);
         slots.Take("10.1.0.1", at);
         slots.Take("10.1.0.2", at);
         slots.Take("10.1.0.3", at);
         return at + 10ms;
       },
       "10.1.0.7", Refusal::kFull, {}, 4},
      {"and is another's", TAddressSlots::kMaxShedKeys,
       [&](Slots& slots, Clock::time_point at) {
         at = mark(slots, "10.1.0.7", at);
         slots.Take("10.1.0.1", at);
         slots.Take("10.1.0.2", at);
         slots.Take("10.1.0.3", at);
         return at + 10ms;
       },
       "10.2.0.1", Refusal::kNone, {}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Slots slots(c.total, c.max_shed_keys);
    const Clock::time_point at = c.fill(slots, Clock::now());
    const size_t held_before = slots.Total();
    const size_t shed_before = slots.shed.size();
    EXPECT_EQ(slots.Take(c.newcomer, at), c.refusal);
    EXPECT_EQ(std::vector<std::string>(slots.shed.begin() + static_cast<std::ptrdiff_t>(shed_before), slots.shed.end()),
              c.shed);
    EXPECT_EQ(slots.Total(), std::min(held_before + (c.refusal == Refusal::kNone ? 1 : 0), c.total));
  }
}

// The history fades: a flood's address that stopped is shed and refused
// no more once its count has halved below the mark.
TEST(AddressSlots, TheHistoryFades) {
  Slots slots(1);
  Clock::time_point at = Clock::now();
  for (int i = 0; i < 6; ++i) {
    slots.held.clear();
    slots.Take("10.1.0.7", at);
    at += 100ms;
    slots.Take("10.2.0." + std::to_string(i), at);
  }
  slots.held.clear();
  slots.Take("10.1.0.1", at);
  at += 100ms;
  EXPECT_EQ(slots.Take("10.1.0.7", at), Refusal::kFull);
  at += TAddressSlots::kShedHalfLife * 2;
  EXPECT_EQ(slots.Take("10.1.0.7", at), Refusal::kNone);
}

}  // namespace
}  // namespace engine
