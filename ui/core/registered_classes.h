// Registries of classes.
//
// TcxRegisteredClassList pairs an item class with a registered class (an
// editor's properties class with its filter helper, say) and keeps the
// order invariant: an item whose class descends from another item's class
// stands after it, so a walk from the end meets the most specific match
// first. Duplicate pairs are allowed.
//
// TcxRegisteredClasses keeps classes by description (kind name, "|", a
// sentence); a class is held once (the first description wins). With
// Sorted the list is kept in order of the descriptions' parts before the
// first "|", compared without regard to case in the user's locale. With the
// constructor flag set each class is also registered with the platform's
// class registry.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/classlib/object.h"
#include "platform/classlib/string_list.h"

namespace ui::core {

using platform::classlib::TClass;

class TcxRegisteredClassListItemData {
 public:
  TcxRegisteredClassListItemData(TClass item_class, TClass registered_class)
      : ItemClass(item_class), RegisteredClass(registered_class) {}
  TClass ItemClass;
  TClass RegisteredClass;
};

class TcxRegisteredClassList {
 public:
  virtual ~TcxRegisteredClassList() = default;
  // Walks from the last item to the first: an item whose class is `a_class`
  // or an ancestor of it ends the walk with its index and true; an item
  // whose class descends from `a_class` sets `index` and the walk goes on.
  // False when nothing matched; `index` then names the first descendant,
  // or is left as the caller set it.
  virtual bool Find(TClass a_class, int& index) const;
  // Inserts after the found item, before the descendants, or at the end.
  virtual void Register(TClass item_class, TClass registered_class);
  // Removes every item holding exactly this pair.
  virtual void Unregister(TClass item_class, TClass registered_class);
  int Count() const { return static_cast<int>(items_.size()); }
  const TcxRegisteredClassListItemData& Items(int index) const { return *items_.at(static_cast<size_t>(index)); }
  void Clear() { items_.clear(); }

 private:
  std::vector<std::unique_ptr<TcxRegisteredClassListItemData>> items_;
};

class TcxRegisteredClasses;

// A string list that sorts through its owner's comparison.
class TcxRegisteredClassesStringList : public platform::classlib::TStringList {
 public:
  explicit TcxRegisteredClassesStringList(TcxRegisteredClasses* owner) : owner_(owner) {}

 protected:
  int CompareStrings(const std::string& a, const std::string& b) const override;

 private:
  TcxRegisteredClasses* owner_;
};

class TcxRegisteredClasses {
 public:
  explicit TcxRegisteredClasses(bool register_classes = false);
  virtual ~TcxRegisteredClasses();
  // Compares two descriptions by their parts before "|": -1, 0 or 1.
  virtual int CompareItems(const std::string& a, const std::string& b) const;

  void Register(TClass a_class, const std::string& description);
  void Unregister(TClass a_class);
  void Clear() { items_.Clear(); }
  bool Sorted() const { return sorted_; }
  void SetSorted(bool sorted);
  int Count() const { return items_.Count(); }
  TClass Items(int index) const { return static_cast<TClass>(items_.Objects(index)); }
  const std::string& Descriptions(int index) const { return items_.Strings(index); }
  int GetIndexByClass(TClass a_class) const { return items_.IndexOfObject(a_class); }

 private:
  void Sort();
  TcxRegisteredClassesStringList items_;
  bool register_classes_;
  bool sorted_ = false;
};

}  // namespace ui::core
