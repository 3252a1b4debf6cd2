// Edit styles: the container style of an editor's visual state with six
// values only editors have (values 10 to 15 of the assigned-values set):
//
//   10 "ButtonStyle"        TcxEditButtonStyle         each state its own
//   11 "ButtonTransparency" TcxEditButtonTransparency  normal style only
//   12 "PopupBorderStyle"   TcxEditPopupBorderStyle    normal style only
//   13 "GradientButtons"    Boolean (not published)    normal style only
//   14 "Gradient"           Boolean                    normal style only
//   15 "GradientDirection"  TcxEditGradientDirection   normal style only
//
// Reading: the style's own value when assigned, else the same value of the
// controller's style of the same state up the chain (a stand-alone style
// asks none), else the default: the constant for the normal style
// (btsDefault, ebtNone, epbsDefault, False, False, dirDown), the normal
// style's value for the others. Writing a normal-only value on another
// state writes the normal style; writing the value already assigned does
// nothing.
//
// The default controller of an edit style is the process-wide default
// edit style controller (made and freed by the editors' units), none for a
// stand-alone style or a style of an in-place editor. The styles are made
// while the container's base is being constructed, when IsInplace answers
// the base's answer: an in-place editor passes its mode to the container's
// constructor (or, overriding IsInplace instead, selects its default once
// constructed: Style()->SetStyleController(nullptr)).
//
// GUI thread only.
#pragma once

#include <cstdint>
#include <string>

#include "platform/classlib/typed_variant.h"
#include "platform/gui/win_control.h"
#include "ui/core/canvas.h"
#include "ui/core/container_style.h"
#include "ui/core/control.h"
#include "ui/core/look_and_feel.h"
#include "ui/core/registered_classes.h"
#include "ui/editors/edit_paint_utils.h"

namespace ui::editors {

using ui::core::TcxContainerStyle;
using ui::core::TcxContainerStyleValue;
using ui::core::TcxContainerStyleValues;

enum TcxEditBorderStyle : uint8_t { ebsNone, ebsSingle, ebsThick, ebsFlat, ebs3D, ebsUltraFlat, ebsOffice11 };
enum TcxEditButtonStyle : uint8_t { btsDefault, bts3D, btsFlat, btsSimple, btsHotFlat, btsUltraFlat, btsOffice11 };
enum TcxEditButtonTransparency : uint8_t { ebtNone, ebtInactive, ebtAlways, ebtHideInactive, ebtHideUnselected };
enum TcxEditPopupBorderStyle : uint8_t { epbsDefault, epbsSingle, epbsFrame3D, epbsFlat };
// Values 1 to 4 of the library's direction (0 is no direction).
using TcxEditGradientDirection = ui::core::TcxDirection;

enum : TcxContainerStyleValue {
  svButtonStyle = 10,
  svButtonTransparency = 11,
  svPopupBorderStyle = 12,
  svGradientButtons = 13,
  svGradient = 14,
  svGradientDirection = 15,
};
inline constexpr int cxEditStyleValueCount = 16;

class TcxCustomEditStyle : public TcxContainerStyle {
  QVD_CLASS(TcxCustomEditStyle, TcxContainerStyle)

 public:
  TcxCustomEditStyle(TPersistent* owner, bool stand_alone, TcxContainerStyle* parent, int state)
      : TcxContainerStyle(owner, stand_alone, parent, state) {}

  TcxEditButtonStyle ButtonStyle() const { return static_cast<TcxEditButtonStyle>(Value(svButtonStyle)); }
  void SetButtonStyle(TcxEditButtonStyle v) { SetValue(svButtonStyle, v); }
  TcxEditButtonTransparency ButtonTransparency() const {
    return static_cast<TcxEditButtonTransparency>(Value(svButtonTransparency));
  }
  void SetButtonTransparency(TcxEditButtonTransparency v) { SetValue(svButtonTransparency, v); }
  TcxEditPopupBorderStyle PopupBorderStyle() const {
    return static_cast<TcxEditPopupBorderStyle>(Value(svPopupBorderStyle));
  }
  void SetPopupBorderStyle(TcxEditPopupBorderStyle v) { SetValue(svPopupBorderStyle, v); }
  bool GradientButtons() const { return Value(svGradientButtons) != 0; }
  void SetGradientButtons(bool v) { SetValue(svGradientButtons, v ? 1 : 0); }
  bool Gradient() const { return Value(svGradient) != 0; }
  void SetGradient(bool v) { SetValue(svGradient, v ? 1 : 0); }
  TcxEditGradientDirection GradientDirection() const {
    return static_cast<TcxEditGradientDirection>(Value(svGradientDirection));
  }
  void SetGradientDirection(TcxEditGradientDirection v) { SetValue(svGradientDirection, v); }

