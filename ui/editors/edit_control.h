// TcxCustomEdit: the base of every editor control. A styled container that
// holds an edit value, a settings object of its own or borrowed from a
// repository item (the active properties), a data binding and change-events
// catcher, optionally an inner native control, and the validation and
// change-notification rules all editors share.
//
// Mode: standalone or in-place, fixed by the constructor.
//
// Value states: Modified (changed since last stored) and ModifiedAfterEnter
// (changed since entering; setting it sets Modified and clears the
// validated flag; clearing Modified clears it). A user change (keys,
// clipboard, clear key) asks OnEditing first; a refusal abandons the change
// silently. ValidateEdit checks a value changed since entering once
// (validated flag); a failure raises EcxEditValidationError with the error
// text, or the platform's silent abort (EAbort) for an empty text, after
// the display text was put back.
//
// Change events: OnChange and OnEditValueChanged of the active (and own)
// properties fire once per change; inside LockChangeEvents they are
// recorded and fire at most once at the outermost unlock that asks for it.
// Click does not fire while the click lock count is above 0
// (SetEditValue raises it for its duration, also when it raises).
//
// Entering and leaving follow the focus of the editor or its inner control:
// the editor is entered once when the focus comes in from outside and left
// once when it goes outside (not while a validation runs: one that asks
// the user moves the focus for a moment). Leaving validates; a validation error leaves
// through the exception (the control adapter's guard shows it and gives the
// focus back), with the display text corrected first.
//
// Keys (KeyDown/DoEditKeyDown): ClearKey clears as a user change, ClickKey
// clicks the default button, Tab moves the focus unless the properties keep
// it, Enter validates and posts with ValidateOnEnter, Escape resets a value
// changed since entering and drops the Escape character that follows.
//
// Stored sizes (DefineProperties): "Height" unless automatic height
// applies, "Width" unless automatic width applies (both only when they
// differ from the filer's ancestor or there is none); "AnchorX" with
// automatic width, "AnchorY" with automatic height. Reading an anchor
// adjusts the size at once.
//
// GUI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/classlib/filer.h"
#include "platform/gui/custom_edit.h"
#include "ui/core/container.h"
#include "ui/core/control_services.h"
#include "ui/editors/edit_data_binding.h"
#include "ui/editors/edit_properties.h"
#include "ui/editors/edit_repository.h"
#include "ui/editors/edit_view_data.h"
#include "ui/editors/inner_edit.h"
#include "ui/editors/regexpr.h"

namespace ui::editors {

// A failed validation; its text is the error text.
class EcxEditValidationError : public EcxEditError {
 public:
  using EcxEditError::EcxEditError;
};

// The settings class of an editor kind: its class (for the repository
// item rule) and its factory.
struct TcxEditPropertiesClass {
  TClass Class = nullptr;
  TcxEditPropertiesFactory Create = nullptr;
};
// The settings class P with the factory that makes one.
template <class P>
TcxEditPropertiesClass EditPropertiesClassOf() {
  return {P::StaticClass(), [](TPersistent* owner) -> std::unique_ptr<TcxCustomEditProperties> {
            return std::make_unique<P>(owner);
          }};
}
// An inner control class, as its virtual constructor (owner: the editor).
using TcxInnerEditClass = platform::gui::TWinControl* (*)(platform::classlib::TComponent* owner);

using TcxEditEditingEvent = std::function<void(TObject* sender, bool& can_edit)>;
using TKeyEvent = std::function<void(TObject* sender, uint16_t& key, platform::gui::TShiftState shift)>;

// The editor's place in its parent (only automatic sizing reads it).
enum TAlign : uint8_t { alNone, alTop, alBottom, alLeft, alRight, alClient, alCustom };

inline constexpr int32_t kNoAnchor = 2147483647;
// The shortcut of a key and its shift state (Shift 0x2000, Ctrl 0x4000,
// Alt 0x8000 over the key).
TShortCut ShortCutOf(uint16_t key, platform::gui::TShiftState shift);

class TcxCustomEdit : public ui::core::TcxContainer {
  QVD_CLASS(TcxCustomEdit, ui::core::TcxContainer)

 public:
  // Standalone.
  explicit TcxCustomEdit(TComponent* owner);
  TcxCustomEdit(TComponent* owner, bool inplace);
  ~TcxCustomEdit() override;

