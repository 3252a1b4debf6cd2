/*
 * Splits the text of a pattern into tokens for the parser, each with its kind, line and column.
 * One loop reads the plain characters and hands quotes, braces, sets and escapes to their own
 * methods, which read on from the shared position and return to it. Errors are collected in a list
 * instead of thrown, so one pass can report several; the caller has to check the list afterwards.
 */
#include "ui/editors/regexpr_lexer.h"

#include "ui/core/editor_strings.h"
#include "ui/editors/format_settings.h"

namespace ui::editors {

namespace uc = ui::core;

// Fills the first %s only; a text without one is returned unchanged.
std::string FormatRegExprMessage(const uc::TResStringRec* record, const std::string& argument) {
  std::string text = uc::cxGetResourceString(record);
  const size_t at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, argument);
  return text;
}

std::string TcxRegExprError::Text() const {
  std::string s;
  if (Line > 0) {
    s = uc::cxGetResourceString(&uc::scxRegExprLine) + std::to_string(Line);
    if (Column > 0) s += ", " + uc::cxGetResourceString(&uc::scxRegExprChar) + std::to_string(Column);
    s += ": ";
  }
  return s + Message;
}

void TcxRegExprErrors::Add(int32_t line, int32_t column, std::string message) {
  items_.push_back(TcxRegExprError{line, column, std::move(message)});
}

std::string TcxRegExprErrors::Text() const {
  std::string s;
  for (size_t i = 0; i < items_.size(); ++i) {
    if (i > 0) s += "\r\n";
    s += items_[i].Text();
  }
  return s;
}

// The exception message is the joined text of all errors; the list travels along for callers that
// want the single entries.
EcxRegExprError::EcxRegExprError(const TcxRegExprErrors& errors)
    : uc::EdxException(errors.Text()), errors_(errors) {}

