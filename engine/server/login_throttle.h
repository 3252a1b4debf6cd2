// TLoginThrottle: slows password guessing across all connections of both
// ports, by the address a login comes from and by the user name it tries.
//
// Every login attempt asks the throttle first (Admit) and reports whether
// its password was right (Finish). A key (an address, or a user name
// compared without regard to case) earns a delay once its failures and the
// attempts still under way for it pass FreeFailures: BaseDelay, doubled by
// each further one, at most MaxDelay. Attempts under way count, so that
// guesses arriving together on many connections do not all find the key
// without failures. Attempts of a delayed key are spaced by that delay:
// each takes the key's next free moment (its slot) and pushes the next slot
// on by the delay, so parallel connections queue behind one another instead
// of guessing side by side, whatever their number and addresses.
//
// Bounds:
//  - No attempt waits longer than MaxDelay. When an address's or a user
//    name's queue reaches further, the attempt is refused unchecked at once
//    (kRefused), with what refused it and how long until the queue has
//    room. So a name is checked at most once per delay, from any number of
//    addresses.
//  - A user name's owner has a lane of their own: from an address from
//    which the name logged in with the right password before (the newest
//    MaxEntries such pairs are remembered), attempts of the name queue in
//    that pair's lane, apart from the name's other attempts and from the
//    address's queue, so neither guessers of the name elsewhere nor
//    guessers of other names behind the same address (one NAT) can fill
//    it; the owner waits at most MaxDelay and is checked. A right password
//    in the lane gives its slot back. Only guessers of that same name from
//    that same address share the lane. From an address the name never
//    logged in from, the owner shares the queue of the guessers, and while
//    it is full is refused unchecked with the time to try again.
//  - Failures age out: a key without a failure for ForgetAfter is
//    forgotten. A right password does not clear them (that would give the
//    guessers of a name a fresh start whenever its owner logs in); it
//    makes its address one of the name's known addresses.
//  - Each table (addresses, user names) holds at most MaxEntries keys. A new
//    key past it evicts a key without failures or attempts under way (the
//    oldest), never one with a failure: dropped, it would have its free
//    failures again. When every key has failures the table fails closed:
//    the new key is not kept and counts as the most slowed key there is. All such keys of a table share one
//    queue, one attempt per MaxDelay, and their failures are recorded there,
//    so filling a table can never make a name or an address free.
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
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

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
    kRefused,   // answered at once, never checked
  };
  // What refused an attempt.
  enum class TRefusedBy { kNone, kAddress, kUserName };

  // One attempt between Admit and Finish.
  struct TTicket {
    TDecision Decision = TDecision::kAdmitted;
    std::chrono::milliseconds Wait{0};
    // A refused attempt: what refused it, and when its queue has room.
    TRefusedBy RefusedBy = TRefusedBy::kNone;
    std::chrono::milliseconds RetryAfter{0};
    std::string Address;
    std::string UserName;
    bool OwnerLane = false;  // queued in the lane of a known (name, address) pair
    // Counted under way in the address's and the name's entries (not in an
    // overflow entry).
    bool AddressUnderWay = false;
    bool UserUnderWay = false;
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
  // An empty address or user name is no key. Every ticket must be given to
  // Finish (a refused one changes nothing there).
  TTicket Admit(std::string_view address, std::string_view user_name, Clock::time_point now);
  // The outcome of a checked attempt.
  void Finish(const TTicket& ticket, bool password_right, Clock::time_point now);
  // An admitted attempt that ended before its check (the connection was
  // cut while it waited): it no longer counts as under way.
  void Cancel(const TTicket& ticket, Clock::time_point now);

  TStats Stats();
  // Keys held now, per table.
  size_t AddressCount();
  size_t UserNameCount();
  // The delay a key with `failures` failures earns.
  std::chrono::milliseconds DelayFor(uint32_t failures);

 private:
  struct TEntry {
    uint32_t Failures = 0;
    uint32_t InFlight = 0;  // admitted, not finished
    Clock::time_point NextSlot{};
    Clock::time_point LastFailure{};  // or when the key was made or last refused
    // The entry of every key its full table could not keep: always at the
    // longest delay, its attempts not counted under way.
    bool Overflow = false;
  };
  // A known (user name, address) pair: the owner's lane.
  struct TKnownPair {
    Clock::time_point LastUsed{};
    Clock::time_point NextSlot{};
  };

  // A bounded table of keys; `Less` orders (and so compares) its keys.
  template <typename Less>
  class TTable {
   public:
    // The live entry of `key`, null when none (a forgotten one is dropped).
    TEntry* Find(std::string_view key, Clock::time_point now, Clock::duration forget_after);
    // The entry of `key`, made when missing; the table's overflow entry
    // when it is full of keys with failures or attempts under way. Never
    // null.
    TEntry* Get(std::string_view key, Clock::time_point now, Clock::duration forget_after, size_t max_entries);
    void Erase(std::string_view key);
    size_t Size() const { return entries_.size(); }

   private:
    std::map<std::string, TEntry, Less> entries_;
    TEntry overflow_{.Overflow = true};
  };

  // (user name, address) pairs that logged in: the user name compared
  // without regard to case, the address exactly.
  struct TPairLess {
    using is_transparent = void;
    bool operator()(const std::pair<std::string, std::string>& a, const std::pair<std::string, std::string>& b) const {
      TConfigNameLess names;
      if (names(a.first, b.first)) return true;
      if (names(b.first, a.first)) return false;
      return a.second < b.second;
    }
  };

  std::chrono::milliseconds DelayLocked(uint64_t failures) const;
  // The delay of a key: its failures and attempts under way; the longest
  // for an overflow entry; none for no entry.
  std::chrono::duration<int64_t, std::milli> DelayOf(const TEntry* entry) const;
  void RecordFailure(TEntry& entry, Clock::time_point now);
  // The ticket's attempt is no longer under way; its entries (null when
  // gone). Under lock_.
  std::pair<TEntry*, TEntry*> EndAttempt(const TTicket& ticket, Clock::time_point now);
  TKnownPair* FindPair(std::string_view user_name, std::string_view address);
  void RememberPair(std::string_view user_name, std::string_view address, Clock::time_point now);

  std::mutex lock_;
  TLoginThrottleSettings settings_;
  TTable<std::less<>> addresses_;
  TTable<TConfigNameLess> user_names_;
  std::map<std::pair<std::string, std::string>, TKnownPair, TPairLess> known_pairs_;
  TStats stats_;
};

}  // namespace engine
