#include "engine/server/address_slots.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <tuple>

namespace engine {

TAddressSlots::TSlot& TAddressSlots::TSlot::operator=(TSlot&& other) noexcept {
  if (this != &other) {
    Release();
    table_ = std::move(other.table_);
    id_ = other.id_;
    other.table_.reset();
  }
  return *this;
}

void TAddressSlots::TSlot::Release() {
  if (!table_) return;
  table_->Give(id_);
  table_.reset();
}

void TAddressSlots::TSlot::MarkProgressed(Clock::time_point now) {
  if (table_) table_->Progress(id_, now);
}

// --- The history of sheds -----------------------------------------------------------------

double TAddressSlots::TScore::Faded(Clock::time_point now) const {
  const double half_lives = std::chrono::duration<double>(now - At) / std::chrono::duration<double>(kShedHalfLife);
  return half_lives <= 0 ? Value : Value * std::exp2(-half_lives);
}

double TAddressSlots::THistory::LevelOf(const TScore& score) {
  // Scores are kept from 1 up. The level's time part is the same for every
  // key at a given moment, so only differences of levels matter.
  const double at = std::chrono::duration<double>(score.At.time_since_epoch()) /
                    std::chrono::duration<double>(kShedHalfLife);
  return std::log2(std::max(score.Value, 1.0)) + at;
}

bool TAddressSlots::THistory::LowestBelowHeavy(Clock::time_point now) const {
  if (by_level_.empty()) return false;
  return scores_.find(by_level_.begin()->second)->second.Score.Faded(now) < heavy_;
}

double TAddressSlots::THistory::Score(std::string_view key, Clock::time_point now) {
  auto it = scores_.find(key);
  if (it != scores_.end()) return it->second.Score.Faded(now);
  if (scores_.size() < max_keys_) return 0;
  // Not kept: free only when the history could keep it.
  return LowestBelowHeavy(now) ? 0 : heavy_;
}

bool TAddressSlots::THistory::MakeRoom(Clock::time_point now) {
  if (!LowestBelowHeavy(now)) return false;
  const std::string_view lowest = by_level_.begin()->second;
  by_level_.erase(by_level_.begin());
  scores_.erase(scores_.find(lowest));
  return true;
}

double TAddressSlots::THistory::Add(std::string_view key, Clock::time_point now, bool* kept) {
  if (kept) *kept = true;
  auto it = scores_.find(key);
  double before = 0;
  if (it == scores_.end()) {
    // Full of marked keys: the new one is not kept, and counts as marked.
    if (scores_.size() >= max_keys_ && !MakeRoom(now)) {
      if (kept) *kept = false;
      return heavy_;
    }
    it = scores_.emplace(std::string(key), TKept{}).first;
  } else {
    before = it->second.Score.Faded(now);
    by_level_.erase({it->second.Level, it->first});
  }
  it->second.Score = TScore{before + 1, now};
  it->second.Level = LevelOf(it->second.Score);
  by_level_.emplace(it->second.Level, it->first);
  return before;
}

std::string TAddressSlots::PrefixOf(std::string_view address) {
  const std::string text(address);
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    v4.s_addr = htonl(ntohl(v4.s_addr) & 0xFFFFFF00u);
  } else {
    in6_addr v6{};
    if (inet_pton(AF_INET6, text.c_str(), &v6) != 1) return text;
    // An IPv4 address mapped into IPv6 (::ffff:a.b.c.d), or translated by
    // the well-known NAT64 prefix (64:ff9b::a.b.c.d), under which every
    // IPv4 peer would otherwise share one /64.
    static const uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    static const uint8_t kNat64[12] = {0, 0x64, 0xFF, 0x9B, 0, 0, 0, 0, 0, 0, 0, 0};
    if (std::memcmp(v6.s6_addr, kMapped, sizeof kMapped) == 0 || std::memcmp(v6.s6_addr, kNat64, sizeof kNat64) == 0) {
      std::memcpy(&v4.s_addr, v6.s6_addr + 12, 4);
      v4.s_addr = htonl(ntohl(v4.s_addr) & 0xFFFFFF00u);
    } else {
      std::memset(v6.s6_addr + 8, 0, 8);
      char buffer[INET6_ADDRSTRLEN] = {};
      inet_ntop(AF_INET6, &v6, buffer, sizeof buffer);
      return std::string(buffer) + "/64";
    }
  }
  char buffer[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &v4, buffer, sizeof buffer);
  return std::string(buffer) + "/24";
}

void TAddressSlots::CountShed(const std::string& address, const std::string& prefix, Clock::time_point now) {
  // The prefix counts addresses new to the history: a flood from a fresh
  // address per connection marks its prefix, a few flooding addresses mark
  // themselves alone.
  if (shed_addresses_.Add(address, now) < 1) shed_prefixes_.Add(prefix, now);
}

void TAddressSlots::CountWait(const std::string& address, const std::string& prefix, Clock::time_point now) {
  // Against the address only when it was shed lately; against the prefix
  // when the prefix was, per address that waits while its faded count of
  // waits is below one: at most twice while it keeps trying, and again
  // once it stopped for a while; every time when the history cannot keep
  // it.
  if (shed_addresses_.Score(address, now) >= kShedLately) CountShed(address, prefix, now);
  if (shed_prefixes_.Score(prefix, now) < kShedLately) return;
  bool kept = true;
  if (waiting_addresses_.Add(address, now, &kept) < 1 || !kept) shed_prefixes_.Add(prefix, now);
}

