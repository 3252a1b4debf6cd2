/*
 * Shows the rows of the item store in two windows, a report tree and an icon list, which share one
 * model, one delegate and one selection model. The store announces a count from whatever thread
 * changed it, the GUI thread moves the model's row count, and cells are then read from the store
 * under its lock. Mouse and key events end in the caller's handlers, check toggles, selection
 * changes or a sort, which reorders the store itself and then moves the selection after its rows.
 * Column changes are passed on to the model and the header.
 */
#include "listview/qv_list_view.h"

#include <QApplication>
#include <QDateTime>
#include <QFontMetrics>
#include <QHeaderView>
#include <QHelpEvent>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QStackedLayout>
#include <QThread>
#include <QToolTip>
#include <QTreeView>

#include <algorithm>
#include <unordered_map>

#include "listview/check_box_painter.h"
#include "listview/event_guard.h"
#include "listview/image_list.h"
#include "listview/list_error.h"
#include "listview/list_header.h"
#include "listview/list_item_delegate.h"
#include "listview/list_item_views.h"
#include "listview/list_model.h"
#include "platform/gui/text_convert.h"

namespace listview {
namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

constexpr int kCheckClickWidth = 15;     // with RowSelect: the check box part of the row
constexpr int kColumnWidthPadding = 16;  // added to the widest text of a column
constexpr int kSubItemImageWidth = 16;
// Used when measuring a column throws; with the padding the column becomes 25 + 16 = 41 wide.
constexpr int kFailedColumnWidth = 25;

}  // namespace

TQvListView::TQvListView(QWidget* parent) : QFrame(parent), columns_(*this) {
  // The store is made before the model and the windows, since these read their rows from it.
  items_ = std::make_unique<TQvListItems>(this);
  model_ = new TListModel(*this);
  delegate_ = new TListItemDelegate(*this);

  report_ = new TReportView(*this);
  header_ = new TListHeader(*this, report_);
  // The header goes in before the model, so that setModel hands the model to this header and not
  // to Qt's default one.
  report_->setHeader(header_);
  report_->setModel(model_);
  report_->setItemDelegate(delegate_);
  report_->setRootIsDecorated(false);
  report_->setItemsExpandable(false);
  report_->setExpandsOnDoubleClick(false);
  // Lets the tree take one row's height for all rows instead of measuring each, which matters for
  // long lists.
  report_->setUniformRowHeights(true);
  report_->setIndentation(0);
  report_->setAllColumnsShowFocus(false);
  // Sorting is done on the store by SortByColumn; Qt's own sorting would ask the model to do it.
  report_->setSortingEnabled(false);
  report_->setSelectionBehavior(QAbstractItemView::SelectRows);
  report_->setFrameShape(QFrame::NoFrame);
  header_->setStretchLastSection(false);
  // Qt sets no lower limit here; the limits of a column are applied in SectionResized through
  // ClampWidth.
  header_->setMinimumSectionSize(0);
  header_->setDefaultSectionSize(50);
  header_->setSectionsClickable(true);
  header_->setHighlightSections(false);
  header_->setSectionResizeMode(QHeaderView::Interactive);
  // A divider double click sizes the column by our rule, not by Qt's.
  QObject::disconnect(header_, &QHeaderView::sectionHandleDoubleClicked, report_, nullptr);
  connect(header_, &QHeaderView::sectionHandleDoubleClicked, this,
          [this](int column) { GuardEvent([&] { AutoSizeColumn(column); }); });
  connect(header_, &QHeaderView::sectionResized, this,
          [this](int column, int, int size) { GuardEvent([&] { SectionResized(column, size); }); });
  connect(header_, &QHeaderView::sectionClicked, this, [this](int column) { GuardEvent([&] { ColClick(column); }); });
  connect(header_, &QHeaderView::sectionMoved, this, [this](int, int, int) {
    GuardEvent([&] {
      if (OnColumnDragged) OnColumnDragged(*this);
    });
  });

  icons_ = new TForwardingView<QListView>(*this);
  icons_->setModel(model_);
  // One selection model for both windows keeps the selection when the view style changes. This
  // must come after both setModel calls, because setModel installs a new selection model and would
  // undo the sharing.
  icons_->setSelectionModel(report_->selectionModel());
  icons_->setItemDelegate(delegate_);
  icons_->setModelColumn(0);
  icons_->setSelectionBehavior(QAbstractItemView::SelectRows);
  icons_->setFrameShape(QFrame::NoFrame);
  icons_->setWrapping(true);
  icons_->setResizeMode(QListView::Adjust);

  connect(report_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this](const QItemSelection& selected, const QItemSelection& deselected) {
            GuardEvent([&] { SelectionChanged(selected, deselected); });
          });

  stack_ = new QStackedLayout(this);
  stack_->setContentsMargins(0, 0, 0, 0);
  stack_->addWidget(report_);
  stack_->addWidget(icons_);

  // The setters are called for their effect on the widgets, not just for the field values, so both
  // windows and the stack must exist by now.
  SetBorderStyle(bsSingle);
  SetMultiSelect(false);
  SetReadOnly(false);
  SetViewStyle(vsIcon);
  setFocusPolicy(Qt::StrongFocus);
  resize(250, 150);
}

