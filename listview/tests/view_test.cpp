/*
 * Drives a TQvListView as a user and as worker threads would, then checks the store, the columns,
 * the header and the Qt model behind it. The fixture gives each test a new report view, and each
 * row carries a one-letter id in Data, so a whole row order reads as a string such as "DBACE".
 * Mouse events go to the viewports, in coordinates taken from the current layout. An Add on the
 * GUI thread reaches the model at once, while one from a worker waits for the event loop, which is
 * why some tests call processEvents before they look.
 */
#include <QApplication>
#include <QFontMetrics>
#include <QHeaderView>
#include <QListView>
#include <QImage>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "listview/check_box_painter.h"
#include "listview/image_list.h"
#include "listview/qv_list_view.h"
#include "platform/gui/text_convert.h"

namespace listview {
namespace {

// The id ends up in the row's Data. The texts go to the columns from left to right and may be
// fewer than the columns.
struct Row {
  char id;
  std::vector<std::string> texts;  // caption, then sub-items
};

// A report view with the columns "Name" (text), "Count" (number) and
// "When" (date), shown offscreen.
class ListViewTest : public ::testing::Test {
 protected:
  // Runs before each test. Three columns of 80 pixels end at x = 240 in a view 400 wide, which
  // leaves header space without a column on the right; the right-click test uses it.
  void SetUp() override {
    view_.SetViewStyle(vsReport);
    for (const char* caption : {"Name", "Count", "When"}) {
      TListColumn* column = view_.Columns()->Add();
      column->SetCaption(caption);
      column->SetWidth(80);
    }
    view_.SetColumnSortKind(1, skNumber);
    view_.SetColumnSortKind(2, skDate);
    view_.resize(400, 300);
    view_.show();
  }

  // Appends the rows in the given order. texts[0] becomes the caption and texts[i] becomes
  // sub-item i - 1, which column i shows: for "banana", "10", the "10" is sub-item 0 in column 1.
  void AddRows(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
      TQvListItem* item = view_.GetItems()->Add();
      // The id is stored as the pointer's value. Nothing may dereference it; Order() casts it
      // back.
      item->Data = reinterpret_cast<void*>(static_cast<intptr_t>(row.id));
      item->Caption = row.texts[0];
      for (size_t i = 1; i < row.texts.size(); ++i) item->GetSubItems()->Add(row.texts[i]);
    }
  }

  // The rows' ids in their current order.
  std::string Order() {
    std::string ids;
    for (int i = 0; i < view_.GetItems()->GetCount(); ++i) {
      ids += static_cast<char>(reinterpret_cast<intptr_t>(view_.GetItems()->GetItem(i)->Data.load()));
    }
    return ids;
  }

  // Tests name rows by id because a sort changes the indexes. An id that is not in the list gives
  // -1.
  int RowOf(char id) { return static_cast<int>(Order().find(id)); }

  QTreeView* Report() { return view_.ReportView(); }
  // The rectangle is in the coordinates of the report's viewport, so a click computed from it must
  // be sent to that viewport and not to the view.
  QRect Cell(int row, int column) { return Report()->visualRect(Report()->model()->index(row, column)); }
  // `dx` counts from the left edge of the column and may exceed its width: with 80-pixel columns,
  // HeaderPoint(2, 150) is x = 310, past the last column.
  QPoint HeaderPoint(int column, int dx) {
    QHeaderView* header = view_.Header();
    return QPoint(header->sectionViewportPosition(column) + dx, header->height() / 2);
  }

