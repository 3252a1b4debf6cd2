/*
 * Turns lexemes into a parse tree in one left-to-right pass of recursive descent: Alternatives
 * splits at bars, Item reads one element, and Block calls Alternatives again for the text between
 * parentheses. A quantifier follows what it applies to, so it reworks the last item already in the
 * sequence, wrapping it in a block or replacing it by copies. Copies are deep clones, so every
 * node has one owner. Errors go to the list and parsing carries on, so one run can report several.
 * Position, item count, nesting depth and the copies of closed blocks are state shared between the
 * steps.
 */
#include "ui/editors/regexpr_parser.h"

#include <algorithm>

#include "ui/core/editor_strings.h"

namespace ui::editors {

namespace uc = ui::core;

// --- tree -------------------------------------------------------------------

TcxRegExprParserItemPtr TcxRegExprParserSimpleItem::Clone() const {
  auto copy = std::make_unique<TcxRegExprParserSimpleItem>(symbol_->Clone());
  copy->SetQuantifier(quantifier_->Clone());
  return copy;
}
std::string TcxRegExprParserSimpleItem::Dump() const {
  return "item --> " + symbol_->Dump() + quantifier_->Name() + "\r\n";
}

// A sequence can match nothing only if each of its items can. One without items counts as empty
// too, but the parser reports an error wherever it leaves such a sequence in the tree.
bool TcxRegExprParserAlt::CanBeEmpty() const {
  for (const auto& item : Items) {
    if (!item->CanSkip()) return false;
  }
  return true;
}
std::unique_ptr<TcxRegExprParserAlt> TcxRegExprParserAlt::Clone() const {
  auto copy = std::make_unique<TcxRegExprParserAlt>();
  for (const auto& item : Items) copy->Items.push_back(item->Clone());
  return copy;
}
std::string TcxRegExprParserAlt::Dump() const {
  std::string s = "<Start_Alt>\r\n";
  for (const auto& item : Items) s += item->Dump();
  return s + "<Finish_Alt>\r\n";
}

// One alternative that can match nothing is enough. Block items pass this on through CanSkip,
// which is how "(a?|b)" is refused under "*" or "+".
bool TcxRegExprParserAlts::CanBeEmpty() const {
  for (const auto& alt : Alts) {
    if (alt->CanBeEmpty()) return true;
  }
  return false;
}
std::unique_ptr<TcxRegExprParserAlts> TcxRegExprParserAlts::Clone() const {
  auto copy = std::make_unique<TcxRegExprParserAlts>();
  for (const auto& alt : Alts) copy->Alts.push_back(alt->Clone());
  return copy;
}
std::string TcxRegExprParserAlts::Dump() const {
  std::string s;
  for (const auto& alt : Alts) s += alt->Dump();
  return s;
}
int TcxRegExprParserAlts::ItemCount() const {
  int n = 0;
  for (const auto& alt : Alts) {
    for (const auto& item : alt->Items) n += item->ItemCount();
  }
  return n;
}

TcxRegExprParserItemPtr TcxRegExprParserBlockItem::Clone() const {
  auto copy = std::make_unique<TcxRegExprParserBlockItem>(alts_->Clone());
  copy->SetQuantifier(quantifier_->Clone());
  return copy;
}
std::string TcxRegExprParserBlockItem::Dump() const {
  return "<Start_Block>\r\n" + alts_->Dump() + "<Finish_Block> --> " + quantifier_->Name() + "\r\n";
}

// The deepest item decides, plus one for this block: "((a))" gives 2. Quantify relies on this to
// keep wrapping within the nesting limit.
int TcxRegExprParserBlockItem::Depth() const {
  int d = 0;
  for (const auto& alt : alts_->Alts) {
    for (const auto& item : alt->Items) d = std::max(d, item->Depth());
  }
  return d + 1;
}

// --- parser -----------------------------------------------------------------

namespace {

// Wraps one item as the sole item of a sole alternative, so that a second quantifier has a node of
// its own to sit on. The number of simple items stays the same, so the caller has nothing to
// count.
std::unique_ptr<TcxRegExprParserBlockItem> BlockOf(TcxRegExprParserItemPtr item) {
  auto alt = std::make_unique<TcxRegExprParserAlt>();
  alt->Items.push_back(std::move(item));
  auto alts = std::make_unique<TcxRegExprParserAlts>();
  alts->Alts.push_back(std::move(alt));
  return std::make_unique<TcxRegExprParserBlockItem>(std::move(alts));
}

class Parser {
 public:
  // References are looked for before parsing starts, because Block must know when it closes
  // whether a later reference could need its copy. Without any, no block is cloned for that
  // purpose. Lexemes and error list are held by reference and must outlive the parser.
  Parser(const TcxLexems& lexems, TcxRegExprErrors& errors) : lex_(lexems), errors_(errors) {
    for (const TcxLexem& l : lexems) has_references_ = has_references_ || l.Kind == lkReference;
  }

