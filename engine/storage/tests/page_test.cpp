#include "engine/storage/page.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/tests/table_files_fixture.h"
#include "platform/byte_order.h"

namespace engine {
namespace {

using testing::Bytes;

struct Entry {
  Bytes key;
  uint32_t record = 0;
};

// The packed entries of a leaf page as the file format describes them,
// packed here independently of TPage.
Bytes ReferenceEntries(const std::vector<Entry>& entries, size_t length, bool unique, uint8_t compression) {
  Bytes packed;
  for (size_t i = 0; i < entries.size(); ++i) {
    const Bytes& key = entries[i].key;
    size_t d = 0;
    if ((compression == 1 || compression == 3) && i > 0) {
      const Bytes& previous = entries[i - 1].key;
      while (d < std::min<size_t>(length, 254) && previous[d] == key[d]) ++d;
    }
    size_t t = 0;
    if (compression == 2 || compression == 3) {
      if (unique) {
        while (t < std::min<size_t>(length - d, 254) && key[length - 1 - t] == 0) ++t;
      } else if (length - d >= 5) {
        while (t < std::min<size_t>(length - d - 4, 254) && key[length - 5 - t] == 0) ++t;
      }
    }
    if (compression == 1 || compression == 3) packed.push_back(static_cast<uint8_t>(d));
    if (compression == 2 || compression == 3) packed.push_back(static_cast<uint8_t>(t));
    if (!unique && t > 0) {
      packed.insert(packed.end(), key.begin() + static_cast<ptrdiff_t>(d), key.end() - 4 - static_cast<ptrdiff_t>(t));
      packed.insert(packed.end(), key.end() - 4, key.end());
    } else {
      packed.insert(packed.end(), key.begin() + static_cast<ptrdiff_t>(d), key.end() - static_cast<ptrdiff_t>(t));
    }
    for (int b = 0; b < 4; ++b) packed.push_back(static_cast<uint8_t>(entries[i].record >> (8 * b)));
  }
  return packed;
}

// The bytes of a leaf page holding `entries`: header, entries, zeros.
Bytes ReferenceLeaf(const std::vector<Entry>& entries, size_t length, bool unique, uint8_t compression,
                    size_t page_size, uint8_t kind = kLeafPage) {
  const Bytes packed = ReferenceEntries(entries, length, unique, compression);
  Bytes page(page_size, 0);
  page[0] = kind;
  platform::StoreLE16(&page[1], static_cast<uint16_t>(entries.size()));
  if (compression != 0) platform::StoreLE16(&page[11], static_cast<uint16_t>(packed.size()));
  if (packed.size() <= page_size - 13) std::copy(packed.begin(), packed.end(), page.begin() + 13);
  return page;
}

// Random keys in ascending order with long shared runs, zeros inside and at
// the end; a non-unique key ends in a 4-byte tail that is often zero.
std::vector<Entry> SortedKeys(std::mt19937& random, size_t length, bool unique, size_t count) {
  std::vector<Bytes> keys;
  const uint8_t alphabet[] = {0, 0, 'A', 'B', 'C', 0xFF};
  const size_t body = unique ? length : (length >= 4 ? length - 4 : 0);
  for (size_t i = 0; i < count; ++i) {
    Bytes key(length, 0);
    const size_t used = random() % (body + 1);  // zeros after it
    for (size_t b = 0; b < used; ++b) key[b] = alphabet[random() % 6];
    if (!unique && length >= 4 && random() % 2 == 0) platform::StoreLE32(&key[length - 4], static_cast<uint32_t>(random()));
    keys.push_back(std::move(key));
  }
  std::sort(keys.begin(), keys.end());
  if (unique) keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  std::vector<Entry> entries;
  for (Bytes& key : keys) entries.push_back({std::move(key), static_cast<uint32_t>(random())});
  return entries;
}

// A table whose index slot 1 is set up for each case.
class PageLab : public testing::TableFiles {
 protected:
  void Make(uint32_t page_size, TDataPassword* password = nullptr) {
    CreateData(DefaultFields(), page_size, 512, password);
    CreateIndex();
  }

  std::unique_ptr<TPage> NewPage(uint16_t length, bool unique, uint8_t compression, bool no_counts = false) {
    TIndexDefinition definition;
    definition.SetName("Model");
    definition.SetKeyLength(length);
    definition.SetUnique(unique);
    definition.SetCompression(compression);
    definition.SetNoKeyCounts(no_counts);
    index->SetIndexDef(1, definition);
    auto page = std::make_unique<TPage>(*index);
    page->Clear(1);
    return page;
  }

