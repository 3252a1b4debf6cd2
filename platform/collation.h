// Collation and case mapping of Windows-1252 text under the locales of the
// locale table (platform/locale_table.h), on ICU.
//
// Collators are made once per locale and strength and cloned per thread on
// first use, so comparisons take no lock. Every comparison ICU can make is a
// total preorder (a strict weak ordering of the texts): sorting by it is well
// defined and equal texts form classes. Texts are decoded byte by byte
// (platform/cp1252.h), so every byte sequence is a valid text.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/cp1252.h"

namespace platform {

// What a locale collator looks at. Accents and other marks never count;
// blanks and punctuation always do (they sort as characters, not ignored).
enum class CollationStrength : uint8_t {
  kCaseSensitive = 0,    // case decides between texts equal but for case
  kCaseInsensitive = 1,  // case ignored
};

// Returned by CollateCp1252 when the locale has no collator (it is not in the
// locale table, or ICU cannot make one) or ICU fails on the texts; the caller
// then falls back to byte order, which keeps every comparison a total order.
inline constexpr int kCollationUnavailable = 2;

// Compares two Windows-1252 texts (whole views) under the collator of
// `lcid`: -1, 0 or 1, or kCollationUnavailable.
int CollateCp1252(uint32_t lcid, CollationStrength strength, std::string_view a, std::string_view b);

// True when `lcid` is in the locale table and ICU gives it a collator.
bool HasCollator(uint32_t lcid);

// Compares two names (SQL keywords, tables, fields, files) under the root
// locale, ignoring case but not accents: -1, 0 or 1. The order is the same
// for every user and every table locale (no Turkish dotless i can make
// "file" differ from "FILE").
int CompareNamesCp1252(std::string_view a, std::string_view b);

// The class of each byte as a one-character name: CompareNamesCp1252 finds
// two one-character texts equal exactly when their bytes have the same class
// (case ignored, accents significant; the controls the collator ignores all
// alike). Built on first use.
const ByteTable& NameCharClasses();

// Byte tables of one locale, built from ICU on first use.
struct LocaleByteTables {
  // The locale's (linguistic) upper and lower case of each byte. A byte whose
  // mapping is not a single Windows-1252 byte takes the locale-independent
  // mapping when that is one, else stays itself; no non-zero byte maps to
  // zero, so mapping a text never changes its length.
  ByteTable upper;
  ByteTable lower;
  // The class of each byte under the case-sensitive collator: two single
  // characters compare as their ranks compare. Byte 0 alone has rank 0. When
  // the locale has no collator, the rank is the byte itself.
  ByteTable rank;
};

// The tables of `lcid`, or null when it is not in the locale table.
const LocaleByteTables* LocaleTables(uint32_t lcid);

}  // namespace platform