  // A fixture member and not a global, because a widget can only be made once the QApplication
  // exists. It outlives the locals of a test body, which matters for handlers and image lists that
  // live there.
  TQvListView view_;
};

// Chosen to produce ties and odd values: "Apple" and "apple" are equal without case, "x" is no
// number and ranks last, and A and C share a day at different times.
const std::vector<Row> kFruit = {
    {'A', {"banana", "10", "2021-03-12"}},
    {'B', {"Apple", "9", "2020-01-05 10:00"}},
    {'C', {"cherry", "-5", "2021-03-12 23:59"}},
    {'D', {"apple", "x", "1999-12-31"}},
    {'E', {"Date", "0", ""}},  // an empty date is today
};

TEST_F(ListViewTest, SortsEachKindBothWaysWithItsTieOrder) {
  struct Case {
    int column;
    bool ascending;
    const char* order;
  };
  // Ties keep the order the partition sort leaves: apple (D) before Apple
  // (B); the two rows of 2021-03-12 as C, A both ways.
  const Case cases[] = {
      {0, true, "DBACE"}, {0, false, "ECADB"}, {1, true, "CEBAD"},
      {1, false, "DABEC"}, {2, true, "DBCAE"}, {2, false, "ECABD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "column " << c.column << (c.ascending ? " asc" : " desc"));
    // Fills the list anew for every case, since the order of ties depends on the order in which
    // the sort finds the rows.
    view_.Clear();
    AddRows(kFruit);
    // The second argument forces the direction given in the third; without it a repeated sort of
    // the same column would flip.
    view_.SortByColumn(c.column, true, c.ascending);
    EXPECT_EQ(Order(), c.order);
    EXPECT_EQ(view_.GetSortedByColumn(), c.column);
    EXPECT_EQ(view_.GetSortDescending(), !c.ascending);
  }
}

TEST_F(ListViewTest, RowsLackingTheSortedSubItemCompareEqualToEveryRow) {
  std::vector<Row> rows = kFruit;
  // Row F has a caption but no sub-items, so it has nothing to compare in column 1.
  rows.push_back({'F', {"fig"}});
  AddRows(rows);
  view_.SortByColumn(1, false, false);
  // F ties with every row, so the comparison is no longer a true order and F lands where the
  // partition steps leave it. The other five still come out as C, E, B, A, D.
  EXPECT_EQ(Order(), "CFEBAD");
  view_.SortByColumn(0, false, false);  // from that order: the tie of B and D comes out the other way
  EXPECT_EQ(Order(), "BDACEF");
}

TEST_F(ListViewTest, ClicksFlipTheDirectionAndANewColumnStartsAscending) {
  // The view is given a pointer to this local list and outlives it, so the last line of the test
  // detaches it.
  TImageList marks(16, 16);
  QImage mark(16, 16, QImage::Format_ARGB32);
  mark.fill(Qt::red);
  marks.Add(mark);
  marks.Add(mark);
  view_.SetSmallImages(&marks);
  view_.SetSortAscendImageIndex(0);
  view_.SetSortDescendImageIndex(1);
  AddRows(kFruit);

  // Without force the third argument does not set the direction: false is passed each time, and
  // the sorts go ascending, descending, ascending.
  view_.SortByColumn(1, false, false);
  EXPECT_EQ(Order(), "CEBAD");
  EXPECT_EQ(view_.Columns()->Items(1)->GetImageIndex(), 0);
  EXPECT_FALSE(Report()->model()->headerData(1, Qt::Horizontal, Qt::DecorationRole).isNull());
  view_.SortByColumn(1, false, false);
  EXPECT_EQ(Order(), "DABEC");
  EXPECT_EQ(view_.Columns()->Items(1)->GetImageIndex(), 1);
  view_.SortByColumn(1, false, false);
  EXPECT_EQ(Order(), "CEBAD");
  view_.SortByColumn(1, true, true);  // forced ascending stays ascending
  EXPECT_FALSE(view_.GetSortDescending());
  view_.SortByColumn(1, false, false);  // descending now
  // The previous sort was descending, so this shows that a new column does not inherit the
  // direction.
  view_.SortByColumn(0, false, false);  // another column: ascending, old mark gone
  EXPECT_FALSE(view_.GetSortDescending());
  EXPECT_EQ(view_.Columns()->Items(1)->GetImageIndex(), -1);
  EXPECT_EQ(view_.Columns()->Items(0)->GetImageIndex(), 0);
  // The header must lose the mark as well as the column, since Qt paints it from the model's
  // DecorationRole.
  EXPECT_TRUE(Report()->model()->headerData(1, Qt::Horizontal, Qt::DecorationRole).isNull());

  view_.Clear();
  view_.SortByColumn(0, false, false);  // an empty list forgets the sorted column
  EXPECT_EQ(view_.GetSortedByColumn(), -1);
  view_.SetSmallImages(nullptr);
}

TEST_F(ListViewTest, SelectionFollowsItsRowsThroughASort) {
  view_.SetMultiSelect(true);
  AddRows(kFruit);
  QCoreApplication::processEvents();
  // SetSelected takes a row index. C is at row 2 here and at row 3 after the sort, so a selection
  // kept by index would end up on A.
  view_.SetSelected(RowOf('C'), true);
  view_.SetSelected(RowOf('E'), true);
  view_.SortByColumn(0, false, false);
  ASSERT_EQ(Order(), "DBACE");
  EXPECT_EQ(view_.GetSelCount(), 2);
  EXPECT_TRUE(view_.IsSelected(RowOf('C')));
  EXPECT_TRUE(view_.IsSelected(RowOf('E')));
  EXPECT_EQ(view_.GetItemFocused(), RowOf('C'));  // the first selected row carries the focus

  view_.SetMultiSelect(false);
  view_.SetItemIndex(RowOf('B'));
  // With single selection the one selected row must follow too: B moves from row 1 in "DBACE" to
  // row 2 in "CEBAD".
  view_.SortByColumn(1, false, false);
  EXPECT_EQ(view_.GetItemIndex(), RowOf('B'));
  EXPECT_EQ(view_.GetSelCount(), 1);
}

TEST_F(ListViewTest, CallersComparisonDecidesAndABrokenOneNeitherHangsNorCrashes) {
  AddRows(kFruit);
  view_.OnCompareItems = [](const std::string& a, const std::string& b, int) {
    // Each size is cast to int before the subtraction, because the unsigned difference would wrap
    // when `a` is the longer text.
    return static_cast<int>(b.size()) - static_cast<int>(a.size());  // longest first
  };
  view_.SortByColumn(0, false, false);
  std::vector<size_t> lengths;
  for (int row = 0; row < 5; ++row) lengths.push_back(view_.GetItems()->GetItem(row)->Caption.Get().size());
  EXPECT_EQ(lengths, (std::vector<size_t>{6, 6, 5, 5, 4}));

  // Answers "less" for every pair, so no order is right. The test asks only that the sort returns
  // and that all five rows are still there.
  view_.OnCompareItems = [](const std::string&, const std::string&, int) { return -1; };
  view_.SortByColumn(0, true, true);
  std::string order = Order();
  EXPECT_EQ(std::set<char>(order.begin(), order.end()).size(), 5u);

  view_.SetItemIndex(RowOf('D'));
  int calls = 0;
  view_.OnCompareItems = [&calls](const std::string& a, const std::string& b, int) {
    // Five rows cannot be sorted with fewer than four comparisons, so the fourth call is reached
    // and the exception leaves the sort midway.
    if (++calls == 4) throw std::runtime_error("compare failed");
    return a < b ? -1 : (a > b ? 1 : 0);
  };
  EXPECT_THROW(view_.SortByColumn(0, true, true), std::runtime_error);
  order = Order();
  EXPECT_EQ(std::set<char>(order.begin(), order.end()).size(), 5u);  // partly sorted, nothing lost
  // The selection must follow the swaps already made, even though the sort did not finish.
  EXPECT_EQ(view_.GetItemIndex(), RowOf('D'));
  // The handler refers to the local `calls`, so it is removed before the body ends.
  view_.OnCompareItems = nullptr;
}

TEST_F(ListViewTest, HeaderClickSortsAndRightClickNamesTheColumn) {
  AddRows(kFruit);
  int clicked = -1;
  view_.OnColumnClick = [&](TQvListView&, TListColumn& column) { clicked = column.GetIndex(); };
  // x = 40 is the middle of an 80-pixel section, well away from the dividers at which a press
  // would start a resize.
  QTest::mouseClick(view_.Header()->viewport(), Qt::LeftButton, {}, HeaderPoint(1, 40));
  EXPECT_EQ(clicked, 1);
  EXPECT_EQ(Order(), "CEBAD");
  QTest::mouseClick(view_.Header()->viewport(), Qt::LeftButton, {}, HeaderPoint(1, 40));
  EXPECT_EQ(Order(), "DABEC");

  std::vector<int> right;
  // The handler receives a column by reference, so a click where no column stands must not call it
  // at all.
  view_.OnColumnRightClick = [&](TQvListView&, TListColumn& column, QPoint) { right.push_back(column.GetIndex()); };
  QTest::mouseClick(view_.Header()->viewport(), Qt::RightButton, {}, HeaderPoint(2, 40));
  QTest::mouseClick(view_.Header()->viewport(), Qt::RightButton, {}, HeaderPoint(2, 150));  // past the last column
  EXPECT_EQ(right, std::vector<int>{2});

  view_.SetColumnClick(false);
  QTest::mouseClick(view_.Header()->viewport(), Qt::LeftButton, {}, HeaderPoint(0, 40));
  // With column clicks off the order stays as it was; a sort by column 0 would have given "DBACE".
  EXPECT_EQ(Order(), "DABEC");
}

TEST_F(ListViewTest, DraggingADividerIsHeldBetweenMinAndMaxWidth) {
  TListColumn* column = view_.Columns()->Items(1);
  column->SetMinWidth(40);
  column->SetMaxWidth(120);
  QWidget* header = view_.Header()->viewport();
  auto drag = [&](int to_width) {
    // The last pixel of the section lies on the divider's grip. For drag(100) at width 80 the
    // mouse goes from offset 79 to offset 99, so the column grows by 20 to 100.
    const QPoint from = HeaderPoint(1, column->GetWidth() - 1);
    const QPoint to = HeaderPoint(1, to_width - 1);
    QTest::mousePress(header, Qt::LeftButton, {}, from);
    QTest::mouseMove(header, to);
    QTest::mouseRelease(header, Qt::LeftButton, {}, to);
  };
  drag(100);
  EXPECT_EQ(column->GetWidth(), 100);
  drag(200);
  EXPECT_EQ(column->GetWidth(), 120);
  // The column and the header section must agree: if only the column were limited, the header
  // would still show 200.
  EXPECT_EQ(view_.Header()->sectionSize(1), 120);
  drag(10);
  EXPECT_EQ(column->GetWidth(), 40);
  EXPECT_EQ(view_.Header()->sectionSize(1), 40);
  // Only a drag is held to the limits.
  column->SetWidth(300);
  EXPECT_EQ(view_.Header()->sectionSize(1), 300);
}

TEST_F(ListViewTest, DividerDoubleClickSizesTheColumnToItsWidestTextPlus16) {
  AddRows({{'A', {"a", "1", ""}}, {'B', {"a much longer caption", "22", ""}}, {'C', {"mid", "", ""}}});
  // Text widths depend on the font, so the expected values are measured with the view's own font
  // and not written as numbers.
  const QFontMetrics metrics(view_.font());
  const int widest = metrics.horizontalAdvance("a much longer caption");

  // Offset 79 is the last pixel of the 80-pixel section, on the divider that sizes column 0.
  QTest::mouseDClick(view_.Header()->viewport(), Qt::LeftButton, {}, HeaderPoint(0, 79));
  EXPECT_EQ(view_.Columns()->Items(0)->GetWidth(), widest + 16);
  EXPECT_EQ(view_.Header()->sectionSize(0), widest + 16);

  // Every cell empty: the caption's width. Column 0 adds the state images.
  EXPECT_EQ(view_.GetColumnTextWidth(2), metrics.horizontalAdvance("When") + 16);
  view_.SetShowCheckboxes(true);
  EXPECT_EQ(view_.GetColumnTextWidth(0), widest + 16 + 16);
  EXPECT_EQ(view_.GetColumnTextWidth(7), 25 + 16);  // no such column

  // Ctrl + keypad plus sizes every column.
  view_.Columns()->Items(1)->SetWidth(5);
  // The keypad modifier is part of the shortcut under test. Column 1 was made 5 pixels wide first,
  // so its new width shows that it was sized.
  QTest::keyClick(Report(), Qt::Key_Plus, Qt::ControlModifier | Qt::KeypadModifier);
  // 32 is the 16 of padding plus the 16 for the state image, since check boxes are still on.
  EXPECT_EQ(view_.Columns()->Items(0)->GetWidth(), widest + 32);
  // The caption "Count" plays no part here: a column is measured by its caption only when all its
  // cells are empty, as in column 2.
  EXPECT_EQ(view_.Columns()->Items(1)->GetWidth(), metrics.horizontalAdvance("22") + 16);
}

TEST_F(ListViewTest, ClickInTheCheckAreaTogglesAndElsewhereDoesNot) {
  AddRows({{'A', {"one"}}, {'B', {"two"}}});
  QCoreApplication::processEvents();
  // Reads the state from the store, so the result does not depend on what has been painted.
  auto checked = [&](int row) { return view_.GetItems()->GetItem(row)->GetChecked(); };
  QWidget* viewport = Report()->viewport();
  const QRect cell = Cell(0, 0);

  QTest::mouseClick(viewport, Qt::LeftButton, {}, QPoint(cell.left() + 5, cell.center().y()));
  EXPECT_FALSE(checked(0));  // no check boxes shown

  view_.SetShowCheckboxes(true);
  // The row's height can change with the check boxes, so the vertical position is asked for again;
  // only the left edge of the old rectangle is reused.
  QTest::mouseClick(viewport, Qt::LeftButton, {}, QPoint(cell.left() + 5, Cell(0, 0).center().y()));
  EXPECT_TRUE(checked(0));
  QTest::mouseClick(viewport, Qt::LeftButton, {}, QPoint(cell.left() + 40, Cell(0, 0).center().y()));
  EXPECT_TRUE(checked(0));  // the text is not the box
  QTest::mouseClick(viewport, Qt::LeftButton, {}, QPoint(cell.left() + 40, Cell(0, 1).center().y()));
  EXPECT_FALSE(checked(1));

  // With RowSelect the first 15 pixels of the row are the box.
  view_.SetRowSelect(true);
  // Offsets 14 and 15 are the two sides of the limit: the first click toggles the row and the
  // second leaves it alone.
  QTest::mouseClick(viewport, Qt::LeftButton, {}, QPoint(cell.left() + 14, Cell(1, 0).center().y()));
  EXPECT_TRUE(checked(1));
  QTest::mouseClick(viewport, Qt::LeftButton, {}, QPoint(cell.left() + 15, Cell(1, 0).center().y()));
  EXPECT_TRUE(checked(1));

  // OnChanging may refuse; OnChange reports the flip.
  std::vector<int> changes;
  view_.OnChange = [&](TQvListView&, int row, TItemChange change) {
    // Selecting a row may be reported through the same event, so only changes of state are
    // recorded.
    if (change == ctState) changes.push_back(row);
  };
  // Refuses row 0 and allows the others. Row 0 therefore stays checked and must not appear in
  // `changes`, while row 1 flips to unchecked.
  view_.OnChanging = [](TQvListView&, int row, TItemChange, bool& allow) { allow = row != 0; };
  view_.ToggleCheck(0);
  EXPECT_TRUE(checked(0));
  view_.ToggleCheck(1);
  EXPECT_FALSE(checked(1));
  EXPECT_EQ(changes, std::vector<int>{1});
  view_.OnChanging = nullptr;

  // The list style has the box at the left of each item too.
  view_.SetRowSelect(false);
  view_.SetViewStyle(vsList);
  // The list style uses another widget than the report, and it needs the event loop to lay out its
  // items before visualRect is asked for.
  QCoreApplication::processEvents();
  QAbstractItemView* list = view_.IconView();
  const QRect item = list->visualRect(list->model()->index(1, 0));
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(item.left() + 5, item.center().y()));
  EXPECT_TRUE(checked(1));
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(item.left() + 25, item.center().y()));
  EXPECT_TRUE(checked(1));
}

