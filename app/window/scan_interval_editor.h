// The scan-interval editor as the main window uses it: a number of seconds
// with a minimum, a large step for the page keys, and a change event fired
// after the value changed (by typing, the arrows, the page keys, the wheel,
// the spin buttons or SetValue). The window reads nothing else of it, so
// the editor behind it can be replaced without touching the window.
//
// While the user types, Value is the typed number as it stands (it may lie
// below the minimum until the editor corrects it on leaving); readers that
// need the minimum hold it themselves.
#pragma once

#include <functional>
#include <memory>

class QWidget;

namespace app::window {

class ScanIntervalEditor {
 public:
  virtual ~ScanIntervalEditor() = default;

  // The control to place in a layout.
  virtual QWidget* Widget() = 0;
  // The control's width in pixels, which the layout then keeps.
  virtual void SetWidth(int pixels) = 0;

  virtual double Value() = 0;
  // Values below the minimum are held at the minimum.
  virtual void SetValue(double seconds) = 0;
  virtual double MinValue() const = 0;
  virtual void SetMinValue(double seconds) = 0;
  // The step of Page Up and Page Down.
  virtual double LargeIncrement() const = 0;
  virtual void SetLargeIncrement(double step) = 0;

  // Fired after the value changed.
  std::function<void()> OnChange;
};

// The editor on the UI library's spin editor (TcxSpinEdit), its window made
// inside `parent`. The editors' units must be started.
std::unique_ptr<ScanIntervalEditor> CreateSpinEditIntervalEditor(QWidget* parent);

}  // namespace app::window
