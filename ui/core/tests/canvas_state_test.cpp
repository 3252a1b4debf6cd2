/*
 * Checks that a canvas gives back the drawing state it saved and that clip regions are combined,
 * shifted and freed as promised. Most checks draw or clip through the canvas and then read the
 * clip straight from the device context, so they don't depend on the canvas's own idea of it.
 * Saves and restores work as stacks, and restoring from an empty one does nothing. A region handed
 * to the canvas or to another region is consumed unless a flag keeps it with the caller, even when
 * the call throws. Leaks are left to the leak checker, not to an assertion.
 */
#include <gtest/gtest.h>

#include <memory>

#include "platform/classlib/exceptions.h"
#include "platform/gui/testing/pixel_grid.h"
#include "ui/core/canvas.h"

namespace ui::core {
namespace {

namespace gui = platform::gui;

class CanvasState : public ::testing::Test {
 protected:
  CanvasState() : bitmap_(20, 20), canvas_(bitmap_.Canvas()) {}
  // The context's clip region in device coordinates (none: empty optional).
  std::optional<gui::Region> DeviceClip() {
    gui::Region r;
    // A result of 0 means that no clip is set, which is not the same as an empty region, so it
    // gets its own value.
    if (canvas_.Handle()->GetClipRgn(&r) == 0) return std::nullopt;
    return r;
  }
  // Must be declared before the canvas, which is built on this bitmap's canvas.
  gui::TBitmap bitmap_;
  TcxCanvas canvas_;
};

TEST_F(CanvasState, RestoreStateBringsBackFontBrushPenAndClip) {
  canvas_.Font()->SetName("Courier New");
  canvas_.Font()->SetSize(12);
  canvas_.Brush()->SetColor(0x00FF00);
  canvas_.Pen()->SetColor(0x0000FF);
  canvas_.Pen()->SetWidth(2);
  canvas_.IntersectClipRect(gui::Rect(1, 1, 9, 9));
  canvas_.SaveState();
  // Saving holds a lock on the platform canvas until the matching restore releases it.
  EXPECT_EQ(canvas_.Canvas()->LockCount(), 1);
  canvas_.Font()->SetName("Arial");
  canvas_.Font()->SetColor(0x123456);
  canvas_.Brush()->SetStyle(gui::TBrushStyle::bsClear);
  canvas_.Pen()->SetColor(0);
  canvas_.Pen()->SetMode(gui::TPenMode::pmXor);
  // Replaces the saved clip outright instead of narrowing it, so the restore has to widen the clip
  // again to (1, 1, 9, 9).
  canvas_.SetClipRegion(new TcxRegion(0, 0, 3, 3), TcxRegionOperation::roSet);
  canvas_.FillRect(gui::Rect(0, 0, 2, 2), 0xFF0000);  // selects the changed objects
  canvas_.RestoreState();
  EXPECT_EQ(canvas_.Canvas()->LockCount(), 0);
  EXPECT_EQ(canvas_.Font()->Name(), "Courier New");
  EXPECT_EQ(canvas_.Font()->Size(), 12);
  EXPECT_EQ(canvas_.Brush()->Style(), gui::TBrushStyle::bsSolid);
  EXPECT_EQ(canvas_.Brush()->Color(), 0x00FF00);
  EXPECT_EQ(canvas_.Pen()->Color(), 0x0000FF);
  EXPECT_EQ(canvas_.Pen()->Width(), 2);
  // The mode was never set before the save, so this is the default coming back after pmXor.
  EXPECT_EQ(canvas_.Pen()->Mode(), gui::TPenMode::pmCopy);
  EXPECT_EQ(DeviceClip(), gui::Region(1, 1, 9, 9));
  canvas_.RestoreState();  // nothing saved: nothing happens
  EXPECT_EQ(canvas_.Canvas()->LockCount(), 0);
}

TEST_F(CanvasState, SaveStateTakesOverObjectsSelectedIntoTheContextDirectly) {
  gui::DeviceContext* dc = canvas_.Handle();
  // These calls go past the canvas's font, brush and pen objects, so the save has to read the
  // context to learn of them; otherwise it would record stale values.
  dc->SelectObject(gui::CreateHatchBrush(gui::HS_CROSS, 0x00FF00));
  dc->SelectObject(gui::CreatePen(gui::PS_DOT, 1, 0x0000FF));
  dc->SetROP2(gui::R2_XORPEN);
  dc->SetTextColor(0x00FFFF);
  canvas_.SaveState();
  EXPECT_EQ(canvas_.Brush()->Style(), gui::TBrushStyle::bsCross);
  EXPECT_EQ(canvas_.Brush()->Color(), 0x00FF00);
  EXPECT_EQ(canvas_.Pen()->Style(), gui::TPenStyle::psDot);
  EXPECT_EQ(canvas_.Pen()->Mode(), gui::TPenMode::pmXor);
  EXPECT_EQ(canvas_.Font()->Color(), 0x00FFFF);
  canvas_.RestoreState();
}

TEST_F(CanvasState, SetClipRegionCombinesWithTheCurrentClipPerOperation) {
  struct Case {
    TcxRegionOperation operation;
    gui::Region expected;  // logical
  };
  // The two squares overlap in (5, 5, 8, 8). Union and difference are not rectangles, so they are
  // built with the platform's own region operations.
  gui::Region added;
  added.Combine(gui::Region(2, 2, 8, 8), gui::Region(5, 5, 10, 10), gui::RGN_OR);
  gui::Region subtracted;
  subtracted.Combine(gui::Region(2, 2, 8, 8), gui::Region(5, 5, 10, 10), gui::RGN_DIFF);
  const Case cases[] = {
      {TcxRegionOperation::roSet, gui::Region(5, 5, 10, 10)},
      {TcxRegionOperation::roAdd, added},
      {TcxRegionOperation::roSubtract, subtracted},
      {TcxRegionOperation::roIntersect, gui::Region(5, 5, 8, 8)},
  };
  for (bool with_origin : {false, true}) {
    canvas_.SetWindowOrg({with_origin ? 1 : 0, with_origin ? 3 : 0});
    canvas_.SetViewportOrg({with_origin ? 4 : 0, 0});  // device = logical + (3, -3)
    const TPoint shift = with_origin ? TPoint{3, -3} : TPoint{0, 0};
    for (const Case& c : cases) {
      // Starts each case from the same square, as the case before it left a combined clip behind.
      // The canvas takes over both new regions.
      canvas_.SetClipRegion(new TcxRegion(2, 2, 8, 8), TcxRegionOperation::roSet);
      canvas_.SetClipRegion(new TcxRegion(5, 5, 10, 10), c.operation);
      // The returned region belongs to the caller and is in logical coordinates, so it is the same
      // with and without the shifted origin.
      std::unique_ptr<TcxRegion> logical(canvas_.GetClipRegion());
      EXPECT_TRUE(logical->Handle() == c.expected) << static_cast<int>(c.operation) << " " << with_origin;
      gui::Region device = c.expected;
      // The context holds device coordinates: with the origin set, the intersection (5, 5, 8, 8)
      // becomes (8, 2, 11, 5).
      device.Offset(shift.X, shift.Y);
      EXPECT_EQ(DeviceClip(), device);
    }
  }
  // Without the origin flag the region goes to the context as it is, and a
  // region kept by the caller is handed back unmoved.
  TcxRegion kept(0, 0, 4, 4);
  // The origin from the loop's last pass is still in force, so (0, 0, 4, 4) reaches the context as
  // (3, -3, 7, 1). The last argument keeps the region with the caller, as it lives on the stack
  // and must not be deleted.
  canvas_.SetClipRegion(&kept, TcxRegionOperation::roSet, true, false);
  EXPECT_TRUE(kept.Handle() == gui::Region(0, 0, 4, 4));
  EXPECT_EQ(DeviceClip(), gui::Region(3, -3, 7, 1));
  canvas_.SetClipRegion(new TcxRegion(0, 0, 4, 4), TcxRegionOperation::roSet, false);
  EXPECT_EQ(DeviceClip(), gui::Region(0, 0, 4, 4));
}

TEST_F(CanvasState, WithoutAClipRegionTheClipIsTheLargeRectangle) {
  std::unique_ptr<TcxRegion> clip(canvas_.GetClipRegion());
  EXPECT_TRUE(clip->Handle() == gui::Region(0, 0, 30000, 30000));
  // Subtracting needs something to subtract from, and with no clip set the large rectangle stands
  // in.
  canvas_.SetClipRegion(new TcxRegion(0, 0, 10, 10), TcxRegionOperation::roSubtract);
  gui::Region expected;
  expected.Combine(gui::Region(0, 0, 30000, 30000), gui::Region(0, 0, 10, 10), gui::RGN_DIFF);
  EXPECT_EQ(DeviceClip(), expected);
}

TEST_F(CanvasState, ClipRegionsStackAndAnUnpairedSaveLeaksNothing) {
  canvas_.IntersectClipRect(gui::Rect(0, 0, 6, 6));
  canvas_.SaveClipRegion();
  canvas_.ExcludeClipRect(gui::Rect(1, 1, 2, 2));
  canvas_.SaveClipRegion();
  canvas_.SetClipRegion(new TcxRegion(0, 0, 1, 1), TcxRegionOperation::roSet);
  // Returns to the second save, which has the hole at (1, 1) but still contains (3, 3); the next
  // restore returns to the full 6 by 6 square.
  canvas_.RestoreClipRegion();
  EXPECT_FALSE(DeviceClip()->Contains(1, 1));
  EXPECT_TRUE(DeviceClip()->Contains(3, 3));
  canvas_.RestoreClipRegion();
  EXPECT_EQ(DeviceClip(), gui::Region(0, 0, 6, 6));
  canvas_.RestoreClipRegion();  // empty stack: nothing
  EXPECT_EQ(canvas_.SavedClipRegionCount(), 0);
  {
    TcxCanvas other(bitmap_.Canvas());
    other.SaveClipRegion();
    other.SaveClipRegion();
  }  // the stack's regions go with the canvas (the leak checker would tell)
}

// A platform canvas that loses its device context and cannot make another.
class LosingCanvas : public gui::TCanvas {
 public:
  void Lose() {
    SetHandle(nullptr);
    // With this set, CreateHandle leaves the canvas without a context, which makes later clip
    // calls throw.
    lost_ = true;
  }

