/*
 * Routes the input and painting of both windows through the owning view. Keys and searches go to
 * the owner before Qt acts on them, while mouse presses go to Qt first, so the owner finds the
 * selection already updated. Painting nests: the control stages surround the whole paint, the row
 * stages surround each report row, and the delegate handles the cells inside.
 */
#include "listview/list_item_views.h"

#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionFocusRect>

#include "listview/event_guard.h"
#include "listview/list_item_delegate.h"
#include "listview/qv_list_view.h"

namespace listview {

template <class Base>
TForwardingView<Base>::TForwardingView(TQvListView& owner) : Base(&owner), owner_(owner) {}

template <class Base>
void TForwardingView<Base>::keyboardSearch(const QString& search) {
  // The base search is not called; the owner does the whole search.
  GuardEvent([&] { owner_.KeyboardSearch(*this, search); });
}

template <class Base>
void TForwardingView<Base>::keyPressEvent(QKeyEvent* event) {
  GuardEvent([&] {
    // When KeyDown returns false the key is swallowed, and Qt neither moves the current row nor
    // starts an edit for it.
    if (owner_.KeyDown(*this, *event)) Base::keyPressEvent(event);
  });
}

template <class Base>
void TForwardingView<Base>::mousePressEvent(QMouseEvent* event) {
  GuardEvent([&] {
    Base::mousePressEvent(event);
    owner_.MouseDown(*this, *event);
  });
}

template <class Base>
void TForwardingView<Base>::mouseDoubleClickEvent(QMouseEvent* event) {
  GuardEvent([&] {
    Base::mouseDoubleClickEvent(event);
    // A double click is a second press: it reaches the check box too.
    owner_.MouseDown(*this, *event);
    if (event->button() == Qt::LeftButton && owner_.OnDblClick) owner_.OnDblClick(owner_);
  });
}

template <class Base>
void TForwardingView<Base>::mouseReleaseEvent(QMouseEvent* event) {
  GuardEvent([&] {
    Base::mouseReleaseEvent(event);
    // Follows each left release, so a double click yields OnClick, OnDblClick, OnClick.
    if (event->button() == Qt::LeftButton && owner_.OnClick) owner_.OnClick(owner_);
  });
}

template <class Base>
bool TForwardingView<Base>::viewportEvent(QEvent* event) {
  bool handled = false;
  GuardEvent([&] {
    // With a handler set, the base class never sees the tool tip event.
    if (event->type() == QEvent::ToolTip && owner_.OnInfoTip) {
      owner_.InfoTip(*this, *static_cast<QHelpEvent*>(event));
      handled = true;
      return;
    }
    if (event->type() == QEvent::HoverMove && owner_.GetHotTrack() && (owner_.GetHotTrackStyles() & htHandPoint)) {
      const QPoint pos = static_cast<QHoverEvent*>(event)->position().toPoint();
      if (this->indexAt(pos).isValid()) {
        this->viewport()->setCursor(Qt::PointingHandCursor);
      } else {
        this->viewport()->unsetCursor();
      }
    }
    // Hover moves go on to the base class too, which tracks the hovered item for State_MouseOver.
    handled = Base::viewportEvent(event);
  });
  return handled;
}

template <class Base>
void TForwardingView<Base>::paintEvent(QPaintEvent* event) {
  GuardEvent([&] {
    if (!owner_.IsCustomDrawn()) {
      Base::paintEvent(event);
      return;
    }
    const QRect rect = this->viewport()->rect();
    bool draw = true;
    {
      // The inner scope ends this painter before the base class opens its own; Qt allows one
      // active painter on a widget at a time.
      QPainter painter(this->viewport());
      draw = owner_.CustomDrawControl(painter, rect, cdPrePaint);
    }
    if (draw) Base::paintEvent(event);
    // Runs even if the pre-paint stage turned the default drawing off, unlike the row and cell
    // stages.
    QPainter painter(this->viewport());
    owner_.CustomDrawControl(painter, rect, cdPostPaint);
  });
}

template <class Base>
bool TForwardingView<Base>::edit(const QModelIndex& index, QAbstractItemView::EditTrigger trigger, QEvent* event) {
  bool started = false;
  GuardEvent([&] {
    // Only a click on a selected row is held to the caption's text; edits begun by key or by code
    // go straight to the base class.
    if (trigger == QAbstractItemView::SelectedClicked && event != nullptr &&
        (event->type() == QEvent::MouseButtonRelease || event->type() == QEvent::MouseButtonPress)) {
      const QPoint pos = static_cast<QMouseEvent*>(event)->position().toPoint();
      if (!owner_.OnCaptionText(*this, index.row(), pos)) return;
    }
    started = Base::edit(index, trigger, event);
  });
  return started;
}

// The member definitions are in this file, so the header's extern declarations rely on these two
// lines. A further base class needs a line in both places.
template class TForwardingView<QTreeView>;
template class TForwardingView<QListView>;

TReportView::TReportView(TQvListView& owner) : TForwardingView<QTreeView>(owner) {}

void TReportView::drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  GuardEvent([&] {
    const int row = index.row();
    TCustomDrawState state = 0;
    const bool selected = selectionModel() != nullptr && selectionModel()->isRowSelected(row, QModelIndex());
    const bool current = currentIndex().isValid() && currentIndex().row() == row;
    if (selected) state |= cdsSelected;
    if (current && hasFocus()) state |= cdsFocused;
    if (option.state & QStyle::State_MouseOver) state |= cdsHot;
    if (owner_.CheckedRow(row) == 1) state |= cdsChecked;

    // Owner drawing replaces everything below, including custom draw and the focus frame.
    if (owner_.GetOwnerDraw() && owner_.OnDrawItem) {
      owner_.OnDrawItem(owner_, *painter, row, option.rect, state);
      return;
    }

    TListCanvas canvas = owner_.DefaultCanvas(painter);
    if (!owner_.CustomDrawItem(canvas, row, state, cdPrePaint)) return;
    TListItemDelegate& delegate = *owner_.delegate_;
    delegate.SetRowCanvas(row, &canvas);
    // The delegate holds a bare pointer to the local canvas, so it must be cleared on leaving,
    // also when drawing throws.
    struct Reset {
      TListItemDelegate& d;
      ~Reset() { d.SetRowCanvas(-1, nullptr); }
    } reset{delegate};
    // Calls the delegate's paint for the row's visible cells, which take their canvas from the one
    // set above.
    QTreeView::drawRow(painter, option, index);
    owner_.CustomDrawItem(canvas, row, state, cdPostPaint);

    // The focus rectangle: around the row with RowSelect, else around the
    // label of column 0.
    if (current && hasFocus()) {
      QRect focus_rect = option.rect;
      // The last pixel of the last column: 300 pixels of columns scrolled by 40 give 300 - 40 - 1
      // = 259. In a wider window the frame stops there.
      const int columns_right = header()->length() - header()->offset() - 1;
      if (focus_rect.right() > columns_right) focus_rect.setRight(columns_right);
      if (!owner_.GetRowSelect()) {
        const QRect cell = visualRect(index.siblingAtColumn(0));
        const auto layout = delegate.LayoutItem(cell, 0, false);
        // The frame reaches the cell's right edge, while the selection bar ends just after the
        // caption.
        focus_rect = QRect(QPoint(layout.selection_left, cell.top()), cell.bottomRight());
      }
      QStyleOptionFocusRect focus;
      focus.rect = focus_rect;
      focus.state = QStyle::State_KeyboardFocusChange;
      focus.backgroundColor = palette().color(QPalette::Highlight);
      style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, this);
    }
  });
}

}  // namespace listview
