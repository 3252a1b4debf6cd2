// Draws the list view's cells with our own code: the state image (check
// box) and the small image of column 0, the cell text (elided with "..."),
// the selection (the whole row with RowSelect, else the label of column 0;
// hidden while the view lacks focus when HideSelection is on), grid lines
// and hot tracking. The icon style draws the large image above the text.
//
// Layout of column 0 (report, small-icon and list styles): the state image
// at the cell's left edge (state image width, when state images are set),
// then the small image (when small images are set), then the text, 2 pixels
// in from both sides. The selection bounds of a row start after the state
// image.
#pragma once

#include <QStyledItemDelegate>

#include "listview/list_events.h"

namespace listview {

class TQvListView;

class TListItemDelegate : public QStyledItemDelegate {
 public:
  static constexpr int kTextMargin = 2;

  struct Layout {
    QRect state;
    QRect image;
    QRect text;
    int selection_left = 0;
  };

  explicit TListItemDelegate(TQvListView& view);

  Layout LayoutItem(const QRect& cell, int column, bool icon_style) const;

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                        const QModelIndex& index) const override;
  void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const override;

  // The row canvas of the report row being painted (set by the report
  // window around its row, after the item-level custom draw).
  void SetRowCanvas(int row, const TListCanvas* canvas) {
    row_canvas_row_ = row;
    row_canvas_ = canvas;
  }

 private:
  bool IsIconStyle(const QStyleOptionViewItem& option) const;
  void PaintCell(QPainter& painter, const QStyleOptionViewItem& option, int row, int column, bool icon_style,
                 const TListCanvas& canvas) const;

  TQvListView& view_;
  int row_canvas_row_ = -1;
  const TListCanvas* row_canvas_ = nullptr;
};

}  // namespace listview
