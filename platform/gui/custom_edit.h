// The classic single-line edit control (`TCustomEdit`), shown by a
// frameless QLineEdit through the control adapter.
//
// Model: the control owns the text (Windows-1252 bytes; a position is a byte
// index, which is also the QLineEdit's character index, since every byte is
// one BMP character), the selection (an anchor and a caret; the selection is
// [min, max) of the two), the undo state and the flags. The QLineEdit only
// shows them: after every change the control pushes its text (or, in
// password echo, one password character per byte) and its selection into
// the widget; nothing the widget does on its own changes the model. Without
// a window the model works all the same (Perform), so values survive a
// re-created window.
//
// Input: keys and characters go through the control's handlers first
// (KeyDown, KeyPress, which may change or consume them: 0 ends them), then
// through DefWndProc, the control's default window procedure, which edits
// the model as the classic control does:
//   Left/Up, Right/Down   one character; Ctrl: a word (a run of non-blanks
//                         with its following blanks); Shift extends the
//                         selection; without Shift a selection collapses to
//                         the edge in the key's direction
//   Home, End             to the start or end; Shift extends
//   Delete                the selection or the character after the caret;
//                         Shift+Delete cuts
//   Shift+Insert          pastes; Ctrl+Insert copies
//   characters            Backspace (8) deletes the selection or the
//                         character before the caret; Ctrl+A (1) selects
//                         all; Ctrl+C (3), Ctrl+V (22), Ctrl+X (24) and
//                         Ctrl+Z (26) copy, paste, cut and undo; other
//                         controls (Tab, Enter, Escape, ...) beep; 127 is
//                         ignored; any other character replaces the
//                         selection, case-mapped by CharCase, refused with a
//                         beep when read-only or over the limit
// Where QLineEdit's own editing keys differ, they are not used: QLineEdit
// has many undo levels and redo (Ctrl+Y, Ctrl+Shift+Z) where the classic
// control has one level that undo toggles; deletes words with
// Ctrl+Backspace and Ctrl+Delete and cuts to the end with Ctrl+K, which the
// classic control does not; uses Unicode word boundaries for Ctrl+arrows;
// keeps the selection on Left/Right on some styles; deselects on focus out;
// selects all when focused by Tab (here AutoSelect decides); pastes and drops
// Unicode text, which the control would have to turn into "?". Its input
// method commits arrive as characters (WM_CHAR, one per byte).
//
// Mouse: a left press focuses the control and puts the caret at the point
// (Shift extends); moving with the button down extends the selection; a
// double click selects the word (or the run of blanks) under the point. The
// control's mouse handlers run after that.
//
// Change notification: Change (and OnChange) after every change of the
// text: typing, deleting, cutting, pasting, undo, EM_REPLACESEL, and
// WM_SETTEXT even with the same text. A key that changes nothing fires
// nothing. Modified: set by every change but WM_SETTEXT, which clears it
// and the undo state.
//
// Text limit: 0 none. The limit refuses typed characters (beep) and cuts
// pasted and replaced text; WM_SETTEXT ignores it. Clipboard text pastes up
// to its first line break. In password echo nothing is copied or cut, and
// input methods are off.
//
// Font: the widget shows the text in the control's Font and its colour,
// taken when the window is made and again on every change of the Font
// (which sends WM_SETFONT, so descendants hear of it).
//
// GUI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/gui/edit_messages.h"
#include "platform/gui/win_control.h"

class QLineEdit;

namespace platform::gui {

enum TEditCharCase : uint8_t { ecNormal, ecUpperCase, ecLowerCase };
// The byte values of the class library's alignment: left, right, centre.
enum TEditAlignment : uint8_t { eaLeftJustify, eaRightJustify, eaCenter };

class TCustomEdit : public TWinControl {
  QVD_CLASS(TCustomEdit, TWinControl)

 public:
  explicit TCustomEdit(platform::classlib::TComponent* owner);

  // WM_SETTEXT / the model's text.
  const std::string& Text() const { return text_; }
  void SetText(const std::string& text);

  // Selection: start (the lower end), length and text. Setting the start
  // collapses the selection there; setting the length keeps the start.
  int SelStart() const;
  void SetSelStart(int value);
  int SelLength() const;
  void SetSelLength(int value);
  std::string SelText() const;
  void SetSelText(const std::string& text);  // EM_REPLACESEL, undoable
  // The caret (the selection's moving end).
  int CaretPos() const { return caret_; }
  void SelectAll();
  void ClearSelection() { Perform(WM_CLEAR); }
  void CopyToClipboard() { Perform(WM_COPY); }
  void CutToClipboard() { Perform(WM_CUT); }
  void PasteFromClipboard() { Perform(WM_PASTE); }

