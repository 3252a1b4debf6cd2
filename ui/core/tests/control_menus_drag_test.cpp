// TcxControl's popup menus and shortcuts, listeners, design-time cursor,
// frame changes, class-library drag with drag images, and the panning
// window, on real widgets.
#include <QApplication>
#include <QContextMenuEvent>
#include <QLabel>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/gui/clipboard.h"
#include "platform/gui/control_widget.h"
#include "platform/gui/device_context.h"
#include "ui/core/control.h"
#include "ui/core/panning_window.h"
#include "ui/core/png_image.h"
#include "ui/core/resource_strings.h"

namespace ui::core {
namespace {

namespace pg = platform::gui;
using platform::classlib::TObject;

// Drives real TcxControl descendants in a shown host window and checks how they answer menus,
// shortcuts, cursors, drags and panning. FakeCxMenu records the popup points and keys it is given;
// Probe turns the control's virtual questions into plain fields that a test can flip between
// steps. The Controls fixture activates the host first, and afterwards frees the listed probes and
// resets the shared key, cursor and popup presenter state. Input arrives as Qt events, as messages
// through Perform, or through the drag routines. Tests that override the cursor position must put
// it back to nullopt themselves, since TearDown does not.
class FakeCxMenu : public platform::classlib::TComponent, public IcxPopupMenu {
 public:
  FakeCxMenu() : TComponent(nullptr) {}
  std::vector<TPoint> popups;
  std::vector<uint16_t> shortcut_keys;
  uint16_t takes = 0;
  // A key is recorded before it is judged, so refused keys show up as well. With takes left at 0,
  // no ordinary key is claimed.
  bool IsShortCutKey(pg::TMessage& m) override {
    shortcut_keys.push_back(static_cast<uint16_t>(m.WParam));
    return m.WParam == takes;
  }
  void Popup(int x, int y) override { popups.push_back({x, y}); }
};

class Probe : public TcxControl, public IcxFontListener {
 public:
  explicit Probe(TComponent* owner = nullptr) : TcxControl(owner) {}
  std::vector<uint16_t> keys;
  std::string chars;
  int font_changes = 0;
  bool drag_images = false;
  bool allow_drag_object = true;
  TCursor cursor = pg::crHandPoint;
  bool copy = false;
  std::function<void()> OnMouseDownProbe;
  // The comparison adds 1 or 0, so a notification counts only if the probe itself is the sender.
  void Changed(TObject* sender) override { font_changes += sender == this; }
  TCursor GetCursor(int, int) override { return cursor; }
  bool HasDragImages() override { return drag_images; }
  TPoint GetDragImagesSize() override { return {8, 6}; }
  // Paints a border in one colour around a block in another. For the 8 by 6 image the block spans
  // x 2 to 5 and y 2 to 4, which leaves the bottom-left pixel in the border colour. Colours hold
  // red in the low byte, so 0x0000FF is red.
  void DrawDragImage(TcxCanvas* canvas, const TRect& r) override {
    canvas->Brush()->SetColor(0x00FF00);
    canvas->FillRect(r);  // the bottom-left colour: transparent
    canvas->Brush()->SetColor(0x0000FF);
    canvas->FillRect(pg::Rect(r.Left + 2, r.Top + 2, r.Right - 2, r.Bottom - 1));
  }
  bool AllowStartDragObject() override { return allow_drag_object; }
  bool IsCopyDragDrop() override { return copy; }
  using TcxControl::CreateDragImages;

