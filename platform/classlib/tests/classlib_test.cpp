/*
 * Exercises components, persistents, lists, streams, collections and the class registry, mostly
 * through small subclasses that record the calls they receive. Several tests compare a whole log,
 * so the order and number of calls count as much as the final state. Components made with an owner
 * are left for that owner to free. Where an exact message matters, FAIL() follows the call inside
 * the try block, so a call that raises nothing fails the test.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/classlib/class_registry.h"
#include "platform/classlib/collection.h"
#include "platform/classlib/component.h"
#include "platform/classlib/exceptions.h"
#include "platform/classlib/list.h"
#include "platform/classlib/stream.h"
#include "platform/classlib/string_list.h"

namespace platform::classlib {
namespace {

// A component that records what it is told.
class Watcher : public TComponent {
  QVD_CLASS(Watcher, TComponent)

 public:
  // The log is borrowed: it may be null, and otherwise must outlive the component, whose
  // destructor writes to it.
  explicit Watcher(TComponent* owner, std::vector<std::string>* log = nullptr) : TComponent(owner), log_(log) {}
  // This body runs before the base destructor, so an owner's entry comes before those of the
  // components its base part frees.
  ~Watcher() override {
    if (log_ != nullptr) log_->push_back("free " + Name());
  }
  // May point to a component already freed; compare the address, but do not follow it.
  TComponent* removed = nullptr;
  int loaded = 0;
  TComponentState state_in_loaded = 0;

 protected:
  void Notification(TComponent* component, TOperation operation) override {
    TComponent::Notification(component, operation);
    if (operation == TOperation::opRemove) removed = component;
  }
  void Loaded() override {
    // Copied before the base call, so it shows the flags as they stood on entry, whatever the base
    // does with them.
    state_in_loaded = ComponentState();
    ++loaded;
    TComponent::Loaded();
  }

 private:
  std::vector<std::string>* log_;
};

// With a, b, c owned in that order, freeing b moves c from index 2 to 1. Freeing the owner then
// logs the owner itself, c and a.
TEST(ComponentTest, OwnerFreesItsComponentsLastFirstAndAFreedChildLeavesItsOwner) {
  std::vector<std::string> log;
  auto* owner = new Watcher(nullptr, &log);
  owner->SetName("owner");
  auto* a = new Watcher(owner, &log);
  a->SetName("a");
  auto* b = new Watcher(owner, &log);
  b->SetName("b");
  auto* c = new Watcher(owner, &log);
  c->SetName("c");
  ASSERT_EQ(owner->ComponentCount(), 3);
  b->Free();
  EXPECT_EQ(owner->ComponentCount(), 2);
  EXPECT_EQ(owner->removed, b);  // the owner heard of the removal
  EXPECT_EQ(owner->Components(1), c);
  owner->Free();
  EXPECT_EQ(log, (std::vector<std::string>{"free b", "free owner", "free c", "free a"}));
}

TEST(ComponentTest, FreeNotificationTellsTheWatcherAndTheLinkGoesBothWays) {
  Watcher watcher(nullptr);
  auto* watched = new Watcher(nullptr);
  watcher.FreeNotification(watched);
  watched->Free();
  EXPECT_EQ(watcher.removed, watched);

  // The link is symmetric: a freed watcher is reported to what it watched,
  // which then holds no pointer to it (freeing it afterwards touches no freed
  // memory under ASan).
  auto* target = new Watcher(nullptr);
  // Kept as a bare address because `other` is gone by the time it is compared.
  const void* other_address = nullptr;
  {
    Watcher other(nullptr);
    other_address = &other;
    other.FreeNotification(target);
  }
  EXPECT_EQ(target->removed, other_address);
  target->Free();
}

TEST(ComponentTest, FreeMarksItselfAndItsComponentsDestroyingBeforeAnyDestructorRuns) {
  struct Probe : TComponent {
    using TComponent::TComponent;
    // The child can still be read here, because the base part that frees it has not been destroyed
    // yet.
    ~Probe() override { *seen = InState(csDestroying) && child->InState(csDestroying); }
    TComponent* child = nullptr;
    bool* seen = nullptr;
  };
  bool seen = false;
  auto* probe = new Probe(nullptr);
  probe->child = new TComponent(probe);
  probe->seen = &seen;
  probe->Free();
  EXPECT_TRUE(seen);
}

TEST(ComponentTest, LoadingStatesAndDesigningFollowTheOwner) {
  Watcher owner(nullptr);
  // Set before the child exists, so the child has to pick the flag up from its owner when it is
  // made.
  owner.SetDesigning(true);
  auto* child = new Watcher(&owner);
  EXPECT_TRUE(child->InState(csDesigning));
  owner.BeginLoading();
  EXPECT_TRUE(owner.InState(csLoading));
  EXPECT_TRUE(owner.InState(csReading));
  owner.EndLoading();
  EXPECT_EQ(owner.loaded, 1);
  // The mask leaves out other flags such as csDesigning. Inside Loaded, reading is already over
  // while loading still holds.
  EXPECT_EQ(owner.state_in_loaded & (csLoading | csReading), static_cast<TComponentState>(csLoading));
  EXPECT_FALSE(owner.InState(csLoading));
  owner.BeginWriting();
  EXPECT_TRUE(owner.InState(csWriting));
  owner.EndWriting();
  EXPECT_FALSE(owner.InState(csWriting));
}

class Settings : public TPersistent {
  QVD_CLASS(Settings, TPersistent)

 public:
  int value = 0;
  void Assign(TPersistent* source) override {
    // The cast gives null for a null source as well as for a foreign class, so both reach the
    // base, which raises the error.
    if (auto* s = dynamic_cast<Settings*>(source)) {
      value = s->value;
      return;
    }
    TPersistent::Assign(source);
  }
};

TEST(PersistentTest, AssignCopiesKnownSourcesAndNamesBothClassesOtherwise) {
  Settings a;
  Settings b;
  b.value = 7;
  a.Assign(&b);
  EXPECT_EQ(a.value, 7);
  TPersistent plain;
  try {
    a.Assign(&plain);
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "Cannot assign a TPersistent to a Settings");
  }
  try {
    a.Assign(nullptr);
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "Cannot assign a nil to a Settings");
  }
}

TEST(PersistentTest, InterfacedPersistentAnswersIInterfaceOnlyAndDoesNotCount) {
  TInterfacedPersistent object;
  void* found = nullptr;
  EXPECT_EQ(object.QueryInterface(IInterface::IID, &found), S_OK);
  EXPECT_EQ(found, static_cast<IInterface*>(&object));
  const TGUID other{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  EXPECT_EQ(object.QueryInterface(other, &found), E_NOINTERFACE);
  // `found` still held the earlier answer, so this shows that a failed query clears it.
  EXPECT_EQ(found, nullptr);
  // A result of -1 stands for "not counted"; the object lives on the stack, so no release may
  // delete it.
  EXPECT_EQ(object._AddRef(), -1);
  EXPECT_EQ(object._Release(), -1);
}

TEST(ListTest, IndexesOutsideTheListRaiseWithTheIndex) {
  TList list;
  int x = 0;
  list.Add(&x);
  EXPECT_EQ(list.IndexOf(&x), 0);
  try {
    // The list holds one item, so 1 is the first index outside it.
    list.Items(1);
    FAIL();
  } catch (const EListError& e) {
    EXPECT_STREQ(e.what(), "List index out of bounds (1)");
  }
  EXPECT_THROW(list.Delete(-1), EListError);
  // Remove answers with the index the item had.
  EXPECT_EQ(list.Remove(&x), 0);
  EXPECT_EQ(list.Count(), 0);
}

TEST(StringListTest, UnsortedKeepsOrderAndDuplicatesAndFindsIgnoringCase) {
  TStringList list;
  list.Add("beta");
  list.Add("Alpha");
  list.Add("beta");
  int marker = 0;
  list.AddObject("gamma", &marker);
  EXPECT_EQ(list.Count(), 4);
  EXPECT_EQ(list.IndexOf("BETA"), 0);
  EXPECT_EQ(list.IndexOf("delta"), -1);
  EXPECT_EQ(list.IndexOfObject(&marker), 3);
  // An unsorted list is not reordered by this, but later searches compare case: "BETA" no longer
  // matches "beta".
  list.SetCaseSensitive(true);
  EXPECT_EQ(list.IndexOf("BETA"), -1);
}

TEST(StringListTest, SortedListsPlaceByLocaleAndApplyTheDuplicatesRule) {
  struct Case {
    TDuplicates duplicates;
    int count;
  };
  // "apple" equals "Apple" when case is ignored. dupIgnore drops it and leaves 3 strings;
  // dupAccept puts it after its equal and gives 4. Counting from the end finds the last two
  // strings in both cases.
  for (const Case& c : {Case{TDuplicates::dupIgnore, 3}, Case{TDuplicates::dupAccept, 4}}) {
    TStringList list;
    list.SetSorted(true);
    list.SetDuplicates(c.duplicates);
    // The literal is split because 'c' is a hexadecimal digit and would otherwise be read as part
    // of the \xE9 escape.
    for (const char* s : {"pear", "Apple", "\xE9" "clair", "apple"}) list.Add(s);
    ASSERT_EQ(list.Count(), c.count);
    EXPECT_EQ(list.Strings(0), "Apple");
    // An accented letter sorts with its base letter, not after 'z'.
    EXPECT_EQ(list.Strings(c.count - 2), "\xE9" "clair");
    EXPECT_EQ(list.Strings(c.count - 1), "pear");
  }
  TStringList strict;
  strict.SetSorted(true);
  strict.SetDuplicates(TDuplicates::dupError);
  strict.Add("x");
  try {
    strict.Add("X");
    FAIL();
  } catch (const EListError& e) {
    EXPECT_STREQ(e.what(), "String list does not allow duplicates");
  }
  // A string cannot be put at a chosen place in a sorted list: the order
  // every search relies on stays.
  strict.Add("y");
  try {
    strict.SetString(0, "z");
    FAIL();
  } catch (const EListError& e) {
    EXPECT_STREQ(e.what(), "Operation not allowed on sorted list");
  }
  EXPECT_THROW(strict.Insert(0, "a"), EListError);
  EXPECT_EQ(strict.IndexOf("y"), 1);
  // Dropping the sorted flag leaves x, y in place, and index 0 may then be overwritten.
  strict.SetSorted(false);
  strict.SetString(0, "z");
  EXPECT_EQ(strict.Strings(0), "z");
}

TEST(StringListTest, OwnedObjectsAreFreedWithTheirStringsAndTextSplitsLines) {
  std::vector<std::string> log;
  {
    TStringList list(true);
    auto* a = new Watcher(nullptr, &log);
    a->SetName("a");
    auto* b = new Watcher(nullptr, &log);
    b->SetName("b");
    list.AddObject("a", a);
    list.AddObject("b", b);
    // Deleting one string frees just its own object; b goes when the list leaves the block.
    list.Delete(0);
    EXPECT_EQ(log, std::vector<std::string>{"free a"});
  }
  EXPECT_EQ(log, (std::vector<std::string>{"free a", "free b"}));
  TStringList lines;
  // Holds all three kinds of line break and a last line with none. Text then writes CR LF after
  // every line, the last included.
  lines.SetText("one\r\ntwo\nthree\rfour");
  ASSERT_EQ(lines.Count(), 4);
  EXPECT_EQ(lines.Strings(3), "four");
  EXPECT_EQ(lines.Text(), "one\r\ntwo\r\nthree\r\nfour\r\n");
}

TEST(StreamTest, WholeBufferReadsAndWritesRaiseTheStreamErrors) {
  TMemoryStream stream;
  const char data[] = "abcdef";
  stream.WriteBuffer(data, 6);
  EXPECT_EQ(stream.Size(), 6);
  stream.SetPosition(2);
  char out[8] = {};
  stream.ReadBuffer(out, 4);
  EXPECT_EQ(std::string(out, 4), "cdef");
  stream.SetPosition(4);
  try {
    // Asks for three bytes at position 4 of 6, so two are read before the error.
    stream.ReadBuffer(out, 3);
    FAIL();
  } catch (const EReadError& e) {
    EXPECT_STREQ(e.what(), "Stream read error");
  }
  EXPECT_EQ(stream.Position(), 6);  // the two bytes that were there were read

  // A stream that takes fewer bytes than offered: the write error.
  struct Full : TMemoryStream {
    // Cuts a write of three bytes to two, which makes WriteBuffer see a short count. A negative
    // count passes through unchanged.
    int64_t Write(const void* buffer, int64_t count) override {
      return TMemoryStream::Write(buffer, count > 2 ? 2 : count);
    }
  } full;
  try {
    full.WriteBuffer(data, 3);
    FAIL();
  } catch (const EWriteError& e) {
    EXPECT_STREQ(e.what(), "Stream write error");
  }
  EXPECT_THROW(full.WriteBuffer(data, -1), EWriteError);
}

TEST(StreamTest, SeekingPastTheEndThenWritingFillsTheGapWithZeros) {
  TMemoryStream stream;
  // Seeking alone does not grow the stream; the write at position 3 makes it four bytes long.
  stream.Seek(3, TSeekOrigin::soBeginning);
  stream.WriteBuffer("x", 1);
  ASSERT_EQ(stream.Size(), 4);
  // The explicit length is needed because the text begins with NUL characters.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(stream.Memory()), 4), std::string("\0\0\0x", 4));
  // From position 4, going back 10 would give -6, which is clamped to 0.
  EXPECT_EQ(stream.Seek(-10, TSeekOrigin::soCurrent), 0);
  EXPECT_THROW(stream.SetSize(TMemoryStream::kMaxSize + 1), EStreamError);
  TMemoryStream copy;
  EXPECT_EQ(copy.CopyFrom(stream, 0), 4);
  EXPECT_EQ(copy.Size(), 4);
  EXPECT_THROW(copy.CopyFrom(stream, -1), EReadError);
  stream.SetPosition(2);
  EXPECT_THROW(copy.CopyFrom(stream, 3), EReadError);  // two bytes left
}

class Item : public TCollectionItem {
  QVD_CLASS(Item, TCollectionItem)

 public:
  using TCollectionItem::TCollectionItem;
  int value = 0;
  void Assign(TPersistent* source) override {
    if (auto* s = dynamic_cast<Item*>(source)) {
      value = s->value;
      // Reports this one item as changed, so the collection's Update receives the item and not
      // null.
      Changed(false);
      return;
    }
    TCollectionItem::Assign(source);
  }
};

class ItemList : public TCollection {
 public:
  // The collection makes its items through this function, which is why the tests may cast them to
  // Item.
  explicit ItemList(TPersistent* owner) : TCollection(owner, [](TCollection* c) { return new Item(c); }) {}
  std::vector<TCollectionItem*> updates;

 protected:
  // A null item means that the collection as a whole changed.
  void Update(TCollectionItem* item) override { updates.push_back(item); }
};

TEST(CollectionTest, ItemsKeepTheirIdsAndUpdatesAreBatched) {
  TPersistent owner;
  ItemList items(&owner);
  EXPECT_EQ(items.GetOwner(), &owner);
  auto* a = static_cast<Item*>(items.Add());
  // b takes index 0, but ids follow the order of creation: a keeps 0 and b gets 1.
  auto* b = static_cast<Item*>(items.Insert(0));
  EXPECT_EQ(b->Index(), 0);
  EXPECT_EQ(a->ID(), 0);
  EXPECT_EQ(b->ID(), 1);
  EXPECT_EQ(items.FindItemID(1), b);
  EXPECT_EQ(items.updates.size(), 2u);  // one per Add; Insert's move is batched into its one
  items.updates.clear();
  items.BeginUpdate();
  // A plain member write tells the collection nothing.
  a->value = 3;
  Item source(nullptr);
  source.value = 9;
  a->Assign(&source);
  // Removes b, which stands first; a stays with the value 9.
  items.Delete(0);
  EXPECT_TRUE(items.updates.empty());
  items.EndUpdate();
  // The assignment and the deletion are merged into one update for the whole collection.
  EXPECT_EQ(items.updates, std::vector<TCollectionItem*>{nullptr});
  a->Assign(&source);
  EXPECT_EQ(items.updates.back(), a);

  ItemList copy(nullptr);
  copy.Assign(&items);
  ASSERT_EQ(copy.Count(), 1);
  EXPECT_EQ(static_cast<Item*>(copy.Items(0))->value, 9);
  EXPECT_EQ(copy.Items(0)->GetOwner(), &copy);
}

TEST(ClassRegistryTest, ClassesAreFoundByNameIgnoringCaseUntilUnregistered) {
  RegisterClass(Settings::StaticClass());
  // Registering the same class twice is accepted, and a single UnRegisterClass still removes it.
  RegisterClass(Settings::StaticClass());
  EXPECT_EQ(GetClass("settings"), Settings::StaticClass());
  EXPECT_TRUE(Settings::StaticClass()->InheritsFrom(TPersistent::StaticClass()));
  EXPECT_FALSE(TPersistent::StaticClass()->InheritsFrom(Settings::StaticClass()));
  UnRegisterClass(Settings::StaticClass());
  EXPECT_EQ(GetClass("Settings"), nullptr);
  try {
    FindClass("Settings");
    FAIL();
  } catch (const EClassNotFound& e) {
    EXPECT_STREQ(e.what(), "Class Settings not found");
  }
}

}  // namespace
}  // namespace platform::classlib
