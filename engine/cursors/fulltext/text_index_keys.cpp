// The full-text index (index 31): one key per distinct word per field per
// record, kept in step with appends, changes and deletions, and the
// TEXTSEARCH and TEXTOCCURS answers record by record and by index.
//
// Key (68 bytes, compared as a whole):
//   +0   1   1 (the presence byte of a value)
//   +1   2   field number, big-endian
//   +3   61  the word upper-cased under the table's locale, zero-padded
//   +64  4   the record's RecordID, big-endian with the sign bit flipped
// stored with the record's physical number like any index entry.
//
// Stop words are never indexed, and record by record they count for
// nothing either (a prefix or "*" matches only the words the index holds),
// so both ways of searching give the same records: a search of stop words
// only matches no record. Comparisons ignore case.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/cursors/data_cursor.h"
#include "engine/expressions/data_types.h"
#include "engine/foundation/core/data_engine.h"
#include "engine/foundation/text/collation.h"
#include "engine/foundation/text/fulltext_words.h"
#include "engine/storage/blob_buffer.h"
#include "engine/storage/data_session.h"
#include "engine/storage/data_table.h"
#include "platform/byte_order.h"

namespace engine {

namespace {

// Splits the text of string and memo fields into words, keeps one index entry per indexed word,
// and answers word searches from a text or from the index. Record buffers pass through
// CollectTextFields into text_old_ and text_new_; the per-field methods then extract words, build
// keys and work on the tree from TextTree. These lists are shared scratch, as are text_words_ and
// text_other_words_, so a later call overwrites what an earlier one left. ExtractWords has to run
// before IsStopWord, because it loads the stop words. Index searches narrow key ranges through
// ScanTextWord.
constexpr uint8_t kStringType = 1;
constexpr uint8_t kMemoSubType = 22;
// Tied to the two offsets below: 3 + 61 = 64, where the RecordID starts. BuildTextKey clears
// exactly this many bytes, so changing one number alone would leave unset bytes in the key or run
// into the RecordID.
constexpr size_t kWordArea = 61;
constexpr size_t kWordAt = 3;
constexpr size_t kRecordIDAt = 64;

// Whether `word` begins with `prefix`, case ignored as the word lists
// ignore it.
bool StartsWithNoCase(std::string_view word, std::string_view prefix) {
  if (word.size() < prefix.size()) return false;
  // An empty prefix comes from a lone "*", which therefore matches any word; the callers leave out
  // stop words themselves.
  if (prefix.empty()) return true;
  // Only as many bytes of the word as the prefix has are compared: for "dat", "Database" is cut to
  // "Dat" and matches.
  return LocaleCompareText(0, word.substr(0, prefix.size()), prefix, 0, true) == 0;
}

}  // namespace

// --- Words and keys --------------------------------------------------------------------------------

bool TDataCursor::IsTextIndexedField(uint16_t field) const {
  // Field number 0 marks the end of the index's field list, so it can never count as an indexed
  // field.
  if (!table_ || field == 0) return false;
  const TIndexDefinition* text = table_->GetIndexDef(kTextIndex);
  if (!text) return false;
  for (size_t k = 0; k < kMaxIndexKeyFields; ++k) {
    const uint16_t number = text->FieldNumber(k);
    if (number == 0) break;
    if (number == field) return true;
  }
  return false;
}

// Loading the parameters first is needed twice over: the extraction uses the space and include
// characters, and callers go on to IsStopWord. Wildcards are allowed for search words only; field
// text is extracted without them, so no indexed word is taken for a prefix.
void TDataCursor::ExtractWords(const std::string& field_name, bool allow_wildcards, TTextIndexWordList& list,
                               std::string_view text) {
  LoadTextIndexParameters();
  GetSession().Engine().ExtractTextIndexWords(table_name_, field_name, text, list, space_chars_, include_chars_, true,
                                              allow_wildcards);
}

// Being const, this cannot load the stop words itself. Called before LoadTextIndexParameters, it
// would look in whatever list the cursor holds at that moment.
bool TDataCursor::IsStopWord(std::string_view word) const {
  int index = 0;
  return stop_words_.Find(word, index);
}

// Writes all 68 bytes. For field 258 and RecordID 5 the key starts 01 01 02 and ends 80 00 00 05.
// Flipping the sign bit makes negative RecordIDs sort before positive ones in a plain byte
// comparison.
void TDataCursor::BuildTextKey(uint16_t field, std::string_view word, uint32_t record_id, uint8_t* key) const {
  key[0] = 1;
  key[1] = static_cast<uint8_t>(field >> 8);
  key[2] = static_cast<uint8_t>(field);
  // The area is cleared before the copy because the caller's buffer is uninitialized, and
  // whole-word searches compare the padding too. The zeros also end the word for LocaleUpperCase,
  // which is given no length.
  std::memset(key + kWordAt, 0, kWordArea);
  std::memcpy(key + kWordAt, word.data(), std::min(word.size(), kMaxTextIndexWordLength));
  LocaleUpperCase(locale_id_, reinterpret_cast<char*>(key + kWordAt));
  platform::StoreBE32(key + kRecordIDAt, record_id ^ 0x80000000u);
}

// The tree object is created once and reused, but its layout is set again on each call. The call
// also fills text_layout_, which EstimateTextSearchCount compares keys with.
TIndexTree& TDataCursor::TextTree() {
  SetupKeyLayout(table_->IndexFile(), kTextIndex, text_layout_);
  if (!text_tree_) text_tree_ = std::make_unique<TIndexTree>(table_->IndexFile(), this);
  text_tree_->SetLayout(text_layout_);
  return *text_tree_;
}

// --- Per field ------------------------------------------------------------------------------------------

void TDataCursor::AddTextKeys(uint16_t field, const std::string& field_name, uint32_t number, uint32_t record_id,
                              std::string_view text) {
  ExtractWords(field_name, false, text_words_, text);
  TIndexTree& tree = TextTree();
  uint8_t key[kTextIndexKeyLength];
  for (const auto& entry : text_words_) {
    if (IsStopWord(entry.Word)) continue;
    BuildTextKey(field, entry.Word, record_id, key);
    tree.InsertKey(key, number);
  }
}

// Touches only the words that differ. With old words blue, red and new words blue, green, the
// merge keeps blue, so red is deleted and green inserted. Returns whether any key was deleted or
// inserted.
bool TDataCursor::UpdateTextKeys(uint16_t field, const std::string& field_name, uint32_t number,
                                 uint32_t old_record_id, uint32_t new_record_id, std::string_view old_text,
                                 std::string_view new_text) {
  ExtractWords(field_name, false, text_words_, old_text);
  ExtractWords(field_name, false, text_other_words_, new_text);
  // Both lists are sorted the same way: a merge finds the words kept.
  std::vector<bool> old_kept(text_words_.Count(), false);
  std::vector<bool> new_kept(text_other_words_.Count(), false);
  // The RecordID is part of each key. If it changed, no old key can stay, so the merge is skipped
  // and all words are deleted and inserted anew.
  if (old_record_id == new_record_id) {
    size_t i = 0;
    size_t j = 0;
    while (i < text_words_.Count() && j < text_other_words_.Count()) {
      const int order = text_words_.Compare(text_words_[i].Word, text_other_words_[j].Word);
      if (order == 0) {
        old_kept[i++] = true;
        new_kept[j++] = true;
      } else if (order < 0) {
        ++i;
      } else {
        ++j;
      }
    }
  }
  TIndexTree& tree = TextTree();
  uint8_t key[kTextIndexKeyLength];
  bool changed = false;
  for (size_t i = 0; i < text_words_.Count(); ++i) {
    if (old_kept[i] || IsStopWord(text_words_[i].Word)) continue;
    BuildTextKey(field, text_words_[i].Word, old_record_id, key);
    // A key that is not in the index is passed over without an error and does not count as a
    // change.
    if (!tree.FindIndexEntry(key, number)) continue;
    tree.DeleteKey(key, number);
    changed = true;
  }
  for (size_t j = 0; j < text_other_words_.Count(); ++j) {
    if (new_kept[j] || IsStopWord(text_other_words_[j].Word)) continue;
    BuildTextKey(field, text_other_words_[j].Word, new_record_id, key);
    tree.InsertKey(key, number);
    changed = true;
  }
  return changed;
}

void TDataCursor::RemoveTextKeys(uint16_t field, const std::string& field_name, uint32_t number, uint32_t record_id,
                                 std::string_view text) {
  ExtractWords(field_name, false, text_words_, text);
  TIndexTree& tree = TextTree();
  uint8_t key[kTextIndexKeyLength];
  // Stop words are not skipped here, unlike when adding. The lookup makes an absent key harmless,
  // and a key that does exist for such a word is still removed.
  for (const auto& entry : text_words_) {
    BuildTextKey(field, entry.Word, record_id, key);
    if (tree.FindIndexEntry(key, number)) tree.DeleteKey(key, number);
  }
}

// Checks one direction only: each word that should be indexed must have its key. Surplus keys in
// the index go unnoticed, and a text with no words to index passes.
bool TDataCursor::VerifyTextKeys(uint16_t field, const std::string& field_name, uint32_t number, uint32_t record_id,
                                 std::string_view text) {
  ExtractWords(field_name, false, text_words_, text);
  TIndexTree& tree = TextTree();
  uint8_t key[kTextIndexKeyLength];
  for (const auto& entry : text_words_) {
    if (IsStopWord(entry.Word)) continue;
    BuildTextKey(field, entry.Word, record_id, key);
    if (!tree.FindIndexEntry(key, number)) return false;
  }
  return true;
}

// --- Per record ---------------------------------------------------------------------------------------

bool TDataCursor::HasTextFields() const {
  const TIndexDefinition* text = table_ ? table_->GetIndexDef(kTextIndex) : nullptr;
  return text && text->FieldNumber(0) != 0;
}

// Fills the list in the index's field order. Fields are skipped by their definition alone, never
// by the record's content, so lists taken from two records of the same table line up entry by
// entry.
void TDataCursor::CollectTextFields(const uint8_t* record, std::vector<TTextField>& fields) {
  fields.clear();
  const TIndexDefinition* text = table_->GetIndexDef(kTextIndex);
  if (!text) return;
  for (size_t k = 0; k < kMaxIndexKeyFields; ++k) {
    const uint16_t number = text->FieldNumber(k);
    if (number == 0) break;
    const TFieldDefinition* field = table_->GetFieldDefByNumber(number);
    if (!field) continue;
    const bool memo = field->DataType() == kTypeBlob && field->SubType() == kMemoSubType;
    if (field->DataType() != kStringType && !memo) continue;
    // The entry is added before the value is examined, so a null field still holds its place, with
    // Present left false. UpdateCollectedTextKeys relies on this.
    TTextField& out = fields.emplace_back();
    out.Number = number;
    out.Name = field->Name();
    const uint32_t at = field->Offset();
    const uint32_t size = field->PhysicalSize();
    // The extra 1 is the presence byte in front of the data: a field at offset 10 with size 20
    // needs a record of at least 31 bytes.
    if (at + 1u + size > record_size_ || record[at] == 0) continue;
    out.Present = true;
    const uint8_t* data = record + at + 1;
    std::string_view raw;
    std::string content;
    if (!memo) {
      // A string that fills its field has no closing zero, so the whole field size is then taken.
      const void* end = std::memchr(data, 0, size);
      raw = std::string_view(reinterpret_cast<const char*>(data),
                             end ? static_cast<size_t>(static_cast<const uint8_t*>(end) - data) : size);
    } else {
      const int32_t value = static_cast<int32_t>(platform::LoadLE32(data));
      // The sign of the first four bytes tells where the memo is: negative names a blob open in
      // this cursor, positive is the first block of a stored chain, and 0 is an empty text that
      // still counts as present.
      if (value < 0) {
        const TBlobBuffer* blob = FindOpenBlob(value);
        if (!blob) Raise(DUVEZE_MEMOCORRUPT);
        content.assign(reinterpret_cast<const char*>(blob->Data()), blob->Size());
      } else if (value > 0) {
        // The stored value, read from its chain without opening it.
        TBlobBuffer blob(GetSession().Engine(), this);
        blob.FirstBlock = static_cast<uint32_t>(value);
        blob.BlobStamp = platform::LoadLE32(data + 4);
        if (!ReadBlobChain(blob)) Raise(DUVEZE_MEMOCORRUPT);
        content.assign(reinterpret_cast<const char*>(blob.Data()), blob.Size());
      }
      raw = content;
    }
    std::string filtered;
    const std::string_view text_view = GetSession().Engine().DoTextIndexFilter(table_name_, out.Name, raw, filtered);
    // The view may point into content or filtered, which end with this pass of the loop, so the
    // entry keeps its own copy.
    out.Text.assign(text_view);
  }
}

void TDataCursor::AddRecordTextKeys(const uint8_t* record, uint32_t number) {
  if (!HasTextFields()) return;
  CollectTextFields(record, text_new_);
  AddCollectedTextKeys(number, GetRecordID(record));
}

// Expects text_new_ to have been filled by CollectTextFields for this record. Keeping the two
// steps apart lets a caller read the texts before it touches the index.
void TDataCursor::AddCollectedTextKeys(uint32_t number, uint32_t record_id) {
  for (const TTextField& field : text_new_) {
    if (field.Present) AddTextKeys(field.Number, field.Name, number, record_id, field.Text);
  }
}

void TDataCursor::UpdateRecordTextKeys(const uint8_t* old_record, const uint8_t* new_record, uint32_t number) {
  if (!HasTextFields()) return;
  CollectTextFields(old_record, text_old_);
  CollectTextFields(new_record, text_new_);
  UpdateCollectedTextKeys(number, GetRecordID(old_record), GetRecordID(new_record));
}

void TDataCursor::UpdateCollectedTextKeys(uint32_t number, uint32_t old_record_id, uint32_t new_record_id) {
  for (size_t i = 0; i < text_new_.size() && i < text_old_.size(); ++i) {
    const TTextField& before = text_old_[i];
    const TTextField& after = text_new_[i];
    if (!before.Present && !after.Present) continue;
    // A null side is passed as empty text, so going from null to a value only inserts keys and
    // going from a value to null only deletes them.
    UpdateTextKeys(after.Number, after.Name, number, old_record_id, new_record_id,
                   before.Present ? std::string_view(before.Text) : std::string_view(),
                   after.Present ? std::string_view(after.Text) : std::string_view());
  }
}

void TDataCursor::RemoveRecordTextKeys(const uint8_t* record, uint32_t number) {
  if (!HasTextFields()) return;
  CollectTextFields(record, text_old_);
  RemoveCollectedTextKeys(number, GetRecordID(record));
}

void TDataCursor::RemoveCollectedTextKeys(uint32_t number, uint32_t record_id) {
  for (const TTextField& field : text_old_) {
    if (field.Present) RemoveTextKeys(field.Number, field.Name, number, record_id, field.Text);
  }
}

// Overwrites text_old_, so it must not run between collecting a record's old texts and the update
// or removal that uses them.
bool TDataCursor::VerifyRecordTextKeys(const uint8_t* record, uint32_t number) {
  if (!HasTextFields()) return true;
  CollectTextFields(record, text_old_);
  for (const TTextField& field : text_old_) {
    if (field.Present && !VerifyTextKeys(field.Number, field.Name, number, GetRecordID(record), field.Text)) {
      return false;
    }
  }
  return true;
}

// Only adds keys; any the index already holds for the record are not removed here.
void TDataCursor::RebuildRecordTextKeys(const uint8_t* record, uint32_t number) { AddRecordTextKeys(record, number); }

// --- Searches -----------------------------------------------------------------------------------------

bool TDataCursor::TextSearch(std::string_view search_text, const std::string& field_name, std::string_view field_text) {
  // All search words that are not stop words must be found. If "the" is a stop word, "the dat*
  // report" matches the text "Data report", since "the" is passed over and the other two are
  // found.
  ExtractWords(field_name, true, text_words_, search_text);
  std::string filtered;
  const std::string_view text = GetSession().Engine().DoTextIndexFilter(table_name_, field_name, field_text, filtered);
  ExtractWords(field_name, false, text_other_words_, text);
  bool any = false;
  for (const auto& entry : text_words_) {
    const std::string_view word = entry.Word;
    // Tested before the stop-word check, so a prefix is matched against the text's words and is
    // never dropped as a stop word itself.
    if (!word.empty() && word.back() == '*') {
      const std::string_view prefix = word.substr(0, word.size() - 1);
      bool found = false;
      for (const auto& have : text_other_words_) {
        if (StartsWithNoCase(have.Word, prefix) && !IsStopWord(have.Word)) {
          found = true;
          break;
        }
      }
      if (!found) return false;
      any = true;
      continue;
    }
    if (IsStopWord(word)) continue;
    size_t index = 0;
    if (!text_other_words_.Find(word, index)) return false;
    any = true;
  }
  // Still false when every search word was a stop word, which makes such a search match nothing.
  return any;
}

uint32_t TDataCursor::TextOccurs(std::string_view search_text, const std::string& field_name,
                                 std::string_view field_text) {
  ExtractWords(field_name, true, text_words_, search_text);
  std::string filtered;
  const std::string_view text = GetSession().Engine().DoTextIndexFilter(table_name_, field_name, field_text, filtered);
  ExtractWords(field_name, false, text_other_words_, text);
  uint64_t total = 0;
  // Unlike in TextSearch, a missing word adds nothing but does not spoil the result. Search words
  // count independently: for "dat* data", a text word "data" with Value 2 adds 2 twice, giving 4.
  for (const auto& entry : text_words_) {
    const std::string_view word = entry.Word;
    if (!word.empty() && word.back() == '*') {
      const std::string_view prefix = word.substr(0, word.size() - 1);
      for (const auto& have : text_other_words_) {
        if (StartsWithNoCase(have.Word, prefix) && !IsStopWord(have.Word)) total += static_cast<uint32_t>(have.Value);
      }
      continue;
    }
    if (IsStopWord(word)) continue;
    size_t index = 0;
    if (text_other_words_.Find(word, index)) total += static_cast<uint32_t>(text_other_words_[index].Value);
  }
  return static_cast<uint32_t>(std::min<uint64_t>(total, UINT32_MAX));
}

// Calls visit at most once, with the tree placed on the first matching entry; walking on from
// there is the visitor's job. Without a match visit is not called, so the caller's bitmap stays
// clear or its count stays 0.
template <typename TVisit>
void TDataCursor::ScanTextWord(uint16_t field, std::string_view word, TVisit visit) {
  uint8_t key[kTextIndexKeyLength];
  const bool prefix = !word.empty() && word.back() == '*';
  const std::string_view stem = prefix ? word.substr(0, word.size() - 1) : word;
  // The RecordID 0 is a filler that is never compared. A whole word compares 3 + 61 = 64 bytes,
  // "dat*" 3 + 3 = 6, and "*" only the 3 bytes that select the field.
  BuildTextKey(field, stem, 0, key);
  // A whole word compares its 61 zero-padded bytes, a prefix only its own.
  const uint32_t length = static_cast<uint32_t>(kWordAt + (prefix ? std::min(stem.size(), kMaxTextIndexWordLength) : kWordArea));
  TIndexTree& tree = TextTree();
  bool restart = false;
  if (!tree.SeekKey(key, length, restart)) return;
  visit(tree, key, length);
}

// Sets one bit per physical record that holds all the words. If no word counts, the bitmap stays
// clear, in line with TextSearch returning false.
void TDataCursor::TextSearchRecords(uint16_t field, std::string_view search_text, const std::string& field_name,
                                    TRecordsBitmap& bitmap) {
  const int32_t size = static_cast<int32_t>(GetPhysicalRecordCount());
  bitmap.SetSize(size);
  bitmap.ClearAll();
  ExtractWords(field_name, true, text_search_words_, search_text);
  TRecordsBitmap scratch;
  bool first = true;
  BeginRead();
  try {
    for (const auto& entry : text_search_words_) {
      const bool prefix = !entry.Word.empty() && entry.Word.back() == '*';
      if (!prefix && IsStopWord(entry.Word)) continue;
      scratch.SetSize(size);
      scratch.ClearAll();
      ScanTextWord(field, entry.Word, [&](TIndexTree& tree, const uint8_t* key, uint32_t length) {
        bool restart = false;
        tree.MarkKeyRangeRecords(key, length, scratch, restart);
      });
      // The bitmap starts clear, so the first word has to be copied in; combining with AND would
      // leave nothing. Records 2, 5, 9 for one word and 5, 7 for the next leave 5.
      if (first) {
        bitmap.Assign(scratch);
        first = false;
      } else {
        bitmap.AndWith(scratch);
      }
    }
  } catch (...) {
    EndRead();
    throw;
  }
  EndRead();
}

// Takes the rarest word's count as the estimate, since a record must hold all the words: counts of
// 120 and 8 give 8. A prefix counts entries, not records, so a record with both "data" and "date"
// counts twice for "dat*".
uint32_t TDataCursor::EstimateTextSearchCount(uint16_t field, const std::string& field_name,
                                              std::string_view search_text) {
  ExtractWords(field_name, true, text_search_words_, search_text);
  bool counted = false;
  uint64_t smallest = 0;
  BeginRead();
  try {
    for (const auto& entry : text_search_words_) {
      const bool prefix = !entry.Word.empty() && entry.Word.back() == '*';
      if (!prefix && IsStopWord(entry.Word)) continue;
      uint64_t count = 0;
      ScanTextWord(field, entry.Word, [&](TIndexTree& tree, const uint8_t* key, uint32_t length) {
        bool restart = false;
        do {
          // Matching keys lie next to each other in key order, so the first one that differs
          // within the compared length ends the count.
          if (engine::CompareKeys(text_layout_, tree.CurrentKey(), key, length) != 0) break;
          ++count;
        } while (tree.StepNextEntry(restart));
      });
      // The first count replaces the initial 0, which would otherwise always be the minimum.
      smallest = counted ? std::min(smallest, count) : count;
      counted = true;
    }
  } catch (...) {
    EndRead();
    throw;
  }
  EndRead();
  return static_cast<uint32_t>(std::min<uint64_t>(smallest, UINT32_MAX));
}

}  // namespace engine
