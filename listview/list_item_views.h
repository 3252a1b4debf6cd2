// The windows that show the list view's rows: the report window (a tree
// view without branches, with the column header) and the icon window (a
// list view for the icon, small-icon and list styles). They share the
// view's model, selection and delegate, and hand their input to the view
// first, so both behave the same.
#pragma once

#include <QListView>
#include <QTreeView>

namespace listview {

class TQvListView;

template <class Base>
class TForwardingView : public Base {
 public:
  explicit TForwardingView(TQvListView& owner);

  void keyboardSearch(const QString& search) override;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  bool viewportEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  // A click on a selected row edits its caption only when it lands on the
  // caption's text (not on the check box or image).
  bool edit(const QModelIndex& index, QAbstractItemView::EditTrigger trigger, QEvent* event) override;

  TQvListView& owner_;
};

class TReportView : public TForwardingView<QTreeView> {
 public:
  explicit TReportView(TQvListView& owner);

 protected:
  void drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

extern template class TForwardingView<QTreeView>;
extern template class TForwardingView<QListView>;

}  // namespace listview
