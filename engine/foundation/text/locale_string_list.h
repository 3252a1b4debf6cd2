// TLocaleStringList: a string list that sorts and searches under a locale,
// ignoring case (LocaleCompareText). Stop-word lists, full-text word lists
// and other name lists of the engine use it. Each item carries a string and
// an integer (`Objects`), e.g. a word's number of occurrences.
//
// A sorted list keeps its items in the locale's order: Add puts an item in
// place, and Find, FindWildcard and FindPrefix are binary searches. The
// locale can be changed at any time; the list is then not re-sorted.
//
// No locks: one thread uses a list at a time, or its owner guards it.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

// What Add does with a string equal (under the list's comparison) to one
// already in a sorted list: keep the old one, add the new one anyway, or
// throw EStringListError.
enum class TDuplicates : uint8_t { dupIgnore, dupAccept, dupError };

// Misuse of a string list: an index out of bounds ("List index out of bounds
// (%d)"), a refused duplicate ("String list does not allow duplicates"), an
// insert at a chosen place in a sorted list ("Operation not allowed on
// sorted list").
class EStringListError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TLocaleStringList {
 public:
  using TCompare = std::function<int(const std::string&, const std::string&)>;

  TLocaleStringList() = default;

  uint32_t LocaleID() const { return locale_id_; }
  void SetLocaleID(uint32_t value) { locale_id_ = value; }

  // Setting Sorted sorts the list.
  bool Sorted() const { return sorted_; }
  void SetSorted(bool value);
  TDuplicates Duplicates = TDuplicates::dupIgnore;

  int Count() const { return static_cast<int>(items_.size()); }
  const std::string& Strings(int index) const;
  const std::string& operator[](int index) const { return Strings(index); }
  intptr_t Objects(int index) const;
  void PutObject(int index, intptr_t object);

  // Appends (unsorted) or inserts in order (sorted) and returns the index;
  // in a sorted list a duplicate follows `Duplicates` (dupIgnore returns the
  // index of the string already there).
  int Add(std::string_view s);
  int AddObject(std::string_view s, intptr_t object);
  // Inserts at `index` (0..Count); refused on a sorted list.
  void Insert(int index, std::string_view s);
  void Delete(int index);
  void Clear() { items_.clear(); }

  // The index of a string equal to `s` (case ignored), or -1: a binary
  // search when sorted, else a walk from the start.
  int IndexOf(std::string_view s) const;

  // Binary searches over the sorted list, comparing entries with `s` by
  // LocaleCompareText under LocaleID, ignoring case. Each returns whether an
  // equal entry was found; `index` is then that entry (the first of equal
  // entries when Duplicates is dupAccept), else the place where `s` would be
  // inserted.
  // Whole texts.
  bool Find(std::string_view s, int& index) const;
  // An entry ending in "*" matches every text that begins with the text
  // before the "*"; other entries compare whole. An entry of "*" alone
  // compares as the text "*" itself.
  bool FindWildcard(std::string_view s, int& index) const;
  // The first `length` characters of entry and text (0: whole texts). The
  // search covers only the entries from the incoming `index` on.
  bool FindPrefix(std::string_view s, int& index, uint16_t length) const;

  // Sorts by LocaleCompareText under LocaleID, ignoring case.
  void Sort();
  // Sorts with any comparison (the engine's list quicksort: not stable).
  void CustomSort(const TCompare& compare);

 private:
  struct Item {
    std::string text;
    intptr_t object = 0;
  };

  void CheckIndex(int index) const;
  int CompareItems(std::string_view entry, std::string_view s, int32_t length) const;
  template <class Compare>
  bool Search(std::string_view s, int& index, int low, Compare compare) const;

  std::vector<Item> items_;
  uint32_t locale_id_ = 0;
  bool sorted_ = false;
};

}  // namespace engine