 protected:
  // Does not call the inherited method. The list holds just the keys that got past the shortcut
  // handling, which is how a test tells a taken key from a delivered one.
  void KeyDown(uint16_t& key, pg::TShiftState) override { keys.push_back(key); }
  // The hook runs before the inherited handling, so a test learns that a press arrived whatever
  // the control then does with it.
  void MouseDown(pg::TMouseButton button, pg::TShiftState shift, int x, int y) override {
    if (OnMouseDownProbe) OnMouseDownProbe();
    TcxControl::MouseDown(button, shift, x, y);
  }
  void KeyPress(char& key) override { chars.push_back(key); }
};

class Controls : public ::testing::Test {
 protected:
  // Focus and key tests need an active window; the assertion stops a test here rather than letting
  // it fail later for an unrelated reason.
  void SetUp() override {
    host.setGeometry(60, 40, 320, 220);
    host.show();
    host.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&host));
  }
  // Runs while host still exists, so the probes go before the window they sit in. Key state,
  // screen cursor and presenter are global and would otherwise leak into the next test.
  void TearDown() override {
    for (TcxControl* c : controls) delete c;
    pg::ClearKeyState();
    pg::SetScreenCursor(pg::crDefault);
    pg::SetPopupPresenter(nullptr);
  }
  // Without a parent the probe is placed straight into the host widget and listed for TearDown. A
  // probe with a parent is not listed, because it is left to that parent and must not be deleted a
  // second time.
  Probe* Add(int x, int y, int w, int h, pg::TWinControl* parent = nullptr) {
    auto* c = new Probe;
    c->SetBounds(x, y, w, h);
    if (parent != nullptr) c->SetParent(parent);
    else c->SetParentWindow(&host);
    if (parent == nullptr) controls.push_back(c);
    return c;
  }
  QWidget host;
  std::vector<TcxControl*> controls;
};

TEST_F(Controls, PopupMenuTakesOnlyMenusAndForgetsAFreedOne) {
  Probe* c = Add(0, 0, 100, 100);
  platform::classlib::TComponent plain(nullptr);
  c->SetPopupMenu(&plain);
  EXPECT_EQ(c->PopupMenu(), nullptr);
  auto* menu = new pg::TPopupMenu(nullptr);
  c->SetPopupMenu(menu);
  EXPECT_EQ(c->PopupMenu(), menu);
  // The menu is freed while still assigned. The control has to drop its pointer by itself, or the
  // next query would return a dangling one.
  delete menu;
  EXPECT_EQ(c->PopupMenu(), nullptr);
  FakeCxMenu cx;
  c->SetPopupMenu(&cx);
  EXPECT_EQ(c->PopupMenu(), &cx);
  c->SetPopupMenu(&plain);  // refused: the property becomes nil
  EXPECT_EQ(c->PopupMenu(), nullptr);
}

TEST_F(Controls, ContextMenuOpensAtTheMouseOrFromTheKeyboardAtTheClientOrigin) {
  Probe* c = Add(30, 20, 100, 80);
  FakeCxMenu cx;
  c->SetPopupMenu(&cx);
  // Both popups are checked against this screen point, so the test does not depend on where the
  // window system put the host.
  const TPoint origin = c->ClientToScreen({0, 0});
  QWidget* w = c->Widget();
  // A mouse request opens at the event's own position: client point (12, 7) becomes origin + (12,
  // 7).
  QContextMenuEvent mouse(QContextMenuEvent::Mouse, QPoint(12, 7), w->mapToGlobal(QPoint(12, 7)));
  QApplication::sendEvent(w, &mouse);
  // The event carries (40, 40), but a keyboard request ignores it and opens at the client origin.
  QContextMenuEvent key(QContextMenuEvent::Keyboard, QPoint(40, 40), w->mapToGlobal(QPoint(40, 40)));
  QApplication::sendEvent(w, &key);
  EXPECT_EQ(cx.popups, (std::vector<TPoint>{{origin.X + 12, origin.Y + 7}, origin}));

  // A platform menu with AutoPopup is shown for the control; without it,
  // nothing is shown and the message is not handled.
  pg::TPopupMenu menu(nullptr);
  auto* item = new pg::TMenuItem(nullptr);
  item->Caption = "Item";
  menu.Items()->Add(item);
  std::vector<QPoint> shown;
  // Stands in for the display of the menu: it keeps the point and returns no action, so no item is
  // chosen.
  pg::SetPopupPresenter([&](QMenu*, const QPoint& p) -> QAction* {
    shown.push_back(p);
    return nullptr;
  });
  c->SetPopupMenu(&menu);
  // The point (-1, -1) is how WM_CONTEXTMENU marks a request from the keyboard, hence the client
  // origin expected below. The result 1 says the message was handled.
  EXPECT_EQ(c->Perform(pg::WM_CONTEXTMENU, 0, pg::MakeLParam(-1, -1)), 1);
  EXPECT_EQ(menu.PopupComponent, c);
  menu.AutoPopup = false;
  EXPECT_EQ(c->Perform(pg::WM_CONTEXTMENU, 0, pg::MakeLParam(-1, -1)), 0);
  // Still a single entry after two requests: the one made with AutoPopup off never reached the
  // presenter.
  EXPECT_EQ(shown, std::vector<QPoint>{QPoint(origin.X, origin.Y)});
  // The menu lives on the stack while the control lasts until TearDown, so it is detached first.
  c->SetPopupMenu(nullptr);
}

