// The look-and-feel model: the root, controllers and dependants, the
// change flow and its listeners, painters chosen by the settings, system
// colour changes and streaming.
#include "ui/core/look_and_feel.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "platform/gui/colors.h"
#include "ui/core/office11.h"
#include "ui/core/painters.h"
#include "ui/core/tests/fake_theme_library.h"

namespace ui::core {
namespace {

namespace gui = platform::gui;
namespace classlib = platform::classlib;

constexpr TcxLookAndFeelValues kKind = LookAndFeelValues(lfvKind);
constexpr TcxLookAndFeelValues kNative = LookAndFeelValues(lfvNativeStyle);
constexpr TcxLookAndFeelValues kSkin = LookAndFeelValues(lfvSkinName);

// A look-and-feel that counts its OnChanged calls.
struct Watched {
  Watched() : laf(nullptr) {
    laf.OnChanged = [this](TcxLookAndFeel*, TcxLookAndFeelValues v) { changes.push_back(v); };
  }
  TcxLookAndFeel laf;
  std::vector<TcxLookAndFeelValues> changes;
};

// A listener whose reaction a test sets.
class Listener : public classlib::TObject, public IcxLookAndFeelListener {
 public:
  int told = 0;
  std::function<void()> on_changed;
  TObject* GetListenerObject() override { return this; }
  void LookAndFeelChanged(TcxLookAndFeel*, TcxLookAndFeelValues) override {
    ++told;
    if (on_changed) on_changed();
  }
  void LookAndFeelDestroying(TcxLookAndFeel*) override {}
};

class LookAndFeel : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(TcxLookAndFeel::Root(), nullptr); }
  void TearDown() override {
    TcxLookAndFeel::Root()->SetAssignedValues(0);
    EXPECT_EQ(LookAndFeelControllerCount(), 0);
  }
};

TEST_F(LookAndFeel, DefaultsAreUltraFlatWithoutNativeStyle) {
  TcxLookAndFeel laf(nullptr);
  EXPECT_EQ(laf.Kind(), lfUltraFlat);
  EXPECT_FALSE(laf.NativeStyle());
  EXPECT_EQ(laf.SkinName(), "");
  EXPECT_EQ(laf.AssignedValues(), 0);
  EXPECT_EQ(laf.Painter(), TcxUltraFlatLookAndFeelPainter::Instance());
  EXPECT_EQ(laf.Painter()->BorderSize(), 1);
  EXPECT_EQ(laf.MasterLookAndFeel(), TcxLookAndFeel::Root());
  EXPECT_TRUE(TcxLookAndFeel::Root()->IsRoot());
  EXPECT_EQ(TcxLookAndFeel::Root()->MasterLookAndFeel(), nullptr);
  void* listener = nullptr;
  EXPECT_EQ(laf.QueryInterface(IcxLookAndFeelListener::IID, &listener), classlib::S_OK);
  EXPECT_EQ(listener, static_cast<IcxLookAndFeelListener*>(&laf));
  EXPECT_EQ(laf.QueryInterface(IcxExtendedPaintersListener::IID, &listener), classlib::S_OK);
  struct Case {
    TcxLookAndFeelKind kind;
    TcxCustomLookAndFeelPainterClass painter;
  };
  const Case cases[] = {{lfFlat, TcxFlatLookAndFeelPainter::Instance()},
                        {lfStandard, TcxStandardLookAndFeelPainter::Instance()},
                        {lfUltraFlat, TcxUltraFlatLookAndFeelPainter::Instance()},
                        {lfOffice11, TcxOffice11LookAndFeelPainter::Instance()}};
  for (const Case& c : cases) {
    laf.SetKind(c.kind);
    EXPECT_EQ(laf.Painter(), c.painter) << int{c.kind};
    EXPECT_EQ(laf.Data().Painter, c.painter);
  }
}

TEST_F(LookAndFeel, TheControllerChangesEveryDependantThatDoesNotAssignTheValue) {
  Watched a, b, own;
  own.laf.SetKind(lfStandard);
  own.changes.clear();
  auto controller = std::make_unique<TcxLookAndFeelController>(nullptr);
  EXPECT_EQ(LookAndFeelControllerCount(), 1);
  controller->SetKind(lfOffice11);
  EXPECT_EQ(a.changes, std::vector<TcxLookAndFeelValues>{kKind});
  EXPECT_EQ(b.changes, std::vector<TcxLookAndFeelValues>{kKind});
  EXPECT_EQ(a.laf.Painter(), TcxOffice11LookAndFeelPainter::Instance());
  EXPECT_TRUE(own.changes.empty());  // the changed set reaching it is empty
  EXPECT_EQ(own.laf.Kind(), lfStandard);
  // Setting the same value again changes nothing.
  controller->SetKind(lfOffice11);
  EXPECT_EQ(a.changes.size(), 1u);
  EXPECT_EQ(controller->Kind(), lfOffice11);
  // The last controller leaving resets the root; its dependants follow.
  controller.reset();
  EXPECT_EQ(TcxLookAndFeel::Root()->AssignedValues(), 0);
  EXPECT_EQ(a.laf.Kind(), lfUltraFlat);
  EXPECT_EQ(a.changes, (std::vector<TcxLookAndFeelValues>{kKind, kKind}));
  EXPECT_EQ(a.laf.Painter(), TcxUltraFlatLookAndFeelPainter::Instance());
}

