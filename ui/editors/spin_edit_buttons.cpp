/*
 * Stores a spin editor's button settings and tells the owning settings object, if there is one,
 * when a setter really changes something.
 */
#include "ui/editors/spin_edit_buttons.h"

namespace ui::editors {

void TcxSpinEditButtons::Changed() {
  if (owner_ != nullptr) owner_->Changed();
}

void TcxSpinEditButtons::SetPosition(TcxSpinEditButtonsPosition value) {
  if (value == position_) return;
  position_ = value;
  Changed();
}

void TcxSpinEditButtons::SetShowFastButtons(bool value) {
  if (value == show_fast_buttons_) return;
  show_fast_buttons_ = value;
  Changed();
}

void TcxSpinEditButtons::SetVisible(bool value) {
  if (value == visible_) return;
  visible_ = value;
  Changed();
}

void TcxSpinEditButtons::Assign(TPersistent* source) {
  auto* src = dynamic_cast<TcxSpinEditButtons*>(source);
  if (src == nullptr) {
    TPersistent::Assign(source);
    return;
  }
  // The fields are written directly and not through the setters, so the owner gets one Changed
  // inside its bracket instead of up to three.
  if (owner_ != nullptr) owner_->BeginUpdate();
  position_ = src->position_;
  show_fast_buttons_ = src->show_fast_buttons_;
  visible_ = src->visible_;
  if (owner_ != nullptr) {
    owner_->Changed();
    owner_->EndUpdate(true);
  }
}

}  // namespace ui::editors
