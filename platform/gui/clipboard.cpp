/*
 * Stages changes in one shared object and hands them to Qt as a single QMimeData. Each setter
 * brackets itself with Open and Close, so a lone call publishes at once, while calls inside an
 * outer bracket gather until the count returns to zero. The readers ask the system clipboard
 * directly, so inside a bracket they do not see staged data.
 */
#include "platform/gui/clipboard.h"

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <algorithm>
#include <cstring>

#include "platform/gui/text_convert.h"

namespace platform::gui {

namespace {
QClipboard* System() { return qApp != nullptr ? QGuiApplication::clipboard() : nullptr; }
}  // namespace

TClipboard* Clipboard() {
  static TClipboard clipboard;
  return &clipboard;
}

void TClipboard::Open() {
  // Only the outermost Open resets the staged data; a nested one, such as a setter's own, must
  // keep what earlier calls gathered.
  if (open_count_++ == 0) {
    emptied_ = false;
    has_text_ = has_image_ = false;
    text_.clear();
    image_ = QImage();
  }
}

void TClipboard::Close() {
  if (open_count_ == 0) return;
  // With no change made, emptied_ is still false and the system clipboard is left alone.
  if (--open_count_ == 0 && emptied_) Publish();
}

void TClipboard::Publish() {
  QClipboard* c = System();
  if (c == nullptr) return;
  // Replaces the whole contents: a format not staged is gone, and after a lone Clear nothing
  // remains.
  auto* data = new QMimeData;
  if (has_text_) data->setText(ToQString(text_));
  if (has_image_) data->setImageData(image_);
  c->setMimeData(data);  // the clipboard owns it
}

void TClipboard::Clear() {
  Open();
  // Inside a bracket this also drops what the bracket set so far.
  emptied_ = true;
  has_text_ = has_image_ = false;
  text_.clear();
  image_ = QImage();
  Close();
}

bool TClipboard::HasFormat(uint32_t format) const {
  const QClipboard* c = System();
  const QMimeData* d = c != nullptr ? c->mimeData() : nullptr;
  if (d == nullptr) return false;
  switch (format) {
    case CF_TEXT:
    case CF_UNICODETEXT:
      return d->hasText();
    case CF_BITMAP:
      return d->hasImage();
    default:
      return false;
  }
}

std::string TClipboard::AsText() const {
  const QClipboard* c = System();
  if (c == nullptr) return std::string();
  std::string text = FromQString(c->text());
  // The 8-bit text format ends at its first NUL.
  if (const size_t nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
  return text;
}

void TClipboard::SetAsText(const std::string& text) {
  Open();
  emptied_ = true;
  has_text_ = true;
  text_ = text.substr(0, text.find('\0'));
  Close();
}

bool TClipboard::GetBitmap(TBitmap* bitmap) const {
  const QClipboard* c = System();
  if (bitmap == nullptr || c == nullptr || !HasFormat(CF_BITMAP)) return false;
  const QImage image = c->image();
  if (image.isNull()) return false;
  // Format and size come first so the conversion below can match the bitmap's storage and rows
  // copy byte for byte.
  bitmap->SetPixelFormat(TPixelFormat::pf32bit);
  bitmap->SetSize(image.width(), image.height());
  QImage& dst = bitmap->Image();
  const QImage src = image.convertToFormat(dst.format());
  const size_t row = std::min<size_t>(static_cast<size_t>(src.bytesPerLine()), static_cast<size_t>(dst.bytesPerLine()));
  for (int y = 0; y < src.height() && y < dst.height(); ++y) std::memcpy(dst.scanLine(y), src.constScanLine(y), row);
  return true;
}

void TClipboard::SetBitmap(TBitmap* bitmap) {
  if (bitmap == nullptr) return;
  Open();
  emptied_ = true;
  has_image_ = true;
  // A deep copy, so drawing on the bitmap before the last Close does not alter what is published.
  image_ = bitmap->Image().copy();
  Close();
}

}  // namespace platform::gui