TEST_F(ListViewTest, SpaceTogglesEverySelectedRow) {
  view_.SetMultiSelect(true);
  view_.SetShowCheckboxes(true);
  AddRows({{'A', {"one"}}, {'B', {"two"}}, {'C', {"three"}}});
  QCoreApplication::processEvents();
  // One selected row starts checked and the other unchecked. Space flips each by itself instead of
  // giving both the same state, and row 1, not selected, stays as it is.
  view_.GetItems()->GetItem(2)->SetChecked(true);
  view_.SetSelected(0, true);
  view_.SetSelected(2, true);
  QTest::keyClick(Report(), Qt::Key_Space);
  EXPECT_TRUE(view_.GetItems()->GetItem(0)->GetChecked());
  EXPECT_FALSE(view_.GetItems()->GetItem(1)->GetChecked());
  EXPECT_FALSE(view_.GetItems()->GetItem(2)->GetChecked());

  view_.SetShowCheckboxes(false);  // no boxes: Space checks nothing
  QTest::keyClick(Report(), Qt::Key_Space);
  EXPECT_TRUE(view_.GetItems()->GetItem(0)->GetChecked());
}

TEST_F(ListViewTest, LettersSelectTheNextCaptionWithThatInitial) {
  AddRows({{'1', {"a"}}, {'2', {"Bob"}}, {'3', {"bill"}}, {'4', {"Carl"}}, {'5', {"bob"}}});
  QCoreApplication::processEvents();
  // From "Bob" in row 1 the key B goes to "bill" in row 2, then to "bob" in row 4, then around
  // past "a" to row 1 and on to row 2. The case of the caption does not matter.
  view_.SetItemIndex(1);
  const int expected[] = {2, 4, 1, 2};  // after the current row, else from the top
  for (int row : expected) {
    QTest::keyClick(Report(), Qt::Key_B);
    EXPECT_EQ(view_.GetItemIndex(), row);
    EXPECT_EQ(view_.GetItemFocused(), row);
  }
  QTest::keyClick(Report(), Qt::Key_Z);  // no caption starts with z
  EXPECT_EQ(view_.GetItemIndex(), 2);
  // Shift is not among the modifiers that swallow a key, so an upper-case letter searches like a
  // lower-case one.
  QTest::keyClick(Report(), Qt::Key_C, Qt::ShiftModifier);
  EXPECT_EQ(view_.GetItemIndex(), 3);
}

