/*
 * Checks where a container's style values come from: the style itself, a chain of controllers or a
 * default, separately for the normal, focused, disabled and hot states. Writing a value marks it
 * as assigned, and that mark decides whether a lookup goes on to the controller and what is stored
 * or copied. Other tests cover change notifications, refused links and controllers that are freed
 * while still in use. The default controller is shared by the whole program, so tests that change
 * it clear its assigned values before they end, and they need the container unit to be running.
 */
#include "ui/core/container_style.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/classlib/filer.h"
#include "platform/classlib/stream.h"
#include "ui/core/container.h"

namespace ui::core {
namespace {

namespace pg = platform::gui;
namespace cl = platform::classlib;

class NotStoringContainer : public TcxContainer {
 public:
  using TcxContainer::TcxContainer;
  // A mask of StyleValueBit values that the container withholds from storage; 0 withholds nothing.
  TcxContainerStyleValues not_stored = 0;
  TcxContainerStyleValues GetNotStoredStyleValues() override { return not_stored; }
};

// Where the normal style's value is assigned for the container C: nowhere,
// on C's own style, on controller A (C -> A), or on B (C -> A -> B).
enum Where { kNowhere, kOwn, kController, kChain };

TEST(TcxContainerStyle, BorderStyleResolvesByStateWhereAssignedAndHotTrack) {
  struct Case {
    int state;
    Where where;
    bool hot_track;
    TcxContainerBorderStyle normal;
    TcxContainerBorderStyle expected;
  };
  // With hot tracking on, a focused or hot border is derived from the normal one: none becomes
  // flat, single becomes thick, flat becomes 3-D. With it off, or in the disabled state, the
  // normal border is used as it is.
  const Case cases[] = {
      {csiNormal, kOwn, true, cbsSingle, cbsSingle},
      {csiFocused, kOwn, true, cbsSingle, cbsThick},
      {csiFocused, kOwn, false, cbsSingle, cbsSingle},
      {csiFocused, kOwn, true, cbsNone, cbsFlat},
      {csiFocused, kOwn, false, cbsNone, cbsNone},
      {csiHot, kOwn, true, cbsFlat, cbs3D},
      {csiDisabled, kOwn, true, cbsSingle, cbsSingle},
      {csiDisabled, kOwn, false, cbsThick, cbsThick},
      {csiNormal, kController, true, cbsThick, cbsThick},
      {csiFocused, kController, true, cbsSingle, cbsThick},
      {csiNormal, kChain, true, cbsFlat, cbsFlat},
      {csiHot, kChain, true, cbsNone, cbsFlat},
      {csiHot, kChain, false, cbsNone, cbsNone},
      // Nothing assigned: the look-and-feel's kind (ultra-flat by default).
      {csiNormal, kNowhere, true, cbsNone, cbsUltraFlat},
      {csiFocused, kNowhere, true, cbsNone, cbsUltraFlat},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "state " << k.state << " where " << k.where << " hot " << k.hot_track);
    TcxStyleController b(nullptr), a(nullptr);
    // This link is made in every case, but c joins the chain in the controller and chain cases
    // alone. In the others it falls back on the default controller.
    a.Style()->SetStyleController(&b);
    TcxContainer c(nullptr);
    if (k.where == kController || k.where == kChain) c.Style()->SetStyleController(&a);
    // For kNowhere this picks b, which is then left untouched by the check below.
    TcxContainerStyle* holder = k.where == kOwn ? c.Style() : k.where == kController ? a.Style() : b.Style();
    if (k.where != kNowhere) holder->SetBorderStyle(k.normal);
    c.Style()->SetHotTrack(k.hot_track);
    EXPECT_EQ(c.Styles()->GetStyleByState(k.state)->BorderStyle(), k.expected);
  }
}

TEST(TcxContainerStyle, OwnValueBeatsTheControllerAndEachStateHasItsOwn) {
  TcxStyleController a(nullptr);
  TcxContainer c(nullptr);
  c.Style()->SetStyleController(&a);
  a.Style()->SetBorderColor(0x0000FF);
  a.Styles()->StyleFocused()->SetBorderColor(0x00FF00);
  EXPECT_EQ(c.Style()->BorderColor(), 0x0000FF);
  EXPECT_EQ(c.StyleFocused()->BorderColor(), 0x00FF00);
  EXPECT_EQ(c.StyleHot()->BorderColor(), 0x0000FF);  // the hot default follows the normal style
  // Unlike the hot style, the disabled one has a default of its own and does not take the normal
  // colour.
  EXPECT_EQ(c.StyleDisabled()->BorderColor(), pg::clBtnShadow);
  c.StyleHot()->SetBorderColor(0x123456);
  EXPECT_EQ(c.StyleHot()->BorderColor(), 0x123456);
  EXPECT_EQ(c.Style()->BorderColor(), 0x0000FF);
  // A value on the normal style does not override another state: the controller's focused colour
  // is still found first for the focused style.
  c.Style()->SetBorderColor(0x111111);
  EXPECT_EQ(c.Style()->BorderColor(), 0x111111);
  EXPECT_EQ(c.StyleFocused()->BorderColor(), 0x00FF00);
  EXPECT_FALSE(c.Style()->IsValueAssigned(svTextColor));
  a.Styles()->StyleFocused()->SetTextColor(0x222222);
  // IsValueAssigned also counts a value found on the controller for the same state; c's focused
  // style has set nothing itself.
  EXPECT_TRUE(c.StyleFocused()->IsValueAssigned(svTextColor));
  EXPECT_FALSE(c.Style()->IsValueAssigned(svTextColor));
}

TEST(TcxContainerStyle, NormalOnlyValuesLandOnTheNormalStyle) {
  TcxContainer c(nullptr);
  // These four writes go through three different state styles, yet each value is kept once on the
  // normal style and read from there by the others.
  c.StyleHot()->SetEdges(bLeft | bTop);
  c.StyleFocused()->SetShadow(true);
  c.StyleDisabled()->SetTransparentBorder(false);
  c.StyleHot()->SetHotTrack(false);
  for (int state = csiNormal; state <= csiHot; ++state) {
    TcxContainerStyle* s = c.Styles()->GetStyleByState(state);
    EXPECT_EQ(s->Edges(), bLeft | bTop) << state;
    EXPECT_TRUE(s->Shadow()) << state;
    EXPECT_FALSE(s->TransparentBorder()) << state;
    EXPECT_FALSE(s->HotTrack()) << state;
  }
  const TcxContainerStyleValues normal_only = StyleValueBit(svEdges) | StyleValueBit(svShadow) |
                                              StyleValueBit(svTransparentBorder) | StyleValueBit(svHotTrack);
  EXPECT_EQ(c.Style()->AssignedValues(), normal_only);
  // The write through the hot style was passed on, so its own mask stays empty even though it
  // reports Edges as assigned further down.
  EXPECT_EQ(c.StyleHot()->AssignedValues(), 0u);
  // TransparentBorder is assigned, yet never reported so.
  EXPECT_FALSE(c.Style()->IsValueAssigned(svTransparentBorder));
  EXPECT_TRUE(c.Style()->IsValueAssigned(svEdges));
  EXPECT_TRUE(c.StyleHot()->IsValueAssigned(svEdges));
}

TEST(TcxContainerStyle, ControllerLinksThatWouldLoopAreRefused) {
  TcxStyleController a(nullptr), b(nullptr), d(nullptr);
  a.Style()->SetStyleController(&b);
  EXPECT_EQ(a.Style()->StyleController(), &b);
  b.Style()->SetStyleController(&a);
  EXPECT_EQ(b.Style()->StyleController(), nullptr);
  // A refused link leaves the earlier one in place, so a still follows b after being offered
  // itself.
  a.Style()->SetStyleController(&a);
  EXPECT_EQ(a.Style()->StyleController(), &b);
  b.Style()->SetStyleController(&d);
  // The loop closes three links away, so comparing with the direct neighbour would not find it;
  // the whole chain has to be walked.
  d.Style()->SetStyleController(&a);  // d -> a -> b -> d
  EXPECT_EQ(d.Style()->StyleController(), nullptr);
  EXPECT_EQ(a.FakeStyleController(), &b);
}

TEST(TcxContainerStyle, StandAloneStyleNeverAsksAController) {
  TcxStyleController* def = GetDefaultStyleController();
  ASSERT_NE(def, nullptr);
  std::unique_ptr<TcxContainerStyle> s(TcxContainerStyle::Create(nullptr, true));
  TcxContainer c(nullptr);
  int fired = 0;
  s->OnChanged = [&](TObject*) { ++fired; };
  def->Style()->SetBorderColor(0x0A0B0C);
  def->Style()->SetShadow(true);
  EXPECT_EQ(c.Style()->BorderColor(), 0x0A0B0C);
  EXPECT_TRUE(c.Style()->Shadow());
  EXPECT_EQ(s->BorderColor(), pg::clDefault);
  EXPECT_FALSE(s->Shadow());
  EXPECT_EQ(s->Edges(), 0);
  EXPECT_TRUE(s->TransparentBorder());
  // 0x3FF has the ten low bits set. With its values marked as assigned, the style has no reason to
  // look further, so the default controller's colour and shadow do not show.
  EXPECT_EQ(s->AssignedValues(), 0x3FFu);
  s->SetColor(0x445566);
  EXPECT_EQ(s->Color(), 0x445566);
  // Neither the default controller's changes nor the style's own SetColor reaches this handler.
  EXPECT_EQ(fired, 0);
  def->Style()->SetAssignedValues(0);
  EXPECT_FALSE(c.Style()->Shadow());
}

TEST(TcxContainerStyle, ChangesNotifyOnceAndUnchangedWritesNotAtAll) {
  TcxContainer c(nullptr);
  int fired = 0;
  c.Styles()->SetOnChanged([&](TObject*) { ++fired; });
  c.Style()->SetBorderColor(0x10);
  EXPECT_EQ(fired, 1);
  c.Style()->SetBorderColor(0x10);
  EXPECT_EQ(fired, 1);
  // The colour is the same, but the first write also marks it as assigned, and that counts as a
  // change. The repeat changes neither and stays silent.
  c.Style()->SetTextColor(c.Style()->TextColor());  // not assigned yet: a write
  EXPECT_EQ(fired, 2);
  c.Style()->SetTextColor(c.Style()->TextColor());
  EXPECT_EQ(fired, 2);
  // The two writes inside the update pair are held back and reported as one change at EndUpdate.
  c.Style()->BeginUpdate();
  c.Style()->SetBorderStyle(cbsThick);
  c.Style()->SetColor(0x20);
  EXPECT_EQ(fired, 2);
  c.Style()->EndUpdate();
  EXPECT_EQ(fired, 3);
}

TEST(TcxContainerStyle, ControllerFontShowsThroughAndAFreedControllerIsLeft) {
  auto* a = new TcxStyleController(nullptr);
  TcxContainer c(nullptr);
  c.Style()->SetStyleController(a);
  a->Style()->Font()->SetSize(14);
  EXPECT_EQ(c.Style()->Font()->Size(), 14);
  EXPECT_FALSE(c.Style()->OwnAssigned(svFont));
  // The container listens once for its whole set of styles, not once for each state.
  EXPECT_EQ(a->ListenerCount(), 1);
  a->Style()->SetBorderStyle(cbsThick);
  // Thick has no heavier step, so the focused style shows it unchanged.
  EXPECT_EQ(c.StyleFocused()->BorderStyle(), cbsThick);
  // The controller goes before its user. It must clear the container's link on the way out, or the
  // next lookup would follow a freed pointer; afterwards the default controller takes over.
  delete a;
  EXPECT_EQ(c.Style()->StyleController(), nullptr);
  EXPECT_EQ(c.Style()->ActiveStyleController(), GetDefaultStyleController());
  EXPECT_NE(c.Style()->BorderStyle(), cbsThick);
}

TEST(TcxContainerStyle, DefaultControllerKeepsItsSettingsWhenTheLastStyleLeaves) {
  TcxStyleController* def = GetDefaultStyleController();
  ASSERT_NE(def, nullptr);
  def->Style()->SetBorderColor(0x0C0B0A);
  { TcxContainer c(nullptr); }  // the only style using it comes and goes
  // The same object must still be there. A controller freed with its last user and created anew
  // would have lost the border colour read below.
  EXPECT_EQ(GetDefaultStyleController(), def);
  TcxContainer d(nullptr);
  EXPECT_EQ(d.Style()->BorderColor(), 0x0C0B0A);
  def->Style()->SetAssignedValues(0);
  EXPECT_EQ(d.Style()->BorderColor(), pg::clWindowFrame);
}

TEST(TcxContainerStyle, StylesOutlivingTheContainerUnitAreLeftWithoutAController) {
  auto c = std::make_unique<TcxContainer>(nullptr);
  auto a = std::make_unique<TcxStyleController>(nullptr);
  ASSERT_EQ(c->Style()->ActiveStyleController(), GetDefaultStyleController());
  StopContainerUnit();
  EXPECT_EQ(c->Style()->ActiveStyleController(), nullptr);
  EXPECT_EQ(a->Style()->ActiveStyleController(), nullptr);
  // The unit is started again before the two objects go, so their destructors run while a new
  // default controller exists, and later tests find the unit running.
  StartContainerUnit();
  a.reset();
  c.reset();  // must not reach the freed controller
}

TEST(TcxContainerStyle, ControllerScalesItsAssignedFontOnce) {
  TcxStyleController a(nullptr);
  a.Style()->Font()->SetSize(10);
  a.ChangeScale(3, 2);
  // The first call takes 10 to 10 * 3 / 2 = 15. A repeat that scaled again would give about 22.
  a.ChangeScale(3, 2);
  EXPECT_EQ(a.Style()->Font()->Size(), 15);
}

// Writes `from` and reads it into `to`; answers the names written.
std::string RoundTrip(TcxContainerStyle* from, TcxContainerStyle* to) {
  cl::TMemoryStream stream;
  cl::TWriter writer(stream);
  writer.WriteObject(from);
  // Writing leaves the position at the end, so it goes back to the start for the reader and once
  // more for the raw copy. The copy holds property names as plain text, which lets callers search
  // it.
  stream.SetPosition(0);
  cl::TReader reader(stream);
  reader.ReadObject(to);
  std::string bytes(static_cast<size_t>(stream.Size()), '\0');
  stream.SetPosition(0);
  stream.Read(bytes.data(), static_cast<int64_t>(bytes.size()));
  return bytes;
}

TEST(TcxContainerStyle, StoredValuesGoThroughTheFiler) {
  NotStoringContainer c(nullptr), d(nullptr);
  c.Style()->SetBorderStyle(cbsThick);
  c.Style()->SetEdges(bLeft | bRight);
  c.Style()->Font()->SetSize(13);
  c.StyleHot()->SetBorderColor(0x0000FF);
  c.StyleHot()->SetTextStyle(pg::fsBold);
  // The mask is set on the writing container alone, because what gets stored is decided there.
  c.not_stored = StyleValueBit(svBorderColor);

  std::string bytes = RoundTrip(c.Style(), d.Style());
  EXPECT_NE(bytes.find("BorderStyle"), std::string::npos);
  // This flag travels with the font so that the reading style marks the font as its own and does
  // not go on to its controller.
  EXPECT_NE(bytes.find("IsFontAssigned"), std::string::npos);
  EXPECT_EQ(bytes.find("BorderColor"), std::string::npos);
  EXPECT_EQ(d.Style()->BorderStyle(), cbsThick);
  EXPECT_EQ(d.Style()->Edges(), bLeft | bRight);
  EXPECT_EQ(d.Style()->Font()->Size(), 13);
  EXPECT_TRUE(d.Style()->OwnAssigned(svFont));

  bytes = RoundTrip(c.StyleHot(), d.StyleHot());
  EXPECT_EQ(bytes.find("BorderColor"), std::string::npos);  // the container does not store it
  EXPECT_NE(bytes.find("TextStyle"), std::string::npos);
  EXPECT_EQ(d.StyleHot()->TextStyle(), pg::fsBold);
  c.not_stored = 0;
  bytes = RoundTrip(c.StyleHot(), d.StyleHot());
  EXPECT_NE(bytes.find("BorderColor"), std::string::npos);
  EXPECT_EQ(d.StyleHot()->BorderColor(), 0x0000FF);
  // Text style came over in the previous trip and border colour in this one, so both masks now
  // match.
  EXPECT_EQ(d.StyleHot()->AssignedValues(), c.StyleHot()->AssignedValues());

  // Names are matched without regard to case, and an unknown name counts as stored.
  EXPECT_FALSE(c.IsStylePropertyStored("edges", true));
  EXPECT_TRUE(c.IsStylePropertyStored("edges", false));
  EXPECT_FALSE(c.IsStylePropertyStored("StyleController", true));
  EXPECT_TRUE(c.IsStylePropertyStored("Unknown", true));
}

TEST(TcxContainerStyle, AssignCopiesValuesAndVisibleFontCarriesTextSettings) {
  TcxContainer c(nullptr), d(nullptr);
  c.Style()->SetBorderStyle(cbsFlat);
  c.Style()->SetColor(0x00AA00);
  c.Style()->SetTextColor(0x0000AA);
  c.Style()->SetTextStyle(pg::fsItalic);
  d.Style()->Assign(c.Style());
  EXPECT_EQ(d.Style()->BorderStyle(), cbsFlat);
  EXPECT_EQ(d.Style()->Color(), 0x00AA00);
  EXPECT_EQ(d.Style()->AssignedValues(), c.Style()->AssignedValues());
  // The visible font combines the font with the separately held text colour and text style, so
  // both show up on it although neither was set on Font().
  TFont* f = d.Style()->GetVisibleFont();
  EXPECT_EQ(f->Color(), 0x0000AA);
  EXPECT_EQ(f->Style(), pg::fsItalic);
  // Disabled text defaults to the button shadow whatever the normal says.
  EXPECT_EQ(d.StyleDisabled()->TextColor(), pg::clBtnShadow);
  EXPECT_EQ(d.StyleFocused()->TextColor(), 0x0000AA);
}

}  // namespace
}  // namespace ui::core
