// The painter interface: a painter draws the standard parts of the
// library's controls (borders, buttons, arrows, scroll-bar parts) and
// answers the colours and sizes of one look.
//
// Painters hold no state: each look is one immutable object reached
// through its class's Instance(), and a "painter class" is a pointer to
// that object (TcxCustomLookAndFeelPainterClass). Every operation is
// virtual; TcxCustomLookAndFeelPainter gives the defaults and each look
// overrides what differs (painters.h). Drawing operations draw on a
// TcxCanvas with its brush, pen and font and leave the brush style solid
// when they changed it. Colours may be system colour constants; clDefault
// asks for the painter's own colour.
//
// GUI thread only (the painters draw with the canvas of the caller).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "ui/core/canvas.h"

namespace platform::gui {
class TWinControl;
}

namespace ui::core {

class TcxImageList;

enum TcxPainterButtonState : uint8_t { cxbsDefault, cxbsNormal, cxbsHot, cxbsPressed, cxbsDisabled };
enum TcxPainterArrowDirection : uint8_t { adUp, adDown, adLeft, adRight };
enum TcxPainterScrollBarPart : uint8_t {
  sbpNone = 0,
  sbpLineUp = 1,    // the first arrow (up or left)
  sbpLineDown = 2,  // the second arrow (down or right)
  sbpThumbnail = 3,
  sbpPageUp = 4,    // the page area before the thumb
  sbpPageDown = 5,  // the page area after the thumb
};
// The ordinal of a painter's look.
enum TcxLookAndFeelStyle : int { lfsFlat = 0, lfsStandard = 1, lfsUltraFlat = 2, lfsNative = 3, lfsOffice11 = 4 };
// A check box's mark.
enum TcxPainterCheckState : uint8_t { cbsUnchecked, cbsChecked, cbsGrayed };
// The sides of a header section that touch another section (TcxBorder bits).
using TcxPainterNeighbors = uint8_t;
// Text alignment of a cell.
enum TcxPainterHorzAlignment : uint8_t { phaLeft, phaRight, phaCenter };
enum TcxPainterVertAlignment : uint8_t { pvaTop, pvaBottom, pvaCenter };
// The library text flags of a cell: horizontal 1/2/4, vertical 8/16/32,
// single line (64) or word break (1024), end ellipsis 2048 when asked.
int PainterTextFlags(TcxPainterHorzAlignment horz, TcxPainterVertAlignment vert, bool multi_line,
                     bool show_end_ellipsis);
// Paints the background of (canvas, r) itself and answers true, or answers
// false to let the painter fill it.
using TcxDrawBackgroundEvent = std::function<bool(TcxCanvas* canvas, const TRect& r)>;
// What a framed strip is filled with.
struct TcxPainterViewInfo {
  TBitmap* Bitmap = nullptr;
  TColor Color = platform::gui::clWindow;
  TFont* Font = nullptr;
  TColor TextColor = platform::gui::clWindowText;
};

// The edit buttons number their states differently (0 disabled, 1 normal,
// 2 pressed, 3 hot); this is the one place the two meet. Any other value
// is normal.
TcxPainterButtonState PainterButtonStateOfEditButton(int edit_button_state);

// The arrow triangle of DrawArrow and DrawButtonArrow: with
// `proportional`, r is first made square by shrinking its longer side by
// half the difference on each side; the size s is `size`, or when 0
// (width - 1) / 4 + 1 for up and down, (height - 1) / 4 + 1 for left and
// right; the arrow is 2s - 1 across and s deep, its top at
// MulDiv(top + bottom - H, 1, 2) and its left at (left + right - W) / 2,
// the apex on the middle column or row. Points in drawing order.
std::array<TPoint, 3> GetArrowPoints(TRect r, TcxPainterArrowDirection direction, int size, bool proportional);

class TcxCustomLookAndFeelPainter {
 public:
  virtual ~TcxCustomLookAndFeelPainter() = default;
  static const TcxCustomLookAndFeelPainter* Instance();

