/*
 * Tracks the left button on the header and passes right presses to the view. The flag rises before
 * the base class sees the press and falls after it has handled the release, so section resizes
 * made inside those calls still count as dragging.
 */
#include "listview/list_header.h"

#include <QMouseEvent>

#include "listview/event_guard.h"
#include "listview/qv_list_view.h"

namespace listview {

TListHeader::TListHeader(TQvListView& view, QWidget* parent) : QHeaderView(Qt::Horizontal, parent), view_(view) {}

void TListHeader::mousePressEvent(QMouseEvent* event) {
  GuardEvent([&] {
    if (event->button() == Qt::LeftButton) tracking_ = true;
    QHeaderView::mousePressEvent(event);
    if (event->button() == Qt::RightButton) {
      const int column = logicalIndexAt(event->position().toPoint());
      // logicalIndexAt gives -1 beyond the last column; such a press is not passed on.
      if (column >= 0) view_.ColumnRightClick(column, event->globalPosition().toPoint());
    }
  });
}

void TListHeader::mouseReleaseEvent(QMouseEvent* event) {
  GuardEvent([&] {
    QHeaderView::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton) tracking_ = false;
  });
}

}  // namespace listview
