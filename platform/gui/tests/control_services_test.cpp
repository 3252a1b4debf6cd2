// Popup menus, the clipboard, window regions and frames, adapters over any
// Qt base, and the class library's drag, on real widgets.
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/gui/clipboard.h"
#include "platform/gui/control_widget.h"
#include "platform/gui/drag_control.h"
#include "platform/gui/popup_menu.h"
#include "platform/gui/popup_window.h"

namespace platform::gui {
namespace {

// --- Popup menus ----------------------------------------------------------------------

struct MenuFixture {
  TPopupMenu menu{nullptr};
  std::vector<std::string> clicked;
  // Adds an item whose click logs its caption. The parent is either the menu's root item or
  // another item, which then becomes a submenu. The handler captures the fixture, so the fixture
  // has to outlive any click.
  TMenuItem* Item(TMenuItem* parent, const std::string& caption, TShortCut shortcut = scNone) {
    auto* item = new TMenuItem(nullptr);
    item->Caption = caption;
    item->ShortCut = shortcut;
    item->OnClick = [this, caption](platform::classlib::TObject*) { clicked.push_back(caption); };
    parent->Add(item);
    return item;
  }
};

TEST(PopupMenu, ShowsVisibleItemsAtThePointAndClicksTheChosenOne) {
  MenuFixture f;
  f.Item(f.menu.Items(), "&Copy", ShortCut('C', ssCtrl));
  f.Item(f.menu.Items(), "-");
  f.Item(f.menu.Items(), "Hidden")->Visible = false;
  f.Item(f.menu.Items(), "Off")->Enabled = false;
  TMenuItem* sub = f.Item(f.menu.Items(), "More");
  f.Item(sub, "Deep");
  std::vector<std::string> shown;
  QPoint at;
  std::string choose = "Deep";
  // The presenter takes the place of the on-screen menu: it gets the built QMenu and the point,
  // and the action it returns is the one the user picked, with nullptr for none.
  SetPopupPresenter([&](QMenu* menu, const QPoint& p) -> QAction* {
    at = p;
    QAction* chosen = nullptr;
    // Menus wait on a stack, so a submenu's entries are listed after the rest of its parent's:
    // "More>" comes first and "Deep" follows.
    std::vector<QMenu*> menus{menu};
    while (!menus.empty()) {
      QMenu* m = menus.back();
      menus.pop_back();
      for (QAction* a : m->actions()) {
        if (a->isSeparator()) {
          shown.push_back("-");
        } else if (a->menu() != nullptr) {
          shown.push_back(a->text().toStdString() + ">");
          menus.push_back(a->menu());
        } else {
          shown.push_back(a->text().toStdString() + (a->isEnabled() ? "" : " (off)"));
          if (a->text().toStdString() == choose) chosen = a;
        }
      }
    }
    return chosen;
  });
  f.menu.Popup(120, 80);
  EXPECT_EQ(at, QPoint(120, 80));
  EXPECT_EQ(f.menu.PopupPoint, (TPoint{120, 80}));
  // The invisible item gets no action at all, while the disabled one is present but greyed.
  EXPECT_EQ(shown, (std::vector<std::string>{"&Copy", "-", "Off (off)", "More>", "Deep"}));
  EXPECT_EQ(f.clicked, std::vector<std::string>{"Deep"});

  // An item freed while the menu is open is not clicked.
  f.clicked.clear();
  choose = "&Copy";
  SetPopupPresenter([&](QMenu* menu, const QPoint&) -> QAction* {
    QAction* a = menu->actions().at(0);
    // The item goes after its action was picked and before Popup sees the answer, so Popup has to
    // notice that the action no longer leads to a live item.
    delete f.menu.Items()->Items(0);
    return a;
  });
  f.menu.Popup(0, 0);
  EXPECT_TRUE(f.clicked.empty());

  // So is any item of a menu freed while it is open.
  auto* doomed = new TPopupMenu(nullptr);
  auto* item = new TMenuItem(nullptr);
  item->OnClick = [&](platform::classlib::TObject*) { f.clicked.push_back("freed"); };
  doomed->Items()->Add(item);
  SetPopupPresenter([&](QMenu* menu, const QPoint&) -> QAction* {
    QAction* a = menu->actions().at(0);
    // This frees the menu whose Popup call is still running, so after the presenter returns Popup
    // may not touch its own members.
    delete doomed;
    return a;
  });
  doomed->Popup(0, 0);
  EXPECT_TRUE(f.clicked.empty());
  // The presenter is global and the last lambda captures locals by reference, so it has to be
  // removed before they go out of scope.
  SetPopupPresenter(nullptr);
}

TEST(PopupMenu, ShortCutsClickTheFirstEnabledVisibleItem) {
  MenuFixture f;
  f.Item(f.menu.Items(), "Copy", ShortCut('C', ssCtrl));
  f.Item(f.menu.Items(), "Off", ShortCut('X', ssCtrl))->Enabled = false;
  TMenuItem* hidden = f.Item(f.menu.Items(), "HiddenSub");
  hidden->Visible = false;
  // This item is itself visible and enabled; only its hidden parent keeps Ctrl+H from reaching it.
  f.Item(hidden, "InHidden", ShortCut('H', ssCtrl));
  TMenuItem* sub = f.Item(f.menu.Items(), "Sub");
  f.Item(sub, "Paste", ShortCut(VK_INSERT, ssShift));
  struct Case {
    uint32_t msg;
    uint16_t vk;
    bool ctrl, shift, alt;
    const char* clicked;  // nullptr: not a shortcut
  };
  // Modifiers have to match exactly: Ctrl+Shift+C and a bare C both miss Ctrl+C. A key press
  // counts as WM_KEYDOWN or CN_KEYDOWN, a release never does, and a matching disabled item leaves
  // the key untaken.
  const Case cases[] = {
      {WM_KEYDOWN, 'C', true, false, false, "Copy"},   {WM_KEYDOWN, 'C', false, false, false, nullptr},
      {WM_KEYDOWN, 'C', true, true, false, nullptr},   {WM_KEYDOWN, 'X', true, false, false, nullptr},
      {WM_KEYDOWN, 'H', true, false, false, nullptr},  {CN_KEYDOWN, VK_INSERT, false, true, false, "Paste"},
      {WM_KEYUP, 'C', true, false, false, nullptr},    {WM_SYSKEYDOWN, 'C', true, false, true, nullptr},
  };
  for (const Case& k : cases) {
    ClearKeyState();
    SetKeyDown(VK_CONTROL, k.ctrl);
    SetKeyDown(VK_SHIFT, k.shift);
    SetKeyDown(VK_MENU, k.alt);
    f.clicked.clear();
    // The message carries just the key code. The modifiers are read from the key state, which is
    // why each row clears it and sets all three.
    const bool taken = f.menu.IsShortCut(TMessage{k.msg, k.vk, 0, 0});
    EXPECT_EQ(taken, k.clicked != nullptr) << k.vk;
    EXPECT_EQ(f.clicked, k.clicked != nullptr ? std::vector<std::string>{k.clicked} : std::vector<std::string>{})
        << k.vk;
  }
  ClearKeyState();
}

// --- Clipboard --------------------------------------------------------------------------

TEST(Clipboard, TextInTheCodePageBitmapsAndBrackets) {
  TClipboard* c = Clipboard();
  c->SetAsText("caf\xE9 \x80");
  EXPECT_TRUE(c->HasFormat(CF_TEXT));
  EXPECT_FALSE(c->HasFormat(CF_BITMAP));
  EXPECT_EQ(c->AsText(), "caf\xE9 \x80");
  // The system clipboard holds Unicode, so the bytes are converted by code page and not just
  // widened: 0xE9 becomes U+00E9, but 0x80 becomes U+20AC, the euro sign.
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromUtf8("caf\xC3\xA9 \xE2\x82\xAC"));

