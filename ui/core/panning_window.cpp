/*
 * Draws the small image that marks the anchor point of a panning gesture and shows it in a popup
 * cut to an ellipse. The constructor turns the two visibility flags into a resource name, has the
 * bitmap for that name drawn in code, adds the frame and shows the window at once. The name
 * function yields only names the loader knows, so the constructor can use the bitmap without a
 * null test.
 */
#include "ui/core/panning_window.h"

#include <array>

#include "platform/gui/colors.h"

namespace ui::core {

namespace pg = platform::gui;

namespace {
// Arrow heads 5 pixels deep pointing away from the centre.
void DrawArrow(pg::TCanvas* c, int dir) {
  constexpr int m = kPanningBitmapSize / 2;
  std::array<pg::TPoint, 3> p;
  switch (dir) {
    case 0: p = {pg::TPoint{m, 3}, {m - 5, 8}, {m + 5, 8}}; break;                                        // up
    case 1: p = {pg::TPoint{m, kPanningBitmapSize - 4}, {m - 5, kPanningBitmapSize - 9}, {m + 5, kPanningBitmapSize - 9}}; break;  // down
    case 2: p = {pg::TPoint{3, m}, {8, m - 5}, {8, m + 5}}; break;                                        // left
    default: p = {pg::TPoint{kPanningBitmapSize - 4, m}, {kPanningBitmapSize - 9, m - 5}, {kPanningBitmapSize - 9, m + 5}}; break;  // right
  }
  c->Polygon(p);
}
}  // namespace

// With neither bar visible the vertical name is returned.
const char* PanningBitmapName(bool h_visible, bool v_visible) {
  if (h_visible && v_visible) return "CX_FULLSCROLLBITMAP";
  return h_visible ? "CX_HORSCROLLBITMAP" : "CX_VERSCROLLBITMAP";
}

std::unique_ptr<pg::TBitmap> LoadPanningBitmap(const std::string& name) {
  const bool full = name == "CX_FULLSCROLLBITMAP";
  const bool hor = full || name == "CX_HORSCROLLBITMAP";
  const bool ver = full || name == "CX_VERSCROLLBITMAP";
  if (!hor && !ver) return nullptr;
  auto b = std::make_unique<pg::TBitmap>();
  b->SetPixelFormat(pg::TPixelFormat::pf24bit);
  b->SetSize(kPanningBitmapSize, kPanningBitmapSize);
  pg::TCanvas* c = b->Canvas();
  c->Brush()->SetColor(pg::clWindow);
  c->FillRect(pg::Rect(0, 0, kPanningBitmapSize, kPanningBitmapSize));
  c->Brush()->SetColor(pg::clWindowText);
  c->Pen()->SetColor(pg::clWindowText);
  constexpr int m = kPanningBitmapSize / 2;
  // With m at 14 the rectangle runs from 13 to 16, the end excluded, so the dot is three pixels
  // wide with m in the middle.
  c->FillRect(pg::Rect(m - 1, m - 1, m + 2, m + 2));  // the anchor dot
  if (ver) {
    DrawArrow(c, 0);
    DrawArrow(c, 1);
  }
  if (hor) {
    DrawArrow(c, 2);
    DrawArrow(c, 3);
  }
  return b;
}

TcxPanningWindow::TcxPanningWindow(pg::TPoint anchor, bool h_visible, bool v_visible) {
  std::unique_ptr<pg::TBitmap> bitmap = LoadPanningBitmap(PanningBitmapName(h_visible, v_visible));
  // The window is the bitmap plus its one-pixel frame.
  const int size = kPanningBitmapSize + 2;
  pg::TBitmap framed;
  framed.SetPixelFormat(pg::TPixelFormat::pf24bit);
  framed.SetSize(size, size);
  framed.Canvas()->Brush()->SetColor(pg::clWindowFrame);
  framed.Canvas()->FillRect(pg::Rect(0, 0, size, size));
  framed.Canvas()->Draw(1, 1, bitmap.get());
  // The frame shifts the bitmap by one, so its pixel 14 sits at 15 in the window, which is size /
  // 2. An anchor at x 100 gives a left edge of 85 and puts the dot's centre back on 100.
  const pg::TRect r = pg::Bounds(anchor.X - size / 2, anchor.Y - size / 2, size, size);
  window_.SetBounds(r);
  window_.SetImage(framed.Image());
  window_.SetRegion(pg::CreateEllipticRgn(pg::Rect(0, 0, size, size)));
  window_.Show();
}

}  // namespace ui::core
