// The stream form of expression trees: writer, validating reader and kind
// renumbering.
#include "engine/expressions/expression_stream.h"

#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <unordered_map>

#include "engine/expressions/engine_raise.h"
#include "engine/expressions/expression_limits.h"
#include "engine/expressions/expression_tree.h"
#include "engine/foundation/errors/error_codes.h"
#include "platform/byte_order.h"

namespace engine {

// Writes expression trees as a flat run of records and rebuilds them with checks on structure and
// sizes. Each node is one record of length-prefixed little-endian fields, with links to its
// children stored as byte offsets from the start of the buffer; 0 can mean "no child" because the
// root occupies offset 0. WriteExpressionToBuffer lays records in pre-order (node, left, right,
// arguments) and Reader::Subtree depends on that order, so the two must change together, field by
// field. EncodeKind and DecodeKind translate between in-memory and legacy kind numbers, within a
// stream or over a whole tree.
TExpTokenKind EncodeKind(TExpTokenKind kind) {
  switch (kind) {
    case kKindPredicate: return 12;
    case kKindReference: return 4;
    case kKindConstant: return 5;
    case kKindStreamed: return 6;
    case kKindFunction: return 10;
    default: return kind;
  }
}

// Reverses EncodeKind, but not for unknown numbers: EncodeKind passes those through, while this
// maps them to kInvalidKind.
TExpTokenKind DecodeKind(TExpTokenKind kind) {
  switch (kind) {
    case 0:
    case 1:
    case 2:
    case 3: return kind;
    case 12: return kKindPredicate;
    case 4: return kKindReference;
    case 5: return kKindConstant;
    case 6: return kKindStreamed;
    case 10: return kKindFunction;
    default: return kInvalidKind;
  }
}

namespace {

// Renumbers in place, children before their parent, and skips null links. It recurses once per
// tree level, so stack use follows the height of the tree.
template <typename F>
void RenumberKinds(TExpToken* node, F renumber) {
  if (node == nullptr) return;
  RenumberKinds(node->Left, renumber);
  RenumberKinds(node->Right, renumber);
  for (TExpToken* arg : node->Arguments) RenumberKinds(arg, renumber);
  node->Kind = renumber(node->Kind);
}

// Must equal what the writer emits for the node, since child offsets are sums of these sizes. The
// fields and their length prefixes take 111 bytes besides text, name and value, so a node with a
// one-byte text and neither of the others takes 112.
uint32_t RecordSize(const TExpToken& node) {
  return kStreamRecordFixedSize + static_cast<uint32_t>(node.Text.size() + node.ColumnName.size()) +
         node.ValueSize();
}

class Writer {
 public:
  explicit Writer(std::vector<uint8_t>& out) : out_(out) {}
  // Even a single byte gets a four-byte length in front and so takes five bytes.
  void Field(const void* bytes, uint32_t length) {
    const size_t at = out_.size();
    // The resize may move the storage, so the write address is taken from data() afterwards.
    out_.resize(at + 4 + length);
    platform::StoreLE32(out_.data() + at, length);
    // A zero length skips the copy, as `bytes` may then be null.
    if (length > 0) std::memcpy(out_.data() + at + 4, bytes, length);
  }
  void Byte(uint8_t v) { Field(&v, 1); }
  void Word16(uint16_t v) {
    uint8_t b[2];
    platform::StoreLE16(b, v);
    Field(b, 2);
  }
  void Word32(uint32_t v) {
    uint8_t b[4];
    platform::StoreLE32(b, v);
    Field(b, 4);
  }