 protected:
  void CreateHandle() override {
    if (!lost_) SetHandle(&dc_);
  }

 private:
  // Must be declared before the context, which is given its address.
  QImage image_ = gui::testing::WhiteImage(4, 4);
  gui::DeviceContext dc_{&image_};
  bool lost_ = false;
};

TEST(CanvasClipTest, RegionsHandedOverAreFreedWhenTheCanvasCannotDraw) {
  LosingCanvas platform_canvas;
  TcxCanvas canvas(&platform_canvas);
  // Saved while the context still exists, so that there is an entry to restore after the loss.
  canvas.SaveClipRegion();
  platform_canvas.Lose();
  EXPECT_THROW(canvas.RestoreClipRegion(), platform::classlib::Exception);
  // The entry is gone although the restore threw, so a failed restore can't be repeated.
  EXPECT_EQ(canvas.SavedClipRegionCount(), 0);
  for (const auto operation : {TcxRegionOperation::roSet, TcxRegionOperation::roIntersect}) {
    EXPECT_THROW(canvas.SetClipRegion(new TcxRegion(0, 0, 2, 2), operation), platform::classlib::Exception);
  }
  TcxRegion kept(0, 0, 2, 2);
  EXPECT_THROW(canvas.SetClipRegion(&kept, TcxRegionOperation::roAdd, true, false), platform::classlib::Exception);
  // A failed call must neither free nor shift a region the caller keeps.
  EXPECT_TRUE(kept.IsEqual(TcxRegion(0, 0, 2, 2)));
}  // the leak checker tells if a region stayed

TEST(RegionTest, CombineFreesTheOtherRegionOnlyWhenAsked) {
  TcxRegion a(0, 0, 4, 4);
  auto* b = new TcxRegion(2, 0, 6, 4);
  // Passing false keeps b alive for the next call. The union spans columns 0 to 6; taking b's 2 to
  // 6 away again leaves 0 to 2.
  a.Combine(b, TcxRegionOperation::roAdd, false);
  EXPECT_TRUE(a.IsEqual(TcxRegion(0, 0, 6, 4)));
  // From here on b is a dangling pointer and must not be used.
  a.Combine(b, TcxRegionOperation::roSubtract);  // frees b
  EXPECT_TRUE(a.IsEqual(TcxRegion(0, 0, 2, 4)));
  a.Combine(new TcxRegion(1, 1, 3, 3), TcxRegionOperation::roSet);
  EXPECT_TRUE(a.IsEqual(TcxRegion(1, 1, 3, 3)));
  a.Offset({1, -1});
  EXPECT_TRUE(a.IsEqual(TcxRegion(2, 0, 4, 2)));
  EXPECT_TRUE(TcxRegion().IsEmpty());
}

}  // namespace
}  // namespace ui::core
