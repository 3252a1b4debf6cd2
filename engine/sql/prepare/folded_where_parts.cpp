/*
 * Keeps one entry per WHERE part asked for, found by a linear search on its address, and folds
 * when the entry holds no ready tree. Look leaves the tree in the entry, while Take hands it over
 * and marks the part, a mark that a later Look does not clear.
 */
#include "engine/sql/prepare/folded_where_parts.h"

#include <algorithm>

#include "engine/expressions/constant_folding.h"
#include "engine/sql/data_query.h"

namespace engine {

namespace {

TExpToken* Fold(TDataQuery& block, TExpToken& part) {
  return FoldConstants(&part, &block, &TDataQuery::ReadSourceField, 1, 0, block.LocaleID);
}

}  // namespace

TFoldedWhereParts::TEntry* TFoldedWhereParts::Find(const TExpToken& part) {
  const auto at =
      std::find_if(entries_.begin(), entries_.end(), [&](const TEntry& entry) { return entry.Part == &part; });
  return at == entries_.end() ? nullptr : &*at;
}

const TFoldedWhereParts::TEntry* TFoldedWhereParts::Find(const TExpToken& part) const {
  return const_cast<TFoldedWhereParts*>(this)->Find(part);
}

TExpToken* TFoldedWhereParts::Look(TExpToken& part) {
  TEntry* entry = Find(part);
  if (entry == nullptr) {
    entries_.push_back({&part, TTree(Fold(block_, part)), true, false});
    return entries_.back().Folded.get();
  }
  if (!entry->Ready) {
    entry->Folded.reset(Fold(block_, part));
    entry->Ready = true;
  }
  return entry->Folded.get();
}

TFoldedWhereParts::TTree TFoldedWhereParts::Take(TExpToken& part) {
  TEntry* entry = Find(part);
  if (entry == nullptr) {
    entries_.push_back({&part, nullptr, false, true});
    return TTree(Fold(block_, part));
  }
  entry->Taken = true;
  if (!entry->Ready) return TTree(Fold(block_, part));
  // Without this a later Look would return the emptied pointer, which reads as a part that does
  // not fold.
  entry->Ready = false;
  return std::move(entry->Folded);
}

bool TFoldedWhereParts::Taken(const TExpToken& part) const {
  const TEntry* entry = Find(part);
  return entry != nullptr && entry->Taken;
}

}  // namespace engine
