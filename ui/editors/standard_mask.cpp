/*
 * Turns a mask text into a list of items, one per edit position, and uses that list to build
 * templates, to check and fit text and to extract the value to store. Compile must run first,
 * since the other methods walk its items and read the blank character and the literal flag it
 * sets. Format yields one character per item, which is the length IsFullValid insists on and the
 * alignment by index that EditValue assumes.
 */
#include "ui/editors/standard_mask.h"

#include "ui/editors/format_settings.h"

namespace ui::editors {

namespace {
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
}  // namespace

// Acceptance is decided on the character as given, and the conversion then writes through the
// reference. Callers that need the original keep their own copy, as IsFullValid and Format do.
bool TcxStandardMaskManyItem::Check(char& c) const {
  const bool ok = Accepts(c);
  // Upper and lower case lie 32 apart in ASCII: 'a' (97) becomes 'A' (65). Digits and signs fall
  // outside the ranges and stay as they are.
  if (case_mode_ == smcUpper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  if (case_mode_ == smcLower && c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return ok;
}

bool TcxStandardMaskAlphaItem::Accepts(char c) const { return IsAlpha(c); }
bool TcxStandardMaskAlphaNumericItem::Accepts(char c) const { return IsAlpha(c) || IsDigit(c); }
bool TcxStandardMaskASCIIItem::Accepts(char) const { return true; }
bool TcxStandardMaskNumericItem::Accepts(char c) const { return IsDigit(c); }
bool TcxStandardMaskNumericSymbolItem::Accepts(char c) const { return IsDigit(c) || c == '+' || c == '-'; }

void TcxStandardMask::Compile(const std::string& mask) {
  mask_ = mask;
  items_.clear();
  blank_char_ = '_';
  right_to_left_ = false;
  save_literals_ = true;

  std::string text = mask;
  if (!text.empty() && text[0] == '!') {
    right_to_left_ = true;
    text.erase(0, 1);
  }
  // Each item copies the mode in force when it is made, so ">L<>L" gives an upper-casing letter
  // and then an unconverted one.
  uint8_t case_mode = smcNone;
  const size_t n = text.size();
  auto literal = [&](char c) { items_.push_back(std::make_unique<TcxStandardMaskLiteralItem>(c)); };
  for (size_t i = 0; i < n; ++i) {
    const char c = text[i];
    switch (c) {
      case 'L': items_.push_back(std::make_unique<TcxStandardMaskAlphaItem>(case_mode, false)); break;
      case 'l': items_.push_back(std::make_unique<TcxStandardMaskAlphaItem>(case_mode, true)); break;
      case 'A': items_.push_back(std::make_unique<TcxStandardMaskAlphaNumericItem>(case_mode, false)); break;
      case 'a': items_.push_back(std::make_unique<TcxStandardMaskAlphaNumericItem>(case_mode, true)); break;
      case 'C': items_.push_back(std::make_unique<TcxStandardMaskASCIIItem>(case_mode, false)); break;
      case 'c': items_.push_back(std::make_unique<TcxStandardMaskASCIIItem>(case_mode, true)); break;
      case '0': items_.push_back(std::make_unique<TcxStandardMaskNumericItem>(case_mode, false)); break;
      case '9': items_.push_back(std::make_unique<TcxStandardMaskNumericItem>(case_mode, true)); break;
      case '#': items_.push_back(std::make_unique<TcxStandardMaskNumericSymbolItem>(case_mode, true)); break;
      case '>': case_mode = smcUpper; break;
      case '<':
        if (i + 1 < n && text[i + 1] == '>') {
          case_mode = smcNone;
          // Skips the ">" of "<>"; read on its own it would switch to upper case.
          ++i;
        } else {
          case_mode = smcLower;
        }
        break;
      case '\\':
        // The index moves on so that the escaped character is not read as a mask character as
        // well. A backslash at the very end adds nothing.
        if (i + 1 < n) literal(text[++i]);
        break;
      case ':': literal(cxFormatSettings().TimeSeparator); break;
      case '/': literal(cxFormatSettings().DateSeparator); break;
      case ';':
        // The suffix counts only at the very end: "00;1;_" has n = 6 and its first ";" at i = 2,
        // so i + 4 == n holds. That test comes first and keeps the indexes after it in range.
        if (i + 4 == n && (text[i + 1] == '0' || text[i + 1] == '1') && text[i + 2] == ';') {
          save_literals_ = text[i + 1] == '1';
          blank_char_ = text[i + 3];
          return;
        }
        if (i + 2 == n && (text[i + 1] == '0' || text[i + 1] == '1')) {
          save_literals_ = text[i + 1] == '1';
          return;
        }
        literal(c);
        break;
      default: literal(c);
    }
  }
}

namespace {
const TcxStandardMaskLiteralItem* AsLiteral(const TcxStandardMaskCustomItem& item) {
  return dynamic_cast<const TcxStandardMaskLiteralItem*>(&item);
}
}  // namespace

std::string TcxStandardMask::DisplayTemplate() const {
  std::string s;
  for (const auto& item : items_) {
    const auto* lit = AsLiteral(*item);
    s += lit != nullptr ? lit->Char() : blank_char_;
  }
  return s;
}

std::string TcxStandardMask::EmptyValue() const {
  std::string s;
  for (const auto& item : items_) {
    const auto* lit = AsLiteral(*item);
    if (lit == nullptr) {
      s += ' ';
    } else if (save_literals_) {
      s += lit->Char();
    }
  }
  return s;
}

// For the mask "99-99" the text "1_-2_" gives "1 -2 " with literals saved and "1 2 " without.
std::string TcxStandardMask::EditValue(const std::string& text) const {
  std::string s;
  const size_t n = std::min(text.size(), items_.size());
  for (size_t i = 0; i < n; ++i) {
    const bool is_literal = AsLiteral(*items_[i]) != nullptr;
    if (is_literal) {
      if (save_literals_) s += text[i];
    } else {
      s += text[i] == blank_char_ ? ' ' : text[i];
    }
  }
  return s;
}

// Case is not enforced: the conversion goes into a copy, so "a" passes at a letter position that
// converts to upper case.
bool TcxStandardMask::IsFullValid(const std::string& text) const {
  if (text.size() != items_.size()) return false;
  for (size_t i = 0; i < items_.size(); ++i) {
    char c = text[i];
    if (items_[i]->Check(c)) continue;
    const auto* many = dynamic_cast<const TcxStandardMaskManyItem*>(items_[i].get());
    if (many != nullptr && many->Optional() && (text[i] == blank_char_ || text[i] == ' ')) continue;
    return false;
  }
  return true;
}

// Fitting: the result starts as the display template. Each given character
// (first to last, or last to first when right-aligned) is offered to the
// positions from the current one on in the walking direction; the first
// position that takes it receives it and the current position moves past
// it. A blank or space stops at the first many position, which keeps its
// blank. A character no position takes is dropped without moving the
// current position. Literal positions are passed over unless literals are
// saved or to be matched.
void TcxStandardMask::Format(std::string& text, bool match_literals, bool use_converted) const {
  // With the mask "00-00" and the text "1234", the "3" is refused by the literal, walks on to the
  // fourth position and is taken there; the result is "12-34".
  std::string result = DisplayTemplate();
  const int n = static_cast<int>(items_.size());
  const int dir = right_to_left_ ? -1 : 1;
  int pos = right_to_left_ ? n - 1 : 0;
  const int count = static_cast<int>(text.size());
  for (int k = 0; k < count; ++k) {
    // Walking from the end keeps short input at the right: "!999" with "12" places the "2" last
    // and the "1" before it, giving "_12".
    const char given = text[right_to_left_ ? count - 1 - k : k];
    char c = given;
    for (int p = pos; p >= 0 && p < n; p += dir) {
      const TcxStandardMaskCustomItem& item = *items_[static_cast<size_t>(p)];
      const bool is_literal = AsLiteral(item) != nullptr;
      if (is_literal && !save_literals_ && !match_literals) continue;
      if (item.Check(c)) {
        result[static_cast<size_t>(p)] = use_converted ? c : given;
        pos = p + dir;
        break;
      }
      // Any other refused character tries the next position. A blank instead uses up an accepting
      // position, so "_1" in the mask "00" stays "_1" and the "1" does not slide to the front.
      if (given != blank_char_ && given != ' ') continue;
      if (!is_literal) {
        pos = p + dir;
        break;
      }
    }
  }
  text = result;
}

}  // namespace ui::editors
