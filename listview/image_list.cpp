/*
 * Stores pictures normalised to one size and to premultiplied ARGB and paints them by index;
 * masked pictures go through a colour-key pass first and then join the plain path.
 */
#include "listview/image_list.h"

#include <QPainter>

namespace listview {

TImageList::TImageList(int width, int height) : width_(width > 0 ? width : 1), height_(height > 0 ? height : 1) {}

int TImageList::Add(const QImage& image) {
  QImage converted = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  if (converted.width() != width_ || converted.height() != height_) {
    converted = converted.scaled(width_, height_, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  }
  images_.push_back(converted);
  return Count() - 1;
}

int TImageList::AddMasked(const QImage& image, QRgb mask) {
  QImage masked = image.convertToFormat(QImage::Format_ARGB32);
  // Both sides of the comparison get full alpha, so only red, green and blue decide: mask
  // 0x00FFFFFF clears a pixel 0xFFFFFFFF.
  const QRgb opaque_mask = mask | 0xFF000000u;
  for (int y = 0; y < masked.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(masked.scanLine(y));
    for (int x = 0; x < masked.width(); ++x) {
      if ((line[x] | 0xFF000000u) == opaque_mask) line[x] = 0;
    }
  }
  // Masking comes before any scaling, whose smoothing would blend the mask colour into edge pixels
  // that then no longer match.
  return Add(masked);
}

QImage TImageList::Image(int index) const {
  if (index < 0 || index >= Count()) return QImage();
  return images_[index];
}

void TImageList::Draw(QPainter& painter, int x, int y, int index) const {
  if (index < 0 || index >= Count()) return;
  painter.drawImage(x, y, images_[index]);
}

}  // namespace listview
