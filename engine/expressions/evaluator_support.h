// Internal to the evaluator: the evaluation context passed down the
// recursion and the small value helpers its parts share.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "engine/expressions/exp_token.h"
#include "engine/expressions/expression_evaluator.h"
#include "engine/expressions/expression_limits.h"
#include "engine/expressions/value_buffer.h"

namespace engine::eval {

struct Evaluation {
  uintptr_t row;
  void* context;
  uint32_t locale;
  TColumnCallback callback;
};

void Evaluate(TExpToken* node, const Evaluation& e);
void EvaluateFunction(TExpToken& node, const Evaluation& e);
void CallCustomFunction(TExpToken& node, const Evaluation& e);

inline bool IsTextOrBlob(TFieldDataType type) { return type == kTypeString || type == kTypeBlob; }

// The first 16 bits of a value: the boolean word.
inline uint16_t Word(const TExpToken& node) { return LoadValue<uint16_t>(node.Value()); }

// The node's text: its bytes up to the first zero within ValueSize.
inline std::string_view TextOf(const TExpToken& node) {
  const uint32_t size = std::min(node.ValueSize(), node.ValueCapacity());
  const auto* p = reinterpret_cast<const char*>(node.Value());
  const void* zero = std::memchr(p, 0, size);
  return {p, zero == nullptr ? size : static_cast<size_t>(static_cast<const char*>(zero) - p)};
}

// Makes sure a zero follows the text in the buffer, so that routines on
// zero-terminated texts stop where TextOf does. Returns the text's length.
inline size_t TerminateText(TExpToken& node) {
  size_t length = TextOf(node).size();
  if (length >= node.ValueCapacity()) length = node.ValueCapacity() - 1;
  node.Value()[length] = 0;
  return length;
}

// NULL with the buffer zeroed over the value size.
inline void SetNullZeroed(TExpToken& node) { node.SetNullZeroed(); }

// Sizes a text concatenation of `left` and `right` (their sizes count a
// terminator each) with scale 0; false, with the node NULL, when the result
// would exceed kMaxComputedTextSize.
inline bool SizeConcatenation(TExpToken& node, const TExpToken& left, const TExpToken& right) {
  const uint64_t l = left.ValueSize() == 0 ? 0 : left.ValueSize() - 1;
  const uint64_t size = l + right.ValueSize();
  if (size > kMaxComputedTextSize) {
    SetNullZeroed(node);
    return false;
  }
  node.SetValueSize(static_cast<uint32_t>(std::max<uint64_t>(size, 1)));
  node.Scale = 0;
  return true;
}

}  // namespace engine::eval
