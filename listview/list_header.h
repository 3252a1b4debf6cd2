// The column header of the report window. It tells the view of a right
// click on a column and whether the user is dragging a divider now (only
// such a drag is held to a column's MinWidth and MaxWidth).
#pragma once

#include <QHeaderView>

namespace listview {

class TQvListView;

class TListHeader : public QHeaderView {
  Q_OBJECT

 public:
  TListHeader(TQvListView& view, QWidget* parent);

  // True from a left button press on the header to its release.
  bool IsTracking() const { return tracking_; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  TQvListView& view_;
  bool tracking_ = false;
};

}  // namespace listview
