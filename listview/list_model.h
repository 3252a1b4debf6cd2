// The Qt model behind the list view's windows. It holds no rows: its row
// count is the count the item store last announced, and every cell is read
// from the store when a view asks for it (a row the store no longer has
// reads as empty). Columns mirror the view's TListColumns.
#pragma once

#include <QAbstractTableModel>

namespace listview {

class TQvListView;

class TListModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  explicit TListModel(TQvListView& view);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  // Moves the row count to `count` (rows appended or removed at the end).
  void SetRowCount(int count);
  void InsertColumn(int index);
  void BeginRemoveColumn(int index);
  void EndRemoveColumn();
  void HeaderChanged(int first, int last);
  // Every cell of rows first .. last changed.
  void RowsChanged(int first, int last);
  // Row sizes changed (images, check boxes): the windows lay out again.
  void Relayout();

 private:
  TQvListView& view_;
  int rows_ = 0;
  int columns_ = 0;
};

}  // namespace listview
