/*
 * Routes drawing calls to a visual-style library loaded at run time and keeps a cache of open
 * theme handles on top of it. Each wrapper finds its entry's index at compile time and falls back
 * to a failure value when the library or the entry is absent. The manager opens handles on demand;
 * a theme-change message to its hidden window drops them, refreshes the active flag and calls the
 * registered listeners. The binding must start before the manager and stop after it, because the
 * manager reads the theme state at start and closes its handles through the library at shut-down.
 */
#include "ui/core/theme.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/cp1252.h"
#include "platform/unit_counter.h"

namespace ui::core {

namespace gui = platform::gui;

// ---- binding ----

namespace {

// The position of a name is its index in `bound`, and the spelling must match the name given to
// QVD_THEME_ENTRY, which looks it up here. "CloseThemeData" is index 0 and "BufferedPaintSetAlpha"
// index 51, so a change in length has to go with kThemeEntryCount.
constexpr std::array<const char*, kThemeEntryCount> kEntryNames = {
    "CloseThemeData",
    "DrawThemeBackground",
    "DrawThemeEdge",
    "DrawThemeIcon",
    "DrawThemeParentBackground",
    "DrawThemeText",
    "DrawThemeTextEx",
    "EnableThemeDialogTexture",
    "GetCurrentThemeName",
    "GetThemeAppProperties",
    "GetThemeBackgroundContentRect",
    "GetThemeBackgroundRegion",
    "GetThemeBackgroundExtent",
    "GetThemeBool",
    "GetThemeColor",
    "GetThemeDocumentationProperty",
    "GetThemeEnumValue",
    "GetThemeFilename",
    "GetThemeFont",
    "GetThemeInt",
    "GetThemeIntList",
    "GetThemeMargins",
    "GetThemeMetric",
    "GetThemePartSize",
    "GetThemePosition",
    "GetThemePropertyOrigin",
    "GetThemeRect",
    "GetThemeString",
    "GetThemeSysBool",
    "GetThemeSysColor",
    "GetThemeSysColorBrush",
    "GetThemeSysFont",
    "GetThemeSysInt",
    "GetThemeSysSize",
    "GetThemeSysString",
    "GetThemeTextExtent",
    "GetThemeTextMetrics",
    "GetWindowTheme",
    "HitTestThemeBackground",
    "IsAppThemed",
    "IsThemeActive",
    "IsThemePartDefined",
    "IsThemeBackgroundPartiallyTransparent",
    "IsThemeDialogTextureEnabled",
    "OpenThemeData",
    "SetThemeAppProperties",
    "SetWindowTheme",
    "BufferedPaintInit",
    "BufferedPaintUnInit",
    "BeginBufferedPaint",
    "EndBufferedPaint",
    "BufferedPaintSetAlpha",
};

platform::UnitCounter binding_counter;
gui::ThemeLibrary* library = nullptr;  // the loaded library, null when none
// Parallel to kEntryNames: bound[i] tells whether the library has kEntryNames[i]. All flags are
// false while `library` is null.
std::array<bool, kThemeEntryCount> bound{};

// The index of entry `name` in the binding table.
constexpr int EntryIndex(std::string_view name) {
  for (size_t i = 0; i < kEntryNames.size(); ++i) {
    if (name == kEntryNames[i]) return static_cast<int>(i);
  }
  return -1;
}

// The library when it is loaded and has the entry, else null: a wrapper
// then answers its failure value (E_FAIL, a zero handle, false) and leaves
// its outputs alone, as a call through an unbound entry must never happen.
template <int Index>
gui::ThemeLibrary* Entry() {
  // EntryIndex gives -1 for a name that is not in the table, so a misspelt entry name stops the
  // build here instead of indexing outside `bound` at run time.
  static_assert(Index >= 0 && Index < kThemeEntryCount);
  return library != nullptr && bound[Index] ? library : nullptr;
}
// Turns the bare name into a string for the lookup: QVD_THEME_ENTRY(OpenThemeData) becomes
// Entry<44>(). The search through the names costs nothing when a wrapper is called.
#define QVD_THEME_ENTRY(name) Entry<EntryIndex(#name)>()

}  // namespace

const std::array<const char*, kThemeEntryCount>& ThemeEntryNames() { return kEntryNames; }

bool IsUxThemeLoaded() { return library != nullptr; }

// The range test comes first, so an index such as -1 or 52 answers false without reading the
// array.
bool IsThemeEntryBound(int index) { return index >= 0 && index < kThemeEntryCount && bound[static_cast<size_t>(index)]; }

void StartThemeBindingUnit() {
  if (!binding_counter.Start()) return;
  // The common controls need no initialisation here.
  library = gui::LoadThemeLibrary();
  bound.fill(false);
  if (library == nullptr) return;
  // The names are looked up once here; afterwards a wrapper tests a bool.
  for (size_t i = 0; i < kEntryNames.size(); ++i) bound[i] = library->HasEntry(kEntryNames[i]);
}

// Forgets the library pointer and clears the flags, so wrappers called after the outermost stop
// answer their failure values.
void StopThemeBindingUnit() {
  if (!binding_counter.Stop()) return;
  library = nullptr;
  bound.fill(false);
}

// Zero doubles as "no theme" for callers: OpenThemeForType treats a missing library and a class
// that does not open alike.
HTHEME OpenThemeData(HWND window, std::u16string_view class_name) {
  gui::ThemeLibrary* l = QVD_THEME_ENTRY(OpenThemeData);
  return l != nullptr ? l->OpenThemeData(window, class_name) : 0;
}

HRESULT CloseThemeData(HTHEME theme) {
  gui::ThemeLibrary* l = QVD_THEME_ENTRY(CloseThemeData);
  return l != nullptr ? l->CloseThemeData(theme) : gui::E_FAIL;
}

HRESULT DrawThemeBackground(HTHEME theme, DeviceContext* dc, int part, int state, const TRect& r, const TRect* clip) {
  gui::ThemeLibrary* l = QVD_THEME_ENTRY(DrawThemeBackground);
  return l != nullptr ? l->DrawThemeBackground(theme, dc, part, state, r, clip) : gui::E_FAIL;
}

HRESULT DrawThemeText(HTHEME theme, DeviceContext* dc, int part, int state, std::u16string_view text, int count,
                      uint32_t flags, uint32_t flags2, const TRect& r) {
  gui::ThemeLibrary* l = QVD_THEME_ENTRY(DrawThemeText);
  return l != nullptr ? l->DrawThemeText(theme, dc, part, state, text, count, flags, flags2, r) : gui::E_FAIL;
}

HRESULT DrawThemeText(HTHEME theme, DeviceContext* dc, int part, int state, const std::string& text, int count,
                      uint32_t flags, uint32_t flags2, const TRect& r) {
  // One byte becomes exactly one UTF-16 unit, so `count` means the same in both overloads and is
  // passed on unchanged: 5 bytes of text give 5 units.
  std::u16string wide(text.size(), u'\0');
  for (size_t i = 0; i < text.size(); ++i) wide[i] = platform::Cp1252ToUnicode(static_cast<uint8_t>(text[i]));
  return DrawThemeText(theme, dc, part, state, std::u16string_view(wide), count, flags, flags2, r);
}

HRESULT GetThemeBackgroundContentRect(HTHEME theme, DeviceContext* dc, int part, int state, const TRect& bounds,
                                      TRect& content) {
  gui::ThemeLibrary* l = QVD_THEME_ENTRY(GetThemeBackgroundContentRect);
  return l != nullptr ? l->GetThemeBackgroundContentRect(theme, dc, part, state, bounds, &content) : gui::E_FAIL;
}

HRESULT GetThemePartSize(HTHEME theme, DeviceContext* dc, int part, int state, const TRect* r, int size_kind,
                         TSize& size) {
  gui::ThemeLibrary* l = QVD_THEME_ENTRY(GetThemePartSize);
  return l != nullptr ? l->GetThemePartSize(theme, dc, part, state, r, size_kind, &size) : gui::E_FAIL;
}

// Asks for the size without a rectangle to fit the part into, by passing null for it.
HRESULT GetThemePartSize(HTHEME theme, DeviceContext* dc, int part, int state, int size_kind, TSize& size) {
  return GetThemePartSize(theme, dc, part, state, nullptr, size_kind, size);
}

HRESULT GetThemeBackgroundRegion(HTHEME theme, DeviceContext* dc, int part, int state, const TRect& r,
                                 gui::Region& region) {
  gui::ThemeLibrary* l = QVD_THEME_ENTRY(GetThemeBackgroundRegion);
  return l != nullptr ? l->GetThemeBackgroundRegion(theme, dc, part, state, r, &region) : gui::E_FAIL;
}

HRESULT DrawThemeEdge(HTHEME theme, DeviceContext* dc, int part, int state, const TRect& dest, uint32_t edge,
                      uint32_t flags, TRect* content) {
  gui::ThemeLibrary* l = QVD_THEME_ENTRY(DrawThemeEdge);
  return l != nullptr ? l->DrawThemeEdge(theme, dc, part, state, dest, edge, flags, content) : gui::E_FAIL;
}

bool IsThemeBackgroundPartiallyTransparent(HTHEME theme, int part, int state) {
  gui::ThemeLibrary* l = QVD_THEME_ENTRY(IsThemeBackgroundPartiallyTransparent);
  return l != nullptr && l->IsThemeBackgroundPartiallyTransparent(theme, part, state);
}

HRESULT DrawThemeParentBackground(QWidget* window, DeviceContext* dc, const TRect* r) {
  gui::ThemeLibrary* l = QVD_THEME_ENTRY(DrawThemeParentBackground);
  if (l == nullptr) return gui::E_FAIL;
  // The font is read before the call and selected again afterwards, whatever the result, so that a
  // font chosen while the parent draws does not stay in the caller's context. The null test above
  // has to come first, as without the entry `dc` is not touched at all.
  const gui::HFONT font = dc->CurrentFont();
  const HRESULT result = l->DrawThemeParentBackground(window, dc, r);
  dc->SelectObject(font);
  return result;
}

HRESULT GetThemeColor(HTHEME theme, int part, int state, int property, COLORREF& color) {
  gui::ThemeLibrary* l = QVD_THEME_ENTRY(GetThemeColor);
  return l != nullptr ? l->GetThemeColor(theme, part, state, property, &color) : gui::E_FAIL;
}

// False has two meanings here: themes are switched off, or the entry is not bound.
bool IsThemeActive() {
  gui::ThemeLibrary* l = QVD_THEME_ENTRY(IsThemeActive);
  return l != nullptr && l->IsThemeActive();
}

HRESULT GetCurrentThemeName(std::u16string* file_name, std::u16string* color_name, std::u16string* size_name) {
  gui::ThemeLibrary* l = QVD_THEME_ENTRY(GetCurrentThemeName);
  return l != nullptr ? l->GetCurrentThemeName(file_name, color_name, size_name) : gui::E_FAIL;
}

HPAINTBUFFER BeginBufferedPaint(DeviceContext* target, const TRect& r, int format, DeviceContext** buffer) {
  gui::ThemeLibrary* l = QVD_THEME_ENTRY(BeginBufferedPaint);
  if (l != nullptr) return l->BeginBufferedPaint(target, r, format, buffer);
  // Differs from the other wrappers in writing its output on failure: the caller's buffer pointer
  // becomes null, so an old value cannot be taken for a paint buffer. `buffer` itself may be null
  // on this path.
  if (buffer != nullptr) *buffer = nullptr;
  return 0;
}

HRESULT EndBufferedPaint(HPAINTBUFFER paint, bool update_target) {
  gui::ThemeLibrary* l = QVD_THEME_ENTRY(EndBufferedPaint);
  return l != nullptr ? l->EndBufferedPaint(paint, update_target) : gui::E_FAIL;
}

HRESULT BufferedPaintSetAlpha(HPAINTBUFFER paint, const TRect* r, uint8_t alpha) {
  gui::ThemeLibrary* l = QVD_THEME_ENTRY(BufferedPaintSetAlpha);
  return l != nullptr ? l->BufferedPaintSetAlpha(paint, r, alpha) : gui::E_FAIL;
}

// ---- theme manager ----

namespace {

// Has three states. A non-zero handle goes with the class name it was opened under; a zero handle
// with a name was closed by CloseAllThemes and reopens under that name; a zero handle without a
// name falls back to the type's default class.
struct CacheEntry {
  HTHEME handle = 0;
  std::u16string name;
};

// The class names are filled even without the library, while `receiver` and `notificators` exist
// only if it was loaded when the manager started. The list does not own its notificators; they add
// and remove themselves.
struct Manager {
  std::array<std::u16string, kThemedObjectTypeCount> class_names;
  std::array<CacheEntry, kThemedObjectTypeCount> cache;
  bool themes_active = false;
  std::unique_ptr<TdxThemeChangedEventReceiver> receiver;
  std::unique_ptr<std::vector<TdxThemeChangedNotificator*>> notificators;
};

platform::UnitCounter manager_counter;
// Null outside the span between the outermost start and stop, which is why the functions below
// test it before use.
Manager* manager = nullptr;

// Indexed by TdxThemedObjectType, so the order must follow the enum: totComboBox is 2 and picks
// "ComboBox", totWindow is 24 and picks "Window". A name too few would leave a null pointer at the
// end, which StartThemeManagerUnit would assign to a string.
constexpr const char16_t* kDefaultClassNames[kThemedObjectTypeCount] = {
    u"Button",  u"Clock",      u"ComboBox", u"Edit",    u"ExplorerBar", u"Header",   u"ListBox",
    u"ListView", u"Menu",      u"Page",     u"Progress", u"Rebar",      u"ScrollBar", u"Spin",
    u"StartPanel", u"Status",  u"Tab",      u"TaskBand", u"TaskBar",    u"ToolBar",  u"ToolTip",
    u"TrackBar", u"TrayNotify", u"TreeView", u"Window"};

// Names compare as 8-bit text (Windows-1252; other characters as "?").
std::string EightBit(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char16_t c : s) {
    uint8_t b;
    out.push_back(platform::UnicodeToCp1252(c, b) ? static_cast<char>(b) : '?');
  }
  return out;
}

bool ValidType(TdxThemedObjectType type) { return type >= 0 && type < kThemedObjectTypeCount; }

}  // namespace