TEST_F(ListViewTest, FunctionKeysAndCtrlOrAltCombinationsAreSwallowed) {
  // Needed for the Ctrl+A check: with single selection the count would stay 1 even if the key got
  // through.
  view_.SetMultiSelect(true);
  AddRows({{'1', {"a"}}, {'2', {"b"}}, {'3', {"c"}}});
  QCoreApplication::processEvents();
  view_.SetItemIndex(0);
  std::vector<int> keys;
  view_.OnKeyDown = [&](TQvListView&, int& key, Qt::KeyboardModifiers) { keys.push_back(key); };
  QTest::keyClick(Report(), Qt::Key_F5);
  QTest::keyClick(Report(), Qt::Key_A, Qt::ControlModifier);  // would select all
  QTest::keyClick(Report(), Qt::Key_X, Qt::AltModifier);
  // Qt would move the focus to row 1 here without selecting it, so GetItemFocused shows whether
  // the key reached the window.
  QTest::keyClick(Report(), Qt::Key_Down, Qt::ControlModifier);
  EXPECT_TRUE(keys.empty());
  EXPECT_EQ(view_.GetSelCount(), 1);
  EXPECT_EQ(view_.GetItemFocused(), 0);

  QTest::keyClick(Report(), Qt::Key_Down);  // any other key: the event, then the window
  EXPECT_EQ(keys, std::vector<int>{Qt::Key_Down});
  EXPECT_EQ(view_.GetItemFocused(), 1);
  // The key is passed by reference, and setting it to 0 stops it before the window acts on it; the
  // focus stays on row 1.
  view_.OnKeyDown = [](TQvListView&, int& key, Qt::KeyboardModifiers) { key = 0; };  // a handler may eat a key
  QTest::keyClick(Report(), Qt::Key_Down);
  EXPECT_EQ(view_.GetItemFocused(), 1);
}

