// The provider side of TDUVEZEDataSet: one changed record applied through
// the update object's SQL.
#include <algorithm>
#include <string>

#include "engine/components/dataset_update_object.h"
#include "engine/components/duveze_dataset.h"
#include "engine/components/params.h"
#include "engine/components/statement_scan.h"
#include "engine/foundation/errors/engine_error.h"

namespace engine::components {

namespace cl = platform::classlib;

namespace {

// The name of a parameter item made for the n-th value (from 1): "P1", "P2"...
std::string PositionalParamName(size_t n) {
  std::string name(1, 'P');
  name += std::to_string(n);
  return name;
}

// Accepts the prefix in any letter case but needs at least one character after it: "old_City"
// matches, a bare "OLD_" does not.
bool HasOldPrefix(const std::string& name) {
  return name.size() > 4 && (name[0] == 'O' || name[0] == 'o') && (name[1] == 'L' || name[1] == 'l') &&
         (name[2] == 'D' || name[2] == 'd') && name[3] == '_';
}

// Small integer kinds widen to the nearest listed field type. A kind without a case of its own,
// null included, is typed as a string.
cl::TFieldType ParamTypeOf(const cl::TypedVariant& v) {
  switch (v.VType()) {
    case cl::varSmallint: case cl::varShortInt: case cl::varByte:
      return cl::ftSmallint;
    case cl::varInteger: case cl::varWord: case cl::varLongWord:
      return cl::ftInteger;
    case cl::varInt64:
      return cl::ftLargeint;
    case cl::varBoolean:
      return cl::ftBoolean;
    case cl::varSingle: case cl::varDouble:
      return cl::ftFloat;
    case cl::varCurrency:
      return cl::ftCurrency;
    case cl::varDate:
      return cl::ftDateTime;
    default:
      return cl::ftString;
  }
}

}  // namespace

cl::TypedVariant TDUVEZEDataSet::OldFieldValue(cl::TField* field) {
  // With no saved record, or for a field that is not stored in the record, the current value
  // serves as the old one.
  if (old_record_.empty() || field->FieldKind() != cl::TFieldKind::fkData) return field->AsVariant();
  // Zero-filled and one byte longer than the data, so a value that fills the field is still
  // followed by a zero: 20 bytes of data get 21, and a size of 0 gets 2.
  std::vector<uint8_t> tmp(static_cast<size_t>(std::max(field->DataSize(), 1)) + 1, 0);
  if (!GetDataFieldData(field, old_record_.data(), tmp.data())) return cl::TypedVariant::Null();
  return cl::DecodeNativeValue(field->DataType(), field->Size(), tmp.data());
}

bool TDUVEZEDataSet::PSUpdateRecord(cl::TUpdateKind kind, cl::TDataSet* delta) {
  if (OnUpdateRecord) {
    cl::TUpdateAction action = cl::uaFail;
    OnUpdateRecord(delta, kind, action);
    // Only uaApplied ends the update here; after any other action the SQL below still runs.
    if (action == cl::uaApplied) return true;
  }
  // False tells the caller that nothing was applied because there is no SQL for this kind of
  // change.
  if (update_object_ == nullptr || update_object_->SQL(kind).empty()) return false;
  // Field values come from the delta when it is a dataset of this class, otherwise from this
  // dataset. The SQL itself runs through this dataset either way.
  auto* source = delta != nullptr && delta->InheritsFrom(TDUVEZEDataSet::StaticClass())
                     ? static_cast<TDUVEZEDataSet*>(delta)
                     : this;
  TDUVEZEParams params;
  TStatementScanner scanner(update_object_->SQL(kind));
  TScannedStatement statement;
  scanner.Next(statement, &params);
  for (int i = 0; i < params.Count(); ++i) {
    TDUVEZEParam* p = params.Items(i);
    const std::string& name = p->Name();
    cl::TField* field = nullptr;
    bool old = false;
    // "OLD_City" takes the old value of field City. If there is no such field, the full name is
    // tried as a field of its own, with its current value. A parameter that matches neither is
    // left unset.
    if (HasOldPrefix(name)) {
      field = source->FindField(name.substr(4));
      old = field != nullptr;
    }
    if (field == nullptr) field = source->FindField(name);
    if (field == nullptr) continue;
    p->SetDataType(field->DataType());
    p->SetValue(old ? source->OldFieldValue(field) : field->AsVariant());
  }
  int rows = 0;
  try {
    rows = ExecuteUpdateSQL(statement.Text, params);
  } catch (const engine::EDUVEZEEngineError& e) {
    throw cl::EUpdateError(e.what(), static_cast<int>(e.ErrorCode));
  }
  // A statement that ran without touching a row is treated as a failed update, since the record it
  // was meant for was not matched.
  if (rows == 0) cl::DatabaseError("Record not found or changed by another user", this);
  return true;
}

int TDUVEZEDataSet::PSExecuteStatement(const std::string& sql, const std::vector<cl::TypedVariant>& values) {
  TDUVEZEParams params;
  TStatementScanner scanner(sql);
  TScannedStatement statement;
  scanner.Next(statement, &params);
  // Values by position; "?" markers left in the text get items of their own.
  for (size_t i = 0; i < values.size(); ++i) {
    // With one parsed parameter and three values, the first value goes to that parameter and the
    // others to new items "P2" and "P3". Parameters beyond the last value stay unset.
    TDUVEZEParam* p = static_cast<int>(i) < params.Count() ? params.Items(static_cast<int>(i))
                                                            : params.AddParam(PositionalParamName(i + 1));
    if (p->DataType() == cl::ftUnknown) p->SetDataType(ParamTypeOf(values[i]));
    p->SetValue(values[i]);
  }
  try {
    return ExecuteUpdateSQL(statement.Text, params);
  } catch (const engine::EDUVEZEEngineError& e) {
    throw cl::EUpdateError(e.what(), static_cast<int>(e.ErrorCode));
  }
}

}  // namespace engine::components
