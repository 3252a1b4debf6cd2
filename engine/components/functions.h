// Custom SQL functions as the engine component declares them: a collection
// of functions, each with a name, a result type and a collection of
// argument types; and the two routines the engine core calls: the
// declaration table (GetCustomFunctions) and the call (DoCustomFunction).
//
// Items of the same name share the first such item's result type and
// arguments. Every change, and every Assign, first asks the owner's check
// (the engine component refuses while the engine is active).
//
// Declaration record, as the core keeps it in process
// (engine::TCustomFunctionDefinition): the name cut to 128 characters, the
// result's engine type and sub-type, and per argument its engine type and
// sub-type; at most 64 arguments (a stored declaration is 260 bytes: 129
// name, 1 type, 1 sub-type, 1 count, 2 x 64 argument bytes).
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/components/params.h"
#include "engine/foundation/core/data_engine.h"

namespace engine::components {

inline constexpr size_t kMaxFunctionArguments = 64;
inline constexpr size_t kMaxFunctionResultSize = 513;  // 512 characters and the terminator

class TDUVEZEFunction;

class TDUVEZEFunctionParam : public platform::classlib::TCollectionItem {
  QVD_CLASS(TDUVEZEFunctionParam, platform::classlib::TCollectionItem)

 public:
  explicit TDUVEZEFunctionParam(platform::classlib::TCollection* c) : TCollectionItem(c) {}
  TFieldType DataType() const { return data_type_; }
  void SetDataType(TFieldType type);
  void Assign(platform::classlib::TPersistent* source) override;

 private:
  TFieldType data_type_ = platform::classlib::ftUnknown;
};

class TDUVEZEFunctionParams : public platform::classlib::TCollection {
  QVD_CLASS(TDUVEZEFunctionParams, platform::classlib::TCollection)

 public:
  explicit TDUVEZEFunctionParams(TDUVEZEFunction* owner);
  TDUVEZEFunctionParam* Items(int index) const {
    return static_cast<TDUVEZEFunctionParam*>(TCollection::Items(index));
  }
  TDUVEZEFunctionParam* AddParam(TFieldType type);
  void Assign(platform::classlib::TPersistent* source) override;
  // The owner's check before any change.
  void CheckChange();
};

// The check a function collection asks before every change.
using TFunctionsChangeCheck = std::function<void()>;

class TDUVEZEFunctions;

class TDUVEZEFunction : public platform::classlib::TCollectionItem {
  QVD_CLASS(TDUVEZEFunction, platform::classlib::TCollectionItem)

 public:
  explicit TDUVEZEFunction(platform::classlib::TCollection* c);
  ~TDUVEZEFunction() override;

  const std::string& Name() const { return name_; }
  void SetName(const std::string& name);
  // The data of the first function of this name.
  TFieldType ResultType();
  void SetResultType(TFieldType type);
  TDUVEZEFunctionParams& Params();
  void SetParams(TDUVEZEFunctionParams& params);
  // Name, or the class name when empty.
  std::string DisplayName() const { return name_.empty() ? "TDUVEZEFunction" : name_; }
  void Assign(platform::classlib::TPersistent* source) override;
  void CheckChange();

 private:
  TDUVEZEFunction* Holder();
  std::string name_;
  TFieldType result_type_ = platform::classlib::ftUnknown;
  TDUVEZEFunctionParams* params_;
};

class TDUVEZEFunctions : public platform::classlib::TCollection {
  QVD_CLASS(TDUVEZEFunctions, platform::classlib::TCollection)

 public:
  TDUVEZEFunctions(platform::classlib::TPersistent* owner, TFunctionsChangeCheck check);
  TDUVEZEFunction* Items(int index) const { return static_cast<TDUVEZEFunction*>(TCollection::Items(index)); }
  TDUVEZEFunction* AddFunction(const std::string& name, TFieldType result_type);
  TDUVEZEFunction* FindFunction(std::string_view name) const;
  // As FindFunction; none raises "Function '%s' not found".
  TDUVEZEFunction* FunctionByName(std::string_view name) const;
  void Assign(platform::classlib::TPersistent* source) override;
  void CheckChange() const {
    if (check_) check_();
  }

  // The declaration table, in collection order, at most `capacity`
  // entries. Raises "No function result type for function '%s'" and
  // "Function parameter data type missing for function '%s'", and a dataset
  // error "Too many function arguments" over 64.
  void GetCustomFunctions(std::vector<engine::TCustomFunctionDefinition>& table, size_t capacity);

 private:
  TFunctionsChangeCheck check_;
};

// The event that computes a function: name, arguments, result (empty on
// entry; empty or null on return is a NULL result).
using TCustomFunctionEvent = std::function<void(platform::classlib::TObject* sender, const std::string& name,
                                                TDUVEZEParams& params, TypedVariant& result)>;

// One call: the arguments become a parameter collection, the event
// computes the result, and the result is encoded as the declared engine
// type (`result_type`): a non-BLOB result is encoded by its variant type
// (Boolean 4, Byte and Smallint 5, Integer 6, Single and Double 7,
// Currency 8 scale 4, Date 11 as milliseconds, String 1 cut to 512
// characters) and converted to the declared type by the engine's value
// conversion; a failed conversion or an unencodable type is NULL. A BLOB
// result takes a String as its text and a terminator; any other is NULL.
// An exception of the event passes on.
void DoCustomFunction(platform::classlib::TObject* sender, const TCustomFunctionEvent& event,
                      const std::string& name, uint8_t result_type, const engine::TCustomFunctionParams* args,
                      std::optional<std::vector<uint8_t>>& result);

}  // namespace engine::components