  std::unique_ptr<TcxRegExprParserAlts> Run() {
    auto alts = Alternatives(0);
    if (alts->Alts.empty() && errors_.Count() == 0) {
      errors_.Add(0, 0, uc::cxGetResourceString(&uc::scxRegExprCantCreateEmptyAlt));
    }
    return alts;
  }

 private:
  bool AtEnd() const { return pos_ >= lex_.size(); }
  const TcxLexem& Cur() const { return lex_[pos_]; }
  // The kind is compared as well as the text, so a literal "(" or "]" is not taken for the
  // operator.
  bool IsOp(const TcxLexem& l, const char* op) const { return l.Kind == lkOperator && l.Text == op; }
  void Error(const TcxLexem& at, std::string message) { errors_.Add(at.Line, at.Column, std::move(message)); }
  void Error(const TcxLexem& at, const uc::TResStringRec* record) { Error(at, uc::cxGetResourceString(record)); }

  // Parses up to the end or the ")" that closes the current block; an
  // empty result means no item at all was seen.
  std::unique_ptr<TcxRegExprParserAlts> Alternatives(int depth) {
    auto alts = std::make_unique<TcxRegExprParserAlts>();
    auto alt = std::make_unique<TcxRegExprParserAlt>();
    const TcxLexem* last_bar = nullptr;
    while (!AtEnd()) {
      const TcxLexem& l = Cur();
      if (IsOp(l, ")")) {
        // Inside a block the ")" stays unread, and Block consumes it. At the top level it closes
        // nothing, so it is reported and skipped.
        if (depth > 0) break;
        Error(l, FormatRegExprMessage(&uc::scxRegExprIllegalSymbol, ")"));
        ++pos_;
        continue;
      }
      if (IsOp(l, "|")) {
        // "a||b" is reported at the second bar. The empty sequence is still pushed, which is
        // harmless since the caller discards the tree once there are errors.
        if (alt->Items.empty()) Error(l, &uc::scxRegExprCantCreateEmptyAlt);
        alts->Alts.push_back(std::move(alt));
        alt = std::make_unique<TcxRegExprParserAlt>();
        last_bar = &l;
        ++pos_;
        continue;
      }
      Item(*alt, depth);
    }
    // Nothing followed the last bar, as in "a|", so the bar is the place to report. With no bar
    // either, the empty result is returned for Run or Block to judge, since each words the error
    // differently.
    if (alt->Items.empty()) {
      if (last_bar != nullptr) Error(*last_bar, &uc::scxRegExprCantCreateEmptyAlt);
      if (alts->Alts.empty()) return alts;
    }
    alts->Alts.push_back(std::move(alt));
    return alts;
  }

  // Counts the item before storing it. The count never goes down, so once the limit is passed
  // every later item is dropped here as well, and the flag keeps that to one error.
  void Add(TcxRegExprParserAlt& alt, TcxRegExprParserItemPtr item, const TcxLexem& at) {
    items_ += item->ItemCount();
    if (items_ > kMaxRegExprItems) {
      if (!too_big_reported_) Error(at, &uc::scxRegExprIncorrectParameterQuantifier);
      too_big_reported_ = true;
      return;
    }
    alt.Items.push_back(std::move(item));
  }

