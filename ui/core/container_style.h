// Container styles: the border, colour, font and text settings of one
// visual state of a container (normal, focused, disabled, hot), and the
// style controller that lets many containers share one set of four.
//
// Value resolution (value n, assigned bit n of AssignedValues):
//   - the normal-only values (GetNormalOnlyValues: Edges, Font, HotTrack,
//     Shadow, TransparentBorder) and the look-and-feel always come from the
//     normal style; writing them on another state writes the normal style;
//   - otherwise the style's own field when bit n is set; else the same test
//     on the style of the same state of the active controller (the normal
//     style's StyleController, the default controller when none is set),
//     up the chain of controllers; else the state's default operation.
// A stand-alone style (made outside a container) reports every value as
// assigned, keeps its own fields, never asks a controller and never fires
// OnChanged.
//
// Controller links never form a loop: a controller whose chain leads back
// to the style's own controller is refused silently. A controller tells its
// listeners of its changes (ControllerChangedNotification) and, when freed,
// tells them from the last to the first (ControllerFreeNotification), which
// falls back to the default controller.
//
// Change notification: Changed marks the style modified and runs DoChanged,
// which fires OnChanged once the update counter is back at 0.
//
// Streaming (DefineProperties): each value is written when its bit is set
// in the style's own AssignedValues and the owning container's
// IsStylePropertyStored agrees; the font as "Font.Name", "Font.Height",
// "Font.Style", "Font.Color" plus "IsFontAssigned" (True), whose reading
// marks the font assigned.
//
// GUI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/core/canvas.h"
#include "ui/core/cx_classes.h"
#include "ui/core/look_and_feel.h"

namespace ui::core {

class TcxContainer;
class TcxContainerStyle;
class TcxContainerStyles;
class TcxStyleController;

using TcxContainerStyleValue = int;
// Bit n for value n.
using TcxContainerStyleValues = uint32_t;
enum : TcxContainerStyleValue {
  svBorderColor = 0,
  svBorderStyle = 1,
  svColor = 2,
  svEdges = 3,
  svFont = 4,
  svHotTrack = 5,
  svShadow = 6,
  svTextColor = 7,
  svTextStyle = 8,
  svTransparentBorder = 9,
};
inline constexpr TcxContainerStyleValues StyleValueBit(TcxContainerStyleValue v) { return 1u << v; }
inline constexpr int cxContainerStyleValueCount = 10;

enum TcxContainerBorderStyle : uint8_t { cbsNone, cbsSingle, cbsThick, cbsFlat, cbs3D, cbsUltraFlat, cbsOffice11 };

enum TcxContainerStateIndex : int { csiNormal = 0, csiFocused = 1, csiDisabled = 2, csiHot = 3 };

// The virtual constructor of a style class: (owner, stand-alone, parent
// (the normal style, nil for it), state). The result is initialised.
using TcxContainerStyleClass = TcxContainerStyle* (*)(TPersistent* owner, bool stand_alone, TcxContainerStyle* parent,
                                                      int state);

class TcxContainerStyle : public TcxInterfacedPersistent {
  QVD_CLASS(TcxContainerStyle, TcxInterfacedPersistent)

 public:
  static TcxContainerStyle* Create(TPersistent* owner, bool stand_alone, TcxContainerStyle* parent = nullptr,
                                   int state = csiNormal);
  ~TcxContainerStyle() override;

  // Values.
  TcxContainerStyleValues AssignedValues() const;
  void SetAssignedValues(TcxContainerStyleValues value);
  TColor BorderColor() const;
  void SetBorderColor(TColor value);
  TcxContainerBorderStyle BorderStyle() const;
  void SetBorderStyle(TcxContainerBorderStyle value);
  TColor Color() const { return GetColor(); }
  void SetColor(TColor value);
  TcxBorders Edges() const;
  void SetEdges(TcxBorders value);
  TFont* Font() const;
  // A stand-alone style stores the reference; any other copies the font.
  void SetFont(TFont* value);
  bool HotTrack() const;
  void SetHotTrack(bool value);
  bool Shadow() const;
  void SetShadow(bool value);
  TColor TextColor() const { return GetTextColor(); }
  void SetTextColor(TColor value);
  platform::gui::TFontStyles TextStyle() const { return GetTextStyle(); }
  void SetTextStyle(platform::gui::TFontStyles value);
  bool TransparentBorder() const;
  void SetTransparentBorder(bool value);
  TcxLookAndFeel* LookAndFeel() const;
  void SetLookAndFeel(TcxLookAndFeel* value);
  // Nil when the active controller is the default one.
  TcxStyleController* StyleController() const;
  void SetStyleController(TcxStyleController* value);
  // The controller values come from: the normal style's, or the default.
  TcxStyleController* ActiveStyleController() const;

