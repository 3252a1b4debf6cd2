// Writes the three files of a table of table version 0..5 from a small
// description, byte by byte in the old layouts (legacy_data_header.h,
// legacy_table_format.h), for the upgrade tests. Records give each field's
// old value bytes (or none for NULL); BLOB values are texts the writer puts
// into block chains of the old BLOB file.
#pragma once

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "engine/cursors/legacy_data_header.h"
#include "engine/cursors/maintenance/legacy_table_format.h"
#include "engine/foundation/core/field_definition.h"
#include "engine/foundation/crypto/xor_scramble.h"
#include "platform/byte_order.h"

namespace engine::testing {

// Builds the images of an old table's data, index and BLOB files in memory and moves such images
// to and from disk. A test fills a LegacyTable; BuildLegacyFiles asks LegacyOffsets, and through
// it LegacyWidth, where each field lies, then fills zeroed byte vectors through the offsets of the
// two legacy headers. Bytes are written plain first and scrambled in place afterwards when the
// table has a password, so each stretch must be complete before its scramble. WriteLegacyFile and
// ReadLegacyFile each handle one image, and the caller chooses the paths.
struct LegacyField {
  std::string Name;
  uint8_t Type = 1;
  uint8_t SubType = 0;
  uint8_t Size = 0;
  uint8_t Decimals = 0;
  std::string Min, Max, Default;
  bool Required = false;
  uint8_t CharCase = 0;
};

struct LegacyIndex {
  std::string Name;
  uint16_t KeyLength = 0;
  uint8_t Descending = 0, CaseInsensitive = 0, Unique = 0, Compression = 0;
  std::vector<uint16_t> Fields;
};

// RecordID is stored as given. The physical record number is not part of the description: it
// follows from the record's place in LegacyTable::Records, counted from 1.
struct LegacyRecord {
  uint8_t Status = 0;
  uint32_t RecordID = 0;
  // Per field: the old data bytes (a BLOB field's: its text), or none.
  std::vector<std::optional<std::string>> Values;
  // Fields whose value bytes are written with a presence byte of 0.
  std::vector<size_t> Unmarked;
};

struct LegacyTable {
  uint8_t Version = 0;
  std::vector<LegacyField> Fields;
  std::vector<LegacyRecord> Records;
  uint32_t BlockSize = 60;  // not a multiple of 8: the upgrade keeps it
  uint16_t Language = 0x0409;
  uint16_t Sort = 0;
  std::string Description = "Old stock";
  std::string Password;  // not empty: encrypted
  uint32_t LastCounter = 0;
  uint16_t Major = 3, Minor = 7;
  bool WithIndex = true;
  bool RecordIDPrimary = false;
  std::vector<LegacyIndex> Indexes;  // slot 0 first
  std::vector<uint16_t> TextFields;  // version 5
  // Version 5: the parameter pages in chain order, as page numbers of the
  // old index file; each page's bytes are its number repeated.
  std::vector<uint32_t> ParameterPages;
};

// Bytes of a field's data in an old record of `version`.
inline uint32_t LegacyWidth(const LegacyField& field, uint8_t version) {
  // A BLOB field holds a 4-byte reference to its first block; from version 4 on a 4-byte stamp
  // follows it. BuildLegacyFiles relies on this when it writes at +1 and +5 behind the presence
  // byte.
  if (field.Type == 3) return version <= 3 ? 4 : 8;
  if (field.Type == 8) return version <= 4 ? 8 : 34;
  // The other types take their width from the current field definition code, so for them it is the
  // same in each old version.
  TFieldDefinition probe;
  probe.SetDataType(field.Type);
  probe.SetSubType(field.SubType);
  probe.SetDeclaredSize(field.Size);
  SetFieldPhysicalSize(probe);
  return probe.PhysicalSize();
}

// Where each field lies in an old record: from 9 on, with two spare bytes
// between fields so that old and new offsets differ.
inline std::vector<uint16_t> LegacyOffsets(const LegacyTable& table, uint16_t& record_size) {
  std::vector<uint16_t> offsets;
  // The first 9 bytes are the status, the physical number (4) and the RecordID (4). Each field
  // then takes a presence byte, its data and the gap: widths 4 and 10 give offsets 9 and 16 and a
  // record size of 29, the last gap included.
  uint32_t at = 9;
  for (const LegacyField& field : table.Fields) {
    offsets.push_back(static_cast<uint16_t>(at));
    at += 1 + LegacyWidth(field, table.Version) + 2;
  }
  record_size = static_cast<uint16_t>(at);
  return offsets;
}

// Scrambles `count` bytes in place, with one seed pair for header texts and another for everything
// else. Each call starts from the seeds again, so a reader has to undo the same stretches with the
// same pair.
inline void LegacyScramble(std::vector<uint8_t>& bytes, size_t at, size_t count, bool text) {
  if (count == 0) return;
  XorScramble(bytes.data() + at, static_cast<int32_t>(count), text ? legacy_header::kTextSeedLow : legacy_header::kDataSeedLow,
              text ? legacy_header::kTextSeedHigh : legacy_header::kDataSeedHigh);
}

// Writes a length byte and then the characters, without a terminator. The text must be no longer
// than 255 characters and fit its slot, as nothing here cuts it.
inline void LegacyPutText(std::vector<uint8_t>& bytes, size_t at, const std::string& text) {
  bytes[at] = static_cast<uint8_t>(text.size());
  std::copy(text.begin(), text.end(), bytes.begin() + static_cast<long>(at) + 1);
}

// Index stays empty for a table without an index file, and Blob for one without BLOB fields. The
// inner lists of FirstBlocks count BLOB fields only, so their positions are not field positions.
struct LegacyFiles {
  std::vector<uint8_t> Data, Index, Blob;
  // Per record and BLOB field: the first block's number (0 for none).
  std::vector<std::vector<uint32_t>> FirstBlocks;
};

inline LegacyFiles BuildLegacyFiles(const LegacyTable& table) {
  namespace L = legacy_header;
  namespace F = legacy_format;
  const bool encrypted = !table.Password.empty();
  const int layout = F::Layout(table.Version);
  // Up to version 4 a block is referred to by its byte position in the BLOB file, in version 5 by
  // its number.
  const bool positions = table.Version <= 4;
  LegacyFiles files;
  uint16_t record_size = 0;
  const std::vector<uint16_t> offsets = LegacyOffsets(table, record_size);
  uint16_t blob_count = 0;
  for (const LegacyField& field : table.Fields) blob_count += field.Type == 3 ? 1 : 0;

  // BLOB file: one chain per BLOB value, blocks in order of appearance.
  const uint32_t bs = table.BlockSize;
  // Each block starts with 18 bytes: previous and next reference (4 each), bytes used (2), stamp
  // (4) and the value's length (4). The default block size of 60 leaves 42 for data; BlockSize
  // must be above 18.
  const uint32_t data_area = bs - 18;
  files.Blob.assign(512, 0);
  // Block numbers start at 1, so 0 is free to mean no block and stays 0 in both forms. With blocks
  // of 60 bytes, block 3 becomes 512 + 2 * 60 = 632 as a position.
  auto reference = [&](uint32_t number) -> uint32_t {
    if (number == 0) return 0;
    return positions ? 512 + (number - 1) * bs : number;
  };
  uint32_t next_block = 1;
  files.FirstBlocks.resize(table.Records.size());
  // Data file.
  const size_t field_size = layout == 0 ? F::kFieldSizeOld : F::kFieldSize;
  // Sized for the whole file at once, because `h` below points into it and must stay valid. The
  // zero fill also makes each field NULL until a value is written.
  files.Data.assign(L::kSize + field_size * table.Fields.size() + size_t{record_size} * table.Records.size(), 0);
  uint8_t* h = files.Data.data();
  platform::StoreLE32(h + L::kChangeCount, 17);
  platform::StoreLE32(h + L::kBlobBlockSize, bs);
  h[L::kVersion] = table.Version;
  platform::StoreLE32(h + L::kNextPhysicalRecord, static_cast<uint32_t>(table.Records.size() + 1));
  platform::StoreLE32(h + L::kLastCounter, table.LastCounter);
  platform::StoreLE16(h + L::kRecordSize, record_size);
  platform::StoreLE16(h + L::kFieldCount, static_cast<uint16_t>(table.Fields.size()));
  platform::StoreLE16(h + L::kBlobFieldCount, blob_count);
  platform::StoreLE64(h + L::kLastUpdated, 0x40E5000000000000ull);
  LegacyPutText(files.Data, L::kDescription, table.Description);
  // Only the characters are scrambled; the length byte before them stays plain, so a reader knows
  // how many to undo.
  if (encrypted) LegacyScramble(files.Data, L::kDescription + 1, table.Description.size(), true);
  h[L::kEncrypted] = encrypted ? 1 : 0;
  LegacyPutText(files.Data, L::kPassword, table.Password);
  if (encrypted) LegacyScramble(files.Data, L::kPassword + 1, table.Password.size(), true);
  platform::StoreLE16(h + L::kLocaleLanguage, table.Language);
  platform::StoreLE16(h + L::kLocaleSort, table.Sort);
  platform::StoreLE16(h + L::kMajorVersion, table.Major);
  platform::StoreLE16(h + L::kMinorVersion, table.Minor);
  if (table.Version >= 4) platform::StoreLE32(h + L::kBlobStampCounter, 900);

  for (size_t i = 0; i < table.Fields.size(); ++i) {
    const LegacyField& field = table.Fields[i];
    const size_t at = L::kSize + field_size * i;
    platform::StoreLE16(h + at + F::kFieldNumber, static_cast<uint16_t>(i + 1));
    LegacyPutText(files.Data, at + F::kFieldName, field.Name);
    LegacyPutText(files.Data, at + F::kFieldDescription, "About " + field.Name);
    h[at + F::kFieldDataType] = field.Type;
    h[at + F::kFieldSubType] = field.SubType;
    h[at + F::kFieldDeclaredSize] = field.Size;
    h[at + F::kFieldDeclaredDecimals] = field.Decimals;
    platform::StoreLE16(h + at + F::kFieldOffset[layout], offsets[i]);
    h[at + F::kFieldRequired[layout]] = field.Required ? 1 : 0;
    if (table.Version >= 4) h[at + F::kFieldCharCase] = field.CharCase;
    LegacyPutText(files.Data, at + F::kFieldValueTexts[layout][0], field.Min);
    LegacyPutText(files.Data, at + F::kFieldValueTexts[layout][1], field.Max);
    LegacyPutText(files.Data, at + F::kFieldValueTexts[layout][2], field.Default);
  }
  // All definitions are scrambled as one stretch with the data seeds, their texts included, unlike
  // the header's texts.
  if (encrypted) LegacyScramble(files.Data, L::kSize, field_size * table.Fields.size(), false);

  const size_t records_at = L::kSize + field_size * table.Fields.size();
  uint32_t stamp = 500;
  for (size_t r = 0; r < table.Records.size(); ++r) {
    const LegacyRecord& record = table.Records[r];
    const size_t at = records_at + size_t{record_size} * r;
    h[at] = record.Status;
    platform::StoreLE32(h + at + 1, static_cast<uint32_t>(r + 1));
    platform::StoreLE32(h + at + 5, record.RecordID);
    for (size_t f = 0; f < table.Fields.size(); ++f) {
      // A record may list fewer values than the table has fields; the rest are NULL. The
      // conditional yields a temporary copy, which the const reference keeps alive for the loop
      // body.
      const std::optional<std::string>& value = f < record.Values.size() ? record.Values[f] : std::nullopt;
      const size_t field_at = at + offsets[f];
      if (table.Fields[f].Type == 3) {
        uint32_t first = 0;
        if (value) {
          // One stamp per value: all blocks of its chain carry it, and from version 4 on the
          // record repeats it beside the reference.
          ++stamp;
          const std::string& text = *value;
          // Rounds up: 100 characters in areas of 42 give (100 + 41) / 42 = 3 blocks, using 42, 42
          // and 16 bytes. An empty text would give 0, so the minimum of 1 keeps it apart from
          // NULL, which has no block.
          const uint32_t blocks = std::max<uint32_t>(1, static_cast<uint32_t>((text.size() + data_area - 1) / data_area));
          first = next_block;
          for (uint32_t b = 0; b < blocks; ++b) {
            const uint32_t number = next_block++;
            std::vector<uint8_t> block(bs, 0);
            // Neighbours can be reached by number - 1 and number + 1 because a chain takes its
            // blocks in one run, with no other value's blocks in between.
            platform::StoreLE32(block.data() + 0, b == 0 ? 0 : reference(number - 1));
            platform::StoreLE32(block.data() + 4, b + 1 == blocks ? 0 : reference(number + 1));
            const size_t from = size_t{b} * data_area;
            // The inner minimum keeps the unsigned subtraction from wrapping should `from` lie
            // past the end of the text.
            const size_t used = std::min<size_t>(data_area, text.size() - std::min(text.size(), from));
            platform::StoreLE16(block.data() + 8, static_cast<uint16_t>(used));
            platform::StoreLE32(block.data() + 10, stamp);
            if (b == 0) platform::StoreLE32(block.data() + 14, static_cast<uint32_t>(text.size()));
            std::copy_n(text.begin() + static_cast<long>(from), used, block.begin() + 18);
            // Header and data area are scrambled apart, each from the seeds, so the header can be
            // undone alone.
            if (encrypted) {
              LegacyScramble(block, 0, 18, false);
              LegacyScramble(block, 18, bs - 18, false);
            }
            files.Blob.insert(files.Blob.end(), block.begin(), block.end());
          }
          h[field_at] = 1;
          platform::StoreLE32(h + field_at + 1, reference(first));
          if (table.Version >= 4) platform::StoreLE32(h + field_at + 5, stamp);
        }
        // Also done for a NULL value, with 0, so that the list keeps one entry per BLOB field.
        files.FirstBlocks[r].push_back(first);
      } else if (value) {
        // An unmarked field keeps its bytes behind a presence byte of 0. BLOB fields do not look
        // at Unmarked. The value must not exceed the field's LegacyWidth, or it would run on into
        // the gap and the next field.
        h[field_at] = std::find(record.Unmarked.begin(), record.Unmarked.end(), f) == record.Unmarked.end() ? 1 : 0;
        std::copy(value->begin(), value->end(), h + field_at + 1);
      }
    }
    if (encrypted) LegacyScramble(files.Data, at, record_size, false);
  }
  // The BLOB header has to wait until here, as the next free block is known only after all chains
  // are laid out. After 3 blocks of 60 bytes it is block 4, or position 692, the end of the file.
  platform::StoreLE32(files.Blob.data() + F::kBlobChangeCount, 23);
  platform::StoreLE32(files.Blob.data() + F::kBlobNextBlock, reference(next_block));
  if (encrypted) LegacyScramble(files.Blob, 0, 512, false);
  if (blob_count == 0) files.Blob.clear();

  if (table.WithIndex) {
    const size_t header_size = F::kIndexHeaderSize[layout];
    // The file must reach past the highest parameter page, whatever the chain order: pages 5 and 3
    // need 6 pages.
    uint32_t pages_end = 1;
    for (uint32_t page : table.ParameterPages) pages_end = std::max(pages_end, page + 1);
    files.Index.assign(std::max<size_t>(header_size, size_t{pages_end} * F::kIndexPageSize), 0);
    uint8_t* x = files.Index.data();
    platform::StoreLE32(x + F::kIndexChangeCount, 29);
    // The stored count leaves out slot 0, so three entries are stored as 2; the test for an empty
    // list keeps 0 - 1 from wrapping to 255.
    x[F::kIndexCount] = static_cast<uint8_t>(table.Indexes.empty() ? 0 : table.Indexes.size() - 1);
    for (size_t slot = 0; slot < table.Indexes.size(); ++slot) {
      const LegacyIndex& index = table.Indexes[slot];
      const size_t at = F::kIndexDefinitions + F::kIndexDefinitionSize[layout] * slot;
      LegacyPutText(files.Index, at + F::kIndexName, index.Name);
      // The oldest layout has a single byte for the key length and no compression byte, so a test
      // of it needs a KeyLength of at most 255.
      if (layout == 0) {
        x[at + F::kIndexKeyLength] = static_cast<uint8_t>(index.KeyLength);
      } else {
        platform::StoreLE16(x + at + F::kIndexKeyLength, index.KeyLength);
        x[at + F::kIndexCompression] = index.Compression;
      }
      x[at + F::kIndexDescending[layout]] = index.Descending;
      x[at + F::kIndexCaseInsensitive[layout]] = index.CaseInsensitive;
      x[at + F::kIndexUnique[layout]] = index.Unique;
      x[at + F::kIndexFieldCount[layout]] = static_cast<uint8_t>(index.Fields.size());
      for (size_t k = 0; k < index.Fields.size(); ++k) {
        platform::StoreLE16(x + at + F::kIndexFieldNumbers[layout] + 2 * k, index.Fields[k]);
      }
    }
    if (table.Version >= 3) x[F::kRecordIDPrimary] = table.RecordIDPrimary ? 1 : 0;
    if (table.Version == 5) {
      x[F::kTextFieldCount] = static_cast<uint8_t>(table.TextFields.size());
      for (size_t k = 0; k < table.TextFields.size(); ++k) {
        platform::StoreLE16(x + F::kTextFields + 2 * k, table.TextFields[k]);
      }
      platform::StoreLE32(x + F::kTextParameterPage, table.ParameterPages.empty() ? 0 : table.ParameterPages[0]);
      for (size_t i = 0; i < table.ParameterPages.size(); ++i) {
        const size_t at = size_t{table.ParameterPages[i]} * F::kIndexPageSize;
        // The fill covers the whole page, so the link must be written after it and the scramble
        // come last. Page numbers must lie beyond the header, which the fill would otherwise
        // overwrite.
        std::fill_n(files.Index.begin() + static_cast<long>(at), F::kIndexPageSize,
                    static_cast<uint8_t>(table.ParameterPages[i]));
        platform::StoreLE32(x + at + F::kPageNextLink,
                            i + 1 < table.ParameterPages.size() ? table.ParameterPages[i + 1] : 0);
        if (encrypted) LegacyScramble(files.Index, at, F::kIndexPageSize, false);
      }
    }
    // Comes last because the text field list and the first parameter page are still written into
    // the header above. The parameter pages were scrambled one by one and are not touched again.
    if (encrypted) LegacyScramble(files.Index, 0, header_size, false);
  }
  return files;
}

inline void WriteLegacyFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A missing file and an empty one both give an empty vector.
inline std::vector<uint8_t> ReadLegacyFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace engine::testing
