// The dataset against a model: a table of a few hundred rows and a
// std::map of the same rows, driven by one random sequence of navigation,
// edits, inserts, deletes, bookmarks, locates, ranges and both filter
// kinds; the dataset's view is compared with the model's after each step.
#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/components/tests/dataset_fixture.h"

namespace engine::components::testing {
namespace {

namespace cl = platform::classlib;

// One row of the model. The id is not kept here because it is the key of DataSetModel's map.
struct ModelRow {
  std::string name;
  int val = 0;
};

// The expected state: the rows, the filters and range in force, and the current record. The test
// applies each step to the dataset and to this class, and the two must then agree. Because the map
// is ordered by id, its order is that of the table opened without an index name, by primary key.
class DataSetModel {
 public:
  std::map<int, ModelRow> rows;
  bool expression_filter = false;  // val < 50
  bool callback_filter = false;    // val % 3 != 0
  std::optional<std::pair<int, int>> range;  // ids, both ends included
  // Empty when the model can't tell which record the dataset should be on. Check then takes over
  // the dataset's record, provided that it is in the view.
  std::optional<int> current;

  // A row must pass every condition that is switched on. With both filters on, val 49 is visible,
  // 48 is not (divisible by 3) and 52 is not (50 or more).
  bool Visible(int id, const ModelRow& row) const {
    if (expression_filter && !(row.val < 50)) return false;
    if (callback_filter && row.val % 3 == 0) return false;
    if (range && (id < range->first || id > range->second)) return false;
    return true;
  }
  // Built afresh from the rows on each call, in ascending id. Positions in the result are
  // zero-based, while RecNo counts from 1.
  std::vector<int> View() const {
    std::vector<int> ids;
    for (const auto& [id, row] : rows)
      if (Visible(id, row)) ids.push_back(id);
    return ids;
  }
};

class DataSetModelTest : public DataSetTest {
 protected:
  // Fills table and model with the same 300 rows. The values come from rng_, so the random steps
  // of the test continue the sequence after these 300 draws.
  void SetUp() override {
    DataSetTest::SetUp();
    Sql("CREATE TABLE m (id INTEGER, name VARCHAR(20), val INTEGER, PRIMARY KEY (id))");
    for (int i = 0; i < 300; ++i) {
      // The ids run 1, 4, 7 up to 898. The gaps leave room for inserted ids and for lookups that
      // find nothing.
      const int id = 1 + i * 3;
      ModelRow row{"N" + std::to_string(id), static_cast<int>(rng_() % 100)};
      AddRow("m", {id, row.val}, {row.name});
      model_.rows[id] = row;
    }
  }

  int CurrentId() { return ds_->FieldByName("id")->AsInteger(); }

  // Compares the dataset's view with the model's; adopts the dataset's
  // record as the model's current one when the model leaves it open.
  void Check(const std::string& step) {
    // Names the step in any failure below, since the same checks run for every operation.
    SCOPED_TRACE(step);
    const std::vector<int> view = model_.View();
    // Holds under a filter only while the engine's FilterRecordCounts is on. With it off, the
    // count takes in the filtered-out rows too.
    ASSERT_EQ(ds_->RecordCount(), static_cast<int>(view.size()));
    if (view.empty()) {
      EXPECT_TRUE(ds_->IsEmpty());
      model_.current.reset();
      return;
    }
    ASSERT_FALSE(ds_->IsEmpty());
    const int id = CurrentId();
    // The id is compared only when the model is sure of it. Otherwise the checks below still
    // demand a record from the view with the right values and number.
    if (model_.current) { ASSERT_EQ(id, *model_.current); }
    model_.current = id;
    const auto at = std::find(view.begin(), view.end(), id);
    ASSERT_NE(at, view.end()) << "record " << id << " is not in the view";
    const ModelRow& row = model_.rows.at(id);
    EXPECT_EQ(ds_->FieldByName("name")->AsString(), row.name);
    EXPECT_EQ(ds_->FieldByName("val")->AsInteger(), row.val);
    EXPECT_EQ(ds_->RecNo(), static_cast<int>(at - view.begin()) + 1);
  }

  // The whole view walked from the first record, compared, and the
  // position given back by bookmark.
  void CheckWholeView() {
    // The walk moves the dataset, so its place is kept first. The Check that follows this call in
    // the test proves that the place came back.
    const cl::TBookmark mark = ds_->Bookmark();
    std::vector<int> seen;
    for (ds_->First(); !ds_->Eof(); ds_->Next()) seen.push_back(CurrentId());
    ASSERT_EQ(seen, model_.View());
    if (!mark.empty()) ds_->GotoBookmark(mark);
  }

  // Where the model stands after a step onto position `index` of `view`.
  void ExpectAt(const std::vector<int>& view, size_t index) {
    // An index past the end means the last record, so passing view.size() expects the last one.
    // The empty case must come first, because size() - 1 would wrap around on an empty view.
    if (view.empty()) model_.current.reset();
    else model_.current = view[std::min(index, view.size() - 1)];
  }