  virtual TcxLookAndFeelStyle LookAndFeelStyle() const { return lfsStandard; }
  // Borders of a control.
  virtual int BorderSize() const { return 0; }
  virtual void DrawBorder(TcxCanvas* canvas, const TRect& r) const {}
  virtual TColor SizeGripAreaColor() const { return platform::gui::clBtnFace; }
  // A filled arrow centred in r.
  virtual void DrawArrow(TcxCanvas* canvas, const TRect& r, TcxPainterArrowDirection direction, TColor color) const;
  // Buttons.
  virtual int ButtonBorderSize(TcxPainterButtonState state = cxbsNormal) const { return 0; }
  virtual TColor ButtonColor(TcxPainterButtonState state) const { return platform::gui::clBtnFace; }
  virtual int ButtonTextShift() const { return 0; }
  // Disabled: button shadow; otherwise `default_color`, or button text for
  // clDefault.
  virtual TColor ButtonSymbolColor(TcxPainterButtonState state, TColor default_color = platform::gui::clDefault) const;
  virtual void DrawButtonBorder(TcxCanvas* canvas, const TRect& r, TcxPainterButtonState state) const {}
  // 1. the border (with `draw_border`) and r shrunk by its size; 2. r
  // filled with `color` (clDefault: ButtonColor); 3. the font in
  // `text_color` (clDefault: ButtonSymbolColor), clear brush; 4. an odd
  // height loses its bottom row, then a height below 18 gains a row at the
  // top; 5. pressed: r moved by ButtonTextShift; 6. the caption centred,
  // prefix shown, word-wrapped or single-line, engraved when disabled;
  // 7. the brush solid again. `further` is not used.
  virtual void DrawButton(TcxCanvas* canvas, const TRect& r, const std::string& caption, TcxPainterButtonState state,
                          bool draw_border = true, TColor color = platform::gui::clDefault,
                          TColor text_color = platform::gui::clDefault, bool word_wrap = false,
                          bool further = false) const;
  // The arrow glyph of a button: moved by ButtonTextShift when pressed; in
  // ButtonSymbolColor, or engraved (button highlight one pixel right and
  // down, then button shadow) when disabled.
  virtual void DrawButtonArrow(TcxCanvas* canvas, const TRect& r, TcxPainterArrowDirection direction,
                               TcxPainterButtonState state) const;
  // Scroll bars.
  virtual bool IsScrollBarHotTrack() const { return false; }
  virtual int ScrollBarMinimalThumbSize(bool vertical) const { return 8; }
  // DrawScrollBarPart of the page area after the thumb over r, normal.
  virtual void DrawScrollBarBackground(TcxCanvas* canvas, const TRect& r, bool horizontal) const;
  // Nothing for an empty r or a disabled thumb; else the look's drawing.
  virtual void DrawScrollBarPart(TcxCanvas* canvas, bool horizontal, const TRect& r, TcxPainterScrollBarPart part,
                                 TcxPainterButtonState state) const {}
  // Hooks of skin painters; no look of this library overrides them.
  virtual void DrawEditButtonContent(TcxCanvas* canvas, const TRect& r, int button_kind,
                                     TcxPainterButtonState state) const {}
  virtual TSize EditButtonContentSize() const { return {0, 0}; }
  virtual TColor EditButtonTextColor() const { return platform::gui::clDefault; }
  virtual TColor EditorBorderColor(bool hot) const { return platform::gui::clDefault; }

