// The B-tree against a model: a std::multimap of key and record number
// ordered by CompareKeys. Random inserts, deletes and replaces on pages that
// hold two entries (so every few changes split, merge or balance), with
// finds, sequence numbers, counts below and up to a key, and walks in both
// directions checked against the model, the structure checked after every
// batch, and the whole tree again after the files were written and reopened.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/cursors/tests/index_test_support.h"
#include "engine/foundation/errors/error_codes.h"
#include "engine/foundation/values/records_bitmap.h"

namespace engine::testing {
namespace {

using KeyBytes = std::vector<uint8_t>;

struct ModelCase {
  const char* name;
  IndexShape shape;
  // Entries an inner page holds.
  int32_t inner_entries = 2;
};

void PrintTo(const ModelCase& c, std::ostream* os) { *os << c.name; }

struct KeyLess {
  const TKeyLayout* layout;
  bool operator()(const KeyBytes& a, const KeyBytes& b) const {
    return CompareKeys(*layout, a.data(), b.data(), layout->KeyLength) < 0;
  }
};

class BTreeModel : public IndexFiles, public ::testing::WithParamInterface<ModelCase> {
 protected:
  using Model = std::multimap<KeyBytes, uint32_t, KeyLess>;

  void SetUp() override {
    MakeIndex(GetParam().shape);
    model_ = std::make_unique<Model>(KeyLess{&layout});
  }

  // Few distinct values, so that equal keys (and equal full keys) are many.
  RecordValues RandomValues() {
    // Short names compress to a few bytes; long ones keep a few to a page
    // even compressed.
    static const std::vector<std::string> names = {
        "", "a", "A", "abc", "ABC", "abd", "b", "ete", "\xe9t\xe9", "zz",
        "a" + std::string(220, 'a'), "A" + std::string(220, 'A'), "b" + std::string(200, 'q'), "m" + std::string(250, 'm'),
        "ete" + std::string(240, 'e')};
    RecordValues values;
    if (rng_() % 8 != 0) values.name = names[rng_() % names.size()];
    if (rng_() % 6 != 0) values.num = static_cast<int32_t>(rng_() % 4) - 1;
    // RecordIDs repeat on purpose: a non-unique index then holds equal
    // full keys too, as after wrapped or kept RecordIDs.
    values.record_id = 1 + rng_() % 6;
    if (shape_.code_last && rng_() % 3 != 0) values.code = rng_() % 2 ? "C" : "x";
    return values;
  }

  Model::iterator RandomEntry() {
    auto it = model_->begin();
    std::advance(it, static_cast<long>(rng_() % model_->size()));
    return it;
  }

  void Insert() {
    const KeyBytes key = Key(RandomValues());
    const uint32_t record = next_record_++;
    tree->InsertKey(key.data(), record);
    model_->emplace(key, record);
  }

  void Delete() {
    const auto it = RandomEntry();
    tree->DeleteKey(it->first.data(), it->second);
    model_->erase(it);
  }

  void Replace() {
    const auto it = RandomEntry();
    const KeyBytes key = Key(RandomValues());
    const uint32_t record = it->second;
    tree->ReplaceKey(it->first.data(), key.data(), record);
    model_->erase(it);
    model_->emplace(key, record);
  }

  // A key whose record is not the one given is refused before any change.
  void DeleteAbsent() {
    const KeyBytes key = model_->empty() ? Key(RandomValues()) : RandomEntry()->first;
    EXPECT_EQ(RaisedCode([&] { tree->DeleteKey(key.data(), next_record_ + 1000); }), DUVEZE_INDEXCORRUPT);
    EXPECT_EQ(RaisedCode([&] { tree->ReplaceKey(key.data(), key.data(), next_record_ + 1000); }),
              DUVEZE_INDEXCORRUPT);
  }

