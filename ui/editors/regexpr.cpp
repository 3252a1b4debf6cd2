/*
 * Turns a parsed pattern into a graph of states and steps through it one character at a time.
 * Compiling runs in stages, reading the source, lexing, parsing and building, and an error in one
 * stage throws before the next begins. While stepping, the automaton holds the set of states the
 * text so far may be in, and each accepted or completed character pushes the previous set onto a
 * history. Undoing pops that history, so nothing is matched again from the start. The stepping
 * calls need a successful compile first and throw without one.
 */
#include "ui/editors/regexpr.h"

#include <algorithm>

#include "ui/core/editor_strings.h"

namespace ui::editors {

namespace uc = ui::core;
namespace pc = platform::classlib;

namespace {
// Completion inserts at most this many characters in one run; the forced
// path of a well-formed pattern ends long before.
constexpr int kMaxCompletionRun = 4 * kMaxRegExprItems;
}  // namespace

void TcxRegExprState::AddSuccessor(TcxRegExprState* s) {
  if (std::find(successors_.begin(), successors_.end(), s) == successors_.end()) successors_.push_back(s);
}

// Copies the symbol alone: the clone has no successors and is not final, since links point into
// the automaton that owns the original.
std::unique_ptr<TcxRegExprState> TcxRegExprSimpleState::Clone() const {
  return std::make_unique<TcxRegExprSimpleState>(symbol_ != nullptr ? symbol_->Clone() : nullptr);
}

// --- building -----------------------------------------------------------------

TcxRegExprAutomat::TcxRegExprAutomat(const TcxRegExprParserAlts& tree) {
  // The start state has no symbol, so it accepts nothing and forces nothing; it is the one state
  // in the set before the first character.
  start_ = Add(std::make_unique<TcxRegExprSimpleState>(nullptr));
  for (const auto& alt : tree.Alts) BuildAlt(*alt, nullptr, nullptr, true);
  start_->Final = tree.CanBeEmpty();
  Reset();
}

void TcxRegExprAutomat::Link(TcxRegExprState* from, TcxRegExprState* to) { from->successors_.push_back(to); }

TcxRegExprState* TcxRegExprAutomat::Add(std::unique_ptr<TcxRegExprState> state) {
  states_.push_back(std::move(state));
  return states_.back().get();
}

// A simple item is one state that serves as both in and out. A block gets an entry and an exit
// state shared by its alternatives. Final is set on simple states alone, because block states are
// walked through and do not enter a state set.
TcxRegExprAutomat::Built TcxRegExprAutomat::BuildItem(const TcxRegExprParserItem& item, bool final_context) {
  Built b{};
  if (const auto* simple = dynamic_cast<const TcxRegExprParserSimpleItem*>(&item)) {
    b.in = b.out = Add(std::make_unique<TcxRegExprSimpleState>(simple->Symbol().Clone()));
    if (final_context) b.in->Final = true;
  } else {
    const auto& block = static_cast<const TcxRegExprParserBlockItem&>(item);
    b.in = Add(std::make_unique<TcxRegExprBlockState>());
    b.out = Add(std::make_unique<TcxRegExprBlockState>());
    for (const auto& alt : block.Alts().Alts) BuildAlt(*alt, b.in, b.out, final_context);
  }
  // Repetition is a link from the out state back to the in state, for a simple item a link to
  // itself. Skipping is not handled here but by the links BuildAlt makes around the item.
  if (item.Quantifier().CanRepeat()) Link(b.out, b.in);
  return b;
}

void TcxRegExprAutomat::BuildAlt(const TcxRegExprParserAlt& alt, TcxRegExprState* entry, TcxRegExprState* exit,
                                 bool final_context) {
  const size_t n = alt.Items.size();
  // Items from `last_required` on are trailing: nothing required follows.
  size_t last_required = 0;
  // For ab?c? the last required item is a, index 0, so a, b and c may all end the text; for ab it
  // is index 1 and only b may. If every item can be skipped the index stays 0 and all are
  // trailing.
  for (size_t i = 0; i < n; ++i) {
    if (!alt.Items[i]->CanSkip()) last_required = i;
  }
  std::vector<Built> built;
  built.reserve(n);
  for (size_t i = 0; i < n; ++i) built.push_back(BuildItem(*alt.Items[i], final_context && i >= last_required));
  TcxRegExprState* head = entry != nullptr ? entry : start_;
  // The head and every item's out reach the following items up to and
  // including the first required one. Each of these links is made once by
  // construction (every item has its own states), so they are appended
  // without a search: a chain of n skippable items has n*n/2 links, and a
  // search per link would make building cubic. Only the entry-to-exit link
  // can repeat (one per alternative that may be empty).
  std::vector<bool> can_skip(n);
  for (size_t i = 0; i < n; ++i) can_skip[i] = alt.Items[i]->CanSkip();
  // For ab?c the head links to a, a links to b and c, and b links to c. The last round, from the
  // final item's out, finds nothing to link.
  for (size_t i = 0; i <= n; ++i) {
    TcxRegExprState* from = i == 0 ? head : built[i - 1].out;
    for (size_t j = i; j < n; ++j) {
      Link(from, built[j].in);
      if (!can_skip[j]) break;
    }
  }
  if (exit != nullptr) {
    if (alt.CanBeEmpty()) entry->AddSuccessor(exit);
    // Walks back from the end over items with nothing required after them: for ab? both b and a
    // link to the exit, and the walk stops at a.
    for (size_t i = n; i-- > 0;) {
      Link(built[i].out, exit);
      if (!can_skip[i]) break;
    }
  }
}

// --- stepping -----------------------------------------------------------------

void TcxRegExprAutomat::Successors(const TcxRegExprStates& set, char* c, bool case_insensitive,
                                   TcxRegExprStates& out) {
  out.clear();
  // A state counts as visited when its mark equals the current generation, which saves clearing
  // the marks on each call. When the counter wraps to 0 the marks are cleared and it restarts at
  // 1, as 0 is the mark of an unvisited state.
  if (++generation_ == 0) {
    for (auto& s : states_) s->mark_ = 0;
    generation_ = 1;
  }
  for (TcxRegExprState* s : set) {
    const auto& succ = s->Successors();
    // Pushed in reverse so that states pop in link order. The order matters because an accepting
    // state may rewrite the character, and later states are tested with the new one.
    for (auto it = succ.rbegin(); it != succ.rend(); ++it) walk_.push_back(*it);
    while (!walk_.empty()) {
      TcxRegExprState* u = walk_.back();
      walk_.pop_back();
      // Also ends the walk around loops of block states, such as those of (a*)*.
      if (u->mark_ == generation_) continue;
      u->mark_ = generation_;
      if (u->IsSimple()) {
        if (c == nullptr || static_cast<TcxRegExprSimpleState*>(u)->Accepts(*c, case_insensitive)) out.push_back(u);
      } else {
        const auto& next = u->Successors();
        for (auto it = next.rbegin(); it != next.rend(); ++it) walk_.push_back(*it);
      }
    }
  }
}

bool TcxRegExprAutomat::Next(char& c, bool case_insensitive) {
  TcxRegExprStates next;
  Successors(current_, &c, case_insensitive, next);
  if (next.empty()) return false;
  history_.push_back(std::move(current_));
  current_ = std::move(next);
  return true;
}

bool TcxRegExprAutomat::Prev() {
  if (history_.empty()) return false;
  current_ = std::move(history_.back());
  history_.pop_back();
  return true;
}

void TcxRegExprAutomat::Reset() {
  history_.clear();
  current_.assign(1, start_);
}

bool TcxRegExprAutomat::AnyFinal(const TcxRegExprStates& set) {
  return std::any_of(set.begin(), set.end(), [](const TcxRegExprState* s) { return s->Final; });
}

bool TcxRegExprAutomat::IsFinal() const { return AnyFinal(current_); }
bool TcxRegExprAutomat::IsStart() const { return current_.size() == 1 && current_[0] == start_; }

// True when every state in the set demands the same single character. The value in c is meaningful
// only then, as it may be written before a mismatch is found.
bool TcxRegExprAutomat::Forces(const TcxRegExprStates& set, char& c) const {
  if (set.empty()) return false;
  bool first = true;
  for (const TcxRegExprState* s : set) {
    if (!s->IsSimple()) return false;
    const auto* symbol = static_cast<const TcxRegExprSimpleState*>(s)->Symbol();
    char fixed;
    if (symbol == nullptr || !symbol->FixedChar(fixed)) return false;
    if (first) {
      c = fixed;
      first = false;
    } else if (fixed != c) {
      return false;
    }
  }
  return true;
}

// For ab(c|d) from the start this inserts a and b, then stops because c and d differ. A text that
// is already final is not extended.
void TcxRegExprAutomat::Complete(const std::function<void(char)>& insert) {
  if (IsFinal()) return;
  TcxRegExprStates candidates;
  Successors(current_, nullptr, false, candidates);
  char c;
  for (int run = 0; run < kMaxCompletionRun && Forces(candidates, c); ++run) {
    if (insert) insert(c);
    history_.push_back(std::move(current_));
    current_ = std::move(candidates);
    if (IsFinal()) return;
    Successors(current_, nullptr, false, candidates);
  }
}

// No record tells inserted characters from typed ones, so each step back asks whether completion
// would have inserted that character. For ab(c|d)ef with c typed, f and e are removed; c stays,
// since c or d was possible there, and is left to Prev.
void TcxRegExprAutomat::UndoCompletion(const std::function<void(char)>& remove) {
  char c;
  TcxRegExprStates candidates;
  while (Forces(current_, c) && !history_.empty()) {
    TcxRegExprStates previous = std::move(history_.back());
    history_.pop_back();
    Successors(previous, nullptr, false, candidates);
    char forced;
    // Completion stops at a final set, so a character that follows one was typed. The popped set
    // goes back to keep the history in step with the current set.
    if (!Forces(candidates, forced) || AnyFinal(previous)) {
      history_.push_back(std::move(previous));
      return;
    }
    if (remove) remove(c);
    current_ = std::move(previous);
  }
}

// --- TcxRegExpr -------------------------------------------------------------------

TcxRegExpr::TcxRegExpr() = default;
TcxRegExpr::~TcxRegExpr() = default;

void TcxRegExpr::Clear() {
  source_.clear();
  errors_.Clear();
  lexems_.clear();
  tree_.reset();
  automat_.reset();
  compiled_ = false;
}

// The old pattern is dropped first, so a failed compile leaves the object uncompiled with its
// errors still readable.
void TcxRegExpr::Compile(pc::TStream* source) {
  Clear();
  if (source == nullptr) {
    errors_.Add(0, 0, uc::cxGetResourceString(&uc::scxRegExprNotAssignedSourceStream));
    throw EcxRegExprError(errors_);
  }
  const int64_t size = source->Size();
  source_.resize(static_cast<size_t>(size > 0 ? size : 0));
  source->SetPosition(0);
  if (!source_.empty()) source->ReadBuffer(source_.data(), static_cast<int64_t>(source_.size()));
  // The explicit length 6 keeps the NUL in the set of blanks, which matches the lexer's. An empty
  // source ends here too.
  if (source_.find_first_not_of(std::string(" \t\n\f\r\0", 6)) == std::string::npos) {
    errors_.Add(0, 0, uc::cxGetResourceString(&uc::scxRegExprEmptySourceStream));
    throw EcxRegExprError(errors_);
  }
  LexRegExpr(source_, lexems_, errors_);
  if (errors_.Count() > 0) throw EcxRegExprError(errors_);
  tree_ = ParseRegExpr(lexems_, errors_);
  if (errors_.Count() > 0) throw EcxRegExprError(errors_);
  automat_ = std::make_unique<TcxRegExprAutomat>(*tree_);
  // Set only once the automaton exists, because the stepping methods use it without a null check.
  // Completion may then call OnCompletionInsert before Compile returns.
  compiled_ = true;
  if (auto_complete_) Complete();
}

void TcxRegExpr::Compile(const std::string& pattern) {
  pc::TMemoryStream stream;
  if (!pattern.empty()) stream.WriteBuffer(pattern.data(), static_cast<int64_t>(pattern.size()));
  Compile(&stream);
}

std::string TcxRegExpr::Dump() const { return tree_ != nullptr ? tree_->Dump() : std::string(); }

void TcxRegExpr::CheckCompiled() const {
  if (!compiled_) throw EcxEditError(uc::cxGetResourceString(&uc::scxRegExprNotCompiled));
}

void TcxRegExpr::Complete() { automat_->Complete(OnCompletionInsert); }

// The insert callbacks run inside this call, so the caller hears of the forced characters before
// it learns that its own was accepted.
bool TcxRegExpr::Next(char& c) {
  CheckCompiled();
  if (!automat_->Next(c, case_insensitive_)) return false;
  if (auto_complete_ && !automat_->IsFinal()) Complete();
  return true;
}

// A refused character is dropped and the rest still tried: "a-b" against ab gives "ab".
std::string TcxRegExpr::Next(const std::string& text) {
  CheckCompiled();
  std::string accepted;
  for (char c : text) {
    if (automat_->Next(c, case_insensitive_)) accepted.push_back(c);
  }
  return accepted;
}

// Removes the completed characters, then the typed one before them. If completion inserted
// everything from the start, those characters are removed and the result is still false.
bool TcxRegExpr::Prev() {
  CheckCompiled();
  if (auto_complete_) automat_->UndoCompletion(OnCompletionRemove);
  return automat_->Prev();
}

void TcxRegExpr::Reset() {
  CheckCompiled();
  automat_->Reset();
}

bool TcxRegExpr::IsFinal() const {
  CheckCompiled();
  return automat_->IsFinal();
}

bool TcxRegExpr::IsStart() const {
  CheckCompiled();
  return automat_->IsStart();
}

void TcxRegExpr::SetAutoComplete(bool value) {
  auto_complete_ = value;
  if (value && compiled_) Complete();
}

}  // namespace ui::editors
