// TRefusalLog: the one door of every log line a peer can cause, summarised
// per peer, so that no peer, logged in or not, can flood the log and push
// the rest of it (the audit trail) out of a bounded log.
//
// A peer is its address until it has shown a password (or a session's
// secret): refusals, and every line of a connection that never logged in.
// After that it is its user (TLogPeer::kUser), wherever it connects from:
// the lines of its connections and requests ("Engine error [...]" of every
// refused request), of its logins and of its lost sessions. The first line
// of a peer and kind in an interval is logged as it is; the further ones of
// that peer and kind until the interval ends are only counted, and once it
// has ended one line says how many there were:
//   "<the message> (N more from this address in the last S s)"
//   "<the message> (N more from this user in the last S s)"
// with the last one's message, level, category and context. A kind is the
// category and the message without a trailing " [detail]" (which a peer
// may vary). So a peer costs at most two lines per kind (a handful of
// fixed messages) per interval, whatever it sends, and one kind never
// hides another. Intervals that ended are written out at the next line (of
// any peer) and at Flush, which the server calls about once a second and
// as it stops.
//
// The table holds at most kMaxRefusalAddresses entries; past it, further
// peers share one entry per kind of peer (address or user) and category
// ("*"), so a peer with many addresses is summarised too, and its flood of
// one category does not hide the lines of another (logins, refused
// logins). Their summary says what it folded:
//   "<the message> (N more from other addresses in the last S s)"
//   "<the message> (N more from other users in the last S s)"
//
// Thread-safety: every method may be called from any thread. Lines are
// written after the table's lock is given back, so the writer may take the
// log's own lock.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/server/log_record.h"

namespace engine {

inline constexpr std::chrono::milliseconds kDefaultRefusalLogInterval{60000};
inline constexpr size_t kMaxRefusalAddresses = 1024;

// Whom a line is counted against: the connection's address, or, once the
// peer has proved its user, that user (compared as user names are, case
// ignored). A line counted against a user whose context names none is
// counted against its address.
enum class TLogPeer : uint8_t { kAddress, kUser };

class TRefusalLog {
 public:
  using TWriter =
      std::function<void(uint8_t level, uint8_t category, std::string_view message, const TLogContext& context)>;

  explicit TRefusalLog(TWriter writer) : writer_(std::move(writer)) {}
  TRefusalLog(const TRefusalLog&) = delete;
  TRefusalLog& operator=(const TRefusalLog&) = delete;

  // Applies to every interval at once; 0 summarises nothing (every line is
  // written, for tests that follow each line).
  void SetInterval(std::chrono::milliseconds interval);
  std::chrono::milliseconds Interval();

  // One line caused by the peer at context.ClientAddress, or by the user
  // context.UserName.
  void Refused(uint8_t level, uint8_t category, std::string_view message, const TLogContext& context,
               TLogPeer peer = TLogPeer::kAddress);
  // Writes the summaries of the intervals that ended; with `all`, of every
  // interval, ended or not, and forgets every address.
  void Flush(bool all = false);

 private:
  using Clock = std::chrono::steady_clock;
  struct TEntry {
    Clock::time_point Began;
    uint64_t Suppressed = 0;
    uint8_t Level = 0;
    uint8_t Category = 0;
    TLogPeer Peer = TLogPeer::kAddress;
    bool Shared = false;  // the entry of the peers past the table's size
    std::string Message;
    TLogContext Context;
  };
  struct TLine {
    uint8_t Level;
    uint8_t Category;
    std::string Message;
    TLogContext Context;
  };

  // Under lock_: moves the summaries of ended intervals (every one with
  // `all`) to `lines` and drops their entries.
  void TakeEnded(Clock::time_point now, bool all, std::vector<TLine>& lines);
  // Under lock_: the line is the first of its address and kind in an
  // interval (moved to `lines`) or counted.
  void Count(Clock::time_point now, uint8_t level, uint8_t category, std::string_view message,
             const TLogContext& context, TLogPeer peer, std::vector<TLine>& lines);
  void Write(const std::vector<TLine>& lines);

  TWriter writer_;
  std::mutex lock_;
  std::chrono::milliseconds interval_{kDefaultRefusalLogInterval};  // under lock_
  std::map<std::string, TEntry, std::less<>> entries_;             // by peer and kind; under lock_
  // Every entry of entries_, in the order made, which is the order of
  // their Began (the clock is read under lock_): the ended ones are found
  // at the front, so a line costs O(log n), not a scan. Under lock_.
  std::deque<std::map<std::string, TEntry, std::less<>>::iterator> by_age_;
};

}  // namespace engine