TEST_F(ListViewTest, WorkersAddWithoutWaitingForTheGuiThread) {
  constexpr int kThreads = 8;
  constexpr int kRowsEach = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < kRowsEach; ++i) {
        // Widgets may only be touched from the GUI thread, so an Add on a worker changes the store
        // and leaves the view's part to a posted event.
        TQvListItem* item = view_.GetItems()->Add();
        item->Caption = std::to_string(t) + "-" + std::to_string(i);
      }
    });
  }
  // The GUI thread handles no event until every worker is done: an Add that
  // waited for it would never return.
  for (auto& thread : threads) thread.join();
  // The store already holds all 2400 rows, but the model learns of them only when the events are
  // handled.
  EXPECT_EQ(Report()->model()->rowCount(), 0);
  QCoreApplication::processEvents();
  ASSERT_EQ(Report()->model()->rowCount(), kThreads * kRowsEach);
  // Captions are unique across threads, so a set of 2400 entries proves that no row was lost or
  // shown twice. "7-299" is the last row of the last worker.
  std::set<QString> shown;
  for (int row = 0; row < kThreads * kRowsEach; ++row) {
    shown.insert(Report()->model()->index(row, 0).data().toString());
  }
  EXPECT_EQ(shown.size(), static_cast<size_t>(kThreads * kRowsEach));
  EXPECT_EQ(shown.count("7-299"), 1u);
}

