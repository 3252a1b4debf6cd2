#include "engine/server/login_throttle.h"

#include <algorithm>

namespace engine {

// --- The bounded tables ------------------------------------------------------------------

template <typename Less>
TLoginThrottle::TEntry* TLoginThrottle::TTable<Less>::Find(std::string_view key, Clock::time_point now,
                                                          Clock::duration forget_after) {
  auto it = entries_.find(key);
  if (it == entries_.end()) return nullptr;
  if (now - it->second.LastFailure > forget_after) {
    ages_.erase(it->second.Age);
    entries_.erase(it);
    return nullptr;
  }
  return &it->second;
}

template <typename Less>
TLoginThrottle::TEntry& TLoginThrottle::TTable<Less>::Get(std::string_view key, Clock::time_point now,
                                                         Clock::duration forget_after, size_t max_entries) {
  if (TEntry* entry = Find(key, now, forget_after)) return *entry;
  // Room first: forgotten keys, then the oldest ones. The age order runs
  // from the oldest failure, so both come off its front.
  while (!ages_.empty() && (entries_.size() >= max_entries ||
                            now - entries_.find(*ages_.front())->second.LastFailure > forget_after)) {
    const std::string* oldest = ages_.front();
    ages_.pop_front();
    entries_.erase(entries_.find(*oldest));
  }
  auto [it, added] = entries_.emplace(std::string(key), TEntry{});
  ages_.push_back(&it->first);
  it->second.Age = std::prev(ages_.end());
  return it->second;
}

template <typename Less>
void TLoginThrottle::TTable<Less>::Touch(TEntry& entry) {
  ages_.splice(ages_.end(), ages_, entry.Age);
}

template <typename Less>
void TLoginThrottle::TTable<Less>::Erase(std::string_view key) {
  auto it = entries_.find(key);
  if (it == entries_.end()) return;
  ages_.erase(it->second.Age);
  entries_.erase(it);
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

std::chrono::milliseconds TLoginThrottle::DelayLocked(uint32_t failures) const {
  if (failures <= settings_.FreeFailures || settings_.BaseDelay.count() == 0) return std::chrono::milliseconds(0);
  // Doubling past the maximum stops at it; the shift stays far below the
  // width of the count.
  const uint32_t doublings = std::min<uint32_t>(failures - settings_.FreeFailures - 1, 40);
  const int64_t base = settings_.BaseDelay.count();
  const int64_t max = settings_.MaxDelay.count();
  if (doublings >= 40 || base > (max >> doublings)) return settings_.MaxDelay;
  return std::chrono::milliseconds(std::min(base << doublings, max));
}

std::chrono::milliseconds TLoginThrottle::DelayFor(uint32_t failures) {
  std::lock_guard<std::mutex> lock(lock_);
  return DelayLocked(failures);
}

TLoginThrottle::TTicket TLoginThrottle::Admit(std::string_view address, std::string_view user_name,
                                              Clock::time_point now) {
  TTicket ticket;
  ticket.Address = std::string(address);
  ticket.UserName = std::string(user_name);
  std::lock_guard<std::mutex> lock(lock_);
  const Clock::duration forget = settings_.ForgetAfter;
  const Clock::duration max_wait = settings_.MaxDelay;
  TEntry* by_address = address.empty() ? nullptr : addresses_.Find(address, now, forget);
  TEntry* by_user = user_name.empty() ? nullptr : user_names_.Find(user_name, now, forget);
  const auto delay_of = [&](const TEntry* entry) {
    return entry ? Clock::duration(DelayLocked(entry->Failures)) : Clock::duration::zero();
  };
  const Clock::duration address_delay = delay_of(by_address);
  const Clock::duration user_delay = delay_of(by_user);
  const auto wait_for = [&](const TEntry* entry, Clock::duration delay) {
    return delay > Clock::duration::zero() ? std::max(entry->NextSlot - now, Clock::duration::zero())
                                           : Clock::duration::zero();
  };
  const Clock::duration address_wait = wait_for(by_address, address_delay);
  const Clock::duration user_wait = std::min(wait_for(by_user, user_delay), max_wait);

  if (address_wait > max_wait) {
    // The address has more attempts queued than the longest wait covers:
    // this one waits the longest and is answered unchecked.
    ticket.Decision = TDecision::kRefused;
    ticket.Wait = settings_.MaxDelay;
    by_address->LastFailure = now;
    addresses_.Touch(*by_address);
    ++stats_.Refused;
    return ticket;
  }
  const Clock::duration wait = std::max(address_wait, user_wait);
  // Take the slot: the next attempt of a delayed key comes one delay later.
  if (address_delay > Clock::duration::zero()) by_address->NextSlot = now + wait + address_delay;
  if (user_delay > Clock::duration::zero()) {
    by_user->NextSlot = std::min(std::max(by_user->NextSlot, now + wait), now + max_wait) + user_delay;
  }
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
  entry.NextSlot = std::max(entry.NextSlot, now + Clock::duration(DelayLocked(entry.Failures)));
}

void TLoginThrottle::Finish(const TTicket& ticket, bool password_right, Clock::time_point now) {
  if (ticket.Decision == TDecision::kRefused) return;
  std::lock_guard<std::mutex> lock(lock_);
  if (password_right) {
    ++stats_.Successes;
    if (!ticket.UserName.empty()) user_names_.Erase(ticket.UserName);
    return;
  }
  ++stats_.Failures;
  const Clock::duration forget = settings_.ForgetAfter;
  if (!ticket.Address.empty()) {
    TEntry& entry = addresses_.Get(ticket.Address, now, forget, settings_.MaxEntries);
    RecordFailure(entry, now);
    addresses_.Touch(entry);
  }
  if (!ticket.UserName.empty()) {
    TEntry& entry = user_names_.Get(ticket.UserName, now, forget, settings_.MaxEntries);
    RecordFailure(entry, now);
    user_names_.Touch(entry);
  }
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
