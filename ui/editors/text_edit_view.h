// The single-line text editor's view data and view info: the display text,
// its rectangle, colours and drawing flags, the selection shown without an
// inner control, the editor's size for auto sizing and the text hint.
//
// Text output flags (text_drawing.h's CXTO_*): the horizontal alignment
// (left 0, centre 1, right 2) OR the vertical one (top 0, centre 16,
// bottom 32) OR kTextEditOutFlags (single line, no exceeding of the left or
// top edge).
//
// Text rectangle: the inner-control rectangle less the text offsets; its
// height is raised to that of "Zg" in the editor font when that is larger,
// never beyond the inner-control rectangle's bottom (not for an in-place
// editor with a custom height).
//
// Selection colours (shown only without an inner control): the style's
// explicit ones when set (kNoSelectionColor: not set; the missing one is
// the complement of the other against white), else clHighlightText on
// clHighlight, or black on white when the text colour is clWindowText.
//
// Painting: the frame, background and buttons of the edit view info; then,
// unless an in-place editor's inner control shows the text, the text in
// the text rectangle (clGrayText when disabled, clHighlightText on
// clHighlight when the selected flag is set); then, when focused without an
// inner control in the no-edit style (3), a dotted focus rectangle around
// the text rectangle less one pixel.
//
// Text layout: the rows of the text as last laid out for painting, 32 of
// them inline (ui/core's TcxTextRows); Offset moves their origins with the
// rectangles. A copy (Assign) lays the text out again when painted.
//
// GUI thread only.
#pragma once

#include <cstdint>
#include <string>

#include "ui/core/text_drawing.h"
#include "ui/editors/edit_view_data.h"
#include "ui/editors/edit_view_info.h"

namespace ui::editors {

inline constexpr uint32_t kTextEditOutFlags = 786944;  // CXTO_SINGLELINE | PREVENT_LEFT_EXCEED | PREVENT_TOP_EXCEED
// A selection colour that is not set.
inline constexpr TColor kNoSelectionColor = 536870912;

// The output flags of an alignment pair.
uint32_t TextEditOutFlags(TAlignment horz, TcxEditVertAlignment vert);

class TcxCustomTextEditViewInfo : public TcxCustomEditViewInfo {
  QVD_CLASS(TcxCustomTextEditViewInfo, TcxCustomEditViewInfo)

 public:
  std::string Text;  // the display text
  uint32_t DrawTextFlags = kTextEditOutFlags;
  uint8_t EditingStyle = 0;
  bool IsSelected = false;        // the text is drawn as selected
  bool DrawTextAsFocused = false;
  bool HasInnerEdit = false;      // an inner control shows the text
  int SelStart = 0;
  int SelLength = 0;
  TColor SelTextColor = kNoSelectionColor;
  TColor SelBackgroundColor = kNoSelectionColor;
  bool TextLayoutPrepared = false;
  ui::core::TcxTextRows TextLayout;
  int TextLayoutRowCount = 0;
  TRect InnerEditRect;

  void InternalPaint(TcxCanvas* canvas) override;
  void Offset(int dx, int dy) override;
  void Assign(ui::core::TcxContainerViewInfo* source) override;
  // Over the text rectangle with text that does not fit it: the whole
  // display text; elsewhere the base's (a button's hint).
  std::string GetHintText(TPoint p) const override;
  // The same, with the hint rectangle (the text rectangle on the screen,
  // through the view info's window; as it is without a window). False when
  // the point gives no text hint.
  bool GetTextHint(TPoint p, std::string& text, TRect& screen_rect) const;

  // Lays the text out in the text rectangle with the canvas's font (once
  // until the text, rectangle or flags change: see TextLayoutPrepared).
  void PrepareTextLayout(TcxCanvas* canvas);
  // Whether the display text fits the text rectangle in the view info's
  // font (measured on the screen canvas).
  bool TextFits() const;

 protected:
  virtual void DrawText(TcxCanvas* canvas);
  void DrawFocusRect(TcxCanvas* canvas, const TRect& r, TColor color);

 private:
  std::u16string wide_text_;  // what the layout rows point into
};

class TcxCustomTextEditViewData : public TcxCustomEditViewData {
  QVD_CLASS(TcxCustomTextEditViewData, TcxCustomEditViewData)

 public:
  TcxCustomTextEditViewData(TcxCustomEditProperties* properties, TcxCustomEditStyle* style, bool inplace);

  // Filled by the editor (InitializeViewData) or the painting host.
  TypedVariant EditValue;          // the value to show
  bool HasEditValue = true;        // a preview without a value shows none
  bool InnerEditShowsText = false;  // the editor's focused look: an inner control shows the text
  bool DrawTextAsFocused = false;
  bool HasCustomHeight = false;    // an in-place editor with a height of its own
  int SelStart = 0;
  int SelLength = 0;
  bool ShowSelection = false;      // the selection is shown without an inner control
  TColor StyleSelTextColor = kNoSelectionColor;
  TColor StyleSelBackgroundColor = kNoSelectionColor;

  bool IsDisplayFormatDefined = false;  // set from the properties on preparation
  uint8_t EditingStyle = 0;

  void InitFromProperties() override;
  void Calculate(TcxCanvas* canvas, const TRect& bounds, TPoint p, platform::gui::TMouseButton button,
                 platform::gui::TShiftState shift, TcxCustomEditViewInfo* view_info, bool is_mouse_event) override;
  void PrepareDisplayText(TcxCustomEditViewInfo* view_info) override;
  TSize GetEditContentSize(TcxCanvas* canvas, const TypedVariant& value) override;

  // The text rectangle's offsets (left, top, right, bottom) from the
  // inner-control rectangle.
  virtual TRect GetTextOffsets() const;
  uint32_t GetDrawTextFlags() const { return TextEditOutFlags(HorzAlignment, VertAlignment); }
  // The selection colours into the view info (see the file comment).
  void PrepareSelection(TcxCustomTextEditViewInfo* view_info) const;
  // The size of an editor showing `value` (width < 0: no limit): the text
  // in the editor font ("Zg" for a line's height), the border and button
  // widths of `view_info` (laid out here when null), the text offsets and,
  // for centred text, one pixel more.
  TSize GetEditSize(TcxCanvas* canvas, int width, const TypedVariant& value,
                    TcxCustomEditViewInfo* view_info = nullptr) override;
};

}  // namespace ui::editors
