// Mask edit modes: everything of a masked editor that depends on the kind
// of mask. TcxMaskEditStandardMode works over a TcxStandardMask (one item
// per position, the text always template-shaped, typing overwrites);
// TcxMaskEditRegExprMode over a TcxRegExpr stepped as the user types;
// TcxMaskEditRegExprExMode adds automatic completion of forced characters.
//
// A key operation answers True when the key is to go on to the inner box,
// False when it is consumed (the mode has done the work, or refused it).
// Refusals beep only when the properties' BeepOnError is set.
//
// Regular-expression modes keep the inner text as two parts: the accepted
// part before the split point, which the automaton has consumed, and the
// rest after it. Invariant after every key operation: accepted + rest
// equals the inner text, and the split point is the caret (the selection's
// start; the completing mode walks it on to the selection's end). Before
// each key operation the parts are re-synchronised when the text or the
// caret changed behind the mode's back. In the completing mode the caret
// may stand between a typed character and the characters completion put in
// after it: the automaton then stands there too, short of those characters.
//
// GUI thread only. A mode does not own its host or its properties.
#pragma once

#include <memory>
#include <string>

#include "ui/editors/mask_edit_host.h"
#include "ui/editors/regexpr.h"
#include "ui/editors/standard_mask.h"

namespace ui::editors {

enum TcxEditMaskKind : uint8_t { emkStandard = 0, emkRegExpr = 1, emkRegExprEx = 2 };

// The editor's mask error: "Regular expression errors:" and one error
// text per line.
class EcxMaskEditError : public EcxEditError {
 public:
  using EcxEditError::EcxEditError;
};

// Whether a mask text holds a character other than a space, NUL, tab, line
// feed, form feed or carriage return (the editor is masked exactly then).
bool IsMaskTextUsable(const std::string& mask);

class TcxMaskEditCustomMode {
 public:
  // `editor` may be null (a mode that only fits display values).
  TcxMaskEditCustomMode(TcxMaskEditHost* editor, const TcxMaskEditModeProperties* properties);
  virtual ~TcxMaskEditCustomMode() = default;
  TcxMaskEditCustomMode(const TcxMaskEditCustomMode&) = delete;
  TcxMaskEditCustomMode& operator=(const TcxMaskEditCustomMode&) = delete;

  // --- operations, in slot order ---
  virtual TcxEditMaskKind MaskKind() const = 0;
  // After the text editor inserted the clipboard text.
  virtual void AfterPasteFromClipboard() {}
  // Raises EcxMaskEditError for an invalid mask and keeps the old one.
  virtual void SetEditMask(const std::string& mask) = 0;
  virtual std::string GetEmptyString() = 0;
  // The text fitted into the mask (the display text of a value).
  virtual std::string GetFormattedText(const std::string& text, bool match_literals = true) = 0;
  // Called by the editor's focus steps; nothing to do for these modes.
  virtual void UpdateHook() {}
  virtual bool IsCursorBegin() = 0;
  virtual bool IsCursorEnd() = 0;
  virtual bool IsFullValidText(const std::string& text) = 0;
  // Run on a left-button press or double-click in the editor.
  virtual void ClickHook() {}
  virtual void PrePasteFromClipboard() {}
  virtual bool PressBackSpace() = 0;
  virtual bool PressDelete() = 0;
  virtual bool PressEnd() = 0;
  virtual bool PressHome() = 0;
  virtual bool PressLeft() = 0;
  virtual bool PressRight() = 0;
  // `c` may be converted (case) before it goes on.
  virtual bool PressSymbol(char& c) = 0;
  // After the editor's text changed from outside (value set, undo).
  virtual void SetText(const std::string& text) = 0;
  // Shows the editor's current value through the mask.
  void SynchronizeEditValue();
  // When an empty-value update is pending, the editor's internal edit value
  // becomes the empty value.
  void UpdateEditValue();
  virtual std::string GetEditValue(const std::string& text) = 0;

  // --- state ---
  const std::string& EditMask() const { return edit_mask_; }
  bool IsMasked() const { return usable_; }
  // Whether Shift was held at the last key-down (the editor records it).
  bool Shift() const { return shift_; }
  void SetShift(bool value) { shift_ = value; }
  // The clipboard text's length while a paste is under way.
  int PendingPasteLength() const { return paste_length_; }
  void SetPendingPasteLength(int value) { paste_length_ = value; }
  TcxMaskEditHost* Editor() const { return editor_; }
  // The refusal: beeps when BeepOnError is set.
  void Refuse();

 protected:
  bool BeepOnError() const { return properties_ != nullptr && properties_->BeepOnError(); }
  bool IgnoreMaskBlank() const { return properties_ != nullptr && properties_->IgnoreMaskBlank(); }
  bool CaseInsensitive() const { return properties_ != nullptr && properties_->CaseInsensitive(); }
  void MarkEmptyValuePending() { ++pending_updates_; }

  TcxMaskEditHost* editor_;
  const TcxMaskEditModeProperties* properties_;
  std::string edit_mask_;
  bool usable_ = false;
  bool shift_ = false;
  int paste_length_ = 0;
  int pending_updates_ = 0;
};

class TcxMaskEditStandardMode : public TcxMaskEditCustomMode {
 public:
  using TcxMaskEditCustomMode::TcxMaskEditCustomMode;

