/*
 * Gives a persistent rectangle its change handling, does saturating arithmetic on plain rectangles
 * and points, and holds one shared binding to the desktop composition library. Edits made through
 * Assign or SetValue end in SetRect, which adjusts, compares, stores and notifies. The arithmetic
 * keeps no state. The binding does: it is filled while the unit starts, read by the two query
 * functions and reset when the unit stops, so a StartGeometryUnit needs its matching
 * StopGeometryUnit.
 */
#include "ui/core/geometry.h"

#include "platform/classlib/class_registry.h"
#include "platform/unit_counter.h"
#include "ui/core/os_flags.h"

namespace ui::core {

void TcxRect::Assign(TPersistent* source) {
  if (auto* other = dynamic_cast<TcxRect*>(source)) {
    SetRect(other->rect_);
    return;
  }
  TPersistent::Assign(source);
}

void TcxRect::SetRect(const TRect& r) {
  TRect adjusted = r;
  // The comparison below sees the adjusted copy, so a request that AdjustRect turns back into the
  // current rectangle fires nothing.
  AdjustRect(adjusted);
  if (adjusted == rect_) return;
  // Stored before the event, so a handler already reads the new values.
  rect_ = adjusted;
  if (OnChange) OnChange(this);
}

int32_t TcxRect::GetValue(int index) const {
  switch (index) {
    case 0: return rect_.Left;
    case 1: return rect_.Top;
    case 2: return rect_.Right;
    default: return rect_.Bottom;
  }
}

void TcxRect::SetValue(int index, int32_t value) {
  TRect r = rect_;
  switch (index) {
    case 0: r.Left = value; break;
    case 1: r.Top = value; break;
    case 2: r.Right = value; break;
    default: r.Bottom = value; break;
  }
  SetRect(r);
}

namespace {
// Sums in 64 bits, saturated at the 32-bit range, as the drawing surface's
// rectangle routines do.
int32_t Sum(int64_t a, int64_t b) { return platform::gui::SaturateToInt32(a + b); }
}  // namespace

// Left and top are widened before the minus sign: the lowest 32-bit value has no 32-bit negative.
TRect InflateRectBySides(const TRect& r, int32_t left, int32_t top, int32_t right, int32_t bottom) {
  return {Sum(r.Left, -int64_t{left}), Sum(r.Top, -int64_t{top}), Sum(r.Right, right), Sum(r.Bottom, bottom)};
}

TRect OffsetRectByPoint(const TRect& r, int32_t dx, int32_t dy, bool forward) {
  const int64_t x = forward ? dx : -int64_t{dx};
  const int64_t y = forward ? dy : -int64_t{dy};
  return {Sum(r.Left, x), Sum(r.Top, y), Sum(r.Right, x), Sum(r.Bottom, y)};
}

TRect RectFromPoints(const TPoint& top_left, const TPoint& bottom_right) {
  return {top_left.X, top_left.Y, bottom_right.X, bottom_right.Y};
}

TRect RectSetXPosAndWidth(const TRect& r, int32_t left, int32_t width) { return {left, r.Top, Sum(left, width), r.Bottom}; }

TRect CenterRect(const TRect& r, int32_t width, int32_t height) {
  // Centring 4 x 20 in {0, 0, 10, 10} gives left 3 and top -5, so {3, -5, 7, 15}.
  const int32_t left = platform::gui::SaturateToInt32((int64_t{r.Left} + r.Right - width) / 2);
  const int32_t top = platform::gui::SaturateToInt32((int64_t{r.Top} + r.Bottom - height) / 2);
  return {left, top, Sum(left, width), Sum(top, height)};
}

TPoint OffsetPoint(const TPoint& p, int32_t dx, int32_t dy, bool forward) {
  return forward ? TPoint{Sum(p.X, dx), Sum(p.Y, dy)} : TPoint{Sum(p.X, -int64_t{dx}), Sum(p.Y, -int64_t{dy})};
}

namespace {

struct DwmBinding {
  bool bound = false;
  DwmEntryPoints entries;
};
DwmBinding dwm;

// The platform's loader: the library does not exist here.
bool NoDwmLibrary(DwmEntryPoints*) { return false; }

platform::UnitCounter geometry_unit_counter;

}  // namespace

void LoadDwmLibrary(uint32_t major_version, DwmLoader loader) {
  if (dwm.bound || major_version < 6) return;
  // Filled aside, so a loader that writes something and then reports failure leaves the binding as
  // it was.
  DwmEntryPoints entries;
  if ((loader != nullptr ? loader : NoDwmLibrary)(&entries)) {
    dwm.entries = entries;
    dwm.bound = true;
  }
}

void UnloadDwmLibrary() { dwm = DwmBinding{}; }

bool IsDwmLoaded() { return dwm.bound; }

bool IsCompositionEnabled() {
  if (!dwm.bound || dwm.entries.IsCompositionEnabled == nullptr) return false;
  int32_t enabled = 0;
  // Needs both a success code and a nonzero answer; a failed call counts as off.
  return dwm.entries.IsCompositionEnabled(&enabled) == 0 && enabled != 0;
}

void StartGeometryUnit() {
  if (!geometry_unit_counter.Start()) return;
  platform::classlib::RegisterClass(TcxRect::StaticClass());
  LoadDwmLibrary(PlatformOSFacts().major);
}

void StopGeometryUnit() {
  if (!geometry_unit_counter.Stop()) return;
  UnloadDwmLibrary();
  platform::classlib::UnRegisterClass(TcxRect::StaticClass());
}

}  // namespace ui::core
