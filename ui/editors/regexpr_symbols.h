// What one state of a regular-expression automaton accepts. A test takes
// the character by reference: under case-insensitivity a single-character
// symbol that matches replaces it by the pattern's own character, so the
// text takes the pattern's case. Separators are read from the current
// format settings at the time of the test.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace ui::editors {

class TcxRegExprCustomSymbol {
 public:
  virtual ~TcxRegExprCustomSymbol() = default;
  virtual bool SymbolIs(char& c, bool case_insensitive) const = 0;
  virtual std::unique_ptr<TcxRegExprCustomSymbol> Clone() const = 0;
  virtual std::string Dump() const = 0;
  // The one character this symbol accepts, when it accepts exactly one
  // (a plain character or a separator); used to force completion.
  virtual bool FixedChar(char& c) const { return false; }
};
using TcxRegExprSymbolPtr = std::unique_ptr<TcxRegExprCustomSymbol>;

class TcxRegExprSymbol : public TcxRegExprCustomSymbol {
 public:
  explicit TcxRegExprSymbol(char c) : char_(c) {}
  bool SymbolIs(char& c, bool case_insensitive) const override;
  TcxRegExprSymbolPtr Clone() const override { return std::make_unique<TcxRegExprSymbol>(char_); }
  std::string Dump() const override { return std::string(1, char_); }
  bool FixedChar(char& c) const override {
    c = char_;
    return true;
  }
  char Char() const { return char_; }

 private:
  char char_;
};

// From `from` to `to` inclusive by character code, case-sensitive.
class TcxRegExprSubrange : public TcxRegExprCustomSymbol {
 public:
  TcxRegExprSubrange(char from, char to) : from_(from), to_(to) {}
  bool SymbolIs(char& c, bool case_insensitive) const override;
  TcxRegExprSymbolPtr Clone() const override { return std::make_unique<TcxRegExprSubrange>(from_, to_); }
  std::string Dump() const override { return std::string(1, from_) + "-" + std::string(1, to_); }

 private:
  char from_, to_;
};

class TcxRegExprUserEnumeration : public TcxRegExprCustomSymbol {
 public:
  explicit TcxRegExprUserEnumeration(bool negated) : negated_(negated) {}
  void Add(TcxRegExprSymbolPtr member) { members_.push_back(std::move(member)); }
  int Count() const { return static_cast<int>(members_.size()); }
  bool SymbolIs(char& c, bool case_insensitive) const override;
  TcxRegExprSymbolPtr Clone() const override;
  std::string Dump() const override;

 private:
  bool negated_;
  std::vector<TcxRegExprSymbolPtr> members_;
};

// "0".."9".
class TcxRegExprDigit : public TcxRegExprCustomSymbol {
 public:
  explicit TcxRegExprDigit(bool negated) : negated_(negated) {}
  bool SymbolIs(char& c, bool case_insensitive) const override;
  TcxRegExprSymbolPtr Clone() const override { return std::make_unique<TcxRegExprDigit>(negated_); }
  std::string Dump() const override { return negated_ ? "\\D" : "\\d"; }

 private:
  bool negated_;
};

// "a".."z", "A".."Z", "0".."9" and "_".
class TcxRegExprIdLetter : public TcxRegExprCustomSymbol {
 public:
  explicit TcxRegExprIdLetter(bool negated) : negated_(negated) {}
  bool SymbolIs(char& c, bool case_insensitive) const override;
  TcxRegExprSymbolPtr Clone() const override { return std::make_unique<TcxRegExprIdLetter>(negated_); }
  std::string Dump() const override { return negated_ ? "\\W" : "\\w"; }

 private:
  bool negated_;
};

// Space and the characters 0, 9, 10, 12, 13.
class TcxRegExprSpace : public TcxRegExprCustomSymbol {
 public:
  explicit TcxRegExprSpace(bool negated) : negated_(negated) {}
  bool SymbolIs(char& c, bool case_insensitive) const override;
  TcxRegExprSymbolPtr Clone() const override { return std::make_unique<TcxRegExprSpace>(negated_); }
  std::string Dump() const override { return negated_ ? "\\S" : "\\s"; }

 private:
  bool negated_;
};

class TcxRegExprAll : public TcxRegExprCustomSymbol {
 public:
  bool SymbolIs(char& c, bool case_insensitive) const override { return true; }
  TcxRegExprSymbolPtr Clone() const override { return std::make_unique<TcxRegExprAll>(); }
  std::string Dump() const override { return "."; }
};

class TcxRegExprDateSeparator : public TcxRegExprCustomSymbol {
 public:
  bool SymbolIs(char& c, bool case_insensitive) const override;
  TcxRegExprSymbolPtr Clone() const override { return std::make_unique<TcxRegExprDateSeparator>(); }
  std::string Dump() const override { return "/"; }
  bool FixedChar(char& c) const override;
};

class TcxRegExprTimeSeparator : public TcxRegExprCustomSymbol {
 public:
  bool SymbolIs(char& c, bool case_insensitive) const override;
  TcxRegExprSymbolPtr Clone() const override { return std::make_unique<TcxRegExprTimeSeparator>(); }
  std::string Dump() const override { return ":"; }
  bool FixedChar(char& c) const override;
};

}  // namespace ui::editors