  TcxEditMaskKind MaskKind() const override { return emkStandard; }
  void AfterPasteFromClipboard() override;
  void SetEditMask(const std::string& mask) override;
  std::string GetEmptyString() override;
  std::string GetFormattedText(const std::string& text, bool match_literals = true) override;
  bool IsCursorBegin() override;
  bool IsCursorEnd() override;
  bool IsFullValidText(const std::string& text) override;
  void ClickHook() override;
  void PrePasteFromClipboard() override;
  bool PressBackSpace() override;
  bool PressDelete() override;
  bool PressEnd() override;
  bool PressHome() override;
  bool PressLeft() override;
  bool PressRight() override;
  bool PressSymbol(char& c) override;
  void SetText(const std::string& text) override;
  std::string GetEditValue(const std::string& text) override;
  char BlankChar() const { return mask_.BlankChar(); }

  const TcxStandardMask& Mask() const { return mask_; }

 private:
  bool IsLiteral(int pos) const;
  // One character per item, every literal in its place.
  bool HasMaskShape(const std::string& text) const;
  // Blanks the many positions of [from, to) in the inner text.
  void BlankRange(int from, int to);
  bool PressSymbolAt(char& c, bool retyped);

  TcxStandardMask mask_;
  int paste_position_ = 0;
};

class TcxMaskEditRegExprMode : public TcxMaskEditCustomMode {
 public:
  TcxMaskEditRegExprMode(TcxMaskEditHost* editor, const TcxMaskEditModeProperties* properties);

  TcxEditMaskKind MaskKind() const override { return emkRegExpr; }
  void AfterPasteFromClipboard() override;
  void SetEditMask(const std::string& mask) override;
  std::string GetEmptyString() override;
  std::string GetFormattedText(const std::string& text, bool match_literals = true) override;
  bool IsCursorBegin() override;
  bool IsCursorEnd() override;
  bool IsFullValidText(const std::string& text) override;
  bool PressBackSpace() override;
  bool PressDelete() override;
  bool PressEnd() override;
  bool PressHome() override;
  bool PressLeft() override;
  bool PressRight() override;
  bool PressSymbol(char& c) override;
  void SetText(const std::string& text) override;
  std::string GetEditValue(const std::string& text) override { return text; }

  // The two parts (for tests and the control's bookkeeping).
  const std::string& Accepted() const { return head_; }
  const std::string& Rest() const { return tail_; }
  // The case rule follows the properties' CaseInsensitive.
  void UpdateCaseRule();

 protected:
  // Makes the parts match the inner text and caret.
  virtual void Synchronize();
  // Rebuilds the parts of `text` with the split point walked to `split`.
  virtual void Replay(const std::string& text, int split);
  // Moves one step of the rest into the accepted part (fed to the
  // automaton); false when the automaton refused the character.
  virtual bool StepForward();
  // Steps the automaton back and moves the undone characters to the rest.
  virtual void StepBack();
  // Whether the automaton accepts the rest from here; leaves it as it was.
  virtual bool IsRestValid();
  // The inner text loses the rest; the caret stays at the split point.
  void CutRest();
  // Removes [s, s + len) from the parts; false when there is no selection.
  bool RemoveSelection(int s, int len);
  bool PressSelectionKey(bool backspace);

  TcxRegExpr expr_;
  std::string head_;  // accepted part
  std::string tail_;  // rest
  bool overwrite_ = false;
};

class TcxMaskEditRegExprExMode : public TcxMaskEditRegExprMode {
 public:
  TcxMaskEditRegExprExMode(TcxMaskEditHost* editor, const TcxMaskEditModeProperties* properties);

  TcxEditMaskKind MaskKind() const override { return emkRegExprEx; }
  std::string GetEmptyString() override;
  std::string GetFormattedText(const std::string& text, bool match_literals = true) override;
  bool PressBackSpace() override;
  bool PressDelete() override;
  bool PressSymbol(char& c) override;
  void SetText(const std::string& text) override;

 protected:
  void Synchronize() override;
  void Replay(const std::string& text, int split) override;
  bool StepForward() override;
  void StepBack() override;
  bool IsRestValid() override;

 private:
  // Resets the automaton and lets completion fill in a fixed prefix; the
  // prefix moves into the accepted part when the rest begins with it.
  void ResetToStart();
  // Runs completion from the current set; returns what it inserted.
  std::string Complete();
  // Steps one character with completion; `inserted` gets what completion
  // inserted after it.
  bool NextWithCompletion(char& c, std::string& inserted);
  // Steps back; `removed` gets the number of completed characters undone.
  bool PrevWithCompletion(int& removed);

  std::string inserted_;
  int removed_ = 0;
  int prefix_length_ = 0;  // what completion puts in from the start
};

// The mode class `kind` selects.
std::unique_ptr<TcxMaskEditCustomMode> CreateMaskEditMode(TcxEditMaskKind kind, TcxMaskEditHost* editor,
                                                          const TcxMaskEditModeProperties* properties);

}  // namespace ui::editors
