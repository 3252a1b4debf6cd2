/*
 * Paints editor buttons and whole editors into a bitmap and compares the pixels, read back as
 * letters, with pictures written in the tests. Most picture tests build a view info by hand with
 * one button and call DrawButton, while the whole-editor test gets its view info from Calculate
 * and calls Paint. Reset must come before each drawing, since it supplies the blank bitmap and the
 * canvas that Picture later reads. The final test draws nothing: it compares two view infos and
 * checks which rectangles are reported for repainting.
 */
#include "ui/editors/edit_view_info.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/gui/testing/pixel_grid.h"
#include "ui/editors/edit_view_data.h"

namespace ui::editors {
namespace {

namespace pg = platform::gui;
namespace pgt = platform::gui::testing;
namespace uc = ui::core;
using GridRows = std::vector<std::string>;

// A white canvas under the distinct system colours, read back as letters
// ('F' face, 'S' shadow, 'H' highlight, 'D' dark shadow, 'L' light, 'T'
// button text, 'W' window, 'X' window frame, 'o' the Office 11 and hot
// colours, 'b' the edit button border).
class ButtonPictures : public ::testing::Test {
 protected:
  // The old canvas is dropped first because it wraps the canvas of the bitmap that the next line
  // destroys. The pixel format is set before the fill, so the white background is drawn in the
  // format that is read back.
  void Reset(int w, int h) {
    canvas_.reset();
    bitmap_ = std::make_unique<pg::TBitmap>(w, h);
    bitmap_->SetPixelFormat(pg::TPixelFormat::pf32bit);
    bitmap_->Canvas()->Brush()->SetColor(0xFFFFFF);
    bitmap_->Canvas()->FillRect({0, 0, w, h});
    canvas_ = std::make_unique<TcxCanvas>(bitmap_->Canvas());
  }
  // Flushes the painter first, so that drawing still pending reaches the image before its pixels
  // are turned into letters.
  GridRows Picture() {
    bitmap_->Canvas()->Handle()->Flush();
    return pgt::Grid(bitmap_->Image(), legend_);
  }
  // One button filling a w-by-h view info with a one-pixel single border.
  TcxEditButtonViewInfoEx& OneButton(TcxCustomEditViewInfo& vi, int w, int h, int style, int state,
                                     TcxEditButtonKind kind = bkDown) {
    // The button covers the whole view info and the editor's own border is off, so every pixel of
    // the picture comes from the button.
    vi.Bounds = vi.ClientRect = TRect{0, 0, w, h};
    vi.EditBorderStyle = ebsNone;
    auto b = std::make_unique<TcxEditButtonViewInfoEx>();
    b->Bounds = b->VisibleBounds = vi.Bounds;
    b->Data.Style = style;
    b->Data.Kind = kind;
    b->ButtonVisibleState = state;
    vi.ButtonsInfo.push_back(std::move(b));
    // The local pointer is empty after the move, so the button is reached through the list. The
    // reference stays valid as long as vi keeps the button, and lets a test adjust it before
    // drawing.
    return *vi.ButtonsInfo.back();
  }
  // Must stay declared before legend_, whose initialiser looks up colours and so has to run after
  // this object is constructed.
  pgt::DistinctSysColors colors_;
  pgt::Legend legend_ = [] {
    // Adds the computed colours to the system ones; where two share an RGB value, the later letter
    // wins. In the pictures 'o' fills hot buttons and 'p' pressed ones.
    auto l = pgt::SystemLegend();
    l[pg::ColorToRGB(GetHotButtonColor(false, false))] = 'o';
    l[pg::ColorToRGB(GetHotButtonColor(true, false))] = 'p';
    l[pg::ColorToRGB(GetEditButtonBorderColor(false))] = 'b';
    return l;
  }();
  // Declared before canvas_ so that the canvas, which refers to this bitmap, is destroyed first.
  std::unique_ptr<pg::TBitmap> bitmap_;
  std::unique_ptr<TcxCanvas> canvas_;
};

// Splits at each '|' and adds the remainder after the loop, so "a|b" gives two rows and a text
// without a separator gives one. A trailing '|' would add an empty row and make the comparison
// fail.
GridRows SplitRows(const std::string& joined) {
  GridRows rows;
  size_t from = 0;
  for (size_t at; (at = joined.find('|', from)) != std::string::npos; from = at + 1) {
    rows.push_back(joined.substr(from, at - from));
  }
  rows.push_back(joined.substr(from));
  return rows;
}

// A 9-by-8 drop-down button of each style in each state (0 disabled, 1
// normal, 2 pressed, 3 hot); rows joined by '|'.
TEST_F(ButtonPictures, EveryStyleInEveryState) {
  struct Case {
    TcxEditButtonStyle style;
    int state;
    const char* picture;
  };
  // Pressing moves the arrow one pixel right and down for bts3D, btsFlat and btsSimple: its top
  // row goes from columns 3 to 5 of row 3 to columns 4 to 6 of row 4. The other styles keep it in
  // place and change the fill instead. A disabled arrow is drawn in 'S' over a copy in 'H' shifted
  // by one pixel both ways, so only the uncovered part of the copy shows.
  const Case cases[] = {
      {bts3D, 0, "LLLLLLLLD|LHHHHHHSD|LHFFFFFSD|LHFSSSFSD|LHFFSHHSD|LHFFFHFSD|LSSSSSSSD|DDDDDDDDD"},
      {bts3D, 1, "LLLLLLLLD|LHHHHHHSD|LHFFFFFSD|LHFTTTFSD|LHFFTFFSD|LHFFFFFSD|LSSSSSSSD|DDDDDDDDD"},
      {bts3D, 2, "SSSSSSSSS|SFFFFFFFS|SFFFFFFFS|SFFFFFFFS|SFFFTTTFS|SFFFFTFFS|SFFFFFFFS|SSSSSSSSS"},
      {bts3D, 3, "LLLLLLLLD|LHHHHHHSD|LHFFFFFSD|LHFTTTFSD|LHFFTFFSD|LHFFFFFSD|LSSSSSSSD|DDDDDDDDD"},
      {btsFlat, 0, "FHHHHHHHS|FHFFFFFFS|FHFFFFFFS|FHFSSSFFS|FHFFSHHFS|FHFFFHFFS|FHFFFFFFS|FSSSSSSSS"},
      {btsFlat, 1, "FHHHHHHHS|FHFFFFFFS|FHFFFFFFS|FHFTTTFFS|FHFFTFFFS|FHFFFFFFS|FHFFFFFFS|FSSSSSSSS"},
      {btsFlat, 2, "FSSSSSSSH|FSFFFFFFH|FSFFFFFFH|FSFFFFFFH|FSFFTTTFH|FSFFFTFFH|FSFFFFFFH|FHHHHHHHH"},
      {btsFlat, 3, "FHHHHHHHS|FHFFFFFFS|FHFFFFFFS|FHFTTTFFS|FHFFTFFFS|FHFFFFFFS|FHFFFFFFS|FSSSSSSSS"},
      {btsSimple, 0, "FFFFFFFFF|FFFFFFFFF|FFFFFFFFF|FFFSSSFFF|FFFFSHHFF|FFFFFHFFF|FFFFFFFFF|FFFFFFFFF"},
      {btsSimple, 1, "FFFFFFFFF|FFFFFFFFF|FFFFFFFFF|FFFTTTFFF|FFFFTFFFF|FFFFFFFFF|FFFFFFFFF|FFFFFFFFF"},
      {btsSimple, 2, "FSSSSSSSH|FSFFFFFFH|FSFFFFFFH|FSFFFFFFH|FSFFTTTFH|FSFFFTFFH|FSFFFFFFH|FHHHHHHHH"},
      {btsSimple, 3, "FHHHHHHHS|FHFFFFFFS|FHFFFFFFS|FHFTTTFFS|FHFFTFFFS|FHFFFFFFS|FHFFFFFFS|FSSSSSSSS"},
      {btsHotFlat, 0, "FSSSSSSSS|FFFFFFFFS|FFFFFFFFS|FFFSSSFFS|FFFFSHHFS|FFFFFHFFS|FFFFFFFFS|FSSSSSSSS"},
      {btsHotFlat, 1, "FSSSSSSSS|FFFFFFFFS|FFFFFFFFS|FFFTTTFFS|FFFFTFFFS|FFFFFFFFS|FFFFFFFFS|FSSSSSSSS"},
      {btsHotFlat, 2, "TSSSSSSSS|TTTTTTTTS|TTTTTTTTS|TTTWWWTTS|TTTTWTTTS|TTTTTTTTS|TTTTTTTTS|TSSSSSSSS"},
      {btsHotFlat, 3, "SSSSSSSSS|SSSSSSSSS|SSSSSSSSS|SSSWWWSSS|SSSSWSSSS|SSSSSSSSS|SSSSSSSSS|SSSSSSSSS"},
      {btsUltraFlat, 0, "FFFFFFFFF|FFFFFFFFF|FFFFFFFFF|FFFSSSFFF|FFFFSHHFF|FFFFFHFFF|FFFFFFFFF|FFFFFFFFF"},
      {btsUltraFlat, 1, "FFFFFFFFF|FFFFFFFFF|FFFFFFFFF|FFFTTTFFF|FFFFTFFFF|FFFFFFFFF|FFFFFFFFF|FFFFFFFFF"},
      {btsUltraFlat, 2, "bbbbbbbbb|bpppppppb|bpppppppb|bppTTTppb|bpppTpppb|bpppppppb|bpppppppb|bbbbbbbbb"},
      {btsUltraFlat, 3, "bbbbbbbbb|booooooob|booooooob|booTTToob|boooTooob|booooooob|booooooob|bbbbbbbbb"},
      {btsOffice11, 0, "FFFFFFFFF|FFFFFFFFF|FFFFFFFFF|FFFSSSFFF|FFFFSHHFF|FFFFFHFFF|FFFFFFFFF|FFFFFFFFF"},
      {btsOffice11, 1, "FFFFFFFFF|FFFFFFFFF|FFFFFFFFF|FFFTTTFFF|FFFFTFFFF|FFFFFFFFF|FFFFFFFFF|FFFFFFFFF"},
      {btsOffice11, 2, "SSSSSSSSS|SpppppppS|SpppppppS|SppTTTppS|SpppTpppS|SpppppppS|SpppppppS|SSSSSSSSS"},
      {btsOffice11, 3, "SSSSSSSSS|SoooooooS|SoooooooS|SooTTTooS|SoooToooS|SoooooooS|SoooooooS|SSSSSSSSS"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "style " << int(k.style) << " state " << k.state);
    Reset(9, 8);
    TcxCustomEditViewInfo vi;
    OneButton(vi, 9, 8, k.style, k.state);
    vi.DrawButton(canvas_.get(), 0);
    EXPECT_EQ(Picture(), SplitRows(k.picture));
  }
}

// Draws the same pressed ellipsis button in both styles and compares the two pictures with each
// other.
TEST_F(ButtonPictures, PressedSimpleLooksLikePressedFlat) {
  GridRows pictures[2];
  const TcxEditButtonStyle styles[] = {btsSimple, btsFlat};
  for (int i = 0; i < 2; ++i) {
    Reset(12, 10);
    TcxCustomEditViewInfo vi;
    OneButton(vi, 12, 10, styles[i], 2, bkEllipsis);
    vi.DrawButton(canvas_.get(), 0);
    pictures[i] = Picture();
  }
  EXPECT_EQ(pictures[0], pictures[1]);
  // Equal pictures could also both be blank, so the top row is checked against a known sunken
  // edge.
  EXPECT_EQ(pictures[0][0], "FSSSSSSSSSSH");
}

TEST_F(ButtonPictures, EllipsisDotsBySizeAndDisabledShadow) {
  struct Case {
    int width, state;
    GridRows picture;
  };
  // At width 9 the dots are single pixels in columns 1, 4 and 7; at width 16 they are 2 by 2 and
  // start at columns 3, 7 and 11. Disabled dots get a highlight copy one pixel right and down,
  // drawn beneath them, which is why the larger dots show it only along their right and bottom
  // edges.
  const Case cases[] = {
      {9, 1, {"FFFFFFFFF", "FFFFFFFFF", "FFFFFFFFF", "FTFFTFFTF", "FFFFFFFFF", "FFFFFFFFF", "FFFFFFFFF"}},
      {9, 0, {"FFFFFFFFF", "FFFFFFFFF", "FFFFFFFFF", "FSFFSFFSF", "FFHFFHFFH", "FFFFFFFFF", "FFFFFFFFF"}},
      {16, 1,
       {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "FFFTTFFTTFFTTFFF", "FFFTTFFTTFFTTFFF", "FFFFFFFFFFFFFFFF",
        "FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF"}},
      {16, 0,
       {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "FFFSSFFSSFFSSFFF", "FFFSSHFSSHFSSHFF", "FFFFHHFFHHFFHHFF",
        "FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "width " << k.width << " state " << k.state);
    Reset(k.width, 7);
    TcxCustomEditViewInfo vi;
    OneButton(vi, k.width, 7, btsSimple, k.state, bkEllipsis);
    vi.DrawButton(canvas_.get(), 0);
    EXPECT_EQ(Picture(), k.picture);
  }
}

// A button next to the text has a frame on all four sides. Any other leaves the side facing the
// text open, which is the left column for a right-aligned button and the right column for a
// left-aligned one.
TEST_F(ButtonPictures, HotFlatFrameFollowsTheTextSide) {
  struct Case {
    bool text_side, left;
    GridRows picture;
  };
  const Case cases[] = {
      {true, false, {"SSSSS", "SFFFS", "SFFFS", "SSSSS"}},
      {false, false, {"FSSSS", "FFFFS", "FFFFS", "FSSSS"}},
      {false, true, {"SSSSF", "SFFFF", "SFFFF", "SSSSF"}},
  };
  for (const Case& k : cases) {
    Reset(5, 4);
    TcxCustomEditViewInfo vi;
    // A bkGlyph button without a glyph draws nothing inside, so the picture shows the frame and
    // the face alone.
    TcxEditButtonViewInfoEx& b = OneButton(vi, 5, 4, btsHotFlat, 1, bkGlyph);
    b.IsTextSide = k.text_side;
    b.LeftAlignment = k.left;
    vi.DrawButton(canvas_.get(), 0);
    EXPECT_EQ(Picture(), k.picture);
  }
}

// A standalone editor with a single border, a shadow and two buttons: the
// frame in the border colour, the shadow offset by 3, the text-side button
// with a full frame and the outer one open toward the text.
TEST_F(ButtonPictures, WholeEditorFrameShadowAndButtons) {
  // The shadow takes 3 of the 36 by 12 pixels, leaving a frame 33 wide and 9 high. Inside it the
  // buttons are placed from the right: the 16-pixel one covers columns 16 to 31 and the 11-pixel
  // one 5 to 15, so the text keeps columns 1 to 4.
  TcxCustomEditProperties props(nullptr);
  std::unique_ptr<TcxCustomEditStyle> style(static_cast<TcxCustomEditStyle*>(TcxEditStyle::Create(nullptr, false)));
  style->SetBorderStyle(uc::cbsSingle);
  style->SetTransparentBorder(false);
  style->SetShadow(true);
  style->SetBorderColor(pg::clWindowFrame);
  style->SetColor(pg::clWindow);
  props.Buttons()->Add()->SetWidth(11);
  props.Buttons()->Add()->SetWidth(16);
  props.Buttons()->Items(1)->SetKind(bkEllipsis);
  auto d = props.CreateViewData(style.get(), false);
  Reset(36, 12);
  TcxCustomEditViewInfo vi;
  d->Calculate(canvas_.get(), {0, 0, 36, 12}, {-1, -1}, pg::mbLeft, 0, &vi, false);
  vi.Paint(canvas_.get());
  const GridRows expected = {
      "XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXWWW",
      "XWWWWSSSSSSSSSSSFSSSSSSSSSSSSSSSXWWW",
      "XWWWWSFFFFFFFFFSFFFFFFFFFFFFFFFSXWWW",
      "XWWWWSFFFFFFFFFSFFFTTFFTTFFTTFFSXSSS",
      "XWWWWSFFFTTTFFFSFFFTTFFTTFFTTFFSXSSS",
      "XWWWWSFFFFTFFFFSFFFFFFFFFFFFFFFSXSSS",
      "XWWWWSFFFFFFFFFSFFFFFFFFFFFFFFFSXSSS",
      "XWWWWSSSSSSSSSSSFSSSSSSSSSSSSSSSXSSS",
      "XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXSSS",
      "WWWSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSS",
      "WWWSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSS",
      "WWWSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSS",
  };
  EXPECT_EQ(Picture(), expected);
  // A transparent in-place editor paints its buttons only.
  vi.IsInplace = true;
  // The flags are changed on the finished view info without another Calculate, so the rectangles
  // are still those of the standalone layout.
  vi.Transparent = true;
  Reset(36, 12);
  vi.Paint(canvas_.get());
  const GridRows rows = Picture();
  // A '.' is a pixel outside the legend, here the white left by Reset. The frame still fills the
  // first 33 columns, but the 3 columns beyond it stay untouched, and in row 2 so do the 4 text
  // columns between the frame and the first button.
  EXPECT_EQ(rows[0], std::string(36, '.').replace(0, 33, "XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX"));
  EXPECT_EQ(rows[2].substr(0, 6), "X....S");
}

// Two view infos of one editor: what differs is invalidated, and only that.
TEST(EditViewInfoRepaint, InvalidatesOnlyWhatChanged) {
  // Builds the same view info on each call, with buttons at 70 to 84 and 84 to 98, so that any
  // difference between two of them comes from the change a row applies.
  auto make = [] {
    auto vi = std::make_unique<TcxCustomEditViewInfo>();
    vi->Bounds = {0, 0, 100, 20};
    vi->ClientRect = {1, 1, 99, 19};
    vi->EditBorderStyle = ebsSingle;
    for (int i = 0; i < 2; ++i) {
      auto b = std::make_unique<TcxEditButtonViewInfoEx>();
      b->Bounds = b->VisibleBounds = TRect{70 + 14 * i, 1, 84 + 14 * i, 19};
      b->ButtonIndex = i;
      b->ButtonVisibleState = 1;
      vi->ButtonsInfo.push_back(std::move(b));
    }
    return vi;
  };
  struct Case {
    const char* name;
    std::function<void(TcxCustomEditViewInfo&)> change;
    std::vector<TRect> invalidated;
  };
  // A change confined to a button invalidates that button's rectangle, and a changed client area
  // invalidates the new client rectangle. A different state, border or number of buttons concerns
  // the whole editor, so its full bounds are expected.
  const Case cases[] = {
      {"nothing", [](auto&) {}, {}},
      {"one button hot", [](auto& v) { v.ButtonsInfo[1]->ButtonVisibleState = 3; }, {{84, 1, 98, 19}}},
      {"one caption", [](auto& v) { v.ButtonsInfo[0]->Data.Caption = "x"; }, {{70, 1, 84, 19}}},
      {"client area", [](auto& v) { v.ClientRect = {2, 1, 99, 19}; }, {{2, 1, 99, 19}}},
      {"container state: everything", [](auto& v) { v.ContainerState = uc::csActive; }, {{0, 0, 100, 20}}},
      {"border colour: everything", [](auto& v) { v.BorderColor = 0x123456; }, {{0, 0, 100, 20}}},
      {"border style: everything", [](auto& v) { v.EditBorderStyle = ebs3D; }, {{0, 0, 100, 20}}},
      {"button count: everything", [](auto& v) { v.ButtonsInfo.pop_back(); }, {{0, 0, 100, 20}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto previous = make();
    auto current = make();
    k.change(*current);
    std::vector<TRect> invalidated;
    current->RepaintChanges(*previous, [&](const TRect& r) { invalidated.push_back(r); });
    EXPECT_EQ(invalidated, k.invalidated);
    auto region = current->GetUpdateRegion(previous.get());
    // The update region is empty for a changed client area even though RepaintChanges reports it.
    // The name is compared as a std::string because comparing two char pointers would test
    // addresses, not text.
    if (k.invalidated.empty() || k.name == std::string("client area")) {
      EXPECT_TRUE(region->IsEmpty());
    } else {
      // Comparing with the first rectangle is enough, as no row expects more than one.
      EXPECT_TRUE(region->IsEqual(uc::TcxRegion(k.invalidated[0])));
    }
  }
  // Without a window nothing is asked for.
  auto a = make(), b = make();
  b->ContainerState = uc::csActive;
  // Has no result to check; the call only has to return normally although the view info belongs to
  // no window.
  b->Repaint(*a);
  // The border colour does not count without a border.
  a->EditBorderStyle = b->EditBorderStyle = ebsNone;
  // Undoes the state change made above, which would otherwise invalidate the whole editor and hide
  // what the border colour does.
  b->ContainerState = a->ContainerState;
  b->BorderColor = 0x123456;
  std::vector<TRect> invalidated;
  b->RepaintChanges(*a, [&](const TRect& r) { invalidated.push_back(r); });
  EXPECT_TRUE(invalidated.empty());
}

}  // namespace
}  // namespace ui::editors
