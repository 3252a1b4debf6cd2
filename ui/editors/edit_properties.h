// TcxCustomEditProperties: the settings object of an editor. Everything that
// describes how an editor of one kind behaves and looks, apart from its
// value and styles. An editor control owns one or borrows a repository
// item's; a grid column or repository item uses one without any control,
// so the object carries its own change notification, validation step and
// the factories of its editor kind's view data, view info, style and
// buttons.
//
// Change notification: Changed runs DoChanged (the internal change handler
// with the settings as sender) only while the change lock is clear, no
// BeginUpdate is open and the owner is not a component being destroyed;
// otherwise it records the change, and the outermost EndUpdate(true) runs
// it once. The outermost BeginUpdate forgets a change recorded earlier.
// Every setter stores and notifies only a different value; ReadOnly,
// MaxValue and MinValue also mark their AssignedValues flag and notify
// unless the flag was set with the same value.
//
// Defaults resolve through the default values provider (may be null): the
// limits and read-only flag when not assigned here, the horizontal
// alignment when the own alignment stores none. A provider's destruction
// releases the reference (DefaultValuesProviderDestroyed).
//
// Every live settings object is in a process-wide list (made by the unit's
// start, freed by its stop; objects made outside the unit's life are not
// listed).
//
// GUI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/classlib/typed_variant.h"
#include "ui/core/cx_classes.h"
#include "ui/core/resource_strings.h"
#include "ui/editors/edit_buttons.h"
#include "ui/editors/edit_default_values.h"
#include "ui/editors/edit_style.h"

namespace ui::editors {

using platform::classlib::TClass;
using platform::classlib::TObject;
using platform::classlib::TypedVariant;

class TcxCustomEditViewData;
class TcxCustomEditViewInfo;

// How the buttons share the editor's width: 0 text area and buttons; 1 the
// buttons fill the editor (the leftover width is spread over them) and the
// text area takes no width in size calculations; 2 as 1, and a standalone
// editor sizes its width to its content instead of spreading.
enum TcxEditButtonsViewStyle : uint8_t { bvsNormal, bvsButtonsOnly, bvsButtonsAutoWidth };

using TShortCut = uint16_t;
inline constexpr TShortCut kDefaultClickKey = 16384 + 13;  // Ctrl+Enter

// Operation bits of GetSupportedOperations.
inline constexpr uint16_t esoHasButtons = 1u << 5;

// What validation needs of the editor being validated.
class IcxEditValidationTarget {
 public:
  // The sender of OnValidate.
  virtual TObject* ValidationSender() = 0;
  // The settings the editor currently works with (its own or a
  // repository item's).
  virtual TcxCustomEditProperties* ActiveProperties() = 0;
  // The editor's current display text.
  virtual std::string DisplayText() = 0;

 protected:
  ~IcxEditValidationTarget() = default;
};

using TcxEditButtonClickEvent = std::function<void(TObject* sender, int button_index)>;
using TcxEditValidateEvent =
    std::function<void(TObject* sender, TypedVariant& display_value, std::string& error_text, bool& error)>;
using TcxEditChangeHandler = std::function<void(TObject* sender)>;

class TcxCustomEditProperties : public ui::core::TcxInterfacedPersistent {
  QVD_CLASS(TcxCustomEditProperties, ui::core::TcxInterfacedPersistent)

 public:
  explicit TcxCustomEditProperties(TPersistent* owner);
  ~TcxCustomEditProperties() override;
  TcxCustomEditProperties(const TcxCustomEditProperties&) = delete;
  TcxCustomEditProperties& operator=(const TcxCustomEditProperties&) = delete;

