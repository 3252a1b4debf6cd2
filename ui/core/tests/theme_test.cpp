// The theme binding and manager: the absent library, and the cache and the
// change notification over a recording fake of the library.
#include "ui/core/theme.h"

#include <gtest/gtest.h>

#include <set>

namespace ui::core {
namespace {

namespace gui = platform::gui;

// Copies UTF-16 units one by one into chars, so it is exact only up to U+00FF: U+00E9 becomes the
// single byte E9, which the text test below compares against.
std::string Narrow(std::u16string_view s) { return std::string(s.begin(), s.end()); }

// Logs opens, closes and text draws in calls, in order; the other entries answer without leaving a
// trace, so a test can compare the whole log exactly. Tests steer it through missing, refused and
// active.
class RecordingThemeLibrary : public gui::ThemeLibrary {
 public:
  std::vector<std::string> calls;
  std::set<std::string> missing;      // entries the library lacks
  std::set<std::string> refused;      // classes that fail to open
  bool active = true;
  // Handles count up from 100 and are not reused after a close, so a reopened theme can be told
  // from a cached one. Restart() does not reset the count.
  HTHEME next = 100;

  bool HasEntry(std::string_view name) const override { return missing.count(std::string(name)) == 0; }
  HTHEME OpenThemeData(HWND, std::u16string_view name) override {
    // Logged before the refusal is decided, so a failed open shows in calls too; a refused class
    // gets 0 and uses up no handle number.
    calls.push_back("open " + Narrow(name));
    return refused.count(Narrow(name)) ? 0 : next++;
  }
  HRESULT CloseThemeData(HTHEME theme) override {
    calls.push_back("close " + std::to_string(theme));
    return 0;
  }
  HRESULT DrawThemeBackground(HTHEME, DeviceContext*, int, int, const TRect&, const TRect*) override { return 0; }
  HRESULT DrawThemeText(HTHEME, DeviceContext*, int, int, std::u16string_view text, int, uint32_t, uint32_t,
                        const TRect&) override {
    // Records the wide text as it arrives here, after the wrapper has converted a byte string.
    calls.push_back("text " + Narrow(text));
    return 0;
  }
  // Takes 2 pixels off each side, a change large enough to show that the result came from the
  // library: 0,0,100,100 gives 2,2,98,98.
  HRESULT GetThemeBackgroundContentRect(HTHEME, DeviceContext*, int, int, const TRect& b, TRect* c) override {
    *c = gui::InflateRect(b, -2, -2);
    return 0;
  }
  // A null rectangle yields 13 by 13, anything else the rectangle's own size, so the answer
  // reveals which of the two the wrapper passed.
  HRESULT GetThemePartSize(HTHEME, DeviceContext*, int, int, const TRect* r, int, TSize* size) override {
    *size = r == nullptr ? TSize{13, 13} : TSize{r->Width(), r->Height()};
    return 0;
  }
  HRESULT GetThemeBackgroundRegion(HTHEME, DeviceContext*, int, int, const TRect&, gui::Region*) override { return 0; }
  HRESULT DrawThemeEdge(HTHEME, DeviceContext*, int, int, const TRect&, uint32_t, uint32_t, TRect*) override { return 0; }
  bool IsThemeBackgroundPartiallyTransparent(HTHEME, int, int) override { return false; }
  HRESULT DrawThemeParentBackground(QWidget*, DeviceContext* dc, const TRect*) override {
    gui::LogFont log;
    log.face_name = "Other";
    dc->SelectObject(gui::CreateFontIndirect(log));  // the entry may leave another font selected
    return 0;
  }
  HRESULT GetThemeColor(HTHEME, int, int, int, COLORREF* color) override {
    *color = 0x123456;
    return 0;
  }
  // Read afresh on each call; after flipping active, the tests send WM_THEMECHANGED before they
  // expect the manager to follow.
  bool IsThemeActive() override { return active; }
  HRESULT GetCurrentThemeName(std::u16string*, std::u16string*, std::u16string*) override { return 0; }
  HPAINTBUFFER BeginBufferedPaint(DeviceContext*, const TRect&, int, DeviceContext**) override { return 0; }
  HRESULT EndBufferedPaint(HPAINTBUFFER, bool) override { return 0; }
  HRESULT BufferedPaintSetAlpha(HPAINTBUFFER, const TRect*, uint8_t) override { return 0; }
};

// Needs the units running without a library, as the test main starts them and as ThemeManager's
// TearDown leaves them.
TEST(ThemeAbsent, EveryTestAnswersFalseZeroOrOne) {
  ASSERT_FALSE(IsUxThemeLoaded());
  EXPECT_FALSE(VisualStylesAvailable());
  EXPECT_FALSE(VisualStylesAvailable(ThemedTypes(totButton) | ThemedTypes(totSpin)));
  EXPECT_EQ(OpenThemeForType(totEdit), 0u);
  EXPECT_EQ(OpenThemeForType(totEdit, u"Edit"), 0u);
  EXPECT_FALSE(IsThemeTypeAvailable(totScrollBar));
  // The 1 means there were no visual styles to work with; with a library active the same call
  // gives 0, even when no handle is open.
  EXPECT_EQ(CloseThemeForType(totEdit), 1);
  EXPECT_FALSE(IsThemeActive());
  EXPECT_FALSE(AreThemesActive());
  EXPECT_EQ(ThemeChangedReceiverWindow(), 0u);
  EXPECT_FALSE(IsThemeEntryBound(0));
  EXPECT_EQ(Narrow(ThemeClassName(totTrayNotify)), "TrayNotify");
  TdxThemeChangedNotificator notificator;  // not listed: nothing to notify it
  CloseAllThemes();
}

// Without a library every wrapper answers its failure value and leaves
// its outputs alone; nothing is called through an absent entry.
TEST(ThemeAbsent, WrappersAnswerFailure) {
  ASSERT_FALSE(IsUxThemeLoaded());
  DeviceContext* dc = platform::gui::ScreenDC();
  // An arbitrary number that no open call returned; the wrappers have to fail before it could
  // matter.
  const HTHEME theme = 7;
  EXPECT_FALSE(IsThemeBackgroundPartiallyTransparent(theme, 1, 1));
  EXPECT_EQ(OpenThemeData(0, u"Button"), 0u);
  EXPECT_EQ(CloseThemeData(theme), gui::E_FAIL);
  EXPECT_EQ(DrawThemeBackground(theme, dc, 1, 1, TRect{0, 0, 4, 4}), gui::E_FAIL);
  EXPECT_EQ(DrawThemeText(theme, dc, 1, 1, std::string("a"), -1, 0, 0, TRect{}), gui::E_FAIL);
  // Outputs start with recognisable values, so a wrapper that writes to them despite failing is
  // caught.
  TRect content{1, 2, 3, 4};
  EXPECT_EQ(GetThemeBackgroundContentRect(theme, dc, 1, 1, TRect{0, 0, 9, 9}, content), gui::E_FAIL);
  EXPECT_EQ(content, (TRect{1, 2, 3, 4}));
  TSize size{5, 6};
  EXPECT_EQ(GetThemePartSize(theme, dc, 1, 1, 1, size), gui::E_FAIL);
  EXPECT_EQ(size, (TSize{5, 6}));
  gui::Region region;
  EXPECT_EQ(GetThemeBackgroundRegion(theme, dc, 1, 1, TRect{}, region), gui::E_FAIL);
  EXPECT_EQ(DrawThemeEdge(theme, dc, 1, 1, TRect{}, 0, 0, nullptr), gui::E_FAIL);
  const gui::HFONT font = dc->CurrentFont();
  EXPECT_EQ(DrawThemeParentBackground(nullptr, dc, nullptr), gui::E_FAIL);
  EXPECT_EQ(dc->CurrentFont(), font);
  COLORREF color = 0x010203;
  EXPECT_EQ(GetThemeColor(theme, 1, 1, 0, color), gui::E_FAIL);
  EXPECT_EQ(color, 0x010203u);
  EXPECT_EQ(GetCurrentThemeName(nullptr, nullptr, nullptr), gui::E_FAIL);
  // Starts out non-null so that the null expected below must have been written by the wrapper.
  DeviceContext* buffer = dc;
  EXPECT_EQ(BeginBufferedPaint(dc, TRect{0, 0, 4, 4}, 0, &buffer), 0u);
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(EndBufferedPaint(1, true), gui::E_FAIL);
  EXPECT_EQ(BufferedPaintSetAlpha(1, nullptr, 255), gui::E_FAIL);
}

// GoogleTest builds a new fixture for each test, so every test here begins with an empty log and
// with handles from 100.
class ThemeManager : public ::testing::Test {
 protected:
  void SetUp() override { Restart(); }
  // Stops the units while the fake is still installed, removes it before the member is destroyed,
  // then starts them again with no library. Leaving out the last start would unbalance the stops
  // and starts and upset whatever test runs next.
  void TearDown() override {
    StopThemeUnits();
    gui::InstallThemeLibrary(nullptr);
    StartThemeUnits();
  }
  // The units again over the fake (the test main started them without it).
  void Restart() {
    // Balances the start made by the test main or by an earlier Restart(). A test that changes
    // missing calls this so that the entries are looked up again.
    StopThemeUnits();
    gui::InstallThemeLibrary(&fake_);
    StartThemeUnits();
  }
  RecordingThemeLibrary fake_;
};

TEST_F(ThemeManager, BindingLooksUpEveryEntryInOrder) {
  ASSERT_TRUE(IsUxThemeLoaded());
  const auto& names = ThemeEntryNames();
  EXPECT_STREQ(names.front(), "CloseThemeData");
  // Entry positions are part of what is tested: index 44 here and index 40 for IsThemeActive below
  // break if the table is reordered.
  EXPECT_STREQ(names[44], "OpenThemeData");
  EXPECT_STREQ(names.back(), "BufferedPaintSetAlpha");
  for (int i = 0; i < kThemeEntryCount; ++i) EXPECT_TRUE(IsThemeEntryBound(i)) << names[static_cast<size_t>(i)];
  // A library without the IsThemeActive entry is loaded but never active.
  fake_.missing = {"IsThemeActive"};
  Restart();
  EXPECT_TRUE(IsUxThemeLoaded());
  EXPECT_FALSE(IsThemeEntryBound(40));
  EXPECT_FALSE(IsThemeActive());
  EXPECT_FALSE(VisualStylesAvailable());
}

// Handles run in sequence: Button is 100, Spin 101, Spin reopened after CloseAllThemes 102, and
// the final Button 103. CloseAllThemes drops handles but keeps the class name, while
// CloseThemeForType drops both.
TEST_F(ThemeManager, TheCacheOpensOnceAndFollowsTheClassName) {
  const HTHEME button = OpenThemeForType(totButton);
  EXPECT_NE(button, 0u);
  EXPECT_EQ(OpenThemeForType(totButton), button);  // cached: nothing opened
  EXPECT_EQ(OpenThemeForType(totButton, u"Button"), button);
  EXPECT_EQ(fake_.calls, std::vector<std::string>{"open Button"});
  // Another class name: the old handle closes and the new class opens,
  // and later requests without a name keep it.
  const HTHEME spin = OpenThemeForType(totButton, u"Spin");
  EXPECT_EQ(OpenThemeForType(totButton), spin);
  CloseAllThemes();
  EXPECT_EQ(OpenThemeForType(totButton), spin + 1);
  EXPECT_EQ(fake_.calls,
            (std::vector<std::string>{"open Button", "close 100", "open Spin", "close 101", "open Spin"}));
  // Closing the type forgets the name: the default class opens again.
  fake_.calls.clear();
  EXPECT_EQ(CloseThemeForType(totButton), 0);
  EXPECT_EQ(CloseThemeForType(totButton), 0);  // no handle: nothing closed
  OpenThemeForType(totButton);
  EXPECT_EQ(fake_.calls, (std::vector<std::string>{"close 102", "open Button"}));
}

TEST_F(ThemeManager, AvailabilityAsksEveryTypeOfTheSet) {
  fake_.refused = {"Spin"};
  // Asked without a set, the answer stays true although Spin is refused; only a set containing
  // totSpin turns it false.
  EXPECT_TRUE(VisualStylesAvailable());
  EXPECT_TRUE(VisualStylesAvailable(ThemedTypes(totButton) | ThemedTypes(totEdit)));
  EXPECT_FALSE(VisualStylesAvailable(ThemedTypes(totButton) | ThemedTypes(totSpin)));
  EXPECT_TRUE(IsThemeTypeAvailable(totEdit));
  EXPECT_FALSE(IsThemeTypeAvailable(totSpin));
  // A failed open is tried again on the next request.
  fake_.calls.clear();
  OpenThemeForType(totSpin);
  EXPECT_EQ(fake_.calls, std::vector<std::string>{"open Spin"});
}

// The message must close the cached handles first, refresh the active state next and call the
// handlers last, so that a handler already sees the new state and can reopen themes.
TEST_F(ThemeManager, ThemeChangeClosesAllThenNotifiesInOrder) {
  OpenThemeForType(totButton);
  OpenThemeForType(totEdit);
  auto first = std::make_unique<TdxThemeChangedNotificator>();
  auto second = std::make_unique<TdxThemeChangedNotificator>();
  auto third = std::make_unique<TdxThemeChangedNotificator>();
  first->OnThemeChanged = [&] {
    fake_.calls.push_back("first " + std::to_string(AreThemesActive()));
    // Destroys a notificator while the notification is under way, so the manager must not hold on
    // to a list of pointers that this leaves dangling.
    third.reset();  // freed by an earlier handler: not called
  };
  second->OnThemeChanged = [&] { fake_.calls.push_back("second"); };
  third->OnThemeChanged = [&] { fake_.calls.push_back("third"); };
  fake_.calls.clear();
  fake_.active = false;  // the user switched visual styles off
  // SendMessage returns only after the receiver has handled the message, so the log is complete on
  // the next line.
  EXPECT_EQ(gui::SendMessage(ThemeChangedReceiverWindow(), gui::WM_THEMECHANGED, 0, 0), 0);
  // "first 0" shows AreThemesActive() already false inside the handler, and "third" is absent
  // because its object is gone.
  EXPECT_EQ(fake_.calls, (std::vector<std::string>{"close 100", "close 101", "first 0", "second"}));
  // Without visual styles nothing is opened any more.
  fake_.calls.clear();
  EXPECT_EQ(OpenThemeForType(totButton), 0u);
  EXPECT_EQ(CloseThemeForType(totButton), 1);
  EXPECT_TRUE(fake_.calls.empty());
  // Switched on again.
  fake_.active = true;
  gui::SendMessage(ThemeChangedReceiverWindow(), gui::WM_THEMECHANGED, 0, 0);
  EXPECT_NE(OpenThemeForType(totButton), 0u);
}

TEST_F(ThemeManager, WrappersPassThroughAndKeepTheFont) {
  DeviceContext* dc = platform::gui::ScreenDC();
  const gui::HFONT font = dc->CurrentFont();
  // The fake selects another font during this call, so the check below passes only if the wrapper
  // puts the old one back.
  EXPECT_EQ(DrawThemeParentBackground(nullptr, dc, nullptr), 0);
  EXPECT_EQ(dc->CurrentFont(), font);
  const HTHEME theme = OpenThemeForType(totButton);
  DrawThemeText(theme, dc, 1, 1, std::string("Caf\xE9"), -1, 0, 0, TRect{});
  EXPECT_EQ(fake_.calls.back(), "text Caf\xE9");  // 1252 byte E9 as U+00E9
  TSize size;
  EXPECT_EQ(GetThemePartSize(theme, dc, 1, 1, 1, size), 0);
  EXPECT_EQ(size, (TSize{13, 13}));
  TRect content;
  GetThemeBackgroundContentRect(theme, dc, 1, 1, gui::Rect(0, 0, 100, 100), content);
  EXPECT_EQ(content, gui::Rect(2, 2, 98, 98));
}

// An entry the loaded library lacks is never called: its wrapper fails.
TEST_F(ThemeManager, AMissingEntryAnswersFailure) {
  fake_.missing = {"DrawThemeText", "OpenThemeData"};
  Restart();
  // Limits the final emptiness check to the calls below, leaving out anything logged during the
  // restart.
  fake_.calls.clear();
  DeviceContext* dc = platform::gui::ScreenDC();
  EXPECT_EQ(DrawThemeText(100, dc, 1, 1, std::string("a"), -1, 0, 0, TRect{}), gui::E_FAIL);
  EXPECT_EQ(OpenThemeData(0, u"Button"), 0u);
  // The cache goes through the same absent entry, so the failure reaches its callers as handle 0.
  EXPECT_EQ(OpenThemeForType(totButton), 0u);
  EXPECT_TRUE(fake_.calls.empty());
}

}  // namespace
}  // namespace ui::core
