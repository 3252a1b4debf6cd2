// Popup windows: small top-level windows that show an image over every
// other window without taking the activation or the focus (the platform's
// topmost, non-activating popup), shaped by a window region. The window
// ignores the mouse: events go to the windows under it.
//
// GUI thread only; needs the application object.
#pragma once

#include <QImage>

#include "platform/gui/geometry.h"
#include "platform/gui/region.h"

class QWidget;

namespace platform::gui {

// The region of the ellipse inscribed in r.
Region CreateEllipticRgn(const TRect& r);

class PopupWindow {
 public:
  PopupWindow();
  ~PopupWindow();
  PopupWindow(const PopupWindow&) = delete;
  PopupWindow& operator=(const PopupWindow&) = delete;

  // Screen bounds; the image is drawn at the window's top-left.
  void SetBounds(const TRect& r);
  TRect Bounds() const;
  void SetImage(const QImage& image);
  // The window's shape, in window coordinates; an empty region removes it.
  void SetRegion(const Region& region);
  const Region& WindowRegion() const { return region_; }
  void Show();
  void Hide();
  bool Visible() const;
  QWidget* Widget() const { return widget_; }

 private:
  QWidget* widget_;
  Region region_;
};

}  // namespace platform::gui