  // ---- The rest of the family's queries, in declaration order. The
  // numbered operations answer fixed values; a forwarding answer calls the
  // virtual operation it names, so a look that overrides that one changes
  // the forwarder too. The looks override what differs.
  virtual TColor DefaultColor1() const;  // CC6600 from the Vista generation on, else highlight text
  virtual bool FollowsVisualStyle() const { return false; }
  virtual TColor DefaultColor2() const { return platform::gui::clWindow; }
  virtual TColor DefaultColor3() const { return DefaultColor2(); }
  virtual TColor DefaultColor4() const { return DefaultColor2(); }
  virtual TColor DefaultColor5() const { return platform::gui::clWindowText; }
  virtual TColor DefaultColor6(bool flag) const { return DefaultColor7(); }
  virtual TColor DefaultColor7() const { return platform::gui::clDefault; }
  virtual TColor DefaultColor8(bool flag) const { return DefaultColor9(flag); }
  virtual TColor DefaultColor9(bool flag) const { return platform::gui::clDefault; }
  virtual TColor DefaultColor10() const { return platform::gui::clBtnShadow; }
  virtual TColor DefaultColor11() const { return platform::gui::clBtnHighlight; }
  virtual TColor DefaultColor12() const { return platform::gui::clBtnText; }
  virtual TColor DefaultColor13() const { return platform::gui::clBtnFace; }
  virtual TColor DefaultColor14() const { return platform::gui::clBtnText; }
  virtual TColor DefaultColor15() const { return platform::gui::clBtnFace; }
  virtual TColor DefaultColor16() const { return platform::gui::clBtnShadow; }
  virtual TColor DefaultColor17() const { return platform::gui::clBtnShadow; }
  virtual TColor DefaultColor18() const { return platform::gui::clBtnFace; }
  virtual TColor DefaultColor19() const { return platform::gui::clBtnFace; }
  virtual TColor DefaultColor20() const { return platform::gui::clBtnText; }
  virtual TColor DefaultColor21() const { return platform::gui::clBtnShadow; }
  virtual TColor DefaultColor22() const { return platform::gui::clBtnFace; }
  virtual TColor DefaultColor23() const { return platform::gui::clBtnFace; }
  virtual TColor DefaultColor24() const { return platform::gui::clBtnText; }
  virtual TColor DefaultColor25() const { return 0xFF0000; }
  virtual TColor DefaultColor26() const { return platform::gui::clBtnFace; }
  virtual TColor DefaultColor27() const { return platform::gui::clBtnText; }
  virtual TColor DefaultColor28() const { return 0xFF0000; }
  virtual TColor DefaultColor29() const { return DefaultColor16(); }
  virtual TColor DefaultColor30() const { return DefaultColor35(); }
  virtual TColor DefaultColor31() const { return DefaultColor23(); }
  virtual TColor DefaultColor32() const { return platform::gui::clDefault; }
  virtual TColor DefaultColor33() const { return DefaultColor23(); }
  virtual TColor DefaultColor34() const { return DefaultColor24(); }
  virtual TColor DefaultColor35() const { return 0x000000; }
  // DefaultColor6(false), or DefaultColor2 when that answers clDefault.
  virtual TColor DefaultColor36() const;
  virtual TColor DefaultColor37() const { return platform::gui::clBtnFace; }
  virtual TColor DefaultColor38(bool flag) const { return flag ? DefaultColor1() : DefaultColor24(); }
  virtual TColor DefaultColor39() const { return 0x0000FF; }
  virtual TColor DefaultColor40() const { return platform::gui::clGrayText; }
  virtual TColor DefaultColor41() const { return platform::gui::clHighlight; }
  virtual TColor DefaultColor42() const { return platform::gui::clHighlightText; }
  virtual TColor DefaultColor43() const { return platform::gui::clBtnShadow; }
  virtual TColor DefaultColor44() const { return platform::gui::clWindow; }
  virtual TColor DefaultColor45() const { return platform::gui::clWindowText; }
  virtual TColor DefaultColor46() const { return 0x000080; }
  virtual TColor DefaultColor47() const { return 0x800000; }
  virtual TColor DefaultColor48() const { return platform::gui::clWindow; }
  virtual TColor DefaultColor49() const { return platform::gui::clWindowText; }
  virtual TColor DefaultColor50() const { return 0x9D9DA1; }
  virtual TColor DefaultColor51() const { return platform::gui::clBtnFace; }
  virtual TColor DefaultColor52() const { return platform::gui::clBtnFace; }
  virtual TColor DefaultColor53() const { return DefaultColor23(); }
  virtual TColor DefaultColor54() const { return DefaultColor24(); }
  virtual TColor DefaultColor55() const { return 0xD5FFFF; }
  virtual TColor DefaultColor56() const { return DefaultColor59(); }
  virtual TColor DefaultColor57() const { return platform::gui::clWindowText; }
  virtual TColor DefaultColor58() const { return platform::gui::clHighlight; }
  virtual TColor DefaultColor59() const { return platform::gui::clHighlightText; }
  virtual TColor DefaultColor60() const { return platform::gui::clBtnFace; }
  virtual TColor DefaultColor61() const { return platform::gui::clBtnFace; }
  virtual TColor DefaultColor62() const { return platform::gui::clBtnText; }
  virtual TColor DefaultColor63() const { return platform::gui::clBtnFace; }
  virtual TColor DefaultColor64() const { return 0xFFFFFF; }
  virtual TColor DefaultColor65() const { return 0x000000; }
  virtual TColor DefaultColor66() const { return platform::gui::clBtnFace; }
  virtual TColor DefaultColor67() const { return platform::gui::clBtnText; }
  virtual TColor DefaultColor68() const { return 0xFFFFFF; }
  virtual TColor DefaultColor69() const { return 0x000000; }
  virtual TColor DefaultColor70() const { return 0x000000; }
  virtual TColor DefaultColor71() const { return 0x000000; }
  virtual TColor DefaultColor72() const { return 0xCFCFCF; }
  virtual TColor DefaultColor73() const { return 0xFFFFFF; }
  virtual TColor DefaultColor74() const { return platform::gui::clBtnShadow; }
  virtual TColor DefaultColor75() const { return 0xF0CAA6; }
  virtual TColor DefaultColor76() const { return 0x800000; }
  virtual TColor DefaultColor77() const { return platform::gui::clBtnShadow; }
  virtual TColor DefaultColor78() const { return platform::gui::clBtnShadow; }
  // The rectangle unchanged.
  virtual TRect ButtonBackgroundBounds(const TRect& r, int further1, int further2) const { return r; }
  // r shrunk by 4 on every side, or r itself when that leaves it empty.
  virtual TRect ButtonFocusRect(TcxCanvas* canvas, const TRect& r) const;
  // ButtonBorderSize(normal) on all four sides; a look may read the
  // button's place in a group of `count` (`index` from 0).
  virtual TRect ButtonContentOffsets(int count = 1, int index = 0) const;
  virtual int ButtonContentIndent() const { return 0; }
  virtual TcxPainterButtonState ButtonSymbolState(TcxPainterButtonState state) const { return state; }
  virtual bool DefaultFlag1() const { return true; }
  virtual int ExpandButtonSize() const { return 0; }
  virtual int GroupExpandButtonSize() const { return 15; }
  virtual bool IsPointOverGroupExpandButton(const TRect& r, const TPoint& p) const;
  virtual int SmallExpandButtonSize() const { return 9; }
  virtual int CheckBorderSize() const { return 2; }
  // Window for default, normal and hot; button face when pressed or disabled.
  virtual TColor CheckButtonColor(TcxPainterButtonState state) const;
  virtual TSize CheckButtonAreaSize() const;
  // The radio-button images' size (they are made on first use).
  virtual TSize RadioButtonAreaSize() const;
  virtual int DefaultSize1() const { return 2; }
  virtual TcxBorders HeaderBorders(TcxPainterNeighbors neighbors) const { return cxBordersAll; }
  virtual int HeaderBorderSize() const { return 0; }
  virtual bool DefaultFlag2() const { return true; }
  // font height + 2 * (HeaderBorderSize + 2).
  virtual int HeaderHeight(int font_height) const;
  virtual int HeaderSectionBorderSize(TcxPainterButtonState state) const { return 1; }
  virtual bool DefaultFlag3() const { return false; }
  virtual TSize SortingMarkSize() const { return {0, 0}; }
  // (16, SortingMarkSize's height).
  virtual TSize SortingMarkAreaSize() const;
  virtual bool DefaultFlag4() const { return DefaultFlag2(); }
  virtual TColor DefaultColor79() const { return DefaultColor21(); }
  virtual TColor DefaultColor80() const { return DefaultColor22(); }
  virtual TcxBorders DefaultBorders() const { return cxBordersAll; }
  virtual int DefaultSize2() const { return 0; }
  virtual int PanelBorderSize() const { return 0; }
  virtual int DefaultSize3() const { return 0; }
  virtual bool DefaultFlag5() const { return true; }
  virtual TColor PanelLineColor() const { return platform::gui::clBtnShadow; }
  virtual int PanelLineWidth() const { return 1; }
  virtual TSize CheckGlyphSize() const { return {13, 13}; }
  virtual TSize CloseButtonSize() const { return {16, 14}; }
  virtual TSize DefaultSize4() const { return {15, 0}; }
  virtual bool DefaultFlag6() const { return true; }
  virtual int DefaultSize5() const { return 0; }
  virtual int DefaultSize6() const { return 0; }
  virtual int TabBorderSize() const { return 0; }
  virtual bool DefaultFlag7() const { return true; }
  // (vertical scroll-bar width, horizontal scroll-bar height).
  virtual TSize SizeGripSize() const;
  virtual TRect DefaultOffsets1() const { return {2, 2, 2, 2}; }
  virtual TColor SideButtonTextColor(bool side, TcxPainterButtonState state, TColor color) const {
    return ButtonSymbolColor(state, color);
  }
  virtual int DefaultSize7() const { return 1; }
  virtual int DefaultSize8() const { return 0; }
  virtual TSize DefaultSize9() const { return {0, 0}; }
  virtual TRect DefaultOffsets2(int further) const { return {0, 0, 0, 0}; }
  virtual TColor DefaultColor81() const { return VerticalTextColor(false); }
  virtual TColor VerticalTextColor(bool flag) const {
    return flag ? platform::gui::clDefault : platform::gui::clWindowText;
  }
  virtual TRect GroupBoxBorderSize(int further1, int further2) const { return {0, 0, 0, 0}; }
  virtual TColor GroupBoxTextColor(bool enabled) const {
    return enabled ? platform::gui::clWindowText : platform::gui::clBtnShadow;
  }
  virtual int DefaultSize10() const { return 0; }
  virtual TRect DefaultOffsets3() const { return {0, 0, 0, 0}; }
  virtual TColor DefaultColor82() const { return platform::gui::clDefault; }
  virtual TSize DefaultSize11(int further) const { return {0, 0}; }
  virtual TColor DefaultColor83() const { return platform::gui::clDefault; }
  virtual int DefaultSize12() const { return 0; }
  virtual TColor SplitterGripLightColor(uint8_t state) const { return 0xFFFFFF; }
  virtual TColor SplitterGripDarkColor(uint8_t state) const { return platform::gui::clBtnShadow; }
  // (17, 2) for a horizontal grip, else (2, 17).
  virtual TSize SplitterGripSize(bool horizontal) const { return horizontal ? TSize{17, 2} : TSize{2, 17}; }
  virtual TColor DefaultColor84() const { return platform::gui::clBtnFace; }
  virtual TRect DefaultOffsets4() const { return {2, 2, 4, 4}; }
  // Kinds 0 to 2: 000080; the following kinds: 0000FF.
  virtual TColor DefaultColor85(uint8_t kind) const { return kind <= 2 ? 0x000080 : 0x0000FF; }
  virtual TColor DefaultColor86() const { return platform::gui::clBtnFace; }

