// Look-and-feel settings: every control owns a TcxLookAndFeel that says in
// which style it paints (Kind, NativeStyle, SkinName) and hands it the
// painter class for that style.
//
// Inheritance: a setting not assigned on an object (AssignedValues) comes
// from its effective master: the explicit master when set, else the one
// process-wide root look-and-feel, which a TcxLookAndFeelController edits.
// The root's unassigned settings are lfUltraFlat, False and empty.
//
// Change flow: a setter stores its value, marks it assigned and, when the
// effective value changed, calls Changed with that value. Changed refreshes
// the effective data, chooses the painter (GetAvailablePainter), tells each
// listener present at its start exactly once (a listener removed by an
// earlier one is skipped, one added meanwhile is not told), then fires
// OnChanged. A dependant told of its master's change calls Changed with the
// changed values it does not assign itself, so an empty set stops the flow.
//
// Controllers: only the root accepts them as listeners; when the last one
// leaves, the root's AssignedValues become empty (its defaults return).
//
// Streaming (DefineProperties): "Kind", "NativeStyle" and "SkinName" are
// stored exactly when assigned; an assigned empty skin name is stored by the
// extra property "SkinName" alone. Reading a property assigns it.
//
// Skin painters come from the extended painters list (nothing in this
// library registers one; tests do).
//
// GUI thread only; nothing is locked.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/classlib/filer.h"
#include "ui/core/cx_classes.h"
#include "ui/core/painter.h"
#include "ui/core/system_palette.h"
#include "ui/core/theme.h"

namespace ui::core {

enum TcxLookAndFeelKind : uint8_t { lfFlat, lfStandard, lfUltraFlat, lfOffice11 };
enum TcxLookAndFeelValue : uint8_t { lfvKind, lfvNativeStyle, lfvSkinName };
// A set of values: bit n for value n.
using TcxLookAndFeelValues = uint8_t;
inline constexpr TcxLookAndFeelValues LookAndFeelValues(TcxLookAndFeelValue v) {
  return static_cast<TcxLookAndFeelValues>(1u << v);
}
inline constexpr TcxLookAndFeelValues cxAllLookAndFeelValues = 7;
using TdxSkinName = std::string;

struct TcxLookAndFeelData {
  TcxLookAndFeelKind Kind = lfUltraFlat;
  bool NativeStyle = false;
  TdxSkinName SkinName;
  TcxCustomLookAndFeelPainterClass Painter = nullptr;  // kept in the effective copy
};

class TcxLookAndFeel;

class IcxLookAndFeelListener {
 public:
  static constexpr TGUID IID{0x205538BF, 0xF19E, 0x4285, {0xB1, 0x1F, 0xB1, 0x82, 0xD9, 0x63, 0x58, 0x81}};
  virtual TObject* GetListenerObject() = 0;
  virtual void LookAndFeelChanged(TcxLookAndFeel* sender, TcxLookAndFeelValues changed) = 0;
  virtual void LookAndFeelDestroying(TcxLookAndFeel* sender) = 0;

 protected:
  ~IcxLookAndFeelListener() = default;
};

class IcxExtendedPaintersListener {
 public:
  static constexpr TGUID IID{0x7662C394, 0x2C4B, 0x48B9, {0xC5, 0xEF, 0x93, 0x36, 0x7C, 0x1F, 0xCC, 0x5F}};
  virtual void PaintersChanged() = 0;

