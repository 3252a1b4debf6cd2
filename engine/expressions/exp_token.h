// `TExpToken`: the one node type of every expression tree (filters and SQL).
//
// The parser fills a node's shape (kind, code, operands, arguments, names,
// constants with their values), the verifier its type, size, scale, parent
// and column resolution, the evaluator its value, as often as the tree is
// evaluated. A node owns its value buffer and its argument list; the nodes
// reached through Left, Right and Arguments belong to the tree, which is
// freed as a whole by FreeExpression (expression_tree.h). Parent, Query,
// SourceTable, ConstantSource and SourceColumn are never owned.
//
// Value buffer: every node that is written has one of at least
// kMinValueBufferSize bytes, so any scalar and any string of up to 1015
// characters fits without reallocation; only longer strings and BLOB values
// grow it. A constant that is only read (a literal of the text: a long IN
// list holds one per item) is made compact instead (SetCompactValue): its
// buffer is its value's size, at least kCompactValueBufferSize bytes, so a
// tree costs in proportion to its text. A compact buffer is widened to
// kMinValueBufferSize before anything can write it: by the mutable Value(),
// and by every resize; a copy of a compact node (Assign) is compact too.
// Readers through a const node read no further than ValueSize, the width of
// the value's type or ValueCapacity. The first allocation is zero-filled and
// so is every byte added by growing, so no byte of a buffer is ever
// uninitialised. The value's form in memory depends on DataType
// (zero-terminated text, 32-bit day number, 64-bit float, ...); ValueSize is
// its logical size (strings count their terminating zero).
//
// Not thread-safe: a tree is used by one thread at a time.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "engine/expressions/data_types.h"
#include "engine/expressions/expression_codes.h"
#include "engine/expressions/expression_context.h"
#include "platform/byte_order.h"

namespace engine {

// Smallest value buffer of a node that is written.
inline constexpr uint32_t kMinValueBufferSize = 1016;
// Smallest buffer of a compact constant: any fixed-size value (a BCD takes
// 34 bytes) and a GUID's text (39 bytes with its zero) fit.
inline constexpr uint32_t kCompactValueBufferSize = 40;
// Largest value buffer a node accepts; a larger request is an allocation
// failure (engine error 11016).
inline constexpr uint32_t kMaxValueBufferSize = 0x7FFFFFFF;
// A string longer than this, and any BLOB, is handed to a custom function
// as a memo BLOB.
inline constexpr uint32_t kMaxCustomArgumentString = 512;

// The memory of the expression nodes made and freed on this thread while
// the meter is installed (each node's object and value buffer): a caller
// that keeps what a statement builds (a server's prepared statement)
// measures what it keeps, and a parse that would pass `limit` stops with
// engine error 11016 (Refused() then says why) as the node past it is
// made, before the tree is built. Meters nest; the innermost one counts.
class TNodeMemoryMeter {
 public:
  explicit TNodeMemoryMeter(int64_t limit);
  ~TNodeMemoryMeter();
  TNodeMemoryMeter(const TNodeMemoryMeter&) = delete;
  TNodeMemoryMeter& operator=(const TNodeMemoryMeter&) = delete;

  // Bytes of nodes made minus bytes of nodes freed (negative when the
  // work freed more than it made).
  int64_t Net() const { return net_; }
  // The most Net() was while installed.
  int64_t Peak() const { return peak_; }
  bool Refused() const { return refused_; }

  // For the nodes: the installed meter of this thread, or null; Add raises
  // 11016 (nothing added) past the limit.
  static TNodeMemoryMeter* Current();
  void Add(int64_t bytes);
  void Remove(int64_t bytes) noexcept { net_ -= bytes; }

 private:
  int64_t limit_;
  int64_t net_ = 0;
  int64_t peak_ = 0;
  bool refused_ = false;
  TNodeMemoryMeter* previous_;
};

class TExpToken {
 public:
  // A node with a zero-filled buffer of kMinValueBufferSize bytes, ValueSize
  // 0, no arguments and every other field zero or empty.
  TExpToken();
  // Frees the value buffer and the argument list; never operands or
  // arguments (that is FreeExpression).
  virtual ~TExpToken();
  TExpToken(const TExpToken&) = delete;
  TExpToken& operator=(const TExpToken&) = delete;

