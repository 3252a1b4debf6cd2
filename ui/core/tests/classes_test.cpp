/*
 * Checks the class lists, object links, component helpers, conversions, event hooks and version
 * flags of ui/core through their public calls. Small local classes stand in for real components,
 * and the list tests read positions back to show how an entry was placed. Several tests touch
 * state that outlives them, such as the platform's class registry, the object link controller and
 * an installed hook, so they undo their changes in a set order. The tables pair inputs with exact
 * results, chosen at the ends of ranges and where rounding or a fallback decides.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>

#include "platform/classlib/class_registry.h"
#include "platform/classlib/exceptions.h"
#include "platform/gui/testing/pixel_grid.h"
#include "ui/core/cx_classes.h"
#include "ui/core/object_links.h"
#include "ui/core/os_flags.h"
#include "ui/core/registered_classes.h"
#include "ui/core/utilities.h"

namespace ui::core {
namespace {

// The tree is A, then B from A, then C and D side by side under B, with Other apart from them. A
// lookup of D can therefore pass over its sibling C and end at their common ancestor B.
class A : public TObject {
  QVD_CLASS(A, TObject)
};
class B : public A {
  QVD_CLASS(B, A)
};
class C : public B {
  QVD_CLASS(C, B)
};
class D : public B {
  QVD_CLASS(D, B)
};
class Other : public TObject {
  QVD_CLASS(Other, TObject)
};

TEST(RegisteredClassListTest, EveryRegistrationOrderKeepsAncestorsFirst) {
  std::array<TClass, 3> order = {A::StaticClass(), B::StaticClass(), C::StaticClass()};
  // next_permutation stops after the highest ordering, so the walk must start from the lowest one
  // to cover the full 3! = 6 registration orders.
  std::sort(order.begin(), order.end());
  do {
    TcxRegisteredClassList list;
    for (TClass c : order) list.Register(c, Other::StaticClass());
    ASSERT_EQ(list.Count(), 3);
    EXPECT_EQ(list.Items(0).ItemClass, A::StaticClass());
    EXPECT_EQ(list.Items(1).ItemClass, B::StaticClass());
    EXPECT_EQ(list.Items(2).ItemClass, C::StaticClass());
    int index = -1;
    EXPECT_TRUE(list.Find(C::StaticClass(), index));
    EXPECT_EQ(index, 2);
    // C at index 2 is no ancestor of D, so the nearest registered ancestor is B at index 1.
    EXPECT_TRUE(list.Find(D::StaticClass(), index));  // unregistered, from B
    EXPECT_EQ(index, 1);
  } while (std::next_permutation(order.begin(), order.end()));
}

TEST(RegisteredClassListTest, FindReportsTheFirstDescendantAndUnregisterTakesExactPairs) {
  TcxRegisteredClassList list;
  int index = 7;
  EXPECT_FALSE(list.Find(A::StaticClass(), index));
  EXPECT_EQ(index, 7);  // left as given
  list.Register(C::StaticClass(), Other::StaticClass());
  list.Register(D::StaticClass(), Other::StaticClass());
  // C and D descend from B but are not its ancestors, so the lookup fails. It still sets index to
  // 0, the first descendant's position, which is where B must go to stay ahead of them.
  EXPECT_FALSE(list.Find(B::StaticClass(), index));
  EXPECT_EQ(index, 0);
  list.Register(B::StaticClass(), A::StaticClass());
  list.Register(B::StaticClass(), A::StaticClass());  // duplicates are allowed
  EXPECT_EQ(list.Items(0).ItemClass, B::StaticClass());
  EXPECT_EQ(list.Count(), 4);
  // Both classes of the pair must match. B is registered with A and not with Other, so this call
  // removes nothing.
  list.Unregister(B::StaticClass(), Other::StaticClass());
  EXPECT_EQ(list.Count(), 4);
  // One call takes out both copies of the pair, which brings the count from 4 to 2.
  list.Unregister(B::StaticClass(), A::StaticClass());
  EXPECT_EQ(list.Count(), 2);
  // Other is still the second class of the two remaining pairs, so this also shows that the lookup
  // goes by the item class.
  EXPECT_FALSE(list.Find(Other::StaticClass(), index));
}

TEST(RegisteredClassesTest, DescriptionsSortByKindIgnoringCaseAndClassesAreHeldOnce) {
  TcxRegisteredClasses classes(true);
  classes.Register(C::StaticClass(), "TextEdit|Represents a single line text editor");
  classes.Register(A::StaticClass(), "spinEdit|Represents a spin editor");
  classes.Register(B::StaticClass(), "MaskEdit|Represents a generic masked edit control.");
  // Had this text replaced "spinEdit", A would come first once the list is sorted; it comes
  // second.
  classes.Register(A::StaticClass(), "AAA|registered twice");  // ignored
  ASSERT_EQ(classes.Count(), 3);
  EXPECT_EQ(classes.Items(0), C::StaticClass());  // unsorted: registration order
  // The keys are MaskEdit, spinEdit and TextEdit, giving B, A, C. A case-sensitive comparison
  // would put the lower-case s after T and give B, C, A.
  classes.SetSorted(true);
  EXPECT_EQ(classes.Items(0), B::StaticClass());
  EXPECT_EQ(classes.Items(1), A::StaticClass());
  EXPECT_EQ(classes.Items(2), C::StaticClass());
  // Without a bar the whole text is the key. The list is sorted by now, so NoBar goes straight
  // between MaskEdit and spinEdit.
  classes.Register(D::StaticClass(), "NoBar");
  EXPECT_EQ(classes.Items(1), D::StaticClass());
  EXPECT_EQ(classes.CompareItems("abc|zzz", "ABC|aaa"), 0);
  EXPECT_EQ(platform::classlib::GetClass("D"), D::StaticClass());  // registered with the platform
  classes.Unregister(D::StaticClass());
  EXPECT_EQ(platform::classlib::GetClass("D"), nullptr);
  classes.Clear();
  EXPECT_EQ(classes.Count(), 0);
  // The platform's registry is shared by the whole program, so the remaining classes are taken out
  // by name here and later tests start without them.
  platform::classlib::UnRegisterClass(A::StaticClass());
  platform::classlib::UnRegisterClass(B::StaticClass());
  platform::classlib::UnRegisterClass(C::StaticClass());
}

TEST(ObjectLinksTest, ALinkToADestroyedComponentReadsNilAndFreesCleanly) {
  auto* target = new TcxComponent(nullptr);
  TcxObjectLink* dead = cxAddObjectLink(target);
  // A component that is gone at the end of this statement.
  TcxObjectLink* other = cxAddObjectLink(&*std::make_unique<TcxComponent>(nullptr));
  ASSERT_NE(ObjectLinkController(), nullptr);
  // The second target died with the statement that linked it, so one live link is counted although
  // two link objects exist.
  EXPECT_EQ(ObjectLinkController()->LinkCount(), 1);
  EXPECT_EQ(dead->Ref, target);
  target->Free();
  EXPECT_EQ(dead->Ref, nullptr);
  EXPECT_EQ(other->Ref, nullptr);
  EXPECT_EQ(ObjectLinkController()->LinkCount(), 0);
  // The controller lives as long as link objects remain, not live targets: the count is already 0,
  // yet it survives this removal and goes with the next one.
  cxRemoveObjectLink(dead);
  EXPECT_NE(ObjectLinkController(), nullptr);
  cxRemoveObjectLink(other);
  EXPECT_EQ(ObjectLinkController(), nullptr);  // the last link took the controller
  EXPECT_EQ(cxAddObjectLink(nullptr), nullptr);
  cxRemoveObjectLink(nullptr);
  TcxComponent live(nullptr);
  TcxObjectLink* link = cxAddObjectLink(&live);
  cxRemoveObjectLink(link);  // a live link leaves the list when freed
  EXPECT_EQ(ObjectLinkController(), nullptr);
}

class Dependent : public TcxComponent {
 public:
  using TcxComponent::TcxComponent;
  std::vector<TComponent*> links;
  // Runs a loading cycle without a stream. The test relies on this pair to make the component ask
  // GetFakeComponentLinks again, so a change to `links` shows after the next call.
  void Load() {
    BeginLoading();
    EndLoading();
  }

 protected:
  void GetFakeComponentLinks(std::vector<TComponent*>& list) override { list = links; }
};

TEST(ComponentTest, FakeLinksAreCollectedOnlyWhileDesignedAndOwned) {
  TComponent owner(nullptr);
  TComponent a(nullptr), b(nullptr), c(nullptr), d(nullptr);
  auto* dependent = new Dependent(&owner);
  dependent->links = {&a, &b, &c, &d};
  dependent->Load();
  EXPECT_EQ(dependent->FakeComponentLink1(), nullptr);  // not designed
  // The flag is set on the owner and reaches the component it owns; the same links that were
  // ignored a moment ago are now collected.
  owner.SetDesigning(true);
  dependent->Load();
  EXPECT_EQ(dependent->FakeComponentLink1(), &a);
  EXPECT_EQ(dependent->FakeComponentLink3(), &c);
  // A shorter list must also clear the slots it no longer fills, so slot 2 has to read null after
  // this reload.
  dependent->links = {&d};
  dependent->Load();
  EXPECT_EQ(dependent->FakeComponentLink1(), &d);
  EXPECT_EQ(dependent->FakeComponentLink2(), nullptr);
  // Designed but without an owner: one condition alone is not enough for the links to be
  // collected.
  Dependent unowned(nullptr);
  unowned.SetDesigning(true);
  unowned.links = {&a};
  unowned.Load();
  EXPECT_EQ(unowned.FakeComponentLink1(), nullptr);
}

TEST(ComponentTest, ObjectListsFreeOwnedItemsAndNotificatorsReportFrees) {
  {
    TcxObjectList owning;
    owning.Add(new A);
    owning.Add(new B);
  }  // ASan reports a leak if the items stay
  A kept;
  {
    // `kept` lives on the stack, so this list must be told not to delete its items.
    TcxObjectList borrowing(false);
    borrowing.Add(&kept);
  }
  TcxFreeNotificator notificator(nullptr);
  std::vector<TComponent*> freed;
  notificator.OnFreeNotification = [&](TComponent* c) { freed.push_back(c); };
  auto* watched = new TComponent(nullptr);
  watched->FreeNotification(&notificator);
  watched->Free();
  // The freed component is compared by address alone; it no longer exists and must not be
  // dereferenced.
  EXPECT_EQ(freed, std::vector<TComponent*>{watched});
  int calls = 0;
  // An empty handler must be skipped quietly, so the one call counted below comes from the second
  // line.
  CallNotify(TNotifyEvent(), &kept);
  CallNotify([&](TObject* sender) { calls += sender == &kept; }, &kept);
  EXPECT_EQ(calls, 1);
  TcxInterfacedPersistent settings(&notificator);
  EXPECT_EQ(GetPersistentOwner(&settings), &notificator);
  EXPECT_EQ(GetPersistentOwner(nullptr), nullptr);
  TcxIUnknownObject unknown;
  void* found = nullptr;
  EXPECT_EQ(unknown.QueryInterface(IInterface::IID, &found), platform::classlib::S_OK);
  // The result -1 goes with an object that is not reference counted, which is why it can live on
  // the stack.
  EXPECT_EQ(unknown._Release(), -1);
  EXPECT_EQ(unknown.QueryInterface(TGUID{9, 9, 9, {}}, &found), platform::classlib::E_NOINTERFACE);
}

TEST(UtilitiesTest, Tables) {
  struct Mid {
    int32_t a, b, mid;
  };
  // Halves round down, not towards zero: -1 and -2 sum to -3 and give -2, and 5 and -6 give -1.
  // The INT32 pairs would overflow a plain 32-bit sum.
  for (const Mid& m : {Mid{-1, -2, -2}, Mid{1, 2, 1}, Mid{0, 0, 0}, Mid{-3, 0, -2}, Mid{INT32_MAX, INT32_MAX, INT32_MAX},
                       Mid{INT32_MIN, INT32_MIN, INT32_MIN}, Mid{5, -6, -1}}) {
    EXPECT_EQ(GetMidpoint(m.a, m.b), m.mid) << m.a << " " << m.b;
  }
  struct Charset {
    uint32_t charset, code_page;
  };
  for (const Charset& c : {Charset{0, 0}, Charset{1, 0}, Charset{2, 0}, Charset{128, 932}, Charset{129, 949},
                           Charset{130, 949}, Charset{134, 936}, Charset{136, 950}, Charset{161, 1253},
                           Charset{162, 1254}, Charset{177, 1255}, Charset{178, 1256}, Charset{186, 1257},
                           Charset{204, 1251}, Charset{222, 874}, Charset{238, 1250}, Charset{255, 0}}) {
    EXPECT_EQ(CharsetToCodePage(c.charset), c.code_page) << c.charset;
  }
  // Positions count from 1, so 1 to 3 are inside "abc" while 0 and 4 fall outside and give 0.
  EXPECT_EQ(GetCharByteLength("abc", 1), 1);
  EXPECT_EQ(GetCharByteLength("abc", 3), 1);
  EXPECT_EQ(GetCharByteLength("abc", 4), 0);
  EXPECT_EQ(GetCharByteLength("abc", 0), 0);
}

TEST(UtilitiesTest, ConversionsOfTextColoursAndVariants) {
  EXPECT_EQ(AnsiStringToWideString(""), u"");
  // With no code page given, bytes above 0x7F are read as Windows-1252, where 0x80 is the euro
  // sign.
  EXPECT_EQ(AnsiStringToWideString("a\x80\xE9"), u"a\u20AC\u00E9");
  EXPECT_EQ(AnsiStringToWideString("abcdef", 0, 3), u"abc");
  EXPECT_EQ(AnsiStringToWideString("\xC3\xA9", 65001), u"\u00E9");
  EXPECT_EQ(AnsiStringToWideString("\xE0", 1251), u"\u0430");  // Cyrillic a
  EXPECT_EQ(AnsiStringToWideString("\xB0\xA1", 949), u"\uAC00");  // Hangul GA
  // An unknown code page gives an empty string, not a fallback to the default page.
  EXPECT_EQ(AnsiStringToWideString("x", 12345), u"");
  platform::gui::testing::DistinctSysColors colors;
  // A colour value holds red in its low byte, while the quad lists blue first: 0x112233 has blue
  // 0x11, green 0x22 and red 0x33.
  EXPECT_EQ(ColorToRGBQuad(0x112233, 7), (TRGBQuad{0x11, 0x22, 0x33, 7}));
  const platform::gui::COLORREF face = platform::gui::testing::DistinctSysColor(platform::gui::COLOR_BTNFACE);
  EXPECT_EQ(ColorToRGBQuad(platform::gui::clBtnFace),
            (TRGBQuad{platform::gui::GetBValue(face), platform::gui::GetGValue(face), platform::gui::GetRValue(face), 0}));
  using platform::classlib::Variant;
  // The zero byte is part of the text. The expected string passes its length of 4 because a plain
  // literal would end after "hi".
  EXPECT_EQ(VariantToString(Variant(Variant::ByteArray{{'h', 'i', 0, '!'}, 1})), std::string("hi\0!", 4));
  EXPECT_EQ(VarToString(Variant("text")), "text");
  EXPECT_EQ(VarToString(Variant(int64_t{-42})), "-42");
  EXPECT_EQ(VarToString(Variant(0.1)), "0.1");
  EXPECT_EQ(VarToString(Variant(1e20)), "1E20");
  EXPECT_EQ(VarToString(Variant(true)), "True");
  EXPECT_EQ(VarToString(Variant::Null()), "");
  char buffer[6] = "abcde";
  // Source and target overlap: "abc" moves to positions 1 to 3 and gives "aabce". A simple forward
  // byte copy would smear the first letter into "aaaae".
  MemoryMove(buffer + 1, buffer, 3);
  EXPECT_STREQ(buffer, "aabce");
  MemoryZero(buffer + 2, 3);
  EXPECT_EQ(std::string(buffer, 5), std::string("aa\0\0\0", 5));
}

TEST(UtilitiesTest, LocaleItemsComeFromTheLocaleTable) {
  EXPECT_EQ(GetLocaleInfoString(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, "?"), ".");
  EXPECT_EQ(GetLocaleInfoString(1031, LOCALE_SDECIMAL, "?"), ",");
  EXPECT_EQ(GetLocaleInfoString(1031, LOCALE_SABBREVLANGNAME, "?"), "DEU");
  EXPECT_EQ(GetLocaleInfoString(1033, LOCALE_IDEFAULTANSICODEPAGE, "?"), "1252");
  // A locale that is not in the table and, below, an item that is not both give the caller's
  // default back.
  EXPECT_EQ(GetLocaleInfoString(0xFFFF, LOCALE_SDECIMAL, "?"), "?");
  EXPECT_EQ(GetLocaleInfoString(1033, 0x7777, "none"), "none");
}

TEST(HooksTest, AHookSeesItsEventsUntilReleasedAndCannotBeSetTwice) {
  HHOOK hook = 0;
  int seen = 0;
  cxSetHook(hook, platform::gui::WH_MOUSE, [&](QObject*, QEvent* event) { seen += event->type() == QEvent::MouseMove; });
  ASSERT_NE(hook, 0u);
  // The handle must be 0 before a hook is set. The refused call must leave the first hook working,
  // as the count further down confirms.
  try {
    cxSetHook(hook, platform::gui::WH_MOUSE, [](QObject*, QEvent*) {});
    FAIL();
  } catch (const platform::classlib::EAssertionFailed& e) {
    EXPECT_STREQ(e.what(), "Assertion failure (cxClasses, line 1)");
  }
  QWidget widget;
  QMouseEvent move(QEvent::MouseMove, QPointF(1, 1), QPointF(1, 1), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(&widget, &move);
  QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier);
  QApplication::sendEvent(&widget, &key);
  EXPECT_EQ(seen, 1);
  // Releasing sets the handle back to 0, which is what makes the second release below harmless.
  cxReleaseHook(hook);
  EXPECT_EQ(hook, 0u);
  QApplication::sendEvent(&widget, &move);
  EXPECT_EQ(seen, 1);
  cxReleaseHook(hook);  // released: nothing
}

TEST(OSFlagsTest, FlagsFollowTheVersionFacts) {
  const OSFlags here = OSVersionFlags();
  EXPECT_TRUE(here.IsWinNT);
  EXPECT_TRUE(here.IsWin7);
  EXPECT_TRUE(here.IsWinVistaOrLater);
  EXPECT_TRUE(here.IsWinXPOrLater);
  EXPECT_FALSE(here.IsWinXP);
  EXPECT_FALSE(here.IsWin2KOrXP);
  EXPECT_FALSE(here.IsWin64Bit);
  EXPECT_FALSE(here.IsWin9X);
  // The facts are platform id, major version, minor version and 64-bit. Platform 2 is the NT line,
  // where 5.0 is Windows 2000 and 5.1 is XP; platform 1 with 4.90 is Windows Me.
  const OSFlags w2k = ComputeOSFlags({2, 5, 0, false});
  EXPECT_TRUE(w2k.IsWin2K && w2k.IsWin2KOrLater && w2k.IsWin2KOrXP);
  EXPECT_FALSE(w2k.IsWinXPOrLater);
  const OSFlags xp = ComputeOSFlags({2, 5, 1, true});
  EXPECT_TRUE(xp.IsWinXP && xp.IsWinXPOrLater && xp.IsWin2KOrXP && xp.IsWin64Bit);
  EXPECT_FALSE(xp.IsWinVista);
  const OSFlags me = ComputeOSFlags({1, 4, 90, false});
  EXPECT_TRUE(me.IsWin9X && me.IsWinMe);
  EXPECT_FALSE(me.IsWinNT || me.IsWin98 || me.IsWin2KOrLater);
}

}  // namespace
}  // namespace ui::core