  // Settings.
  bool AutoSelect() const { return auto_select_; }
  void SetAutoSelect(bool value);
  bool BeepOnError() const { return beep_on_error_; }
  void SetBeepOnError(bool value) { beep_on_error_ = value; }
  TcxEditButtons* Buttons() const { return buttons_.get(); }
  void SetButtons(TcxEditButtons* value) { buttons_->Assign(value); }
  TcxEditButtonsViewStyle ButtonsViewStyle() const { return buttons_view_style_; }
  void SetButtonsViewStyle(TcxEditButtonsViewStyle value);
  TShortCut ClearKey() const { return clear_key_; }
  void SetClearKey(TShortCut value) { clear_key_ = value; }
  TShortCut ClickKey() const { return click_key_; }
  void SetClickKey(TShortCut value) { click_key_ = value; }
  bool ImmediatePost() const { return immediate_post_; }
  void SetImmediatePost(bool value) { immediate_post_ = value; }
  // Own values over the defaults (see the getter's rule in the source).
  TcxEditAlignment* Alignment();
  virtual void SetAlignment(TcxEditAlignment* value);
  TcxEditAlignment* OwnAlignment() const { return own_alignment_.get(); }
  double MaxValue() const { return GetMaxValue(); }
  void SetMaxValue(double value);
  double MinValue() const { return GetMinValue(); }
  void SetMinValue(double value);
  bool ReadOnly();
  void SetReadOnly(bool value);
  TcxCustomEditPropertiesValues* AssignedValues() const { return assigned_values_.get(); }
  void SetAssignedValues(TcxCustomEditPropertiesValues* value) { assigned_values_->Assign(value); }
  bool Transparent() const { return transparent_; }
  void SetTransparent(bool value);
  bool UseLeftAlignmentOnEditing() const { return use_left_alignment_on_editing_; }
  void SetUseLeftAlignmentOnEditing(bool value);
  bool InplaceKeysAllowed() const { return inplace_keys_allowed_; }
  void SetInplaceKeysAllowed(bool value) { inplace_keys_allowed_ = value; }
  bool ValidateOnEnter() const { return validate_on_enter_; }
  void SetValidateOnEnter(bool value) { validate_on_enter_ = value; }
  bool ChangedWhileLocked() const { return changed_locked_; }
  int UpdateCount() const { return update_count_; }

  // Events fired by the editor; the change handler by DoChanged.
  TcxEditButtonClickEvent OnButtonClick;
  platform::classlib::TNotifyEvent OnChange;
  platform::classlib::TNotifyEvent OnEditValueChanged;
  TcxEditValidateEvent OnValidate;
  TcxEditChangeHandler OnPropertiesChanged;

  // Change notification.
  void BeginUpdate();
  void EndUpdate(bool invoke_changed = true);
  void Changed();
  void LockChanged(bool lock) { change_lock_ = lock; }
  bool IsChanging() const { return change_event_lock_count_ > 0; }

  // Editability: may the user change the value.
  bool CanModify();
  IcxEditDefaultValuesProvider* DefaultValuesProvider() const { return provider_; }
  void SetDefaultValuesProvider(IcxEditDefaultValuesProvider* provider);

  virtual void ValidateDisplayValue(TypedVariant& display_value, std::string& error_text, bool& error,
                                    IcxEditValidationTarget* edit);

  void Assign(TPersistent* source) override;
  void DefineProperties(platform::classlib::TFiler* filer) override;

  // Virtual operations.
  virtual void AlignmentChanged(TcxEditAlignment* sender);
  virtual void ButtonsChanged(platform::classlib::TCollectionItem* item) { Changed(); }
  virtual bool CanValidate() { return false; }
  virtual bool DefaultUseLeftAlignmentOnEditing() const { return true; }
  virtual void DefaultValuesProviderDestroyed() { provider_ = nullptr; }
  virtual void DoChanged();
  virtual void FreeNotification(platform::classlib::TComponent* component) {}
  virtual std::unique_ptr<TcxCustomEditPropertiesValues> CreateAssignedValues();
  virtual TAlignment GetDefaultHorzAlignment();
  virtual uint8_t GetDisplayFormatOptions() { return 0; }
  virtual double GetMaxValue() const;
  virtual double GetMinValue() const;
  virtual std::string GetValidateErrorText(int error_kind);
  virtual bool IsDisplayFormatDefined(bool edit_focused);
  virtual bool IsChangeFiredByText() { return false; }
  virtual bool KeepsTabKey() { return false; }
  virtual bool HasFocusDependentLook() { return true; }
  virtual bool CanCompareEditValue() { return false; }
  virtual std::unique_ptr<TcxEditButtons> CreateButtons();
  // The editor control class these settings configure; the control unit
  // answers for its own settings classes (none for the base).
  virtual TClass GetContainerClass() const { return nullptr; }
  virtual ui::core::TcxContainerStyleClass GetStyleClass() const { return &TcxEditStyle::Create; }
  virtual std::unique_ptr<TcxCustomEditViewInfo> CreateViewInfo();
  virtual bool IsEditValueEqual(const TypedVariant& a, const TypedVariant& b);
  // A new object of the same class with no owner.
  virtual std::unique_ptr<TcxCustomEditProperties> CreateInstance() const;
  virtual std::unique_ptr<TcxCustomEditViewData> CreateViewData(TcxCustomEditStyle* style, bool inplace,
                                                                bool preview_mode = false);
  virtual void PrepareDisplayValue(const TypedVariant& edit_value, TypedVariant& display_value, bool edit_focused) {}
  virtual uint16_t GetSupportedOperations();
  virtual bool IsEditValueValid(TypedVariant& edit_value, bool edit_focused) { return true; }
  virtual bool CanRestoreEnteredValue() { return false; }
  virtual void PrepareEditValue(const TypedVariant& source, TypedVariant& dest) { dest = source; }
  virtual void RestoreDefaults();
  virtual bool IsDisplayFormatUsed(bool edit_focused) { return false; }
  // Whether MaxValue and MinValue are published (written by the filer).
  virtual bool PublishesLimits() const { return true; }

