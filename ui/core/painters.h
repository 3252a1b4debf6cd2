// The five looks of the painter interface (painter.h):
//
// | painter  | base     | border                          | buttons                                 |
// |----------|----------|---------------------------------|-----------------------------------------|
// | standard | custom   | 2: shadow/highlight, dark/light | 3-D, 3 (default) or 2 wide, text shift 1 |
// | flat     | custom   | 1: sunken outer edge            | 3-D, 2 (default) or 1 wide, text shift 1 |
// | ultra-   | custom   | 1: button shadow                | one colour by state, selection faces     |
// | flat     |          |                                 |                                         |
// | Office 11| ultra-   | 1: Office11BorderColor          | palette faces and frames                |
// |          | flat     |                                 |                                         |
// | Windows  | standard | the ListView theme's outer ring | the Button theme's colours              |
// | XP       |          |                                 |                                         |
//
// The Windows XP painter asks the theme for each part and falls back to
// the standard drawing part by part when its theme type is missing; the
// Office 11 painter draws scroll bars the Windows XP way when the
// ScrollBar type is themed, else the standard way.
//
// Scroll-bar page areas of every look are filled with the two shared 8 by
// 8 page patterns (button face and button highlight, or black and 3-D
// dark shadow, alternating like a checkerboard), made by the painter
// unit's start-up and rebuilt whenever the system colours change.
#pragma once

#include "ui/core/painter.h"
#include "ui/core/theme.h"

namespace ui::core {

// The 3-D look, and also the fallback for others: the Windows XP painter inherits from it and the
// Office 11 painter forwards scroll bars to it. A changed size or drawing here therefore reaches
// those looks wherever they do not override it. The class declares no data members, and its
// operations are const, so one shared object can serve every control.
class TcxStandardLookAndFeelPainter : public TcxCustomLookAndFeelPainter {
 public:
  // Static, so it is not virtual: each look declares its own Instance returning its own type, and
  // calling it through a derived class's name gives that class's object. The object lives until
  // the program ends and must not be deleted.
  static const TcxStandardLookAndFeelPainter* Instance();
  TcxLookAndFeelStyle LookAndFeelStyle() const override { return lfsStandard; }
  // Must equal the width that DrawBorder paints, which is two nested one-pixel rings. The Windows
  // XP painter overrides both together for the same reason.
  int BorderSize() const override { return 2; }
  void DrawBorder(TcxCanvas* canvas, const TRect& r) const override;
  // The extra pixel for the default state is the black ring around the usual frame. DrawButton
  // shrinks by this value before filling, so a 75 by 23 button has a face of 71 by 19 normally and
  // 69 by 17 as the default button. Too small a value would paint over the inner ring, too large a
  // one would leave a gap.
  int ButtonBorderSize(TcxPainterButtonState state = cxbsNormal) const override { return state == cxbsDefault ? 3 : 2; }
  // Distance that the inherited DrawButton and DrawButtonArrow move a pressed caption or arrow,
  // both right and down. The scroll-bar arrows of this look do not use it; their shift of one
  // pixel is fixed in the drawing code.
  int ButtonTextShift() const override { return 1; }
  // Paints the frame only. The face is filled by DrawButton, which relies on ButtonBorderSize for
  // the same state to know where the frame ends.
  void DrawButtonBorder(TcxCanvas* canvas, const TRect& r, TcxPainterButtonState state) const override;
  // Draws nothing for an empty r or a disabled thumb, and treats hot like normal. This suits a
  // look that does not override IsScrollBarHotTrack.
  void DrawScrollBarPart(TcxCanvas* canvas, bool horizontal, const TRect& r, TcxPainterScrollBarPart part,
                         TcxPainterButtonState state) const override;

