// Collections: an owned, ordered list of items of one item class, belonging
// to an owner (a persistent object) for naming and streaming.
//
// Items are made by the collection's factory (Add, Insert) and freed by the
// collection (Delete, Clear, destruction). Each item gets a unique ID
// (NextID, counting from 0) that survives reordering. Changes are batched:
// between BeginUpdate and EndUpdate no Update is called; the outermost
// EndUpdate calls Update(nullptr) once. Update(item) means that item
// changed, Update(nullptr) that the whole collection did.
#pragma once

#include <functional>
#include <vector>

#include "platform/classlib/persistent.h"

namespace platform::classlib {

class TCollection;

class TCollectionItem : public TPersistent {
  QVD_CLASS(TCollectionItem, TPersistent)

 public:
  explicit TCollectionItem(TCollection* collection);
  ~TCollectionItem() override;

  TCollection* Collection() const { return collection_; }
  // Moves the item into another collection (nullptr detaches it).
  void SetCollection(TCollection* collection);
  int Index() const;
  void SetIndex(int index);
  int ID() const { return id_; }
  TPersistent* GetOwner() override;

 protected:
  // Tells the collection that this item (AllItems false) or every item
  // changed.
  void Changed(bool all_items);

 private:
  friend class TCollection;
  TCollection* collection_ = nullptr;
  int id_ = 0;
};

class TCollection : public TPersistent {
  QVD_CLASS(TCollection, TPersistent)

 public:
  using ItemFactory = std::function<TCollectionItem*(TCollection*)>;
  TCollection(TPersistent* owner, ItemFactory factory);
  ~TCollection() override;
  TCollection(const TCollection&) = delete;
  TCollection& operator=(const TCollection&) = delete;

  int Count() const { return static_cast<int>(items_.size()); }
  TCollectionItem* Items(int index) const;
  TCollectionItem* Add();
  TCollectionItem* Insert(int index);
  void Delete(int index);
  void Clear();
  TCollectionItem* FindItemID(int id) const;

  void BeginUpdate() { ++update_count_; }
  void EndUpdate();
  int UpdateCount() const { return update_count_; }

  // Copies another collection: clears this one and adds one item per source
  // item, each assigned from its source item.
  void Assign(TPersistent* source) override;
  TPersistent* GetOwner() override { return owner_; }

 protected:
  virtual void Update(TCollectionItem* item) {}
  void Changed();

 private:
  friend class TCollectionItem;
  void InsertItem(TCollectionItem* item);
  void RemoveItem(TCollectionItem* item);

  TPersistent* owner_;
  ItemFactory factory_;
  std::vector<TCollectionItem*> items_;
  int next_id_ = 0;
  int update_count_ = 0;
};

}  // namespace platform::classlib
