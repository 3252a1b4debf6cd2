/*
 * Turns cell texts into sort keys, compares two keys by the column's kind, and sorts a range of
 * positions through callbacks. MakeSortKey parses or converts a text once, so CompareSortKeys has
 * ready values for the many comparisons of a sort. QuickSortItems knows nothing of rows or keys:
 * it hands positions to the caller's compare and exchange, so a caller that keeps keys must swap
 * them together with the rows.
 */
#include "listview/list_sort.h"

#include <limits>

#include "listview/list_dates.h"
#include "listview/list_text_compare.h"
#include "platform/gui/text_convert.h"
#include "platform/quick_sort.h"

namespace listview {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

int32_t StrToIntDef(std::string_view text, int32_t default_value) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  bool hex = false;
  if (i < text.size() && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
    hex = true;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  // Nothing is left after the blanks, the sign or the prefix: "", "-" and "0x" all give the
  // default.
  if (i == text.size()) return default_value;

  if (hex) {
    uint32_t value = 0;
    int digits = 0;
    for (; i < text.size(); ++i) {
      const int d = HexDigit(text[i]);
      // Leading zeros count as digits too, so the nine digits of "$000000001" give the default.
      if (d < 0 || ++digits > 8) return default_value;
      value = (value << 4) | static_cast<uint32_t>(d);
    }
    // Unsigned negation wraps instead of overflowing: "-$1" becomes 0xFFFFFFFF, which reads as -1,
    // just as "$FFFFFFFF" does.
    if (negative) value = 0u - value;
    return static_cast<int32_t>(value);
  }

  int64_t value = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return default_value;
    value = value * 10 + (c - '0');
    // One more than the maximum passes here because "-2147483648" is valid; without the minus the
    // check after the loop rejects it. Stopping early also keeps a long run of digits from
    // overflowing the 64-bit value.
    if (value > int64_t{std::numeric_limits<int32_t>::max()} + 1) return default_value;
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<int32_t>::max()) return default_value;
  return static_cast<int32_t>(value);
}

TSortKey MakeSortKey(std::string_view text, int kind, bool keep_raw_text) {
  TSortKey key;
  key.present = true;
  if (keep_raw_text) {
    key.text.assign(text);
    return key;
  }
  switch (kind) {
    case skNumber:
      // The default is the largest key, so a text that is no integer ties with a real 2147483647.
      key.value = StrToIntDef(text, std::numeric_limits<int32_t>::max());
      break;
    case skDate:
      key.value = DateTimeDay(ParseListDate(text));
      break;
    default:
      key.folded = platform::gui::ToQString(text);
      break;
  }
  return key;
}

int CompareSortKeys(const TSortKey& a, const TSortKey& b, int kind) {
  if (!a.present || !b.present) return 0;
  switch (kind) {
    case skNumber:
    case skDate:
      return (a.value > b.value) - (a.value < b.value);
    default:
      return CompareListText(a.folded, b.folded);
  }
}

int QuickSortItems(int l, int r, int selected, const std::function<int(int, int)>& compare,
                   const std::function<void(int, int)>& exchange) {
  auto compare_at = [&](std::ptrdiff_t i, std::ptrdiff_t j) {
    return compare(static_cast<int>(i), static_cast<int>(j));
  };
  // Renames the carried position along with each swap: with `selected` at 2, exchanging 2 and 5
  // makes it 5. A value of -1 matches no position of a range that starts at 0 and comes back
  // unchanged.
  auto exchange_carrying = [&](std::ptrdiff_t i, std::ptrdiff_t j) {
    if (i == selected) {
      selected = static_cast<int>(j);
    } else if (j == selected) {
      selected = static_cast<int>(i);
    }
    exchange(static_cast<int>(i), static_cast<int>(j));
  };
  platform::QuickSortRange(l, r, compare_at, exchange_carrying);
  return selected;
}

}  // namespace listview