 private:
  std::vector<uint8_t>& out_;
};

// --- Reading ------------------------------------------------------------------------------

[[noreturn]] void RaiseBadStream() { RaiseEngineError(DUVEZE_REMOTEINVREQUEST); }

// A data type added to the engine must be accepted here too, or streams that hold it are refused.
bool KnownDataType(TFieldDataType type) {
  return type <= kTypeWord || type == kTypeVarBytes || type == kTypeLargeInt;
}

// The codes each kind carries (kinds 5-7 carry 0).
bool ValidPair(TExpTokenKind kind, TExpOperatorCode code) {
  // Takes in-memory kind numbers. The ranges rely on the numeric order of the operator codes, so a
  // code inserted inside a range is accepted without any change here.
  switch (kind) {
    case kKindUnaryOperator: return code == kOpNot || code == kOpNegate || code == kOpPlusSign;
    case kKindBinaryOperator:
      return (code >= kOpEqual && code <= kOpLessEqual) || code == kOpAnd || code == kOpOr ||
             (code >= kOpAdd && code <= kOpDivide) || code == kOpMod;
    case kKindCompareOperator: return code == kOpEqual || code == kOpNotEqual;
    case kKindPredicate: return (code >= kOpLike && code <= kOpInSubQuery) || (code >= kOpBetween && code <= kOpNotInSubQuery);
    case 0:  // a scratch node (NULLIF's comparison result)
    case kKindReference:
    case kKindConstant:
    case kKindStreamed: return code == 0;
    case kKindFunction:
      return IsAggregateCode(code) || code == kOpUpper || code == kOpLower ||
             (code >= kOpSubstring && code <= kOpCaseThenList && code != 103 && code != 104);
    default: return false;
  }
}

// The operands and argument counts a kind and code need.
bool ValidShape(const TExpToken& n, bool has_left, bool has_right, uint32_t args) {
  // Judges the links by presence and count alone, which lets Subtree refuse a bad node before it
  // reads any child.
  switch (n.Kind) {
    case kKindUnaryOperator: return has_left && !has_right && args == 0;
    case kKindBinaryOperator:
    case kKindCompareOperator: return has_left && has_right && args == 0;
    case kKindPredicate:
      if (has_left || has_right) return false;
      switch (n.Code) {
        case kOpLike:
        case kOpNotLike: return args == 2 || args == 3;
        case kOpBetween:
        case kOpNotBetween: return args == 3;
        case kOpInSubQuery:
        case kOpNotInSubQuery: return args == 2;
        default: return args >= 2;
      }
    case kKindFunction:
      if (has_left || has_right) return false;
      if (n.Code == kOpCase) return args == 2;
      return true;
    default: return !has_left && !has_right && args == 0;
  }
}

class Reader {
 public:
  // The input is only viewed, so it must outlive the reader.
  Reader(std::span<const uint8_t> in, bool legacy) : in_(in), legacy_(legacy) {}

