#include "ui/editors/mask_edit_modes.h"

#include <algorithm>

#include "platform/gui/messages.h"
#include "ui/core/editor_strings.h"

namespace ui::editors {

namespace uc = ui::core;
namespace pg = platform::gui;

namespace {
constexpr char kBackspace = 8;

int Len(const std::string& s) { return static_cast<int>(s.size()); }
}  // namespace

bool IsMaskTextUsable(const std::string& mask) {
  return mask.find_first_not_of(std::string(" \0\t\n\f\r", 6)) != std::string::npos;
}

// --- TcxMaskEditCustomMode ------------------------------------------------------

TcxMaskEditCustomMode::TcxMaskEditCustomMode(TcxMaskEditHost* editor, const TcxMaskEditModeProperties* properties)
    : editor_(editor), properties_(properties) {}

void TcxMaskEditCustomMode::Refuse() {
  if (editor_ != nullptr && BeepOnError()) editor_->Beep();
}

void TcxMaskEditCustomMode::SynchronizeEditValue() {
  if (editor_ == nullptr) return;
  editor_->SetDisplayValueText(GetFormattedText(editor_->DisplayValueText()));
}

void TcxMaskEditCustomMode::UpdateEditValue() {
  if (pending_updates_ == 0 || editor_ == nullptr) return;
  pending_updates_ = 0;
  editor_->SetInternalEditValue(GetEmptyString());
}

std::unique_ptr<TcxMaskEditCustomMode> CreateMaskEditMode(TcxEditMaskKind kind, TcxMaskEditHost* editor,
                                                          const TcxMaskEditModeProperties* properties) {
  switch (kind) {
    case emkRegExpr:
      return std::make_unique<TcxMaskEditRegExprMode>(editor, properties);
    case emkRegExprEx:
      return std::make_unique<TcxMaskEditRegExprExMode>(editor, properties);
    case emkStandard:
    default:
      return std::make_unique<TcxMaskEditStandardMode>(editor, properties);
  }
}

// --- TcxMaskEditStandardMode ------------------------------------------------------
//
// The inner text has one character per mask item: literals in place, a
// blank character where a many position is empty. Typing overwrites the
// position at the caret; the caret skips literals.

bool TcxMaskEditStandardMode::IsLiteral(int pos) const {
  return pos >= 0 && pos < mask_.Count() &&
         dynamic_cast<const TcxStandardMaskLiteralItem*>(&mask_.Items(pos)) != nullptr;
}

void TcxMaskEditStandardMode::SetEditMask(const std::string& mask) {
  edit_mask_ = mask;
  usable_ = IsMaskTextUsable(mask);
  mask_.Compile(usable_ ? mask : std::string());
  MarkEmptyValuePending();
}

std::string TcxMaskEditStandardMode::GetEmptyString() { return usable_ ? mask_.EmptyValue() : std::string(); }

std::string TcxMaskEditStandardMode::GetFormattedText(const std::string& text, bool match_literals) {
  if (!usable_) return text;
  std::string result = text;
  mask_.Format(result, match_literals);
  return result;
}

std::string TcxMaskEditStandardMode::GetEditValue(const std::string& text) {
  return usable_ ? mask_.EditValue(text) : text;
}

bool TcxMaskEditStandardMode::IsFullValidText(const std::string& text) {
  if (!usable_ || mask_.IsFullValid(text)) return true;
  if (!IgnoreMaskBlank()) return false;
  // An untouched editor shows nothing, the empty value or the blank template.
  return text.empty() || text == GetEmptyString() || text == mask_.DisplayTemplate();
}

bool TcxMaskEditStandardMode::IsCursorBegin() {
  int first = 0;
  while (first < mask_.Count() && IsLiteral(first)) ++first;
  const int caret = editor_->SelStart();
  if (caret > first) return false;
  return editor_->SelLength() <= 1 || editor_->CaretPos() == editor_->SelStart();
}

bool TcxMaskEditStandardMode::IsCursorEnd() { return editor_->SelStart() >= Len(editor_->InnerText()); }

void TcxMaskEditStandardMode::ClickHook() {
  if (editor_ == nullptr || !editor_->Focused() || editor_->SelLength() != 0) return;
  const int caret = editor_->SelStart();
  if (caret >= Len(editor_->InnerText())) return;
  editor_->SetSelStart(caret);
  editor_->SetSelLength(1);
}

void TcxMaskEditStandardMode::SetText(const std::string&) { ClickHook(); }

void TcxMaskEditStandardMode::PrePasteFromClipboard() {
  paste_position_ = editor_->SelStart();
  const int room = std::max(0, Len(editor_->InnerText()) - paste_position_);
  editor_->SetSelStart(paste_position_);
  editor_->SetSelLength(std::min(std::max(paste_length_, 0), room));
}

bool TcxMaskEditStandardMode::HasMaskShape(const std::string& text) const {
  if (Len(text) != mask_.Count()) return false;
  for (int pos = 0; pos < mask_.Count(); ++pos) {
    char c = text[static_cast<size_t>(pos)];
    if (IsLiteral(pos) && !mask_.Items(pos).Check(c)) return false;
  }
  return true;
}

void TcxMaskEditStandardMode::AfterPasteFromClipboard() {
  // A paste that ran over literals or past the end leaves a text that no
  // key can mend (keys never move or remove characters): it is fitted into
  // the mask again, literals matched.
  if (usable_ && !HasMaskShape(editor_->InnerText())) {
    editor_->SetInnerText(GetFormattedText(editor_->InnerText()));
  }
  const int length = Len(editor_->InnerText());
  int caret = std::min(paste_position_ + std::max(paste_length_, 0), length - 1);
  caret = std::max(caret, 0);
  editor_->SetSelStart(caret);
  if (IsLiteral(caret)) {
    shift_ = false;
    PressRight();
  }
}

bool TcxMaskEditStandardMode::PressHome() {
  if (shift_) return true;
  editor_->SetSelStart(0);
  if (IsLiteral(0)) {
    int pos = 0;
    const int length = Len(editor_->InnerText());
    while (pos < length && IsLiteral(pos)) ++pos;
    editor_->SetSelStart(pos);
  }
  return false;
}

bool TcxMaskEditStandardMode::PressEnd() {
  if (shift_) return true;
  editor_->SetSelStart(Len(editor_->InnerText()));
  return false;
}

void TcxMaskEditStandardMode::BlankRange(int from, int to) {
  std::string text = editor_->InnerText();
  to = std::min({to, Len(text), mask_.Count()});
  bool changed = false;
  for (int pos = std::max(from, 0); pos < to; ++pos) {
    if (IsLiteral(pos)) continue;
    text[static_cast<size_t>(pos)] = mask_.BlankChar();
    changed = true;
  }
  if (changed) editor_->SetInnerText(text);
}

bool TcxMaskEditStandardMode::PressDelete() {
  const int start = editor_->SelStart();
  const int count = editor_->SelLength();
  BlankRange(start, start + std::max(count, 1));
  editor_->SetSelStart(start);
  return false;
}

bool TcxMaskEditStandardMode::PressBackSpace() {
  if (editor_->SelLength() < 2) {
    // The caret moves to the editable position before it; with none (at
    // the start, or only literals before the caret) nothing changes.
    int pos = std::min(editor_->SelStart(), mask_.Count()) - 1;
    while (pos >= 0 && IsLiteral(pos)) --pos;
    if (pos < 0) {
      Refuse();
      return false;
    }
    editor_->SetSelStart(pos);
  }
  return PressDelete();
}

bool TcxMaskEditStandardMode::PressLeft() {
  const int start = editor_->SelStart();
  const int count = editor_->SelLength();
  if (shift_) {
    if (count == 1) {
      editor_->SetSelStart(start + 1);
      editor_->SendKeyDown(pg::VK_LEFT, 0);
      editor_->SendKeyDown(pg::VK_LEFT, 0);
    }
    return true;
  }
  if (count <= 1) {
    int literals = 0;
    while (IsLiteral(start - 1 - literals)) ++literals;
    const int pos = start - 1 - literals;
    if (pos >= 0) editor_->SetSelStart(pos);
    return false;
  }
  const int length = Len(editor_->InnerText());
  const bool reaches_end = start + count >= length;
  const int last = reaches_end ? length - 1 : start + count;
  int pos = start;
  while (pos <= last && IsLiteral(pos)) ++pos;
  if (pos > last) pos = reaches_end ? last + 1 : start;
  editor_->SetSelStart(pos);
  return false;
}

bool TcxMaskEditStandardMode::PressRight() {
  const int start = editor_->SelStart();
  const int count = editor_->SelLength();
  const int length = Len(editor_->InnerText());
  if (shift_) {
    if (count == 1 && editor_->CaretPos() == start) editor_->SetSelStart(start);
    return true;
  }
  if (count <= 1) {
    int literals = 0;
    while (IsLiteral(start + 1 + literals)) ++literals;
    const int pos = start + 1 + literals;
    if (pos <= length) editor_->SetSelStart(pos);
    return false;
  }
  if (start + count >= length) {
    editor_->SetSelStart(length);
    return false;
  }
  const int last = start + count - 1;
  int pos = last;
  while (pos >= start && IsLiteral(pos)) --pos;
  editor_->SetSelStart(pos < start ? last : pos);
  return false;
}

bool TcxMaskEditStandardMode::PressSymbol(char& c) { return PressSymbolAt(c, false); }

bool TcxMaskEditStandardMode::PressSymbolAt(char& c, bool retyped) {
  const std::string text = editor_->InnerText();
  const int caret = editor_->SelStart();
  const int length = std::min(Len(text), mask_.Count());
  if (caret >= length) return false;  // at the end the character is dropped
  if (IsLiteral(caret)) {
    if (editor_->SelLength() > 1) PressDelete();
    int pos = caret;
    while (pos < length && IsLiteral(pos)) ++pos;
    if (pos == caret || retyped) return false;
    editor_->SetSelStart(pos);
    if (pos >= length) return false;
    return PressSymbolAt(c, true);
  }
  char converted = c;
  if (!mask_.Items(caret).Check(converted) || !editor_->IsCharValidForPos(converted, caret)) {
    Refuse();
    return false;
  }
  c = converted;
  if (editor_->SelLength() > 1) PressDelete();
  std::string changed = editor_->InnerText();
  if (caret < Len(changed)) changed[static_cast<size_t>(caret)] = c;
  editor_->SetInnerText(changed);
  int pos = caret + 1;
  while (pos < length && IsLiteral(pos)) ++pos;
  editor_->SetSelStart(pos);
  return false;
}

// --- TcxMaskEditRegExprMode ------------------------------------------------------

TcxMaskEditRegExprMode::TcxMaskEditRegExprMode(TcxMaskEditHost* editor,
                                               const TcxMaskEditModeProperties* properties)
    : TcxMaskEditCustomMode(editor, properties) {
  UpdateCaseRule();
}

void TcxMaskEditRegExprMode::UpdateCaseRule() { expr_.SetCaseInsensitive(CaseInsensitive()); }

void TcxMaskEditRegExprMode::SetEditMask(const std::string& mask) {
  if (IsMaskTextUsable(mask)) {
    // Compile into a fresh object first: a failure keeps the old mask.
    TcxRegExpr probe;
    try {
      probe.Compile(mask);
    } catch (const EcxRegExprError& e) {
      std::string message = uc::cxGetResourceString(&uc::scxMaskEditRegExprError);
      for (int i = 0; i < e.Errors().Count(); ++i) message += "\r\n" + e.Errors().Items(i).Text();
      throw EcxMaskEditError(message);
    }
    expr_.Compile(mask);
    usable_ = true;
  } else {
    usable_ = false;
  }
  edit_mask_ = mask;
  head_.clear();
  tail_.clear();
  MarkEmptyValuePending();
}

std::string TcxMaskEditRegExprMode::GetEmptyString() { return std::string(); }

std::string TcxMaskEditRegExprMode::GetFormattedText(const std::string& text, bool) {
  if (!usable_) return text;
  UpdateCaseRule();
  expr_.Reset();
  std::string result = expr_.Next(text);
  // The parts no longer describe the automaton: the next key op rebuilds them.
  head_.clear();
  tail_.clear();
  return result;
}

bool TcxMaskEditRegExprMode::IsFullValidText(const std::string& text) {
  if (!usable_) return true;
  TcxRegExpr fresh;
  fresh.SetCaseInsensitive(CaseInsensitive());
  fresh.Compile(edit_mask_);
  for (char c : text) {
    if (!fresh.Next(c)) return false;
  }
  return IgnoreMaskBlank() || fresh.IsFinal();
}

void TcxMaskEditRegExprMode::SetText(const std::string& text) {
  if (editor_ != nullptr) editor_->SetSelStart(Len(text));
  if (!usable_) return;
  expr_.Reset();
  std::string fed = text;
  expr_.Next(fed);
  head_ = text;
  tail_.clear();
}

void TcxMaskEditRegExprMode::AfterPasteFromClipboard() {
  if (!usable_) return;
  const std::string text = editor_->InnerText();
  const int split = paste_length_ > 0 ? std::min(editor_->SelStart(), Len(text)) : 0;
  Replay(text, split);
}

void TcxMaskEditRegExprMode::Replay(const std::string& text, int split) {
  expr_.Reset();
  head_.clear();
  tail_ = text;
  split = std::clamp(split, 0, Len(text));
  while (Len(head_) < split && !tail_.empty()) StepForward();
}

bool TcxMaskEditRegExprMode::StepForward() {
  char c = tail_.front();
  const bool accepted = expr_.Next(c);
  head_.push_back(tail_.front());
  tail_.erase(0, 1);
  return accepted;
}

void TcxMaskEditRegExprMode::StepBack() {
  if (head_.empty()) return;
  expr_.Prev();
  tail_.insert(tail_.begin(), head_.back());
  head_.pop_back();
}

void TcxMaskEditRegExprMode::Synchronize() {
  const std::string text = editor_->InnerText();
  if (text.size() == head_.size() + tail_.size() && text.compare(0, head_.size(), head_) == 0 &&
      text.compare(head_.size(), std::string::npos, tail_) == 0 && editor_->SelStart() == Len(head_)) {
    return;
  }
  Replay(text, editor_->SelStart());
}

bool TcxMaskEditRegExprMode::IsRestValid() {
  int fed = 0;
  bool valid = true;
  for (char c : tail_) {
    if (!expr_.Next(c)) {
      valid = false;
      break;
    }
    ++fed;
  }
  while (fed-- > 0) expr_.Prev();
  return valid;
}

void TcxMaskEditRegExprMode::CutRest() {
  tail_.clear();
  editor_->SetInnerText(head_);
  editor_->SetSelStart(Len(head_));
}

bool TcxMaskEditRegExprMode::RemoveSelection(int s, int len) {
  if (len <= 0) return false;
  const std::string text = head_ + tail_;
  s = std::clamp(s, 0, Len(text));
  len = std::min(len, Len(text) - s);
  Replay(text.substr(0, static_cast<size_t>(s)) + text.substr(static_cast<size_t>(s + len)), s);
  return true;
}

bool TcxMaskEditRegExprMode::PressSelectionKey(bool backspace) {
  RemoveSelection(editor_->SelStart(), editor_->SelLength());
  if (IsRestValid()) return true;
  if (backspace) {
    editor_->SendChar(kBackspace);
  } else {
    editor_->SendKeyDown(pg::VK_DELETE, 0);
  }
  CutRest();
  Refuse();
  return false;
}

bool TcxMaskEditRegExprMode::IsCursorBegin() {
  if (!usable_) return editor_->SelStart() == 0;
  Synchronize();
  return head_.empty();
}

bool TcxMaskEditRegExprMode::IsCursorEnd() {
  if (!usable_) return editor_->SelStart() >= Len(editor_->InnerText());
  Synchronize();
  return tail_.empty();
}

bool TcxMaskEditRegExprMode::PressEnd() {
  Synchronize();
  while (!tail_.empty()) StepForward();
  return true;
}

bool TcxMaskEditRegExprMode::PressHome() {
  Synchronize();
  Replay(head_ + tail_, 0);
  return true;
}

bool TcxMaskEditRegExprMode::PressLeft() {
  Synchronize();
  StepBack();
  return true;
}

bool TcxMaskEditRegExprMode::PressRight() {
  Synchronize();
  if (!tail_.empty()) StepForward();
  return true;
}

bool TcxMaskEditRegExprMode::PressBackSpace() {
  Synchronize();
  if (editor_->SelLength() > 0) return PressSelectionKey(true);
  if (head_.empty()) return true;
  expr_.Prev();
  if (!IsRestValid()) CutRest();
  head_.pop_back();
  return true;
}

bool TcxMaskEditRegExprMode::PressDelete() {
  Synchronize();
  if (editor_->SelLength() > 0) return PressSelectionKey(false);
  if (tail_.empty()) return true;
  tail_.erase(0, 1);
  if (IsRestValid()) return true;
  // What followed the deleted character no longer fits: the rest is cut
  // and the caret moves back by one.
  CutRest();
  StepBack();
  editor_->SetSelStart(Len(head_));
  return false;
}

bool TcxMaskEditRegExprMode::PressSymbol(char& c) {
  Synchronize();
  const std::string saved = head_ + tail_;
  const int saved_split = Len(head_);
  const bool removed = RemoveSelection(editor_->SelStart(), editor_->SelLength());
  char typed = c;
  if (!expr_.Next(typed)) {
    if (removed) Replay(saved, saved_split);
    Refuse();
    return false;
  }
  c = typed;
  head_.push_back(typed);
  if (IsRestValid()) return true;
  // The rest does not follow the typed character: it is cut, and the
  // character goes in at the end.
  tail_.clear();
  const std::string before = head_.substr(0, head_.size() - 1);
  editor_->SetInnerText(before);
  editor_->SetSelStart(Len(before));
  if (!removed) return true;
  editor_->SendKeyDown(pg::VK_DELETE, 0);
  editor_->SendChar(typed);
  return false;
}

// --- TcxMaskEditRegExprExMode ----------------------------------------------------

TcxMaskEditRegExprExMode::TcxMaskEditRegExprExMode(TcxMaskEditHost* editor,
                                                   const TcxMaskEditModeProperties* properties)
    : TcxMaskEditRegExprMode(editor, properties) {
  expr_.OnCompletionInsert = [this](char c) { inserted_.push_back(c); };
  expr_.OnCompletionRemove = [this](char) { ++removed_; };
}

// Completion is driven by the mode: the expression's own switch stays off,
// so a single step back (Prev) never undoes completed characters, and
// switching it on for a moment completes from the current set.
std::string TcxMaskEditRegExprExMode::Complete() {
  inserted_.clear();
  expr_.SetAutoComplete(true);
  expr_.SetAutoComplete(false);
  std::string inserted;
  inserted.swap(inserted_);
  return inserted;
}

bool TcxMaskEditRegExprExMode::NextWithCompletion(char& c, std::string& inserted) {
  inserted.clear();
  if (!expr_.Next(c)) return false;
  inserted = Complete();
  return true;
}

bool TcxMaskEditRegExprExMode::PrevWithCompletion(int& removed) {
  // A set that completion would leave is completed first, so that undoing
  // walks back over exactly what was completed before the last character.
  const int completed = Len(Complete());
  removed_ = 0;
  expr_.SetAutoComplete(true);
  inserted_.clear();
  const bool stepped = expr_.Prev();
  expr_.SetAutoComplete(false);
  removed = std::max(0, removed_ - completed);
  removed_ = 0;
  return stepped;
}

void TcxMaskEditRegExprExMode::ResetToStart() {
  expr_.Reset();
  const std::string prefix = Complete();
  const std::string text = head_ + tail_;
  head_.clear();
  tail_ = text;
  if (!prefix.empty() && tail_.compare(0, prefix.size(), prefix) == 0) {
    head_ = prefix;
    tail_.erase(0, prefix.size());
    prefix_length_ = Len(prefix);
  } else {
    // The text does not show the prefix: the automaton stays at the start.
    expr_.Reset();
    prefix_length_ = 0;
  }
}

std::string TcxMaskEditRegExprExMode::GetEmptyString() {
  if (!usable_) return std::string();
  head_.clear();
  tail_.clear();
  expr_.Reset();
  return Complete();
}

std::string TcxMaskEditRegExprExMode::GetFormattedText(const std::string& text, bool) {
  if (!usable_) return text;
  UpdateCaseRule();
  head_.clear();
  tail_.clear();
  expr_.Reset();
  std::string result = Complete();
  for (char c : text) {
    std::string inserted;
    char typed = c;
    if (NextWithCompletion(typed, inserted)) {
      result.push_back(typed);
      result += inserted;
    }
  }
  return result;
}

void TcxMaskEditRegExprExMode::SetText(const std::string& text) {
  if (editor_ != nullptr) editor_->SetSelStart(Len(text));
  if (!usable_) return;
  // Walked with completion, so that a fixed prefix the text begins with
  // counts as completed and Backspace stops in front of it.
  Replay(text, Len(text));
}

void TcxMaskEditRegExprExMode::Replay(const std::string& text, int split) {
  head_.clear();
  tail_ = text;
  ResetToStart();
  split = std::clamp(split, 0, Len(text));
  while (Len(head_) < split && !tail_.empty()) StepForward();
}

bool TcxMaskEditRegExprExMode::StepForward() {
  char c = tail_.front();
  std::string inserted;
  const bool accepted = NextWithCompletion(c, inserted);
  // The characters completion inserted after it travel with it; those the
  // text does not hold are stepped back over, so that the automaton has
  // consumed exactly the accepted part.
  size_t take = 1;
  while (take <= inserted.size() && take < tail_.size() && tail_[take] == inserted[take - 1]) ++take;
  for (size_t unused = inserted.size() - (take - 1); unused > 0; --unused) expr_.Prev();
  head_.append(tail_, 0, take);
  tail_.erase(0, take);
  return accepted;
}

void TcxMaskEditRegExprExMode::StepBack() {
  if (Len(head_) <= prefix_length_) return;
  int removed;
  if (!PrevWithCompletion(removed) || expr_.IsStart()) {
    // Back at the start: the fixed prefix is put in again.
    Replay(head_ + tail_, 0);
    return;
  }
  const size_t back = std::min(head_.size(), static_cast<size_t>(1 + removed));
  tail_.insert(0, head_.substr(head_.size() - back));
  head_.erase(head_.size() - back);
}

bool TcxMaskEditRegExprExMode::IsRestValid() {
  // Completion stays on: the characters it puts in must be the ones that
  // follow in the rest. Every set pushed is popped again one by one.
  int pushed = 0;
  bool valid = true;
  size_t i = 0;
  while (i < tail_.size()) {
    char c = tail_[i];
    std::string inserted;
    if (!NextWithCompletion(c, inserted)) {
      valid = false;
      break;
    }
    pushed += 1 + Len(inserted);
    ++i;
    size_t k = 0;
    while (k < inserted.size() && i < tail_.size() && tail_[i] == inserted[k]) {
      ++i;
      ++k;
    }
    if (k < inserted.size() && i < tail_.size()) {
      valid = false;
      break;
    }
  }
  while (pushed-- > 0) expr_.Prev();
  return valid;
}

void TcxMaskEditRegExprExMode::Synchronize() {
  if (editor_ == nullptr || !editor_->CanProcessKeys() || !editor_->Focused()) return;
  const std::string text = editor_->InnerText();
  const bool parts_match = text.size() == head_.size() + tail_.size() &&
                           text.compare(0, head_.size(), head_) == 0 &&
                           text.compare(head_.size(), std::string::npos, tail_) == 0;
  if (!parts_match) {
    // The text changed behind the mode's back: walk again from the start.
    head_.clear();
    tail_ = text;
    ResetToStart();
  }
  int caret = editor_->SelStart();
  // The selection's end is read before the caret moves: putting the caret
  // at the split point drops the selection.
  const int count = editor_->SelLength();
  const int sel_end = caret + count;
  // Backwards: step back until the accepted part ends at or before the
  // caret (a step takes a typed character with its completed ones).
  while (Len(head_) > caret) {
    const int before = Len(head_);
    StepBack();
    if (Len(head_) == before) break;  // the fixed prefix stays
  }
  // Forwards: feed the rest until the accepted part reaches the caret. A
  // step that carries completed characters past the caret gives those back
  // one history set each, so the caret may stay between a typed character
  // and what completion put in after it (Right then walks across them).
  while (Len(head_) < caret && !tail_.empty()) {
    StepForward();
    while (Len(head_) > caret) {
      expr_.Prev();
      tail_.insert(tail_.begin(), head_.back());
      head_.pop_back();
    }
  }
  if (Len(head_) != caret) {
    caret = Len(head_);
    editor_->SetSelStart(caret);
  }
  // A selection: it now starts at the split point, which moves on to the
  // selection's end.
  if (count > 0) {
    const int start = caret;
    do {
      if (tail_.empty()) break;
      StepForward();
    } while (Len(head_) < sel_end);
    editor_->SetSelStart(start);
    editor_->SetSelLength(Len(head_) - start);
  }
}

bool TcxMaskEditRegExprExMode::PressSymbol(char& c) {
  Synchronize();
  const std::string saved = head_ + tail_;
  const int saved_split = Len(head_);
  const bool removed = RemoveSelection(editor_->SelStart(), editor_->SelLength());
  // Characters that completion forces here but the text does not show yet
  // go in before the typed one (a separator after a rest was cut).
  std::string pending = tail_.empty() ? Complete() : std::string();
  char typed = c;
  std::string inserted;
  bool accepted = NextWithCompletion(typed, inserted);
  if (!accepted && !pending.empty()) {
    for (size_t i = 0; i < pending.size(); ++i) expr_.Prev();
    pending.clear();
    typed = c;
    accepted = NextWithCompletion(typed, inserted);
  }
  if (!accepted) {
    for (size_t i = 0; i < pending.size(); ++i) expr_.Prev();
    if (removed) Replay(saved, saved_split);
    Refuse();
    return false;
  }
  const std::string before = head_;
  head_ += pending;
  head_.push_back(typed);
  head_ += inserted;
  if (!IsRestValid()) {
    tail_.clear();
    editor_->SetInnerText(before);
    editor_->SetSelStart(Len(before));
  } else if (removed) {
    editor_->SendKeyDown(pg::VK_DELETE, 0);
  }
  // Every character goes in through the inner box; the pressed key is done.
  for (char i : pending) editor_->SendChar(i);
  editor_->SendChar(typed);
  for (char i : inserted) editor_->SendChar(i);
  return false;
}

bool TcxMaskEditRegExprExMode::PressBackSpace() {
  Synchronize();
  if (editor_->SelLength() > 0) return PressSelectionKey(true);
  if (Len(head_) <= prefix_length_) {
    // Only the fixed prefix that completion put in stands before the caret.
    if (!head_.empty()) Refuse();
    return head_.empty();
  }
  const std::string before = head_;
  int removed;
  if (!PrevWithCompletion(removed)) {
    // Undoing emptied the history: only what completion put in from the
    // start stands before the caret (a prefix typed into an empty text).
    Replay(head_ + tail_, Len(head_));
    Refuse();
    return false;
  }
  const int count = std::min(Len(head_), 1 + removed);
  head_.resize(head_.size() - static_cast<size_t>(count));
  const bool rest_valid = IsRestValid();
  if (!rest_valid) {
    tail_.clear();
    editor_->SetInnerText(before);
    editor_->SetSelStart(Len(before));
  }
  for (int i = 0; i < count; ++i) editor_->SendChar(kBackspace);
  return false;
}

bool TcxMaskEditRegExprExMode::PressDelete() {
  Synchronize();
  if (editor_->SelLength() > 0) return PressSelectionKey(false);
  if (tail_.empty()) return true;
  // The first character of the rest goes with the characters completion
  // put in after it.
  char c = tail_.front();
  std::string inserted;
  size_t take = 1;
  if (NextWithCompletion(c, inserted)) {
    while (take <= inserted.size() && take < tail_.size() && tail_[take] == inserted[take - 1]) ++take;
    for (size_t pushed = 1 + inserted.size(); pushed > 0; --pushed) expr_.Prev();
  }
  for (size_t i = 0; i < take; ++i) editor_->SendKeyDown(pg::VK_DELETE, 0);
  tail_.erase(0, take);
  if (!IsRestValid()) CutRest();
  return false;
}

}  // namespace ui::editors
