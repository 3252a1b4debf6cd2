/*
 * Checks the button collection, the edit alignment and the button view records as plain objects,
 * without a visible editor. A fixture gathers the collection's notifications, so a test can see
 * which item was reported and how often. Copying is tested both by Assign and by writing an object
 * to a memory stream and reading it into a fresh one, which needs the stream position set back to
 * 0 in between.
 */
#include "ui/editors/edit_buttons.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/classlib/stream.h"

namespace ui::editors {
namespace {

namespace pg = platform::gui;
namespace cl = platform::classlib;

// Each notification adds one entry to changes; a null entry means that the collection as a whole
// changed.
class Buttons : public ::testing::Test {
 protected:
  Buttons() {
    buttons.OnChanged = [this](cl::TCollectionItem* item) { changes.push_back(item); };
  }
  TcxEditButtons buttons{nullptr};
  std::vector<cl::TCollectionItem*> changes;
};

TEST_F(Buttons, NewButtonDefaultsAndVisibleCount) {
  TcxEditButton* b = buttons.Add();
  EXPECT_EQ(b->Kind(), bkDown);
  EXPECT_TRUE(b->Enabled());
  EXPECT_TRUE(b->Visible());
  EXPECT_TRUE(b->Stretchable());
  EXPECT_EQ(b->ContentAlignment(), taCenter);
  EXPECT_FALSE(b->Default());
  EXPECT_FALSE(b->LeftAlignment());
  EXPECT_EQ(b->Width(), 0);
  EXPECT_EQ(b->Tag(), 0);
  EXPECT_EQ(b->TextColor(), pg::clBtnText);
  EXPECT_FALSE(b->HasGlyph());
  // One hidden button among three gives a Count of 3 but a VisibleCount of 2.
  buttons.Add()->SetVisible(false);
  buttons.Add();
  EXPECT_EQ(buttons.Count(), 3);
  EXPECT_EQ(buttons.VisibleCount(), 2);
}

TEST_F(Buttons, DefaultIsUniqueAndSettersNotifyOnlyOnChange) {
  TcxEditButton* a = buttons.Add();
  TcxEditButton* b = buttons.Add();
  TcxEditButton* c = buttons.Add();
  a->SetDefault(true);
  // Drops the entries made by adding the buttons and by making a the default, so that the
  // comparison below sees b's change alone.
  changes.clear();
  b->SetDefault(true);
  EXPECT_FALSE(a->Default());
  EXPECT_TRUE(b->Default());
  EXPECT_FALSE(c->Default());
  EXPECT_EQ(changes, std::vector<cl::TCollectionItem*>{nullptr});  // every item
  changes.clear();
  // Three calls without effect: b is the default already, bkDown is the kind a new button has, and
  // -1 leaves the width at 0.
  b->SetDefault(true);
  b->SetKind(bkDown);
  b->SetWidth(-1);
  EXPECT_TRUE(changes.empty());
  EXPECT_EQ(b->Width(), 0);
  b->SetWidth(25);
  b->SetKind(bkText);
  EXPECT_EQ(b->Width(), 25);
  EXPECT_EQ(changes, (std::vector<cl::TCollectionItem*>{b, b}));
}

// Prefixes are read from the left: in "x&&&y" the first two give "&" and the third is dropped as
// the prefix of y. A lone "&" at the end shows as "_". Caption() keeps the text as it was set.
TEST_F(Buttons, CaptionIsShownWithoutAcceleratorPrefixes) {
  struct Case {
    const char* caption;
    const char* shown;
  };
  const Case cases[] = {
      {"&Open", "Open"}, {"Save &as", "Save as"}, {"A&&B", "A&B"},  {"&&", "&"},
      {"End&", "End_"},  {"&", "_"},              {"x&&&y", "x&y"}, {"", ""},
  };
  TcxEditButton* b = buttons.Add();
  for (const Case& k : cases) {
    b->SetCaption(k.caption);
    EXPECT_EQ(b->DisplayCaption(), k.shown) << k.caption;
    EXPECT_EQ(b->Caption(), k.caption);
  }
}

TEST_F(Buttons, AssignCopiesAndTheFilerRoundTrips) {
  TcxEditButton* a = buttons.Add();
  a->SetCaption("&Go");
  a->SetKind(bkText);
  a->SetWidth(30);
  a->SetTag(7);
  a->SetHint("go there");
  a->SetLeftAlignment(true);
  a->SetEnabled(false);
  a->SetContentAlignment(taRightJustify);
  a->SetTextColor(0x0000FF);
  pg::TBitmap glyph(3, 2);
  a->SetGlyph(&glyph);
  TcxEditButton* b = buttons.Add();
  b->Assign(a);
  EXPECT_EQ(b->DisplayCaption(), "Go");
  EXPECT_EQ(b->Kind(), bkText);
  EXPECT_EQ(b->Width(), 30);
  EXPECT_EQ(b->Tag(), 7);
  EXPECT_EQ(b->Hint(), "go there");
  EXPECT_TRUE(b->LeftAlignment());
  EXPECT_FALSE(b->Enabled());
  EXPECT_EQ(b->ContentAlignment(), taRightJustify);
  EXPECT_EQ(b->TextColor(), 0x0000FF);
  ASSERT_TRUE(b->HasGlyph());
  EXPECT_EQ(b->Glyph()->Width(), 3);
  // Clearing b's glyph must not touch a's, which is written to the stream below and expected back
  // in c.
  b->SetGlyph(nullptr);
  EXPECT_FALSE(b->HasGlyph());

  cl::TMemoryStream stream;
  cl::TWriter writer(stream);
  writer.WriteObject(a);
  stream.SetPosition(0);
  TcxEditButton* c = buttons.Add();
  cl::TReader reader(stream);
  reader.ReadObject(c);
  EXPECT_EQ(c->Caption(), "&Go");
  EXPECT_EQ(c->Kind(), bkText);
  EXPECT_EQ(c->Tag(), 7);
  EXPECT_FALSE(c->Enabled());
  ASSERT_TRUE(c->HasGlyph());
  EXPECT_EQ(c->Glyph()->Height(), 2);
}

// The first horizontal assignment counts as a change even when it equals the default, because
// being assigned is a state of its own. The vertical value has no such state and fires only when
// it differs.
TEST(TcxEditAlignment, HorzAssignedOnceVertOnChangeAndStoredTests) {
  TcxEditAlignment a;
  int fired = 0;
  a.OnChanged = [&](TcxEditAlignment*) { ++fired; };
  a.SetHorz(taLeftJustify);  // the default, but not yet assigned
  EXPECT_EQ(fired, 1);
  EXPECT_TRUE(a.IsHorzAssigned());
  a.SetHorz(taLeftJustify);
  EXPECT_EQ(fired, 1);
  a.SetVert(taTopJustify);
  EXPECT_EQ(fired, 1);
  a.SetVert(taVCenter);
  EXPECT_EQ(fired, 2);
  a.Reset();
  EXPECT_FALSE(a.IsHorzAssigned());
  EXPECT_EQ(fired, 3);

  a.SetHorz(taRightJustify);
  cl::TMemoryStream stream;
  cl::TWriter writer(stream);
  writer.WriteObject(&a);
  stream.SetPosition(0);
  TcxEditAlignment b;
  cl::TReader reader(stream);
  reader.ReadObject(&b);
  EXPECT_EQ(b.Horz(), taRightJustify);
  EXPECT_TRUE(b.IsHorzAssigned());
  // taVCenter was set before Reset and still arrives here, so Reset takes back the horizontal
  // assignment but leaves the vertical value.
  EXPECT_EQ(b.Vert(), taVCenter);
  TcxEditAlignment c;
  c.Assign(&b);
  EXPECT_TRUE(c.IsHorzAssigned());
  EXPECT_EQ(c.Vert(), taVCenter);
}

// An equal record yields an empty region and no repaint. A change of the state, the index, a flag
// or the data yields the whole bounds of the record.
TEST(TcxEditButtonViewInfo, ChangedRecordsGiveTheirBoundsToRepaint) {
  TcxEditButtonViewInfo previous, current;
  current.Bounds = pg::Rect(10, 2, 27, 19);
  previous.Assign(&current);
  EXPECT_TRUE(current.Equals(previous));
  EXPECT_EQ(current.GetUpdateRegion(previous), TRect{});
  pg::TWinControl editor(nullptr);
  EXPECT_FALSE(current.Repaint(&editor, previous, {1, 1}));
  struct Change {
    const char* what;
    std::function<void(TcxEditButtonViewInfo&)> apply;
  };
  const Change changes[] = {
      {"state", [](TcxEditButtonViewInfo& v) { v.ButtonVisibleState = 3; }},
      {"index", [](TcxEditButtonViewInfo& v) { v.ButtonIndex = 1; }},
      {"flag", [](TcxEditButtonViewInfo& v) { v.Stretchable = true; }},
      {"data", [](TcxEditButtonViewInfo& v) { v.Data.Caption = "x"; }},
  };
  for (const Change& k : changes) {
    TcxEditButtonViewInfo changed;
    changed.Assign(&current);
    k.apply(changed);
    EXPECT_FALSE(changed.Equals(previous)) << k.what;
    EXPECT_EQ(changed.GetUpdateRegion(previous), current.Bounds) << k.what;
    EXPECT_TRUE(changed.Repaint(&editor, previous, {1, 1})) << k.what;
  }
  // Bounds alone do not count as a change of the button.
  TcxEditButtonViewInfo moved;
  moved.Assign(&current);
  moved.Bounds = pg::Rect(0, 0, 5, 5);
  EXPECT_TRUE(moved.Equals(previous));
}

}  // namespace
}  // namespace ui::editors
