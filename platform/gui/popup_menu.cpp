/*
 * Turns a tree of menu items into a temporary QMenu, shows it, and maps the chosen action back to
 * its item through a list of pairs. Key messages bypass the QMenu: they are packed into a 16-bit
 * shortcut and looked up straight in the tree, and both paths end in Click. Handlers can delete or
 * change the menu, so Popup keeps its own reference to a shared alive flag and checks the flag and
 * the tree again before it clicks. Parents own their children, and the parent link lets a deleted
 * item leave its parent's list by itself.
 */
#include "platform/gui/popup_menu.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <algorithm>

#include "platform/gui/messages.h"
#include "platform/gui/text_convert.h"
#include "platform/gui/win_control.h"

namespace platform::gui {

namespace {
// Starts out empty, which Popup takes to mean QMenu::exec. Being a function-local static, it is
// built on first use.
TPopupPresenter& Presenter() {
  static TPopupPresenter p;
  return p;
}

// The Qt key of a virtual key, for showing a shortcut beside its item.
int QtKeyOfVirtualKey(uint16_t vk) {
  // Digits and capital letters have the same codes in both sets: 'A' is 0x41 as a virtual key and
  // as Qt::Key_A.
  if ((vk >= '0' && vk <= '9') || (vk >= 'A' && vk <= 'Z')) return vk;
  if (vk >= VK_F1 && vk < VK_F1 + 24) return Qt::Key_F1 + (vk - VK_F1);
  switch (vk) {
    case VK_BACK: return Qt::Key_Backspace;
    case VK_TAB: return Qt::Key_Tab;
    case VK_RETURN: return Qt::Key_Return;
    case VK_ESCAPE: return Qt::Key_Escape;
    case VK_SPACE: return Qt::Key_Space;
    case VK_PRIOR: return Qt::Key_PageUp;
    case VK_NEXT: return Qt::Key_PageDown;
    case VK_END: return Qt::Key_End;
    case VK_HOME: return Qt::Key_Home;
    case VK_LEFT: return Qt::Key_Left;
    case VK_UP: return Qt::Key_Up;
    case VK_RIGHT: return Qt::Key_Right;
    case VK_DOWN: return Qt::Key_Down;
    case VK_INSERT: return Qt::Key_Insert;
    case VK_DELETE: return Qt::Key_Delete;
    default: return 0;
  }
}

// Unpacks the low byte as the key and the high bits as modifiers: scCtrl with 'S' is 0x4053 and
// gives Qt::CTRL | Qt::Key_S. A key without a Qt counterpart gives an empty sequence, so nothing
// is shown beside the caption.
QKeySequence SequenceOf(TShortCut s) {
  const int key = QtKeyOfVirtualKey(static_cast<uint16_t>(s & 0xFF));
  if (key == 0) return {};
  int mods = 0;
  if (s & scShift) mods |= Qt::SHIFT;
  if (s & scCtrl) mods |= Qt::CTRL;
  if (s & scAlt) mods |= Qt::ALT;
  return QKeySequence(key | mods);
}
}  // namespace

TShortCut ShortCut(uint16_t key, uint16_t shift) {
  // The mask keeps a key code above 0xFF from setting modifier bits.
  TShortCut s = static_cast<TShortCut>(key & 0xFF);
  if (shift & ssShift) s |= scShift;
  if (shift & ssCtrl) s |= scCtrl;
  if (shift & ssAlt) s |= scAlt;
  return s;
}

TShortCut ShortCutOfKeyMessage(const TMessage& m) {
  if (m.Msg != WM_KEYDOWN && m.Msg != WM_SYSKEYDOWN && m.Msg != CN_KEYDOWN && m.Msg != CN_SYSKEYDOWN) return scNone;
  return ShortCut(static_cast<uint16_t>(m.WParam), KeyboardShiftState());
}

// --- TMenuItem -----------------------------------------------------------------

TMenuItem::TMenuItem(TComponent* owner) : TComponent(owner) {}

TMenuItem::~TMenuItem() {
  // Walks a copy, because each child's destructor calls Remove on this item and erases itself from
  // items_.
  for (TMenuItem* item : std::vector<TMenuItem*>(items_)) delete item;
  if (parent_ != nullptr) parent_->Remove(this);
}

void TMenuItem::Click() {
  if (Enabled && OnClick) OnClick(this);
}

// Takes ownership. An item under another parent is unlinked there first, so it never has two
// owners; adding it again to the same parent changes nothing.
void TMenuItem::Add(TMenuItem* item) {
  if (item == nullptr || item->parent_ == this) return;
  if (item->parent_ != nullptr) item->parent_->Remove(item);
  items_.push_back(item);
  item->parent_ = this;
}

// Unlinks without deleting, so ownership passes to the caller.
void TMenuItem::Remove(TMenuItem* item) {
  auto it = std::find(items_.begin(), items_.end(), item);
  if (it == items_.end()) return;
  items_.erase(it);
  item->parent_ = nullptr;
}

TMenuItem* TMenuItem::FindShortCut(TShortCut shortcut) {
  if (shortcut == scNone) return nullptr;
  for (TMenuItem* item : items_) {
    // Skipping here also leaves out the whole subtree of the item.
    if (!item->Enabled || !item->Visible) continue;
    if (item->ShortCut == shortcut && !item->IsLine()) return item;
    if (TMenuItem* found = item->FindShortCut(shortcut)) return found;
  }
  return nullptr;
}

// --- TPopupMenu ----------------------------------------------------------------

TPopupMenu::TPopupMenu(TComponent* owner) : TComponent(owner), items_(new TMenuItem(nullptr)) {}

TPopupMenu::~TPopupMenu() {
  *alive_ = false;
  delete items_;
}

namespace {
// Builds the QMenu of an item's children, pairing each action with its item.
void BuildMenu(QMenu* menu, TMenuItem* parent, std::vector<std::pair<QAction*, TMenuItem*>>& actions) {
  for (int i = 0; i < parent->Count(); ++i) {
    TMenuItem* item = parent->Items(i);
    if (!item->Visible) continue;
    if (item->IsLine()) {
      menu->addSeparator();
      continue;
    }
    if (item->Count() > 0) {
      QMenu* sub = menu->addMenu(ToQString(item->Caption));
      sub->setEnabled(item->Enabled);
      BuildMenu(sub, item, actions);
      continue;
    }
    QAction* a = menu->addAction(ToQString(item->Caption));
    a->setEnabled(item->Enabled);
    // Shown beside the caption only: the control's key handling runs the
    // shortcut (IsShortCut), never a Qt shortcut of the menu.
    a->setShortcut(SequenceOf(item->ShortCut));
    a->setShortcutContext(Qt::WidgetShortcut);
    a->setShortcutVisibleInContextMenu(true);
    // Only leaf items get a pair; separators and submenus cannot be chosen.
    actions.emplace_back(a, item);
  }
}

// Whether `item` is still in the tree (compared by address, never read).
bool InTree(TMenuItem* root, const TMenuItem* item) {
  for (int i = 0; i < root->Count(); ++i) {
    if (root->Items(i) == item || InTree(root->Items(i), item)) return true;
  }
  return false;
}
}  // namespace

void TPopupMenu::Popup(int x, int y) {
  PopupPoint = {x, y};
  // A local copy of the pointer keeps the flag readable even if OnPopup deletes this menu.
  const std::shared_ptr<bool> alive = alive_;
  if (OnPopup) OnPopup(this);
  if (!*alive) return;
  QMenu menu;
  std::vector<std::pair<QAction*, TMenuItem*>> actions;
  BuildMenu(&menu, items_, actions);
  // A menu with only separators or empty submenus is not shown.
  if (actions.empty()) return;
  const QPoint at(x, y);
  QAction* chosen = Presenter() ? Presenter()(&menu, at) : menu.exec(at);
  if (chosen == nullptr || !*alive) return;  // the loop may have freed the menu
  for (auto& [action, item] : actions) {
    if (action != chosen) continue;
    // The menu tree may have changed during the modal loop: click only an
    // item that still belongs to it.
    if (InTree(items_, item)) item->Click();
    return;
  }
}

bool TPopupMenu::IsShortCut(const TMessage& message) {
  TMenuItem* item = items_->FindShortCut(ShortCutOfKeyMessage(message));
  if (item == nullptr) return false;
  // The item may have no OnClick; the key still counts as handled.
  item->Click();
  return true;
}

void SetPopupPresenter(TPopupPresenter presenter) { Presenter() = std::move(presenter); }

}  // namespace platform::gui
