// The settings of the single-line text editor and of the editors built on
// it (mask, spin): display and edit formats, maximum length, letter case,
// password echo, IME settings and lookup items with incremental search.
//
// TcxTextEditPropertiesValues records which of DisplayFormat, EditFormat
// and MaxLength are set here (besides the base's limits and read-only).
// A format or length that is not set resolves through the default values
// provider. Streaming: "DisplayFormat"/"EditFormat" flags are written only
// when set while the matching string is empty and the filer's ancestor
// differs, so an assigned empty format survives; the "MaxLength" flag is
// never written (the MaxLength property is, and sets it on reading).
//
// TcxCustomTextEditLookupData searches the lookup items for the editor
// (IcxTextEditLookupHost) and moves an optional list control
// (IcxTextEditLookupList): the control units implement both.
//
// Editing style (EditingStyle / SetEditingStyle): 0 free text, 1 text
// area with buttons filling the editor, 2 as 1 with auto width, 3 no text
// editing. It is stored as the base's buttons view style plus the no-edit
// flag; the editing slot GetEditingStyle answers 3 when the no-edit flag
// is set, else 0.
//
// Every settings object listens to the format controller for its whole
// life; a format change runs Changed with FormatChanging() true.
//
// GUI thread only.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/classlib/string_list.h"
#include "ui/editors/edit_properties.h"
#include "ui/editors/format_controller.h"
#include "ui/editors/inner_edit.h"
#include "ui/editors/text_edit_utils.h"

namespace ui::editors {

using platform::gui::ecLowerCase;
using platform::gui::ecNormal;
using platform::gui::ecUpperCase;
enum TImeMode : uint8_t {
  imDisable,
  imClose,
  imOpen,
  imDontCare,
  imSAlpha,
  imAlpha,
  imHira,
  imSKata,
  imKata,
  imChinese,
  imSHanguel,
  imHanguel
};

// Operation bits the text settings add to GetSupportedOperations (350).
inline constexpr uint16_t kTextEditSupportedOperations = (1u << 1) | (1u << 2) | (1u << 3) | (1u << 4) | (1u << 6) |
                                                         (1u << 8);

class TcxCustomTextEditProperties;

class TcxTextEditPropertiesValues : public TcxCustomEditPropertiesValues {
  QVD_CLASS(TcxTextEditPropertiesValues, TcxCustomEditPropertiesValues)

 public:
  explicit TcxTextEditPropertiesValues(TcxCustomTextEditProperties* owner);

  bool DisplayFormat() const { return display_format_; }
  void SetDisplayFormat(bool value);
  bool EditFormat() const { return edit_format_; }
  void SetEditFormat(bool value);
  bool MaxLength() const { return max_length_; }
  void SetMaxLength(bool value);

  void Assign(TPersistent* source) override;
  void DefineProperties(platform::classlib::TFiler* filer) override;
  void RestoreDefaults() override;

 private:
  TcxCustomTextEditProperties* text_owner_;
  bool display_format_ = false;
  bool edit_format_ = false;
  bool max_length_ = false;
};

// The editor the lookup data searches for.
class IcxTextEditLookupHost {
 public:
  virtual TcxCustomTextEditProperties* LookupProperties() = 0;
  virtual std::string LookupEditText() = 0;

 protected:
  ~IcxTextEditLookupHost() = default;
};

// The list control that shows the lookup items.
class IcxTextEditLookupList {
 public:
  virtual void SetLookupItemIndex(int index) = 0;

 protected:
  ~IcxTextEditLookupList() = default;
};

class TcxCustomTextEditLookupData : public ui::core::TcxInterfacedPersistent {
  QVD_CLASS(TcxCustomTextEditLookupData, ui::core::TcxInterfacedPersistent)

 public:
  TcxCustomTextEditLookupData(TPersistent* owner, IcxTextEditLookupHost* edit);

  int ItemCount();
  std::string Item(int index);
  int CurrentIndex() const { return current_index_; }
  // Accepts -1 to ItemCount()-1 (others are ignored); moves the list
  // control's selection and tells OnCurrentKeyChanged when the item changes
  // and its text differs from the editor's.
  virtual void SetCurrentIndex(int index);
  int SelectedIndex() const { return selected_index_; }
  void SetSelectedIndex(int index) { selected_index_ = index; }
  IcxTextEditLookupList* ListControl() const { return list_; }
  void SetListControl(IcxTextEditLookupList* list) { list_ = list; }

  // Incremental search: the first item (in list order, from the first or
  // after the current one, wrapping) whose start equals `text` without
  // regard to case becomes current; `tail` is its rest. With `next` and the
  // exact-lookup flag, the item equal to `text` is searched instead. In
  // editing style 3 `text` takes the item's letters. Empty text or no items
  // find nothing.
  virtual bool Locate(std::string& text, std::string& tail, bool next, bool from_current = false);

  platform::classlib::TNotifyEvent OnCurrentKeyChanged;
  platform::classlib::TNotifyEvent OnSelectItem;

