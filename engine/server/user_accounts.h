// TUserAccounts: what the data sessions keep on the server between their
// requests, charged to their user's account. Each user name has one
// account of memory and one of temporary disk, each bounded by a per-user
// limit and, through its parent, by a total over every user:
//
//   memory          the user's Memory tables (memory_databases.h), the
//                   trees of the statements its sessions keep prepared,
//                   the cursors they keep (their record buffers and open
//                   BLOB values) and the cursors' filters, and, while
//                   such a request runs, a table stream being built
//   temporary disk  the result tables its statements keep in the server's
//                   temporary folder
//
// A charge past either limit is refused and changes nothing; the request
// that asked fails with 11016 and a message naming the account
// (RaiseRefused). A user's account lives while anything holds it (its
// sessions' TSessionAccount, its Memory databases); every charge goes with
// what made it, and all of a session's with the session (logout, removal,
// the end of a lost session).
//
// TSessionAccount: one session's charges, by what keeps them (a
// statement, a handle's entry): Keep sets what a keeper holds now, Drop
// gives it back, and the session's end gives back everything. THold charges for the
// length of one request.
//
// Thread-safety: TUserAccounts may be used from any thread; the budgets
// are atomic (memory_quota.h). A TSessionAccount belongs to its session,
// which one thread serves at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace engine {

class TMemoryQuota;

// The defaults: what one user's sessions may keep, and all users' together.
inline constexpr int64_t kDefaultUserMemory = int64_t{256} << 20;
inline constexpr int64_t kDefaultTotalMemory = int64_t{1} << 30;
inline constexpr int64_t kDefaultUserTempDisk = int64_t{1} << 30;
inline constexpr int64_t kDefaultTotalTempDisk = int64_t{4} << 30;

// Once this much memory has been given back, the heaps' free pages go
// back to the system (platform/memory_release.h).
inline constexpr int64_t kGiveBackAfter = int64_t{16} << 20;

enum class TAccountKind : uint8_t { Memory, TempDisk };

struct TUserAccount {
  std::string Name;
  std::shared_ptr<TMemoryQuota> Memory;
  std::shared_ptr<TMemoryQuota> TempDisk;
  TMemoryQuota& Budget(TAccountKind kind) const { return kind == TAccountKind::Memory ? *Memory : *TempDisk; }
};

class TUserAccounts {
 public:
  TUserAccounts();
  TUserAccounts(const TUserAccounts&) = delete;
  TUserAccounts& operator=(const TUserAccounts&) = delete;

  // The limits (at least 0). A change applies at once: past a lowered
  // limit nothing more is charged, and what is held stays.
  void SetUserLimit(TAccountKind kind, int64_t bytes);
  int64_t UserLimit(TAccountKind kind);
  void SetTotalLimit(TAccountKind kind, int64_t bytes);
  int64_t TotalLimit(TAccountKind kind) const;

  // The account of `user_name` (names compare as the configuration
  // compares them), made at the first ask; it lives while held.
  std::shared_ptr<TUserAccount> Account(std::string_view user_name);
  // What the account of `user_name` holds (0 when none is held), and what
  // every account holds.
  int64_t Used(TAccountKind kind, std::string_view user_name);
  int64_t TotalUsed(TAccountKind kind) const;

  // Charges `bytes` to `account`; raises 11016 naming the account (the
  // user's or, when the user's has room, the server's total) when it
  // cannot hold them, with nothing charged.
  void Charge(TUserAccount& account, TAccountKind kind, int64_t bytes);
  // Raises 11016 naming the account of `kind` that has no room for
  // `bytes` more (the user's, else the total).
  [[noreturn]] void RaiseFull(const TUserAccount& account, TAccountKind kind, int64_t bytes) const;

