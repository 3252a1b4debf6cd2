/*
 * Computes where the state image, image and text of a cell go, and paints, sizes and edits the
 * cell from that. LayoutItem is the shared geometry: PaintCell, the editor placement and the
 * report window's focus frame use it, so a change there moves them together. Texts and image
 * numbers are asked of the view through GetDispInfo, not of the model. In the report window the
 * row-level custom draw has already run when paint is called, and its canvas arrives through
 * SetRowCanvas; in the icon window paint runs that stage itself.
 */
#include "listview/list_item_delegate.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QLineEdit>
#include <QListView>
#include <QPainter>

#include <algorithm>

#include "listview/event_guard.h"
#include "listview/image_list.h"
#include "listview/list_column.h"
#include "listview/qv_list_view.h"
#include "platform/gui/text_convert.h"

namespace listview {
namespace {

constexpr int kIconCellWidth = 75;  // the platform's icon spacing

}  // namespace

TListItemDelegate::TListItemDelegate(TQvListView& view) : QStyledItemDelegate(&view), view_(view) {}

// The widget is compared as well because the report window shares this delegate. The small-icon
// and list styles give false and use the row layout.
bool TListItemDelegate::IsIconStyle(const QStyleOptionViewItem& option) const {
  return option.widget != nullptr && option.widget == view_.IconView() && view_.GetViewStyle() == vsIcon;
}

TListItemDelegate::Layout TListItemDelegate::LayoutItem(const QRect& cell, int column, bool icon_style) const {
  Layout layout;
  const TImageList* state = view_.GetStateImages();
  const int state_width = state != nullptr ? state->Width() : 0;
  const int state_height = state != nullptr ? state->Height() : 0;
  if (icon_style) {
    const TImageList* large = view_.GetLargeImages();
    const int image_width = large != nullptr ? large->Width() : 32;
    const int image_height = large != nullptr ? large->Height() : 32;
    // Centres state image and large image as one group: in a cell 75 wide at left 0, a 32 pixel
    // image and a 16 pixel state image give (75 - 32 - 16) / 2 = 13, so the state image starts at
    // 13 and the image at 29.
    const int left = cell.left() + (cell.width() - image_width - state_width) / 2;
    // The bottom edges of the state image and the large image line up.
    layout.state = QRect(left, cell.top() + 2 + image_height - state_height, state_width, state_height);
    layout.image = QRect(left + state_width, cell.top() + 2, image_width, image_height);
    // QRect::bottom() is the last row inside the rectangle, so + 3 leaves two blank rows between
    // image and text.
    layout.text = QRect(cell.left() + kTextMargin, layout.image.bottom() + 3, cell.width() - 2 * kTextMargin,
                        cell.bottom() - layout.image.bottom() - 3);
    layout.selection_left = layout.state.right() + 1;
    return layout;
  }
  int x = cell.left();
  if (column == 0) {
    layout.state = QRect(x, cell.top() + (cell.height() - state_height) / 2, state_width, state_height);
    x += state_width;
    layout.selection_left = x;
    const TImageList* small = view_.GetSmallImages();
    if (small != nullptr) {
      layout.image = QRect(x, cell.top() + (cell.height() - small->Height()) / 2, small->Width(), small->Height());
      x += small->Width();
    }
  } else {
    layout.selection_left = x;
  }
  // In a column 0 at left 0 and 100 wide, with 16 pixel state and small images, x is 32: the text
  // starts at 34 and is 100 - 32 - 4 = 64 wide. A column narrower than its images gets width 0,
  // not a negative one.
  layout.text = QRect(x + kTextMargin, cell.top(), std::max(0, cell.right() + 1 - x - 2 * kTextMargin), cell.height());
  return layout;
}

QSize TListItemDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  QSize size;
  GuardEvent([&] {
    const QFontMetrics metrics(view_.font());
    const TImageList* state = view_.GetStateImages();
    const TImageList* small = view_.GetSmallImages();
    if (IsIconStyle(option)) {
      const TImageList* large = view_.GetLargeImages();
      const int image_width = large != nullptr ? large->Width() : 32;
      const int image_height = large != nullptr ? large->Height() : 32;
      const int state_width = state != nullptr ? state->Width() : 0;
      // The height leaves LayoutItem a text box of two lines plus 2 pixels: a 32 pixel image and
      // 15 pixel lines give 32 + 5 + 30 + 2 = 69, of which the text gets 69 - 37 = 32. The caption
      // has no part in the width, as it is wrapped or elided.
      size = QSize(std::max(kIconCellWidth, image_width + state_width + 2 * kTextMargin),
                   image_height + 5 + 2 * metrics.height() + 2);
      return;
    }
    int height = metrics.height() + 4;
    if (small != nullptr) height = std::max(height, small->Height() + 1);
    if (state != nullptr) height = std::max(height, state->Height() + 1);
    int width = 0;
    // For the report window the width stays 0, so the hint carries a row height only.
    if (option.widget == view_.IconView()) {
      TListDispInfo info;
      view_.GetDispInfo(index.row(), 0, irText, info);
      // The margins are those LayoutItem takes off again; the 4 extra pixels leave the text box
      // wider than the caption, so it is not elided in the view's font.
      width = metrics.horizontalAdvance(platform::gui::ToQString(info.text)) + 2 * kTextMargin + 4;
      if (state != nullptr) width += state->Width();
      if (small != nullptr) width += small->Width();
    }
    size = QSize(width, height);
  });
  return size;
}

void TListItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  GuardEvent([&] {
    const int row = index.row();
    const int column = index.column();
    const bool icon_window = option.widget == view_.IconView();
    const bool icon_style = IsIconStyle(option);

    TCustomDrawState state = 0;
    if (option.state & QStyle::State_Selected) state |= cdsSelected;
    if (option.state & QStyle::State_HasFocus) state |= cdsFocused;
    if (option.state & QStyle::State_MouseOver) state |= cdsHot;
    if (view_.CheckedRow(row) == 1) state |= cdsChecked;

    TListCanvas canvas;
    // The canvas is copied, so a sub-item handler can change font or colours for this cell without
    // affecting the next one. The row check keeps the canvas from being used for a different row.
    if (!icon_window && row_canvas_ != nullptr && row_canvas_row_ == row) {
      canvas = *row_canvas_;
    } else {
      canvas = view_.DefaultCanvas(painter);
      // False means no default drawing; the post-paint call is then left out too.
      if (icon_window && !view_.CustomDrawItem(canvas, row, state, cdPrePaint)) return;
    }
    canvas.painter = painter;
    if (!icon_window && !view_.CustomDrawSubItem(canvas, row, column, state, cdPrePaint)) return;

    // PaintCell changes pen and font; restoring them keeps these out of the post-paint handlers
    // and the next cell.
    painter->save();
    PaintCell(*painter, option, row, column, icon_style, canvas);
    painter->restore();

    if (!icon_window) {
      view_.CustomDrawSubItem(canvas, row, column, state, cdPostPaint);
    } else {
      view_.CustomDrawItem(canvas, row, state, cdPostPaint);
    }
  });
}