  // Further operations (painter_looks.cpp).
  int ButtonContentIndent() const override { return 1; }
  // Of the one-pixel sizes in this group, the Windows XP painter replaces HeaderBorderSize and
  // PanelBorderSize with answers of its own; it inherits DefaultSize2, DefaultSize3 and
  // TabBorderSize as they stand here, so a change to those alters both looks.
  int HeaderBorderSize() const override { return 1; }
  // Width first, then height: 8 wide and 7 high. The ultra-flat and Windows XP looks use 7 by 8,
  // so layout code has to ask the painter and not assume one shape.
  TSize SortingMarkSize() const override { return {8, 7}; }
  int DefaultSize2() const override { return 1; }
  int PanelBorderSize() const override { return 1; }
  int DefaultSize3() const override { return 1; }
  int TabBorderSize() const override { return 1; }
  void DrawSeparator(TcxCanvas* canvas, const TRect& r, bool vertical) const override;
  // C++ takes a default argument from the static type of the call, not from the override that
  // runs. That is why overrides here repeat the default; keep them equal, or the same call would
  // mean different things through a base and a derived pointer.
  void DrawExpandButton(TcxCanvas* canvas, const TRect& r, bool expanded,
                        TColor color = platform::gui::clDefault) const override;
  void DrawCheckBorder(TcxCanvas* canvas, const TRect& r, TcxPainterButtonState state) const override;
  void DrawHeaderBorder(TcxCanvas* canvas, const TRect& r, TcxPainterNeighbors neighbors,
                        TcxBorders borders) const override;
  void DrawHeaderSectionBorder(TcxCanvas* canvas, const TRect& r, TcxBorders borders,
                               TcxPainterButtonState state) const override;
  void DrawSortingMark(TcxCanvas* canvas, const TRect& r, bool ascending) const override;
  void DrawPanelFrame(TcxCanvas* canvas, const TRect& bounds) const override;
  void DrawPanelBorder(TcxCanvas* canvas, const TRect& bounds) const override;
  void DrawDropDownButton(TcxCanvas* canvas, const TRect& r, TcxPainterButtonState state,
                          bool active) const override;
  void DrawTabBorder(TcxCanvas* canvas, const TRect& r, TcxBorder side, TcxBorders borders,
                     bool vertical) const override;
  void DrawTabsPane(TcxCanvas* canvas, const TRect& r, TcxBorders borders, bool vertical = false) const override;
  void DrawEtchedSeparator(TcxCanvas* canvas, const TRect& r, bool horizontal,
                           const TcxViewParams& fill) const override;
  void DrawGroupBoxFrame(TcxCanvas* canvas, const TRect& r, bool flag, int further,
                         TcxBorders borders) const override;
  // A system colour, so it follows the user's colour settings. The Windows XP painter replaces it
  // with a fixed colour.
  TColor DefaultColor55() const override { return platform::gui::clWindow; }
  // Even here, odd in the flat, ultra-flat and Office 11 looks. By the DrawExpandSign formula a
  // rectangle 12 wide gives W = (12 - 4) / 2 = 4, a nine-pixel sign, while 11 wide gives W = 3 and
  // a seven-pixel one.
  int ExpandButtonSize() const override { return 12; }
  // Depends on the state, unlike HeaderBorderSize: a pressed section reports one pixel less, so
  // its content area grows by a pixel on each framed side. Callers should pass the state they are
  // drawing.
  int HeaderSectionBorderSize(TcxPainterButtonState state) const override { return state == cxbsPressed ? 1 : 2; }
  // The base drawing as the flat painter computes it.
  void DrawGroupExpandButton(TcxCanvas* canvas, const TRect& r, bool up, TcxPainterButtonState state) const override;
  void DrawScrollArrowsHeader(TcxCanvas* canvas, const TRect& bounds, const std::string& text,
                              TcxPainterNeighbors neighbors, const TcxPainterViewInfo& view, uint8_t arrows, int inset,
                              const TcxDrawBackgroundEvent& on_background = {}) const override;

 protected:
  // Protected rather than private so that the Windows XP painter can derive from this class;
  // outside code has to go through Instance.
  TcxStandardLookAndFeelPainter() = default;
};

// A sibling of the standard painter, not derived from it. Values that match the standard ones are
// written out again here, and a change to the standard look does not carry over.
class TcxFlatLookAndFeelPainter : public TcxCustomLookAndFeelPainter {
 public:
  static const TcxFlatLookAndFeelPainter* Instance();
  TcxLookAndFeelStyle LookAndFeelStyle() const override { return lfsFlat; }
  // One pixel, for the single sunken edge that DrawBorder draws.
  int BorderSize() const override { return 1; }
  void DrawBorder(TcxCanvas* canvas, const TRect& r) const override;
  // The default state adds a black ring to the one-pixel raised frame. The normal value is used a
  // second time in DrawScrollBarPart, where it insets the arrow, so changing it also changes the
  // arrow's size on scroll bars.
  int ButtonBorderSize(TcxPainterButtonState state = cxbsNormal) const override { return state == cxbsDefault ? 2 : 1; }
  // Also moves the arrows of pressed scroll-bar buttons, because this look draws them with
  // DrawButtonArrow and not with the system's frame control.
  int ButtonTextShift() const override { return 1; }
  void DrawButtonBorder(TcxCanvas* canvas, const TRect& r, TcxPainterButtonState state) const override;
  // Builds arrow buttons and the thumb from the look's own DrawButton, so changes to ButtonColor
  // or DrawButtonBorder show up on scroll bars too. Hot is turned into normal first.
  void DrawScrollBarPart(TcxCanvas* canvas, bool horizontal, const TRect& r, TcxPainterScrollBarPart part,
                         TcxPainterButtonState state) const override;