 protected:
  TPersistent* Owner() const { return owner_; }
  // Derived constructors call it to make the assigned-values object their
  // own class (the base constructor can only make the base's).
  void RecreateAssignedValues() { assigned_values_ = CreateAssignedValues(); }

 private:
  bool NotificationsAllowed();
  TPersistent* owner_;
  bool auto_select_ = true;
  bool beep_on_error_ = false;
  std::unique_ptr<TcxEditButtons> buttons_;
  TcxEditButtonsViewStyle buttons_view_style_ = bvsNormal;
  bool changed_locked_ = false;
  TShortCut clear_key_ = 0;
  TShortCut click_key_ = kDefaultClickKey;
  std::unique_ptr<ui::core::TcxFreeNotificator> free_notificator_;
  bool immediate_post_ = false;
  std::unique_ptr<TcxEditAlignment> working_alignment_;
  int change_event_lock_count_ = 0;
  double max_value_ = 0;
  double min_value_ = 0;
  bool read_only_ = false;
  bool transparent_ = false;
  int update_count_ = 0;
  bool use_left_alignment_on_editing_ = true;
  bool inplace_keys_allowed_ = true;
  bool validate_on_enter_ = false;
  std::unique_ptr<TcxEditAlignment> own_alignment_;
  std::unique_ptr<TcxCustomEditPropertiesValues> assigned_values_;
  bool change_lock_ = false;
  IcxEditDefaultValuesProvider* provider_ = nullptr;
};

// BeginUpdate on construction and EndUpdate(true) on destruction, so the
// end runs also when a step raises; a null object is left alone.
class TcxEditPropertiesUpdate {
 public:
  explicit TcxEditPropertiesUpdate(TcxCustomEditProperties* properties) : properties_(properties) {
    if (properties_ != nullptr) properties_->BeginUpdate();
  }
  ~TcxEditPropertiesUpdate() {
    if (properties_ != nullptr) properties_->EndUpdate(true);
  }
  TcxEditPropertiesUpdate(const TcxEditPropertiesUpdate&) = delete;
  TcxEditPropertiesUpdate& operator=(const TcxEditPropertiesUpdate&) = delete;

 private:
  TcxCustomEditProperties* properties_;
};

// The live settings objects (empty outside the unit's life).
int EditPropertiesCount();
TcxCustomEditProperties* EditPropertiesItem(int index);
// Tells every live settings object using `provider` that it is going away.
void NotifyDefaultValuesProviderDestroyed(IcxEditDefaultValuesProvider* provider);

// The framework's resource-string getter (null outside the unit's life).
using TcxResourceStringGetter = std::string (*)(const ui::core::TResStringRec* record);
TcxResourceStringGetter EditResourceStringGetter();
inline constexpr int kEditMouseWheelCursor = 4101;

// The edit framework's start (cursor 4101 "CXEDIT_MOUSEWHEEL", the default
// edit style controller, the settings list, the resource-string getter)
// and stop.
void StartEditPropertiesUnit();
void StopEditPropertiesUnit();

}  // namespace ui::editors
