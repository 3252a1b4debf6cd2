// Verification and repair of the index file's header and definitions.
#include <algorithm>
#include <array>

#include "engine/foundation/core/data_engine.h"
#include "engine/storage/header_check.h"
#include "engine/storage/index_file.h"
#include "engine/storage/page.h"
#include "engine/storage/table_file_support.h"

namespace engine {

namespace {

// Passed to Fault where the fix takes something away instead of correcting a value; the other
// faults leave that argument out.
constexpr std::string_view kFieldRemoved = ", error fixed and field removed from index";
constexpr std::string_view kIndexRemoved = ", error fixed and index removed";

}  // namespace

// Shares CheckHeader with the repair. There is no cursor to log to, and the callback turns a fault
// into an exception.
void TIndexFile::VerifyHeader() {
  THeaderCheck check(THeaderCheck::TMode::Verify, owner_, nullptr, [this] { Raise(DUVEZE_HEADERCORRUPT); });
  CheckHeader(check);
}

bool TIndexFile::RepairHeader(TDataCursor* cursor, bool report_only) {
  // A fix ends by dropping the cached pages, so page changes not yet written would be lost without
  // this flush. A report drops nothing and needs none.
  if (!report_only) FlushBuffers(false);  // the pages as they are, before the file is cut
  THeaderCheck check(report_only ? THeaderCheck::TMode::Report : THeaderCheck::TMode::Fix, owner_, cursor,
                     [this] { Raise(DUVEZE_HEADERCORRUPT); });
  CheckHeader(check);
  return check.Clean();
}

void TIndexFile::CheckHeader(THeaderCheck& check) {
  // All fixes go into these local copies first. A report can thus carry on after a fault with
  // mended values, so that one fault does not spoil the later checks, while the members stay as
  // they were.
  std::array<TIndexDefinition, kIndexSlotCount> definitions = definitions_;
  std::array<uint32_t, kIndexSlotCount> roots{};
  std::array<uint32_t, kIndexSlotCount> parameters{};
  for (uint8_t n = 0; n < kIndexSlotCount; ++n) {
    roots[n] = GetRootPage(n);
    parameters[n] = GetParameterPage(n);
  }
  if (stamp_damaged_) check.Fault("Invalid format or signature in index file header");

  // The pages the file holds, against the header's count.
  const uint32_t next_page =
      CheckUnitCount(check, *this, GetNextPage(), owner_ && owner_->ForceBufferFlush(),
                     "Index pages not aligned on even page size boundaries", "Physical index page count not correct");
  // Without the test a next page number of 0 would wrap to 4,294,967,295 and make nearly any page
  // pointer look valid.
  const uint32_t last_page = next_page == 0 ? 0 : next_page - 1;
  // The largest key of which three fit on a page: with 1,024-byte pages and the 13-byte page
  // header, 1,011 / 3 = 337. A page size no larger than the header gives 0, which fails every key.
  const uint32_t page_limit = page_size_ > kPageHeaderSize ? (page_size_ - kPageHeaderSize) / 3 : 0;
  uint8_t count = GetIndexCount();
  if (count > kMaxSecondaryIndexes) {
    // Only a repair's open lets such a count pass. The secondary
    // definitions in use follow the primary without a gap; the slots after
    // them are empty.
    check.Fault("Invalid index count in index file header");
    // Counts upward from slot 1 to the first empty slot: a stored count of 200 with slots 1 to 3
    // in use becomes 3. The bound keeps the search at slot 30 or below, so the full-text
    // definition in slot 31 is not counted.
    count = 0;
    while (count < kMaxSecondaryIndexes &&
           (definitions[count + 1].KeyLength() != 0 || definitions[count + 1].FieldCount() != 0)) {
      ++count;
    }
  }

  uint32_t free_head = GetFreePageHead();
  if (!IsValidUnitNumber(free_head, last_page)) {
    check.Fault("Invalid free index page pointer");
    // Gives up the free chain; new pages are then taken from the next page number.
    free_head = 0;
  }

  // Walks the key fields of `definition` in order, taking out each one that
  // is not allowed; the fields found and their key size.
  auto check_key_fields = [&](TIndexDefinition& definition, const std::string& name, bool text_index,
                              uint32_t& found, uint32_t& key_size) {
    found = 0;
    key_size = 0;
    size_t k = 0;
    while (k < kMaxIndexKeyFields) {
      const uint16_t number = definition.FieldNumber(k);
      // A 0 ends the key unless a number follows directly: 5, 0, 7 becomes 5, 7. After a removal k
      // stays put, because the following field now stands at that place and has yet to be checked.
      if (number == 0) {
        if (k + 1 < kMaxIndexKeyFields && definition.FieldNumber(k + 1) != 0) {
          check.Fault("Invalid field number 0 in index " + name, kFieldRemoved);
          definition.RemoveKeyField(k);
          continue;
        }
        break;
      }
      const TFieldDefinition* field = data_.GetFieldDef(number);
      uint32_t size = 0;
      bool allowed = field != nullptr;
      // The full-text index takes only strings and memos. Their size stays 0, as its key length is
      // fixed and does not come from the fields.
      if (allowed && text_index) {
        allowed = field->DataType() == 1 || (field->DataType() == 3 && field->SubType() == 22);
      } else if (allowed) {
        allowed = field->DataType() != 3;
        // Each field counts one byte on top of its key size: a field with key size 20 adds 21. The
        // two record fields have fixed totals.
        size = number == kRecordIDFieldNumber     ? 5
               : number == kRecordHashFieldNumber ? 17
                                                  : uint32_t{FieldKeySize(*field)} + 1;
      }
      if (!allowed) {
        check.Fault("Invalid field number " + DecimalText(number) + " in index " + name, kFieldRemoved);
        definition.RemoveKeyField(k);
        continue;
      }
      ++found;
      key_size += size;
      ++k;
    }
  };

  auto check_pages = [&](uint8_t n, const std::string& name) {
    // Page 0 means an empty index, or no parameter page, so a pointer outside the file is replaced
    // by that.
    if (!IsValidUnitNumber(roots[n], last_page)) {
      check.Fault("Invalid root page pointer for index " + name);
      roots[n] = 0;
    }
    if (!IsValidUnitNumber(parameters[n], last_page)) {
      check.Fault("Invalid data root page pointer for index " + name);
      parameters[n] = 0;
    }
  };

  for (uint8_t n = 0; n <= count; ++n) {
    TIndexDefinition& definition = definitions[n];
    // The mark is this run's verdict on the index and is acted on at the end, so a mark left from
    // before must not count.
    definition.SetRemovalMark(false);
    // Messages name an index as it stands: in a report as stored, in a
    // repair after the fixes made so far.
    auto shown = [&] { return check.Fixing() ? definition.Name() : definitions_[n].Name(); };
    if (n > 0) {
      // The start is mended first, so that the length and duplicate checks below see the new name.
      if (!HasValidNameStart(definition.Name())) {
        check.Fault("Invalid index name for index " + shown());
        std::string renamed = "_";  // appended in place: "_" + Name() draws a false g++ 12 overflow warning
        renamed += definition.Name();
        definition.SetName(renamed);
      }
      if (definition.NameLength() > kMaxIndexNameLength) {
        check.Fault("Invalid index name (too long) for index " + shown());
        definition.SetName(definition.Name());
      }
      auto taken = [&](std::string_view name) {
        for (uint8_t other = 1; other <= count; ++other) {
          if (other != n && SameName(definitions[other].Name(), name)) return true;
        }
        return false;
      };
      // The lower slot of a pair is the one renamed: with "A" in slots 1 and 2, slot 1 becomes
      // "_A" and slot 2 then passes.
      if (taken(definition.Name())) {
        check.Fault("Duplicate index name for index " + shown());
        std::string name = definition.Name();
        // Each round puts one more underscore in front and cuts at 60 characters. If "A" and "_A"
        // are both taken, the result is "__A".
        for (size_t i = 0; i < kMaxIndexNameLength; ++i) {
          name = ("_" + name).substr(0, kMaxIndexNameLength);
          if (!taken(name)) break;
        }
        definition.SetName(name);
      }
    } else if (definition.NameLength() != 0 || !definition.Unique() || definition.FieldNumber(0) == 0) {
      check.Fault("Invalid primary index definition");
      // Without a first key field nothing can be kept, so the default primary takes the slot;
      // otherwise the key fields stay and only name and flag are corrected.
      if (definition.FieldNumber(0) == 0) {
        definition = TIndexDefinition::DefaultPrimary();
      } else {
        definition.SetName({});
        definition.SetUnique(true);
      }
    }
    if (check.Verifying() && (definition.FieldCount() < 1 || definition.FieldCount() > kMaxIndexKeyFields)) {
      check.Fault({});
    }
    if (check.Repairing() && definition.Compression() > kKeyCompressFull) {
      // No page of such an index can be read or written: it is rebuilt
      // with its keys as they are.
      check.Fault("Invalid key compression for index " + shown());
      definition.SetCompression(kKeyCompressNone);
    }
    uint32_t found = 0;
    uint32_t key_size = 0;
    check_key_fields(definition, shown(), false, found, key_size);
    // The size is that of the fields left after the removals, so an index that lost all of them
    // has size 0 and goes too. It is only marked here, since deleting now would shift the slots
    // under this loop.
    if (key_size == 0 || key_size > kMaxIndexKeySize || key_size > page_limit) {
      check.Fault("Invalid key size of " + DecimalText(key_size) + " for index " + shown(), kIndexRemoved);
      definition.SetRemovalMark(true);
    }
    if (check.Repairing()) {
      // A key that is not unique is stored with 4 more bytes: fields of 21 bytes in all give a key
      // length of 25, or 21 when unique. The limits above apply without these 4 bytes.
      const uint32_t expected = key_size + (definition.Unique() ? 0 : 4);
      if (!definition.RemovalMark() && definition.KeyLength() != expected) {
        check.Fault("Invalid key size of " + DecimalText(definition.KeyLength()) + " for index " + shown());
        definition.SetKeyLength(static_cast<uint16_t>(expected));
      }
      if (definition.FieldCount() != found) {
        check.Fault("Invalid key field count of " + DecimalText(definition.FieldCount()) + " for index " + shown());
        definition.SetFieldCount(static_cast<uint8_t>(found));
      }
    }
    check_pages(n, shown());
  }

  // The full-text definition.
  {
    TIndexDefinition& definition = definitions[kTextIndex];
    definition.SetRemovalMark(false);
    auto shown = [&] { return check.Fixing() ? definition.Name() : definitions_[kTextIndex].Name(); };
    if (definition.NameLength() != kTextIndexName.size() || definition.Name() != kTextIndexName ||
        definition.KeyLength() != kTextIndexKeyLength || definition.Compression() != kTextIndexCompression ||
        !definition.NoKeyCounts()) {
      // One wrong attribute resets all four to their fixed values; the key fields are kept and
      // checked below.
      check.Fault("Invalid index definition for index " + shown());
      definition.SetName(kTextIndexName);
      definition.SetKeyLength(kTextIndexKeyLength);
      definition.SetCompression(kTextIndexCompression);
      definition.SetNoKeyCounts(true);
    }
    // Unlike the other indexes, this one may have no key fields, so only the upper bound is
    // tested.
    if (check.Verifying() && definition.FieldCount() > kMaxIndexKeyFields) check.Fault({});
    uint32_t found = 0;
    uint32_t key_size = 0;
    check_key_fields(definition, shown(), true, found, key_size);
    if (check.Repairing() && definition.FieldCount() != found) {
      check.Fault("Invalid key field count of " + DecimalText(definition.FieldCount()) + " for index " + shown());
      definition.SetFieldCount(static_cast<uint8_t>(found));
    }
    check_pages(kTextIndex, shown());
  }

  if (!check.Fixing()) return;
  definitions_ = definitions;
  SetU32(index_header::kNextPage, next_page);
  if (stamp_damaged_) CopyFormatStamp(data_.HeaderImage().data(), header_.data());
  stamp_damaged_ = false;
  header_[index_header::kSecondaryCount] = count;
  SetFreeIndexPageHead(free_head);
  // Count and page numbers must be in the header before the deletions below, because
  // DeleteIndexDef checks the slot against that count and moves the page numbers along with the
  // definitions.
  for (uint8_t n = 0; n < kIndexSlotCount; ++n) {
    SetRootPage(n, roots[n]);
    SetParameterPage(n, parameters[n]);
  }
  // Marked indexes go, the last first so that the numbers of the others
  // stay right while the gaps close.
  for (uint8_t n = count; n >= 1; --n) {
    // With 2 and 4 of five marked, 4 goes first and 5 moves to 4; then 2 goes, leaving three
    // indexes in slots 1 to 3.
    if (definitions_[n].RemovalMark()) DeleteIndexDef(n, true);
  }
  // The primary keeps slot 0, so it is replaced in place. Its old pages hold keys of another
  // layout, hence the empty root.
  if (definitions_[0].RemovalMark()) {
    definitions_[0] = TIndexDefinition::DefaultPrimary();
    SetRootPage(0, 0);
  }
  MarkHeaderAndDefinitions();
  // Cached pages were also set up with the key layout of their index, which may have changed or
  // moved to another slot.
  FreeBuffers();  // pages beyond a cut end are gone
  ResetBuffers();
}

}  // namespace engine
