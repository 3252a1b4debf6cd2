// Reading a rendering of a window for tests that check a control shows
// something (text, arrows) rather than a blank box. Header-only.
#pragma once

#include <QImage>
#include <QRect>

#include "platform/gui/geometry.h"

namespace platform::gui::testing {

// The pixels of `image` inside `r` dark enough to be text or glyph ink.
inline int DarkPixels(const QImage& image, const QRect& r) {
  const QRect inside = r & image.rect();
  int n = 0;
  for (int y = inside.top(); y <= inside.bottom(); ++y) {
    for (int x = inside.left(); x <= inside.right(); ++x) n += qGray(image.pixel(x, y)) < 96 ? 1 : 0;
  }
  return n;
}

inline QRect ToQRect(const TRect& r) { return QRect(r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top); }

}  // namespace platform::gui::testing