  // The fixed seed repeats the same steps on every run, so a failing step number can be
  // reproduced. Adding or removing a draw shifts all the steps after it.
  std::mt19937 rng_{20261213};
  DataSetModel model_;
  TestTable* ds_ = nullptr;
};

// Each round draws an operation, applies it to both sides and runs Check. A step that can't apply
// uses `continue`, which also skips Check and the periodic walk.
TEST_F(DataSetModelTest, RandomOperationsKeepTheViewOfTheModel) {
  ds_ = NewTable("m");
  ds_->Open();
  ds_->First();
  Check("open");
  std::optional<std::pair<cl::TBookmark, int>> saved;
  // New ids go 2, 5, 8 and so on, all leaving remainder 2 when divided by 3. The starting ids
  // leave remainder 1, so the two series never meet.
  int next_new_id = 2;
  for (int step = 0; step < 600; ++step) {
    // The view before the step. Cases that change rows, range or filters must call View() again
    // for their expectation.
    const std::vector<int> view = model_.View();
    const auto pos = [&]() -> size_t {
      if (!model_.current) return 0;
      return static_cast<size_t>(std::find(view.begin(), view.end(), *model_.current) - view.begin());
    };
    // Seventeen values for fifteen operations: forward moves and edits own two values each and so
    // come up twice as often.
    const int op = static_cast<int>(rng_() % 17);
    std::string what;
    switch (op) {
      case 0:
        what = "First";
        ds_->First();
        ExpectAt(view, 0);
        break;
      case 1:
        what = "Last";
        ds_->Last();
        ExpectAt(view, view.size());
        EXPECT_TRUE(ds_->Eof());
        break;
      case 2:
      case 3: {
        const int by = 1 + static_cast<int>(rng_() % 7);
        what = "MoveBy " + std::to_string(by);
        const size_t p = pos();
        const int moved = ds_->MoveBy(by);
        if (!view.empty()) {
          // With 10 rows, position 7 and a move of 5, the target is 9, two records are moved and
          // Eof is set, as 12 > 9. From position 4 the same move lands exactly on 9 and Eof stays
          // off.
          const size_t target = std::min(p + static_cast<size_t>(by), view.size() - 1);
          EXPECT_EQ(moved, static_cast<int>(target - p));
          EXPECT_EQ(ds_->Eof(), p + static_cast<size_t>(by) > view.size() - 1);
          ExpectAt(view, target);
        }
        break;
      }
      case 4: {
        const int by = 1 + static_cast<int>(rng_() % 7);
        what = "MoveBy -" + std::to_string(by);
        const size_t p = pos();
        const int moved = ds_->MoveBy(-by);
        if (!view.empty()) {
          // Tests before subtracting, since the positions are unsigned. From position 3, a move of
          // -5 gives target 0, a result of -3 and Bof. From position 5 it reaches the first record
          // without Bof.
          const size_t target = p >= static_cast<size_t>(by) ? p - static_cast<size_t>(by) : 0;
          EXPECT_EQ(moved, -static_cast<int>(p - target));
          EXPECT_EQ(ds_->Bof(), p < static_cast<size_t>(by));
          ExpectAt(view, target);
        }
        break;
      }
      case 5:
        // Also keeps the modulo by view.size() below from dividing by zero.
        if (view.empty()) continue;
        {
          const int n = 1 + static_cast<int>(rng_() % view.size());
          what = "RecNo " + std::to_string(n);
          ds_->SetRecNo(n);
          ExpectAt(view, static_cast<size_t>(n - 1));
        }
        break;
      case 6:
      case 7: {
        if (view.empty()) continue;
        what = "Edit";
        const int id = CurrentId();
        // A reference, so the assignments below change the model's row itself.
        ModelRow& row = model_.rows.at(id);
        ds_->Edit();
        row.val = static_cast<int>(rng_() % 100);
        row.name = "E" + std::to_string(rng_() % 1000);
        ds_->FieldByName("val")->SetAsInteger(row.val);
        ds_->FieldByName("name")->SetAsString(row.name);
        ds_->Post();
        // A record that leaves the view gives way to a neighbour.
        if (!model_.Visible(id, row)) model_.current.reset();
        break;
      }
      case 8: {
        int id = 0;
        while (model_.rows.count(id = next_new_id) != 0) next_new_id += 3;
        // Moves on by 3 to 15, so the new ids lie unevenly among the old ones and a used id is not
        // offered again, even after its deletion.
        next_new_id += 3 * static_cast<int>(1 + rng_() % 5);
        what = "Insert " + std::to_string(id);
        ModelRow row{"I" + std::to_string(id), static_cast<int>(rng_() % 100)};
        if (rng_() % 2 == 0) ds_->Append();
        else ds_->Insert();
        ds_->FieldByName("id")->SetAsInteger(id);
        ds_->FieldByName("name")->SetAsString(row.name);
        ds_->FieldByName("val")->SetAsInteger(row.val);
        ds_->Post();
        model_.rows[id] = row;
        if (model_.Visible(id, row)) model_.current = id;
        else model_.current.reset();
        break;
      }
      case 9: {
        if (view.empty()) continue;
        what = "Delete";
        // Must be read before the deletion, while the current id is still in the view.
        const size_t p = pos();
        ds_->Delete();
        model_.rows.erase(view[p]);
        std::vector<int> after = model_.View();
        // The successor slides into the deleted position. Deleting 4 from 1, 4, 7 expects 7;
        // deleting 7, the last, expects 4.
        ExpectAt(after, p);
        break;
      }
      case 10:
        if (view.empty()) continue;
        what = "Bookmark";
        saved = std::make_pair(ds_->Bookmark(), CurrentId());
        break;
      case 11:
        if (!saved) continue;
        what = "GotoBookmark " + std::to_string(saved->second);
        // The bookmark is followed only while its record exists and passes the filters and range;
        // otherwise it is dropped and the step skipped.
        if (model_.rows.count(saved->second) != 0 && model_.Visible(saved->second, model_.rows.at(saved->second))) {
          EXPECT_TRUE(ds_->BookmarkValid(saved->first));
          ds_->GotoBookmark(saved->first);
          model_.current = saved->second;
        } else {
          saved.reset();
          continue;
        }
        break;
      case 12: {
        // An id that exists half of the time, then a name case-blind.
        auto it = model_.rows.begin();
        // Picks among all rows, hidden ones included, so Locate is also tried on records that the
        // filters or range must keep from being found.
        std::advance(it, static_cast<long>(rng_() % model_.rows.size()));
        const bool by_name = rng_() % 2 == 0;
        const int id = rng_() % 2 == 0 ? it->first : it->first + 1;
        what = "Locate " + std::to_string(id) + (by_name ? " by name" : "");
        bool found = false;
        if (by_name) {
          std::string name = it->second.name;
          std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
          found = ds_->Locate("name", cl::TypedVariant::String(name), cl::loCaseInsensitive);
        } else {
          found = ds_->Locate("id", cl::TypedVariant::Integer(id), 0);
        }
        const int wanted = by_name ? it->first : id;
        const bool expected = model_.rows.count(wanted) != 0 && model_.Visible(wanted, model_.rows.at(wanted));
        // Names are unique but for edited rows ("E..."), which may repeat.
        if (!by_name || it->second.name[0] != 'E') { EXPECT_EQ(found, expected); }
        // When nothing is found, the model keeps its current record, so Check proves that a failed
        // Locate did not move the dataset. A hit on a name that may repeat leaves the record open.
        if (found) model_.current.reset();
        if (found && (!by_name || it->second.name[0] != 'E')) model_.current = wanted;
        break;
      }
      case 13: {
        // `hi` is never below `lo`, but the range may hold no row, for example 2..3 before any
        // insert.
        const int lo = static_cast<int>(rng_() % 900), hi = lo + static_cast<int>(rng_() % 400);
        what = "Range " + std::to_string(lo) + ".." + std::to_string(hi);
        ds_->SetRange({cl::TypedVariant::Integer(lo)}, {cl::TypedVariant::Integer(hi)});
        model_.range = std::make_pair(lo, hi);
        ExpectAt(model_.View(), 0);
        break;
      }
      case 14:
        if (!model_.range) continue;
        what = "CancelRange";
        ds_->CancelRange();
        model_.range.reset();
        ExpectAt(model_.View(), 0);
        break;
      case 15:
        what = "expression filter";
        model_.expression_filter = !model_.expression_filter;
        ds_->SetFilter(model_.expression_filter ? "val < 50" : "");
        // Filtering stays on while either filter is in use, so dropping the expression must not
        // switch off the callback.
        ds_->SetFiltered(model_.expression_filter || model_.callback_filter);
        ExpectAt(model_.View(), 0);
        // First is called only while some filter remains. With filtering off altogether, the
        // dataset is expected on the first record without it.
        if (ds_->Filtered()) ds_->First();
        break;
      case 16:
        what = "callback filter";
        model_.callback_filter = !model_.callback_filter;
        if (model_.callback_filter) {
          ds_->SetOnFilterRecord([](cl::TDataSet* d, bool& accept) {
            // Must stay the same condition as in DataSetModel::Visible, or the two views drift
            // apart.
            accept = d->FieldByName("val")->AsInteger() % 3 != 0;
          });
        } else {
          ds_->SetOnFilterRecord(nullptr);
        }
        ds_->SetFiltered(model_.expression_filter || model_.callback_filter);
        ds_->First();
        ExpectAt(model_.View(), 0);
        break;
    }
    // An ASSERT inside Check leaves only Check itself. This wrapper ends the test too, so later
    // steps don't run on a state already known to differ.
    ASSERT_NO_FATAL_FAILURE(Check(std::to_string(step) + ": " + what));
    if (step % 50 == 49) {
      ASSERT_NO_FATAL_FAILURE(CheckWholeView());
      ASSERT_NO_FATAL_FAILURE(Check(std::to_string(step) + ": after the walk"));
    }
  }
  // NewTable gives the dataset no owner, so the test frees it, before TearDown frees the database.
  ds_->Free();
}

}  // namespace
}  // namespace engine::components::testing
