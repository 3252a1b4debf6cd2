// TcxCustomTextEdit: the single-line text editor. Its edit value is shown
// as text in an inner single-line box (TcxCustomInnerTextEdit); the text
// becomes the edit value again when the editor validates. The settings
// (TcxCustomTextEditProperties) supply the display and edit formats, letter
// case, password echo, the length limit and lookup items with incremental
// completion. TcxTextEdit is the published control; the mask and spin
// editors derive from TcxCustomTextEdit.
//
// Construction: the most derived class's constructor calls Initialize
// (each level's Initialize runs its parent's first). A new editor is 121 by
// 21 pixels with BeepOnEnter set.
//
// Text and value:
// - The inner box holds the display text: PrepareDisplayValue of the edit
//   value for the focus state, without the password echo (the box echoes
//   itself). Every change of the box's text is a change of the editor
//   (OnChange); a text the editor shows itself keeps Modified and
//   ModifiedAfterEnter as they were.
// - The editing value is the box's text; validation (leaving, Enter with
//   ValidateOnEnter) turns it into the edit value (SynchronizeEditValue).
//
// Editing styles (GetEditingStyle of the settings): 0 free text, 1 and 2
// text chosen among the lookup items (2 with a text-editing flag while the
// user edits it), 3 no text editing. The text-editing flag is also what
// Enter and Backspace consult in styles 1 and 2.
//
// Lookup: with lookup items and incremental search, a typed prefix of an
// item completes to the item (the typed letters kept) with the completed
// rest selected. Keys step through the items only in editors whose
// wheel-selection hook answers True (none here: the text editor leaves Up,
// Down, Page Up and Page Down to the after-key event).
//
// Clipboard: copy works whenever text is selected; cut and paste only while
// the editor is focused, and only when the editor accepts the new text
// (CanSetDisplayText). MaxLength counts characters (one byte each in the
// Windows-1252 text).
//
// Window messages answered by the editor: WM_GETTEXT (the display text cut
// to the buffer size minus one; a buffer of size 0 receives nothing and
// the answer is 0), WM_GETTEXTLENGTH, WM_SETTEXT (SetTextChecked, 1 when
// accepted), WM_SETFOCUS, WM_CLEAR, WM_COMMAND (the box's change and
// scroll notifications, told to the extension hooks).
//
// GUI thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ui/editors/edit_control.h"
#include "ui/editors/filter_edits.h"
#include "ui/editors/inner_text_edit.h"
#include "ui/editors/text_edit_keys.h"
#include "ui/editors/text_edit_properties.h"
#include "ui/editors/text_edit_utils.h"

namespace ui::editors {

// The box's edit notifications carried by WM_COMMAND (code in the high
// word of WParam).
enum : uint32_t {
  WM_COMMAND = 0x0111,
  WM_CTLCOLOREDIT = 0x0133,
  EN_CHANGE = 0x0300,
  EN_HSCROLL = 0x0601,
  EN_VSCROLL = 0x0602,
};

// The window messages registered for the extension hooks (0 outside the
// unit's life).
uint32_t WM_REDRAWMISSPELLINGS();
uint32_t WM_SPELLCHECKERAUTOCORRECT();

class TcxCustomTextEdit : public TcxCustomEdit, private IcxTextEditLookupHost, private IcxNumberTypingEdit {
  QVD_CLASS(TcxCustomTextEdit, TcxCustomEdit)

 public:
  explicit TcxCustomTextEdit(TComponent* owner, bool inplace = false);
  ~TcxCustomTextEdit() override;

  // The editor's creation steps after the base's (see the file comment).
  void Initialize();

  TcxCustomTextEditProperties* ActiveProperties() const;
  TcxCustomTextEditProperties* Properties() const;

  // When False, Enter typed into the box is consumed silently.
  bool BeepOnEnter() const { return beep_on_enter_; }
  void SetBeepOnEnter(bool value);
  TcxCustomTextEditLookupData* LookupData() const { return lookup_data_.get(); }
  TcxCustomInnerTextEdit* InnerTextEdit() const;