  TBitmap b(3, 2);
  b.SetPixelFormat(TPixelFormat::pf32bit);
  b.Canvas()->Brush()->SetColor(0x0000FF);
  b.Canvas()->FillRect(Rect(0, 0, 3, 2));
  b.Canvas()->SetPixels(1, 1, 0x00FF00);
  // Formats set between Open and Close go out together, so the bitmap joins the text instead of
  // replacing it.
  c->Open();
  c->SetAsText("with image");
  c->SetBitmap(&b);
  c->Close();
  EXPECT_TRUE(c->HasFormat(CF_TEXT));
  ASSERT_TRUE(c->HasFormat(CF_BITMAP));
  TBitmap back;
  ASSERT_TRUE(c->GetBitmap(&back));
  EXPECT_EQ(back.Width(), 3);
  EXPECT_EQ(back.Height(), 2);
  // The mask keeps the three colour bytes, so whatever a 32-bit bitmap leaves in the top byte
  // cannot fail the comparison.
  EXPECT_EQ(back.Canvas()->Pixels(0, 0) & 0xFFFFFF, 0x0000FFu);
  EXPECT_EQ(back.Canvas()->Pixels(1, 1) & 0xFFFFFF, 0x00FF00u);

  c->Clear();
  EXPECT_FALSE(c->HasFormat(CF_TEXT));
  EXPECT_FALSE(c->GetBitmap(&back));
  EXPECT_EQ(c->AsText(), "");
}

TEST(Clipboard, TextEndsAtItsFirstNulAndClearEmptiesAnOpenBracket) {
  // The 8-bit text format is NUL-terminated: text from another program
  // with a NUL in it is read up to the NUL, and none is written.
  QGuiApplication::clipboard()->setText(QString::fromUtf8("ab\0cd\xE2\x98\x83", 8));
  TClipboard* c = Clipboard();
  // The length 8 counts a, b, the NUL, c, d and three bytes of UTF-8, so the NUL and the text
  // behind it really are on the clipboard.
  EXPECT_EQ(c->AsText(), "ab");
  // Outside the code page: a snowman, a lone surrogate.
  QGuiApplication::clipboard()->setText(QString::fromUtf8("\xE2\x98\x83") + QChar(0xD800) + "x");
  EXPECT_EQ(c->AsText(), "??x");
  // The explicit length keeps the NUL and "gh" in the string; building it from the literal alone
  // would already stop at "ef".
  c->SetAsText(std::string("ef\0gh", 5));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QString("ef"));