  // Runs the creation steps the constructor cannot (they need the final
  // class's virtual operations); the descendants' constructors call it.
  // A second call does nothing.
  void Initialize();

  // Value and settings.
  TypedVariant EditValue() { return GetEditValue(); }
  void SetEditValue(const TypedVariant& value);
  TcxCustomEditProperties* ActiveProperties() const;
  TcxCustomEditProperties* Properties() const { return properties_.get(); }
  TcxEditRepositoryItem* RepositoryItem() const { return repository_item_; }
  void SetRepositoryItem(TcxEditRepositoryItem* value);
  TcxEditDataBinding* DataBinding() const { return data_binding_.get(); }
  TcxEditChangeEventsCatcher* ChangeEventsCatcher() const { return catcher_.get(); }
  IcxCustomInnerEdit* InnerEdit() const { return inner_edit_; }
  bool Modified() const { return modified_; }
  void SetModified(bool value);
  bool ModifiedAfterEnter() const { return modified_after_enter_; }
  void SetModifiedAfterEnter(bool value);
  bool Validated() const { return validated_; }
  bool AutoSize() const { return auto_size_; }
  void SetAutoSize(bool value);
  bool Transparent() const { return transparent_; }
  void SetTransparent(bool value);
  int32_t AnchorX() const { return anchor_x_; }
  int32_t AnchorY() const { return anchor_y_; }
  TAlign Align = alNone;
  int PressedButton() const { return pressed_button_; }
  int ClickLockCount() const { return click_lock_count_; }
  ui::core::TcxTimer* ClickTimer() const { return click_timer_; }
  // True while the editor or its inner control has the focus, and while
  // the editor is being left.
  bool EditFocused() const { return IsFocused() || exiting_; }

  bool ValidateEdit(bool raise_on_error);
  void PostEditValue(bool validate = false);
  void LockChangeEvents(bool lock, bool invoke_changed_on_unlock = true);
  void Clear() { SetEditValue(GetEmptyValue()); }

  // Events.
  TcxEditEditingEvent OnEditing;
  TKeyEvent OnAfterKeyDown;
  platform::classlib::TNotifyEvent OnPost;
  platform::classlib::TNotifyEvent OnClick, OnDblClick, OnEnter, OnExit;
  platform::classlib::TNotifyEvent PropertiesEvents;  // never fired