TEST_F(Controls, AShortCutOfTheOwnOrAParentMenuTakesTheKeyAndNothingElse) {
  Probe* parent = Add(0, 0, 200, 150);
  Probe* child = Add(10, 10, 80, 60, parent);
  // Keys are sent to the child, so the parent's menu can be reached only by the search going up
  // from the focused control.
  child->SetFocus();
  ASSERT_TRUE(child->Focused());
  pg::TPopupMenu menu(nullptr);
  int copies = 0;
  auto* item = new pg::TMenuItem(nullptr);
  item->ShortCut = pg::ShortCut('C', pg::ssCtrl);
  item->OnClick = [&](TObject*) { ++copies; };
  menu.Items()->Add(item);
  FakeCxMenu cx;
  cx.takes = 'K';
  parent->SetPopupMenu(&menu);
  child->SetPopupMenu(&cx);
  QWidget* w = child->Widget();

  QTest::keyClick(w, Qt::Key_C, Qt::ControlModifier);  // the parent's menu
  QTest::keyClick(w, Qt::Key_K);                       // the child's own
  QTest::keyClick(w, Qt::Key_C);                       // no shortcut
  EXPECT_EQ(copies, 1);
  // Pressing Ctrl is a key of its own and is delivered before the C that the parent's menu takes.
  // K is taken by the child's menu. The plain C is delivered, and it alone produces a character.
  EXPECT_EQ(child->keys, (std::vector<uint16_t>{pg::VK_CONTROL, 'C'}));
  EXPECT_EQ(child->chars, "c");
  // At design time no menu takes keys.
  child->SetDesigning(true);
  QTest::keyClick(w, Qt::Key_K);
  EXPECT_EQ(child->keys, (std::vector<uint16_t>{pg::VK_CONTROL, 'C', 'K'}));
  child->SetDesigning(false);
}

TEST_F(Controls, FontListenersAndTheResourceStringRepository) {
  // The repository is shared, so the counts are compared with this starting value and not with
  // fixed numbers.
  const int listeners = GetResourceStringsRepository()->ListenerCount();
  Probe* c = Add(0, 0, 50, 50);
  EXPECT_EQ(GetResourceStringsRepository()->ListenerCount(), listeners + 1);
  void* obj = nullptr;
  EXPECT_EQ(c->QueryInterface(IdxLocalizerListener::IID, &obj), platform::classlib::S_OK);
  EXPECT_EQ(obj, static_cast<IdxLocalizerListener*>(c));

  c->AddFontListener(c);
  c->AddFontListener(c);  // held once
  EXPECT_EQ(c->FontListenerCount(), 1);
  c->Perform(pg::CM_FONTCHANGED);
  QFont f = c->Widget()->font();
  f.setPointSize(f.pointSize() + 3);
  // Second notification: the message sent directly gave the first, the changed widget font gives
  // this one, hence the total of 2.
  c->Widget()->setFont(f);  // the adapter reports the change
  EXPECT_EQ(c->font_changes, 2);
  // One removal is enough although the listener was added twice; the message after it leaves the
  // count at 2.
  c->RemoveFontListener(c);
  c->Perform(pg::CM_FONTCHANGED);
  EXPECT_EQ(c->font_changes, 2);

  // The probe is deleted by the test itself, so it must leave the list first or TearDown would
  // delete it again.
  controls.clear();
  delete c;
  EXPECT_EQ(GetResourceStringsRepository()->ListenerCount(), listeners);
}

