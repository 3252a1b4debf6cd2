/*
 * Turns one parse into one string, so a test can compare a whole tree or a whole error at once.
 * ParseToString installs the shared engine, loads the text, parses it and hands the tree to
 * PrintTree, or the caught exception to DescribeError. FakeQueryBlock stands in for SQL
 * statements: the parser calls back into it for a sub-query, and it calls the parser again for its
 * own expressions. The engine and the last error are process-wide, so TestEngine has to run before
 * a parser may raise.
 */
#include "engine/expressions/tests/parse_support.h"

#include <cstdint>
#include <cstring>
#include <sstream>

#include "engine/expressions/expression_tree.h"
#include "engine/foundation/errors/engine_error.h"

namespace engine::testing {

// The engine is built once, on the first call. Later calls only put it back when something else
// has been installed since, so a test can call this at its start whatever ran before.
TDataEngine& TestEngine() {
  static TDataEngine* engine = [] {
    auto* e = new TDataEngine();  // lives as long as the test process
    // The source has to be set before LoadCustomFunctions, which reads the table through it.
    e->SetCustomFunctionSource([](std::vector<TCustomFunctionDefinition>& table, size_t) {
      table.push_back({"TWOARGS", kTypeString, 0, {{kTypeString, 0}, {kTypeInteger, 0}}});
      table.push_back({"NOARGS", kTypeInteger, 0, {}});
      table.push_back({"MY$FUNC", kTypeFloat, kSubTypeMoney, {{kTypeFloat, 0}}});
    });
    e->LoadCustomFunctions();
    SetDataEngine(e);
    return e;
  }();
  if (DataEngine() != engine) SetDataEngine(engine);
  return *engine;
}

// Blocks are held by unique_ptr, so the returned pointer stays valid when the vector grows, and
// the parent block frees them.
TQueryBlock* FakeQueryBlock::AddSubQuery(TExpressionOwner* sub_owner) {
  sub_queries.push_back(std::make_unique<FakeQueryBlock>(sub_owner));
  sub_queries.back()->marked_sub_query = true;
  return sub_queries.back().get();
}

// Expects SELECT as the current token and stops at the first token it can't use, so the closing
// parenthesis of a sub-query is left to the caller. Trees go straight into the members: if the
// WHERE clause raises, the select item is already owned and the destructor frees it.
void FakeQueryBlock::ParseStatement(TExpressionParser& parser, TQueryBlock* parent_block) {
  parent = parent_block;
  parsed_as_current = parser.CurrentQuery == this;
  // Marked while SELECT is current, so that the text taken at the end starts with that word.
  parser.SetRawMark();
  parser.ExpectKeyword("SELECT");
  parser.NextToken();
  select_item = parser.ParseExpression(kParseAggregates | kParseStar | kParsePredicates | kParseQualified);
  if (parser.TokenIsKeyword("FROM")) {
    parser.NextToken();
    if (!parser.TokenIsName()) parser.RaiseExpected("table name", false);
    parser.NextToken();
  }
  if (parser.TokenIsKeyword("WHERE")) {
    parser.NextToken();
    where = parser.ParseExpression(kParsePredicates | kParseParameters | kParseSubQueries | kParseQualified);
  }
  text = parser.RawMarkedText();
}

FakeQueryBlock::~FakeQueryBlock() {
  FreeExpression(select_item);
  FreeExpression(where);
}

namespace {

// Sign and arithmetic operators share symbols; Print keeps them apart by layout, (- x) against (a
// - b).
const char* OperatorSymbol(TExpOperatorCode code) {
  switch (code) {
    case kOpEqual: return "=";
    case kOpNotEqual: return "<>";
    case kOpGreater: return ">";
    case kOpLess: return "<";
    case kOpGreaterEqual: return ">=";
    case kOpLessEqual: return "<=";
    case kOpNot: return "NOT";
    case kOpAnd: return "AND";
    case kOpOr: return "OR";
    case kOpNegate: return "-";
    case kOpPlusSign: return "+";
    case kOpAdd: return "+";
    case kOpSubtract: return "-";
    case kOpMultiply: return "*";
    case kOpDivide: return "/";
    case kOpMod: return "MOD";
    default: return "?op";
  }
}

void PrintConstant(const TExpToken& node, std::ostringstream& out) {
  if (node.IsNull) {
    // Tested before the type, because a parameter is also an untyped null and would otherwise
    // print as NULL.
    if (node.Text == "?") {
      out << "?";
    } else if (node.DataType == 0) {
      out << "NULL";
    } else {
      out << "NULL:" << int(node.DataType);
    }
    return;
  }
  out << int(node.DataType) << ':';
  const uint8_t* v = node.Value();
  switch (node.DataType) {
    case kTypeString:
      // Prints up to the first zero byte, so the value must be terminated.
      out << '\'' << reinterpret_cast<const char*>(v) << '\'';
      break;
    case kTypeBoolean: {
      uint16_t w;
      std::memcpy(&w, v, 2);
      out << w;
      break;
    }
    case kTypeInteger: {
      int32_t i;
      std::memcpy(&i, v, 4);
      out << i;
      break;
    }
    case kTypeLargeInt: {
      int64_t i;
      std::memcpy(&i, v, 8);
      out << i;
      break;
    }
    case kTypeFloat: {
      double d;
      std::memcpy(&d, v, 8);
      // Default stream precision: six significant digits, so 9223372036854775808 shows as
      // 9.22337e+18.
      out << d;
      break;
    }
    default:
      out << "?";
  }
}

void Print(const TExpToken* node, std::ostringstream& out) {
  if (node == nullptr) {
    out << '_';
    return;
  }
  switch (node->Kind) {
    case kKindReference:
      // A reference without a column name is a sub-query, shown by its statement text.
      if (node->ColumnName.empty()) {
        out << '{' << node->Text << '}';
      } else {
        if (!node->TableName.empty()) out << node->TableName << '.';
        out << node->ColumnName;
      }
      return;
    case kKindConstant:
      PrintConstant(*node, out);
      return;
    case kKindUnaryOperator:
      out << '(' << OperatorSymbol(node->Code) << ' ';
      Print(node->Left, out);
      out << ')';
      return;
    case kKindBinaryOperator:
    case kKindCompareOperator:
      out << '(';
      Print(node->Left, out);
      out << ' ' << OperatorSymbol(node->Code) << ' ';
      Print(node->Right, out);
      out << ')';
      return;
    default:
      out << node->Text << '#' << int(node->Code) << '(';
      for (size_t i = 0; i < node->Arguments.size(); ++i) {
        if (i != 0) out << ',';
        Print(node->Arguments[i], out);
      }
      out << ')';
  }
}

}  // namespace

std::string PrintTree(const TExpToken* tree) {
  std::ostringstream out;
  Print(tree, out);
  return out.str();
}

// Keeps the last engine error until the next one; a successful parse doesn't clear it.
LastError& LastParseError() {
  static LastError last;
  return last;
}

// Rethrows to select by type, so the pointer must not be null. Two exclamation marks set foreign
// exceptions apart from engine errors.
std::string DescribeError(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const EDUVEZEEngineError& e) {
    LastParseError() = {e.ErrorCode, e.DatabaseName, e.TableName};
    return "! " + e.ContextMessage + " @" + std::to_string(e.Line) + ":" + std::to_string(e.Column);
  } catch (const std::exception& e) {
    return std::string("!! not an engine error: ") + e.what();
  }
}

// A parser passed in keeps its own error code and statement name; only the local one gets the SQL
// settings.
std::string ParseToString(std::string_view text, TParseFlags flags, TExpressionParser* parser) {
  TestEngine();
  FakeOwner owner;
  TExpressionParser own(&owner);
  TExpressionParser& p = parser != nullptr ? *parser : own;
  if (parser == nullptr) {
    p.ErrorCode = DUVEZE_SQLPARSE;
    p.StatementName = "SQL statement";
  }
  TExpToken* tree = nullptr;
  try {
    p.SetText(text, 1, 1);
    p.NextToken();
    tree = p.ParseExpression(flags);
  } catch (...) {
    return DescribeError(std::current_exception());
  }
  std::string result = PrintTree(tree);
  FreeExpression(tree);
  // Shows where the parser stopped: "a = b = c" gives "(a = b) | =".
  if (!p.TokenIs(kTokenEnd)) result += " | " + p.RawTokenText();
  return result;
}

}  // namespace engine::testing