  // ---- Bounds of content, headers and panels. Composite answers call the
  // parts through the virtual operations.
  // r with, when `vertical`, left = cx - width / 2 and right = left +
  // width (cx the middle column), else the same for top and bottom.
  virtual TRect CenteredStripBounds(const TRect& r, int width, bool vertical) const;
  // r shrunk by PanelBorderSize; the text bounds by 2 more.
  virtual TRect PanelContentBounds(const TRect& r) const;
  virtual TRect PanelTextBounds(const TRect& r) const;
  // r shrunk by HeaderBorderSize on the sides in `borders`.
  virtual TRect HeaderContentBounds(const TRect& r, TcxBorders borders) const;
  // r grown by HeaderBorderSize on the sides in `borders` that are not in
  // HeaderBorders(neighbors).
  virtual TRect HeaderDrawingBounds(const TRect& r, TcxPainterNeighbors neighbors, TcxBorders borders) const;
  // Text width + 4, plus HeaderBorderSize with the left side, minus it
  // with the right side.
  virtual int HeaderWidth(TcxCanvas* canvas, TcxBorders borders, const std::string& text, TFont* font) const;
  virtual TRect HeaderSectionContentBounds(const TRect& r, TcxPainterButtonState state) const;
  // r moved by (1, 1) when pressed.
  virtual TRect HeaderSectionTextBounds(const TRect& r, TcxPainterButtonState state) const;

