/*
 * Resolves colours, borders, font and similar values for a control that has several visual states.
 * A set holds one normal style and a child style for each other state; the normal one carries the
 * font, the look and feel and the link to a controller for the whole set. A getter typically asks
 * ValueSource for the nearest style that has the value assigned, along the chain of controllers,
 * and otherwise computes a default, which for a child often comes from its parent. Setters mark
 * the value assigned and end in Changed, which reports through OnChanged once no update is open. A
 * controller passes its own changes on to the styles that listen to it, so one edit can travel
 * down several controllers.
 */
#include "ui/core/container_style.h"

#include <algorithm>

#include "platform/classlib/filer.h"
#include "ui/core/container.h"

namespace ui::core {

namespace pg = platform::gui;

namespace {

// Controller chains are short; the bound only guards against a chain that
// a bug could have closed into a ring.
constexpr int kMaxChain = 64;

// Indexed by the style value, so the order here must follow that enumeration. DefineProperties
// hands the same names to the container when it asks whether a value is stored.
const char* const kValueNames[cxContainerStyleValueCount] = {
    "BorderColor", "BorderStyle", "Color",     "Edges",     "Font",
    "HotTrack",    "Shadow",      "TextColor", "TextStyle", "TransparentBorder"};

// The border style another state shows for the normal style's border
// style: row = the state when HotTrack is on or the state is disabled, else 0.
constexpr TcxContainerBorderStyle kBorderStyleByState[4][7] = {
    {cbsNone, cbsSingle, cbsThick, cbsFlat, cbs3D, cbsUltraFlat, cbsOffice11},
    {cbsFlat, cbsThick, cbsThick, cbs3D, cbs3D, cbsUltraFlat, cbsOffice11},
    {cbsNone, cbsSingle, cbsThick, cbsFlat, cbs3D, cbsUltraFlat, cbsOffice11},
    {cbsFlat, cbsThick, cbsThick, cbs3D, cbs3D, cbsUltraFlat, cbsOffice11},
};

// Shared by all styles that have no controller of their own; made on first request and owned here
// until FreeDefaultStyleController.
TcxStyleController* default_controller = nullptr;
// Set while the default controller is being built or deleted. A style that asks for the default in
// that time gets null instead of starting another one.
bool creating_default_controller = false;

}  // namespace

// May answer null, namely while the default controller is under construction or being freed, so
// callers have to check the result.
TcxStyleController* GetDefaultStyleController() {
  if (default_controller == nullptr && !creating_default_controller) {
    creating_default_controller = true;
    default_controller = new TcxStyleController(nullptr);
    creating_default_controller = false;
  }
  return default_controller;
}

void FreeDefaultStyleController() {
  TcxStyleController* c = default_controller;
  if (c == nullptr) return;
  // Its listeners fall back to "the default" while it goes: there is none
  // then, and none may be made.
  default_controller = nullptr;
  creating_default_controller = true;
  // The destructor makes each listener call SetStyleController(nullptr), which asks for the
  // default again; with the pointer cleared and the flag set it gets null and ends up without a
  // controller. Once the flag is cleared, a later request makes a new default.
  delete c;
  creating_default_controller = false;
}

// ---- TcxContainerStyle

TcxContainerStyle* TcxContainerStyle::Create(TPersistent* owner, bool stand_alone, TcxContainerStyle* parent,
                                             int state) {
  return CreateContainerStyle<TcxContainerStyle>(owner, stand_alone, parent, state);
}

// A style without a parent is taken as the normal one whatever state was passed. It owns the look
// and feel and, unless stand-alone, the font whose change event leads to FontChanged. Child styles
// have neither and reach them through Normal(); a stand-alone style gets its font pointer from
// outside.
TcxContainerStyle::TcxContainerStyle(TPersistent* owner, bool stand_alone, TcxContainerStyle* parent, int state)
    : TcxInterfacedPersistent(owner),
      stand_alone_(stand_alone),
      owner_(owner),
      parent_(parent),
      state_(parent == nullptr ? csiNormal : state) {
  visible_font_ = std::make_unique<TFont>();
  if (parent_ == nullptr) {
    look_and_feel_ = std::make_unique<TcxLookAndFeel>(this);
    look_and_feel_->OnChanged = [this](TcxLookAndFeel*, TcxLookAndFeelValues) { Changed(); };
    if (!stand_alone_) {
      own_font_ = std::make_unique<TFont>();
      font_ = own_font_.get();
      own_font_->OnChange = [this](TObject*) { FontChanged(); };
    }
  }
  // A stand-alone style has no controller to ask, so these values count as its own from the start;
  // BorderStyle, for one, then answers the field instead of the computed default.
  if (stand_alone_) {
    assigned_ = StyleValueBit(svBorderStyle) | StyleValueBit(svFont) | StyleValueBit(svTextColor) |
                StyleValueBit(svTextStyle);
  }
}

void TcxContainerStyle::Initialize() {
  if (parent_ != nullptr || stand_alone_) return;
  TcxStyleController* c = this->GetDefaultStyleController();
  // The default controller's own normal style must not listen to itself, or each change would come
  // back to it.
  if (c != nullptr && c != owner_) {
    controller_ = c;
    c->AddListener(this);
  }
}

// The flag comes first because leaving the controller resets the master of the look and feel, and
// a change reported from there must not reach OnChanged. RemoveListener still uses the look and
// feel, so it has to run here, before the members are destroyed.
TcxContainerStyle::~TcxContainerStyle() {
  destroying_ = true;
  if (parent_ == nullptr && controller_ != nullptr) controller_->RemoveListener(this);
  if (own_font_) own_font_->OnChange = nullptr;
  if (look_and_feel_) look_and_feel_->OnChanged = nullptr;
}

// Null when the owner is not a container, as for the styles of a controller; callers use that to
// tell the two cases apart.
TcxContainer* TcxContainerStyle::Container() const { return dynamic_cast<TcxContainer*>(owner_); }

TcxStyleController* TcxContainerStyle::ActiveStyleController() const {
  if (stand_alone_) return nullptr;
  return Normal()->controller_;
}

TcxContainerStyle* TcxContainerStyle::ControllerStyle(TcxStyleController* controller) const {
  return controller != nullptr ? controller->Styles()->GetStyleByState(state_) : nullptr;
}

// Finds the style that supplies a value, or null when the default applies. The walk keeps to one
// state: a hot style without a border colour asks the hot style of its controller, then the hot
// style of that controller's controller, and so on. It never turns to the normal style midway;
// that step belongs to the Default methods.
const TcxContainerStyle* TcxContainerStyle::ValueSource(TcxContainerStyleValue value) const {
  const TcxContainerStyleValues bit = StyleValueBit(value);
  // Values kept for the whole set are looked up from the normal style, and from then on the walk
  // uses the normal state in each controller too.
  const TcxContainerStyle* s = (GetNormalOnlyValues() & bit) != 0 ? Normal() : this;
  for (int depth = 0; s != nullptr && depth < kMaxChain; ++depth) {
    if ((s->assigned_ & bit) != 0) return s;
    if (s->stand_alone_) return nullptr;
    TcxStyleController* c = s->ActiveStyleController();
    if (c == nullptr) return nullptr;
    const TcxContainerStyle* next = c->Styles()->GetStyleByState(s->state_);
    if (next == s) return nullptr;
    s = next;
  }
  return nullptr;
}

TcxContainerStyleValues TcxContainerStyle::AssignedValues() const {
  // All bits below the count are set: a count of 10 gives 1023. Assign relies on this to keep
  // every value copied from a stand-alone source.
  if (stand_alone_) return (1u << GetStyleValueCount()) - 1;
  return assigned_;
}

void TcxContainerStyle::SetAssignedValues(TcxContainerStyleValues value) {
  if (stand_alone_) return;
  assigned_ = value;
  // Dropping the font bit has to bring the inherited font back, since the font is a copy and is
  // not looked up on each read. With the bit still set, UpdateFont leaves the font alone.
  Normal()->UpdateFont();
  Changed();
}

// Callers store the field first and pass same as true just when the value was already assigned
// here and equal. Setting a value that merely equals the inherited one still marks it, so it no
// longer follows the controller.
void TcxContainerStyle::AssignValue(TcxContainerStyleValue value, bool same) {
  if (same) return;
  assigned_ |= StyleValueBit(value);
  Changed();
}

TColor TcxContainerStyle::BorderColor() const {
  if (stand_alone_) return pg::clDefault;
  const TcxContainerStyle* s = ValueSource(svBorderColor);
  return s != nullptr ? s->border_color_ : DefaultBorderColor();
}

void TcxContainerStyle::SetBorderColor(TColor value) {
  const bool same = OwnAssigned(svBorderColor) && border_color_ == value;
  border_color_ = value;
  AssignValue(svBorderColor, same);
}

TcxContainerBorderStyle TcxContainerStyle::BorderStyle() const {
  if (stand_alone_) return OwnAssigned(svBorderStyle) ? border_style_ : DefaultBorderStyle();
  const TcxContainerStyle* s = ValueSource(svBorderStyle);
  return s != nullptr ? s->border_style_ : DefaultBorderStyle();
}

void TcxContainerStyle::SetBorderStyle(TcxContainerBorderStyle value) {
  const bool same = OwnAssigned(svBorderStyle) && border_style_ == value;
  border_style_ = value;
  AssignValue(svBorderStyle, same);
}

void TcxContainerStyle::SetColor(TColor value) {
  const bool same = OwnAssigned(svColor) && color_ == value;
  color_ = value;
  AssignValue(svColor, same);
}

TcxBorders TcxContainerStyle::Edges() const {
  if (stand_alone_) return 0;
  const TcxContainerStyle* s = ValueSource(svEdges);
  return s != nullptr ? s->edges_ : Normal()->DefaultEdges();
}

void TcxContainerStyle::SetEdges(TcxBorders value) {
  // Kept on the normal style, because Edges reads it from there; a copy stored on a child would
  // never be seen. The other setters that forward to the parent do so for the same reason.
  if (parent_ != nullptr) return parent_->SetEdges(value);
  const bool same = OwnAssigned(svEdges) && edges_ == value;
  edges_ = value;
  AssignValue(svEdges, same);
}

TFont* TcxContainerStyle::Font() const { return Normal()->font_; }

void TcxContainerStyle::SetFont(TFont* value) {
  if (stand_alone_) {
    // Keeps the pointer without copying, so the caller's font must outlive its use here.
    font_ = value;
    return;
  }
  if (parent_ != nullptr) return parent_->SetFont(value);
  if (value != nullptr) own_font_->Assign(value);  // its change marks the font assigned
}

bool TcxContainerStyle::HotTrack() const {
  if (stand_alone_) return OwnAssigned(svHotTrack) ? hot_track_ : DefaultHotTrack();
  const TcxContainerStyle* s = ValueSource(svHotTrack);
  return s != nullptr ? s->hot_track_ : Normal()->DefaultHotTrack();
}

void TcxContainerStyle::SetHotTrack(bool value) {
  if (parent_ != nullptr) return parent_->SetHotTrack(value);
  const bool same = OwnAssigned(svHotTrack) && hot_track_ == value;
  hot_track_ = value;
  AssignValue(svHotTrack, same);
}

bool TcxContainerStyle::Shadow() const {
  if (stand_alone_) return false;
  const TcxContainerStyle* s = ValueSource(svShadow);
  return s != nullptr ? s->shadow_ : Normal()->DefaultShadow();
}

void TcxContainerStyle::SetShadow(bool value) {
  if (parent_ != nullptr) return parent_->SetShadow(value);
  const bool same = OwnAssigned(svShadow) && shadow_ == value;
  shadow_ = value;
  AssignValue(svShadow, same);
}

void TcxContainerStyle::SetTextColor(TColor value) {
  const bool same = OwnAssigned(svTextColor) && GetTextColor() == value;
  text_color_ = value;
  AssignValue(svTextColor, same);
}

void TcxContainerStyle::SetTextStyle(platform::gui::TFontStyles value) {
  const bool same = OwnAssigned(svTextStyle) && GetTextStyle() == value;
  text_style_ = value;
  AssignValue(svTextStyle, same);
}

bool TcxContainerStyle::TransparentBorder() const {
  if (stand_alone_) return true;
  const TcxContainerStyle* s = ValueSource(svTransparentBorder);
  return s != nullptr ? s->transparent_border_ : Normal()->DefaultTransparentBorder();
}

void TcxContainerStyle::SetTransparentBorder(bool value) {
  if (parent_ != nullptr) return parent_->SetTransparentBorder(value);
  const bool same = OwnAssigned(svTransparentBorder) && transparent_border_ == value;
  transparent_border_ = value;
  AssignValue(svTransparentBorder, same);
}

TcxLookAndFeel* TcxContainerStyle::LookAndFeel() const { return Normal()->look_and_feel_.get(); }

// Copies the settings into the set's own look and feel; the caller keeps ownership of the
// argument.
void TcxContainerStyle::SetLookAndFeel(TcxLookAndFeel* value) {
  if (value != nullptr && LookAndFeel() != nullptr) LookAndFeel()->Assign(value);
}

TcxStyleController* TcxContainerStyle::StyleController() const {
  if (parent_ != nullptr) return parent_->StyleController();
  // The default controller is reported as null, and SetStyleController turns null back into the
  // default. Code that copies a controller from one style to another therefore keeps "uses the
  // default" intact.
  return controller_ == this->GetDefaultStyleController() ? nullptr : controller_;
}

// Just a style owned by a controller can close a ring, so others answer false at once. Example: A
// already uses B, and B is now to use A. The walk starts at A, moves on to its controller B, finds
// the owner and answers true.
bool TcxContainerStyle::WouldLoop(TcxStyleController* controller) const {
  const auto* own = dynamic_cast<const TcxStyleController*>(owner_);
  if (own == nullptr) return false;
  const TcxStyleController* c = controller;
  for (int depth = 0; c != nullptr && depth < kMaxChain; ++depth) {
    if (c == own) return true;
    c = c->Style()->controller_;
  }
  return c != nullptr;  // a chain too long to follow is refused as well
}

void TcxContainerStyle::SetStyleController(TcxStyleController* value) {
  if (parent_ != nullptr) return parent_->SetStyleController(value);
  if (stand_alone_) return;
  if (value == nullptr) {
    value = this->GetDefaultStyleController();
    // The default controller cannot use itself, so for its own style null stays null.
    if (value == owner_) value = nullptr;
  }
  if (value == controller_) return;
  // A controller that would close a ring is refused silently and the old one stays in place.
  if (value != nullptr && WouldLoop(value)) return;
  // The old controller has to be left before the new one is joined: RemoveListener clears the
  // master look and feel, and would otherwise undo what AddListener has just set.
  if (controller_ != nullptr) controller_->RemoveListener(this);
  controller_ = value;
  if (value != nullptr) value->AddListener(this);
  ControllerChangedNotification(value);
}

// Composes the font to draw with: name and size from the set's font, then colour and style
// resolved for this state. The result belongs to the style and is overwritten by the next call, so
// callers should not keep it across changes.
TFont* TcxContainerStyle::GetVisibleFont() {
  if (TFont* f = Font()) visible_font_->Assign(f);
  visible_font_->SetColor(GetTextColor());
  visible_font_->SetStyle(GetTextStyle());
  return visible_font_.get();
}

// Closes one BeginUpdate. Nested updates report at the outermost end, and then once, however many
// values changed; nothing is reported if none did.
void TcxContainerStyle::EndUpdate() {
  if (update_count_ > 0) --update_count_;
  DoChanged();
}

void TcxContainerStyle::DoChanged() {
  if (!modified_ || update_count_ != 0) return;
  // Cleared before the call, so that a change made inside the handler sets it anew and is reported
  // as well.
  modified_ = false;
  if (!destroying_ && !stand_alone_ && OnChanged) OnChanged(this);
}

void TcxContainerStyle::Changed() {
  modified_ = true;
  DoChanged();
}

// Listeners look up most values on demand, but the font is a copy and has to be fetched again
// before the change is reported.
void TcxContainerStyle::ControllerChangedNotification(TcxStyleController*) {
  Normal()->UpdateFont();
  Changed();
}

// Passing null moves the set to the default controller, or to none while the default itself is
// being freed.
void TcxContainerStyle::ControllerFreeNotification(TcxStyleController* controller) {
  if (controller != nullptr && controller == ActiveStyleController()) Normal()->SetStyleController(nullptr);
}

// Refreshes the inherited copy of the font. It takes the first font assigned along the controller
// chain; without one, a container with ParentFont keeps the font it has and any other owner gets a
// default font.
void TcxContainerStyle::UpdateFont() {
  if (parent_ != nullptr || stand_alone_ || OwnAssigned(svFont) || own_font_ == nullptr) return;
  // While the lock is held FontChanged does not mark the font assigned. Without it the inherited
  // font would count as the style's own and stop following the controller.
  ++font_lock_;
  TcxStyleController* c = ActiveStyleController();
  const TcxContainerStyle* src = c != nullptr ? c->Style()->ValueSource(svFont) : nullptr;
  if (src != nullptr && src->font_ != nullptr) {
    own_font_->Assign(src->font_);
  } else {
    TcxContainer* container = Container();
    if (container == nullptr || !container->ParentFont()) {
      TFont defaults;
      own_font_->Assign(&defaults);
    }
  }
  --font_lock_;
}

TColor TcxContainerStyle::DefaultBorderColor() const {
  if (state_ == csiDisabled) return pg::clBtnShadow;
  if (parent_ == nullptr) return pg::clWindowFrame;
  return parent_->BorderColor();
}

// The normal style takes its border from the kind of look and feel; other states map the normal
// border through the table. With a normal border of cbsSingle, rows 1 and 3 give cbsThick, while
// rows 0 and 2 keep cbsSingle.
TcxContainerBorderStyle TcxContainerStyle::DefaultBorderStyle() const {
  if (parent_ == nullptr) {
    switch (LookAndFeel() != nullptr ? LookAndFeel()->Kind() : lfUltraFlat) {
      case lfFlat: return cbsFlat;
      case lfStandard: return cbs3D;
      case lfUltraFlat: return cbsUltraFlat;
      case lfOffice11: return cbsOffice11;
    }
    return cbs3D;
  }
  // Without HotTrack the states other than disabled use row 0, so focus alone does not change the
  // border.
  const int row = (parent_->HotTrack() || state_ == csiDisabled) ? state_ : 0;
  // Caps the column at the last one in the table, so a larger border style cannot index past the
  // row.
  const int column = std::min<int>(parent_->BorderStyle(), cbsOffice11);
  return kBorderStyleByState[row][column];
}

TColor TcxContainerStyle::DefaultColor() const {
  TcxContainer* c = Container();
  // A style without a container, such as one of a controller, counts as button-faced and so
  // defaults to clBtnFace instead of clWindow.
  const bool button_face = c == nullptr || c->UsesButtonFaceColor();
  if (parent_ == nullptr) return button_face ? pg::clBtnFace : pg::clWindow;
  if (state_ == csiDisabled && !button_face) return pg::clBtnFace;
  return parent_->GetColor();
}

TColor TcxContainerStyle::DefaultTextColor() const {
  if (state_ == csiDisabled) return pg::clBtnShadow;
  if (parent_ != nullptr) return parent_->TextColor();
  return font_ != nullptr ? font_->Color() : pg::clWindowText;
}

platform::gui::TFontStyles TcxContainerStyle::DefaultTextStyle() const {
  if (parent_ != nullptr) return parent_->TextStyle();
  return font_ != nullptr ? font_->Style() : 0;
}

void TcxContainerStyle::FontChanged() {
  // A change from outside UpdateFont is an explicit choice and pins the font to this style.
  // Changes made under the lock are still reported.
  if (font_lock_ == 0) assigned_ |= StyleValueBit(svFont);
  Changed();
}

TColor TcxContainerStyle::GetColor() const {
  if (stand_alone_) return color_;
  TcxContainer* c = Container();
  // For the normal style ParentColor wins over an assigned colour. With red assigned and
  // ParentColor on, this answers the parent's colour, while GetColorEx answers red.
  if (parent_ == nullptr && c != nullptr && c->ParentColor() && c->Parent() != nullptr) return c->Parent()->Color();
  const TcxContainerStyle* s = ValueSource(svColor);
  return s != nullptr ? s->color_ : DefaultColor();
}

TcxStyleController* TcxContainerStyle::GetDefaultStyleController() const {
  return ui::core::GetDefaultStyleController();
}

// Unlike GetColor, an assigned colour, here or along the controllers, comes before ParentColor,
// and an in-place container ignores its parent's colour.
TColor TcxContainerStyle::GetColorEx() const {
  if (stand_alone_) return color_;
  if (const TcxContainerStyle* s = ValueSource(svColor)) return s->color_;
  TcxContainer* c = Container();
  if (parent_ == nullptr && c != nullptr && !c->IsInplace() && c->ParentColor() && c->Parent() != nullptr)
    return c->Parent()->Color();
  return DefaultColor();
}

TColor TcxContainerStyle::GetTextColor() const {
  if (stand_alone_) return text_color_;
  const TcxContainerStyle* s = ValueSource(svTextColor);
  return s != nullptr ? s->text_color_ : DefaultTextColor();
}

platform::gui::TFontStyles TcxContainerStyle::GetTextStyle() const {
  if (stand_alone_) return font_ != nullptr ? font_->Style() : 0;
  const TcxContainerStyle* s = ValueSource(svTextStyle);
  return s != nullptr ? s->text_style_ : DefaultTextStyle();
}

TcxContainerStyleValues TcxContainerStyle::GetNormalOnlyValues() const {
  return StyleValueBit(svEdges) | StyleValueBit(svFont) | StyleValueBit(svHotTrack) | StyleValueBit(svShadow) |
         StyleValueBit(svTransparentBorder);
}

// Answers false and leaves name untouched when the value is out of range.
bool TcxContainerStyle::GetStyleValueName(TcxContainerStyleValue value, std::string& name) const {
  if (value < 0 || value >= cxContainerStyleValueCount) return false;
  name = kValueNames[value];
  return true;
}

bool TcxContainerStyle::HasBorder() const { return parent_ == nullptr ? true : parent_->HasBorder(); }

// Counts values assigned by a controller along the chain too; OwnAssigned asks about this style
// alone.
bool TcxContainerStyle::IsValueAssigned(TcxContainerStyleValue value) const {
  if (value < 0 || value > svTextStyle) return false;
  if (stand_alone_) return true;
  return ValueSource(value) != nullptr;
}

void TcxContainerStyle::RestoreDefaults() {
  // Keeps the steps below to a single report at EndUpdate.
  BeginUpdate();
  assigned_ = 0;
  if (parent_ == nullptr && look_and_feel_) look_and_feel_->SetAssignedValues(0);
  if (TcxContainer* c = Container()) {
    c->SetParentColor(false);
    c->SetParentFont(true);
    TcxStyleController* controller = ActiveStyleController();
    const bool controller_color = controller != nullptr && controller->Style()->IsValueAssigned(svColor);
    // ParentColor comes back on for a button-faced container, unless the controller chain supplies
    // a colour, which ParentColor would hide in GetColor.
    if (c->UsesButtonFaceColor() && !controller_color) c->SetParentColor(true);
  } else if (!stand_alone_) {
    Normal()->UpdateFont();
  }
  Changed();
  EndUpdate();
}

void TcxContainerStyle::Assign(TPersistent* source) {
  auto* src = dynamic_cast<TcxContainerStyle*>(source);
  if (src == nullptr) return TcxInterfacedPersistent::Assign(source);
  BeginUpdate();
  if (parent_ == nullptr) {
    SetStyleController(src->StyleController());
    if (look_and_feel_ && src->LookAndFeel() != nullptr) look_and_feel_->Assign(src->LookAndFeel());
  }
  // Copies the resolved values, including those the source itself inherits. Each setter marks its
  // value assigned; SetAssignedValues corrects the marks at the end.
  SetBorderColor(src->BorderColor());
  SetBorderStyle(src->BorderStyle());
  SetEdges(src->Edges());
  SetHotTrack(src->HotTrack());
  SetShadow(src->Shadow());
  SetTransparentBorder(src->TransparentBorder());
  SetColor(src->GetColor());
  if (stand_alone_) {
    // Shares the source's font without copying it, so that font must stay alive as long as this
    // style uses it.
    font_ = src->Font();
    text_color_ = src->GetTextColor();
  } else {
    if (src->Font() != nullptr) {
      SetFont(src->Font());
      // A stand-alone source keeps its text colour apart from the font, so the copied font is
      // given that colour too.
      if (src->IsStandAlone()) Font()->SetColor(src->GetTextColor());
    }
    SetTextColor(src->GetTextColor());
    SetTextStyle(src->GetTextStyle());
  }
  // Has to follow the setters: it replaces their marks with the source's own, so values the source
  // merely inherited go back to being inherited here. It also refetches the font if the source had
  // none assigned. On a stand-alone style it does nothing.
  SetAssignedValues(src->AssignedValues());
  Changed();
  EndUpdate();
}

// Inherited values are not stored. For a value set here the container has the last word; a style
// without a container stores it.
bool TcxContainerStyle::IsValueStored(const std::string& name, TcxContainerStyleValue value) const {
  if (!OwnAssigned(value)) return false;
  TcxContainer* c = Container();
  if (c == nullptr) return true;
  return c->IsStylePropertyStored(name, parent_ != nullptr);
}

// Writes the raw fields, not the resolved values, and reads them back through the setters, so each
// value read also becomes assigned. The numbers read are forced into range: a BorderStyle of 9
// becomes 6 and one of -1 becomes 0.
void TcxContainerStyle::DefineProperties(platform::classlib::TFiler* filer) {
  auto stored = [this](TcxContainerStyleValue v) { return IsValueStored(kValueNames[v], v); };
  filer->DefineInteger(
      "AssignedValues", [this] { return static_cast<int32_t>(assigned_); },
      [this](int32_t v) { SetAssignedValues(static_cast<TcxContainerStyleValues>(v)); },
      !stand_alone_ && assigned_ != 0);
  filer->DefineInteger(
      "BorderColor", [this] { return border_color_; }, [this](int32_t v) { SetBorderColor(v); },
      stored(svBorderColor));
  filer->DefineInteger(
      "BorderStyle", [this] { return static_cast<int32_t>(border_style_); },
      [this](int32_t v) { SetBorderStyle(static_cast<TcxContainerBorderStyle>(std::clamp(v, 0, 6))); },
      stored(svBorderStyle));
  filer->DefineInteger("Color", [this] { return color_; }, [this](int32_t v) { SetColor(v); }, stored(svColor));
  filer->DefineInteger(
      "Edges", [this] { return static_cast<int32_t>(edges_); },
      [this](int32_t v) { SetEdges(static_cast<TcxBorders>(v & cxBordersAll)); }, stored(svEdges));
  // Child styles have no font pointer of their own, so the null test keeps the font entries, whose
  // getters use it directly, from being stored for them.
  const bool font_stored = stored(svFont) && font_ != nullptr;
  filer->DefineString(
      "Font.Name", [this] { return font_->Name(); }, [this](const std::string& v) { Font()->SetName(v); },
      font_stored);
  filer->DefineInteger(
      "Font.Height", [this] { return font_->Height(); }, [this](int32_t v) { Font()->SetHeight(v); }, font_stored);
  filer->DefineInteger(
      "Font.Style", [this] { return static_cast<int32_t>(font_->Style()); },
      [this](int32_t v) { Font()->SetStyle(static_cast<pg::TFontStyles>(v & 15)); }, font_stored);
  filer->DefineInteger(
      "Font.Color", [this] { return font_->Color(); }, [this](int32_t v) { Font()->SetColor(v); }, font_stored);
  filer->DefineBoolean(
      "IsFontAssigned", [] { return true; },
      [this](bool v) {
        // Sets the mark directly, so the font counts as assigned without relying on a change event
        // from the entries above.
        if (v) Normal()->assigned_ |= StyleValueBit(svFont);
      },
      font_stored);
  filer->DefineBoolean(
      "HotTrack", [this] { return hot_track_; }, [this](bool v) { SetHotTrack(v); }, stored(svHotTrack));
  filer->DefineBoolean("Shadow", [this] { return shadow_; }, [this](bool v) { SetShadow(v); }, stored(svShadow));
  filer->DefineInteger(
      "TextColor", [this] { return text_color_; }, [this](int32_t v) { SetTextColor(v); }, stored(svTextColor));
  filer->DefineInteger(
      "TextStyle", [this] { return static_cast<int32_t>(text_style_); },
      [this](int32_t v) { SetTextStyle(static_cast<pg::TFontStyles>(v & 15)); }, stored(svTextStyle));
  filer->DefineBoolean(
      "TransparentBorder", [this] { return transparent_border_; }, [this](bool v) { SetTransparentBorder(v); },
      stored(svTransparentBorder));
}

// ---- TcxContainerStyles

TcxContainerStyles::TcxContainerStyles(TPersistent* owner, TcxContainerStyleClass style_class) : owner_(owner) {
  if (style_class == nullptr) style_class = &TcxContainerStyle::Create;
  // The normal style must exist first, since the others take it as their parent.
  styles_[csiNormal] = style_class(owner, false, nullptr, csiNormal);
  for (int state = csiFocused; state <= csiHot; ++state) styles_[state] = style_class(owner, false, styles_[0], state);
}

TcxContainerStyles::~TcxContainerStyles() {
  // Children go first; they hold a plain pointer to the normal style, which is deleted last.
  for (int state = csiHot; state >= csiNormal; --state) delete styles_[state];
}

void TcxContainerStyles::SetOnChanged(const std::function<void(TObject*)>& handler) {
  for (TcxContainerStyle* s : styles_) s->OnChanged = handler;
}

// ---- TcxStyleController

TcxStyleController::TcxStyleController(TComponent* owner, TcxContainerStyleClass style_class)
    : TComponent(owner), style_class_(style_class != nullptr ? style_class : &TcxContainerStyle::Create) {
  styles_ = std::make_unique<TcxContainerStyles>(this, style_class_);
  // Attached after the styles are built, so their construction does not reach Changed.
  styles_->SetOnChanged([this](TObject*) { Changed(); });
}

TcxStyleController::~TcxStyleController() {
  destroying_ = true;
  // Works on a copy because each notified style normally removes itself from listeners_. The
  // HasListener test skips those that have gone in the meantime.
  const std::vector<TcxContainerStyle*> listeners = listeners_;
  for (auto it = listeners.rbegin(); it != listeners.rend(); ++it) {
    if (HasListener(*it)) (*it)->ControllerFreeNotification(this);
  }
  // Runs after the listeners have let go, because their look and feel uses the one inside these
  // styles as master. Clearing the handler stops the dying styles from calling Changed.
  styles_->SetOnChanged(nullptr);
  styles_.reset();
}

bool TcxStyleController::HasListener(const TcxContainerStyle* style) const {
  return std::find(listeners_.begin(), listeners_.end(), style) != listeners_.end();
}

// Null and repeated styles are ignored. Joining also makes this controller's look and feel the
// master of the style's; setting the style's controller field is left to the caller.
void TcxStyleController::AddListener(TcxContainerStyle* style) {
  if (style == nullptr || HasListener(style)) return;
  listeners_.push_back(style);
  if (style->LookAndFeel() != nullptr) style->LookAndFeel()->SetMasterLookAndFeel(Style()->LookAndFeel());
}

void TcxStyleController::RemoveListener(TcxContainerStyle* style) {
  auto it = std::find(listeners_.begin(), listeners_.end(), style);
  // A style that is not listed is left alone, including its master look and feel, which may belong
  // to another controller.
  if (it == listeners_.end()) return;
  listeners_.erase(it);
  if (style->LookAndFeel() != nullptr) style->LookAndFeel()->SetMasterLookAndFeel(nullptr);
}

void TcxStyleController::Changed() {
  if (OnStyleChanged) OnStyleChanged(this);
  if (destroying_) return;
  // A handler may add or remove listeners, so the loop runs over a copy. A style destroyed on the
  // way has removed itself, and HasListener compares just the pointer, so it is skipped without
  // being touched.
  const std::vector<TcxContainerStyle*> listeners = listeners_;
  for (TcxContainerStyle* s : listeners) {
    if (HasListener(s)) s->ControllerChangedNotification(this);
  }
}

// Scales the nearest font set explicitly, here or in a controller further up. StyleController
// answers null for the default controller, so the request does not travel on to that one.
void TcxStyleController::ChangeScale(int m, int d) {
  if (Style()->OwnAssigned(svFont)) {
    // Several users may share one controller and each pass the same scaling on; the flag lets the
    // font be scaled once. A size of 8 with m 144 and d 96 becomes 12, and a second call leaves it
    // at 12.
    if (scaled_) return;
    scaled_ = true;
    Style()->Font()->SetSize(pg::MulDiv(Style()->Font()->Size(), m, d));
  } else if (TcxStyleController* c = Style()->StyleController()) {
    c->ChangeScale(m, d);
  }
}

void TcxStyleController::Loaded() {
  TComponent::Loaded();
  // Tells the listeners after loading, so they fetch the font and other values the controller now
  // has.
  Changed();
}

}  // namespace ui::core