  // Further operations (painter_looks.cpp).
  int ButtonContentIndent() const override { return 1; }
  int HeaderBorderSize() const override { return 1; }
  // The same 8 by 7 shape as in the standard look, stated again because the two classes share only
  // the base.
  TSize SortingMarkSize() const override { return {8, 7}; }
  int DefaultSize2() const override { return 1; }
  int PanelBorderSize() const override { return 1; }
  int DefaultSize3() const override { return 1; }
  int TabBorderSize() const override { return 1; }
  void DrawSeparator(TcxCanvas* canvas, const TRect& r, bool vertical) const override;
  void DrawExpandButton(TcxCanvas* canvas, const TRect& r, bool expanded,
                        TColor color = platform::gui::clDefault) const override;
  void DrawCheckBorder(TcxCanvas* canvas, const TRect& r, TcxPainterButtonState state) const override;
  void DrawHeaderBorder(TcxCanvas* canvas, const TRect& r, TcxPainterNeighbors neighbors,
                        TcxBorders borders) const override;
  void DrawHeaderSectionBorder(TcxCanvas* canvas, const TRect& r, TcxBorders borders,
                               TcxPainterButtonState state) const override;
  void DrawSortingMark(TcxCanvas* canvas, const TRect& r, bool ascending) const override;
  void DrawPanelFrame(TcxCanvas* canvas, const TRect& bounds) const override;
  void DrawPanelBorder(TcxCanvas* canvas, const TRect& bounds) const override;
  void DrawDropDownButton(TcxCanvas* canvas, const TRect& r, TcxPainterButtonState state,
                          bool active) const override;
  void DrawTabBorder(TcxCanvas* canvas, const TRect& r, TcxBorder side, TcxBorders borders,
                     bool vertical) const override;
  void DrawTabsPane(TcxCanvas* canvas, const TRect& r, TcxBorders borders, bool vertical = false) const override;
  void DrawEtchedSeparator(TcxCanvas* canvas, const TRect& r, bool horizontal,
                           const TcxViewParams& fill) const override;
  void DrawGroupBoxFrame(TcxCanvas* canvas, const TRect& r, bool flag, int further,
                         TcxBorders borders) const override;
  // Odd, so a sign drawn about the centre pixel has equally long arms: five pixels lie on either
  // side of it.
  int ExpandButtonSize() const override { return 11; }
  // 3-D dark shadow with the flag, else button shadow.
  TColor SplitterGripDarkColor(uint8_t state) const override;
  // Default colour 37, a button-face line along the bottom; r loses its
  // bottom row.
  void DrawRaisedBackground(TcxCanvas* canvas, TRect& r) const override;

 protected:
  // Keeps creation to Instance and derived classes, so there is one shared object of this look.
  TcxFlatLookAndFeelPainter() = default;
};

// The single-line look, and the base of the Office 11 painter. Besides overriding the base
// interface it introduces virtual colour hooks of its own, such as ButtonFrameColor and
// LightBorderColor, which a derived look can override without rewriting the drawing. Changes to
// sizes here reach Office 11 unless it overrides them.
class TcxUltraFlatLookAndFeelPainter : public TcxCustomLookAndFeelPainter {
 public:
  static const TcxUltraFlatLookAndFeelPainter* Instance();
  TcxLookAndFeelStyle LookAndFeelStyle() const override { return lfsUltraFlat; }
  int BorderSize() const override { return 1; }
  void DrawBorder(TcxCanvas* canvas, const TRect& r) const override;
  // Two pixels for the default state, which is drawn as two window-frame rings, and one otherwise.
  // The Office 11 painter inherits this value and sends its default border back to this class, so
  // size and drawing agree there as well.
  int ButtonBorderSize(TcxPainterButtonState state = cxbsNormal) const override { return state == cxbsDefault ? 2 : 1; }
  // Hot: GetLightDownedSelColor; pressed: GetLightSelColor; else button face.
  TColor ButtonColor(TcxPainterButtonState state) const override;
  // Pressed: highlight text; else the base rule.
  TColor ButtonSymbolColor(TcxPainterButtonState state, TColor default_color = platform::gui::clDefault) const override;
  // Hot and pressed share the highlight frame, so on a button the two are told apart by the face
  // colour and, for pressed, by the symbol colour.
  void DrawButtonBorder(TcxCanvas* canvas, const TRect& r, TcxPainterButtonState state) const override;
  // Goes together with DrawScrollBarPart, which passes the hot state on to the button drawing
  // instead of folding it into normal as the standard and flat looks do.
  bool IsScrollBarHotTrack() const override { return true; }
  // The hot state reaches ButtonColor and DrawButtonBorder unchanged. Page areas tell only pressed
  // from not pressed, so a hot page area looks like a normal one.
  void DrawScrollBarPart(TcxCanvas* canvas, bool horizontal, const TRect& r, TcxPainterScrollBarPart part,
                         TcxPainterButtonState state) const override;

