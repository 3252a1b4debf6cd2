/*
 * Derives a filter row's editor settings from the source settings and keeps the registry that
 * leads from a settings class to its helper. InitializeEdit passes through InitializeProperties,
 * which asks the virtual hooks what to keep, so a descendant can change one answer without
 * rewriting the sequence. The registry is made on demand and dropped when its last pair is
 * unregistered or the unit stops for the last time. The unit also holds one start of the filter
 * string unit while it runs.
 */
#include "ui/editors/filter_edits.h"

#include "platform/unit_counter.h"
#include "ui/editors/filter_control_strings.h"

namespace ui::editors {

namespace {

platform::UnitCounter filter_edits_unit_counter;
std::unique_ptr<TcxFilterEditsController> controller;

}  // namespace

const TcxCustomFilterEditHelper* TcxCustomFilterEditHelper::Instance() {
  static const TcxCustomFilterEditHelper instance;
  return &instance;
}

void TcxCustomFilterEditHelper::ClearPropertiesEvents(TcxCustomEditProperties* p) const {
  p->OnButtonClick = nullptr;
  p->OnChange = nullptr;
  p->OnEditValueChanged = nullptr;
  p->OnValidate = nullptr;
}

void TcxCustomFilterEditHelper::InitializeEdit(TcxCustomEditProperties* edit_properties,
                                               TcxCustomEditProperties* source) const {
  InitializeProperties(edit_properties, source, KeepsButtons());
}

// The value is handed on unchanged; just the text goes through the settings' display preparation,
// so the two can differ in form.
void TcxCustomFilterEditHelper::GetFilterValue(TcxCustomEditProperties* properties, const TypedVariant& edit_value,
                                               TypedVariant& value, std::string& display_text) const {
  value = edit_value;
  TypedVariant display;
  properties->PrepareDisplayValue(edit_value, display, true);
  display_text = platform::classlib::VarToText(display);
}

TcxFilterOperators TcxCustomFilterEditHelper::GetSupportedFilterOperators(TcxCustomEditProperties*,
                                                                          TcxValueTypeClass value_type,
                                                                          bool extended) const {
  // Numbers 11 to 14 are added for extended use. Without a text type 7 and 8 drop out, also when
  // the type is null: the plain set 0x7FE becomes 0x67E, that is 1 to 6, 9 and 10.
  TcxFilterOperators result = FilterOperatorRange(1, extended ? 14 : 10);
  if (value_type == nullptr || !value_type->HoldsText()) result &= ~(FilterOperator(7) | FilterOperator(8));
  return result;
}

void TcxCustomFilterEditHelper::InitializeProperties(TcxCustomEditProperties* p, TcxCustomEditProperties* source,
                                                     bool keep_buttons) const {
  // Assign has to come first, since it would otherwise overwrite the values forced below with
  // those of the source.
  p->Assign(source);
  TcxEditAlignment* a = p->Alignment();
  a->SetHorz(taLeftJustify);
  a->SetVert(taTopJustify);
  p->SetBeepOnError(false);
  if (!keep_buttons) p->Buttons()->Clear();
  p->SetReadOnly(false);
  p->SetValidateOnEnter(true);
  if (!KeepsDefaultValuesProvider(source)) p->SetDefaultValuesProvider(nullptr);
  ClearPropertiesEvents(p);
}

TypedVariant TcxCustomFilterEditHelper::TakeValue(TypedVariant& value) {
  TypedVariant result = value;
  value = TypedVariant();
  return result;
}

// ---- Controller

void TcxFilterEditsController::Register(TClass properties_class, TcxCustomFilterEditHelperClass helper) {
  if (properties_class == nullptr || helper == nullptr) return;
  TClass item = properties_class->ClassParent() != nullptr ? properties_class->ClassParent() : properties_class;
  // The base list stores classes, not instances, so this map leads from the helper's class back to
  // the object FindHelper returns. Registering the same helper for several settings classes shares
  // one entry.
  helpers_[helper->ClassType()] = helper;
  TcxRegisteredClassList::Register(item, helper->ClassType());
}

void TcxFilterEditsController::Unregister(TClass properties_class, TcxCustomFilterEditHelperClass helper) {
  if (properties_class == nullptr || helper == nullptr) return;
  TClass item = properties_class->ClassParent() != nullptr ? properties_class->ClassParent() : properties_class;
  // Must derive the same parent class as Register to hit the pair. The entry in helpers_ stays, as
  // other pairs may use the same helper class.
  TcxRegisteredClassList::Unregister(item, helper->ClassType());
}

TcxCustomFilterEditHelperClass TcxFilterEditsController::FindHelper(TClass properties_class) const {
  int index = -1;
  if (!Find(properties_class, index)) return nullptr;
  auto it = helpers_.find(Items(index).RegisteredClass);
  return it != helpers_.end() ? it->second : nullptr;
}

TcxFilterEditsController* FilterEditsController() {
  if (!controller) controller = std::make_unique<TcxFilterEditsController>();
  return controller.get();
}

bool FilterEditsControllerExists() { return controller != nullptr; }

void UnregisterFilterEditHelper(TClass properties_class, TcxCustomFilterEditHelperClass helper) {
  // Checks the variable directly instead of calling FilterEditsController, which would make a
  // controller just to remove from it. Since the last removal frees the controller, a pointer to
  // it must not be kept across this call.
  if (!controller) return;
  controller->Unregister(properties_class, helper);
  if (controller->Count() == 0) controller.reset();
}

void StartFilterEditsUnit() {
  if (filter_edits_unit_counter.Start()) StartFilterControlStringsUnit();
}

void StopFilterEditsUnit() {
  if (!filter_edits_unit_counter.Stop()) return;
  controller.reset();
  StopFilterControlStringsUnit();
}

}  // namespace ui::editors
