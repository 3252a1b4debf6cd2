// TcxControl's component messages, invalidation, parent background, window
// creation and the small queries, on real widgets.
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/gui/device_context.h"
#include "ui/core/control.h"
#include "ui/core/message_windows.h"

namespace ui::core {
namespace {

namespace pg = platform::gui;

// Checks which messages and method calls a TcxControl produces, and in what order, by having
// Watcher write both into one shared log. The ControlMessages fixture nests a child Watcher in a
// parent one inside an active host and clears the log, so a test sees just what its own steps
// cause. Tests then invalidate, paint, recreate windows or send messages, and compare the log or
// the control's answers. The remaining tests cover the coordinate and design-state routines and
// the message windows.
class Watcher : public TcxControl {
 public:
  explicit Watcher(std::vector<std::string>* log, const char* name) : TcxControl(nullptr), log_(log), name_(name) {}
  bool full_invalidate = false;
  bool uses_bars = true;
  // Logs before passing the message on, so a message stands in the log ahead of the method call it
  // leads to.
  void WndProc(pg::TMessage& m) override {
    if (m.Msg == pg::CM_INVALIDATE) Log("invalidate " + std::to_string(m.WParam));
    if (m.Msg == pg::CM_COLORCHANGED) Log("color message");
    TcxControl::WndProc(m);
  }
  bool NeedsFullInvalidate() override { return full_invalidate; }
  bool UsesScrollBars() override { return uses_bars; }
  void ColorChanged() override { Log("ColorChanged"); }
  void TextChanged() override { Log("TextChanged"); }
  void VisibleChanged() override { Log("VisibleChanged"); }
  void ParentBackgroundChanged() override { Log("ParentBackgroundChanged"); }

 private:
  void Log(const std::string& s) { log_->push_back(std::string(name_) + ": " + s); }
  // Borrowed, not owned: the log has to outlive the watcher, and the name is kept as a bare
  // pointer, which suits string literals.
  std::vector<std::string>* log_;
  const char* name_;
};

class ControlMessages : public ::testing::Test {
 protected:
  void SetUp() override {
    host.setGeometry(60, 40, 320, 220);
    host.show();
    host.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&host));
    parent = new Watcher(&log, "parent");
    parent->SetBounds(0, 0, 200, 150);
    parent->SetParentWindow(&host);
    child = new Watcher(&log, "child");
    child->SetBounds(10, 10, 50, 40);
    child->SetParent(parent);
    // Creating and nesting the controls may log entries of its own, so the log is emptied last.
    log.clear();
  }
  // Only the parent is deleted; the child is left to it. The log is a fixture member and still
  // exists while they go.
  void TearDown() override { delete parent; }
  QWidget host;
  std::vector<std::string> log;
  Watcher* parent = nullptr;
  Watcher* child = nullptr;
};

TEST_F(ControlMessages, InvalidationTellsParentsAndWithFullInvalidateTheChildren) {
  child->Invalidate();
  // WParam tells the two apart: 0 is a control's own invalidation, 1 is the notice a parent gets
  // about a child.
  EXPECT_EQ(log, (std::vector<std::string>{"child: invalidate 0", "parent: invalidate 1"}));
  log.clear();
  parent->Invalidate();
  EXPECT_EQ(log, std::vector<std::string>{"parent: invalidate 0"});
  log.clear();
  // With full invalidation the windowed children that are not opaque (the
  // child, and the parent's own bars) are invalidated too.
  auto child_invalidated = [&] {
    // Counts one entry instead of comparing the whole log, because a child invalidated in turn can
    // add further lines.
    return std::count(log.begin(), log.end(), "child: invalidate 0");
  };
  parent->full_invalidate = true;
  parent->Invalidate();
  EXPECT_EQ(log.front(), "parent: invalidate 0");
  EXPECT_EQ(child_invalidated(), 1);
  log.clear();
  // Opaque and not showing its parent, the child has nothing to repaint when the parent changes,
  // so it is skipped.
  child->ControlStyle |= pg::csOpaque;
  child->ControlStyle &= ~pg::csParentBackground;
  parent->Invalidate();
  EXPECT_EQ(child_invalidated(), 0);
  log.clear();
  child->ControlStyle |= pg::csParentBackground;  // opaque, but shows its parent
  parent->Invalidate();
  EXPECT_EQ(child_invalidated(), 1);
}

TEST_F(ControlMessages, ComponentMessagesReachTheirDynamicMethods) {
  // Changing the colour logs two lines, the message and then the method; the other two steps log
  // the method alone, since WndProc does not log their messages.
  child->SetColor(0x0000FF);
  child->SetVisible(false);
  child->Perform(pg::CM_TEXTCHANGED);
  EXPECT_EQ(log, (std::vector<std::string>{"child: color message", "child: ColorChanged", "child: VisibleChanged",
                                           "child: TextChanged"}));
}

TEST_F(ControlMessages, ParentBackgroundChangesAreNoticedWhenPainting) {
  QImage image(50, 40, QImage::Format_RGB32);
  pg::DeviceContext dc(&image);
  // The state is compared at paint time with the one last known. The style is on from the start,
  // so this first paint reports nothing.
  child->PaintTo(&dc);
  EXPECT_TRUE(log.empty());  // on from the start
  // Clearing the style is reported by the next paint but not by the one after it; setting it again
  // is reported once more, which makes two entries from four paints.
  child->ControlStyle &= ~pg::csParentBackground;
  child->PaintTo(&dc);
  child->PaintTo(&dc);
  child->ControlStyle |= pg::csParentBackground;
  child->PaintTo(&dc);
  EXPECT_EQ(log, (std::vector<std::string>{"child: ParentBackgroundChanged", "child: ParentBackgroundChanged"}));
}