  void Find() {
    const KeyBytes key = Key(RandomValues());
    const size_t below = std::distance(model_->begin(), model_->lower_bound(key));
    const bool exists = model_->count(key) > 0;
    EXPECT_EQ(tree->FindKeyInIndex(key.data()), exists);
    bool restart = false;
    EXPECT_EQ(tree->DescendToKey(key.data(), layout.KeyLength, restart), exists);
    EXPECT_FALSE(restart);
    if (exists) {
      EXPECT_EQ(tree->Position().Sequence, static_cast<int64_t>(below + 1));
      EXPECT_EQ(CompareKeys(layout, tree->CurrentKey(), key.data(), layout.KeyLength), 0);
      // Counting every key leaves the position where it was.
      EXPECT_EQ(tree->CountAllKeys(restart), static_cast<int64_t>(model_->size()));
      EXPECT_EQ(tree->Position().Sequence, static_cast<int64_t>(below + 1));
      EXPECT_EQ(CompareKeys(layout, tree->CurrentKey(), key.data(), layout.KeyLength), 0);
    }
    // Over the first key field only: the model counts by hand.
    const uint32_t partial = layout.PartialKeyLength(1);
    int64_t lower = 0;
    int64_t upper = 0;
    for (const auto& [k, record] : *model_) {
      const int c = CompareKeys(layout, k.data(), key.data(), partial);
      lower += c < 0;
      upper += c <= 0;
    }
    EXPECT_EQ(tree->CountKeysBelow(key.data(), partial, restart), lower);
    EXPECT_EQ(tree->CountKeysUpTo(key.data(), partial, restart), upper);
    // The first key equal over the partial length: its sequence number, and
    // from there the records of every key equal over it, across leaves.
    if (upper > lower) {
      EXPECT_TRUE(tree->DescendToKey(key.data(), partial, restart));
      EXPECT_EQ(tree->Position().Sequence, lower + 1);
      // A seek, then steps across leaves before the sequence number is
      // asked for: it is counted for the entry the tree stands on then.
      const int64_t steps = static_cast<int64_t>(rng_() % 6);
      ASSERT_TRUE(tree->SeekKey(key.data(), partial, restart));
      int64_t taken = 0;
      while (taken < steps && tree->StepNextEntry(restart)) ++taken;
      EXPECT_FALSE(restart);
      EXPECT_EQ(tree->Position().Sequence, lower + 1 + taken);
      ASSERT_TRUE(tree->DescendToKey(key.data(), partial, restart));
      TRecordsBitmap marked;
      marked.SetSize(static_cast<int32_t>(next_record_));
      tree->MarkKeyRangeRecords(key.data(), partial, marked, restart);
      TRecordsBitmap expected;
      expected.SetSize(static_cast<int32_t>(next_record_));
      for (const auto& [k, record] : *model_) {
        if (CompareKeys(layout, k.data(), key.data(), partial) == 0) expected.SetBit(static_cast<int32_t>(record));
      }
      EXPECT_EQ(marked.CountSet(), upper - lower);
      for (int32_t n = 1; n < static_cast<int32_t>(next_record_); ++n) ASSERT_EQ(marked.GetBit(n), expected.GetBit(n)) << n;
    }
    if (!model_->empty()) {
      const auto it = RandomEntry();
      EXPECT_TRUE(tree->FindIndexEntry(it->first.data(), it->second));
      EXPECT_FALSE(tree->FindIndexEntry(it->first.data(), next_record_ + 1000));
    }
  }

