/*
 * Copies the SQL from left to right into a new string and swaps only the few tokens that differ
 * between the dialects. Each turn of the loop consumes one unit: a quoted run, a word, "!=" or a
 * single character. Quoted runs are taken first, so a word or "!=" inside quotes is never
 * examined. Parenthesis depth and word counters carry the position within a CREATE TABLE from one
 * turn to the next.
 */
#include "engine/sql/tools/slt_dialect.h"

#include <cctype>

namespace engine::slt {

namespace {

bool IsWordStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0 || c == '_'; }
bool IsWordPart(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// Ignores case in word only; upper must already be in capitals.
bool SameWord(std::string_view word, std::string_view upper) {
  if (word.size() != upper.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(word[i])) != upper[i]) return false;
  }
  return true;
}

}  // namespace

std::string RewriteStatement(std::string_view sql) {
  std::string out;
  out.reserve(sql.size() + 16);
  // CREATE TABLE: the words of the current column definition are counted
  // (reset by '(' and ',' at the column list's depth), so TEXT is rewritten
  // only as a column's type, the second word.
  int words_seen = 0;
  std::string_view first_word;
  bool create_table = false;
  int depth = 0;
  int column_word = 0;
  size_t at = 0;
  while (at < sql.size()) {
    const char c = sql[at];
    if (c == '\'' || c == '"' || c == '[') {
      const char close = c == '[' ? ']' : c;
      size_t end = at + 1;
      // For 'it''s' the first find stops at index 3, index 4 holds another quote, so the search
      // resumes at 5 and ends after index 6. A ']' is never treated as doubled, and an unclosed
      // quote runs to the end of the text.
      for (;;) {
        end = sql.find(close, end);
        if (end == std::string_view::npos) {
          end = sql.size();
          break;
        }
        ++end;
        if (close != ']' && end < sql.size() && sql[end] == close) {
          ++end;  // a doubled quote inside
          continue;
        }
        break;
      }
      out.append(sql.substr(at, end - at));
      // A quoted column name counts as the first word, so TEXT after "a" is still the second.
      if (create_table && depth == 1) ++column_word;
      at = end;
      continue;
    }
    if (IsWordStart(c)) {
      size_t end = at;
      while (end < sql.size() && IsWordPart(sql[end])) ++end;
      const std::string_view word = sql.substr(at, end - at);
      if (words_seen == 0) first_word = word;
      if (words_seen == 1 && SameWord(word, "TABLE") && SameWord(first_word, "CREATE")) create_table = true;
      ++words_seen;
      if (create_table && depth == 1) ++column_word;
      if (create_table && depth == 1 && column_word == 2 && SameWord(word, "TEXT")) {
        out += kTextColumnType;
      } else if (SameWord(word, "LIMIT")) {
        out += "TOP";
      } else {
        out.append(word);
      }
      at = end;
      continue;
    }
    if (c == '!' && at + 1 < sql.size() && sql[at + 1] == '=') {
      out += "<>";
      at += 2;
      continue;
    }
    if (c == '(') {
      ++depth;
      if (depth == 1) column_word = 0;
    } else if (c == ')') {
      --depth;
    } else if (c == ',' && depth == 1) {
      column_word = 0;
    }
    out += c;
    ++at;
  }
  return out;
}

}  // namespace engine::slt
