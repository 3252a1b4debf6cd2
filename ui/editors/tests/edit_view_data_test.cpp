/*
 * Lays out editors without a window and compares the results with tables of expected values. The
 * shared fixture holds one set of properties, one style, one canvas and one view info; a test
 * adjusts the properties and style, asks the properties for view data, and either queries that
 * data directly or has Calculate fill the view info it then reads. Because these objects live
 * through a whole test, table rows inherit what earlier rows set, so each loop clears the buttons
 * or sets again what its rows depend on. The last test works at the limits of int, where sums must
 * saturate instead of overflowing.
 */
#include "ui/editors/edit_view_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <vector>

#include "platform/gui/window_services.h"
#include "ui/editors/edit_properties.h"

namespace ui::editors {
namespace {

namespace pg = platform::gui;
namespace uc = ui::core;

// Settings, a stand-alone edit style and a canvas to lay an editor out.
class EditLayout : public ::testing::Test {
 protected:
  // The baseline for the numbers in the tables: a single, non-transparent border takes one pixel
  // on each side, so bounds of 100 by 20 leave an inner area from (1, 1) to (99, 19). A test that
  // changes the border or shadow changes these offsets too.
  EditLayout() {
    style_->SetBorderStyle(uc::cbsSingle);
    style_->SetTransparentBorder(false);
    style_->SetHotTrack(true);
  }
  // Buttons get their index from the order of the calls, and the expected rectangles are listed in
  // that same order. The returned button lets a caller chain a further setter such as SetEnabled
  // or SetGlyph.
  TcxEditButton* AddButton(int width, bool left = false, TcxEditButtonKind kind = bkDown) {
    TcxEditButton* b = props_.Buttons()->Add();
    b->SetWidth(width);
    b->SetLeftAlignment(left);
    b->SetKind(kind);
    return b;
  }
  // Whether the editor is in place is fixed when the view data is created, so a test that needs
  // both modes asks for two objects. Later changes to the style are still seen by existing data,
  // which the colour checks rely on.
  std::unique_ptr<TcxCustomEditViewData> Data(bool inplace = false) {
    return props_.CreateViewData(style_.get(), inplace);
  }
  // The default point (-1, -1) lies outside bounds that start at the origin, so a call that names
  // no point gets a layout with nothing under the mouse. The result replaces the contents of vi_;
  // read it before the next call.
  void Calc(TcxCustomEditViewData& d, TRect bounds, TPoint p = {-1, -1}, pg::TMouseButton button = pg::mbLeft,
            pg::TShiftState shift = 0, bool mouse_event = false) {
    d.Calculate(&canvas_, bounds, p, button, shift, &vi_, mouse_event);
  }
  // Collects the full bounds in index order, not the visible ones. The two differ when a button
  // sticks out of the inner area, which the layout test checks separately.
  std::vector<TRect> ButtonBounds() const {
    std::vector<TRect> r;
    for (const auto& b : vi_.ButtonsInfo) r.push_back(b->Bounds);
    return r;
  }
  TcxCustomEditStyle* Style() { return style_.get(); }

