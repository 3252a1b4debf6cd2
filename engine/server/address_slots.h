// TAddressSlots: how many connections from each peer address have not
// logged in yet, so that one address cannot fill the server with
// connections that never log in. The listener takes a slot as it accepts a
// connection (refusing the connection when the address holds its limit);
// the connection thread gives the slot back once its session logs in, or
// when the connection ends.
//
// Invariant: Held(address) is the number of live TSlot objects taken for
// that address; an address with none is not kept, so the table holds at
// most as many addresses as there are pre-login connections.
//
// Thread-safety: every method may be called from any thread; a TSlot
// belongs to one thread at a time. Slots keep their table alive, so a slot
// may outlive the listener that took it.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace engine {

class TAddressSlots : public std::enable_shared_from_this<TAddressSlots> {
 public:
  // One pre-login connection of an address; gives itself back when
  // released or destroyed.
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

   private:
    friend class TAddressSlots;
    TSlot(std::shared_ptr<TAddressSlots> table, std::string address)
        : table_(std::move(table)), address_(std::move(address)) {}
    std::shared_ptr<TAddressSlots> table_;
    std::string address_;
  };

  static std::shared_ptr<TAddressSlots> Make() { return std::shared_ptr<TAddressSlots>(new TAddressSlots()); }

  // A slot for `address`, or an empty one (nothing taken) when `address`
  // already holds `limit` slots.
  TSlot TryTake(std::string_view address, size_t limit);
  size_t Held(std::string_view address);
  // Every slot held, all addresses together.
  size_t Total();

 private:
  TAddressSlots() = default;
  void Give(const std::string& address);

  std::mutex lock_;
  std::map<std::string, size_t, std::less<>> held_;  // under lock_; no zero counts
  size_t total_ = 0;                                 // under lock_
};

}  // namespace engine