bool TAddressSlots::Marked(const std::string& address, const std::string& prefix, Clock::time_point now) {
  return shed_addresses_.Score(address, now) >= kHeavyAddress || shed_prefixes_.Score(prefix, now) >= kHeavyPrefix;
}

// --- The slots ------------------------------------------------------------------------------

void TAddressSlots::Progress(uint64_t id, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(lock_);
  auto it = entries_.find(id);
  if (it != entries_.end()) {
    it->second.LastProgress = std::max(it->second.LastProgress, now);
    it->second.Answered = true;
  }
}

void TAddressSlots::Forget(std::map<uint64_t, TEntry>::iterator entry) {
  auto held = held_.find(entry->second.Address);
  if (held != held_.end() && --held->second == 0) held_.erase(held);
  entries_.erase(entry);
}

TAddressSlots::TSlot TAddressSlots::TryTake(std::string_view address, const TLimits& limits, Clock::time_point now,
                                            std::function<void()> shed, TRefusal* refusal) {
  const size_t per_address = std::max<size_t>(limits.PerAddress, 1);
  const size_t total = std::max<size_t>(limits.Total, 1);
  if (refusal) *refusal = TRefusal::kNone;
  std::function<void()> shed_now;
  uint64_t id = 0;
  TRefusal refused = TRefusal::kNone;
  {
    std::lock_guard<std::mutex> lock(lock_);
    auto it = held_.find(address);
    if (it != held_.end() && it->second >= per_address) refused = TRefusal::kAddressShare;
    const std::string key(address);
    const std::string prefix = PrefixOf(address);
    // A flood's newcomer: refused rather than shedding others, and kept out
    // of the last quarter of the total, which stays free for others even
    // while the flood's own connections end and are opened again. Near the
    // total, a refusal (its share, or its mark) keeps its source marked.
    const bool near_total = entries_.size() >= total - total / 4;
    if (refused == TRefusal::kNone && near_total && Marked(key, prefix, now)) refused = TRefusal::kFull;
    if (refused != TRefusal::kNone && near_total) CountShed(key, prefix, now);
    while (refused == TRefusal::kNone && entries_.size() >= total) {
      // Of the connections that stopped progressing: the address shed most
      // lately, then the prefix, then the address holding the most, and of
      // its slots the one stalled longest.
      auto victim = entries_.end();
      std::tuple<double, double, size_t, Clock::duration> worst{};
      for (auto entry = entries_.begin(); entry != entries_.end(); ++entry) {
        // Progressing for the whole allowance from its accept, whenever
        // its first request was answered, and for half of it from that
        // answer.
        const Clock::duration stalled = now - entry->second.LastProgress;
        if (now - entry->second.Accepted < limits.StepAllowance) continue;
        if (entry->second.Answered && stalled < limits.StepAllowance / 2) continue;
        const std::tuple<double, double, size_t, Clock::duration> rank{
            shed_addresses_.Score(entry->second.Address, now), shed_prefixes_.Score(entry->second.Prefix, now),
            held_.find(entry->second.Address)->second, stalled};
        if (victim == entries_.end() || rank > worst) {
          victim = entry;
          worst = rank;
        }
      }
      if (victim == entries_.end()) {
        // Nothing may be shed. A source shed lately counts this refusal
        // (CountWait): a flood whose own newcomers keep its connections
        // fresh marks itself at the pace of its retries, not only of the
        // sheds (which the step allowance bounds, and a slow machine slows
        // further), while a client never shed is not marked however often
        // it must try again.
        CountWait(key, prefix, now);
        refused = TRefusal::kFull;
        break;
      }
      CountShed(victim->second.Address, victim->second.Prefix, now);
      // A connection shed for this one: cut after the lock is let go. More
      // than one only after the total was lowered.
      if (victim->second.Shed) {
        shed_now = [previous = std::move(shed_now), cut = std::move(victim->second.Shed)] {
          if (previous) previous();
          cut();
        };
      }
      Forget(victim);
    }
    if (refused == TRefusal::kNone) {
      id = next_id_++;
      entries_.emplace(id, TEntry{key, prefix, std::move(shed), now, now});
      ++held_[key];
    }
  }
  // (Sheds happen before a refusal only after the total was lowered.)
  if (shed_now) shed_now();
  if (refused != TRefusal::kNone) {
    if (refusal) *refusal = refused;
    return TSlot();
  }
  return TSlot(shared_from_this(), id);
}

void TAddressSlots::Give(uint64_t id) {
  std::lock_guard<std::mutex> lock(lock_);
  auto it = entries_.find(id);
  if (it != entries_.end()) Forget(it);
}

size_t TAddressSlots::Held(std::string_view address) {
  std::lock_guard<std::mutex> lock(lock_);
  auto it = held_.find(address);
  return it == held_.end() ? 0 : it->second;
}

size_t TAddressSlots::Total() {
  std::lock_guard<std::mutex> lock(lock_);
  return entries_.size();
}

}  // namespace engine
