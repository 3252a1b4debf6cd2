/*
 * Passes the messages of a hidden window to a virtual procedure, keeps the single system
 * controller, and answers questions about controls' windows and coordinates. The controller
 * pointer starts null and changes only in CreateSystemController and FreeSystemController. The
 * mapping routines go through screen coordinates, and MapWindowRect builds on MapWindowPoint.
 */
#include "ui/core/message_windows.h"

#include "ui/core/control.h"

namespace ui::core {

namespace pg = platform::gui;

// The window's callback holds this, so the object must stay at its address until the destructor
// gives the handle back.
TcxMessageWindow::TcxMessageWindow() : handle_(pg::AllocateHWnd([this](pg::TMessage& m) { WndProc(m); })) {}

TcxMessageWindow::~TcxMessageWindow() { pg::DeallocateHWnd(handle_); }

void TcxMessageWindow::WndProc(pg::TMessage& m) { m.Result = pg::DefWindowProc(handle_, m.Msg, m.WParam, m.LParam); }

namespace {
TcxSystemController* system_controller = nullptr;
}

TcxSystemController* SystemController() { return system_controller; }

void CreateSystemController() {
  if (system_controller == nullptr) system_controller = new TcxSystemController;
}

// Clearing the pointer makes a second call do nothing and lets CreateSystemController build a new
// object.
void FreeSystemController() {
  delete system_controller;
  system_controller = nullptr;
}

// The destroying test comes first, so a control being torn down answers false even while it still
// has a handle; the recursion applies the same test to each parent it reaches.
bool CanAllocateHandle(pg::TWinControl* control) {
  if (control == nullptr || control->InState(platform::classlib::csDestroying)) return false;
  if (control->HandleAllocated() || control->ParentWindow() != nullptr) return true;
  return control->Parent() != nullptr && CanAllocateHandle(control->Parent());
}

bool VclThemesEnabled() { return false; }

bool IsChildWindow(pg::TWinControl* control) {
  return control != nullptr && (control->Parent() != nullptr || control->ParentWindow() != nullptr);
}

pg::TPoint MapWindowPoint(pg::TWinControl* from, pg::TWinControl* to, pg::TPoint p) {
  if (from != nullptr) p = from->ClientToScreen(p);
  return to != nullptr ? to->ScreenToClient(p) : p;
}

pg::TRect MapWindowRect(pg::TWinControl* from, pg::TWinControl* to, const pg::TRect& r) {
  const pg::TPoint a = MapWindowPoint(from, to, {r.Left, r.Top});
  const pg::TPoint b = MapWindowPoint(from, to, {r.Right, r.Bottom});
  return pg::Rect(a.X, a.Y, b.X, b.Y);
}

pg::TRect GetWindowRectSafe(pg::TWinControl* control) {
  if (control == nullptr || !control->HandleAllocated()) return pg::Rect(0, 0, 0, 0);
  const pg::TPoint o = control->ClientToScreen({0, 0});
  return pg::Bounds(o.X, o.Y, control->Width(), control->Height());
}

bool IsDesigning(platform::classlib::TComponent* component) {
  if (component == nullptr) return false;
  if (auto* c = dynamic_cast<TcxControl*>(component)) return c->IsDesigning();
  return component->InState(platform::classlib::csDesigning);
}

}  // namespace ui::core