  // ---- Drawing of backgrounds, content, headers, sorting marks,
  // indicators and panels.
  // Not transparent: r filled with `color`; transparent: `bitmap` tiled
  // over r, or nothing without one.
  virtual void DrawBackground(TcxCanvas* canvas, const TRect& r, TBitmap* bitmap, TColor color,
                              bool transparent) const;
  virtual void DrawBackground2(TcxCanvas* canvas, const TRect& r, TBitmap* bitmap, TColor color,
                               bool transparent) const;
  virtual void DrawBackground3(TcxCanvas* canvas, const TRect& r, TBitmap* bitmap, TColor color,
                               bool transparent) const;
  virtual void DrawFaceBackground(TcxCanvas* canvas, const TRect& r) const;
  virtual void DrawFramedContent(TcxCanvas* canvas, const TRect& r, const TcxPainterViewInfo& view) const;
  // The end strips of `width` filled as `view`, the middle in `color`.
  virtual void DrawFramedEnds(TcxCanvas* canvas, const TRect& r, int width, TColor color,
                              const TcxPainterViewInfo& view) const;
  // One-pixel 3-D frame on the top and bottom (orientation 0) or left and
  // right (1); clDefault colours are button shadow and button highlight.
  virtual void DrawSunkenBorders(TcxCanvas* canvas, const TRect& r, TColor top_left, TColor bottom_right,
                                 int orientation) const;
  // The background (unless `on_background` painted it), then the text in
  // `text_bounds`. `state` and `further` are for the looks.
  virtual void DrawContent(TcxCanvas* canvas, const TRect& bounds, const TRect& text_bounds, int state,
                           TcxPainterHorzAlignment horz, TcxPainterVertAlignment vert, bool multi_line,
                           bool show_end_ellipsis, const std::string& text, TFont* font, TColor text_color,
                           TColor background_color, const TcxDrawBackgroundEvent& on_background,
                           bool further = false) const;
  // DrawHeaderBorder, then DrawContent in HeaderContentBounds.
  virtual void DrawHeaderEx(TcxCanvas* canvas, const TRect& bounds, const TRect& text_bounds,
                            TcxPainterNeighbors neighbors, TcxBorders borders, TcxPainterButtonState state,
                            TcxPainterHorzAlignment horz, TcxPainterVertAlignment vert, bool multi_line,
                            bool show_end_ellipsis, const std::string& text, TFont* font, TColor text_color,
                            TColor background_color, const TcxDrawBackgroundEvent& on_background,
                            bool further1 = false, bool further2 = false) const;
  virtual void DrawHeader(TcxCanvas* canvas, const TRect& bounds, const TRect& text_bounds,
                          TcxPainterNeighbors neighbors, TcxBorders borders, TcxPainterButtonState state,
                          TcxPainterHorzAlignment horz, TcxPainterVertAlignment vert, bool multi_line,
                          bool show_end_ellipsis, const std::string& text, TFont* font, TColor text_color,
                          TColor background_color, const TcxDrawBackgroundEvent& on_background = {}) const;
  virtual void DrawHeaderBorder(TcxCanvas* canvas, const TRect& r, TcxPainterNeighbors neighbors,
                                TcxBorders borders) const {}
  virtual void DrawHeaderPressed(TcxCanvas* canvas, const TRect& r) const;
  // A centred header with the arrows (1 left, 2 right, 3 both) `inset`
  // pixels inside its ends.
  virtual void DrawScrollArrowsHeader(TcxCanvas* canvas, const TRect& bounds, const std::string& text,
                                      TcxPainterNeighbors neighbors, const TcxPainterViewInfo& view, uint8_t arrows,
                                      int inset, const TcxDrawBackgroundEvent& on_background = {}) const;
  virtual void DrawHeaderSection(TcxCanvas* canvas, const TRect& bounds, const TRect& text_bounds, int further,
                                 TcxBorders borders, TcxPainterButtonState state, TcxPainterHorzAlignment horz,
                                 TcxPainterVertAlignment vert, bool multi_line, bool show_end_ellipsis,
                                 const std::string& text, TFont* font, TColor text_color,
                                 TColor background_color) const;
  virtual void DrawHeaderSectionBorder(TcxCanvas* canvas, const TRect& r, TcxBorders borders,
                                       TcxPainterButtonState state) const {}
  virtual void DrawHeaderSectionContent(TcxCanvas* canvas, const TRect& bounds, const TRect& text_bounds,
                                        TcxPainterButtonState state, TcxPainterHorzAlignment horz,
                                        TcxPainterVertAlignment vert, bool multi_line, bool show_end_ellipsis,
                                        const std::string& text, TFont* font, TColor text_color,
                                        TColor background_color) const;
  // Disabled: engraved (button highlight at (1, 1), then button shadow).
  virtual void DrawHeaderSectionText(TcxCanvas* canvas, const TRect& r, TcxPainterButtonState state,
                                     TcxPainterHorzAlignment horz, TcxPainterVertAlignment vert, bool multi_line,
                                     bool show_end_ellipsis, const std::string& text, TFont* font,
                                     TColor text_color) const;
  virtual void DrawSortingMark(TcxCanvas* canvas, const TRect& r, bool ascending) const {}
  // Indicator kind 0 none, 1 to 6 the indicator images, centred in r.
  virtual void DrawIndicatorImage(TcxCanvas* canvas, const TRect& r, uint8_t kind) const;
  virtual void DrawIndicatorItemEx(TcxCanvas* canvas, const TRect& r, uint8_t kind, TColor background_color,
                                   const TcxDrawBackgroundEvent& on_background = {}) const;
  virtual void DrawIndicatorItem(TcxCanvas* canvas, const TRect& r, uint8_t kind, TColor background_color,
                                 const TcxDrawBackgroundEvent& on_background = {}) const;
  // Five rows of a list glyph in the pen (set to `color`).
  virtual void DrawIndicatorListMark(TcxCanvas* canvas, const TRect& r, TColor color) const;
  virtual void DrawPanel(TcxCanvas* canvas, const TRect& bounds, TcxPainterHorzAlignment horz,
                         TcxPainterVertAlignment vert, bool multi_line, const std::string& text, TFont* font,
                         TColor text_color, TColor background_color,
                         const TcxDrawBackgroundEvent& on_background = {}) const;
  virtual void DrawPanelContent(TcxCanvas* canvas, const TRect& bounds, TcxPainterHorzAlignment horz,
                                TcxPainterVertAlignment vert, bool multi_line, const std::string& text, TFont* font,
                                TColor text_color, TColor background_color,
                                const TcxDrawBackgroundEvent& on_background = {}) const;
  virtual void DrawPanelBorder(TcxCanvas* canvas, const TRect& bounds) const {}
  virtual void DrawPanelFrame(TcxCanvas* canvas, const TRect& bounds) const {}
  virtual void DrawPanelLine(TcxCanvas* canvas, const TRect& r) const;
  virtual void DrawPanelFrameWithLine(TcxCanvas* canvas, const TRect& bounds, int further = 0) const;