TQvListView::~TQvListView() {
  // The windows read the store while they exist, so they go first.
  delete report_;
  report_ = nullptr;
  // setHeader gave the header to the report window, so it was deleted along with it.
  header_ = nullptr;
  delete icons_;
  icons_ = nullptr;
  items_.reset();
}

// ---- Rows -------------------------------------------------------------------

void TQvListView::Clear() { items_->Clear(); }

// On the GUI thread the count is applied at once. Elsewhere a single queued call stands for every
// announcement made until it runs, so a thread that adds a thousand rows does not post a thousand
// events. The count argument is ignored, because ApplyItemCount reads the store's current count
// itself.
void TQvListView::AnnounceItemCount(int, bool invalidate) {
  // Set before `announce_pending_` is tested: if a call is already queued, it clears that flag
  // first and reads this one afterwards, so the repaint request still reaches it.
  if (invalidate) invalidate_pending_.store(true);
  if (QThread::currentThread() == thread()) {
    ApplyItemCount();
    return;
  }
  // Only the caller that turns the flag from false to true posts the call.
  if (!announce_pending_.exchange(true)) {
    QMetaObject::invokeMethod(
        this, [this] { GuardEvent([&] { ApplyItemCount(); }); }, Qt::QueuedConnection);
  }
}

void TQvListView::ApplyItemCount() {
  // Clear the flag before reading the count: an Add after this point posts
  // again, so no announcement is lost.
  announce_pending_.store(false);
  const bool invalidate = invalidate_pending_.exchange(false);
  // The row count moves first, so the repaint below covers the new set of rows.
  model_->SetRowCount(items_->GetCount());
  if (invalidate) {
    model_->RowsChanged(0, model_->rowCount() - 1);
    ActiveView()->viewport()->update();
  }
}

// Returns the state index and not a yes or no: 1 is checked, 0 unchecked, and -1 means either no
// state or a row out of range.
int TQvListView::CheckedRow(int row) const {
  Guard guard(items_->Lock());
  if (row < 0 || row >= items_->GetCount()) return -1;
  return items_->GetItem(row)->GetStateIndex();
}

bool TQvListView::GetDispInfo(int row, int column, int request, TListDispInfo& info) const {
  // Held across the range check and all reads, so the row cannot be freed by a Clear in between.
  Guard guard(items_->Lock());
  if (row < 0 || row >= items_->GetCount() || column < 0) return false;
  const TQvListItem& item = *items_->GetItem(row);
  if (request & irText) {
    if (column == 0) {
      info.text = item.Caption.Get();
    } else if (!item.GetSubItems()->TryGet(column - 1, info.text)) {
      info.text.clear();
    }
  }
  if (request & irImage) {
    if (column > 0) {
      // For a row without this sub-item, `info.image_index` stays as the caller passed it.
      if (column - 1 < item.GetSubItems()->GetCount()) info.image_index = item.GetSubItemImage(column - 1);
    } else {
      info.image_index = item.GetImageIndex();
      if (state_images_ != nullptr) {
        // The state image is one above the state index: 0 for none, 1 for unchecked, 2 for
        // checked. With check boxes on, a row whose state is still -1 gives -1 + 1 = 0 and is
        // shown as 1, the empty box; the stored state does not change.
        int state = item.GetStateIndex() + 1;
        if (show_checkboxes_ && state == 0) state = 1;
        info.state_image = state;
        info.has_state = true;
      }
    }
  }
  return true;
}

// Copies a row out under one lock, so the caller can use the result without holding it. `request`
// decides only about the caption; the sub-items, images, state and data are filled in for any
// nonzero request.
bool TQvListView::OwnerDataFetch(int row, int request, TListItemData& out) const {
  if (request == 0) return false;
  Guard guard(items_->Lock());
  if (row < 0 || row >= items_->GetCount()) return false;
  const TQvListItem& item = *items_->GetItem(row);
  out = TListItemData();
  out.index = row;
  if (request & irText) out.caption = item.Caption.Get();
  const TQvSubItems& subs = *item.GetSubItems();
  const int count = subs.GetCount();
  for (int i = 0; i < count; ++i) {
    std::string text;
    // Sub-items have a lock of their own, so another thread may shorten them after the count was
    // taken. Stopping here keeps the text and image lists equally long.
    if (!subs.TryGet(i, text)) break;
    out.sub_items.push_back(std::move(text));
    out.sub_item_images.push_back(subs.GetImageIndex(i));
  }
  out.image_index = item.GetImageIndex();
  out.state_index = item.GetStateIndex();
  // Reported as unchecked to match what GetDispInfo shows; the row itself keeps -1.
  if (show_checkboxes_ && out.state_index == -1) out.state_index = 0;
  out.data = item.Data.load();
  return true;
}

int TQvListView::OwnerDataFind(int mode, std::string_view text, const void* data, int start_index, bool wrap) const {
  return items_->FindItem(mode, text, data, start_index, true, wrap);
}

// ---- Sorting ----------------------------------------------------------------

int TQvListView::GetColumnSortKind(int column) {
  // The kinds are brought to the column count only when they are read or set, and entries added
  // here start as text. An index out of range reads as text, while SetColumnSortKind raises an
  // error for it.
  sort_kinds_.resize(static_cast<size_t>(columns_.Count()), skText);
  if (column < 0 || static_cast<size_t>(column) >= sort_kinds_.size()) return skText;
  return sort_kinds_[column];
}

