/*
 * Implements a single-line edit whose text, selection, undo snapshot and limits live in the
 * control, while a QLineEdit only displays them. Input reaches WndProc as messages: for keys and
 * characters the control's handlers run first, and what they leave goes to DefWndProc, which does
 * the editing. Typing, deleting and pasting meet in ReplaceRange, and a changed text passes
 * through TextChanged, which refreshes the widget and then fires OnChange. Positions are byte
 * offsets into text_, one byte to a character, so they serve as QLineEdit positions too. Handlers
 * may free the control, hence the AliveFlag checks before members are used again.
 */
#include "platform/gui/custom_edit.h"

#include <QFocusEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPaintEvent>
#include <QPointer>
#include <algorithm>
#include <climits>
#include <cstring>
#include <utility>

#include "platform/cp1252.h"
#include "platform/gui/beep.h"
#include "platform/gui/clipboard.h"
#include "platform/gui/colors.h"
#include "platform/gui/control_widget.h"
#include "platform/gui/event_guard.h"
#include "platform/gui/text_convert.h"

namespace platform::gui {

namespace {

// The QLineEdit that shows the edit. It never edits on its own: keys go to
// the control (and are ignored, never QLineEdit's, when the control does
// not take them), input-method commits become characters, and the focus
// reasons that make QLineEdit select all or deselect are neutralised.
class NativeEditWidget : public ControlWidget<QLineEdit> {
 public:
  NativeEditWidget(TWinControl* control, QWidget* parent) : ControlWidget<QLineEdit>(control, parent) {
    setFrame(false);
    setAcceptDrops(false);
    setDragEnabled(false);
    setMaxLength(INT_MAX);  // the control keeps its own limit
  }
  // True while the focus-in that comes back with the window's activation
  // or from a popup is being handled.
  bool FocusReturning() const { return returning_; }

