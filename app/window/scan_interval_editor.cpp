/*
 * Adapts the UI library's TcxSpinEdit to the small ScanIntervalEditor interface. Calls go straight
 * to the editor or its properties, apart from the minimum held in SetValue and the width pinned on
 * the Qt widget. Changes travel the other way, from the editor's own event to the interface's
 * OnChange.
 */
#include "app/window/scan_interval_editor.h"

#include <QSizePolicy>
#include <QWidget>

#include "listview/event_guard.h"
#include "ui/editors/spin_edit.h"

namespace app::window {

namespace {

namespace ue = ui::editors;

class SpinEditIntervalEditor : public ScanIntervalEditor {
 public:
  explicit SpinEditIntervalEditor(QWidget* parent) : edit_(std::make_unique<ue::TcxSpinEdit>(nullptr)) {
    edit_->SetParentWindow(parent);
    // The editor's height is its own (a line of text and its frame): a tool
    // bar with taller buttons centres it rather than stretching its window
    // past the part the editor paints.
    if (QWidget* w = edit_->Widget()) w->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // OnChange is looked up at each event, so the owner may assign or replace it after
    // construction; while it is empty, changes are dropped.
    edit_->Properties()->OnChange = [this](platform::classlib::TObject*) {
      listview::GuardEvent([this] {
        if (OnChange) OnChange();
      });
    };
  }
  // The handler captures `this`, and edit_ is destroyed after this body, so it is unhooked first:
  // a change fired during teardown must not reach the owner.
  ~SpinEditIntervalEditor() override { edit_->Properties()->OnChange = nullptr; }

  QWidget* Widget() override { return edit_->Widget(); }
  void SetWidth(int pixels) override {
    edit_->SetWidth(pixels);
    // Layouts go by the widget's size limits, so the width is fixed there as well.
    if (QWidget* w = edit_->Widget()) w->setFixedWidth(pixels);
  }
  double Value() override { return edit_->ValueAsDouble(); }
  void SetValue(double seconds) override {
    // With a minimum of 5, setting 2 stores 5 and setting 8 stores 8.
    const double min = MinValue();
    edit_->SetValue(platform::classlib::TypedVariant::Double(seconds < min ? min : seconds));
  }
  double MinValue() const override { return edit_->Properties()->MinValue(); }
  void SetMinValue(double seconds) override { edit_->Properties()->SetMinValue(seconds); }
  double LargeIncrement() const override { return edit_->Properties()->LargeIncrement(); }
  void SetLargeIncrement(double step) override { edit_->Properties()->SetLargeIncrement(step); }

 private:
  std::unique_ptr<ue::TcxSpinEdit> edit_;
};

}  // namespace

std::unique_ptr<ScanIntervalEditor> CreateSpinEditIntervalEditor(QWidget* parent) {
  return std::make_unique<SpinEditIntervalEditor>(parent);
}

}  // namespace app::window
