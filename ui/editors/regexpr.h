// The regular-expression automaton and TcxRegExpr, the object a
// regular-expression mask holds: a pattern compiles into states stepped one
// character at a time as the user types; a step can be undone; with
// automatic completion the characters the pattern forces are inserted by
// the automaton itself. Nothing here searches a text.
//
// Automaton: simple states (one symbol each) and pass-through block states
// (entry and exit of a block). A state set holds simple states (or the
// start state) and holds each state once; a step's work is bounded by the
// states and links of the pattern, and walking pass-through states is
// cycle-safe. The history keeps one set per accepted character.
//
// GUI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/classlib/stream.h"
#include "ui/editors/regexpr_parser.h"

namespace ui::editors {

// The editors' error: "Regular expression is not compiled" for stepping an
// expression that has not compiled.
class EcxEditError : public ui::core::EdxException {
 public:
  using ui::core::EdxException::EdxException;
};

class TcxRegExprState;
using TcxRegExprStates = std::vector<TcxRegExprState*>;

class TcxRegExprState {
 public:
  virtual ~TcxRegExprState() = default;
  TcxRegExprStates& Successors() { return successors_; }
  const TcxRegExprStates& Successors() const { return successors_; }
  void AddSuccessor(TcxRegExprState* s);  // once
  bool Final = false;
  virtual bool IsSimple() const = 0;
  virtual std::unique_ptr<TcxRegExprState> Clone() const = 0;

 private:
  friend class TcxRegExprAutomat;
  TcxRegExprStates successors_;
  uint32_t mark_ = 0;  // walk generation
};

class TcxRegExprSimpleState : public TcxRegExprState {
 public:
  // A null symbol accepts nothing (the start state).
  explicit TcxRegExprSimpleState(TcxRegExprSymbolPtr symbol) : symbol_(std::move(symbol)) {}
  bool IsSimple() const override { return true; }
  std::unique_ptr<TcxRegExprState> Clone() const override;
  bool Accepts(char& c, bool case_insensitive) const {
    return symbol_ != nullptr && symbol_->SymbolIs(c, case_insensitive);
  }
  const TcxRegExprCustomSymbol* Symbol() const { return symbol_.get(); }

 private:
  TcxRegExprSymbolPtr symbol_;
};

class TcxRegExprBlockState : public TcxRegExprState {
 public:
  bool IsSimple() const override { return false; }
  std::unique_ptr<TcxRegExprState> Clone() const override { return std::make_unique<TcxRegExprBlockState>(); }
};

class TcxRegExprAutomat {
 public:
  // Builds the states of a parsed pattern.
  explicit TcxRegExprAutomat(const TcxRegExprParserAlts& tree);

  // Steps with `c`; on acceptance `c` may take the pattern's case. A
  // refused character changes nothing.
  bool Next(char& c, bool case_insensitive);
  // Takes the previous set back; false at the start.
  bool Prev();
  void Reset();
  bool IsFinal() const;
  bool IsStart() const;
  int HistoryCount() const { return static_cast<int>(history_.size()); }
  int StateCount() const { return static_cast<int>(states_.size()); }

  // Completion: inserts forced characters (calling `insert` with each)
  // until the set is final or nothing is forced.
  void Complete(const std::function<void(char)>& insert);
  // Undoes the characters completion inserted before the last typed one
  // (calling `remove` with each).
  void UndoCompletion(const std::function<void(char)>& remove);

 private:
  TcxRegExprState* Add(std::unique_ptr<TcxRegExprState> state);
  // Appends a link known not to exist yet (no search).
  static void Link(TcxRegExprState* from, TcxRegExprState* to);
  struct Built {
    TcxRegExprState* in;
    TcxRegExprState* out;
  };
  Built BuildItem(const TcxRegExprParserItem& item, bool final_context);
  // Links an alternative's items; returns the in/out states and marks
  // finals. `entry`/`exit` link the alternative into its block (null at
  // the top, where `start` takes the first states).
  void BuildAlt(const TcxRegExprParserAlt& alt, TcxRegExprState* entry, TcxRegExprState* exit, bool final_context);

  // The simple states reached from the successors of `set` through
  // pass-through states, each once; with `c`, only those accepting it.
  void Successors(const TcxRegExprStates& set, char* c, bool case_insensitive, TcxRegExprStates& out);
  bool Forces(const TcxRegExprStates& set, char& c) const;
  static bool AnyFinal(const TcxRegExprStates& set);

  std::vector<std::unique_ptr<TcxRegExprState>> states_;
  TcxRegExprState* start_ = nullptr;
  TcxRegExprStates current_;
  std::vector<TcxRegExprStates> history_;
  uint32_t generation_ = 0;
  std::vector<TcxRegExprState*> walk_;  // reused stack
};

class TcxRegExpr {
 public:
  TcxRegExpr();
  ~TcxRegExpr();

  // Compiles the text of `source` (read whole from its start). Raises
  // EcxRegExprError with the error list; a null stream is "The source
  // stream is not assigned", a blank text "The source stream is empty".
  void Compile(platform::classlib::TStream* source);
  void Compile(const std::string& pattern);
  bool IsCompiled() const { return compiled_; }
  const TcxRegExprErrors& Errors() const { return errors_; }
  const TcxLexems& Lexems() const { return lexems_; }
  // The parse tree's dump (empty before a compile).
  std::string Dump() const;

  // The stepping operations raise EcxEditError before a compile.
  bool Next(char& c);
  // Steps each character in turn without completion; returns the accepted
  // characters in their possibly changed case.
  std::string Next(const std::string& text);
  bool Prev();
  void Reset();
  bool IsFinal() const;
  bool IsStart() const;

  bool CaseInsensitive() const { return case_insensitive_; }
  void SetCaseInsensitive(bool value) { case_insensitive_ = value; }
  bool AutoComplete() const { return auto_complete_; }
  // Automatic completion; switching it on while compiled completes at once.
  void SetAutoComplete(bool value);

  // Called with each character completion inserts / undoing removes.
  std::function<void(char)> OnCompletionInsert;
  std::function<void(char)> OnCompletionRemove;

 private:
  void CheckCompiled() const;
  void Clear();
  void Complete();

  std::string source_;
  TcxRegExprErrors errors_;
  TcxLexems lexems_;
  std::unique_ptr<TcxRegExprParserAlts> tree_;
  std::unique_ptr<TcxRegExprAutomat> automat_;
  bool case_insensitive_ = false;
  bool auto_complete_ = false;
  bool compiled_ = false;
};

}  // namespace ui::editors
