/*
 * Builds a folded copy of an expression tree: operands that read no row become constants, and a
 * constant compared with another operand may be converted to that operand's type. Fold walks down
 * by node kind and hands comparisons and predicates to their own methods. EvaluateToConstant
 * evaluates a source node in place, then has ConvertConstantClamped change the type of the copied
 * value. Compare measures that constant against the value left in the source node, so the
 * evaluation has to come first. A constant that lost something on the way makes its comparison be
 * reworded, its IN element dropped or its BETWEEN split.
 */
#include "engine/expressions/constant_folding.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "engine/expressions/evaluator_support.h"
#include "engine/expressions/expression_text.h"
#include "engine/expressions/expression_tree.h"
#include "engine/expressions/tree_walkers.h"
#include "engine/expressions/value_buffer.h"
#include "engine/expressions/value_operators.h"
#include "engine/foundation/values/calendar.h"

namespace engine {

// Looks for one run of `w` at the end of the text, stepping over a `w` escaped by `e` (0 for no
// escape). With '%' and '!', "ab%%" passes, "a%b%" fails at index 1 because a 'b' follows, and
// "a!%b%" passes because the '%' at index 2 is escaped.
bool IsTrailingWildcardPattern(std::string_view text, char w, char e) {
  const size_t n = text.size();
  if (n == 0) return false;
  // A text that starts with the wildcard has to consist of it alone: "**" passes, "*a*" does not.
  if (text[0] == w && e != w) return text.find_first_not_of(w) == std::string_view::npos;
  const size_t first = text.find(w);
  if (first == std::string_view::npos) return false;
  if (first == n - 1) return !(n >= 3 && text[n - 2] == e);
  for (size_t i = first; i != std::string_view::npos; i = text.find(w, i + 1)) {
    if (i == n - 1) return i >= 2 && text[i - 1] != e;
    if (text[i + 1] != w && !(i >= 2 && text[i - 1] == e)) return false;
  }
  return false;
}

namespace {

// `out` is raised here but not cleared, so the caller resets it first. For int16_t, 40000 gives
// 32767 and -40000 gives -32768, both with `out` set; NaN gives 0, also with `out` set. A cut
// fraction does not set it.
template <typename T>
T Clamp(long double v, bool& out) {
  constexpr auto lo = static_cast<long double>(std::numeric_limits<T>::min());
  constexpr auto hi = static_cast<long double>(std::numeric_limits<T>::max());
  if (std::isnan(v)) {
    out = true;
    return 0;
  }
  if (v < lo) {
    out = true;
    return std::numeric_limits<T>::min();
  }
  if (v > hi) {
    out = true;
    return std::numeric_limits<T>::max();
  }
  return static_cast<T>(v);
}

// The source as a number cut toward zero (integers exact, float and BCD
// truncated); false for a type without one.
bool TruncatedNumber(TFieldDataType type, const void* source, long double& v) {
  switch (type) {
    case kTypeBoolean: v = LoadValue<uint16_t>(source) != 0 ? 1 : 0; return true;
    case kTypeSmallInt: v = LoadValue<int16_t>(source); return true;
    case kTypeInteger: v = LoadValue<int32_t>(source); return true;
    case kTypeWord: v = LoadValue<uint16_t>(source); return true;
    case kTypeLargeInt: v = static_cast<long double>(LoadValue<int64_t>(source)); return true;
    case kTypeFloat: v = std::trunc(static_cast<long double>(LoadValue<double>(source))); return true;
    case kTypeBcd: {
      Currency c = 0;
      if (!LoadBcdCurrency(source, c)) c = 0;
      // Currency counts ten-thousandths, so the integer division does the cutting: 2.7 is held as
      // 27000 and gives 2.
      v = static_cast<long double>(c / 10000);
      return true;
    }
    default: return false;
  }
}

bool IsIntegerType(TFieldDataType t) {
  return t == kTypeSmallInt || t == kTypeInteger || t == kTypeWord || t == kTypeLargeInt;
}

}  // namespace

// Writes `target` just for the type pairs handled below; for others, equal types included, it
// stays as the caller filled it. `out_of_range` tells of a clamp, a NaN or a BCD value that could
// not be stored, not of a lost fraction: 2.7 to an integer gives 2 and leaves it false.
void ConvertConstantClamped(TFieldDataType source_type, const void* source, TFieldDataType target_type,
                            bool& out_of_range, void* target, uint8_t target_scale) {
  out_of_range = false;
  long double v = 0;
  switch (target_type) {
    case kTypeDate:
      if (source_type == kTypeTimestamp) {
        const double ms = std::round(LoadValue<double>(source));
        // Rounded down rather than toward zero, so that a moment before day 0 falls on the earlier
        // day: half a day before it gives -1, not 0. The time of day is lost without raising
        // `out_of_range`.
        StoreValue<int32_t>(target, Clamp<int32_t>(std::floor(ms / kMSecsPerDay), out_of_range));
      }
      return;
    case kTypeBoolean:
      if (IsIntegerType(source_type) && TruncatedNumber(source_type, source, v)) {
        StoreValue<uint16_t>(target, v != 0 ? 1 : 0);
      }
      return;
    case kTypeSmallInt:
      if (source_type != kTypeSmallInt && TruncatedNumber(source_type, source, v)) {
        StoreValue<int16_t>(target, Clamp<int16_t>(v, out_of_range));
      }
      return;
    case kTypeInteger:
      if (source_type != kTypeInteger && TruncatedNumber(source_type, source, v)) {
        StoreValue<int32_t>(target, Clamp<int32_t>(v, out_of_range));
      }
      return;
    case kTypeWord:
      // A negative smallint clamps at 0 like every other source.
      if (source_type != kTypeWord && TruncatedNumber(source_type, source, v)) {
        StoreValue<uint16_t>(target, Clamp<uint16_t>(v, out_of_range));
      }
      return;
    case kTypeLargeInt:
      if (source_type != kTypeLargeInt && TruncatedNumber(source_type, source, v)) {
        StoreValue<int64_t>(target, Clamp<int64_t>(v, out_of_range));
      }
      return;
    case kTypeFloat:
      if (IsIntegerType(source_type) && TruncatedNumber(source_type, source, v)) {
        StoreValue<double>(target, static_cast<double>(v));
      } else if (source_type == kTypeBcd) {
        // BCD is scaled here and not through TruncatedNumber, which would drop its fraction: 12.5
        // is held as 125000 and gives 12.5.
        Currency c = 0;
        if (!LoadBcdCurrency(source, c)) c = 0;
        StoreValue<double>(target, static_cast<double>(static_cast<long double>(c) / 10000));
      }
      return;
    case kTypeBcd: {
      if (source_type == kTypeFloat) {
        v = static_cast<long double>(LoadValue<double>(source));
      } else if (!(IsIntegerType(source_type) && TruncatedNumber(source_type, source, v))) {
        return;
      }
      // Rounds to four decimals instead of cutting, so the constant can end up above its source:
      // 1.23456 becomes 12346, that is 1.2346.
      const Currency c = Clamp<int64_t>(std::nearbyint(v * 10000), out_of_range);
      if (!StoreBcdCurrency(target, c, target_scale)) {
        out_of_range = true;
        // A value that does not fit the scale leaves a stored zero, and the flag tells it from a
        // real one.
        StoreBcdCurrency(target, 0, target_scale);
      }
      return;
    }
    case kTypeTimestamp:
      if (source_type == kTypeDate) {
        StoreValue<double>(target, static_cast<double>(LoadValue<int32_t>(source)) * kMSecsPerDay);
      }
      return;
    default: return;
  }
}

// Returns a new constant that the caller owns. `type_node` gives the wanted type; passing `node`
// itself for it keeps the node's own type.
TExpToken* EvaluateToConstant(const TExpToken& type_node, TExpToken& node, uintptr_t row, uint32_t locale,
                              TColumnCallback callback, void* context) {
  std::unique_ptr<TExpToken> constant(new TExpToken());
  constant->Kind = kKindConstant;
  constant->Text = ExpressionToSQL(&node);
  constant->Line = node.Line;
  constant->Column = node.Column;
  // The value is left in `node` as well as copied from it; Folder::Compare later reads it there as
  // the original.
  EvaluateExpression(&node, row, context, locale, callback);
  constant->CopyValue(node);
  constant->Converted = 0;
  // Strings keep their type whatever `type_node` is, so a string constant compared with another
  // type reaches the operator unconverted.
  if (constant->DataType == kTypeString || constant->DataType == type_node.DataType) return constant.release();
  if (!constant->IsNull) {
    // The result is built in a buffer of its own because the conversion still reads the source
    // bytes from the constant, whose value is resized and cleared only afterwards.
    std::vector<uint8_t> target(std::max<uint32_t>(type_node.ValueSize(), kBcdValueSize) + 8, 0);
    bool clamped = false;
    // Filled with the source bytes first, as ConvertConstantClamped leaves the target alone for
    // pairs it does not handle.
    std::memcpy(target.data(), constant->Value(), std::min<size_t>(target.size(), constant->ValueCapacity()));
    ConvertConstantClamped(constant->DataType, constant->Value(), type_node.DataType, clamped, target.data(),
                           type_node.Scale);
    constant->SetValueSize(type_node.ValueSize());
    std::memset(constant->Value(), 0, constant->ValueCapacity());
    std::memcpy(constant->Value(), target.data(), std::min<size_t>(target.size(), constant->ValueCapacity()));
    constant->Converted = clamped ? 1 : 0;
  } else {
    constant->SetValueSize(type_node.ValueSize());
  }
  constant->DataType = type_node.DataType;
  constant->SubType = type_node.SubType;
  constant->Scale = type_node.Scale;
  return constant.release();
}

namespace {

using eval::TextOf;
using Node = std::unique_ptr<TExpToken, TExpressionDeleter>;

// Carries the settings of one FoldConstants call. Its methods return new nodes and leave the links
// of the source tree as they are, but evaluate constant parts of that tree in place, which is why
// they take the nodes as non-const.
struct Folder {
  void* context;
  TColumnCallback callback;
  uint8_t no_partial_compare;
  uint8_t case_insensitive;
  uint32_t locale;

