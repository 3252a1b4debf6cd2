/*
 * Decides whether a single character is accepted by a literal, a range, a set, a class or a
 * separator. A set asks its members in turn, and a literal may rewrite the character to the
 * pattern's case, a change the set passes on only when it accepts through that member.
 */
#include "ui/editors/regexpr_symbols.h"

#include "platform/cp1252.h"
#include "ui/editors/format_settings.h"

namespace ui::editors {

namespace {
// The cast keeps characters above 127 from indexing the table with a negative number.
uint8_t Upper(char c) { return platform::Cp1252UpperTable()[static_cast<uint8_t>(c)]; }
bool IsBlankChar(char c) { return c == ' ' || c == 0 || c == 9 || c == 10 || c == 12 || c == 13; }
}  // namespace

// With pattern "A" and typed "a", an insensitive test accepts and turns the character into "A".
bool TcxRegExprSymbol::SymbolIs(char& c, bool case_insensitive) const {
  if (c == char_) return true;
  if (case_insensitive && Upper(c) == Upper(char_)) {
    c = char_;
    return true;
  }
  return false;
}

// The case flag is ignored, so "[a-z]" refuses "Q" even in an insensitive test.
bool TcxRegExprSubrange::SymbolIs(char& c, bool) const {
  const auto u = static_cast<uint8_t>(c);
  return u >= static_cast<uint8_t>(from_) && u <= static_cast<uint8_t>(to_);
}

bool TcxRegExprUserEnumeration::SymbolIs(char& c, bool case_insensitive) const {
  // Members try a copy: the pattern's case is taken only when the set
  // accepts through a member, never when a negated set refuses.
  for (const auto& m : members_) {
    // The first member that accepts decides, so order matters: "[aA]" turns a typed "A" into "a"
    // when case is ignored.
    char tried = c;
    if (m->SymbolIs(tried, case_insensitive)) {
      if (!negated_) c = tried;
      return !negated_;
    }
  }
  return negated_;
}

TcxRegExprSymbolPtr TcxRegExprUserEnumeration::Clone() const {
  auto copy = std::make_unique<TcxRegExprUserEnumeration>(negated_);
  for (const auto& m : members_) copy->Add(m->Clone());
  return copy;
}

std::string TcxRegExprUserEnumeration::Dump() const {
  std::string s = negated_ ? "[^" : "[";
  for (const auto& m : members_) s += m->Dump();
  return s + "]";
}

bool TcxRegExprDigit::SymbolIs(char& c, bool) const { return (c >= '0' && c <= '9') != negated_; }

bool TcxRegExprIdLetter::SymbolIs(char& c, bool) const {
  // ASCII only: accented letters count as non-word characters.
  const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  return word != negated_;
}

bool TcxRegExprSpace::SymbolIs(char& c, bool) const { return IsBlankChar(c) != negated_; }

bool TcxRegExprDateSeparator::SymbolIs(char& c, bool) const {
  const char sep = cxFormatSettings().DateSeparator;
  // A separator of 0 means there is none, so the symbol then accepts nothing, not even character
  // 0.
  return sep != 0 && c == sep;
}
bool TcxRegExprDateSeparator::FixedChar(char& c) const {
  c = cxFormatSettings().DateSeparator;
  return c != 0;
}

bool TcxRegExprTimeSeparator::SymbolIs(char& c, bool) const {
  const char sep = cxFormatSettings().TimeSeparator;
  return sep != 0 && c == sep;
}
bool TcxRegExprTimeSeparator::FixedChar(char& c) const {
  c = cxFormatSettings().TimeSeparator;
  return c != 0;
}

}  // namespace ui::editors
