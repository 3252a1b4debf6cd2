// TEXTSEARCH and TEXTOCCURS in a cursor's filters.
//
// Record by record, the evaluator asks a column's source (TColumnSource)
// for them: a filter text's column references get the cursor's own source,
// which applies the cursor's word rules (stop words, space and include
// characters) to the field's text. Through the full-text index, a
// comparison `TEXTSEARCH(words IN field) = TRUE` with constant words on a
// field of that index is answered by the index alone; both paths give the
// same records.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/cursors/data_cursor.h"
#include "engine/expressions/evaluator_support.h"
#include "engine/expressions/expression_codes.h"
#include "engine/expressions/expression_context.h"
#include "engine/expressions/expression_limits.h"
#include "engine/expressions/tree_walkers.h"

namespace engine {
namespace {

class TCursorTextSource final : public TColumnSource {
 public:
  explicit TCursorTextSource(TDataCursor& cursor) : cursor_(cursor) {}
  std::string_view TableName() const override { return cursor_.TableName(); }
  bool TextSearch(uint16_t, std::string_view column_name, std::string_view column_text,
                  std::string_view words) override {
    return cursor_.TextSearch(words, std::string(column_name), column_text);
  }
  int32_t TextOccurs(uint16_t, std::string_view column_name, std::string_view column_text,
                     std::string_view words) override {
    const uint32_t count = cursor_.TextOccurs(words, std::string(column_name), column_text);
    return static_cast<int32_t>(std::min<uint32_t>(count, INT32_MAX));
  }

 private:
  TDataCursor& cursor_;
};

}  // namespace

void TDataCursor::AttachTextSource(TExpToken* tree, int depth) {
  // Trees the parser made are at most kMaxExpressionDepth high.
  if (!tree || depth > static_cast<int>(kMaxExpressionDepth)) return;
  if (tree->Kind == kKindReference && !tree->SourceTable) {
    if (!text_source_) text_source_ = std::make_unique<TCursorTextSource>(*this);
    tree->SourceTable = text_source_.get();
  }
  AttachTextSource(tree->Left, depth + 1);
  AttachTextSource(tree->Right, depth + 1);
  for (size_t i = 0; i < tree->ArgumentCount(); ++i) AttachTextSource(tree->GetArgument(i), depth + 1);
}

TTextSearchTerms TDataCursor::TextSearchTerms(const TExpToken& comparison) const {
  TTextSearchTerms terms;
  const TExpToken* call = comparison.Left;
  if (!IsTextSearchCall(call)) return terms;
  const TExpToken* words = call->GetArgument(0);
  const TExpToken* column = call->GetArgument(1);
  const TExpToken* right = comparison.Right;
  if (!words || !column || !right || words->Kind != kKindConstant || words->IsNull ||
      column->Kind != kKindReference || right->Kind != kKindConstant || right->IsNull) {
    return terms;
  }
  if (comparison.Code != kOpEqual || eval::Word(*right) == 0) return terms;
  if (column->FieldNumber == 0 || !IsTextIndexedField(column->FieldNumber)) return terms;
  terms.Indexed = true;
  terms.Field = column->FieldNumber;
  terms.FieldName = column->ColumnName;
  terms.Words = eval::TextOf(*words);
  return terms;
}

}  // namespace engine