  // How a converted constant relates to the value it came from.
  enum class Exactness { kExact, kLower, kHigher };

  // Asks the engine's own operators, first for equality and then for less. A smallint constant
  // made from 2.7 is 2, not equal and less, hence kLower; one made from -2.7 is -2, hence kHigher.
  // A NULL on either side counts as exact.
  Exactness Compare(const TExpToken& constant, const TExpToken& original) const {
    if (!constant.Converted && constant.DataType == original.DataType) return Exactness::kExact;
    if (constant.IsNull || original.IsNull) return Exactness::kExact;
    TExpToken result;
    result.DataType = kTypeBoolean;
    result.SetValueSize(2);
    StoreValue<uint16_t>(result.Value(), 1);
    ApplyBinaryOperator(kOpEqual, constant, original, locale, result);
    if (LoadValue<uint16_t>(result.Value()) != 0) return Exactness::kExact;
    StoreValue<uint16_t>(result.Value(), 0);
    ApplyBinaryOperator(kOpLess, constant, original, locale, result);
    return LoadValue<uint16_t>(result.Value()) != 0 ? Exactness::kLower : Exactness::kHigher;
  }

  Node Copy(const TExpToken& node) const {
    Node copy(new TExpToken());
    copy->Assign(node);
    // The links are dropped, not freed: the children belong to the source tree, and the copy gets
    // folded ones of its own from its caller.
    copy->Left = copy->Right = nullptr;
    copy->Arguments.clear();
    copy->Line = node.Line;
    copy->Column = node.Column;
    return copy;
  }

