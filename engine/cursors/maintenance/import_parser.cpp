// The tokenizer of delimited-text import (import_parser.h).
#include "engine/cursors/maintenance/import_parser.h"

#include "engine/cursors/data_cursor.h"
#include "engine/foundation/core/data_engine.h"
#include "engine/foundation/text/string_utils.h"
#include "engine/storage/data_session.h"

namespace engine {

TImportParser::TImportParser(TDataCursor* owner) : Owner(owner) {}

// record_line_ goes back to 1 first because Continue takes its line number from there.
void TImportParser::Reset(std::string_view text, bool last) {
  record_line_ = 1;
  Continue(text, last);
}

// The count restarts from record_line_, not line_: the caller hands over the record's line again
// from its start, so line feeds inside its quoted values are met a second time and must not count
// twice. Only a view is kept, so the characters must outlive the reading of the tokens.
void TImportParser::Continue(std::string_view text, bool last) {
  text_ = text;
  last_ = last;
  line_ = record_line_;
  position_ = token_start_ = token_end_ = line_start_ = record_start_ = 0;
  kind_ = kEndOfText;
  token_line_ = line_;
  token_column_ = 1;
  incomplete_ = false;
}

// NextToken counts no line for a CR or LF token, so the caller does it here once the line end is
// consumed. This also moves record_start_, which a line feed inside quotes leaves alone.
void TImportParser::NewLine() {
  ++line_;
  line_start_ = record_start_ = position_;
  record_line_ = line_;
}

void TImportParser::NextToken() {
  const size_t end = text_.size();
  incomplete_ = false;
  while (position_ < end && text_[position_] == ' ') ++position_;
  token_start_ = position_;
  token_line_ = line_;
  // Skipped blanks count: with the line starting at offset 10 and the token at 14, the column is
  // 5.
  token_column_ = static_cast<int32_t>(token_start_ - line_start_ + 1);
  if (position_ >= end) {
    kind_ = kEndOfText;
    token_end_ = position_;
    incomplete_ = !last_;
    return;
  }
  const char c = text_[position_];
  if (c == '\'' || c == '"') {
    kind_ = c == '\'' ? kSingleQuoted : kDoubleQuoted;
    size_t at = position_ + 1;
    for (;;) {
      if (at >= end) {
        if (!last_) {
          // The value goes on in the next piece: read again from the
          // line's start.
          kind_ = kEndOfText;
          incomplete_ = true;
          return;
        }
        // Expected picks its "Missing" form for a quoted kind by position_ having reached the end
        // of the text.
        position_ = at;
        token_end_ = at;
        Expected(c);
      }
      const char d = text_[at];
      if (d == '\0') {
        position_ = at;
        kind_ = kInvalid;
        token_end_ = at + 1;
        InvalidToken();
      }
      if (d == c) {
        // Both quotes are stepped over and stay in the token; TokenText makes them one. In 'a''b'
        // the scan passes offsets 2 and 3 and closes at 5.
        if (at + 1 < end && text_[at + 1] == c) {
          at += 2;
          continue;
        }
        if (at + 1 >= end && !last_) {
          // A doubled quote may be cut by the piece's end.
          kind_ = kEndOfText;
          incomplete_ = true;
          return;
        }
        break;
      }
      ++at;
    }
    token_end_ = at;  // the closing quote
    position_ = at + 1;
    // Line ends inside the value count as lines of the file.
    for (size_t i = token_start_ + 1; i < token_end_; ++i) {
      // Done only once the closing quote is found, so a cut value leaves line_ untouched.
      // token_line_ and token_column_ still name the opening quote for errors.
      if (text_[i] == '\n') {
        ++line_;
        line_start_ = i + 1;
      }
    }
    return;
  }
  if (c == '\0') {
    kind_ = kInvalid;
    token_end_ = position_ + 1;
    InvalidToken();
  }
  if (c == '\r' || c == '\n' || c == Delimiter) {
    kind_ = static_cast<uint8_t>(c);
    token_end_ = ++position_;
    // A CR at a piece's end needs the next piece for its LF.
    if (c == '\r' && position_ >= end && !last_) {
      kind_ = kEndOfText;
      incomplete_ = true;
    }
    return;
  }
  // Only the first character decides the kind, so quotes further in belong to the value, as do
  // trailing blanks.
  size_t at = position_;
  while (at < end && text_[at] != '\0' && text_[at] != '\r' && text_[at] != '\n' && text_[at] != Delimiter) ++at;
  kind_ = kPlainValue;
  token_end_ = at;
  position_ = at;
  // The value may go on: "12" here could be the start of "123".
  if (at >= end && !last_) {
    kind_ = kEndOfText;
    incomplete_ = true;
  }
}

std::string TImportParser::TokenText() const {
  switch (kind_) {
    case kSingleQuoted:
    case kDoubleQuoted: {
      const size_t start = token_start_ + 1;
      // An empty quoted value has token_end_ equal to start, giving length 0.
      const size_t length = token_end_ > start ? token_end_ - start : 0;
      return UndoubleQuotes(kind_ == kSingleQuoted ? '\'' : '"', text_.substr(start, length));
    }
    case kPlainValue:
      return UndoubleQuotes(0, text_.substr(token_start_, token_end_ - token_start_));
    case kEndOfText:
      return std::string();
    case kInvalid:
      return std::string(1, '\0');
    default:
      return std::string(1, static_cast<char>(kind_));
  }
}

void TImportParser::Expected(char c) {
  // The "Missing" form when the line or the text ended where `c` was due:
  // an unterminated quote, or an end of text, CR or LF as the token.
  const bool quoted = kind_ == kSingleQuoted || kind_ == kDoubleQuoted;
  // A closed quoted value that ends the text also counts as the end.
  const bool at_end = quoted ? position_ >= text_.size()
                             : kind_ == kEndOfText || kind_ == kCarriageReturn || kind_ == kLineFeed;
  if (at_end) Raise("Missing " + std::string(1, c) + " in " + Subject);
  Raise("Expected " + std::string(1, c) + " but instead found " + TokenText() + " in " + Subject);
}

void TImportParser::InvalidToken() {
  Raise("Invalid expression " + TokenText() + " found " + " in " + Subject);
}

void TImportParser::Error(std::string_view message) { Raise(std::string(message) + " in " + Subject); }

// RaiseError has to throw: NextToken has no return after its error calls. Without an owner the
// engine comes from DataEngine().
void TImportParser::Raise(const std::string& message) {
  TDataEngine* engine = Owner ? &Owner->GetSession().Engine() : DataEngine();
  engine->RaiseError(ErrorCode, {.DatabaseName = DatabasePath,
                                 .TableName = TableName,
                                 .Message = message,
                                 .Line = token_line_,
                                 .Column = token_column_});
}

}  // namespace engine