  int State() const { return state_; }
  bool IsNormal() const { return parent_ == nullptr; }
  bool IsStandAlone() const { return stand_alone_; }
  TcxContainerStyle* ParentStyle() const { return parent_; }
  TcxContainer* Container() const;
  // The font with TextColor and TextStyle applied.
  TFont* GetVisibleFont();

  void BeginUpdate() { ++update_count_; }
  void EndUpdate();
  void Assign(TPersistent* source) override;
  void DefineProperties(platform::classlib::TFiler* filer) override;

  std::function<void(TObject* sender)> OnChanged;

  // Virtual operations.
  virtual void Changed();
  virtual void ControllerChangedNotification(TcxStyleController* controller);
  virtual void ControllerFreeNotification(TcxStyleController* controller);
  virtual TColor DefaultBorderColor() const;
  virtual TcxContainerBorderStyle DefaultBorderStyle() const;
  virtual TColor DefaultColor() const;
  virtual TcxBorders DefaultEdges() const { return cxBordersAll; }
  virtual bool DefaultHotTrack() const { return true; }
  virtual bool DefaultShadow() const { return false; }
  virtual TColor DefaultTextColor() const;
  virtual platform::gui::TFontStyles DefaultTextStyle() const;
  virtual bool DefaultTransparentBorder() const { return true; }
  virtual void FontChanged();
  virtual TColor GetColor() const;
  virtual TcxStyleController* GetDefaultStyleController() const;
  virtual TColor GetColorEx() const;
  virtual TColor GetTextColor() const;
  virtual platform::gui::TFontStyles GetTextStyle() const;
  virtual TcxContainerStyleValues GetNormalOnlyValues() const;
  virtual int GetStyleValueCount() const { return cxContainerStyleValueCount; }
  virtual bool GetStyleValueName(TcxContainerStyleValue value, std::string& name) const;
  virtual bool HasBorder() const;
  virtual bool IsValueAssigned(TcxContainerStyleValue value) const;
  virtual void RestoreDefaults();

  // The style of the same state of `controller` (nil for none).
  TcxContainerStyle* ControllerStyle(TcxStyleController* controller) const;
  // The style whose own field supplies `value` (this style, the normal one
  // for a normal-only value, or one up the controller chain), or nil when
  // the default applies.
  const TcxContainerStyle* ValueSource(TcxContainerStyleValue value) const;
  // Whether the style's own AssignedValues hold `value`.
  bool OwnAssigned(TcxContainerStyleValue value) const { return (assigned_ & StyleValueBit(value)) != 0; }
  // The stored test of a published value (see the file comment).
  bool IsValueStored(const std::string& name, TcxContainerStyleValue value) const;

 // Construction is two steps (CreateContainerStyle runs both): the
  // constructor, then Initialize, where virtual operations dispatch to the
  // final class (the normal style links to its default controller).
  TcxContainerStyle(TPersistent* owner, bool stand_alone, TcxContainerStyle* parent, int state);
  virtual void Initialize();

 protected:
  void DoChanged();
  // Re-derives the normal style's font from the controller chain.
  void UpdateFont();
  // The normal style (this one for the normal style).
  TcxContainerStyle* Normal() { return parent_ != nullptr ? parent_ : this; }
  const TcxContainerStyle* Normal() const { return parent_ != nullptr ? parent_ : this; }
  // Sets bit `value` and runs Changed, unless it was set with `same` true.
  void AssignValue(TcxContainerStyleValue value, bool same);
  bool Destroying() const { return destroying_; }
  // The style's own assigned set, as stored.
  TcxContainerStyleValues& OwnValues() { return assigned_; }
  // Whether `controller`'s chain reaches this style's own controller.
  bool WouldLoop(TcxStyleController* controller) const;

