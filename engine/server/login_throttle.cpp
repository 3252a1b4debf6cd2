#include "engine/server/login_throttle.h"

#include <algorithm>

namespace engine {

// --- The bounded tables ------------------------------------------------------------------

namespace {

// A key is forgotten once quiet for `forget_after`, unless an attempt for it
// is still under way.
bool Forgotten(const auto& entry, auto now, auto forget_after) {
  return entry.InFlight == 0 && now - entry.LastFailure > forget_after;
}

}  // namespace

template <typename Less>
TLoginThrottle::TEntry* TLoginThrottle::TTable<Less>::Find(std::string_view key, Clock::time_point now,
                                                          Clock::duration forget_after) {
  auto it = entries_.find(key);
  if (it == entries_.end()) return nullptr;
  if (Forgotten(it->second, now, forget_after)) {
    entries_.erase(it);
    return nullptr;
  }
  return &it->second;
}

template <typename Less>
TLoginThrottle::TEntry* TLoginThrottle::TTable<Less>::Get(std::string_view key, Clock::time_point now,
                                                         Clock::duration forget_after, size_t max_entries) {
  if (TEntry* entry = Find(key, now, forget_after)) return entry;
  if (entries_.size() >= max_entries) {
    // Room: a forgotten key, else the oldest key without failures and
    // without attempts under way. Never one with a failure: dropped, it
    // would have its free failures again, so a flood of new keys could
    // buy guesses by pushing out the keys it is meant to count.
    auto victim = entries_.end();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (Forgotten(it->second, now, forget_after)) {
        victim = it;
        break;
      }
      if (it->second.Failures == 0 && it->second.InFlight == 0 &&
          (victim == entries_.end() || it->second.LastFailure < victim->second.LastFailure)) {
        victim = it;
      }
    }
    // Full of keys with failures or attempts under way: the new key is not
    // kept, and counts as the most slowed of all (fails closed, never free).
    if (victim == entries_.end()) return &overflow_;
    entries_.erase(victim);
  }
  TEntry& entry = entries_.emplace(std::string(key), TEntry{}).first->second;
  entry.LastFailure = now;
  return &entry;
}

template <typename Less>
void TLoginThrottle::TTable<Less>::Erase(std::string_view key) {
  auto it = entries_.find(key);
  if (it != entries_.end()) entries_.erase(it);
}

// --- The throttle ---------------------------------------------------------------------------

TLoginThrottle::TLoginThrottle(const TLoginThrottleSettings& settings) { SetSettings(settings); }

void TLoginThrottle::SetSettings(const TLoginThrottleSettings& settings) {
  std::lock_guard<std::mutex> lock(lock_);
  settings_ = settings;
  settings_.MaxEntries = std::max<size_t>(settings_.MaxEntries, 1);
  settings_.BaseDelay = std::max(settings_.BaseDelay, std::chrono::milliseconds(0));
  settings_.MaxDelay = std::max(settings_.MaxDelay, std::chrono::milliseconds(0));
}

TLoginThrottleSettings TLoginThrottle::Settings() {
  std::lock_guard<std::mutex> lock(lock_);
  return settings_;
}

std::chrono::milliseconds TLoginThrottle::DelayLocked(uint64_t failures) const {
  if (failures <= settings_.FreeFailures || settings_.BaseDelay.count() == 0) return std::chrono::milliseconds(0);
  // Doubling past the maximum stops at it; the shift stays far below the
  // width of the count.
  const uint64_t doublings = std::min<uint64_t>(failures - settings_.FreeFailures - 1, 40);
  const int64_t base = settings_.BaseDelay.count();
  const int64_t max = settings_.MaxDelay.count();
  if (doublings >= 40 || base > (max >> doublings)) return settings_.MaxDelay;
  return std::chrono::milliseconds(std::min(base << doublings, max));
}

std::chrono::duration<int64_t, std::milli> TLoginThrottle::DelayOf(const TEntry* entry) const {
  if (entry == nullptr) return std::chrono::milliseconds(0);
  if (entry->Overflow) return settings_.MaxDelay;
  return DelayLocked(uint64_t{entry->Failures} + entry->InFlight);
}

