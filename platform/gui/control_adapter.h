// The part every adapter between a Qt widget and a windowed control has in
// common, whatever its Qt base (QWidget, QLineEdit, ...): the control it
// serves, and the detaching that stops it from calling a control that is
// destroying its window. TWinControl finds a widget's control through this
// base alone, so any adapter kind is detached and found the same way.
#pragma once

class QWidget;

namespace platform::gui {

class TWinControl;

class ControlAdapter {
 public:
  explicit ControlAdapter(TWinControl* control) : control_(control) {}
  virtual ~ControlAdapter() = default;
  ControlAdapter(const ControlAdapter&) = delete;
  ControlAdapter& operator=(const ControlAdapter&) = delete;

  TWinControl* Control() const { return control_; }
  // After this the widget passes no more events to the control.
  void DetachControl() { control_ = nullptr; }

  // The control a widget serves; nullptr for a widget that is no adapter
  // or is detached.
  static TWinControl* ControlOf(const QWidget* widget);

 protected:
  TWinControl* control_;
};

}  // namespace platform::gui
