/*
 * Checks three cooperating pieces: the catcher that holds back an editor's change events while it
 * is locked, the data binding that answers from the editor, and the repository items that tell
 * listeners about their settings. A fake editor and small listeners append one string per call to
 * a log, and the tests compare whole logs, so both the order and the number of calls matter. The
 * repository tests then follow ownership: who is told when an item goes, and which items are freed
 * together with a repository.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/editors/edit_data_binding.h"
#include "ui/editors/edit_repository.h"

namespace ui::editors {
namespace {

namespace cl = platform::classlib;

// An editor as the binding and the catcher see it; records what they ask.
class FakeBoundEdit : public IcxBoundEdit {
 public:
  TPersistent* EditObject() override { return &object; }
  std::string GetDisplayValue() override { return "text"; }
  TypedVariant GetEditValue() override { return TypedVariant::Integer(5); }
  bool ModifiedAfterEnter() override { return modified; }
  void SetModifiedAfterEnter(bool value) override { modified = value; }
  void Reset() override { log.push_back("Reset"); }
  void UpdateDisplayValue() override { log.push_back("UpdateDisplayValue"); }
  void SynchronizeDisplayValue() override { log.push_back("Synchronize"); }
  bool Focused() override { return focused; }
  bool IsReadOnly() override { return read_only; }
  bool HasRepositoryItem() override { return repository_item; }
  TcxCustomEditProperties* OwnProperties() override { return &own; }
  // Falls back to the editor's own settings until a test sets another object, so a test can tell
  // whether code looks at the own or the active settings.
  TcxCustomEditProperties* ActiveProperties() override { return active != nullptr ? active : &own; }
  void PropertiesChanged(TcxCustomEditProperties*) override { log.push_back("PropertiesChanged"); }
  bool IsDesigning() override { return designing; }
  bool IsDestroying() override { return destroying; }
  void DoOnChange() override { log.push_back("OnChange"); }
  void DoOnEditValueChanged() override { log.push_back("OnEditValueChanged"); }

  // Only the address matters: the binding has to report this very object as its owner.
  cl::TPersistent object;
  TcxCustomEditProperties own{nullptr};
  TcxCustomEditProperties* active = nullptr;
  bool modified = false, focused = false, read_only = false, repository_item = false;
  bool designing = false, destroying = false;
  std::vector<std::string> log;
};

TEST(EditChangeEventsCatcher, EachPendingEventFiresOncePerOutermostLock) {
  using Log = std::vector<std::string>;
  struct Case {
    const char* name;
    bool handlers, designing, invoke;
    int changes;
    Log expected;
  };
  // Traced for the first row: two locks nest, both flags are set twice, the inner unlock logs
  // nothing, and the outer unlock logs OnChange and then OnEditValueChanged once each. Two changes
  // therefore give two entries, not four.
  const Case cases[] = {
      {"two changes fire each event once, OnChange first", true, false, true, 2, {"OnChange", "OnEditValueChanged"}},
      {"no change, nothing", true, false, true, 0, {}},
      {"no handlers, nothing", false, false, true, 2, {}},
      {"designing, nothing", true, true, true, 1, {}},
      {"unlock without invoking drops them", true, false, false, 2, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    FakeBoundEdit edit;
    edit.designing = k.designing;
    // The handlers are empty because only their presence counts; the log entries come from the
    // editor's DoOnChange and DoOnEditValueChanged.
    if (k.handlers) {
      edit.own.OnChange = [](TObject*) {};
      edit.own.OnEditValueChanged = [](TObject*) {};
    }
    TcxEditChangeEventsCatcher catcher(&edit);
    catcher.Lock(true);
    catcher.Lock(true);
    for (int i = 0; i < k.changes; ++i) {
      ASSERT_TRUE(catcher.IsLocked());
      catcher.OnChangeEvent = true;
      catcher.OnEditValueChangedEvent = true;
    }
    // Asks for events even on the inner unlock, which shows that the remaining lock holds them
    // back and not the argument.
    catcher.Lock(false, true);
    EXPECT_TRUE(edit.log.empty()) << "an inner unlock fires nothing";
    // Ends the outermost lock, the one place where the invoke argument decides between firing and
    // dropping what is pending.
    catcher.Lock(false, k.invoke);
    EXPECT_EQ(edit.log, k.expected);
    EXPECT_FALSE(catcher.IsLocked());
  }
}

TEST(EditChangeEventsCatcher, UnbalancedUnlockAndStaleFlags) {
  FakeBoundEdit edit;
  // The own settings keep no handler, so an event can only be let through by these active ones.
  // The fake does not own this object, hence the delete at the end.
  edit.active = new TcxCustomEditProperties(nullptr);
  edit.active->OnChange = [](TObject*) {};  // a handler on the active settings counts
  TcxEditChangeEventsCatcher catcher(&edit);
  // An unlock without a lock must leave the count at 0. At -1 the next lock would only bring it
  // back to 0 and would not count as outermost.
  catcher.Lock(false, true);
  EXPECT_EQ(catcher.LockCount(), 0);
  EXPECT_TRUE(edit.log.empty());
  // Flags left from a dropped unlock are cleared by the next outermost lock.
  catcher.Lock(true);
  catcher.OnChangeEvent = true;
  catcher.Lock(false, false);
  // No flag is set inside this pair, so any event fired by its unlock would be the stale one from
  // the dropped pair before it.
  catcher.Lock(true);
  catcher.Lock(false, true);
  EXPECT_TRUE(edit.log.empty());
  // The same pair with a fresh flag does fire, so clearing stale flags does not disable the
  // catcher. Only OnChange was flagged, so only OnChange is logged.
  catcher.Lock(true);
  catcher.OnChangeEvent = true;
  catcher.Lock(false, true);
  EXPECT_EQ(edit.log, std::vector<std::string>{"OnChange"});
  delete edit.active;
}

TEST(EditDataBinding, AnswersFromTheEditorAndTheNoDataProvider) {
  FakeBoundEdit edit;
  TcxEditDataBinding binding(&edit);
  ASSERT_NE(binding.DefaultValuesProvider(), nullptr);
  EXPECT_EQ(binding.GetOwner(), &edit.object);
  EXPECT_TRUE(binding.IsDataStorage());
  EXPECT_FALSE(binding.IsNull());
  EXPECT_EQ(cl::VarToText(binding.GetDisplayValue()), "text");
  EXPECT_EQ(cl::VarToText(binding.GetStoredValue()), "5");
  EXPECT_TRUE(binding.CanCheckEditorValue());
  // Without focus the call must leave the modified flag alone; the same call after focus is set
  // turns it on.
  binding.SetModifiedWhenFocused();
  EXPECT_FALSE(edit.modified);
  edit.focused = true;
  binding.SetModifiedWhenFocused();
  EXPECT_TRUE(binding.Modified());
  // Focused and modified, the editor's value may not be checked; making the editor read only
  // allows it again although the modified flag is still set.
  EXPECT_FALSE(binding.CanCheckEditorValue());
  edit.read_only = true;
  EXPECT_TRUE(binding.CanCheckEditorValue());
  binding.Reset();
  binding.UpdateDisplayValue();
  binding.SynchronizeDisplay();
  EXPECT_EQ(edit.log, (std::vector<std::string>{"Reset", "UpdateDisplayValue", "Synchronize"}));

  // The provider answers as the neutral one does.
  IcxEditDefaultValuesProvider* p = binding.DefaultValuesProvider();
  EXPECT_EQ(p->DefaultAlignment(), taLeftJustify);
  EXPECT_EQ(p->DefaultBlobKind(), 3);
  EXPECT_EQ(p->DefaultPrecision(), 15);
  EXPECT_EQ(p->DefaultMaxValue(), 0.0);
  EXPECT_FALSE(p->DefaultReadOnly());
  EXPECT_TRUE(p->IsValidChar('x'));
  void* found = nullptr;
  // A result of 0 means success. The pointer handed back must equal the interface pointer itself,
  // which can differ from the address of the whole object when a class has several bases.
  EXPECT_EQ(static_cast<TcxCustomEditDefaultValuesProvider*>(p)->QueryInterface(IcxEditDefaultValuesProvider::IID,
                                                                                  &found),
            0);
  EXPECT_EQ(found, p);
}

// The two ways exclude each other. Without a repository item the own settings raise
// OnPropertiesChanged once and the editor logs nothing; with one, the own settings stay silent and
// the editor gets a single call.
TEST(EditDataBinding, DefaultValuesChangedWithAndWithoutRepositoryItem) {
  for (bool repository : {false, true}) {
    SCOPED_TRACE(repository);
    FakeBoundEdit edit;
    edit.repository_item = repository;
    int changes = 0;
    edit.own.OnPropertiesChanged = [&](TObject*) { ++changes; };
    TcxEditDataBinding binding(&edit);
    binding.DefaultValuesChanged();
    EXPECT_EQ(changes, repository ? 0 : 1) << "a repository item's settings change silently";
    EXPECT_EQ(edit.log.size(), repository ? 1u : 0u);
  }
}

// Records what an item tells its listeners, and whether its settings are
// still there when it is removed.
class RecordingListener final : public IcxEditRepositoryItemListener {
 public:
  // The log is held by reference so that several listeners write into one list and their relative
  // order shows. It has to outlive them.
  RecordingListener(std::vector<std::string>& log, std::string name) : log_(log), name_(std::move(name)) {}
  void ItemRemoved(TcxEditRepositoryItem* sender) override {
    // Looks at the settings at the moment of the call, so an expected "a removed" also proves that
    // they had not yet been destroyed.
    log_.push_back(name_ + (sender->Properties() != nullptr ? " removed" : " removed late"));
  }
  void PropertiesChanged(TcxEditRepositoryItem*) override { log_.push_back(name_ + " changed"); }

 private:
  std::vector<std::string>& log_;
  std::string name_;
};

// A second item class, needed to show that the name prefix follows the class: in a repository
// named Repo it gives "RepoTextItem" where the base class gives "RepoItem".
class TcxEditRepositoryTextItem : public TcxEditRepositoryItem {
  QVD_CLASS(TcxEditRepositoryTextItem, TcxEditRepositoryItem)

 public:
  using TcxEditRepositoryItem::TcxEditRepositoryItem;
  static TcxEditRepositoryItem* Create(TComponent* owner) { return new TcxEditRepositoryTextItem(owner); }
};

TEST(EditRepository, ListenersAreToldLastToFirstBeforeTheSettingsGo) {
  std::vector<std::string> log;
  RecordingListener a(log, "a"), b(log, "b");
  auto* item = new TcxEditRepositoryItem(nullptr);
  item->AddListener(&a);
  item->AddListener(&b);
  // Adding a listener again neither counts it twice nor moves it. Had it moved to the end, "a"
  // would be told before "b" below.
  item->AddListener(&a);
  EXPECT_EQ(item->ListenerCount(), 2);
  item->Properties()->SetAutoSelect(false);
  EXPECT_EQ(log, (std::vector<std::string>{"b changed", "a changed"}));
  log.clear();
  item->Free();
  EXPECT_EQ(log, (std::vector<std::string>{"b removed", "a removed"}));
}

// A listener that, when told, detaches and frees another listener of the
// same item (an editor closing a sibling editor, say).
class FreeingListener : public IcxEditRepositoryItemListener {
 public:
  // Takes over the victim, which must therefore come from new and must not be deleted by the test.
  FreeingListener(TcxEditRepositoryItem* item, RecordingListener* victim) : item_(item), victim_(victim) {}
  void ItemRemoved(TcxEditRepositoryItem*) override { FreeVictim(); }
  void PropertiesChanged(TcxEditRepositoryItem*) override { FreeVictim(); }

 private:
  void FreeVictim() {
    // Makes a second notification harmless: in the settings case the item is freed later and tells
    // this listener again, after the victim is gone.
    if (victim_ == nullptr) return;
    // Detach first, then delete; the other way round the item would for a moment hold a pointer to
    // a destroyed listener.
    item_->RemoveListener(victim_);
    delete victim_;
    victim_ = nullptr;
  }
  TcxEditRepositoryItem* item_;
  RecordingListener* victim_;
};

// The list is survivor, victim, freeing. The walk starts at freeing, which takes the victim out,
// and must then go on to survivor at index 0 without touching the deleted victim, both when
// settings change and when the item itself goes.
TEST(EditRepository, AListenerDetachedWhileOthersAreToldIsNotTold) {
  for (bool destroy : {false, true}) {
    SCOPED_TRACE(destroy ? "item removed" : "properties changed");
    std::vector<std::string> log;
    auto* item = new TcxEditRepositoryItem(nullptr);
    auto* victim = new RecordingListener(log, "victim");
    RecordingListener survivor(log, "survivor");
    FreeingListener freeing(item, victim);
    item->AddListener(&survivor);
    item->AddListener(victim);
    item->AddListener(&freeing);  // told first: the walk runs last to first
    if (destroy) {
      item->Free();
      EXPECT_EQ(log, std::vector<std::string>{"survivor removed"});
    } else {
      item->Properties()->SetAutoSelect(false);
      EXPECT_EQ(log, std::vector<std::string>{"survivor changed"});
      // Survivor and the freeing listener remain; only the victim left the list.
      EXPECT_EQ(item->ListenerCount(), 2);
      item->Free();
    }
  }
}

TEST(EditRepository, ItemsMoveOnceAndDieWithTheirRepository) {
  cl::TComponent form(nullptr);
  auto* one = new TcxEditRepository(&form);
  auto* two = new TcxEditRepository(&form);
  one->SetName("Repo");
  TcxEditRepositoryItem* item = one->CreateItem(&TcxEditRepositoryTextItem::Create);
  // The repository holds this item while the form owns it, so holding and owning can be told apart
  // in the checks that follow.
  TcxEditRepositoryItem* foreign = one->CreateItemEx(&TcxEditRepositoryItem::Create, &form);
  EXPECT_EQ(item->Owner(), one);
  EXPECT_EQ(foreign->Owner(), &form);
  ASSERT_EQ(one->Count(), 2);
  EXPECT_EQ(item->GetNamePrefix(), "RepoTextItem");
  EXPECT_EQ(foreign->GetNamePrefix(), "RepoItem");
  EXPECT_EQ(TcxEditRepositoryItem(nullptr).GetNamePrefix(), "") << "no repository, no prefix";
  // Only items owned by the given root are returned, so the item that the repository itself owns
  // is left out.
  EXPECT_EQ(one->GetChildren(&form), std::vector<TcxEditRepositoryItem*>{foreign});

  item->SetRepository(two);
  // Moving to the repository it is already in must not add a second entry, so the count of the
  // target stays 1.
  item->SetRepository(two);
  EXPECT_EQ(one->Count(), 1);
  ASSERT_EQ(two->Count(), 1);
  EXPECT_EQ(two->Items(0), item);
  // Setting the parent component moves the item just as SetRepository does: the target goes from 1
  // to 2 and the source from 1 to 0.
  foreign->SetParentComponent(two);
  EXPECT_EQ(two->Count(), 2);
  EXPECT_EQ(one->Count(), 0);

  std::vector<std::string> log;
  RecordingListener l(log, "l");
  foreign->AddListener(&l);
  const int components = form.ComponentCount();
  two->Free();  // frees both items, also the one the form owns
  EXPECT_EQ(log, std::vector<std::string>{"l removed"});
  // The form loses two components, the repository and the item it owned. The other item was
  // created with the first repository as its owner and never counted here.
  EXPECT_EQ(form.ComponentCount(), components - 2);
  EXPECT_EQ(one->Count(), 0);
}

}  // namespace
}  // namespace ui::editors