TEST_F(LookAndFeel, TwoControllersCountAsTwo) {
  auto first = std::make_unique<TcxLookAndFeelController>(nullptr);
  auto second = std::make_unique<TcxLookAndFeelController>(nullptr);
  EXPECT_EQ(LookAndFeelControllerCount(), 2);
  first->SetNativeStyle(true);
  first->SetSkinName("Blue");
  EXPECT_EQ(second->SkinName(), "Blue");
  first.reset();
  EXPECT_EQ(TcxLookAndFeel::Root()->AssignedValues(), kNative | kSkin);
  second->Reset();
  EXPECT_FALSE(second->NativeStyle());
  EXPECT_EQ(second->SkinName(), "");
  EXPECT_EQ(TcxLookAndFeel::Root()->AssignedValues(), kKind | kNative | kSkin);  // through the setters
  second.reset();
  EXPECT_EQ(TcxLookAndFeel::Root()->AssignedValues(), 0);
  // A controller is a listener of the root only.
  TcxLookAndFeel laf(nullptr);
  TcxLookAndFeelController controller(nullptr);
  laf.AddChangeListener(&controller);
  EXPECT_EQ(laf.ListenerCount(), 0);
  EXPECT_EQ(LookAndFeelControllerCount(), 1);
  TcxLookAndFeel::Root()->AddChangeListener(&controller);  // not twice
  EXPECT_EQ(LookAndFeelControllerCount(), 1);
}

TEST_F(LookAndFeel, MastersChainAndSelfIsIgnored) {
  Watched master, dependant;
  const int root_listeners = TcxLookAndFeel::Root()->ListenerCount();
  dependant.laf.SetMasterLookAndFeel(&dependant.laf);
  EXPECT_EQ(dependant.laf.MasterLookAndFeel(), TcxLookAndFeel::Root());
  TcxLookAndFeel::Root()->SetMasterLookAndFeel(&master.laf);
  EXPECT_EQ(TcxLookAndFeel::Root()->MasterLookAndFeel(), nullptr);
  master.laf.SetKind(lfFlat);
  dependant.changes.clear();
  dependant.laf.SetMasterLookAndFeel(&master.laf);
  EXPECT_EQ(TcxLookAndFeel::Root()->ListenerCount(), root_listeners - 1);
  EXPECT_EQ(master.laf.ListenerCount(), 1);
  EXPECT_EQ(dependant.laf.Kind(), lfFlat);
  EXPECT_EQ(dependant.changes, std::vector<TcxLookAndFeelValues>{kKind});  // one bracketed change
  master.laf.SetNativeStyle(true);
  EXPECT_TRUE(dependant.laf.NativeStyle());
  EXPECT_EQ(dependant.changes.back(), kNative);
  // Assign copies own values, assigned values and the effective master.
  TcxLookAndFeel copy(nullptr);
  copy.Assign(&dependant.laf);
  EXPECT_EQ(copy.MasterLookAndFeel(), &master.laf);
  EXPECT_EQ(copy.Kind(), lfFlat);
  EXPECT_EQ(copy.AssignedValues(), 0);
  // A master destroyed: its dependants fall back to the root.
  {
    auto temporary = std::make_unique<TcxLookAndFeel>(nullptr);
    temporary->SetKind(lfStandard);
    dependant.laf.SetMasterLookAndFeel(temporary.get());
    EXPECT_EQ(dependant.laf.Kind(), lfStandard);
  }
  EXPECT_EQ(dependant.laf.MasterLookAndFeel(), TcxLookAndFeel::Root());
  EXPECT_EQ(dependant.laf.Kind(), lfUltraFlat);
  dependant.laf.SetMasterLookAndFeel(nullptr);
  // The copy left the root for the master; the temporary came and went.
  EXPECT_EQ(TcxLookAndFeel::Root()->ListenerCount(), root_listeners);
}