  // Every path moves past at least one lexeme, also after an error; the loop in Alternatives
  // depends on that to end.
  void Item(TcxRegExprParserAlt& alt, int depth) {
    const TcxLexem& l = Cur();
    switch (l.Kind) {
      case lkLiteral:
        ++pos_;
        Add(alt, std::make_unique<TcxRegExprParserSimpleItem>(std::make_unique<TcxRegExprSymbol>(l.Text[0])), l);
        return;
      case lkReference: {
        ++pos_;
        const size_t n = static_cast<size_t>(l.Text[0] - '0');
        // The slot is null while its block is still open, as in "(a\1)", and stays null if the
        // block turned out empty. Cloning an open block would have to include itself.
        if (n > blocks_.size() || blocks_[n - 1] == nullptr) {
          Error(l, &uc::scxRegExprTooBigReferenceNumber);
          return;
        }
        // The reference repeats the pattern, not the text that was matched: "(\d)\1" accepts "12".
        // It takes no block number, so later parentheses keep theirs.
        Add(alt, std::make_unique<TcxRegExprParserBlockItem>(blocks_[n - 1]->Clone()), l);
        return;
      }
      case lkOperator: break;
      default: {
        ++pos_;
        TcxRegExprSymbolPtr symbol = ClassSymbol(l);
        Add(alt, std::make_unique<TcxRegExprParserSimpleItem>(std::move(symbol)), l);
        return;
      }
    }
    if (l.Text == "(") {
      Block(alt, depth);
    } else if (l.Text == "?" || l.Text == "*" || l.Text == "+") {
      ++pos_;
      Quantify(alt, l);
    } else if (l.Text == "{") {
      ++pos_;
      ParameterQuantifier(alt, l);
    } else if (l.Text == "[") {
      ++pos_;
      Set(alt, l);
    } else {
      // Bars and closing parentheses were handled by Alternatives, so what is left are operators
      // with no meaning here, such as a "}" without its opening brace.
      ++pos_;
      Error(l, FormatRegExprMessage(&uc::scxRegExprIllegalSymbol, l.Text));
    }
  }

  // Shared by Item and Set, so a class means the same inside and outside brackets.
  TcxRegExprSymbolPtr ClassSymbol(const TcxLexem& l) {
    switch (l.Kind) {
      case lkAny: return std::make_unique<TcxRegExprAll>();
      case lkWordChar: return std::make_unique<TcxRegExprIdLetter>(false);
      case lkNonWordChar: return std::make_unique<TcxRegExprIdLetter>(true);
      case lkDigit: return std::make_unique<TcxRegExprDigit>(false);
      case lkNonDigit: return std::make_unique<TcxRegExprDigit>(true);
      case lkBlank: return std::make_unique<TcxRegExprSpace>(false);
      case lkNonBlank: return std::make_unique<TcxRegExprSpace>(true);
      case lkDateSeparator: return std::make_unique<TcxRegExprDateSeparator>();
      case lkTimeSeparator: return std::make_unique<TcxRegExprTimeSeparator>();
      default: return std::make_unique<TcxRegExprSymbol>(l.Text.empty() ? '\0' : l.Text[0]);
    }
  }

  void Block(TcxRegExprParserAlt& alt, int depth) {
    const TcxLexem& open = Cur();
    ++pos_;
    if (depth + 1 > kMaxRegExprNesting) {
      // Too deep: report once and skip the rest of the text.
      Error(open, FormatRegExprMessage(&uc::scxRegExprIllegalSymbol, "("));
      // Moving to the end also stops the loops of all enclosing blocks, so the recursion unwinds
      // without reading further.
      pos_ = lex_.size();
      return;
    }
    // The slot is taken before the contents are parsed, which numbers blocks by their opening
    // parenthesis: in "((a)b)" the outer one is 1 and the inner one 2.
    const size_t number = blocks_.size();
    blocks_.emplace_back();  // open: a reference to it is refused
    depth_ = depth + 1;
    auto inner = Alternatives(depth + 1);
    depth_ = depth;
    if (!AtEnd() && IsOp(Cur(), ")")) ++pos_;
    if (inner->Alts.empty()) {
      Error(open, &uc::scxRegExprCantCreateEmptyBlock);
      return;
    }
    auto item = std::make_unique<TcxRegExprParserBlockItem>(std::move(inner));
    // Copied before any quantifier after the ")" is read, so in "(a)+\1" the reference stands for
    // a single "a".
    if (has_references_) blocks_[number] = item->Alts().Clone();
    // The block's items are already counted.
    alt.Items.push_back(std::move(item));
  }

