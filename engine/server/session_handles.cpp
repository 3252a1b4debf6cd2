/*
 * Keeps a session's handles as a tree: entries_ maps each handle to its object and owner, and
 * children_ lists the live handles under an owner. Add checks the owner and links the new handle;
 * Remove unlinks a handle with everything below it. Free does the same and also notes the handle
 * in freed_, which WasFreed searches. counts_, children_ and the account's charges must change
 * together with entries_.
 */
#include "engine/server/session_handles.h"

#include <atomic>

#include "engine/server/user_accounts.h"

namespace engine {

namespace {

// One counter for every session of the process: a handle names one
// object of one session, so another session's handle is never one of
// this session's.
std::atomic<uint32_t> last_handle{0};

}  // namespace

bool TSessionHandles::OwnerKindFits(THandleKind kind, THandleKind owner_kind) {
  switch (kind) {
    case THandleKind::Cursor:
    case THandleKind::Statement:
      return owner_kind == THandleKind::Directory;
    case THandleKind::Blob:
    case THandleKind::Filter:
      return owner_kind == THandleKind::Cursor;
    case THandleKind::Directory:
      return false;
  }
  return false;
}

uint32_t TSessionHandles::Add(THandleKind kind, void* object, uint32_t owner) {
  size_t& count = counts_[static_cast<size_t>(kind)];
  if (count >= max_per_kind_ || object == nullptr) return 0;
  if (kind == THandleKind::Directory) {
    if (owner != 0) return 0;
  } else {
    // A cursor, statement, BLOB or filter with owner 0 is refused here as well, since 0 is never a
    // key of entries_.
    const auto at = entries_.find(owner);
    if (at == entries_.end() || !OwnerKindFits(kind, at->second.Kind)) return 0;
  }
  // The next number no live handle of this session has.
  uint32_t handle = 0;
  do {
    // fetch_add returns the old value: after 4294967295 the sum wraps to 0, which is skipped, and
    // the next round gives 1.
    handle = last_handle.fetch_add(1) + 1;
  } while (handle == 0 || entries_.contains(handle));
  entries_.emplace(handle, TEntry{.Kind = kind, .Object = object, .Owner = owner});
  if (owner != 0) children_[owner].insert(handle);
  ++count;
  return handle;
}

TSessionHandles::TEntry* TSessionHandles::Find(uint32_t handle, THandleKind kind, uint32_t owner) {
  const auto at = entries_.find(handle);
  if (at == entries_.end() || at->second.Kind != kind) return nullptr;
  if (owner != 0 && at->second.Owner != owner) return nullptr;
  // An owner always outlives what it owns (Remove takes both), so a live
  // entry's owner is live; this holds the table to it.
  if (kind != THandleKind::Directory && !entries_.contains(at->second.Owner)) return nullptr;
  // The map does not move its elements as it grows, so the pointer holds until the handle is
  // removed.
  return &at->second;
}

std::vector<TSessionHandles::TEntry> TSessionHandles::Remove(uint32_t handle) {
  std::vector<TEntry> removed;
  if (entries_.contains(handle)) RemoveInto(handle, removed);
  return removed;
}

std::vector<TSessionHandles::TEntry> TSessionHandles::Free(uint32_t handle) {
  const auto at = entries_.find(handle);
  if (at == entries_.end()) return {};
  // Copied now because Remove erases the entry.
  const TFreed freed{handle, at->second.Kind, at->second.Owner};
  std::vector<TEntry> removed = Remove(handle);
  if (freed_.size() == kFreedRemembered) freed_.pop_front();
  freed_.push_back(freed);
  return removed;
}

bool TSessionHandles::WasFreed(uint32_t handle, THandleKind kind, uint32_t owner) const {
  if (handle == 0) return false;
  for (const TFreed& freed : freed_) {
    if (freed.Handle == handle) return freed.Kind == kind && (owner == 0 || freed.Owner == owner);
  }
  return false;
}

void TSessionHandles::RemoveInto(uint32_t handle, std::vector<TEntry>& removed) {
  if (const auto children = children_.find(handle); children != children_.end()) {
    // Loops over a copy: each child's call erases the child from this set, and the last one erases
    // the set itself. Directory 5 with cursor 6 and its BLOB 7 yields 7, 6, 5.
    const std::vector<uint32_t> below(children->second.begin(), children->second.end());
    for (const uint32_t child : below) RemoveInto(child, removed);
    children_.erase(handle);
  }
  const auto at = entries_.find(handle);
  if (const uint32_t owner = at->second.Owner; owner != 0) {
    if (const auto siblings = children_.find(owner); siblings != children_.end()) {
      siblings->second.erase(handle);
      if (siblings->second.empty()) children_.erase(siblings);
    }
  }
  // The charge is keyed by the entry's address in the map, so it is dropped before the erase; the
  // copy in `removed` has another address.
  if (account_ != nullptr) account_->Drop(Keeper(at->second));
  removed.push_back(at->second);
  --counts_[static_cast<size_t>(at->second.Kind)];
  entries_.erase(at);
}

}  // namespace engine
