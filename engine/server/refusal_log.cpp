#include "engine/server/refusal_log.h"

#include <algorithm>
#include <array>

#include "engine/foundation/text/collation.h"

namespace engine {

namespace {

constexpr std::string_view kSharedAddress = "*";

// The kind of a line: its message without the detail in brackets that
// some lines end in ("Engine error [...]", "Internal error ... [...]"),
// which a peer may vary at will.
std::string_view Kind(std::string_view message) {
  const size_t detail = message.find(" [");
  return detail == std::string_view::npos ? message : message.substr(0, detail);
}

// The entry's key: the peer (an address, or a user name in the form in
// which names that compare equal are equal), the category and the kind.
std::string PeerKey(TLogPeer peer, uint8_t category, std::string_view message, const TLogContext& context) {
  std::string key;
  if (peer == TLogPeer::kUser) {
    const std::array<uint8_t, 256>& classes = ShortTextCharClasses();
    key = "u\n";
    for (const char c : context.UserName) key += static_cast<char>(classes[static_cast<uint8_t>(c)]);
  } else {
    key = "a\n" + context.ClientAddress;
  }
  return key + '\n' + std::to_string(category) + '\n' + std::string(Kind(message));
}

}  // namespace

void TRefusalLog::SetInterval(std::chrono::milliseconds interval) {
  std::lock_guard<std::mutex> lock(lock_);
  interval_ = std::max(interval, std::chrono::milliseconds(0));
}

std::chrono::milliseconds TRefusalLog::Interval() {
  std::lock_guard<std::mutex> lock(lock_);
  return interval_;
}

void TRefusalLog::TakeEnded(Clock::time_point now, bool all, std::vector<TLine>& lines) {
  // Oldest first: the intervals that ended are a front of by_age_.
  while (!by_age_.empty() && (all || now - by_age_.front()->second.Began >= interval_)) {
    // Dropped from the queue and the table together, after its line is
    // made (a line that cannot be made leaves both as they were).
    const auto it = by_age_.front();
    TEntry& entry = it->second;
    if (entry.Suppressed > 0) {
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - entry.Began).count();
      // What was folded: one peer's lines, or those of the peers past the
      // table's size (the context is only the last one's).
      const bool user = entry.Peer == TLogPeer::kUser;
      const char* from = entry.Shared
                             ? (user ? " more from other users in the last " : " more from other addresses in the last ")
                             : (user ? " more from this user in the last " : " more from this address in the last ");
      lines.push_back({entry.Level, entry.Category,
                       entry.Message + " (" + std::to_string(entry.Suppressed) + from +
                           std::to_string(std::max<int64_t>(seconds, 1)) + " s)",
                       std::move(entry.Context)});
    }
    by_age_.pop_front();
    entries_.erase(it);
  }
}

void TRefusalLog::Write(const std::vector<TLine>& lines) {
  for (const TLine& line : lines) {
    try {
      writer_(line.Level, line.Category, line.Message, line.Context);
    } catch (...) {
      // A log that fails loses the line, never the server.
    }
  }
}

void TRefusalLog::Refused(uint8_t level, uint8_t category, std::string_view message, const TLogContext& context,
                          TLogPeer peer) {
  if (peer == TLogPeer::kUser && context.UserName.empty()) peer = TLogPeer::kAddress;
  std::vector<TLine> lines;
  {
    std::lock_guard<std::mutex> lock(lock_);
    const Clock::time_point now = Clock::now();
    TakeEnded(now, false, lines);
    if (interval_.count() == 0) {
      // Nothing is summarised: every line is written.
      lines.push_back({level, category, std::string(message), context});
    } else {
      Count(now, level, category, message, context, peer, lines);
    }
  }
  Write(lines);
}

void TRefusalLog::Count(Clock::time_point now, uint8_t level, uint8_t category, std::string_view message,
                        const TLogContext& context, TLogPeer peer, std::vector<TLine>& lines) {
  // One entry per peer and kind, so that one kind does not hide another.
  std::string key = PeerKey(peer, category, message, context);
  auto it = entries_.find(key);
  bool shared = false;
  if (it == entries_.end() && entries_.size() >= kMaxRefusalAddresses) {
    // Past the limit the peers share an entry per kind of peer and
    // category (at most 512 more), so that a flood of one category never
    // hides the first line of another, such as a login or a refused login.
    shared = true;
    key = std::string(kSharedAddress) + (peer == TLogPeer::kUser ? "u\n" : "a\n") + std::to_string(category);
    it = entries_.find(key);
  }
  if (it == entries_.end()) {
    // The first of its interval: logged as it is.
    it = entries_.emplace(std::move(key), TEntry{}).first;
    try {
      by_age_.push_back(it);
    } catch (...) {
      // Never in the table without its place in the queue: it would never end.
      entries_.erase(it);
      throw;
    }
    TEntry& entry = it->second;
    entry.Began = now;
    entry.Peer = peer;
    entry.Shared = shared;
    lines.push_back({level, category, std::string(message), context});
  } else {
    TEntry& entry = it->second;
    ++entry.Suppressed;
    entry.Level = level;
    entry.Category = category;
    entry.Message = std::string(message);
    entry.Context = context;
  }
}

void TRefusalLog::Flush(bool all) {
  std::vector<TLine> lines;
  {
    std::lock_guard<std::mutex> lock(lock_);
    TakeEnded(Clock::now(), all, lines);
  }
  Write(lines);
}

}  // namespace engine
