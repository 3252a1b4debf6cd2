/*
 * Keeps the declared custom SQL functions, lists them for the engine core, and runs one call
 * through the event. A change request climbs from argument to argument list to function to
 * function collection, where the owner's check may refuse by raising, so the setters ask before
 * they store. Functions reach their result type and arguments through Holder, so items of one name
 * work on one set of data. A call turns the arguments into parameters, runs the event, encodes the
 * returned variant by its own type and converts that to the declared type.
 */
#include "engine/components/functions.h"

#include <cstring>

#include "engine/components/engine_values.h"
#include "engine/expressions/value_buffer.h"
#include "engine/expressions/value_conversion.h"
#include "platform/byte_order.h"

namespace engine::components {

namespace cl = platform::classlib;

// --- Arguments ----------------------------------------------------------------------

void TDUVEZEFunctionParam::SetDataType(TFieldType type) {
  if (auto* c = dynamic_cast<TDUVEZEFunctionParams*>(Collection())) c->CheckChange();
  data_type_ = type;
}

void TDUVEZEFunctionParam::Assign(cl::TPersistent* source) {
  auto* other = dynamic_cast<TDUVEZEFunctionParam*>(source);
  if (other == nullptr) return TCollectionItem::Assign(source);
  if (auto* c = dynamic_cast<TDUVEZEFunctionParams*>(Collection())) c->CheckChange();
  data_type_ = other->data_type_;
}

TDUVEZEFunctionParams::TDUVEZEFunctionParams(TDUVEZEFunction* owner)
    : TCollection(owner, [](cl::TCollection* c) -> cl::TCollectionItem* { return new TDUVEZEFunctionParam(c); }) {}

TDUVEZEFunctionParam* TDUVEZEFunctionParams::AddParam(TFieldType type) {
  // Asked before Add, so that a refusal leaves no half-made item in the list.
  CheckChange();
  auto* p = static_cast<TDUVEZEFunctionParam*>(Add());
  p->SetDataType(type);
  return p;
}

void TDUVEZEFunctionParams::Assign(cl::TPersistent* source) {
  CheckChange();
  TCollection::Assign(source);
}

void TDUVEZEFunctionParams::CheckChange() {
  if (auto* f = dynamic_cast<TDUVEZEFunction*>(GetOwner())) f->CheckChange();
}

// --- Functions ---------------------------------------------------------------------------

TDUVEZEFunction::TDUVEZEFunction(cl::TCollection* c) : TCollectionItem(c), params_(new TDUVEZEFunctionParams(this)) {}
TDUVEZEFunction::~TDUVEZEFunction() { delete params_; }

void TDUVEZEFunction::CheckChange() {
  if (auto* c = dynamic_cast<TDUVEZEFunctions*>(Collection())) c->CheckChange();
}

// Searches from the start of the collection and stops at this item itself. In a list A, B, A the
// third item finds the first, while the first finds itself. An unnamed item holds its own data.
TDUVEZEFunction* TDUVEZEFunction::Holder() {
  auto* c = dynamic_cast<TDUVEZEFunctions*>(Collection());
  if (c == nullptr || name_.empty()) return this;
  for (int i = 0; i < c->Count(); ++i) {
    TDUVEZEFunction* f = c->Items(i);
    if (f == this) return this;
    if (SameName(f->name_, name_)) return f;
  }
  return this;
}

void TDUVEZEFunction::SetName(const std::string& name) {
  CheckChange();
  // The item's own result type and arguments stay where they are. A new name can change which item
  // Holder finds, and with it the data that ResultType and Params show.
  name_ = name;
}
TFieldType TDUVEZEFunction::ResultType() { return Holder()->result_type_; }
void TDUVEZEFunction::SetResultType(TFieldType type) {
  CheckChange();
  Holder()->result_type_ = type;
}
TDUVEZEFunctionParams& TDUVEZEFunction::Params() { return *Holder()->params_; }
void TDUVEZEFunction::SetParams(TDUVEZEFunctionParams& params) {
  CheckChange();
  Holder()->params_->Assign(&params);
}

void TDUVEZEFunction::Assign(cl::TPersistent* source) {
  auto* other = dynamic_cast<TDUVEZEFunction*>(source);
  if (other == nullptr) return TCollectionItem::Assign(source);
  CheckChange();
  // The name goes first because Holder searches by it; under the old name the data could land in
  // another item.
  name_ = other->name_;
  TDUVEZEFunction* h = Holder();
  h->result_type_ = other->ResultType();
  h->params_->Assign(&other->Params());
}

TDUVEZEFunctions::TDUVEZEFunctions(cl::TPersistent* owner, TFunctionsChangeCheck check)
    : TCollection(owner, [](cl::TCollection* c) -> cl::TCollectionItem* { return new TDUVEZEFunction(c); }),
      check_(std::move(check)) {}

TDUVEZEFunction* TDUVEZEFunctions::AddFunction(const std::string& name, TFieldType result_type) {
  CheckChange();
  auto* f = static_cast<TDUVEZEFunction*>(Add());
  // Named before typed, because SetResultType writes to the holder: adding a second A with another
  // type also changes the type of the first A.
  f->SetName(name);
  f->SetResultType(result_type);
  return f;
}

TDUVEZEFunction* TDUVEZEFunctions::FindFunction(std::string_view name) const {
  for (int i = 0; i < Count(); ++i) {
    if (SameName(Items(i)->Name(), name)) return Items(i);
  }
  return nullptr;
}

TDUVEZEFunction* TDUVEZEFunctions::FunctionByName(std::string_view name) const {
  TDUVEZEFunction* f = FindFunction(name);
  if (f == nullptr) cl::DatabaseErrorFmt("Function '%s' not found", {std::string(name)});
  return f;
}

void TDUVEZEFunctions::Assign(cl::TPersistent* source) {
  CheckChange();
  TCollection::Assign(source);
}

void TDUVEZEFunctions::GetCustomFunctions(std::vector<TCustomFunctionDefinition>& table, size_t capacity) {
  table.clear();
  // Items beyond the capacity are left out without an error. An exception below leaves the entries
  // added so far in the table.
  for (int i = 0; i < Count() && table.size() < capacity; ++i) {
    TDUVEZEFunction* f = Items(i);
    TCustomFunctionDefinition d;
    d.Name = f->Name().substr(0, kMaxCustomFunctionNameLength);
    if (!FieldTypeToEngine(f->ResultType(), d.DataType, d.SubType, true)) {
      cl::DatabaseErrorFmt("No function result type for function '%s'", {f->Name()});
    }
    TDUVEZEFunctionParams& args = f->Params();
    if (static_cast<size_t>(args.Count()) > kMaxFunctionArguments) {
      cl::DatabaseErrorFmt("Too many arguments for function '%s'", {f->Name()});
    }
    for (int k = 0; k < args.Count(); ++k) {
      TCustomFunctionArgument a;
      if (!FieldTypeToEngine(args.Items(k)->DataType(), a.DataType, a.SubType, true)) {
        cl::DatabaseErrorFmt("Function parameter data type missing for function '%s'", {f->Name()});
      }
      d.Arguments.push_back(a);
    }
    table.push_back(std::move(d));
  }
}

// --- The call ------------------------------------------------------------------------------

void DoCustomFunction(cl::TObject* sender, const TCustomFunctionEvent& event, const std::string& name,
                      uint8_t result_type, const TCustomFunctionParams* args,
                      std::optional<std::vector<uint8_t>>& result) {
  // Each early return below that stores nothing leaves this empty, which stands for NULL.
  result.reset();
  TDUVEZEParams params(nullptr);
  if (args != nullptr) EngineToParams(*args, params);
  TypedVariant value;
  // Runs outside the try block below, so even an EVariantError raised by the event reaches the
  // caller.
  if (event) event(sender, name, params, value);
  if (value.IsEmpty() || value.IsNull()) return;

  if (result_type == 3) {
    if (value.VType() != cl::varString && value.VType() != cl::varOleStr) return;
    const std::string text = cl::VarToText(value);
    // BLOB text is not cut at 512 characters; "abc" gives 4 bytes with its terminator.
    std::vector<uint8_t> block(text.size() + 1, 0);
    std::memcpy(block.data(), text.data(), text.size());
    result = std::move(block);
    return;
  }

  // Encode by the variant's type into a buffer of 513 bytes.
  std::vector<uint8_t> buffer(kMaxFunctionResultSize, 0);
  uint8_t encoded = 0;
  uint8_t scale = 0;
  uint32_t size = 0;
  try {
    // Types not listed here, such as varInt64 and varWord, give NULL whatever the declared type
    // is.
    switch (value.VType()) {
      case cl::varBoolean: encoded = 4; break;
      case cl::varByte: case cl::varSmallint: encoded = 5; break;
      case cl::varInteger: encoded = 6; break;
      case cl::varSingle: case cl::varDouble: encoded = 7; break;
      case cl::varCurrency: encoded = 8; scale = 4; break;
      case cl::varDate: encoded = 11; break;
      case cl::varString: case cl::varOleStr: encoded = 1; break;
      default: return;
    }
    if (encoded == 1) {
      std::string text = cl::VarToText(value);
      // Keeps the last of the 513 zeroed bytes as the terminator: 600 characters become 512, and
      // size becomes 513.
      if (text.size() > kMaxFunctionResultSize - 1) text.resize(kMaxFunctionResultSize - 1);
      std::memcpy(buffer.data(), text.data(), text.size());
      size = static_cast<uint32_t>(text.size()) + 1;
    } else {
      EncodeFixedValue(encoded, value, buffer.data());
      size = FixedValueSize(encoded);
    }
  } catch (const cl::EVariantError&) {
    return;
  }
  // The engine keeps values in host order; the encoder writes little-endian,
  // which is the host order on every platform this runs on.
  const int32_t declared_size = DataTypeValueSize(result_type, 0);
  if (declared_size <= 0) return;
  const uint32_t target_size = std::min<uint32_t>(static_cast<uint32_t>(declared_size), kMaxFunctionResultSize);
  // Converts in place, so the buffer keeps its full 513 bytes until now: the converted value may
  // need more room than the encoded one.
  if (!ConvertDataValue(encoded, size, scale, result_type, target_size, result_type == 8 ? 4 : 0, buffer.data(),
                        kMaxFunctionResultSize)) {
    return;
  }
  if (result_type == 1) {
    // The forced zero ends a text that fills the buffer; the resize then trims to the real length,
    // so "abc" returns 4 bytes.
    buffer[kMaxFunctionResultSize - 1] = 0;
    buffer.resize(strnlen(reinterpret_cast<const char*>(buffer.data()), kMaxFunctionResultSize - 1) + 1);
  } else {
    buffer.resize(target_size);
  }
  result = std::move(buffer);
}

}  // namespace engine::components
