// Damaged index files: a sound tree of a few levels is written, then its
// file is changed byte by byte or cut short, and every search, walk,
// verification, insertion and deletion runs on it. Each must end, and fail
// (if it fails) with an engine error only; the sanitizers watch the memory.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/cursors/tests/index_test_support.h"
#include "engine/foundation/errors/engine_error.h"
#include "engine/foundation/errors/error_codes.h"

namespace engine::testing {
namespace {

class DamagedIndex : public IndexFiles {
 protected:
  struct Entry {
    std::vector<uint8_t> key;
    uint32_t record;
  };

  void SetUp() override {
    MakeIndex({.unique = false, .compression = 3});
    for (uint32_t record = 1; record <= 1500; ++record) {
      const RecordValues values{.num = static_cast<int32_t>(record % 7),
                                .name = "name" + std::to_string(rng_() % 400),
                                .record_id = record};
      entries_.push_back({Key(values), record});
      tree->InsertKey(entries_.back().key.data(), record);
    }
    tree.reset();
    CloseIndex();
    original_ = ReadFileBytes(IndexPath());
  }

  void TearDown() override {
    index->Open();
    IndexFiles::TearDown();
  }

  void CloseIndex() {
    index->FlushBuffers(false);
    index->WriteHeader(false);
    index->WriteIndexDefs(false);
    index->Close();
  }

  // Runs `body`; an engine error is an answer, anything else escapes.
  template <typename Body>
  void Try(Body body) {
    try {
      body();
    } catch (const EDUVEZEEngineError&) {
    }
  }

  void Exercise() {
    try {
      index->Open();
    } catch (const EDUVEZEEngineError&) {
      return;
    }
    Try([&] {
      SetupKeyLayout(*index, kIndex, layout);
      tree = std::make_unique<TIndexTree>(*index);
      tree->SetLayout(layout);
    });
    if (tree) {
      const size_t limit = entries_.size() + 100;
      bool restart = false;
      Try([&] {
        size_t steps = 0;
        if (tree->GotoFirst(restart)) {
          while (tree->StepNextEntry(restart)) ASSERT_LT(++steps, limit);
        }
      });
      Try([&] {
        size_t steps = 0;
        if (tree->GotoLast(restart)) {
          while (tree->StepPriorEntry(restart)) ASSERT_LT(++steps, limit);
        }
      });
      Try([&] { tree->CountAllKeys(restart); });
      Try([&] { tree->VerifyIndexPages(tree->GetIndexRootPage(), nullptr, -1, 1000000); });
      for (size_t i = 0; i < 10; ++i) {
        const Entry& entry = entries_[rng_() % entries_.size()];
        Try([&] { tree->FindKeyInIndex(entry.key.data()); });
        Try([&] { tree->FindExactKey(entry.key.data()); });
        Try([&] { tree->DescendToKey(entry.key.data(), layout.PartialKeyLength(1), restart); });
        Try([&] { tree->CountKeysBelow(entry.key.data(), layout.KeyLength, restart); });
        Try([&] { tree->CountKeysUpTo(entry.key.data(), layout.PartialKeyLength(1), restart); });
        Try([&] { tree->FindIndexEntry(entry.key.data(), entry.record); });
      }
      for (size_t i = 0; i < 20; ++i) {
        const Entry& entry = entries_[rng_() % entries_.size()];
        Try([&] { tree->DeleteKey(entry.key.data(), entry.record); });
        Try([&] { tree->InsertKey(entry.key.data(), entry.record + 5000); });
      }
      Try([&] {
        size_t steps = 0;
        if (tree->GotoFirst(restart)) {
          while (tree->StepNextEntry(restart)) ASSERT_LT(++steps, limit + 100);
        }
      });
      tree.reset();
    }
    index->DiscardBuffers();
    index->Close();
  }