  // Clearing inside a bracket drops what the bracket set before it.
  c->Open();
  c->SetAsText("gone");
  c->Clear();
  c->Close();
  // Close has nothing left to publish, so the text set earlier in the bracket never becomes
  // visible.
  EXPECT_FALSE(c->HasFormat(CF_TEXT));
  EXPECT_EQ(c->AsText(), "");
}

// --- Windowed controls on a host -----------------------------------------------------------

class Recorder : public TWinControl {
 public:
  // The widget kind is fixed here because CreateWidget reads it later, when the control is given a
  // parent window.
  explicit Recorder(bool line_edit = false) : TWinControl(nullptr), line_edit_(line_edit) {}
  std::vector<uint32_t> messages;
  std::vector<TPoint> popups;
  std::vector<std::string> drags;
  // The Recorder never reads this itself; the OnDragOver handler that DragControls installs passes
  // it on as the target's answer.
  bool accept = true;
  // Logs before handing on, so a message is counted whatever the base class does with it.
  void WndProc(TMessage& m) override {
    messages.push_back(m.Msg);
    TWinControl::WndProc(m);
  }
  int Count(uint32_t msg) const { return static_cast<int>(std::count(messages.begin(), messages.end(), msg)); }

 protected:
  // ControlWidget puts the control's adapter over a chosen Qt class, here QLineEdit. Without the
  // flag the base class picks its usual widget.
  QWidget* CreateWidget(QWidget* parent) override {
    if (line_edit_) return new ControlWidget<QLineEdit>(this, parent);
    return TWinControl::CreateWidget(parent);
  }
  // Keeps the point exactly as it arrives, so the tests can tell client coordinates from the
  // keyboard's (-1, -1).
  void DoContextPopup(TPoint p, bool& handled) override {
    popups.push_back(p);
    handled = true;
  }

 private:
  bool line_edit_;
};

