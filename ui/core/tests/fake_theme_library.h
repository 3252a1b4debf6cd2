// A configurable fake of the platform's visual-style library for painter
// and colour-scheme tests: which classes open, the current theme's name,
// and theme parts drawn as solid fills of a colour made from part and
// state, so a grid shows which part was drawn where.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "platform/gui/theme_library.h"
#include "ui/core/theme.h"

namespace ui::core::testing {

class FakeThemeLibrary : public platform::gui::ThemeLibrary {
 public:
  bool active = true;
  std::set<std::u16string> refused;  // classes that fail to open
  std::u16string file_name = u"C:\\WINDOWS\\Resources\\Themes\\Luna\\Luna.msstyles";
  std::u16string color_name = u"NormalColor";
  bool name_fails = false;
  COLORREF theme_color = 0x123456;
  bool color_fails = false;
  std::vector<std::string> calls;  // "bg <class> <part> <state>", "text <class> <part> <state>"
  std::vector<DeviceContext*> call_dcs;  // the context of each call
  int content_margin = 0;                // content rectangles lie this far inside
  bool partially_transparent = false;    // every part's background

  // The colour a drawn part shows: RGB(part, state, 77).
  static COLORREF PartColor(int part, int state) {
    return platform::gui::RGB(static_cast<uint8_t>(part), static_cast<uint8_t>(state), 77);
  }

  bool HasEntry(std::string_view) const override { return true; }
  HTHEME OpenThemeData(HWND, std::u16string_view name) override {
    if (refused.count(std::u16string(name))) return 0;
    names_.emplace_back(name);
    return names_.size();
  }
  HRESULT CloseThemeData(HTHEME) override { return 0; }
  HRESULT DrawThemeBackground(HTHEME theme, DeviceContext* dc, int part, int state, const TRect& r,
                              const TRect*) override {
    calls.push_back("bg " + Name(theme) + " " + std::to_string(part) + " " + std::to_string(state));
    call_dcs.push_back(dc);
    dc->FillRect(r, platform::gui::CreateSolidBrush(PartColor(part, state)));
    return 0;
  }
  HRESULT DrawThemeText(HTHEME theme, DeviceContext* dc, int part, int state, std::u16string_view, int, uint32_t,
                        uint32_t, const TRect&) override {
    calls.push_back("text " + Name(theme) + " " + std::to_string(part) + " " + std::to_string(state));
    call_dcs.push_back(dc);
    return 0;
  }
  HRESULT GetThemeBackgroundContentRect(HTHEME, DeviceContext*, int, int, const TRect& b, TRect* c) override {
    *c = platform::gui::InflateRect(b, -content_margin, -content_margin);
    return 0;
  }
  HRESULT GetThemePartSize(HTHEME, DeviceContext*, int, int, const TRect*, int size_kind, TSize* size) override {
    if (size_kind == 0 ? min_size_fails : true_size_fails) return platform::gui::E_FAIL;
    *size = size_kind == 0 ? min_size : true_size;
    return 0;
  }
  HRESULT GetThemeBackgroundRegion(HTHEME, DeviceContext*, int, int, const TRect&, platform::gui::Region*) override {
    return 0;
  }
  HRESULT DrawThemeEdge(HTHEME, DeviceContext*, int, int, const TRect&, uint32_t, uint32_t, TRect*) override {
    return 0;
  }
  bool IsThemeBackgroundPartiallyTransparent(HTHEME, int, int) override { return partially_transparent; }
  HRESULT DrawThemeParentBackground(QWidget*, DeviceContext*, const TRect*) override { return 0; }
  HRESULT GetThemeColor(HTHEME, int, int, int, COLORREF* color) override {
    if (color_fails) return platform::gui::E_FAIL;
    *color = theme_color;
    return 0;
  }
  bool IsThemeActive() override { return active; }
  HRESULT GetCurrentThemeName(std::u16string* file, std::u16string* color, std::u16string*) override {
    if (name_fails) return platform::gui::E_FAIL;
    *file = file_name;
    *color = color_name;
    return 0;
  }
  HPAINTBUFFER BeginBufferedPaint(DeviceContext*, const TRect&, int, DeviceContext**) override { return 0; }
  HRESULT EndBufferedPaint(HPAINTBUFFER, bool) override { return 0; }
  HRESULT BufferedPaintSetAlpha(HPAINTBUFFER, const TRect*, uint8_t) override { return 0; }

  TSize min_size{17, 8};
  TSize true_size{17, 10};
  bool min_size_fails = false;
  bool true_size_fails = false;

 private:
  std::string Name(HTHEME theme) const {
    if (theme == 0 || theme > names_.size()) return "?";
    const std::u16string& n = names_[theme - 1];
    return std::string(n.begin(), n.end());
  }
  std::vector<std::u16string> names_;
};

// Installs the fake and restarts the theme units over it for its
// lifetime; the Office 11 colours are refreshed both ways.
class ThemeScope {
 public:
  explicit ThemeScope(FakeThemeLibrary* fake);
  ~ThemeScope();
  ThemeScope(const ThemeScope&) = delete;
  ThemeScope& operator=(const ThemeScope&) = delete;
};

}  // namespace ui::core::testing