TEST_F(ControlMessages, WindowCreationFollowsUsesScrollBars) {
  ASSERT_NE(child->HScrollBar(), nullptr);
  // The question is asked when the window is created, so the new answer takes effect only after
  // the control has lost and regained its parent.
  child->uses_bars = false;
  child->SetParent(nullptr);  // the window goes
  child->SetParent(parent);   // and is made again
  EXPECT_EQ(child->HScrollBar(), nullptr);
  EXPECT_EQ(child->SizeGrip(), nullptr);
  child->uses_bars = true;
  child->SetParent(nullptr);
  child->SetParent(parent);
  ASSERT_NE(child->HScrollBar(), nullptr);
  EXPECT_EQ(child->HScrollBar()->Parent(), child);
  EXPECT_NE(child->HScrollBar()->Widget(), nullptr);
}

TEST_F(ControlMessages, PressedAreaAndFocusability) {
  // The point of the press, (20, 20), stays remembered after the release, and the area is measured
  // around it.
  child->Perform(pg::WM_LBUTTONDOWN, pg::MK_LBUTTON, pg::MakeLParam(20, 20));
  child->Perform(pg::WM_LBUTTONUP, 0, pg::MakeLParam(20, 20));
  struct Case {
    pg::TDragMode mode;
    int x, y;
    bool inside;
  };
  // With automatic dragging, 4 pixels away in both directions is still inside, and 5 pixels away
  // in either one is outside. In manual mode even (90, 90), beyond the 50 by 40 child, counts as
  // inside.
  const Case cases[] = {{pg::dmManual, 90, 90, true},     {pg::dmAutomatic, 24, 16, true},
                        {pg::dmAutomatic, 25, 20, false}, {pg::dmAutomatic, 20, 15, false}};
  for (const Case& k : cases) {
    child->DragMode = k.mode;
    EXPECT_EQ(child->IsMouseInPressedArea(k.x, k.y), k.inside) << k.x << "," << k.y;
  }
  child->DragMode = pg::dmManual;
  EXPECT_TRUE(child->CanFocusEx());
  // The host is a plain widget and not a library control, yet disabling it also takes away the
  // child's ability to get the focus.
  host.setEnabled(false);
  EXPECT_FALSE(child->CanFocusEx());
  host.setEnabled(true);
  child->SetEnabled(false);
  EXPECT_FALSE(child->CanFocusEx());
}

}  // namespace
}  // namespace ui::core

namespace ui::core {
namespace {

TEST_F(ControlMessages, WindowRoutines) {
  // Has neither a parent nor a window, which makes it the negative case for the routines below.
  pg::TWinControl loose(nullptr);
  EXPECT_FALSE(CanAllocateHandle(&loose));
  EXPECT_FALSE(CanAllocateHandle(nullptr));
  EXPECT_TRUE(CanAllocateHandle(parent));
  pg::TWinControl* grandchild = new pg::TWinControl(nullptr);
  grandchild->SetBounds(5, 6, 10, 10);
  grandchild->SetParent(child);
  EXPECT_TRUE(CanAllocateHandle(grandchild));
  EXPECT_TRUE(IsChildWindow(grandchild));
  EXPECT_FALSE(IsChildWindow(&loose));
  EXPECT_FALSE(VclThemesEnabled());

  const TPoint p = MapWindowPoint(grandchild, parent, {1, 2});
  // The offsets of both levels add up: 1 + 5 + 10 = 16 and 2 + 6 + 10 = 18. The reverse mapping
  // must give (1, 2) back.
  EXPECT_EQ(p, (TPoint{16, 18}));
  EXPECT_EQ(MapWindowPoint(parent, grandchild, p), (TPoint{1, 2}));
  EXPECT_EQ(MapWindowRect(child, parent, pg::Rect(0, 0, 5, 5)), pg::Rect(10, 10, 15, 15));
  const TPoint screen = parent->ClientToScreen({0, 0});
  EXPECT_EQ(GetWindowRectSafe(child), pg::Bounds(screen.X + 10, screen.Y + 10, 50, 40));
  // A control without a window gives an empty rectangle.
  EXPECT_EQ(GetWindowRectSafe(&loose), pg::Rect(0, 0, 0, 0));

  struct DesignProbe : TcxControl {
    DesignProbe() : TcxControl(nullptr) {}
    // Overrides the test without setting the designing state, so a true answer shows that
    // IsDesigning asks the control itself. A plain component is judged by its state.
    bool IsDesigning() const override { return true; }
  } designing;
  platform::classlib::TComponent plain(nullptr);
  EXPECT_TRUE(IsDesigning(&designing));  // through the control's own test
  EXPECT_FALSE(IsDesigning(&plain));
  plain.SetDesigning(true);
  EXPECT_TRUE(IsDesigning(&plain));
}

TEST(MessageWindows, AMessageWindowAnswersThroughItsProcedureAndTheControllerExists) {
  struct Echo : TcxMessageWindow {
    // Answers 42 to one message and 0 to others, so the value returned by SendMessage must have
    // come through this procedure.
    void WndProc(pg::TMessage& m) override { m.Result = m.Msg == 0x8001 ? 42 : 0; }
  } echo;
  EXPECT_EQ(pg::SendMessage(echo.Handle(), 0x8001, 0, 0), 42);
  const pg::HWND handle = echo.Handle();
  EXPECT_TRUE(pg::IsWindow(handle));
  ASSERT_NE(SystemController(), nullptr);  // the units are started
  EXPECT_FALSE(SystemController()->Hooked());
  EXPECT_EQ(pg::SendMessage(SystemController()->Handle(), TcxSystemController::kWakeUpMessage, 0, 0), 0);
}

}  // namespace
}  // namespace ui::core
