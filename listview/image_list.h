// A list of images of one size, drawn by index: the small, large and state
// images of the list view and the sort marks of its header. Images are kept
// with an alpha channel; AddMasked turns one colour transparent.
#pragma once

#include <QImage>
#include <QRgb>

#include <vector>

class QPainter;

namespace listview {

class TImageList {
 public:
  TImageList(int width, int height);

  int Width() const { return width_; }
  int Height() const { return height_; }
  int Count() const { return static_cast<int>(images_.size()); }

  // Adds `image` (scaled to the list's size when it differs); returns its index.
  int Add(const QImage& image);
  // The same, with every pixel of `mask` made transparent.
  int AddMasked(const QImage& image, QRgb mask);

  // The image at `index`; a null image when there is none.
  QImage Image(int index) const;
  // Draws image `index` with its top-left corner at (x, y); nothing when
  // the index is outside the list.
  void Draw(QPainter& painter, int x, int y, int index) const;

 private:
  int width_;
  int height_;
  std::vector<QImage> images_;
};

}  // namespace listview
