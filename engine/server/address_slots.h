// TAddressSlots: the connections that have not logged in yet, by peer
// address, so that no set of peers without a password can fill the server
// with connections that never log in. The listener takes a slot as it
// accepts a connection; the connection thread gives it back once its
// session logs in, or when the connection ends.
//
// Two bounds: one address holds at most its share of slots (one more from
// it is refused), and all addresses together hold at most a total. At the
// total a new connection either sheds one slot (its connection cut through
// the action given with it) or is refused:
//  - A connection is progressing while less than the step allowance has
//    passed since it was accepted, or half of it since its first request
//    was answered (MarkProgressed): a client under way sends each step of
//    its login at once, and its login follows the answer within a round
//    trip (a flood that sends its first request late in its allowance
//    holds its place for one and a half allowances, not two). A
//    progressing connection is never shed, so a newcomer always
//    has its allowance to send its first frame, and a client its turn to
//    log in. Only connections that stopped progressing (idle, or
//    trickling a frame) are shed: of those, one of the address shed most
//    lately, then of the prefix shed most lately, then of the address
//    holding the most slots, and of those the one stalled longest.
//  - A newcomer from a marked source is refused rather than shedding
//    others, and already when the last quarter of the total is all that
//    is left (kept for others, so that a flood whose connections end and
//    are opened again cannot take every place as it comes free): its
//    address had kHeavyAddress connections shed or refused lately, or its
//    prefix (/24 for IPv4, /64 for IPv6) had kHeavyPrefix addresses new to
//    this history shed or refused lately (a flood from a fresh address per
//    connection). Near the total (its last quarter), a refusal of a
//    newcomer for its mark or for its address's share counts as a shed, so
//    a flood stays marked while it lasts. A newcomer that finds nothing it
//    may shed is refused as well, and the refusal counts as a shed when
//    its address was shed lately (a score of kShedLately), and against
//    its prefix, once per address that waits, when the prefix was shed
//    lately: a flood whose newcomers shed its own stalled connections,
//    keeping every slot progressing, marks itself by its retries, also
//    when it comes from more addresses than its sheds ever reach; a
//    client never shed is never marked by waiting its turn, and one
//    address waiting in a prefix shed lately counts there while its own
//    faded count of waits is below one: at most twice while it keeps
//    trying, again once it stopped for a while, never 32 times. The
//    addresses that waited are kept in a history of their own; one it
//    cannot keep counts against its prefix each time.
// So a flood that opens its connections again as they are shed or refused
// marks its own sources, and the connections it leaves stalled are the
// places of clients from other sources, which shed them.
//
// The history (counts of sheds and refusals at the total) fades by half
// every kShedHalfLife and is kept for at most `max_shed_keys` addresses and
// as many prefixes. A full history fails closed: a key it cannot keep
// (every key in it is marked) counts as marked.
//
// Invariant: Held(address) is the number of live, not shed TSlot objects
// taken for that address, and Total() their sum, never above the total
// given to the last TryTake; an address with none is not kept.
//
// Thread-safety: every method may be called from any thread; a TSlot
// belongs to one thread at a time. A shed action runs on the taking thread
// after the table's lock is let go. Slots keep their table alive, so a slot
// may outlive the listener that took it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace engine {

class TAddressSlots : public std::enable_shared_from_this<TAddressSlots> {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr size_t kMaxShedKeys = 4096;
  static constexpr Clock::duration kShedHalfLife = std::chrono::seconds(10);
  static constexpr double kHeavyAddress = 4;
  static constexpr double kHeavyPrefix = 32;
  static constexpr double kShedLately = 0.5;  // one shed within about two half-lives

  struct TLimits {
    size_t PerAddress = 1;  // below 1 counts as 1
    size_t Total = 1;       // below 1 counts as 1
    Clock::duration StepAllowance{};
  };
  // Why TryTake gave no slot.
  enum class TRefusal { kNone, kAddressShare, kFull };

  // One pre-login connection of an address; gives itself back when
  // released or destroyed (nothing, once it was shed).
  class TSlot {
   public:
    TSlot() = default;
    TSlot(TSlot&& other) noexcept = default;
    TSlot& operator=(TSlot&& other) noexcept;
    ~TSlot() { Release(); }
    TSlot(const TSlot&) = delete;
    TSlot& operator=(const TSlot&) = delete;

    bool Held() const { return table_ != nullptr; }
    void Release();
    // The connection's first request was answered at `now`: it is
    // progressing for another step allowance.
    void MarkProgressed(Clock::time_point now);

