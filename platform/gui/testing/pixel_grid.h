// Test helpers for drawing tests: a system colour table in which every
// entry is distinct, and pictures of an image as rows of letters, one
// letter per colour, so an expected picture reads like the drawing.
// Header-only.
#pragma once

#include <QImage>

#include <map>
#include <string>
#include <vector>

#include "platform/gui/colors.h"

namespace platform::gui::testing {

// Distinct colours: system colour i is RGB(i + 1, 100, 200).
inline COLORREF DistinctSysColor(int index) { return RGB(static_cast<uint8_t>(index + 1), 100, 200); }

// Installs the distinct table for its lifetime and restores the defaults.
class DistinctSysColors {
 public:
  DistinctSysColors() {
    std::vector<int> indexes;
    std::vector<COLORREF> colors;
    for (int i = 0; i < kSysColorCount; ++i) {
      indexes.push_back(i);
      colors.push_back(DistinctSysColor(i));
    }
    SetSysColors(indexes, colors);
  }
  ~DistinctSysColors() { ResetSysColors(); }
  DistinctSysColors(const DistinctSysColors&) = delete;
  DistinctSysColors& operator=(const DistinctSysColors&) = delete;
};

// Letters for colours; a colour without a letter shows as '?'.
using Legend = std::map<COLORREF, char>;

// The legend of the usual fixture: '.' white, '#' black, and the system
// colours of the distinct table by mnemonic: 'F' button face, 'S' button
// shadow, 'H' button highlight, 'D' 3-D dark shadow, 'L' 3-D light, 'W'
// window, 'X' window frame, 'T' button text.
inline Legend SystemLegend() {
  return {{RGB(255, 255, 255), '.'},
          {RGB(0, 0, 0), '#'},
          {DistinctSysColor(COLOR_BTNFACE), 'F'},
          {DistinctSysColor(COLOR_BTNSHADOW), 'S'},
          {DistinctSysColor(COLOR_BTNHIGHLIGHT), 'H'},
          {DistinctSysColor(COLOR_3DDKSHADOW), 'D'},
          {DistinctSysColor(COLOR_3DLIGHT), 'L'},
          {DistinctSysColor(COLOR_WINDOW), 'W'},
          {DistinctSysColor(COLOR_WINDOWFRAME), 'X'},
          {DistinctSysColor(COLOR_BTNTEXT), 'T'}};
}

inline COLORREF PixelColor(const QImage& image, int x, int y) {
  const QRgb p = image.pixel(x, y);
  return RGB(static_cast<uint8_t>(qRed(p)), static_cast<uint8_t>(qGreen(p)), static_cast<uint8_t>(qBlue(p)));
}

inline std::vector<std::string> Grid(const QImage& image, const Legend& legend) {
  std::vector<std::string> rows;
  for (int y = 0; y < image.height(); ++y) {
    std::string row;
    for (int x = 0; x < image.width(); ++x) {
      auto it = legend.find(PixelColor(image, x, y));
      row.push_back(it == legend.end() ? '?' : it->second);
    }
    rows.push_back(row);
  }
  return rows;
}

// A white image of the given size in the surface format.
inline QImage WhiteImage(int width, int height) {
  QImage image(width, height, QImage::Format_ARGB32);
  image.fill(0xFFFFFFFFu);
  return image;
}

}  // namespace platform::gui::testing