  // The text (WM_GETTEXT) and setting it (WM_SETTEXT).
  std::string Text();
  void SetText(const std::string& text);
  int SelStart();
  void SetSelStart(int value) override;
  int SelLength();
  void SetSelLength(int value);
  std::string SelText();
  void SetSelText(const std::string& value);

  // The text-editing flag (editing style 2 and the lookup styles).
  bool TextEditing() const { return text_editing_; }
  void SetTextEditing(bool value);
  // Set while lookup completion changes the text.
  bool Completing() const { return completing_; }

  // Added virtual operations, in slot order.
  virtual bool CanAutoWidth();
  virtual void PropertiesChangedInternal();
  // The extension hooks' notifications (nothing without a hook).
  virtual void DoInnerEditCreated() {}
  virtual void DoInnerEditScrolled() {}
  virtual void DoInnerEditChanged() {}
  virtual void DoInnerEditDestroyed() {}
  // The box's messages as the extension hooks see them; answers whether
  // the message was carried out here.
  virtual bool HandleInnerEditHookMessage(platform::gui::TMessage& message);
  virtual void DoSelectLookupItem();
  // The text the editor would show when `text` replaced the selection, and
  // the caret after it; whether the editor accepts it.
  virtual bool CanSetDisplayText(const std::string& text, std::string& new_text, int& new_caret);
  virtual void CheckEditValueRange();
  // The range hook CheckEditValueRange runs (the spin editor checks here).
  virtual void CheckEditValue() {}
  virtual void DoNewLookupDisplayText(const std::string& text);
  virtual int GetTextHeight();
  virtual int GetEditingTextWidth();
  virtual int GetLookupItemIndex();
  // Whether the mouse wheel and the paging keys step the lookup items.
  virtual bool WheelSelectsLookupItem() { return false; }
  virtual void LookupDataChanged(TObject* sender);
  virtual std::string GetDisplayTextByEditValue(const TypedVariant& edit_value);
  virtual void SetInternalDisplayValueByText(const std::string& text);
  virtual TypedVariant GetLookupIndexValue();
  virtual void SetDisplayAndEditValue(const std::string& display_text, const TypedVariant& edit_value);
  virtual TypedVariant GetLookupKeyValue();
  virtual bool CanSelectLookupItem();
  virtual void UpdateDrawValueAndSelect();
  virtual void InnerEditChanged() {}
  // Sets the text as a change of the value when DoEditing allows; answers
  // whether it did.
  virtual bool SetTextChecked(const std::string& text);
  virtual void DoInnerEditKeyDown(uint16_t& key, platform::gui::TShiftState shift);
  virtual void DoInnerEditKeyPress(char& key);
  virtual void ClearSelection();
  virtual void PrepareForEditing();

  // Overrides.
  bool CanAutoSize() override { return !sizing_at_creation_ && TcxCustomEdit::CanAutoSize(); }
  void ChangeHandler(TObject* sender) override;
  void DoEditKeyDown(uint16_t& key, platform::gui::TShiftState shift) override;
  void DoEditKeyPress(char& key) override;
  std::string GetDisplayValue() override;
  TypedVariant InternalGetEditingValue() override;
  void DoApplyDisplayValue(const TypedVariant& value) override;
  void InternalSetDisplayValue(const TypedVariant& value) override;
  void InitializeViewData(TcxCustomEditViewData* view_data) override;
  void PropertiesChanged(TcxCustomEditProperties* sender) override;
  void SynchronizeDisplayValue() override;
  void SynchronizeEditValue() override;
  bool IsValidChar(char key) override;
  bool WantNavigationKeys() override { return true; }
  void CopyToClipboard() override;
  void CutToClipboard() override;
  void PasteFromClipboard() override;
  void SelectAll() override;
  TcxEditPropertiesClass GetPropertiesClass() override;
  TcxInnerEditClass GetInnerEditClass() override { return &TcxCustomInnerTextEdit::Create; }
  bool HandleInnerControlMessage(platform::gui::TMessage& message) override;
  void WndProc(platform::gui::TMessage& message) override;