TEST_F(Controls, DesignTimeCursorWhileTheMouseIsPressed) {
  Probe* c = Add(0, 0, 100, 100);
  c->SetDesigning(true);
  pg::SetCursorPosOverride(c->ClientToScreen({20, 20}));
  // Nothing is pressed yet, so the control leaves both the cursor and the hit test to the designer
  // and answers 0.
  EXPECT_EQ(c->Perform(pg::WM_SETCURSOR), 0);
  EXPECT_EQ(c->Perform(pg::CM_DESIGNHITTEST, 0, pg::MakeLParam(20, 20)), 0);
  // The press captures the mouse, and from here until the release the control claims the
  // design-time hit test and sets its own cursor.
  c->Perform(pg::WM_LBUTTONDOWN, pg::MK_LBUTTON, pg::MakeLParam(20, 20));
  ASSERT_TRUE(c->MouseCapture());
  EXPECT_EQ(c->Perform(pg::CM_DESIGNHITTEST, 0, pg::MakeLParam(20, 20)), 1);
  // Puts a different cursor in place, so the hand found afterwards can only have come from
  // WM_SETCURSOR asking GetCursor.
  c->Widget()->setCursor(Qt::ArrowCursor);
  EXPECT_EQ(c->Perform(pg::WM_SETCURSOR), 1);
  EXPECT_EQ(c->Widget()->cursor().shape(), Qt::PointingHandCursor);
  c->Perform(pg::WM_LBUTTONUP, 0, pg::MakeLParam(20, 20));
  EXPECT_EQ(c->Perform(pg::WM_SETCURSOR), 0);
  // At run time the cursor is not the designer's business.
  c->SetDesigning(false);
  c->Perform(pg::WM_LBUTTONDOWN, pg::MK_LBUTTON, pg::MakeLParam(20, 20));
  EXPECT_EQ(c->Perform(pg::WM_SETCURSOR), 0);
  c->Perform(pg::WM_LBUTTONUP, 0, pg::MakeLParam(20, 20));
  pg::SetCursorPosOverride(std::nullopt);
}

TEST_F(Controls, AFrameChangeBringsTheBarsToTheSystemSizes) {
  Probe* c = Add(0, 0, 100, 100);
  // Values unlike the sizes in use, so a bar that was not updated can be told from one that was.
  pg::SetSystemMetric(pg::SM_CYHSCROLL, 21);
  pg::SetSystemMetric(pg::SM_CXVSCROLL, 19);
  c->SetBounds(0, 0, 120, 100);  // a new size recalculates the frame
  EXPECT_NE(c->HScrollBar()->Height(), 21);  // posted, not yet delivered
  // The new bar sizes are applied by a posted message; both calls are needed to have the queue
  // emptied before the sizes are read.
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  EXPECT_EQ(c->HScrollBar()->Height(), 21);
  EXPECT_EQ(c->VScrollBar()->Width(), 19);
  // The metrics are global; left changed, they would alter the bars of later tests.
  pg::ResetSystemMetrics();
}