  // ---- Drawing of buttons, arrows, expand buttons, check boxes and radio
  // buttons (painter_buttons.cpp). Composites reach their parts through
  // the virtual operations.
  // A downward triangle, w = width / 2 made odd, h = w / 2 + 1, centred.
  virtual void DrawDropDownArrow(TcxCanvas* canvas, const TRect& r, TColor color) const;
  // The arrow of r (automatic size, r not made square) on the button
  // background (`background`) or on a plain ButtonColor fill.
  virtual void DrawScrollArrow(TcxCanvas* canvas, const TRect& r, bool background, TcxPainterArrowDirection direction,
                               TcxPainterButtonState state) const;
  // ButtonColor fill, then DrawButtonBorder.
  virtual void DrawButtonBackground(TcxCanvas* canvas, const TRect& r, TcxPainterButtonState state) const;
  // DrawButton without a caption. `count`, `index` (the button's place in
  // a group) and `frame_color` are for the looks.
  virtual void DrawPlainButton(TcxCanvas* canvas, const TRect& r, TcxPainterButtonState state, int count = 1,
                               int index = 0, TColor frame_color = platform::gui::clDefault) const;
  virtual void DrawButtonGroupBorder(TcxCanvas* canvas, const TRect& r, bool first_flag, bool second_flag) const {}
  // The looks' expand button (a plus, or a minus when `expanded`).
  virtual void DrawExpandButton(TcxCanvas* canvas, const TRect& r, bool expanded,
                                TColor color = platform::gui::clDefault) const {}
  // A button with a double chevron, apex up with `up`.
  virtual void DrawChevronButton(TcxCanvas* canvas, const TRect& r, TcxPainterButtonState state, bool up) const;
  virtual void DrawGroupExpandButton(TcxCanvas* canvas, const TRect& r, bool up, TcxPainterButtonState state) const;
  // A framed square with a plus (or a minus when `expanded`); clDefault
  // `fill` leaves the inside as it is.
  virtual void DrawSmallExpandButton(TcxCanvas* canvas, const TRect& r, bool expanded, TColor frame,
                                     TColor fill) const;
  // The CheckButtonColor fill (only with a solid brush), then the tick
  // three pixels thick when `checked`.
  virtual void DrawCheck(TcxCanvas* canvas, const TRect& r, TcxPainterButtonState state, bool checked,
                         TColor color) const;
  virtual void DrawCheckBorder(TcxCanvas* canvas, const TRect& r, TcxPainterButtonState state) const {}
  // DrawCheckBorder, then DrawCheck inside CheckBorderSize in button text
  // (grey text when disabled or grayed).
  virtual void DrawCheckBox(TcxCanvas* canvas, const TRect& r, TcxPainterButtonState state,
                            TcxPainterCheckState check_state) const;
  virtual void DrawCheckButton(TcxCanvas* canvas, const TRect& r, TcxPainterButtonState state, bool checked) const;
  virtual void DrawCheckButton2(TcxCanvas* canvas, const TRect& r, TcxPainterButtonState state, bool checked) const;
  // The radio image of this look at (x, y).
  virtual void DrawRadioButton(TcxCanvas* canvas, int32_t x, int32_t y, TcxPainterButtonState state, bool checked,
                               bool forced_highlight, TColor background, bool enabled_highlight) const;
  // A bordered button with a cross two pixels thick.
  virtual void DrawCloseButton(TcxCanvas* canvas, const TRect& r, TcxPainterButtonState state) const;
  virtual void DrawDropDownButton(TcxCanvas* canvas, const TRect& r, TcxPainterButtonState state,
                                  bool active) const {}