// The order of the steps is the stacking order: canvas brush, selection, grid lines, images, text,
// focus frame. Grid lines therefore stay visible across a selected row.
void TListItemDelegate::PaintCell(QPainter& painter, const QStyleOptionViewItem& option, int row, int column,
                                  bool icon_style, const TListCanvas& canvas) const {
  TListDispInfo info;
  if (!view_.GetDispInfo(row, column, irText | irImage, info)) return;  // the row is gone
  const Layout layout = LayoutItem(option.rect, column, icon_style);
  const bool icon_window = option.widget == view_.IconView();
  const QWidget* window = option.widget;
  const bool focused = window != nullptr && window->hasFocus();
  const bool selected = (option.state & QStyle::State_Selected) != 0;
  // With HideSelection on, a window without focus paints selected rows like the others; with it
  // off they stay filled, in the palette's inactive colours.
  const bool show_selection = selected && (focused || !view_.GetHideSelection());
  const QPalette& palette = option.palette;
  const QPalette::ColorGroup group = focused ? QPalette::Active : QPalette::Inactive;

  QFont font = canvas.font;
  const QString text = platform::gui::ToQString(info.text);
  const QFontMetrics metrics(font);

  if (canvas.brush_color.isValid()) painter.fillRect(option.rect, canvas.brush_color);

  // The selection: the whole cell of every column with RowSelect, else the
  // label (image and text) of column 0.
  QRect selection;
  if (show_selection) {
    if (!icon_window && view_.GetRowSelect()) {
      selection = option.rect;
    } else if (column == 0 && icon_style) {
      selection = layout.text;
    } else if (column == 0) {
      // Ends the bar 4 pixels after the caption, or at the cell's edge if that comes first: text
      // at 34 with a 50 pixel caption gives 34 + 50 + 2 + 2 = 88. QRect corners are inclusive, so
      // the last filled pixel is 87.
      const int right = std::min(layout.text.left() + metrics.horizontalAdvance(text) + kTextMargin + 2,
                                 option.rect.right() + 1);
      selection = QRect(QPoint(layout.selection_left, option.rect.top()), QPoint(right - 1, option.rect.bottom()));
    }
    painter.fillRect(selection, palette.brush(group, QPalette::Highlight));
  }

  // Each cell draws its right and bottom edge; the neighbours supply the other two.
  if (!icon_window && view_.GetGridLines()) {
    painter.setPen(palette.color(QPalette::Mid));
    painter.drawLine(option.rect.topRight(), option.rect.bottomRight());
    painter.drawLine(option.rect.bottomLeft(), option.rect.bottomRight());
  }

  if (column == 0) {
    const TImageList* state = view_.GetStateImages();
    // A row without a state image still keeps the gap, since LayoutItem goes by the list's width,
    // so captions stay aligned.
    if (state != nullptr && info.has_state && info.state_image > 0) {
      state->Draw(painter, layout.state.left(), layout.state.top(), info.state_image - 1);
    }
    const TImageList* images = icon_style ? view_.GetLargeImages() : view_.GetSmallImages();
    if (images != nullptr) images->Draw(painter, layout.image.left(), layout.image.top(), info.image_index);
  } else if (info.image_index >= 0 && view_.GetSmallImages() != nullptr) {
    const TImageList* images = view_.GetSmallImages();
    images->Draw(painter, layout.text.left(), option.rect.top() + (option.rect.height() - images->Height()) / 2,
                 info.image_index);
  }

  QColor color = canvas.font_color.isValid() ? canvas.font_color : palette.color(group, QPalette::Text);
  // Without RowSelect the selection rectangle stays empty in columns above 0, so their text keeps
  // its normal colour in a selected row. Where a selection is shown, its text colour replaces the
  // one from the canvas.
  if (show_selection && !selection.isEmpty()) color = palette.color(group, QPalette::HighlightedText);
  if (view_.GetHotTrack()) {
    const bool hot = (option.state & QStyle::State_MouseOver) != 0;
    const int styles = view_.GetHotTrackStyles();
    // The hot colour does not depend on the styles, which pick only the underline; with both
    // underline flags set, hot and cold text are underlined alike.
    if (hot && !show_selection) color = palette.color(group, QPalette::Highlight);
    if ((hot && (styles & htUnderlineHot)) || (!hot && (styles & htUnderlineCold))) font.setUnderline(true);
  }
  painter.setFont(font);
  painter.setPen(color);

  QRect text_rect = layout.text;
  // LayoutItem leaves no room for a sub-item image, which was drawn at the text's left edge, so
  // the text moves right by its width.
  if (column > 0 && info.image_index >= 0 && view_.GetSmallImages() != nullptr) {
    text_rect.setLeft(text_rect.left() + view_.GetSmallImages()->Width());
  }
  if (icon_style) {
    const bool wrap = view_.GetIconWrapText();
    const int flags = Qt::AlignHCenter | Qt::AlignTop | (wrap ? Qt::TextWordWrap : 0);
    painter.drawText(text_rect, flags, wrap ? text : metrics.elidedText(text, Qt::ElideRight, text_rect.width()));
  } else {
    Qt::Alignment align = Qt::AlignLeft;
    // Column 0 is left-aligned whatever its column object says, as its title is in
    // TListModel::headerData.
    if (column > 0 && column < view_.Columns()->Count()) {
      const TAlignment alignment = view_.Columns()->Items(column)->GetAlignment();
      if (alignment == taRightJustify) align = Qt::AlignRight;
      if (alignment == taCenter) align = Qt::AlignHCenter;
    }
    painter.drawText(text_rect, static_cast<int>(align | Qt::AlignVCenter),
                     QFontMetrics(font).elidedText(text, Qt::ElideRight, text_rect.width()));
  }

  // The report window's focus frame belongs to the row and is drawn in TReportView::drawRow.
  if (icon_window && (option.state & QStyle::State_HasFocus) && focused) {
    QStyleOptionFocusRect focus;
    // A focused item that is not selected has no selection rectangle, so the frame goes around its
    // text box.
    focus.rect = selection.isEmpty() ? layout.text : selection;
    // Some Qt styles leave out the focus frame without this flag.
    focus.state = QStyle::State_KeyboardFocusChange;
    focus.backgroundColor = palette.color(QPalette::Highlight);
    QApplication::style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, window);
  }
}

QWidget* TListItemDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                         const QModelIndex& index) const {
  QWidget* editor = nullptr;
  GuardEvent([&] {
    // A null editor makes Qt drop the edit. MayEditLabel comes last, so it is not asked for other
    // columns or in a read-only view.
    if (index.column() != 0 || view_.GetReadOnly() || !view_.MayEditLabel(index.row())) return;
    auto* line = new QLineEdit(parent);
    line->setFrame(true);
    line->setFont(view_.font());
    editor = line;
  });
  return editor;
}

void TListItemDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                             const QModelIndex& index) const {
  GuardEvent([&] {
    const Layout layout = LayoutItem(option.rect, index.column(), IsIconStyle(option));
    QRect rect = layout.text;
    // setLeft keeps the right edge, so the editor grows to the left by the margin instead of
    // shifting.
    rect.setLeft(layout.text.left() - kTextMargin);
    editor->setGeometry(rect);
  });
}

}  // namespace listview
