/*
 * Exercises the shared settings object of the editors: when it notifies of changes, how it
 * resolves values from its own assignments or a provider, and how it copies, validates and streams
 * itself. Most tests count runs of OnPropertiesChanged or compare getters after a few setter
 * calls. A value that was assigned, even 0 or False, is kept apart from one that was never set,
 * and the provider, copy and streaming tests all turn on that difference.
 */
#include "ui/editors/edit_properties.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/classlib/filer.h"
#include "platform/classlib/stream.h"

namespace ui::editors {
namespace {

namespace cl = platform::classlib;

// Settings whose change handler counts DoChanged runs.
struct CountedProps {
  CountedProps() {
    // The lambda captures this, so a CountedProps must stay where it was constructed; a copy would
    // still count into the original.
    p.OnPropertiesChanged = [this](TObject* sender) {
      EXPECT_EQ(sender, &p);
      EXPECT_TRUE(p.IsChanging());
      ++changes;
    };
  }
  TcxCustomEditProperties p{nullptr};
  int changes = 0;
};

// A provider with data: limits, alignment and read-only of its own.
class DataProvider : public TcxCustomEditDefaultValuesProvider {
 public:
  DataProvider() : TcxCustomEditDefaultValuesProvider(nullptr) {}
  TAlignment DefaultAlignment() override { return taRightJustify; }
  double DefaultMaxValue() override { return 10; }
  double DefaultMinValue() override { return -4; }
  bool DefaultReadOnly() override { return read_only; }
  bool DefaultCanModify() override { return can_modify; }
  // Public so that a test can change the provider's answers while it is attached.
  bool read_only = false;
  bool can_modify = true;
};

TEST(EditPropertiesNotify, UpdateBracketsAndLocksTable) {
  enum Op { kBegin, kEndTrue, kEndFalse, kChanged, kLock, kUnlock };
  struct Case {
    const char* name;
    std::vector<Op> ops;
    int changes;
    int update_count;
  };
  // Outside a bracket Changed runs the handler at once; inside, it only records. The outermost
  // EndUpdate(true) runs the handler once if anything was recorded. EndUpdate(false) does not run
  // it, and the next outermost BeginUpdate drops the record, so the fourth case ends with 0. A
  // change made under the lock is recorded as well: unlocking does not run it, but the end of an
  // enclosing bracket does.
  const Case cases[] = {
      {"changed alone", {kChanged}, 1, 0},
      {"two changes in one bracket run once", {kBegin, kChanged, kChanged, kEndTrue}, 1, 0},
      {"end without invoking runs none", {kBegin, kChanged, kEndFalse}, 0, 0},
      {"outermost begin forgets the earlier change", {kBegin, kChanged, kEndFalse, kBegin, kEndTrue}, 0, 0},
      {"end alone does nothing", {kEndTrue, kEndTrue}, 0, 0},
      {"nested: only the outermost end runs it", {kBegin, kBegin, kChanged, kEndTrue}, 0, 1},
      {"nested then outermost", {kBegin, kBegin, kChanged, kEndTrue, kEndTrue}, 1, 0},
      {"bracket without change runs none", {kBegin, kEndTrue}, 0, 0},
      {"locked change only records", {kLock, kChanged, kUnlock}, 0, 0},
      {"recorded locked change runs at the bracket end", {kBegin, kLock, kChanged, kUnlock, kEndTrue}, 1, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    CountedProps c;
    for (Op op : k.ops) {
      switch (op) {
        case kBegin: c.p.BeginUpdate(); break;
        case kEndTrue: c.p.EndUpdate(true); break;
        case kEndFalse: c.p.EndUpdate(false); break;
        case kChanged: c.p.Changed(); break;
        case kLock: c.p.LockChanged(true); break;
        case kUnlock: c.p.LockChanged(false); break;
      }
    }
    EXPECT_EQ(c.changes, k.changes);
    // An EndUpdate without a matching BeginUpdate must leave the count at 0, not below it. The
    // first nested case stops one level deep and expects 1.
    EXPECT_EQ(c.p.UpdateCount(), k.update_count);
    EXPECT_FALSE(c.p.IsChanging());
  }
}

TEST(EditPropertiesNotify, HandlerThatRaisesLeavesTheLockCountBalanced) {
  TcxCustomEditProperties p(nullptr);
  p.OnPropertiesChanged = [](TObject*) { throw std::runtime_error("handler"); };
  // The exception reaches the caller of Changed, yet the changing state must be undone on the way
  // out, or the settings would look busy notifying for good.
  EXPECT_THROW(p.Changed(), std::runtime_error);
  EXPECT_FALSE(p.IsChanging());
}

TEST(EditPropertiesNotify, OwnerBeingDestroyedSilencesChanges) {
  cl::TComponent owner(nullptr);
  TcxCustomEditProperties p(&owner);
  int changes = 0;
  p.OnPropertiesChanged = [&](TObject*) { ++changes; };
  // AutoSelect starts as true, so this call and the later one that sets it back are both real
  // changes. Only the owner's state explains why the second one stays silent.
  p.SetAutoSelect(false);
  EXPECT_EQ(changes, 1);
  owner.Destroying();
  p.SetAutoSelect(true);
  EXPECT_EQ(changes, 1);
  // The change is silenced but still recorded.
  EXPECT_TRUE(p.ChangedWhileLocked());
}

TEST(EditPropertiesSetters, NotifyOnlyForADifferentValue) {
  struct Case {
    const char* name;
    std::function<void(TcxCustomEditProperties&)> same, different;
  };
  // Each "same" call passes the default value, which only works because the loop builds a fresh
  // object for every case. Buttons and Alignment are changed through the objects they return, so
  // they have no "same" call, and their changes must reach the owning settings.
  const Case cases[] = {
      {"AutoSelect", [](auto& p) { p.SetAutoSelect(true); }, [](auto& p) { p.SetAutoSelect(false); }},
      {"Transparent", [](auto& p) { p.SetTransparent(false); }, [](auto& p) { p.SetTransparent(true); }},
      {"ButtonsViewStyle", [](auto& p) { p.SetButtonsViewStyle(bvsNormal); },
       [](auto& p) { p.SetButtonsViewStyle(bvsButtonsAutoWidth); }},
      {"UseLeftAlignmentOnEditing", [](auto& p) { p.SetUseLeftAlignmentOnEditing(true); },
       [](auto& p) { p.SetUseLeftAlignmentOnEditing(false); }},
      {"Buttons", [](auto&) {}, [](auto& p) { p.Buttons()->Add(); }},
      {"Alignment", [](auto&) {}, [](auto& p) { p.Alignment()->SetHorz(taCenter); }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    CountedProps c;
    k.same(c.p);
    EXPECT_EQ(c.changes, 0);
    k.different(c.p);
    EXPECT_EQ(c.changes, 1);
  }
}

TEST(EditPropertiesDefaults, FieldDefaultsAndLimitsWithoutProvider) {
  TcxCustomEditProperties p(nullptr);
  EXPECT_TRUE(p.AutoSelect());
  EXPECT_FALSE(p.BeepOnError());
  EXPECT_EQ(p.ClearKey(), 0);
  EXPECT_EQ(p.ClickKey(), 16397);
  EXPECT_FALSE(p.ImmediatePost());
  EXPECT_TRUE(p.UseLeftAlignmentOnEditing());
  EXPECT_TRUE(p.InplaceKeysAllowed());
  EXPECT_FALSE(p.ValidateOnEnter());
  EXPECT_EQ(p.ButtonsViewStyle(), bvsNormal);
  // With no provider an unassigned limit reads as 0, just as an assigned 0 does; only
  // AssignedValues tells them apart.
  EXPECT_EQ(p.GetMaxValue(), 0);
  EXPECT_EQ(p.GetMinValue(), 0);
  EXPECT_FALSE(p.ReadOnly());
  EXPECT_TRUE(p.CanModify());
  EXPECT_EQ(p.GetSupportedOperations(), 0);
  p.Buttons()->Add();
  EXPECT_EQ(p.GetSupportedOperations(), esoHasButtons);
  EXPECT_EQ(p.GetValidateErrorText(0), "Invalid input value. Use escape key to abandon changes");
}

TEST(EditPropertiesDefaults, AssignedFlagsMarkOnceAndOverrideTheProvider) {
  CountedProps c;
  DataProvider provider;
  c.p.SetDefaultValuesProvider(&provider);
  EXPECT_EQ(c.changes, 0);  // the owner is no editor
  EXPECT_EQ(c.p.GetMaxValue(), 10);
  EXPECT_EQ(c.p.GetMinValue(), -4);
  EXPECT_EQ(c.p.Alignment()->Horz(), taRightJustify);
  // The getters ask the provider at the time of the call, so flipping its flag shows at once
  // without a new notification.
  provider.read_only = true;
  EXPECT_TRUE(c.p.ReadOnly());
  EXPECT_TRUE(c.p.CanModify()) << "with a provider its edit answers decide";
  provider.read_only = false;
  provider.can_modify = false;
  EXPECT_FALSE(c.p.CanModify());

  // The resolved value is already False, but this call turns it into an assigned one, which counts
  // as a change. Repeating it alters neither value nor flag and stays silent.
  c.p.SetReadOnly(false);
  EXPECT_TRUE(c.p.AssignedValues()->ReadOnly());
  EXPECT_EQ(c.changes, 1);
  c.p.SetReadOnly(false);
  EXPECT_EQ(c.changes, 1);
  c.p.SetMaxValue(0);
  EXPECT_EQ(c.p.GetMaxValue(), 0) << "an assigned 0 wins over the provider";
  EXPECT_EQ(c.changes, 2);
  c.p.SetMaxValue(0);
  EXPECT_EQ(c.changes, 2);
  c.p.SetReadOnly(true);
  EXPECT_FALSE(c.p.CanModify());

  // Clears the assigned flags but leaves the provider attached, so the maximum goes from the
  // assigned 0 back to 10.
  c.p.RestoreDefaults();
  EXPECT_FALSE(c.p.AssignedValues()->MaxValue());
  EXPECT_FALSE(c.p.AssignedValues()->ReadOnly());
  EXPECT_EQ(c.p.GetMaxValue(), 10);
}

TEST(EditPropertiesDefaults, DestroyedProviderIsReleasedByEverySettingsObject) {
  TcxCustomEditProperties a(nullptr), b(nullptr), other(nullptr);
  DataProvider kept;
  other.SetDefaultValuesProvider(&kept);
  {
    // The inner scope destroys this provider while a and b still refer to it. Both must drop the
    // pointer, or their next limit lookup would call a dead object; the settings attached to the
    // other provider must keep theirs.
    DataProvider provider;
    a.SetDefaultValuesProvider(&provider);
    b.SetDefaultValuesProvider(&provider);
    EXPECT_EQ(a.GetMaxValue(), 10);
  }
  EXPECT_EQ(a.DefaultValuesProvider(), nullptr);
  EXPECT_EQ(b.DefaultValuesProvider(), nullptr);
  EXPECT_EQ(other.DefaultValuesProvider(), &kept);
  EXPECT_EQ(a.GetMaxValue(), 0);
}

TEST(EditPropertiesList, LiveObjectsAreListed) {
  const int before = EditPropertiesCount();
  {
    TcxCustomEditProperties p(nullptr);
    // Counts are relative because other settings objects may be alive. New ones go to the end of
    // the list, so the old count is the index of p; the ASSERT stops the test before that index
    // could be out of range.
    ASSERT_EQ(EditPropertiesCount(), before + 1);
    EXPECT_EQ(EditPropertiesItem(before), &p);
    // The new instance has no owner and is held by the local pointer, so it leaves the list at the
    // end of the scope, together with p.
    auto copy = p.CreateInstance();
    EXPECT_EQ(EditPropertiesCount(), before + 2);
    EXPECT_EQ(copy->GetOwner(), nullptr);
  }
  EXPECT_EQ(EditPropertiesCount(), before);
  EXPECT_NE(EditResourceStringGetter(), nullptr);
}

TEST(EditPropertiesAssign, CopiesEveryGroupInOneNotification) {
  TcxCustomEditProperties src(nullptr);
  DataProvider provider;
  src.SetAutoSelect(false);
  src.Buttons()->Add()->SetKind(bkEllipsis);
  src.Buttons()->Add()->SetKind(bkGlyph);
  src.SetButtonsViewStyle(bvsButtonsOnly);
  src.SetBeepOnError(true);
  src.SetClearKey(46);
  src.SetClickKey(13);
  src.SetUseLeftAlignmentOnEditing(false);
  src.SetDefaultValuesProvider(&provider);
  src.Alignment()->SetVert(taVCenter);  // Horz stays the provider's default
  src.SetMinValue(-2);
  src.SetReadOnly(true);
  src.SetImmediatePost(true);
  src.SetTransparent(true);
  src.SetInplaceKeysAllowed(false);
  src.SetValidateOnEnter(true);
  int clicks = 0;
  src.OnButtonClick = [&](TObject*, int) { ++clicks; };
  src.OnChange = [&](TObject*) { ++clicks; };
  src.OnEditValueChanged = [&](TObject*) { ++clicks; };
  src.OnValidate = [&](TObject*, TypedVariant&, std::string&, bool&) { ++clicks; };
  int src_handler = 0;
  src.OnPropertiesChanged = [&](TObject*) { ++src_handler; };

  CountedProps dst;
  // Gives the target a limit the source lacks, so that Assign has something to clear. This setter
  // notifies too, hence the counter is reset before Assign.
  dst.p.SetMaxValue(7);
  dst.changes = 0;
  dst.p.Assign(&src);
  // Assign touches many settings but has to bundle them into a single run of the handler.
  EXPECT_EQ(dst.changes, 1);
  TcxCustomEditProperties& d = dst.p;
  EXPECT_FALSE(d.AutoSelect());
  ASSERT_EQ(d.Buttons()->Count(), 2);
  EXPECT_EQ(d.Buttons()->Items(1)->Kind(), bkGlyph);
  EXPECT_EQ(d.ButtonsViewStyle(), bvsButtonsOnly);
  EXPECT_TRUE(d.BeepOnError());
  EXPECT_EQ(d.ClearKey(), 46);
  EXPECT_EQ(d.ClickKey(), 13);
  EXPECT_FALSE(d.UseLeftAlignmentOnEditing());
  EXPECT_EQ(d.DefaultValuesProvider(), &provider);
  EXPECT_EQ(d.OwnAlignment()->Horz(), taRightJustify) << "the source's resolved alignment";
  EXPECT_EQ(d.OwnAlignment()->Vert(), taVCenter);
  EXPECT_FALSE(d.AssignedValues()->MaxValue()) << "cleared: the source has none";
  // With the assigned 7 gone, the value comes from the provider that was copied along with the
  // other settings.
  EXPECT_EQ(d.GetMaxValue(), 10);
  EXPECT_TRUE(d.AssignedValues()->MinValue());
  EXPECT_EQ(d.GetMinValue(), -2);
  EXPECT_TRUE(d.AssignedValues()->ReadOnly());
  EXPECT_TRUE(d.ReadOnly());
  EXPECT_TRUE(d.ImmediatePost());
  EXPECT_TRUE(d.Transparent());
  EXPECT_FALSE(d.InplaceKeysAllowed());
  EXPECT_TRUE(d.ValidateOnEnter());
  TypedVariant v;
  std::string text;
  bool error = false;
  // All four handlers count into the same variable, so a total of 4 shows that each was copied and
  // can be called through the target.
  d.OnButtonClick(nullptr, 0);
  d.OnChange(nullptr);
  d.OnEditValueChanged(nullptr);
  d.OnValidate(nullptr, v, text, error);
  EXPECT_EQ(clicks, 4);
  // Runs the target's own handler; if Assign had copied the source's, src_handler would rise here.
  d.Changed();
  EXPECT_EQ(src_handler, 0) << "the internal change handler is not copied";
}

// Settings that validate, and an editor that answers for validation.
class ValidatingProps : public TcxCustomEditProperties {
 public:
  ValidatingProps() : TcxCustomEditProperties(nullptr) {}
  bool CanValidate() override { return true; }
};

class ValidationEdit : public IcxEditValidationTarget {
 public:
  explicit ValidationEdit(TcxCustomEditProperties* p) : p_(p) {}
  TObject* ValidationSender() override { return nullptr; }
  TcxCustomEditProperties* ActiveProperties() override { return p_; }
  // Differs from the "typed" and "fixed" values used below, so the result shows which source the
  // display value came from.
  std::string DisplayText() override { return "shown"; }

 private:
  TcxCustomEditProperties* p_;
};

TEST(EditPropertiesValidate, ErrorTextAndDisplayValueRules) {
  struct Case {
    const char* name;
    bool can_validate;
    bool handler;
    bool handler_changes;
    bool handler_errors;
    std::string error_text_in;
    std::string display_out;
    std::string error_text_out;
    bool error_out;
  };
  const std::string kDefault = "Invalid input value. Use escape key to abandon changes";
  // When validation runs, an empty error text is replaced by the default even if there is no
  // error, while a given text is kept. On an error the value becomes the handler's new one if it
  // changed it, otherwise the edit's display text: "typed" turns into "fixed" or "shown". Without
  // validation the handler's error has no effect on value or text.
  const Case cases[] = {
      {"no validation", false, true, false, true, "", "typed", "", false},
      {"no handler: default text", true, false, false, false, "", "typed", kDefault, false},
      {"own text kept", true, false, false, false, "mine", "typed", "mine", false},
      {"error without change: the edit's text", true, true, false, true, "", "shown", kDefault, true},
      {"error with a change: the new value", true, true, true, true, "", "fixed", kDefault, true},
      {"no error", true, true, true, false, "", "fixed", kDefault, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ValidatingProps validating;
    TcxCustomEditProperties plain(nullptr);
    TcxCustomEditProperties& p = k.can_validate ? static_cast<TcxCustomEditProperties&>(validating) : plain;
    if (k.handler) {
      p.OnValidate = [&k](TObject*, TypedVariant& value, std::string&, bool& error) {
        if (k.handler_changes) value = TypedVariant::String("fixed");
        error = k.handler_errors;
      };
    }
    ValidationEdit edit(&p);
    TypedVariant value = TypedVariant::String("typed");
    std::string text = k.error_text_in;
    // Starts as true so that the cases expecting false prove that validation resets the flag
    // itself.
    bool error = true;
    p.ValidateDisplayValue(value, text, error, &edit);
    EXPECT_EQ(cl::VarToText(value), k.display_out);
    EXPECT_EQ(text, k.error_text_out);
    // For settings that cannot validate the flag is not compared, so error_out means nothing in
    // that row.
    if (k.can_validate) { EXPECT_EQ(error, k.error_out); }
  }
}

TEST(EditPropertiesFiler, AssignedLimitsAndFlagsSurviveARoundTrip) {
  struct Case {
    const char* name;
    std::function<void(TcxCustomEditProperties&)> set;
    bool max_assigned;
    double max;
    bool read_only_assigned;
  };
  // An assigned 0 or False equals what an unassigned setting returns, so the value alone cannot
  // show that it survived; the assigned flag has to come back from the stream as well. The limit
  // 5.25 is exact in binary, which lets the doubles be compared with plain equality.
  const Case cases[] = {
      {"nothing assigned", [](auto&) {}, false, 0, false},
      {"MaxValue 0 through its flag", [](auto& p) { p.SetMaxValue(0); }, true, 0, false},
      {"MaxValue 5 by itself", [](auto& p) { p.SetMaxValue(5.25); }, true, 5.25, false},
      {"ReadOnly False assigned", [](auto& p) { p.SetReadOnly(false); }, false, 0, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    TcxCustomEditProperties a(nullptr);
    k.set(a);
    a.Alignment()->SetHorz(taCenter);
    cl::TMemoryStream stream;
    cl::TWriter writer(stream);
    writer.WriteObject(&a);
    // Writing leaves the position after the data, so it is moved back to the start for the reader.
    stream.SetPosition(0);
    TcxCustomEditProperties b(nullptr);
    cl::TReader reader(stream);
    reader.ReadObject(&b);
    EXPECT_EQ(b.AssignedValues()->MaxValue(), k.max_assigned);
    EXPECT_EQ(b.GetMaxValue(), k.max);
    EXPECT_EQ(b.AssignedValues()->ReadOnly(), k.read_only_assigned);
    // Holds in every case, since no case assigns True; the line above is the one that tells the
    // last case from the others.
    EXPECT_FALSE(b.ReadOnly());
    EXPECT_EQ(b.OwnAlignment()->Horz(), taCenter);
  }
}

}  // namespace
}  // namespace ui::editors
