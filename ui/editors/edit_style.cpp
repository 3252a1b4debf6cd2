/*
 * Adds six editor-specific values to the container style and resolves each one from an assigned
 * source, the parent style or a fixed default. The values sit in one array indexed by their
 * distance from svButtonStyle, and the name, limit and default tables share that index. The rest
 * is helpers for editors: variant comparison, frame drawing, message sending and region joining.
 * The shared default controller exists only between StartEditStyleUnit and StopEditStyleUnit,
 * which are counted.
 */
#include "ui/editors/edit_style.h"

#include <memory>

#include "platform/classlib/filer.h"
#include "platform/unit_counter.h"
#include "ui/core/container.h"
#include "ui/editors/variant_routines.h"

namespace ui::editors {

namespace pg = platform::gui;
using ui::core::StyleValueBit;

namespace {

// The order must follow the enum from svButtonStyle to svGradientDirection; a value inserted there
// shifts the index into this and the two other tables.
const char* const kEditValueNames[6] = {"ButtonStyle", "ButtonTransparency", "PopupBorderStyle",
                                        "GradientButtons", "Gradient",           "GradientDirection"};
// The highest ordinal of each value's type.
constexpr uint8_t kEditValueMax[6] = {btsOffice11, ebtHideUnselected, epbsFlat, 1, 1, ui::core::dirDown};

TcxEditStyleController* default_edit_controller = nullptr;
platform::UnitCounter edit_style_unit_counter;
std::unique_ptr<ui::core::TcxRegisteredClasses> registered_edit_properties;

bool IsEditValue(TcxContainerStyleValue v) { return v >= svButtonStyle && v <= svGradientDirection; }

}  // namespace

// ---- TcxCustomEditStyle

uint8_t TcxCustomEditStyle::DefaultValue(TcxContainerStyleValue value) const {
  // Asks the parent for its resolved Value, not its default, so a value assigned on the parent
  // shows through.
  if (!IsNormal()) return static_cast<const TcxCustomEditStyle*>(ParentStyle())->Value(value);
  static constexpr uint8_t kDefaults[6] = {btsDefault, ebtNone, epbsDefault, 0, 0, ui::core::dirDown};
  // No range check here: a value outside the six would index past the table, so callers test with
  // IsEditValue first, as Value does.
  return kDefaults[value - svButtonStyle];
}

// An assigned source wins, then the parent for normal-only values, then the default. With no
// source, svGradient on a normal style ends at 0, while on another state's style it is whatever
// the parent resolves to.
uint8_t TcxCustomEditStyle::Value(TcxContainerStyleValue value) const {
  if (!IsEditValue(value)) return 0;
  const auto* source = dynamic_cast<const TcxCustomEditStyle*>(ValueSource(value));
  if (source != nullptr) return source->values_[value - svButtonStyle];
  if ((GetNormalOnlyValues() & StyleValueBit(value)) != 0 && !IsNormal())
    return static_cast<const TcxCustomEditStyle*>(ParentStyle())->Value(value);
  return DefaultValue(value);
}

void TcxCustomEditStyle::SetValue(TcxContainerStyleValue value, uint8_t v) {
  if (!IsEditValue(value)) return;
  // Normal-only values have no place of their own in the other states, so the write lands in the
  // parent and affects the states that read from it.
  if (!IsNormal() && (GetNormalOnlyValues() & StyleValueBit(value)) != 0) {
    return static_cast<TcxCustomEditStyle*>(ParentStyle())->SetValue(value, v);
  }
  uint8_t& slot = values_[value - svButtonStyle];
  // Must be worked out before the slot is overwritten, or the comparison would always hold. A
  // first assignment counts as a difference even if the slot already holds that number.
  const bool same = OwnAssigned(value) && slot == v;
  slot = v;
  AssignValue(value, same);
}

// Of the six values svButtonStyle is the one not added here.
TcxContainerStyleValues TcxCustomEditStyle::GetNormalOnlyValues() const {
  return TcxContainerStyle::GetNormalOnlyValues() | StyleValueBit(svButtonTransparency) |
         StyleValueBit(svPopupBorderStyle) | StyleValueBit(svGradientButtons) | StyleValueBit(svGradient) |
         StyleValueBit(svGradientDirection);
}

bool TcxCustomEditStyle::GetStyleValueName(TcxContainerStyleValue value, std::string& name) const {
  if (IsEditValue(value)) {
    name = kEditValueNames[value - svButtonStyle];
    return true;
  }
  return TcxContainerStyle::GetStyleValueName(value, name);
}

// Stand-alone styles and those of an in-place container do not fall back on the shared controller.
// The result is also null outside the unit's life.
ui::core::TcxStyleController* TcxCustomEditStyle::GetDefaultStyleController() const {
  if (IsStandAlone()) return nullptr;
  ui::core::TcxContainer* c = Container();
  if (c != nullptr && c->IsInplace()) return nullptr;
  return default_edit_controller;
}

bool TcxCustomEditStyle::IsValueAssigned(TcxContainerStyleValue value) const {
  // A stand-alone style counts only its own flag; for others a value supplied by any source counts
  // as assigned.
  if (IsEditValue(value)) return IsStandAlone() ? OwnAssigned(value) : ValueSource(value) != nullptr;
  return TcxContainerStyle::IsValueAssigned(value);
}

void TcxCustomEditStyle::Assign(TPersistent* source) {
  auto* src = dynamic_cast<TcxCustomEditStyle*>(source);
  if (src == nullptr) return TcxContainerStyle::Assign(source);
  BeginUpdate();
  // Copies the raw slots past SetValue, whether assigned or not, so nothing is forwarded to a
  // parent and Changed is called explicitly below.
  for (int i = 0; i < 6; ++i) values_[i] = src->values_[i];
  TcxContainerStyle::Assign(source);
  Changed();
  EndUpdate();
}

void TcxCustomEditStyle::DefineProperties(platform::classlib::TFiler* filer) {
  TcxContainerStyle::DefineProperties(filer);
  for (TcxContainerStyleValue v = svButtonStyle; v <= svGradientDirection; ++v) {
    if (v == svGradientButtons) continue;  // not published
    const int i = v - svButtonStyle;
    // The writer hands out the style's own slot, not the resolved Value; the reader goes through
    // SetValue, so a normal-only value read into another state's style ends up in its parent.
    filer->DefineInteger(
        kEditValueNames[i], [this, i] { return static_cast<int32_t>(values_[i]); },
        [this, v, i](int32_t x) {
          // Out-of-range numbers are dropped without an error and the present value stays. For the
          // gradient direction 0 is refused as well.
          if (x < 0 || x > kEditValueMax[i] || (v == svGradientDirection && x == 0)) return;
          SetValue(v, static_cast<uint8_t>(x));
        },
        IsValueStored(kEditValueNames[i], v));
  }
}

// ---- Unit routines

pg::TShiftState ShiftStateOfMouseButton(pg::TMouseButton button) {
  switch (button) {
    case pg::mbLeft: return pg::ssLeft;
    case pg::mbRight: return pg::ssRight;
    case pg::mbMiddle: return pg::ssMiddle;
  }
  return 0;
}

// Each dimension grows on its own: 10 x 30 with a minimum of 20 x 20 becomes 20 x 30.
void EnlargeSize(TSize& size, const TSize& minimum) {
  if (size.cx < minimum.cx) size.cx = minimum.cx;
  if (size.cy < minimum.cy) size.cy = minimum.cy;
}

bool VarTypesCompatible(const platform::classlib::TypedVariant& a, const platform::classlib::TypedVariant& b) {
  return (VariantIsNumeric(a) && VariantIsNumeric(b)) || a.VType() == b.VType();
}

bool EditValuesEqual(const platform::classlib::TypedVariant& a, const platform::classlib::TypedVariant& b) {
  return VarTypesCompatible(a, b) && VariantsSameValue(a, b);
}

// Stricter than EditValuesEqual: an integer and a double never match here, even when their numbers
// are equal.
bool EditValuesEqualSameType(const platform::classlib::TypedVariant& a, const platform::classlib::TypedVariant& b) {
  return a.VType() == b.VType() && VariantsSameValue(a, b);
}

// Shrinks r by one on every side, so repeated calls draw nested frames: (0, 0, 100, 20) comes back
// as (1, 1, 99, 19).
void DrawEditFrame3D(TcxCanvas* canvas, TRect& r, TColor top_left, TColor bottom_right) {
  canvas->FrameRect3D(r, top_left, bottom_right);
  r = pg::InflateRect(r, -1, -1);
}

void DrawEditFrame(TcxCanvas* canvas, TRect& r, TColor color) {
  canvas->FrameRect(r, color);
  r = pg::InflateRect(r, -1, -1);
}

TcxEditStyleController* GetDefaultEditStyleController() { return default_edit_controller; }

// In place only the style matters and the buttons are ignored; otherwise the style is ignored, and
// first_kind is read only when there is at least one button.
ui::core::TcxLookAndFeelKind GetEditLookAndFeelKind(bool inplace, TcxContainerStyle* style, int button_count,
                                                    TcxEditButtonKind first_kind) {
  if (inplace) return style != nullptr ? style->LookAndFeel()->Kind() : ui::core::lfStandard;
  if (button_count == 0 || first_kind == bkEllipsis || first_kind == bkDown) return ui::core::lfStandard;
  return ui::core::lfFlat;
}

// The search starts with the control itself, then climbs the parents.
pg::TWinControl* FindOwnerComponent(pg::TWinControl* control) {
  for (pg::TWinControl* c = control; c != nullptr; c = c->Parent()) {
    if (c->Owner() != nullptr) return c;
  }
  return nullptr;
}

// Made on first use, independent of the unit counter. The final stop frees it, so a pointer kept
// beyond that dangles.
ui::core::TcxRegisteredClasses* GetRegisteredEditProperties() {
  if (!registered_edit_properties) {
    registered_edit_properties = std::make_unique<ui::core::TcxRegisteredClasses>();
    registered_edit_properties->SetSorted(true);
  }
  return registered_edit_properties.get();
}

bool IsRegionEmpty(const ui::core::TcxRegion* region) {
  return region == nullptr || pg::IsRectEmpty(region->Handle().Box());
}

intptr_t SendKeyDown(pg::TWinControl* control, uint16_t key) {
  return control != nullptr ? control->Perform(pg::WM_KEYDOWN, key, 0) : 0;
}

intptr_t SendChar(pg::TWinControl* control, char c) {
  // The cast keeps a character above 127 positive; where char is signed, it would otherwise be
  // sign-extended in the message parameter.
  return control != nullptr ? control->Perform(pg::WM_CHAR, static_cast<uint8_t>(c), 0) : 0;
}

intptr_t SendMouseMessage(pg::TWinControl* control, uint32_t msg, pg::TShiftState shift, TPoint p) {
  if (control == nullptr) return 0;
  return control->Perform(msg, ui::core::ShiftStateToKeys(shift), pg::MakeLParam(p.X, p.Y));
}

void AddRegion(ui::core::TcxRegion* dest, const ui::core::TcxRegion* src) {
  if (dest == nullptr || src == nullptr) return;
  // Combine is given a copy, so the caller's const source region stays out of its reach.
  ui::core::TcxRegion copy(src->Handle());
  dest->Combine(&copy, ui::core::TcxRegionOperation::roAdd, false);
}

void StartEditStyleUnit() {
  if (edit_style_unit_counter.Start()) default_edit_controller = new TcxEditStyleController(nullptr);
}

void StopEditStyleUnit() {
  if (!edit_style_unit_counter.Stop()) return;
  // Cleared first: the styles it tells of its end look for their default
  // controller again and must find none.
  TcxEditStyleController* c = default_edit_controller;
  default_edit_controller = nullptr;
  delete c;
  registered_edit_properties.reset();
}

}  // namespace ui::editors
