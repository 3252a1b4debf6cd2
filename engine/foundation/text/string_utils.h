// Small text routines of the engine: the SQL string functions (LEFT, RIGHT,
// REPEAT, POSITION, OCCURS, REPLACE, TRIM), quoted identifiers, delimited
// lists and 32-bit flag words.
//
// Texts are 8-bit (Windows-1252). Positions are 1-based; 0 means "not found".
// The routines named Str... work on the characters of a zero-terminated text,
// passed here as the view of the characters before its zero; their results
// go to a caller's string so that its buffer can be reused from call to call
// (`dest` may be the string `text` views). Searching for an empty text finds
// nothing and replacing it changes nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/string_helpers.h"

namespace engine {

// --- Counted texts ------------------------------------------------------------

// Blanks and control characters (codes 0..32) and trimming them: the
// platform's one definition.
using platform::IsBlankChar;
using platform::TrimBlanks;

// `s` with `ch` put in front until it has `width` characters; `s` as it is
// when it already has that many.
std::string PadLeft(std::string_view s, int32_t width, char ch);

// `s` repeated `count` times; empty for a count of 0 or less.
std::string RepeatText(std::string_view s, int32_t count);

// The first `n`, the last `n`, or `count` characters from position `start`
// (a start below 1 counts as 1); each cut to what `s` holds, empty for a
// count of 0 or less.
std::string CopyLeft(std::string_view s, int32_t n);
std::string CopyRight(std::string_view s, int32_t n);
std::string CopyText(std::string_view s, int32_t start, int32_t count);

// Position of the first, or of the last, occurrence of `sub` in `s`.
int32_t PosText(std::string_view sub, std::string_view s);
int32_t LastPos(std::string_view sub, std::string_view s);

// `s` without any carriage return or line feed.
std::string RemoveLineBreaks(std::string_view s);

// Each doubled quote character of `s` becomes one, pairs taken from the end
// ('''' gives '', ''' gives ''). `quote` 34 undoubles only double quotes,
// 39 only single quotes, any other value both kinds.
std::string UndoubleQuotes(char quote, std::string_view s);

// `item` := the text of `s` before its first `delimiter`, and `s` := the
// text after it; without a delimiter, `item` := `s` and `s` := empty.
void ExtractDelimitedItem(std::string& s, char delimiter, std::string& item);

// Clears `list`, then adds the items ExtractDelimitedItem takes from `s` one
// after the other until `s` is empty: "a,,b" gives a, (empty), b; "a,b," gives
// a, b; an empty `s` gives none.
void DelimitedTextToList(std::string_view s, char delimiter, std::vector<std::string>& list);

// --- Zero-terminated texts ----------------------------------------------------

// Remove, in place, every leading and trailing, every leading, or every
// trailing `ch`.
void StripChar(std::string& text, char ch);
void StripLeadingChar(std::string& text, char ch);
void StripTrailingChar(std::string& text, char ch);

// The first or the last `count` characters (all of them when fewer, none
// for a count of 0 or less).
void StrLeftCopy(std::string_view text, int32_t count, std::string& dest);
void StrRightCopy(std::string_view text, int32_t count, std::string& dest);

// `text` written `count` times; empty for a count of 0 or less.
void StrRepeatCopy(std::string_view text, int32_t count, std::string& dest);

// Byte position of the first `sub` in `text`; case matters.
int32_t StrPosition(std::string_view sub, std::string_view text);

// Number of occurrences of `sub`, each search starting behind the previous
// match (no overlaps: "aa" occurs twice in "aaaaa").
int32_t StrOccurrences(std::string_view sub, std::string_view text);

// Length of `text` after StrReplaceAll.
size_t StrReplacedLength(std::string_view text, std::string_view old_text, std::string_view new_text);

// `text` with every `old_text` replaced by `new_text`, searched left to right
// without overlaps, case-sensitive. A plain copy when `old_text` is empty or
// equal to `new_text`.
void StrReplaceAll(std::string_view old_text, std::string_view new_text, std::string_view text,
                   std::string& dest);

// --- Flag words and lists -----------------------------------------------------

// Bit n (0..31) of a 32-bit word; any other n tests false and assigns
// nothing.
bool TestBit(uint32_t value, int32_t n);
void AssignBit(uint32_t& value, int32_t n, bool on);

// True when both lists have the same count and pairwise equal items
// (LocaleCompareText under `locale`, ignoring case); false when only one of
// them is missing; true when both are.
bool SameStringLists(uint32_t locale, const std::vector<std::string>* a, const std::vector<std::string>* b);

}  // namespace engine