  // Further operations (painter_ultra_flat.cpp). The branch's own
  // operations come after the base's.
  TColor DefaultColor50() const override { return platform::gui::clBtnShadow; }
  // Twice the standard and flat value; the Office 11 painter inherits it.
  int ButtonContentIndent() const override { return 2; }
  // Discards the incoming state and answers normal, so a symbol drawn with the result does not
  // vary with the button's state.
  TcxPainterButtonState ButtonSymbolState(TcxPainterButtonState) const override { return cxbsNormal; }
  // r shrunk by 3, or r itself when that leaves it empty.
  TRect ButtonFocusRect(TcxCanvas* canvas, const TRect& r) const override;
  // (1, 2, 1, 2) with 2 at the left for the first button, else at the
  // right for the last.
  TRect ButtonContentOffsets(int count = 1, int index = 0) const override;
  int ExpandButtonSize() const override { return 11; }
  TcxBorders HeaderBorders(TcxPainterNeighbors neighbors) const override;
  int HeaderBorderSize() const override { return 1; }
  TSize SortingMarkSize() const override { return {7, 8}; }
  // Borders are a bit set, so sides are combined with `|`; this answer leaves out left and top.
  TcxBorders DefaultBorders() const override { return bRight | bBottom; }
  int DefaultSize2() const override { return 1; }
  int PanelBorderSize() const override { return 1; }
  // Two here, against one in the standard and flat looks. The Office 11 painter does not override
  // it and so uses two as well.
  int DefaultSize3() const override { return 2; }
  TSize CloseButtonSize() const override;
  int TabBorderSize() const override { return 1; }
  TColor SplitterGripDarkColor(uint8_t state) const override;
  TSize SplitterGripSize(bool horizontal) const override;
  void DrawSeparator(TcxCanvas* canvas, const TRect& r, bool vertical) const override;
  // The defaults describe a lone button, index 0 in a row of 1. Indexes count from zero, so the
  // last of three buttons is index 2 with count 3.
  void DrawPlainButton(TcxCanvas* canvas, const TRect& r, TcxPainterButtonState state, int count = 1, int index = 0,
                       TColor frame_color = platform::gui::clDefault) const override;
  void DrawButtonGroupBorder(TcxCanvas* canvas, const TRect& r, bool first_flag, bool second_flag) const override;
  void DrawExpandButton(TcxCanvas* canvas, const TRect& r, bool expanded,
                        TColor color = platform::gui::clDefault) const override;
  void DrawHeader(TcxCanvas* canvas, const TRect& bounds, const TRect& text_bounds, TcxPainterNeighbors neighbors,
                  TcxBorders borders, TcxPainterButtonState state, TcxPainterHorzAlignment horz,
                  TcxPainterVertAlignment vert, bool multi_line, bool show_end_ellipsis, const std::string& text,
                  TFont* font, TColor text_color, TColor background_color,
                  const TcxDrawBackgroundEvent& on_background = {}) const override;
  void DrawHeaderBorder(TcxCanvas* canvas, const TRect& r, TcxPainterNeighbors neighbors,
                        TcxBorders borders) const override;
  void DrawHeaderSectionBorder(TcxCanvas* canvas, const TRect& r, TcxBorders borders,
                               TcxPainterButtonState state) const override;
  void DrawHeaderSectionContent(TcxCanvas* canvas, const TRect& bounds, const TRect& text_bounds,
                                TcxPainterButtonState state, TcxPainterHorzAlignment horz,
                                TcxPainterVertAlignment vert, bool multi_line, bool show_end_ellipsis,
                                const std::string& text, TFont* font, TColor text_color,
                                TColor background_color) const override;
  void DrawSortingMark(TcxCanvas* canvas, const TRect& r, bool ascending) const override;
  void DrawCheckBorder(TcxCanvas* canvas, const TRect& r, TcxPainterButtonState state) const override;
  // `further` is the set of sides framed.
  void DrawPanelFrameWithLine(TcxCanvas* canvas, const TRect& bounds, int further = 0) const override;
  void DrawPanelFrame(TcxCanvas* canvas, const TRect& bounds) const override;
  void DrawPanelBorder(TcxCanvas* canvas, const TRect& bounds) const override;
  void DrawDropDownButton(TcxCanvas* canvas, const TRect& r, TcxPainterButtonState state,
                          bool active) const override;
  void DrawTabBorder(TcxCanvas* canvas, const TRect& r, TcxBorder side, TcxBorders borders,
                     bool vertical) const override;
  void DrawTabsPane(TcxCanvas* canvas, const TRect& r, TcxBorders borders, bool vertical = false) const override;
  void DrawSideButton(TcxCanvas* canvas, const TRect& r, const TRect& glyph, bool side,
                      TcxPainterButtonState state) const override;
  void DrawToolBarButton(TcxCanvas* canvas, const TRect& r, TcxPainterButtonState state) const override;
  void DrawEtchedSeparator(TcxCanvas* canvas, const TRect& r, bool horizontal,
                           const TcxViewParams& fill) const override;
  void DrawGroupBoxFrame(TcxCanvas* canvas, const TRect& r, bool flag, int further,
                         TcxBorders borders) const override;
  // Button shadow lightened by a third toward white.
  void DrawElement10(TcxCanvas* canvas, const TRect& r) const override;
  // Button shadow when normal, highlight otherwise.
  virtual TColor ButtonFrameColor(TcxPainterButtonState state) const;
  // First of three colour hooks that are new in this class, as the absence of `override` shows;
  // they are reachable only through an ultra-flat pointer or a derived one. Office 11 replaces
  // this one and SelectionBorderColor but keeps DarkBorderColor.
  virtual TColor LightBorderColor() const { return platform::gui::clBtnShadow; }
  virtual TColor DarkBorderColor() const { return platform::gui::clBtnText; }
  virtual TColor SelectionBorderColor() const { return platform::gui::clHighlight; }

