// TAddressSlots on its own, with time passed in: at the total of
// connections not logged in, who is shed for a newcomer and who is refused,
// each bounded table filled first and then attacked.
#include "engine/server/address_slots.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <queue>
#include <random>
#include <tuple>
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
               {"::ffff:10.1.2.3", "10.1.2.0/24"},
               {"64:ff9b::10.1.2.3", "10.1.2.0/24"}, {"64:ff9b::1:10.1.2.3", "64:ff9b::/64"},   {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2::/64"},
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
  // `shed_once` shed once, then the table full of connections within
  // their allowance, at which each of `waiters` is refused `tries` times;
  // the time after they all stalled.
  const auto refused_while_progressing = [&](std::vector<std::string> waiters, int tries,
                                             std::string shed_once = "10.1.0.7") {
    return [&, waiters, tries, shed_once](Slots& slots, Clock::time_point at) {
      at = mark(slots, shed_once, at, 1);
      slots.Take("10.1.0.1", at);
      slots.Take("10.1.0.2", at);
      for (const std::string& waiter : waiters) {
        // Every millisecond, as a client tries again (the connections
        // still within their allowance).
        for (int i = 0; i < tries; ++i) EXPECT_EQ(slots.Take(waiter, at + 10ms + i * 1ms), Refusal::kFull);
      }
      return at + 150ms;
    };
  };
  std::vector<std::string> fresh_of_a_network;  // as many as mark a network
  for (int i = 0; i < TAddressSlots::kHeavyPrefix; ++i) fresh_of_a_network.push_back("10.3.0." + std::to_string(10 + i));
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
       TAddressSlots::kMaxShedKeys, refused_while_progressing({"10.1.0.7"}, 4), "10.1.0.7", Refusal::kFull, {}},
      {"a source never shed is not marked by waiting its turn", TAddressSlots::kMaxShedKeys,
       refused_while_progressing({"10.2.0.1"}, 8), "10.2.0.1", Refusal::kNone, {"10.1.0.1"}},
      {"fresh addresses of a network shed lately mark it by their refusals at a table of progressing connections",
       TAddressSlots::kMaxShedKeys, refused_while_progressing(fresh_of_a_network, 1, "10.3.0.1"), "10.3.0.250",
       Refusal::kFull, {}},
      {"one address of that network is not marked by waiting its turn, however often", TAddressSlots::kMaxShedKeys,
       refused_while_progressing({"10.3.0.10"}, 40, "10.3.0.1"), "10.3.0.10", Refusal::kNone, {"10.1.0.1"}},
      {"a connection whose first request was answered late has half the allowance for its next",
       TAddressSlots::kMaxShedKeys,
       [](Slots& slots, Clock::time_point at) {
         slots.Take("10.1.0.1", at);
         slots.held[0].MarkProgressed(at + 80ms);
         slots.Take("10.1.0.2", at + 60ms);
         return at + 140ms;
       },
       "10.2.0.1", Refusal::kNone, {"10.1.0.1"}},
      {"one answered at once keeps the whole allowance from its accept", TAddressSlots::kMaxShedKeys,
       [](Slots& slots, Clock::time_point at) {
         slots.Take("10.1.0.1", at);
         slots.held[0].MarkProgressed(at + 10ms);
         slots.Take("10.1.0.2", at + 60ms);
         return at + 70ms;
       },
       "10.2.0.1", Refusal::kFull, {}},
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

// --- A flood against the table, simulated ------------------------------------------------

// A flood of connections that each send their first request (at once, or
// late) and then stall, opened again as soon as one is shed or closed at
// the login deadline and a little later when refused, against a table of
// the server's defaults; and one real client from a network of its own
// that logs in again and again (its login taken the moment it gets a
// slot), trying again while it is told the server is full. Time is
// simulated and every draw comes from a fixed seed, so a run is the same
// every time.
struct FloodShape {
  const char* name;
  int prefixes;   // /24 networks the flood's addresses are spread over
  int addresses;  // in all; 0: never one twice (IPv6)
  bool fresh;     // a new address per connection (in turn), else each flooding peer its own
  // When each connection sends its first request: at once, or just inside
  // the step allowance (which then runs again, from the answer).
  Clock::duration first_request = 0ms;
};
enum class RealClient { kRaw, kProject };
struct FloodFigures {
  int logins = 0;
  int within_two_seconds = 0;
  double Fraction() const { return logins == 0 ? 0 : static_cast<double>(within_two_seconds) / logins; }
};