  // Both walks give the model's keys in order, every entry once, with
  // sequence numbers 1..n.
  void CheckWalks() {
    std::vector<std::pair<KeyBytes, uint32_t>> forward;
    bool restart = false;
    if (tree->GotoFirst(restart)) {
      do {
        forward.emplace_back(KeyBytes(tree->CurrentKey(), tree->CurrentKey() + layout.KeyLength), tree->CurrentRecord());
        ASSERT_EQ(tree->Position().Sequence, static_cast<int64_t>(forward.size()));
        ASSERT_LE(forward.size(), model_->size());
      } while (tree->StepNextEntry(restart));
    }
    EXPECT_FALSE(restart);
    ASSERT_EQ(forward.size(), model_->size());
    size_t i = 0;
    for (const auto& [key, record] : *model_) {
      EXPECT_EQ(CompareKeys(layout, forward[i].first.data(), key.data(), layout.KeyLength), 0) << "at " << i;
      ++i;
    }
    std::vector<std::pair<KeyBytes, uint32_t>> expected(model_->begin(), model_->end());
    std::vector<std::pair<KeyBytes, uint32_t>> got = forward;
    std::sort(expected.begin(), expected.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, expected);

    std::vector<std::pair<KeyBytes, uint32_t>> backward;
    if (tree->GotoLast(restart)) {
      do {
        ASSERT_EQ(tree->Position().Sequence, static_cast<int64_t>(model_->size() - backward.size()));
        backward.emplace_back(KeyBytes(tree->CurrentKey(), tree->CurrentKey() + layout.KeyLength), tree->CurrentRecord());
        ASSERT_LE(backward.size(), model_->size());
      } while (tree->StepPriorEntry(restart));
    }
    std::reverse(backward.begin(), backward.end());
    EXPECT_EQ(backward, forward);
    EXPECT_EQ(tree->CountAllKeys(restart), static_cast<int64_t>(model_->size()));
    if (!model_->empty()) {
      EXPECT_TRUE(tree->VerifyIndexPages(index->GetRootPage(kIndex), nullptr, static_cast<int64_t>(model_->size()),
                                         next_record_));
    }
  }

  void CheckAll() {
    CheckTreeStructure(*index, layout, model_->size());
    CheckWalks();
  }