   private:
    friend class TAddressSlots;
    TSlot(std::shared_ptr<TAddressSlots> table, uint64_t id) : table_(std::move(table)), id_(id) {}
    std::shared_ptr<TAddressSlots> table_;
    uint64_t id_ = 0;
  };

  static std::shared_ptr<TAddressSlots> Make(size_t max_shed_keys = kMaxShedKeys) {
    return std::shared_ptr<TAddressSlots>(new TAddressSlots(max_shed_keys));
  }

  // A slot for `address` at `now`, or an empty one (nothing taken, the
  // reason in `refusal` when given) as above. When one is shed for it, its
  // `shed` action runs.
  TSlot TryTake(std::string_view address, const TLimits& limits, Clock::time_point now,
                std::function<void()> shed = {}, TRefusal* refusal = nullptr);
  size_t Held(std::string_view address);
  // Every slot held, all addresses together.
  size_t Total();
  // The prefix an address's history is also kept under: "a.b.c.0/24" for
  // IPv4 (also mapped into IPv6, or under the NAT64 prefix 64:ff9b::/96),
  // the first 64 bits and "/64" for IPv6,
  // the address itself when it is neither.
  static std::string PrefixOf(std::string_view address);

 private:
  struct TEntry {
    std::string Address;
    std::string Prefix;
    std::function<void()> Shed;
    Clock::time_point Accepted;
    Clock::time_point LastProgress;  // accepted, or its first request answered
    bool Answered = false;           // its first request was answered: half the allowance since
  };
  // A count that fades by half every kShedHalfLife.
  struct TScore {
    double Value = 0;
    Clock::time_point At{};
    double Faded(Clock::time_point now) const;
  };
  // A bounded history of scores. Fails closed: a key it cannot keep
  // scores as `heavy`.
  //
  // Every score fades at the same rate, so the order of the kept scores
  // never changes as time passes: they are also kept ordered by their
  // level, log2(Value) + At / kShedHalfLife (a score's faded value is
  // 2^(level - now / kShedHalfLife)), and the lowest one, which decides
  // whether a new key has room, is the first. So every call costs
  // O(log n) however full the history is (a flood of fresh keys meets a
  // full one on every connection).
  class THistory {
   public:
    THistory(size_t max_keys, double heavy) : max_keys_(max_keys), heavy_(heavy) {}
    double Score(std::string_view key, Clock::time_point now);
    // Adds one to `key`'s score; its score before (heavy when the key
    // could not be kept, and then `kept` false).
    double Add(std::string_view key, Clock::time_point now, bool* kept = nullptr);
    size_t Size() const { return scores_.size(); }

   private:
    struct TKept {
      TScore Score;
      double Level = 0;
    };
    static double LevelOf(const TScore& score);
    // Whether the lowest kept score has faded below heavy (room for a new
    // key once it is dropped).
    bool LowestBelowHeavy(Clock::time_point now) const;
    // Room for a new key: drops the lowest score when below heavy; false
    // when every key is heavy.
    bool MakeRoom(Clock::time_point now);
    size_t max_keys_;
    double heavy_;
    std::map<std::string, TKept, std::less<>> scores_;
    // The kept keys by level, lowest first (ties in key order); the views
    // are of scores_'s keys.
    std::set<std::pair<double, std::string_view>> by_level_;
  };

  explicit TAddressSlots(size_t max_shed_keys)
      : shed_addresses_(max_shed_keys, kHeavyAddress),
        shed_prefixes_(max_shed_keys, kHeavyPrefix),
        waiting_addresses_(max_shed_keys, 1) {}
  void Give(uint64_t id);
  void Progress(uint64_t id, Clock::time_point now);
  // Counts a shed or a refusal of `address`'s at the total. Under lock_.
  void CountShed(const std::string& address, const std::string& prefix, Clock::time_point now);
  // Counts a refusal for want of a connection to shed. Under lock_.
  void CountWait(const std::string& address, const std::string& prefix, Clock::time_point now);
  bool Marked(const std::string& address, const std::string& prefix, Clock::time_point now);
  // Drops the entry's slot from the counts. Under lock_.
  void Forget(std::map<uint64_t, TEntry>::iterator entry);

  std::mutex lock_;
  std::map<uint64_t, TEntry> entries_;                // under lock_; by age, oldest first
  std::map<std::string, size_t, std::less<>> held_;  // under lock_; no zero counts
  uint64_t next_id_ = 1;                              // under lock_
  THistory shed_addresses_;                           // under lock_
  THistory shed_prefixes_;                            // under lock_
  THistory waiting_addresses_;  // refused for want of a connection to shed; under lock_
};

}  // namespace engine