 private:
  TcxCustomTextEditProperties* Properties();
  IcxTextEditLookupHost* edit_;
  int current_index_ = -1;
  int selected_index_ = -1;
  IcxTextEditLookupList* list_ = nullptr;
};

using TcxNewLookupDisplayTextEvent = std::function<void(TObject* sender, const std::string& text)>;
using TcxCharSet = std::array<uint32_t, 8>;  // bit c of word c/32: character c

class TcxCustomTextEditProperties : public TcxCustomEditProperties {
  QVD_CLASS(TcxCustomTextEditProperties, TcxCustomEditProperties)

 public:
  explicit TcxCustomTextEditProperties(TPersistent* owner);
  ~TcxCustomTextEditProperties() override;

  TEditCharCase CharCase() const { return char_case_; }
  virtual void SetCharCase(TEditCharCase value);
  TcxEditEchoMode EchoMode() const { return echo_mode_; }
  void SetEchoMode(TcxEditEchoMode value);
  bool HideSelection() const { return hide_selection_; }
  void SetHideSelection(bool value);
  TImeMode ImeMode() const { return ime_mode_; }
  void SetImeMode(TImeMode value);
  const std::string& ImeName() const { return ime_name_; }
  void SetImeName(const std::string& value);
  bool IncrementalSearch() const { return incremental_search_; }
  void SetIncrementalSearch(bool value) { incremental_search_ = value; }
  platform::classlib::TStringList* LookupItems() const { return lookup_items_.get(); }
  void SetLookupItems(const platform::classlib::TStringList* value);
  bool LookupItemsSorted() const { return lookup_items_->Sorted(); }
  void SetLookupItemsSorted(bool value) { lookup_items_->SetSorted(value); }
  bool OEMConvert() const { return oem_convert_; }
  void SetOEMConvert(bool value);
  char PasswordChar() const { return password_char_; }
  void SetPasswordChar(char value);
  bool UseDisplayFormatWhenEditing() const { return use_display_format_when_editing_; }
  void SetUseDisplayFormatWhenEditing(bool value);
  // Editing style 2's text flag: typing that edits the text starts text
  // editing; clear, Backspace is dropped and ends it. A change notifies
  // only in editing style 2.
  bool Style2TextEditing() const { return style2_text_; }
  void SetStyle2TextEditing(bool value);
  // While the lookup list shows, stepping moves the current item and text.
  bool ListFollowsText() const { return list_follows_text_; }
  void SetListFollowsText(bool value) { list_follows_text_ = value; }
  bool ExactLookup() const { return exact_lookup_; }
  void SetExactLookup(bool value) { exact_lookup_ = value; }
  const TcxCharSet& ValidChars() const { return valid_chars_; }
  void SetValidChars(const TcxCharSet& value) { valid_chars_ = value; }
  bool IsValidCharInSet(char c) const {
    const auto u = static_cast<uint8_t>(c);
    return (valid_chars_[u / 32] >> (u % 32)) & 1u;
  }
  bool FormatChanging() const { return format_changing_; }
  bool NoEdit() const { return no_edit_; }

  std::string DisplayFormat();
  void SetDisplayFormat(const std::string& value);
  std::string EditFormat() const { return edit_format_; }
  void SetEditFormat(const std::string& value);
  int32_t MaxLength();
  void SetMaxLength(int32_t value);
  TcxTextEditPropertiesValues* AssignedValues() const;

  // 0 to 3 (see the file comment), mapped back from the stored selector
  // and no-edit flag; GetEditingStyle is the editing slot the editor asks.
  uint8_t EditingStyle() const;
  void SetEditingStyle(uint8_t value);

  TcxNewLookupDisplayTextEvent OnNewLookupDisplayText;

  // Added virtual operations, in slot order.
  virtual void FormatChanged();
  virtual void CheckEditValueBounds(TypedVariant& value, std::string& error_text, bool& error,
                                    IcxEditValidationTarget* edit) {}
  virtual void GetEmptyDisplayValue(TypedVariant& value) { value = TypedVariant::String(""); }
  virtual bool IsLookupItem(const std::string& text);
  virtual std::string GetDefaultDisplayFormat() { return {}; }
  virtual int32_t GetDefaultMaxLength();
  virtual int GetLookupPageSize() { return 8; }
  virtual uint8_t GetEditingStyle() { return no_edit_ ? 3 : 0; }
  virtual std::unique_ptr<TcxCustomTextEditLookupData> CreateLookupData(TPersistent* owner,
                                                                        IcxTextEditLookupHost* edit);
  virtual bool IsNumberFormattedWhileTyping(bool) { return false; }
  // `edit_inplace`: the asking editor is in-place (false without editor).
  virtual void GetEditFormat(bool& is_on_get_text_assigned, bool& use_display_format, std::string& format,
                             bool edit_inplace = false);
  virtual bool IsEditValueNumeric() { return false; }
  // Two queries of the slot table that nothing in this system asks.
  virtual bool IsResetEditClass() { return false; }
  virtual bool IsValueBoundsDefined() { return false; }
  virtual bool IsLookupListKey(uint16_t key, uint8_t shift) { return false; }
  virtual bool IsRangeBoundSet(bool is_max) { return false; }
  virtual bool HasRangeCheck() { return IsRangeBoundSet(false) || IsRangeBoundSet(true); }
  virtual void DisplayFormatChanged() { Changed(); }
  virtual void MaxLengthChanged() { Changed(); }
  virtual bool UseLookupData() { return true; }
  virtual void DisplayValueToDisplayText(std::string& text);
  virtual bool IsDisplayValueValid(TypedVariant& display_value, bool edit_focused) { return true; }

