// The scan-interval editor as the main window uses it: a whole number of
// seconds that the editor keeps at or above its minimum, a large step for the
// page keys, and a change event fired after the value changed (by typing, the
// arrows, the page keys or SetValue). The window reads nothing else of it, so
// the editor behind it can be replaced without touching the window.
#pragma once

#include <functional>
#include <memory>

class QWidget;

namespace app::window {

class ScanIntervalEditor {
 public:
  virtual ~ScanIntervalEditor() = default;

  // The control to place in a layout; owned by its Qt parent.
  virtual QWidget* Widget() = 0;

  virtual int Value() const = 0;
  // Values below the minimum are held at the minimum.
  virtual void SetValue(int seconds) = 0;
  virtual int MinValue() const = 0;
  virtual void SetMinValue(int seconds) = 0;
  // The step of Page Up and Page Down.
  virtual int LargeIncrement() const = 0;
  virtual void SetLargeIncrement(int step) = 0;

  // Fired after the value changed; not fired when a set value equals the old one.
  std::function<void()> OnChange;
};

// The editor on a QSpinBox (up to 2,147,483 seconds, the longest interval a
// Qt timer takes in milliseconds).
std::unique_ptr<ScanIntervalEditor> CreateSpinBoxIntervalEditor(QWidget* parent);

}  // namespace app::window
