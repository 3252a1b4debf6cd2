// The window shown while a control pans with the middle button: the
// panning bitmap of the visible bars ("CX_FULLSCROLLBITMAP" for both,
// "CX_HORSCROLLBITMAP" horizontal only, "CX_VERSCROLLBITMAP" vertical only;
// our own drawings, 28 x 28, arrows on the window colour) in a topmost
// popup centred on the anchor, framed one pixel wide with the window-frame
// colour and shaped by the ellipse inscribed in the window.
#pragma once

#include <memory>
#include <string>

#include "platform/gui/canvas.h"
#include "platform/gui/popup_window.h"

namespace ui::core {

inline constexpr int kPanningBitmapSize = 28;

// The bitmap of a resource name above; nullptr for any other name.
std::unique_ptr<platform::gui::TBitmap> LoadPanningBitmap(const std::string& name);
const char* PanningBitmapName(bool h_visible, bool v_visible);

class TcxPanningWindow {
 public:
  TcxPanningWindow(platform::gui::TPoint anchor, bool h_visible, bool v_visible);
  const platform::gui::PopupWindow& Window() const { return window_; }

 private:
  platform::gui::PopupWindow window_;
};

}  // namespace ui::core