  static Node TrueConstant() {
    Node c(new TExpToken());
    c->Kind = kKindConstant;
    c->Text = "TRUE";
    c->DataType = kTypeBoolean;
    c->SetValueSize(2);
    StoreValue<uint16_t>(c->Value(), 1);
    return c;
  }

  // TRUE = TRUE (always true) or TRUE <> TRUE (always false), in place.
  static void MakeConstantTruth(TExpToken& node, bool value) {
    TExpToken* old_left = node.Left;
    TExpToken* old_right = node.Right;
    // Frees all operands, so a reference a caller took to one of them before the call must not be
    // used after it.
    FreeExpression(old_left);
    FreeExpression(old_right);
    for (TExpToken*& arg : node.Arguments) FreeExpression(arg);
    node.Arguments.clear();
    // Set again because FoldComparison has already turned the node into a kKindCompareOperator
    // when a pattern of nothing but '*' brings it here.
    node.Kind = kKindBinaryOperator;
    node.Code = value ? kOpEqual : kOpNotEqual;
    node.Text = value ? "=" : "<>";
    node.DataType = kTypeBoolean;
    node.SubType = 0;
    node.SetValueSize(2);
    node.OptimizerIndex = 0;
    node.ColumnName.clear();
    node.Left = TrueConstant().release();
    node.Right = TrueConstant().release();
    node.Left->Parent = node.Right->Parent = &node;
  }

