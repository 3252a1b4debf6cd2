// Positioning a cursor by value: keys of the current index (exact, nearest
// and partial), Locate by field values through a fitting index or a
// temporary filter, key ranges, the n-th visible record, bookmarks and the
// physical record.
//
// Every search leaves the cursor on a visible record (in the range, passed
// by the active filters) or at BOF / EOF, never on a hidden one. A compared
// length names how many key bytes a search looks at: the null byte and
// value of each searched field, the last one perhaps only as a prefix; the
// key bytes after it are filled with the lowest bytes of the index order
// (BuildLowKey), so that the first key not below the search key is the
// first one that can match.
#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <mutex>

#include "engine/cursors/cursor_filters.h"
#include "engine/cursors/cursor_reading.h"
#include "engine/cursors/data_cursor.h"
#include "engine/cursors/remote_cursor_calls.h"
#include "engine/expressions/exp_token.h"
#include "engine/expressions/expression_codes.h"
#include "engine/expressions/expression_tree.h"
#include "engine/foundation/text/collation.h"
#include "engine/foundation/values/key_encoding.h"
#include "engine/storage/data_table.h"
#include "engine/storage/index_file.h"
#include "engine/storage/record.h"
#include "platform/byte_order.h"

namespace engine {

namespace {

uint32_t DecodeIntegerKey(const uint8_t* key) {
  const uint32_t raw = (uint32_t{key[0]} << 24) | (uint32_t{key[1]} << 16) | (uint32_t{key[2]} << 8) | key[3];
  return raw ^ 0x80000000u;
}

}  // namespace

// --- Visibility -----------------------------------------------------------------------------------

bool TDataCursor::InView(uint32_t number, const uint8_t* record) {
  if (filters_active_) return filter_bitmap_.GetBit(static_cast<int32_t>(number));
  if (ranges_active_ && !IsNaturalOrder() && index_number_ < kIndexSlotCount) {
    if (view_key_.size() < kKeyBufferSize) view_key_.resize(kKeyBufferSize);
    BuildKey(record, view_key_.data());
    return CompareKeys(view_key_.data(), range_low_key_.data(), layout_.KeyLength) >= 0 &&
           CompareKeys(view_key_.data(), range_high_key_.data(), layout_.KeyLength) <= 0;
  }
  return true;
}

bool TDataCursor::KeyListInUse() const {
  return filter_state_ && filters_active_ && !IsNaturalOrder() && !filter_state_->FilteredKeys.empty() &&
         filter_state_->FilteredKeysIndex == index_number_;
}

// The key-list entry at key_list_index_ made current when its record is
// still there and visible.
bool TDataCursor::SettleVisible() {
  const auto& keys = filter_state_->FilteredKeys;
  if (key_list_index_ < 0 || key_list_index_ >= static_cast<int64_t>(keys.size())) return false;
  const std::vector<uint8_t>& entry = keys[static_cast<size_t>(key_list_index_)];
  const uint32_t number = platform::LoadLE32(entry.data() + layout_.KeyLength);
  if (!LoadRecord(number, record_image_.data(), 0)) return false;
  if (!filter_bitmap_.GetBit(static_cast<int32_t>(number))) return false;
  NaturalRecord = number;
  std::memcpy(current_key_.data(), entry.data(), layout_.KeyLength);
  return true;
}

// Binary search: the first element not below `key` over `length` (never
// past the end), and whether it equals it.
size_t TDataCursor::SearchKeyList(const uint8_t* key, uint32_t length, bool& found) const {
  const auto& keys = filter_state_->FilteredKeys;
  size_t low = 0;
  size_t high = keys.size();
  found = false;
  while (low < high) {
    const size_t middle = low + (high - low) / 2;
    const int r = CompareKeys(keys[middle].data(), key, length);
    if (r < 0) {
      low = middle + 1;
    } else {
      if (r == 0) found = true;
      high = middle;
    }
  }
  if (low < keys.size() && CompareKeys(keys[low].data(), key, length) != 0) found = false;
  return low;
}

// --- Key fills ------------------------------------------------------------------------------------------

namespace {

// Which key field holds byte `at` of a key of `layout`: its index, or
// FieldCount for the bytes after the last field.
uint32_t KeyFieldAt(const TKeyLayout& layout, uint32_t at, uint32_t& field_start) {
  uint32_t start = 0;
  for (uint32_t i = 0; i < layout.FieldCount; ++i) {
    const uint32_t size = layout.KeySizes[i] + 1u;
    if (at < start + size) {
      field_start = start;
      return i;
    }
    start += size;
  }
  field_start = start;
  return layout.FieldCount;
}

}  // namespace

// The character the locale's text comparison orders last (byte 255 under
// locale 0): a text completed with it orders after every text that shares
// its beginning. Found once per locale by comparing the characters.
static uint8_t HighestCharacter(uint32_t locale) {
  if (locale == 0) return 0xFF;
  static std::mutex lock;
  static std::map<uint32_t, uint8_t> known;
  std::lock_guard<std::mutex> guard(lock);
  auto at = known.find(locale);
  if (at != known.end()) return at->second;
  char best[2] = {1, 0};
  for (int c = 2; c < 256; ++c) {
    const char candidate[2] = {static_cast<char>(c), 0};
    if (LocaleCompareText(locale, candidate, best, 0, false) > 0) best[0] = candidate[0];
  }
  return known[locale] = static_cast<uint8_t>(best[0]);
}

static void FillKey(const TKeyLayout& layout, const TSortTable& sort, uint8_t* key, uint32_t length, bool high) {
  (void)sort;
  if (layout.IsNatural()) {
    for (uint32_t at = length; at < layout.KeyLength; ++at) key[at] = high ? 0xFF : 0;
    return;
  }
  const uint8_t highest_char = HighestCharacter(layout.Locale);
  if (layout.IsTextIndex()) {
    for (uint32_t at = length; at < layout.KeyLength; ++at) {
      const bool word = at >= 3 && at < 64;
      key[at] = high ? (word ? highest_char : 0xFF) : 0;
    }
    return;
  }
  uint32_t begin = length;
  if (length < layout.KeyLength) {
    // A text that ends inside the compared bytes is completed from its end:
    // under a collation "AE" and "\xc6" compare equal, and only a completion
    // that continues the shorter text orders after both.
    uint32_t start = 0;
    const uint32_t field = KeyFieldAt(layout, length, start);
    if (field < layout.FieldCount && layout.DataTypes[field] == 1 && length > start + 1 &&
        high != (layout.Descending[field] != 0)) {
      for (uint32_t at = start + 1; at < length; ++at) {
        if (key[at] == 0) {
          begin = at;
          break;
        }
      }
    }
  }
  for (uint32_t at = begin; at < layout.KeyLength; ++at) {
    uint32_t start = 0;
    const uint32_t field = KeyFieldAt(layout, at, start);
    const bool descending = field < layout.FieldCount && layout.Descending[field] != 0;
    const bool string_byte = field < layout.FieldCount && layout.DataTypes[field] == 1 && at > start;
    const bool up = high != descending;  // the bytes that order last
    if (string_byte) {
      // A text ends at its first zero: the lowest completion ends it, the
      // highest repeats the locale's last character.
      key[at] = up ? highest_char : 0;
    } else {
      key[at] = up ? 0xFF : 0;
    }
  }
}

void TDataCursor::BuildLowKey(uint8_t* key, uint32_t length) const { FillKey(layout_, sort_table_, key, length, false); }
void TDataCursor::BuildHighKey(uint8_t* key, uint32_t length) const { FillKey(layout_, sort_table_, key, length, true); }
void TDataCursor::BuildLowestKey(uint8_t* key) const { FillKey(layout_, sort_table_, key, 0, false); }
void TDataCursor::BuildHighestKey(uint8_t* key) const { FillKey(layout_, sort_table_, key, 0, true); }

// --- GotoKey ---------------------------------------------------------------------------------------------

// Stands on the first visible record whose key is not below `key` over
// `length` (at the range's first when the key lies below it). Without one:
// the last visible record with EOF (or no record at all). True when the
// record reached equals the key over `length`.
bool TDataCursor::GotoKey(const uint8_t* key, uint32_t length, bool nearest) {
  (void)nearest;  // both searches stand on the first key not below
  if (IsNaturalOrder()) {
    GotoPhysicalBookmark(DecodeIntegerKey(key));
    if (NaturalRecord == 0 || !LoadRecord(NaturalRecord, record_image_.data(), 0) ||
        !InView(NaturalRecord, record_image_.data())) {
      if (!StandOn()) return false;
      bof_ = false;
      return false;
    }
    bof_ = eof_ = false;
    return NaturalRecord == DecodeIntegerKey(key);
  }
  auto at_end = [&] {
    if (MoveToEnd(false)) {
      bof_ = false;
      eof_ = true;
    } else {
      ResetPosition();
    }
    return false;
  };
  auto found_here = [&] {
    bof_ = eof_ = false;
    return CompareKeys(current_key_.data(), key, length) == 0;
  };
  if (KeyListInUse()) {
    bool equal = false;
    const size_t size = filter_state_->FilteredKeys.size();
    for (size_t at = SearchKeyList(key, length, equal); at < size; ++at) {
      key_list_index_ = static_cast<int64_t>(at);
      if (SettleVisible()) return found_here();
    }
    return at_end();
  }
  const uint8_t* start = key;
  uint32_t start_length = length;
  if (ranges_active_) {
    if (CompareKeys(key, range_high_key_.data(), length) > 0) return at_end();
    if (CompareKeys(key, range_low_key_.data(), length) < 0) {
      start = range_low_key_.data();
      start_length = layout_.KeyLength;
    }
  }
  for (int attempt = 0;; ++attempt) {
    bool restart = false;
    const bool found = tree_->SeekKey(start, start_length, restart);
    if (restart) {
      if (attempt >= kMaxRestarts) table_->IndexFile().BuffersCorrupt();
      SaveChangeCounters();
      continue;
    }
    if (!found) return at_end();
    std::memcpy(current_key_.data(), tree_->CurrentKey(), layout_.KeyLength);
    if (ranges_active_ && CompareKeys(current_key_.data(), range_high_key_.data(), layout_.KeyLength) > 0) {
      return at_end();
    }
    const uint32_t number = tree_->CurrentRecord();
    const uint32_t seen = table_->GetDataChangeCount() ^ table_->GetIndexChangeCount();
    const bool loaded = LoadRecord(number, record_image_.data(), 0);
    if ((table_->GetDataChangeCount() ^ table_->GetIndexChangeCount()) != seen) {
      if (attempt >= kMaxRestarts) table_->IndexFile().BuffersCorrupt();
      SaveChangeCounters();
      continue;
    }
    if (loaded && InView(number, record_image_.data())) {
      NaturalRecord = number;
      SetCurrentKeyFromImage();
      return found_here();
    }
    if (Step(true)) return found_here();
    return at_end();
  }
}

// --- FindKey and its kin ------------------------------------------------------------------------------------

bool TDataCursor::FindKey(const uint8_t* source, bool source_is_key, uint32_t fields, uint16_t partial_length,
                          bool nearest, uint8_t* out) {
  if (!opened_ || !table_) Raise(DUVEZE_TABLEOPEN);
  // The search key in the current order (a remote cursor's server twin
  // searches the key built here).
  std::vector<uint8_t>& key = find_key_;
  if (key.size() < kKeyBufferSize) key.resize(kKeyBufferSize);
  if (source_is_key) {
    std::memcpy(key.data(), source, layout_.KeyLength);
  } else {
    BuildKey(source, key.data());
  }
  if (IsRemote()) return RemoteCalls(*this).FindKey(*this, key.data(), fields, partial_length, nearest, out);
  return Reading(*this, [&] {
    CheckForChanges();
    uint32_t length = layout_.KeyLength;
    if (!IsNaturalOrder()) {
      const uint32_t count = layout_.FieldCount;
      if (fields == 0 || fields > count) fields = count;
      if (partial_length > 0) {
        // The last searched field is compared as a prefix.
        if (fields >= count) fields = count - 1;
        const uint32_t field_size = layout_.KeySizes[fields];
        length = layout_.PartialKeyLength(fields) + 1u + std::min<uint32_t>(partial_length, field_size);
      } else if (fields < count) {
        length = layout_.PartialKeyLength(fields);
      } else {
        length = layout_.ExactLength();
      }
      BuildLowKey(key.data(), length);
    }
    const bool found = GotoKey(key.data(), length, nearest) && !bof_ && !eof_;
    if (found && out) HandOutImage(out);
    return found;
  });
}

bool TDataCursor::FindKeyRecord(const uint8_t* record, uint8_t* out) {
  return FindKey(record, false, 0, 0, false, out);
}

bool TDataCursor::FindPartialKey(const uint8_t* record, uint32_t fields) {
  return FindKey(record, false, fields, 0, true, nullptr);
}

// --- Index choice for Locate ------------------------------------------------------------------------------

bool TDataCursor::SameIndexFields(const TIndexDefinition& probe, const TIndexDefinition& definition,
                                  bool compare_options, bool partial) const {
  if (!partial && probe.FieldCount() != definition.FieldCount()) return false;
  if (probe.FieldCount() > definition.FieldCount() || probe.FieldCount() == 0) return false;
  if (compare_options) {
    if (probe.Descending() != definition.Descending()) return false;
    for (size_t i = 0; i < probe.FieldCount(); ++i) {
      if (probe.FieldDescending(i) != definition.FieldDescending(i)) return false;
    }
  }
  bool has_string = false;
  for (size_t i = 0; i < probe.FieldCount(); ++i) {
    if (probe.FieldNumber(i) != definition.FieldNumber(i)) return false;
    const TFieldDefinition* field = ColumnDefinition(probe.FieldNumber(i));
    if (field && field->DataType() == 1) has_string = true;
  }
  if (has_string && probe.CaseInsensitive() != definition.CaseInsensitive()) return false;
  return true;
}

bool TDataCursor::FindIndexForFields(uint16_t count, const uint16_t* field_numbers, uint8_t& index,
                                     bool compare_options, bool case_insensitive) {
  if (!table_ || count == 0 || count > kMaxIndexKeyFields) return false;
  TIndexDefinition probe;
  probe.SetFieldCount(static_cast<uint8_t>(count));
  for (uint16_t i = 0; i < count; ++i) probe.SetFieldNumber(i, field_numbers[i]);
  probe.SetCaseInsensitive(case_insensitive);
  const uint8_t last = std::min<uint8_t>(table_->GetIndexCount(), kMaxSecondaryIndexes);
  for (uint8_t n = 0; n <= last; ++n) {
    const TIndexDefinition* definition = table_->GetIndexDef(n);
    if (!definition || definition->FieldCount() == 0) continue;
    if (n > 0 && definition->Name().empty()) continue;
    if (SameIndexFields(probe, *definition, compare_options, true)) {
      index = n;
      return true;
    }
  }
  return false;
}

// --- Locate ------------------------------------------------------------------------------------------------

bool TDataCursor::Locate(uint16_t count, const uint16_t* field_numbers, const uint8_t* record, uint8_t* out,
                         uint16_t partial_length, bool case_insensitive) {
  if (!opened_ || !table_) Raise(DUVEZE_TABLEOPEN);
  if (count == 0 || count > kMaxIndexKeyFields) return false;
  for (uint16_t i = 0; i < count; ++i) GetFieldDesc(field_numbers[i]);  // 9985 for an unknown field
  if (IsRemote()) {
    return RemoteCalls(*this).Locate(*this, count, field_numbers, record, out, partial_length, case_insensitive);
  }
  // Indexes and filters name the table's fields; the fields searched are
  // descriptors, which a SQL result may have numbered and named otherwise.
  std::vector<uint16_t> table_fields(field_numbers, field_numbers + count);
  bool all_stored = true;
  for (uint16_t& field : table_fields) {
    field = ShownTableField(field);
    all_stored = all_stored && field != 0;
  }
  const std::vector<uint8_t> kept = GetBookmark();
  const bool kept_bof = bof_;
  const bool kept_eof = eof_;
  bool found = false;
  uint8_t index = 0;
  bool by_index = false;
  Reading(*this, [&] {
    CheckForChanges();
    if (ranges_active_) {
      // Only the current index knows the range.
      by_index = all_stored && !IsNaturalOrder() &&
                 FindIndexForFields(count, table_fields.data(), index, false, case_insensitive) &&
                 index == index_number_;
    } else {
      by_index = all_stored && FindIndexForFields(count, table_fields.data(), index, false, case_insensitive);
    }
    return 0;
  });
  if (by_index) {
    const uint8_t own = index_number_;
    const bool keep_list = index == own;
    Reading(*this, [&] {
      // LocateByIndex.
      if (index != own) {
        SelectIndex(index);
        if (!keep_list && filter_state_) filter_state_->FilteredKeys.clear();
      }
      try {
        std::vector<uint8_t> key(kKeyBufferSize);
        BuildKey(record, key.data());
        uint32_t length = layout_.PartialKeyLength(count);
        if (partial_length > 0) {
          length = layout_.PartialKeyLength(count - 1u) + 1u +
                   std::min<uint32_t>(partial_length, layout_.KeySizes[count - 1u]);
        } else if (count >= layout_.FieldCount) {
          length = layout_.ExactLength();
        }
        BuildLowKey(key.data(), length);
        found = GotoKey(key.data(), length, false) && !bof_ && !eof_;
      } catch (...) {
        if (index != own) {
          SelectIndex(own);
          BuildFilteredKeyList();
        }
        throw;
      }
      if (index != own) {
        // The record reached, found again in the cursor's own order.
        const bool on_record = !bof_ && !eof_;
        SelectIndex(own);
        BuildFilteredKeyList();
        if (on_record) {
          SetCurrentKeyFromImage();
          StandOn();
        }
      }
      return 0;
    });
  } else {
    // LocateByFilter: one equality per field, ANDed.
    std::string text;
    TExpToken* tree = nullptr;
    try {
      for (uint16_t i = 0; i < count; ++i) {
        const TFieldDescriptor& field = GetFieldDesc(field_numbers[i]);
        // A calculated field is searched by its expression over the
        // table's fields, which the filter reads.
        TExpToken* column = nullptr;
        if (field.IsCalculated() && field.Calculation) {
          column = CopyExpression(field.Calculation);
        } else {
          column = new TExpToken();
          column->Kind = kKindReference;
          column->ColumnName =
              result_descriptors_ && table_fields[i] != 0 ? GetTableFieldDef(table_fields[i]).Name()
                                                           : field.Definition.Name();
          column->Text = column->ColumnName;
        }
        auto* constant = new TExpToken();
        constant->Kind = kKindConstant;
        constant->DataType = field.Definition.DataType();
        constant->SubType = field.Definition.SubType();
        constant->Scale = static_cast<uint8_t>(field.Definition.PhysicalDecimals());
        bool null = true;
        const uint16_t size = field.Definition.PhysicalSize();
        constant->SetValueSize(std::max<uint32_t>(size + 1u, 1u));
        GetFieldData(field_numbers[i], record, null, constant->Value());
        constant->IsNull = null ? 1 : 0;
        bool is_string = field.Definition.DataType() == 1;
        if (is_string) {
          char* value = reinterpret_cast<char*>(constant->Value());
          size_t n = strnlen(value, size);
          if (partial_length > 0 && i + 1u == count) {
            n = std::min<size_t>(n, partial_length);
            value[n++] = '*';
          }
          value[n] = 0;
          constant->SetValueSize(static_cast<uint32_t>(n + 1));
        }
        auto* equal = new TExpToken();
        equal->Kind = kKindBinaryOperator;
        equal->Code = kOpEqual;
        equal->Text = std::string(1, '=');
        equal->Left = column;
        equal->Right = constant;
        if (null) {
          // A NULL searched is a search for NULL.
          equal->Code = kOpEqual;
        }
        if (!tree) {
          tree = equal;
        } else {
          auto* both = new TExpToken();
          both->Kind = kKindBinaryOperator;
          both->Code = kOpAnd;
          both->Text = "AND";
          both->Left = tree;
          both->Right = equal;
          tree = both;
        }
      }
      VerifyFilterExpression(tree);
      TExpToken* folded = FoldFilterExpression(tree, partial_length == 0, case_insensitive);
      FreeExpression(tree);
      tree = folded;
    } catch (...) {
      FreeExpression(tree);
      throw;
    }
    TFilter* filter = nullptr;
    try {
      filter = AddFilter(0, {}, partial_length == 0, case_insensitive, true, false, nullptr, true, tree);
    } catch (...) {
      FreeExpression(tree);
      throw;
    }
    try {
      ActivateFilter(filter);
      Reading(*this, [&] {
        found = filter_state_->VisibleCount > 0 && MoveToEnd(true);
        if (found) bof_ = eof_ = false;
        return 0;
      });
      DropFilter(filter);
    } catch (...) {
      try {
        DropFilter(filter);
      } catch (...) {
        // The first failure is the one to report.
      }
      throw;
    }
  }
  if (found) {
    if (out) HandOutImage(out);
  } else {
    // Nothing found: back where the cursor was.
    if (kept_bof || kept_eof) {
      Reading(*this, [&] {
        if (kept_bof && kept_eof) {
          ResetPosition();
        } else if (MoveToEnd(kept_bof)) {
          bof_ = kept_bof;
          eof_ = kept_eof;
        } else {
          ResetPosition();
        }
        return 0;
      });
    } else {
      SetToBookmark(kept);
    }
  }
  return found;
}

// --- Ranges -------------------------------------------------------------------------------------------------

void TDataCursor::SetRange(const uint8_t* low, const uint8_t* high, bool are_keys, uint32_t low_fields,
                           uint32_t high_fields, uint16_t low_partial, uint16_t high_partial) {
  if (!opened_ || !table_) Raise(DUVEZE_TABLEOPEN);
  if (IsNaturalOrder()) return;  // natural order has no key range
  if (IsRemote()) {
    std::array<uint8_t, kKeyBufferSize> low_key{};
    std::array<uint8_t, kKeyBufferSize> high_key{};
    for (auto [source, key] : {std::pair{low, low_key.data()}, std::pair{high, high_key.data()}}) {
      if (are_keys) {
        std::memcpy(key, source, layout_.KeyLength);
      } else {
        BuildKey(source, key);
      }
    }
    return RemoteCalls(*this).SetRange(*this, low_key.data(), high_key.data(), low_fields, high_fields, low_partial,
                                       high_partial);
  }
  Reading(*this, [&] {
    CheckForChanges();
    auto build = [&](const uint8_t* source, uint32_t fields, uint16_t partial, std::vector<uint8_t>& key, bool top) {
      std::fill(key.begin(), key.end(), 0);
      if (are_keys) {
        std::memcpy(key.data(), source, layout_.KeyLength);
      } else {
        BuildKey(source, key.data());
      }
      const uint32_t count = layout_.FieldCount;
      if (fields == 0 || fields > count) fields = count;
      uint32_t length = layout_.ExactLength();
      if (partial > 0) {
        if (fields >= count) fields = count - 1;
        length = layout_.PartialKeyLength(fields) + 1u + std::min<uint32_t>(partial, layout_.KeySizes[fields]);
      } else if (fields < count) {
        length = layout_.PartialKeyLength(fields);
      }
      if (top) {
        BuildHighKey(key.data(), length);
      } else {
        BuildLowKey(key.data(), length);
      }
    };
    build(low, low_fields, low_partial, range_low_key_, false);
    build(high, high_fields, high_partial, range_high_key_, true);
    ranges_active_ = true;
    ApplyFiltersAndRanges();
    ResetPosition();
    bof_ = true;
    eof_ = false;
    if (!MoveToEnd(true)) ResetPosition();
    return 0;
  });
}

void TDataCursor::ResetRange() {
  if (!opened_ || !table_) Raise(DUVEZE_TABLEOPEN);
  // The client keeps no range of its own: the server knows whether one is set.
  if (IsRemote()) return RemoteCalls(*this).ResetRange(*this);
  if (!ranges_active_) return;
  Reading(*this, [&] {
    CheckForChanges();
    std::fill(range_low_key_.begin(), range_low_key_.end(), 0);
    std::fill(range_high_key_.begin(), range_high_key_.end(), 0);
    ranges_active_ = false;
    range_bitmap_.SetSize(0);
    ApplyFiltersAndRanges();
    RestorePosition();
    return 0;
  });
}

void TDataCursor::ComputeRangeBounds() {
  if (!table_) return;
  const uint32_t all = table_->GetRecordCount();
  if (!ranges_active_ || IsNaturalOrder() || KeyListInUse()) {
    range_ = {1, all, 0};
    return;
  }
  if (CompareKeys(range_low_key_.data(), range_high_key_.data(), layout_.KeyLength) > 0) {
    range_ = {0, 0, 0};
    return;
  }
  for (int attempt = 0;; ++attempt) {
    bool restart = false;
    const int64_t below = tree_->CountKeysBelow(range_low_key_.data(), layout_.KeyLength, restart);
    const int64_t up_to = restart ? 0 : tree_->CountKeysUpTo(range_high_key_.data(), layout_.KeyLength, restart);
    if (restart) {
      if (attempt >= kMaxRestarts) table_->IndexFile().BuffersCorrupt();
      SaveChangeCounters();
      continue;
    }
    if (up_to <= below) {
      range_ = {0, 0, 0};
    } else {
      range_ = {static_cast<uint32_t>(below + 1), static_cast<uint32_t>(up_to), 0};
    }
    return;
  }
}

// --- Sequence numbers -----------------------------------------------------------------------------------------

void TDataCursor::GotoSequenceNumber(uint32_t n) {
  // The n-th visible record in the cursor's order, counted from the range's
  // first; below 1 the first, past the last the last with EOF.
  if (!MoveToEnd(true)) {
    ResetPosition();
    return;
  }
  bof_ = eof_ = false;
  const uint64_t visible = std::max<int64_t>(0, GetRecordCount());
  for (uint64_t at = 1; at < n && at <= visible; ++at) {
    if (!Step(true)) {
      eof_ = true;
      return;
    }
  }
}

void TDataCursor::SetToRecNo(uint32_t n) {
  if (!opened_ || !table_) Raise(DUVEZE_TABLEOPEN);
  if (IsRemote()) return RemoteCalls(*this).SetToRecNo(*this, n);
  Reading(*this, [&] {
    CheckForChanges();
    GotoSequenceNumber(n);
    return 0;
  });
}

// --- Bookmarks ---------------------------------------------------------------------------------------------------

std::vector<uint8_t> TDataCursor::GetBookmark() const {
  std::vector<uint8_t> mark(BookmarkLength());
  CopyBookmark(mark.data());
  return mark;
}

void TDataCursor::CopyBookmark(uint8_t* out) const {
  const bool on_record = !bof_ && !eof_;
  if (IsNaturalOrder()) {
    platform::StoreLE32(out, on_record ? NaturalRecord : 0);
  } else if (on_record) {
    std::memcpy(out, current_key_.data(), layout_.KeyLength);
  } else {
    std::memset(out, 0, layout_.KeyLength);
  }
}

int TDataCursor::CompareBookmarks(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) const {
  if (IsNaturalOrder()) {
    const uint32_t x = a.size() >= 4 ? platform::LoadLE32(a.data()) : 0;
    const uint32_t y = b.size() >= 4 ? platform::LoadLE32(b.data()) : 0;
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  if (a.size() < layout_.KeyLength || b.size() < layout_.KeyLength) {
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
  }
  return CompareKeys(a.data(), b.data(), layout_.KeyLength);
}

bool TDataCursor::SetToBookmark(const std::vector<uint8_t>& bookmark) {
  if (!opened_ || !table_) Raise(DUVEZE_TABLEOPEN);
  if (IsRemote()) {
    // A bookmark shorter than the order's finds nothing, as here.
    if (bookmark.size() < BookmarkLength()) return false;
    return RemoteCalls(*this).SetToBookmark(*this, bookmark);
  }
  return Reading(*this, [&] {
    CheckForChanges();
    if (IsNaturalOrder()) {
      if (bookmark.size() < 4) return false;
      const uint32_t wanted = platform::LoadLE32(bookmark.data());
      GotoPhysicalBookmark(wanted);
      if (NaturalRecord != 0 && LoadRecord(NaturalRecord, record_image_.data(), 0) &&
          InView(NaturalRecord, record_image_.data())) {
        bof_ = eof_ = false;
        return NaturalRecord == wanted;
      }
      if (!StandOn()) return false;
      bof_ = false;
      return false;
    }
    if (bookmark.size() < layout_.KeyLength) return false;
    const bool found = GotoKey(bookmark.data(), layout_.KeyLength, false);
    return found && !bof_ && !eof_;
  });
}

void TDataCursor::RestoreClientPosition(const std::vector<uint8_t>& bookmark, bool bof, bool eof) {
  if (bof == bof_ && eof == eof_ && (bof || eof || CompareBookmarks(GetBookmark(), bookmark) == 0)) return;
  if (bof && eof) {
    ResetPosition();
  } else if (bof || eof) {
    if (MoveToEnd(bof)) {
      bof_ = bof;
      eof_ = eof;
    } else {
      ResetPosition();
    }
  } else {
    SetToBookmark(bookmark);
  }
}

// --- Physical records ---------------------------------------------------------------------------------------------

void TDataCursor::GotoPhysicalBookmark(uint32_t n) {
  const uint32_t count = GetPhysicalRecordCount();
  if (count == 0) {
    ResetPosition();
    return;
  }
  n = std::clamp<uint32_t>(n, 1, count);
  NaturalRecord = n;
  bof_ = eof_ = false;
}

void TDataCursor::GotoPhysicalRecord(uint32_t n) {
  // No request carries a physical record number: this and the two below
  // have the SQL engine as their one user, which runs on the server in a
  // remote session.
  if (IsRemote()) Raise(DUVEZE_REMOTEUNKNOWN);
  if (n < 1 || n > GetPhysicalRecordCount()) {
    std::fill(record_image_.begin(), record_image_.end(), 0);
    return;
  }
  LoadRecord(n, record_image_.data(), 0);
  NaturalRecord = n;
  bof_ = eof_ = false;
  EndRead();
}

bool TDataCursor::GotoActiveRecord(uint32_t n) {
  if (!opened_ || !table_) Raise(DUVEZE_TABLEOPEN);
  if (IsRemote()) Raise(DUVEZE_REMOTEUNKNOWN);
  return Reading(*this, [&] {
    CheckForChanges();
    std::vector<uint8_t> image(record_image_.size());
    if (!LoadRecord(n, image.data(), 0)) return false;
    record_image_.swap(image);
    NaturalRecord = n;
    bof_ = eof_ = false;
    after_own_delete_ = false;
    SetCurrentKeyFromImage();
    return true;
  });
}

bool TDataCursor::ReadActiveRecord(uint32_t n, uint8_t* buffer) {
  if (!opened_ || !table_) Raise(DUVEZE_TABLEOPEN);
  if (IsRemote()) Raise(DUVEZE_REMOTEUNKNOWN);
  return Reading(*this, [&] {
    // The table's caches made current, never the cursor's position.
    BeginRead();
    if (!LoadRecord(n, buffer, 0)) {
      ClearRecordBuffer(buffer);
      return false;
    }
    CalculateFields(buffer);
    return true;
  });
}

void TDataCursor::LoadCurrentRecord() {
  if (bof_ || eof_) {
    std::fill(record_image_.begin(), record_image_.end(), 0);
    return;
  }
  const uint32_t number = IsNaturalOrder() ? NaturalRecord : GetRecordLink(record_image_.data());
  if (!LoadRecord(number, record_image_.data(), 0)) std::fill(record_image_.begin(), record_image_.end(), 0);
}

void TDataCursor::SetToCursor(TDataCursor& other) {
  if (!opened_ || !table_) Raise(DUVEZE_TABLEOPEN);
  // The other cursor's record is read with this cursor's layout: it must be
  // of the same table, as the server demands of its clients.
  if (!other.Opened() || other.Table() != table_) Raise(DUVEZE_REMOTEINVREQUEST);
  if (other.Bof() || other.Eof()) Raise(DUVEZE_RECNOTFOUND);
  if (IsRemote()) return RemoteCalls(*this).SetToCursor(*this, other);
  const std::vector<uint8_t> record(other.CurrentRecordImage(), other.CurrentRecordImage() + other.RecordSize());
  const uint32_t number = other.GetPhysicalRecordNumber();
  const bool found = Reading(*this, [&] {
    CheckForChanges();
    if (IsNaturalOrder()) {
      GotoPhysicalBookmark(number);
      return NaturalRecord == number && LoadRecord(number, record_image_.data(), 0) &&
             InView(number, record_image_.data());
    }
    std::vector<uint8_t> key(kKeyBufferSize);
    BuildKey(record.data(), key.data());
    return GotoKey(key.data(), layout_.KeyLength, false) && !bof_ && !eof_ && GetPhysicalRecordNumber() == number;
  });
  if (!found) Raise(DUVEZE_RECNOTFOUND);
}

// --- Index definitions ----------------------------------------------------------------------------------------------

void TDataCursor::SetIndexDef(uint8_t index, const TIndexDefinition& definition) {
  if (!table_) Raise(DUVEZE_TABLEOPEN);
  table_->SetIndexDef(index, definition);
  if (index == index_number_) {
    index_number_ = kNoIndexChosen;
    SelectIndex(index);
  }
}

void TDataCursor::SetIndexDefFields(uint8_t index, uint8_t count, const uint16_t* fields) {
  if (!table_) Raise(DUVEZE_TABLEOPEN);
  TIndexDefinition definition = GetIndexDef(index);
  definition.SetFieldCount(count);
  for (uint8_t i = 0; i < count; ++i) definition.SetFieldNumber(i, fields[i]);
  table_->SetIndexDefFields(index, definition);
  if (index == index_number_) {
    index_number_ = kNoIndexChosen;
    SelectIndex(index);
  }
}

bool TDataCursor::IndexExists(std::string_view name) const {
  if (!table_) return false;
  const uint8_t count = table_->GetIndexCount();
  for (uint8_t n = 0; n <= count && n < kTextIndex; ++n) {
    const TIndexDefinition* definition = table_->GetIndexDef(n);
    if (definition && !definition->Name().empty() && CompareShortText(definition->Name(), name) == 0) return true;
  }
  return false;
}

}  // namespace engine
