// Filter edit helpers: for each kind of editor settings, which comparison
// operators a filter row offers and how a filter row's editor settings are
// made from the source settings.
//
// TcxFilterEditsController is the process-wide registry from settings class
// to helper. Register files a pair under the parent class of the settings
// class given (so the helper of a published settings class is found from
// its custom base, TcxRegisteredClassList::Find); Unregister removes it the
// same way and frees the controller with its last pair; the accessor makes
// it again on next use.
//
// Operators are numbered 1 to 40 (0: none); 1 to 12 are those captioned
// equal, not equal, less, less or equal, greater, greater or equal, like,
// not like, between, not between, in list, not in list. The two pattern
// operators 7 and 8 are offered only for value types that hold text.
//
// Helpers are stateless singletons used through their class (Instance).
// GUI thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "ui/core/registered_classes.h"
#include "ui/editors/edit_properties.h"
#include "ui/editors/value_types.h"

namespace ui::editors {

// A set of operator numbers (bit n for operator n).
using TcxFilterOperators = uint64_t;
inline constexpr TcxFilterOperators FilterOperator(int n) { return TcxFilterOperators{1} << n; }
inline constexpr TcxFilterOperators FilterOperatorRange(int first, int last) {
  TcxFilterOperators s = 0;
  for (int n = first; n <= last; ++n) s |= FilterOperator(n);
  return s;
}

class TcxCustomFilterEditHelper : public TObject {
  QVD_CLASS(TcxCustomFilterEditHelper, TObject)

 public:
  static const TcxCustomFilterEditHelper* Instance();

  // 0: clears OnButtonClick, OnChange, OnEditValueChanged and OnValidate.
  virtual void ClearPropertiesEvents(TcxCustomEditProperties* properties) const;
  // 1: a filter row editor's settings from the source (slot 7), keeping
  // the buttons when KeepsButtons answers True.
  virtual void InitializeEdit(TcxCustomEditProperties* edit_properties, TcxCustomEditProperties* source) const;
  // 2: whether the row's settings keep the source's defaults provider.
  virtual bool KeepsDefaultValuesProvider(TcxCustomEditProperties*) const { return true; }
  // 3.
  virtual bool KeepsButtons() const { return false; }
  // 4: the editor class of a filter row (none in the base).
  virtual TClass GetFilterEditClass() const { return nullptr; }
  // 5: the value and the display text of an edit value, as the settings
  // prepare it for a focused editor.
  virtual void GetFilterValue(TcxCustomEditProperties* properties, const TypedVariant& edit_value,
                              TypedVariant& value, std::string& display_text) const;
  // 6.
  virtual TcxFilterOperators GetSupportedFilterOperators(TcxCustomEditProperties* properties,
                                                         TcxValueTypeClass value_type, bool extended) const;
  // 7: assign, left/top alignment, no beep, buttons cleared unless kept,
  // not read-only, validate on Enter, the provider released unless slot 2
  // keeps it, events cleared.
  virtual void InitializeProperties(TcxCustomEditProperties* properties, TcxCustomEditProperties* source,
                                    bool keep_buttons) const;
  // 9: the value, which is cleared.
  static TypedVariant TakeValue(TypedVariant& value);
  // 10.
  virtual int FilterValueKind() const { return 0; }

 protected:
  TcxCustomFilterEditHelper() = default;
};

using TcxCustomFilterEditHelperClass = const TcxCustomFilterEditHelper*;

class TcxFilterEditsController : public ui::core::TcxRegisteredClassList {
 public:
  void Register(TClass properties_class, TcxCustomFilterEditHelperClass helper);
  void Unregister(TClass properties_class, TcxCustomFilterEditHelperClass helper);
  // The helper of a settings class (or its nearest registered ancestor).
  TcxCustomFilterEditHelperClass FindHelper(TClass properties_class) const;

 private:
  using TcxRegisteredClassList::Register;
  using TcxRegisteredClassList::Unregister;
  std::unordered_map<TClass, TcxCustomFilterEditHelperClass> helpers_;
};

// The process-wide controller, made on use.
TcxFilterEditsController* FilterEditsController();
// Whether it exists now (without making it).
bool FilterEditsControllerExists();
// Unregisters a pair; frees the controller when no pair is left.
void UnregisterFilterEditHelper(TClass properties_class, TcxCustomFilterEditHelperClass helper);

void StartFilterEditsUnit();
void StopFilterEditsUnit();

}  // namespace ui::editors