void TQvListView::SetColumnSortKind(int column, int kind) {
  sort_kinds_.resize(static_cast<size_t>(columns_.Count()), skText);
  if (column < 0 || static_cast<size_t>(column) >= sort_kinds_.size()) RaiseListIndexError(column);
  sort_kinds_[column] = kind;
}

int TQvListView::CompareColumnText(const std::string& text1, const std::string& text2, int column) {
  if (OnCompareItems) {
    const int r = OnCompareItems(text1, text2, column);
    // A handler may return any integer, so only its sign is kept; that also makes it possible for
    // CompareItems to negate the result without overflow.
    return (r > 0) - (r < 0);
  }
  const int kind = GetColumnSortKind(column);
  return CompareSortKeys(MakeSortKey(text1, kind, false), MakeSortKey(text2, kind, false), kind);
}

// Compares two rows by the current sort column and direction. The texts are copied under the lock
// and compared after it is released, so this method does not hold the lock while OnCompareItems
// runs. A row without the sub-item ties with any other, in both directions.
int TQvListView::CompareItems(int row1, int row2) {
  const int column = sorted_by_column_;
  std::string text1, text2;
  {
    Guard guard(items_->Lock());
    const TQvListItem& item1 = *items_->GetItem(row1);
    const TQvListItem& item2 = *items_->GetItem(row2);
    if (column == 0) {
      text1 = item1.Caption.Get();
      text2 = item2.Caption.Get();
    } else if (column < 0 || !item1.GetSubItems()->TryGet(column - 1, text1) ||
               !item2.GetSubItems()->TryGet(column - 1, text2)) {
      return 0;
    }
  }
  const int r = CompareColumnText(text1, text2, column);
  return descending_ ? -r : r;
}