 protected:
  // Protected so that the Office 11 painter can be built on top of this class.
  TcxUltraFlatLookAndFeelPainter() = default;
};

// Ultra-flat geometry with palette colours: BorderSize, ButtonBorderSize and the hot tracking of
// scroll bars come from the base class, while most overrides here replace colours or whole
// drawings. Scroll bars are the exception, being handed to the standard or Windows XP painter
// object.
class TcxOffice11LookAndFeelPainter : public TcxUltraFlatLookAndFeelPainter {
 public:
  static const TcxOffice11LookAndFeelPainter* Instance();
  TcxLookAndFeelStyle LookAndFeelStyle() const override { return lfsOffice11; }
  // One ring, which is what the inherited BorderSize of 1 expects; a wider border here would need
  // that override too.
  void DrawBorder(TcxCanvas* canvas, const TRect& r) const override;
  // Hot: entry 22; pressed: entry 24; disabled: button face; else entry 2.
  TColor ButtonColor(TcxPainterButtonState state) const override;
  // Pressed without the scheme colours: highlight text; disabled: entry
  // 31; else entry 30.
  TColor ButtonSymbolColor(TcxPainterButtonState state, TColor default_color = platform::gui::clDefault) const override;
  // Falls back to the ultra-flat drawing for the default state, so the two-pixel frame matches the
  // inherited ButtonBorderSize. Hot and pressed share one frame colour.
  void DrawButtonBorder(TcxCanvas* canvas, const TRect& r, TcxPainterButtonState state) const override;
  // Chosen anew on each call, so a change in theme availability takes effect at the next paint.
  // When the standard painter is chosen, hot parts look normal although the inherited
  // IsScrollBarHotTrack still answers true.
  void DrawScrollBarPart(TcxCanvas* canvas, bool horizontal, const TRect& r, TcxPainterScrollBarPart part,
                         TcxPainterButtonState state) const override;