TEST_F(Controls, ClassLibraryDragMakesItsOwnObjectWithCopyCursorAndImages) {
  Probe* source = Add(0, 0, 100, 100);
  Probe* target = Add(150, 0, 100, 100);
  // Images show only over controls carrying this style. The target gets it and the source does
  // not, which explains the different ImageShown results below.
  target->ControlStyle |= pg::csDisplayDragImage;
  target->OnDragOver = [](TObject*, TObject*, int, int, pg::TDragState, bool& accept) { accept = true; };
  std::vector<std::string> ends;
  source->OnEndDrag = [&](TObject*, TObject* t, int x, int y) {
    ends.push_back((t == target ? "target " : "none ") + std::to_string(x) + "," + std::to_string(y));
  };
  source->drag_images = true;
  // The drag takes its start from the cursor position, so the mouse is pretended to be at (10, 10)
  // inside the source while BeginDrag runs, and then released again.
  pg::SetCursorPosOverride(source->ClientToScreen({10, 10}));
  source->BeginDrag(true);
  pg::SetCursorPosOverride(std::nullopt);
  auto* object = dynamic_cast<TcxDragControlObject*>(pg::DragObject());
  ASSERT_NE(object, nullptr);
  pg::TDragImageList* images = source->GetDragImages();
  ASSERT_NE(images, nullptr);
  EXPECT_NE(dynamic_cast<TcxDragImageList*>(images), nullptr);
  EXPECT_EQ(images->Count(), 1);
  EXPECT_EQ(images->Width(), 8);
  EXPECT_TRUE(images->Dragging());

  const TPoint over = target->ClientToScreen({30, 40});
  pg::DragTo(over);
  EXPECT_EQ(pg::ScreenCursor(), pg::crDrag);
  EXPECT_EQ(cxDragObject(), object);
  EXPECT_TRUE(images->ImageShown());
  source->copy = true;
  // The same point once more: the copy question is asked anew on every move, so the cursor changes
  // without the mouse going anywhere.
  pg::DragTo(over);
  EXPECT_EQ(pg::ScreenCursor(), crDragCopy);
  pg::DragTo(source->ClientToScreen({50, 50}));
  EXPECT_EQ(cxDragObject(), object);  // over the source, a library control too
  EXPECT_FALSE(images->ImageShown());
  // Host point (290, 200) lies outside both probes, which cover x 0 to 100 and 150 to 250, and y 0
  // to 100.
  const QPoint empty = host.mapToGlobal(QPoint(290, 200));
  pg::DragTo({empty.x(), empty.y()});
  EXPECT_EQ(cxDragObject(), nullptr);  // left the library controls
  pg::DragTo(over);
  pg::DragDone(true);  // the object frees itself (the sanitizers watch)
  // The end is reported once, to the source, with the target and the point in the target's client
  // coordinates.
  EXPECT_EQ(ends, std::vector<std::string>{"target 30,40"});
  EXPECT_EQ(pg::DragObject(), nullptr);
  EXPECT_EQ(cxDragObject(), nullptr);

  // A refused drag object ends the drag at once.
  source->allow_drag_object = false;
  // Even the refused drag reports its end, with no target and the point (0, 0), so code that waits
  // for OnEndDrag is not left hanging.
  source->BeginDrag(true);
  EXPECT_EQ(pg::DragObject(), nullptr);
  EXPECT_EQ(ends, (std::vector<std::string>{"target 30,40", "none 0,0"}));
}

TEST_F(Controls, AControlWithDragImagesShowsThemOverItself) {
  struct ImageProbe : Probe {
    // Answers true from the moment the object exists. A base constructor cannot reach this
    // override, so the style checked below must be set after construction.
    bool HasDragImages() override { return true; }
  };
  auto* c = new ImageProbe;
  controls.push_back(c);
  c->SetBounds(0, 0, 100, 100);
  c->SetParentWindow(&host);
  EXPECT_NE(c->ControlStyle & pg::csDisplayDragImage, 0);
  pg::SetCursorPosOverride(c->ClientToScreen({10, 10}));
  c->BeginDrag(true);
  pg::SetCursorPosOverride(std::nullopt);
  pg::TDragImageList* images = c->GetDragImages();
  ASSERT_NE(images, nullptr);
  pg::DragTo(c->ClientToScreen({50, 50}));
  EXPECT_TRUE(images->ImageShown());
  pg::DragDone(false);
  // A plain probe answers false and does not receive the style.
  EXPECT_EQ(Add(0, 0, 10, 10)->ControlStyle & pg::csDisplayDragImage, 0);
}