  Node Constant(const TExpToken& type_node, TExpToken& node) const {
    // An integer compared with a boolean asks whether it is not zero; the
    // boolean turned into the integer 1 would ask whether it is 1. Such a
    // constant keeps its own type.
    if (node.DataType == kTypeBoolean && IsIntegerType(type_node.DataType)) {
      // With the node as its own type, EvaluateToConstant returns before any conversion.
      return Node(EvaluateToConstant(node, node, 0, locale, callback, context));
    }
    return Node(EvaluateToConstant(type_node, node, 0, locale, callback, context));
  }

  // An operand compared with `type_node`: folded when it reads the row,
  // else a constant in type_node's type.
  Node Operand(const TExpToken& type_node, TExpToken& operand) const {
    // The test covers the whole subtree: for a column plus (2 * 3), the sum is folded further
    // while 2 * 3 becomes the constant 6.
    return ContainsReference(&operand) ? Fold(operand) : Constant(type_node, operand);
  }

  Node Fold(TExpToken& node) const {
    switch (node.Kind) {
      case kKindUnaryOperator: {
        // Without a reference below, the operator and its operand become one constant together.
        if (node.Left == nullptr || !ContainsReference(node.Left)) return Constant(node, node);
        Node copy = Copy(node);
        Attach(*copy, copy->Left, Fold(*node.Left));
        return copy;
      }
      case kKindBinaryOperator:
        // The range test needs the six comparison codes to lie side by side in the enum, from
        // kOpEqual to kOpLessEqual.
        if (node.Code >= kOpEqual && node.Code <= kOpLessEqual) return FoldComparison(node);
        {
          Node copy = Copy(node);
          // Each side serves as its own type node, so nothing is converted here; a side that reads
          // no row, such as 2 = 2 under an AND, becomes a constant of its own type.
          if (node.Left != nullptr) Attach(*copy, copy->Left, Operand(*node.Left, *node.Left));
          if (node.Right != nullptr) Attach(*copy, copy->Right, Operand(*node.Right, *node.Right));
          return copy;
        }
      case kKindPredicate: return FoldPredicate(node);
      case kKindReference:
      case kKindConstant: return Copy(node);
      case kKindFunction: {
        // CASE's arguments are its WHEN and THEN lists, not values: each is
        // copied with its entries folded, so that every result stays with
        // its condition. Evaluated on its own, a list would become one
        // NULL constant.
        Node copy = Copy(node);
        for (TExpToken* arg : node.Arguments) {
          // A null argument stays as a null entry, so that the ones after it keep their positions.
          Node folded = arg == nullptr ? nullptr : IsCaseList(arg) ? Fold(*arg) : Operand(*arg, *arg);
          AddArgument(*copy, std::move(folded));
        }
        return copy;
      }
      // Other kinds have no folded form. kKindCompareOperator is one of them, so a tree that
      // FoldConstants returned must not be folded again.
      default: return nullptr;
    }
  }

