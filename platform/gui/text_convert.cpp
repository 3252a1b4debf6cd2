#include "platform/gui/text_convert.h"

#include <array>

namespace platform::gui {
namespace {

// 0x80-0x9F of Windows-1252; the undefined bytes keep their own value.
constexpr char16_t kHighControls[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80-87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88-8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90-97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98-9F
};

constexpr std::array<char16_t, 256> MakeDecodeTable() {
  std::array<char16_t, 256> table{};
  for (int i = 0; i < 256; ++i) table[i] = static_cast<char16_t>(i);
  for (int i = 0; i < 32; ++i) table[0x80 + i] = kHighControls[i];
  return table;
}

constexpr std::array<char16_t, 256> kDecode = MakeDecodeTable();

constexpr char kUnmappable = '?';

// Code points 0x00-0xFF encode as themselves except 0x80-0x9F, of which only
// the five undefined bytes are their own image; the rest of 0x80-0x9F have
// no byte. Above 0xFF only the 27 characters of kHighControls have one.
char EncodeOne(char16_t unit) {
  if (unit < 0x80 || (unit >= 0xA0 && unit <= 0xFF)) return static_cast<char>(unit);
  for (int i = 0; i < 32; ++i) {
    if (kHighControls[i] == unit) return static_cast<char>(0x80 + i);
  }
  return kUnmappable;
}

}  // namespace

char16_t Win1252ToUnicode(unsigned char byte) { return kDecode[byte]; }

QString ToQString(std::string_view text) {
  QString out(static_cast<qsizetype>(text.size()), Qt::Uninitialized);
  QChar* dest = out.data();
  for (size_t i = 0; i < text.size(); ++i) dest[i] = QChar(kDecode[static_cast<unsigned char>(text[i])]);
  return out;
}

std::string FromQString(const QString& text) {
  std::string out;
  out.reserve(static_cast<size_t>(text.size()));
  const qsizetype size = text.size();
  for (qsizetype i = 0; i < size; ++i) {
    const char16_t unit = text[i].unicode();
    if (QChar::isHighSurrogate(unit) && i + 1 < size && QChar::isLowSurrogate(text[i + 1].unicode())) {
      ++i;  // one character outside the code page, one '?'
      out.push_back(kUnmappable);
      continue;
    }
    out.push_back(EncodeOne(unit));
  }
  return out;
}

}  // namespace platform::gui