 private:
  TColor border_color_ = platform::gui::clDefault;
  TcxContainerBorderStyle border_style_ = cbsNone;
  TcxBorders edges_ = cxBordersAll;
  bool hot_track_ = true;
  bool shadow_ = false;
  bool transparent_border_ = true;
  bool stand_alone_;
  int font_lock_ = 0;
  bool destroying_ = false;
  std::unique_ptr<TcxLookAndFeel> look_and_feel_;
  bool modified_ = false;
  TPersistent* owner_;
  TcxContainerStyle* parent_;
  int state_;
  platform::gui::TFontStyles text_style_ = 0;
  int update_count_ = 0;
  std::unique_ptr<TFont> visible_font_;
  TcxContainerStyleValues assigned_ = 0;
  TcxStyleController* controller_ = nullptr;
  TColor color_ = platform::gui::clWindow;
  std::unique_ptr<TFont> own_font_;
  TFont* font_ = nullptr;  // own_font_, or a reference for a stand-alone style
  TColor text_color_ = platform::gui::clWindowText;
};

// Constructs and initialises a style of class T.
template <class T>
TcxContainerStyle* CreateContainerStyle(TPersistent* owner, bool stand_alone, TcxContainerStyle* parent, int state) {
  T* s = new T(owner, stand_alone, parent, state);
  s->Initialize();
  return s;
}

// The four styles of a container or controller, by state.
class TcxContainerStyles : public TPersistent {
  QVD_CLASS(TcxContainerStyles, TPersistent)

 public:
  TcxContainerStyles(TPersistent* owner, TcxContainerStyleClass style_class);
  ~TcxContainerStyles() override;

  TcxContainerStyle* Style() const { return styles_[csiNormal]; }
  TcxContainerStyle* StyleFocused() const { return styles_[csiFocused]; }
  TcxContainerStyle* StyleDisabled() const { return styles_[csiDisabled]; }
  TcxContainerStyle* StyleHot() const { return styles_[csiHot]; }
  void SetStyle(TcxContainerStyle* v) { styles_[csiNormal]->Assign(v); }
  void SetStyleFocused(TcxContainerStyle* v) { styles_[csiFocused]->Assign(v); }
  void SetStyleDisabled(TcxContainerStyle* v) { styles_[csiDisabled]->Assign(v); }
  void SetStyleHot(TcxContainerStyle* v) { styles_[csiHot]->Assign(v); }
  TcxContainerStyle* GetStyleByState(int state) const { return styles_[state & 3]; }
  void SetStyleByState(int state, TcxContainerStyle* style) { styles_[state & 3]->Assign(style); }
  void SetOnChanged(const std::function<void(TObject*)>& handler);
  TPersistent* GetOwner() override { return owner_; }

 private:
  TPersistent* owner_;
  TcxContainerStyle* styles_[4] = {nullptr, nullptr, nullptr, nullptr};
};

class TcxStyleController : public TComponent {
  QVD_CLASS(TcxStyleController, TComponent)

 public:
  // `style_class` nil: TcxContainerStyle.
  explicit TcxStyleController(TComponent* owner, TcxContainerStyleClass style_class = nullptr);
  ~TcxStyleController() override;

  TcxContainerStyles* Styles() const { return styles_.get(); }
  TcxContainerStyle* Style() const { return styles_->Style(); }
  // Reads the normal style's controller; writing does nothing.
  TcxStyleController* FakeStyleController() const { return Style()->StyleController(); }
  void SetFakeStyleController(TcxStyleController*) {}

  virtual void AddListener(TcxContainerStyle* style);
  virtual TcxContainerStyleClass GetStyleClass() const { return style_class_; }
  virtual void RemoveListener(TcxContainerStyle* style);
  int ListenerCount() const { return static_cast<int>(listeners_.size()); }
  bool HasListener(const TcxContainerStyle* style) const;
  bool IsDestroying() const { return destroying_; }

  void Changed();
  // Scales the normal style's font when assigned (once per controller),
  // else passes the call to the normal style's own controller.
  void ChangeScale(int m, int d);
  void Loaded() override;

  TNotifyEvent OnStyleChanged;

 private:
  TcxContainerStyleClass style_class_;
  std::vector<TcxContainerStyle*> listeners_;
  std::unique_ptr<TcxContainerStyles> styles_;
  bool destroying_ = false;
  bool scaled_ = false;
};

// The default controller every container style links to when no other is
// set; made on first use and kept, with its settings, until the container
// unit stops (its look-and-feel holds process-wide resources).
TcxStyleController* GetDefaultStyleController();
// Frees the default controller; the styles still linked to it are left
// without a controller. Run by the container unit's stop.
void FreeDefaultStyleController();

}  // namespace ui::core
