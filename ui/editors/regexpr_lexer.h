// The regular-expression language of the mask editor: lexemes, the lexer
// and the compile error list.
//
// Text is Windows-1252, one byte per character. Outside quotes, blanks
// (space, 0, 9, 10, 12, 13) are skipped, so a pattern may span lines. Line
// numbers start at 1; CR LF, LF and CR each end one line. Columns start at
// 1 for the first character of a line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ui/core/resource_strings.h"

namespace ui::editors {

enum TcxLexemKind : int32_t {
  lkLiteral = 0,        // text: the character
  lkOperator = 1,       // one of ( ) | ? * + { } , [ ] ^ -
  lkNumber = 2,         // a decimal digit run inside braces
  lkAny = 3,            // .
  lkWordChar = 4,       // \w
  lkNonWordChar = 5,    // \W
  lkDigit = 6,          // \d
  lkNonDigit = 7,       // \D
  lkBlank = 8,          // \s
  lkNonBlank = 9,       // \S
  lkReference = 10,     // \1 .. \9; text: the digit
  lkDateSeparator = 11, // /
  lkTimeSeparator = 12, // :
};

struct TcxLexem {
  int32_t Column = 0;
  int32_t Kind = lkLiteral;
  int32_t Line = 0;
  std::string Text;
};
using TcxLexems = std::vector<TcxLexem>;

// One compile error: line 0 when not tied to the text.
struct TcxRegExprError {
  int32_t Line = 0;
  int32_t Column = 0;
  std::string Message;
  // "Line<n>, Char<m>: <message>" ("Line<n>: " without a column, the bare
  // message without a line); the labels come from the string table.
  std::string Text() const;
};

class TcxRegExprErrors {
 public:
  void Add(int32_t line, int32_t column, std::string message);
  int Count() const { return static_cast<int>(items_.size()); }
  const TcxRegExprError& Items(int index) const { return items_.at(static_cast<size_t>(index)); }
  void Clear() { items_.clear(); }
  // Every error's text, one per line (CR LF between them).
  std::string Text() const;

 private:
  std::vector<TcxRegExprError> items_;
};

// Raised by a failed compile; carries the error list.
class EcxRegExprError : public ui::core::EdxException {
 public:
  explicit EcxRegExprError(const TcxRegExprErrors& errors);
  const TcxRegExprErrors& Errors() const { return errors_; }

 private:
  TcxRegExprErrors errors_;
};

// Runs the lexer over `text`, appending lexemes and errors. The decimal
// separator for \p is read from the current format settings.
void LexRegExpr(const std::string& text, TcxLexems& lexems, TcxRegExprErrors& errors);

// "Missing '%s'" and the like with the argument put in.
std::string FormatRegExprMessage(const ui::core::TResStringRec* record, const std::string& argument);

}  // namespace ui::editors