  std::mt19937 rng_{20261212};
  std::unique_ptr<Model> model_;
  uint32_t next_record_ = 1;
};

TEST_P(BTreeModel, AgreesWithTheModel) {
  ASSERT_EQ(layout.KeyLength, GetParam().shape.key_length);
  // Few entries fit an inner page (two for most shapes): every change near
  // a full page splits, merges or balances.
  TPage probe(*index);
  probe.Clear(kIndex);
  probe.SetKind(kInnerPage);
  ASSERT_EQ(probe.MaxEntryCount(), GetParam().inner_entries);

  // Grow, then churn, then shrink to nothing.
  const struct {
    int batches;
    int insert, remove, replace;  // per cent; the rest finds
  } phases[] = {{8, 70, 10, 10}, {8, 35, 30, 20}, {10, 10, 65, 15}};
  for (const auto& phase : phases) {
    for (int batch = 0; batch < phase.batches; ++batch) {
      for (int op = 0; op < 40; ++op) {
        const int dice = static_cast<int>(rng_() % 100);
        if (dice < phase.insert || model_->empty()) {
          Insert();
        } else if (dice < phase.insert + phase.remove) {
          Delete();
        } else if (dice < phase.insert + phase.remove + phase.replace) {
          Replace();
        } else if (dice < 97) {
          Find();
        } else {
          DeleteAbsent();
        }
      }
      ASSERT_NO_FATAL_FAILURE(CheckAll());
      if (HasFailure()) return;
    }
    Reopen();
    ASSERT_NO_FATAL_FAILURE(CheckAll());
  }
  while (!model_->empty()) Delete();
  ASSERT_NO_FATAL_FAILURE(CheckAll());
  EXPECT_EQ(index->GetRootPage(kIndex), 0u);
}

// Read-ahead in index order: records that follow each other by number
// within one leaf.
class SequentialRecords : public IndexFiles {};

TEST_F(SequentialRecords, CountRunsWithinTheLeaf) {
  MakeIndex({.unique = true});
  const uint32_t records[] = {100, 101, 102, 103, 104, 200, 201, 5, 6, 7};
  for (int i = 0; i < 10; ++i) {
    tree->InsertKey(Key({.num = std::nullopt, .name = "k" + std::to_string(i)}).data(), records[i]);
  }
  bool restart = false;
  ASSERT_TRUE(tree->GotoFirst(restart));
  EXPECT_EQ(tree->CountSequentialRecords(10, true), 5);
  EXPECT_EQ(tree->CountSequentialRecords(3, true), 3);
  ASSERT_TRUE(tree->DescendToKey(Key({.num = std::nullopt, .name = "k4"}).data(), layout.KeyLength, restart));
  EXPECT_EQ(tree->CountSequentialRecords(10, false), 5);
  EXPECT_EQ(tree->CountSequentialRecords(10, true), 1);
  ASSERT_TRUE(tree->DescendToKey(Key({.num = std::nullopt, .name = "k5"}).data(), layout.KeyLength, restart));
  EXPECT_EQ(tree->CountSequentialRecords(10, true), 2);  // 200, 201; then 5 breaks the run
  ASSERT_TRUE(tree->DescendToKey(Key({.num = std::nullopt, .name = "k7"}).data(), layout.KeyLength, restart));
  EXPECT_EQ(tree->CountSequentialRecords(10, true), 3);
  EXPECT_EQ(tree->CountSequentialRecords(10, false), 1);  // 201 before 5 is no run
  ASSERT_TRUE(tree->GotoLast(restart));
  EXPECT_EQ(tree->CountSequentialRecords(10, false), 3);
}

// Key lengths of 334..341 leave two entries on an inner page of 1,024 bytes
// with and without key counts.
const ModelCase kModelCases[] = {
    {"Unique", {.unique = true, .compression = 0, .key_length = 336}},
    {"UniqueLeading", {.unique = true, .compression = 1, .key_length = 336}},
    {"UniqueTrailing", {.unique = true, .compression = 2, .key_length = 336}},
    {"UniqueFull", {.unique = true, .compression = 3, .key_length = 336}},
    {"NonUnique", {.unique = false, .compression = 0, .key_length = 336}},
    {"NonUniqueLeading", {.unique = false, .compression = 1, .key_length = 336}},
    {"NonUniqueTrailing", {.unique = false, .compression = 2, .key_length = 336}},
    {"NonUniqueFull", {.unique = false, .compression = 3, .key_length = 336}},
    {"DescendingField", {.unique = false, .compression = 3, .num_first_descending = true, .key_length = 338}},
    {"CaseInsensitiveLocale",
     {.unique = true, .compression = 1, .case_insensitive = true, .locale = 1033, .key_length = 336}},
    {"CaseSensitiveLocale", {.unique = false, .compression = 0, .locale = 1033, .key_length = 336}},
    {"NoKeyCounts", {.unique = false, .compression = 3, .no_key_counts = true, .key_length = 336}},
    // Inner pages of five to seven entries: merges and balances that move
    // entries, not only empty pages.
    {"WideInnerUnique", {.unique = true, .compression = 0, .key_length = 140}, 6},
    {"WideInnerNonUniqueFull", {.unique = false, .compression = 3, .key_length = 140}, 6},
    {"WideInnerDescending",
     {.unique = false, .compression = 1, .num_first_descending = true, .key_length = 172}, 5},
    {"WideInnerNoKeyCounts", {.unique = false, .compression = 0, .no_key_counts = true, .key_length = 140}, 7},
    // The longest key: 4,106 bytes of fields and the RecordID suffix.
    {"LongestKey", {.unique = false, .compression = 3, .key_length = 4110, .page_size = 16384}, 3},
    // Zeros inside the key, before Code: on a compressed leaf, removing an
    // entry can make the next one longer.
    {"ZerosBeforeLastField", {.unique = true, .compression = 3, .key_length = 336, .code_last = true}},
    {"ZerosBeforeLastFieldNonUnique", {.unique = false, .compression = 3, .key_length = 336, .code_last = true}},
};

INSTANTIATE_TEST_SUITE_P(Shapes, BTreeModel, ::testing::ValuesIn(kModelCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace engine::testing
