/*
 * Wraps a parentless QLabel whose flags and attributes keep it on top, unfocused and closed to
 * input, and converts between rectangles with exclusive edges and Qt geometry. The label lives
 * exactly as long as the object.
 */
#include "platform/gui/popup_window.h"

#include <QLabel>
#include <QPixmap>

namespace platform::gui {

Region CreateEllipticRgn(const TRect& r) {
  if (r.Right <= r.Left || r.Bottom <= r.Top) return Region();
  return Region(QRegion(QRect(r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top), QRegion::Ellipse));
}

PopupWindow::PopupWindow()
    : widget_(new QLabel(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                      Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput)) {
  widget_->setAttribute(Qt::WA_ShowWithoutActivating);
  widget_->setAttribute(Qt::WA_TransparentForMouseEvents);
  widget_->setFocusPolicy(Qt::NoFocus);
}

PopupWindow::~PopupWindow() { delete widget_; }

void PopupWindow::SetBounds(const TRect& r) {
  // An inverted rectangle gets size 0 instead of a negative one.
  widget_->setGeometry(r.Left, r.Top, std::max(r.Right - r.Left, 0), std::max(r.Bottom - r.Top, 0));
}

TRect PopupWindow::Bounds() const {
  const QRect g = widget_->geometry();
  // Adds the width rather than using QRect::right(), which is inclusive: x 10 and width 20 give
  // Right 30, not 29.
  return Rect(g.x(), g.y(), g.x() + g.width(), g.y() + g.height());
}

void PopupWindow::SetImage(const QImage& image) {
  static_cast<QLabel*>(widget_)->setPixmap(QPixmap::fromImage(image));
  static_cast<QLabel*>(widget_)->setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

void PopupWindow::SetRegion(const Region& region) {
  region_ = region;
  // In Qt an empty mask is no shape at all, so the mask is cleared explicitly.
  if (region.IsEmpty()) widget_->clearMask();
  else widget_->setMask(region.AsQRegion());
}

void PopupWindow::Show() { widget_->show(); }
void PopupWindow::Hide() { widget_->hide(); }
bool PopupWindow::Visible() const { return widget_->isVisible(); }

}  // namespace platform::gui
