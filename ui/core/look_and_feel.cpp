/*
 * Resolves look-and-feel settings through a chain of masters, picks a painter from the result and
 * passes changes down to dependants. Setters and master changes compare effective values before
 * and after, and a difference goes to Changed, which refreshes the cached data and painter before
 * it tells the listeners. Dependants are listeners of their effective master, so changing a master
 * also means moving between listener lists. The root, the controller count and the skin painter
 * list are process-wide state, and the code tolerates a null root or list. StartLookAndFeelUnit
 * should run before the objects that are to follow the root are made, because they join it in
 * their constructors.
 */
#include "ui/core/look_and_feel.h"

#include <algorithm>

#include "platform/unit_counter.h"
#include "ui/core/painters.h"

namespace ui::core {

namespace {

TcxLookAndFeel* root = nullptr;
// Kept by the root's AddChangeListener and RemoveChangeListener; reaching zero there resets the
// root's assigned values.
int controller_count = 0;
TcxExtendedStylePainters* extended_painters = nullptr;
platform::UnitCounter look_and_feel_unit_counter;

// Folds A to Z alone, independent of locale: "Blue" equals "BLUE", while bytes outside ASCII must
// match exactly.
bool SameSkinName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

TcxCustomLookAndFeelPainterClass LookAndFeelPainterOfKind(TcxLookAndFeelKind kind) {
  switch (kind) {
    case lfFlat:
      return TcxFlatLookAndFeelPainter::Instance();
    case lfStandard:
      return TcxStandardLookAndFeelPainter::Instance();
    case lfOffice11:
      return TcxOffice11LookAndFeelPainter::Instance();
    // Takes lfUltraFlat and also any value outside the enumeration, so a painter is always chosen.
    default:
      return TcxUltraFlatLookAndFeelPainter::Instance();
  }
}

int LookAndFeelControllerCount() { return controller_count; }

// ---- TcxLookAndFeel ----

TcxLookAndFeel* TcxLookAndFeel::Root() { return root; }

TcxLookAndFeel::TcxLookAndFeel(TPersistent* owner) : TcxInterfacedPersistent(owner) {
  data_ = own_;
  notifier_ = std::make_unique<TcxSystemPaletteChangedNotifier>(false);
  notifier_->OnSystemPaletteChanged = [this] { SystemPaletteChanged(); };
  // While the root itself is being built this pointer is still null, so the root does not become
  // its own listener and keeps the defaults copied from own_. Virtual calls made from here reach
  // this class's versions, not those of a derived class.
  if (root != nullptr) {
    root->AddChangeListener(this);
    RefreshData();
  }
  painter_ = GetAvailablePainter();
}

TcxLookAndFeel::~TcxLookAndFeel() {
  // The two outside sources of events, the painters list and the palette notifier, are cut off
  // first so that neither can call into an object being torn down.
  if (extended_painters != nullptr) extended_painters->RemoveListener(this);
  notifier_.reset();
  // A dependant told below may call back into RemoveChangeListener as it moves to another master.
  // The flag makes that call, and Changed, do nothing, and the list is cleared as a whole
  // afterwards. The settings are still intact at this point, so dependants can read their old
  // effective values from here.
  destroying_ = true;
  const auto listeners = listeners_;
  for (IcxLookAndFeelListener* listener : listeners) listener->LookAndFeelDestroying(this);
  destroying_ = false;
  listeners_.clear();
  if (TcxLookAndFeel* master = MasterLookAndFeel()) master->RemoveChangeListener(this);
  if (is_root_) {
    root = nullptr;
    is_root_ = false;
    controller_count = 0;  // controllers left behind no longer count
  }
}

TcxLookAndFeel* TcxLookAndFeel::MasterLookAndFeel() const {
  if (is_root_) return nullptr;
  return master_ != nullptr ? master_ : root;
}

// Each interface is a separate base with its own address inside the object, so the pointer must be
// converted to that base before it is stored as void*.
bool TcxLookAndFeel::GetInterface(const TGUID& iid, void** obj) {
  if (iid == IcxLookAndFeelListener::IID) {
    *obj = static_cast<IcxLookAndFeelListener*>(this);
    return true;
  }
  if (iid == IcxExtendedPaintersListener::IID) {
    *obj = static_cast<IcxExtendedPaintersListener*>(this);
    return true;
  }
  return TcxInterfacedPersistent::GetInterface(iid, obj);
}

// The old effective value must be read before the assigned bit is set. Assigning the value already
// inherited still pins it, without a notification: under a root of lfFlat, SetKind(lfFlat) sets
// the bit and calls nothing, and later changes of the root's kind no longer apply here.
void TcxLookAndFeel::SetKind(TcxLookAndFeelKind value) {
  const TcxLookAndFeelKind previous = Kind();
  assigned_values_ |= LookAndFeelValues(lfvKind);
  own_.Kind = value;
  if (Kind() != previous) Changed(LookAndFeelValues(lfvKind));
}

void TcxLookAndFeel::SetNativeStyle(bool value) {
  const bool previous = NativeStyle();
  assigned_values_ |= LookAndFeelValues(lfvNativeStyle);
  own_.NativeStyle = value;
  if (NativeStyle() != previous) Changed(LookAndFeelValues(lfvNativeStyle));
}

void TcxLookAndFeel::SetSkinName(const TdxSkinName& value) {
  const TdxSkinName previous = SkinName();
  assigned_values_ |= LookAndFeelValues(lfvSkinName);
  own_.SkinName = value;
  // This comparison is case-sensitive although painter lookup is not, so going from "Blue" to
  // "blue" notifies.
  if (SkinName() != previous) Changed(LookAndFeelValues(lfvSkinName));
}

void TcxLookAndFeel::SavePrevious() {
  prev_kind_ = Kind();
  prev_native_style_ = NativeStyle();
  prev_skin_name_ = SkinName();
}

// Builds the set of effective values that differ from the saved ones: kind is 1, native style 2
// and skin name 4, so a new kind and skin name give 5. The set is complete before Changed runs, so
// a listener that starts another bracketed change may overwrite the single saved copy without
// harm.
void TcxLookAndFeel::ChangedFromPrevious() {
  TcxLookAndFeelValues changed = 0;
  if (Kind() != prev_kind_) changed |= LookAndFeelValues(lfvKind);
  if (NativeStyle() != prev_native_style_) changed |= LookAndFeelValues(lfvNativeStyle);
  if (SkinName() != prev_skin_name_) changed |= LookAndFeelValues(lfvSkinName);
  Changed(changed);
}

void TcxLookAndFeel::SetAssignedValues(TcxLookAndFeelValues value) {
  // Bits beyond the three known values are dropped, so 0x0F becomes 7. Clearing a bit leaves the
  // value in own_, and setting the bit again later brings that value back.
  value &= cxAllLookAndFeelValues;
  if (value == assigned_values_) return;
  SavePrevious();
  assigned_values_ = value;
  ChangedFromPrevious();
}

// The walk starts at the object itself, which is how SetMasterLookAndFeel also refuses an object
// as its own master.
bool TcxLookAndFeel::LeadsTo(const TcxLookAndFeel* target) const {
  // Chains are acyclic (a master that would close one is refused), so the
  // walk ends at the root.
  for (const TcxLookAndFeel* m = this; m != nullptr; m = m->MasterLookAndFeel()) {
    if (m == target) return true;
  }
  return false;
}

void TcxLookAndFeel::SetMasterLookAndFeel(TcxLookAndFeel* value) {
  if (is_root_ || value == MasterLookAndFeel() || (value != nullptr && value->LeadsTo(this))) return;
  SavePrevious();
  // The old master has to be left before master_ changes, because MasterLookAndFeel works it out
  // from that field. Passing null moves the object to the root, if there is one.
  if (TcxLookAndFeel* old_master = MasterLookAndFeel()) old_master->RemoveChangeListener(this);
  master_ = value;
  if (TcxLookAndFeel* new_master = MasterLookAndFeel()) new_master->AddChangeListener(this);
  ChangedFromPrevious();
}

void TcxLookAndFeel::Assign(TPersistent* source) {
  auto* other = dynamic_cast<TcxLookAndFeel*>(source);
  if (other == nullptr) {
    TcxInterfacedPersistent::Assign(source);
    return;
  }
  SavePrevious();
  // All own values are copied, including unassigned ones, so the copy also agrees with the source
  // if a bit is assigned later. Values and master change inside one bracket and give at most one
  // notification.
  own_ = other->own_;
  assigned_values_ = other->assigned_values_;
  TcxLookAndFeel* const new_master = other->MasterLookAndFeel();
  // If the source depends on this object, its master is this object and adopting it would close a
  // cycle; the present master is then kept while the values are still copied.
  if (!is_root_ && new_master != MasterLookAndFeel() && (new_master == nullptr || !new_master->LeadsTo(this))) {
    if (TcxLookAndFeel* old_master = MasterLookAndFeel()) old_master->RemoveChangeListener(this);
    master_ = new_master;
    if (TcxLookAndFeel* master = MasterLookAndFeel()) master->AddChangeListener(this);
  }
  ChangedFromPrevious();
}

// Recursion through the master's Kind() resolves a chain of any length: the first object that
// assigns the value decides, and the built-in default ends the search. The native style and skin
// name getters follow the same order.
TcxLookAndFeelKind TcxLookAndFeel::GetEffectiveKind() const {
  if (assigned_values_ & LookAndFeelValues(lfvKind)) return own_.Kind;
  if (is_root_) return lfUltraFlat;
  if (master_ != nullptr) return master_->Kind();
  if (root != nullptr) return root->Kind();
  return lfUltraFlat;
}

bool TcxLookAndFeel::GetEffectiveNativeStyle() const {
  if (assigned_values_ & LookAndFeelValues(lfvNativeStyle)) return own_.NativeStyle;
  if (is_root_) return false;
  if (master_ != nullptr) return master_->NativeStyle();
  if (root != nullptr) return root->NativeStyle();
  return false;
}

TdxSkinName TcxLookAndFeel::GetEffectiveSkinName() const {
  if (assigned_values_ & LookAndFeelValues(lfvSkinName)) return own_.SkinName;
  if (is_root_) return {};
  if (master_ != nullptr) return master_->SkinName();
  if (root != nullptr) return root->SkinName();
  return {};
}

TcxCustomLookAndFeelPainterClass TcxLookAndFeel::GetEffectiveSkinPainter() const {
  if (assigned_values_ & LookAndFeelValues(lfvSkinName)) return GetSkinPainterByName(own_.SkinName);
  if (is_root_) return nullptr;
  const TcxLookAndFeel* master = MasterLookAndFeel();
  // The lookup runs on the master through a virtual call, so a master class with its own lookup
  // also serves its dependants.
  return master != nullptr ? master->GetSkinPainterByName(master->SkinName()) : nullptr;
}

TcxCustomLookAndFeelPainterClass TcxLookAndFeel::GetSkinPainterByName(const TdxSkinName& name) const {
  return extended_painters != nullptr ? extended_painters->GetPainterByName(name) : nullptr;
}

void TcxLookAndFeel::RefreshData() {
  data_.Kind = GetEffectiveKind();
  data_.NativeStyle = GetEffectiveNativeStyle();
  data_.SkinName = GetEffectiveSkinName();
  // Native style suppresses the skin painter altogether. When native style is on but themes are
  // unavailable, GetAvailablePainter therefore falls through to the painter of Kind, not to the
  // skin.
  skin_painter_ = data_.NativeStyle ? nullptr : GetEffectiveSkinPainter();
}

TcxCustomLookAndFeelPainterClass TcxLookAndFeel::GetAvailablePainter(TdxThemedObjectTypes types) const {
  if (NativeStyle() && VisualStylesAvailable(types)) return TcxWinXPLookAndFeelPainter::Instance();
  if (skin_painter_ != nullptr) return skin_painter_;
  return LookAndFeelPainterOfKind(Kind());
}

TcxCustomLookAndFeelPainterClass TcxLookAndFeel::GetAvailablePainterForType(TdxThemedObjectType type) const {
  if (NativeStyle() && IsThemeTypeAvailable(type)) return TcxWinXPLookAndFeelPainter::Instance();
  if (skin_painter_ != nullptr) return skin_painter_;
  return LookAndFeelPainterOfKind(Kind());
}

void TcxLookAndFeel::Changed(TcxLookAndFeelValues changed) {
  if (changed == 0 || destroying_) return;
  // The refresh must come first: GetAvailablePainter reads the cached skin_painter_ that it sets.
  RefreshData();
  painter_ = GetAvailablePainter();
  data_.Painter = painter_;
  if (extended_painters != nullptr) {
    // The object stays on the painters list just while it has a skin painter. AddListener ignores
    // repeats, so running this on every change is harmless.
    if (skin_painter_ != nullptr) {
      extended_painters->AddListener(this);
    } else {
      extended_painters->RemoveListener(this);
    }
  }
  // Each listener present now is told once; one removed by an earlier
  // listener is skipped, one added meanwhile waits for the next change.
  const auto listeners = listeners_;
  for (IcxLookAndFeelListener* listener : listeners) {
    // The check compares pointers without dereferencing the listener, so one that was destroyed
    // and removed during the loop is not touched.
    if (std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end()) continue;
    listener->LookAndFeelChanged(this, changed);
  }
  if (OnChanged) OnChanged(this, changed);
}

void TcxLookAndFeel::LookAndFeelChanged(TcxLookAndFeel*, TcxLookAndFeelValues changed) {
  // With 7 changed and only the kind assigned (1), 6 is passed on. The complement is computed as
  // int, hence the cast back.
  Changed(changed & static_cast<TcxLookAndFeelValues>(~assigned_values_));
}

void TcxLookAndFeel::LookAndFeelDestroying(TcxLookAndFeel* sender) {
  if (sender == master_) SetMasterLookAndFeel(nullptr);
}

void TcxLookAndFeel::AddChangeListener(TObject* object) {
  auto* listener = dynamic_cast<IcxLookAndFeelListener*>(object);
  if (listener == nullptr) return;
  const bool is_controller = dynamic_cast<TcxLookAndFeelController*>(object) != nullptr;
  if (is_controller && !is_root_) return;
  // Refusing duplicates keeps each listener to one call per change and counts a controller once.
  if (std::find(listeners_.begin(), listeners_.end(), listener) != listeners_.end()) return;
  listeners_.push_back(listener);
  if (is_controller) ++controller_count;
}

void TcxLookAndFeel::RemoveChangeListener(TObject* object) {
  auto* listener = dynamic_cast<IcxLookAndFeelListener*>(object);
  if (listener == nullptr || destroying_) return;
  const auto it = std::find(listeners_.begin(), listeners_.end(), listener);
  if (it == listeners_.end()) return;
  // The listener leaves the list before the reset below, so a departing last controller does not
  // hear the notification that the reset may cause.
  listeners_.erase(it);
  if (is_root_ && dynamic_cast<TcxLookAndFeelController*>(object) != nullptr) {
    if (--controller_count == 0) SetAssignedValues(0);
  }
}

void TcxLookAndFeel::DefineProperties(platform::classlib::TFiler* filer) {
  const auto assigned = [this](TcxLookAndFeelValue v) { return (assigned_values_ & LookAndFeelValues(v)) != 0; };
  // Reading a number outside 0 to 3, such as 9, assigns lfUltraFlat instead of casting it to an
  // invalid kind.
  filer->DefineInteger(
      "Kind", [this] { return static_cast<int32_t>(Kind()); },
      [this](int32_t v) { SetKind(v >= lfFlat && v <= lfOffice11 ? static_cast<TcxLookAndFeelKind>(v) : lfUltraFlat); },
      assigned(lfvKind));
  filer->DefineBoolean(
      "NativeStyle", [this] { return NativeStyle(); }, [this](bool v) { SetNativeStyle(v); },
      assigned(lfvNativeStyle));
  // The published skin name is stored when assigned and not empty; an
  // assigned empty name travels as the extra property of the same name,
  // which a reader meets in the same place.
  filer->DefineString(
      "SkinName", [this] { return SkinName(); }, [this](const std::string& v) { SetSkinName(v); },
      assigned(lfvSkinName));
}

// ---- controller ----

TcxLookAndFeelController::TcxLookAndFeelController(TComponent* owner) : TComponent(owner) {
  if (root != nullptr) root->AddChangeListener(this);
}

TcxLookAndFeelController::~TcxLookAndFeelController() {
  // This has to happen in the destructor body, while the object still is a controller:
  // RemoveChangeListener finds the interface and the controller type by dynamic_cast.
  if (root != nullptr) root->RemoveChangeListener(this);
}

TcxLookAndFeelKind TcxLookAndFeelController::Kind() const { return root != nullptr ? root->Kind() : lfUltraFlat; }
void TcxLookAndFeelController::SetKind(TcxLookAndFeelKind value) {
  if (root != nullptr) root->SetKind(value);
}
bool TcxLookAndFeelController::NativeStyle() const { return root != nullptr && root->NativeStyle(); }
void TcxLookAndFeelController::SetNativeStyle(bool value) {
  if (root != nullptr) root->SetNativeStyle(value);
}
TdxSkinName TcxLookAndFeelController::SkinName() const { return root != nullptr ? root->SkinName() : TdxSkinName(); }
void TcxLookAndFeelController::SetSkinName(const TdxSkinName& value) {
  if (root != nullptr) root->SetSkinName(value);
}

// With a root present this leaves all three values assigned (7), unlike the departure of the last
// controller, which clears the assignments. Each setter notifies separately, so up to three
// notifications can follow.
void TcxLookAndFeelController::Reset() {
  SetKind(lfUltraFlat);
  SetNativeStyle(false);
  SetSkinName({});
}

void TcxLookAndFeelController::DefineProperties(platform::classlib::TFiler* filer) {
  // The controller stores values that differ from the defaults, whatever the root's assigned bits
  // say; a default assigned on purpose is not written.
  filer->DefineInteger(
      "Kind", [this] { return static_cast<int32_t>(Kind()); },
      [this](int32_t v) { SetKind(v >= lfFlat && v <= lfOffice11 ? static_cast<TcxLookAndFeelKind>(v) : lfUltraFlat); },
      Kind() != lfUltraFlat);
  filer->DefineBoolean(
      "NativeStyle", [this] { return NativeStyle(); }, [this](bool v) { SetNativeStyle(v); }, NativeStyle());
  filer->DefineString(
      "SkinName", [this] { return SkinName(); }, [this](const std::string& v) { SetSkinName(v); },
      !SkinName().empty());
}

// ---- extended painters ----

void TcxExtendedStylePainters::Register(const TdxSkinName& name, TcxCustomLookAndFeelPainterClass painter) {
  auto it = std::find_if(items_.begin(), items_.end(), [&](const Item& i) { return SameSkinName(i.name, name); });
  if (it != items_.end()) {
    // A replaced entry keeps its position and the spelling under which it was first registered.
    it->painter = painter;
  } else {
    items_.push_back({name, painter});
  }
  NotifyListeners();
}

void TcxExtendedStylePainters::Unregister(const TdxSkinName& name) {
  const size_t before = items_.size();
  items_.erase(std::remove_if(items_.begin(), items_.end(), [&](const Item& i) { return SameSkinName(i.name, name); }),
               items_.end());
  if (items_.size() != before) NotifyListeners();
}

TcxCustomLookAndFeelPainterClass TcxExtendedStylePainters::GetPainterByName(const TdxSkinName& name) const {
  if (name.empty()) return nullptr;
  for (const Item& item : items_) {
    if (SameSkinName(item.name, name)) return item.painter;
  }
  return nullptr;
}

void TcxExtendedStylePainters::AddListener(IcxExtendedPaintersListener* listener) {
  if (!HasListener(listener)) listeners_.push_back(listener);
}

void TcxExtendedStylePainters::RemoveListener(IcxExtendedPaintersListener* listener) {
  listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
}

bool TcxExtendedStylePainters::HasListener(IcxExtendedPaintersListener* listener) const {
  return std::find(listeners_.begin(), listeners_.end(), listener) != listeners_.end();
}

void TcxExtendedStylePainters::NotifyListeners() {
  // PaintersChanged can make a look-and-feel add or remove itself here, which would upset a loop
  // over the live list. The copy keeps the loop stable, and HasListener skips those that have left
  // since.
  const auto listeners = listeners_;
  for (IcxExtendedPaintersListener* listener : listeners) {
    if (HasListener(listener)) listener->PaintersChanged();
  }
}

TcxExtendedStylePainters* GetExtendedStylePainters() { return extended_painters; }

void CreateExtendedStylePainters() {
  if (extended_painters == nullptr) extended_painters = new TcxExtendedStylePainters();
}

void FreeExtendedStylePainters() {
  delete extended_painters;
  extended_painters = nullptr;
}

// ---- unit ----

void StartLookAndFeelUnit() {
  if (!look_and_feel_unit_counter.Start()) return;
  auto* new_root = new TcxLookAndFeel(nullptr);
  // Marked and published after construction, since the constructor would otherwise attach the new
  // object to itself.
  new_root->is_root_ = true;
  root = new_root;
}

void StopLookAndFeelUnit() {
  if (!look_and_feel_unit_counter.Stop()) return;
  delete root;
  root = nullptr;
}

}  // namespace ui::core
