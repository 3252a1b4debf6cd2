// The statement scan: splits a script into statements and turns each
// ":name" parameter into "?".
//
// One call scans one statement from `position` (0-based index into the
// text) and leaves `position` after it:
//   1. Blanks (every character below 33) and comments are copied: "--" up
//      to the end of the line (the line break is not part of it), "/*" up to
//      and including "*/".
//   2. The statement is copied character by character: a text between
//      single or double quotes through its closing quote (a doubled quote
//      inside stays part of it), a text between "[" and "]" through the "]".
//   3. A ":" starts a parameter whose name is a double-quoted text (a
//      doubled double quote stands for one), a text between "[" and "]", or
//      a run of letters, digits and underscores. A parameter with a name
//      becomes "?" and, when a collection is given, a new item of that name
//      (repeated names give repeated items, which share one value); a ":"
//      without a name stays ":".
//   4. A ";" ends the statement; it is skipped and the blanks and comments
//      after it are copied too. The end of the text also ends it.
// Lines break at LF, CR, or CR LF; line and column count from 1. The
// statement's start is the line and column reached before the scan began.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace engine::components {

class TDUVEZEParams;

struct TScannedStatement {
  std::string Text;
  int StartLine = 1;
  int StartColumn = 1;
};

class TStatementScanner {
 public:
  explicit TStatementScanner(std::string_view text) : text_(text) {}
  // Resumes a scan at `position` (0-based), on `line` at `column` (1-based),
  // as Position, Line and Column gave them.
  TStatementScanner(std::string_view text, size_t position, int line, int column)
      : text_(text),
        pos_(position),
        line_(line),
        line_start_(position >= static_cast<size_t>(column - 1) ? position - static_cast<size_t>(column - 1) : 0) {}

  // Scans the next statement into `out`; false when the text is used up
  // before the scan starts. `params`, when given, is cleared first and gets
  // the statement's parameters.
  bool Next(TScannedStatement& out, TDUVEZEParams* params);

  size_t Position() const { return pos_; }
  int Line() const { return line_; }
  int Column() const { return static_cast<int>(pos_ - line_start_) + 1; }
  bool AtEnd() const { return pos_ >= text_.size(); }

 private:
  // Copies one character, counting a line break (CR LF counts once).
  void Copy(std::string& out);
  void CopyBlanksAndComments(std::string& out);
  void CopyQuoted(std::string& out, char close);

  std::string_view text_;
  size_t pos_ = 0;
  int line_ = 1;
  size_t line_start_ = 0;
};

}  // namespace engine::components
