// `TExpressionVerifier`: type-checks a parsed expression tree once before it
// is evaluated.
//
// Verify walks the tree, resolves column references through the installed
// resolver, checks every operand against the types its operator or function
// accepts (type_rules.h) and fills in each node's DataType, SubType,
// ValueSize and Scale, so that evaluation needs no further checks. On the
// way it converts date and time literals written as strings, rewrites bare
// boolean leaves of a condition into comparisons with TRUE, adds NULLIF's
// scratch node and makes the source table of LASTAUTOINC and IDENT_CURRENT.
// A tree may be verified again (SQL does when parameters change): the
// rewrites and the scratch node are made once.
//
// Errors. Every failed check raises engine error `ErrorCode` (11949 for SQL,
// 10051 for filters) at once with DatabaseName, TableName, a message ending
// in " in " + StatementName (cut to 255 characters) and the line and column
// of the offending node. The tree keeps the types set before the failure;
// the caller frees it. The verifier owns nothing.
//
// Bounds. The walk recurses; a tree higher than kMaxVerifyDepth raises
// "Invalid expression <text> found " at the first node beyond it, whoever
// built the tree.
//
// A verifier belongs to one cursor or statement and is used by one thread
// at a time; it takes no lock. It reads the engine's custom function table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/expressions/exp_token.h"
#include "engine/expressions/expression_context.h"
#include "engine/expressions/expression_limits.h"
#include "engine/expressions/type_set.h"
#include "engine/foundation/errors/error_codes.h"

namespace engine {

// The boolean rewrite puts one level under a leaf, so a tree that the
// parser admitted at its limit still verifies after it.
inline constexpr uint32_t kMaxVerifyDepth = kMaxExpressionDepth + 1;

// Resolves a column reference (kind 5): looks the column up by ColumnName
// (and TableName when qualified) and, when found, sets the node's
// FieldNumber (1-based), DataType, SubType, value size and Scale (SQL also
// SourceTable and TableName; a filter clears TableName) and returns true;
// false for an unknown name. `data` is the verifier's ResolverData. SQL's
// resolver is also called for the sub-query operand of IN (an empty
// ColumnName).
using TFieldResolver = bool (*)(TQueryBlock* data, TExpToken& node);

// Node kind bits of RaiseExpectedKind: bit (1 << kind).
inline constexpr uint32_t kKindMaskColumn = 1u << kKindReference;   // 32
inline constexpr uint32_t kKindMaskConstant = 1u << kKindConstant;  // 64

class TExpressionVerifier {
 public:
  explicit TExpressionVerifier(TExpressionOwner* owner);
  virtual ~TExpressionVerifier();
  TExpressionVerifier(const TExpressionVerifier&) = delete;
  TExpressionVerifier& operator=(const TExpressionVerifier&) = delete;

  TExpressionOwner* Owner;  // the statement or cursor that made it
  TEngineErrorCode ErrorCode = 0;
  std::string DatabaseName;   // passed with every error
  std::string TableName;      // passed with every error
  std::string StatementName;  // the noun ending every message
  // Handed to the resolver: SQL's query block of the expression, or the
  // filter's cursor. A block that takes source tables also receives those
  // of LASTAUTOINC and IDENT_CURRENT.
  TQueryBlock* ResolverData = nullptr;
  TFieldResolver Resolver = nullptr;  // null: column references stay as they are

  void SetFieldResolver(TQueryBlock* data, TFieldResolver callback);

  // Verifies the whole tree (nothing for null). `allow_null` lets an
  // untyped NULL stand wherever a check demands a type; the operands of
  // comparisons and predicates (x IS NULL, x IN (NULL, 1)) may be untyped
  // either way, their result being a boolean; `rewrite_booleans`
  // turns boolean and integer leaves directly under the root, NOT, AND or
  // OR into "leaf = TRUE" (see RewriteBooleanLeaf).
  void Verify(TExpToken* tree, bool allow_null, bool rewrite_booleans);
  // Sets node's Parent, then verifies it by its kind. The node stays where
  // it is: a rewrite changes it in place.
  void VerifyNode(TExpToken* node, TExpToken* parent, bool allow_null, bool rewrite_booleans);

