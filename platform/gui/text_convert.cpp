/*
 * Works one byte to one UTF-16 unit on the way in, and unit by unit on the way out, where a
 * surrogate pair shrinks to a single byte.
 */
#include "platform/gui/text_convert.h"

#include "platform/cp1252.h"

namespace platform::gui {
namespace {

constexpr char kUnmappable = '?';

}  // namespace

QString ToQString(std::string_view text) {
  QString out(static_cast<qsizetype>(text.size()), Qt::Uninitialized);
  QChar* dest = out.data();
  // The cast keeps bytes from 0x80 up positive where char is signed: 0x80 must be looked up as
  // 128, not -128.
  for (size_t i = 0; i < text.size(); ++i) dest[i] = QChar(Cp1252ToUnicode(static_cast<uint8_t>(text[i])));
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
    uint8_t byte = 0;
    out.push_back(UnicodeToCp1252(unit, byte) ? static_cast<char>(byte) : kUnmappable);
  }
  return out;
}

}  // namespace platform::gui