  // Further operations (painter_office11.cpp); entry n is the Office 11
  // palette's entry n.
  TColor DefaultColor1() const override { return platform::gui::clHighlightText; }
  // A fixed answer, whereas the Windows XP painter declares a function that is not answered
  // inline.
  bool FollowsVisualStyle() const override { return true; }
  TColor DefaultColor10() const override;
  TColor DefaultColor11() const override;
  TColor DefaultColor13() const override;
  // Forwards through a virtual call. Neither this class nor the ultra-flat one overrides
  // DefaultColor24, so the value comes from the base painter unless a further derived look
  // supplies it.
  TColor DefaultColor14() const override { return DefaultColor24(); }
  TColor DefaultColor17() const override;
  TColor DefaultColor18() const override;
  TColor DefaultColor19() const override;
  TColor DefaultColor21() const override;
  // Tied to the header gradient's start through a virtual call, so overriding
  // HeaderGradientStartColor in a derived look moves this colour along with it.
  TColor DefaultColor23() const override { return HeaderGradientStartColor(); }
  TColor DefaultColor37() const override;
  TColor DefaultColor41() const override;
  TColor DefaultColor42() const override { return platform::gui::clWindowText; }
  // Replaces the button shadow that the ultra-flat class gives for the same colour.
  TColor DefaultColor50() const override;
  TColor DefaultColor51() const override;
  TColor DefaultColor61() const override;
  TColor DefaultColor63() const override;
  TColor DefaultColor66() const override;
  TColor DefaultColor68() const override;
  // This flag and DefaultFlag3 have the same values in the Windows XP painter; the two classes
  // have no shared ancestor that sets them, so each states them itself.
  bool DefaultFlag1() const override { return false; }
  bool DefaultFlag3() const override { return true; }
  int ExpandButtonSize() const override { return 11; }
  // Equal to ExpandButtonSize in this look, so both kinds of button take the same space. The
  // Windows XP painter declares separate functions for the two.
  int SmallExpandButtonSize() const override { return 11; }
  TColor CheckButtonColor(TcxPainterButtonState state) const override;
  // Neighbours are ignored: every header section gets all four sides, where the ultra-flat version
  // takes the neighbours as input.
  TcxBorders HeaderBorders(TcxPainterNeighbors) const override { return cxBordersAll; }
  // Shares DarkEdgeColor with LightBorderColor below. An override of DarkEdgeColor in a derived
  // look therefore recolours panel lines and the ultra-flat border hook together.
  TColor PanelLineColor() const override { return DarkEdgeColor(); }
  TColor SplitterGripLightColor(uint8_t state) const override;
  TColor SplitterGripDarkColor(uint8_t state) const override;
  TSize SplitterGripSize(bool horizontal) const override;
  TColor GroupBoxTextColor(bool enabled) const override;
  // Overrides the hook that the ultra-flat class introduced, not a function of the common
  // interface, so drawing code inherited from that class picks up this answer.
  TColor ButtonFrameColor(TcxPainterButtonState state) const override;
  TColor LightBorderColor() const override { return DarkEdgeColor(); }
  TColor SelectionBorderColor() const override;
  // Header gradients in the palette's colours, a three-pixel gradient
  // strip at the bottom, and in the hot state a highlight strip below.
  void DrawContent(TcxCanvas* canvas, const TRect& bounds, const TRect& text_bounds, int state,
                   TcxPainterHorzAlignment horz, TcxPainterVertAlignment vert, bool multi_line,
                   bool show_end_ellipsis, const std::string& text, TFont* font, TColor text_color,
                   TColor background_color, const TcxDrawBackgroundEvent& on_background,
                   bool further = false) const override;
  void DrawSideButton(TcxCanvas* canvas, const TRect& r, const TRect& glyph, bool side,
                      TcxPainterButtonState state) const override;
  void DrawSeparator(TcxCanvas* canvas, const TRect& r, bool vertical) const override;
  // The shared expand glyph with its corners blended into the background.
  void DrawExpandButton(TcxCanvas* canvas, const TRect& r, bool expanded,
                        TColor color = platform::gui::clDefault) const override;
  void DrawSmallExpandButton(TcxCanvas* canvas, const TRect& r, bool expanded, TColor frame,
                             TColor fill) const override;
  // Both trailing flags default to false, and the Windows XP override repeats the same defaults.
  // on_background has no default here, unlike in several other header operations, so a caller must
  // pass something, if only an empty event.
  void DrawHeaderEx(TcxCanvas* canvas, const TRect& bounds, const TRect& text_bounds, TcxPainterNeighbors neighbors,
                    TcxBorders borders, TcxPainterButtonState state, TcxPainterHorzAlignment horz,
                    TcxPainterVertAlignment vert, bool multi_line, bool show_end_ellipsis, const std::string& text,
                    TFont* font, TColor text_color, TColor background_color,
                    const TcxDrawBackgroundEvent& on_background, bool further1 = false,
                    bool further2 = false) const override;
  void DrawHeaderBorder(TcxCanvas* canvas, const TRect& r, TcxPainterNeighbors neighbors,
                        TcxBorders borders) const override;
  void DrawHeaderSection(TcxCanvas* canvas, const TRect& bounds, const TRect& text_bounds, int further,
                         TcxBorders borders, TcxPainterButtonState state, TcxPainterHorzAlignment horz,
                         TcxPainterVertAlignment vert, bool multi_line, bool show_end_ellipsis,
                         const std::string& text, TFont* font, TColor text_color,
                         TColor background_color) const override;
  void DrawSortingMark(TcxCanvas* canvas, const TRect& r, bool ascending) const override;
  void DrawSizeGrip(TcxCanvas* canvas, const TRect& r, TColor color) const override;
  void DrawScrollArrowsHeader(TcxCanvas* canvas, const TRect& bounds, const std::string& text,
                              TcxPainterNeighbors neighbors, const TcxPainterViewInfo& view, uint8_t arrows, int inset,
                              const TcxDrawBackgroundEvent& on_background = {}) const override;
  void DrawProgressBarBorder(TcxCanvas* canvas, const TRect& r) const override;
  void DrawToolBarButton(TcxCanvas* canvas, const TRect& r, TcxPainterButtonState state) const override;
  // Default colour 37; r is not changed.
  void DrawRaisedBackground(TcxCanvas* canvas, TRect& r) const override;
  void DrawGroupBoxFrame(TcxCanvas* canvas, const TRect& r, bool flag, int further,
                         TcxBorders borders) const override;
  void DrawShadedBackground(TcxCanvas* canvas, platform::gui::TWinControl* control, const TRect& r, TColor color_a,
                            TColor color_b) const override;
  void DrawElement9(TcxCanvas* canvas, const TRect& r) const override;
  // The four colours from here on are new virtuals of this look. HeaderGradientStartColor also
  // answers DefaultColor23, and DarkEdgeColor answers PanelLineColor and LightBorderColor, so
  // changing either affects more than its own direct uses.
  virtual TColor HeaderGradientEndColor() const;
  virtual TColor DarkEdgeColor() const;
  virtual TColor LightEdgeColor() const;
  virtual TColor HeaderGradientStartColor() const;

 protected:
  TcxOffice11LookAndFeelPainter() = default;
};

// Derives from the standard painter so that whatever it does not override, or cannot get from a
// theme, still has a complete drawing behind it. ButtonBorderSize and DrawButtonBorder are not
// overridden, so both the button frame and its width are the standard ones.
class TcxWinXPLookAndFeelPainter : public TcxStandardLookAndFeelPainter {
 public:
  static const TcxWinXPLookAndFeelPainter* Instance();
  TcxLookAndFeelStyle LookAndFeelStyle() const override { return lfsNative; }
  // Looked up on each call, giving 1 with a ListView theme and 2 without. Layout that stores the
  // value has to refresh it when the theme changes, or it will disagree with DrawBorder.
  int BorderSize() const override;
  void DrawBorder(TcxCanvas* canvas, const TRect& r) const override;
  // A pressed caption or button arrow stays where it is. The standard scroll-bar drawing used
  // without a theme still shifts its pressed arrow, because that shift does not come from here.
  int ButtonTextShift() const override { return 0; }
  TColor ButtonColor(TcxPainterButtonState state) const override;
  // The theme's text colour takes precedence over default_color, which matters only when the
  // Button theme is missing or gives no colour.
  TColor ButtonSymbolColor(TcxPainterButtonState state, TColor default_color = platform::gui::clDefault) const override;
  bool IsScrollBarHotTrack() const override { return true; }
  // The length along the bar, so height for a vertical one and width for a horizontal one. It is 8
  // or more in every case, including a missing theme or a failed size query.
  int ScrollBarMinimalThumbSize(bool vertical) const override;
  // The theme is looked up per part drawn. Without one, the standard drawing runs with this object
  // as the painter, and hot then looks like normal.
  void DrawScrollBarPart(TcxCanvas* canvas, bool horizontal, const TRect& r, TcxPainterScrollBarPart part,
                         TcxPainterButtonState state) const override;

