// TQvListView: the report list view of the cleaner's window, always in
// owner-data mode. The rows live in its item store (TQvListItems), which
// any thread may fill; the view holds only the row count the store last
// announced and reads a row's texts when it paints it.
//
// What it adds to a plain list view:
// - check boxes: with ShowCheckboxes on, column 0 shows a row's state index
//   as a state image (-1 and 0 unchecked, 1 checked); a click on the box and
//   Space (every selected row) flip it;
// - sorting by a column (header click, SortByColumn): text, number or date
//   kinds or OnCompareItems; the sorted column shows SortAscendImageIndex or
//   SortDescendImageIndex of the small images in its header; the selected
//   rows stay selected at their new positions;
// - keys: Ctrl + keypad plus sizes every column to its texts; F1-F12 and
//   every Ctrl or Alt combination are swallowed; a letter selects the next
//   row whose caption begins with it (else the first from the top);
// - automatic column width: a double click on a header divider sizes the
//   column to its widest text plus 16 pixels.
//
// The view shows its rows in a report window (a tree view with a header)
// or, for the icon, small-icon and list styles, in an icon window; both
// share one model and one selection. Everything here runs on the GUI
// thread except TQvListItems::Add and the store's other thread-safe
// operations. Worker threads that add rows must stop before the view is
// destroyed.
#pragma once

#include <QFrame>

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "listview/list_column.h"
#include "listview/list_events.h"
#include "listview/list_sort.h"
#include "listview/qv_list_items.h"

class QAbstractItemView;
class QHeaderView;
class QKeyEvent;
class QListView;
class QMouseEvent;
class QHelpEvent;
class QItemSelection;
class QStackedLayout;
class QTreeView;
class QStyleOptionViewItem;

namespace listview {

class TImageList;
class TListModel;
class TListItemDelegate;
class TListHeader;
template <class Base>
class TForwardingView;
class TReportView;

class TQvListView : public QFrame, public TItemCountSink {
  Q_OBJECT

 public:
  explicit TQvListView(QWidget* parent = nullptr);
  ~TQvListView() override;

  // ---- Rows and columns ----
  TQvListItems* GetItems() const { return items_.get(); }
  TListColumns* Columns() { return &columns_; }
  const TListColumns* Columns() const { return &columns_; }
  // Removes every row (TQvListItems::Clear).
  void Clear();

  // ---- Sorting ----
  int GetSortedByColumn() const { return sorted_by_column_; }
  void SetSortedByColumn(int column) { sorted_by_column_ = column; }
  bool GetSortDescending() const { return descending_; }
  int GetSortAscendImageIndex() const { return sort_ascend_image_index_; }
  void SetSortAscendImageIndex(int index) { sort_ascend_image_index_ = index; }
  int GetSortDescendImageIndex() const { return sort_descend_image_index_; }
  void SetSortDescendImageIndex(int index) { sort_descend_image_index_ = index; }
  // The kind of a column (skText unless set); the kind list follows the
  // column count.
  int GetColumnSortKind(int column);
  void SetColumnSortKind(int column, int kind);
  TQvCompareItemsEvent OnCompareItems;

  // Sorts the rows by `column`: a new column sorts ascending, the same one
  // again flips the direction; `force` sets the direction to `ascending`.
  // An empty list only forgets the sorted column. An exception from
  // OnCompareItems ends the sort with the rows partly sorted and passes on.
  // Rows another thread adds during the sort stay after the sorted ones;
  // the store lock is never held while a handler runs.
  void SortByColumn(int column, bool force, bool ascending);
  // The comparison of the sort: rows by SortedByColumn, negated when
  // descending; rows lacking the column's sub-item compare equal.
  int CompareItems(int row1, int row2);
  int CompareColumnText(const std::string& text1, const std::string& text2, int column);

  // ---- Check boxes ----
  bool GetShowCheckboxes() const { return show_checkboxes_; }
  void SetShowCheckboxes(bool show);
  // Flips a row's check, unless OnChanging refuses; then OnChange.
  void ToggleCheck(int row);

  bool GetColumnsResizedOnce() const { return columns_resized_once_; }
  void SetColumnsResizedOnce(bool value) { columns_resized_once_ = value; }

  // ---- Column widths ----
  // The widest cell text of the column (plus 16 for a sub-item image; the
  // caption when every cell is empty; plus the small and state image widths
  // for column 0), plus 16. 25 + 16 when measuring fails.
  int GetColumnTextWidth(int column);
  // Sets a column to GetColumnTextWidth.
  void AutoSizeColumn(int column);

