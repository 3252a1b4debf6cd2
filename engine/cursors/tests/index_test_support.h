// Shared set-up of the key and B-tree tests: a table's data and index files
// with two fields, Num (integer) and Name (string), one secondary index over
// them, its key layout and a tree on it; records built in memory; and an
// independent structural check of a tree's pages.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/cursors/btree/index_tree.h"
#include "engine/cursors/btree/key_layout.h"
#include "engine/storage/page.h"
#include "engine/storage/tests/table_files_fixture.h"
#include "platform/byte_order.h"

namespace engine::testing {

struct IndexShape {
  bool unique = true;
  uint8_t compression = 0;
  bool num_first_descending = false;  // Num (descending) before Name
  bool case_insensitive = false;
  bool no_key_counts = false;
  uint32_t locale = 0;
  uint16_t key_length = 0;  // the Name field is sized to reach it; 0: Name 20
  uint32_t page_size = 1024;
  // A third key field after Name: Code (string 8). A NULL or short Name then
  // leaves a run of zeros inside the key, before Code's bytes.
  bool code_last = false;
};

struct RecordValues {
  std::optional<int32_t> num;
  std::optional<std::string> name;
  uint32_t record_id = 0;
  std::optional<std::string> code = std::nullopt;  // with IndexShape::code_last
};

class IndexFiles : public TableFiles {
 protected:
  static constexpr uint8_t kIndex = 1;

  void MakeIndex(const IndexShape& shape) {
    shape_ = shape;
    constexpr uint16_t kCodeSize = 8;
    const uint32_t fixed = (shape.num_first_descending ? 5u : 0u) + 1u + (shape.unique ? 0u : 4u) +
                           (shape.code_last ? kCodeSize + 2u : 0u);
    // A string of declared size d keys as d + 1 bytes.
    const uint16_t declared = shape.key_length ? static_cast<uint16_t>(shape.key_length - fixed - 1) : 20;
    std::vector<TFieldDefinition> fields = {Field("Num", 6), Field("Name", 1, declared)};
    if (shape.code_last) fields.push_back(Field("Code", 1, kCodeSize));
    CreateData(LaidOut(fields), shape.page_size);
    data->SetLocaleID(shape.locale);
    CreateIndex();
    TIndexDefinition definition;
    definition.SetName("ByName");
    uint8_t n = 0;
    if (shape.num_first_descending) {
      definition.SetFieldNumber(n, 1);
      definition.SetFieldDescending(n, true);
      definition.SetDescending(true);
      ++n;
    }
    definition.SetFieldNumber(n++, 2);
    if (shape.code_last) definition.SetFieldNumber(n++, 3);
    definition.SetFieldCount(n);
    definition.SetUnique(shape.unique);
    definition.SetCaseInsensitive(shape.case_insensitive);
    definition.SetCompression(shape.compression);
    definition.SetNoKeyCounts(shape.no_key_counts);
    uint32_t length = shape.unique ? 0 : 4;
    for (uint8_t i = 0; i < n; ++i) length += FieldKeySize(*data->GetFieldDef(definition.FieldNumber(i))) + 1;
    definition.SetKeyLength(static_cast<uint16_t>(length));
    index->AddIndexDef(definition);
    SetupKeyLayout(*index, kIndex, layout);
    tree = std::make_unique<TIndexTree>(*index);
    tree->SetLayout(layout);
  }

  void TearDown() override {
    tree.reset();
    CloseAll();
  }

  // Writes everything, closes and opens the index file again.
  void Reopen() {
    tree.reset();
    index->FlushBuffers(false);
    index->WriteHeader(false);
    index->WriteIndexDefs(false);
    index->Close();
    index->Open();
    SetupKeyLayout(*index, kIndex, layout);
    tree = std::make_unique<TIndexTree>(*index);
    tree->SetLayout(layout);
  }

  std::vector<uint8_t> Record(const RecordValues& values) const {
    std::vector<uint8_t> record(data->RecordSize(), 0);
    platform::StoreLE32(record.data() + 5, values.record_id);
    const TFieldDefinition& num = *data->GetFieldDef(1);
    const TFieldDefinition& name = *data->GetFieldDef(2);
    if (values.num) {
      record[num.Offset()] = 1;
      platform::StoreLE32(record.data() + num.Offset() + 1, static_cast<uint32_t>(*values.num));
    }
    if (values.name) {
      record[name.Offset()] = 1;
      std::memcpy(record.data() + name.Offset() + 1, values.name->data(),
                  std::min<size_t>(values.name->size(), name.PhysicalSize() - 1));
    }
    if (values.code && shape_.code_last) {
      const TFieldDefinition& code = *data->GetFieldDef(3);
      record[code.Offset()] = 1;
      std::memcpy(record.data() + code.Offset() + 1, values.code->data(),
                  std::min<size_t>(values.code->size(), code.PhysicalSize() - 1));
    }
    return record;
  }

  std::vector<uint8_t> Key(const RecordValues& values) const {
    std::vector<uint8_t> key(kKeyBufferSize, 0);
    BuildKey(layout, Record(values).data(), 0, key.data());
    key.resize(layout.KeyLength);
    return key;
  }