  TcxCustomEditProperties props_{nullptr};
  // Create returns a pointer of another type, hence the cast; the unique_ptr then deletes the
  // style with the fixture.
  std::unique_ptr<TcxCustomEditStyle> style_{
      static_cast<TcxCustomEditStyle*>(TcxEditStyle::Create(nullptr, false))};
  // Must stay declared before canvas_, which is built from this bitmap's canvas: members are
  // constructed in this order and destroyed in reverse. One pixel is enough because the tests here
  // only measure and never read the picture.
  pg::TBitmap bitmap_{1, 1};
  TcxCanvas canvas_{bitmap_.Canvas()};
  TcxCustomEditViewInfo vi_;
};

// Checks how a default button style is resolved. An in-place editor follows the look-and-feel kind
// and ignores the border; a standalone one follows its border, and falls back to the kind only
// when there is no border and no hot tracking. A style set explicitly wins over all of this, as
// the last two rows show.
TEST_F(EditLayout, ResolvedButtonStylesTable) {
  struct Case {
    TcxEditButtonStyle own;
    bool inplace;
    uc::TcxContainerBorderStyle border;
    bool hot_track;
    uc::TcxLookAndFeelKind kind;
    TcxEditButtonStyle expected;
  };
  // Pairs of rows differ in one input to isolate it. With a single border, turning hot tracking
  // off still gives btsHotFlat; without a border, it turns btsSimple into the style of the kind,
  // such as bts3D for lfStandard.
  const Case cases[] = {
      {btsDefault, false, uc::cbsSingle, true, uc::lfFlat, btsHotFlat},
      {btsDefault, false, uc::cbsSingle, false, uc::lfFlat, btsHotFlat},
      {btsDefault, false, uc::cbsNone, false, uc::lfFlat, btsFlat},
      {btsDefault, false, uc::cbsNone, false, uc::lfStandard, bts3D},
      {btsDefault, false, uc::cbsNone, false, uc::lfUltraFlat, btsUltraFlat},
      {btsDefault, false, uc::cbsNone, false, uc::lfOffice11, btsOffice11},
      {btsDefault, false, uc::cbsNone, true, uc::lfStandard, btsSimple},
      {btsDefault, false, uc::cbsThick, true, uc::lfFlat, bts3D},
      {btsDefault, false, uc::cbsFlat, true, uc::lfStandard, btsFlat},
      {btsDefault, false, uc::cbs3D, true, uc::lfFlat, bts3D},
      {btsDefault, false, uc::cbsUltraFlat, true, uc::lfFlat, btsUltraFlat},
      {btsDefault, false, uc::cbsOffice11, true, uc::lfFlat, btsOffice11},
      {btsDefault, true, uc::cbsSingle, true, uc::lfStandard, bts3D},
      {btsDefault, true, uc::cbsSingle, true, uc::lfOffice11, btsOffice11},
      {btsSimple, false, uc::cbsSingle, true, uc::lfFlat, btsSimple},
      {bts3D, true, uc::cbsNone, false, uc::lfUltraFlat, bts3D},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "own " << int(k.own) << " inplace " << k.inplace << " border "
                                    << int(k.border) << " hot " << k.hot_track << " kind " << int(k.kind));
    // All four settings are written on every pass because the style is shared by the rows; one
    // left out would keep the value of the row before.
    Style()->SetButtonStyle(k.own);
    Style()->SetBorderStyle(k.border);
    Style()->SetHotTrack(k.hot_track);
    Style()->LookAndFeel()->SetKind(k.kind);
    EXPECT_EQ(Data(k.inplace)->GetButtonStyle(), k.expected);
  }
}

// Checks how a default popup border is resolved. In place, the look-and-feel kind decides;
// standalone, the border does, and without a border the buttons count as well: one bkDown button
// gives epbsFrame3D, while a bkGlyph button or no button at all gives epbsFlat. An explicit style
// is returned as it is.
TEST_F(EditLayout, ResolvedPopupBorderStylesTable) {
  struct Case {
    TcxEditPopupBorderStyle own;
    bool inplace;
    uc::TcxContainerBorderStyle border;
    uc::TcxLookAndFeelKind kind;
    int buttons;
    // Given to each button the row adds, and without effect where the row adds none.
    TcxEditButtonKind first;
    TcxEditPopupBorderStyle expected;
  };
  const Case cases[] = {
      {epbsDefault, true, uc::cbsSingle, uc::lfFlat, 0, bkDown, epbsFlat},
      {epbsDefault, true, uc::cbsSingle, uc::lfStandard, 0, bkDown, epbsFrame3D},
      {epbsDefault, true, uc::cbsSingle, uc::lfUltraFlat, 0, bkDown, epbsSingle},
      {epbsDefault, true, uc::cbsSingle, uc::lfOffice11, 0, bkDown, epbsSingle},
      {epbsDefault, false, uc::cbsNone, uc::lfOffice11, 1, bkDown, epbsFrame3D},
      {epbsDefault, false, uc::cbsNone, uc::lfOffice11, 1, bkGlyph, epbsFlat},
      {epbsDefault, false, uc::cbsNone, uc::lfStandard, 0, bkDown, epbsFlat},
      {epbsDefault, false, uc::cbsFlat, uc::lfStandard, 1, bkDown, epbsFlat},
      {epbsDefault, false, uc::cbsSingle, uc::lfStandard, 1, bkDown, epbsSingle},
      {epbsDefault, false, uc::cbs3D, uc::lfFlat, 0, bkDown, epbsSingle},
      {epbsFrame3D, false, uc::cbsNone, uc::lfFlat, 0, bkDown, epbsFrame3D},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "inplace " << k.inplace << " border " << int(k.border) << " kind "
                                    << int(k.kind) << " buttons " << k.buttons);
    // Without this the buttons of earlier rows would pile up, and rows that expect no button would
    // be resolved as if they had one.
    props_.Buttons()->Clear();
    for (int i = 0; i < k.buttons; ++i) AddButton(10, false, k.first);
    Style()->SetPopupBorderStyle(k.own);
    Style()->SetBorderStyle(k.border);
    Style()->LookAndFeel()->SetKind(k.kind);
    EXPECT_EQ(Data(k.inplace)->GetPopupBorderStyle(), k.expected);
  }
}