  // --- Shape ---------------------------------------------------------------
  // Source text: the token for leaves and functions, the operator words for
  // operators (<>, NOT BETWEEN, IS NOT NULL), t.c for a qualified column,
  // the SQL text of a sub-query.
  std::string Text;
  TExpTokenKind Kind = 0;
  TExpOperatorCode Code = 0;  // 0 for leaves
  // Optimise level, set and read by the filter optimiser.
  uint8_t OptimizerMark = 0;
  // Estimates of the filter optimiser and SQL's join planner.
  int32_t EstimatedCount = 0;
  int64_t EstimatedCost = 0;
  uint32_t AndChainDepth = 0;
  // A reference's column name (or "*"), at most 255 characters.
  std::string ColumnName;
  uint16_t FieldNumber = 0;  // 1-based field of a resolved column, else 0
  // Qualifier of t.c, or the table of LASTAUTOINC / IDENT_CURRENT; at most
  // 255 characters.
  std::string TableName;
  TColumnSource* SourceTable = nullptr;
  // The parser's CurrentQuery when the node was made; for the sub-query
  // operand of IN / NOT IN the sub-query's own block.
  TQueryBlock* Query = nullptr;

  // --- Value ------------------------------------------------------------------
  uint8_t IsNull = 0;
  // An evaluated boolean (a 16-bit value) that is not null and not zero.
  bool IsTrue() const { return IsNull == 0 && platform::LoadLE16(Value()) != 0; }
  uint8_t Converted = 0;  // a folded constant was clamped into its type
  // Compare length of a kind-3 node (0 compares whole texts).
  uint32_t OptimizerIndex = 0;
  // [0] ignore-case flag of a comparison; [1] reserved for the optimiser.
  std::array<uint8_t, 2> OptimizerFlags{};
  TFieldDataType DataType = 0;
  TFieldSubType SubType = 0;
  uint8_t Scale = 0;  // decimal places of a BCD value (0..4)

  // --- Position and links -------------------------------------------------------
  // Source position of the node's first token; not carried by Assign.
  uint32_t Line = 0;
  uint32_t Column = 0;
  TExpToken* Parent = nullptr;  // set by the verifier; null at the root
  TExpToken* Left = nullptr;    // operand of a unary node, left of a binary one
  TExpToken* Right = nullptr;
  // A constant recomputed per outer row: the expression it is computed from.
  // Never copied, compared or streamed.
  TExpToken* ConstantSource = nullptr;
  // Arguments of predicates and functions, in order; entries may be null.
  std::vector<TExpToken*> Arguments;
  // A value node made from a column: that column's node. Never copied,
  // compared or streamed.
  TExpToken* SourceColumn = nullptr;
  // Bookkeeping of the stream form: offsets of the operands and of the
  // argument list, the running write position and the read offset.
  uint32_t StreamLeftOffset = 0;
  uint32_t StreamRightOffset = 0;
  uint32_t StreamArgumentOffset = 0;
  size_t StreamWritePosition = 0;
  uint32_t StreamReadOffset = 0;

  // --- Value buffer -------------------------------------------------------------
  // The mutable buffer widens a compact one first (raising 11016 as
  // SetValueBufferSize does when it cannot); the const one never changes it.
  uint8_t* Value() {
    if (value_capacity_ < kMinValueBufferSize) [[unlikely]] ResizeBuffer(kMinValueBufferSize);
    return value_;
  }
  const uint8_t* Value() const { return value_; }
  bool IsCompact() const { return value_capacity_ < kMinValueBufferSize; }
  uint32_t ValueCapacity() const { return value_capacity_; }
  uint32_t ValueSize() const { return value_size_; }