FloodFigures SimulateFlood(const FloodShape& shape, RealClient client) {
  constexpr int kPeers = 200;  // flooding threads: about 1,500 connections a second between them
  constexpr auto kLoginDeadline = 10s;
  constexpr auto kWarmUp = 10s, kMeasured = 30s;
  const std::shared_ptr<TAddressSlots> table = TAddressSlots::Make();
  const TAddressSlots::TLimits limits{.PerAddress = 8, .Total = 64, .StepAllowance = 2s};
  const Clock::time_point start = Clock::now();
  std::mt19937 random(7);
  // Addresses in turn over the networks: IPv4 /24s, or IPv6 /64s when
  // none is used twice.
  const auto address_of = [&](int index) {
    if (shape.addresses > 0) index %= shape.addresses;
    const int prefix = index % shape.prefixes;
    const int host = 1 + index / shape.prefixes;
    char text[64];
    if (shape.addresses == 0) {
      std::snprintf(text, sizeof text, "2001:db8:0:%x::%x:%x", prefix, host >> 16, host & 0xFFFF);
    } else {
      std::snprintf(text, sizeof text, "10.%d.%d.%d", 1 + prefix / 250, prefix % 250, host);
    }
    return std::string(text);
  };
  // (time, order made, who: a peer, or -1 for the real client, the peer's connection)
  using Event = std::tuple<Clock::time_point, uint64_t, int, uint64_t>;
  std::priority_queue<Event, std::vector<Event>, std::greater<>> events;
  uint64_t order = 0;
  Clock::time_point now = start;
  const auto at = [&](Clock::time_point when, int who, uint64_t connection = 0) {
    events.emplace(when, order++, who, connection);
  };
  struct Peer {
    TAddressSlots::TSlot slot;
    bool connected = false;
    bool progressed = false;
    Clock::time_point accepted{};
    uint64_t connection = 0;  // a shed connection's events are dropped
  };
  std::vector<Peer> peers(kPeers);
  for (int i = 0; i < kPeers; ++i) at(start + std::chrono::microseconds(random() % 100000), i);
  int next_fresh = 0;
  FloodFigures figures;
  Clock::time_point login_began = start + kWarmUp;
  int pause_ms = 50;
  at(login_began, -1);
  while (!events.empty()) {
    int who = 0;
    uint64_t connection = 0;
    std::tie(now, std::ignore, who, connection) = events.top();
    events.pop();
    if (now > start + kWarmUp + kMeasured) break;
    if (who < 0) {
      // The real client's try: logged in at once when taken (its steps
      // follow within round trips), else tried again after a pause.
      TAddressSlots::TSlot slot = table->TryTake("10.250.0.1", limits, now);
      const auto waited = now - login_began;
      bool done = slot.Held();
      if (!done) {
        // The raw client: every 20 ms. The project's client: a growing,
        // jittered pause, for 3 s at most.
        auto pause = std::chrono::milliseconds(20);
        if (client == RealClient::kProject) {
          pause = std::chrono::milliseconds(pause_ms / 2 + static_cast<int>(random() % static_cast<unsigned>(pause_ms)));
          pause_ms = std::min(pause_ms * 2, 1000);
          done = waited + pause > 3s;
        }
        done = done || waited > 10s;
        if (!done) at(now + pause, -1);
      }
      if (done) {
        ++figures.logins;
        if (slot.Held() && waited <= 2s) ++figures.within_two_seconds;
        login_began = now + 500ms;
        pause_ms = 50;
        at(login_began, -1);
      }
      continue;
    }
    Peer& peer = peers[static_cast<size_t>(who)];
    if (connection != peer.connection) continue;
    if (peer.connected && !peer.progressed) {
      // Its first request answered; then nothing until the login deadline.
      peer.progressed = true;
      peer.slot.MarkProgressed(now);
      at(peer.accepted + kLoginDeadline, who, peer.connection);
      continue;
    }
    if (peer.connected) peer.slot.Release();  // closed at the login deadline
    peer.connected = false;
    const std::string address = address_of(shape.fresh ? next_fresh++ : who);
    peer.slot = table->TryTake(address, limits, now, [&peers, &at, &now, who] {
      // Shed: opened again at once.
      Peer& shed = peers[static_cast<size_t>(who)];
      shed.connected = false;
      at(now + 1ms, who, ++shed.connection);
    });
    if (peer.slot.Held()) {
      peer.connected = true;
      peer.progressed = false;
      peer.accepted = now;
      at(now + std::max<Clock::duration>(shape.first_request, 1ms), who, ++peer.connection);
    } else {
      at(now + 100ms + std::chrono::microseconds(random() % 60000), who, ++peer.connection);
    }
  }
  return figures;
}