// Gives each test an active top-level window to put controls on, and frees what is listed in
// controls afterwards. Activation matters because focus is only real in an active window. A test
// that deletes a control itself must first take it out of the list, or TearDown would delete it
// twice.
class HostedControls : public ::testing::Test {
 protected:
  void SetUp() override {
    host.setGeometry(40, 30, 300, 200);
    host.show();
    host.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&host));
  }
  void TearDown() override {
    for (TWinControl* c : controls) delete c;
    // Key state and screen cursor are global, so both are reset to keep one test from leaking into
    // the next.
    ClearKeyState();
    SetScreenCursor(crDefault);
  }
  Recorder* Add(int x, int y, int w, int h, bool line_edit = false) {
    auto* c = new Recorder(line_edit);
    c->SetBounds(x, y, w, h);
    c->SetTabStop(true);
    // This step creates the widget, so it comes after the bounds: the window is made at its final
    // size and there is a single WM_NCCALCSIZE to count.
    c->SetParentWindow(&host);
    controls.push_back(c);
    return c;
  }
  QWidget host;
  std::vector<TWinControl*> controls;
};

TEST_F(HostedControls, AnAdapterOverAnyQtBaseIsFoundAndDetached) {
  Recorder* edit = Add(0, 0, 100, 20, true);
  Recorder* plain = Add(0, 30, 100, 20);
  ASSERT_NE(dynamic_cast<QLineEdit*>(edit->Widget()), nullptr);
  // The way back from a widget to its control works for any adapter, whatever its Qt base; the
  // plain host has none and gives nullptr.
  EXPECT_EQ(ControlAdapter::ControlOf(edit->Widget()), edit);
  EXPECT_EQ(ControlAdapter::ControlOf(&host), nullptr);
  edit->SetFocus();
  EXPECT_EQ(TWinControl::FocusedControl(), edit);
  plain->SetFocus();
  EXPECT_EQ(TWinControl::FocusedControl(), plain);
  edit->SetFocus();
  // A QPointer turns null when its object is destroyed, which shows that dropping the parent
  // window deletes the widget at once.
  const QPointer<QWidget> widget(edit->Widget());
  edit->SetParentWindow(nullptr);
  EXPECT_TRUE(widget.isNull());
  // The widget went while it had the focus, and the library must not go on naming its control as
  // focused.
  EXPECT_EQ(TWinControl::FocusedControl(), nullptr);
}

TEST_F(HostedControls, WindowRegionsAndFrameRecalculation) {
  Recorder* c = Add(10, 10, 60, 40);
  EXPECT_EQ(c->Count(WM_NCCALCSIZE), 1);  // the window was made
  c->SetBounds(20, 10, 60, 40);            // moved only
  EXPECT_EQ(c->Count(WM_NCCALCSIZE), 1);
  // One pixel wider is enough: a change of size recalculates the frame, a change of place does
  // not.
  c->SetBounds(20, 10, 61, 40);
  EXPECT_EQ(c->Count(WM_NCCALCSIZE), 2);

  const Region ellipse = CreateEllipticRgn(Rect(0, 0, 60, 40));
  // The ellipse fills the box from (0, 0) to (60, 40), so its centre (30, 20) lies inside and the
  // corner outside.
  EXPECT_TRUE(ellipse.Contains(30, 20));
  EXPECT_FALSE(ellipse.Contains(0, 0));
  c->SetWindowRgn(&ellipse);
  EXPECT_EQ(c->Widget()->mask(), ellipse.AsQRegion());
  // Kept across a new window.
  c->SetParentWindow(nullptr);
  // The second window is a fresh widget, so the mask can only come from the region the control
  // kept.
  c->SetParentWindow(&host);
  EXPECT_EQ(c->Widget()->mask(), ellipse.AsQRegion());
  c->SetWindowRgn(nullptr);
  EXPECT_TRUE(c->Widget()->mask().isEmpty());
  EXPECT_EQ(c->WindowRgn(), nullptr);
}

TEST_F(HostedControls, ContextMenuPointsArriveInClientCoordinatesUnlessFromTheKeyboard) {
  Recorder* c = Add(10, 20, 100, 50);
  // The message carries screen coordinates. Adding (7, 9) to the client origin has to come back as
  // the client point (7, 9).
  const TPoint origin = c->ClientToScreen({0, 0});
  c->Perform(WM_CONTEXTMENU, 0, MakeLParam(origin.X + 7, origin.Y + 9));
  // (-1, -1) marks a request from the keyboard and must pass unconverted.
  c->Perform(WM_CONTEXTMENU, 0, MakeLParam(-1, -1));
  // A real keyboard context-menu event.
  QContextMenuEvent key(QContextMenuEvent::Keyboard, QPoint(3, 3), c->Widget()->mapToGlobal(QPoint(3, 3)));
  // The event does carry a position, (3, 3), but its keyboard reason wins and the control again
  // gets (-1, -1).
  QApplication::sendEvent(c->Widget(), &key);
  EXPECT_EQ(c->popups, (std::vector<TPoint>{{7, 9}, {-1, -1}, {-1, -1}}));
}

