// The platform's visual-style (theme) library as an interface: one method
// per entry the UI library uses, with the entry's arguments and result.
//
// There is no native theme engine on Linux: LoadThemeLibrary answers null
// (the library is "not loaded"), and the UI library draws every control the
// classic way. Tests install a fake with InstallThemeLibrary to exercise the
// binding and the theme cache; HasEntry tells which of the entries the
// installed library has, as a look-up by name would.
//
// Results follow the platform: HRESULT 0 (S_OK) is success, a theme handle
// 0 is none. GUI thread only.
#pragma once

#include <QWidget>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/classlib/interfaces.h"
#include "platform/gui/device_context.h"
#include "platform/gui/message_window.h"
#include "platform/gui/region.h"

namespace platform::gui {

using HTHEME = uintptr_t;
using HPAINTBUFFER = uintptr_t;
using platform::classlib::HRESULT;
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);

class ThemeLibrary {
 public:
  virtual ~ThemeLibrary() = default;
  virtual bool HasEntry(std::string_view name) const = 0;

  virtual HTHEME OpenThemeData(HWND window, std::u16string_view class_list) = 0;
  virtual HRESULT CloseThemeData(HTHEME theme) = 0;
  virtual HRESULT DrawThemeBackground(HTHEME theme, DeviceContext* dc, int part, int state, const TRect& r,
                                        const TRect* clip) = 0;
  virtual HRESULT DrawThemeText(HTHEME theme, DeviceContext* dc, int part, int state, std::u16string_view text,
                                  int count, uint32_t flags, uint32_t flags2, const TRect& r) = 0;
  virtual HRESULT GetThemeBackgroundContentRect(HTHEME theme, DeviceContext* dc, int part, int state,
                                                  const TRect& bounds, TRect* content) = 0;
  virtual HRESULT GetThemePartSize(HTHEME theme, DeviceContext* dc, int part, int state, const TRect* r,
                                     int size_kind, TSize* size) = 0;
  virtual HRESULT GetThemeBackgroundRegion(HTHEME theme, DeviceContext* dc, int part, int state, const TRect& r,
                                             Region* region) = 0;
  virtual HRESULT DrawThemeEdge(HTHEME theme, DeviceContext* dc, int part, int state, const TRect& dest,
                                  uint32_t edge, uint32_t flags, TRect* content) = 0;
  virtual bool IsThemeBackgroundPartiallyTransparent(HTHEME theme, int part, int state) = 0;
  virtual HRESULT DrawThemeParentBackground(QWidget* window, DeviceContext* dc, const TRect* r) = 0;
  virtual HRESULT GetThemeColor(HTHEME theme, int part, int state, int property, COLORREF* color) = 0;
  virtual bool IsThemeActive() = 0;
  virtual HRESULT GetCurrentThemeName(std::u16string* file, std::u16string* color, std::u16string* size) = 0;
  virtual HPAINTBUFFER BeginBufferedPaint(DeviceContext* target, const TRect& r, int format,
                                          DeviceContext** buffer) = 0;
  virtual HRESULT EndBufferedPaint(HPAINTBUFFER paint, bool update_target) = 0;
  virtual HRESULT BufferedPaintSetAlpha(HPAINTBUFFER paint, const TRect* r, uint8_t alpha) = 0;
};

// "UxTheme.dll": the installed library, null when there is none (always, on
// this platform, unless a test installed one).
ThemeLibrary* LoadThemeLibrary();
// Installs a library (not owned; nullptr removes it). Tests only.
void InstallThemeLibrary(ThemeLibrary* library);

}  // namespace platform::gui
