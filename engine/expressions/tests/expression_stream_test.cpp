/*
 * Checks how expression trees are written to a byte buffer and read back. A node is a record of 19
 * fields, each a little-endian length word followed by its bytes; records follow in pre-order, and
 * a parent holds the buffer offsets of its operands. The tests pin exact bytes and offsets, send
 * fixed and random trees through both kind numberings, and feed damaged buffers to the reader. The
 * numbering flag has to match between writer and reader for a tree to come back equal. The caller
 * owns a tree that was read and frees it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/expressions/constant_folding.h"
#include "engine/expressions/expression_stream.h"
#include "engine/expressions/expression_text.h"
#include "engine/expressions/expression_tree.h"
#include "engine/expressions/tests/eval_support.h"
#include "engine/expressions/tests/parse_support.h"
#include "engine/expressions/value_buffer.h"
#include "engine/foundation/errors/error_codes.h"
#include "platform/byte_order.h"

namespace engine::testing {
namespace {

// The fields of a record at `at`: each length word and its bytes.
std::vector<std::vector<uint8_t>> Fields(const std::vector<uint8_t>& buffer, size_t at) {
  // Lengths are taken as they stand, with no bounds check, so this is for buffers straight from
  // the writer. With the text "5" at offset 0, the length word says 1, the byte is at 4 and the
  // next field starts at 5.
  std::vector<std::vector<uint8_t>> fields;
  for (int i = 0; i < 19; ++i) {
    const uint32_t length = platform::LoadLE32(buffer.data() + at);
    fields.emplace_back(buffer.begin() + at + 4, buffer.begin() + at + 4 + length);
    at += 4 + length;
  }
  return fields;
}

TEST(ExpressionStream, ConstantGoldenBytes) {
  TExpToken five;
  five.Text = "5";
  five.Kind = kKindConstant;
  five.DataType = kTypeInteger;
  five.SetValueSize(4);
  StoreValue<int32_t>(five.Value(), 5);
  std::vector<uint8_t> buffer;
  // 19 length words take 76 bytes and the fixed-size fields 35, which makes 111. The one-character
  // text and the four-byte value bring it to 116.
  ASSERT_EQ(WriteExpressionToBuffer(&five, buffer, false), 116u);
  const std::vector<uint8_t> expected = {
      1, 0, 0, 0, '5',  1, 0, 0, 0, 6,  1, 0, 0, 0, 0,  1, 0, 0, 0, 0,  0, 0, 0, 0,
      2, 0, 0, 0, 0, 0,  4, 0, 0, 0, 4, 0, 0, 0,  4, 0, 0, 0, 5, 0, 0, 0,  1, 0, 0, 0, 0,
      4, 0, 0, 0, 0, 0, 0, 0,  1, 0, 0, 0, 0,  1, 0, 0, 0, 0,  1, 0, 0, 0, 6,  1, 0, 0, 0, 0,
      1, 0, 0, 0, 0,  4, 0, 0, 0, 0, 0, 0, 0,  4, 0, 0, 0, 0, 0, 0, 0,  4, 0, 0, 0, 0, 0, 0, 0,
      4, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(buffer, expected);
  // An older peer sees the constant as kind 5.
  WriteExpressionToBuffer(&five, buffer, true);
  // The text field takes bytes 0 to 4 and the length word of the kind takes 5 to 8, so byte 9 is
  // the kind itself.
  EXPECT_EQ(buffer[9], 5);
  TExpToken* back = nullptr;
  // Read with the same flag as written, kind 5 is mapped back to the constant kind, and the tree
  // equals the original.
  ASSERT_EQ(ReadExpressionFromBuffer(buffer, back, true), 116u);
  EXPECT_TRUE(TreesEqual(back, &five));
  FreeExpression(back);
}

TEST(ExpressionStream, PreOrderOffsets) {
  Tree tree = ParseVerified("i + si");
  std::vector<uint8_t> buffer;
  const size_t size = WriteExpressionToBuffer(tree.get(), buffer, false);
  const auto plus = Fields(buffer, 0);
  // A record's size is 111 plus the lengths of its text, column name and value. The operator has a
  // one-character text and no column name.
  const uint32_t plus_size = 111 + 1 + 0 + tree->ValueSize();
  EXPECT_EQ(platform::LoadLE32(plus[15].data()), plus_size);
  const uint32_t a_size = 111 + 1 + 1 + 4;
  // Fields 15 and 16 hold the offsets of the left and right operand, counted from the start of the
  // buffer. The left record follows its parent directly, and the right one comes 117 bytes later.
  EXPECT_EQ(platform::LoadLE32(plus[16].data()), plus_size + a_size);
  EXPECT_EQ(Fields(buffer, plus_size)[4], std::vector<uint8_t>({'i'}));
  EXPECT_EQ(Fields(buffer, plus_size + a_size)[4], std::vector<uint8_t>({'s', 'i'}));
  EXPECT_EQ(size, plus_size + a_size + 111 + 2 + 2 + 2);
}

// Used by both the round-trip and the mutation test, so a tree added here widens both.
const char* const kTrees[] = {
    "i + 1 > 2 AND s LIKE 'Sm%' ESCAPE '!'",
    "NOT (f * 1.5 < 100.0) OR b",
    "i IN (1, 2, 3) AND i NOT BETWEEN si AND 5",
    "CASE WHEN i = 1 THEN 'one' WHEN i = 42 THEN UPPER(s) ELSE SUBSTRING(s FROM 2 FOR 3) END",
    "COALESCE(n, CAST(s AS INTEGER), -i)",
    "EXTRACT(YEAR FROM d) + ROUND(bcd, 1)",
    "TRIM(BOTH 'x' FROM s) || REPLACE('a' WITH 'b' IN e)",
    "NULLIF(i, 42) IS NULL",
    "SUM(li) + COUNT(*)",
};

TEST(ExpressionStream, TreesRoundTripInBothNumberings) {
  for (const char* text : kTrees) {
    Tree tree = ParseVerified(text);
    for (const bool legacy : {false, true}) {
      std::vector<uint8_t> buffer;
      const size_t size = WriteExpressionToBuffer(tree.get(), buffer, legacy);
      TExpToken* back = nullptr;
      ASSERT_NO_THROW(ReadExpressionFromBuffer(buffer, back, legacy)) << text << " legacy " << legacy;
      EXPECT_EQ(buffer.size(), size) << text;
      // Compared before back is evaluated, while it still holds just what the stream delivered.
      EXPECT_TRUE(TreesEqual(back, tree.get())) << text << " legacy " << legacy;
      // Evaluates to the same value as the original.
      EvaluateExpression(tree.get(), 0, nullptr, 0, FillColumn);
      EvaluateExpression(back, 0, nullptr, 0, FillColumn);
      EXPECT_EQ(ValueText(*back), ValueText(*tree)) << text;
      FreeExpression(back);
    }
  }
}

TEST(ExpressionStream, RandomTreesRoundTripInBothNumberings) {
  std::mt19937 random(9);
  for (int n = 0; n < 300; ++n) {
    Tree tree = ParseVerified(RandomCondition(random, 3));
    for (const bool legacy : {false, true}) {
      std::vector<uint8_t> buffer;
      const size_t size = WriteExpressionToBuffer(tree.get(), buffer, legacy);
      TExpToken* back = nullptr;
      ASSERT_EQ(ReadExpressionFromBuffer(buffer, back, legacy), size);
      EXPECT_TRUE(TreesEqual(back, tree.get())) << ExpressionToSQL(tree.get());
      // Writing the read tree again must give the same bytes. This also covers what TreesEqual
      // ignores, such as the text of a node.
      std::vector<uint8_t> again;
      WriteExpressionToBuffer(back, again, legacy);
      EXPECT_EQ(again, buffer);
      FreeExpression(back);
    }
  }
}

// Mutated streams are refused with 11308 or read into a tree that
// evaluates, copies and frees cleanly (the sanitizers watch).
size_t printed_bytes = 0;

// The fixed seed repeats the same damage on every run: 1500 rounds for each tree, with one to four
// edits per round, always starting from the undamaged bytes.
TEST(ExpressionStream, MutatedBuffersAreRefusedOrSafe) {
  std::mt19937 random(1234);
  uint32_t refused = 0;
  uint32_t read = 0;
  for (const char* text : kTrees) {
    Tree tree = ParseVerified(text);
    std::vector<uint8_t> original;
    WriteExpressionToBuffer(tree.get(), original, false);
    for (int round = 0; round < 1500; ++round) {
      std::vector<uint8_t> buffer = original;
      const int edits = 1 + static_cast<int>(random() % 4);
      for (int k = 0; k < edits; ++k) {
        const size_t at = random() % buffer.size();
        // The edits are a random byte, a flipped bit, a truncation and an increment, which wraps
        // from 255 to 0.
        switch (random() % 4) {
          case 0: buffer[at] = static_cast<uint8_t>(random()); break;
          case 1: buffer[at] ^= static_cast<uint8_t>(1u << (random() % 8)); break;
          case 2: buffer.resize(at); break;
          default: buffer[at] = static_cast<uint8_t>(buffer[at] + 1); break;
        }
        // A cut at offset 0 empties the buffer, and the next edit would then compute a remainder
        // by zero.
        if (buffer.empty()) buffer.push_back(0);
      }
      TExpToken* back = nullptr;
      try {
        // The stream was written in the current numbering, so odd rounds also read it under the
        // wrong one.
        ReadExpressionFromBuffer(buffer, back, round % 2 == 1);
      } catch (const EDUVEZEEngineError& error) {
        EXPECT_EQ(GetEngineErrorCode(error), DUVEZE_REMOTEINVREQUEST);
        // A refusal hands out no partial tree, so there is nothing to free.
        EXPECT_EQ(back, nullptr);
        ++refused;
        continue;
      }
      ++read;
      // Outside the try block, so an error thrown here fails the test instead of counting as a
      // refusal.
      EvaluateExpression(back, 0, nullptr, 0, FillColumn);
      // Printing and folding must stay within the tree (ASan watches).
      const std::string printed = ExpressionToSQL(back);
      printed_bytes += printed.size();
      TExpToken* folded = FoldConstants(back, nullptr, FillColumn, 1, 0, 0);
      // Folding returns a tree of its own. It is freed separately, and back stays usable for the
      // copy below.
      FreeExpression(folded);
      TExpToken* copy = CopyExpression(back);
      EXPECT_TRUE(TreesEqual(copy, back));
      FreeExpression(copy);
      FreeExpression(back);
    }
  }
  // Both outcomes have to occur; otherwise one half of the loop would have checked nothing.
  EXPECT_GT(refused, 0u);
  EXPECT_GT(read, 0u);
}

TEST(ExpressionStream, RefusesSharedOrMisplacedSubtrees) {
  Tree tree = ParseVerified("i + si");
  std::vector<uint8_t> buffer;
  WriteExpressionToBuffer(tree.get(), buffer, false);
  // Point the right operand at the left one: a shared node.
  const auto plus = Fields(buffer, 0);
  size_t right_field = 0;
  // Steps over the fields to find the bytes of number 16, which start 4 past its length word.
  for (size_t at = 0, i = 0; i < 17; ++i) {
    const uint32_t length = platform::LoadLE32(buffer.data() + at);
    if (i == 16) right_field = at + 4;
    at += 4 + length;
  }
  platform::StoreLE32(buffer.data() + right_field, platform::LoadLE32(plus[15].data()));
  TExpToken* back = nullptr;
  EXPECT_THROW(ReadExpressionFromBuffer(buffer, back, false), EDUVEZEEngineError);
  EXPECT_EQ(back, nullptr);
}

}  // namespace
}  // namespace engine::testing
