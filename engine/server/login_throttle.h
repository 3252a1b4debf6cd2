// TLoginThrottle: slows password guessing across all connections of both
// ports, by the address a login comes from and by the user name it tries.
//
// Every login attempt asks the throttle first (Admit) and reports whether
// its password was right (Finish). A key (an address, or a user name
// compared without regard to case) earns a delay once it has failed more
// than FreeFailures times: BaseDelay, doubled by each further failure, at
// most MaxDelay. Attempts of a delayed key are spaced by that delay: each
// attempt takes the key's next free moment (its slot) and pushes the next
// slot on by the key's delay, so parallel connections queue behind one
// another instead of guessing side by side. A right password clears the
// user name's failures; an address's failures only age out.
//
// Bounds:
//  - No attempt waits longer than MaxDelay. When an address's queue
//    reaches further, the attempt is refused unchecked once its wait is
//    over (kRefused): the answer is that of a wrong password, so it tells
//    nothing. A user name's queue never refuses: the owner of the name,
//    coming from another address, waits at most MaxDelay and is checked.
//  - Each table (addresses, user names) holds at most MaxEntries keys; a
//    new key past it evicts the key whose last failure is oldest. A key
//    without a failure for ForgetAfter is forgotten.
//
// Time is passed in by the caller (a steady clock), so the decisions can be
// tested without waiting. The throttle never waits itself.
//
// Thread-safety: every method may be called from any thread. One mutex
// guards the tables and is held only for the bookkeeping of a call, never
// during a wait.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "engine/server/config/config_records.h"

namespace engine {

struct TLoginThrottleSettings {
  uint32_t FreeFailures = 3;
  std::chrono::milliseconds BaseDelay{500};
  std::chrono::milliseconds MaxDelay{16000};
  std::chrono::milliseconds ForgetAfter{std::chrono::minutes(15)};
  size_t MaxEntries = 4096;
};

class TLoginThrottle {
 public:
  using Clock = std::chrono::steady_clock;

  enum class TDecision {
    kAdmitted,  // checked at once
    kDelayed,   // checked after Wait
    kRefused,   // answered as a wrong password after Wait, never checked
  };

  // One attempt between Admit and Finish.
  struct TTicket {
    TDecision Decision = TDecision::kAdmitted;
    std::chrono::milliseconds Wait{0};
    std::string Address;
    std::string UserName;
  };

  // Counts of decisions and outcomes since the throttle was made.
  struct TStats {
    uint64_t Admitted = 0;
    uint64_t Delayed = 0;
    uint64_t Refused = 0;
    uint64_t Failures = 0;   // checked attempts with a wrong password
    uint64_t Successes = 0;  // checked attempts with a right one
  };

  explicit TLoginThrottle(const TLoginThrottleSettings& settings = {});

  // Takes effect for the attempts that follow. A MaxEntries of 0 counts as 1.
  void SetSettings(const TLoginThrottleSettings& settings);
  TLoginThrottleSettings Settings();

  // The decision for an attempt from `address` for `user_name` at `now`.
  // An empty address or user name is no key.
  TTicket Admit(std::string_view address, std::string_view user_name, Clock::time_point now);
  // The outcome of a checked attempt (a refused ticket is not checked and
  // changes nothing here).
  void Finish(const TTicket& ticket, bool password_right, Clock::time_point now);

  TStats Stats();
  // Keys held now, per table.
  size_t AddressCount();
  size_t UserNameCount();
  // The delay a key with `failures` failures earns.
  std::chrono::milliseconds DelayFor(uint32_t failures);

 private:
  struct TEntry {
    uint32_t Failures = 0;
    Clock::time_point NextSlot{};
    Clock::time_point LastFailure{};
    std::list<const std::string*>::iterator Age;  // its place in the age order
  };

  // A bounded table of keys; `Less` orders (and so compares) its keys.
  template <typename Less>
  class TTable {
   public:
    // The live entry of `key`, null when none (a forgotten one is dropped).
    TEntry* Find(std::string_view key, Clock::time_point now, Clock::duration forget_after);
    // The entry of `key`, made when missing, evicting the oldest past
    // `max_entries`.
    TEntry& Get(std::string_view key, Clock::time_point now, Clock::duration forget_after, size_t max_entries);
    // Moves `entry` to the young end of the age order.
    void Touch(TEntry& entry);
    void Erase(std::string_view key);
    size_t Size() const { return entries_.size(); }

   private:
    std::map<std::string, TEntry, Less> entries_;
    // Keys from the oldest failure to the newest; the strings are the
    // map's keys, which never move.
    std::list<const std::string*> ages_;
  };

  std::chrono::milliseconds DelayLocked(uint32_t failures) const;
  void RecordFailure(TEntry& entry, Clock::time_point now);

  std::mutex lock_;
  TLoginThrottleSettings settings_;
  TTable<std::less<>> addresses_;
  TTable<TConfigNameLess> user_names_;
  TStats stats_;
};

}  // namespace engine