std::chrono::milliseconds TLoginThrottle::DelayFor(uint32_t failures) {
  std::lock_guard<std::mutex> lock(lock_);
  return DelayLocked(failures);
}

TLoginThrottle::TKnownPair* TLoginThrottle::FindPair(std::string_view user_name, std::string_view address) {
  auto it = known_pairs_.find(std::make_pair(std::string(user_name), std::string(address)));
  return it == known_pairs_.end() ? nullptr : &it->second;
}

void TLoginThrottle::RememberPair(std::string_view user_name, std::string_view address, Clock::time_point now) {
  auto key = std::make_pair(std::string(user_name), std::string(address));
  auto it = known_pairs_.find(key);
  if (it != known_pairs_.end()) {
    it->second.LastUsed = now;
    return;
  }
  if (known_pairs_.size() >= settings_.MaxEntries) {
    // Only right passwords add pairs: the least recently used goes.
    known_pairs_.erase(std::min_element(known_pairs_.begin(), known_pairs_.end(), [](const auto& a, const auto& b) {
      return a.second.LastUsed < b.second.LastUsed;
    }));
  }
  known_pairs_.emplace(std::move(key), TKnownPair{.LastUsed = now});
}

TLoginThrottle::TTicket TLoginThrottle::Admit(std::string_view address, std::string_view user_name,
                                              Clock::time_point now) {
  TTicket ticket;
  ticket.Address = std::string(address);
  ticket.UserName = std::string(user_name);
  std::lock_guard<std::mutex> lock(lock_);
  const Clock::duration forget = settings_.ForgetAfter;
  const Clock::duration max_wait = settings_.MaxDelay;
  const size_t max_entries = settings_.MaxEntries;
  TEntry* by_address = address.empty() ? nullptr : addresses_.Get(address, now, forget, max_entries);
  TEntry* by_user = user_name.empty() ? nullptr : user_names_.Get(user_name, now, forget, max_entries);
  // The owner's lane: the name from an address it logged in from before.
  // It is paced by the name's delay alone; the address's queue (guessers of
  // other names behind the same address) neither delays nor refuses it.
  TKnownPair* pair = by_user != nullptr && !address.empty() ? FindPair(user_name, address) : nullptr;
  ticket.OwnerLane = pair != nullptr;

  const Clock::duration address_delay = ticket.OwnerLane ? Clock::duration::zero() : DelayOf(by_address);
  const Clock::duration user_delay = DelayOf(by_user);
  Clock::time_point* user_slot = pair ? &pair->NextSlot : by_user ? &by_user->NextSlot : nullptr;
  const auto wait_for = [&](const Clock::time_point* slot, Clock::duration delay) {
    return delay > Clock::duration::zero() ? std::max(*slot - now, Clock::duration::zero()) : Clock::duration::zero();
  };
  const Clock::duration address_wait = by_address ? wait_for(&by_address->NextSlot, address_delay) : Clock::duration::zero();
  const Clock::duration user_wait = user_slot ? wait_for(user_slot, user_delay) : Clock::duration::zero();

  if (address_wait > max_wait || user_wait > max_wait) {
    // A queue reaching past the longest wait: refused unchecked, at once.
    // The key stays remembered as long as it is refused.
    const bool by_address_queue = address_wait > max_wait;
    TEntry* refusing = by_address_queue ? by_address : by_user;
    refusing->LastFailure = std::max(refusing->LastFailure, now);
    ticket.Decision = TDecision::kRefused;
    ticket.RefusedBy = by_address_queue ? TRefusedBy::kAddress : TRefusedBy::kUserName;
    ticket.RetryAfter =
        std::chrono::ceil<std::chrono::milliseconds>((by_address_queue ? address_wait : user_wait) - max_wait);
    ++stats_.Refused;
    return ticket;
  }
  const Clock::duration wait = std::max(address_wait, user_wait);
  // Take the slots: the next attempt of a delayed key comes one delay later.
  if (address_delay > Clock::duration::zero()) by_address->NextSlot = now + wait + address_delay;
  if (user_delay > Clock::duration::zero()) *user_slot = std::max(*user_slot, now + wait) + user_delay;
  ticket.AddressUnderWay = by_address != nullptr && !by_address->Overflow;
  ticket.UserUnderWay = by_user != nullptr && !by_user->Overflow;
  if (ticket.AddressUnderWay) ++by_address->InFlight;
  if (ticket.UserUnderWay) ++by_user->InFlight;
  ticket.Wait = std::chrono::ceil<std::chrono::milliseconds>(wait);
  ticket.Decision = wait > Clock::duration::zero() ? TDecision::kDelayed : TDecision::kAdmitted;
  ++(ticket.Decision == TDecision::kDelayed ? stats_.Delayed : stats_.Admitted);
  return ticket;
}