  // ---- Drawing of side buttons, tabs, progress bars, the size grip,
  // tool-bar parts, splitters, the clock, group boxes and the rest
  // (painter_elements.cpp).
  // Face, a frame open on the side away from `side`, the glyph.
  virtual void DrawSideButton(TcxCanvas* canvas, const TRect& r, const TRect& glyph, bool side,
                              TcxPainterButtonState state) const;
  // A chevron two pixels thick pointing right (`side`) or left, and a bar
  // over the glyph's whole height at the far end.
  virtual void DrawSideButtonGlyph(TcxCanvas* canvas, const TRect& glyph, TColor color, bool side) const;
  // DrawSideButton, then the text turned by +90 degrees in `text_bounds`.
  virtual void DrawSideButtonWithText(TcxCanvas* canvas, const TRect& r, bool side, TcxPainterButtonState state,
                                      const std::string& text, const TRect& text_bounds, const TRect& glyph) const;
  // Tab hooks: nothing in the base.
  virtual void DrawTab(TcxCanvas* canvas, const TRect& r, const TRect& text_bounds, const std::string& text,
                       TcxPainterButtonState state, bool vertical, TFont* font, TColor text_color) const {}
  virtual void DrawTabBorder(TcxCanvas* canvas, const TRect& r, TcxBorder side, TcxBorders borders,
                             bool vertical) const {}
  virtual void DrawTabsPane(TcxCanvas* canvas, const TRect& r, TcxBorders borders, bool vertical = false) const {}
  // DrawBorder.
  virtual void DrawProgressBarBorder(TcxCanvas* canvas, const TRect& r) const;
  // An 808080 frame (transparent: only the frame) and the bar in 800000.
  virtual void DrawProgressBar(TcxCanvas* canvas, const TRect& bounds, const TRect& bar,
                               const TcxPainterViewInfo& view, bool transparent) const;
  // r filled with `color`, then the platform's size grip.
  virtual void DrawSizeGrip(TcxCanvas* canvas, const TRect& r, TColor color) const;
  virtual void DrawToolBarButton(TcxCanvas* canvas, const TRect& r, TcxPainterButtonState state) const;
  // Separators: nothing in the base.
  virtual void DrawSeparator(TcxCanvas* canvas, const TRect& r, bool vertical) const {}
  virtual void DrawEtchedSeparator(TcxCanvas* canvas, const TRect& r, bool horizontal,
                                   const TcxViewParams& fill) const {}
  // Margins by kind (0: (0, 6, 2, 6), 1: (2, 6, 0, 6)), the 7 x 7 glyph
  // and the centred flag (true).
  virtual void GlyphLayoutInfo(int kind, TRect& margins, TSize& glyph_size, bool& centered) const;
  virtual void CalculateGlyphLayout(int kind, bool flag, const TSize& size_a, const TSize& size_b, TRect& area,
                                    TRect& content, TRect& glyph) const;
  // DefaultColor37 fill and a raised inner edge; r shrinks by 1.
  virtual void DrawRaisedBackground(TcxCanvas* canvas, TRect& r) const;
  // Image `index` of `images` at `position`; nothing without a list.
  virtual void DrawGlyph(TcxCanvas* canvas, TcxImageList* images, int index, int further1, const TPoint& position,
                         bool enabled, int further2) const;
  // Text at the rectangle's top-right (vertical, font at 270 degrees) or
  // top-left corner; disabled text is embossed.
  virtual void DrawVerticalText(TcxCanvas* canvas, bool vertical, bool enabled, const std::string& text,
                                const TRect& text_bounds, int further, const TRect& clip, TColor color) const;
  virtual void DrawGroupBoxFrame(TcxCanvas* canvas, const TRect& r, bool flag, int further,
                                 TcxBorders borders) const {}
  virtual void DrawGroupBoxBackground(TcxCanvas* canvas, const TRect& r, int further) const;
  virtual void DrawBackgroundPart(TcxCanvas* canvas, platform::gui::TWinControl* control, const TRect& r) const {}
  virtual void DrawShadedBackground(TcxCanvas* canvas, platform::gui::TWinControl* control, const TRect& r,
                                    TColor color_a, TColor color_b) const;
  // A line along the middle of r with three dashes at its centre, dark
  // (and, when the grip is two-tone, light one pixel right and down).
  virtual void DrawSplitter(TcxCanvas* canvas, const TRect& r, uint8_t state, int further, bool horizontal) const;
  // Hooks that draw nothing in the base; DrawElement6 calls DrawElement3.
  virtual void DrawElement1(TcxCanvas* canvas, const TRect& r) const {}
  virtual void DrawElement2(TcxCanvas* canvas, const TRect& r) const {}
  virtual void DrawElement3(TcxCanvas* canvas, const TRect& r) const {}
  virtual void DrawElement4(TcxCanvas* canvas, const TRect& r) const {}
  virtual void DrawElement5(TcxCanvas* canvas, const TRect& r) const {}
  virtual void DrawElement6(TcxCanvas* canvas, const TRect& r) const { DrawElement3(canvas, r); }
  virtual void DrawElement7(TcxCanvas* canvas, const TRect& r) const {}
  virtual void DrawElement8(TcxCanvas* canvas, const TRect& r) const {}
  // DefaultColor84 fill.
  virtual void DrawElement9(TcxCanvas* canvas, const TRect& r) const;
  // Button-shadow fill.
  virtual void DrawElement10(TcxCanvas* canvas, const TRect& r) const;
  // A box (window text for kind 0, shrunk by 1; highlight for kind 1) with
  // a two-pixel shadow right and below, outside `area`; `fill` first
  // fills the area with window. The clip region is kept.
  virtual void DrawElement11(TcxCanvas* canvas, const TRect& r, const TRect& area, int kind, bool fill) const;
  // A clock face in `color` with twelve hour marks and the hands of `time`
  // (a date-time). The canvas's clip region is the same after the call.
  virtual void DrawClock(TcxCanvas* canvas, const TRect& r, double time, TColor color) const;

  // The outlined sorting triangle of the looks, sized by this painter's
  // SortingMarkSize: right side light, left side dark, the base light when
  // ascending and dark when descending.
  void DrawSortingTriangle(TcxCanvas* canvas, const TRect& r, bool ascending, TColor light, TColor dark) const;

 protected:
  TcxCustomLookAndFeelPainter() = default;
  // The scroll arrows of DrawScrollArrowsHeader (1 left, 2 right, 3
  // both) in window text, `inset` pixels inside the ends of `bounds`.
  void DrawScrollArrows(TcxCanvas* canvas, const TRect& bounds, uint8_t arrows, int inset) const;
  // Whether the scroll-bar part is to be drawn at all.
  static bool ScrollBarPartVisible(const TRect& r, TcxPainterScrollBarPart part, TcxPainterButtonState state);
};

using TcxCustomLookAndFeelPainterClass = const TcxCustomLookAndFeelPainter*;

}  // namespace ui::core
