// Rectangle and point arithmetic shared by the drawing code, a persistent
// rectangle with a change event, and the binding of the desktop composition
// library.
#pragma once

#include <cstdint>

#include "platform/classlib/notify_event.h"
#include "platform/classlib/persistent.h"
#include "platform/gui/geometry.h"

namespace ui::core {

using platform::gui::TPoint;
using platform::gui::TRect;

// A rectangle owned by a persistent object. SetRect lets AdjustRect change
// the new rectangle, then stores it and fires OnChange (sender: this
// object) only when one of the four values differs.
class TcxRect : public platform::classlib::TPersistent {
  QVD_CLASS(TcxRect, platform::classlib::TPersistent)

 public:
  explicit TcxRect(TPersistent* owner) : owner_(owner) {}
  TPersistent* GetOwner() override { return owner_; }
  void Assign(TPersistent* source) override;

  const TRect& Rect() const { return rect_; }
  void SetRect(const TRect& r);
  // Index 0 Left, 1 Top, 2 Right, any other Bottom.
  int32_t GetValue(int index) const;
  void SetValue(int index, int32_t value);
  int32_t Left() const { return rect_.Left; }
  int32_t Top() const { return rect_.Top; }
  int32_t Right() const { return rect_.Right; }
  int32_t Bottom() const { return rect_.Bottom; }
  bool IsEqual(const TRect& r) const { return rect_ == r; }

  platform::classlib::TNotifyEvent OnChange;

 protected:
  virtual void AdjustRect(TRect& r) {}

 private:
  TPersistent* owner_;
  TRect rect_;
};

// The rectangle and point routines compute in 64 bits and saturate at the
// 32-bit range.
TRect InflateRectBySides(const TRect& r, int32_t left, int32_t top, int32_t right, int32_t bottom);
TRect OffsetRectByPoint(const TRect& r, int32_t dx, int32_t dy, bool forward = true);
TRect RectFromPoints(const TPoint& top_left, const TPoint& bottom_right);
TRect RectSetXPosAndWidth(const TRect& r, int32_t left, int32_t width);
// A rectangle of the size centred in r; the half differences round toward
// zero, so a size larger than r starts left of or above it.
TRect CenterRect(const TRect& r, int32_t width, int32_t height);
TPoint OffsetPoint(const TPoint& p, int32_t dx, int32_t dy, bool forward = true);
inline bool EqualRects(const TRect& a, const TRect& b) { return a == b; }

// The composition binding. The library ("dwmapi.dll") is loaded by name at
// the geometry unit's start-up, only on major version 6 or later; it does
// not exist on this platform, so the binding stays unbound and composition
// is off. A loader may be given for tests.
struct DwmEntryPoints {
  // DwmIsCompositionEnabled: 0 (S_OK) and the answer, or a failure code.
  int32_t (*IsCompositionEnabled)(int32_t* enabled) = nullptr;
};
using DwmLoader = bool (*)(DwmEntryPoints* entries);  // false: the library is absent

void LoadDwmLibrary(uint32_t major_version, DwmLoader loader = nullptr);
void UnloadDwmLibrary();
bool IsDwmLoaded();
bool IsCompositionEnabled();

void StartGeometryUnit();
void StopGeometryUnit();

}  // namespace ui::core