  // Reads the subtree whose record starts at the current position.
  TExpToken* Subtree(TExpToken* parent, uint32_t depth) {
    // The root counts as depth 1, so a tree of exactly kMaxExpressionDepth levels is accepted. The
    // limit also bounds this function's recursion.
    if (depth > kMaxExpressionDepth) RaiseBadStream();
    const size_t start = pos_;
    // The guard hands the partly built node to TExpressionDeleter when a later check or a nested
    // Subtree throws.
    std::unique_ptr<TExpToken, TExpressionDeleter> node(new TExpToken());
    TExpToken& n = *node;
    n.Parent = parent;
    n.Text = std::string(Bytes(Length()));
    n.Kind = Fixed8();
    n.Code = Fixed8();
    n.OptimizerMark = Fixed8();
    const uint32_t name_length = Length();
    if (name_length > 255) RaiseBadStream();
    n.ColumnName = std::string(Bytes(name_length));
    n.FieldNumber = platform::LoadLE16(FixedBytes(2));
    const uint32_t value_size = platform::LoadLE32(FixedBytes(4));
    const uint32_t value_length = Length();
    // The value's size is stored twice, as a field of its own and as the length prefix of the
    // value; the two must agree.
    if (value_length != value_size) RaiseBadStream();
    const std::string_view value = Bytes(value_length);
    n.IsNull = Fixed8();
    n.OptimizerIndex = platform::LoadLE32(FixedBytes(4));
    n.OptimizerFlags[0] = Fixed8();
    n.OptimizerFlags[1] = Fixed8();
    n.DataType = Fixed8();
    n.SubType = Fixed8();
    n.Scale = Fixed8();
    const uint32_t left = platform::LoadLE32(FixedBytes(4));
    const uint32_t right = platform::LoadLE32(FixedBytes(4));
    const uint32_t args = platform::LoadLE32(FixedBytes(4));
    const uint32_t arg_offset = platform::LoadLE32(FixedBytes(4));
    if (pos_ - start != kStreamRecordFixedSize + n.Text.size() + n.ColumnName.size() + value_size) RaiseBadStream();

    // Must come before the checks below, which expect in-memory kinds.
    if (legacy_) n.Kind = DecodeKind(n.Kind);
    if (!ValidPair(n.Kind, n.Code)) RaiseBadStream();
    if (!KnownDataType(n.DataType) || n.Scale > 4 || n.IsNull > 1) RaiseBadStream();
    // A non-null string must contain its terminating zero within the value, so an empty string
    // takes at least one byte and a length of 0 is refused.
    if (n.DataType == kTypeString && !n.IsNull && std::memchr(value.data(), 0, value_size) == nullptr) {
      RaiseBadStream();
    }
    // A constant is read, not written: compact, as a parsed one is.
    if (n.Kind == kKindConstant) {
      n.SetCompactValue(value.data(), value_size);
    } else {
      n.SetValueSize(value_size);
      if (value_size > 0) std::memcpy(n.Value(), value.data(), value_size);
    }
    if ((args == 0) != (arg_offset == 0)) RaiseBadStream();
    // Each argument needs at least one fixed-size record, so 1110 remaining bytes allow ten at
    // most. This keeps a false count from driving a huge reserve below.
    if (args > (in_.size() - pos_) / kStreamRecordFixedSize) RaiseBadStream();
    if (!ValidShape(n, left != 0, right != 0, args)) RaiseBadStream();

    // Each subtree must start exactly where pre-order puts it.
    if (left != 0) {
      // Accepting only the current position rules out gaps, shared subtrees and cycles: after a
      // root record of 112 bytes, the left subtree must be at 112.
      if (left != pos_) RaiseBadStream();
      n.Left = Subtree(&n, depth + 1);
    }
    if (right != 0) {
      if (right != pos_) RaiseBadStream();
      n.Right = Subtree(&n, depth + 1);
    }
    if (args != 0) {
      if (arg_offset != pos_) RaiseBadStream();
      n.Arguments.reserve(args);
      // Only the first argument's offset is stored; the others follow directly, each starting
      // where the previous subtree ended.
      for (uint32_t i = 0; i < args; ++i) n.Arguments.push_back(Subtree(&n, depth + 1));
    }
    return node.release();
  }

  size_t Position() const { return pos_; }

 private:
  uint32_t Length() {
    // pos_ does not pass the end of the input, so the subtraction cannot wrap, whereas adding a
    // length read from the stream to a position could.
    if (in_.size() - pos_ < 4) RaiseBadStream();
    const uint32_t length = platform::LoadLE32(in_.data() + pos_);
    pos_ += 4;
    if (length > in_.size() - pos_) RaiseBadStream();
    return length;
  }
  // Does no check of its own: `length` must come from Length(), which has confirmed that many
  // bytes remain. The view points into the input, so callers copy what they keep.
  std::string_view Bytes(uint32_t length) {
    std::string_view bytes(reinterpret_cast<const char*>(in_.data() + pos_), length);
    pos_ += length;
    return bytes;
  }
  const uint8_t* FixedBytes(uint32_t expected) {
    if (Length() != expected) RaiseBadStream();
    const uint8_t* at = in_.data() + pos_;
    pos_ += expected;
    return at;
  }
  uint8_t Fixed8() { return *FixedBytes(1); }

