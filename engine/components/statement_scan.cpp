/*
 * Cuts a script into statements in one forward pass, rewriting named parameters to question marks
 * as it goes. Next drives the pass, handing blanks, comments and quoted text to the copy helpers,
 * which append to the output and advance the shared position. Bulk copies stop before a line
 * break, so breaks are counted in Copy or, inside a parameter name, by Next itself. Resuming a
 * scan and reporting lines both rest on that count.
 */
#include "engine/components/statement_scan.h"

#include "engine/components/params.h"

namespace engine::components {
namespace {

// Works on single bytes. A digit may come first, so ":1" is a parameter named "1". 0xD7 and 0xF7
// are the multiplication and division signs amid the accented letters.
bool IsNameChar(unsigned char c) {
  if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_') return true;
  // Windows-1252 letters.
  if (c >= 0xC0) return c != 0xD7 && c != 0xF7;
  return c == 0x8A || c == 0x8C || c == 0x8E || c == 0x9A || c == 0x9C || c == 0x9E || c == 0x9F;
}

// Characters that may start something the statement loop handles itself;
// runs of any other character are copied in one piece.
struct SpecialTable {
  bool special[256] = {};
  SpecialTable() {
    // Each character Next branches on must be listed, or a run would swallow it; CR and LF are
    // here so that Copy counts them.
    for (unsigned char c : std::string_view(";'\"[-/:\r\n")) special[c] = true;
  }
};
const SpecialTable kSpecial;

}  // namespace

void TStatementScanner::Copy(std::string& out) {
  const char c = text_[pos_++];
  out += c;
  // A CR followed by LF fails this test and takes the branch below, which moves both characters
  // and counts one line.
  if (c == '\n' || (c == '\r' && (pos_ >= text_.size() || text_[pos_] != '\n'))) {
    ++line_;
    line_start_ = pos_;
  } else if (c == '\r') {
    out += text_[pos_++];  // the LF of CR LF
    ++line_;
    line_start_ = pos_;
  }
}

void TStatementScanner::CopyBlanksAndComments(std::string& out) {
  while (pos_ < text_.size()) {
    const unsigned char c = static_cast<unsigned char>(text_[pos_]);
    if (c < 33) {
      Copy(out);
    } else if (c == '-' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '-') {
      size_t end = pos_;
      while (end < text_.size() && text_[end] != '\n' && text_[end] != '\r') ++end;
      out.append(text_.data() + pos_, end - pos_);
      pos_ = end;
    } else if (c == '/' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '*') {
      out += text_[pos_++];
      out += text_[pos_++];
      while (pos_ < text_.size()) {
        if (text_[pos_] == '*' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '/') {
          out += text_[pos_++];
          out += text_[pos_++];
          break;
        }
        Copy(out);
      }
    } else {
      return;
    }
  }
}

void TStatementScanner::CopyQuoted(std::string& out, char close) {
  Copy(out);  // the opening character
  while (pos_ < text_.size()) {
    size_t run = pos_;
    while (run < text_.size() && text_[run] != close && text_[run] != '\r' && text_[run] != '\n') ++run;
    if (run > pos_) {
      out.append(text_.data() + pos_, run - pos_);
      pos_ = run;
      if (pos_ >= text_.size()) return;
    }
    if (text_[pos_] == close) {
      out += text_[pos_++];
      // A doubled quote stays inside the text; "]" has no doubling.
      if (close != ']' && pos_ < text_.size() && text_[pos_] == close) {
        // For 'it''s' the run "it" is copied, then both quotes, and the loop goes on to "s" and
        // the real closing quote.
        out += text_[pos_++];
        continue;
      }
      return;
    }
    Copy(out);
  }
}

bool TStatementScanner::Next(TScannedStatement& out, TDUVEZEParams* params) {
  if (params != nullptr) params->Clear();
  out.Text.clear();
  if (pos_ >= text_.size()) return false;
  out.StartLine = line_;
  out.StartColumn = Column();
  std::string& s = out.Text;
  CopyBlanksAndComments(s);
  while (pos_ < text_.size()) {
    const char c = text_[pos_];
    if (!kSpecial.special[static_cast<unsigned char>(c)]) {
      size_t run = pos_ + 1;
      while (run < text_.size() && !kSpecial.special[static_cast<unsigned char>(text_[run])]) ++run;
      s.append(text_.data() + pos_, run - pos_);
      pos_ = run;
      continue;
    }
    if (c == ';') {
      ++pos_;
      // Taking the trailing blanks here keeps them from forming a statement of their own: "a; b"
      // gives "a ", and the next statement starts at column 4.
      CopyBlanksAndComments(s);
      break;
    }
    if (c == '\'' || c == '"') {
      CopyQuoted(s, c);
    } else if (c == '[') {
      CopyQuoted(s, ']');
    } else if (c == '-' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '-') {
      CopyBlanksAndComments(s);
    } else if (c == '/' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '*') {
      CopyBlanksAndComments(s);
    } else if (c == ':') {
      size_t p = pos_ + 1;
      std::string name;
      if (p < text_.size() && text_[p] == '"') {
        ++p;
        while (p < text_.size()) {
          if (text_[p] == '"') {
            if (p + 1 < text_.size() && text_[p + 1] == '"') {
              name += '"';
              p += 2;
              continue;
            }
            ++p;
            break;
          }
          name += text_[p++];
        }
      } else if (p < text_.size() && text_[p] == '[') {
        ++p;
        while (p < text_.size() && text_[p] != ']') name += text_[p++];
        if (p < text_.size()) ++p;
      } else {
        while (p < text_.size() && IsNameChar(static_cast<unsigned char>(text_[p]))) name += text_[p++];
      }
      if (name.empty()) {
        s += ':';
        // Only the colon is consumed; empty quotes or brackets after it go through CopyQuoted on
        // the next round.
        ++pos_;
        continue;
      }
      // A quoted name may hold line breaks: count them.
      for (size_t k = pos_; k < p; ++k) {
        if (text_[k] == '\n' || (text_[k] == '\r' && (k + 1 >= p || text_[k + 1] != '\n'))) {
          ++line_;
          line_start_ = k + 1;
        }
      }
      pos_ = p;
      s += '?';
      if (params != nullptr) params->AddParam(name);
    } else {
      Copy(s);
    }
  }
  return true;
}

}  // namespace engine::components
