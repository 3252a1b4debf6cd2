// The clipboard, on the system clipboard of Qt (QClipboard): text in the
// system's 8-bit code page (CF_TEXT; converted from and to Unicode once,
// here) and bitmaps (CF_BITMAP; a bitmap copied to the clipboard is read
// back as a 32-bit bitmap). What one process sets, the others see, as the
// platform's clipboard does.
//
// Open and Close bracket several changes: while the clipboard is open the
// first change empties it and the data are published together at the
// last Close; outside a bracket each call stands alone. GUI thread only;
// needs the application object (without one the clipboard is empty and
// changes are dropped).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/gui/canvas.h"

namespace platform::gui {

enum : uint32_t { CF_TEXT = 1, CF_BITMAP = 2, CF_UNICODETEXT = 13 };

class TClipboard {
 public:
  void Open();
  void Close();
  void Clear();
  bool HasFormat(uint32_t format) const;

  // Windows-1252 text; characters outside the code page read as "?". The
  // text ends at its first NUL, read or written.
  std::string AsText() const;
  void SetAsText(const std::string& text);
  // The clipboard's image as a 32-bit bitmap; false when it holds none.
  bool GetBitmap(TBitmap* bitmap) const;
  void SetBitmap(TBitmap* bitmap);

 private:
  void Publish();
  int open_count_ = 0;
  bool emptied_ = false;
  bool has_text_ = false;
  std::string text_;
  bool has_image_ = false;
  QImage image_;
};

// The process's clipboard object.
TClipboard* Clipboard();

}  // namespace platform::gui