  Bytes Written(TPage& page) {
    Bytes image(index->PageSize(), 0xEE);
    page.WriteTo(image.data());
    return image;
  }

  void TearDown() override {
    if (index) index->Close();
    if (data) data->Close();
  }
};

void Fill(TPage& page, const std::vector<Entry>& entries) {
  int32_t position = 0;
  for (const Entry& entry : entries) {
    page.InsertEntry(entry.key.data(), position);
    page.SetEntryRecord(position, entry.record);
  }
}

// The most entries of `entries` (a prefix) that a leaf page takes.
std::vector<Entry> WhatFits(const std::vector<Entry>& entries, size_t length, bool unique, uint8_t compression,
                            size_t page_size) {
  auto fits = [&](size_t count) {
    const std::vector<Entry> prefix(entries.begin(), entries.begin() + static_cast<ptrdiff_t>(count));
    const size_t used = ReferenceEntries(prefix, length, unique, compression).size();
    return used <= page_size - 13 && count <= 65535;
  };
  size_t low = 0;  // fits
  size_t high = entries.size() + 1;  // does not
  while (high - low > 1) {
    const size_t middle = (low + high) / 2;
    (fits(middle) ? low : high) = middle;
  }
  return std::vector<Entry>(entries.begin(), entries.begin() + static_cast<ptrdiff_t>(low));
}

// Leaf pages of every compression, unique and not, key lengths from 1 to
// the largest a page size takes: the bytes written are the reference
// packing, reading them gives every key and record back, and the packed
// size and the overfull test agree with the bytes.
TEST_F(PageLab, LeafPagesPackAsTheFormatSays) {
  std::mt19937 random(11);
  struct Size {
    uint32_t page;
    std::vector<uint16_t> lengths;
  };
  const Size sizes[] = {{1024, {1, 2, 4, 5, 6, 9, 20, 64, 200, 254, 255, 259, 300, 341}},
                        {16384, {1, 5, 20, 254, 260, 600, 1500, 4110}}};
  for (const Size& size : sizes) {
    Make(size.page);
    for (uint16_t length : size.lengths) {
      for (bool unique : {true, false}) {
        for (uint8_t compression = 0; compression <= 3; ++compression) {
          SCOPED_TRACE("page " + std::to_string(size.page) + " L " + std::to_string(length) +
                       (unique ? " unique" : " non-unique") + " compression " + std::to_string(compression));
          // Enough keys to fill the page: an entry takes at least 5 bytes,
          // and at least L - 502 when d and t are at their largest.
          const size_t smallest = std::max<size_t>(5, length + 6 > 508 ? length + 6 - 508 : 0);
          const size_t room = (size.page - 13) / smallest + 2;
          const std::vector<Entry> entries =
              WhatFits(SortedKeys(random, length, unique, std::min<size_t>(room, 2000)), length, unique,
                       compression, size.page);
          auto page = NewPage(length, unique, compression);
          page->SetKind(kLeafPage);
          Fill(*page, entries);
          const Bytes reference = ReferenceLeaf(entries, length, unique, compression, size.page);
          const size_t packed = ReferenceEntries(entries, length, unique, compression).size();
          EXPECT_EQ(page->CalcPackedSize(), compression == 0 ? 0u : packed);
          EXPECT_FALSE(page->IsOverfull());
          ASSERT_EQ(Written(*page), reference);

          auto read = NewPage(length, unique, compression);
          read->ReadFrom(reference.data());
          ASSERT_EQ(read->GetEntryCount(), entries.size());
          for (size_t i = 0; i < entries.size(); ++i) {
            const int32_t n = static_cast<int32_t>(i + 1);
            ASSERT_TRUE(std::equal(entries[i].key.begin(), entries[i].key.end(), read->GetEntry(n)));
            ASSERT_EQ(read->GetEntryRecord(n), entries[i].record);
            ASSERT_EQ(read->GetEntryKeyCount(n), 1u);
          }
          EXPECT_EQ(read->GetPackedSize(), page->GetPackedSize());
          EXPECT_FALSE(read->Dirty());

          // One entry more makes it overfull exactly when its bytes pass the
          // page, whatever the count.
          const Entry extra = SortedKeys(random, length, unique, 1)[0];
          const auto at = std::upper_bound(entries.begin(), entries.end(), extra,
                                           [](const Entry& a, const Entry& b) { return a.key < b.key; });
          int32_t position = static_cast<int32_t>(at - entries.begin());
          std::vector<Entry> more = entries;
          more.insert(more.begin() + position, extra);
          page->InsertEntry(extra.key.data(), position);
          page->SetEntryRecord(position, extra.record);
          page->AdjustPackedSize(position, true);
          const bool overfull = ReferenceEntries(more, length, unique, compression).size() > size.page - 13u;
          EXPECT_EQ(page->IsOverfull(), overfull);
          if (overfull) {
            Bytes image(size.page);
            EXPECT_EQ(testing::RaisedCode([&] { page->WriteTo(image.data()); }), DUVEZE_INDEXCORRUPT);
          }
        }
      }
    }
    TearDown();
    index.reset();
    data.reset();
  }
}

// Random inserts and deletes keep the packed size that a full count gives.
TEST_F(PageLab, AdjustedPackedSizeEqualsTheCount) {
  Make(4096);
  std::mt19937 random(5);
  for (uint8_t compression = 1; compression <= 3; ++compression) {
    for (bool unique : {true, false}) {
      const uint16_t length = unique ? 12 : 16;
      auto page = NewPage(length, unique, compression);
      page->SetKind(kRootLeafPage);
      auto copy = NewPage(length, unique, compression);
      for (int step = 0; step < 600; ++step) {
        const int32_t count = page->GetEntryCount();
        if (count > 0 && random() % 3 == 0) {
          int32_t n = 1 + static_cast<int32_t>(random() % count);
          page->AdjustPackedSize(n, false);
          page->DeleteEntry(n);
        } else {
          const std::vector<Entry> key = SortedKeys(random, length, unique, 1);
          int32_t position = count == 0 ? 0 : static_cast<int32_t>(random() % (count + 1));
          page->InsertEntry(key[0].key.data(), position);
          page->AdjustPackedSize(position, true);
        }
        copy->Assign(*page);
        ASSERT_EQ(page->GetPackedSize(), copy->CalcPackedSize()) << "step " << step;
      }
    }
  }
}

TEST_F(PageLab, GoldenLeafBytes) {
  Make(1024);
  // Compression 1: "ABCD" then "ABCE" (L = 4); the second entry keeps
  // d = 3, one key byte and its record: 6 bytes.
  auto page = NewPage(4, true, 1);
  page->SetKind(kRootLeafPage);
  Fill(*page, {{{'A', 'B', 'C', 'D'}, 7}, {{'A', 'B', 'C', 'E'}, 0x01020304}});
  Bytes expected(1024, 0);
  const uint8_t head[] = {3, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9 + 6, 0};
  const uint8_t body[] = {0, 'A', 'B', 'C', 'D', 7, 0, 0, 0, 3, 'E', 4, 3, 2, 1};
  std::copy(std::begin(head), std::end(head), expected.begin());
  std::copy(std::begin(body), std::end(body), expected.begin() + 13);
  EXPECT_EQ(Written(*page), expected);
  EXPECT_EQ(page->GetPackedSize(), 15u);
  EXPECT_EQ(page->GetEntryLeading(2), 3);

  // Compression 2 on a non-unique key of 8 bytes: the zeros before the tail
  // go, the tail is kept, even when it is zero itself.
  page = NewPage(8, false, 2);
  page->SetKind(kLeafPage);
  page->SetPriorPage(0x11);
  page->SetNextPage(0x22);
  Fill(*page, {{{'A', 'B', 0, 0, 1, 2, 3, 4}, 5}, {{'A', 'C', 'D', 0, 0, 0, 0, 0}, 6}});
  Bytes nonunique(1024, 0);
  const uint8_t head2[] = {2, 2, 0, 0x11, 0, 0, 0, 0x22, 0, 0, 0, 11 + 12, 0};
  const uint8_t body2[] = {2, 'A', 'B', 1, 2, 3, 4, 5, 0, 0, 0, 1, 'A', 'C', 'D', 0, 0, 0, 0, 6, 0, 0, 0};
  std::copy(std::begin(head2), std::end(head2), nonunique.begin());
  std::copy(std::begin(body2), std::end(body2), nonunique.begin() + 13);
  EXPECT_EQ(Written(*page), nonunique);
}

TEST_F(PageLab, GoldenInnerBytes) {
  Make(1024);
  for (bool counts : {true, false}) {
    SCOPED_TRACE(counts ? "with key counts" : "without key counts");
    auto page = NewPage(3, true, 3, !counts);  // compression never applies inside
    page->SetKind(kRootInnerPage);
    Fill(*page, {{{'K', 'E', 'Y'}, 9}, {{'K', 'E', 'Z'}, 10}});
    page->SetEntryKeyCount(1, 100);
    page->SetEntryKeyCount(2, 0x01000000);
    page->IncEntryKeyCount(1);
    Bytes expected(1024, 0);
    expected[0] = 0;
    expected[1] = 2;
    Bytes body = {'K', 'E', 'Y', 9, 0, 0, 0};
    if (counts) body.insert(body.end(), {101, 0, 0, 0});
    body.insert(body.end(), {'K', 'E', 'Z', 10, 0, 0, 0});
    if (counts) body.insert(body.end(), {0, 0, 0, 1});
    std::copy(body.begin(), body.end(), expected.begin() + 13);
    EXPECT_EQ(Written(*page), expected);
    EXPECT_EQ(page->GetPackedSize(), 0u);
    EXPECT_EQ(page->TotalKeyCount(), counts ? 101 + 0x01000000 : 0);
    EXPECT_EQ(page->CountKeysBefore(2), counts ? 101 : 0);
    EXPECT_EQ(page->MaxEntryCount(), counts ? (1024 - 13) / 11 : (1024 - 13) / 7);

    auto read = NewPage(3, true, 3, !counts);
    read->ReadFrom(expected.data());
    EXPECT_EQ(read->GetEntryRecord(2), 10u);
    EXPECT_EQ(read->GetEntryKeyCount(1), counts ? 101u : 0u);
  }
}

TEST_F(PageLab, EntryOperations) {
  Make(1024);
  auto page = NewPage(2, true, 0);
  EXPECT_EQ(page->GetEntryRecord(1), 0u);  // an empty page answers 0
  page->SetKind(kInnerPage);
  EXPECT_EQ(page->GetEntryKeyCount(1), 0u);
  const uint8_t a[] = {'a', 'a'}, b[] = {'b', 'b'}, c[] = {'c', 'c'};
  int32_t position = 0;
  page->InsertEntry(c, position);
  EXPECT_EQ(position, 1);
  position = 0;
  page->InsertEntry(a, position);
  page->InsertEntry(b, position);
  EXPECT_EQ(position, 2);
  EXPECT_EQ(page->GetEntryCount(), 3);
  EXPECT_EQ(page->GetEntry(2)[0], 'b');
  EXPECT_EQ(page->GetEntry(3)[0], 'c');
  EXPECT_EQ(page->Size(), 3 * 12);
  page->SetEntryKey(a, 3);
  EXPECT_EQ(page->GetEntry(3)[1], 'a');
  int32_t n = 3;
  page->DeleteEntry(n);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(page->GetEntryCount(), 2);
  EXPECT_EQ(testing::RaisedCode([&] { page->GetEntry(3); }), DUVEZE_INDEXCORRUPT);
  EXPECT_EQ(testing::RaisedCode([&] { page->GetEntry(0); }), DUVEZE_INDEXCORRUPT);
  position = 5;
  EXPECT_EQ(testing::RaisedCode([&] { page->InsertEntry(a, position); }), DUVEZE_INDEXCORRUPT);
  page->SetEntryCount(5);
  EXPECT_EQ(page->Size(), 5 * 12);
  EXPECT_EQ(page->GetEntryRecord(5), 0u);
  page->SetKind(kLeafPage);
  EXPECT_EQ(page->GetEntryKeyCount(2), 1u);
  EXPECT_EQ(page->TotalKeyCount(), 5);
  EXPECT_EQ(page->CountKeysBefore(4), 3);

  // Parameter pages are copied whole; a page set up for no index has no key.
  auto parameter = NewPage(68, false, 3, true);
  parameter->SetKind(kParameterPage);
  parameter->AllocateData();
  std::fill(parameter->Data(), parameter->Data() + parameter->Size(), 0x5A);
  const Bytes image = Written(*parameter);
  EXPECT_EQ(image[13], 0x5A);
  EXPECT_EQ(image[1023], 0x5A);
  auto none = std::make_unique<TPage>(*index);
  none->Clear(kPageNoLayout);
  EXPECT_EQ(none->KeyLength(), 0u);
  none->ReadFrom(image.data());
  EXPECT_EQ(none->Size(), 1011);
  EXPECT_FALSE(none->IsOverfull());
}

// Damaged pages of every compression read as the corrupt error or as a page
// that can be written back; nothing reads or writes outside its buffers
// (run under the sanitizers).
TEST_F(PageLab, DamagedPagesRaiseOrReadSoundly) {
  Make(1024);
  std::mt19937 random(3);
  int refused = 0;
  int read = 0;
  for (uint8_t compression = 0; compression <= 3; ++compression) {
    for (bool unique : {true, false}) {
      for (uint8_t kind : {kRootInnerPage, kLeafPage}) {
        const uint16_t length = unique ? 10 : 14;
        auto page = NewPage(length, unique, compression);
        page->SetKind(kind);
        std::vector<Entry> entries = SortedKeys(random, length, unique, 60);
        if (kind == kLeafPage) {
          entries = WhatFits(entries, length, unique, compression, 1024);
        } else {
          entries.resize(std::min<size_t>(entries.size(), (1024 - 13) / (length + 8)));
        }
        Fill(*page, entries);
        const Bytes good = Written(*page);
        for (int round = 0; round < 500; ++round) {
          Bytes bytes = good;
          const int flips = 1 + static_cast<int>(random() % 4);
          for (int i = 0; i < flips; ++i) {
            const size_t at = random() % 3 == 0 ? random() % 13 : 13 + random() % 200;
            if (random() % 2 == 0) {
              bytes[at] ^= static_cast<uint8_t>(1u << (random() % 8));
            } else {
              bytes[at] = static_cast<uint8_t>(random());
            }
          }
          if (round % 50 == 0) {
            for (size_t i = 13; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(random());
          }
          auto damaged = NewPage(length, unique, compression);
          try {
            damaged->ReadFrom(bytes.data());
          } catch (const EDUVEZEEngineError& error) {
            EXPECT_EQ(error.ErrorCode, DUVEZE_INDEXCORRUPT);
            EXPECT_EQ(damaged->GetEntryCount(), 0);
            ++refused;
            continue;
          }
          ++read;
          const int32_t expected_size = damaged->GetKind() == kParameterPage
                                            ? 1011
                                            : static_cast<int32_t>(damaged->GetEntryCount() * damaged->SlotSize());
          ASSERT_EQ(damaged->Size(), expected_size);
          (void)damaged->TotalKeyCount();
          Bytes out(1024);
          damaged->WriteTo(out.data());  // what was read fits again
          auto again = NewPage(length, unique, compression);
          again->ReadFrom(out.data());
          ASSERT_EQ(again->GetEntryCount(), damaged->GetEntryCount());
        }
      }
    }
  }
  EXPECT_GT(refused, 0);
  EXPECT_GT(read, 0);
}

// A damaged entry count on a compressed leaf of long keys is refused before
// the page sizes itself by it: each entry drops at most 254 leading and 254
// trailing bytes, so few entries fit, and the buffer keeps what it grew to.
TEST_F(PageLab, CompressedCountBoundedByTheKeyLength) {
  Make(4096);
  for (uint8_t compression = 1; compression <= 3; ++compression) {
    auto page = NewPage(1000, true, compression);
    Bytes bytes(4096, 0);
    bytes[0] = kLeafPage;
    platform::StoreLE16(&bytes[1], static_cast<uint16_t>((4096 - 13) / 6));
    EXPECT_THROW(page->ReadFrom(bytes.data()), EDUVEZEEngineError);
    EXPECT_EQ(page->GetEntryCount(), 0);
    // Room for the few entries that can fit, never for the claimed count.
    EXPECT_LE(page->Allocated(), 16 * 1010) << int{compression};
  }
}

// Encrypted tables encipher whole pages; the page in memory stays plain.
TEST_F(PageLab, EncipheredPages) {
  TDataPassword password(*engine_, nullptr);
  password.SetPassword("Sesame");
  Make(1024, &password);
  auto page = NewPage(4, true, 1);
  page->SetKind(kRootLeafPage);
  Fill(*page, {{{'A', 'B', 'C', 'D'}, 7}, {{'A', 'B', 'C', 'E'}, 8}});
  const Bytes image = Written(*page);
  Bytes plain = image;
  engine_->DecryptBuffer(password.Key(), plain);
  EXPECT_EQ(plain[0], kRootLeafPage);
  EXPECT_EQ(plain[13 + 9], 3);  // the second entry's d
  EXPECT_NE(image, plain);
  auto read = NewPage(4, true, 1);
  read->ReadFrom(image.data());
  EXPECT_EQ(read->GetEntry(2)[3], 'E');
  EXPECT_EQ(read->GetEntryRecord(2), 8u);
}

}  // namespace
}  // namespace engine