TEST_F(ListViewTest, UpdatesShowTheRowsAtTheEndAndClearEmptiesTheView) {
  TQvListItems& items = *view_.GetItems();
  items.BeginUpdate();
  for (int i = 0; i < 10; ++i) items.Add()->Caption = "row";
  // The rows are in the store, but the open update holds back the announcement that would show
  // them.
  EXPECT_EQ(Report()->model()->rowCount(), 0);
  items.EndUpdate();
  // No processEvents is needed: on the GUI thread the count reaches the model before EndUpdate
  // returns.
  EXPECT_EQ(Report()->model()->rowCount(), 10);
  items.Add();
  EXPECT_EQ(Report()->model()->rowCount(), 11);
  view_.Clear();
  EXPECT_EQ(Report()->model()->rowCount(), 0);
}

TEST_F(ListViewTest, CheckBoxesOnAndOffKeepRowsWidthsAndChecks) {
  AddRows({{'A', {"one", "x"}}, {'B', {"two", "y"}}});
  view_.GetItems()->GetItem(1)->SetChecked(true);
  view_.Columns()->Items(1)->SetWidth(66);
  TListDispInfo info;
  // Without check boxes the row has no state image, whatever its state index is.
  ASSERT_TRUE(view_.GetDispInfo(0, 0, irImage, info));
  EXPECT_FALSE(info.has_state);

  view_.SetShowCheckboxes(true);
  // Compares addresses: the view uses the one shared image list and not a copy.
  EXPECT_EQ(view_.GetStateImages(), &CheckBoxImages());
  ASSERT_TRUE(view_.GetDispInfo(0, 0, irImage, info));
  EXPECT_EQ(info.state_image, 1);  // state -1 shows the unchecked box
  ASSERT_TRUE(view_.GetDispInfo(1, 0, irImage, info));
  // State images count from 1 in this answer, so state index 1 gives image 2.
  EXPECT_EQ(info.state_image, 2);
  TListItemData data;
  ASSERT_TRUE(view_.OwnerDataFetch(0, irText, data));
  // Here the state counts from 0, so the unchecked box is 0 where GetDispInfo gives 1. The row's
  // stored index is still -1; the view reports it as unchecked while boxes are shown.
  EXPECT_EQ(data.state_index, 0);
  EXPECT_EQ(data.sub_items, std::vector<std::string>{"x"});

  view_.SetShowCheckboxes(false);
  EXPECT_EQ(view_.GetItems()->GetCount(), 2);
  // Switching the boxes on and off must not set the columns back to their former widths.
  EXPECT_EQ(view_.Header()->sectionSize(1), 66);
  EXPECT_TRUE(view_.GetItems()->GetItem(1)->GetChecked());
  // With two rows, row 2 is past the end: the answer is false and no error is raised.
  EXPECT_FALSE(view_.GetDispInfo(2, 0, irText, info));
}