  IndexShape shape_;
  TKeyLayout layout;
  std::unique_ptr<TIndexTree> tree;
};

// What a structural check reads of one page, copied out of the cache.
struct PageImage {
  uint8_t kind = 0;
  int32_t count = 0;
  uint32_t prior = 0;
  uint32_t next = 0;
  bool fits = false;
  std::vector<std::vector<uint8_t>> keys;
  std::vector<uint32_t> refs;
  std::vector<uint32_t> counts;
};

inline PageImage ReadPage(TIndexFile& file, uint8_t index, uint32_t number) {
  TPage* page = nullptr;
  EXPECT_TRUE(file.GetPage(nullptr, index, static_cast<int32_t>(number), page));
  PageImage image;
  image.kind = page->GetKind();
  image.count = page->GetEntryCount();
  image.prior = page->GetPriorPage();
  image.next = page->GetNextPage();
  for (int32_t n = 1; n <= image.count; ++n) {
    image.keys.emplace_back(page->GetEntry(n), page->GetEntry(n) + page->KeyLength());
    image.refs.push_back(page->GetEntryRecord(n));
    image.counts.push_back(page->GetEntryKeyCount(n));
  }
  if (page->IsLeaf() && page->Compression() != kKeyCompressNone) {
    image.fits = page->CalcPackedSize() <= page->PageSize() - kPageHeaderSize;
  } else {
    image.fits = image.count <= page->MaxEntryCount();
  }
  file.ReleaseBuffer(page);
  return image;
}

// Checks every invariant of the tree of `index` with `keys` keys: the root's
// kind, one depth for all leaves, sibling chains in both directions in key
// order, inner keys equal to their child's first key, exact key counts (when
// kept), packed sizes that fit, and the reachable and free pages making up
// pages 1..last exactly once.
inline void CheckTreeStructure(TIndexFile& file, const TKeyLayout& layout, size_t keys) {
  const uint8_t index = layout.IndexNumber;
  const uint32_t root = file.GetRootPage(index);
  const uint32_t last = file.GetNextPage() - 1;
  std::set<uint32_t> reachable;
  if (keys == 0) {
    EXPECT_EQ(root, 0u);
  } else {
    ASSERT_NE(root, 0u);
    std::vector<uint32_t> level{root};
    std::map<uint32_t, std::pair<std::vector<uint8_t>, uint32_t>> expected;  // page -> first key, count
    bool top = true;
    size_t leaf_keys = 0;
    for (int depth = 1; !level.empty(); ++depth) {
      ASSERT_LE(depth, kMaxTreeDepth);
      std::vector<PageImage> pages;
      for (uint32_t number : level) {
        ASSERT_TRUE(number >= 1 && number <= last);
        ASSERT_TRUE(reachable.insert(number).second) << "page " << number << " reached twice";
        pages.push_back(ReadPage(file, index, number));
      }
      const bool leaves = pages[0].kind == kLeafPage || pages[0].kind == kRootLeafPage;
      std::vector<uint32_t> below;
      const std::vector<uint8_t>* previous_key = nullptr;
      for (size_t i = 0; i < pages.size(); ++i) {
        const PageImage& page = pages[i];
        SCOPED_TRACE("page " + std::to_string(level[i]) + " at depth " + std::to_string(depth));
        ASSERT_GT(page.count, 0);
        EXPECT_TRUE(page.fits);
        if (top) {
          EXPECT_TRUE(page.kind == kRootInnerPage || page.kind == kRootLeafPage);
        } else {
          EXPECT_EQ(page.kind, leaves ? kLeafPage : kInnerPage) << "leaves at more than one depth";
        }
        EXPECT_EQ(page.prior, i == 0 ? 0u : level[i - 1]);
        EXPECT_EQ(page.next, i + 1 == pages.size() ? 0u : level[i + 1]);
        if (auto it = expected.find(level[i]); it != expected.end()) {
          EXPECT_EQ(page.keys[0], it->second.first) << "inner key differs from the child's first key";
          if (!layout.NoKeyCounts) {
            const uint64_t total = leaves ? page.count
                                          : [&] {
                                              uint64_t sum = 0;
                                              for (uint32_t c : page.counts) sum += c;
                                              return sum;
                                            }();
            EXPECT_EQ(total, it->second.second) << "key count of the parent entry";
          }
        }
        for (int32_t n = 0; n < page.count; ++n) {
          if (previous_key) {
            EXPECT_LE(CompareKeys(layout, previous_key->data(), page.keys[n].data(), layout.KeyLength), 0);
          }
          previous_key = &page.keys[n];
          if (!leaves) {
            below.push_back(page.refs[n]);
            expected[page.refs[n]] = {page.keys[n], page.counts[n]};
          }
        }
        if (leaves) leaf_keys += page.count;
      }
      top = false;
      level = leaves ? std::vector<uint32_t>{} : below;
    }
    EXPECT_EQ(leaf_keys, keys);
  }
  // The free chain holds the rest.
  std::set<uint32_t> free;
  for (uint32_t page = file.GetFreePageHead(); page != 0;) {
    ASSERT_TRUE(page >= 1 && page <= last);
    ASSERT_TRUE(free.insert(page).second) << "free chain runs in a circle";
    ASSERT_EQ(reachable.count(page), 0u) << "page " << page << " is both in the tree and free";
    const PageImage image = ReadPage(file, index, page);
    EXPECT_EQ(image.count, 0);
    page = image.next;
  }
  EXPECT_EQ(reachable.size() + free.size(), last) << "pages neither in the tree nor free";
}

}  // namespace engine::testing
