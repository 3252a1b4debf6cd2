// TSessionHandles: the handles a data session's client names its server
// objects by (directories, cursors, BLOB buffers, filters, statements).
//
// A handle is a u32 drawn from one counter of the process that only goes
// up (0 is never one), never an address: a freed handle's number comes
// back only after four thousand million others, and no two sessions hold
// the same number, so a stale or foreign handle names nothing rather than
// somebody else's object. Every lookup names the kind it expects and the
// owner the object must have: a cursor's or statement's directory must be
// a live directory handle of the same table, a BLOB's or filter's cursor
// the cursor the request names. Anything else finds nothing, and the
// handler answers 11308 with nothing changed.
//
// The table holds the objects, it does not own them: the handlers create
// and free them (a directory's cursors belong to the directory, a cursor's
// BLOBs and filters to the cursor), and Remove hands back what leaves with
// a handle so that the handler frees it.
//
// Each kind is capped (MaxPerKind live handles): Add refuses one more.
//
// What a handle's object keeps in memory is charged to the session's
// account (user_accounts.h) as the handle's own charge, keyed by its entry
// (TRequestContext::AddHandle and KeepCursor); it goes back with the
// handle, whichever way the handle leaves (a free, its owner's removal).
//
// A handle its client freed itself (Free) is remembered, the last
// kFreedRemembered of them: a free that comes again because its reply was
// lost is told by WasFreed from a stale or foreign handle and answered as
// done. A handle that left with its owner was never freed by name and is
// not remembered.
//
// Thread-safety: none; the table belongs to its session, which one thread
// serves at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace engine {

class TSessionAccount;

enum class THandleKind : uint8_t { Directory, Cursor, Blob, Filter, Statement };
inline constexpr size_t kHandleKindCount = 5;
inline constexpr uint32_t kDefaultMaxSessionHandles = 10000;
inline constexpr size_t kFreedRemembered = 64;

class TSessionHandles {
 public:
  struct TEntry {
    THandleKind Kind = THandleKind::Directory;
    void* Object = nullptr;
    uint32_t Owner = 0;  // the directory or cursor handle it belongs to; 0 none
    // A cursor opened by its client's open request and not closed since:
    // the server's side of the count that decides on sending table headers.
    bool RemoteOpened = false;
    // A statement's own cursor: its client may not close or free it.
    bool StatementOwned = false;
  };

  explicit TSessionHandles(uint32_t max_per_kind = kDefaultMaxSessionHandles, TSessionAccount* account = nullptr)
      : max_per_kind_(max_per_kind), account_(account) {}

  // The account the handles' charges are kept in (none: nothing is
  // charged); keyed by the entry (Keeper).
  TSessionAccount* Account() const { return account_; }
  static const void* Keeper(const TEntry& entry) { return &entry; }

  uint32_t MaxPerKind() const { return max_per_kind_; }
  void SetMaxPerKind(uint32_t max) { max_per_kind_ = max; }
  size_t Count(THandleKind kind) const { return counts_[static_cast<size_t>(kind)]; }

  // A new handle for `object` under `owner` (a directory handle for cursors
  // and statements, a cursor handle for BLOBs and filters, 0 for a
  // directory); 0 when the kind is at its cap or the owner is not a live
  // handle of the kind it must be.
  uint32_t Add(THandleKind kind, void* object, uint32_t owner = 0);

  // The entry of `handle` when it is of `kind` and, unless `owner` is 0,
  // belongs to `owner`, and its owner is live; else null.
  TEntry* Find(uint32_t handle, THandleKind kind, uint32_t owner = 0);
  template <typename T>
  T* Get(uint32_t handle, THandleKind kind, uint32_t owner = 0) {
    TEntry* entry = Find(handle, kind, owner);
    return entry ? static_cast<T*>(entry->Object) : nullptr;
  }

  // Removes `handle` and every handle below it (a directory's cursors and
  // statements, and their BLOBs and filters), deepest first; the removed
  // entries come back in that order (the handle's own last). Nothing for
  // a handle that is not live.
  std::vector<TEntry> Remove(uint32_t handle);
  // Remove, for the client's own free of `handle`, which is then
  // remembered (WasFreed).
  std::vector<TEntry> Free(uint32_t handle);
  // Whether this session's client freed `handle`, of `kind` and, unless
  // `owner` is 0, under `owner`, among its last kFreedRemembered frees.
  bool WasFreed(uint32_t handle, THandleKind kind, uint32_t owner = 0) const;

  // Calls `visit` for every live entry of `kind` under `owner`.
  template <typename Visit>
  void ForEach(THandleKind kind, uint32_t owner, Visit&& visit) {
    const auto children = children_.find(owner);
    if (children == children_.end()) return;
    for (const uint32_t handle : children->second) {
      TEntry& entry = entries_.at(handle);
      if (entry.Kind == kind) visit(handle, entry);
    }
  }

 private:
  static bool OwnerKindFits(THandleKind kind, THandleKind owner_kind);
  void RemoveInto(uint32_t handle, std::vector<TEntry>& removed);

  std::unordered_map<uint32_t, TEntry> entries_;
  // The live handles under each owner that has any.
  std::unordered_map<uint32_t, std::unordered_set<uint32_t>> children_;
  size_t counts_[kHandleKindCount] = {};
  struct TFreed {
    uint32_t Handle;
    THandleKind Kind;
    uint32_t Owner;
  };
  std::deque<TFreed> freed_;  // oldest first, at most kFreedRemembered
  uint32_t max_per_kind_;
  TSessionAccount* account_;
};

}  // namespace engine