const std::u16string& ThemeClassName(TdxThemedObjectType type) {
  // Static because the function returns a reference, which must outlive the call. A reference to a
  // real name points into the manager and ends with StopThemeManagerUnit.
  static const std::u16string empty;
  if (manager == nullptr || !ValidType(type)) return empty;
  return manager->class_names[static_cast<size_t>(type)];
}

bool AreThemesActive() { return manager != nullptr && manager->themes_active; }

bool VisualStylesAvailable(TdxThemedObjectTypes types) {
  if (!AreThemesActive() || !IsUxThemeLoaded()) return false;
  for (int t = 0; t < kThemedObjectTypeCount; ++t) {
    // Testing a type opens its theme and leaves the handle in the cache. A set of 9 (bits 0 and 3)
    // opens totButton, then totEdit if the first succeeded.
    if ((types & (1u << t)) && OpenThemeForType(static_cast<TdxThemedObjectType>(t)) == 0) return false;
  }
  return true;
}

HTHEME OpenThemeForType(TdxThemedObjectType type, const char16_t* class_name) {
  // Called with the default empty set, VisualStylesAvailable checks just the flag and the library.
  // A set containing `type` would call back into this function without end.
  if (!ValidType(type) || !VisualStylesAvailable()) return 0;
  CacheEntry& entry = manager->cache[static_cast<size_t>(type)];
  if (entry.handle != 0) {
    // The comparison is case-sensitive: "button" against a cached "Button" counts as another
    // class, so the handle is closed and opened anew.
    if (class_name == nullptr || EightBit(class_name) == EightBit(entry.name)) return entry.handle;
    CloseThemeForType(type);
  }
  std::u16string name;
  if (class_name != nullptr) {
    name = class_name;
  } else if (!entry.name.empty()) {
    // Reached after CloseAllThemes, which keeps names: a type opened under a custom class gets
    // that class back after a theme change, even if the caller gives no name.
    name = entry.name;
  } else {
    name = manager->class_names[static_cast<size_t>(type)];
  }
  entry.handle = OpenThemeData(0, name);
  if (entry.handle != 0) {
    entry.name = std::move(name);
  } else {
    // Forgetting the name sends the next call without a name to the default class. The failure
    // itself is not remembered, so each later call tries to open again.
    entry.name.clear();
  }
  return entry.handle;
}

