/*
 * Runs the native single-line edit that sits inside a text editor, together with the companion
 * object through which the editor drives it. Messages enter at WndProc, where the container may
 * take them whole; what is left goes to the native edit, whose key, mouse and change hooks call on
 * into the container. The companion keeps no text of its own: as a friend it works on the
 * control's echo mode, password character and bounds lock directly. Calls into the container can
 * destroy the control, so several handlers hold its alive flag and test it before they touch a
 * member again.
 */
#include "ui/editors/inner_text_edit.h"

#include <QApplication>
#include <QWidget>

#include "platform/gui/beep.h"
#include "platform/gui/control_adapter.h"
#include "platform/gui/messages.h"
#include "ui/core/control_services.h"
#include "ui/editors/edit_control.h"

namespace ui::editors {

namespace pg = platform::gui;
namespace cl = platform::classlib;

namespace {
// Margins of the embedded edit: left 0, right 1.
constexpr uint32_t kMarginFlags = pg::EC_LEFTMARGIN | pg::EC_RIGHTMARGIN;
// EM_SETMARGINS takes the left margin in the low word and the right one in the high word: 65536 is
// 0x00010000, hence 0 and 1.
constexpr intptr_t kMargins = 65536;

// Climbs from the control behind the widget through its parents, so the control itself and
// whatever is nested in it count as within. A widget that belongs to no control is outside.
bool WidgetWithin(const QWidget* w, const pg::TWinControl* control) {
  for (pg::TWinControl* c = pg::ControlAdapter::ControlOf(w); c != nullptr; c = c->Parent()) {
    if (c == control) return true;
  }
  return false;
}
}  // namespace

// ---- The companion

pg::TWinControl* TcxCustomInnerTextEditHelper::GetControl() { return edit_; }
// Null when the owner given to the constructor was not a TcxCustomEdit, so callers must allow for
// it.
TcxCustomEdit* TcxCustomInnerTextEditHelper::GetContainer() { return edit_->Container(); }

// Goes to DefWndProc and not to WndProc, so the container's message hook and the click timer are
// not involved. The mask editor issues its own keys, copy and undo this way.
intptr_t TcxCustomInnerTextEditHelper::CallDefWndProc(uint32_t msg, uintptr_t wparam, intptr_t lparam) {
  pg::TMessage m{msg, wparam, lparam, 0};
  edit_->DefWndProc(m);
  return m.Result;
}

TypedVariant TcxCustomInnerTextEditHelper::GetEditValue() { return TypedVariant::String(edit_->Text()); }

// Keeps the selection only when the container is focused, the change is the user's and the new
// text differs from the old at most in letter case. Going from "abc" to "ABC" with the caret at 2
// leaves it at 2; going to "abcd" fails the size test, and the caret stays where SetText puts it.
void TcxCustomInnerTextEditHelper::SetEditValue(const TypedVariant& value) {
  const std::string text = cl::VarToText(value);
  const std::string old = edit_->Text();
  TcxCustomEdit* e = edit_->Container();
  const bool keep = e != nullptr && e->EditFocused() && e->UserChange() && text.size() == old.size() &&
                    QString::fromLatin1(text.data(), static_cast<int>(text.size()))
                            .compare(QString::fromLatin1(old.data(), static_cast<int>(old.size())),
                                     Qt::CaseInsensitive) == 0;
  // Both must be read before SetText, which can move the selection.
  const int start = edit_->SelStart();
  const int length = edit_->SelLength();
  edit_->SetText(text);
  if (keep) {
    edit_->SetSelStart(start);
    edit_->SetSelLength(length);
  }
}

int TcxCustomInnerTextEditHelper::GetSelStart() { return edit_->SelStart(); }
void TcxCustomInnerTextEditHelper::SetSelStart(int value) { edit_->SetSelStart(value); }
int TcxCustomInnerTextEditHelper::GetSelLength() { return edit_->SelLength(); }
void TcxCustomInnerTextEditHelper::SetSelLength(int value) { edit_->SetSelLength(value); }
std::string TcxCustomInnerTextEditHelper::GetSelText() { return edit_->SelText(); }
void TcxCustomInnerTextEditHelper::SetSelText(const std::string& value) { edit_->SetSelText(value); }

// Locks nest: after two locks it takes two unlocks before SetBounds works again. An unlock without
// a lock is ignored, so the count cannot go below zero.
void TcxCustomInnerTextEditHelper::LockBounds(bool lock) {
  if (lock) {
    ++edit_->bounds_lock_;
  } else if (edit_->bounds_lock_ > 0) {
    --edit_->bounds_lock_;
  }
}

// AutoSelect is off while the focus arrives, so that taking the focus does not select the whole
// text; afterwards the flag has its former value again.
void TcxCustomInnerTextEditHelper::SafelySetFocus() {
  const bool saved = edit_->AutoSelect;
  edit_->AutoSelect = false;
  edit_->SetFocus();
  edit_->AutoSelect = saved;
}

bool TcxCustomInnerTextEditHelper::GetAutoSelect() { return edit_->AutoSelect; }
void TcxCustomInnerTextEditHelper::SetAutoSelect(bool value) { edit_->AutoSelect = value; }
pg::TEditCharCase TcxCustomInnerTextEditHelper::GetCharCase() { return edit_->CharCase(); }
void TcxCustomInnerTextEditHelper::SetCharCase(pg::TEditCharCase value) { edit_->SetCharCase(value); }
bool TcxCustomInnerTextEditHelper::GetHideSelection() { return edit_->HideSelection(); }
void TcxCustomInnerTextEditHelper::SetHideSelection(bool value) { edit_->SetHideSelection(value); }
int TcxCustomInnerTextEditHelper::GetImeMode() { return edit_->ImeMode; }
void TcxCustomInnerTextEditHelper::SetImeMode(int value) { edit_->ImeMode = value; }
std::string TcxCustomInnerTextEditHelper::GetImeName() { return edit_->ImeName; }
void TcxCustomInnerTextEditHelper::SetImeName(const std::string& value) { edit_->ImeName = value; }
int TcxCustomInnerTextEditHelper::GetMaxLength() { return static_cast<int>(edit_->Perform(pg::EM_GETLIMITTEXT)); }
void TcxCustomInnerTextEditHelper::SetMaxLength(int value) { edit_->SetMaxLength(value); }
bool TcxCustomInnerTextEditHelper::GetOEMConvert() { return edit_->OEMConvert; }
void TcxCustomInnerTextEditHelper::SetOEMConvert(bool value) { edit_->OEMConvert = value; }
char TcxCustomInnerTextEditHelper::GetPasswordChar() { return edit_->edit_password_char_; }

// The character is stored in either echo mode, but the window is rebuilt only in password echo,
// where the character shows. In normal echo it waits until SetEchoMode turns password echo on.
void TcxCustomInnerTextEditHelper::SetPasswordChar(char value) {
  if (edit_->edit_password_char_ == value) return;
  edit_->edit_password_char_ = value;
  if (edit_->echo_mode_ == eemPassword) edit_->Recreate();
}

TcxEditEchoMode TcxCustomInnerTextEditHelper::GetEchoMode() { return edit_->echo_mode_; }

// The password style is one of the styles EditStyles gives for window creation, so a new echo mode
// needs a new window. An equal value returns early and spares the rebuild.
void TcxCustomInnerTextEditHelper::SetEchoMode(TcxEditEchoMode value) {
  if (edit_->echo_mode_ == value) return;
  edit_->echo_mode_ = value;
  edit_->Recreate();
}

pg::TEditAlignment TcxCustomInnerTextEditHelper::GetAlignment() { return edit_->Alignment(); }

// While the container is focused and its properties ask for left alignment on editing, left
// replaces whatever is requested. A request for right then arrives as left, and if the edit is
// left-aligned already, nothing is rebuilt.
void TcxCustomInnerTextEditHelper::SetAlignment(pg::TEditAlignment value) {
  if (setting_alignment_) return;
  TcxCustomEdit* e = edit_->Container();
  if (e != nullptr && e->ActiveProperties()->UseLeftAlignmentOnEditing() && e->EditFocused()) {
    value = pg::eaLeftJustify;
  }
  if (value == edit_->Alignment()) return;
  // Turns away a nested call that the alignment change itself may cause. The flag is down again
  // before the window is rebuilt.
  setting_alignment_ = true;
  edit_->SetAlignment(value);
  setting_alignment_ = false;
  edit_->Recreate();
}

bool TcxCustomInnerTextEditHelper::GetReadOnly() { return edit_->ReadOnly(); }
void TcxCustomInnerTextEditHelper::SetReadOnly(bool value) { edit_->SetReadOnly(value); }
void TcxCustomInnerTextEditHelper::SetOnChange(cl::TNotifyEvent handler) { edit_->on_change_ = std::move(handler); }
std::string TcxCustomInnerTextEditHelper::GetLineText(int line) { return line == 0 ? edit_->Text() : std::string(); }
bool TcxCustomInnerTextEditHelper::CanUndo() { return edit_->CanUndo(); }
void TcxCustomInnerTextEditHelper::Undo() { edit_->Undo(); }
void TcxCustomInnerTextEditHelper::ClearUndo() { edit_->ClearUndo(); }

// ---- The inner control

TcxCustomInnerTextEdit::TcxCustomInnerTextEdit(cl::TComponent* owner)
    : TCustomEdit(owner),
      container_(dynamic_cast<TcxCustomEdit*>(owner)),
      helper_(std::make_unique<TcxCustomInnerTextEditHelper>(this)) {
  SetTabStop(false);
  click_timer_ = new ui::core::TcxTimer(this);
  click_timer_->SetEnabled(false);
  click_timer_->SetInterval(pg::GetDoubleClickTime());
  // The timer fires once and turns itself off, so an enabled timer means that the last press is
  // less than one double-click time ago.
  click_timer_->SetOnTimer([this](TObject*) { click_timer_->SetEnabled(false); });
  // Until here SetBounds returns at once, so the construction steps above cannot place the
  // control.
  creating_ = false;
}

TcxCustomInnerTextEdit::~TcxCustomInnerTextEdit() {
  // The timer's callback uses this object, so the timer goes while the object is still whole.
  delete click_timer_;
  click_timer_ = nullptr;
}

uint32_t TcxCustomInnerTextEdit::EditStyles() const {
  uint32_t s = TCustomEdit::EditStyles() | pg::ES_AUTOHSCROLL;
  if (echo_mode_ == eemPassword) s |= pg::ES_PASSWORD;
  return s;
}

// Normal echo wants no character, password echo the stored one, or "*" when that is 0. The message
// is sent only on a difference. The unsigned cast keeps a character above 127 from being
// sign-extended: byte 0x95 goes out as 149.
void TcxCustomInnerTextEdit::ApplyPasswordChar() {
  const char c = echo_mode_ == eemPassword ? (edit_password_char_ != 0 ? edit_password_char_ : '*') : 0;
  if (PasswordChar() != c) Perform(pg::EM_SETPASSWORDCHAR, static_cast<uint8_t>(c), 0);
}

void TcxCustomInnerTextEdit::Recreate() {
  ++recreate_count_;
  ApplyPasswordChar();
  RecreateWnd();
}

// Margins and password character belong to the window, so each newly created one must be sent them
// again, after the base has made it.
void TcxCustomInnerTextEdit::CreateWnd() {
  TCustomEdit::CreateWnd();
  Perform(pg::EM_SETMARGINS, kMarginFlags, kMargins);
  ApplyPasswordChar();
}

// A refused request is dropped and not remembered: once the lock is gone, the bounds have to be
// set again to take effect.
void TcxCustomInnerTextEdit::SetBounds(int left, int top, int width, int height) {
  if (creating_ || bounds_lock_ > 0) return;
  if (container_ != nullptr) container_->LockInnerBounds(true);
  TCustomEdit::SetBounds(left, top, width, height);
  if (container_ != nullptr) container_->LockInnerBounds(false);
}

void TcxCustomInnerTextEdit::Change() {
  TCustomEdit::Change();
  if (on_change_) on_change_(this);
}

// Clears the handled flag for the new key, so that KeyPress, which reads it for the character that
// follows, does not see the state of an earlier key. The container consumes a key by setting it to
// 0.
void TcxCustomInnerTextEdit::KeyDown(uint16_t& key, pg::TShiftState shift) {
  click_timer_->SetEnabled(false);
  key_handled_ = false;
  if (container_ != nullptr) {
    const std::shared_ptr<const bool> alive = AliveFlag();  // the editor may close on the key
    container_->KeyDown(key, shift);
    if (!*alive) return;
  }
  if (key == 0) key_handled_ = true;
}

void TcxCustomInnerTextEdit::KeyPress(char& key) {
  if (key == '\t') key = 0;
  if (container_ == nullptr) return;
  // The container may clear the key, so the copy is what still tells a consumed Enter (13) or
  // Escape (27) from other characters.
  const char typed = key;
  if (key != 0) container_->KeyPress(key);
  if (key == 0 && typed != 0 && (typed == 13 || typed == 27)) {
    key_handled_ = true;
    return;
  }
  // Here the container let Enter or Escape pass. In a standalone editor with an unhandled
  // key-down, Enter is dropped unless BeepOnEnter is set, while Escape goes on to the native edit.
  if (key == 13 || key == 27) {
    if (container_->IsInplace() || key_handled_) {
      key = 0;
      key_handled_ = true;
    } else if (key == 13 && !BeepOnEnter) {
      key = 0;
      key_handled_ = true;
    }
  }
}

void TcxCustomInnerTextEdit::KeyUp(uint16_t& key, pg::TShiftState shift) {
  if (key == pg::VK_TAB) key = 0;
  if (container_ != nullptr && key != 0) container_->KeyUp(key, shift);
}

// Points arrive relative to this control; adding Left and Top makes them the container's. A press
// at (3, 2) in a control placed at (4, 1) is reported as (7, 3). The double click follows the
// press, and only if the press left this control alive.
void TcxCustomInnerTextEdit::MouseDown(pg::TMouseButton button, pg::TShiftState shift, int x, int y) {
  if (container_ == nullptr) return;
  const std::shared_ptr<const bool> alive = AliveFlag();
  container_->MouseDown(button, shift, x + Left(), y + Top());
  if (*alive && (shift & pg::ssDouble) != 0) container_->DblClick();
}

void TcxCustomInnerTextEdit::MouseMove(pg::TShiftState shift, int x, int y) {
  if (container_ != nullptr) container_->MouseMove(shift, x + Left(), y + Top());
}

void TcxCustomInnerTextEdit::MouseUp(pg::TMouseButton button, pg::TShiftState shift, int x, int y) {
  if (container_ != nullptr) container_->MouseUp(button, shift, x + Left(), y + Top());
}

bool TcxCustomInnerTextEdit::DoMouseWheel(pg::TShiftState shift, int delta, TPoint mouse_pos) {
  if (TCustomEdit::DoMouseWheel(shift, delta, mouse_pos)) return true;
  return container_ != nullptr && container_->DoMouseWheel(shift, delta, mouse_pos);
}

// Cases that break go on to the base call at the end, perhaps with a changed message; cases that
// return have called the base themselves or refuse the message.
void TcxCustomInnerTextEdit::WndProc(pg::TMessage& m) {
  const std::shared_ptr<const bool> alive = AliveFlag();
  if (container_ != nullptr && container_->HandleInnerControlMessage(m)) return;
  switch (m.Msg) {
    case pg::WM_LBUTTONDOWN:
      // A press within the double-click time of the last one is a double
      // click, whether or not the platform reports one.
      if (click_timer_->Enabled()) {
        click_timer_->SetEnabled(false);
        // Rewritten before the base sees it, so the base handles a double click. With a time of
        // 500 ms, presses at 0, 300 and 700 ms give one single and two double clicks, as the third
        // comes 400 ms after the second.
        m.Msg = pg::WM_LBUTTONDBLCLK;
      }
      click_timer_->SetEnabled(true);
      break;
    case pg::WM_LBUTTONDBLCLK:
      // Off and on again makes the interval count from this press.
      click_timer_->SetEnabled(false);
      click_timer_->SetEnabled(true);
      break;
    case pg::WM_KEYDOWN: {
      // State before the native edit acts on the key. If text and selection are the same
      // afterwards and nobody handled the key, it had no effect here and OnAfterKeyDown gets it:
      // Left at position 0 is reported, Left at position 2 moves the caret and is not.
      const std::string text = Text();
      const int start = SelStart(), length = SelLength();
      TCustomEdit::WndProc(m);
      if (!*alive) return;
      if (!key_handled_ && m.Result == 0 && text == Text() && start == SelStart() && length == SelLength() &&
          container_ != nullptr && container_->OnAfterKeyDown) {
        uint16_t key = static_cast<uint16_t>(m.WParam);
        container_->OnAfterKeyDown(container_, key, pg::KeyboardShiftState());
      }
      return;
    }
    case pg::WM_GETDLGCODE: {
      TCustomEdit::WndProc(m);
      // The code tells keyboard navigation which keys this control wants for itself. In place, Tab
      // is claimed unless Ctrl is held; properties that keep the Tab key claim it with Ctrl as
      // well.
      intptr_t code = m.Result | pg::DLGC_WANTCHARS;
      if (container_ != nullptr) {
        const bool ctrl = (pg::KeyboardShiftState() & pg::ssCtrl) != 0;
        if ((container_->IsInplace() && !ctrl) || container_->ActiveProperties()->KeepsTabKey()) {
          code |= pg::DLGC_WANTTAB;
        }
        if (container_->IsInplace() || (container_->InputOptions & ui::core::ioWantAllKeys) != 0) {
          code |= pg::DLGC_WANTALLKEYS;
        }
      }
      m.Result = code;
      return;
    }
    case pg::WM_SETFOCUS: {
      TCustomEdit::WndProc(m);
      if (!*alive || container_ == nullptr) return;
      container_->DoEnter();
      if (*alive) container_->FocusChanged();
      return;
    }
    case pg::WM_KILLFOCUS: {
      TCustomEdit::WndProc(m);
      if (!*alive || container_ == nullptr || InState(cl::csDestroying)) return;
      click_timer_->SetEnabled(false);
      helper_->SetAlignment(Alignment());
      // Read before FocusChanged, which may move the focus again.
      const QWidget* next = QApplication::focusWidget();
      container_->FocusChanged();
      // Focus that goes to another control inside the container is no exit; focus that goes to no
      // widget of this application is one.
      if (next == nullptr || !WidgetWithin(next, container_)) container_->DoExit();
      return;
    }
    case pg::WM_SETFONT:
    case pg::WM_SIZE:
      TCustomEdit::WndProc(m);
      if (*alive) Perform(pg::EM_SETMARGINS, kMarginFlags, kMargins);
      return;
    // Clearing counts as the user's change: UserChange is raised while DoEditing decides and the
    // native edit deletes, and is put back on an exception too. When DoEditing refuses, the text
    // stays.
    case pg::WM_CLEAR:
      if (container_ != nullptr && !ReadOnly()) {
        const bool saved = container_->UserChange();
        container_->SetUserChange(true);
        try {
          if (container_->DoEditing()) TCustomEdit::WndProc(m);
        } catch (...) {
          container_->SetUserChange(saved);
          throw;
        }
        container_->SetUserChange(saved);
        return;
      }
      break;
    // Only a focused editor is asked for permission; text replaced by code in an unfocused one
    // goes through.
    case pg::EM_REPLACESEL:
      if (container_ != nullptr && container_->EditFocused() && !container_->DoEditing()) return;
      break;
    default:
      break;
  }
  TCustomEdit::WndProc(m);
}

}  // namespace ui::editors