  // Size 0..1016 makes the buffer exactly 1016 bytes (zero-filling what it
  // gains, shrinking a larger one); a larger size grows it to Size with zero
  // fill and never shrinks it. An allocation that fails, or a size above
  // kMaxValueBufferSize, is reported to the diagnostic hook as
  // "duveze ResizeValBuf" and raises engine error 11016 (not enough memory);
  // the buffer is then unchanged.
  void SetValueBufferSize(uint32_t size);
  // When `size` differs from ValueSize: SetValueBufferSize(size), then
  // ValueSize := size.
  void SetValueSize(uint32_t size);
  // A constant's value, `size` bytes at `value` (not this node's buffer),
  // as ValueSize and in a compact buffer of max(size,
  // kCompactValueBufferSize) bytes (zero past the value); raises 11016 as
  // SetValueBufferSize does, the node then unchanged.
  void SetCompactValue(const void* value, uint32_t size);
  // NULL, with the buffer zero-filled over the value size: whatever reads
  // the buffer and not the flag (a text comparison, NOT) reads the empty
  // text or zero, never a value left by an earlier row.
  void SetNullZeroed() {
    IsNull = 1;
    std::memset(value_, 0, std::min(value_size_, value_capacity_));
  }

  // Copies every field but Line, Column, ConstantSource, SourceColumn and the
  // stream bookkeeping: the value buffer is resized to other's capacity (a
  // compact one's too) and takes other's whole buffer; Arguments becomes the same list of node
  // references. Operands and arguments are shared, not copied. On failure
  // (11016) this node is unchanged.
  void Assign(const TExpToken& other);
  // The buffer resized to other's capacity and copied, then IsNull,
  // Converted, DataType, SubType, ValueSize and Scale.
  void CopyValue(const TExpToken& other);
  // Copies `source`'s value into this node in this node's type, size and
  // scale: a NULL source makes this node NULL (a string or BLOB resized to
  // 1 byte) with a zeroed buffer; a BLOB on either side copies bytes (a
  // string target takes at most its size, zero-terminated at its last
  // byte); anything else converts by ConvertDataValue, and a conversion
  // that fails leaves this node NULL and zeroed. A string target is
  // zero-terminated at its last byte, a boolean normalised to 1 or 0. The
  // null flag is only ever set, never cleared. `source` is not this node.
  void AssignValue(const TExpToken& source);

  // --- Arguments ----------------------------------------------------------------
  // The argument at `index`; null past the end.
  TExpToken* GetArgument(size_t index) const { return index < Arguments.size() ? Arguments[index] : nullptr; }
  // Grows the list with null entries to index + 1 when needed, then stores
  // `node` at `index` (a node stored there before is not freed).
  void SetArgument(size_t index, TExpToken* node);
  size_t ArgumentCount() const { return Arguments.size(); }

  // --- Equality -------------------------------------------------------------------
  // Kind, Code, OptimizerIndex, OptimizerFlags, DataType, SubType, ValueSize
  // and Scale equal; column and table names equal ignoring case (the
  // engine's name comparison); for constants (kind 6) also IsNull and the
  // value bytes over ValueSize. Operands and arguments are TreesEqual's.
  bool SameAs(const TExpToken& other) const;

  // --- Custom-function arguments ------------------------------------------------------
  // A string longer than 512 characters and any BLOB travel as a memo BLOB:
  // type 3, sub-type 22, 8 bytes holding a 32-bit length (ValueSize - 1) and
  // a 32-bit index into the list of BLOB views passed with the record (both
  // little-endian). Every other value travels as itself.
  bool IsBlobArgument() const;
  TFieldDataType ArgDataType() const;
  TFieldSubType ArgSubType() const;
  uint32_t ArgSize() const;
  // Writes ArgSize() bytes at `dest`. A BLOB argument appends the view of
  // its value bytes to `blobs` and writes that view's index.
  void CopyArgValue(uint8_t* dest, std::vector<std::span<const uint8_t>>& blobs) const;

 private:
  // Resizes the buffer to exactly `capacity` bytes, zero-filling new bytes;
  // raises 11016 on failure with the buffer unchanged. Below
  // kMinValueBufferSize only for a compact constant (SetCompactValue,
  // Assign).
  void ResizeBuffer(uint32_t capacity);

  uint8_t* value_ = nullptr;
  uint32_t value_capacity_ = 0;
  uint32_t value_size_ = 0;
};

}  // namespace engine