TEST_F(Controls, TheSourceMayFreeItselfWhenItsDragEnds) {
  // A dragged control that goes away when its drag ends (a tab dragged off
  // and closed); its drag images and its drag object go with it cleanly.
  Probe* target = Add(150, 0, 100, 100);
  target->OnDragOver = [](TObject*, TObject*, int, int, pg::TDragState, bool& accept) { accept = true; };
  // Runs once for a drop and once for a cancel, since both ways of ending a drag call the handler
  // that frees the source.
  for (const bool drop : {true, false}) {
    auto* source = new Probe;
    source->SetBounds(0, 0, 100, 100);
    source->SetParentWindow(&host);
    source->drag_images = true;
    int ends = 0;
    source->OnEndDrag = [&](TObject*, TObject*, int, int) {
      // Counted before the delete: the handler is held by the control it frees, so its captures
      // may be gone afterwards.
      ++ends;
      delete source;
    };
    pg::SetCursorPosOverride(source->ClientToScreen({10, 10}));
    source->BeginDrag(true);
    pg::SetCursorPosOverride(std::nullopt);
    ASSERT_NE(source->GetDragImages(), nullptr);
    pg::DragTo(target->ClientToScreen({30, 40}));
    pg::DragDone(drop);
    EXPECT_EQ(ends, 1) << drop;
    EXPECT_EQ(pg::DragObject(), nullptr) << drop;
  }
}

TEST_F(Controls, AutomaticDragModeStartsTheClassLibraryDragPastTheThreshold) {
  Probe* source = Add(0, 0, 100, 100);
  Probe* target = Add(150, 0, 100, 100);
  source->DragMode = pg::dmAutomatic;
  std::vector<std::string> drops;
  target->OnDragOver = [](TObject*, TObject*, int, int, pg::TDragState, bool& accept) { accept = true; };
  target->OnDragDrop = [&](TObject*, TObject* src, int x, int y) {
    drops.push_back((src == source ? "source " : "? ") + std::to_string(x) + "," + std::to_string(y));
  };
  int presses = 0;
  source->OnMouseDownProbe = [&] { ++presses; };
  QWidget* w = source->Widget();
  pg::SetCursorPosOverride(source->ClientToScreen({20, 20}));
  QTest::mousePress(w, Qt::LeftButton, {}, QPoint(20, 20));
  pg::SetCursorPosOverride(std::nullopt);
  // A pending drag of the control's own object; the press is no click.
  ASSERT_NE(dynamic_cast<TcxDragControlObject*>(pg::DragObject()), nullptr);
  EXPECT_FALSE(pg::IsDragging());
  EXPECT_EQ(presses, 0);
  // Two pixels right and one down from the press at (20, 20) is too little to start the drag.
  QTest::mouseMove(w, QPoint(22, 21));  // inside the threshold
  EXPECT_FALSE(pg::IsDragging());
  QTest::mouseMove(target->Widget(), QPoint(30, 35));
  EXPECT_TRUE(pg::IsDragging());
  // The release on the target drops there; the drop handler gets the source control, not the drag
  // object, and the point (30, 35) in target coordinates.
  QTest::mouseRelease(target->Widget(), Qt::LeftButton, {}, QPoint(30, 35));
  EXPECT_EQ(drops, std::vector<std::string>{"source 30,35"});
  EXPECT_EQ(pg::DragObject(), nullptr);
}

