// The parse tree of a regular expression and the parser that builds it
// from the lexemes.
//
// Alternatives (TcxRegExprParserAlts) hold sequences (TcxRegExprParserAlt)
// of items; an item is a simple item (one symbol) or a block (nested
// alternatives), each with a quantifier. Parameter quantifiers {n}, {n,},
// {n,m} are expanded into copies when parsed. Back references \1..\9 copy
// the pattern of a closed block (numbered by its opening parenthesis).
//
// Invariants the automaton relies on: no block and no alternative is
// empty; no item that may be skipped carries * or +, so no loop passes
// only through pass-through states. Parentheses and quantifier wrapping
// nest blocks at most kMaxRegExprNesting deep; the optional copies of
// {n,m} nest one block per copy, so a tree is at most about
// kMaxRegExprNesting + kMaxRegExprItems deep. A tree holds at most
// kMaxRegExprItems simple items (patterns beyond either bound are refused
// with an error, not a stack overflow or an exhausted memory).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ui/editors/regexpr_lexer.h"
#include "ui/editors/regexpr_symbols.h"

namespace ui::editors {

inline constexpr int kMaxRegExprNesting = 64;
inline constexpr int kMaxRegExprItems = 2048;

class TcxRegExprQuantifier {
 public:
  virtual ~TcxRegExprQuantifier() = default;
  virtual bool CanSkip() const = 0;
  virtual bool CanRepeat() const = 0;
  virtual std::unique_ptr<TcxRegExprQuantifier> Clone() const = 0;
  virtual std::string Name() const = 0;
};
class TcxRegExprSimpleQuantifier : public TcxRegExprQuantifier {
 public:
  bool CanSkip() const override { return false; }
  bool CanRepeat() const override { return false; }
  std::unique_ptr<TcxRegExprQuantifier> Clone() const override { return std::make_unique<TcxRegExprSimpleQuantifier>(); }
  std::string Name() const override { return ""; }
};
class TcxRegExprQuestionQuantifier : public TcxRegExprQuantifier {
 public:
  bool CanSkip() const override { return true; }
  bool CanRepeat() const override { return false; }
  std::unique_ptr<TcxRegExprQuantifier> Clone() const override { return std::make_unique<TcxRegExprQuestionQuantifier>(); }
  std::string Name() const override { return "?"; }
};
class TcxRegExprStarQuantifier : public TcxRegExprQuantifier {
 public:
  bool CanSkip() const override { return true; }
  bool CanRepeat() const override { return true; }
  std::unique_ptr<TcxRegExprQuantifier> Clone() const override { return std::make_unique<TcxRegExprStarQuantifier>(); }
  std::string Name() const override { return "*"; }
};
class TcxRegExprPlusQuantifier : public TcxRegExprQuantifier {
 public:
  bool CanSkip() const override { return false; }
  bool CanRepeat() const override { return true; }
  std::unique_ptr<TcxRegExprQuantifier> Clone() const override { return std::make_unique<TcxRegExprPlusQuantifier>(); }
  std::string Name() const override { return "+"; }
};

class TcxRegExprParserAlts;

class TcxRegExprParserItem {
 public:
  TcxRegExprParserItem() : quantifier_(std::make_unique<TcxRegExprSimpleQuantifier>()) {}
  virtual ~TcxRegExprParserItem() = default;
  const TcxRegExprQuantifier& Quantifier() const { return *quantifier_; }
  void SetQuantifier(std::unique_ptr<TcxRegExprQuantifier> q) { quantifier_ = std::move(q); }
  bool HasQuantifier() const { return dynamic_cast<const TcxRegExprSimpleQuantifier*>(quantifier_.get()) == nullptr; }
  // May the item match nothing?
  virtual bool CanSkip() const { return quantifier_->CanSkip(); }
  virtual std::unique_ptr<TcxRegExprParserItem> Clone() const = 0;
  virtual std::string Dump() const = 0;
  // Simple items in the item, copies counted.
  virtual int ItemCount() const = 0;
  // Block nesting below the item (0 for a simple item).
  virtual int Depth() const = 0;

 protected:
  std::unique_ptr<TcxRegExprQuantifier> quantifier_;
};
using TcxRegExprParserItemPtr = std::unique_ptr<TcxRegExprParserItem>;

class TcxRegExprParserSimpleItem : public TcxRegExprParserItem {
 public:
  explicit TcxRegExprParserSimpleItem(TcxRegExprSymbolPtr symbol) : symbol_(std::move(symbol)) {}
  const TcxRegExprCustomSymbol& Symbol() const { return *symbol_; }
  TcxRegExprParserItemPtr Clone() const override;
  std::string Dump() const override;
  int ItemCount() const override { return 1; }
  int Depth() const override { return 0; }

 private:
  TcxRegExprSymbolPtr symbol_;
};

class TcxRegExprParserAlt {
 public:
  std::vector<TcxRegExprParserItemPtr> Items;
  bool CanBeEmpty() const;
  std::unique_ptr<TcxRegExprParserAlt> Clone() const;
  std::string Dump() const;
};

class TcxRegExprParserAlts {
 public:
  std::vector<std::unique_ptr<TcxRegExprParserAlt>> Alts;
  bool CanBeEmpty() const;
  std::unique_ptr<TcxRegExprParserAlts> Clone() const;
  std::string Dump() const;
  int ItemCount() const;
};

class TcxRegExprParserBlockItem : public TcxRegExprParserItem {
 public:
  explicit TcxRegExprParserBlockItem(std::unique_ptr<TcxRegExprParserAlts> alts) : alts_(std::move(alts)) {}
  const TcxRegExprParserAlts& Alts() const { return *alts_; }
  bool CanSkip() const override { return quantifier_->CanSkip() || alts_->CanBeEmpty(); }
  TcxRegExprParserItemPtr Clone() const override;
  std::string Dump() const override;
  int ItemCount() const override { return alts_->ItemCount(); }
  int Depth() const override;

 private:
  std::unique_ptr<TcxRegExprParserAlts> alts_;
};

// Parses the lexemes; errors are appended with the line and column of the
// lexeme concerned. The tree is returned even when errors were added (the
// caller discards it then).
std::unique_ptr<TcxRegExprParserAlts> ParseRegExpr(const TcxLexems& lexems, TcxRegExprErrors& errors);

}  // namespace ui::editors
