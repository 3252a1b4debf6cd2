// TList: an ordered list of untyped pointers. It never owns its items;
// classes that do (an owning object list) override Clear and Delete.
// Indexes outside 0 .. Count - 1 raise EListError.
#pragma once

#include <vector>

#include "platform/classlib/object.h"

namespace platform::classlib {

class TList : public TObject {
  QVD_CLASS(TList, TObject)

 public:
  TList() = default;
  ~TList() override = default;

  int Count() const { return static_cast<int>(items_.size()); }
  void* Items(int index) const;
  void SetItem(int index, void* item);
  int Add(void* item);
  void Insert(int index, void* item);
  // Removes the item at `index` (the object itself is not freed here).
  virtual void Delete(int index);
  // Removes the first occurrence; returns its index or -1.
  int Remove(void* item);
  int IndexOf(const void* item) const;
  void* Extract(void* item);
  void Exchange(int index1, int index2);
  void* First() const { return Items(0); }
  void* Last() const { return Items(Count() - 1); }
  virtual void Clear();

 protected:
  std::vector<void*>& RawItems() { return items_; }

 private:
  void Check(int index) const;
  std::vector<void*> items_;
};

}  // namespace platform::classlib