  // ---- Owner data ----
  // One cell as drawn; false when the row is not in the store.
  bool GetDispInfo(int row, int column, int request, TListDispInfo& info) const;
  // A row's fields; false for an empty request or a row not in the store.
  bool OwnerDataFetch(int row, int request, TListItemData& item) const;
  int OwnerDataFind(int mode, std::string_view text, const void* data, int start_index, bool wrap) const;

  // ---- Selection and rows on screen ----
  // The first selected row, or -1; setting selects only that row and makes
  // it current.
  int GetItemIndex() const;
  void SetItemIndex(int row);
  int GetItemFocused() const;  // the current row, -1 none
  int GetSelCount() const;
  bool IsSelected(int row) const;
  void SetSelected(int row, bool selected);
  void SelectAll();
  void ClearSelection();
  // The row at a point of the active window's viewport, or -1.
  int GetItemAt(QPoint point) const;
  int GetTopItem() const;
  void MakeVisible(int row);
  // Repaints rows first .. last.
  void UpdateItems(int first, int last);

  // ---- Appearance and behaviour ----
  TViewStyle GetViewStyle() const { return view_style_; }
  void SetViewStyle(TViewStyle style);
  bool GetRowSelect() const { return row_select_; }
  void SetRowSelect(bool value);
  bool GetGridLines() const { return grid_lines_; }
  void SetGridLines(bool value);
  bool GetHideSelection() const { return hide_selection_; }
  void SetHideSelection(bool value);
  bool GetHotTrack() const { return hot_track_; }
  void SetHotTrack(bool value);
  int GetHotTrackStyles() const { return hot_track_styles_; }
  void SetHotTrackStyles(int styles);
  bool GetMultiSelect() const { return multi_select_; }
  void SetMultiSelect(bool value);
  // Off (the default): the caption of the current row can be edited.
  bool GetReadOnly() const { return read_only_; }
  void SetReadOnly(bool value);
  bool GetColumnClick() const { return column_click_; }
  void SetColumnClick(bool value);
  bool GetShowColumnHeaders() const { return show_column_headers_; }
  void SetShowColumnHeaders(bool value);
  // Columns can be reordered by dragging their headers.
  bool GetFullDrag() const { return full_drag_; }
  void SetFullDrag(bool value);
  // In report style OnDrawItem draws whole rows.
  bool GetOwnerDraw() const { return owner_draw_; }
  void SetOwnerDraw(bool value) { owner_draw_ = value; }
  TListBorderStyle GetBorderStyle() const { return border_style_; }
  void SetBorderStyle(TListBorderStyle style);
  TIconArrangement GetIconArrangement() const { return icon_arrangement_; }
  void SetIconArrangement(TIconArrangement arrangement);
  bool GetIconAutoArrange() const { return icon_auto_arrange_; }
  void SetIconAutoArrange(bool value);
  bool GetIconWrapText() const { return icon_wrap_text_; }
  void SetIconWrapText(bool value);
  // Kept for the form's sake; owner-data rows are never sorted by the
  // window itself.
  TSortType GetSortType() const { return sort_type_; }
  void SetSortType(TSortType type) { sort_type_ = type; }

  // Image lists are not owned and must outlive the view (or be reset).
  const TImageList* GetSmallImages() const { return small_images_; }
  void SetSmallImages(const TImageList* images);
  const TImageList* GetLargeImages() const { return large_images_; }
  void SetLargeImages(const TImageList* images);
  // ShowCheckboxes sets this to the shared check images, or to none.
  const TImageList* GetStateImages() const { return state_images_; }
  void SetStateImages(const TImageList* images);

  // Custom drawing is on while any custom-draw handler is set.
  bool IsCustomDrawn() const;

  // ---- The windows (for layout and tests) ----
  QTreeView* ReportView() const;
  QListView* IconView() const;
  QHeaderView* Header() const;
  // The window that shows the rows in the current view style.
  QAbstractItemView* ActiveView() const;

  // ---- Events ----
  TLVChangeEvent OnChange;
  TLVChangingEvent OnChanging;
  TLVSelectItemEvent OnSelectItem;
  TLVNotifyEvent OnClick;
  TLVNotifyEvent OnDblClick;
  TLVColumnClickEvent OnColumnClick;
  TLVColumnRClickEvent OnColumnRightClick;
  TLVNotifyEvent OnColumnDragged;
  TLVKeyEvent OnKeyDown;
  TLVMouseEvent OnMouseDown;
  TLVCustomDrawEvent OnCustomDraw;
  TLVCustomDrawItemEvent OnCustomDrawItem;
  TLVCustomDrawSubItemEvent OnCustomDrawSubItem;
  TLVAdvancedCustomDrawEvent OnAdvancedCustomDraw;
  TLVAdvancedCustomDrawItemEvent OnAdvancedCustomDrawItem;
  TLVAdvancedCustomDrawSubItemEvent OnAdvancedCustomDrawSubItem;
  TLVDrawItemEvent OnDrawItem;
  TLVInfoTipEvent OnInfoTip;
  TLVEditingEvent OnEditing;
  TLVEditedEvent OnEdited;