 protected:
  ~IcxExtendedPaintersListener() = default;
};

// The painter class of Kind: flat, standard, ultra-flat, Office 11.
TcxCustomLookAndFeelPainterClass LookAndFeelPainterOfKind(TcxLookAndFeelKind kind);

class TcxLookAndFeel : public TcxInterfacedPersistent,
                       public IcxLookAndFeelListener,
                       public IcxExtendedPaintersListener {
  QVD_CLASS(TcxLookAndFeel, TcxInterfacedPersistent)

 public:
  using TcxLookAndFeelChangedEvent = std::function<void(TcxLookAndFeel* sender, TcxLookAndFeelValues changed)>;

  explicit TcxLookAndFeel(TPersistent* owner);
  ~TcxLookAndFeel() override;

  TcxLookAndFeelKind Kind() const { return GetEffectiveKind(); }
  void SetKind(TcxLookAndFeelKind value);
  bool NativeStyle() const { return GetEffectiveNativeStyle(); }
  void SetNativeStyle(bool value);
  TdxSkinName SkinName() const { return GetEffectiveSkinName(); }
  void SetSkinName(const TdxSkinName& value);
  TcxLookAndFeelValues AssignedValues() const { return assigned_values_; }
  void SetAssignedValues(TcxLookAndFeelValues value);
  // The effective master: none for the root, else the explicit one, else
  // the root.
  TcxLookAndFeel* MasterLookAndFeel() const;
  // Ignored for the root, for the object itself, for a look-and-feel whose
  // master chain leads back to this one (a cycle) and for the current
  // effective master.
  void SetMasterLookAndFeel(TcxLookAndFeel* value);
  bool IsRoot() const { return is_root_; }
  const TcxLookAndFeelData& Data() const { return data_; }

  TcxCustomLookAndFeelPainterClass Painter() const { return painter_; }
  TcxCustomLookAndFeelPainterClass SkinPainter() const { return skin_painter_; }
  // Windows XP when NativeStyle and the types are themed; else the skin
  // painter; else the painter of Kind.
  TcxCustomLookAndFeelPainterClass GetAvailablePainter(TdxThemedObjectTypes types = 0) const;
  TcxCustomLookAndFeelPainterClass GetAvailablePainterForType(TdxThemedObjectType type) const;

  void Assign(TPersistent* source) override;
  void Refresh() { Changed(cxAllLookAndFeelValues); }
  // Objects that do not implement IcxLookAndFeelListener are ignored; a
  // controller only by the root.
  void AddChangeListener(TObject* listener);
  void RemoveChangeListener(TObject* listener);
  int ListenerCount() const { return static_cast<int>(listeners_.size()); }

  void DefineProperties(platform::classlib::TFiler* filer) override;

  TcxLookAndFeelChangedEvent OnChanged;

  // IcxLookAndFeelListener (a dependant hears its master).
  TObject* GetListenerObject() override { return this; }
  void LookAndFeelChanged(TcxLookAndFeel* sender, TcxLookAndFeelValues changed) override;
  void LookAndFeelDestroying(TcxLookAndFeel* sender) override;
  // IcxExtendedPaintersListener.
  void PaintersChanged() override { Changed(cxAllLookAndFeelValues); }

  // The process-wide root (made by the unit's start-up), null without it.
  static TcxLookAndFeel* Root();

 protected:
  void Changed(TcxLookAndFeelValues changed);
  virtual void RefreshData();
  virtual TcxLookAndFeelKind GetEffectiveKind() const;
  virtual bool GetEffectiveNativeStyle() const;
  virtual TdxSkinName GetEffectiveSkinName() const;
  virtual TcxCustomLookAndFeelPainterClass GetEffectiveSkinPainter() const;
  virtual TcxCustomLookAndFeelPainterClass GetSkinPainterByName(const TdxSkinName& name) const;
  virtual void SystemPaletteChanged() { Changed(LookAndFeelValues(lfvNativeStyle)); }
  // Answers the two listener interfaces besides IInterface.
  bool GetInterface(const TGUID& iid, void** obj) override;

 private:
  friend void StartLookAndFeelUnit();
  // Whether this object or its chain of effective masters is `target`.
  bool LeadsTo(const TcxLookAndFeel* target) const;
  // Brackets a change of several values.
  void SavePrevious();
  void ChangedFromPrevious();

  TcxLookAndFeelValues assigned_values_ = 0;
  std::vector<IcxLookAndFeelListener*> listeners_;
  TcxLookAndFeelData data_;
  TcxCustomLookAndFeelPainterClass painter_ = nullptr;
  TcxLookAndFeelData own_;
  bool destroying_ = false;
  bool is_root_ = false;
  TcxLookAndFeel* master_ = nullptr;
  TcxCustomLookAndFeelPainterClass skin_painter_ = nullptr;
  TcxLookAndFeelKind prev_kind_ = lfUltraFlat;
  bool prev_native_style_ = false;
  TdxSkinName prev_skin_name_;
  std::unique_ptr<TcxSystemPaletteChangedNotifier> notifier_;
};

// The component that edits the root look-and-feel; it holds no values.
class TcxLookAndFeelController : public TComponent, public IcxLookAndFeelListener {
  QVD_CLASS(TcxLookAndFeelController, TComponent)

 public:
  explicit TcxLookAndFeelController(TComponent* owner);
  ~TcxLookAndFeelController() override;

  TcxLookAndFeelKind Kind() const;
  void SetKind(TcxLookAndFeelKind value);
  bool NativeStyle() const;
  void SetNativeStyle(bool value);
  TdxSkinName SkinName() const;
  void SetSkinName(const TdxSkinName& value);
  // lfUltraFlat, False, empty, through the setters.
  void Reset();

  void DefineProperties(platform::classlib::TFiler* filer) override;

  TObject* GetListenerObject() override { return this; }
  void LookAndFeelChanged(TcxLookAndFeel*, TcxLookAndFeelValues) override {}
  void LookAndFeelDestroying(TcxLookAndFeel*) override {}
};

// The number of controllers listening to the root.
int LookAndFeelControllerCount();

// The extended painters list: skin painters by name, and the objects to
// tell when painters come or go.
class TcxExtendedStylePainters {
 public:
  // Adds or replaces the painter of `name` and tells the listeners.
  void Register(const TdxSkinName& name, TcxCustomLookAndFeelPainterClass painter);
  void Unregister(const TdxSkinName& name);
  int Count() const { return static_cast<int>(items_.size()); }
  // The painter of the first item whose name equals `name` (ASCII letters
  // compared without case), null for an empty or unknown name.
  TcxCustomLookAndFeelPainterClass GetPainterByName(const TdxSkinName& name) const;
  // A listener already listed is not added again.
  void AddListener(IcxExtendedPaintersListener* listener);
  void RemoveListener(IcxExtendedPaintersListener* listener);
  bool HasListener(IcxExtendedPaintersListener* listener) const;

 private:
  struct Item {
    TdxSkinName name;
    TcxCustomLookAndFeelPainterClass painter;
  };
  void NotifyListeners();
  std::vector<Item> items_;
  std::vector<IcxExtendedPaintersListener*> listeners_;
};

// The list (null outside the painter unit's life).
TcxExtendedStylePainters* GetExtendedStylePainters();
void CreateExtendedStylePainters();
void FreeExtendedStylePainters();

// The look-and-feel unit: the root look-and-feel.
void StartLookAndFeelUnit();
void StopLookAndFeelUnit();

}  // namespace ui::core