  bool CanUndo() const { return can_undo_; }
  void Undo() { Perform(WM_UNDO); }
  void ClearUndo() { Perform(EM_EMPTYUNDOBUFFER); }
  bool Modified() const { return modified_; }
  void SetModified(bool value) { modified_ = value; }

  int MaxLength() const { return max_length_; }
  void SetMaxLength(int value);  // negative reads 0
  bool ReadOnly() const { return read_only_; }
  void SetReadOnly(bool value);
  TEditAlignment Alignment() const { return alignment_; }
  void SetAlignment(TEditAlignment value);
  // 0: normal echo; any other byte is shown for every character.
  char PasswordChar() const { return password_char_; }
  void SetPasswordChar(char value);
  TEditCharCase CharCase() const { return char_case_; }
  // Also maps the present text.
  void SetCharCase(TEditCharCase value);
  bool HideSelection() const { return hide_selection_; }
  void SetHideSelection(bool value);
  // Select all when focused, unless by a mouse press or by the focus
  // coming back with the window's activation or from a popup.
  bool AutoSelect = true;
  // Kept for the callers that set them; no effect here (input methods
  // deliver committed text, and there is no OEM code page to round-trip).
  bool OEMConvert = false;
  int ImeMode = 3;  // "don't care"
  std::string ImeName;
  int LeftMargin() const { return left_margin_; }
  int RightMargin() const { return right_margin_; }

  TNotifyEvent OnChange;

  // The widget showing the text; nullptr without a window.
  QLineEdit* LineEdit() const;
  // What the widget shows (the password characters in password echo).
  std::string DisplayText() const;

  void WndProc(TMessage& message) override;
  // The classic control's window procedure: everything above, for messages
  // the control's handlers passed on.
  virtual void DefWndProc(TMessage& message);

 protected:
  // After every change of the text.
  virtual void Change();
  // The styles the window is made with; a new window takes the flags'
  // present values. Descendants add or remove styles (see RecreateWnd).
  virtual uint32_t EditStyles() const;
  // Makes the window again with the present styles (when it has one).
  void RecreateWnd();
  void DefaultHandler(TMessage& message) override { DefWndProc(message); }
  QWidget* CreateWidget(QWidget* parent) override;
  void CreateWnd() override;

 private:
  int SelMin() const { return anchor_ < caret_ ? anchor_ : caret_; }
  int SelMax() const { return anchor_ < caret_ ? caret_ : anchor_; }
  void SetSel(int anchor, int caret);
  // Replaces [lo, hi) with `text` (case-mapped, cut at the limit),
  // keeping undo unless a typed run goes on; answers whether it changed
  // the text.
  bool ReplaceRange(int lo, int hi, std::string text, bool undoable, bool typing);
  void SaveUndo();
  void EditKeyDown(uint16_t key);
  void EditChar(uint8_t c);
  void EditMouse(const TMessage& m);
  void Paste();
  void Copy();
  void UndoChange(TMessage& m);
  void ApplyStyles(uint32_t styles);
  void TextChanged();
  void ApplyFont();
  void ApplyColors();
  void ApplyEcho();
  void Push();
  void PushSelection();
  std::string MapCase(std::string text) const;
  int WordLeft(int pos) const;
  int WordRight(int pos) const;
  int PositionAt(int x, int y) const;
  void SetMargins(uint32_t flags, int left, int right);

  std::string text_;
  int anchor_ = 0;
  int caret_ = 0;
  int max_length_ = 0;
  bool read_only_ = false;
  TEditAlignment alignment_ = eaLeftJustify;
  char password_char_ = 0;
  TEditCharCase char_case_ = ecNormal;
  bool hide_selection_ = true;
  int left_margin_ = 0;
  int right_margin_ = 0;
  bool modified_ = false;
  bool can_undo_ = false;
  std::string undo_text_;
  int undo_anchor_ = 0;
  int undo_caret_ = 0;
  // A typed run: the characters typed one after another at the caret undo
  // together.
  bool typing_run_ = false;
  int typing_end_ = 0;
  bool selecting_ = false;  // the left button is down since a press here
  bool text_shown_ = false;  // the widget shows text_ as it is
};

}  // namespace platform::gui
