// Items: select items with their aggregates, target columns and values of
// INSERT and UPDATE, column and index definitions, ORDER BY and GROUP BY
// items.
#include <cstring>
#include <memory>
#include <string>

#include "engine/expressions/expression_text.h"
#include "engine/expressions/expression_tree.h"
#include "engine/expressions/tree_walkers.h"
#include "engine/expressions/value_buffer.h"
#include "engine/sql/short_text.h"
#include "engine/sql/parse/sql_grammar.h"

namespace engine {

namespace {

using TreePtr = std::unique_ptr<TExpToken, TExpressionDeleter>;

// Turns single entries of SQL lists into objects held by the statement's block. A typical rule
// pushes a new object into one of the block's lists, marks the current token, lets the expression
// parser read the entry, then stores the marked text and copies names out of the resulting node.
// Pushing first means that an error thrown while reading leaves the object with the block. Select
// items take more work: aggregate calls are classified, and those inside larger expressions are
// split off into hidden columns. Callers must invoke the rules in text order, because they advance
// one shared token stream.
constexpr TParseFlags kSelectItemFlags = kParseAggregates | kParseStar | kParsePredicates | kParseQualified;  // 39

// Null answers false, so a caller need not test first. The code is consulted for function nodes
// only.
bool IsAggregateCall(const TExpToken* node) {
  return node != nullptr && node->Kind == kKindFunction && IsAggregateCode(node->Code);
}

// A code without a case gives kAggregateNone. A new aggregate needs a case here as well as in
// IsAggregateCode, or SelectItem would treat its call as an aggregate while the field's kind says
// none.
uint8_t AggregateKindOf(TExpOperatorCode code) {
  switch (code) {
    case kOpSum: return kAggregateSum;
    case kOpRunSum: return kAggregateRunSum;
    case kOpMin: return kAggregateMin;
    case kOpMax: return kAggregateMax;
    case kOpAvg: return kAggregateAvg;
    case kOpStdDev: return kAggregateStdDev;
    case kOpCount: return kAggregateCount;
    default: return kAggregateNone;
  }
}

// Calls `visit` for each node of the tree that `descend` lets through,
// children first in text order: the operands of kinds 1 to 3 and the
// arguments of kinds 4 and 8. The recursion is bounded by the tree's
// height, which the parser limits.
template <typename Descend, typename Visit>
void Walk(TExpToken* node, const Descend& descend, const Visit& visit) {
  if (node == nullptr) return;
  // The visit comes before descend is asked, so a node whose subtree is closed off is still seen.
  // SelectItem depends on this: its descend refuses aggregate calls, yet its visit must receive
  // them.
  visit(*node);
  if (!descend(*node)) return;
  switch (node->Kind) {
    case kKindUnaryOperator:
      Walk(node->Left, descend, visit);
      break;
    case kKindBinaryOperator:
    case kKindCompareOperator:
      Walk(node->Left, descend, visit);
      Walk(node->Right, descend, visit);
      break;
    case kKindPredicate:
    case kKindFunction:
      for (TExpToken* argument : node->Arguments) Walk(argument, descend, visit);
      break;
    default:
      break;
  }
}

// The first aggregate call inside `tree` (the root not counted).
const TExpToken* NestedAggregate(TExpToken* tree) {
  const TExpToken* found = nullptr;
  if (tree == nullptr) return nullptr;
  // Starts from the arguments, since the root is itself an aggregate call and would match at once.
  // For SUM(a + MAX(b)) the walk finds MAX(b), whose position then goes into the error.
  for (TExpToken* argument : tree->Arguments) {
    Walk(argument, [&](const TExpToken&) { return found == nullptr; },
         [&](const TExpToken& node) {
           // Siblings are still visited after a match, as descend only stops the way down; testing
           // found again keeps the first match from being overwritten.
           if (found == nullptr && IsAggregateCall(&node)) found = &node;
         });
  }
  return found;
}

// The first column reference outside every aggregate call.
const TExpToken* NonAggregatedColumn(TExpToken* tree) {
  const TExpToken* found = nullptr;
  // An aggregate call closes its subtree, so columns in its arguments do not count: in SUM(a) + b
  // the walk skips a and returns b.
  Walk(tree, [&](const TExpToken& node) { return found == nullptr && !IsAggregateCall(&node); },
       [&](const TExpToken& node) {
         if (found == nullptr && node.Kind == kKindReference && !node.ColumnName.empty()) found = &node;
       });
  return found;
}

}  // namespace

// --- Select items ------------------------------------------------------------------------------------

namespace {

// An aggregate call as a result column: its kind, the block's flags and,
// for a column argument, the column's names.
void ClassifyAggregate(TDataQuery& block, TResultField& field, const TExpToken& call) {
  // Serves visible and hidden aggregates alike, so the block's marks also cover calls inside
  // expressions. The marks are set here and not cleared, so one item cannot undo another's.
  field.AggregateKind = AggregateKindOf(call.Code);
  if (field.AggregateKind == kAggregateRunSum) block.RunSumUsed = 1;
  if (field.AggregateKind == kAggregateAvg) block.AvgUsed = 1;
  if (field.AggregateKind == kAggregateStdDev) block.StdDevUsed = 1;
  const TExpToken* argument = call.GetArgument(0);
  // SUM(price) is not computed and takes the names of price. SUM(price * 2), or a call without a
  // first argument, is computed and marks the block too.
  if (argument != nullptr && argument->Kind == kKindReference) {
    field.Computed = 0;
    field.TableName = ShortText(argument->TableName);
    field.ColumnName = ShortText(argument->ColumnName);
  } else {
    field.Computed = 1;
    block.ComputedColumns = 1;
  }
}

}  // namespace

void TSqlGrammar::SelectItem(TDataQuery& block) {
  block.ResultFields.push_back(std::make_unique<TResultField>(&block));
  TResultField& field = *block.ResultFields.back();
  // Mark and text enclose the expression alone: the text is taken before the alias is read, so
  // price * 2 AS total keeps price * 2.
  p.SetMark();
  field.Expression = p.ParseExpression(kSelectItemFlags);
  field.ItemText = ShortText(p.MarkedText());
  bool alias = false;
  if (Is("AS")) {
    Next();
    alias = true;
  } else if (p.TokenIsName() && !Is("INTO") && !Is("FROM")) {
    // Without AS, a name after the expression is the alias. INTO and FROM are excluded because
    // they may open the next clause.
    alias = true;
  }
  if (alias) {
    field.Alias = p.ParsePrimary(0);
    // An alias has to be one plain column name: another kind of node, a name with a table part and
    // a star are each refused.
    if (field.Alias->Kind != kKindReference || !field.Alias->TableName.empty() || field.Alias->ColumnName == "*") {
      v.RaiseExpectedKind(*field.Alias, kKindMaskColumn);
    }
    field.DisplayName = ShortText(field.Alias->ColumnName);
    field.DisplayNameIsDefault = 0;
  }

  TExpToken* expression = field.Expression;
  if (expression->Kind == kKindReference) {
    field.Computed = 0;
    field.TableName = ShortText(expression->TableName);
    field.ColumnName = ShortText(expression->ColumnName);
    // An alias set above wins over the column's own name. A star gets no display name, since it
    // stands for no single column.
    if (field.DisplayName.empty() && field.ColumnName != "*") field.DisplayName = field.ColumnName;
    return;
  }
  if (IsAggregateCall(expression)) {
    // An aggregate standing alone is itself the column and needs no hidden one. SUM(MAX(a)) is
    // refused here, before the block is marked.
    if (const TExpToken* nested = NestedAggregate(expression)) {
      v.RaiseError(nested->Line, nested->Column, "Invalid nesting of aggregate functions");
    }
    ClassifyAggregate(block, field, *expression);
    return;
  }
  field.Computed = 1;
  block.ComputedColumns = 1;
  if (!ContainsAggregate(expression)) return;

  // An expression over aggregates: each aggregate call becomes a hidden
  // column computed with the groups, and the call node refers to that
  // column's copy of the call (SourceColumn) to read its value.
  field.ExpressionOverAggregates = 1;
  block.AggregateExpression = 1;
  // For SUM(a) / MAX(b) the walk visits the division, then both calls, and adds two hidden
  // columns. Equal calls are not merged: SUM(a) + SUM(a) adds two as well.
  Walk(expression, [](const TExpToken& node) { return !IsAggregateCall(&node); },
       [&](TExpToken& node) {
         if (!IsAggregateCall(&node)) return;
         if (const TExpToken* nested = NestedAggregate(&node)) {
           v.RaiseError(nested->Line, nested->Column, "Invalid nesting of aggregate functions");
         }
         block.HiddenAggregates.push_back(std::make_unique<TResultField>(&block));
         TResultField& hidden = *block.HiddenAggregates.back();
         hidden.Hidden = 1;
         // Copied before SourceColumn is set below, so the hidden column's call is not taken from
         // a node that already points to it.
         hidden.Expression = CopyExpression(&node);
         hidden.ItemText = ShortText(ExpressionToSQL(&node));
         ClassifyAggregate(block, hidden, node);
         // This pointer refers to the expression of the hidden field, so that expression must not
         // be freed or replaced while the visible one is still in use.
         node.SourceColumn = hidden.Expression;
       });
  // A column outside the calls has no single value for a group, so SUM(a) + b is refused at b,
  // while SUM(a) + 1 passes.
  if (const TExpToken* column = NonAggregatedColumn(expression)) {
    v.RaiseError(column->Line, column->Column, "Invalid use of non-aggregated column in expression");
  }
}

// --- Targets and values ------------------------------------------------------------------------------

void TSqlGrammar::TargetColumn(TDataQuery& block) {
  block.UpdateFields.push_back(std::make_unique<TUpdateField>(&block));
  TUpdateField& field = *block.UpdateFields.back();
  p.SetMark();
  field.ColumnNode = p.ParsePrimary(kParseQualified);
  field.ItemText = ShortText(p.MarkedText());
  // The primary may turn out to be something else, such as a constant, so this check stands ahead
  // of the two lines that copy names from the node.
  v.CheckColumnReference(*field.ColumnNode);
  field.TableName = ShortText(field.ColumnNode->TableName);
  field.ColumnName = ShortText(field.ColumnNode->ColumnName);
}

void TSqlGrammar::StarTarget(TDataQuery& block) {
  block.UpdateFields.push_back(std::make_unique<TUpdateField>(&block));
  TUpdateField& field = *block.UpdateFields.back();
  // Stands for the column list that an INSERT leaves out. It reads no token and sets no
  // ColumnNode, so code that goes through UpdateFields cannot count on a node.
  field.ColumnName = std::string(1, '*');
  field.ItemText = std::string(1, '*');
}

void TSqlGrammar::Value(TDataQuery& block, TParseFlags flags) {
  block.UpdateValues.push_back(std::make_unique<TUpdateValue>(&block));
  TUpdateValue& value = *block.UpdateValues.back();
  p.SetMark();
  value.Value = p.ParseExpression(flags);
  value.ItemText = ShortText(p.MarkedText());
}

// --- Column and index definitions --------------------------------------------------------------------

TExpToken* TSqlGrammar::ColumnNameNode() {
  if (!p.TokenIsName()) Expected("column name");
  p.SavePosition();
  // The owning pointer covers the node until release, since reading the next token can throw.
  // After that the caller owns the node and must store or free it.
  TreePtr node(p.NewToken());
  node->Kind = kKindReference;
  node->ColumnName = ShortText(p.TokenText());
  Next();
  return node.release();
}

namespace {

// Words after REDEFINE's column name (and type) that mean no new name
// follows.
constexpr std::string_view kNoNewNameWords[] = {
    "AT",     "DESCRIPTION", "NOT",  "NULLABLE", "DEFAULT",   "MIN",     "MINIMUM", "MAX",
    "MAXIMUM", "CHARCASE",   "COMPRESS", "TEXT", "STOP",      "SPACE",   "INCLUDE", "INDEX",
    "BLOB",   "LOCALE",      "ENCRYPTED", "USER", "LAST",     "NOBACKUP"};

}  // namespace

void TSqlGrammar::ColumnDefinition(TDataQuery& block, TColumnAction action) {
  block.CreateFields.push_back(std::make_unique<TCreateField>(&block));
  TCreateField& field = *block.CreateFields.back();
  field.Add = action == TColumnAction::kAdd;
  field.Redefine = action == TColumnAction::kRedefine;
  field.Drop = action == TColumnAction::kDrop;
  if (action != TColumnAction::kCreate) {
    // COLUMN is optional in ALTER TABLE. Because the word is skipped wherever it stands first, a
    // column of that very name must be written after it, as in ADD COLUMN column.
    if (Is("COLUMN")) Next();
    if (action == TColumnAction::kAdd) {
      IfNotExists(field.IfNotExists);
    } else {
      IfExists(field.IfExists);
    }
  }
  p.SetMark();
  field.ColumnNode = ColumnNameNode();
  field.ColumnName = field.ColumnNode->ColumnName;
  if (action == TColumnAction::kDrop) {
    field.ItemText = ShortText(p.MarkedText());
    return;
  }
  // REDEFINE may change just a name or an option, so it alone can go without a type; typed then
  // guards the type fields below.
  const bool type_optional = action == TColumnAction::kRedefine;
  bool typed = p.ParseDataType(field.ColumnNode, 0, type_optional);
  if (action == TColumnAction::kRedefine) {
    // Whatever follows the name and optional type is a new name unless it ends the item or is a
    // listed option word: REDEFINE a b renames, REDEFINE a NOT NULL does not. A new option has to
    // be added to that table, or it would be read as a name.
    bool new_name = !(p.TokenIs(';') || p.TokenIs(',') || p.TokenIs(kTokenEnd));
    for (std::string_view word : kNoNewNameWords) {
      if (Is(word)) new_name = false;
    }
    if (new_name) {
      field.NewNameNode = ColumnNameNode();
      field.NewName = field.NewNameNode->ColumnName;
      // A type may follow the new name too. Given in both places, the later
      // one is the column's type: it is read into a fresh column node, so
      // that nothing of the first type (sub-type, length) stays behind.
      if (!typed) {
        typed = p.ParseDataType(field.ColumnNode, 0, true);
      } else {
        // In REDEFINE a INTEGER b VARCHAR(20) the first node already holds INTEGER; the fresh one
        // takes its name and position and receives the second type.
        TreePtr retyped(new TExpToken());
        retyped->Kind = kKindReference;
        retyped->ColumnName = field.ColumnNode->ColumnName;
        retyped->Text = field.ColumnNode->Text;
        retyped->Line = field.ColumnNode->Line;
        retyped->Column = field.ColumnNode->Column;
        retyped->Query = field.ColumnNode->Query;
        // If no second type follows, retyped is dropped and the first type stays. Otherwise the
        // old node is freed before the raw pointer to it is overwritten.
        if (p.ParseDataType(retyped.get(), 0, true)) {
          FreeExpression(field.ColumnNode);
          field.ColumnNode = retyped.release();
        }
      }
    }
  }
  field.ItemText = ShortText(p.MarkedText());
  if (typed) {
    TExpToken& node = *field.ColumnNode;
    v.CheckLengthScale(node);
    field.DataType = node.DataType;
    field.SubType = node.SubType;
    // A string's value size is one more than its declared length, so 21 gives 20. The test for 0
    // keeps the subtraction from going below zero. Byte types use the size unchanged.
    if (node.DataType == kTypeString) {
      field.Size = static_cast<uint16_t>(node.ValueSize() > 0 ? node.ValueSize() - 1 : 0);
    } else if (node.DataType == kTypeBytes || node.DataType == kTypeVarBytes) {
      field.Size = static_cast<uint16_t>(node.ValueSize());
    }
    field.Scale = node.Scale;
  }
  // A comma ends the definition. The options below have one fixed order and are tested once each,
  // so a word out of order stays current for the caller.
  if (p.TokenIs(',')) return;

  if (action != TColumnAction::kCreate && Is("AT")) {
    Next();
    field.AtPosition = static_cast<uint16_t>(Integer(UINT16_MAX));
  }
  if (Is("DESCRIPTION")) {
    Next();
    if (p.TokenIs(kTokenEnd)) Expected("String");
    field.Description = ShortText(p.TokenText());
    field.DescriptionGiven = 1;
    Next();
  }
  if (Is("NOT")) {
    Next();
    Skip("NULL");
    field.Required = 1;
    field.RequiredGiven = 1;
  } else if (Is("NULLABLE")) {
    Next();
    field.Required = 0;
    field.RequiredGiven = 1;
  }
  // A key word on the column becomes a one-column index in the same list that PrimaryKey and
  // CreateIndex fill. UNIQUE names the index after the column; PRIMARY KEY sets neither a name nor
  // Unique here.
  if (Is("PRIMARY") || Is("UNIQUE")) {
    auto index = std::make_unique<TCreateIndex>(&block);
    index->Line = p.LineNo();
    index->Column = p.TokenColumn();
    if (Is("PRIMARY")) {
      Next();
      Skip("KEY");
    } else {
      Next();
      index->IndexName = field.ColumnName;
      index->Unique = 1;
    }
    auto column = std::make_unique<TCreateIndexField>(index.get());
    column->ColumnName = field.ColumnName;
    column->ItemText = field.ColumnName;
    index->Columns.push_back(std::move(column));
    block.CreateIndexes.push_back(std::move(index));
  }
  // DEFAULT, MIN and MAX values: a sign and one value token, kept as text.
  auto value_text = [&](std::string_view phrase) {
    std::string text;
    if (p.TokenIs('-') || p.TokenIs('+')) {
      text = p.TokenIs('-') ? "-" : "+";
      Next();
    }
    // These words count as values although they are not literals. Another bare name is refused
    // with the phrase of the calling option.
    const bool word = Is("CURRENT_DATE") || Is("CURRENT_TIME") || Is("CURRENT_TIMESTAMP") || Is("CURRENT_GUID") ||
                      Is("TRUE") || Is("FALSE");
    if (!word && !p.TokenIsString() && !p.TokenIs(kTokenInteger) && !p.TokenIs(kTokenReal)) Expected(phrase);
    text += p.TokenText();
    Next();
    return ShortText(text);
  };
  if (Is("DEFAULT")) {
    Next();
    field.Default = value_text("default expression");
    field.DefaultGiven = 1;
  }
  if (Is("MIN") || Is("MINIMUM")) {
    Next();
    field.Minimum = value_text("minimum expression");
    field.MinimumGiven = 1;
  }
  if (Is("MAX") || Is("MAXIMUM")) {
    Next();
    field.Maximum = value_text("maximum expression");
    field.MaximumGiven = 1;
  }
  if (Is("CHARCASE")) {
    Next();
    // CharCaseGiven is set for all three words, so NOCHANGE, stored as 0, stays distinct from
    // leaving CHARCASE out.
    if (Is("UPPER")) {
      field.CharCase = 2;
    } else if (Is("LOWER")) {
      field.CharCase = 1;
    } else if (Is("NOCHANGE")) {
      field.CharCase = 0;
    } else {
      Expected("UPPER, LOWER, or NOCHANGE");
    }
    field.CharCaseGiven = 1;
    Next();
  }
  if (Is("COMPRESS")) {
    Next();
    field.Compression = static_cast<uint8_t>(Integer(UINT8_MAX));
    field.CompressionGiven = 1;
  }
}

void TSqlGrammar::PrimaryKey(TDataQuery& block, TColumnAction action) {
  auto made = std::make_unique<TCreateIndex>(&block);
  // Only the pointer moves into the list below, not the object, so this reference stays usable and
  // the block owns the index before a token is read.
  TCreateIndex& index = *made;
  index.Line = p.LineNo();
  index.Column = p.TokenColumn();
  index.Add = action == TColumnAction::kAdd;
  index.Redefine = action == TColumnAction::kRedefine;
  index.Drop = action == TColumnAction::kDrop;
  block.CreateIndexes.push_back(std::move(made));
  if (Is("CONSTRAINT")) {
    // For CONSTRAINT pk PRIMARY KEY the first Next reaches pk and the second goes past it.
    Next();
    Next();  // the constraint's name is not kept
  }
  // UNIQUE must come before NOCASE. DROP takes neither, which matches the words AlterTable tests
  // before it calls this rule.
  if (action != TColumnAction::kDrop) {
    if (Is("UNIQUE")) {
      index.Unique = 1;
      Next();
    }
    if (Is("NOCASE")) {
      index.CaseInsensitive = 1;
      Next();
    }
  }
  Skip("PRIMARY");
  Skip("KEY");
  if (action == TColumnAction::kDrop) return;
  IndexColumns(index, false);
  Compression(index);
}

void TSqlGrammar::IndexColumns(TCreateIndex& index, bool allow_empty) {
  p.SkipToken('(');
  if (allow_empty && p.AcceptToken(')')) return;
  do {
    index.Columns.push_back(std::make_unique<TCreateIndexField>(&index));
    TCreateIndexField& column = *index.Columns.back();
    p.SetMark();
    column.ColumnNode = ColumnNameNode();
    column.ColumnName = column.ColumnNode->ColumnName;
    // Taken before the direction word, so the text of name DESC is name alone.
    column.ItemText = ShortText(p.MarkedText());
    if (Is("ASC") || Is("ASCENDING")) {
      Next();
    } else if (Is("DESC") || Is("DESCENDING")) {
      column.Descending = 1;
      Next();
    }
  } while (p.AcceptToken(','));
  p.SkipToken(')');
}

// --- ORDER BY and GROUP BY -----------------------------------------------------------------------------

namespace {

// A select-list position from an integer constant: 1..65535; any other
// value is kept as 65535, a position no select list reaches, so that it is
// refused when the list is bound and never taken for "no position".
uint16_t ListPosition(const TExpToken& node) {
  const int32_t value = GetIntegerFromBuffer(node.DataType, node.Value());
  // The range is tested on the 32-bit value, before the cast: narrowing first would turn 65537
  // into 1 and pick a real column. Here it gives 65535, as do 0 and -1.
  return value >= 1 && value <= 65535 ? static_cast<uint16_t>(value) : 65535;
}

}  // namespace

void TSqlGrammar::OrderByItem(TDataQuery& block) {
  block.OrderByFields.push_back(std::make_unique<TOrderByField>(&block));
  TOrderByField& item = *block.OrderByFields.back();
  p.SetMark();
  item.Expression = p.ParsePrimary(kParseQualified);
  item.ItemText = ShortText(p.MarkedText());
  if (Is("ASC") || Is("ASCENDING")) {
    Next();
  } else if (Is("DESC") || Is("DESCENDING")) {
    item.Descending = 1;
    Next();
  }
  v.CheckColumnOrConstant(*item.Expression);
  if (item.Expression->Kind == kKindReference) {
    item.TableName = ShortText(item.Expression->TableName);
    item.ColumnName = ShortText(item.Expression->ColumnName);
  } else {
    // Must pass before ListPosition reads the value buffer as an integer. ORDER BY 2 then sets
    // Position to 2 and leaves the names alone.
    v.CheckInteger(*item.Expression, false);
    item.Position = ListPosition(*item.Expression);
  }
}

void TSqlGrammar::GroupByItem(TDataQuery& block) {
  block.GroupByFields.push_back(std::make_unique<TGroupByField>(&block));
  TGroupByField& item = *block.GroupByFields.back();
  p.SetMark();
  item.Expression = p.ParsePrimary(kParseQualified);
  item.ItemText = ShortText(p.MarkedText());
  // The steps are those of OrderByItem without the direction word, so ASC or DESC stays unread
  // here.
  v.CheckColumnOrConstant(*item.Expression);
  if (item.Expression->Kind == kKindReference) {
    item.TableName = ShortText(item.Expression->TableName);
    item.ColumnName = ShortText(item.Expression->ColumnName);
  } else {
    v.CheckInteger(*item.Expression, false);
    item.Position = ListPosition(*item.Expression);
  }
}

void TSqlGrammar::AddSubQueryOrder(TDataQuery& block) {
  block.OrderByFields.push_back(std::make_unique<TOrderByField>(&block));
  TOrderByField& item = *block.OrderByFields.back();
  // No token stands behind this node, so its fields, Query included, are filled by hand. The
  // result equals a written ORDER BY 1.
  TreePtr one(new TExpToken());
  one->Kind = kKindConstant;
  one->DataType = kTypeInteger;
  one->Text = std::string(1, '1');
  one->Query = &block;
  // The size is set before the value is written, and its four bytes match the int32_t copied in.
  one->SetValueSize(4);
  const int32_t value = 1;
  std::memcpy(one->Value(), &value, sizeof value);
  item.Expression = one.release();
  item.ItemText = std::string(1, '1');
  item.Position = 1;
  block.OrderByPresent = 1;
  // Tells this order from a written one. SetOperations reads it: a UNION after a written ORDER BY
  // is an error, after this one it is accepted.
  block.OrderByForSubQuery = 1;
  block.CaseInsensitiveOrder = 0;
}

}  // namespace engine
