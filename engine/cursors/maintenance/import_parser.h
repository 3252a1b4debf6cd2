// TImportParser: the tokenizer of delimited-text import.
//
// It works on one piece of the file at a time (a text that need not end at
// a line end). Tokens:
//   kind 0  the end of the text;
//   kind 1  a plain value: from a character that is none of NUL, CR, LF and
//           the delimiter up to the next of those (leading blanks skipped);
//   kind 3  a value in single quotes, kind 4 one in double quotes: up to the
//           next quote of its kind that is not doubled; CR and LF may stand
//           inside (each LF inside counts a line);
//   otherwise the code of the one character that makes the token: the
//           delimiter, 13 for CR, 10 for LF.
// A NUL byte before the end of the text is an invalid token (never the end
// of the file).
//
// A piece that is not the file's last may cut a line: when a token reaches
// the end of such a piece, NextToken answers kind 0 with Incomplete() set
// and the caller reads on from the start of the line. In the last piece an
// unterminated quote raises Expected for its quote character.
//
// Errors are raised through the owner cursor's engine with the parser's
// error code, the table name, the database path, the message and the line
// and column of the current token. Messages, byte for byte:
//   Expected(c), at the end of the text, CR or LF:
//        "Missing " c " in " subject
//   Expected(c) elsewhere:
//        "Expected " c " but instead found " token text " in " subject
//   InvalidToken: "Invalid expression " token text " found " " in " subject
//   Error(m):     m " in " subject
// where subject is "import data".
//
// Thread-safety: one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/foundation/errors/error_codes.h"

namespace engine {

class TDataCursor;

class TImportParser {
 public:
  static constexpr uint8_t kEndOfText = 0;
  static constexpr uint8_t kPlainValue = 1;
  static constexpr uint8_t kSingleQuoted = 3;
  static constexpr uint8_t kDoubleQuoted = 4;
  static constexpr uint8_t kLineFeed = 10;
  static constexpr uint8_t kCarriageReturn = 13;

  explicit TImportParser(TDataCursor* owner);  // Create

  TDataCursor* Owner = nullptr;
  char Delimiter = ',';
  TEngineErrorCode ErrorCode = DUVEZE_IMPORTERROR;
  std::string TableName;
  std::string DatabasePath;
  std::string Subject = "import data";

  // Position at the start of `text`, line 1. `last` tells whether the text
  // ends the file.
  void Reset(std::string_view text, bool last = true);
  // A new piece: `text` continues the file from its start, which is the
  // start of the current line; the line number is kept.
  void Continue(std::string_view text, bool last);
  void NextToken();
  bool TokenIs(uint8_t kind) const { return kind_ == kind; }
  uint8_t TokenKind() const { return kind_; }
  // Quoted values without their quotes, doubled quotes of their kind made
  // single; plain values with doubled single and double quotes made single.
  std::string TokenText() const;
  // Line number + 1; the line starts at the current position.
  void NewLine();
  int32_t Line() const { return token_line_; }
  // The current token's column: its start - its line's start + 1.
  int32_t Column() const { return token_column_; }
  // The last token ran into the end of a piece that is not the file's last.
  bool Incomplete() const { return incomplete_; }
  // Offset of the current position and of the current line's start in the
  // text.
  size_t Position() const { return position_; }
  size_t LineStart() const { return line_start_; }
  // Offset of the start of the record's line (before any line end inside
  // a quoted value of it): where a cut line is read again from.
  size_t RecordStart() const { return record_start_; }

  [[noreturn]] void Expected(char c);
  [[noreturn]] void InvalidToken();
  [[noreturn]] void Error(std::string_view message);

 private:
  static constexpr uint8_t kInvalid = 255;  // a NUL byte inside the text
  [[noreturn]] void Raise(const std::string& message);

  std::string_view text_;
  bool last_ = true;
  size_t position_ = 0;
  size_t token_start_ = 0;
  size_t token_end_ = 0;
  uint8_t kind_ = kEndOfText;
  int32_t line_ = 1;
  size_t line_start_ = 0;
  int32_t record_line_ = 1;
  size_t record_start_ = 0;
  int32_t token_line_ = 1;
  int32_t token_column_ = 1;
  bool incomplete_ = false;
};

}  // namespace engine