 protected:
  bool DoMouseWheel(platform::gui::TShiftState shift, int delta, TPoint mouse_pos) override;
  // Shows `text` in the box. `keep_modified`: as the editor's own change
  // (Modified and ModifiedAfterEnter stay); else as the user's.
  void ShowText(const std::string& text, bool keep_modified);
  // The edit value of a text (SynchronizeEditValue): the settings'
  // PrepareEditValue.
  virtual TypedVariant EditValueOfText(const std::string& text);
  // Whether the box holds text the user typed since entering that the
  // editor still takes (focused, modified after entering, editable): a
  // settings or locale format change then leaves the text as typed instead
  // of showing the edit value again, which would drop the typing.
  bool KeepsTypedText();
  // Steps the current lookup item (a user change); whether it changed.
  bool StepLookupItem(TcxLookupStep step);

 private:
  class FormatListener;
  // IcxTextEditLookupHost
  TcxCustomTextEditProperties* LookupProperties() override { return ActiveProperties(); }
  std::string LookupEditText() override { return GetDisplayValue(); }
  // IcxNumberTypingEdit
  std::string GetDisplayText() override { return GetDisplayValue(); }
  int GetSelStart() override { return SelStart(); }
  void InternalSetDisplayValue(const std::string& value) override { SetInternalDisplayValueByText(value); }

  uint8_t EditingStyle() const;
  bool UsesIncrementalSearch(uint8_t style);
  void TypeWithLookup(char& key, uint8_t style, bool& found);
  void ApplyHighlightedLookupItem();
  void MarkLookupChange(int previous_index);

  bool text_initialized_ = false;
  bool beep_on_enter_ = true;
  bool completing_ = false;
  bool text_changing_ = false;
  bool text_editing_ = false;
  bool formatting_number_ = false;
  bool setting_text_ = false;
  bool hook_message_ = false;
  bool sizing_at_creation_ = false;
  std::unique_ptr<TcxCustomTextEditLookupData> lookup_data_;
  std::string last_text_;
  std::unique_ptr<FormatListener> format_listener_;
};

class TcxTextEdit : public TcxCustomTextEdit {
  QVD_CLASS(TcxTextEdit, TcxCustomTextEdit)

 public:
  explicit TcxTextEdit(TComponent* owner = nullptr, bool inplace = false);

  TcxTextEditProperties* Properties() const;
  // Assigns the given settings to the editor's own.
  void SetProperties(TcxTextEditProperties* value);
  TcxEditPropertiesClass GetPropertiesClass() override;
};

// The filter row editor of text settings.
class TcxFilterTextEditHelper : public TcxCustomFilterEditHelper {
  QVD_CLASS(TcxFilterTextEditHelper, TcxCustomFilterEditHelper)

 public:
  static const TcxFilterTextEditHelper* Instance();
  TClass GetFilterEditClass() const override { return TcxTextEdit::StaticClass(); }
  // The value's string form.
  void GetFilterValue(TcxCustomEditProperties* properties, const TypedVariant& edit_value, TypedVariant& value,
                      std::string& display_text) const override;
  // AutoSelect and HideSelection on, the no-edit style off.
  void InitializeProperties(TcxCustomEditProperties* properties, TcxCustomEditProperties* source,
                            bool keep_buttons) const override;

 protected:
  TcxFilterTextEditHelper() = default;
};

// Registers the window messages, TcxTextEditProperties ("TextEdit|Represents
// a single line text editor") and its filter helper; the stop unregisters.
void StartTextEditUnit();
void StopTextEditUnit();

}  // namespace ui::editors