  static void Attach(TExpToken& parent, TExpToken*& link, Node child) {
    // Takes ownership and overwrites the link without freeing what it held, so the link has to be
    // empty or already handed on.
    link = child.release();
    if (link != nullptr) link->Parent = &parent;
  }
  static void AddArgument(TExpToken& parent, Node child) {
    // The slot is made first: if growing the vector throws, `child` still owns its node.
    parent.Arguments.push_back(nullptr);
    Attach(parent, parent.Arguments.back(), std::move(child));
  }

  // Keeps an ordering's meaning when its constant was cut (see the header).
  static void AdjustForInexact(TExpToken& comparison, Exactness exactness) {
    if (exactness == Exactness::kExact) return;
    // Works because no value of the constant's type lies between it and the original. x < 2.7 cut
    // to 2 would lose x = 2 and becomes x <= 2, while x <= 2 already serves for x <= 2.7. On the
    // higher side, x > -2.7 cut to -2 becomes x >= -2. Equality with a value the type cannot hold
    // is decided outright.
    switch (comparison.Code) {
      case kOpEqual: return MakeConstantTruth(comparison, false);
      case kOpNotEqual: return MakeConstantTruth(comparison, true);
      case kOpLess:
        if (exactness == Exactness::kLower) SetCode(comparison, kOpLessEqual, "<=");
        return;
      case kOpGreaterEqual:
        if (exactness == Exactness::kLower) SetCode(comparison, kOpGreater, ">");
        return;
      case kOpGreater:
        if (exactness == Exactness::kHigher) SetCode(comparison, kOpGreaterEqual, ">=");
        return;
      case kOpLessEqual:
        if (exactness == Exactness::kHigher) SetCode(comparison, kOpLess, "<");
        return;
      default: return;
    }
  }
  static void SetCode(TExpToken& node, TExpOperatorCode code, const char* text) {
    node.Code = code;
    std::string word(text);
    node.Text.swap(word);
  }

  // Not symmetric: the first must be the call on a column, and both must be the same function, so
  // UPPER against LOWER fails.
  static bool SameUpperLower(const TExpToken* column_side, const TExpToken* other) {
    return IsUpperLowerOfColumn(column_side) && IsUpperLowerCall(other) && other->Code == column_side->Code;
  }