// Dark pixels in a row's state image.
int DarkPixels(const QImage& image, const QRect& rect) {
  int dark = 0;
  // QRect's bottom() and right() are the last pixels inside the rectangle, hence <=. The rectangle
  // must lie within the image.
  for (int y = rect.top(); y <= rect.bottom(); ++y) {
    for (int x = rect.left(); x <= rect.right(); ++x) {
      if (qGray(image.pixel(x, y)) < 64) ++dark;
    }
  }
  return dark;
}

TEST_F(ListViewTest, CheckBoxesAreDrawnByTheViewItself) {
  const TImageList& images = CheckBoxImages();
  ASSERT_EQ(images.Count(), 2);
  EXPECT_EQ(qAlpha(images.Image(0).pixel(0, 0)), 0);  // white is transparent
  // The 7 by 7 square from (3, 3) covers pixels 3 to 9 each way, where the tick is drawn. An empty
  // box must have no dark pixel there.
  EXPECT_GT(DarkPixels(PaintCheckBox(true), QRect(3, 3, 7, 7)), 6);
  EXPECT_EQ(DarkPixels(PaintCheckBox(false), QRect(3, 3, 7, 7)), 0);

  view_.SetShowCheckboxes(true);
  view_.SetGridLines(true);
  AddRows({{'A', {"checked"}}, {'B', {"unchecked"}}});
  view_.GetItems()->GetItem(0)->SetChecked(true);
  QCoreApplication::processEvents();
  // The grab is in device pixels while the cell rectangles are in logical ones. At a ratio of 2
  // the 7 by 7 box has to be read as 14 by 14, so position and size are both scaled.
  const QImage shot = Report()->viewport()->grab().toImage();
  const qreal scale = shot.devicePixelRatio();
  auto box = [&](int row) {
    const QRect cell = Cell(row, 0);
    const QRect r(cell.left() + 4, cell.center().y() - 3, 7, 7);
    return QRect(r.topLeft() * scale, r.size() * scale);
  };
  // Measures the checked box against the unchecked one, so the test does not rest on a fixed count
  // that would change with the scale.
  EXPECT_GT(DarkPixels(shot, box(0)), DarkPixels(shot, box(1)) + 4);

  // The other styles draw too.
  for (TViewStyle style : {vsIcon, vsSmallIcon, vsList}) {
    view_.SetViewStyle(style);
    QCoreApplication::processEvents();
    // The grab forces a paint, so this runs each style's drawing once; what it looks like is not
    // checked.
    EXPECT_FALSE(view_.ActiveView()->viewport()->grab().isNull());
  }
}

