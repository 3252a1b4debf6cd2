#include "app/window/scan_interval_editor.h"

#include <QKeyEvent>
#include <QSpinBox>

#include <climits>

#include "listview/event_guard.h"

namespace app::window {

namespace {

constexpr int kMaxSeconds = INT_MAX / 1000;

// Page Up and Page Down step by the large increment instead of Qt's ten steps.
class LargeStepSpinBox : public QSpinBox {
 public:
  using QSpinBox::QSpinBox;
  int large_increment = 10;

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_PageUp || event->key() == Qt::Key_PageDown) {
      stepBy(event->key() == Qt::Key_PageUp ? large_increment : -large_increment);
      event->accept();
      return;
    }
    QSpinBox::keyPressEvent(event);
  }
};

class SpinBoxIntervalEditor : public ScanIntervalEditor {
 public:
  explicit SpinBoxIntervalEditor(QWidget* parent) : spin_(new LargeStepSpinBox(parent)) {
    spin_->setRange(0, kMaxSeconds);
    spin_->setAccelerated(true);
    changed_ = QObject::connect(spin_, &QSpinBox::valueChanged, spin_, [this](int) {
      listview::GuardEvent([this] {
        if (OnChange) OnChange();
      });
    });
  }

  // The spin box belongs to its Qt parent and may outlive this object.
  ~SpinBoxIntervalEditor() override { QObject::disconnect(changed_); }

  QWidget* Widget() override { return spin_; }
  int Value() const override { return spin_->value(); }
  void SetValue(int seconds) override { spin_->setValue(seconds); }
  int MinValue() const override { return spin_->minimum(); }
  void SetMinValue(int seconds) override { spin_->setMinimum(seconds); }
  int LargeIncrement() const override { return spin_->large_increment; }
  void SetLargeIncrement(int step) override { spin_->large_increment = step; }

 private:
  LargeStepSpinBox* spin_;
  QMetaObject::Connection changed_;
};

}  // namespace

std::unique_ptr<ScanIntervalEditor> CreateSpinBoxIntervalEditor(QWidget* parent) {
  return std::make_unique<SpinBoxIntervalEditor>(parent);
}

}  // namespace app::window