  // Further operations (painter_winxp.cpp): each asks the theme of its
  // type and, without one, answers or draws as the standard painter (or
  // the base, as each says).
  bool FollowsVisualStyle() const override;
  TColor DefaultColor50() const override;
  // The bytes of a TColor run blue, green, red from the top, so this is red 255, green 255 and
  // blue 213, a pale yellow. Being fixed, it does not follow the system colours.
  TColor DefaultColor55() const override { return 0xD5FFFF; }
  // One more than the standard painter's value, which would otherwise be inherited.
  int ButtonContentIndent() const override { return 2; }
  TRect ButtonBackgroundBounds(const TRect& r, int further1, int further2) const override;
  TRect ButtonFocusRect(TcxCanvas* canvas, const TRect& r) const override;
  TRect ButtonContentOffsets(int count = 1, int index = 0) const override;
  bool DefaultFlag1() const override { return false; }
  int ExpandButtonSize() const override;
  int GroupExpandButtonSize() const override;
  int SmallExpandButtonSize() const override;
  bool IsPointOverGroupExpandButton(const TRect& r, const TPoint& p) const override;
  int CheckBorderSize() const override;
  TSize CheckButtonAreaSize() const override;
  TSize RadioButtonAreaSize() const override;
  int HeaderBorderSize() const override;
  int HeaderSectionBorderSize(TcxPainterButtonState state) const override;
  TRect HeaderSectionContentBounds(const TRect& r, TcxPainterButtonState state) const override;
  bool DefaultFlag3() const override { return true; }
  // Width and height are swapped against the inherited 8 by 7, so the override is needed for room
  // to be reserved in the right direction.
  TSize SortingMarkSize() const override { return {7, 8}; }
  int PanelBorderSize() const override;
  bool DefaultFlag5() const override { return false; }
  TSize CheckGlyphSize() const override;
  TSize CloseButtonSize() const override;
  int DefaultSize5() const override;
  int DefaultSize6() const override;
  // The same distance of 3 on all four sides.
  TRect DefaultOffsets1() const override { return {3, 3, 3, 3}; }
  TColor GroupBoxTextColor(bool enabled) const override;
  void DrawSideButton(TcxCanvas* canvas, const TRect& r, const TRect& glyph, bool side,
                      TcxPainterButtonState state) const override;
  void DrawButtonBackground(TcxCanvas* canvas, const TRect& r, TcxPainterButtonState state) const override;
  void DrawSeparator(TcxCanvas* canvas, const TRect& r, bool vertical) const override;
  void DrawExpandButton(TcxCanvas* canvas, const TRect& r, bool expanded,
                        TColor color = platform::gui::clDefault) const override;
  void DrawGroupExpandButton(TcxCanvas* canvas, const TRect& r, bool up, TcxPainterButtonState state) const override;
  void DrawSmallExpandButton(TcxCanvas* canvas, const TRect& r, bool expanded, TColor frame,
                             TColor fill) const override;
  void DrawCheck(TcxCanvas* canvas, const TRect& r, TcxPainterButtonState state, bool checked,
                 TColor color) const override;
  void DrawCheckBorder(TcxCanvas* canvas, const TRect& r, TcxPainterButtonState state) const override;
  void DrawRadioButton(TcxCanvas* canvas, int32_t x, int32_t y, TcxPainterButtonState state, bool checked,
                       bool forced_highlight, TColor background, bool enabled_highlight) const override;
  void DrawHeaderEx(TcxCanvas* canvas, const TRect& bounds, const TRect& text_bounds, TcxPainterNeighbors neighbors,
                    TcxBorders borders, TcxPainterButtonState state, TcxPainterHorzAlignment horz,
                    TcxPainterVertAlignment vert, bool multi_line, bool show_end_ellipsis, const std::string& text,
                    TFont* font, TColor text_color, TColor background_color,
                    const TcxDrawBackgroundEvent& on_background, bool further1 = false,
                    bool further2 = false) const override;
  // Deliberately empty: it stops the inherited version from running, so a call through the
  // interface adds nothing to the header. Removing the override would bring the inherited drawing
  // back.
  void DrawHeaderPressed(TcxCanvas* canvas, const TRect& r) const override {}
  void DrawHeaderSection(TcxCanvas* canvas, const TRect& bounds, const TRect& text_bounds, int further,
                         TcxBorders borders, TcxPainterButtonState state, TcxPainterHorzAlignment horz,
                         TcxPainterVertAlignment vert, bool multi_line, bool show_end_ellipsis,
                         const std::string& text, TFont* font, TColor text_color,
                         TColor background_color) const override;
  void DrawSortingMark(TcxCanvas* canvas, const TRect& r, bool ascending) const override;
  void DrawPanel(TcxCanvas* canvas, const TRect& bounds, TcxPainterHorzAlignment horz, TcxPainterVertAlignment vert,
                 bool multi_line, const std::string& text, TFont* font, TColor text_color, TColor background_color,
                 const TcxDrawBackgroundEvent& on_background = {}) const override;
  void DrawPanelFrame(TcxCanvas* canvas, const TRect& bounds) const override;
  void DrawCloseButton(TcxCanvas* canvas, const TRect& r, TcxPainterButtonState state) const override;
  void DrawDropDownButton(TcxCanvas* canvas, const TRect& r, TcxPainterButtonState state,
                          bool active) const override;
  void DrawTab(TcxCanvas* canvas, const TRect& r, const TRect& text_bounds, const std::string& text,
               TcxPainterButtonState state, bool vertical, TFont* font, TColor text_color) const override;
  void DrawTabBorder(TcxCanvas* canvas, const TRect& r, TcxBorder side, TcxBorders borders,
                     bool vertical) const override;
  void DrawTabsPane(TcxCanvas* canvas, const TRect& r, TcxBorders borders, bool vertical = false) const override;
  void DrawIndicatorItemEx(TcxCanvas* canvas, const TRect& r, uint8_t kind, TColor background_color,
                           const TcxDrawBackgroundEvent& on_background = {}) const override;
  void DrawSizeGrip(TcxCanvas* canvas, const TRect& r, TColor color) const override;
  void DrawScrollArrowsHeader(TcxCanvas* canvas, const TRect& bounds, const std::string& text,
                              TcxPainterNeighbors neighbors, const TcxPainterViewInfo& view, uint8_t arrows, int inset,
                              const TcxDrawBackgroundEvent& on_background = {}) const override;
  void DrawProgressBar(TcxCanvas* canvas, const TRect& bounds, const TRect& bar, const TcxPainterViewInfo& view,
                       bool transparent) const override;
  void DrawToolBarButton(TcxCanvas* canvas, const TRect& r, TcxPainterButtonState state) const override;
  void DrawEtchedSeparator(TcxCanvas* canvas, const TRect& r, bool horizontal,
                           const TcxViewParams& fill) const override;
  void DrawRaisedBackground(TcxCanvas* canvas, TRect& r) const override;
  void DrawGroupBoxFrame(TcxCanvas* canvas, const TRect& r, bool flag, int further,
                         TcxBorders borders) const override;
  void DrawShadedBackground(TcxCanvas* canvas, platform::gui::TWinControl* control, const TRect& r, TColor color_a,
                            TColor color_b) const override;
  // Also an empty override, so a splitter in this look shows whatever was painted beneath it. The
  // state, orientation and remaining arguments have no effect.
  void DrawSplitter(TcxCanvas* canvas, const TRect& r, uint8_t state, int further, bool horizontal) const override {}
  // Text through the theme's text routine: the canvas takes the font and
  // colour; multi-line text is first fitted to its rows.
  virtual void DrawThemedText(TcxCanvas* canvas, HTHEME theme, const TRect& text_bounds, const std::string& text,
                              TFont* font, TColor text_color, TcxPainterHorzAlignment horz,
                              TcxPainterVertAlignment vert, bool multi_line, bool show_end_ellipsis, int part,
                              int state) const;