  std::span<const uint8_t> in_;
  bool legacy_;
  size_t pos_ = 0;
};

}  // namespace

// Nothing on the tree records which numbering it holds, so the caller must keep track and pair
// this with DecodeExpressionKinds.
void EncodeExpressionKinds(TExpToken* tree) { RenumberKinds(tree, EncodeKind); }
void DecodeExpressionKinds(TExpToken* tree) { RenumberKinds(tree, DecodeKind); }

size_t WriteExpressionToBuffer(const TExpToken* tree, std::vector<uint8_t>& buffer, bool legacy_kinds) {
  buffer.clear();
  if (tree == nullptr) return 0;
  // Pass 1: the pre-order and each record's offset.
  std::vector<const TExpToken*> order;
  // Offsets are needed before the records are written, because a parent's record names children
  // that come after it.
  std::unordered_map<const TExpToken*, uint32_t> offset;
  std::vector<const TExpToken*> stack{tree};
  uint64_t total = 0;
  while (!stack.empty()) {
    const TExpToken* n = stack.back();
    stack.pop_back();
    order.push_back(n);
    offset[n] = static_cast<uint32_t>(total);
    total += RecordSize(*n);
    // Checked after every addition, so each offset stored above fits in 32 bits.
    if (total > UINT32_MAX) RaiseEngineError(DUVEZE_OSENOMEM);
    // Pushed in reverse, so that the stack pops left, then right, then the arguments from first to
    // last.
    for (auto it = n->Arguments.rbegin(); it != n->Arguments.rend(); ++it) {
      if (*it != nullptr) stack.push_back(*it);
    }
    if (n->Right != nullptr) stack.push_back(n->Right);
    if (n->Left != nullptr) stack.push_back(n->Left);
  }
  // Pass 2: the records.
  buffer.reserve(static_cast<size_t>(total));
  Writer w(buffer);
  for (const TExpToken* n : order) {
    uint32_t arg_count = 0;
    const TExpToken* first_arg = nullptr;
    for (const TExpToken* a : n->Arguments) {
      // Null arguments are neither counted nor written, so the tree read back has a shorter list
      // and later arguments move up.
      if (a == nullptr) continue;
      if (first_arg == nullptr) first_arg = a;
      ++arg_count;
    }
    w.Field(n->Text.data(), static_cast<uint32_t>(n->Text.size()));
    w.Byte(legacy_kinds ? EncodeKind(n->Kind) : n->Kind);
    w.Byte(n->Code);
    w.Byte(n->OptimizerMark);
    w.Field(n->ColumnName.data(), static_cast<uint32_t>(n->ColumnName.size()));
    w.Word16(n->FieldNumber);
    w.Word32(n->ValueSize());
    w.Field(n->Value(), n->ValueSize());
    w.Byte(n->IsNull);
    w.Word32(n->OptimizerIndex);
    w.Byte(n->OptimizerFlags[0]);
    w.Byte(n->OptimizerFlags[1]);
    w.Byte(n->DataType);
    w.Byte(n->SubType);
    w.Byte(n->Scale);
    w.Word32(n->Left != nullptr ? offset[n->Left] : 0);
    w.Word32(n->Right != nullptr ? offset[n->Right] : 0);
    w.Word32(arg_count);
    w.Word32(first_arg != nullptr ? offset[first_arg] : 0);
  }
  return buffer.size();
}

size_t ReadExpressionFromBuffer(std::span<const uint8_t> buffer, TExpToken*& tree, bool legacy_kinds) {
  // Cleared first, so the caller holds null rather than a stale pointer if reading fails.
  tree = nullptr;
  if (buffer.empty()) return 0;
  Reader reader(buffer, legacy_kinds);
  try {
    // Offsets count from the start of `buffer`, so the root record must be its first byte.
    tree = reader.Subtree(nullptr, 1);
  } catch (const std::bad_alloc&) {
    // Sizes come from the stream, so a failed allocation is reported as a bad stream.
    RaiseBadStream();
  }
  // Bytes after the tree are not an error; the caller can compare this count with the buffer's
  // size.
  return reader.Position();
}

}  // namespace engine
