// The scanner half of TExpressionParser: text, tokens, positions, marks and
// the three error forms.
#include <algorithm>

#include "engine/expressions/engine_raise.h"
#include "engine/expressions/expression_parser.h"
#include "engine/expressions/keyword_compare.h"
#include "engine/foundation/text/string_utils.h"
#include "engine/foundation/values/scalar.h"

namespace engine {

namespace {

// Turns a private zero-terminated copy of the text into tokens, one NextToken call at a time, and
// maps token offsets back to text, line and column. A token is kept as offsets into text_, so the
// text functions cut their result out on demand. SavePosition and the marks copy the current
// offsets, which is why they must be called while the wanted token is still current. The require,
// skip, accept and expect helpers test that same token, and a failed requirement builds a message
// that ends in RaiseSyntaxError.
bool IsLineBreak(char c) { return c == '\n' || c == '\r'; }
bool IsExponent(char c) { return c == 'E' || c == 'e'; }

}  // namespace

TExpressionParser::TExpressionParser(TExpressionOwner* owner) : Owner(owner) { ClearText(); }

TExpressionParser::~TExpressionParser() = default;

// --- Text -------------------------------------------------------------------------

void TExpressionParser::SetText(std::string_view text, uint32_t start_line, uint32_t start_column) {
  // Clearing comes first so that marks, the saved position and the CASE copy count of the previous
  // text do not carry over. It also overwrites text_, so `text` must not be a view into this
  // parser's own copy.
  ClearText();
  // Cutting at the first zero byte leaves the appended terminator as the only zero in text_, so
  // the scanner can take any zero as the end. "a", zero, "b" is stored as two bytes.
  const size_t zero = text.find('\0');
  if (zero != std::string_view::npos) text = text.substr(0, zero);
  text_.assign(text);
  text_.push_back('\0');
  has_text_ = true;
  line_no_ = start_line;
  saved_line_ = start_line;
  column_base_ = start_column;
  saved_column_base_ = start_column;
}

std::string_view TExpressionParser::GetText() const {
  return has_text_ ? std::string_view(text_.data(), text_.size() - 1) : std::string_view();
}

void TExpressionParser::ClearText() {
  // One zero byte stays even without a text, so At(0) is valid and NextToken returns kTokenEnd.
  text_.assign(1, '\0');
  has_text_ = false;
  scan_pos_ = token_start_ = token_end_ = line_start_ = 0;
  saved_start_ = mark_ = raw_mark_ = prev_end_ = saved_line_start_ = kNoPosition;
  token_kind_ = kTokenEnd;
  token_ascii_ = true;
  line_no_ = saved_line_ = 0;
  column_base_ = saved_column_base_ = 0;
  case_copy_nodes_ = 0;
}

// --- Scanning -------------------------------------------------------------------------

void TExpressionParser::NewLine(size_t next) {
  // `next` is the offset just after the whole break. The base drops to 1 because the starting
  // column applies to the first line only.
  ++line_no_;
  column_base_ = 1;
  line_start_ = next;
}

TScanTokenKind TExpressionParser::NextToken() {
  // Taken before blanks are skipped, so marked texts end with the previous token: in "a  + b",
  // marked at a, the text is "a" once + is current.
  prev_end_ = scan_pos_;
  size_t i = scan_pos_;
  // Blanks and comments; the text ends with a zero byte, so looking one
  // byte past any non-zero byte stays inside it.
  for (;;) {
    const char c = At(i);
    if (c == '\0') break;
    // The cast matters where char is signed: bytes above 127 would be negative and pass as blanks.
    if (static_cast<unsigned char>(c) <= 32) {
      ++i;
      if (c == '\n') {
        NewLine(i);
      } else if (c == '\r') {
        if (At(i) == '\n') ++i;
        NewLine(i);
      }
    } else if (c == '-' && At(i + 1) == '-') {
      // The loop below stops at the break without consuming it; the next round of the outer loop
      // then counts the line.
      i += 2;
      while (At(i) != '\0' && !IsLineBreak(At(i))) ++i;
    } else if (c == '/' && At(i + 1) == '*') {
      i += 2;
      for (;;) {
        const char d = At(i);
        if (d == '\0') {
          scan_pos_ = i;
          RaiseCharExpected('/');
        }
        ++i;
        if (d == '*' && At(i) == '/') {
          ++i;
          break;
        }
        if (d == '\n') {
          NewLine(i);
        } else if (d == '\r') {
          if (At(i) == '\n') ++i;
          NewLine(i);
        }
      }
    } else {
      break;
    }
  }

  token_start_ = i;
  const char c = At(i);
  TScanTokenKind kind;
  if (IsIdentStartChar(c)) {
    bool ascii = static_cast<unsigned char>(c) < 128;
    ++i;
    while (IsIdentChar(At(i)) || IsIdentSpecialChar(At(i))) {
      ascii = ascii && static_cast<unsigned char>(At(i)) < 128;
      ++i;
    }
    token_ascii_ = ascii;
    kind = kTokenIdentifier;
  } else if (c == '#') {
    ++i;
    while (IsDigitChar(At(i))) ++i;
    kind = kTokenCharCode;
  } else if (c == '\'' || c == '"') {
    kind = c == '\'' ? kTokenString : kTokenQuotedName;
    ++i;
    for (;;) {
      const char d = At(i);
      if (d == '\0' || IsLineBreak(d)) {
        // Strings end on their line: the token stops before the break.
        scan_pos_ = token_end_ = i - 1;
        token_kind_ = kind;
        RaiseCharExpected(c);
      }
      ++i;
      if (d == c) {
        // In 'it''s' the quote at offset 3 is followed by another, so both are passed over and the
        // one at offset 6 closes the string.
        if (At(i) != c) break;
        ++i;  // a doubled quote belongs to the text
      }
    }
    token_end_ = i;
  } else if (c == '[') {
    ++i;
    // Brackets have no doubling: the first ] ends the name.
    while (At(i) != ']') {
      if (At(i) == '\0' || IsLineBreak(At(i))) {
        scan_pos_ = token_end_ = i;
        token_kind_ = kTokenBracketedName;
        RaiseCharExpected(']');
      }
      ++i;
    }
    ++i;
    token_end_ = i;
    kind = kTokenBracketedName;
  } else if (IsDigitChar(c)) {
    ++i;
    while (IsDigitChar(At(i))) ++i;
    kind = kTokenInteger;
    for (;;) {
      const char d = At(i);
      // A sign is taken only right after an exponent letter, so "1+2" gives the integer 1 while
      // "12.5E-3" is one real. The loop is greedy and does not check the form: "1.2.3" is also one
      // token.
      if (IsDigitChar(d) || d == '.' || IsExponent(d) || ((d == '+' || d == '-') && IsExponent(At(i - 1)))) {
        kind = kTokenReal;
        ++i;
      } else {
        break;
      }
    }
  } else if (c == '.' && IsDigitChar(At(i + 1))) {
    // Without a digit after it, the dot falls through to a one-character token, as in t.c. Unlike
    // the loop above, this one takes no second dot: ".5.3" scans as ".5" and ".3".
    ++i;
    kind = kTokenReal;
    for (;;) {
      const char d = At(i);
      if (IsDigitChar(d) || IsExponent(d) || ((d == '+' || d == '-') && IsExponent(At(i - 1)))) {
        ++i;
      } else {
        break;
      }
    }
  } else if (c == '\0') {
    // The position is not advanced, so further calls keep returning the end of text.
    kind = kTokenEnd;
  } else {
    ++i;
    // Codes 1 to 32 were skipped as blanks, so a character code cannot collide with the token
    // kinds 1 to 7.
    kind = static_cast<uint8_t>(c);
  }
  scan_pos_ = i;
  token_kind_ = kind;
  return kind;
}

// --- Token tests and texts -----------------------------------------------------------

std::string_view TExpressionParser::Span(size_t from, size_t to) const {
  if (from == kNoPosition || to == kNoPosition || to <= from) return {};
  return std::string_view(text_.data() + from, to - from);
}

std::string_view TExpressionParser::SavedSpan() const {
  // The span runs to the end of the current token, so it grows with each token read after
  // SavePosition.
  return saved_start_ == kNoPosition ? RawToken() : Span(saved_start_, scan_pos_);
}

bool TExpressionParser::TokenIsName() const {
  return token_kind_ == kTokenIdentifier || token_kind_ == kTokenBracketedName || token_kind_ == kTokenQuotedName;
}

bool TExpressionParser::TokenIsString() const { return token_kind_ == kTokenString; }

bool TExpressionParser::TokenIsKeyword(std::string_view word) const {
  return token_kind_ == kTokenIdentifier && SameKeyword(RawToken(), token_ascii_, word);
}

std::string TExpressionParser::TokenText() const {
  if (token_kind_ == kTokenBracketedName || token_kind_ == kTokenString || token_kind_ == kTokenQuotedName) {
    const std::string_view inner = Span(token_start_ + 1, token_end_ - 1);
    return UndoubleQuotes(token_kind_ == kTokenString ? '\'' : '\0', inner);
  }
  const std::string_view raw = RawToken();
  if (raw.find_first_of("'\"") == std::string_view::npos) return std::string(raw);
  return UndoubleQuotes('\0', raw);
}

std::string TExpressionParser::RawTokenText() const { return std::string(RawToken()); }

std::string TExpressionParser::SavedText() const { return std::string(SavedSpan()); }

uint32_t TExpressionParser::ColumnOf(size_t position, size_t line_start, uint32_t base) const {
  // A token that began on an earlier line than the current one (the token
  // before an unclosed comment) is reported where the scan stopped.
  if (position < line_start) position = std::max(scan_pos_, line_start);
  // Offset 12 on a line that starts at 10 with base 1 gives column 3.
  return static_cast<uint32_t>(position - line_start) + base;
}

uint32_t TExpressionParser::TokenColumn() const { return ColumnOf(token_start_, line_start_, column_base_); }

uint32_t TExpressionParser::SavedColumn() const {
  if (saved_start_ == kNoPosition) return TokenColumn();
  return ColumnOf(saved_start_, saved_line_start_, saved_column_base_);
}

// --- Positions and marks ---------------------------------------------------------------

void TExpressionParser::SavePosition() {
  // Line number, line start and base are saved together, because a later line break changes the
  // current ones and the saved column could not be worked out from them.
  saved_start_ = token_start_;
  saved_line_ = line_no_;
  saved_line_start_ = line_start_;
  saved_column_base_ = column_base_;
}

void TExpressionParser::SetMark() { mark_ = token_start_; }

std::string TExpressionParser::MarkedText() const { return RemoveLineBreaks(Span(mark_, prev_end_)); }

void TExpressionParser::SetRawMark() { raw_mark_ = token_start_; }

std::string TExpressionParser::RawMarkedText() const { return std::string(Span(raw_mark_, prev_end_)); }

std::string TExpressionParser::RawTextFrom(size_t offset) const {
  if (offset > text_.size()) return {};
  return std::string(Span(offset, prev_end_));
}

// --- Requirements -----------------------------------------------------------------------

void TExpressionParser::RequireToken(uint8_t kind) const {
  // The kind is shown as a character, so this suits one-character tokens: 40 is reported as "(".
  if (!TokenIs(kind)) RaiseCharExpected(static_cast<char>(kind));
}

void TExpressionParser::SkipToken(uint8_t kind) {
  RequireToken(kind);
  NextToken();
}

bool TExpressionParser::AcceptToken(uint8_t kind) {
  if (!TokenIs(kind)) return false;
  NextToken();
  return true;
}

void TExpressionParser::ExpectKeyword(std::string_view word) const {
  if (!TokenIsKeyword(word)) RaiseExpected(word, false);
}

// --- Errors ---------------------------------------------------------------------------------

void TExpressionParser::RaiseSyntaxError(std::string message, uint32_t line, uint32_t column) const {
  if (message.size() > 255) message.resize(255);
  RaiseEngineError(ErrorCode, {.DatabaseName = DatabaseName,
                               .TableName = TableName,
                               .Message = message,
                               .Line = static_cast<int32_t>(line),
                               .Column = static_cast<int32_t>(column)});
}

void TExpressionParser::RaiseCharExpected(char c) const {
  const char first = At(token_start_);
  std::string message;
  // Scanned tokens do not begin with a break. That case arises when an unclosed comment is met
  // before any token and offset 0 holds a line break.
  if (first == '\0' || IsLineBreak(first)) {
    message.append("Missing ").append(1, c);
  } else {
    message.append("Expected ").append(1, c).append(" but instead found ").append(RawToken());
  }
  message.append(" in ").append(StatementName);
  RaiseSyntaxError(std::move(message), line_no_, TokenColumn());
}

void TExpressionParser::RaiseExpected(std::string_view what, bool at_saved) const {
  std::string message;
  // The end of the text is judged by the current token even with `at_saved`, which only selects
  // the text and position shown.
  if (At(token_start_) == '\0') {
    message.append("Missing ").append(what);
  } else {
    message.append("Expected ").append(what).append(" but instead found ");
    message.append(at_saved ? SavedSpan() : RawToken());
  }
  message.append(" in ").append(StatementName);
  if (at_saved && saved_start_ != kNoPosition) RaiseSyntaxError(std::move(message), saved_line_, SavedColumn());
  RaiseSyntaxError(std::move(message), line_no_, TokenColumn());
}

void TExpressionParser::RaiseInvalidExpression(bool at_saved) const {
  std::string message("Invalid expression ");
  message.append(at_saved ? SavedSpan() : RawToken()).append(" found ").append(" in ").append(StatementName);
  if (at_saved && saved_start_ != kNoPosition) RaiseSyntaxError(std::move(message), saved_line_, SavedColumn());
  RaiseSyntaxError(std::move(message), line_no_, TokenColumn());
}

}  // namespace engine
