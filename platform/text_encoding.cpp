/*
 * Converts text between UTF-8, Windows-1252 and UTF-16 in either byte order, and tells the form of
 * a byte string from its leading mark or its bytes. Conversions go one code point at a time: a
 * reader takes it from the source and an appender writes it to the output. DecodeText drops the
 * mark and turns UTF-16 into UTF-8, but hands unmarked bytes back as they are, so its result may
 * still be Windows-1252. EncodeText therefore brings each line to UTF-8 before it writes the form
 * asked for. No state is kept between calls.
 */
#include "platform/text_encoding.h"

#include <cstdint>

#include "platform/cp1252.h"

namespace platform {

namespace {

// Does not check `cp`: callers must keep out surrogates and values above 0x10FFFF. U+20AC takes
// the three-byte branch and gives E2 82 AC.
void AppendUtf8(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// The code point at bytes[*i] of valid UTF-8, advancing *i; false on an
// invalid sequence (then *i is unchanged).
bool NextUtf8(std::string_view bytes, size_t* i, char32_t* cp) {
  // `char` may be signed, so each byte becomes a uint8_t before it is compared or masked. The
  // caller ensures that *i is inside `bytes`.
  const auto b = [&](size_t k) { return static_cast<uint8_t>(bytes[k]); };
  const size_t at = *i;
  const uint8_t lead = b(at);
  size_t length;
  char32_t value;
  char32_t minimum;
  if (lead < 0x80) {
    *cp = lead;
    *i = at + 1;
    return true;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    return false;
  }
  // A sequence cut off by the end of the text is invalid; testing this first keeps the loop below
  // within bounds.
  if (at + length > bytes.size()) return false;
  for (size_t k = 1; k < length; ++k) {
    if ((b(at + k) & 0xC0) != 0x80) return false;
    value = (value << 6) | (b(at + k) & 0x3F);
  }
  // `minimum` rejects overlong forms: C0 80 decodes to 0, below 0x80. F4 90 80 80 gives 0x110000,
  // past the last code point.
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
  *cp = value;
  *i = at + length;
  return true;
}

void AppendUtf16(char32_t cp, bool big_endian, std::string& out) {
  auto unit = [&](char16_t u) {
    const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
    out.push_back(big_endian ? hi : lo);
    out.push_back(big_endian ? lo : hi);
  };
  if (cp >= 0x10000) {
    // The 20 bits left after the subtraction are split in two halves: U+1F600 leaves 0xF600, which
    // gives D83D and DE00.
    cp -= 0x10000;
    unit(static_cast<char16_t>(0xD800 + (cp >> 10)));
    unit(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  } else {
    unit(static_cast<char16_t>(cp));
  }
}

std::string Utf16ToUtf8(std::string_view bytes, bool big_endian) {
  std::string out;
  const auto unit = [&](size_t k) -> char16_t {
    const auto a = static_cast<uint8_t>(bytes[k]), b = static_cast<uint8_t>(bytes[k + 1]);
    return static_cast<char16_t>(big_endian ? (a << 8 | b) : (b << 8 | a));
  };
  // An odd last byte makes no unit and is dropped.
  for (size_t k = 0; k + 1 < bytes.size(); k += 2) {
    char32_t cp = unit(k);
    if (cp >= 0xD800 && cp <= 0xDBFF && k + 3 < bytes.size()) {
      const char16_t low = unit(k + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        k += 2;
      } else {
        // k stays on the high surrogate, so the unit after it is still read by itself: D83D 0041
        // becomes "?A".
        cp = '?';
      }
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = '?';
    }
    AppendUtf8(cp, out);
  }
  return out;
}

// Whether every character of UTF-8 `utf8` has a Windows-1252 byte.
bool FitsCp1252(std::string_view utf8) {
  char32_t cp;
  uint8_t byte;
  for (size_t i = 0; i < utf8.size();) {
    if (!NextUtf8(utf8, &i, &cp)) {
      ++i;  // written as '?' either way
      continue;
    }
    if (!UnicodeToCp1252(cp, byte)) return false;
  }
  return true;
}

}  // namespace

bool IsValidUtf8(std::string_view bytes) {
  char32_t cp;
  for (size_t i = 0; i < bytes.size();) {
    if (!NextUtf8(bytes, &i, &cp)) return false;
  }
  return true;
}

bool HasNonAscii(std::string_view bytes) {
  for (char c : bytes) {
    if (static_cast<uint8_t>(c) >= 0x80) return true;
  }
  return false;
}

std::string Cp1252ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) AppendUtf8(Cp1252ToUnicode(static_cast<uint8_t>(c)), out);
  return out;
}

std::string AsUtf8(std::string_view bytes) {
  // The choice covers the whole argument: one invalid sequence makes all of it Windows-1252. A
  // lone E9 becomes C3 A9, while C3 A9 is already valid and stays.
  if (!HasNonAscii(bytes) || IsValidUtf8(bytes)) return std::string(bytes);
  return Cp1252ToUtf8(bytes);
}

std::string Utf8ToCp1252(std::string_view utf8) {
  std::string out;
  char32_t cp;
  for (size_t i = 0; i < utf8.size();) {
    if (!NextUtf8(utf8, &i, &cp)) {
      out.push_back('?');
      // Only one byte is skipped, so a cut-off E2 82 at the end gives two '?'.
      ++i;
      continue;
    }
    uint8_t byte;
    out.push_back(UnicodeToCp1252(cp, byte) ? static_cast<char>(byte) : '?');
  }
  return out;
}

TextForm DetectTextForm(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) return TextForm::kUtf8Bom;
  if (bytes.starts_with("\xFF\xFE")) return TextForm::kUtf16Le;
  if (bytes.starts_with("\xFE\xFF")) return TextForm::kUtf16Be;
  // Pure ASCII and empty text count as kCp1252; kUtf8 needs at least one valid multi-byte
  // sequence.
  return HasNonAscii(bytes) && IsValidUtf8(bytes) ? TextForm::kUtf8 : TextForm::kCp1252;
}