  // PrepareDisplayValue without the password echo (letter case still
  // applies): the text an inner box in password echo holds.
  void PrepareEditingText(const TypedVariant& edit_value, TypedVariant& display_value, bool edit_focused);
  // The text editor control (defined with it).
  TClass GetContainerClass() const override;

  // Whether DisplayFormat, EditFormat and UseDisplayFormatWhenEditing are
  // published (written by the filer).
  virtual bool PublishesFormats() const { return true; }

  // Overrides.
  void Assign(TPersistent* source) override;
  void DefineProperties(platform::classlib::TFiler* filer) override;
  void AlignmentChanged(TcxEditAlignment* sender) override;
  void SetAlignment(TcxEditAlignment* value) override;
  bool CanValidate() override { return true; }
  uint8_t GetDisplayFormatOptions() override { return 1; }
  bool IsChangeFiredByText() override { return true; }
  bool CanCompareEditValue() override { return true; }
  bool CanRestoreEnteredValue() override { return GetEditingStyle() != 3; }
  bool IsDisplayFormatUsed(bool) override { return true; }
  std::string GetValidateErrorText(int error_kind) override;
  std::unique_ptr<TcxCustomEditPropertiesValues> CreateAssignedValues() override;
  std::unique_ptr<TcxCustomEditProperties> CreateInstance() const override;
  // The text editor's view info and view data (text_edit_view.h).
  std::unique_ptr<TcxCustomEditViewInfo> CreateViewInfo() override;
  std::unique_ptr<TcxCustomEditViewData> CreateViewData(TcxCustomEditStyle* style, bool inplace,
                                                        bool preview_mode = false) override;
  uint16_t GetSupportedOperations() override;
  void PrepareDisplayValue(const TypedVariant& edit_value, TypedVariant& display_value, bool edit_focused) override;
  void PrepareEditValue(const TypedVariant& source, TypedVariant& dest) override;
  bool IsEditValueValid(TypedVariant& edit_value, bool edit_focused) override;
  // Compares the focused display texts case-sensitively, without the
  // password echo.
  bool IsEditValueEqual(const TypedVariant& a, const TypedVariant& b) override;
  // The range check (numeric settings with a range), then the base
  // validation; an error found by the range check stays an error.
  void ValidateDisplayValue(TypedVariant& display_value, std::string& error_text, bool& error,
                            IcxEditValidationTarget* edit) override;

 private:
  // Registers with the format controller for the owner's life.
  class FormatListener final : public IcxFormatControllerListener {
   public:
    explicit FormatListener(TcxCustomTextEditProperties* owner) : owner_(owner) {}
    void FormatChanged() override { owner_->FormatChanged(); }
    pc::HRESULT QueryInterface(const pc::TGUID& iid, void** obj) override;
    int32_t _AddRef() override { return -1; }
    int32_t _Release() override { return -1; }

   private:
    TcxCustomTextEditProperties* owner_;
  };

  TEditCharCase char_case_ = ecNormal;
  std::string display_format_;
  TcxEditEchoMode echo_mode_ = eemNormal;
  std::string edit_format_;
  bool style2_text_ = true;
  bool format_changing_ = false;
  bool no_edit_ = false;
  bool hide_selection_ = true;
  TImeMode ime_mode_ = imDontCare;
  std::string ime_name_;
  bool list_follows_text_ = false;
  bool incremental_search_ = true;
  std::unique_ptr<platform::classlib::TStringList> lookup_items_;
  int32_t max_length_ = 0;
  bool exact_lookup_ = false;
  bool oem_convert_ = false;
  char password_char_ = 0;
  bool use_display_format_when_editing_ = false;
  TcxCharSet valid_chars_{};
  // Set while IsEditValueEqual or PrepareEditingText prepares texts: the password echo is
  // left out so that texts of one length do not all compare equal.
  bool comparing_values_ = false;
  std::unique_ptr<FormatListener> format_listener_;
};

// The published text editor settings.
class TcxTextEditProperties : public TcxCustomTextEditProperties {
  QVD_CLASS(TcxTextEditProperties, TcxCustomTextEditProperties)

 public:
  using TcxCustomTextEditProperties::TcxCustomTextEditProperties;
  std::unique_ptr<TcxCustomEditProperties> CreateInstance() const override;
};

}  // namespace ui::editors