// Sorts the store by a column and keeps the selection on its rows. Without `force`, a new column
// starts ascending and the same column again flips the direction, so two calls for column 2 sort
// it ascending, then descending; `ascending` counts only with `force`.
void TQvListView::SortByColumn(int column, bool force, bool ascending) {
  if (items_->GetCount() == 0) {
    // Forgetting the column makes the next sort start ascending instead of flipping.
    sorted_by_column_ = -1;
    return;
  }
  if (column != sorted_by_column_) {
    if (sorted_by_column_ >= 0 && sorted_by_column_ < columns_.Count()) {
      // Takes the sort arrow off the column that was sorted before.
      columns_.Items(sorted_by_column_)->SetImageIndex(-1);
    }
    sorted_by_column_ = column;
    descending_ = false;
  } else {
    descending_ = !descending_;
  }
  if (force) descending_ = !ascending;
  if (sorted_by_column_ < 0 || sorted_by_column_ >= columns_.Count()) return;
  columns_.Items(sorted_by_column_)->SetImageIndex(descending_ ? sort_descend_image_index_
                                                                : sort_ascend_image_index_);

  // Local copies, because OnCompareItems runs in the middle of the sort: a handler that calls back
  // into the view cannot change the column, kind or direction of the sort under way.
  const int sort_column = sorted_by_column_;
  const int kind = GetColumnSortKind(sort_column);
  const bool descending = descending_;
  const bool by_caller = static_cast<bool>(OnCompareItems);
  QItemSelectionModel* selection = report_->selectionModel();
  // The model's count can lag behind the store when another thread has just added rows. Rows from
  // `shown` on are sorted too, but have no model index yet and cannot be selected.
  const int shown = model_->rowCount();

  // One snapshot under the store lock: the keys of the rows and the row
  // objects of the selection, so the selection can follow its rows. No
  // handler runs while the lock is held. The sort itself then exchanges
  // rows 0 .. count-1 one locked exchange at a time; rows another thread
  // adds meanwhile stay after them.
  int count = 0;
  std::vector<TSortKey> keys;
  std::vector<const TQvListItem*> selected_items;
  const TQvListItem* current_item = nullptr;
  int first_selected = GetItemIndex();
  {
    Guard guard(items_->Lock());
    count = items_->GetCount();
    keys.resize(static_cast<size_t>(count));
    for (int row = 0; row < count; ++row) {
      const TQvListItem& item = *items_->GetItem(row);
      std::string text;
      if (sort_column == 0) {
        text = item.Caption.Get();
      } else if (!item.GetSubItems()->TryGet(sort_column - 1, text)) {
        continue;  // lacks the sub-item: compares equal to every row
      }
      keys[row] = MakeSortKey(text, kind, by_caller);
    }
    for (const QModelIndex& index : selection->selectedRows(0)) {
      // Rows are remembered by address, which an exchange does not change, while their positions
      // do.
      if (index.row() < count) selected_items.push_back(items_->GetItem(index.row()));
    }
    const QModelIndex current = selection->currentIndex();
    if (current.isValid() && current.row() < count) current_item = items_->GetItem(current.row());
  }
  // A position outside the sorted range would never be carried, so it counts as no selection.
  if (first_selected >= count) first_selected = -1;

  // Works on positions: keys[i] belongs to the row now at position i, which holds only because
  // `exchange` swaps the keys with the rows. Descending order negates the result, so ties stay
  // ties.
  auto compare = [&](int i, int j) {
    const TSortKey& a = keys[i];
    const TSortKey& b = keys[j];
    int r = 0;
    if (a.present && b.present) {
      if (by_caller) {
        const int v = OnCompareItems(a.text, b.text, sort_column);
        r = (v > 0) - (v < 0);
      } else {
        r = CompareSortKeys(a, b, kind);
      }
    }
    return descending ? -r : r;
  };
  auto exchange = [&](int i, int j) {
    // Goes first because it raises an error when another thread has emptied the list; the keys are
    // then left unswapped.
    items_->Exchange(i, j);
    std::swap(keys[i], keys[j]);
  };

  int carried = first_selected;
  // Puts the selection back on the rows it was on, after a finished sort as well as a failed one.
  // It maps each row object to its new position and selects the remembered rows found there. The
  // remembered pointers are only compared, never followed, since a Clear on another thread may
  // have freed the rows.
  auto restore = [&] {
    std::unordered_map<const TQvListItem*, int> position;
    {
      Guard guard(items_->Lock());
      // The store may have shrunk since the snapshot, so the smaller count bounds the walk.
      const int now = std::min(count, items_->GetCount());
      for (int row = 0; row < now; ++row) position.emplace(items_->GetItem(row), row);
    }
    auto row_of = [&](const TQvListItem* item) {
      const auto found = position.find(item);
      return found == position.end() || found->second >= shown ? -1 : found->second;
    };
    QItemSelection rows;
    for (const TQvListItem* item : selected_items) {
      const int row = row_of(item);
      if (row >= 0) rows.select(model_->index(row, 0), model_->index(row, model_->columnCount() - 1));
    }
    // The first selected row becomes the current one if it was carried through the sort; otherwise
    // the current row follows its own item.
    int current_row = carried >= 0 && carried < shown ? carried : row_of(current_item);
    // NoUpdate moves the focus without touching the selection, which the next call then replaces
    // in one step.
    if (current_row >= 0) selection->setCurrentIndex(model_->index(current_row, 0), QItemSelectionModel::NoUpdate);
    selection->select(rows, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    model_->RowsChanged(0, shown - 1);
  };

  try {
    carried = QuickSortItems(0, count - 1, first_selected, compare, exchange);
  } catch (...) {
    // Rows stay partly sorted; the selection still follows them.
    carried = -1;
    restore();
    throw;
  }
  restore();
}

// ---- Check boxes ------------------------------------------------------------

void TQvListView::SetShowCheckboxes(bool show) {
  // A repeated call with the same value must not replace the state images.
  if (show == show_checkboxes_) return;
  show_checkboxes_ = show;
  // The boxes are drawn as state images, so this takes the place of any list given to
  // SetStateImages.
  SetStateImages(show ? &CheckBoxImages() : nullptr);
}

// Asks OnChanging first, which may refuse; then flips the state under the lock, repaints the row
// and reports through OnChange, with the lock released again.
void TQvListView::ToggleCheck(int row) {
  if (row < 0 || row >= items_->GetCount()) return;
  bool allow = true;
  if (OnChanging) OnChanging(*this, row, ctState, allow);
  if (!allow) return;
  {
    Guard guard(items_->Lock());
    // Checked a second time because the handler or another thread may have removed rows since the
    // first test.
    if (row >= items_->GetCount()) return;
    TQvListItem& item = *items_->GetItem(row);
    // A state of -1 does not count as checked, so a first toggle gives 1 and the next one 0.
    item.SetChecked(!item.GetChecked());
  }
  UpdateItems(row, row);
  if (OnChange) OnChange(*this, row, ctState);
}

// Tells whether a point falls on the check box or state image of a row. Three cases differ: large
// icons test the image's own rectangle, a report with RowSelect takes a fixed strip at the left
// edge, and the rest take the space from the state image to the selection.
bool TQvListView::HitsCheck(QAbstractItemView& view, int row, QPoint point) const {
  const bool icon_window = &view == icons_;
  const bool icon_style = icon_window && view_style_ == vsIcon;
  const QRect cell = view.visualRect(model_->index(row, 0));
  const int x = point.x();
  if (cell.isEmpty() || x < cell.left()) return false;
  const auto layout = delegate_->LayoutItem(cell, 0, icon_style);
  if (icon_style) return layout.state.contains(point);  // the box sits beside the icon, above the text
  if (!icon_window && row_select_) {
    // With check boxes on, offsets 0 to 14 from the cell's left edge hit and 15 does not. Without
    // them the width is 0 and nothing hits.
    const int width = show_checkboxes_ ? kCheckClickWidth : 0;
    return x - cell.left() < width;
  }
  // Left of the selection bounds: on the state image.
  return x < layout.selection_left && x >= layout.state.left();
}

bool TQvListView::OnCaptionText(QAbstractItemView& view, int row, QPoint point) const {
  const bool icon_window = &view == icons_;
  const QRect cell = view.visualRect(model_->index(row, 0));
  // Only vsIcon uses the icon layout; the small icon and list styles share the icon window but are
  // laid out like report rows.
  return delegate_->LayoutItem(cell, 0, icon_window && view_style_ == vsIcon).text.contains(point);
}

// ---- Column widths ----------------------------------------------------------

int TQvListView::GetColumnTextWidth(int column) {
  try {
    const TListColumn& col = *columns_.Items(column);
    const QFontMetrics metrics(font());
    int width = 0;
    {
      // One lock over the whole loop keeps the count and the rows consistent; GetDispInfo takes it
      // again, which the re-entrant lock allows.
      Guard guard(items_->Lock());
      const int count = items_->GetCount();
      for (int row = 0; row < count; ++row) {
        // Made anew for each row, so an image index from the row before cannot carry over.
        TListDispInfo info;
        GetDispInfo(row, column, irText | irImage, info);
        int w = metrics.horizontalAdvance(platform::gui::ToQString(info.text));
        if (column > 0 && info.image_index != -1) w += kSubItemImageWidth;
        width = std::max(width, w);
      }
    }
    // With no text or image in any row, the header's caption decides the width.
    if (width == 0) width = metrics.horizontalAdvance(platform::gui::ToQString(col.GetCaption()));
    // Caption images are added once from the image lists, because every row reserves their space;
    // sub-item images were counted row by row above.
    if (column == 0) {
      if (small_images_ != nullptr) width += small_images_->Width();
      if (state_images_ != nullptr) width += state_images_->Width();
    }
    // For example, a widest sub-item text of 80 with an image gives 80 + 16 + 16 = 112.
    return width + kColumnWidthPadding;
  } catch (...) {
    return kFailedColumnWidth + kColumnWidthPadding;
  }
}

void TQvListView::AutoSizeColumn(int column) {
  if (column < 0 || column >= columns_.Count()) return;
  columns_.Items(column)->SetWidth(GetColumnTextWidth(column));
  if (IsCustomDrawn()) ActiveView()->viewport()->update();
}

// ---- Columns ----------------------------------------------------------------

void TQvListView::ColumnInserted(int index) {
  model_->InsertColumn(index);
  // Comes after the model has the column, since only then does the header have a section to size.
  ColumnChanged(index, true);
}

// Opens the removal that ColumnRemoved closes. Qt's models need the begin call before the data
// changes and the end call after it, so the two must come in pairs.
void TQvListView::ColumnRemoving(int index) { model_->BeginRemoveColumn(index); }

void TQvListView::ColumnRemoved(int) {
  model_->EndRemoveColumn();
  // Later columns move down by one index, so each section gets its mode and width set again.
  for (int i = 0; i < columns_.Count(); ++i) ColumnChanged(i, true);
}

void TQvListView::ColumnChanged(int index, bool width_changed) {
  if (index < 0 || index >= columns_.Count()) return;
  const TListColumn& column = *columns_.Items(index);
  if (width_changed && index < header_->count()) {
    // Resizing emits sectionResized at once; the flag makes SectionResized ignore it, so a width
    // that came from the column is not stored back into it.
    in_section_resize_ = true;
    header_->setSectionResizeMode(index, column.GetAutoSize() ? QHeaderView::Stretch : QHeaderView::Interactive);
    // An auto-sized column takes its width from the stretching header, so no size is set for it.
    if (!column.GetAutoSize()) header_->resizeSection(index, column.GetWidth());
    in_section_resize_ = false;
  }
  model_->HeaderChanged(index, index);
  report_->viewport()->update();
}

void TQvListView::SectionResized(int index, int size) {
  if (in_section_resize_ || index < 0 || index >= columns_.Count()) return;
  const TListColumn& column = *columns_.Items(index);
  int width = size;
  // Limits apply only while the header is tracking; any other resize is stored as it comes.
  if (header_->IsTracking()) width = column.ClampWidth(size);
  if (width != size) {
    in_section_resize_ = true;
    // Sends the section back to the limit. If a drag to 10 is clamped to 20, the section is set to
    // 20 and 20 is stored; the flag keeps this inner resize from entering the method again.
    header_->resizeSection(index, width);
    in_section_resize_ = false;
  }
  columns_.StoreWidth(index, width);
}

void TQvListView::ColClick(int column) {
  if (column < 0 || column >= columns_.Count()) return;
  if (OnColumnClick) OnColumnClick(*this, *columns_.Items(column));
  // With `force` false the last argument has no effect: repeated clicks alternate the direction.
  // The click handler has already run, so a sort kind it sets applies to this sort.
  SortByColumn(column, false, false);
}

void TQvListView::ColumnRightClick(int column, QPoint point) {
  if (column < 0 || column >= columns_.Count() || !OnColumnRightClick) return;
  OnColumnRightClick(*this, *columns_.Items(column), point);
}

// ---- Input ------------------------------------------------------------------

bool TQvListView::KeyDown(QAbstractItemView& view, QKeyEvent& event) {
  // A result of true lets the window handle the key as well. OnKeyDown hears only the keys that
  // none of the branches before it takes.
  const int key = event.key();
  const bool keypad = (event.modifiers() & Qt::KeypadModifier) != 0;
  // The keypad flag is taken out so that keys from the keypad compare by their real modifiers.
  const Qt::KeyboardModifiers shift = event.modifiers() & ~Qt::KeypadModifier;

  if (key == Qt::Key_Plus && keypad && shift == Qt::ControlModifier) {
    for (int column = 0; column < columns_.Count(); ++column) AutoSizeColumn(column);
    return false;
  }
  if ((key >= Qt::Key_F1 && key <= Qt::Key_F12) || (shift & (Qt::ControlModifier | Qt::AltModifier))) {
    return false;
  }
  if (key == Qt::Key_Space && shift == Qt::NoModifier && show_checkboxes_ && GetSelCount() > 0) {
    const int count = model_->rowCount();
    // The rows are collected before the first toggle, because ToggleCheck runs handlers that may
    // change the selection. Sorting them makes the handlers hear the rows from top to bottom.
    std::vector<int> rows;
    for (const QModelIndex& index : report_->selectionModel()->selectedRows(0)) {
      if (index.row() < count) rows.push_back(index.row());
    }
    std::sort(rows.begin(), rows.end());
    for (int row : rows) ToggleCheck(row);
    return true;  // the window still selects with Space
  }
  if (key >= Qt::Key_A && key <= Qt::Key_Z) {
    const std::string letter(1, static_cast<char>('A' + (key - Qt::Key_A)));
    // Steps to the next caption with this letter. With row 4 selected the search starts at row 5,
    // and only if it fails does a second one start from row 0, which may come back to row 4. With
    // nothing selected the index is -1 and the search starts at row 0.
    int row = items_->Find(GetItemIndex(), letter, true, false, false);
    if (row < 0) row = items_->Find(0, letter, true, true, false);
    // The store may already hold a row that the model does not show yet; such a row cannot be
    // selected.
    if (row >= 0 && row < model_->rowCount()) {
      SetItemIndex(row);
      MakeVisible(row);
    }
    return true;  // the window's own search sees the letter (KeyboardSearch)
  }
  int changed = key;
  if (OnKeyDown) OnKeyDown(*this, changed, shift);
  // A handler that sets the key to 0 keeps the window from handling it.
  return changed != 0;
}

void TQvListView::KeyboardSearch(QAbstractItemView& view, const QString& text) {
  const qint64 now = QDateTime::currentMSecsSinceEpoch();
  // Keys typed within the input interval build up one search text, so "a" and then "b" search for
  // "ab"; a longer pause starts over.
  if (now - last_search_ms_ > QApplication::keyboardInputInterval()) search_text_.clear();
  last_search_ms_ = now;
  search_text_ += text;
  if (search_text_.isEmpty()) return;
  // One letter, or one letter typed again and again, is the letter step of
  // KeyDown, which has already moved the selection.
  const QChar first = search_text_[0];
  const bool letter = (first >= u'a' && first <= u'z') || (first >= u'A' && first <= u'Z');
  // Every character equals the first with case ignored, as in "b" or "bB", so the search is left
  // to KeyDown.
  if (letter && search_text_.count(first, Qt::CaseInsensitive) == search_text_.size()) return;
  // The search includes the focused row, so typing one more letter stays on that row while it
  // still matches. It wraps, so rows above are found as well.
  const int current = std::max(GetItemFocused(), 0);
  const int row = OwnerDataFind(ifPartialString, platform::gui::FromQString(search_text_), nullptr, current, true);
  if (row >= 0 && row < model_->rowCount()) {
    SetItemIndex(row);
    MakeVisible(row);
  }
}

void TQvListView::MouseDown(QAbstractItemView& view, QMouseEvent& event) {
  const QPoint pos = event.position().toPoint();
  if (OnMouseDown) OnMouseDown(*this, event.button(), event.modifiers(), pos.x(), pos.y());
  // Looked up after the handler has run, because the handler may have changed the rows.
  const QModelIndex index = view.indexAt(pos);
  if (index.isValid() && HitsCheck(view, index.row(), pos)) ToggleCheck(index.row());
}

void TQvListView::InfoTip(QAbstractItemView& view, QHelpEvent& event) {
  const QModelIndex index = view.indexAt(event.pos());
  std::string tip;
  if (index.isValid() && OnInfoTip) OnInfoTip(*this, index.row(), tip);
  if (tip.empty()) {
    QToolTip::hideText();
    event.ignore();
  } else {
    QToolTip::showText(event.globalPos(), platform::gui::ToQString(tip), view.viewport());
  }
}

void TQvListView::SelectionChanged(const QItemSelection& selected, const QItemSelection& deselected) {
  if (!OnSelectItem && !OnChange) return;
  auto report = [&](const QItemSelection& ranges, bool state) {
    for (const QItemSelectionRange& range : ranges) {
      if (range.left() != 0) continue;  // one report per row
      for (int row = range.top(); row <= range.bottom(); ++row) {
        if (OnSelectItem) OnSelectItem(*this, row, state);
        if (OnChange) OnChange(*this, row, ctState);
      }
    }
  };
  // Deselected rows are reported first: moving the selection from row 2 to row 5 reports 2 as
  // false and then 5 as true.
  report(deselected, false);
  report(selected, true);
}

bool TQvListView::MayEditLabel(int row) {
  bool allow = true;
  if (OnEditing) OnEditing(*this, row, allow);
  return allow;
}

// OnEdited runs first, without the lock held here, and may change the text. The row is checked
// only afterwards, since the handler may have removed it; false means the text was not stored.
bool TQvListView::LabelEdited(int row, std::string text) {
  if (OnEdited) OnEdited(*this, row, text);
  Guard guard(items_->Lock());
  if (row < 0 || row >= items_->GetCount()) return false;
  items_->GetItem(row)->Caption = text;
  return true;
}

// ---- Custom draw ------------------------------------------------------------

bool TQvListView::IsCustomDrawn() const {
  return OnCustomDraw || OnCustomDrawItem || OnCustomDrawSubItem || OnAdvancedCustomDraw ||
         OnAdvancedCustomDrawItem || OnAdvancedCustomDrawSubItem;
}

TListCanvas TQvListView::DefaultCanvas(QPainter* painter) const {
  TListCanvas canvas;
  canvas.painter = painter;
  canvas.font = font();
  return canvas;
}

bool TQvListView::CustomDrawControl(QPainter& painter, const QRect& rect, TCustomDrawStage stage) {
  // A font that a handler sets on this canvas is gone after the call, while changes to the painter
  // itself remain.
  TListCanvas canvas = DefaultCanvas(&painter);
  bool draw = true;
  if (stage == cdPrePaint && OnCustomDraw) OnCustomDraw(*this, canvas, rect, draw);
  // Called at every stage, the plain handler only before painting. It receives the plain handler's
  // `draw`, so its answer is the final one.
  if (OnAdvancedCustomDraw) OnAdvancedCustomDraw(*this, canvas, rect, stage, draw);
  return draw;
}

bool TQvListView::CustomDrawItem(TListCanvas& canvas, int row, TCustomDrawState state, TCustomDrawStage stage) {
  bool draw = true;
  if (stage == cdPrePaint && OnCustomDrawItem) OnCustomDrawItem(*this, canvas, row, state, draw);
  if (OnAdvancedCustomDrawItem) OnAdvancedCustomDrawItem(*this, canvas, row, state, stage, draw);
  return draw;
}

bool TQvListView::CustomDrawSubItem(TListCanvas& canvas, int row, int column, TCustomDrawState state,
                                    TCustomDrawStage stage) {
  bool draw = true;
  if (stage == cdPrePaint && OnCustomDrawSubItem) OnCustomDrawSubItem(*this, canvas, row, column, state, draw);
  if (OnAdvancedCustomDrawSubItem) OnAdvancedCustomDrawSubItem(*this, canvas, row, column, state, stage, draw);
  return draw;
}

// ---- Selection --------------------------------------------------------------

int TQvListView::GetItemIndex() const {
  int first = -1;
  // The ranges come in no fixed order, so all are looked at, though only their top rows matter:
  // ranges 7..9 and 2..4 give 2.
  for (const QItemSelectionRange& range : report_->selectionModel()->selection()) {
    if (first < 0 || range.top() < first) first = range.top();
  }
  return first;
}

void TQvListView::SelectRow(int row, bool clear_others) {
  QItemSelectionModel* selection = report_->selectionModel();
  const QModelIndex index = model_->index(row, 0);
  if (!index.isValid()) {
    // A row that does not exist clears the selection, so SetItemIndex(-1) deselects everything.
    if (clear_others) selection->clearSelection();
    return;
  }
  // Moves the focus along with the selection; the Rows flag widens the one index to the whole row.
  selection->setCurrentIndex(index, (clear_others ? QItemSelectionModel::ClearAndSelect : QItemSelectionModel::Select) |
                                        QItemSelectionModel::Rows);
}

void TQvListView::SetItemIndex(int row) { SelectRow(row, true); }

int TQvListView::GetItemFocused() const {
  const QModelIndex current = report_->selectionModel()->currentIndex();
  return current.isValid() ? current.row() : -1;
}

// Counts only rows selected in full, as selectedRows does.
int TQvListView::GetSelCount() const { return static_cast<int>(report_->selectionModel()->selectedRows(0).size()); }

bool TQvListView::IsSelected(int row) const { return report_->selectionModel()->isRowSelected(row, QModelIndex()); }

void TQvListView::SetSelected(int row, bool selected) {
  const QModelIndex index = model_->index(row, 0);
  if (!index.isValid()) RaiseListIndexError(row);
  // Single selection is enforced by the windows and not by the selection model, so a plain select
  // would leave the old row selected too. SelectRow clears it first.
  if (selected && !multi_select_) {
    SelectRow(row, true);
    return;
  }
  report_->selectionModel()->select(index, (selected ? QItemSelectionModel::Select : QItemSelectionModel::Deselect) |
                                               QItemSelectionModel::Rows);
}

void TQvListView::SelectAll() {
  if (multi_select_) ActiveView()->selectAll();
}

void TQvListView::ClearSelection() { report_->selectionModel()->clearSelection(); }

int TQvListView::GetItemAt(QPoint point) const {
  const QModelIndex index = ActiveView()->indexAt(point);
  return index.isValid() ? index.row() : -1;
}

int TQvListView::GetTopItem() const {
  // A point just inside the top left corner; with no row there the result is -1.
  const QModelIndex index = ActiveView()->indexAt(QPoint(1, 1));
  return index.isValid() ? index.row() : -1;
}

void TQvListView::MakeVisible(int row) {
  const QModelIndex index = model_->index(row, 0);
  if (!index.isValid()) return;
  QAbstractItemView* view = ActiveView();
  // Partly visible is visible enough.
  if (view->visualRect(index).intersects(view->viewport()->rect())) return;
  view->scrollTo(index, QAbstractItemView::EnsureVisible);
}

void TQvListView::UpdateItems(int first, int last) { model_->RowsChanged(first, last); }

// ---- Appearance -------------------------------------------------------------

QTreeView* TQvListView::ReportView() const { return report_; }
QListView* TQvListView::IconView() const { return icons_; }
QHeaderView* TQvListView::Header() const { return header_; }

QAbstractItemView* TQvListView::ActiveView() const {
  return view_style_ == vsReport ? static_cast<QAbstractItemView*>(report_) : static_cast<QAbstractItemView*>(icons_);
}

void TQvListView::RelayoutRows() {
  model_->Relayout();
  report_->viewport()->update();
  icons_->viewport()->update();
}

// Sets up the icon window for the style, brings the right window to the front and lays out the
// rows again. The icon setters call it with the current style, because flow, wrapping and resize
// mode are all worked out here.
void TQvListView::SetViewStyle(TViewStyle style) {
  view_style_ = style;
  switch (style) {
    case vsIcon:
      icons_->setViewMode(QListView::IconMode);
      icons_->setFlow(icon_arrangement_ == iaTop ? QListView::LeftToRight : QListView::TopToBottom);
      break;
    case vsSmallIcon:
      icons_->setViewMode(QListView::ListMode);
      icons_->setFlow(icon_arrangement_ == iaTop ? QListView::LeftToRight : QListView::TopToBottom);
      break;
    case vsList:
      icons_->setViewMode(QListView::ListMode);
      // This style always fills columns downwards, whatever the icon arrangement says.
      icons_->setFlow(QListView::TopToBottom);
      break;
    case vsReport:
      break;
  }
  icons_->setWrapping(true);
  icons_->setMovement(QListView::Static);
  icons_->setWordWrap(icon_wrap_text_);
  // Only large icons with auto arrange off keep their places when the window is resized.
  icons_->setResizeMode(icon_auto_arrange_ || style != vsIcon ? QListView::Adjust : QListView::Fixed);
  QAbstractItemView* active = ActiveView();
  stack_->setCurrentWidget(active);
  // Focus given to the frame goes on to the window now in front, so keys reach it.
  setFocusProxy(active);
  RelayoutRows();
}

void TQvListView::SetRowSelect(bool value) {
  row_select_ = value;
  RelayoutRows();
}

void TQvListView::SetGridLines(bool value) {
  grid_lines_ = value;
  report_->viewport()->update();
}

void TQvListView::SetHideSelection(bool value) {
  hide_selection_ = value;
  ActiveView()->viewport()->update();
}

void TQvListView::SetHotTrack(bool value) {
  hot_track_ = value;
  // Both windows are set, so the setting holds after a change of view style.
  for (QAbstractItemView* view : {static_cast<QAbstractItemView*>(report_), static_cast<QAbstractItemView*>(icons_)}) {
    view->setMouseTracking(value);
    view->viewport()->setAttribute(Qt::WA_Hover, value);
    // Takes away a cursor that may still be set from hot tracking.
    if (!value) view->viewport()->unsetCursor();
  }
}

void TQvListView::SetHotTrackStyles(int styles) {
  hot_track_styles_ = styles;
  ActiveView()->viewport()->update();
}

// Only the selection mode of the windows changes here; calls made straight to the shared selection
// model are not bound by it.
void TQvListView::SetMultiSelect(bool value) {
  multi_select_ = value;
  const auto mode = value ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection;
  report_->setSelectionMode(mode);
  icons_->setSelectionMode(mode);
}

void TQvListView::SetReadOnly(bool value) {
  read_only_ = value;
  // An edit starts with a click on a row that is already selected.
  const auto triggers = value ? QAbstractItemView::NoEditTriggers
                              : QAbstractItemView::EditTriggers(QAbstractItemView::SelectedClicked);
  report_->setEditTriggers(triggers);
  icons_->setEditTriggers(triggers);
}

void TQvListView::SetColumnClick(bool value) {
  column_click_ = value;
  header_->setSectionsClickable(value);
}

void TQvListView::SetShowColumnHeaders(bool value) {
  show_column_headers_ = value;
  report_->setHeaderHidden(!value);
}

void TQvListView::SetFullDrag(bool value) {
  full_drag_ = value;
  header_->setSectionsMovable(value);
}

void TQvListView::SetBorderStyle(TListBorderStyle style) {
  border_style_ = style;
  setFrameStyle(style == bsSingle ? (QFrame::StyledPanel | QFrame::Sunken) : QFrame::NoFrame);
}

void TQvListView::SetIconArrangement(TIconArrangement arrangement) {
  icon_arrangement_ = arrangement;
  SetViewStyle(view_style_);
}

void TQvListView::SetIconAutoArrange(bool value) {
  icon_auto_arrange_ = value;
  SetViewStyle(view_style_);
}

void TQvListView::SetIconWrapText(bool value) {
  icon_wrap_text_ = value;
  SetViewStyle(view_style_);
}

// The view keeps the pointer and does not free the list, so the images must live as long as they
// are set here; the same goes for the large and state images.
void TQvListView::SetSmallImages(const TImageList* images) {
  small_images_ = images;
  // Without columns the range would be 0 to -1, so the header is left alone.
  if (columns_.Count() > 0) model_->HeaderChanged(0, columns_.Count() - 1);
  RelayoutRows();
}

void TQvListView::SetLargeImages(const TImageList* images) {
  large_images_ = images;
  RelayoutRows();
}

void TQvListView::SetStateImages(const TImageList* images) {
  state_images_ = images;
  RelayoutRows();
}

}  // namespace listview
