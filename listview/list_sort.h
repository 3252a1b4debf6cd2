// Sorting the rows of the list by one column.
//
// The row order after a sort is that of the partition sort below, tie order
// included (it is not stable): rows that compare equal end up in the order
// this exact sequence of comparisons and exchanges leaves them in.
#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace listview {

// How a column's texts compare.
enum TColumnSortKind : int {
  skText = 0,    // under the user's locale, case ignored
  skNumber = 1,  // as 32-bit integers; a text that is no integer sorts after every number
  skDate = 2,    // by calendar day (ParseListDate), the time of day ignored
};

// The 32-bit integer a text spells, else `default_value`: optional leading
// blanks, an optional sign, then decimal digits, or hexadecimal digits after
// "$", "x" or "0x" (up to eight, read as a 32-bit pattern). Nothing may
// follow; a value outside the 32-bit range is no integer.
int32_t StrToIntDef(std::string_view text, int32_t default_value);

// One cell prepared for comparing, so a sort reads and converts each text
// once. `present` is false for a row that lacks the column's sub-item: such
// a row compares equal to every row.
struct TSortKey {
  bool present = false;
  std::string text;  // the raw text, for a caller's comparison
  QString folded;    // skText
  int64_t value = 0;  // skNumber: the integer; skDate: the day number
};

TSortKey MakeSortKey(std::string_view text, int kind, bool keep_raw_text);
// -1, 0 or 1 by `kind`; an unknown kind compares as text.
int CompareSortKeys(const TSortKey& a, const TSortKey& b, int kind);

// The partition sort over positions l .. r. `compare(i, j)` orders the rows
// now at positions i and j; `exchange(i, j)` swaps them. `selected` is a
// position carried along through the exchanges; its new value is returned.
//
// Comparisons that are not a strict order (a caller's comparison, rows that
// lack the sorted sub-item) never take the scans outside l .. r, so such a
// sort always ends; the order it leaves is then unspecified. The smaller
// part is sorted by recursion and the larger one in the loop, so the depth
// stays logarithmic whatever the comparison does.
int QuickSortItems(int l, int r, int selected, const std::function<int(int, int)>& compare,
                   const std::function<void(int, int)>& exchange);

}  // namespace listview
