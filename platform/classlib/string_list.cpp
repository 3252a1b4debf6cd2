/*
 * Keeps strings with their object pointers in one vector and brackets each change of text or order
 * with Changing and Changed, which call the handlers while no update is open. Searching, Sort and
 * the duplicate check all go through CompareStrings, so they agree on which strings are equal. In
 * a sorted list AddObject takes its place from the binary search in Find, and that search holds
 * only while the items stay in CompareStrings order.
 */
#include "platform/classlib/string_list.h"

#include <algorithm>
#include <numeric>

#include "platform/classlib/exceptions.h"
#include "platform/collation.h"

namespace platform::classlib {

namespace {
constexpr uint32_t kEnglishUnitedStates = 1033;
}

int CompareText1252(const std::string& a, const std::string& b, bool case_sensitive) {
  const int c = CollateCp1252(kEnglishUnitedStates,
                              case_sensitive ? CollationStrength::kCaseSensitive : CollationStrength::kCaseInsensitive,
                              a, b);
  if (c != kCollationUnavailable) return c;
  // compare may return any magnitude, so the fallback reduces it to its sign.
  const int bytes = a.compare(b);
  return bytes < 0 ? -1 : (bytes > 0 ? 1 : 0);
}

TStringList::~TStringList() {
  // A list being destroyed announces nothing: its listeners may be gone.
  OnChange = nullptr;
  OnChanging = nullptr;
  // Still needed with the handlers gone: it deletes the objects of an owning list.
  Clear();
}

void TStringList::Check(int index) const {
  if (index < 0 || index >= Count()) throw EListError(index);
}

// The cast is right only if the stored pointer is the address of a TObject; a null object is
// harmless to delete.
void TStringList::FreeObject(void* object) {
  if (owns_objects_) delete static_cast<TObject*>(object);
}

const std::string& TStringList::Strings(int index) const {
  Check(index);
  return items_[static_cast<size_t>(index)].text;
}

void TStringList::SetString(int index, const std::string& s) {
  // A sorted list keeps its order; a string put at a chosen place would
  // break every later search.
  if (sorted_) throw EListError("Operation not allowed on sorted list");
  Check(index);
  Changing();
  items_[static_cast<size_t>(index)].text = s;
  Changed();
}

void* TStringList::Objects(int index) const {
  Check(index);
  return items_[static_cast<size_t>(index)].object;
}

// Swaps the pointer only: the object that was there is not deleted, and no change handler runs.
void TStringList::SetObject(int index, void* object) {
  Check(index);
  items_[static_cast<size_t>(index)].object = object;
}

int TStringList::AddObject(const std::string& s, void* object) {
  if (!sorted_) {
    Changing();
    items_.push_back({s, object});
    Changed();
    return Count() - 1;
  }
  int index = 0;
  if (Find(s, index)) {
    // The given object is not stored in this case, so it stays with the caller.
    if (duplicates_ == TDuplicates::dupIgnore) return index;
    if (duplicates_ == TDuplicates::dupError) throw EListError("String list does not allow duplicates");
    while (index < Count() && CompareStrings(items_[static_cast<size_t>(index)].text, s) == 0) ++index;
  }
  Changing();
  items_.insert(items_.begin() + index, Item{s, object});
  Changed();
  return index;
}

void TStringList::InsertObject(int index, const std::string& s, void* object) {
  if (sorted_) throw EListError("Operation not allowed on sorted list");
  // An index equal to Count is allowed and appends.
  if (index < 0 || index > Count()) throw EListError(index);
  Changing();
  items_.insert(items_.begin() + index, Item{s, object});
  Changed();
}

void TStringList::Delete(int index) {
  Check(index);
  Changing();
  // The item leaves the list before its object is deleted, so a destructor that looks at the list
  // no longer finds it.
  void* object = items_[static_cast<size_t>(index)].object;
  items_.erase(items_.begin() + index);
  FreeObject(object);
  Changed();
}

void TStringList::Clear() {
  if (items_.empty()) return;
  Changing();
  std::vector<Item> old;
  // Swapping first makes the list read as empty while the objects are being deleted.
  old.swap(items_);
  for (const Item& item : old) FreeObject(item.object);
  Changed();
}

void TStringList::Exchange(int index1, int index2) {
  Check(index1);
  Check(index2);
  Changing();
  std::swap(items_[static_cast<size_t>(index1)], items_[static_cast<size_t>(index2)]);
  Changed();
}

int TStringList::CompareStrings(const std::string& a, const std::string& b) const {
  return CompareText1252(a, b, case_sensitive_);
}

// For "c" in a, c, e: lo 0 and hi 3 give mid 1, so hi becomes 1; mid 0 is less, so lo becomes 1.
// The result is index 1, a match.
bool TStringList::Find(const std::string& s, int& index) const {
  // Lower bound: the first item not less than s.
  int lo = 0;
  int hi = Count();
  while (lo < hi) {
    const int mid = lo + (hi - lo) / 2;
    if (CompareStrings(items_[static_cast<size_t>(mid)].text, s) < 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  index = lo;
  return lo < Count() && CompareStrings(items_[static_cast<size_t>(lo)].text, s) == 0;
}

int TStringList::IndexOf(const std::string& s) const {
  if (sorted_) {
    int index = 0;
    return Find(s, index) ? index : -1;
  }
  for (int i = 0; i < Count(); ++i) {
    if (CompareStrings(items_[static_cast<size_t>(i)].text, s) == 0) return i;
  }
  return -1;
}

int TStringList::IndexOfObject(const void* object) const {
  for (int i = 0; i < Count(); ++i) {
    if (items_[static_cast<size_t>(i)].object == object) return i;
  }
  return -1;
}

void TStringList::SetSorted(bool sorted) {
  // Turning sorting off keeps the present order.
  if (sorted && !sorted_) Sort();
  sorted_ = sorted;
}

void TStringList::SetCaseSensitive(bool value) {
  if (value == case_sensitive_) return;
  case_sensitive_ = value;
  // The old order may not suit the new comparison, and Find would then miss strings.
  if (sorted_) Sort();
}

void TStringList::Sort() {
  CustomSort([](const TStringList& list, int a, int b) {
    return list.CompareStrings(list.items_[static_cast<size_t>(a)].text, list.items_[static_cast<size_t>(b)].text);
  });
}

// Sorts a list of indexes, so `compare` sees the items unmoved until the last comparison. Texts c,
// a, b give the order 1, 2, 0.
void TStringList::CustomSort(const std::function<int(const TStringList&, int, int)>& compare) {
  Changing();
  std::vector<int> order(items_.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return compare(*this, a, b) < 0; });
  std::vector<Item> sorted;
  sorted.reserve(items_.size());
  for (int i : order) sorted.push_back(std::move(items_[static_cast<size_t>(i)]));
  items_.swap(sorted);
  Changed();
}

std::string TStringList::Text() const {
  std::string out;
  for (const Item& item : items_) {
    out += item.text;
    out += "\r\n";
  }
  return out;
}

void TStringList::SetText(const std::string& text) {
  // EndUpdate runs the change handler, which may raise: it runs outside
  // any destructor, and a raising handler on the failure path replaces the
  // failure, as a handler raising after a plain change would.
  BeginUpdate();
  try {
    Clear();
    size_t start = 0;
    // A break at the very end adds no empty string, but "a\n\nb" gives a, an empty string and b.
    // On a sorted list the lines pass through the sorting and duplicate rules of AddObject.
    while (start < text.size()) {
      size_t end = text.find_first_of("\r\n", start);
      if (end == std::string::npos) {
        AddObject(text.substr(start), nullptr);
        break;
      }
      AddObject(text.substr(start, end - start), nullptr);
      start = end + 1;
      if (text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
    }
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TStringList::BeginUpdate() {
  // Must come before the count rises, since Changing is silent once it is above zero.
  if (update_count_ == 0) Changing();
  ++update_count_;
}

void TStringList::EndUpdate() {
  // A call without a matching BeginUpdate is ignored.
  if (update_count_ > 0 && --update_count_ == 0) Changed();
}

void TStringList::Changing() {
  if (update_count_ == 0 && OnChanging) OnChanging(this);
}

void TStringList::Changed() {
  if (update_count_ == 0 && OnChange) OnChange(this);
}

}  // namespace platform::classlib
