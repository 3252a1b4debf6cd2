// Pattern matching of texts: LikeCompare for names (the server's user,
// database and procedure name patterns, the engine's file registry) and
// LocaleLikeMatch for the LIKE operator of expressions and SQL.
//
// Both matchers walk value and pattern once, keeping only the position of the
// last any-run wildcard to fall back to, so they take at most
// O(value length x pattern length) steps whatever the pattern holds. A run of
// any-run wildcards at the end of a pattern matches the empty rest of a value
// ("abc" matches "abc%%").
#pragma once

#include <cstdint>
#include <string_view>

namespace engine {

// Whether `value` matches `pattern`.
//   sql_mode: "%" matches any run of characters (none too) and "_" exactly
//     one character. Otherwise "*" matches any run and "_" is an ordinary
//     character; no character matches exactly one.
//   escape: a one-character text; that character makes the pattern character
//     after it literal. An empty or longer text escapes nothing. An escape
//     character at the very end of the pattern is literal itself.
//   case_sensitive: characters are equal bytes; otherwise they compare as
//     names do (CompareShortText of collation.h: case ignored, accents
//     significant).
// Texts are taken whole, whatever their length.
bool LikeCompare(std::string_view value, std::string_view pattern, bool sql_mode, std::string_view escape,
                 bool case_sensitive);

// How the LIKE operator sees the characters of a text under one locale:
// `same` tells whether the characters at `a` and `b` compare equal (a
// double-byte character compared whole); `next` steps over one character and
// never past the terminating zero. `context` is handed to both.
struct TLikeCharRules {
  bool (*same)(const void* context, const char* a, const char* b);
  const char* (*next)(const void* context, const char* p);
  const void* context = nullptr;
};

// The LIKE operator on zero-terminated texts: "%" matches any run of
// characters (none too), "_" exactly one character, and `escape` (0 for none)
// makes the pattern character after it literal; an escape at the very end of
// the pattern matches nothing. A pattern of exactly "%" matches every value,
// even when "%" is the escape character.
//
// Locale 0 compares bytes and steps one byte at a time. Any other locale
// compares characters with LocaleMBCharCompare (collation.h: case
// significant, accents not) and steps with NextLocaleChar, so a double-byte
// character counts as one.
bool LocaleLikeMatch(uint32_t locale, const char* value, const char* pattern, char escape);

// The same match with the character rules given.
bool LocaleLikeMatch(const TLikeCharRules& rules, const char* value, const char* pattern, char escape);

}  // namespace engine
