// The layouts of table versions 0 to 5 that the upgrade reads (all
// integers little-endian; texts a length byte and the characters; the data
// header is in legacy_data_header.h).
//
// Field definition: 265 bytes in versions 0-2, 768 in versions 3-5, one per
// field right after the 127-byte data header:
//
//   meaning                  0-2   3-5   width
//   field number             0     0     u16
//   name                     2     2     31 (up to 30 characters)
//   description              33    33    51 (up to 50)
//   data type                84    84    u8
//   sub-type                 85    85    u8
//   declared size            86    86    u8
//   declared decimals        87    87    u8
//   offset in the record     88    90    u16 (the presence byte, then data)
//   first attribute byte     90    92    u8 (required)
//   second attribute byte    -     93    u8 (character case; 4 and 5 only)
//   first value text         92    94    51 (minimum)
//   second value text        143   145   51 (maximum)
//   third value text         194   196   51 (default)
//
// Records: the old record size each, after the definitions; the first 9
// bytes are the status, the free-chain link and the RecordID. Values keep
// the current layout except: a BLOB field holds a u32 byte position of its
// first block in versions 0-3 and a position and a u32 stamp in version 4;
// a decimal holds an int64 whose last decimal digit counts its decimal
// places (PackedDecimalToCurr) in versions 0-4.
//
// Index header: the first 2,560 (versions 0-2) or 4,096 (3-5) bytes of the
// index file: +0 u32 change counter, +13 u8 secondary index count, +14 the
// definitions of slots 0..count (76 or 120 bytes each), and in version 5
// +3891 u8 full-text field count, +3908 16 x u16 full-text field numbers,
// +3950 u32 first full-text parameter page (page p at p x 4,096, its next
// page the u32 at +7 of the page, 0 ends the chain); in versions 3-5 +3978
// u8 not 0 when the primary index is the built-in RecordID index.
//
// Index definition:
//
//   meaning                  0-2      3-5
//   name                     0 (31)   0 (31)
//   key length               31 u8    31 u16
//   descending               32       33
//   case-insensitive         33       34
//   unique                   34       35
//   key compression          -        36
//   key field count          35       37
//   16 key field numbers     36       54   (u16 each)
//
// BLOB file: a 512-byte header (+0 u32 change counter, +9 u32 free-block
// chain head, +13 u32 next block), then the blocks of the old block size
// with the current 18-byte block header. Versions 0-4 give block
// references (the header's two, a block's prior and next, a record's first
// block) as byte positions: number = (position - 512) / block size + 1; a
// reference of 0 (or, in a block header, below) is no block.
#pragma once

#include <cstddef>
#include <cstdint>

namespace engine::legacy_format {

// Field definitions.
inline constexpr size_t kFieldSizeOld = 265;  // versions 0-2
inline constexpr size_t kFieldSize = 768;     // versions 3-5
inline constexpr size_t kFieldNumber = 0;
inline constexpr size_t kFieldName = 2;
inline constexpr size_t kFieldNameWidth = 30;
inline constexpr size_t kFieldDescription = 33;
inline constexpr size_t kFieldDescriptionWidth = 50;
inline constexpr size_t kFieldDataType = 84;
inline constexpr size_t kFieldSubType = 85;
inline constexpr size_t kFieldDeclaredSize = 86;
inline constexpr size_t kFieldDeclaredDecimals = 87;
inline constexpr size_t kFieldValueTextWidth = 50;
// Per layout: [0] versions 0-2, [1] versions 3-5.
inline constexpr size_t kFieldOffset[2] = {88, 90};
inline constexpr size_t kFieldRequired[2] = {90, 92};
inline constexpr size_t kFieldCharCase = 93;  // versions 4 and 5
inline constexpr size_t kFieldValueTexts[2][3] = {{92, 143, 194}, {94, 145, 196}};

// Index header and definitions.
inline constexpr size_t kIndexHeaderSize[2] = {2560, 4096};
inline constexpr size_t kIndexDefinitionSize[2] = {76, 120};
inline constexpr size_t kIndexChangeCount = 0;
inline constexpr size_t kIndexCount = 13;
inline constexpr size_t kIndexDefinitions = 14;
inline constexpr size_t kTextFieldCount = 3891;
inline constexpr size_t kTextFields = 3908;
inline constexpr size_t kTextParameterPage = 3950;
inline constexpr size_t kRecordIDPrimary = 3978;
inline constexpr uint32_t kIndexPageSize = 4096;
inline constexpr size_t kPageNextLink = 7;
inline constexpr size_t kIndexName = 0;
inline constexpr size_t kIndexNameWidth = 30;
inline constexpr size_t kIndexKeyLength = 31;
inline constexpr size_t kIndexDescending[2] = {32, 33};
inline constexpr size_t kIndexCaseInsensitive[2] = {33, 34};
inline constexpr size_t kIndexUnique[2] = {34, 35};
inline constexpr size_t kIndexCompression = 36;  // versions 3-5
inline constexpr size_t kIndexFieldCount[2] = {35, 37};
inline constexpr size_t kIndexFieldNumbers[2] = {36, 54};
inline constexpr size_t kIndexKeyFields = 16;

// BLOB file.
inline constexpr size_t kBlobHeaderSize = 512;
inline constexpr size_t kBlobChangeCount = 0;
inline constexpr size_t kBlobFreeHead = 9;
inline constexpr size_t kBlobNextBlock = 13;

// Which layout of the tables above a table version uses.
constexpr int Layout(uint8_t version) { return version <= 2 ? 0 : 1; }

}  // namespace engine::legacy_format
