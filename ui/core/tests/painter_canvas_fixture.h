// A small canvas fixture for painter pictures: a white 32-bit bitmap under
// the distinct system colours, read back as rows of letters (the system
// legend plus 'w' window text, 'G' grey text, 'h' highlight, 'B' blue,
// 'g' green and whatever a test adds).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/gui/testing/pixel_grid.h"
#include "ui/core/canvas.h"
#include "ui/core/painters.h"

namespace ui::core::testing {

// The painter of each look.
inline const TcxCustomLookAndFeelPainter* Base() { return TcxCustomLookAndFeelPainter::Instance(); }
inline const TcxCustomLookAndFeelPainter* Standard() { return TcxStandardLookAndFeelPainter::Instance(); }
inline const TcxCustomLookAndFeelPainter* Flat() { return TcxFlatLookAndFeelPainter::Instance(); }
inline const TcxCustomLookAndFeelPainter* UltraFlat() { return TcxUltraFlatLookAndFeelPainter::Instance(); }
inline const TcxOffice11LookAndFeelPainter* Office11() { return TcxOffice11LookAndFeelPainter::Instance(); }
inline const TcxWinXPLookAndFeelPainter* WinXP() { return TcxWinXPLookAndFeelPainter::Instance(); }

using Rows = std::vector<std::string>;

class PainterCanvas {
 public:
  PainterCanvas() { Reset(1, 1); }
  void Reset(int w, int h) {
    canvas.reset();
    bitmap = std::make_unique<platform::gui::TBitmap>(w, h);
    bitmap->SetPixelFormat(platform::gui::TPixelFormat::pf32bit);
    bitmap->Canvas()->Brush()->SetColor(0xFFFFFF);
    bitmap->Canvas()->FillRect({0, 0, w, h});
    canvas = std::make_unique<TcxCanvas>(bitmap->Canvas());
  }
  Rows Picture() {
    bitmap->Canvas()->Handle()->Flush();
    return platform::gui::testing::Grid(bitmap->Image(), legend);
  }
  TColor Pixel(int x, int y) {
    bitmap->Canvas()->Handle()->Flush();
    return platform::gui::testing::PixelColor(bitmap->Image(), x, y);
  }
  // Adds a letter for a colour as the screen shows it.
  void Name(TColor color, char letter) { legend[platform::gui::ColorToRGB(color)] = letter; }

  platform::gui::testing::DistinctSysColors colors;
  platform::gui::testing::Legend legend = [] {
    namespace gt = platform::gui::testing;
    auto l = gt::SystemLegend();
    l[gt::DistinctSysColor(platform::gui::COLOR_WINDOWTEXT)] = 'w';
    l[gt::DistinctSysColor(platform::gui::COLOR_GRAYTEXT)] = 'G';
    l[gt::DistinctSysColor(platform::gui::COLOR_HIGHLIGHT)] = 'h';
    l[0xFF0000] = 'B';
    l[0x00FF00] = 'g';
    return l;
  }();
  std::unique_ptr<platform::gui::TBitmap> bitmap;
  std::unique_ptr<TcxCanvas> canvas;
};

}  // namespace ui::core::testing