  // --- Checks (each raises its error or returns) -----------------------------------------
  // Passes when `allow_null` and the node is untyped, or when the node's
  // type and sub-type match `types`; else RaiseTypeError.
  void CheckType(const TExpToken& node, const TTypeSet& types, bool allow_null) const;
  // A string with sub-type 0, 31 or 50, or a memo; a node of another type
  // is reported against the memo set.
  void CheckText(const TExpToken& node, bool allow_null) const;
  void CheckBlob(const TExpToken& node, bool allow_null) const;              // BLOB 0, 22, 26
  void CheckOrderable(const TExpToken& node, bool allow_null) const;         // no boolean, BLOB, bytes
  void CheckBooleanOrInteger(const TExpToken& node, bool allow_null) const;  // boolean, integer kinds
  void CheckNumeric(const TExpToken& node, bool allow_null) const;           // numbers, money, autoinc
  void CheckNumericOrDateTime(const TExpToken& node, bool allow_null) const;
  void CheckInteger(const TExpToken& node, bool allow_null) const;  // smallint, integer, word, largeint
  void CheckDateTime(const TExpToken& node, bool allow_null) const;  // date, time, timestamp

  // The operand rules of type_rules.h.
  void CheckUnaryOperand(TExpOperatorCode code, const TExpToken& operand, bool allow_null) const;
  void CheckBinaryOperands(TExpOperatorCode code, const TExpToken& left, bool allow_null,
                           const TExpToken& right) const;
  void CheckCompatible(const TExpToken& first, const TExpToken& second, bool allow_null) const;
  void CheckCastSource(const TExpToken& source, const TExpToken& target, bool allow_null) const;
  static TFieldDataType UnaryResultType(TExpOperatorCode code, TFieldDataType operand_type);
  static TFieldSubType UnaryResultSubType(TExpOperatorCode code, TFieldSubType operand_sub_type);
  static TFieldDataType BinaryResultType(TExpOperatorCode code, TFieldDataType left_type, TFieldDataType right_type);
  static TFieldSubType BinaryResultSubType(TExpOperatorCode code, TFieldDataType left_type,
                                           TFieldSubType left_sub_type, TFieldDataType right_type,
                                           TFieldSubType right_sub_type);

  // Kind checks: RaiseExpectedKind with mask 32, 64 or 96.
  void CheckColumnReference(const TExpToken& node) const;
  void CheckConstant(const TExpToken& node) const;
  void CheckColumnOrConstant(const TExpToken& node) const;

  // Sizes a node that carries a type read by ParseDataType (a CAST node, or
  // an SQL column definition) from its type and its size arguments:
  // argument 1 the length (strings, bytes) or precision (BCD), argument 2
  // the scale (BCD), argument 0 the CAST source. The size arguments must be
  // integer constants; their values are range-checked in 64 bits.
  //   string   GUID 39; with a length L: L + 1, where L (twice L for a wide
  //            string) must be 1..512; without: the source's size, else 10
  //   bytes    L, else the source's size, else 10; must be 1..512
  //   BCD      34, Scale from argument 2 (0..4) when arguments 1 and 2 exist
  //   BLOB     the source's size; the fixed-size types their size
  void CheckLengthScale(TExpToken& node) const;

  // When `typed` is a date, time or timestamp and `constant` a string
  // constant, the constant's text is converted in place to a value of that
  // type (the engine's fixed forms) and the constant takes typed's type,
  // size and scale; text that does not read raises the type error for the
  // date, time and timestamp set.
  void CoerceStringConstant(const TExpToken& typed, TExpToken& constant) const;

