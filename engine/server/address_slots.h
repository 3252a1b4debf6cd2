// TAddressSlots: the connections that have not logged in yet, by peer
// address, so that no set of peers without a password can fill the server
// with connections that never log in. The listener takes a slot as it
// accepts a connection; the connection thread gives it back once its
// session logs in, or when the connection ends.
//
// Two bounds: one address holds at most its share of slots (one more from
// it is refused), and all addresses together hold at most a total. At the
// total a new connection is not refused: one slot is shed for it, its
// connection cut through the action given with it. The one shed is, among
// the connections whose first request was not accepted yet (all, when
// there are none), one of the address that had the most connections shed
// lately, then of the one holding the most slots, and of those the oldest.
// So a client that connects always gets its turn to log in: a flood that
// opens its connections again as they are shed marks its own addresses,
// and sheds its own before a client under way or one from an address that
// is not flooding.
//
// The counts of connections shed lately are kept for at most
// kMaxShedAddresses addresses and halved every kShedHalving sheds, so they
// follow the flood of the moment.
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

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace engine {

class TAddressSlots : public std::enable_shared_from_this<TAddressSlots> {
 public:
  static constexpr size_t kMaxShedAddresses = 4096;
  static constexpr uint32_t kShedHalving = 1024;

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
    // The connection's first request was accepted: it is shed after those
    // that sent nothing acceptable yet.
    void MarkProgressed();

   private:
    friend class TAddressSlots;
    TSlot(std::shared_ptr<TAddressSlots> table, uint64_t id) : table_(std::move(table)), id_(id) {}
    std::shared_ptr<TAddressSlots> table_;
    uint64_t id_ = 0;
  };

  static std::shared_ptr<TAddressSlots> Make() { return std::shared_ptr<TAddressSlots>(new TAddressSlots()); }

  // A slot for `address`, or an empty one (nothing taken) when `address`
  // already holds `per_address` slots. When all hold `total`, one is shed
  // first as above and its `shed` action runs. Limits below 1 count as 1.
  TSlot TryTake(std::string_view address, size_t per_address, size_t total, std::function<void()> shed = {});
  size_t Held(std::string_view address);
  // Every slot held, all addresses together.
  size_t Total();

 private:
  struct TEntry {
    std::string Address;
    std::function<void()> Shed;
    bool Progressed = false;
  };

  TAddressSlots() = default;
  void Give(uint64_t id);
  void Progress(uint64_t id);
  // Counts a shed of `address`'s. Under lock_.
  void CountShed(const std::string& address);
  uint32_t ShedCount(const std::string& address) const;
  // Drops the entry's slot from the counts. Under lock_.
  void Forget(std::map<uint64_t, TEntry>::iterator entry);

  std::mutex lock_;
  std::map<uint64_t, TEntry> entries_;                // under lock_; by age, oldest first
  std::map<std::string, size_t, std::less<>> held_;  // under lock_; no zero counts
  uint64_t next_id_ = 1;                              // under lock_
  std::map<std::string, uint32_t, std::less<>> shed_;  // under lock_: sheds lately, by address
  uint32_t sheds_since_halving_ = 0;                  // under lock_
};

}  // namespace engine
