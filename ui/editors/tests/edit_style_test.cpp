/*
 * Checks how an edit style finds a value for a control state: its own setting, the normal style, a
 * style controller, and finally the built-in default. Containers not made in place link to one
 * default controller shared by the whole process, so tests that change it clear its assigned
 * values again, or later tests would see them. Further tests stop and restart the units around
 * living styles, send styles through a stream, and try the free helper functions for values,
 * sizes, regions and frames.
 */
#include "ui/editors/edit_style.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/classlib/filer.h"
#include "platform/classlib/stream.h"
#include "platform/gui/testing/pixel_grid.h"
#include "ui/core/container.h"
#include "ui/editors/units.h"

namespace ui::editors {
namespace {

namespace pg = platform::gui;
namespace cl = platform::classlib;
using ui::core::TcxContainer;
using TV = cl::TypedVariant;

// An editor frame with edit styles.
class EditContainer : public TcxContainer {
 public:
  // The factory passed here makes every state's style a TcxEditStyle, which is what allows the
  // static_cast in S.
  EditContainer() : TcxContainer(nullptr, &TcxEditStyle::Create) {}
  TcxEditStyle* S(int state) { return static_cast<TcxEditStyle*>(Styles()->GetStyleByState(state)); }
};

constexpr int kStates[] = {ui::core::csiNormal, ui::core::csiFocused, ui::core::csiDisabled, ui::core::csiHot};

// Each shared value is set through a different state and must then be seen from all of them. The
// button style set on the hot state must show there alone, while the others report btsDefault.
TEST(TcxEditStyle, SharedValuesGoToTheNormalStyleButtonStyleStaysPerState) {
  EditContainer c;
  c.S(ui::core::csiHot)->SetGradient(true);
  c.S(ui::core::csiDisabled)->SetGradientDirection(ui::core::dirLeft);
  c.S(ui::core::csiFocused)->SetButtonTransparency(ebtHideInactive);
  c.S(ui::core::csiHot)->SetButtonStyle(btsFlat);
  for (int state : kStates) {
    SCOPED_TRACE(state);
    EXPECT_TRUE(c.S(state)->Gradient());
    EXPECT_EQ(c.S(state)->GradientDirection(), ui::core::dirLeft);
    EXPECT_EQ(c.S(state)->ButtonTransparency(), ebtHideInactive);
    EXPECT_EQ(c.S(state)->ButtonStyle(), state == ui::core::csiHot ? btsFlat : btsDefault);
    EXPECT_EQ(c.S(state)->PopupBorderStyle(), epbsDefault);
  }
  // Tells where a value is kept and not just what is read: the gradient set through the hot style
  // sits in the normal style, and the hot style has no entry of its own.
  EXPECT_TRUE(c.S(0)->OwnAssigned(svGradient));
  EXPECT_FALSE(c.S(ui::core::csiHot)->OwnAssigned(svGradient));
  EXPECT_TRUE(c.S(ui::core::csiHot)->OwnAssigned(svButtonStyle));
  EXPECT_FALSE(c.S(0)->OwnAssigned(svButtonStyle));
  // The normal style's button style is every other state's default.
  c.S(0)->SetButtonStyle(bts3D);
  EXPECT_EQ(c.S(ui::core::csiFocused)->ButtonStyle(), bts3D);
  EXPECT_EQ(c.S(ui::core::csiHot)->ButtonStyle(), btsFlat);
}

TEST(TcxEditStyle, ControllerValuesShowThroughAndStandAloneStylesIgnoreThem) {
  ASSERT_NE(GetDefaultEditStyleController(), nullptr);
  // Declared before the container so that it is destroyed after it.
  TcxEditStyleController controller(nullptr);
  EditContainer c;
  EXPECT_EQ(c.Style()->ActiveStyleController(), GetDefaultEditStyleController());
  c.Style()->SetStyleController(&controller);
  controller.Style()->SetButtonStyle(btsUltraFlat);
  controller.StyleHot()->SetGradient(true);  // lands on the controller's normal style
  for (int state : kStates) {
    EXPECT_EQ(c.S(state)->ButtonStyle(), btsUltraFlat) << state;
    EXPECT_TRUE(c.S(state)->Gradient()) << state;
  }
  // An own value wins over the controller's, and only for this state; the normal style still shows
  // btsUltraFlat.
  c.S(ui::core::csiFocused)->SetButtonStyle(btsSimple);
  EXPECT_EQ(c.S(ui::core::csiFocused)->ButtonStyle(), btsSimple);
  EXPECT_EQ(c.S(0)->ButtonStyle(), btsUltraFlat);
  // The normal style was never given a button style directly, so the value counted as assigned
  // here is the controller's.
  EXPECT_TRUE(c.S(0)->IsValueAssigned(svButtonStyle));

  // The default edit controller is where unlinked editors look.
  EditContainer d;
  GetDefaultEditStyleController()->Style()->SetPopupBorderStyle(epbsFlat);
  EXPECT_EQ(d.S(ui::core::csiHot)->PopupBorderStyle(), epbsFlat);
  // This style belongs to no container and has no controller, so it reports epbsDefault even while
  // the default controller says epbsFlat.
  std::unique_ptr<TcxContainerStyle> alone(TcxEditStyle::Create(nullptr, true));
  auto* s = static_cast<TcxEditStyle*>(alone.get());
  EXPECT_EQ(s->ActiveStyleController(), nullptr);
  EXPECT_EQ(s->PopupBorderStyle(), epbsDefault);
  s->SetPopupBorderStyle(epbsSingle);
  EXPECT_EQ(s->PopupBorderStyle(), epbsSingle);
  // Clears the shared controller for the tests that follow, and shows that a linked style drops
  // back to the default as soon as the controller's value is gone.
  GetDefaultEditStyleController()->Style()->SetAssignedValues(0);
  EXPECT_EQ(d.S(ui::core::csiHot)->PopupBorderStyle(), epbsDefault);
}

TEST(TcxEditStyle, InPlaceEditorsHaveNoDefaultController) {
  // A virtual call made by the base constructor does not reach this override, so the container
  // only answers as in-place once it is fully built.
  struct InPlace : EditContainer {
    bool IsInplace() override { return true; }
  } c;
  // Once constructed, selecting the default controller asks the final class.
  c.Style()->SetStyleController(nullptr);
  EXPECT_EQ(c.Style()->ActiveStyleController(), nullptr);
  GetDefaultEditStyleController()->Style()->SetButtonStyle(btsFlat);
  EXPECT_EQ(c.S(0)->ButtonStyle(), btsDefault);
  // The control case: an ordinary container does see btsFlat, so the default read above is not due
  // to a controller that has no effect.
  EditContainer d;
  EXPECT_EQ(d.S(0)->ButtonStyle(), btsFlat);
  GetDefaultEditStyleController()->Style()->SetAssignedValues(0);
}

// Here the constructor argument says in-place from the start, so unlike an override it already
// holds during construction and no controller has to be selected again afterwards.
TEST(TcxEditStyle, AContainerMadeInPlaceNeverJoinsTheDefaultController) {
  const int listeners = GetDefaultEditStyleController()->ListenerCount();
  TcxContainer in_place(nullptr, &TcxEditStyle::Create, true);
  EXPECT_TRUE(in_place.IsInplace());
  EXPECT_EQ(in_place.Style()->ActiveStyleController(), nullptr);
  // An unchanged count shows that no registration was left behind; a null controller on the style
  // alone would not prove that.
  EXPECT_EQ(GetDefaultEditStyleController()->ListenerCount(), listeners);
  GetDefaultEditStyleController()->Style()->SetButtonStyle(btsFlat);
  EXPECT_EQ(static_cast<TcxEditStyle*>(in_place.Style())->ButtonStyle(), btsDefault);
  GetDefaultEditStyleController()->Style()->SetAssignedValues(0);
  EditContainer standalone;
  EXPECT_FALSE(standalone.IsInplace());
  EXPECT_EQ(standalone.Style()->ActiveStyleController(), GetDefaultEditStyleController());
}

TEST(TcxEditStyle, StylesOutlivingTheDefaultControllerAreLeftWithoutOne) {
  auto c = std::make_unique<EditContainer>();
  auto controller = std::make_unique<TcxEditStyleController>(nullptr);
  ASSERT_EQ(c->Style()->ActiveStyleController(), GetDefaultEditStyleController());
  // Stopped while a container and another controller are still alive: both styles must give up
  // their link to the default controller instead of keeping a dangling pointer.
  StopEditStyleUnit();
  EXPECT_EQ(c->Style()->ActiveStyleController(), nullptr);
  EXPECT_EQ(controller->Style()->ActiveStyleController(), nullptr);
  // Started again because the other tests expect a default controller to exist.
  StartEditStyleUnit();
  controller.reset();
  c.reset();  // must not reach the freed controller
}

TEST(TcxEditStyle, ANestedStartAndStopOfTheUnitsKeepTheDefaultsAndTheBrushCache) {
  TcxEditStyleController* def = GetDefaultEditStyleController();
  TcxSolidBrushCache* cache = SolidBrushCache();
  ASSERT_NE(def, nullptr);
  ASSERT_NE(cache, nullptr);
  // This inner pair is balanced, so the stop must not end what the outer start set up. Comparing
  // the pointers also rules out that the objects were destroyed and made anew.
  StartEditorUnits();  // the test main started them already
  StopEditorUnits();
  EXPECT_EQ(GetDefaultEditStyleController(), def);
  EXPECT_EQ(SolidBrushCache(), cache);
}

TEST(TcxEditStyle, NamesAssignAndTheFiler) {
  EditContainer c, d;
  std::string name;
  // With 16 values the valid indexes run from 0 to 15, so 16 is the first one for which the name
  // lookup must fail.
  EXPECT_EQ(c.Style()->GetStyleValueCount(), 16);
  ASSERT_TRUE(c.Style()->GetStyleValueName(svGradientButtons, name));
  EXPECT_EQ(name, "GradientButtons");
  ASSERT_TRUE(c.Style()->GetStyleValueName(ui::core::svShadow, name));
  EXPECT_EQ(name, "Shadow");
  EXPECT_FALSE(c.Style()->GetStyleValueName(16, name));
  // Shared edit values are not stored on the other states.
  EXPECT_FALSE(c.IsStylePropertyStored("Gradient", true));
  EXPECT_TRUE(c.IsStylePropertyStored("ButtonStyle", true));

  c.S(0)->SetGradient(true);
  c.S(0)->SetGradientDirection(ui::core::dirUp);
  c.S(0)->SetBorderStyle(ui::core::cbsThick);
  c.S(ui::core::csiHot)->SetButtonStyle(btsHotFlat);
  // Each state makes its own round trip through a fresh stream, from a style of c into the same
  // state of d.
  for (int state : {0, int(ui::core::csiHot)}) {
    cl::TMemoryStream stream;
    cl::TWriter writer(stream);
    writer.WriteObject(c.S(state));
    // Writing leaves the position at the end, so without going back to 0 the reader would find
    // nothing.
    stream.SetPosition(0);
    cl::TReader reader(stream);
    reader.ReadObject(d.S(state));
  }
  EXPECT_TRUE(d.S(ui::core::csiFocused)->Gradient());
  EXPECT_EQ(d.S(0)->GradientDirection(), ui::core::dirUp);
  EXPECT_EQ(d.S(0)->BorderStyle(), ui::core::cbsThick);
  EXPECT_EQ(d.S(ui::core::csiHot)->ButtonStyle(), btsHotFlat);
  EXPECT_EQ(d.S(0)->ButtonStyle(), btsDefault);
  // Equal sets of assigned values mean that reading marked nothing as set beyond what was written,
  // defaults included.
  EXPECT_EQ(d.S(0)->AssignedValues(), c.S(0)->AssignedValues());

  EditContainer e;
  // The button style travels with the hot style, while the gradient values arrive only with the
  // normal style, where they are kept.
  e.S(ui::core::csiHot)->Assign(c.S(ui::core::csiHot));
  EXPECT_EQ(e.S(ui::core::csiHot)->ButtonStyle(), btsHotFlat);
  e.S(0)->Assign(c.S(0));
  EXPECT_TRUE(e.S(0)->Gradient());
  EXPECT_EQ(e.S(0)->GradientDirection(), ui::core::dirUp);
}

TEST(EditUnitRoutines, ValuesSizesKindsAndCharacters) {
  // Each button has one bit of its own, bits 3, 4 and 5, so several can be combined in one value.
  EXPECT_EQ(ShiftStateOfMouseButton(pg::mbLeft), 8);
  EXPECT_EQ(ShiftStateOfMouseButton(pg::mbRight), 16);
  EXPECT_EQ(ShiftStateOfMouseButton(pg::mbMiddle), 32);
  TSize size{10, 30};
  // Takes the larger value for each dimension separately: width from 10 to 20, while the height
  // stays 30 because 5 is smaller.
  EnlargeSize(size, {20, 5});
  EXPECT_EQ(size, (TSize{20, 30}));

  struct Case {
    TV a, b;
    bool compatible, equal, equal_same_type;
  };
  // Integer 5 and double 5.0 are equal by value but fail the same-type comparison. The string "5"
  // and the integer 5 are not even compatible, so they are unequal although they read the same.
  const Case cases[] = {
      {TV::Integer(5), TV::Double(5.0), true, true, false},
      {TV::Integer(5), TV::Integer(5), true, true, true},
      {TV::Integer(5), TV::Integer(6), true, false, false},
      {TV::String("5"), TV::Integer(5), false, false, false},
      {TV::String("a"), TV::String("a"), true, true, true},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(VarTypesCompatible(k.a, k.b), k.compatible);
    EXPECT_EQ(EditValuesEqual(k.a, k.b), k.equal);
    EXPECT_EQ(EditValuesEqualSameType(k.a, k.b), k.equal_same_type);
  }

  EXPECT_EQ(GetEditLookAndFeelKind(false, nullptr, 0, bkGlyph), ui::core::lfStandard);
  EXPECT_EQ(GetEditLookAndFeelKind(false, nullptr, 1, bkDown), ui::core::lfStandard);
  EXPECT_EQ(GetEditLookAndFeelKind(false, nullptr, 1, bkEllipsis), ui::core::lfStandard);
  EXPECT_EQ(GetEditLookAndFeelKind(false, nullptr, 2, bkText), ui::core::lfFlat);
  EditContainer c;
  c.Style()->LookAndFeel()->SetKind(ui::core::lfOffice11);
  // The same 1 and bkDown gave lfStandard above; now the kind comes from the style's look and
  // feel.
  EXPECT_EQ(GetEditLookAndFeelKind(true, c.Style(), 1, bkDown), ui::core::lfOffice11);

  // Not the same set as the standard isspace: the null character counts as a space here and the
  // vertical tab does not.
  for (char ch : {' ', '\0', '\t', '\n', '\f', '\r'}) EXPECT_TRUE(IsSpaceChar(ch)) << int(ch);
  EXPECT_FALSE(IsSpaceChar('\v'));
  EXPECT_FALSE(IsSpaceChar('a'));

  ui::core::TcxRegion a(0, 0, 2, 2), b(5, 5, 6, 6), empty;
  EXPECT_TRUE(IsRegionEmpty(&empty));
  AddRegion(&empty, &b);
  EXPECT_FALSE(IsRegionEmpty(&empty));
  // Merges the second region into the first: point 5,5 can only come from b, and 1,1 shows that a
  // kept its own area.
  AddRegion(&a, &b);
  EXPECT_TRUE(a.Handle().Contains(5, 5));
  EXPECT_TRUE(a.Handle().Contains(1, 1));

  pg::TWinControl owner(nullptr);
  auto* owned = new pg::TWinControl(&owner);
  pg::TWinControl child(nullptr);
  child.SetParent(owned);
  // The child has no owner, so the search goes on to its parent. The result is the control that
  // has an owner, not that owner; without a parent there is nothing to find.
  EXPECT_EQ(FindOwnerComponent(&child), owned);
  child.SetParent(nullptr);
  EXPECT_EQ(FindOwnerComponent(&child), nullptr);
}

TEST(EditUnitRoutines, FramesShrinkTheRectangle) {
  // The grid at the end tells pixels apart by color, so shadow and highlight must not share one.
  pg::testing::DistinctSysColors colors;
  pg::TBitmap bitmap(5, 4);
  TcxCanvas canvas(bitmap.Canvas());
  canvas.FillRect(pg::Rect(0, 0, 5, 4), pg::clWhite);
  TRect r = pg::Rect(0, 0, 5, 4);
  // Each frame takes one pixel from every side: 0,0,5,4 becomes 1,1,4,3 and then 2,2,3,2, which
  // has no height left. The black frame thus fills the whole 3 by 2 inside and no white remains.
  // Highlight wins the top right and bottom left corners.
  DrawEditFrame3D(&canvas, r, pg::clBtnShadow, pg::clBtnHighlight);
  EXPECT_EQ(r, pg::Rect(1, 1, 4, 3));
  DrawEditFrame(&canvas, r, pg::clBlack);
  EXPECT_EQ(r, pg::Rect(2, 2, 3, 2));
  // Pending drawing has to reach the bitmap before its pixels are read.
  bitmap.Canvas()->Handle()->Flush();
  EXPECT_EQ(pg::testing::Grid(bitmap.Image(), pg::testing::SystemLegend()),
            (std::vector<std::string>{"SSSSH", "S###H", "S###H", "HHHHH"}));
}

}  // namespace
}  // namespace ui::editors
