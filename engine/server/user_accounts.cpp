/*
 * Does the bookkeeping that charges sessions' memory and temporary disk to per-user budgets, each
 * with a server-wide budget as its parent. A session joins an account through Open, and its Keep,
 * Settle and Drop calls then turn each keeper's new size into a difference that is added to or
 * released from that account. The session's own map and running totals must move in step with the
 * budget, because Open and Close move or release exactly those totals. One mutex guards the
 * account list and the per-user limits, while the budgets are changed through shared pointers
 * outside it.
 */
#include "engine/server/user_accounts.h"

#include <algorithm>
#include <limits>

#include "engine/foundation/errors/engine_error.h"
#include "engine/foundation/errors/error_codes.h"
#include "engine/foundation/io/memory_quota.h"
#include "engine/foundation/text/collation.h"
#include "platform/memory_release.h"

namespace engine {

namespace {

// The shift rounds down, so a limit of 1.5 MiB reads "1 MiB" in the message.
std::string MiB(int64_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

[[noreturn]] void RaiseRefused(TAccountKind kind, bool total, int64_t limit) {
  const std::string what = kind == TAccountKind::Memory ? "memory (prepared statements, cursors, filters, BLOB values, "
                                                          "table streams being built, Memory tables)"
                                                        : "temporary disk (query result tables)";
  const std::string message =
      total ? "The " + what + " all users' sessions may keep on the server (" + MiB(limit) +
                  ") is in use; try again later"
            : "The " + what + " this user's sessions may keep on the server (" + MiB(limit) +
                  ") is in use; free statements or results, or log out other sessions, and try again";
  TEngineErrorContext context;
  context.Fill(DUVEZE_OSENOMEM, 0, 0, {.Message = message});
  throw EDUVEZEEngineError(DUVEZE_OSENOMEM, context);
}

}  // namespace

// The two totals are made without a parent, and each user's quotas are later attached to them in
// Account.
TUserAccounts::TUserAccounts()
    : memory_(std::make_shared<TMemoryQuota>(kDefaultTotalMemory)),
      temp_disk_(std::make_shared<TMemoryQuota>(kDefaultTotalTempDisk)) {}

void TUserAccounts::SetUserLimit(TAccountKind kind, int64_t bytes) {
  std::lock_guard<std::mutex> lock(lock_);
  bytes = std::max<int64_t>(bytes, 0);
  (kind == TAccountKind::Memory ? user_memory_ : user_temp_disk_) = bytes;
  // The new limit is stored and passed to the living accounts under one lock, so an account being
  // made at the same time cannot end up with the old limit.
  for (const std::weak_ptr<TUserAccount>& held : accounts_) {
    if (const std::shared_ptr<TUserAccount> account = held.lock()) account->Budget(kind).SetLimit(bytes);
  }
}

int64_t TUserAccounts::UserLimit(TAccountKind kind) {
  std::lock_guard<std::mutex> lock(lock_);
  return kind == TAccountKind::Memory ? user_memory_ : user_temp_disk_;
}

void TUserAccounts::SetTotalLimit(TAccountKind kind, int64_t bytes) {
  Total(kind)->SetLimit(std::max<int64_t>(bytes, 0));
}

int64_t TUserAccounts::TotalLimit(TAccountKind kind) const { return Total(kind)->Limit(); }

std::shared_ptr<TUserAccount> TUserAccounts::Account(std::string_view user_name) {
  std::lock_guard<std::mutex> lock(lock_);
  // The list holds weak pointers, so an account whose last holder let go leaves an expired entry
  // behind. Pruning here keeps the list from growing with every user that ever logged in.
  std::erase_if(accounts_, [](const std::weak_ptr<TUserAccount>& held) { return held.expired(); });
  for (const std::weak_ptr<TUserAccount>& held : accounts_) {
    std::shared_ptr<TUserAccount> account = held.lock();
    // User names compare as the configuration compares them.
    if (account && CompareShortText(account->Name, user_name) == 0) return account;
  }
  auto account = std::make_shared<TUserAccount>();
  account->Name = std::string(user_name);
  account->Memory = std::make_shared<TMemoryQuota>(user_memory_, memory_);
  account->TempDisk = std::make_shared<TMemoryQuota>(user_temp_disk_, temp_disk_);
  accounts_.push_back(account);
  return account;
}

int64_t TUserAccounts::Used(TAccountKind kind, std::string_view user_name) {
  std::lock_guard<std::mutex> lock(lock_);
  for (const std::weak_ptr<TUserAccount>& held : accounts_) {
    const std::shared_ptr<TUserAccount> account = held.lock();
    // Unlike Account, this makes no account for an unknown name, so asking for usage leaves the
    // list unchanged.
    if (account && CompareShortText(account->Name, user_name) == 0) return account->Budget(kind).Used();
  }
  return 0;
}

int64_t TUserAccounts::TotalUsed(TAccountKind kind) const { return Total(kind)->Used(); }

void TUserAccounts::Charge(TUserAccount& account, TAccountKind kind, int64_t bytes) {
  if (bytes <= 0 || account.Budget(kind).Charge(bytes)) return;
  RaiseFull(account, kind, bytes);
}

void TUserAccounts::RaiseFull(const TUserAccount& account, TAccountKind kind, int64_t bytes) const {
  const TMemoryQuota& budget = account.Budget(kind);
  // Subtracting from the limit, rather than adding to the usage, cannot overflow for a huge
  // request. With a limit of 100 and 90 used, a request for 11 names the user's account; a request
  // for 10 fits there, so the total is named.
  const bool user_full = bytes > budget.Limit() - budget.Used();
  RaiseRefused(kind, !user_full, user_full ? budget.Limit() : TotalLimit(kind));
}

// --- TSessionAccount ----------------------------------------------------------

void TSessionAccount::Open(std::string_view user_name) {
  std::shared_ptr<TUserAccount> account = accounts_.Account(user_name);
  if (account == account_) return;
  // What is kept moves whole, whatever the new account's limit.
  for (size_t kind = 0; kind < 2; ++kind) {
    const auto k = static_cast<TAccountKind>(kind);
    // Before the first Open the held totals are 0, since Set records nothing without an account,
    // so this adds nothing then.
    account->Budget(k).Add(held_[kind].load());
    if (account_) account_->Budget(k).Release(held_[kind].load());
  }
  account_ = std::move(account);
}

void TSessionAccount::Close() noexcept {
  if (account_) {
    // The release must come before the reset, which may destroy the account. Index 0 is Memory and
    // 1 is TempDisk, in the order of TAccountKind.
    account_->Memory->Release(held_[0].load());
    account_->TempDisk->Release(held_[1].load());
  }
  account_.reset();
  kept_.clear();
  held_[0].store(0);
  held_[1].store(0);
}

void TSessionAccount::Keep(const void* keeper, TAccountKind kind, int64_t bytes) { Set(keeper, kind, bytes, false); }

void TSessionAccount::Settle(const void* keeper, TAccountKind kind, int64_t bytes) noexcept {
  // Nothing here can fail but a new entry of the map; without one the
  // charge stays as it was.
  try {
    Set(keeper, kind, bytes, true);
  } catch (...) {
  }
}

void TSessionAccount::Set(const void* keeper, TAccountKind kind, int64_t bytes, bool whatever_left) {
  if (!account_) return;
  bytes = std::max<int64_t>(bytes, 0);
  const size_t index = static_cast<size_t>(kind);
  const auto found = kept_.find(keeper);
  const int64_t before = found == kept_.end() ? 0 : found->second.Bytes[index];
  if (bytes == before) return;
  // The map entry is made before anything is charged, so a failed allocation here leaves the
  // budget and the totals untouched.
  TKept& kept = found == kept_.end() ? kept_[keeper] : found->second;
  if (bytes > before) {
    if (whatever_left) {
      account_->Budget(kind).Add(bytes - before);
    } else {
      try {
        accounts_.Charge(*account_, kind, bytes - before);
      } catch (...) {
        // A refused charge must not leave an empty entry behind, but one that still holds bytes of
        // the other kind stays.
        if (kept.Bytes[0] == 0 && kept.Bytes[1] == 0) kept_.erase(keeper);
        throw;
      }
    }
  } else {
    account_->Budget(kind).Release(before - bytes);
  }
  kept.Bytes[index] = bytes;
  // Adds a negative difference when the keeper shrinks: going from 100 to 40 releases 60 and
  // lowers the session's total by 60.
  held_[index] += bytes - before;
  if (kept.Bytes[0] == 0 && kept.Bytes[1] == 0) kept_.erase(keeper);
}

void TSessionAccount::Drop(const void* keeper) noexcept {
  const auto found = kept_.find(keeper);
  if (found == kept_.end()) return;
  for (size_t kind = 0; kind < 2; ++kind) {
    if (account_) account_->Budget(static_cast<TAccountKind>(kind)).Release(found->second.Bytes[kind]);
    held_[kind] -= found->second.Bytes[kind];
  }
  kept_.erase(found);
}

int64_t TSessionAccount::AccountUsed() const { return account_ ? account_->Memory->Used() : 0; }

void TSessionAccount::GiveBack(int64_t used_before) noexcept {
  // Growth counts as 0 and does not offset earlier releases. A drop from 20 to 5 MiB counts 15,
  // below the threshold of 16; a further drop of 2 makes 17, which triggers the release and
  // restarts the count.
  given_back_ += std::max<int64_t>(used_before - AccountUsed(), 0);
  if (given_back_ < kGiveBackAfter) return;
  given_back_ = 0;
  platform::GiveFreedMemoryBack();
}

int64_t TSessionAccount::Kept(const void* keeper, TAccountKind kind) const {
  const auto found = kept_.find(keeper);
  return found == kept_.end() ? 0 : found->second.Bytes[static_cast<size_t>(kind)];
}

int64_t TSessionAccount::Room(TAccountKind kind) const {
  if (!account_) return std::numeric_limits<int64_t>::max();
  const TMemoryQuota& budget = account_->Budget(kind);
  const int64_t total = accounts_.TotalLimit(kind) - accounts_.TotalUsed(kind);
  // Either difference can be negative once a limit was lowered below what is held, hence the floor
  // of 0.
  return std::max<int64_t>(std::min(budget.Limit() - budget.Used(), total), 0);
}

void TSessionAccount::RaiseFull(TAccountKind kind) const {
  if (!account_) RaiseRefused(kind, true, accounts_.TotalLimit(kind));
  // Asking for one byte more than the room makes the tighter budget the one named. With 5 bytes
  // left to the user and 2 in total, 3 bytes still fit the user's, so the total is reported.
  accounts_.RaiseFull(*account_, kind, std::max<int64_t>(Room(kind), 0) + 1);
}

// Holds its own reference to the account, so the release reaches the budget that was charged even
// if the session has since closed or changed user. The bytes are in neither the keepers' map nor
// the session's totals, so Open does not move them. If the charge throws, the destructor does not
// run and nothing is released.
TSessionAccount::THold::THold(TSessionAccount& account, TAccountKind kind, int64_t bytes)
    : account_(account.account_), kind_(kind), bytes_(std::max<int64_t>(bytes, 0)) {
  if (account_) account.accounts_.Charge(*account_, kind_, bytes_);
}

TSessionAccount::THold::~THold() {
  if (account_) account_->Budget(kind_).Release(bytes_);
}

}  // namespace engine