// A master whose own master chain leads back would make every effective
// value and every change recurse without end: it is ignored like the
// object itself, through the setter and through Assign.
TEST_F(LookAndFeel, AMasterChainThatLeadsBackIsIgnored) {
  Watched a, b, c;
  b.laf.SetMasterLookAndFeel(&a.laf);
  c.laf.SetMasterLookAndFeel(&b.laf);
  a.laf.SetMasterLookAndFeel(&c.laf);
  EXPECT_EQ(a.laf.MasterLookAndFeel(), TcxLookAndFeel::Root());
  TcxLookAndFeel d(nullptr);
  d.SetMasterLookAndFeel(&c.laf);
  a.laf.Assign(&d);  // d's master c leads back to a
  EXPECT_EQ(a.laf.MasterLookAndFeel(), TcxLookAndFeel::Root());
  a.laf.SetKind(lfOffice11);
  EXPECT_EQ(c.laf.Kind(), lfOffice11);
  EXPECT_EQ(c.changes.back(), kKind);
}

TEST_F(LookAndFeel, AssignedValuesDecideWhatIsInherited) {
  Watched w;
  auto controller = std::make_unique<TcxLookAndFeelController>(nullptr);
  controller->SetKind(lfStandard);
  w.laf.SetKind(lfStandard);  // the same value: only assigned
  EXPECT_EQ(w.laf.AssignedValues(), kKind);
  EXPECT_EQ(w.changes, std::vector<TcxLookAndFeelValues>{kKind});  // the controller's change only
  controller->SetKind(lfFlat);
  EXPECT_EQ(w.laf.Kind(), lfStandard);
  w.changes.clear();
  w.laf.SetAssignedValues(0);  // one bracketed change back to the root's
  EXPECT_EQ(w.laf.Kind(), lfFlat);
  EXPECT_EQ(w.changes, std::vector<TcxLookAndFeelValues>{kKind});
  w.laf.SetAssignedValues(0);
  EXPECT_EQ(w.changes.size(), 1u);
  w.laf.Refresh();
  EXPECT_EQ(w.changes.back(), kKind | kNative | kSkin);
}

TEST_F(LookAndFeel, AListenerAddingOrRemovingAnotherIsToldOnce) {
  TcxLookAndFeel laf(nullptr);
  Listener first, second, third, late;
  laf.AddChangeListener(&first);
  laf.AddChangeListener(&second);
  laf.AddChangeListener(&third);
  laf.AddChangeListener(&late);  // not a second time
  laf.RemoveChangeListener(&late);
  classlib::TObject plain;
  laf.AddChangeListener(&plain);  // not a listener: ignored
  EXPECT_EQ(laf.ListenerCount(), 3);
  // The first removes the third and adds the late one during its call.
  first.on_changed = [&] {
    laf.RemoveChangeListener(&third);
    laf.AddChangeListener(&late);
  };
  laf.SetKind(lfFlat);
  EXPECT_EQ(first.told, 1);
  EXPECT_EQ(second.told, 1);
  EXPECT_EQ(third.told, 0);  // removed before its turn
  EXPECT_EQ(late.told, 0);   // added after the change began
  // One that removes itself does not make the next one be skipped.
  first.on_changed = [&] { laf.RemoveChangeListener(&first); };
  laf.SetKind(lfStandard);
  EXPECT_EQ(first.told, 2);
  EXPECT_EQ(second.told, 2);
  EXPECT_EQ(late.told, 1);
}

TEST_F(LookAndFeel, NativeStyleChoosesWindowsXPOnlyWithVisualStyles) {
  Watched w;
  w.laf.SetNativeStyle(true);
  EXPECT_EQ(w.laf.Painter(), TcxUltraFlatLookAndFeelPainter::Instance());
  testing::FakeThemeLibrary fake;
  testing::ThemeScope scope(&fake);
  // Visual styles switched on: the painter changes at the next Changed.
  EXPECT_EQ(w.laf.Painter(), TcxUltraFlatLookAndFeelPainter::Instance());
  EXPECT_EQ(w.laf.GetAvailablePainter(), TcxWinXPLookAndFeelPainter::Instance());
  w.laf.Refresh();
  EXPECT_EQ(w.laf.Painter(), TcxWinXPLookAndFeelPainter::Instance());
  fake.refused = {u"ScrollBar"};
  CloseAllThemes();
  EXPECT_EQ(w.laf.GetAvailablePainterForType(totScrollBar), TcxUltraFlatLookAndFeelPainter::Instance());
  EXPECT_EQ(w.laf.GetAvailablePainterForType(totButton), TcxWinXPLookAndFeelPainter::Instance());
  EXPECT_EQ(w.laf.GetAvailablePainter(ThemedTypes(totScrollBar)), TcxUltraFlatLookAndFeelPainter::Instance());
}

