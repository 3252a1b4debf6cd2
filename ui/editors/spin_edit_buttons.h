// TcxSpinEditButtons: where a spin editor shows its buttons, whether it
// shows the two fast buttons, and whether it shows any.
//
// Buttons by index (the spin kind): 0 down by the increment, 1 up by the
// increment, 2 down by the large increment (fast), 3 up by it (fast). A
// spin editor holds none when not Visible, four with ShowFastButtons, else
// two.
//
// Each setter stores a changed value and runs the owner's Changed (which
// rebuilds the owner's button collection). Assign from another
// TcxSpinEditButtons copies the three settings inside the owner's update
// bracket, which ends with one change.
//
// IcxSpinEditSettings is what the spin view reads of the settings object
// that owns the buttons; IcxSpinEditKeyboardState what it reads of the
// control (the arrow held down on the keyboard). The spin editor's
// settings and control implement them.
//
// GUI thread only.
#pragma once

#include <cstdint>

#include "ui/editors/edit_properties.h"

namespace ui::editors {

enum TcxSpinEditButtonsPosition : uint8_t { sbpHorzLeftRight, sbpHorzRight, sbpVert };

class TcxSpinEditButtons : public TPersistent {
  QVD_CLASS(TcxSpinEditButtons, TPersistent)

 public:
  // `owner` (may be null) is not owned.
  explicit TcxSpinEditButtons(TcxCustomEditProperties* owner) : owner_(owner) {}

  TcxSpinEditButtonsPosition Position() const { return position_; }
  void SetPosition(TcxSpinEditButtonsPosition value);
  bool ShowFastButtons() const { return show_fast_buttons_; }
  void SetShowFastButtons(bool value);
  bool Visible() const { return visible_; }
  void SetVisible(bool value);
  // The number of buttons these settings call for: 0, 2 or 4.
  int ButtonCount() const { return !visible_ ? 0 : show_fast_buttons_ ? 4 : 2; }

  void Assign(TPersistent* source) override;
  TPersistent* GetOwner() override { return owner_; }

 private:
  void Changed();
  TcxCustomEditProperties* owner_;
  TcxSpinEditButtonsPosition position_ = sbpVert;
  bool show_fast_buttons_ = false;
  bool visible_ = true;
};

// Implemented by the spin editor's settings.
class IcxSpinEditSettings {
 public:
  virtual TcxSpinEditButtons* SpinButtons() = 0;

 protected:
  ~IcxSpinEditSettings() = default;
};

// Implemented by the spin editor control.
class IcxSpinEditKeyboardState {
 public:
  // The arrow held down on the keyboard as a button index + 1 (0: none).
  virtual int KeyboardPressedArrow() = 0;

 protected:
  ~IcxSpinEditKeyboardState() = default;
};

}  // namespace ui::editors