// The flood's shapes, with the raw client (trying again every 20 ms) and
// the project's client: at least 95 % of the real client's logins within
// 2 s, measured from 10 s into the flood for 30 s. The shapes that once
// kept it out run here; QVD_FLOOD_SIMULATION=all runs every shape with
// both clients and prints the figures.
TEST(AddressSlots, AFloodFromManyNetworksLeavesARealClientItsTurn) {
  struct Shape {
    FloodShape flood;
    bool always;  // run without QVD_FLOOD_SIMULATION=all too
  };
  const Shape shapes[] = {
      {{"one network, a fresh address per connection", 1, 250, true}, false},
      {{"one network, each peer its own address", 1, 200, false}, false},
      {{"12 networks, 3,000 fresh addresses", 12, 3000, true}, false},
      {{"12 networks, each peer its own address", 12, 200, false}, false},
      {{"50 networks, 3,000 fresh addresses", 50, 3000, true}, false},
      {{"50 networks, each peer its own address", 50, 200, false}, false},
      {{"one network, fresh, first request late", 1, 250, true, 1900ms}, false},
      {{"one network, fixed, first request late", 1, 200, false, 1900ms}, false},
      {{"12 networks, fresh, first request late", 12, 3000, true, 1900ms}, false},
      {{"12 networks, fixed, first request late", 12, 200, false, 1900ms}, true},
      {{"50 networks, fresh, first request late", 50, 3000, true, 1900ms}, true},
      {{"50 networks, fixed, first request late", 50, 200, false, 1900ms}, false},
      {{"12 IPv6 networks, never an address twice, late", 12, 0, true, 1900ms}, true},
      {{"50 IPv6 networks, never an address twice, late", 50, 0, true, 1900ms}, false},
  };
  const char* sweep = std::getenv("QVD_FLOOD_SIMULATION");
  const bool all = sweep != nullptr && std::string_view(sweep) == "all";
  for (const Shape& shape : shapes) {
    if (!shape.always && !all) continue;
    for (const RealClient client : {RealClient::kRaw, RealClient::kProject}) {
      if (client == RealClient::kProject && !all) continue;
      const FloodFigures figures = SimulateFlood(shape.flood, client);
      const char* name = client == RealClient::kRaw ? "raw" : "project";
      if (all) {
        std::printf("%-50s %-8s %d of %d logins within 2 s (%.0f %%)\n", shape.flood.name, name,
                    figures.within_two_seconds, figures.logins, 100 * figures.Fraction());
      }
      EXPECT_GE(figures.Fraction(), 0.95) << shape.flood.name << ", " << name << ": " << figures.within_two_seconds
                                          << " of " << figures.logins;
    }
  }
}

}  // namespace
}  // namespace engine
