// The stream form of an expression tree: how a filter tree travels between
// a remote cursor and the database server.
//
// Format. The nodes of one tree, one record per node, in pre-order: a
// node's record, its left subtree, its right subtree, then its argument
// subtrees in order. The root's record starts at offset 0. A record is 19
// fields, each a 32-bit little-endian length L followed by L bytes:
//
//    1 Text (L = its length)       11 OptimizerFlags[0] (1)
//    2 Kind (1)                    12 OptimizerFlags[1] (1)
//    3 Code (1)                    13 DataType (1)
//    4 OptimizerMark (1)           14 SubType (1)
//    5 ColumnName (0..255)         15 Scale (1)
//    6 FieldNumber (2)             16 left offset (4), 0: none
//    7 ValueSize (4)               17 right offset (4), 0: none
//    8 Value (ValueSize bytes)     18 argument count (4)
//    9 IsNull (1)                  19 argument offset (4), 0: none
//   10 OptimizerIndex (4)
//
// so a record takes 111 bytes plus its text, name and value. Offsets count
// from the start of the buffer. Multi-byte numbers are little-endian.
// TableName, SourceTable, Query, Converted, Line, Column and Parent do not
// travel. Null argument entries cannot travel: the writer leaves them out.
//
// Kinds travel as in memory for peers above version 40500; for older peers
// (`legacy_kinds`) they are renumbered in the buffer only (reference 5 as
// 4, constant 6 as 5, kind 7 as 6, function 8 as 10, predicate 4 as 12).
//
// The reader takes bytes from the network and trusts nothing: every length
// word is checked against the bytes left and against its field's exact
// length, ValueSize against the value's length, names against 255, offsets
// against where pre-order puts each subtree (so no node is shared and no
// cycle can be built), argument counts against the bytes left, each kind
// and code against the pairs the engine makes and the operands and
// arguments they need, types and scales (at most 4), a terminator inside
// every non-NULL string value, and the height against kMaxExpressionDepth.
// Any fault frees what was built and raises engine error 11308.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/expressions/exp_token.h"

namespace engine {

inline constexpr uint32_t kStreamRecordFixedSize = 111;
// The last peer version whose kinds travel renumbered.
inline constexpr uint32_t kLegacyKindsPeerVersion = 40500;

// Writes `tree` into `buffer` (replacing its contents, exactly as long as
// the stream); returns the number of bytes, 0 for a null tree.
size_t WriteExpressionToBuffer(const TExpToken* tree, std::vector<uint8_t>& buffer, bool legacy_kinds);

// Reads one tree from the start of `buffer` into `tree` (null for an empty
// buffer) and returns the bytes it took. The new tree's Parent links are
// set; the caller owns it.
size_t ReadExpressionFromBuffer(std::span<const uint8_t> buffer, TExpToken*& tree, bool legacy_kinds);

// Renumber Kind of every node in place, operands and arguments before the
// node itself (null-safe): memory to legacy stream numbers and back.
void EncodeExpressionKinds(TExpToken* tree);
void DecodeExpressionKinds(TExpToken* tree);

// Kind renumbering of one value; DecodeKind gives kInvalidKind for a
// number that no legacy kind has. Kind 0 (a scratch node) travels as 0.
inline constexpr TExpTokenKind kInvalidKind = 255;
TExpTokenKind EncodeKind(TExpTokenKind kind);
TExpTokenKind DecodeKind(TExpTokenKind kind);

}  // namespace engine
