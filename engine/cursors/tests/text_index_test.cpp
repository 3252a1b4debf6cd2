// Full-text keys against a model: random appends, changes and deletions of
// a string and a memo field, compared with a sorted set of (field, WORD,
// RecordID) after each step, and TEXTSEARCH by index and record by record
// agreeing on random queries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "engine/cursors/data_cursor.h"
#include "engine/cursors/tests/record_test_support.h"
#include "engine/foundation/text/fulltext_words.h"
#include "engine/storage/blob_buffer.h"
#include "engine/storage/index_file.h"
#include "platform/byte_order.h"

namespace engine::testing {
namespace {

// SetUp numbers the fields i + 1 in the order it lists them, so these constants hold only while
// Key, Title and Body stay in that order.
constexpr uint16_t kKey = 1;
constexpr uint16_t kTitle = 2;
constexpr uint16_t kBody = 3;

using TextKey = std::tuple<uint16_t, std::string, uint32_t>;

// The cast to unsigned char is needed because toupper is undefined for a negative char, which a
// byte above 127 can be.
std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The word is compared in upper case, so "the" and "The" are both looked up as "THE"; the lookup
// relies on the list holding its words in upper case.
bool IsStop(const std::string& word) {
  const std::string upper = Upper(word);
  return std::find(kDefaultTextIndexStopWords.begin(), kDefaultTextIndexStopWords.end(), upper) !=
         kDefaultTextIndexStopWords.end();
}

// The texts here are letters and blanks: words are the runs of letters.
std::vector<std::string> Words(const std::string& text) {
  // Stream extraction skips whole runs of blanks, so the double blanks the random texts put
  // between words yield no empty words.
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// The model's copy of one record. The id is read from the buffer once the record is appended;
// number stays 0 until the random steps are over, because only the searches need it.
struct Row {
  uint32_t id = 0;
  uint32_t number = 0;
  std::string title;  // empty: NULL
  std::string body;
};

class TextIndexTest : public TableTest {
 protected:
  void SetUp() override {
    directory_ = &Open(engine_->AddSession());
    TTableDefinition definition;
    definition.Fields = {Field("Key", 6), Field("Title", 1, 200), Field("Body", 3, 0, 22)};
    for (size_t i = 0; i < 3; ++i) definition.Fields[i].SetNumber(static_cast<uint16_t>(i + 1));
    definition.Indexes.Places[kPrimaryIndex].SetFieldNumber(0, kKey);
    // Title and Body share one full-text index, as its first and second field. That is why an
    // entry's key carries a field number, which Walked reads back to tell the two apart.
    definition.Indexes.Places[kTextIndex].SetFieldNumber(0, kTitle);
    definition.Indexes.Places[kTextIndex].SetFieldNumber(1, kBody);
    auto maker = std::make_unique<TDataCursor>(*directory_, false);
    maker->SetTableName("Docs");
    maker->Exclusive = true;
    maker->CreateTable(definition, false);
    cursor_ = std::make_unique<TDataCursor>(*directory_, false);
    cursor_->SetTableName("Docs");
    cursor_->OpenCursor(false);
  }

  void SetBody(std::vector<uint8_t>& record, const std::string& body) {
    cursor_->OpenBlob(kBody, record.data(), false, kBlobOpenWrite, false);
    // Cutting the memo to nothing first keeps the tail of a longer old text from surviving a
    // shorter new one. An empty body stops here. The caller still has to append or modify the
    // record.
    cursor_->TruncateBlob(kBody, record.data(), 0);
    if (!body.empty()) cursor_->PutBlob(kBody, record.data(), 0, static_cast<uint32_t>(body.size()), body.data());
  }

  // Scans in primary order and returns as soon as the key matches, so the cursor is still on that
  // record when the caller deletes or modifies it. The primary index stays selected afterwards. A
  // missing key is reported as a failure, and the returned buffer must not be relied on.
  std::vector<uint8_t> Find(int32_t key) {
    std::vector<uint8_t> record(cursor_->RecordSize());
    cursor_->SetIndexNumber(kPrimaryIndex);
    cursor_->SetToBegin();
    while (cursor_->GetNextRecord(record.data()) == 0) {
      int32_t value = 0;
      bool null = true;
      cursor_->GetFieldData(kKey, record.data(), null, &value);
      if (value == key) return record;
    }
    ADD_FAILURE() << "no record " << key;
    return record;
  }

  // Walks the records from the first on, handing each one's key and bytes.
  template <typename TVisit>
  void EachRecord(TVisit visit) {
    // One buffer serves the whole walk, so a visitor that wants to keep a record must copy it. The
    // walk sets neither order nor filter: it follows what is active on the cursor, which the
    // filter test relies on.
    std::vector<uint8_t> record(cursor_->RecordSize());
    cursor_->SetToBegin();
    while (cursor_->GetNextRecord(record.data()) == 0) {
      int32_t key = 0;
      bool null = true;
      cursor_->GetFieldData(kKey, record.data(), null, &key);
      visit(key, record);
    }
  }

  std::set<TextKey> Model() const {
    // A set, because a word repeated within one field of one record has a single key: "apple
    // Apple" in the title of record 5 gives just (2, "APPLE", 5).
    std::set<TextKey> keys;
    for (const auto& [key, row] : rows_) {
      // Only the first pair spells out its type; the second one's braces take it from there.
      for (const auto& [field, text] : {std::pair<uint16_t, std::string>{kTitle, row.title}, {kBody, row.body}}) {
        for (const std::string& word : Words(text)) {
          if (!IsStop(word)) keys.insert({field, Upper(word), row.id});
        }
      }
    }
    return keys;
  }

  // Index 31's entries, walked along its leaves.
  std::set<TextKey> Walked() {
    std::set<TextKey> keys;
    TKeyLayout layout;
    SetupKeyLayout(cursor_->Table()->IndexFile(), kTextIndex, layout);
    // The tree is built afresh for each walk and needs the text index's layout before it can be
    // positioned.
    TIndexTree tree(cursor_->Table()->IndexFile(), cursor_.get());
    tree.SetLayout(layout);
    bool restart = false;
    // Counted apart from the set, since two equal entries in the tree would merge in the set and
    // go unnoticed; the comparison after the loop catches them.
    size_t entries = 0;
    // An empty index fails here and gives an empty set. Otherwise the tree already stands on its
    // first entry, hence a loop that steps at its end.
    if (tree.GotoFirst(restart)) {
      do {
        const uint8_t* key = tree.CurrentKey();
        EXPECT_EQ(key[0], 1);
        const char* word = reinterpret_cast<const char*>(key + 3);
        // Bytes 1 and 2 are the field number, high byte first. The word starts at byte 3 and has
        // 61 bytes, so strnlen stops at byte 64 even when no NUL ends it. The RecordID follows,
        // big-endian with its top bit flipped: 80 00 00 05 is record 5.
        keys.insert({static_cast<uint16_t>(key[1] << 8 | key[2]), std::string(word, strnlen(word, 61)),
                     platform::LoadBE32(key + 64) ^ 0x80000000u});
        ++entries;
      } while (tree.StepNextEntry(restart));
    }
    EXPECT_EQ(entries, keys.size());
    return keys;
  }

  std::unique_ptr<TDataCursor> cursor_;
  TDataDirectory* directory_ = nullptr;
  // Keyed by the Key field. It must change together with the table, since Model derives the
  // expected index entries from it alone.
  std::map<int32_t, Row> rows_;
};

// Keys run from 1 to 20. A key without a row is appended; one with a row is deleted, or has its
// title, its body or both changed. With 160 steps over so few keys, most steps meet rows that went
// through earlier changes.
TEST_F(TextIndexTest, KeysFollowRandomChangesAndSearchesAgree) {
  // Sixty letters nearly fill the 61 bytes a key has for its word.
  const std::string long_word(60, 'q');
  // The words overlap on purpose: spellings that differ only in case, shared beginnings such as
  // band and bandana, a single letter, and stop words such as "the".
  const std::vector<std::string> vocabulary = {"apple", "Apple",  "APPLES", "banana", "band", "bandana", "the",
                                               "and",   "Of",     "zebra",  "cab",    "cabin", "CABLE",  long_word,
                                               "x",     "Zebras", "appLe",  "it"};
  std::mt19937 random(2026);
  auto text = [&](int most) {
    std::string value;
    // The count runs from 0 to most, so empty texts occur too: a NULL title or an empty memo.
    const int count = static_cast<int>(random() % (most + 1));
    for (int i = 0; i < count; ++i) value += (i ? "  " : "") + vocabulary[random() % vocabulary.size()];
    return value;
  };
  for (int step = 0; step < 160; ++step) {
    const int32_t key = static_cast<int32_t>(random() % 20 + 1);
    const int op = static_cast<int>(random() % 3);
    if (!rows_.count(key)) {
      // Initialisers in braces are evaluated left to right, so the title is drawn before the body
      // and the seed keeps giving the same rows.
      Row row{0, 0, text(4), text(12)};
      std::vector<uint8_t> record(cursor_->RecordSize());
      cursor_->InitNewRecord(record.data());
      cursor_->SetFieldData(kKey, record.data(), &key, false);
      cursor_->SetFieldData(kTitle, record.data(), row.title.empty() ? nullptr : row.title.c_str(), row.title.empty());
      SetBody(record, row.body);
      cursor_->AppendRecord(record.data());
      // Read after the append, when the buffer carries the record's id; the index entries are
      // compared against this number.
      row.id = TDataCursor::GetRecordID(record.data());
      rows_[key] = row;
    } else if (op == 0) {
      auto record = Find(key);
      cursor_->DeleteRecord(record.data());
      rows_.erase(key);
    } else {
      Row& row = rows_[key];
      auto record = Find(key);
      // Op 1 changes the title alone. Op 2 changes the body, and in about half the cases the title
      // with it, so one modification may have to move keys of both fields.
      if (op == 1 || random() % 2) {
        row.title = text(4);
        cursor_->SetFieldData(kTitle, record.data(), row.title.empty() ? nullptr : row.title.c_str(),
                              row.title.empty());
      }
      if (op == 2) {
        row.body = text(12);
        SetBody(record, row.body);
      }
      cursor_->ModifyRecord(record.data());
    }
    // Stops at the first mismatch, because later steps would only build on an index that is
    // already wrong.
    ASSERT_EQ(Walked(), Model()) << "step " << step;
  }

  // Physical numbers of the rows, for the searches.
  EachRecord([&](int32_t key, const std::vector<uint8_t>&) { rows_[key].number = cursor_->GetPhysicalRecordNumber(); });
  // Covers a lone star, stop words alone and beside a prefix, prefixes of several words, a whole
  // word used as a prefix, words no text holds and the longest word.
  const std::vector<std::string> fixed = {"*", "the and", "THE", "ban*", "b*", "c*", "cab*", "apple", "APPLE zebra",
                                          "apples banana", long_word, long_word + "*", "qq*", "nothing", "x*",
                                          "and apple*"};
  std::vector<std::string> queries = fixed;
  for (int i = 0; i < 60; ++i) {
    std::string query;
    for (int n = static_cast<int>(random() % 3) + 1; n > 0; --n) {
      std::string word = vocabulary[random() % vocabulary.size()];
      // About a third of the words are cut to one to three letters and starred: "banana" cut at 2
      // becomes "ba*". A word shorter than the cut is kept whole.
      if (random() % 3 == 0) word = word.substr(0, random() % 3 + 1) + "*";
      query += word + " ";
    }
    queries.push_back(query);
  }
  int matched = 0;
  for (const std::string& query : queries) {
    for (const auto& [field, name] : {std::pair<uint16_t, std::string>{kTitle, "Title"}, {kBody, "Body"}}) {
      TRecordsBitmap bitmap;
      cursor_->TextSearchRecords(field, query, name, bitmap);
      std::set<uint32_t> by_index;
      // Bits stand for physical record numbers, which count from 1, so the loop includes Size()
      // itself.
      for (int32_t n = 1; n <= bitmap.Size(); ++n) {
        if (bitmap.GetBit(n)) by_index.insert(static_cast<uint32_t>(n));
      }
      std::set<uint32_t> by_record;
      for (const auto& [key, row] : rows_) {
        // The text comes from the model and not from the table, so this side does not depend on
        // what the index or the record holds. A NULL title is passed as an empty string.
        if (cursor_->TextSearch(query, name, field == kTitle ? row.title : row.body)) by_record.insert(row.number);
      }
      EXPECT_EQ(by_index, by_record) << "'" << query << "' in " << name;
      matched += static_cast<int>(by_index.size());
      // An estimate need not be exact, but it may not be 0 when records do match.
      if (!by_index.empty()) { EXPECT_GE(cursor_->EstimateTextSearchCount(field, name, query), 1u) << query; }
    }
  }
  // Without this the two sides could agree merely by finding nothing.
  EXPECT_GT(matched, 50);

  // Stop words only and a lone "*" on an empty field.
  EXPECT_FALSE(cursor_->TextSearch("the AND", "Title", "the and apple"));
  EXPECT_TRUE(cursor_->TextSearch("*", "Title", "apple"));
  EXPECT_FALSE(cursor_->TextSearch("*", "Title", ""));
}

// Filters with TEXTSEARCH and TEXTOCCURS: `TEXTSEARCH(words IN field)` on
// an indexed field is answered by the full-text index, every other form
// record by record, with the cursor's own word rules; both agree.
TEST_F(TextIndexTest, FiltersSearchByIndexAndRecordByRecord) {
  const std::vector<std::pair<int32_t, std::string>> titles = {
      {1, "apple pie"}, {2, "banana split"}, {3, "Apple and banana"}, {4, "cherry"}, {5, ""}};
  for (const auto& [key, title] : titles) {
    std::vector<uint8_t> record(cursor_->RecordSize());
    cursor_->InitNewRecord(record.data());
    cursor_->SetFieldData(kKey, record.data(), &key, false);
    cursor_->SetFieldData(kTitle, record.data(), title.empty() ? nullptr : title.c_str(), title.empty());
    // Only record 4 has a body, and its title lacks the word "apple", so a search that mixed up
    // the two fields would return the wrong keys.
    SetBody(record, key == 4 ? "an apple a day" : "");
    cursor_->AppendRecord(record.data());
  }
  // Record 5 has a NULL title and is expected under both "= FALSE" and NOT: a search on NULL
  // counts as false, not as unknown. A search of stop words alone matches no record.
  struct Case {
    const char* filter;
    std::set<int32_t> keys;
  } cases[] = {
      {"TEXTSEARCH('apple' IN Title)", {1, 3}},
      {"TEXTSEARCH('APPLE banana' IN Title)", {3}},
      {"TEXTSEARCH('ban*' IN Title)", {2, 3}},
      {"TEXTSEARCH('apple' IN Body)", {4}},
      {"TEXTSEARCH('apple' IN Title) = FALSE", {2, 4, 5}},
      {"NOT TEXTSEARCH('ban*' IN Title)", {1, 4, 5}},
      {"TEXTSEARCH('apple' IN Title) AND Key > 1", {3}},
      {"TEXTSEARCH('cherry' IN Title) OR TEXTSEARCH('split' IN Title)", {2, 4}},
      {"TEXTOCCURS('apple' IN Title) >= 1", {1, 3}},
      {"TEXTSEARCH('the' IN Title)", {}},
  };
  for (const Case& c : cases) {
    TFilter* filter = cursor_->AddFilter(0, c.filter, false, false, true, false, nullptr, true, nullptr);
    cursor_->ActivateFilter(filter);
    std::set<int32_t> keys;
    // The walk itself applies the active filter, so the keys collected are the ones it lets
    // through.
    EachRecord([&](int32_t key, const std::vector<uint8_t>&) { keys.insert(key); });
    EXPECT_EQ(keys, c.keys) << c.filter;
    // Dropped before the next case, so that each expression is judged alone.
    cursor_->DropFilter(filter);
  }
}

TEST_F(TextIndexTest, OccurrencesAndStopWords) {
  // Search and count differ when a word is missing: "apple pear" in "apple" is not found, yet
  // counts 1. Stop words add nothing to the count, so "the apple" in "the apple of the tree" gives
  // 1. A star counts both words of "two words". "zebra*" does not match the shorter "zeb".
  struct Case {
    const char* search;
    const char* text;
    bool found;
    uint32_t occurs;
  } cases[] = {
      {"apple", "apple Apple APPLE apple apple", true, 5},
      {"app*", "apple application app banana", true, 3},
      {"the apple", "the apple of the tree", true, 1},
      {"apple pear", "apple", false, 1},
      {"the", "the the the", false, 0},
      {"*", "two words", true, 2},
      {"zebra*", "zeb", false, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cursor_->TextSearch(c.search, "Title", c.text), c.found) << c.search;
    EXPECT_EQ(cursor_->TextOccurs(c.search, "Title", c.text), c.occurs) << c.search;
  }

  // One key per word per record and field however often it occurs;
  // modifying without changing the words changes no key.
  std::vector<uint8_t> record(cursor_->RecordSize());
  cursor_->InitNewRecord(record.data());
  const int32_t key = 1;
  cursor_->SetFieldData(kKey, record.data(), &key, false);
  cursor_->SetFieldData(kTitle, record.data(), "apple apple APPLE the", false);
  cursor_->AppendRecord(record.data());
  EXPECT_EQ(Walked().size(), 1u);
  const uint32_t pages = cursor_->GetIndexPageCount();
  // The bytes differ from the first title but the indexed words are the same, {APPLE}, so the key
  // count and the index's page count must both stay as they were.
  cursor_->SetFieldData(kTitle, record.data(), "Apple the apple", false);
  cursor_->ModifyRecord(record.data());
  EXPECT_EQ(Walked().size(), 1u);
  EXPECT_EQ(cursor_->GetIndexPageCount(), pages);
}

}  // namespace
}  // namespace engine::testing
