// The binding of the platform's visual-style library ("UxTheme.dll") and
// the theme manager: one cached theme handle per themed object type, and
// notification of theme changes.
//
// Binding: the library is loaded once (a nesting counter guards the unit)
// and its 52 entries looked up by name in table order; an entry the library
// lacks stays unbound. This platform has no such library
// (platform/gui/theme_library.h), so IsUxThemeLoaded is false and every
// availability test answers false, zero or 1, and the library draws the
// classic way. The wrappers pass their arguments to the entry and return
// its result; without the library or the entry they answer failure
// (E_FAIL, a zero handle or false) and leave their outputs untouched.
//
// Theme manager: a cache of 25 entries (handle and class name, one per
// TdxThemedObjectType) and the themes-active flag; the receiver's hidden
// window answers WM_THEMECHANGED by closing every cached theme, reading
// the flag again and calling the notificators in the order they were made.
// GUI thread only; nothing here is locked.
#pragma once

#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/gui/message_window.h"
#include "platform/gui/theme_library.h"
#include "ui/core/graphics.h"

namespace ui::core {

using platform::classlib::HRESULT;
using platform::gui::HPAINTBUFFER;
using platform::gui::HTHEME;
using platform::gui::HWND;

// ---- binding ----

inline constexpr int kThemeEntryCount = 52;
// The entry names in binding order.
const std::array<const char*, kThemeEntryCount>& ThemeEntryNames();
bool IsUxThemeLoaded();
// Whether entry `index` (of ThemeEntryNames) was found.
bool IsThemeEntryBound(int index);

HTHEME OpenThemeData(HWND window, std::u16string_view class_name);
HRESULT CloseThemeData(HTHEME theme);
HRESULT DrawThemeBackground(HTHEME theme, DeviceContext* dc, int part, int state, const TRect& r,
                            const TRect* clip = nullptr);
HRESULT DrawThemeText(HTHEME theme, DeviceContext* dc, int part, int state, std::u16string_view text, int count,
                      uint32_t flags, uint32_t flags2, const TRect& r);
// The 8-bit text converted to UTF-16 first (Windows-1252).
HRESULT DrawThemeText(HTHEME theme, DeviceContext* dc, int part, int state, const std::string& text, int count,
                      uint32_t flags, uint32_t flags2, const TRect& r);
HRESULT GetThemeBackgroundContentRect(HTHEME theme, DeviceContext* dc, int part, int state, const TRect& bounds,
                                      TRect& content);
HRESULT GetThemePartSize(HTHEME theme, DeviceContext* dc, int part, int state, const TRect* r, int size_kind,
                         TSize& size);
HRESULT GetThemePartSize(HTHEME theme, DeviceContext* dc, int part, int state, int size_kind, TSize& size);
HRESULT GetThemeBackgroundRegion(HTHEME theme, DeviceContext* dc, int part, int state, const TRect& r,
                                 platform::gui::Region& region);
HRESULT DrawThemeEdge(HTHEME theme, DeviceContext* dc, int part, int state, const TRect& dest, uint32_t edge,
                      uint32_t flags, TRect* content);
bool IsThemeBackgroundPartiallyTransparent(HTHEME theme, int part, int state);
// Keeps the font selected into the context across the call.
HRESULT DrawThemeParentBackground(QWidget* window, DeviceContext* dc, const TRect* r);
HRESULT GetThemeColor(HTHEME theme, int part, int state, int property, COLORREF& color);
// False when the entry is not bound.
bool IsThemeActive();
HRESULT GetCurrentThemeName(std::u16string* file_name, std::u16string* color_name, std::u16string* size_name);
HPAINTBUFFER BeginBufferedPaint(DeviceContext* target, const TRect& r, int format, DeviceContext** buffer);
HRESULT EndBufferedPaint(HPAINTBUFFER paint, bool update_target);
HRESULT BufferedPaintSetAlpha(HPAINTBUFFER paint, const TRect* r, uint8_t alpha);

void StartThemeBindingUnit();
void StopThemeBindingUnit();

// ---- theme manager ----

enum TdxThemedObjectType : int {
  totButton,
  totClock,
  totComboBox,
  totEdit,
  totExplorerBar,
  totHeader,
  totListBox,
  totListView,
  totMenu,
  totPage,
  totProgress,
  totRebar,
  totScrollBar,
  totSpin,
  totStartPanel,
  totStatus,
  totTab,
  totTaskBand,
  totTaskBar,
  totToolBar,
  totToolTip,
  totTrackBar,
  totTrayNotify,
  totTreeView,
  totWindow,
};
inline constexpr int kThemedObjectTypeCount = 25;
// A set of types: bit n for type n.
using TdxThemedObjectTypes = uint32_t;
inline constexpr TdxThemedObjectTypes ThemedTypes(TdxThemedObjectType type) { return 1u << type; }

// The default theme class name of a type ("Button" .. "Window").
const std::u16string& ThemeClassName(TdxThemedObjectType type);
// The themes-active flag.
bool AreThemesActive();

// True when the themes-active flag is set, the library is loaded and a
// theme opens for every type of the set (the first that fails answers).
bool VisualStylesAvailable(TdxThemedObjectTypes types = 0);
// The cached handle of `type`, opened when needed: with a class name that
// differs from the cached one the old handle is closed and the new class
// opened; without a name the cached name, else the default, is used. Zero
// without visual styles or when opening fails (the entry's name is then
// cleared).
HTHEME OpenThemeForType(TdxThemedObjectType type, const char16_t* class_name = nullptr);
bool IsThemeTypeAvailable(TdxThemedObjectType type);
// 1 without visual styles; 0 when the type has no open handle; otherwise
// CloseThemeData's result, after which the entry is empty.
HRESULT CloseThemeForType(TdxThemedObjectType type);
// Closes every cached handle; the names stay.
void CloseAllThemes();

// Listens for theme changes: made after the library is found, it stands in
// the manager's list (in order of making) until destroyed. The owner sets
// OnThemeChanged.
class TdxThemeChangedNotificator {
 public:
  TdxThemeChangedNotificator();
  ~TdxThemeChangedNotificator();
  TdxThemeChangedNotificator(const TdxThemeChangedNotificator&) = delete;
  TdxThemeChangedNotificator& operator=(const TdxThemeChangedNotificator&) = delete;
  std::function<void()> OnThemeChanged;
};

// The hidden window that receives WM_THEMECHANGED (made by the manager's
// start-up when the library is loaded).
class TdxThemeChangedEventReceiver {
 public:
  TdxThemeChangedEventReceiver();
  // Clears the themes-active flag and frees the window.
  ~TdxThemeChangedEventReceiver();
  TdxThemeChangedEventReceiver(const TdxThemeChangedEventReceiver&) = delete;
  TdxThemeChangedEventReceiver& operator=(const TdxThemeChangedEventReceiver&) = delete;
  HWND Window() const { return window_; }

 private:
  void WndProc(platform::gui::TMessage& message);
  HWND window_;
};
// The receiver's window, 0 when there is none.
HWND ThemeChangedReceiverWindow();

void StartThemeManagerUnit();
void StopThemeManagerUnit();

// Both theme units, binding first.
void StartThemeUnits();
void StopThemeUnits();

}  // namespace ui::core