void TLoginThrottle::RecordFailure(TEntry& entry, Clock::time_point now) {
  if (entry.Failures < UINT32_MAX) ++entry.Failures;
  entry.LastFailure = now;
  // The next attempt of the key comes no sooner than its delay after this
  // failure, whatever slot it had taken before.
  entry.NextSlot = std::max(entry.NextSlot, now + DelayOf(&entry));
}

std::pair<TLoginThrottle::TEntry*, TLoginThrottle::TEntry*> TLoginThrottle::EndAttempt(const TTicket& ticket,
                                                                                        Clock::time_point now) {
  const Clock::duration forget = settings_.ForgetAfter;
  TEntry* by_address = ticket.Address.empty() ? nullptr : addresses_.Find(ticket.Address, now, forget);
  TEntry* by_user = ticket.UserName.empty() ? nullptr : user_names_.Find(ticket.UserName, now, forget);
  if (ticket.AddressUnderWay && by_address != nullptr && by_address->InFlight > 0) --by_address->InFlight;
  if (ticket.UserUnderWay && by_user != nullptr && by_user->InFlight > 0) --by_user->InFlight;
  return {by_address, by_user};
}

void TLoginThrottle::Cancel(const TTicket& ticket, Clock::time_point now) {
  if (ticket.Decision == TDecision::kRefused) return;
  std::lock_guard<std::mutex> lock(lock_);
  EndAttempt(ticket, now);
}

void TLoginThrottle::Finish(const TTicket& ticket, bool password_right, Clock::time_point now) {
  if (ticket.Decision == TDecision::kRefused) return;
  std::lock_guard<std::mutex> lock(lock_);
  const Clock::duration forget = settings_.ForgetAfter;
  const size_t max_entries = settings_.MaxEntries;
  auto [by_address, by_user] = EndAttempt(ticket, now);
  if (password_right) {
    ++stats_.Successes;
    if (!ticket.Address.empty() && !ticket.UserName.empty()) {
      // A right password is no guess: in the owner's lane it gives its
      // slot back, so the owner logging in often does not queue behind
      // itself. At most one more check per right password.
      TKnownPair* pair = ticket.OwnerLane ? FindPair(ticket.UserName, ticket.Address) : nullptr;
      if (pair != nullptr) pair->NextSlot = std::min(pair->NextSlot, now);
      RememberPair(ticket.UserName, ticket.Address, now);
    }
    // The name's failures stay until they age out: clearing them would
    // give guessers elsewhere a fresh start each time the owner logs in.
    // The owner's lane (the pair just remembered) keeps them out of the
    // owner's way instead.
    if (by_user != nullptr && by_user->Failures == 0 && by_user->InFlight == 0) user_names_.Erase(ticket.UserName);
    return;
  }
  ++stats_.Failures;
  if (by_address == nullptr && !ticket.Address.empty()) {
    by_address = addresses_.Get(ticket.Address, now, forget, max_entries);
  }
  if (by_user == nullptr && !ticket.UserName.empty()) {
    by_user = user_names_.Get(ticket.UserName, now, forget, max_entries);
  }
  if (by_address != nullptr) RecordFailure(*by_address, now);
  if (by_user != nullptr) RecordFailure(*by_user, now);
}

TLoginThrottle::TStats TLoginThrottle::Stats() {
  std::lock_guard<std::mutex> lock(lock_);
  return stats_;
}

size_t TLoginThrottle::AddressCount() {
  std::lock_guard<std::mutex> lock(lock_);
  return addresses_.Size();
}

size_t TLoginThrottle::UserNameCount() {
  std::lock_guard<std::mutex> lock(lock_);
  return user_names_.Size();
}

}  // namespace engine