bool IsThemeTypeAvailable(TdxThemedObjectType type) {
  return AreThemesActive() && IsUxThemeLoaded() && OpenThemeForType(type) != 0;
}

HRESULT CloseThemeForType(TdxThemedObjectType type) {
  // This test precedes the type check, so without visual styles even an invalid type gives 1; with
  // them it gives 0.
  if (!VisualStylesAvailable()) return 1;
  if (!ValidType(type)) return 0;
  CacheEntry& entry = manager->cache[static_cast<size_t>(type)];
  if (entry.handle == 0) return 0;
  const HRESULT result = CloseThemeData(entry.handle);
  // The entry is emptied even when CloseThemeData reports failure, so the handle is not used or
  // closed a second time.
  entry.handle = 0;
  entry.name.clear();
  return result;
}

void CloseAllThemes() {
  // Does not look at the themes-active flag, unlike CloseThemeForType. Shut-down relies on this,
  // since the receiver's destructor has cleared the flag by the time the handles are closed.
  if (manager == nullptr || !IsUxThemeLoaded()) return;
  for (CacheEntry& entry : manager->cache) {
    if (entry.handle == 0) continue;
    CloseThemeData(entry.handle);
    entry.handle = 0;
  }
}

TdxThemeChangedNotificator::TdxThemeChangedNotificator() {
  // Without the library or a started manager there is no list, and the notificator stays
  // unregistered for its whole life; starting the manager later does not add it.
  if (IsUxThemeLoaded() && manager != nullptr && manager->notificators) manager->notificators->push_back(this);
}