// Checks where buttons land and what remains for the text. Buttons are stacked from the edges
// inward, the last one added being outermost on its side: with widths 15 and 10 on the right of an
// inner area ending at 99, the second takes 89 to 99 and the first 74 to 89, leaving 1 to 74 for
// the text.
TEST_F(EditLayout, ButtonLayoutProbes) {
  // A button of width 0 is expected to be as wide as a vertical scroll bar. The metric is read at
  // run time so that the expected rectangle follows the platform.
  const int automatic = pg::GetSystemMetrics(pg::SM_CXVSCROLL);
  struct Btn {
    int width;
    bool left;
    bool stretchable;
  };
  // One layout probe. The expected rectangles are in the order the buttons are added, not from
  // left to right, so in the row with two buttons a side the first left button (6 to 16) comes
  // before the outer one (1 to 6).
  struct Case {
    const char* name;
    std::vector<Btn> buttons;
    TRect bounds;
    bool inplace;
    TcxEditButtonsViewStyle selector;
    std::vector<TRect> expected;
    std::vector<TRect> visible;  // empty: as the bounds
    TRect inner;
  };
  // Bounds that reach this limit stand for an editor whose width is still open, so the in-place
  // button in the last row keeps its width of 10 instead of spreading.
  const int M = kMaxEditBound;
  // Spreading shares out the 98 inner pixels. Two stretchable buttons of 10 leave 78 over, 39
  // each, so both become 49 wide. If none can stretch, widths 10 and 30 scale in proportion: 98 *
  // 10 / 40 = 24.5, taken as 25, and the other gets the remaining 73. When space runs out, a
  // button may begin left of the inner area and is clipped in its visible bounds; one with no room
  // at all gets an empty rectangle.
  const Case cases[] = {
      {"no buttons", {}, {0, 0, 100, 20}, false, bvsNormal, {}, {}, {1, 1, 99, 19}},
      {"one right", {{15, false, true}}, {0, 0, 100, 20}, false, bvsNormal, {{84, 1, 99, 19}}, {}, {1, 1, 84, 19}},
      {"two right: the last is rightmost",
       {{15, false, true}, {10, false, true}},
       {0, 0, 100, 20},
       false,
       bvsNormal,
       {{74, 1, 89, 19}, {89, 1, 99, 19}},
       {},
       {1, 1, 74, 19}},
      {"left and right",
       {{10, true, true}, {15, false, true}},
       {0, 0, 100, 20},
       false,
       bvsNormal,
       {{1, 1, 11, 19}, {84, 1, 99, 19}},
       {},
       {11, 1, 84, 19}},
      {"four, two a side",
       {{10, true, true}, {5, true, true}, {15, false, true}, {20, false, true}},
       {0, 0, 100, 20},
       false,
       bvsNormal,
       {{6, 1, 16, 19}, {1, 1, 6, 19}, {64, 1, 79, 19}, {79, 1, 99, 19}},
       {},
       {16, 1, 64, 19}},
      {"automatic width", {{0, false, true}}, {0, 0, 100, 20}, false, bvsNormal,
       {{99 - automatic, 1, 99, 19}}, {}, {1, 1, 99 - automatic, 19}},
      {"too small: visible bounds clipped",
       {{20, false, true}, {20, false, true}},
       {0, 0, 30, 20},
       false,
       bvsNormal,
       {{-11, 1, 9, 19}, {9, 1, 29, 19}},
       {{1, 1, 9, 19}, {9, 1, 29, 19}},
       {1, 1, 1, 19}},
      {"no room left: empty",
       {{10, false, true}, {40, false, true}},
       {0, 0, 30, 20},
       false,
       bvsNormal,
       {{0, 0, 0, 0}, {-11, 1, 29, 19}},
       {{0, 0, 0, 0}, {1, 1, 29, 19}},
       {1, 1, 1, 19}},
      {"selector 1 spreads over both",
       {{10, false, true}, {10, false, true}},
       {0, 0, 100, 20},
       false,
       bvsButtonsOnly,
       {{1, 1, 50, 19}, {50, 1, 99, 19}},
       {},
       {1, 1, 1, 19}},
      {"only the stretchable one grows",
       {{10, false, false}, {10, false, true}},
       {0, 0, 100, 20},
       false,
       bvsButtonsOnly,
       {{1, 1, 11, 19}, {11, 1, 99, 19}},
       {},
       {1, 1, 1, 19}},
      {"none stretchable: all by the area",
       {{10, true, false}, {30, false, false}},
       {0, 0, 100, 20},
       false,
       bvsButtonsOnly,
       {{1, 1, 26, 19}, {26, 1, 99, 19}},
       {},
       {26, 1, 26, 19}},
      {"standalone selector 2 does not spread",
       {{10, false, true}},
       {0, 0, 100, 20},
       false,
       bvsButtonsAutoWidth,
       {{89, 1, 99, 19}},
       {},
       {1, 1, 89, 19}},
      {"in place selector 2 spreads",
       {{10, false, true}},
       {0, 0, 100, 20},
       true,
       bvsButtonsAutoWidth,
       {{0, 0, 100, 20}},
       {},
       {0, 0, 0, 20}},
      {"in place up to the right limit does not",
       {{10, false, true}},
       {0, 0, M, 20},
       true,
       bvsButtonsAutoWidth,
       {{M - 10, 0, M, 20}},
       {},
       {0, 0, M - 10, 20}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    props_.Buttons()->Clear();
    for (const Btn& b : k.buttons) AddButton(b.width, b.left)->SetStretchable(b.stretchable);
    props_.SetButtonsViewStyle(k.selector);
    auto d = Data(k.inplace);
    Calc(*d, k.bounds);
    EXPECT_EQ(ButtonBounds(), k.expected);
    const std::vector<TRect>& visible = k.visible.empty() ? k.expected : k.visible;
    // Bounded by both sizes, so a wrong number of buttons is reported by the comparison above
    // instead of reading past the end here.
    for (size_t i = 0; i < vi_.ButtonsInfo.size() && i < visible.size(); ++i) {
      EXPECT_EQ(vi_.ButtonsInfo[i]->VisibleBounds, visible[i]) << "button " << i;
    }
    EXPECT_EQ(vi_.InnerControlRect, k.inner);
  }
}

// Checks the state of a single button, which covers x from 84 to 99, for combinations of mouse,
// capture and enabled flags. The states are 0 disabled, 1 normal, 2 pressed and 3 hot; an index of
// -1 means no button.
TEST_F(EditLayout, ButtonStatesFromTheMouse) {
  struct Case {
    const char* name;
    TPoint p;
    pg::TMouseButton button;
    pg::TShiftState shift;
    bool mouse_event;
    // The button that held the capture, and below it the one pressed in the previous layout.
    // Either being 0 keeps the button pressed while the left button is held over it without a new
    // mouse event.
    int capture_button;
    int previous_pressed;
    bool enabled, button_enabled, preview;
    int state, pressed, hot;
    bool capture;
  };
  // A fresh press needs the left button with no modifier except ssDouble; adding ssShift leaves
  // the button normal. Moving off the button to (50, 10) while holding gives up both the pressed
  // look and the capture. A disabled editor or button shows state 0 whatever the mouse does, and
  // preview mode ignores the mouse.
  const Case cases[] = {
      {"hover", {90, 10}, pg::mbLeft, 0, false, -1, -1, true, true, false, 3, -1, 0, false},
      {"left down", {90, 10}, pg::mbLeft, pg::ssLeft, true, -1, -1, true, true, false, 2, 0, -1, true},
      {"double click", {90, 10}, pg::mbLeft, pg::ssLeft | pg::ssDouble, true, -1, -1, true, true, false, 2, 0, -1,
       true},
      {"shift and left down", {90, 10}, pg::mbLeft, pg::ssLeft | pg::ssShift, true, -1, -1, true, true, false, 1, -1,
       -1, false},
      {"right down", {90, 10}, pg::mbRight, pg::ssRight, true, -1, -1, true, true, false, 1, -1, -1, false},
      {"held on the captured button", {90, 10}, pg::mbLeft, pg::ssLeft, false, 0, -1, true, true, false, 2, 0, -1,
       true},
      {"held after a press", {90, 10}, pg::mbLeft, pg::ssLeft, false, -1, 0, true, true, false, 2, 0, -1, true},
      {"held elsewhere", {50, 10}, pg::mbLeft, pg::ssLeft, false, 0, 0, true, true, false, 1, -1, -1, false},
      {"disabled editor", {90, 10}, pg::mbLeft, pg::ssLeft, true, 0, 0, false, true, false, 0, -1, -1, false},
      {"disabled editor hover", {90, 10}, pg::mbLeft, 0, false, -1, -1, false, true, false, 0, -1, -1, false},
      {"disabled button", {90, 10}, pg::mbLeft, 0, false, -1, -1, true, false, false, 0, -1, -1, false},
      {"mouse ignored", {90, 10}, pg::mbLeft, pg::ssLeft, true, -1, -1, true, true, true, 1, -1, -1, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    props_.Buttons()->Clear();
    AddButton(15)->SetEnabled(k.button_enabled);
    auto d = Data();
    d->Enabled = k.enabled;
    d->CaptureButton = k.capture_button;
    d->PreviousPressedButton = k.previous_pressed;
    d->PreviewMode = k.preview;
    Calc(*d, {0, 0, 100, 20}, k.p, k.button, k.shift, k.mouse_event);
    // Stops the test on a mismatch, since the checks below index the first button.
    ASSERT_EQ(vi_.ButtonsInfo.size(), 1u);
    EXPECT_EQ(vi_.ButtonsInfo[0]->ButtonVisibleState, k.state);
    EXPECT_EQ(vi_.PressedButton, k.pressed);
    EXPECT_EQ(vi_.HotButton, k.hot);
    EXPECT_EQ(vi_.CaptureMouse, k.capture);
    if (!k.enabled) { EXPECT_EQ(vi_.ContainerState, uc::csDisabled); }
  }
  // The state event has the last word.
  auto d = Data();
  // The enabled button of the last table row is still in place and the default point is outside
  // it, so the 2 checked below can only come from this handler. NativeState uses a numbering of
  // its own, in which this pressed button is 3.
  d->OnGetButtonState = [](TcxCustomEditViewData*, int, int& state) { state = 2; };
  Calc(*d, {0, 0, 100, 20});
  EXPECT_EQ(vi_.ButtonsInfo[0]->ButtonVisibleState, 2);
  EXPECT_EQ(vi_.ButtonsInfo[0]->NativeState, 3);
}

// Hit testing turns a point into a part index, and GetPartRect turns an index back into a
// rectangle: 0 and up are buttons, -1 is the text area and -2 is neither.
TEST_F(EditLayout, HitTestsAndPartRectangles) {
  AddButton(10, true);
  AddButton(15);
  auto d = Data();
  Calc(*d, {0, 0, 100, 20});
  struct Case {
    TPoint p;
    int index;
  };
  // Right and bottom edges are exclusive. The left button covers 1 to 11, so (11, 1) already
  // belongs to the text, while (99, 10) and (50, 19) fall on the border and give -2.
  const Case cases[] = {{{50, 10}, -1}, {{5, 10}, 0}, {{90, 10}, 1}, {{0, 0}, -2}, {{99, 10}, -2},
                        {{50, 19}, -2}, {{200, 5}, -2}, {{11, 1}, -1}};
  for (const Case& k : cases) {
    EXPECT_EQ(vi_.GetHitTestIndex(k.p), k.index) << k.p.X << "," << k.p.Y;
  }
  EXPECT_EQ(vi_.GetPartRect(-1), (TRect{11, 1, 84, 19}));
  EXPECT_EQ(vi_.GetPartRect(1), (TRect{84, 1, 99, 19}));
  // An index past the last button, like -2, yields an empty rectangle, so callers need not check
  // the range first.
  EXPECT_EQ(vi_.GetPartRect(2), TRect{});
  EXPECT_EQ(vi_.GetPartRect(-2), TRect{});
}

// Checks how flags and mouse position combine. Focus makes the container active and a point inside
// adds csHotTrack to either state; capture held elsewhere suppresses the hot part. Preview mode
// hides both focus and mouse, and a disabled editor ignores its focus.
TEST_F(EditLayout, ContainerStatesAndHotTrackMode) {
  struct Case {
    bool enabled, focused, preview, capture_elsewhere;
    TPoint p;
    uc::TcxContainerState state;
    uc::TcxContainerHotState hot;
  };
  const Case cases[] = {
      {true, false, false, false, {5, 5}, uc::csNormal | uc::csHotTrack, uc::chsSelected},
      {true, false, false, false, {500, 5}, uc::csNormal, uc::chsNormal},
      {true, true, false, false, {500, 5}, uc::csActive, uc::chsSelected},
      {true, true, false, false, {5, 5}, uc::csActive | uc::csHotTrack, uc::chsSelected},
      {true, false, false, true, {5, 5}, uc::csNormal, uc::chsNormal},
      {true, true, true, false, {5, 5}, uc::csNormal, uc::chsNoHotTrack},
      {false, true, false, false, {5, 5}, uc::csDisabled, uc::chsNormal},
  };
  for (const Case& k : cases) {
    auto d = Data();
    d->Enabled = k.enabled;
    d->Focused = k.focused;
    d->PreviewMode = k.preview;
    d->CaptureHeldElsewhere = k.capture_elsewhere;
    Calc(*d, {0, 0, 100, 20}, k.p);
    EXPECT_EQ(vi_.ContainerState, k.state);
    EXPECT_EQ(vi_.HotState, k.hot);
  }
}

// Extents are pixels per side in the order left, top, right, bottom. A shadow adds 3 to the right
// and bottom only, so a single border of 1 becomes {1, 1, 4, 4}.
TEST_F(EditLayout, BorderExtentsAndColours) {
  struct Case {
    const char* name;
    bool inplace, transparent_border, shadow, native;
    uc::TcxContainerBorderStyle border;
    TRect extent;
  };
  const Case cases[] = {
      {"single", false, false, false, false, uc::cbsSingle, {1, 1, 1, 1}},
      {"thick", false, false, false, false, uc::cbsThick, {2, 2, 2, 2}},
      {"ultra-flat paints single", false, false, false, false, uc::cbsUltraFlat, {1, 1, 1, 1}},
      {"transparent border", false, true, false, false, uc::cbsNone, {2, 2, 2, 2}},
      {"shadow widens right and bottom", false, false, true, false, uc::cbsSingle, {1, 1, 4, 4}},
      {"native without border is empty", false, false, false, true, uc::cbsNone, {0, 0, 0, 0}},
      {"native with border", false, false, false, true, uc::cbsSingle, {2, 2, 2, 2}},
      {"in place: the host's extent", true, true, true, false, uc::cbsSingle, {3, 0, 0, 1}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Style()->SetTransparentBorder(k.transparent_border);
    Style()->SetShadow(k.shadow);
    Style()->SetBorderStyle(k.border);
    auto d = Data(k.inplace);
    d->NativeThemeForTests = k.native;
    // Set for the standalone rows as well, which shows that they ignore it. In the in-place row it
    // replaces whatever the border, shadow and transparent border would give.
    d->InplaceBorderExtent = {3, 0, 0, 1};
    EXPECT_EQ(d->GetBorderExtent(), k.extent);
  }
  // The last row left both of these on; the colour checks want the fixture's plain border back.
  Style()->SetShadow(false);
  Style()->SetTransparentBorder(false);
  // Ultra-flat borders highlight when focused or hot; others use BorderColor.
  Style()->SetBorderStyle(uc::cbsUltraFlat);
  auto d = Data();
  Calc(*d, {0, 0, 100, 20}, {500, 500});
  EXPECT_EQ(vi_.BorderColor, pg::clBtnShadow);
  Calc(*d, {0, 0, 100, 20}, {5, 5});
  EXPECT_EQ(vi_.BorderColor, GetEditButtonBorderColor(false));
  Style()->SetBorderStyle(uc::cbsOffice11);
  // Stays set for the rest of the test. The single-border check below therefore runs with the
  // editor focused and under the mouse, and still expects the style's own colour.
  d->Focused = true;
  Calc(*d, {0, 0, 100, 20}, {500, 500});
  EXPECT_EQ(vi_.BorderColor, GetEditButtonBorderColor(true));
  Style()->SetBorderStyle(uc::cbsSingle);
  Style()->SetBorderColor(0x123456);
  Calc(*d, {0, 0, 100, 20}, {5, 5});
  EXPECT_EQ(vi_.BorderColor, 0x123456);
  Style()->SetColor(0x00AA00);
  Calc(*d, {0, 0, 100, 20});
  EXPECT_EQ(vi_.BackgroundColor, 0x00AA00);
}

// The horizontal sum is the left and right margins plus the correction, 1 + 1 + 1 = 3; the
// vertical sum is 1 + 3 = 4 standalone but only 2 in place.
TEST_F(EditLayout, TextMarginsAndClientExtentRecord) {
  auto standalone = Data(false);
  EXPECT_EQ(standalone->ClientExtent.TextMargins, (TRect{1, 1, 1, 3}));
  EXPECT_EQ(standalone->ClientExtent.HorzCorrection, 1);
  EXPECT_EQ(standalone->ClientExtent.Flags, 2);
  EXPECT_EQ(standalone->GetTextMarginsSum(), (TSize{3, 4}));
  auto inplace = Data(true);
  EXPECT_EQ(inplace->GetTextMarginsSum(), (TSize{3, 2}));
  EXPECT_EQ(inplace->GetMinTextSize(&canvas_, TypedVariant()), (TSize{0, 0}));
  // With this selector the minimum height is no longer 0 but one line of text plus the in-place
  // vertical margins of 2; the width stays 0.
  props_.SetButtonsViewStyle(bvsButtonsOnly);
  const TSize min = Data(true)->GetMinTextSize(&canvas_, TypedVariant());
  EXPECT_EQ(min.cx, 0);
  EXPECT_EQ(min.cy, 2 + canvas_.TextHeight("Zg"));
}

// Sizing lays the editor out in (0, 0, 2147483647, 2147483647): every sum
// at the right and bottom edges must stay in range (this runs under UBSan).
TEST_F(EditLayout, SizingAtTheCoordinateLimitSaturates) {
  Style()->SetShadow(true);
  Style()->SetTransparentBorder(true);
  pg::TBitmap glyph(8, 30);
  for (TcxEditButtonsViewStyle selector : {bvsNormal, bvsButtonsOnly, bvsButtonsAutoWidth}) {
    for (bool inplace : {false, true}) {
      SCOPED_TRACE(testing::Message() << "selector " << int(selector) << " inplace " << inplace);
      props_.Buttons()->Clear();
      AddButton(15);
      AddButton(0, true, bkGlyph)->SetGlyph(&glyph);
      props_.SetButtonsViewStyle(selector);
      auto d = Data(inplace);
      // Starts from values no check below accepts, so a size that GetEditSizes fails to write is
      // noticed.
      TSize content{-1, -1}, frame{-1, -1};
      d->GetEditSizes(&canvas_, TcxEditSizeProperties{}, nullptr, content, frame);
      // The transparent border takes 2 pixels on top and 2 at the bottom, and the shadow adds 3
      // below. An in-place editor has no extent here because the host set none.
      const int vertical = inplace ? 0 : 2 + 5;
      EXPECT_EQ(frame.cy, vertical);
      // Glyph height, the content margins and the hot-flat content offset.
      EXPECT_EQ(content.cy, 30 + vertical + 2 - vertical);
      EXPECT_GE(frame.cx, 0);
      if (selector == bvsNormal && !inplace) {
        // Left extent, automatic-width glyph button, fixed button and right extent. With a scroll
        // bar metric of 16 this is 2 + 16 + 15 + 5 = 38.
        EXPECT_EQ(frame.cx, 2 + std::max(12, pg::GetSystemMetrics(pg::SM_CXVSCROLL)) + 15 + 5);
      }
    }
  }
  const TRect huge{0, 0, INT_MAX, INT_MAX};
  struct Case {
    TRect extent;
    TRect inflated, deflated;
  };
  // Only the side that would leave the range is clamped. Inflating by 5 on the right stays at
  // INT_MAX, while deflating gives INT_MAX - 5; a negative extent swaps the roles, so there it is
  // deflating that saturates.
  const Case cases[] = {
      {{2, 2, 5, 5}, {-2, -2, INT_MAX, INT_MAX}, {2, 2, INT_MAX - 5, INT_MAX - 5}},
      {{-3, 0, -3, 0}, {3, 0, INT_MAX - 3, INT_MAX}, {-3, 0, INT_MAX, INT_MAX}},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(InflateRectByExtent(huge, k.extent), k.inflated);
    EXPECT_EQ(DeflateRectByExtent(huge, k.extent), k.deflated);
  }
  // The same at the lower limit: deflating by -1 would move left and top below INT_MIN, so they
  // stay where they are.
  EXPECT_EQ(DeflateRectByExtent({INT_MIN, INT_MIN, 0, 0}, {-1, -1, 0, 0}), (TRect{INT_MIN, INT_MIN, 0, 0}));
}

}  // namespace
}  // namespace ui::editors