  // The result of IF (first 1), IFNULL (1), NULLIF (0), COALESCE (0) and a
  // CASE's THEN list (0): at least one argument from `first` on must be
  // non-NULL; neighbours are coerced both ways and must be compatible
  // (NULL allowed); the node takes type, sub-type, size and scale of
  // argument `first`, then of each later argument with a larger size or
  // scale; finally the boolean rewrite when `rewrite_booleans`.
  void CheckResultArguments(std::string_view noun, size_t first, TExpToken& node, bool rewrite_booleans);

  // When node's type is boolean, smallint, integer, word or largeint and
  // its Parent is null or NOT, AND or OR, the node becomes "copy = TRUE" in
  // place: a copy of the node (with the node's arguments and position)
  // becomes Left, a TRUE constant Right, and the node itself a plain
  // boolean comparison (Text "=", kind 2, code 3, size 2, no arguments, no
  // column or table name).
  void RewriteBooleanLeaf(TExpToken& node) const;

  // --- Errors -------------------------------------------------------------------------------
  // "Expected <what> but instead found <node's Text> in <statement>".
  [[noreturn]] void RaiseExpected(const TExpToken& node, std::string_view what) const;
  // The same with the nouns of the kinds in `kind_mask` ("column name, or
  // constant value").
  [[noreturn]] void RaiseExpectedKind(const TExpToken& node, uint32_t kind_mask) const;
  // The same with TypeSetText(types).
  [[noreturn]] void RaiseTypeError(const TExpToken& node, const TTypeSet& types) const;
  // "<message> in <statement>" at a line and column.
  [[noreturn]] void RaiseError(uint32_t line, uint32_t column, std::string_view message) const;
  // RaiseError at the latest leaf of `node`: for operators (kinds 1 to 3)
  // the operand leaf that comes last in the text, else the node itself.
  [[noreturn]] void RaiseNodeError(const TExpToken& node, std::string_view message) const;

 private:
  void VerifyAt(TExpToken* node, TExpToken* parent, bool allow_null, bool rewrite_booleans, uint32_t depth);
  void VerifyUnary(TExpToken& node, bool allow_null, bool rewrite_booleans, uint32_t depth);
  void VerifyBinary(TExpToken& node, bool allow_null, bool rewrite_booleans, uint32_t depth);
  void VerifyPredicate(TExpToken& node, bool allow_null, bool rewrite_booleans, uint32_t depth);
  void VerifyFunction(TExpToken& node, bool allow_null, bool rewrite_booleans, uint32_t depth);
  void VerifyAggregate(TExpToken& node, bool allow_null, bool rewrite_booleans, uint32_t depth);
  void VerifyTextFunction(TExpToken& node, bool allow_null, bool rewrite_booleans, uint32_t depth);
  void VerifyExtract(TExpToken& node, bool allow_null, bool rewrite_booleans, uint32_t depth);
  void VerifyNumberFunction(TExpToken& node, bool allow_null, bool rewrite_booleans, uint32_t depth);
  void VerifyConditional(TExpToken& node, bool allow_null, bool rewrite_booleans, uint32_t depth);
  void VerifyTableFunction(TExpToken& node, bool allow_null, bool rewrite_booleans, uint32_t depth);
  void VerifyCustomFunction(TExpToken& node, bool allow_null, bool rewrite_booleans, uint32_t depth);
  // Verifies argument `index` of `node`, which must exist.
  TExpToken& VerifyArgument(TExpToken& node, size_t index, bool allow_null, bool rewrite_booleans, uint32_t depth);
  // Argument `index`, which must exist.
  TExpToken& Argument(const TExpToken& node, size_t index) const;
  // The invalid-expression error at `node` (a tree too deep, an operand
  // missing from a tree built by hand).
  [[noreturn]] void RaiseInvalidNode(const TExpToken& node) const;
  // CheckResultArguments over arguments first .. end - 1.
  void ResultOfArguments(std::string_view noun, size_t first, size_t end, TExpToken& node);
  // The 64-bit value of an integer constant (CheckInteger and
  // CheckConstant first).
  int64_t IntegerConstant(const TExpToken& node) const;
};

}  // namespace engine