 protected:
  // Protected like the other looks' constructors, which leaves room for a derived painter while
  // ordinary code uses Instance.
  TcxWinXPLookAndFeelPainter() = default;
};

// The expand sign of the standard, flat, ultra-flat and Office 11 looks in
// r: with C its centre and W = (width - 4) / 2, the row C.y from C.x - W
// to C.x + W and, unless expanded, the column C.x from C.y - W to C.y + W.
void DrawExpandSign(TcxCanvas* canvas, const TRect& r, bool expanded, TColor color);

// The shared page patterns (null before the unit's start-up); rebuilt
// from the current system colours by RebuildPagePatterns.
TBitmap* ScrollBarPagePattern(bool pressed);
// Does nothing while the unit is not running. It redraws the same two bitmaps, so a pointer from
// ScrollBarPagePattern needs no refetching, but controls already painted keep the old colours
// until they paint again.
void RebuildPagePatterns();

// The painter unit: the extended painters list, the page patterns and a
// primary system-palette notifier that rebuilds them.
void StartPaintersUnit();
// Pair each call with one to StartPaintersUnit, since a counter decides when the resources are
// really released. Once they are, earlier pointers from ScrollBarPagePattern dangle, and page
// areas are filled with plain colours.
void StopPaintersUnit();

}  // namespace ui::core
