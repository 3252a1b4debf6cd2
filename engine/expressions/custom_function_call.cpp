// CallCustomFunction: the argument record of a custom function call (code
// 98), the call through the engine object, and its result.
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "engine/expressions/evaluator_support.h"
#include "engine/foundation/core/custom_function_params.h"
#include "engine/foundation/core/data_engine.h"
#include "platform/byte_order.h"

namespace engine::eval {
namespace {

// Names one parameter for the function's side. A column reference gives table, column and index
// joined by underscores; another expression, or a missing argument, gives Param_ and the index, so
// the third argument becomes Param_3. The table part comes from the argument's source cursor only
// when both the call node and the argument have one, otherwise from the argument's own TableName.
std::string ParamName(const TExpToken& node, const TExpToken* arg, size_t index) {
  std::string name;
  if (arg != nullptr && arg->Kind == kKindReference) {
    if (node.SourceTable == nullptr || arg->SourceTable == nullptr) {
      name = arg->TableName;
    } else {
      name = std::string(arg->SourceTable->TableName());
    }
    name += "_" + arg->ColumnName + "_" + std::to_string(index);
  } else {
    name = "Param_" + std::to_string(index);
  }
  // The cut takes characters from the end, where the index stands.
  if (name.size() > kMaxCustomParamNameLength) name.resize(kMaxCustomParamNameLength);
  return name;
}

}  // namespace

// Works in two passes over the evaluated arguments: the first adds up the record size, the second
// fills the record and describes each slot. Without an engine object or a definition of that name
// it returns before evaluating an argument and leaves the node's value as it was.
void CallCustomFunction(TExpToken& node, const Evaluation& e) {
  TDataEngine* engine = DataEngine();
  if (engine == nullptr) return;
  const TCustomFunctionDefinition* definition = engine->FindCustomFunction(node.Text);
  if (definition == nullptr) return;
  // The definition is not read after the next line. Evaluating the arguments can reach another
  // custom function call, so the name is kept as a copy.
  const std::string function_name = definition->Name;
  const size_t count = std::min({definition->Arguments.size(), node.ArgumentCount(), kMaxCustomParams});
  // Evaluation must come before the size pass, because computing a text can change its value size.
  for (size_t i = 0; i < count; ++i) Evaluate(node.GetArgument(i), e);

  TCustomFunctionParams params;
  params.Params.reserve(count);
  // Each argument takes one flag byte plus its value, so sizes 4 and 10 need 5 + 11 = 16 bytes, at
  // offsets 0 and 5. The sum is 64-bit so that it cannot wrap before the limit is checked.
  uint64_t record_size = 0;
  for (size_t i = 0; i < count; ++i) {
    const TExpToken* arg = node.GetArgument(i);
    record_size += (arg == nullptr ? 0 : arg->ArgSize()) + 1;
  }
  if (record_size > kMaxValueBufferSize) return SetNullZeroed(node);
  params.Record.assign(static_cast<size_t>(record_size), 0);

  uint32_t offset = 0;
  for (size_t i = 0; i < count; ++i) {
    const TExpToken* arg = node.GetArgument(i);
    TCustomFunctionParamDesc desc;
    desc.Index = static_cast<uint16_t>(i + 1);
    desc.Name = ParamName(node, arg, i + 1);
    desc.Offset = offset;
    // A missing argument was counted as a single byte in the size pass: its flag, which stays 0
    // from the fill above.
    if (arg != nullptr) {
      desc.DataType = arg->ArgDataType();
      desc.SubType = arg->ArgSubType();
      desc.Size = arg->ArgSize();
      desc.Scale = arg->Scale;
      uint8_t* slot = params.Record.data() + offset;
      arg->CopyArgValue(slot + 1, params.Blobs);
      bool has_value = arg->IsNull == 0;
      if (has_value && arg->DataType == kTypeString && arg->SubType != kSubTypeFixedChar) {
        // Trailing blanks do not count: a text of blanks has no value.
        std::string_view text = TextOf(*arg);
        while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
        has_value = !text.empty();
        if (!arg->IsBlobArgument()) {
          // Clears the slot behind the trimmed text: "ab" in a slot of 10 clears the last 8 bytes.
          // The min keeps the unsigned subtraction from going below zero.
          std::memset(slot + 1 + text.size(), 0, desc.Size - std::min<size_t>(desc.Size, text.size()));
        } else if (!params.Blobs.empty()) {
          // The last blob entry is taken as the one CopyArgValue has just added for this argument.
          // It is cut to the trimmed length, and the length stored in the slot is rewritten to
          // agree with it.
          params.Blobs.back() = params.Blobs.back().first(std::min(params.Blobs.back().size(), text.size()));
          platform::StoreLE32(slot + 1, static_cast<uint32_t>(params.Blobs.back().size()));
        }
      }
      slot[0] = has_value ? 1 : 0;
    }
    // Must advance exactly as the size pass counted, or later slots would run past the record.
    offset += desc.Size + 1;
    params.Params.push_back(std::move(desc));
  }

  std::optional<std::vector<uint8_t>> result;
  engine->DoCustomFunction(function_name, node.DataType, params.Record, &params, result);
  // No result, an empty one and one above the size limit all make the node NULL.
  if (!result.has_value() || result->empty() || result->size() > kMaxComputedTextSize) return SetNullZeroed(node);
  // The value is resized before the copy so that it holds the whole result, whose bytes are taken
  // over without conversion.
  node.SetValueSize(static_cast<uint32_t>(result->size()));
  std::memcpy(node.Value(), result->data(), result->size());
}

}  // namespace engine::eval
