// TStringList: a list of 8-bit strings, each with an untyped object slot.
//
// Unsorted lists keep insertion order and accept duplicates. A sorted list
// keeps its strings in CompareStrings order (a stable sort, so equal strings
// keep their relative order); Add then inserts at the sorted place and
// Duplicates decides what happens to a string already present: dupAccept
// inserts it after its equals, dupIgnore returns the existing index,
// dupError raises EListError "String list does not allow duplicates".
// Putting a string at a chosen place in a sorted list (Insert, SetString)
// raises EListError "Operation not allowed on sorted list".
// Comparison is case-insensitive in the system's Windows-1252 locale unless
// CaseSensitive is set; classes may override CompareStrings. The object slot
// is not owned unless OwnsObjects was given (the objects are then TObjects,
// deleted with their strings).
//
// Change notification: every change of the strings or their order calls
// OnChanging before and OnChange after it. Between BeginUpdate and the
// matching EndUpdate neither is called; the outermost EndUpdate calls
// OnChange once (when anything may have changed, it does not track).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/classlib/notify_event.h"
#include "platform/classlib/object.h"

namespace platform::classlib {

enum class TDuplicates { dupIgnore, dupAccept, dupError };

class TStringList : public TObject {
  QVD_CLASS(TStringList, TObject)

 public:
  explicit TStringList(bool owns_objects = false) : owns_objects_(owns_objects) {}
  ~TStringList() override;
  TStringList(const TStringList&) = delete;
  TStringList& operator=(const TStringList&) = delete;

  int Count() const { return static_cast<int>(items_.size()); }
  const std::string& Strings(int index) const;
  void SetString(int index, const std::string& s);
  void* Objects(int index) const;
  void SetObject(int index, void* object);

  int Add(const std::string& s) { return AddObject(s, nullptr); }
  int AddObject(const std::string& s, void* object);
  void Insert(int index, const std::string& s) { InsertObject(index, s, nullptr); }
  void InsertObject(int index, const std::string& s, void* object);
  void Delete(int index);
  void Clear();
  void Exchange(int index1, int index2);

  // First index of `s` by CompareStrings (binary search when sorted), or -1.
  int IndexOf(const std::string& s) const;
  int IndexOfObject(const void* object) const;
  // Sorted lists only: true when found; `index` is the match or the place
  // where `s` would be inserted.
  bool Find(const std::string& s, int& index) const;

  bool Sorted() const { return sorted_; }
  void SetSorted(bool sorted);
  TDuplicates Duplicates() const { return duplicates_; }
  void SetDuplicates(TDuplicates duplicates) { duplicates_ = duplicates; }
  bool CaseSensitive() const { return case_sensitive_; }
  void SetCaseSensitive(bool value);
  bool OwnsObjects() const { return owns_objects_; }

  void Sort();
  // Stable sort by a comparison of two indexes (-, 0, +).
  void CustomSort(const std::function<int(const TStringList&, int, int)>& compare);

  // The strings joined by CR LF, each line terminated; SetText splits at CR
  // LF, LF or CR.
  std::string Text() const;
  void SetText(const std::string& text);

  void BeginUpdate();
  void EndUpdate();
  int UpdateCount() const { return update_count_; }
  TNotifyEvent OnChange;
  TNotifyEvent OnChanging;

 protected:
  virtual void Changing();
  virtual void Changed();
  virtual int CompareStrings(const std::string& a, const std::string& b) const;

 private:
  struct Item {
    std::string text;
    void* object;
  };
  void Check(int index) const;
  void FreeObject(void* object);
  std::vector<Item> items_;
  bool owns_objects_;
  bool sorted_ = false;
  bool case_sensitive_ = false;
  TDuplicates duplicates_ = TDuplicates::dupIgnore;
  int update_count_ = 0;
};

// The Windows-1252 comparison the lists use: -1, 0 or 1, case ignored unless
// `case_sensitive`, in the English (United States) locale the system runs
// with; byte order where no collator exists.
int CompareText1252(const std::string& a, const std::string& b, bool case_sensitive);

}  // namespace platform::classlib