  // Virtual operations (in the base's slot order; the hooks answer
  // constants that descendants override).
  virtual void CalculateAnchors();
  virtual void AdjustInnerEditPosition();
  virtual bool CanAutoSize() { return !IsInplace() && auto_size_; }
  virtual bool HasAutoWidthStyle() { return ActiveProperties()->ButtonsViewStyle() == bvsButtonsAutoWidth; }
  virtual bool CanModify();
  virtual void ChangeHandler(TObject* sender);
  virtual void ClickDefaultButton();
  virtual void DoButtonClick(int button_index);
  virtual void DoChange();
  virtual void DoEditValueChanged();
  virtual void DoEditKeyDown(uint16_t& key, platform::gui::TShiftState shift);
  virtual void DoEditKeyPress(char& key) { KeyPressHook(key); }
  virtual void DoEditKeyUp(uint16_t& key, platform::gui::TShiftState shift) {}
  virtual void DoTabKey(platform::gui::TShiftState shift) {}
  virtual void EditFocusChanged();
  virtual void DoValidateDisplayValue(TypedVariant& display_value, std::string& error_text, bool& error);
  virtual void DoOnChange();
  virtual void DoOnEditValueChanged();
  virtual void EnterEdit();
  virtual void UpdateInnerEditReadOnly();
  virtual TcxEditSizeProperties GetSizeProperties();
  virtual TypedVariant GetEmptyValue() { return TypedVariant::Null(); }
  virtual std::string GetDisplayValue() { return {}; }
  virtual TypedVariant GetEditingValue();
  virtual TypedVariant GetEditValue() { return edit_value_; }
  virtual TcxInnerEditClass GetInnerEditClass() { return nullptr; }
  virtual void HandleValidationError(const std::string& error_text, bool can_abort);
  virtual void InitializeInnerEdit();
  virtual void InitializeViewData(TcxCustomEditViewData* view_data);
  virtual TypedVariant InternalGetEditingValue() { return GetEditValue(); }
  virtual void DoApplyDisplayValue(const TypedVariant& value) {}
  virtual void InternalSetEditValue(const TypedVariant& value, bool validate);
  virtual void ApplyDisplayValue(const TypedVariant& value);
  virtual bool IsActiveInForm();
  virtual bool IsClickKey(uint16_t key, platform::gui::TShiftState shift);
  virtual bool HasEditValue();
  virtual bool IsTransparent() { return !IsInplace() && transparent_; }
  virtual bool IsValidChar(char key);
  virtual bool NeedsInvokeAfterKeyDown(uint16_t key, platform::gui::TShiftState shift) { return false; }
  virtual void PrepareDisplayValue(const TypedVariant& edit_value, TypedVariant& display_value, bool edit_focused);
  virtual void PropertiesChanged(TcxCustomEditProperties* sender);
  virtual bool IsEditReadOnly();
  virtual void Reset();
  virtual void SetInternalEditValue(const TypedVariant& value);
  virtual void InternalSetDisplayValue(const TypedVariant& value) {}
  virtual void SynchronizeDisplayValue() {}
  virtual void SynchronizeEditValue() {}
  virtual bool IsInplaceEditing() { return IsInplace(); }
  virtual void UpdateEditState() {}
  virtual bool KeyDownHook(uint16_t& key, platform::gui::TShiftState shift);
  virtual bool KeyPressHook(char& key);
  virtual bool WantNavigationKeys() { return false; }
  virtual bool HasAutoSize() { return IsAutoWidth() || IsAutoHeight(); }
  virtual bool IsAutoWidth() { return false; }
  virtual bool IsAutoHeight() { return false; }
  virtual void SetEditValueNoValidation(const TypedVariant& value) { InternalSetEditValue(value, false); }
  virtual void CopyToClipboard() {}
  virtual void CutToClipboard() {}
  virtual void PasteFromClipboard() {}
  virtual void SelectAll() {}
  virtual void ValidateAndSynchronize();
  virtual TcxEditPropertiesClass GetPropertiesClass();
  virtual bool IsRepositoryItemAcceptable(TcxEditRepositoryItem* item);
  virtual bool DoEditing();
  virtual bool CanPostEditValue() { return !IsEditReadOnly(); }
  // The posting step after validation: hands the edit value on (OnPost
  // in place, else the data binding). Editors that keep state of their
  // own about the value update it here first.
  virtual void InternalPostEditValue();
  virtual std::unique_ptr<TcxCustomEditViewData> CreateViewData();
  virtual void PaintCopy();
  // Painting a copy of the control from the stored value (the paint-copy
  // control state) rather than the live view info.
  virtual bool IsPaintCopyDrawing() { return (ControlState & platform::gui::csPaintCopy) != 0; }
  virtual bool IsInplaceKeyAllowed(platform::gui::TShiftState shift);
  virtual void Click();
  virtual void DblClick();
  // Whether the size may change to (width, height); auto size adjusts it.
  virtual bool CanResize(int& new_width, int& new_height);

  // In-place activation: `edit_data` is the host's edit data object (may
  // be null; this base makes none). ActivateByKey passes the key on as a
  // character when the editor accepts it; ActivateByMouse passes a press at
  // the host point (x, y) on and starts the click timer.
  virtual void Activate(TObject*& edit_data);
  virtual void ActivateByKey(char key, TObject*& edit_data);
  virtual void ActivateByMouse(platform::gui::TShiftState shift, int x, int y, TObject*& edit_data);
  bool Activated() const { return activated_; }

  // A dialog character: a visible button whose caption has `key` as its
  // accelerator is clicked and the character taken.
  bool DialogChar(char key);
  // The hint for the mouse at p: the hint of the button under it, else the
  // editor's own.
  std::string HintAt(TPoint p);

  // Lays the live view info out through the view data (frame, buttons,
  // text area) and places the inner control in the text area. Painting
  // and the button hit test run it; not a notification, because a
  // settings change can arrive while a button is still being made.
  void LayoutViewInfo();

  // A button of the live view info under p (-1 none).
  int GetButtonIndexAt(TPoint p);
  // Which inner-control messages the container handles itself.
  bool HandleInnerControlMessage(platform::gui::TMessage& message) override;