TEST_F(ListViewTest, CustomDrawAndLabelEditsReachTheHandlers) {
  AddRows({{'A', {"one", "x"}}, {'B', {"two", "y"}}});
  // Sets, because a row or cell may be painted more than once.
  std::set<int> items;
  std::set<std::pair<int, int>> cells;
  view_.OnCustomDrawItem = [&](TQvListView&, TListCanvas& canvas, int row, TCustomDrawState, bool&) {
    canvas.font_color = Qt::red;
    items.insert(row);
  };
  view_.OnCustomDrawSubItem = [&](TQvListView&, TListCanvas&, int row, int column, TCustomDrawState, bool& draw) {
    cells.insert({row, column});
    // Turns off the default drawing of column 1. The handler must still be called for its cells,
    // which the check for {1, 1} shows.
    draw = column != 1;
  };
  QCoreApplication::processEvents();
  // Paints at once, so the handlers have run when it returns.
  Report()->viewport()->grab();
  EXPECT_EQ(items, (std::set<int>{0, 1}));
  EXPECT_TRUE(cells.count({1, 1}));

  view_.OnEdited = [](TQvListView&, int, std::string& text) { text += "!"; };
  // An editor in the view commits its text through setData with EditRole, so this takes the same
  // path without opening one. OnEdited may change the text before it is stored: "uno" becomes
  // "uno!".
  Report()->model()->setData(Report()->model()->index(0, 0), QString("uno"), Qt::EditRole);
  EXPECT_EQ(view_.GetItems()->GetItem(0)->Caption.Get(), "uno!");
}

TEST_F(ListViewTest, ASecondClickEditsTheCaptionOnlyOnItsText) {
  view_.SetShowCheckboxes(true);
  AddRows({{'A', {"caption"}}});
  QCoreApplication::processEvents();
  // Qt starts an edit only on a click at an item that is already selected, so the row is selected
  // before the first click.
  view_.SetItemIndex(0);
  QWidget* viewport = Report()->viewport();
  const QRect cell = Cell(0, 0);
  auto editing = [&] {
    // Qt waits out the double-click interval before it opens the editor, so an earlier look would
    // find none even when an edit is on its way. The editor is a child of the viewport.
    QTest::qWait(QApplication::doubleClickInterval() + 100);
    return viewport->findChild<QLineEdit*>() != nullptr && viewport->findChild<QLineEdit*>()->isVisible();
  };
  QTest::mouseClick(viewport, Qt::LeftButton, {}, QPoint(cell.left() + 5, cell.center().y()));
  EXPECT_TRUE(view_.GetItems()->GetItem(0)->GetChecked());
  EXPECT_FALSE(editing());  // the check box is not the caption
  // Offset 30 lies past the 16-pixel state image, on the caption's text.
  QTest::mouseClick(viewport, Qt::LeftButton, {}, QPoint(cell.left() + 30, cell.center().y()));
  EXPECT_TRUE(editing());

  view_.SetReadOnly(true);
  // Qt opens no editor for an item without this flag, so the flag alone shows that editing is off.
  EXPECT_FALSE(Report()->model()->flags(Report()->model()->index(0, 0)).testFlag(Qt::ItemIsEditable));
}

}  // namespace
}  // namespace listview