TEST_F(Controls, AtDesignTimeAPressThatLeavesTheDragRectangleStartsTheDragAtOnce) {
  Probe* source = Add(0, 0, 100, 100);
  Probe* target = Add(150, 0, 100, 100);
  source->SetDesigning(true);
  source->DragMode = pg::dmAutomatic;
  int drops = 0;
  target->OnDragOver = [](TObject*, TObject*, int, int, pg::TDragState, bool& accept) { accept = true; };
  target->OnDragDrop = [&](TObject*, TObject*, int, int) { ++drops; };
  QWidget* w = source->Widget();
  pg::SetCursorPosOverride(source->ClientToScreen({20, 20}));
  // Must be queued before the press, because mousePress does not return until the drag-detect loop
  // ends. The timer fires inside that loop and moves the mouse 20 pixels right, out of the drag
  // rectangle.
  QTimer::singleShot(0, [&] {
    const TPoint g = source->ClientToScreen({40, 20});
    QMouseEvent e(QEvent::MouseMove, QPointF(40, 20), QPointF(g.X, g.Y), Qt::NoButton, Qt::LeftButton,
                  Qt::NoModifier);
    QApplication::sendEvent(w, &e);
  });
  QTest::mousePress(w, Qt::LeftButton, {}, QPoint(20, 20));  // the drag-detect loop runs inside
  pg::SetCursorPosOverride(std::nullopt);
  ASSERT_NE(dynamic_cast<TcxDragControlObject*>(pg::DragObject()), nullptr);
  // Already dragging when the press returns, unlike at run time, where the drag is still pending
  // at this point.
  EXPECT_TRUE(pg::IsDragging());
  EXPECT_TRUE(source->DesignHitTest(0, 0, 0));  // pressed
  QTest::mouseMove(target->Widget(), QPoint(30, 35));
  QTest::mouseRelease(target->Widget(), Qt::LeftButton, {}, QPoint(30, 35));
  EXPECT_EQ(drops, 1);
  EXPECT_FALSE(source->DesignHitTest(0, 0, 0));  // the drag took the release: the press is over
}

TEST_F(Controls, DragImagesAreMadeOnlyWithASize) {
  Probe* c = Add(0, 0, 50, 50);
  EXPECT_EQ(c->GetDragImages(), nullptr);  // no images wanted
  c->drag_images = true;
  pg::TDragImageList* images = c->GetDragImages();
  ASSERT_NE(images, nullptr);
  EXPECT_EQ(c->GetDragImages(), images);  // made once
  // The drawn image: red where DrawDragImage filled it.
  QImage out(8, 6, QImage::Format_RGB32);
  out.fill(Qt::white);
  {
    // The context has its own block, so it has let go of the image before the pixels are read.
    pg::DeviceContext dc(&out);
    images->Handle().Draw(0, &dc, 0, 0, pg::ILD_NORMAL);
  }
  EXPECT_EQ(out.pixel(4, 3) & 0xFFFFFF, 0xFF0000u);
  // The corner was painted in the transparent colour, so the white underneath shows through.
  EXPECT_EQ(out.pixel(0, 0) & 0xFFFFFF, 0xFFFFFFu);
}

TEST_F(Controls, PanningShowsTheBitmapOfTheVisibleBarsInAnEllipse) {
  struct Case {
    bool h, v;
    const char* name;
    bool up, down, left, right;
  };
  // The four flags after the name say which arrows the bitmap carries: a horizontal bar alone
  // gives left and right, a vertical one up and down.
  const Case cases[] = {{true, true, "CX_FULLSCROLLBITMAP", true, true, true, true},
                        {true, false, "CX_HORSCROLLBITMAP", false, false, true, true},
                        {false, true, "CX_VERSCROLLBITMAP", true, true, false, false}};
  for (const Case& k : cases) {
    EXPECT_STREQ(PanningBitmapName(k.h, k.v), k.name);
    auto b = LoadPanningBitmap(k.name);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(b->Width(), kPanningBitmapSize);
    ASSERT_EQ(b->Height(), kPanningBitmapSize);
    // Ink is any pixel that differs from the window colour. The points sampled are near the middle
    // of each edge, plus the centre, which is marked in all three bitmaps.
    auto ink = [&](int x, int y) { return (b->Canvas()->Pixels(x, y) & 0xFFFFFF) != pg::ColorToRGB(pg::clWindow); };
    EXPECT_EQ(ink(14, 5), k.up) << k.name;
    EXPECT_EQ(ink(14, 22), k.down) << k.name;
    EXPECT_EQ(ink(5, 14), k.left) << k.name;
    EXPECT_EQ(ink(22, 14), k.right) << k.name;
    EXPECT_TRUE(ink(14, 14)) << k.name;
  }
  EXPECT_EQ(LoadPanningBitmap("CX_OTHERBITMAP"), nullptr);

  const TcxPanningWindow window({200, 150}, true, false);
  EXPECT_TRUE(window.Window().Visible());
  // The window is centred on the given point: 200 - 15 = 185 and 200 + 15 = 215, likewise 135 to
  // 165 downwards.
  EXPECT_EQ(window.Window().Bounds(), pg::Rect(185, 135, 215, 165));
  EXPECT_TRUE(window.Window().WindowRegion().Contains(15, 15));
  // The corners of the 30 by 30 square lie outside the ellipse, while its centre (15, 15) lies
  // inside.
  EXPECT_FALSE(window.Window().WindowRegion().Contains(0, 0));
  EXPECT_FALSE(window.Window().WindowRegion().Contains(29, 29));
}