  // Overrides.
  void FocusChanged() override;
  void SetBounds(int left, int top, int width, int height) override;
  void WndProc(platform::gui::TMessage& message) override;
  void DefineProperties(platform::classlib::TFiler* filer) override;
  // Reads the editor's stored properties with the own properties'
  // change handler detached.
  void ReadState(platform::classlib::TReader& reader);

 protected:
  friend class TcxCustomInnerTextEdit;
  friend class TcxCustomInnerTextEditHelper;
  // Forgets the pressed button, for editors that end a press before its
  // button-up arrives (the release may go to another window).
  void ResetPressedButton() { pressed_button_ = -1; }
  void DoEnter() override;
  void DoExit() override;
  void KeyDown(uint16_t& key, platform::gui::TShiftState shift) override;
  void KeyUp(uint16_t& key, platform::gui::TShiftState shift) override;
  void KeyPress(char& key) override;
  void MouseDown(platform::gui::TMouseButton button, platform::gui::TShiftState shift, int x, int y) override;
  void MouseUp(platform::gui::TMouseButton button, platform::gui::TShiftState shift, int x, int y) override;
  void Loaded() override;
  void Paint() override;
  void CreateWnd() override;
  void Notification(TComponent* component, platform::classlib::TOperation operation) override;
  ui::core::TcxContainerViewInfo* CreateViewInfo() override;

  void SaveModified();
  void RestoreModified();
  // Stores the edit value as it is (no display, no events).
  void StoreEditValue(const TypedVariant& value) { edit_value_ = value; }
  // Raises or lowers the click lock count.
  void LockClick(bool lock) {
    if (lock) {
      ++click_lock_count_;
    } else if (click_lock_count_ > 0) {
      --click_lock_count_;
    }
  }
  bool UserChange() const { return user_change_; }
  void SetUserChange(bool value) { user_change_ = value; }
  bool IsDestroyingEdit() const { return InState(platform::classlib::csDestroying); }
  bool IsLoadingEdit() const {
    return InState(platform::classlib::csLoading) || InState(platform::classlib::csReading);
  }

 private:
  class BoundEdit;
  class RepositoryListener;
  class ValidationTarget;
  void CreateInnerEdit();
  void FireAfterKeyDown(uint16_t& key, platform::gui::TShiftState shift);
  int DefaultButtonIndex();
  void AdjustSize();

  std::unique_ptr<BoundEdit> bound_;
  std::unique_ptr<RepositoryListener> listener_;
  std::unique_ptr<ValidationTarget> target_;
  bool initialized_ = false;
  int32_t anchor_x_ = kNoAnchor;
  int32_t anchor_y_ = kNoAnchor;
  bool auto_size_ = true;
  int pressed_button_ = -1;
  std::unique_ptr<TcxEditChangeEventsCatcher> catcher_;
  int click_lock_count_ = 0;
  ui::core::TcxTimer* click_timer_ = nullptr;
  bool inside_editing_ = false;
  int value_lock_count_ = 0;
  bool focused_look_ = false;
  IcxCustomInnerEdit* inner_edit_ = nullptr;
  bool preview_data_ = false;
  TcxEditClientExtent preview_values_;
  bool validated_ = false;
  bool validating_ = false;
  bool escape_handled_ = false;
  bool escape_down_ = false;
  bool drop_next_char_ = false;  // a click key's character is pending
  bool loaded_ = false;
  bool parent_pending_ = false;
  bool posting_ = false;
  bool user_change_ = false;
  int validation_bypass_ = 0;
  bool modified_ = false;
  bool modified_after_enter_ = false;
  std::vector<std::pair<bool, bool>> saved_modified_;
  TypedVariant previous_edit_value_;
  TcxEditRepositoryItem* repository_item_ = nullptr;
  bool transparent_ = false;
  bool reporting_error_ = false;
  std::unique_ptr<TcxEditDataBinding> data_binding_;
  TypedVariant edit_value_;
  std::unique_ptr<TcxCustomEditProperties> properties_;
  bool activated_ = false;
  TObject* edit_data_ = nullptr;
  bool entered_ = false;
  bool exiting_ = false;
  bool mouse_clicked_ = false;
};

}  // namespace ui::editors
