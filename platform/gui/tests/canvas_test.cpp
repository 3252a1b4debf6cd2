/*
 * Drives fonts, canvases and bitmaps through their public calls and reads the results back, from
 * the device context behind the canvas or as a grid of characters, one per pixel. Pen, brush and
 * font settings reach the device context only when a drawing or measuring call runs, so a test
 * makes such a call before it looks at the context. Degenerate cases are covered too: an empty
 * bitmap, a pen position at the end of the integer range and a canvas with nothing behind it.
 */
#include "platform/gui/canvas.h"

#include <gtest/gtest.h>

#include <climits>

#include "platform/classlib/exceptions.h"
#include "platform/gui/testing/pixel_grid.h"

namespace platform::gui {
namespace {

using Rows = std::vector<std::string>;
const testing::Legend kCanvasLegend = {{RGB(255, 255, 255), '.'}, {RGB(0, 0, 0), '#'}, {RGB(255, 0, 0), 'r'}};

TEST(FontTest, SizeAndHeightConvertAtNinetySixPixelsPerInchAndHandlesAreAdopted) {
  TFont font;
  EXPECT_EQ(font.Height(), -11);
  // Points come from pixels at 96 per inch: 11 * 72 / 96 = 8.25, so 8. Back again, 10 * 96 / 72 =
  // 13.3 gives height -13.
  EXPECT_EQ(font.Size(), 8);
  font.SetSize(10);
  EXPECT_EQ(font.Height(), -13);
  int changes = 0;
  font.OnChange = [&](platform::classlib::TObject*) { ++changes; };
  font.SetStyle(fsBold | fsItalic);
  EXPECT_EQ(font.Handle()->Log().weight, FW_BOLD);
  LogFont log;
  log.height = -20;
  log.face_name = "Courier New";
  log.escapement = 900;
  font.SetHandle(CreateFontIndirect(log));
  EXPECT_EQ(font.Name(), "Courier New");
  EXPECT_EQ(font.Height(), -20);
  EXPECT_EQ(font.Orientation(), 900);
  EXPECT_EQ(font.Style(), 0);
  // One for SetStyle and one for SetHandle, though the new handle altered name, height,
  // orientation and style at once.
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(FontFamilyFor("Tahoma"), QStringLiteral("DejaVu Sans"));
  EXPECT_EQ(FontFamilyFor("MS Sans Serif"), QStringLiteral("DejaVu Sans"));
}

TEST(CanvasTest, ObjectsAreSelectedBeforeDrawingWithTheirColoursAndModes) {
  testing::DistinctSysColors colors;
  TBitmap bitmap(4, 4);
  TCanvas* canvas = bitmap.Canvas();
  DeviceContext* dc = canvas->Handle();
  canvas->Brush()->SetColor(clBtnFace);
  canvas->Font()->SetColor(clBtnText);
  canvas->Pen()->SetMode(TPenMode::pmXor);
  dc->SelectObject(BlackBrush());  // replaced at the next drawing call
  canvas->FillRect(Rect(0, 0, 1, 1));
  EXPECT_EQ(dc->GetPixel(0, 0), testing::DistinctSysColor(COLOR_BTNFACE));
  EXPECT_EQ(dc->GetBkMode(), OPAQUE);
  EXPECT_EQ(dc->GetBkColor(), testing::DistinctSysColor(COLOR_BTNFACE));
  // Measuring selects the font as drawing does, and that brings the text colour along.
  canvas->TextExtent("x");
  EXPECT_EQ(dc->GetTextColor(), testing::DistinctSysColor(COLOR_BTNTEXT));
  canvas->MoveTo(0, 3);
  canvas->LineTo(1, 3);
  EXPECT_EQ(dc->GetROP2(), R2_XORPEN);
  canvas->Brush()->SetStyle(TBrushStyle::bsClear);
  canvas->FillRect(Rect(1, 1, 2, 2));
  EXPECT_EQ(dc->GetBkMode(), TRANSPARENT);
  EXPECT_EQ(canvas->Pixels(1, 1), clWhite);
  EXPECT_EQ(PenModes()[static_cast<size_t>(TPenMode::pmNotXor)], R2_NOTXORPEN);
  EXPECT_EQ(PenModes()[static_cast<size_t>(TPenMode::pmMergePenNot)], R2_MERGEPENNOT);
}

TEST(CanvasTest, CopyRectStretchesAndBrushBitmapsPaintTheirPattern) {
  TBitmap source(2, 1);
  source.Canvas()->SetPixels(0, 0, 0x0000FF);
  TBitmap target(4, 3);
  target.Canvas()->CopyRect(Rect(0, 0, 4, 2), source.Canvas(), Rect(0, 0, 2, 1));
  target.Canvas()->Brush()->SetBitmap(&source);
  target.Canvas()->FillRect(Rect(0, 2, 4, 3));
  // Each source pixel covers 2x2 target pixels in the upper rows; in the last row the 2-pixel
  // brush pattern repeats unstretched.
  EXPECT_EQ(testing::Grid(target.Image(), kCanvasLegend), (Rows{"rr..", "rr..", "r.r."}));
  TBitmap copy;
  copy.Assign(&target);
  EXPECT_EQ(testing::Grid(copy.Image(), kCanvasLegend), testing::Grid(target.Image(), kCanvasLegend));
  copy.SetSize(0, 0);
  EXPECT_TRUE(copy.Empty());
  copy.Canvas()->FillRect(Rect(0, 0, 5, 5));  // nothing to draw on, nothing happens
}

TEST(CanvasTest, TextOutMovesThePenPastTheTextUpToTheEndOfTheRange) {
  TBitmap bitmap(20, 10);
  TCanvas* canvas = bitmap.Canvas();
  canvas->TextOut(3, 2, "ab");
  EXPECT_EQ(canvas->PenPos(), (TPoint{3 + canvas->TextWidth("ab"), 2}));
  // Adding the text width here would overflow, so the pen stops at INT32_MAX.
  canvas->TextOut(INT32_MAX - 1, 0, "ab");
  EXPECT_EQ(canvas->PenPos(), (TPoint{INT32_MAX, 0}));
}

TEST(CanvasTest, LockCountsNestedLocks) {
  TCanvas canvas;
  canvas.Lock();
  canvas.Lock();
  EXPECT_EQ(canvas.LockCount(), 2);
  canvas.Unlock();
  canvas.Unlock();
  EXPECT_EQ(canvas.LockCount(), 0);
  EXPECT_THROW(canvas.Handle(), platform::classlib::Exception);
}

}  // namespace
}  // namespace platform::gui