  // TItemCountSink: from the GUI thread the count is applied at once; from
  // any other thread it is queued to the GUI thread (announcements waiting
  // there are merged into one), so an adding thread never waits for it.
  void AnnounceItemCount(int count, bool invalidate) override;

 private:
  friend class TListColumns;
  friend class TListColumn;
  friend class TListModel;
  friend class TListItemDelegate;
  friend class TListHeader;
  template <class Base>
  friend class TForwardingView;
  friend class TReportView;

  // Announcements.
  void ApplyItemCount();
  // Columns.
  void ColumnInserted(int index);
  void ColumnRemoving(int index);
  void ColumnRemoved(int index);
  void ColumnChanged(int index, bool width_changed);
  void SectionResized(int index, int size);
  void ColClick(int column);
  void ColumnRightClick(int column, QPoint point);
  // Input from the windows.
  // Returns whether the window's own key processing gets the key.
  bool KeyDown(QAbstractItemView& view, QKeyEvent& event);
  void MouseDown(QAbstractItemView& view, QMouseEvent& event);
  void KeyboardSearch(QAbstractItemView& view, const QString& text);
  void InfoTip(QAbstractItemView& view, QHelpEvent& event);
  void SelectionChanged(const QItemSelection& selected, const QItemSelection& deselected);
  bool LabelEdited(int row, std::string text);
  bool MayEditLabel(int row);
  // Custom draw.
  bool CustomDrawControl(QPainter& painter, const QRect& rect, TCustomDrawStage stage);
  bool CustomDrawItem(TListCanvas& canvas, int row, TCustomDrawState state, TCustomDrawStage stage);
  bool CustomDrawSubItem(TListCanvas& canvas, int row, int column, TCustomDrawState state, TCustomDrawStage stage);
  TListCanvas DefaultCanvas(QPainter* painter) const;
  // Check area: a click at `point` (viewport) on `row` toggles its check.
  bool HitsCheck(QAbstractItemView& view, int row, QPoint point) const;
  // Whether a point of a window's viewport lies on the caption text of `row`.
  bool OnCaptionText(QAbstractItemView& view, int row, QPoint point) const;
  void RelayoutRows();
  void SelectRow(int row, bool clear_others);
  int CheckedRow(int row) const;

  std::unique_ptr<TQvListItems> items_;
  TListColumns columns_;
  TListModel* model_ = nullptr;
  TListItemDelegate* delegate_ = nullptr;
  TListHeader* header_ = nullptr;
  TReportView* report_ = nullptr;
  TForwardingView<QListView>* icons_ = nullptr;
  QStackedLayout* stack_ = nullptr;

  std::vector<int> sort_kinds_;
  int sorted_by_column_ = -1;
  bool descending_ = false;
  int sort_ascend_image_index_ = -1;
  int sort_descend_image_index_ = -1;
  bool show_checkboxes_ = false;
  bool columns_resized_once_ = false;

  TViewStyle view_style_ = vsIcon;
  bool row_select_ = false;
  bool grid_lines_ = false;
  bool hide_selection_ = true;
  bool hot_track_ = false;
  int hot_track_styles_ = 0;
  bool multi_select_ = false;
  bool read_only_ = false;
  bool column_click_ = true;
  bool show_column_headers_ = true;
  bool full_drag_ = false;
  bool owner_draw_ = false;
  TListBorderStyle border_style_ = bsSingle;
  TIconArrangement icon_arrangement_ = iaTop;
  bool icon_auto_arrange_ = false;
  bool icon_wrap_text_ = true;
  TSortType sort_type_ = stNone;
  const TImageList* small_images_ = nullptr;
  const TImageList* large_images_ = nullptr;
  const TImageList* state_images_ = nullptr;

  bool in_section_resize_ = false;
  QString search_text_;
  qint64 last_search_ms_ = 0;

  std::atomic<bool> announce_pending_{false};
  std::atomic<bool> invalidate_pending_{false};
};

}  // namespace listview