namespace {

// NUL counts as a blank, the vertical tab (11) does not.
bool IsBlank(char c) { return c == ' ' || c == 0 || c == 9 || c == 10 || c == 12 || c == 13; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Serves one pass over one text. It holds references, so the text and both lists must outlive it,
// and it appends to the lists without clearing them.
class Lexer {
 public:
  Lexer(const std::string& text, TcxLexems& lexems, TcxRegExprErrors& errors)
      : text_(text), lexems_(lexems), errors_(errors) {}

  void Run() {
    while (!AtEnd()) {
      const char c = Read();
      if (IsBlank(c)) continue;
      switch (c) {
        case '\'': Quoted(); break;
        // Only parentheses read by this loop are counted; quoted or escaped ones and those in a
        // set are literals.
        case '(':
          ++open_;
          Emit(lkOperator, "(");
          break;
        case ')':
          ++close_;
          Emit(lkOperator, ")");
          break;
        case '|':
        case '?':
        case '*':
        case '+': Emit(lkOperator, std::string(1, c)); break;
        case '.': Emit(lkAny, ""); break;
        case '/': Emit(lkDateSeparator, ""); break;
        case ':': Emit(lkTimeSeparator, ""); break;
        case '{':
          Emit(lkOperator, "{");
          Braces();
          break;
        case '[':
          Emit(lkOperator, "[");
          Set();
          break;
        case '\\': Escape(false); break;
        // Characters that are special only inside braces or sets, such as a comma, a minus or a
        // lone closing bracket, are literals here.
        default: Emit(lkLiteral, std::string(1, c));
      }
    }
    // Compares totals, so ((a gives one error although two are missing. No single position fits,
    // hence line and column 0.
    if (open_ > close_) {
      errors_.Add(0, 0, FormatRegExprMessage(&uc::scxRegExprMissing, ")"));
    } else if (close_ > open_) {
      errors_.Add(0, 0, FormatRegExprMessage(&uc::scxRegExprUnnecessary, ")"));
    }
  }

 private:
  bool AtEnd() const { return pos_ >= text_.size(); }
  char Peek() const { return text_[pos_]; }
  // Reads one character and moves the counters: CR and LF (but the LF of
  // a CR LF pair) end a line.
  char Read() {
    const char c = text_[pos_++];
    if (c == '\r') {
      ++line_;
      column_ = 0;
    } else if (c == '\n') {
      if (!after_cr_) ++line_;
      column_ = 0;
    } else {
      ++column_;
    }
    after_cr_ = c == '\r';
    start_line_ = line_;
    start_column_ = column_;
    return c;
  }
  // Uses the position of the character read last; tokens of several characters save their first
  // position and are added directly.
  void Emit(int32_t kind, std::string text) {
    lexems_.push_back(TcxLexem{start_column_, kind, start_line_, std::move(text)});
  }
  void ErrorHere(std::string message) { errors_.Add(line_, column_, std::move(message)); }
  // Points one column past the last character read, where the missing text was expected.
  void ErrorAfterEnd(std::string message) { errors_.Add(line_, column_ + 1, std::move(message)); }
  void SkipBlanks() {
    while (!AtEnd() && IsBlank(Peek())) Read();
  }

  // After the opening quote: literals up to the closing one; '' is a quote.
  void Quoted() {
    // Blanks are kept here, so 'a b' gives three literals. In '''' the first quote opens, the
    // middle two give one quote literal and the last closes.
    for (;;) {
      if (AtEnd()) {
        ErrorAfterEnd(FormatRegExprMessage(&uc::scxRegExprMissing, "'"));
        return;
      }
      const char c = Read();
      if (c == '\'') {
        if (!AtEnd() && Peek() == '\'') {
          Read();
          Emit(lkLiteral, "'");
          continue;
        }
        return;
      }
      Emit(lkLiteral, std::string(1, c));
    }
  }

  void Braces() {
    for (;;) {
      if (AtEnd()) {
        ErrorAfterEnd(FormatRegExprMessage(&uc::scxRegExprMissing, "}"));
        return;
      }
      const char c = Read();
      if (IsBlank(c)) continue;
      if (c >= '0' && c <= '9') {
        std::string digits(1, c);
        // Saved before the loop, since reading further digits moves the start position: in {12,3}
        // the number 12 is reported at the 1. The digits stay text, with no range check here.
        const int32_t line = start_line_, column = start_column_;
        while (!AtEnd() && Peek() >= '0' && Peek() <= '9') digits.push_back(Read());
        lexems_.push_back(TcxLexem{column, lkNumber, line, digits});
      } else if (c == ',') {
        Emit(lkOperator, ",");
      } else if (c == '}') {
        Emit(lkOperator, "}");
        return;
      } else {
        // Reading goes on after an illegal symbol, so each one in the braces gets its own error.
        ErrorHere(FormatRegExprMessage(&uc::scxRegExprIllegalSymbol, std::string(1, c)));
      }
    }
  }

  // Index of the next non-blank character, or the text's size.
  size_t NextNonBlank() const {
    // Looks ahead without Read, so the position and the line counters stay as they are.
    size_t p = pos_;
    while (p < text_.size() && IsBlank(text_[p])) ++p;
    return p;
  }

  void Set() {
    SkipBlanks();
    // A closing bracket right after the opening one ends the set as empty instead of standing for
    // itself.
    if (!AtEnd() && Peek() == ']') {
      Read();
      Emit(lkOperator, "]");
      return;
    }
    // Negates only as the first non-blank character; further on it falls to the default case and
    // is a literal.
    if (!AtEnd() && Peek() == '^') {
      Read();
      Emit(lkOperator, "^");
    }
    for (;;) {
      if (AtEnd()) {
        ErrorAfterEnd(FormatRegExprMessage(&uc::scxRegExprMissing, "]"));
        return;
      }
      const char c = Read();
      if (IsBlank(c)) continue;
      switch (c) {
        case ']': Emit(lkOperator, "]"); return;
        case '\\': Escape(true); break;
        case '\'': Quoted(); break;
        case '/': Emit(lkDateSeparator, ""); break;
        case ':': Emit(lkTimeSeparator, ""); break;
        case '-': {
          // In [a-z] the minus is the range operator; in [a-] or [a- ] the closing bracket comes
          // next and it is a literal.
          const size_t next = NextNonBlank();
          if (next < text_.size() && text_[next] == ']') {
            Emit(lkLiteral, "-");
          } else {
            Emit(lkOperator, "-");
          }
          break;
        }
        default: Emit(lkLiteral, std::string(1, c));
      }
    }
  }

  // After a backslash.
  void Escape(bool in_set) {
    if (AtEnd()) return;  // a trailing backslash is ignored
    // The position of the backslash, kept because the reads below move on and the token should
    // point to where the escape begins.
    const int32_t line = start_line_, column = start_column_;
    const char c = Read();
    auto emit_token = [&](int32_t kind, std::string text) {
      lexems_.push_back(TcxLexem{column, kind, line, std::move(text)});
    };
    switch (c) {
      case 't': emit_token(lkLiteral, "\t"); return;
      case 'n': emit_token(lkLiteral, "\n"); return;
      case 'r': emit_token(lkLiteral, "\r"); return;
      case 'f': emit_token(lkLiteral, "\f"); return;
      case 'a': emit_token(lkLiteral, "\a"); return;
      case 'e': emit_token(lkLiteral, "\x1B"); return;
      // The separator is looked up while lexing, so the token keeps the one in force at that
      // moment.
      case 'p': emit_token(lkLiteral, std::string(1, cxFormatSettings().DecimalSeparator)); return;
      case 'w': emit_token(lkWordChar, ""); return;
      case 'W': emit_token(lkNonWordChar, ""); return;
      case 'd': emit_token(lkDigit, ""); return;
      case 'D': emit_token(lkNonDigit, ""); return;
      case 's': emit_token(lkBlank, ""); return;
      case 'S': emit_token(lkNonBlank, ""); return;
      case 'x': {
        int value = 0;
        // Exactly two hex digits are needed: \x41 gives 4 * 16 + 1 = 65, the letter A. A wrong
        // character is consumed and reported, and no token is added.
        for (int i = 0; i < 2; ++i) {
          if (AtEnd()) {
            ErrorAfterEnd(uc::cxGetResourceString(&uc::scxRegExprHexNumberExpected0));
            return;
          }
          const char h = Read();
          const int v = HexValue(h);
          if (v < 0) {
            ErrorHere(FormatRegExprMessage(&uc::scxRegExprHexNumberExpected, std::string(1, h)));
            return;
          }
          value = value * 16 + v;
        }
        emit_token(lkLiteral, std::string(1, static_cast<char>(value)));
        return;
      }
      default:
        if (IsBlank(c)) {
          ErrorHere(uc::cxGetResourceString(&uc::scxRegExprIncorrectSpace));
          return;
        }
        // 0 is not a reference and becomes a literal below, as does an escaped operator such as \(
        // or \*.
        if (c >= '1' && c <= '9') {
          emit_token(lkReference, std::string(1, c));
          return;
        }
        emit_token(lkLiteral, std::string(1, c));
    }
    (void)in_set;
  }

  const std::string& text_;
  TcxLexems& lexems_;
  TcxRegExprErrors& errors_;
  size_t pos_ = 0;
  int32_t line_ = 1;
  int32_t column_ = 0;
  bool after_cr_ = false;
  int32_t start_line_ = 1;
  int32_t start_column_ = 0;
  int open_ = 0;
  int close_ = 0;
};

}  // namespace

// Does not throw on a bad pattern; tokens may have been added even when errors were, so the error
// count decides whether they can be parsed.
void LexRegExpr(const std::string& text, TcxLexems& lexems, TcxRegExprErrors& errors) {
  Lexer(text, lexems, errors).Run();
}

}  // namespace ui::editors