std::string DecodeText(std::string_view bytes, TextForm* form) {
  const TextForm found = DetectTextForm(bytes);
  if (form != nullptr) *form = found;
  switch (found) {
    case TextForm::kUtf8Bom:
      return std::string(bytes.substr(3));
    case TextForm::kUtf16Le:
      return Utf16ToUtf8(bytes.substr(2), false);
    case TextForm::kUtf16Be:
      return Utf16ToUtf8(bytes.substr(2), true);
    case TextForm::kUtf8:
    case TextForm::kCp1252:
      break;
  }
  return std::string(bytes);
}

std::string EncodeText(std::string_view text, TextForm form) {
  // Line by line: a text may hold lines read in one form and lines added
  // in the other.
  std::string utf8;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    // The newline stays with its line, so "a\nb" splits into "a\n" and "b" and joins again
    // unchanged.
    end = end == std::string_view::npos ? text.size() : end + 1;
    utf8 += AsUtf8(text.substr(start, end - start));
    start = end;
  }
  switch (form) {
    case TextForm::kCp1252:
      // A root or value added in a letter the code page lacks (a Cyrillic
      // server name in a list that held only ASCII) would become '?' and
      // name nothing; the whole text goes to UTF-8 instead, which the
      // reader tells apart by its bytes, so no line changes its meaning.
      if (!FitsCp1252(utf8)) return utf8;
      return Utf8ToCp1252(utf8);
    case TextForm::kUtf8:
      return utf8;
    case TextForm::kUtf8Bom:
      return "\xEF\xBB\xBF" + utf8;
    case TextForm::kUtf16Le:
    case TextForm::kUtf16Be: {
      const bool big = form == TextForm::kUtf16Be;
      std::string out = big ? std::string("\xFE\xFF") : std::string("\xFF\xFE");
      char32_t cp;
      for (size_t i = 0; i < utf8.size();) {
        if (!NextUtf8(utf8, &i, &cp)) {
          cp = '?';
          ++i;
        }
        AppendUtf16(cp, big, out);
      }
      return out;
    }
  }
  return utf8;
}

// Expects no mark: a leading FF FE is converted like any other unit and comes out as EF BB BF.
std::string Utf16LeToUtf8(std::string_view bytes) { return Utf16ToUtf8(bytes, false); }

}  // namespace platform