TdxThemeChangedNotificator::~TdxThemeChangedNotificator() {
  if (!IsUxThemeLoaded() || manager == nullptr || !manager->notificators) return;
  auto& list = *manager->notificators;
  // Erases nothing when this object was never registered. If the manager has already stopped, the
  // test above returns first.
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

TdxThemeChangedEventReceiver::TdxThemeChangedEventReceiver()
    : window_(gui::AllocateHWnd([this](gui::TMessage& m) { WndProc(m); })) {}

TdxThemeChangedEventReceiver::~TdxThemeChangedEventReceiver() {
  if (manager != nullptr) manager->themes_active = false;
  gui::DeallocateHWnd(window_);
}

void TdxThemeChangedEventReceiver::WndProc(gui::TMessage& message) {
  if (message.Msg != gui::WM_THEMECHANGED) {
    message.Result = gui::DefWindowProc(window_, message.Msg, message.WParam, message.LParam);
    return;
  }
  // Handles of the old theme go first, before the default handling and the listeners, so that a
  // listener asking for a theme gets a newly opened handle.
  CloseAllThemes();
  gui::DefWindowProc(window_, message.Msg, message.WParam, message.LParam);
  // Read again before the listeners run, as OpenThemeForType in their handlers depends on it.
  if (manager != nullptr) manager->themes_active = IsThemeActive();
  message.Result = 0;
  if (manager == nullptr || !manager->notificators) return;
  // First to last; one freed by an earlier one's handler is skipped.
  const std::vector<TdxThemeChangedNotificator*> snapshot = *manager->notificators;
  for (TdxThemeChangedNotificator* n : snapshot) {
    const auto& live = *manager->notificators;
    // The pointer is only compared, not followed, until it is found in the live list, since its
    // object may be gone.
    if (std::find(live.begin(), live.end(), n) == live.end()) continue;
    if (n->OnThemeChanged) n->OnThemeChanged();
  }
}

HWND ThemeChangedReceiverWindow() {
  return manager != nullptr && manager->receiver ? manager->receiver->Window() : 0;
}

void StartThemeManagerUnit() {
  if (!manager_counter.Start()) return;
  manager = new Manager();
  for (int i = 0; i < kThemedObjectTypeCount; ++i) manager->class_names[static_cast<size_t>(i)] = kDefaultClassNames[i];
  // The default names are already in place here, so ThemeClassName works without the library.
  if (!IsUxThemeLoaded()) return;
  manager->themes_active = IsThemeActive();
  // The receiver is made before the list; WndProc tests for a missing list, so a theme message in
  // between just updates the cache and the flag.
  manager->receiver = std::make_unique<TdxThemeChangedEventReceiver>();
  manager->notificators = std::make_unique<std::vector<TdxThemeChangedNotificator*>>();
}

void StopThemeManagerUnit() {
  if (!manager_counter.Stop()) return;
  if (IsUxThemeLoaded()) {
    // Destroying the receiver first ends the theme messages and clears the active flag; only then
    // are the handles closed and the list dropped.
    manager->receiver.reset();
    CloseAllThemes();
    manager->notificators.reset();
  }
  delete manager;
  manager = nullptr;
}

void StartThemeUnits() {
  StartThemeBindingUnit();
  StartThemeManagerUnit();
}

// The manager goes first because CloseAllThemes does nothing once the library pointer is null,
// which would leave the cached handles open.
void StopThemeUnits() {
  StopThemeManagerUnit();
  StopThemeBindingUnit();
}

}  // namespace ui::core