  Node FoldComparison(TExpToken& node) const {
    Node copy = Copy(node);
    if (node.Left == nullptr || node.Right == nullptr) return copy;
    // Tested on the source operands, since folding turns a call such as UPPER('abc') into a plain
    // constant.
    if (SameUpperLower(node.Left, node.Right)) copy->OptimizerFlags[0] = 1;
    Attach(*copy, copy->Left, Fold(*node.Left));
    if (ContainsReference(node.Right)) {
      Attach(*copy, copy->Right, Fold(*node.Right));
    } else {
      // Conversion goes from right to left only: in 5 = x the 5 is copied in its own type.
      Attach(*copy, copy->Right, Constant(*node.Left, *node.Right));
      AdjustForInexact(*copy, Compare(*copy->Right, *node.Right));
      if (copy->Kind != kKindBinaryOperator || copy->Right->Kind != kKindConstant) return copy;
    }
    if (copy->Left == nullptr) return copy;
    // Bound only now, because AdjustForInexact may have freed the earlier right operand.
    TExpToken& right = *copy->Right;
    if ((copy->Code == kOpEqual || copy->Code == kOpNotEqual) && right.Kind == kKindConstant &&
        right.DataType == kTypeString && !right.IsNull) {
      const std::string text(TextOf(right));
      // '*' has no escape here, hence the 0. A case-sensitive comparison without a trailing '*'
      // stays an ordinary binary operator.
      if (!IsTrailingWildcardPattern(text, '*', 0) && case_insensitive == 0) return copy;
      copy->Kind = kKindCompareOperator;
      copy->OptimizerFlags[0] = case_insensitive;
      if (text.empty() || text.back() != '*' || no_partial_compare == 1) {
        copy->OptimizerIndex = 0;
      } else {
        // For 'abc**' the last other character is at index 2, so `kept` is 3, the constant becomes
        // 'abc' and OptimizerIndex 3. For '*' alone `kept` is 0 and no prefix is left to compare.
        const size_t kept = text.find_last_not_of('*') + 1;  // npos + 1 == 0
        if (kept == 0) {
          MakeConstantTruth(*copy, copy->Code == kOpEqual);
        } else {
          copy->OptimizerIndex = static_cast<uint32_t>(kept);
          CutText(right, text.substr(0, kept));
        }
      }
    }
    return copy;
  }

  // The constant becomes `text`; its Text the quoted literal.
  static void CutText(TExpToken& constant, std::string_view text) {
    // Copied first, so that a view into the constant's own value would survive the resizing and
    // clearing below.
    const std::string kept(text);
    std::string quoted(1, '\'');
    for (char c : kept) {
      quoted.push_back(c);
      if (c == '\'') quoted.push_back(c);
    }
    quoted.push_back('\'');
    constant.Text.swap(quoted);
    // One byte more than the text, which the clearing leaves as a closing zero.
    constant.SetValueSize(static_cast<uint32_t>(kept.size() + 1));
    std::memset(constant.Value(), 0, constant.ValueSize());
    std::memcpy(constant.Value(), kept.data(), kept.size());
  }

  // The literal prefix of a LIKE pattern that is a prefix followed by "%"
  // only: escapes removed. False when the pattern has another form.
  static bool LikePrefix(std::string_view pattern, char escape, std::string& prefix) {
    // With '!' as escape, "50!%%" gives the prefix "50%" and stops at the last '%'. An escape with
    // nothing after it, or a pattern without an unescaped '%', gives false; `prefix` may then hold
    // a partial text.
    size_t i = 0;
    for (; i < pattern.size(); ++i) {
      const char c = pattern[i];
      if (escape != 0 && c == escape) {
        if (i + 1 >= pattern.size()) return false;
        prefix += pattern[++i];
      } else if (c == '%') {
        break;
      } else {
        prefix += c;
      }
    }
    if (i == pattern.size()) return false;
    return pattern.find_first_not_of('%', i) == std::string_view::npos;
  }

