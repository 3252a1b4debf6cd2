#include "engine/foundation/text/like_match.h"

#include <array>

#include "engine/foundation/text/collation.h"

namespace engine {

// Both matchers are the classic single-fallback wildcard walk. Each pattern
// position starts one token: an escaped character, an any-run wildcard, a
// one-character wildcard or a literal. Every token other than the any-run
// wildcard consumes exactly one character of the value, so when a later
// wildcard exists, trying more characters for an earlier one can never help:
// only the last wildcard seen needs a fall-back point. The fall-back value
// position only moves forward, which bounds the walk.

bool LikeCompare(std::string_view value, std::string_view pattern, bool sql_mode, std::string_view escape,
                 bool case_sensitive) {
  const char any_run = sql_mode ? '%' : '*';
  const bool has_escape = escape.size() == 1;
  const char escape_char = has_escape ? escape[0] : '\0';
  // Characters compare as names do (CompareShortText), one at a time.
  const std::array<uint8_t, 256>& classes = ShortTextCharClasses();
  auto same = [case_sensitive, &classes](char a, char b) {
    return case_sensitive ? a == b : classes[static_cast<uint8_t>(a)] == classes[static_cast<uint8_t>(b)];
  };

  constexpr size_t kNone = std::string_view::npos;
  size_t v = 0;
  size_t p = 0;
  size_t resume_p = kNone;  // pattern position just behind the last any-run wildcard
  size_t resume_v = 0;      // value position that wildcard's run ends at so far
  const size_t nv = value.size();
  const size_t np = pattern.size();
  for (;;) {
    if (p < np) {
      const char pc = pattern[p];
      if (has_escape && pc == escape_char && p + 1 < np) {
        if (v < nv && same(value[v], pattern[p + 1])) {
          ++v;
          p += 2;
          continue;
        }
      } else if (pc == any_run) {
        resume_p = ++p;
        resume_v = v;
        continue;
      } else if (sql_mode && pc == '_') {
        if (v < nv) {
          ++v;
          ++p;
          continue;
        }
      } else if (v < nv && same(value[v], pc)) {
        ++v;
        ++p;
        continue;
      }
    } else if (v == nv) {
      return true;
    }
    // Mismatch: let the last wildcard take one more character.
    if (resume_p == kNone || resume_v >= nv) return false;
    v = ++resume_v;
    p = resume_p;
  }
}

namespace {

// Locale 0: bytes.
struct ByteRules {
  static bool Same(const char* a, const char* b) { return *a == *b; }
  static const char* Next(const char* p) { return *p != '\0' ? p + 1 : p; }
};

// Any other locale: its character comparison and stepping.
struct LocaleRules {
  uint32_t locale;
  bool Same(const char* a, const char* b) const { return LocaleMBCharCompare(locale, a, b) == 0; }
  const char* Next(const char* p) const {
    NextLocaleChar(locale, p);
    return p;
  }
};

struct GivenRules {
  const TLikeCharRules& rules;
  bool Same(const char* a, const char* b) const { return rules.same(rules.context, a, b); }
  const char* Next(const char* p) const { return rules.next(rules.context, p); }
};

template <class Rules>
bool MatchLike(const Rules& rules, const char* v, const char* p, char escape) {
  const char* resume_p = nullptr;  // the last "%" seen
  const char* resume_v = nullptr;  // value position its run ends at so far
  for (;;) {
    if (*p != '\0') {
      if (p[0] == '%' && p[1] == '\0') return true;
      if (escape != '\0' && *p == escape) {
        const char* literal = rules.Next(p);
        if (*literal != '\0' && *v != '\0' && rules.Same(v, literal)) {
          v = rules.Next(v);
          p = rules.Next(literal);
          continue;
        }
      } else if (*p == '%') {
        resume_p = p;
        resume_v = v;
        p = rules.Next(p);
        continue;
      } else if (*p == '_') {
        if (*v != '\0') {
          v = rules.Next(v);
          p = rules.Next(p);
          continue;
        }
      } else if (*v != '\0' && rules.Same(v, p)) {
        v = rules.Next(v);
        p = rules.Next(p);
        continue;
      }
    } else if (*v == '\0') {
      return true;
    }
    // Mismatch: let the last "%" take one more character.
    if (resume_p == nullptr || *resume_v == '\0') return false;
    resume_v = rules.Next(resume_v);
    v = resume_v;
    p = rules.Next(resume_p);
  }
}

}  // namespace

bool LocaleLikeMatch(uint32_t locale, const char* value, const char* pattern, char escape) {
  if (locale == 0) return MatchLike(ByteRules{}, value, pattern, escape);
  return MatchLike(LocaleRules{locale}, value, pattern, escape);
}

bool LocaleLikeMatch(const TLikeCharRules& rules, const char* value, const char* pattern, char escape) {
  return MatchLike(GivenRules{rules}, value, pattern, escape);
}

}  // namespace engine