TEST_F(HostedControls, PopupWindowIsTopmostShapedAndInert) {
  PopupWindow w;
  w.SetBounds(Rect(100, 100, 130, 130));
  QImage image(30, 30, QImage::Format_RGB32);
  image.fill(Qt::red);
  w.SetImage(image);
  // The region is relative to the window, not the screen: it runs from 0 to 30 although the window
  // sits at 100.
  w.SetRegion(CreateEllipticRgn(Rect(0, 0, 30, 30)));
  w.Show();
  EXPECT_TRUE(w.Visible());
  EXPECT_EQ(w.Bounds(), Rect(100, 100, 130, 130));
  EXPECT_TRUE(w.Widget()->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_TRUE(w.Widget()->testAttribute(Qt::WA_ShowWithoutActivating));
  EXPECT_FALSE(w.Widget()->mask().contains(QPoint(0, 0)));
  EXPECT_TRUE(w.Widget()->mask().contains(QPoint(15, 15)));
  // Showing the popup left the activation with the host.
  EXPECT_EQ(QApplication::activeWindow(), &host);
}

// --- The class library's drag ---------------------------------------------------------------

class DragControls : public HostedControls {
 protected:
  // Every handler writes to one list, so the tests check the order of calls across source and
  // target. The source is added first and the target last, and a later test relies on those places
  // in controls.
  void SetUp() override {
    HostedControls::SetUp();
    source = Add(0, 0, 100, 100);
    target = Add(150, 0, 100, 100);
    target->OnDragOver = [this](platform::classlib::TObject*, platform::classlib::TObject* src, int x, int y,
                                TDragState state, bool& accept) {
      // Turns the state into a word and adds the client position; a trailing " ?" gives away a
      // source other than the expected one.
      events.push_back(std::string(state == dsDragEnter ? "enter" : state == dsDragLeave ? "leave" : "move") +
                       " " + std::to_string(x) + "," + std::to_string(y) + (src == source ? "" : " ?"));
      accept = target->accept;
    };
    target->OnDragDrop = [this](platform::classlib::TObject*, platform::classlib::TObject* src, int x, int y) {
      events.push_back("drop " + std::to_string(x) + "," + std::to_string(y) + (src == source ? "" : " ?"));
    };
    // Logs which target the source is told about: "none" for nullptr, "target" for the expected
    // control, "?" for anything else.
    source->OnEndDrag = [this](platform::classlib::TObject*, platform::classlib::TObject* t, int x, int y) {
      events.push_back(std::string("end ") + (t == nullptr ? "none " : t == target ? "target " : "? ") +
                       std::to_string(x) + "," + std::to_string(y));
    };
  }
  // DragTo takes screen points while the handlers get client points, so each logged position also
  // checks the conversion.
  TPoint OnTarget(int x, int y) const { return target->ClientToScreen({x, y}); }
  Recorder* source = nullptr;
  Recorder* target = nullptr;
  std::vector<std::string> events;
};

TEST_F(DragControls, PendingDragStartsPastTheThresholdAndDropsOnAnAcceptingTarget) {
  // BeginDrag takes its starting point from the cursor, so the cursor is pinned first.
  SetCursorPosOverride(source->ClientToScreen({10, 10}));
  // Not immediate and with a threshold of 5 pixels: the drag object exists from now on, but
  // IsDragging stays false until the cursor has moved far enough.
  source->BeginDrag(false, 5);
  ASSERT_NE(DragObject(), nullptr);
  EXPECT_FALSE(IsDragging());
  EXPECT_TRUE(source->Dragging());
  // Four pixels on each axis stay below 5, and the axes are not added up.
  DragTo(source->ClientToScreen({14, 14}));  // inside the threshold
  EXPECT_FALSE(IsDragging());
  EXPECT_TRUE(events.empty());
  // Five pixels along x alone are enough to start.
  DragTo(source->ClientToScreen({15, 10}));  // past it, over the source
  EXPECT_TRUE(IsDragging());
  EXPECT_EQ(DragObject()->DragTarget, source);
  EXPECT_EQ(ScreenCursor(), crNoDrop);  // the source has no OnDragOver
  DragTo(OnTarget(5, 6));
  EXPECT_EQ(ScreenCursor(), crDrag);
  DragTo(OnTarget(7, 8));
  // A refusal changes the cursor but not the target: the next event is still a move, with no
  // leave.
  target->accept = false;
  DragTo(OnTarget(9, 9));
  EXPECT_EQ(ScreenCursor(), crNoDrop);
  target->accept = true;
  DragTo(OnTarget(10, 11));
  // The drop lands at the last DragTo point, (10, 11). The target hears of it before the source,
  // and a drop is not preceded by a leave.
  DragDone(true);
  EXPECT_EQ(events, (std::vector<std::string>{"enter 5,6", "move 7,8", "move 9,9", "move 10,11", "drop 10,11",
                                              "end target 10,11"}));
  EXPECT_EQ(DragObject(), nullptr);
  EXPECT_EQ(ScreenCursor(), crDefault);
  SetCursorPosOverride(std::nullopt);
}

TEST_F(DragControls, RealMouseAndKeysDriveTheDrag) {
  struct Case {
    const char* name;
    bool accept;
    std::function<void()> finish;
    std::vector<std::string> expect;
  };
  // All endings but the accepted release look the same from outside: the target hears a leave at
  // the last point, and the source an end with no target at (0, 0).
  const Case cases[] = {
      {"release on an accepting target", true,
       [&] { QTest::mouseRelease(target->Widget(), Qt::LeftButton, {}, QPoint(20, 30)); },
       {"enter 20,30", "drop 20,30", "end target 20,30"}},
      {"release on a refusing target", false,
       [&] { QTest::mouseRelease(target->Widget(), Qt::LeftButton, {}, QPoint(20, 30)); },
       {"enter 20,30", "leave 20,30", "end none 0,0"}},
      {"escape", true, [&] { QTest::keyClick(target->Widget(), Qt::Key_Escape); },
       {"enter 20,30", "leave 20,30", "end none 0,0"}},
      {"another program takes the mouse", true,
       [&] {
         QEvent e(QEvent::ApplicationDeactivate);
         QApplication::sendEvent(qApp, &e);
       },
       {"enter 20,30", "leave 20,30", "end none 0,0"}},
  };
  for (const Case& k : cases) {
    events.clear();
    target->accept = k.accept;
    SetCursorPosOverride(source->ClientToScreen({10, 10}));
    source->BeginDrag(true);
    // The pinned cursor is needed only for the start; from here the real mouse events bring their
    // own positions.
    SetCursorPosOverride(std::nullopt);
    // Counts button-up messages before the release, to compare with the count after it.
    const int downs = target->Count(WM_LBUTTONUP);
    // Moves past the threshold over the source, which has no OnDragOver, so nothing is logged yet.
    QTest::mouseMove(source->Widget(), QPoint(50, 50));
    QTest::mouseMove(target->Widget(), QPoint(20, 30));
    k.finish();
    EXPECT_EQ(events, k.expect) << k.name;
    EXPECT_EQ(DragObject(), nullptr) << k.name;
    EXPECT_EQ(target->Count(WM_LBUTTONUP), downs) << k.name;  // the drag took the mouse
  }
}

TEST_F(DragControls, AFreedTargetIsForgottenAndAFreedSourceEndsTheDrag) {
  SetCursorPosOverride(source->ClientToScreen({10, 10}));
  source->BeginDrag(true);
  SetCursorPosOverride(std::nullopt);
  DragTo(OnTarget(5, 5));
  // Unhooked so that nothing the target might hear while being destroyed enters the log.
  target->OnDragOver = nullptr;
  // The target was added last, so this takes it off the list before the delete.
  controls.pop_back();
  delete target;
  target = nullptr;
  // The drag goes on without its target and drops nowhere.
  ASSERT_NE(DragObject(), nullptr);
  DragDone(true);
  EXPECT_EQ(events, (std::vector<std::string>{"enter 5,5", "end none 0,0"}));

  source->OnEndDrag = nullptr;
  source->BeginDrag(true);
  // The source was added first. Its end handler is already gone, so the check is only that the
  // engine drops its drag object.
  controls.erase(controls.begin());
  delete source;
  EXPECT_EQ(DragObject(), nullptr);
}

TEST_F(DragControls, ADropHandlerMayFreeTheSourceOrTheTarget) {
  // A drop that frees a control (a dragged item closed, a target replaced)
  // ends the drag without touching the freed one: the source's drag images
  // go before the drop, a freed source hears no end, a freed target is not
  // named to the source.
  class ImageSource : public Recorder {
   public:
    ImageSource() {
      images->SetSize(4, 4);
      TBitmap b(4, 4);
      images->Add(&b, nullptr);
    }
    // The list is a member of the control and is destroyed before the TWinControl part, so a drag
    // still using it when the source dies would hold a dead list.
    std::unique_ptr<TDragImageList> images = std::make_unique<TDragImageList>(nullptr);
    TDragImageList* GetDragImages() override { return images.get(); }
  };
  // The source goes first, as its pass leaves the target alive for the second one.
  for (const bool free_source : {true, false}) {
    auto* s = new ImageSource;
    s->SetBounds(0, 0, 100, 100);
    s->SetParentWindow(&host);
    controls.insert(controls.begin(), s);
    int ends = 0;
    s->OnEndDrag = [&](platform::classlib::TObject*, platform::classlib::TObject* t, int, int) {
      ++ends;
      EXPECT_EQ(t, nullptr);
    };
    TWinControl* doomed = free_source ? static_cast<TWinControl*>(s) : target;
    target->OnDragDrop = [&](platform::classlib::TObject*, platform::classlib::TObject*, int, int) {
      // The list entry goes first and the delete last, because in the second pass it frees the
      // control whose member holds this handler.
      controls.erase(std::find(controls.begin(), controls.end(), doomed));
      delete doomed;
    };
    SetCursorPosOverride(s->ClientToScreen({10, 10}));
    s->BeginDrag(true);
    SetCursorPosOverride(std::nullopt);
    DragTo(OnTarget(5, 5));
    ASSERT_TRUE(s->images->Dragging());
    DragDone(true);
    EXPECT_EQ(DragObject(), nullptr);
    // A freed source cannot be told of the end; a surviving one is told once, with nullptr because
    // its target is gone.
    EXPECT_EQ(ends, free_source ? 0 : 1);
  }
}

TEST_F(DragControls, DragImagesFollowTheCursorOverTargetsThatShowThem) {
  TDragImageList images(nullptr);
  images.SetSize(8, 6);
  TBitmap b(8, 6);
  b.Canvas()->Brush()->SetColor(0x0000FF);
  b.Canvas()->FillRect(Rect(0, 0, 8, 6));
  ASSERT_EQ(images.Add(&b, nullptr), 0);
  // Picks image 0 with its hot spot at (2, 3), the point of the image that sits under the cursor.
  ASSERT_TRUE(images.SetDragImage(0, 2, 3));
  class ImageObject : public TDragObject {
   public:
    TDragImageList* images;
    TDragImageList* GetDragImages() override { return images; }
  };
  auto* object = new ImageObject;
  object->images = &images;
  // The handler gets the object by reference, so the source can put its own in place of the
  // default.
  source->OnStartDrag = [&](platform::classlib::TObject*, TDragObject*& o) { o = object; };
  // Drag images appear only over controls with this style, so of the two controls only the target
  // shows them.
  target->ControlStyle |= csDisplayDragImage;
  source->BeginDrag(true);
  EXPECT_TRUE(images.Dragging());
  DragTo(OnTarget(10, 10));
  EXPECT_TRUE(images.ImageShown());
  // The image's corner is the cursor less the hot spot: over client point (10, 10) it sits at (8,
  // 7) of the target.
  EXPECT_EQ(images.ImagePosition(), (TPoint{OnTarget(10, 10).X - 2, OnTarget(10, 10).Y - 3}));
  DragTo(source->ClientToScreen({50, 50}));
  EXPECT_FALSE(images.ImageShown());  // the source does not show drag images
  EXPECT_EQ(FindDragTarget(OnTarget(10, 10)), target);
  DragDone(false);
  EXPECT_FALSE(images.Dragging());
  delete object;  // given by the source: the engine leaves it alone
}

}  // namespace
}  // namespace platform::gui