  // The value of an edit value (10 to 15) by the rules above.
  uint8_t Value(TcxContainerStyleValue value) const;
  // The default of an edit value for this style.
  virtual uint8_t DefaultValue(TcxContainerStyleValue value) const;

  void Assign(TPersistent* source) override;
  void DefineProperties(platform::classlib::TFiler* filer) override;
  TcxContainerStyleValues GetNormalOnlyValues() const override;
  int GetStyleValueCount() const override { return cxEditStyleValueCount; }
  bool GetStyleValueName(TcxContainerStyleValue value, std::string& name) const override;
  ui::core::TcxStyleController* GetDefaultStyleController() const override;
  bool IsValueAssigned(TcxContainerStyleValue value) const override;

 private:
  void SetValue(TcxContainerStyleValue value, uint8_t v);
  uint8_t values_[6] = {btsDefault, ebtNone, epbsDefault, 0, 0, ui::core::dirDown};
};

class TcxEditStyle : public TcxCustomEditStyle {
  QVD_CLASS(TcxEditStyle, TcxCustomEditStyle)

 public:
  using TcxCustomEditStyle::TcxCustomEditStyle;
  static TcxContainerStyle* Create(TPersistent* owner, bool stand_alone, TcxContainerStyle* parent = nullptr,
                                   int state = ui::core::csiNormal) {
    return ui::core::CreateContainerStyle<TcxEditStyle>(owner, stand_alone, parent, state);
  }
};

class TcxEditStyleController : public ui::core::TcxStyleController {
  QVD_CLASS(TcxEditStyleController, ui::core::TcxStyleController)

 public:
  explicit TcxEditStyleController(TComponent* owner) : TcxStyleController(owner, &TcxEditStyle::Create) {}
  TcxEditStyle* Style() const { return Edit(ui::core::csiNormal); }
  TcxEditStyle* StyleDisabled() const { return Edit(ui::core::csiDisabled); }
  TcxEditStyle* StyleFocused() const { return Edit(ui::core::csiFocused); }
  TcxEditStyle* StyleHot() const { return Edit(ui::core::csiHot); }

 private:
  TcxEditStyle* Edit(int state) const { return static_cast<TcxEditStyle*>(Styles()->GetStyleByState(state)); }
};

// Unit routines.
platform::gui::TShiftState ShiftStateOfMouseButton(platform::gui::TMouseButton button);
void EnlargeSize(TSize& size, const TSize& minimum);
bool VarTypesCompatible(const platform::classlib::TypedVariant& a, const platform::classlib::TypedVariant& b);
bool EditValuesEqual(const platform::classlib::TypedVariant& a, const platform::classlib::TypedVariant& b);
bool EditValuesEqualSameType(const platform::classlib::TypedVariant& a, const platform::classlib::TypedVariant& b);
// A frame (top and left in `top_left`), then r shrinks by one.
void DrawEditFrame3D(TcxCanvas* canvas, TRect& r, TColor top_left, TColor bottom_right);
void DrawEditFrame(TcxCanvas* canvas, TRect& r, TColor color);
// The process-wide default edit style controller (null outside the unit).
TcxEditStyleController* GetDefaultEditStyleController();
// In place: the style's look-and-feel kind; otherwise standard without
// buttons or with a drop-down or ellipsis first button, flat with a glyph
// or text one.
ui::core::TcxLookAndFeelKind GetEditLookAndFeelKind(bool inplace, TcxContainerStyle* style, int button_count,
                                                    TcxEditButtonKind first_kind);
// The first control from `control` up its parents that has an owner
// component (null for none).
platform::gui::TWinControl* FindOwnerComponent(platform::gui::TWinControl* control);
// The registry of editor properties classes, sorted, made on first use.
ui::core::TcxRegisteredClasses* GetRegisteredEditProperties();
inline bool IsSpaceChar(char c) {
  return c == ' ' || c == '\0' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}
bool IsRegionEmpty(const ui::core::TcxRegion* region);
intptr_t SendKeyDown(platform::gui::TWinControl* control, uint16_t key);
intptr_t SendChar(platform::gui::TWinControl* control, char c);
intptr_t SendMouseMessage(platform::gui::TWinControl* control, uint32_t msg, platform::gui::TShiftState shift,
                          TPoint p);
// dest := dest united with src.
void AddRegion(ui::core::TcxRegion* dest, const ui::core::TcxRegion* src);

void StartEditStyleUnit();
void StopEditStyleUnit();

}  // namespace ui::editors
