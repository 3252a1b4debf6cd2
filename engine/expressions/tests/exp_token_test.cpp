/*
 * Exercises the expression node TExpToken on its own: its value buffer, its arguments, comparison,
 * copying and the form in which it is passed to a custom function. The value buffer links most of
 * the tests. It has a floor of kMinValueBufferSize, grows beyond that on demand, may be compact
 * while a constant is only read, and is widened before a write. Reads that must not widen it
 * therefore go through a const node. Several tests first fill buffers with a marker byte, so that
 * stale bytes show up where zeros are required.
 */
#include "engine/expressions/exp_token.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/expressions/tests/eval_support.h"
#include "engine/expressions/tests/parse_support.h"
#include "engine/foundation/errors/diagnostic_hook.h"
#include "engine/foundation/errors/engine_error.h"
#include "platform/byte_order.h"

namespace engine::testing {
namespace {

// Scans the full capacity, not just ValueSize, so leftovers behind a short value are found too.
// The const parameter selects the read-only Value(), which leaves a compact buffer as it is.
bool AllZero(const TExpToken& node) {
  for (uint32_t i = 0; i < node.ValueCapacity(); ++i) {
    if (node.Value()[i] != 0) return false;
  }
  return true;
}

TEST(ExpToken, ValueBufferKeepsItsFloor) {
  TExpToken node;
  EXPECT_EQ(node.ValueCapacity(), kMinValueBufferSize);
  EXPECT_EQ(node.ValueSize(), 0u);
  EXPECT_TRUE(AllZero(node));
  struct Step {
    uint32_t size;
    uint32_t capacity;
  };
  // The steps run in order on one node, so a row's capacity can depend on the row before. Sizes up
  // to 1016 return to the floor, and larger ones get exactly what they ask for, unless the present
  // buffer already holds them: after 3000, a request for 2500 stays at 3000, while 0 drops back to
  // 1016.
  const Step steps[] = {{4, 1016}, {2000, 2000}, {4, 1016}, {1017, 1017}, {1016, 1016},
                        {3000, 3000}, {2500, 3000}, {0, 1016}, {0, 1016}, {1, 1016}};
  for (const Step& step : steps) {
    node.SetValueSize(step.size);
    EXPECT_EQ(node.ValueSize(), step.size);
    EXPECT_EQ(node.ValueCapacity(), step.capacity) << step.size;
    ASSERT_NE(node.Value(), nullptr);
  }
  // Growing keeps the bytes and zero-fills what it adds.
  std::memset(node.Value(), 0xAB, node.ValueCapacity());
  // The last step left 1016 bytes, all 0xAB by now, so the bytes added here are 1016 to 1499.
  node.SetValueBufferSize(1500);
  for (uint32_t i = 0; i < 1016; ++i) ASSERT_EQ(node.Value()[i], 0xAB);
  for (uint32_t i = 1016; i < 1500; ++i) ASSERT_EQ(node.Value()[i], 0) << i;
  // Shrinking to the floor keeps the first bytes.
  node.SetValueBufferSize(10);
  EXPECT_EQ(node.ValueCapacity(), 1016u);
  // Byte 1015 is the last one inside the floor. The request was for 10 bytes, yet the buffer stops
  // shrinking at 1016.
  EXPECT_EQ(node.Value()[1015], 0xAB);
}

// A constant that is only read keeps a buffer of its value's size, zero
// past the value; its copy is compact alike; and it widens to the floor,
// value kept, before anything can write it: through the mutable buffer or
// a resize. Parsed literals are made so, and evaluate as before.
TEST(ExpToken, CompactConstantsWidenBeforeTheyAreWritten) {
  // The expected capacity is the text plus its terminator, but at least 40: 39 characters fill 40
  // exactly, and 300 need 301. The 1501-byte case lies above the floor, so it does not count as
  // compact.
  const struct {
    std::string text;
    uint32_t capacity;
  } cases[] = {{"", 40}, {"ab", 40}, {std::string(39, 'x'), 40}, {std::string(300, 'y'), 301},
               {std::string(1500, 'z'), 1501}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.size());
    const auto size = static_cast<uint32_t>(c.text.size() + 1);
    // Compares the value with its terminator, then requires zeros up to the capacity. The node
    // comes in as const because the mutable Value() would widen a compact buffer and spoil the
    // checks that follow.
    const auto holds_value = [&](const TExpToken& node) {
      const uint8_t* bytes = node.Value();
      if (std::memcmp(bytes, c.text.c_str(), size) != 0) return false;
      for (uint32_t i = size; i < node.ValueCapacity(); ++i) {
        if (bytes[i] != 0) return false;
      }
      return true;
    };
    auto node = std::make_unique<TExpToken>();
    // Dirties the wide buffer first, so that SetCompactValue is caught if it leaves old bytes
    // behind the value.
    std::memset(node->Value(), 0xCD, node->ValueCapacity());
    node->DataType = kTypeString;
    node->SetCompactValue(c.text.c_str(), size);
    // A const view of the same node: the checks through it see the buffer as it is, without
    // causing the widening that is tested further down.
    const TExpToken& read = *node;
    EXPECT_EQ(read.ValueCapacity(), c.capacity);
    EXPECT_EQ(read.ValueSize(), size);
    EXPECT_EQ(read.IsCompact(), c.capacity < kMinValueBufferSize);
    EXPECT_TRUE(holds_value(read));
    TExpToken copy;
    copy.Assign(read);
    EXPECT_EQ(static_cast<const TExpToken&>(copy).ValueCapacity(), c.capacity);
    EXPECT_TRUE(holds_value(copy));
    // Written: wide first.
    uint8_t* written = node->Value();
    // Merely asking for the mutable pointer widens: 40 and 301 become 1016, while 1501 stays as it
    // is.
    EXPECT_EQ(read.ValueCapacity(), std::max(c.capacity, kMinValueBufferSize));
    EXPECT_TRUE(holds_value(read));
    // Writes the whole reported capacity, which a memory checker would flag if the real buffer
    // were smaller.
    std::memset(written, 0xEE, read.ValueCapacity());
    // Resized: a compact one to the floor (a wide one would shrink to it).
    if (c.capacity < kMinValueBufferSize) {
      // Asks for 4 bytes, less than any of these capacities, and must still get the floor with the
      // whole value in it.
      copy.SetValueBufferSize(4);
      EXPECT_EQ(static_cast<const TExpToken&>(copy).ValueCapacity(), kMinValueBufferSize);
      EXPECT_TRUE(holds_value(copy));
    }
  }
  // The literals of a parsed tree.
  const Tree tree = ParseVerified("i IN (1, 42, 7) AND s = 'Smith' AND f < 3.5");
  // Walks the tree with an explicit stack. Null children are pushed as well and skipped when
  // popped, so missing operands and null arguments need no test of their own.
  int compact = 0;
  std::vector<const TExpToken*> nodes = {tree.get()};
  while (!nodes.empty()) {
    const TExpToken* node = nodes.back();
    nodes.pop_back();
    if (node == nullptr) continue;
    if (node->Kind == kKindConstant && node->IsCompact()) ++compact;
    nodes.push_back(node->Left);
    nodes.push_back(node->Right);
    for (const TExpToken* argument : node->Arguments) nodes.push_back(argument);
  }
  // The five literals are 1, 42, 7, 'Smith' and 3.5.
  EXPECT_EQ(compact, 5);
  EXPECT_EQ(EvaluateText("i IN (1, 42, 7) AND s = 'Smith' AND f < 3.5"), "4:T");
}

// Nodes freed and made again take their buffers back from the spares:
// each new node still starts with a zero-filled buffer of the floor size,
// whatever the freed nodes wrote, grew or shrank to; also in a thread that
// ends with spares left (the sanitizer build reports a buffer it loses).
TEST(ExpToken, NewNodesStartZeroedAfterFreedOnes) {
  // Each round keeps 150 nodes alive together and frees them at its end, so the next round can
  // draw on their buffers. The nodes rotate through three histories: left at the floor, freed at
  // 3000 bytes, and grown to 2000 then shrunk. A failed ASSERT leaves only this lambda, so the
  // later calls still run.
  auto cycle = [] {
    for (int round = 0; round < 3; ++round) {
      std::vector<std::unique_ptr<TExpToken>> nodes;
      for (int i = 0; i < 150; ++i) {
        auto node = std::make_unique<TExpToken>();
        ASSERT_EQ(node->ValueCapacity(), kMinValueBufferSize) << round << " " << i;
        ASSERT_TRUE(AllZero(*node)) << round << " " << i;
        if (i % 3 == 1) node->SetValueSize(3000);  // freed at 3000 bytes
        if (i % 3 == 2) {
          node->SetValueSize(2000);
          std::memset(node->Value(), 0xCD, node->ValueCapacity());
          node->SetValueSize(8);  // back to the floor, its bytes kept
        }
        // Dirties the whole buffer whatever its size, so one that is reused without clearing fails
        // AllZero in a later round.
        std::memset(node->Value(), 0xCD, node->ValueCapacity());
        nodes.push_back(std::move(node));
      }
    }
  };
  cycle();
  std::thread other(cycle);
  other.join();
  cycle();
}

int g_reports = 0;
std::string g_report;
// Counts the reports and keeps the last one as text, adding a word for each flag that is set. One
// string comparison then checks the message and all four flags.
void CountingHook(bool handled, std::string_view message, bool show, bool log, bool break_into) {
  ++g_reports;
  g_report = std::string(message) + (handled ? " handled" : "") + (show ? " show" : "") + (log ? " log" : "") +
             (break_into ? " break" : "");
}

TEST(ExpToken, ImpossibleAllocationRaisesOutOfMemory) {
  TestEngine();
  TExpToken node;
  node.SetValueSize(5);
  node.Value()[0] = 7;
  // The former hook is kept and put back after the loop, so later reports do not reach
  // CountingHook.
  const TDiagnosticHook previous = SetDiagnosticHook(CountingHook);
  g_reports = 0;
  // Tries the largest 32-bit number and the first size beyond the limit. The failure line in the
  // loop is reached only when SetValueSize returns without throwing.
  for (uint32_t size : {0xFFFFFFFFu, kMaxValueBufferSize + 1}) {
    try {
      node.SetValueSize(size);
      ADD_FAILURE() << "no error for " << size;
    } catch (const EDUVEZEEngineError& e) {
      EXPECT_EQ(e.ErrorCode, DUVEZE_OSENOMEM);
    }
  }
  SetDiagnosticHook(previous);
  // One report for each refused size. The text of the last shows that only the log flag was set.
  EXPECT_EQ(g_reports, 2);
  EXPECT_EQ(g_report, "duveze ResizeValBuf log");
  // Nothing changed.
  EXPECT_EQ(node.ValueSize(), 5u);
  EXPECT_EQ(node.ValueCapacity(), 1016u);
  EXPECT_EQ(node.Value()[0], 7);
}

// Setting an argument beyond the end extends the list with nulls: index 2 on an empty node gives
// three entries. Reading past the end yields null rather than an error.
TEST(ExpToken, Arguments) {
  TExpToken node, a, b;
  EXPECT_EQ(node.GetArgument(0), nullptr);
  node.SetArgument(2, &a);
  ASSERT_EQ(node.ArgumentCount(), 3u);
  EXPECT_EQ(node.GetArgument(0), nullptr);
  EXPECT_EQ(node.GetArgument(1), nullptr);
  EXPECT_EQ(node.GetArgument(2), &a);
  EXPECT_EQ(node.GetArgument(3), nullptr);
  node.SetArgument(0, &b);
  EXPECT_EQ(node.ArgumentCount(), 3u);
  EXPECT_EQ(node.GetArgument(0), &b);
  // a and b are declared after node and so destroyed before it. The list is emptied while its
  // pointers are still good.
  node.Arguments.clear();
}

// Turns a node into a constant. The size is set before Value() is called, since a resize can
// change the buffer that the bytes must go into.
void MakeConstant(TExpToken& node, TFieldDataType type, const void* value, uint32_t size) {
  node.Kind = kKindConstant;
  node.DataType = type;
  node.SetValueSize(size);
  std::memcpy(node.Value(), value, size);
}

TEST(ExpToken, SameAsComparesShapeTypeAndConstantValues) {
  TExpToken a, b;
  const int32_t one = 1, two = 2;
  MakeConstant(a, kTypeInteger, &one, 4);
  MakeConstant(b, kTypeInteger, &two, 4);
  EXPECT_FALSE(a.SameAs(b));
  MakeConstant(b, kTypeInteger, &one, 4);
  EXPECT_TRUE(a.SameAs(b));
  // Bytes past ValueSize do not count.
  b.Value()[10] = 9;
  EXPECT_TRUE(a.SameAs(b));
  // The bytes are still equal here; the null flag alone makes the two constants differ.
  b.IsNull = 1;
  EXPECT_FALSE(a.SameAs(b));

  // Columns: names ignore case; values are not compared.
  TExpToken c, d;
  c.Kind = d.Kind = kKindReference;
  c.ColumnName = "A";
  d.ColumnName = "a";
  c.TableName = "Orders";
  d.TableName = "ORDERS";
  EXPECT_TRUE(c.SameAs(d));
  c.Value()[0] = 1;
  c.IsNull = 1;
  EXPECT_TRUE(c.SameAs(d));
  d.ColumnName = "\xC4";  // Ä
  c.ColumnName = "\xE4";  // ä
  EXPECT_TRUE(c.SameAs(d));
  d.ColumnName = "A";
  EXPECT_FALSE(c.SameAs(d));  // accents count
}

TEST(ExpToken, AssignAndCopyValue) {
  // Invented addresses that are only compared. Assign has to carry them over without dereferencing
  // them.
  TColumnSource* source = reinterpret_cast<TColumnSource*>(0x10);
  TQueryBlock* query = reinterpret_cast<TQueryBlock*>(0x20);
  TExpToken left, right, argument, constant_source, source_column;
  TExpToken from;
  from.Text = "x + 1";
  from.Kind = 2;
  from.Code = 17;
  from.OptimizerMark = 2;
  from.EstimatedCount = -3;
  // Too large for 32 bits, so a copy through a narrower type would show.
  from.EstimatedCost = 1LL << 40;
  from.AndChainDepth = 5;
  from.ColumnName = "c";
  from.FieldNumber = 3;
  from.TableName = "t";
  from.SourceTable = source;
  from.Query = query;
  from.SetValueSize(2000);
  std::memset(from.Value(), 0x5A, 2000);
  from.IsNull = 1;
  from.Converted = 1;
  from.OptimizerIndex = 4;
  from.OptimizerFlags = {1, 2};
  from.DataType = 7;
  from.SubType = 21;
  from.Scale = 2;
  from.Line = 8;
  from.Column = 9;
  from.Parent = &argument;
  from.Left = &left;
  from.Right = &right;
  from.Arguments = {&argument, nullptr};
  from.ConstantSource = &constant_source;
  from.SourceColumn = &source_column;

  TExpToken to;
  // The target gets a position of its own, different from 8 and 9, so that a kept position can be
  // told from a copied one.
  to.Line = 1;
  to.Column = 2;
  to.Assign(from);
  EXPECT_EQ(to.Text, "x + 1");
  EXPECT_EQ(to.Kind, 2);
  EXPECT_EQ(to.Code, 17);
  EXPECT_EQ(to.OptimizerMark, 2);
  EXPECT_EQ(to.EstimatedCount, -3);
  EXPECT_EQ(to.EstimatedCost, 1LL << 40);
  EXPECT_EQ(to.AndChainDepth, 5u);
  EXPECT_EQ(to.ColumnName, "c");
  EXPECT_EQ(to.FieldNumber, 3);
  EXPECT_EQ(to.TableName, "t");
  EXPECT_EQ(to.SourceTable, source);
  EXPECT_EQ(to.Query, query);
  EXPECT_EQ(to.ValueCapacity(), 2000u);
  EXPECT_EQ(to.ValueSize(), 2000u);
  EXPECT_EQ(std::memcmp(to.Value(), from.Value(), 2000), 0);
  EXPECT_EQ(to.IsNull, 1);
  EXPECT_EQ(to.Converted, 1);
  EXPECT_EQ(to.OptimizerIndex, 4u);
  EXPECT_EQ(to.OptimizerFlags, (std::array<uint8_t, 2>{1, 2}));
  EXPECT_EQ(to.DataType, 7);
  EXPECT_EQ(to.SubType, 21);
  EXPECT_EQ(to.Scale, 2);
  EXPECT_EQ(to.Parent, &argument);
  EXPECT_EQ(to.Left, &left);
  EXPECT_EQ(to.Right, &right);
  EXPECT_EQ(to.Arguments, from.Arguments);
  // Not carried: the position and the two pointers to other trees.
  EXPECT_EQ(to.Line, 1u);
  EXPECT_EQ(to.Column, 2u);
  EXPECT_EQ(to.ConstantSource, nullptr);
  EXPECT_EQ(to.SourceColumn, nullptr);
  EXPECT_TRUE(to.SameAs(from));

  TExpToken value;
  value.Text = "keep";
  // CopyValue is narrower than Assign: it takes the value, its type details and the null and
  // converted flags, and leaves Text and Kind alone.
  value.CopyValue(from);
  EXPECT_EQ(value.Text, "keep");
  EXPECT_EQ(value.Kind, 0);
  EXPECT_EQ(value.ValueSize(), 2000u);
  EXPECT_EQ(value.DataType, 7);
  EXPECT_EQ(value.SubType, 21);
  EXPECT_EQ(value.Scale, 2);
  EXPECT_EQ(value.IsNull, 1);
  EXPECT_EQ(value.Converted, 1);
  EXPECT_EQ(std::memcmp(value.Value(), from.Value(), 2000), 0);
  // A smaller buffer shrinks the copy back to the floor.
  TExpToken small;
  value.CopyValue(small);
  EXPECT_EQ(value.ValueCapacity(), 1016u);
  EXPECT_EQ(value.ValueSize(), 0u);
  from.Arguments.clear();
  to.Arguments.clear();
}

TEST(ExpToken, CustomFunctionArgumentForms) {
  struct FormCase {
    TFieldDataType type;
    TFieldSubType sub_type;
    uint32_t size;  // ValueSize
    TFieldDataType arg_type;
    TFieldSubType arg_sub_type;
    uint32_t arg_size;
  };
  // A string's ValueSize counts the terminator, so 513 means 512 characters, the longest that is
  // passed as a string. One more turns the argument into a memo BLOB of 8 bytes, and a BLOB of
  // another subtype is passed as a memo too. The integer keeps its form.
  const FormCase cases[] = {
      {kTypeString, 0, 513, kTypeString, 0, 513},           // 512 characters
      {kTypeString, 31, 514, kTypeBlob, kSubTypeMemo, 8},   // 513 characters
      {kTypeString, 0, 601, kTypeBlob, kSubTypeMemo, 8},    // 600 characters
      {kTypeBlob, 26, 5, kTypeBlob, kSubTypeMemo, 8},
      {kTypeInteger, 29, 4, kTypeInteger, 29, 4},
  };
  for (const FormCase& c : cases) {
    TExpToken node;
    node.DataType = c.type;
    node.SubType = c.sub_type;
    node.SetValueSize(c.size);
    EXPECT_EQ(node.ArgDataType(), c.arg_type) << c.size;
    EXPECT_EQ(node.ArgSubType(), c.arg_sub_type) << c.size;
    EXPECT_EQ(node.ArgSize(), c.arg_size) << c.size;
  }

  TExpToken text;
  text.DataType = kTypeString;
  const std::string long_text(600, 'x');
  text.SetValueSize(601);
  std::memcpy(text.Value(), long_text.c_str(), 601);
  TExpToken number;
  number.DataType = kTypeInteger;
  number.SetValueSize(4);
  const int32_t value = -2;
  std::memcpy(number.Value(), &value, 4);

  std::vector<std::span<const uint8_t>> blobs(2);  // earlier BLOBs of the record
  // Eight bytes for the long text, a length word and a BLOB number, then four for the integer at
  // offset 8.
  uint8_t record[12] = {};
  text.CopyArgValue(record, blobs);
  number.CopyArgValue(record + 8, blobs);
  // The length leaves out the terminator: 601 bytes of value give 600. The number is the
  // zero-based position in blobs, 2 because two entries were there before.
  EXPECT_EQ(platform::LoadLE32(record), 600u);
  EXPECT_EQ(platform::LoadLE32(record + 4), 2u);
  ASSERT_EQ(blobs.size(), 3u);
  // The span points into the node's own buffer, so the node has to stay alive and unresized for as
  // long as blobs is used.
  EXPECT_EQ(blobs[2].data(), text.Value());
  EXPECT_EQ(blobs[2].size(), 600u);
  int32_t copied;
  std::memcpy(&copied, record + 8, 4);
  EXPECT_EQ(copied, -2);
}

}  // namespace
}  // namespace engine::testing