TEST_F(Controls, MiddleButtonPanningShowsItsWindowUntilTheEnd) {
  Probe* c = Add(0, 0, 100, 100);
  c->SetScrollBars(ssBoth);
  // Show the bars through real data.
  c->SetScrollBarInfo(sbHorizontal, 0, 400, 1, 50, 0, true, true);
  c->SetScrollBarInfo(sbVertical, 0, 400, 1, 50, 0, true, true);
  // The scroll bar info is held back until it is applied; without these calls the bars might not
  // be visible yet, and panning needs them.
  c->HScrollBar()->ApplyPendingData();
  c->VScrollBar()->ApplyPendingData();
  ASSERT_TRUE(c->IsHScrollBarVisible() && c->IsVScrollBarVisible());
  QWidget* w = c->Widget();
  pg::SetCursorPosOverride(c->ClientToScreen({10, 10}));
  int popups_during = 0;
  // Queued ahead of the press because panning runs its own loop inside mousePress. The callback
  // counts the panning window while it is up, then sends Escape, which ends the loop and lets the
  // press return.
  QTimer::singleShot(0, [&] {
    for (QWidget* top : QApplication::topLevelWidgets()) {
      // The panning window is recognised as a visible top-level label with a mask, the mask being
      // its elliptical outline.
      if (top->isVisible() && dynamic_cast<QLabel*>(top) != nullptr && !top->mask().isEmpty()) ++popups_during;
    }
    QTest::keyClick(w, Qt::Key_Escape);
  });
  QTest::mousePress(w, Qt::MiddleButton, {}, QPoint(10, 10));
  EXPECT_EQ(popups_during, 1);
  int popups_after = 0;
  for (QWidget* top : QApplication::topLevelWidgets()) popups_after += top->isVisible() && !top->mask().isEmpty();
  EXPECT_EQ(popups_after, 0);
  EXPECT_FALSE(c->IsPanning());
  QTest::mouseRelease(w, Qt::MiddleButton, {}, QPoint(10, 10));
  pg::SetCursorPosOverride(std::nullopt);
}

TEST(PngClipboard, AnImageGoesToTheClipboardOverWhiteAndComesBack) {
  TBitmap source(4, 3);
  source.SetPixelFormat(pg::TPixelFormat::pf32bit);
  source.Canvas()->Brush()->SetColor(0x00FF00);
  source.Canvas()->FillRect(pg::Rect(0, 0, 4, 3));
  TdxPNGImage png;
  png.SetBitmap(&source);
  // Text is put there first to show that saving the image replaces the old contents instead of
  // adding to them.
  pg::Clipboard()->SetAsText("old");
  png.SaveToClipboard(pg::Clipboard());
  EXPECT_FALSE(pg::Clipboard()->HasFormat(pg::CF_TEXT));
  ASSERT_TRUE(pg::Clipboard()->HasFormat(pg::CF_BITMAP));
  TdxPNGImage back;
  ASSERT_TRUE(back.LoadFromClipboard(pg::Clipboard()));
  EXPECT_EQ(back.Width(), 4);
  EXPECT_EQ(back.Height(), 3);
  pg::Clipboard()->Clear();
  // Loading from an empty clipboard reports failure and leaves the image loaded before as it was.
  EXPECT_FALSE(back.LoadFromClipboard(pg::Clipboard()));
  EXPECT_EQ(back.Width(), 4);  // unchanged
}

}  // namespace
}  // namespace ui::core