  Node FoldPredicate(TExpToken& node) const {
    Node copy = Copy(node);
    TExpToken* tested = node.GetArgument(0);
    if (tested == nullptr) return copy;
    switch (node.Code) {
      case kOpInList:
      case kOpNotInList:
      case kOpBetween:
      case kOpNotBetween: {
        // Each element has to be the same call as the tested one; a list without elements does not
        // count.
        bool all_same = node.ArgumentCount() > 1;
        for (size_t i = 1; i < node.ArgumentCount(); ++i) all_same = all_same && SameUpperLower(tested, node.GetArgument(i));
        if (all_same) copy->OptimizerFlags[0] = 1;
        AddArgument(*copy, Fold(*tested));
        bool inexact_bound = false;
        std::vector<Exactness> exactness;
        for (size_t i = 1; i < node.ArgumentCount(); ++i) {
          TExpToken* arg = node.GetArgument(i);
          if (arg == nullptr) {
            AddArgument(*copy, nullptr);
            // One entry for each argument after the tested one, null ones too: DropInexact and
            // SplitBetween rely on exactness[i - 1] belonging to Arguments[i].
            exactness.push_back(Exactness::kExact);
            continue;
          }
          Node folded = Operand(*tested, *arg);
          // Operand has just evaluated `arg` in place, so Compare finds its original value there.
          // An argument that reads the row was not converted and counts as exact.
          const Exactness e = folded->Kind == kKindConstant && !ContainsReference(arg) ? Compare(*folded, *arg)
                                                                                        : Exactness::kExact;
          exactness.push_back(e);
          if (e != Exactness::kExact) inexact_bound = true;
          AddArgument(*copy, std::move(folded));
        }
        if (!inexact_bound) return copy;
        if (node.Code == kOpInList || node.Code == kOpNotInList) return DropInexact(std::move(copy), exactness);
        return SplitBetween(std::move(copy), exactness);
      }
      case kOpInSubQuery:
      case kOpNotInSubQuery:
        for (size_t i = 0; i < node.ArgumentCount(); ++i) {
          TExpToken* arg = node.GetArgument(i);
          // From the third argument on, the copy holds null entries, so the count stays that of
          // the source.
          AddArgument(*copy, i < 2 && arg != nullptr ? Fold(*arg) : nullptr);
        }
        return copy;
      case kOpLike:
      case kOpNotLike: return FoldLike(node, std::move(copy));
      default: return copy;
    }
  }

  // IN lists: inexact elements can never match; an empty list decides.
  Node DropInexact(Node copy, const std::vector<Exactness>& exactness) const {
    // For a smallint x IN (1, 2.5, 3), 2.5 was cut to 2 and would match x = 2, so the list becomes
    // (1, 3). With no element left, IN is false and NOT IN true.
    std::vector<TExpToken*> kept{copy->Arguments[0]};
    for (size_t i = 1; i < copy->Arguments.size(); ++i) {
      if (exactness[i - 1] == Exactness::kExact) {
        kept.push_back(copy->Arguments[i]);
      } else {
        FreeExpression(copy->Arguments[i]);
      }
    }
    copy->Arguments = kept;
    if (kept.size() == 1) MakeConstantTruth(*copy, copy->Code == kOpNotInList);
    return copy;
  }

  static Node Comparison(TExpOperatorCode code, const char* text, Node left, Node right) {
    Node c(new TExpToken());
    c->Kind = kKindBinaryOperator;
    c->Code = code;
    c->Text = text;
    c->DataType = kTypeBoolean;
    c->SetValueSize(2);
    Attach(*c, c->Left, std::move(left));
    Attach(*c, c->Right, std::move(right));
    return c;
  }

  // BETWEEN with an inexact bound: x >= low AND x <= high, each comparison
  // adjusted; NOT BETWEEN is NOT of that, so a NULL x keeps its answer.
  Node SplitBetween(Node copy, const std::vector<Exactness>& exactness) const {
    if (copy->Arguments.size() != 3 || copy->Arguments[1] == nullptr || copy->Arguments[2] == nullptr) return copy;
    Node tested(copy->Arguments[0]);
    Node low(copy->Arguments[1]);
    Node high(copy->Arguments[2]);
    // The three nodes now belong to `tested`, `low` and `high`; left in the list, they would be
    // freed a second time with `copy`.
    copy->Arguments.clear();
    // Each comparison owns its operands, so the second one needs a tested value of its own.
    Node tested_again(CopyExpression(tested.get()));
    Node ge = Comparison(kOpGreaterEqual, ">=", std::move(tested), std::move(low));
    Node le = Comparison(kOpLessEqual, "<=", std::move(tested_again), std::move(high));
    // A smallint x BETWEEN 1.5 AND 3.5 has the bounds 1 and 3, both lower than the originals: >=
    // becomes > and <= stays, which leaves 2 and 3.
    AdjustForInexact(*ge, exactness[0]);
    AdjustForInexact(*le, exactness[1]);
    Node both = Comparison(kOpAnd, "AND", std::move(ge), std::move(le));
    if (copy->Code == kOpBetween) {
      both->Parent = copy->Parent;
      return both;
    }
    Node negation(new TExpToken());
    negation->Kind = kKindUnaryOperator;
    negation->Code = kOpNot;
    negation->Text = "NOT";
    negation->DataType = kTypeBoolean;
    negation->SetValueSize(2);
    Attach(*negation, negation->Left, std::move(both));
    return negation;
  }

