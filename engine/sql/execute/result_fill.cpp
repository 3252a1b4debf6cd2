// Result records of a SELECT: filling one from the current combination of
// source rows, merging it into its group, finishing averages, and the
// expressions evaluated on the grouped record.
//
// Accumulators, per aggregate column, in the column's result field:
//   COUNT    a 32-bit count, never NULL (a NULL argument counts 0);
//   SUM, RUNSUM, AVG   the sum in the result type (16-bit integers widen to
//            32 bits, 32-bit ones to 64); AVG counts its values in its
//            count companion;
//   STDDEV   the sum of squares (float); the count and the float sum in
//            its two companions;
//   MIN, MAX the extreme so far.
// A NULL argument leaves a value accumulator NULL (its counts 0), and a
// NULL accumulator takes the first value merged into it. Finished, AVG
// and STDDEV over no values read 0, as STDDEV over one value does.
#include <cmath>
#include <cstring>

#include "engine/cursors/data_cursor.h"
#include "engine/expressions/expression_evaluator.h"
#include "engine/expressions/value_buffer.h"
#include "engine/expressions/value_operators.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_owner.h"
#include "engine/sql/execute/result_values.h"
#include "platform/byte_order.h"

namespace engine {

namespace {

// A field is stored as a presence byte at its offset, 1 when it has a value, with the value right
// behind it; DataOf steps over that byte.
bool Present(const TFieldDefinition& field, const uint8_t* record) { return record[field.Offset()] == 1; }
uint8_t* DataOf(const TFieldDefinition& field, uint8_t* record) { return record + field.Offset() + 1; }
const uint8_t* DataOf(const TFieldDefinition& field, const uint8_t* record) { return record + field.Offset() + 1; }

// A NULL count reads 0, so merging can add counts without testing them first.
int32_t CountOf(const TFieldDefinition& field, const uint8_t* record) {
  return Present(field, record) ? LoadValue<int32_t>(DataOf(field, record)) : 0;
}

// Sets the presence byte as well, so even a count of 0 is a value and not NULL.
void PutCount(const TFieldDefinition& field, uint8_t* record, int32_t count) {
  record[field.Offset()] = 1;
  StoreValue(DataOf(field, record), count);
}

void PutFloat(const TFieldDefinition& field, uint8_t* record, double value) {
  record[field.Offset()] = 1;
  StoreValue(DataOf(field, record), value);
}

double FloatOf(const TFieldDefinition& field, const uint8_t* record) {
  return Present(field, record) ? LoadValue<double>(DataOf(field, record)) : 0.0;
}

// The field holds 0 in its type.
void PutZero(const TFieldDefinition& field, uint8_t* record) {
  record[field.Offset()] = 1;
  uint8_t* x = DataOf(field, record);
  std::memset(x, 0, field.PhysicalSize());
  // A BCD zero is written by the encoder with the field's decimals, not left as plain zero bytes.
  if (field.DataType() == kTypeBcd) StoreBcdCurrency(x, 0, static_cast<uint8_t>(field.PhysicalDecimals()));
}

// value /= count (count > 0), in the field's type: integers truncate,
// currency rounds.
void DivideBy(const TFieldDefinition& field, uint8_t* record, int64_t count) {
  uint8_t* x = DataOf(field, record);
  switch (field.DataType()) {
    case kTypeSmallInt: StoreValue(x, static_cast<int16_t>(LoadValue<int16_t>(x) / count)); break;
    case kTypeWord: StoreValue(x, static_cast<uint16_t>(LoadValue<uint16_t>(x) / count)); break;
    case kTypeDate:
    case kTypeTime:
    case kTypeInteger: StoreValue(x, static_cast<int32_t>(LoadValue<int32_t>(x) / count)); break;
    case kTypeLargeInt: StoreValue(x, static_cast<int64_t>(LoadValue<int64_t>(x) / count)); break;
    case kTypeFloat:
    case kTypeTimestamp: StoreValue(x, LoadValue<double>(x) / static_cast<double>(count)); break;
    case kTypeBcd: {
      Currency p = 0;
      LoadBcdCurrency(x, p);
      // Half the divisor is added away from zero before the truncating division: 7 / 2 becomes 8 /
      // 2 = 4 and -7 / 2 becomes -8 / 2 = -4, while 10 / 3 becomes 11 / 3 = 3.
      const int64_t half = count / 2;
      const Currency q = p >= 0 ? (p + half) / count : (p - half) / count;
      StoreBcdCurrency(x, q, static_cast<uint8_t>(field.PhysicalDecimals()));
      break;
    }
    default: break;
  }
}

// The tested value of an aggregate: its argument, evaluated on the sources.
TExpToken* AggregateArgument(const TResultField& column) {
  // The node belongs to the column's own tree; callers evaluate it in place and then read the
  // value from it. Null when the column has no expression.
  const TExpToken* call = column.Expression;
  return call != nullptr ? call->GetArgument(0) : nullptr;
}

}  // namespace

// Tells only whether the aggregate's field is non-NULL in the record, not what it holds.
bool TDataQuery::AggregateValue(const TResultField& column, const uint8_t* record) const {
  return Present(ResultCursor->GetTableFieldDef(column.ResultColumnNumber), record);
}

// Writes one combination of source rows as a group of its own: each aggregate gets the accumulator
// of a single row, which MergeGroupRecord can fold into another record. Columns passed over keep
// what the buffer held, so their presence bytes must arrive cleared for them to read NULL.
// Computed columns are left to FillExpressionColumns, those over aggregates to
// FillAggregateExpressions.
void TDataQuery::FillResultRecord(uint8_t* record) {
  TDataCursor& result = *ResultCursor;
  for (const auto& column : ResultFields) {
    if (column->ExpressionOverAggregates != 0) continue;
    const TFieldDefinition& field = result.GetTableFieldDef(column->ResultColumnNumber);
    if (column->AggregateKind == kAggregateNone) {
      if (column->Computed != 0 || column->SourceTable == nullptr || column->FieldNumber == 0) continue;
      TSourceTable& source = *column->SourceTable;
      if (source.Unmatched != 0) continue;  // an unmatched outer join reads NULL
      const TFieldDefinition& from = source.Cursor->GetTableFieldDef(column->FieldNumber);
      if (from.DataType() == kTypeBlob) {
        CopyBlobField(*source.Cursor, column->FieldNumber, source.RecordBuffer.data(), result,
                      column->ResultColumnNumber, record);
        continue;
      }
      // The result field is a copy of the source field's definition.
      std::memcpy(record + field.Offset(), source.RecordBuffer.data() + from.Offset(),
                  std::min<size_t>(field.PhysicalSize(), from.PhysicalSize()) + 1);
      continue;
    }
    if (column->AggregateKind == kAggregateCount) {
      // COUNT(*) counts the row without evaluating anything. COUNT(x) gives 0 for a NULL x, so
      // rows with 4, NULL and 7 merge to 1 + 0 + 1 = 2.
      bool counted = true;
      if (column->ColumnName != "*" || column->Computed != 0) {
        TExpToken* argument = AggregateArgument(*column);
        if (argument != nullptr) {
          EvaluateOnSources(argument);
          counted = argument->IsNull == 0;
        }
      }
      PutCount(field, record, counted ? 1 : 0);
      continue;
    }
    TExpToken* argument = AggregateArgument(*column);
    if (argument == nullptr) continue;
    EvaluateOnSources(argument);
    const bool has_value = argument->IsNull == 0;
    if (column->AggregateKind == kAggregateStdDev) {
      const TFieldDefinition& count = result.GetTableFieldDef(column->CompanionCount);
      const TFieldDefinition& sum = result.GetTableFieldDef(column->CompanionSum);
      // The count is written even for a NULL argument, while the two sums are then left alone. A
      // value of 3 gives count 1, squares 9 and sum 3.
      PutCount(count, record, has_value ? 1 : 0);
      if (!has_value) continue;
      const double x = static_cast<double>(GetFloatFromBuffer(argument->DataType, argument->Value()));
      PutFloat(field, record, x * x);
      PutFloat(sum, record, x);
      continue;
    }
    if (column->AggregateKind == kAggregateAvg) {
      PutCount(result.GetTableFieldDef(column->CompanionCount), record, has_value ? 1 : 0);
    }
    // A NULL argument leaves the field untouched. A value that does not fit the field's type stops
    // the statement here, whereas the expression columns below fall back to NULL.
    if (has_value && !StoreNodeValue(result, field, record, *argument)) {
      Owner->RaiseTableError("Internal error: type mismatch for column " + column->DisplayName);
    }
  }
}

// Evaluates the computed columns on the source rows, so it has to run while they still stand on
// the combination this record was filled from.
void TDataQuery::FillExpressionColumns(uint8_t* record) {
  TDataCursor& result = *ResultCursor;
  for (const auto& column : ResultFields) {
    if (column->Computed == 0 || column->AggregateKind != kAggregateNone || column->ExpressionOverAggregates != 0 ||
        column->Expression == nullptr) {
      continue;
    }
    EvaluateOnSources(column->Expression);
    const TFieldDefinition& field = result.GetTableFieldDef(column->ResultColumnNumber);
    if (!StoreNodeValue(result, field, record, *column->Expression)) {
      result.SetTableFieldData(field.Number(), record, nullptr, true);
    }
  }
}

// Works on the result record and not on the source rows, so the merging and FinishAverages must be
// done with the record for an expression over AVG to see the average and not the sum.
void TDataQuery::FillAggregateExpressions(uint8_t* record) {
  if (AggregateExpression == 0) return;
  TDataCursor& result = *ResultCursor;
  for (const auto& column : ResultFields) {
    if (column->ExpressionOverAggregates == 0 || column->Expression == nullptr) continue;
    // The record's address is passed as the evaluator's context, and ResolveFilterColumn finds
    // column references in it through the result cursor.
    EvaluateExpression(column->Expression, reinterpret_cast<uintptr_t>(record), &result, LocaleID,
                       &TDataCursor::ResolveFilterColumn);
    const TFieldDefinition& field = result.GetTableFieldDef(column->ResultColumnNumber);
    if (!StoreNodeValue(result, field, record, *column->Expression)) {
      result.SetTableFieldData(field.Number(), record, nullptr, true);
    }
  }
}

// Without a HAVING condition each group passes. The condition reads the result record, so it needs
// finished averages as FillAggregateExpressions does.
bool TDataQuery::EvaluateHaving(uint8_t* record) {
  if (Having == nullptr) return true;
  EvaluateExpression(Having, reinterpret_cast<uintptr_t>(record), ResultCursor, LocaleID,
                     &TDataCursor::ResolveFilterColumn);
  return Having->IsTrue();
}

// Folds one record's accumulators into the group's and leaves the added record unchanged. Columns
// that are not aggregates are skipped, so the group keeps the values its existing record had. Both
// records must still hold raw accumulators: after FinishAverages the sums are gone and adding
// would give wrong results.
void TDataQuery::MergeGroupRecord(uint8_t* existing, const uint8_t* added) {
  TDataCursor& result = *ResultCursor;
  for (const auto& column : ResultFields) {
    const uint8_t kind = column->AggregateKind;
    if (kind == kAggregateNone || column->ExpressionOverAggregates != 0) continue;
    const TFieldDefinition& field = result.GetTableFieldDef(column->ResultColumnNumber);
    if (kind == kAggregateCount) {
      // Added as unsigned because overflow of a signed sum would be undefined behaviour.
      PutCount(field, existing, static_cast<int32_t>(static_cast<uint32_t>(CountOf(field, existing)) +
                                                     static_cast<uint32_t>(CountOf(field, added))));
      continue;
    }
    // A NULL accumulator has a count of 0, so there is nothing to merge from its companions
    // either.
    if (!Present(field, added)) continue;
    const TFieldDefinition* count = column->CompanionCount != 0 ? &result.GetTableFieldDef(column->CompanionCount)
                                                                : nullptr;
    const TFieldDefinition* sum = column->CompanionSum != 0 ? &result.GetTableFieldDef(column->CompanionSum) : nullptr;
    // The group's first value: the bytes behind a cleared presence byte are no number to add to or
    // compare with, so value and companions are taken over as they are.
    if (!Present(field, existing)) {
      std::memcpy(existing + field.Offset(), added + field.Offset(), field.PhysicalSize() + 1u);
      if (count != nullptr) PutCount(*count, existing, CountOf(*count, added));
      if (sum != nullptr) PutFloat(*sum, existing, FloatOf(*sum, added));
      continue;
    }
    switch (kind) {
      case kAggregateSum:
      case kAggregateRunSum:
      case kAggregateAvg: AddFieldValue(field, existing, added); break;
      case kAggregateMin:
      case kAggregateMax: {
        // Only a strictly smaller or larger value replaces the old one, so on a tie the existing
        // bytes stay. For MIN, 3 added to 5 gives a negative order and is copied with its presence
        // byte.
        const int order = CompareFieldValues(field, added, existing, LocaleID, false);
        if ((kind == kAggregateMin && order < 0) || (kind == kAggregateMax && order > 0)) {
          std::memcpy(existing + field.Offset(), added + field.Offset(), field.PhysicalSize() + 1u);
        }
        break;
      }
      case kAggregateStdDev:
        PutFloat(field, existing, FloatOf(field, existing) + FloatOf(field, added));
        PutFloat(*sum, existing, FloatOf(*sum, existing) + FloatOf(*sum, added));
        break;
      default: break;
    }
    // Keeps the count in step with the sum merged above: an AVG of sum 10 over 2 values and sum 5
    // over 1 becomes 15 over 3.
    if (count != nullptr) PutCount(*count, existing, CountOf(*count, existing) + CountOf(*count, added));
  }
}

// Replaces the accumulators by their results in place and leaves the companions as they are. Run
// it once per record, after the last merge: a second pass would divide again, taking an integer 15
// over 3 to 5 and then to 1.
void TDataQuery::FinishAverages(uint8_t* record) {
  TDataCursor& result = *ResultCursor;
  for (const auto& column : ResultFields) {
    const uint8_t kind = column->AggregateKind;
    if (kind != kAggregateAvg && kind != kAggregateStdDev) continue;
    const TFieldDefinition& field = result.GetTableFieldDef(column->ResultColumnNumber);
    // A NULL accumulator counts as no values, so its bytes are not read below.
    const int64_t n = Present(field, record) ? CountOf(result.GetTableFieldDef(column->CompanionCount), record) : 0;
    if (kind == kAggregateAvg) {
      if (n > 0) {
        DivideBy(field, record, n);
      } else {
        PutZero(field, record);  // the average of no values reads 0
      }
      continue;
    }
    double deviation = 0;
    // The divisor is n - 1, hence the need for two values. For 2, 4 and 6 the squares are 56 and
    // the sum 12: (56 - 144 / 3) / 2 = 4, and the deviation is 2.
    if (n > 1) {
      const double squares = FloatOf(field, record);
      const double sum = FloatOf(result.GetTableFieldDef(column->CompanionSum), record);
      // Rounding can leave a variance of equal values just below zero.
      const double variance = std::max(0.0, (squares - sum * sum / static_cast<double>(n)) / static_cast<double>(n - 1));
      deviation = std::sqrt(variance);
    }
    PutFloat(field, record, deviation);
  }
}

}  // namespace engine
