// Comparison and case mapping of the engine's 8-bit texts (Windows-1252)
// under a locale id. Index keys of strings, LIKE matching, sorted string
// lists and name lookups all rest on these routines.
//
// Locale 0 is no locale at all: texts compare by byte value and case maps
// with the code page's fixed tables. Any other listed locale compares with
// its collator, which ignores accents and other marks, treats blanks and
// punctuation as characters (string sort) and ignores case only when asked.
// A locale without a collator (an id the system does not know) compares and
// case-maps as locale 0, so every comparison is a total order: indexes and
// sorted lists depend on that.
//
// Comparisons return exactly -1, 0 or 1. A text ends at its first zero byte;
// a length limit never reads past it. Nothing here allocates.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace engine {

// Names (tables, fields, indexes, files, SQL keywords) and file extensions:
// whole texts, case ignored, accents significant, under one fixed locale for
// every user, so that no locale can make a keyword or a name differ from its
// upper-case form.
int CompareShortText(std::string_view a, std::string_view b);

// CompareShortText of single characters as a table, for matchers that
// compare a character at a time: CompareShortText of the one-character
// texts of a and b is 0 exactly when table[a] == table[b] (bytes taken as
// unsigned). Built on first use.
const std::array<uint8_t, 256>& ShortTextCharClasses();

// Compares two texts under `locale`. `length` > 0 compares at most that many
// characters of each; 0 (or a negative value) compares the whole texts. With
// `ignore_case` case does not count. A null pointer is an empty text. Under
// locale 0 the texts compare as unsigned bytes (upper-cased first when case
// is ignored) and the end of a text sorts before any byte: "ab" < "abc".
int LocaleCompareText(uint32_t locale, const char* s1, const char* s2, int32_t length, bool ignore_case);
// The same for texts given as views; each view ends at its first zero byte.
int LocaleCompareText(uint32_t locale, std::string_view s1, std::string_view s2, int32_t length,
                      bool ignore_case);

// Compares two characters, case significant, accents not (locale 0: byte
// values). The character 0 sorts before every other character.
int LocaleCharCompare(uint32_t locale, char c1, char c2);
int CompareLocaleChar(uint32_t locale, char c1, char c2);  // the same

// LocaleCharCompare of the characters at p1 and p2; on equal lead bytes of a
// double-byte character the trail bytes decide (a trail byte 0 first). The
// engine's code page has no double-byte characters, so this is the compare
// of the first characters.
int LocaleMBCharCompare(uint32_t locale, const char* p1, const char* p2);

// Steps p over one character. Locale 0 always advances one byte; under any
// other locale p steps over a whole double-byte character and never moves
// past a terminating zero (p stays on it).
void NextLocaleChar(uint32_t locale, const char*& p);
void NextLocaleChar(uint32_t locale, char*& p);

// Upper- or lower-cases a zero-terminated text in place under `locale`,
// byte for byte: the length never changes (a sharp s stays, as no single
// capital exists for it in the code page).
void LocaleUpperCase(uint32_t locale, char* text);
void LocaleLowerCase(uint32_t locale, char* text);
// The same over every byte of a string.
void LocaleUpperCase(uint32_t locale, std::string& text);
void LocaleLowerCase(uint32_t locale, std::string& text);

}  // namespace engine
