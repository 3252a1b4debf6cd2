/*
 * Checks rectangle and point helpers against literal results, a rectangle object that reports its
 * changes, and the query for desktop composition. The object is driven through a subclass that
 * overrides its adjustment hook, so the tests see whether notification comes before or after the
 * adjustment. The composition query is steered by small loader functions that fill the entry point
 * table in place of the real library. The loaded library is state that outlives a call, so the
 * last test unloads one stub before loading the next and again at its end.
 */
#include <gtest/gtest.h>

#include <climits>

#include "platform/classlib/class_registry.h"
#include "ui/core/geometry.h"

namespace ui::core {
namespace {

namespace gui = platform::gui;

TEST(GeometryTest, RectangleRoutines) {
  struct Center {
    TRect r;
    int w, h;
    TRect expected;
  };
  const Center centers[] = {
      {gui::Rect(0, 0, 5, 5), 2, 2, gui::Rect(1, 1, 3, 3)},
      {gui::Rect(0, 0, 1, 1), 4, 4, gui::Rect(-1, -1, 3, 3)},  // (0 + 1 - 4) / 2 rounds toward zero
      {gui::Rect(0, 0, 2, 2), 5, 7, gui::Rect(-1, -2, 4, 5)},
      {gui::Rect(-10, -10, -3, -3), 2, 2, gui::Rect(-7, -7, -5, -5)},  // -15 / 2 = -7
  };
  for (const Center& c : centers) EXPECT_EQ(CenterRect(c.r, c.w, c.h), c.expected);
  const TRect r = gui::Rect(1, 2, 3, 4);
  EXPECT_EQ(InflateRectBySides(r, 1, 2, 3, 4), gui::Rect(0, 0, 6, 8));
  EXPECT_EQ(OffsetRectByPoint(r, 1, 1), gui::Rect(2, 3, 4, 5));
  EXPECT_EQ(OffsetRectByPoint(r, 1, 1, false), gui::Rect(0, 1, 2, 3));
  EXPECT_EQ(RectFromPoints({1, 2}, {5, 6}), gui::Rect(1, 2, 5, 6));
  EXPECT_EQ(RectSetXPosAndWidth(r, 10, 4), gui::Rect(10, 2, 14, 4));
  EXPECT_EQ(OffsetPoint({1, 1}, 2, 3, false), (TPoint{-1, -2}));
  EXPECT_TRUE(EqualRects(r, gui::Rect(1, 2, 3, 4)));
  // At the ends of the range the results saturate instead of overflowing.
  constexpr int32_t kMin = INT32_MIN;
  constexpr int32_t kMax = INT32_MAX;
  EXPECT_EQ(InflateRectBySides(gui::Rect(kMin, 0, kMax, 0), 1, 0, 1, 0), gui::Rect(kMin, 0, kMax, 0));
  EXPECT_EQ(OffsetRectByPoint(gui::Rect(0, 0, 1, 1), kMin, 0, false), gui::Rect(kMax, 0, kMax, 1));
  EXPECT_EQ(RectSetXPosAndWidth(r, kMax - 1, 4), gui::Rect(kMax - 1, 2, kMax, 4));
  // The sum of the edges no longer fits 32 bits: (2 * kMax - 1 - 10) / 2 gives kMax - 6, and the
  // right edge, kMax + 4, saturates to kMax.
  EXPECT_EQ(CenterRect(gui::Rect(kMax - 1, 0, kMax, 0), 10, 0), gui::Rect(kMax - 6, 0, kMax, 0));
  EXPECT_EQ(OffsetPoint({kMax, kMin}, 1, 1), (TPoint{kMax, kMin + 1}));
  EXPECT_EQ(OffsetPoint({0, 0}, kMin, 0, false), (TPoint{kMax, 0}));
}

class SquareRect : public TcxRect {
 public:
  using TcxRect::TcxRect;

 protected:
  void AdjustRect(TRect& r) override { r.Bottom = r.Top + r.Width(); }
};

// The hook runs before the comparison with the current rectangle: height 9 becomes 4 and counts as
// a change, while height 1 also becomes 4 and counts as none. Setting index 2, the right edge, to
// 6 makes the second change.
TEST(GeometryTest, TcxRectSignalsOnlyRealChangesAfterItsAdjustment) {
  platform::classlib::TPersistent owner;
  SquareRect rect(&owner);
  int changes = 0;
  rect.OnChange = [&](platform::classlib::TObject* sender) { changes += sender == &rect; };
  rect.SetRect(gui::Rect(0, 0, 4, 9));
  EXPECT_EQ(rect.Rect(), gui::Rect(0, 0, 4, 4));
  rect.SetRect(gui::Rect(0, 0, 4, 1));  // adjusted to the current rectangle
  EXPECT_EQ(changes, 1);
  rect.SetValue(2, 6);
  EXPECT_EQ(rect.Rect(), gui::Rect(0, 0, 6, 6));
  EXPECT_EQ(rect.GetValue(7), 6);  // any other index reads Bottom
  TcxRect copy(nullptr);
  copy.Assign(&rect);
  EXPECT_TRUE(copy.IsEqual(gui::Rect(0, 0, 6, 6)));
  EXPECT_EQ(rect.GetOwner(), &owner);
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(platform::classlib::GetClass("TcxRect"), TcxRect::StaticClass());  // the unit registered it
}

int32_t CompositionOn(int32_t* enabled) {
  *enabled = 1;
  return 0;
}
// Sets the flag although it reports failure, so a caller that ignored the return code would
// wrongly see composition as on.
int32_t CompositionFails(int32_t* enabled) {
  *enabled = 1;
  return -1;
}
bool LoadOn(DwmEntryPoints* e) {
  e->IsCompositionEnabled = CompositionOn;
  return true;
}
bool LoadFailing(DwmEntryPoints* e) {
  e->IsCompositionEnabled = CompositionFails;
  return true;
}
// Reports a successful load but leaves the entry point unset: the library then counts as loaded
// and composition as off.
bool LoadWithoutEntry(DwmEntryPoints*) { return true; }

TEST(GeometryTest, CompositionIsOffWithoutTheLibraryAndBelowVersionSix) {
  EXPECT_FALSE(IsDwmLoaded());  // absent on this platform
  EXPECT_FALSE(IsCompositionEnabled());
  LoadDwmLibrary(5, LoadOn);
  EXPECT_FALSE(IsDwmLoaded());
  LoadDwmLibrary(6, LoadOn);
  EXPECT_TRUE(IsDwmLoaded());
  EXPECT_TRUE(IsCompositionEnabled());
  UnloadDwmLibrary();
  LoadDwmLibrary(6, LoadFailing);
  EXPECT_FALSE(IsCompositionEnabled());  // a failed query counts as off
  UnloadDwmLibrary();
  LoadDwmLibrary(6, LoadWithoutEntry);
  EXPECT_TRUE(IsDwmLoaded());
  EXPECT_FALSE(IsCompositionEnabled());
  UnloadDwmLibrary();
}

}  // namespace
}  // namespace ui::core