  void Quantify(TcxRegExprParserAlt& alt, const TcxLexem& op) {
    if (alt.Items.empty()) {
      Error(op, FormatRegExprMessage(&uc::scxRegExprIllegalQuantifier, op.Text));
      return;
    }
    TcxRegExprParserItemPtr& item = alt.Items.back();
    std::unique_ptr<TcxRegExprQuantifier> q;
    if (op.Text == "?") {
      q = std::make_unique<TcxRegExprQuestionQuantifier>();
    } else if (op.Text == "*") {
      q = std::make_unique<TcxRegExprStarQuantifier>();
    } else {
      q = std::make_unique<TcxRegExprPlusQuantifier>();
    }
    // "a?*" and "(a?)+" stop here, because repeating something that can match nothing would give a
    // loop that consumes no character. "a+*" passes, since "a+" needs at least one.
    if (q->CanRepeat() && item->CanSkip()) {
      Error(op, op.Text == "*" ? &uc::scxRegExprCantUseStarQuantifier : &uc::scxRegExprCantUsePlusQuantifier);
      return;
    }
    if (!item->HasQuantifier()) {
      // An item's first quantifier is set on it directly. A further one needs a wrapping block, so
      // "a+?" becomes "(a+)?".
      item->SetQuantifier(std::move(q));
    } else if (depth_ + item->Depth() + 1 > kMaxRegExprNesting) {
      Error(op, FormatRegExprMessage(&uc::scxRegExprIllegalQuantifier, op.Text));
    } else {
      // The move leaves the slot in the sequence null until the block is put there, so nothing may
      // return in between.
      auto block = BlockOf(std::move(item));
      block->SetQuantifier(std::move(q));
      item = std::move(block);
    }
  }

  // Reads a number lexeme; false (after an error) when it does not fit.
  bool Number(const TcxLexem& l, int64_t& value) {
    value = 0;
    for (char c : l.Text) {
      // The value is at most INT32_MAX before each step, so multiplying by ten and adding a digit
      // cannot overflow 64 bits.
      value = value * 10 + (c - '0');
      if (value > INT32_MAX) {
        Error(l, &uc::scxRegExprIllegalIntegerValue);
        return false;
      }
    }
    return true;
  }

  // Replaces the last item by a block of copies: "a{2,}" becomes "(aaa*)" and "a{2,4}" becomes
  // "(aa(aa?)?)". Everything up to the brace is consumed before it is checked, so after an error
  // parsing resumes behind it.
  void ParameterQuantifier(TcxRegExprParserAlt& alt, const TcxLexem& brace) {
    // Collect the lexemes up to the closing brace.
    std::vector<const TcxLexem*> parts;
    bool closed = false;
    while (!AtEnd()) {
      const TcxLexem& l = Cur();
      ++pos_;
      if (IsOp(l, "}")) {
        closed = true;
        break;
      }
      parts.push_back(&l);
    }
    auto incorrect = [&] { Error(brace, &uc::scxRegExprIncorrectParameterQuantifier); };
    if (!closed || alt.Items.empty() || parts.empty() || parts[0]->Kind != lkNumber) return incorrect();
    int64_t n = 0, m = 0;
    if (!Number(*parts[0], n)) return;
    bool open_ended = false;
    if (parts.size() == 1) {
      m = n;
    } else if (parts.size() == 2 && IsOp(*parts[1], ",")) {
      open_ended = true;
    } else if (parts.size() == 3 && IsOp(*parts[1], ",") && parts[2]->Kind == lkNumber) {
      if (!Number(*parts[2], m)) return;
      if (m < n) return incorrect();
    } else {
      return incorrect();
    }
    // Refuses "{0}" and "{0,0}"; "{0,}" and "{0,3}" still leave something to match.
    if (!open_ended && m == 0) return incorrect();  // nothing would be left
    TcxRegExprParserItemPtr& item = alt.Items.back();
    // A skippable item under the open-ended copy's * would loop through
    // pass-through states only.
    if (item->HasQuantifier() || (open_ended && item->CanSkip())) {
      Error(brace, &uc::scxRegExprCantUseParameterQuantifier);
      return;
    }
    const int64_t size = item->ItemCount();
    const int64_t copies = open_ended ? n + 1 : m;
    // The item itself is already counted, so only the further copies are added. With "(ab){1025}"
    // the size is 2 and 2 + 2 * 1024 = 2050 is over 2048. Testing before cloning keeps a huge
    // count from using memory.
    if (items_ + size * (copies - 1) > kMaxRegExprItems) {
      Error(brace, &uc::scxRegExprIncorrectParameterQuantifier);
      return;
    }
    items_ += static_cast<int>(size * (copies - 1));

    auto body = std::make_unique<TcxRegExprParserAlt>();
    for (int64_t i = 0; i < n; ++i) body->Items.push_back(item->Clone());
    if (open_ended) {
      auto star = item->Clone();
      star->SetQuantifier(std::make_unique<TcxRegExprStarQuantifier>());
      body->Items.push_back(std::move(star));
    } else if (m > n) {
      // The optional copies, each nested in the option before it.
      TcxRegExprParserItemPtr chain = item->Clone();
      chain->SetQuantifier(std::make_unique<TcxRegExprQuestionQuantifier>());
      for (int64_t k = m - n - 1; k > 0; --k) {
        auto link = std::make_unique<TcxRegExprParserAlt>();
        link->Items.push_back(item->Clone());
        link->Items.push_back(std::move(chain));
        auto alts = std::make_unique<TcxRegExprParserAlts>();
        alts->Alts.push_back(std::move(link));
        auto block = std::make_unique<TcxRegExprParserBlockItem>(std::move(alts));
        block->SetQuantifier(std::make_unique<TcxRegExprQuestionQuantifier>());
        chain = std::move(block);
      }
      body->Items.push_back(std::move(chain));
    }
    auto alts = std::make_unique<TcxRegExprParserAlts>();
    alts->Alts.push_back(std::move(body));
    // Drops the original, which served only as the template. The new block has no quantifier yet,
    // so "a{2}+" can set one on it.
    item = std::make_unique<TcxRegExprParserBlockItem>(std::move(alts));
  }