  Node FoldLike(TExpToken& node, Node copy) const {
    TExpToken* tested = node.GetArgument(0);
    TExpToken* pattern = node.GetArgument(1);
    TExpToken* escape = node.GetArgument(2);
    if (pattern == nullptr) return copy;
    if (SameUpperLower(tested, pattern)) copy->OptimizerFlags[0] = 1;
    AddArgument(*copy, Fold(*tested));
    AddArgument(*copy, Operand(*tested, *pattern));
    char escape_char = 0;
    if (escape != nullptr) {
      AddArgument(*copy, Operand(*escape, *escape));
      const TExpToken& e = *copy->Arguments[2];
      // A NULL or empty escape leaves 0, which stands for no escape character.
      if (e.Kind == kKindConstant && !e.IsNull && !TextOf(e).empty()) escape_char = TextOf(e)[0];
      // An escape read from the row is unknown here, so the pattern cannot be taken apart. The
      // folded arguments are already in place, and the copy remains a complete LIKE.
      if (e.Kind != kKindConstant) return copy;
    }
    TExpToken& p = *copy->Arguments[1];
    if (p.Kind != kKindConstant || p.DataType != kTypeString || p.IsNull) return copy;
    const std::string text(TextOf(p));
    // LikePrefix would take '_' for a literal character, so a pattern that has one anywhere, even
    // escaped, stays a LIKE.
    if (!IsTrailingWildcardPattern(text, '%', escape_char) || text.find('_') != std::string::npos) return copy;
    std::string prefix;
    // A pattern of "%" only stays a LIKE: it matches every text but not
    // NULL, which no constant comparison expresses.
    if (!LikePrefix(text, escape_char, prefix) || prefix.empty()) return copy;
    // The kind-3 comparison: Left the tested value, Right the prefix.
    copy->Kind = kKindCompareOperator;
    copy->Code = node.Code == kOpLike ? kOpEqual : kOpNotEqual;
    copy->Text = node.Code == kOpLike ? "=" : "<>";
    // The nodes move from the argument list to Left and Right; clearing the list keeps each with
    // one owner, and the escape, no longer needed, is freed. Their Parent is already this node.
    copy->Left = copy->Arguments[0];
    copy->Right = copy->Arguments[1];
    if (copy->Arguments.size() > 2) FreeExpression(copy->Arguments[2]);
    copy->Arguments.clear();
    // LIKE 'abc%' ends as a comparison with 'abc' and OptimizerIndex 3, the form FoldComparison
    // gives to = 'abc*'.
    copy->OptimizerIndex = static_cast<uint32_t>(prefix.size());
    CutText(*copy->Right, prefix);
    return copy;
  }
};

}  // namespace

// The caller owns the returned tree and keeps `tree`, which is not freed here. The result is null
// for a null tree and for a root whose kind Fold does not handle.
TExpToken* FoldConstants(TExpToken* tree, void* context, TColumnCallback callback, uint8_t no_partial_compare,
                         uint8_t case_insensitive, uint32_t locale) {
  if (tree == nullptr) return nullptr;
  const Folder folder{context, callback, no_partial_compare, case_insensitive, locale};
  Node folded = folder.Fold(*tree);
  // Copy and SplitBetween may carry over the parent of the source root, which the new tree does
  // not hang under.
  if (folded != nullptr) folded->Parent = nullptr;
  return folded.release();
}

}  // namespace engine
