/*
 * Regroups the digits of a number while it is typed, keeps the caret next to the same character,
 * and maps letter case through the code page's tables. The editor overload reads text and caret
 * and hands them to the string overload, which normalises a copy, tests it and commits only a
 * valid number. Separators are fetched from the format settings on each call, and a thousand
 * separator of 0 turns stripping and grouping off.
 */
#include "ui/editors/text_edit_utils.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

#include "platform/cp1252.h"
#include "ui/editors/format_settings.h"

namespace ui::editors {

namespace {

bool IsSpaceOrTab(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string WithoutSeparators(const std::string& s, char thousand) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c != thousand) out.push_back(c);
  }
  return out;
}

}  // namespace

void ApplyCharCase(std::string& s, TEditCharCase char_case) {
  if (char_case != platform::gui::ecUpperCase && char_case != platform::gui::ecLowerCase) return;
  const platform::ByteTable& t =
      char_case == platform::gui::ecUpperCase ? platform::Cp1252UpperTable() : platform::Cp1252LowerTable();
  // Without the cast to uint8_t, bytes from 0x80 up would become negative indexes where char is
  // signed.
  for (char& c : s) c = static_cast<char>(t[static_cast<uint8_t>(c)]);
}

void NormalizeNumberText(std::string& s) {
  const TcxFormatSettings& fs = cxFormatSettings();
  const char thousand = fs.ThousandSeparator;
  const char decimal = fs.DecimalSeparator;
  while (!s.empty() && IsSpaceOrTab(s.back())) s.pop_back();
  size_t lead = 0;
  while (lead < s.size() && IsSpaceOrTab(s[lead])) ++lead;
  std::string body = s.substr(lead);
  std::string exponent;
  // Cut off before separators are stripped, so the exponent is never grouped: in "1234e5678" just
  // 1234 gets a separator.
  if (const size_t e = body.find_first_of("Ee"); e != std::string::npos) {
    exponent = body.substr(e);
    body.resize(e);
  }
  if (thousand != 0) body = WithoutSeparators(body, thousand);
  // find gives npos when there is no decimal separator; min turns that into the length, so
  // grouping counts from the end.
  const size_t point = decimal != 0 ? std::min(body.find(decimal), body.size()) : body.size();
  std::string grouped;
  grouped.reserve(body.size() + body.size() / 3);
  grouped.append(body, point, std::string::npos);
  // Walk leftwards from the decimal separator; a separator goes between two
  // digits after every third digit.
  int digits = 0;
  for (size_t i = point; i-- > 0;) {
    const char c = body[i];
    // With "," as separator, "1234567.5" gets one before 567 and one before 234: "1,234,567.5".
    // Both neighbours must be digits, so "-123" does not become "-,123".
    if (IsDigit(c) && thousand != 0 && digits > 0 && digits % 3 == 0 && i + 1 < body.size() && IsDigit(body[i + 1]))
      grouped.insert(grouped.begin(), thousand);
    grouped.insert(grouped.begin(), c);
    if (IsDigit(c)) ++digits;
  }
  s = s.substr(0, lead) + grouped + exponent;
}

bool IsNumberText(const std::string& s) {
  const TcxFormatSettings& fs = cxFormatSettings();
  std::string t = fs.ThousandSeparator != 0 ? WithoutSeparators(s, fs.ThousandSeparator) : s;
  size_t b = 0, e = t.size();
  while (b < e && IsSpaceOrTab(t[b])) ++b;
  while (e > b && IsSpaceOrTab(t[e - 1])) --e;
  if (b == e) return false;
  // Rewrite in the C form (a "." point) and check the shape first:
  // from_chars alone takes neither a leading "+" nor the locale's point.
  std::string c;
  size_t i = b;
  if (t[i] == '+' || t[i] == '-') c.push_back(t[i++]);
  bool mantissa_digits = false, point = false;
  for (; i < e; ++i) {
    const char ch = t[i];
    if (IsDigit(ch)) {
      mantissa_digits = true;
      c.push_back(ch);
    } else if (ch == fs.DecimalSeparator && !point) {
      point = true;
      c.push_back('.');
    } else {
      break;
    }
  }
  // Rejects a lone sign or decimal separator; "5." and ".5" pass where the point is the decimal
  // separator.
  if (!mantissa_digits) return false;
  if (i < e && (t[i] == 'E' || t[i] == 'e')) {
    c.push_back('e');
    ++i;
    if (i < e && (t[i] == '+' || t[i] == '-')) c.push_back(t[i++]);
    bool exp_digits = false;
    for (; i < e && IsDigit(t[i]); ++i) {
      exp_digits = true;
      c.push_back(t[i]);
    }
    if (!exp_digits) return false;
  }
  if (i != e) return false;
  const char* first = c.data() + (c[0] == '+' ? 1 : 0);
  double value = 0;
  const auto r = std::from_chars(first, c.data() + c.size(), value);
  // "1e999" has a valid shape but is out of range for a double, so ec is set and the answer is
  // false.
  return r.ec == std::errc() && r.ptr == c.data() + c.size() && std::isfinite(value);
}

bool FormatNumberWhileTyping(std::string& text, int& caret) {
  std::string normal = text;
  NormalizeNumberText(normal);
  if (!IsNumberText(normal)) return false;
  const char thousand = cxFormatSettings().ThousandSeparator;
  const int end = std::clamp(caret, 0, static_cast<int>(text.size()));
  int kept = 0;
  // Counted in the old text, so this must come before the text is replaced. "1234" with the caret
  // at 4 keeps 4 characters and lands at 5 in "1,234"; "12345" with the caret at 2 stays at 2,
  // before the new separator.
  for (int i = 0; i < end; ++i) {
    if (text[static_cast<size_t>(i)] != thousand) ++kept;
  }
  int pos = 0;
  for (int n = 0; n < kept && pos < static_cast<int>(normal.size()); ++pos) {
    if (normal[static_cast<size_t>(pos)] != thousand) ++n;
  }
  text = std::move(normal);
  caret = pos;
  return true;
}

void FormatNumberWhileTyping(IcxNumberTypingEdit& edit) {
  std::string text = edit.GetDisplayText();
  int caret = edit.GetSelStart();
  if (!FormatNumberWhileTyping(text, caret)) return;
  // The text goes in first because the caret position counts characters of the new text.
  edit.InternalSetDisplayValue(text);
  edit.SetSelStart(caret);
}

}  // namespace ui::editors