  void Set(TcxRegExprParserAlt& alt, const TcxLexem& open) {
    bool negated = false;
    // Negates only directly after the "["; further on, a "^" operator is an illegal symbol.
    if (!AtEnd() && IsOp(Cur(), "^")) {
      negated = true;
      ++pos_;
    }
    auto set = std::make_unique<TcxRegExprUserEnumeration>(negated);
    bool closed = false;
    while (!AtEnd()) {
      const TcxLexem& l = Cur();
      ++pos_;
      if (IsOp(l, "]")) {
        closed = true;
        break;
      }
      if (l.Kind == lkLiteral && !AtEnd() && IsOp(Cur(), "-")) {
        const TcxLexem& dash = Cur();
        ++pos_;
        // The lexeme after the dash is not consumed, so in "[a-]" the "]" still closes the set.
        if (AtEnd() || Cur().Kind != lkLiteral) {
          Error(dash, FormatRegExprMessage(&uc::scxRegExprIllegalSymbol, "-"));
          continue;
        }
        const TcxLexem& to = Cur();
        ++pos_;
        // Compared unsigned, since characters above 127 may be negative as char. Equal ends such
        // as "[a-a]" are refused too.
        if (static_cast<uint8_t>(l.Text[0]) >= static_cast<uint8_t>(to.Text[0])) {
          Error(l, &uc::scxRegExprSubrangeOrder);
          continue;
        }
        set->Add(std::make_unique<TcxRegExprSubrange>(l.Text[0], to.Text[0]));
        continue;
      }
      switch (l.Kind) {
        case lkLiteral: set->Add(std::make_unique<TcxRegExprSymbol>(l.Text[0])); break;
        case lkOperator:
        case lkReference:
        case lkNumber:
        case lkAny: Error(l, FormatRegExprMessage(&uc::scxRegExprIllegalSymbol, l.Kind == lkAny ? "." : l.Text)); break;
        default: set->Add(ClassSymbol(l));
      }
    }
    if (!closed) return;  // the lexer reported the missing bracket
    if (set->Count() == 0) {
      Error(open, &uc::scxRegExprCantCreateEmptyEnum);
      return;
    }
    // A whole set counts as one simple item, however many members it has.
    Add(alt, std::make_unique<TcxRegExprParserSimpleItem>(std::move(set)), open);
  }

  const TcxLexems& lex_;
  TcxRegExprErrors& errors_;
  size_t pos_ = 0;
  int depth_ = 0;  // blocks open around the current item
  // Simple items counted so far, including copies and any that Add dropped.
  int items_ = 0;
  bool too_big_reported_ = false;
  // A copy of each block's alternatives by number (kept only when the
  // pattern holds references); null while the block is open.
  bool has_references_ = false;
  std::vector<std::unique_ptr<TcxRegExprParserAlts>> blocks_;
};

}  // namespace

// The returned tree holds its own characters and does not refer to the lexemes.
std::unique_ptr<TcxRegExprParserAlts> ParseRegExpr(const TcxLexems& lexems, TcxRegExprErrors& errors) {
  return Parser(lexems, errors).Run();
}

}  // namespace ui::editors