  std::mt19937 rng_{1812};
  std::vector<Entry> entries_;
  Bytes original_;
};

TEST_F(DamagedIndex, FailsWithEngineErrorsOnly) {
  ASSERT_GT(original_.size(), kIndexPagesOffset + 10 * index->PageSize());
  const size_t pages_at = kIndexPagesOffset;
  const size_t page_size = 1024;
  const size_t pages = (original_.size() - pages_at) / page_size;
  for (int round = 0; round < 300; ++round) {
    Bytes bytes = original_;
    const uint32_t page = static_cast<uint32_t>(rng_() % pages);
    const size_t page_at = pages_at + page * page_size;
    switch (round % 5) {
      case 0:  // a few bytes anywhere in the pages
        for (int i = 0; i < 3; ++i) bytes[pages_at + rng_() % (bytes.size() - pages_at)] ^= 1u << (rng_() % 8);
        break;
      case 1:  // a page header: kind, count, sibling links
        bytes[page_at + rng_() % kPageHeaderSize] ^= static_cast<uint8_t>(1 + rng_() % 255);
        break;
      case 2:  // a child or record reference, or a key count, of a page
        for (int i = 0; i < 4; ++i) {
          bytes[page_at + kPageHeaderSize + rng_() % (page_size - kPageHeaderSize)] = static_cast<uint8_t>(rng_());
        }
        break;
      case 3: {  // the root, the free-chain head or the page count
        const size_t fields[] = {index_header::kRootPages + 4 * kIndex, index_header::kFreePageHead,
                                 index_header::kNextPage};
        const size_t at = fields[rng_() % 3];
        const uint32_t values[] = {page + 1, static_cast<uint32_t>(pages + 1 + rng_() % 3), 0,
                                   static_cast<uint32_t>(rng_())};
        platform::StoreLE32(bytes.data() + at, values[rng_() % 4]);
        break;
      }
      default:  // cut short, inside a page or at its end
        bytes.resize(pages_at + rng_() % (bytes.size() - pages_at));
        break;
    }
    WriteFileBytes(IndexPath(), bytes);
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_NO_FATAL_FAILURE(Exercise());
  }
  WriteFileBytes(IndexPath(), original_);
}

// Sibling links that lead back to an earlier leaf make a circle: a walk of
// many single steps ends with an engine error instead of going round.
TEST_F(DamagedIndex, LeafLinksInACircleEndTheWalk) {
  for (const bool forward : {true, false}) {
    SCOPED_TRACE(forward ? "forward" : "backward");
    index->Open();
    SetupKeyLayout(*index, kIndex, layout);
    tree = std::make_unique<TIndexTree>(*index);
    tree->SetLayout(layout);
    bool restart = false;
    ASSERT_TRUE(tree->GotoFirst(restart));
    const uint32_t first = tree->Position().Page;
    ASSERT_TRUE(tree->GotoLast(restart));
    const uint32_t last = tree->Position().Page;
    ASSERT_NE(first, last);
    // The last leaf goes on to the first one, or the first back to the last.
    TPage* page = nullptr;
    ASSERT_TRUE(index->GetPage(nullptr, kIndex, static_cast<int32_t>(forward ? last : first), page));
    if (forward) {
      page->SetNextPage(first);
    } else {
      page->SetPriorPage(last);
    }
    index->ReleaseBuffer(page);
    const size_t limit = 3 * entries_.size();
    size_t steps = 0;
    EXPECT_EQ(RaisedCode([&] {
                if (forward ? tree->GotoFirst(restart) : tree->GotoLast(restart)) {
                  while ((forward ? tree->StepNextEntry(restart) : tree->StepPriorEntry(restart)) &&
                         ++steps < limit) {
                  }
                }
              }),
              DUVEZE_INDEXCORRUPT);
    EXPECT_LT(steps, limit);
    tree.reset();
    index->DiscardBuffers();
    index->Close();
  }
}

}  // namespace
}  // namespace engine::testing