 protected:
  // The system draws an edit: the control's colour, then QLineEdit's text,
  // selection and caret (not the control's own WM_PAINT).
  void paintEvent(QPaintEvent* e) override {
    {
      // The scope ends this painter before QLineEdit opens its own, since a widget takes one
      // active painter at a time. The fill is needed because ControlWidget marks the widget as
      // painting all its pixels itself.
      QPainter p(this);
      p.fillRect(e->rect(), palette().color(QPalette::Base));
    }
    QLineEdit::paintEvent(e);
  }
  void keyPressEvent(QKeyEvent* e) override {
    if (control_ == nullptr || !adapter::Key(control_, this, e, true)) e->ignore();
  }
  void keyReleaseEvent(QKeyEvent* e) override {
    if (control_ == nullptr || !adapter::Key(control_, this, e, false)) e->ignore();
  }
  // Sends the committed text byte by byte as WM_CHAR, so composed input meets the same handlers,
  // limit and case mapping as typed keys. A handler may free or detach the control between two
  // characters, so both are tested before each one.
  void inputMethodEvent(QInputMethodEvent* e) override {
    e->accept();
    if (control_ == nullptr) return;
    const std::string text = FromQString(e->commitString());
    const QPointer<QWidget> alive(this);
    GuardEvent([&] {
      for (char c : text) {
        if (alive.isNull() || control_ == nullptr) return;
        control_->Perform(WM_CHAR, static_cast<uint8_t>(c), 0);
      }
    });
  }
  void focusInEvent(QFocusEvent* e) override {
    // The focus coming back with the window's activation or from a closing
    // popup does not enter the control anew: it keeps its selection.
    returning_ = e->reason() == Qt::ActiveWindowFocusReason || e->reason() == Qt::PopupFocusReason;
    const QPointer<QWidget> alive(this);
    // QLineEdit selects all its text when the focus arrives by Tab or shortcut; a neutral reason
    // leaves the selection to the control.
    QFocusEvent plain(QEvent::FocusIn, Qt::OtherFocusReason);
    ControlWidget<QLineEdit>::focusInEvent(&plain);
    if (!alive.isNull()) returning_ = false;
  }
  void focusOutEvent(QFocusEvent*) override {
    // QLineEdit drops its selection on focus-out unless the reason is window activation or a
    // popup, so one of those is passed whatever the real reason was.
    QFocusEvent keep(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
    ControlWidget<QLineEdit>::focusOutEvent(&keep);
  }

 private:
  bool returning_ = false;
};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Copies the NUL-terminated string a message carries in LParam; a null pointer counts as empty
// text.
std::string CString(intptr_t lparam) {
  const char* p = reinterpret_cast<const char*>(lparam);
  return p != nullptr ? std::string(p) : std::string();
}

// System colours are resolved through the table first, then the bytes are reordered: 0x0000FF
// (red) becomes the opaque pixel 0xFFFF0000.
QColor ToQColor(TColor c) { return QColor::fromRgba(ColorToPixel(ColorToRGB(c))); }

Qt::Alignment QtAlignment(TEditAlignment a) {
  switch (a) {
    case eaRightJustify: return Qt::AlignRight | Qt::AlignVCenter;
    case eaCenter: return Qt::AlignHCenter | Qt::AlignVCenter;
    default: return Qt::AlignLeft | Qt::AlignVCenter;
  }
}

}  // namespace

TCustomEdit::TCustomEdit(platform::classlib::TComponent* owner) : TWinControl(owner) {
  SetTabStop(true);
  SetParentColor(false);
  SetColor(clWindow);
  SetCursor(static_cast<TCursor>(-4));  // the I-beam
  // A font changed in place is reported as WM_SETFONT to the control itself, which ends in
  // ApplyFont.
  Font()->OnChange = [this](platform::classlib::TObject*) { Perform(WM_SETFONT); };
}

// Null while there is no widget, so the callers test it and otherwise leave the new state in the
// fields, for CreateWnd to apply later.
QLineEdit* TCustomEdit::LineEdit() const { return dynamic_cast<QLineEdit*>(Widget()); }

// The mask has as many characters as the text, so caret and selection positions hold for both.
std::string TCustomEdit::DisplayText() const {
  return password_char_ != 0 ? std::string(text_.size(), password_char_) : text_;
}

void TCustomEdit::SetText(const std::string& text) {
  Perform(WM_SETTEXT, 0, reinterpret_cast<intptr_t>(text.c_str()));
}

int TCustomEdit::SelStart() const { return SelMin(); }
int TCustomEdit::SelLength() const { return SelMax() - SelMin(); }
std::string TCustomEdit::SelText() const { return text_.substr(static_cast<size_t>(SelMin()), static_cast<size_t>(SelLength())); }
void TCustomEdit::SetSelStart(int value) {
  value = std::max(value, 0);  // never the deselecting -1 of EM_SETSEL
  Perform(EM_SETSEL, static_cast<uintptr_t>(value), value);
}
// The start becomes the anchor and the end the caret. The end is held at 0 or above because
// EM_SETSEL reads a negative end as the end of the text.
void TCustomEdit::SetSelLength(int value) {
  const int start = SelMin();
  Perform(EM_SETSEL, static_cast<uintptr_t>(start), std::max(start + value, 0));
}
// WParam 1 makes the replacement undoable.
void TCustomEdit::SetSelText(const std::string& text) {
  Perform(EM_REPLACESEL, 1, reinterpret_cast<intptr_t>(text.c_str()));
}
void TCustomEdit::SelectAll() { Perform(EM_SETSEL, 0, -1); }

// 0 means no limit, and negative values are taken as 0. Text already longer than the new limit is
// kept.
void TCustomEdit::SetMaxLength(int value) { Perform(EM_LIMITTEXT, static_cast<uintptr_t>(std::max(value, 0)), 0); }
void TCustomEdit::SetReadOnly(bool value) { Perform(EM_SETREADONLY, value ? 1 : 0, 0); }
void TCustomEdit::SetPasswordChar(char value) { Perform(EM_SETPASSWORDCHAR, static_cast<uint8_t>(value), 0); }

void TCustomEdit::SetAlignment(TEditAlignment value) {
  alignment_ = value;
  if (QLineEdit* le = LineEdit()) le->setAlignment(QtAlignment(value));
}

// Mapping is byte for byte, so the length and the stored positions stay valid. OnChange fires only
// if the mapping altered the text.
void TCustomEdit::SetCharCase(TEditCharCase value) {
  char_case_ = value;
  undo_text_ = MapCase(std::move(undo_text_));  // undo keeps to the case too
  std::string mapped = MapCase(text_);
  if (mapped == text_) return;
  text_ = std::move(mapped);
  TextChanged();
}

void TCustomEdit::SetHideSelection(bool value) {
  hide_selection_ = value;
  PushSelection();
}

// Encodes the fields as ES_ bits; ApplyStyles is the reverse. ES_NOHIDESEL has the opposite sense
// of hide_selection_.
uint32_t TCustomEdit::EditStyles() const {
  uint32_t s = ES_AUTOHSCROLL;
  s |= alignment_ == eaRightJustify ? ES_RIGHT : alignment_ == eaCenter ? ES_CENTER : ES_LEFT;
  if (password_char_ != 0) s |= ES_PASSWORD;
  if (char_case_ == ecUpperCase) s |= ES_UPPERCASE;
  if (char_case_ == ecLowerCase) s |= ES_LOWERCASE;
  if (read_only_) s |= ES_READONLY;
  if (!hide_selection_) s |= ES_NOHIDESEL;
  return s;
}

void TCustomEdit::ApplyStyles(uint32_t s) {
  alignment_ = (s & ES_RIGHT) != 0 ? eaRightJustify : (s & ES_CENTER) != 0 ? eaCenter : eaLeftJustify;
  // A password window without a character shows the classic asterisk.
  if ((s & ES_PASSWORD) != 0 && password_char_ == 0) password_char_ = '*';
  char_case_ = (s & ES_UPPERCASE) != 0 ? ecUpperCase : (s & ES_LOWERCASE) != 0 ? ecLowerCase : ecNormal;
  read_only_ = (s & ES_READONLY) != 0;
  hide_selection_ = (s & ES_NOHIDESEL) == 0;
}

// Text, selection and undo belong to the control, so they outlive the window, and CreateWnd loads
// them into the new widget. Without a handle there is nothing to rebuild.
void TCustomEdit::RecreateWnd() {
  if (!HandleAllocated()) return;
  DestroyWnd();
  HandleNeeded();
}

QWidget* TCustomEdit::CreateWidget(QWidget* parent) { return new NativeEditWidget(this, parent); }

// The base call comes first because it provides the widget that the rest configures.
void TCustomEdit::CreateWnd() {
  TWinControl::CreateWnd();
  ApplyStyles(EditStyles());
  QLineEdit* le = LineEdit();
  if (le == nullptr) return;
  ApplyFont();
  le->setAlignment(QtAlignment(alignment_));
  le->setTextMargins(left_margin_, 0, right_margin_, 0);
  ApplyEcho();
  // A new QLineEdit is empty, so Push must load the text even if the previous widget already
  // showed it. Push does not call Change, so creating the window fires no OnChange.
  text_shown_ = false;
  Push();
}

void TCustomEdit::ApplyEcho() {
  QLineEdit* le = LineEdit();
  if (le == nullptr) return;
  // A password is never composed by, shown to, or learnt by an input method.
  const bool secret = password_char_ != 0;
  le->setAttribute(Qt::WA_InputMethodEnabled, !secret);
  le->setInputMethodHints(secret ? Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText |
                                       Qt::ImhNoAutoUppercase
                                 : Qt::ImhNone);
}

void TCustomEdit::ApplyFont() {
  QLineEdit* le = LineEdit();
  if (le == nullptr) return;
  if (const HFONT& f = Font()->Handle()) le->setFont(f->Font());
  ApplyColors();  // the text colour is the font's
}

// paintEvent fills the background from the palette's Base entry, so the control's colour reaches
// the screen through here.
void TCustomEdit::ApplyColors() {
  QLineEdit* le = LineEdit();
  if (le == nullptr) return;
  QPalette pal = le->palette();
  pal.setColor(QPalette::Base, ToQColor(Color()));
  pal.setColor(QPalette::Text, ToQColor(Font()->Color()));
  pal.setColor(QPalette::Highlight, ToQColor(clHighlight));
  pal.setColor(QPalette::HighlightedText, ToQColor(clHighlightText));
  le->setPalette(pal);
}

void TCustomEdit::Change() {
  if (OnChange) OnChange(this);
}

// --- Showing the model ---------------------------------------------------------------

void TCustomEdit::Push() {
  QLineEdit* le = LineEdit();
  if (le == nullptr) return;
  // The text is reloaded only when it is out of date. setText moves the cursor and clears the
  // selection, which is why PushSelection always follows.
  if (!text_shown_) {
    le->setText(ToQString(DisplayText()));
    text_shown_ = true;
  }
  PushSelection();
}

void TCustomEdit::PushSelection() {
  QLineEdit* le = LineEdit();
  if (le == nullptr) return;
  // The length may be negative: anchor 5 and caret 2 give setSelection(5, -3), which leaves the
  // cursor at 2. With hide_selection_ set and no focus only the cursor is placed, while anchor_
  // and caret_ keep the selection for the focus to bring back.
  if (anchor_ != caret_ && (!hide_selection_ || Focused())) le->setSelection(anchor_, caret_ - anchor_);
  else le->setCursorPosition(caret_);
}

// Change comes last because its handler may free the control. Callers must not use members after
// this call; those here only set a message result or return.
void TCustomEdit::TextChanged() {
  text_shown_ = false;
  Push();
  Change();
}

// Clamps both ends to the text, so callers may pass caret_ - 1 at the start or caret_ + 1 at the
// end. The anchor may lie behind the caret.
void TCustomEdit::SetSel(int anchor, int caret) {
  const int len = static_cast<int>(text_.size());
  anchor_ = std::clamp(anchor, 0, len);
  caret_ = std::clamp(caret, 0, len);
  PushSelection();
}

// --- Editing --------------------------------------------------------------------------

std::string TCustomEdit::MapCase(std::string text) const {
  if (char_case_ == ecNormal) return text;
  const ByteTable& t = char_case_ == ecUpperCase ? Cp1252UpperTable() : Cp1252LowerTable();
  for (char& c : text) c = static_cast<char>(t[static_cast<uint8_t>(c)]);
  return text;
}

// Keeps a single snapshot of text and selection, overwriting the one before.
void TCustomEdit::SaveUndo() {
  undo_text_ = text_;
  undo_anchor_ = anchor_;
  undo_caret_ = caret_;
  can_undo_ = true;
}

// Replaces the bytes from lo up to hi and puts the caret behind the new text. Callers pass 0 <= lo
// <= hi <= length and check read_only_ themselves where it applies; EM_REPLACESEL does not.
// Returns false if nothing was to be done.
bool TCustomEdit::ReplaceRange(int lo, int hi, std::string text, bool undoable, bool typing) {
  text = MapCase(std::move(text));
  const int len = static_cast<int>(text_.size());
  if (max_length_ > 0) {
    // The replaced range frees its own space: limit 10, length 8 and range 2 to 5 leave 10 - (8 -
    // 3) = 5 characters. If the text already exceeds the limit, the room is 0, not negative.
    const int room = std::max(max_length_ - (len - (hi - lo)), 0);
    if (static_cast<int>(text.size()) > room) text.resize(static_cast<size_t>(room));
  }
  // Tested after trimming, so an insertion that found no room leaves the undo snapshot, modified_
  // and OnChange alone.
  if (text.empty() && lo == hi) return false;
  // Characters typed one after another share one snapshot: typing "abc" into an empty edit saves
  // only before the "a", so one undo removes all three. A caret move, deletion or paste ends the
  // run.
  const bool goes_on = typing && typing_run_ && lo == hi && lo == typing_end_;
  // The old snapshot no longer fits a text changed without undo, so it is given up.
  if (!undoable) can_undo_ = false;
  else if (!goes_on) SaveUndo();
  text_.replace(static_cast<size_t>(lo), static_cast<size_t>(hi - lo), text);
  anchor_ = caret_ = lo + static_cast<int>(text.size());
  typing_run_ = typing;
  typing_end_ = caret_;
  modified_ = true;
  TextChanged();
  return true;
}

void TCustomEdit::Copy() {
  // A masked text never reaches the clipboard, and an empty selection leaves the clipboard as it
  // was.
  if (password_char_ != 0 || anchor_ == caret_) return;
  Clipboard()->SetAsText(SelText());
}

void TCustomEdit::Paste() {
  if (read_only_) return;
  std::string text = Clipboard()->AsText();
  // A single line takes the clipboard's first line.
  if (const size_t eol = text.find_first_of("\r\n"); eol != std::string::npos) text.resize(eol);
  // Clipboard text that begins with a line break is empty by now; the selection then stays instead
  // of being deleted.
  if (text.empty()) return;
  ReplaceRange(SelMin(), SelMax(), std::move(text), true, false);
}

void TCustomEdit::UndoChange(TMessage& m) {
  if (!can_undo_ || read_only_) {
    m.Result = 0;
    return;
  }
  // One level: undoing again redoes.
  std::swap(text_, undo_text_);
  std::swap(anchor_, undo_anchor_);
  std::swap(caret_, undo_caret_);
  // The next typed character must take a snapshot of its own rather than join the run before the
  // undo.
  typing_run_ = false;
  modified_ = true;
  TextChanged();
  m.Result = 1;
}

// Skips blanks to the left, then the word before them: in "one two  " position 9 goes back to 7
// and then to 4.
int TCustomEdit::WordLeft(int pos) const {
  while (pos > 0 && IsBlank(text_[static_cast<size_t>(pos - 1)])) --pos;
  while (pos > 0 && !IsBlank(text_[static_cast<size_t>(pos - 1)])) --pos;
  return pos;
}

// Skips the rest of the word, then the blanks behind it, so the caret lands on the next word: in
// "one two" position 1 goes to 3 and then to 4.
int TCustomEdit::WordRight(int pos) const {
  const int len = static_cast<int>(text_.size());
  while (pos < len && !IsBlank(text_[static_cast<size_t>(pos)])) ++pos;
  while (pos < len && IsBlank(text_[static_cast<size_t>(pos)])) ++pos;
  return pos;
}

// Handles caret movement, Delete and the Insert shortcuts. Backspace and the Ctrl+letter commands
// arrive as characters in EditChar.
void TCustomEdit::EditKeyDown(uint16_t key) {
  const TShiftState shift = KeyboardShiftState();
  const bool extend = (shift & ssShift) != 0;
  const bool ctrl = (shift & ssCtrl) != 0;
  const int len = static_cast<int>(text_.size());
  // Shift keeps the anchor and moves the caret. Without Shift or Ctrl a selection first collapses
  // to one edge: with 1 to 4 selected, Left goes to 1 and Right to 4. With Ctrl the move starts
  // from the caret and drops the selection.
  auto move = [&](int to, int collapse_to) {
    typing_run_ = false;
    if (extend) SetSel(anchor_, to);
    else if (anchor_ != caret_ && !ctrl) SetSel(collapse_to, collapse_to);
    else SetSel(to, to);
  };
  switch (key) {
    case VK_LEFT:
    case VK_UP:
      move(ctrl ? WordLeft(caret_) : caret_ - 1, SelMin());
      return;
    case VK_RIGHT:
    case VK_DOWN:
      move(ctrl ? WordRight(caret_) : caret_ + 1, SelMax());
      return;
    case VK_HOME:
      move(0, 0);
      return;
    case VK_END:
      move(len, len);
      return;
    case VK_DELETE:
      if (extend) {
        // Sent as a message rather than called directly, so it passes through WndProc like a cut
        // from elsewhere.
        Perform(WM_CUT);
      } else if (!read_only_) {
        if (anchor_ != caret_) ReplaceRange(SelMin(), SelMax(), std::string(), true, false);
        else if (caret_ < len) ReplaceRange(caret_, caret_ + 1, std::string(), true, false);
      }
      return;
    case VK_INSERT:
      if (extend) Perform(WM_PASTE);
      else if (ctrl) Perform(WM_COPY);
      return;
    default:
      return;
  }
}

// Receives characters as typed. Editing commands come as control codes, as ASCII has them: Ctrl+C
// is 3 and Ctrl+V is 22. The parameter is unsigned so that characters from 128 up are not mistaken
// for control codes.
void TCustomEdit::EditChar(uint8_t c) {
  switch (c) {
    case 8:
      if (read_only_) {
        MessageBeep();
      } else if (anchor_ != caret_) {
        ReplaceRange(SelMin(), SelMax(), std::string(), true, false);
      } else if (caret_ > 0) {
        ReplaceRange(caret_ - 1, caret_, std::string(), true, false);
      }
      return;
    case 1:
      SelectAll();
      return;
    case 3:
      Perform(WM_COPY);
      return;
    case 22:
      Perform(WM_PASTE);
      return;
    case 24:
      Perform(WM_CUT);
      return;
    case 26:
      Perform(WM_UNDO);
      return;
    // Dropped without a beep; the test for codes below 32 would let it through and insert it as
    // text.
    case 127:
      return;
    default:
      break;
  }
  const int len = static_cast<int>(text_.size());
  // The selection counts as room, since typing replaces it: with limit 5 and a full text, 5 - 0 +
  // 1 = 6 is refused, but with two characters selected 5 - 2 + 1 = 4 fits.
  if (c < 32 || read_only_ || (max_length_ > 0 && len - (SelMax() - SelMin()) + 1 > max_length_)) {
    MessageBeep();
    return;
  }
  ReplaceRange(SelMin(), SelMax(), std::string(1, static_cast<char>(c)), true, true);
}

// Without a widget there is no layout to measure, so the caret's position is the answer.
int TCustomEdit::PositionAt(int x, int y) const {
  QLineEdit* le = LineEdit();
  return le != nullptr ? le->cursorPositionAt(QPoint(x, y)) : caret_;
}

void TCustomEdit::EditMouse(const TMessage& m) {
  const int x = LParamX(m.LParam);
  const int y = LParamY(m.LParam);
  switch (m.Msg) {
    case WM_LBUTTONDOWN: {
      typing_run_ = false;
      // Must be set before SetFocus: WM_SETFOCUS skips AutoSelect while it is true, so a click
      // places the caret instead of selecting everything.
      selecting_ = true;
      if (!Focused()) {
        const std::shared_ptr<const bool> alive = AliveFlag();
        SetFocus();
        if (!*alive) return;
      }
      const int p = PositionAt(x, y);
      if ((m.WParam & MK_SHIFT) != 0) SetSel(anchor_, p);
      else SetSel(p, p);
      return;
    }
    case WM_LBUTTONDBLCLK: {
      typing_run_ = false;
      selecting_ = true;
      const int len = static_cast<int>(text_.size());
      // The click may fall behind the last character; p is then the length, and the character
      // before it decides between word and blanks.
      const int p = std::min(PositionAt(x, y), len);
      const bool blank = p < len ? IsBlank(text_[static_cast<size_t>(p)]) : (p > 0 && IsBlank(text_[static_cast<size_t>(p - 1)]));
      int lo = p, hi = p;
      while (lo > 0 && IsBlank(text_[static_cast<size_t>(lo - 1)]) == blank) --lo;
      while (hi < len && IsBlank(text_[static_cast<size_t>(hi)]) == blank) ++hi;
      // Selects the whole run of one kind: in "one  two" a double click at 1 gives 0 to 3, and one
      // at 4 gives the two blanks, 3 to 5. Empty text gives 0 to 0.
      SetSel(lo, hi);
      return;
    }
    case WM_MOUSEMOVE:
      // Both tests are needed: the press must have begun in this edit, and the button must still
      // be down.
      if (selecting_ && (m.WParam & MK_LBUTTON) != 0) SetSel(anchor_, PositionAt(x, y));
      return;
    case WM_LBUTTONUP:
      selecting_ = false;
      return;
    default:
      return;
  }
}

void TCustomEdit::SetMargins(uint32_t flags, int left, int right) {
  // Compared as a whole value before the single flags are tested, and then replaced by both of
  // them. An average width of 7 gives margins of 7 / 3 = 2; without a widget they are 0.
  if (flags == EC_USEFONTINFO) {
    // Narrow margins from the font: a third of its average character.
    QLineEdit* le = LineEdit();
    const int m = le != nullptr ? le->fontMetrics().averageCharWidth() / 3 : 0;
    left = right = m;
    flags = EC_LEFTMARGIN | EC_RIGHTMARGIN;
  }
  if ((flags & EC_LEFTMARGIN) != 0) left_margin_ = left;
  if ((flags & EC_RIGHTMARGIN) != 0) right_margin_ = right;
  if (QLineEdit* le = LineEdit()) le->setTextMargins(left_margin_, 0, right_margin_, 0);
}

// --- Messages -------------------------------------------------------------------------

void TCustomEdit::WndProc(TMessage& m) {
  const std::shared_ptr<const bool> alive = AliveFlag();
  switch (m.Msg) {
    case WM_KEYDOWN: {
      // The control's handler first; the key it leaves edits.
      uint16_t key = static_cast<uint16_t>(m.WParam);
      // The handler may change the key, so the value after the call is what edits, and 0 means the
      // key was used up.
      KeyDown(key, KeyboardShiftState());
      if (!*alive) return;
      if (key == 0) {
        m.Result = 1;
        return;
      }
      TMessage d{WM_KEYDOWN, key, m.LParam, 0};
      DefWndProc(d);
      m.Result = 0;
      return;
    }
    case WM_CHAR: {
      char c = static_cast<char>(m.WParam);
      KeyPress(c);
      // A handler that sets the character to 0 has swallowed it, so nothing is inserted.
      if (!*alive || c == 0) return;
      TMessage d{WM_CHAR, static_cast<uint8_t>(c), m.LParam, 0};
      DefWndProc(d);
      return;
    }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_LBUTTONUP:
    case WM_MOUSEMOVE:
      // The edit's own handling first, then the control's handlers (unless
      // a press starts an automatic drag instead).
      if (!(DragMode == dmAutomatic && !InState(platform::classlib::csDesigning) &&
            (m.Msg == WM_LBUTTONDOWN || m.Msg == WM_LBUTTONDBLCLK))) {
        DefWndProc(m);
        if (!*alive) return;
      }
      break;
    case WM_SETFOCUS: {
      const auto* w = dynamic_cast<const NativeEditWidget*>(Widget());
      // AutoSelect applies when the focus really enters, not for a press inside the edit or a
      // focus that merely returns. It comes before the base call, so focus handlers find the
      // selection in place.
      if (AutoSelect && !selecting_ && (w == nullptr || !w->FocusReturning())) SetSel(0, static_cast<int>(text_.size()));
      TWinControl::WndProc(m);
      // Whether a hidden selection is drawn depends on Focused(), so it is pushed again after the
      // focus has changed; WM_KILLFOCUS does the same.
      if (*alive) PushSelection();
      return;
    }
    case CM_COLORCHANGED:
      TWinControl::WndProc(m);
      if (*alive) ApplyColors();
      return;
    case WM_KILLFOCUS:
      selecting_ = false;
      TWinControl::WndProc(m);
      if (*alive) PushSelection();
      return;
    default:
      break;
  }
  TWinControl::WndProc(m);
}

// The edit's built-in behaviour for messages the control's handlers have left. Messages without a
// case here go to the base handler.
void TCustomEdit::DefWndProc(TMessage& m) {
  const int len = static_cast<int>(text_.size());
  switch (m.Msg) {
    case WM_KEYDOWN:
      EditKeyDown(static_cast<uint16_t>(m.WParam));
      return;
    case WM_CHAR:
      EditChar(static_cast<uint8_t>(m.WParam));
      return;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_LBUTTONUP:
    case WM_MOUSEMOVE:
      EditMouse(m);
      return;
    case WM_GETDLGCODE:
      // DLGC_WANTTAB is left out, so the adapter gives Tab back to Qt, which moves the focus.
      m.Result = static_cast<intptr_t>(uint32_t{DLGC_WANTCHARS} | DLGC_HASSETSEL | DLGC_WANTARROWS);
      return;
    case WM_SETTEXT:
      // The string is copied before text_ is overwritten. New text starts afresh: caret at 0,
      // unmodified, nothing to undo. The length limit is not applied, and OnChange fires.
      text_ = MapCase(CString(m.LParam));
      anchor_ = caret_ = 0;
      modified_ = false;
      can_undo_ = false;
      typing_run_ = false;
      TextChanged();
      m.Result = 1;
      return;
    case WM_GETTEXT: {
      // A buffer of n bytes takes n - 1 characters and the NUL.
      char* buffer = reinterpret_cast<char*>(m.LParam);
      const size_t size = static_cast<size_t>(m.WParam);
      if (buffer == nullptr || size == 0) {
        m.Result = 0;
        return;
      }
      // For "hello" and a buffer of 4 bytes, n is 3: the buffer gets "hel" and its NUL, and the
      // result is 3.
      const size_t n = std::min(size - 1, text_.size());
      std::memcpy(buffer, text_.data(), n);
      buffer[n] = '\0';
      m.Result = static_cast<intptr_t>(n);
      return;
    }
    case WM_GETTEXTLENGTH:
      m.Result = len;
      return;
    case WM_SETFONT:
      ApplyFont();
      return;
    case WM_CUT:
      // Copy refuses a masked text without a word, so the test must come first, or the deletion
      // would lose text that never reached the clipboard.
      if (password_char_ != 0 || read_only_ || anchor_ == caret_) return;
      Copy();
      ReplaceRange(SelMin(), SelMax(), std::string(), true, false);
      return;
    case WM_COPY:
      Copy();
      return;
    case WM_PASTE:
      Paste();
      return;
    case WM_CLEAR:
      if (!read_only_) ReplaceRange(SelMin(), SelMax(), std::string(), true, false);
      return;
    case WM_UNDO:
    case EM_UNDO:
      UndoChange(m);
      return;
    case EM_CANUNDO:
      m.Result = can_undo_ ? 1 : 0;
      return;
    case EM_EMPTYUNDOBUFFER:
      can_undo_ = false;
      // Without this, further typing would count as part of the old run and take no snapshot,
      // leaving nothing to undo.
      typing_run_ = false;
      return;
    case EM_GETSEL: {
      const uint32_t lo = static_cast<uint32_t>(SelMin()), hi = static_cast<uint32_t>(SelMax());
      if (auto* p = reinterpret_cast<uint32_t*>(m.WParam)) *p = lo;
      if (auto* p = reinterpret_cast<uint32_t*>(m.LParam)) *p = hi;
      // The result has 16 bits for each end: a selection from 3 to 7 gives 0x00070003. The
      // optional pointers receive the full values.
      m.Result = static_cast<intptr_t>((lo & 0xFFFF) | ((hi & 0xFFFF) << 16));
      return;
    }
    case EM_SETSEL: {
      typing_run_ = false;
      const int start = static_cast<int>(static_cast<intptr_t>(m.WParam));
      const int end = static_cast<int>(m.LParam);
      if (start == -1) {
        SetSel(caret_, caret_);  // deselects, the caret stays
        return;
      }
      // Negative values mean the end of the text, so 0 and -1 select everything. A start beyond
      // the end is kept as given, which puts the caret before the anchor.
      SetSel(start < 0 ? len : start, end < 0 ? len : end);
      return;
    }
    case EM_REPLACESEL:
      ReplaceRange(SelMin(), SelMax(), CString(m.LParam), m.WParam != 0, false);
      return;
    case EM_GETMODIFY:
      m.Result = modified_ ? 1 : 0;
      return;
    case EM_SETMODIFY:
      modified_ = m.WParam != 0;
      return;
    case EM_LIMITTEXT:
      // Capped so that a huge WParam does not turn into a negative limit.
      max_length_ = static_cast<int>(std::min<uintptr_t>(m.WParam, INT_MAX));
      return;
    case EM_GETLIMITTEXT:
      m.Result = max_length_;
      return;
    case EM_SETREADONLY:
      read_only_ = m.WParam != 0;
      m.Result = 1;
      return;
    case EM_SETPASSWORDCHAR:
      password_char_ = static_cast<char>(m.WParam);
      ApplyEcho();
      // text_ is unchanged but its displayed form is not, so the widget must load it again.
      // OnChange stays quiet.
      text_shown_ = false;
      Push();
      return;
    case EM_GETPASSWORDCHAR:
      m.Result = static_cast<uint8_t>(password_char_);
      return;
    case EM_SETMARGINS:
      // The left margin is in the low word and the right one in the high word, both read as signed
      // 16-bit values.
      SetMargins(static_cast<uint32_t>(m.WParam), static_cast<int16_t>(m.LParam & 0xFFFF),
                 static_cast<int16_t>((static_cast<uint32_t>(m.LParam) >> 16) & 0xFFFF));
      return;
    case EM_GETMARGINS:
      m.Result = static_cast<intptr_t>((static_cast<uint32_t>(left_margin_) & 0xFFFF) |
                                       ((static_cast<uint32_t>(right_margin_) & 0xFFFF) << 16));
      return;
    default:
      TWinControl::DefaultHandler(m);
  }
}

}  // namespace platform::gui
