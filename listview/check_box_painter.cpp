#include "listview/check_box_painter.h"

#include <QPainter>
#include <QPolygon>

#include "listview/image_list.h"

namespace listview {
namespace {

constexpr int kImageSize = 16;
constexpr QRgb kWhite = 0xFFFFFFFF;

QImage MakeStateImage(bool checked) {
  // The box drawn centred on a white square: offsets (16 - size) div 2.
  const QImage box = PaintCheckBox(checked);
  QImage image(kImageSize, kImageSize, QImage::Format_ARGB32);
  image.fill(kWhite);
  QPainter painter(&image);
  painter.drawImage((kImageSize - box.width()) / 2, (kImageSize - box.height()) / 2, box);
  return image;
}

}  // namespace

QImage PaintCheckBox(bool checked, int size) {
  QImage box(size, size, QImage::Format_ARGB32);
  box.fill(kWhite);
  QPainter painter(&box);
  painter.setRenderHint(QPainter::Antialiasing, false);
  // Sunken frame: dark grey outside, black inside, on the top and left.
  painter.setPen(QColor(0x80, 0x80, 0x80));
  painter.drawLine(0, 0, size - 2, 0);
  painter.drawLine(0, 0, 0, size - 2);
  painter.setPen(QColor(0, 0, 0));
  painter.drawLine(1, 1, size - 3, 1);
  painter.drawLine(1, 1, 1, size - 3);
  painter.setPen(QColor(0xC0, 0xC0, 0xC0));
  painter.drawLine(1, size - 2, size - 2, size - 2);
  painter.drawLine(size - 2, 1, size - 2, size - 2);
  painter.setPen(QColor(0xF0, 0xF0, 0xF0));
  painter.drawLine(0, size - 1, size - 1, size - 1);
  painter.drawLine(size - 1, 0, size - 1, size - 1);
  if (checked) {
    // A mark three pixels thick: down-right from the left, then up-right.
    painter.setPen(QColor(0, 0, 0));
    const int x = size / 2 - 3;
    const int y = size / 2 - 1;
    for (int t = 0; t < 3; ++t) {
      painter.drawLine(x, y + t, x + 2, y + 2 + t);
      painter.drawLine(x + 2, y + 2 + t, x + 6, y - 2 + t);
    }
  }
  return box;
}

const TImageList& CheckBoxImages() {
  static const TImageList images = [] {
    TImageList list(kImageSize, kImageSize);
    list.AddMasked(MakeStateImage(false), kWhite);
    list.AddMasked(MakeStateImage(true), kWhite);
    return list;
  }();
  return images;
}

}  // namespace listview