TEST_F(LookAndFeel, SkinPaintersComeFromTheExtendedList) {
  TcxExtendedStylePainters* painters = GetExtendedStylePainters();
  ASSERT_NE(painters, nullptr);
  Watched w;
  const auto* skin = TcxStandardLookAndFeelPainter::Instance();  // stands in for a skin
  painters->Register("Caramel", skin);
  w.laf.SetSkinName("caramel");
  EXPECT_EQ(w.laf.SkinPainter(), skin);
  EXPECT_EQ(w.laf.Painter(), skin);
  EXPECT_TRUE(painters->HasListener(&w.laf));
  // A dependant of the root inherits the root's skin painter.
  TcxLookAndFeel::Root()->SetSkinName("CARAMEL");
  TcxLookAndFeel dependant(nullptr);
  dependant.Refresh();
  EXPECT_EQ(dependant.Painter(), skin);
  TcxLookAndFeel::Root()->SetAssignedValues(0);
  EXPECT_EQ(dependant.Painter(), TcxUltraFlatLookAndFeelPainter::Instance());
  // Native style wins over the skin (no skin painter at all).
  w.laf.SetNativeStyle(true);
  EXPECT_EQ(w.laf.SkinPainter(), nullptr);
  EXPECT_FALSE(painters->HasListener(&w.laf));
  w.laf.SetNativeStyle(false);
  // Unregistering tells the listeners: back to the painter of Kind.
  w.changes.clear();
  painters->Unregister("Caramel");
  EXPECT_EQ(w.laf.Painter(), TcxUltraFlatLookAndFeelPainter::Instance());
  EXPECT_EQ(w.changes, std::vector<TcxLookAndFeelValues>{kKind | kNative | kSkin});
  EXPECT_EQ(painters->Count(), 0);
}

TEST_F(LookAndFeel, SystemColourChangesRefreshOffice11FirstThenEveryNotifierLastToFirst) {
  std::vector<std::string> order;
  TcxSystemPaletteChangedNotifier other1(false), primary1(true), other2(false), primary2(true);
  TColor seen_face = 0;
  primary2.OnSystemPaletteChanged = [&] {
    order.push_back("primary2");
    seen_face = Office11Palette()[0];
  };
  primary1.OnSystemPaletteChanged = [&] { order.push_back("primary1"); };
  other1.OnSystemPaletteChanged = [&] { order.push_back("other1"); };
  other2.OnSystemPaletteChanged = [&] { order.push_back("other2"); };
  Watched w;
  const int index[] = {gui::COLOR_BTNFACE};
  const COLORREF red[] = {gui::RGB(255, 0, 0)};
  gui::SetSysColors(index, red);  // sends WM_SYSCOLORCHANGE to every window
  EXPECT_EQ(seen_face, static_cast<TColor>(gui::RGB(255, 0, 0)));
  // The painter unit's primary notifier came first of all (made at
  // start-up); ours follow last to first, then the others, the newest
  // (the look-and-feel's) first.
  EXPECT_EQ(order, (std::vector<std::string>{"primary2", "primary1", "other2", "other1"}));
  // Its own notifier, and its master's change reaching it.
  EXPECT_EQ(w.changes, (std::vector<TcxLookAndFeelValues>{kNative, kNative}));
  gui::ResetSysColors();
  EXPECT_EQ(Office11Palette()[0], static_cast<TColor>(gui::GetSysColor(gui::COLOR_BTNFACE)));
}

TEST_F(LookAndFeel, OnlyAssignedValuesAreStreamed) {
  auto write = [](TcxLookAndFeel* laf) {
    auto stream = std::make_unique<classlib::TMemoryStream>();
    classlib::TWriter(*stream).WriteObject(laf);
    stream->SetPosition(0);
    return stream;
  };
  TcxLookAndFeel plain(nullptr);
  EXPECT_EQ(write(&plain)->Size(), 1);  // the end mark only
  TcxLookAndFeel source(nullptr);
  source.SetKind(lfOffice11);
  source.SetSkinName("");  // assigned and empty: still stored
  auto stream = write(&source);
  TcxLookAndFeel target(nullptr);
  classlib::TReader(*stream).ReadObject(&target);
  EXPECT_EQ(target.AssignedValues(), kKind | kSkin);
  EXPECT_EQ(target.Kind(), lfOffice11);
  EXPECT_EQ(target.SkinName(), "");
  // The controller stores what differs from the defaults.
  TcxLookAndFeelController controller(nullptr);
  auto empty = std::make_unique<classlib::TMemoryStream>();
  classlib::TWriter(*empty).WriteObject(&controller);
  EXPECT_EQ(empty->Size(), 1);
  controller.SetNativeStyle(true);
  auto stored = std::make_unique<classlib::TMemoryStream>();
  classlib::TWriter(*stored).WriteObject(&controller);
  controller.Reset();
  stored->SetPosition(0);
  classlib::TReader(*stored).ReadObject(&controller);
  EXPECT_TRUE(controller.NativeStyle());
}

}  // namespace
}  // namespace ui::core
