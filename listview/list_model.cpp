/*
 * Presents the view's rows to the Qt windows as a flat table. Only the row and column counts are
 * kept here; texts are asked of the view on each call, so a changed text needs RowsChanged to be
 * repainted. Counts change between Qt's begin and end notices, which keeps the windows' selection
 * and indexes in step. BeginRemoveColumn must be followed by EndRemoveColumn before any other
 * change.
 */
#include "listview/list_model.h"

#include <QPixmap>

#include "listview/event_guard.h"
#include "listview/image_list.h"
#include "listview/list_column.h"
#include "listview/qv_list_view.h"
#include "platform/gui/text_convert.h"

namespace listview {

TListModel::TListModel(TQvListView& view) : QAbstractTableModel(&view), view_(view) {}

// Rows have no children, so a valid parent gives 0; otherwise the tree view would take each row
// for a branch.
int TListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows_; }

int TListModel::columnCount(const QModelIndex& parent) const {
  // The icon and list styles show the captions even without columns.
  return parent.isValid() ? 0 : (columns_ > 0 ? columns_ : 1);
}

QVariant TListModel::data(const QModelIndex& index, int role) const {
  QVariant result;
  // Images and check boxes are not offered as roles, because the delegate draws them from
  // GetDispInfo.
  if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole)) return result;
  GuardEvent([&] {
    TListDispInfo info;
    if (view_.GetDispInfo(index.row(), index.column(), irText, info)) {
      result = platform::gui::ToQString(info.text);
    }
  });
  return result;
}

QVariant TListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  QVariant result;
  // Tests columns_, not columnCount(), which is 1 even when there is no column object to ask.
  if (orientation != Qt::Horizontal || section < 0 || section >= columns_) return result;
  GuardEvent([&] {
    const TListColumn* column = view_.Columns()->Items(section);
    switch (role) {
      case Qt::DisplayRole:
        result = platform::gui::ToQString(column->GetCaption());
        break;
      case Qt::DecorationRole: {
        const TImageList* images = view_.GetSmallImages();
        if (images != nullptr && column->GetImageIndex() >= 0) {
          const QImage image = images->Image(column->GetImageIndex());
          if (!image.isNull()) result = QPixmap::fromImage(image);
        }
        break;
      }
      case Qt::TextAlignmentRole: {
        const TAlignment alignment = section == 0 ? taLeftJustify : column->GetAlignment();
        const Qt::Alignment horizontal = alignment == taRightJustify ? Qt::AlignRight
                                         : alignment == taCenter     ? Qt::AlignHCenter
                                                                     : Qt::AlignLeft;
        result = QVariant::fromValue(horizontal | Qt::AlignVCenter);
        break;
      }
      default:
        break;
    }
  });
  return result;
}

bool TListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  bool stored = false;
  if (!index.isValid() || index.column() != 0 || role != Qt::EditRole) return false;
  GuardEvent([&] { stored = view_.LabelEdited(index.row(), platform::gui::FromQString(value.toString())); });
  // Sent only if the view took the text; a refused edit leaves the cell as it was.
  if (stored) emit dataChanged(index, index);
  return stored;
}

Qt::ItemFlags TListModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  // This flag only lets Qt try; the delegate's createEditor still asks MayEditLabel for the row.
  if (index.column() == 0 && !view_.GetReadOnly()) flags |= Qt::ItemIsEditable;
  return flags;
}

// Rows come and go at the end only: 5 to 8 inserts 5..7, and 8 to 5 removes 5..7. A negative count
// empties the table.
void TListModel::SetRowCount(int count) {
  if (count < 0) count = 0;
  if (count > rows_) {
    beginInsertRows(QModelIndex(), rows_, count - 1);
    rows_ = count;
    endInsertRows();
  } else if (count < rows_) {
    beginRemoveRows(QModelIndex(), count, rows_ - 1);
    rows_ = count;
    endRemoveRows();
  }
}

void TListModel::InsertColumn(int index) {
  if (columns_ == 0) {
    // The single caption column of a view without columns becomes column 0.
    beginResetModel();
    // columnCount() was 1 before and stays 1, so an insert notice would announce a column too
    // many; a reset makes the windows read everything anew.
    columns_ = 1;
    endResetModel();
    return;
  }
  beginInsertColumns(QModelIndex(), index, index);
  ++columns_;
  endInsertColumns();
}

// Removing the last column is a reset for the same reason: columnCount() still gives 1 afterwards.
void TListModel::BeginRemoveColumn(int index) {
  if (columns_ == 1) {
    beginResetModel();
    return;
  }
  beginRemoveColumns(QModelIndex(), index, index);
}

void TListModel::EndRemoveColumn() {
  // The count reaches 0 exactly when BeginRemoveColumn saw 1, so each end call matches its begin
  // call.
  --columns_;
  if (columns_ == 0) {
    endResetModel();
  } else {
    endRemoveColumns();
  }
}

void TListModel::HeaderChanged(int first, int last) { emit headerDataChanged(Qt::Horizontal, first, last); }

// With 10 rows, -3..20 is cut to 0..9, while 12..20 becomes 12..9 and is dropped.
void TListModel::RowsChanged(int first, int last) {
  if (rows_ == 0) return;
  if (first < 0) first = 0;
  if (last >= rows_) last = rows_ - 1;
  if (first > last) return;
  emit dataChanged(index(first, 0), index(last, columnCount() - 1));
}

// No row moves; the signals make the windows work out item sizes and positions again while the
// selection stays.
void TListModel::Relayout() {
  emit layoutAboutToBeChanged();
  emit layoutChanged();
}

}  // namespace listview