 private:
  std::shared_ptr<TMemoryQuota>& Total(TAccountKind kind) { return kind == TAccountKind::Memory ? memory_ : temp_disk_; }
  const std::shared_ptr<TMemoryQuota>& Total(TAccountKind kind) const {
    return kind == TAccountKind::Memory ? memory_ : temp_disk_;
  }

  std::mutex lock_;
  int64_t user_memory_ = kDefaultUserMemory;
  int64_t user_temp_disk_ = kDefaultUserTempDisk;
  std::shared_ptr<TMemoryQuota> memory_;
  std::shared_ptr<TMemoryQuota> temp_disk_;
  // Under lock_: the accounts held; expired ones are pruned as met.
  std::vector<std::weak_ptr<TUserAccount>> accounts_;
};

class TSessionAccount {
 public:
  explicit TSessionAccount(TUserAccounts& accounts) : accounts_(accounts) {}
  ~TSessionAccount() { Close(); }
  TSessionAccount(const TSessionAccount&) = delete;
  TSessionAccount& operator=(const TSessionAccount&) = delete;

  // Charges from now on go to `user_name`'s account; what was kept moves
  // with them.
  void Open(std::string_view user_name);
  // Gives back everything and leaves the account.
  void Close() noexcept;
  bool IsOpen() const { return account_ != nullptr; }

  // What `keeper` holds now: the difference to what it held is charged or
  // given back. A charge the account cannot take raises 11016 and leaves
  // the keeper's charge as it was. Nothing while no account is open.
  void Keep(const void* keeper, TAccountKind kind, int64_t bytes);
  // What `keeper` holds now, as Keep, but charged whatever the account
  // has left: the truth after a request whose growth its handler asked
  // for (Keep) beforehand; what it did not ask for is small, and the next
  // charge is refused while the account is past its limit.
  void Settle(const void* keeper, TAccountKind kind, int64_t bytes) noexcept;
  // Gives back what `keeper` holds.
  void Drop(const void* keeper) noexcept;
  int64_t Kept(const void* keeper, TAccountKind kind) const;
  // What the session holds in all.
  int64_t Held(TAccountKind kind) const { return held_[static_cast<size_t>(kind)]; }
  // The room left in the account (the user's and the total's), 0 when
  // full or none is open and unbounded.
  int64_t Room(TAccountKind kind) const;

  // The memory the user's account holds now (0 while none is open).
  int64_t AccountUsed() const;
  // At the end of every data request, whose freed objects are freed by
  // now: what the user's memory account gave back since `used_before`
  // (AccountUsed at the request's start: statements, cursors, filters,
  // BLOB values, Memory tables) is counted, and once kGiveBackAfter bytes
  // or more were given back since the last time, the freed heap pages go
  // back to the system.
  void GiveBack(int64_t used_before) noexcept;

  // Raises 11016 naming the account of `kind` that is full (the user's,
  // else the server's total).
  [[noreturn]] void RaiseFull(TAccountKind kind) const;

  // A charge for as long as the object lives (a request's transient
  // memory); raises as Keep does.
  class THold {
   public:
    THold(TSessionAccount& account, TAccountKind kind, int64_t bytes);
    ~THold();
    THold(const THold&) = delete;
    THold& operator=(const THold&) = delete;

   private:
    std::shared_ptr<TUserAccount> account_;
    TAccountKind kind_;
    int64_t bytes_;
  };

 private:
  struct TKept {
    int64_t Bytes[2] = {0, 0};
  };
  // Keep, or with `whatever_left` Settle (raising only for the map).
  void Set(const void* keeper, TAccountKind kind, int64_t bytes, bool whatever_left);

  TUserAccounts& accounts_;
  std::shared_ptr<TUserAccount> account_;
  std::unordered_map<const void*, TKept> kept_;
  // Read by the registry's sweep (HoldsSharedState) from its own thread.
  std::atomic<int64_t> held_[2] = {0, 0};
  int64_t given_back_ = 0;  // memory given back since the last pages went back
};

}  // namespace engine
