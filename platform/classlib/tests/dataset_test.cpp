// The dataset base driven by a dataset over a vector of records.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "platform/byte_order.h"
#include "platform/classlib/data_source.h"
#include "platform/classlib/dataset.h"
#include "platform/classlib/field.h"

namespace {

namespace cl = platform::classlib;

// Records of fields laid out as: one null flag byte per field, then each
// field's native value; the buffer adds the calculated area, then the
// bookmark flag (1 byte, padded to 4) and the record's key (u32).
class VecDataSet : public cl::TDataSet {
 public:
  // `size` is the declared length of text and byte columns; types whose native size is fixed use
  // 0.
  struct Col {
    std::string name;
    cl::TFieldType type;
    int size;
  };
  // Works out the offsets. For an Integer and a String column, two flag bytes come first, the
  // integer's four bytes start at offset 2 and the text at offset 6.
  VecDataSet(std::vector<Col> cols) : TDataSet(nullptr), cols_(std::move(cols)) {
    int off = static_cast<int>(cols_.size());
    for (const Col& c : cols_) {
      offsets_.push_back(off);
      off += cl::NativeFieldSize(c.type, c.size);
    }
    rec_size_ = static_cast<size_t>(off);
  }

  // Adds a stored row (before opening, or to change the store underneath).
  void AddRow(const std::vector<cl::TypedVariant>& values) {
    // Starting from zeros leaves a null or omitted value with flag 0 and blank bytes.
    std::vector<uint8_t> data(rec_size_, 0);
    for (size_t i = 0; i < cols_.size() && i < values.size(); ++i) {
      if (values[i].IsNull()) continue;
      data[i] = 1;
      cl::EncodeNativeValue(cols_[i].type, cols_[i].size, values[i], data.data() + offsets_[i], cols_[i].name);
    }
    // The key counter only goes up, so a deleted row's key is not given to a later row and old
    // bookmarks cannot land on it.
    rows_.push_back({next_key_++, data});
  }
  size_t RowCount() const { return rows_.size(); }
  // Reads the store directly, past the record buffers, so tests can tell a posted value from a
  // pending one.
  cl::TypedVariant Stored(size_t row, size_t col) const {
    const auto& d = rows_[row].data;
    if (d[col] == 0) return cl::TypedVariant::Null();
    return cl::DecodeNativeValue(cols_[col].type, cols_[col].size, d.data() + offsets_[col]);
  }
  void EraseStoredRow(size_t row) { rows_.erase(rows_.begin() + static_cast<long>(row)); }
  std::vector<std::string>* log = nullptr;
  int fail_post = 0;  // posts that raise before succeeding

  // A one-based place in the whole store, found by key; rows hidden by a filter are counted too.
  int RecNo() override {
    if (IsEmpty()) return -1;
    return Index(KeyOf(ActiveBuffer())) + 1;
  }
  // Passes each row through Accept in a scratch buffer, so the cursor and the active record stay
  // put while only the rows passing the filter are counted.
  int RecordCount() override {
    int n = 0;
    std::vector<uint8_t> buf(GetRecordBufferSize());
    for (size_t i = 0; i < rows_.size(); ++i)
      if (Accept(i, buf.data())) ++n;
    return n;
  }
  // BLOB fields hold u32 length and u32 index into blobs; a write stream
  // stores its bytes as a new BLOB when it is freed.
  std::unique_ptr<cl::TStream> CreateBlobStream(cl::TField* field, cl::TBlobStreamMode mode) override {
    if (mode != cl::bmRead && State() != cl::dsEdit && State() != cl::dsInsert)
      cl::DatabaseError("Dataset not in edit or insert mode", this);
    auto stream = std::make_unique<BlobStream>(this, field, mode);
    uint8_t native[8];
    // A bmWrite stream starts empty. For a null field GetData gives false, and the stream stays
    // empty as well.
    if (mode != cl::bmWrite && field->GetData(native)) {
      // The second word of the native value is the index into blobs_; the first is the length.
      const std::string& bytes = blobs_[platform::LoadLE32(native + 4)];
      stream->WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
      // Puts the reader at the first byte; the fill left the position at the end.
      stream->SetPosition(0);
    }
    return stream;
  }
  // Valid means that the key is in the store now, so a bookmark stops being valid once its row is
  // deleted.
  bool BookmarkValid(const cl::TBookmark& b) override { return b.size() == 4 && Index(platform::LoadLE32(b.data())) >= 0; }

 protected:
  void InternalOpen() override { Log("InternalOpen"); }
  void InternalClose() override { Log("InternalClose"); }
  void InternalInitFieldDefs() override {
    for (const Col& c : cols_) FieldDefs().Add(c.name, c.type, c.size);
  }
  // The last 8 bytes hold the bookmark flag and the key. A single Integer column without
  // calculated fields gives 5 + 0 + 8 = 13.
  size_t GetRecordBufferSize() override { return rec_size_ + static_cast<size_t>(CalcFieldsSize()) + 8; }
  size_t GetCalcFieldsOffset() override { return rec_size_; }
  // Steps cur_ to the next row that Accept lets through. It rests on -1 before the first row and
  // on n after the last. With 3 rows, gmNext from 2 sets it to 3 and returns grEOF, and a step
  // back from there reaches row 2 again.
  cl::TGetResult GetRecord(uint8_t* buf, cl::TGetMode mode, bool) override {
    const int n = static_cast<int>(rows_.size());
    if (mode == cl::gmCurrent) {
      // The filter is asked again here, so a current row that no longer passes it gives grError.
      if (cur_ < 0 || cur_ >= n || !Accept(static_cast<size_t>(cur_), buf)) return cl::grError;
      return cl::grOK;
    }
    const int step = mode == cl::gmNext ? 1 : -1;
    // The clamp brings -2, or a place beyond a store that has shrunk, back to the nearest edge
    // before stepping: -2 becomes -1, and gmNext then tries row 0.
    int i = std::max(-1, std::min(cur_, n)) + step;
    while (i >= 0 && i < n && !Accept(static_cast<size_t>(i), buf)) i += step;
    if (i < 0) {
      cur_ = -1;
      return cl::grBOF;
    }
    if (i >= n) {
      cur_ = n;
      return cl::grEOF;
    }
    cur_ = i;
    return cl::grOK;
  }
  // Stands before the first row, so that the next gmNext reads row 0.
  void InternalFirst() override { cur_ = -1; }
  void InternalLast() override { cur_ = static_cast<int>(rows_.size()); }
  void InternalSetToRecord(uint8_t* buf) override {
    // The row is looked up by key because its index may have shifted; if it is gone, the cursor
    // stays where it was.
    int i = Index(KeyOf(buf));
    if (i >= 0) cur_ = i;
  }
  void InternalEdit() override { Log("InternalEdit"); }
  void InternalInsert() override {
    Log("InternalInsert");
    // Remembers the cursor row, so that the post can put the new record in front of it.
    insert_at_ = cur_;
  }
  void InternalPost() override {
    Log("InternalPost");
    // Fails before the store is touched, so a refused post leaves the row as it was. Each failure
    // uses up one count, which lets a retry succeed.
    if (fail_post > 0) {
      --fail_post;
      cl::DatabaseError("post failed");
    }
    // Takes just the data part; the calculated area, flag and key at the end of the buffer are not
    // stored.
    std::vector<uint8_t> data(ActiveBuffer(), ActiveBuffer() + rec_size_);
    if (State() == cl::dsEdit) {
      // Finds the edited row by the key in its buffer, not by cur_.
      int i = Index(KeyOf(ActiveBuffer()));
      rows_[static_cast<size_t>(i)].data = data;
      cur_ = i;
      return;
    }
    int at = static_cast<int>(rows_.size());
    // A record flagged bfInserted goes to the remembered place, kept between 0 and the row count;
    // others go to the end. With insert_at_ 1, ids 1, 2, 3 become 1, new, 2, 3.
    if (GetBookmarkFlag(ActiveBuffer()) == cl::bfInserted) at = std::max(0, std::min(insert_at_, at));
    rows_.insert(rows_.begin() + at, {next_key_++, data});
    cur_ = at;
  }
  void InternalCancel() override { Log("InternalCancel"); }
  void InternalDelete() override {
    Log("InternalDelete");
    // Needs cur_ to stand on the record being deleted. Afterwards the same index names the row
    // that followed it.
    rows_.erase(rows_.begin() + cur_);
  }
  bool GetDataFieldData(const cl::TField* f, const uint8_t* rec, void* out) override {
    // Field numbers start at 1, columns at 0.
    size_t c = static_cast<size_t>(f->FieldNo() - 1);
    if (rec[c] == 0) return false;
    // A null `out` asks only whether the field has a value.
    if (out != nullptr) std::memcpy(out, rec + offsets_[c], static_cast<size_t>(f->DataSize()));
    return true;
  }
  void SetDataFieldData(cl::TField* f, uint8_t* rec, const void* in) override {
    size_t c = static_cast<size_t>(f->FieldNo() - 1);
    // A null `in` clears the flag and wipes the value bytes, so nothing of the old value stays in
    // the record.
    rec[c] = in != nullptr ? 1 : 0;
    if (in != nullptr) std::memcpy(rec + offsets_[c], in, static_cast<size_t>(f->DataSize()));
    else std::memset(rec + offsets_[c], 0, static_cast<size_t>(f->DataSize()));
  }
  cl::TBookmarkFlag GetBookmarkFlag(const uint8_t* buf) override {
    return static_cast<cl::TBookmarkFlag>(buf[GetRecordBufferSize() - 8]);
  }
  void SetBookmarkFlag(uint8_t* buf, cl::TBookmarkFlag flag) override { buf[GetRecordBufferSize() - 8] = flag; }
  // The bookmark is the four key bytes as they lie in the buffer, so it survives rows moving in
  // the store.
  cl::TBookmark GetBookmarkData(const uint8_t* buf) override {
    const uint8_t* p = buf + GetRecordBufferSize() - 4;
    return cl::TBookmark(p, p + 4);
  }
  void InternalGotoBookmark(const cl::TBookmark& b) override {
    cur_ = b.size() == 4 ? Index(platform::LoadLE32(b.data())) : -2;
    // Index gives -1 for a missing key, but -1 also means "before the first row". Turning it into
    // -2 keeps the two apart, and gmCurrent answers grError for it.
    if (cur_ < 0) cur_ = -2;
  }

 private:
  // Collects the bytes in memory and hands them to the dataset when freed, so a stream opened for
  // writing must go before its dataset and field do.
  class BlobStream : public cl::TMemoryStream {
   public:
    BlobStream(VecDataSet* ds, cl::TField* f, cl::TBlobStreamMode m) : ds_(ds), field_(f), mode_(m) {}
    ~BlobStream() override {
      if (mode_ == cl::bmRead) return;
      // An exception leaving a destructor would end the program, so a failing store is swallowed
      // here.
      try {
        // Adds a new entry and leaves the old one alone, so a cancelled edit can go back to a
        // record that names the old index.
        ds_->blobs_.emplace_back(reinterpret_cast<const char*>(Memory()), static_cast<size_t>(Size()));
        uint8_t native[8];
        platform::StoreLE32(native, static_cast<uint32_t>(Size()));
        platform::StoreLE32(native + 4, static_cast<uint32_t>(ds_->blobs_.size() - 1));
        // Goes through the field, so the new length and index enter the record being edited.
        field_->SetData(native);
      } catch (...) {
      }
    }

   private:
    VecDataSet* ds_;
    cl::TField* field_;
    cl::TBlobStreamMode mode_;
  };
  // Entries are only added, which keeps the indexes held in records valid.
  std::vector<std::string> blobs_;
  struct Row {
    uint32_t key;
    std::vector<uint8_t> data;
  };
  void Log(const std::string& s) {
    if (log != nullptr) log->push_back(s);
  }
  uint32_t KeyOf(const uint8_t* buf) { return platform::LoadLE32(buf + GetRecordBufferSize() - 4); }
  // A linear search by key; -1 when no row has it.
  int Index(uint32_t key) const {
    for (size_t i = 0; i < rows_.size(); ++i)
      if (rows_[i].key == key) return static_cast<int>(i);
    return -1;
  }
  // Fills the whole buffer with data, flag, key and calculated fields before the filter is asked,
  // since a filter may read any of them. The buffer is overwritten even when the row is turned
  // down.
  bool Accept(size_t i, uint8_t* buf) {
    std::memcpy(buf, rows_[i].data.data(), rec_size_);
    buf[GetRecordBufferSize() - 8] = cl::bfCurrent;
    platform::StoreLE32(buf + GetRecordBufferSize() - 4, rows_[i].key);
    CalculateFields(buf);
    return !Filtered() || FilterRecord(buf);
  }

  std::vector<Col> cols_;
  std::vector<size_t> offsets_;
  size_t rec_size_ = 0;
  std::vector<Row> rows_;
  uint32_t next_key_ = 1;
  // The row last read: -1 before the first, the row count after the last, -2 when a bookmark was
  // not found.
  int cur_ = -1;
  int insert_at_ = 0;
};

cl::TypedVariant I(int v) { return cl::TypedVariant::Integer(v); }
cl::TypedVariant S(const std::string& v) { return cl::TypedVariant::String(v); }

// id Integer, name String(10); rows (1,"a") .. (n, letter).
std::unique_ptr<VecDataSet> MakePeople(int n) {
  auto ds = std::make_unique<VecDataSet>(std::vector<VecDataSet::Col>{{"id", cl::ftInteger, 0}, {"name", cl::ftString, 10}});
  // Row 3 gets "c"; the names are letters for up to 26 rows.
  for (int i = 1; i <= n; ++i) ds->AddRow({I(i), S(std::string(1, static_cast<char>('a' + i - 1)))});
  return ds;
}

std::vector<int> Ids(VecDataSet& ds) {
  std::vector<int> ids;
  // Walks the whole dataset, which leaves it at the end and fires scroll events on the way.
  for (ds.First(); !ds.Eof(); ds.Next()) ids.push_back(ds.FieldByName("id")->AsInteger());
  return ids;
}

TEST(DataSetNavigation, EdgesOfTablesOfEachSize) {
  struct Case {
    int rows;
  } cases[] = {{0}, {1}, {3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rows);
    auto ds = MakePeople(c.rows);
    EXPECT_EQ(ds->State(), cl::dsInactive);
    ds->Open();
    EXPECT_EQ(ds->State(), cl::dsBrowse);
    EXPECT_TRUE(ds->Bof());
    EXPECT_EQ(ds->Eof(), c.rows == 0);
    EXPECT_EQ(ds->IsEmpty(), c.rows == 0);
    // Forward to the end: each Next moves one until Eof; Next at the end
    // stays on the last record.
    int seen = 0;
    // Eof turns true only when a Next finds no further record. With 3 rows the loop body runs
    // three times, and the third Next stays on id 3.
    while (!ds->Eof()) {
      ++seen;
      EXPECT_EQ(ds->RecNo(), seen);
      EXPECT_EQ(ds->FieldByName("id")->AsInteger(), seen);
      ds->Next();
    }
    EXPECT_EQ(seen, c.rows);
    if (c.rows > 0) {
      EXPECT_EQ(ds->FieldByName("id")->AsInteger(), c.rows);
      EXPECT_EQ(ds->MoveBy(5), 0);
      // Holds for a single row too: the failed Next clears Bof although the record did not change.
      EXPECT_FALSE(ds->Bof());
    }
    ds->Last();
    EXPECT_TRUE(ds->Eof());
    EXPECT_EQ(ds->Bof(), c.rows == 0);
    // MoveBy returns the distance really moved: -2 for three rows, and 0 for one or none.
    EXPECT_EQ(ds->MoveBy(-10), -std::max(0, c.rows - 1));
    EXPECT_TRUE(ds->Bof());
    if (c.rows > 0) {
      EXPECT_EQ(ds->RecNo(), 1);
      EXPECT_TRUE(ds->FieldByName("name")->AsString() == "a");
    } else {
      EXPECT_TRUE(ds->FieldByName("id")->IsNull());
    }
    EXPECT_EQ(ds->RecordCount(), c.rows);
    ds->Close();
    EXPECT_EQ(ds->State(), cl::dsInactive);
    // The fields were made by Open for this session, and Close removes them.
    EXPECT_EQ(ds->FieldCount(), 0);
  }
}

TEST(DataSetNavigation, ClosedDatasetRefusesWork) {
  auto ds = MakePeople(2);
  for (auto op : std::vector<std::function<void()>>{[&] { ds->Next(); }, [&] { ds->Edit(); }, [&] { ds->Delete(); }}) {
    try {
      op();
      ADD_FAILURE() << "no error";
    } catch (const cl::EDatabaseError& e) {
      EXPECT_STREQ(e.what(), "Cannot perform this operation on a closed dataset");
    }
  }
}

// Records the dataset events in the order they fire.
void HookEvents(VecDataSet& ds, std::vector<std::string>& log) {
  // Internal steps and events share one vector, which shows how they interleave. The handlers
  // refer to it, so it must live as long as they can fire.
  ds.log = &log;
  auto hook = [&log](const char* name) { return [&log, name](cl::TDataSet*) { log.push_back(name); }; };
  ds.BeforeEdit = hook("BeforeEdit");
  ds.AfterEdit = hook("AfterEdit");
  ds.BeforeInsert = hook("BeforeInsert");
  ds.AfterInsert = hook("AfterInsert");
  ds.BeforePost = hook("BeforePost");
  ds.AfterPost = hook("AfterPost");
  ds.BeforeCancel = hook("BeforeCancel");
  ds.AfterCancel = hook("AfterCancel");
  ds.BeforeDelete = hook("BeforeDelete");
  ds.AfterDelete = hook("AfterDelete");
  ds.BeforeScroll = hook("BeforeScroll");
  ds.AfterScroll = hook("AfterScroll");
  ds.OnNewRecord = hook("OnNewRecord");
}

TEST(DataSetEditing, StepsAndEventsInOrderAndTheStoreAfterwards) {
  using V = std::vector<std::string>;
  // Every case starts on id 2 of three records.
  struct Case {
    const char* name;
    std::function<void(VecDataSet&)> act;
    V events;
    std::vector<int> ids;  // store afterwards, in order
    int current;           // id of the active record afterwards
  } cases[] = {
      {"edit post",
       [](VecDataSet& d) {
         // The edited row keeps its place: 1, 20, 3.
         d.Edit();
         d.FieldByName("id")->SetAsInteger(20);
         d.Post();
       },
       V{"BeforeEdit", "InternalEdit", "AfterEdit", "BeforePost", "InternalPost", "AfterPost"}, {1, 20, 3}, 20},
      {"edit cancel",
       [](VecDataSet& d) {
         // The value reached only the record buffer, so the store keeps id 2.
         d.Edit();
         d.FieldByName("id")->SetAsInteger(20);
         d.Cancel();
       },
       V{"BeforeEdit", "InternalEdit", "AfterEdit", "BeforeCancel", "InternalCancel", "AfterCancel"}, {1, 2, 3}, 2},
      {"insert post",
       [](VecDataSet& d) {
         // The new record becomes the active one, which is why scroll events fire without any
         // navigation. The row lands in front of id 2.
         d.Insert();
         d.FieldByName("id")->SetAsInteger(9);
         d.Post();
       },
       V{"BeforeInsert", "BeforeScroll", "InternalInsert", "OnNewRecord", "AfterInsert", "AfterScroll", "BeforePost",
         "InternalPost", "AfterPost"},
       {1, 9, 2, 3}, 9},
      {"append post",
       [](VecDataSet& d) {
         // Fires the same events as an insert; only the place in the store differs.
         d.Append();
         d.FieldByName("id")->SetAsInteger(9);
         d.Post();
       },
       V{"BeforeInsert", "BeforeScroll", "InternalInsert", "OnNewRecord", "AfterInsert", "AfterScroll", "BeforePost",
         "InternalPost", "AfterPost"},
       {1, 2, 3, 9}, 9},
      {"append cancel returns to the record",
       [](VecDataSet& d) {
         // The cursor was on id 2 when Append was called, and Cancel has to find it again.
         d.Append();
         d.Cancel();
       },
       V{"BeforeInsert", "BeforeScroll", "InternalInsert", "OnNewRecord", "AfterInsert", "AfterScroll", "BeforeCancel",
         "InternalCancel", "AfterCancel"},
       {1, 2, 3}, 2},
      {"delete",
       [](VecDataSet& d) { d.Delete(); },
       V{"BeforeDelete", "BeforeScroll", "InternalDelete", "AfterDelete", "AfterScroll"}, {1, 3}, 3},
      {"delete in insert state cancels",
       [](VecDataSet& d) {
         // The new record is not in the store yet, so there is nothing to delete: no delete event
         // and no InternalDelete appear.
         d.Insert();
         d.Delete();
       },
       V{"BeforeInsert", "BeforeScroll", "InternalInsert", "OnNewRecord", "AfterInsert", "AfterScroll", "BeforeCancel",
         "InternalCancel", "AfterCancel"},
       {1, 2, 3}, 2},
      {"scroll posts a modified edit",
       [](VecDataSet& d) {
         // Moving away from a changed record posts it first, so the post events come before the
         // scroll events.
         d.Edit();
         d.FieldByName("id")->SetAsInteger(7);
         d.Next();
       },
       V{"BeforeEdit", "InternalEdit", "AfterEdit", "BeforePost", "InternalPost", "AfterPost", "BeforeScroll",
         "AfterScroll"},
       {1, 7, 3}, 3},
      {"scroll cancels an unmodified edit",
       [](VecDataSet& d) {
         // No field was written, so the same kind of move cancels the edit instead of posting it.
         d.Edit();
         d.Prior();
       },
       V{"BeforeEdit", "InternalEdit", "AfterEdit", "BeforeCancel", "InternalCancel", "AfterCancel", "BeforeScroll",
         "AfterScroll"},
       {1, 2, 3}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto ds = MakePeople(3);
    ds->Open();
    ds->Next();  // on id 2
    // Hooked up after opening and moving, so the log begins with the action under test.
    std::vector<std::string> log;
    HookEvents(*ds, log);
    c.act(*ds);
    EXPECT_EQ(log, c.events);
    EXPECT_EQ(ds->State(), cl::dsBrowse);
    EXPECT_EQ(ds->FieldByName("id")->AsInteger(), c.current);
    // The log is declared after the dataset and destroyed before it, so the dataset must not keep
    // its address. The scroll handlers go as well, because Ids scrolls through every record.
    ds->log = nullptr;
    ds->BeforeScroll = ds->AfterScroll = nullptr;
    EXPECT_EQ(Ids(*ds), c.ids);
  }
}

TEST(DataSetEditing, DeletingEveryRecordLeavesAnEmptyDataset) {
  auto ds = MakePeople(3);
  ds->Open();
  ds->Last();
  // Deleting the last record makes the one before it active, so the ids met are 3, 2, 1.
  for (int left = 3; left > 0; --left) {
    EXPECT_EQ(ds->FieldByName("id")->AsInteger(), left);
    ds->Delete();
  }
  EXPECT_TRUE(ds->IsEmpty());
  EXPECT_TRUE(ds->Bof() && ds->Eof());
  try {
    ds->Delete();
    ADD_FAILURE();
  } catch (const cl::EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Cannot perform this operation on an empty dataset");
  }
  // Edit on an empty dataset inserts.
  ds->Edit();
  EXPECT_EQ(ds->State(), cl::dsInsert);
  ds->FieldByName("id")->SetAsInteger(5);
  ds->Post();
  EXPECT_EQ(Ids(*ds), std::vector<int>{5});
}

TEST(DataSetEditing, StateChecksAndErrorActions) {
  auto ds = MakePeople(2);
  ds->Open();
  // The cases run in order on one dataset. The last of them leaves it in edit state, hence the
  // Cancel after the loop.
  struct Case {
    const char* name;
    std::function<void()> act;
    const char* message;
  } cases[] = {
      {"set in browse", [&] { ds->FieldByName("id")->SetAsInteger(1); }, "Dataset not in edit or insert mode"},
      {"post in browse", [&] { ds->Post(); }, "Dataset not in edit or insert mode"},
      {"unknown field", [&] { ds->FieldByName("nope"); }, "Field 'nope' not found"},
      {"too long text",
       [&] {
         ds->Edit();
         // Eleven characters for a field of ten.
         ds->FieldByName("name")->SetAsString("12345678901");
       },
       "Field 'name' is too long for its size"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.act();
      ADD_FAILURE() << "no error";
    } catch (const cl::EDatabaseError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  ds->Cancel();
  // A read-only field.
  ds->Edit();
  ds->FieldByName("id")->SetReadOnly(true);
  EXPECT_THROW(ds->FieldByName("id")->SetAsInteger(4), cl::EDatabaseError);
  // Lifted again because the steps below write to this field.
  ds->FieldByName("id")->SetReadOnly(false);
  ds->Cancel();
  // A read-only dataset.
  ds->SetReadOnly(true);
  EXPECT_THROW(ds->Edit(), cl::EDatabaseError);
  EXPECT_THROW(ds->Insert(), cl::EDatabaseError);
  ds->SetReadOnly(false);

  // OnPostError: retry once, then the post goes through; daAbort raises
  // the silent exception and the record stays in edit state.
  int asked = 0;
  ds->OnPostError = [&](cl::TDataSet*, const cl::Exception&, cl::TDataAction& a) {
    ++asked;
    a = cl::daRetry;
  };
  // The first attempt fails and brings the count to 0, so the retry succeeds and the handler is
  // asked once.
  ds->fail_post = 1;
  ds->Edit();
  ds->FieldByName("id")->SetAsInteger(11);
  ds->Post();
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(ds->Stored(0, 0).RawInt(), 11);
  ds->OnPostError = [&](cl::TDataSet*, const cl::Exception&, cl::TDataAction& a) { a = cl::daAbort; };
  ds->fail_post = 1;
  ds->Edit();
  ds->FieldByName("id")->SetAsInteger(12);
  EXPECT_THROW(ds->Post(), cl::EAbort);
  EXPECT_EQ(ds->State(), cl::dsEdit);
  // The aborted post never reached the store, which still holds the 11 from the retry.
  EXPECT_EQ(ds->Stored(0, 0).RawInt(), 11);
  ds->OnPostError = nullptr;
  ds->fail_post = 1;
  // No new Edit is needed, as the aborted post left the record in edit state. Without a handler
  // the database error itself comes through.
  EXPECT_THROW(ds->Post(), cl::EDatabaseError);
  ds->Cancel();
  EXPECT_EQ(ds->FieldByName("id")->AsInteger(), 11);
}

TEST(DataSetEditing, RequiredFieldsAndValidation) {
  auto ds = MakePeople(1);
  ds->Open();
  ds->FieldByName("name")->SetRequired(true);
  ds->Insert();
  // Sets id but leaves the required name empty.
  ds->FieldByName("id")->SetAsInteger(4);
  try {
    ds->Post();
    ADD_FAILURE();
  } catch (const cl::EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Field 'name' must have a value");
  }
  EXPECT_EQ(ds->State(), cl::dsInsert);
  // OnValidate sees the new value and may refuse it; a refused value is not
  // written.
  ds->FieldByName("name")->OnValidate = [](cl::TField* f) {
    // While validation runs, reading the field gives the value being set, not the one in the
    // record.
    if (f->AsString() == "bad") cl::DatabaseError("refused");
  };
  EXPECT_THROW(ds->FieldByName("name")->SetAsString("bad"), cl::EDatabaseError);
  EXPECT_TRUE(ds->FieldByName("name")->IsNull());
  ds->FieldByName("name")->SetAsString("ok");
  // Posts the same insert that was refused above; it was still pending.
  ds->Post();
  EXPECT_EQ(ds->RecordCount(), 2);
}

TEST(DataSetBookmarks, FlagsAndReturning) {
  auto ds = MakePeople(4);
  ds->Open();
  // Opening stands on id 1, so moving by 2 reaches id 3.
  ds->MoveBy(2);  // id 3
  cl::TBookmark b3 = ds->Bookmark();
  ASSERT_EQ(b3.size(), 4u);
  ds->First();
  cl::TBookmark b1 = ds->Bookmark();
  EXPECT_LT(ds->CompareBookmarks(b1, b3), 0);
  EXPECT_EQ(ds->CompareBookmarks(b3, b3), 0);
  EXPECT_LT(ds->CompareBookmarks({}, b1), 0);
  ds->GotoBookmark(b3);
  EXPECT_EQ(ds->FieldByName("id")->AsInteger(), 3);
  EXPECT_FALSE(ds->Eof() || ds->Bof());
  // An inserted record has no bookmark yet.
  ds->Insert();
  EXPECT_TRUE(ds->Bookmark().empty());
  ds->Cancel();
  // A bookmark of a deleted record is invalid, going there raises and
  // leaves the dataset where it was.
  EXPECT_TRUE(ds->BookmarkValid(b3));
  // Cancel returned to id 3, so this removes the very record b3 names, and id 4 becomes active.
  ds->Delete();
  EXPECT_FALSE(ds->BookmarkValid(b3));
  const int here = ds->FieldByName("id")->AsInteger();
  try {
    ds->GotoBookmark(b3);
    ADD_FAILURE();
  } catch (const cl::EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Record not found");
  }
  EXPECT_EQ(ds->FieldByName("id")->AsInteger(), here);
  ds->Next();
  // The failed jump set the test store's cursor to -2, from which a read would start again at the
  // first row. Reaching the end shows that the cursor was put back on id 4.
  EXPECT_TRUE(ds->Eof());
}

TEST(DataSetFilters, OnFilterRecordChoosesTheVisibleRecords) {
  auto ds = MakePeople(6);
  ds->Open();
  std::vector<cl::TDataSetState> seen_states;
  ds->SetOnFilterRecord([&](cl::TDataSet* d, bool& accept) {
    // Collects the state in which the handler runs. In dsFilter, fields read the record being
    // tested, not the active one.
    seen_states.push_back(d->State());
    accept = d->FieldByName("id")->AsInteger() % 2 == 0;
  });
  // Setting a handler hides nothing until SetFiltered turns filtering on.
  EXPECT_EQ(Ids(*ds), (std::vector<int>{1, 2, 3, 4, 5, 6}));  // not yet filtered
  ds->SetFiltered(true);
  EXPECT_EQ(ds->FieldByName("id")->AsInteger(), 2);  // back to the first visible one
  EXPECT_EQ(Ids(*ds), (std::vector<int>{2, 4, 6}));
  ASSERT_FALSE(seen_states.empty());
  EXPECT_EQ(seen_states.front(), cl::dsFilter);
  EXPECT_EQ(ds->State(), cl::dsBrowse);
  ds->Last();
  EXPECT_EQ(ds->FieldByName("id")->AsInteger(), 6);
  ds->Prior();
  EXPECT_EQ(ds->FieldByName("id")->AsInteger(), 4);
  EXPECT_EQ(ds->RecordCount(), 3);
  // Nothing accepted: empty.
  ds->SetOnFilterRecord([](cl::TDataSet*, bool& accept) { accept = false; });
  // No call comes between the new handler and this check: changing the handler of a filtered
  // dataset rereads the records at once.
  EXPECT_TRUE(ds->IsEmpty());
  ds->SetFiltered(false);
  EXPECT_EQ(ds->RecordCount(), 6);
  // Filtering is off here; the check is just that the text is kept as given.
  ds->SetFilter("id > 2");
  EXPECT_EQ(ds->Filter(), "id > 2");
}

TEST(DataSetLocate, FindsMovesAndLooksUp) {
  auto ds = MakePeople(5);
  ds->AddRow({I(6), S("Bob")});
  ds->AddRow({I(7), cl::TypedVariant::Null()});
  ds->Open();
  ds->Next();  // id 2
  // The rows show that field names ignore case, that "5" is converted to match an integer, that
  // text respects case unless told otherwise, that a partial key matches a beginning, that null
  // finds the null row, and that with two keys both must match.
  struct Case {
    const char* keys;
    cl::TypedVariant values;
    cl::TLocateOptions options;
    int found;  // id, 0 = not found
  } cases[] = {
      {"id", I(4), 0, 4},
      {"ID", S("5"), 0, 5},
      {"name", S("bob"), 0, 0},
      {"name", S("bob"), cl::loCaseInsensitive, 6},
      {"name", S("Bo"), cl::loPartialKey, 6},
      {"name", S("bo"), cl::loPartialKey, 0},
      {"name", cl::TypedVariant::Null(), 0, 7},
      {"id;name", cl::TypedVariant::Array({I(3), S("c")}), 0, 3},
      {"id;name", cl::TypedVariant::Array({I(3), S("d")}), 0, 0},
      {"id", I(99), 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.keys) + " " + std::to_string(c.found));
    // Puts the cursor on id 2 before each search, so a failed one can be seen to have stayed
    // there.
    ds->First();
    ds->Next();
    const bool ok = ds->Locate(c.keys, c.values, c.options);
    EXPECT_EQ(ok, c.found != 0);
    EXPECT_EQ(ds->FieldByName("id")->AsInteger(), c.found != 0 ? c.found : 2);
    ds->Next();  // the cursor stands on the active record
    // After finding id 4 the next record is 5; a hit on 7, the last one, stays at 7; a miss goes
    // on from 2 to 3.
    EXPECT_EQ(ds->FieldByName("id")->AsInteger(), c.found != 0 ? std::min(c.found + 1, 7) : 3);
  }
  ds->First();
  EXPECT_TRUE(cl::VarEqual(ds->Lookup("name", S("d"), "id"), I(4)));
  // Several result fields come back as an array in the order asked, so the name is element 0.
  cl::TypedVariant both = ds->Lookup("id", I(6), "name;id");
  ASSERT_TRUE(both.IsArray());
  EXPECT_EQ(both.Elements()[0].RawString(), "Bob");
  EXPECT_TRUE(ds->Lookup("id", I(60), "name").IsNull());
  EXPECT_EQ(ds->FieldByName("id")->AsInteger(), 1);  // lookup does not move
  struct Bad {
    const char* keys;
    const char* message;
  } bad[] = {{"", "No fields specified for locate"}, {"id;zz", "Field 'zz' not found"}};
  for (const Bad& b : bad) {
    try {
      ds->Locate(b.keys, I(1), 0);
      ADD_FAILURE() << b.keys;
    } catch (const cl::EDatabaseError& e) {
      EXPECT_STREQ(e.what(), b.message);
    }
  }
}

// A link that writes down what reaches it.
class RecordingLink : public cl::TDataLink {
 public:
  std::vector<std::string> got;
  std::string pending;  // written into the record on UpdateData
 protected:
  void ActiveChanged() override { got.push_back(Active() ? "active" : "inactive"); }
  void EditingChanged() override { got.push_back(Editing() ? "editing" : "not editing"); }
  void RecordChanged(cl::TField* f) override { got.push_back(f != nullptr ? "field " + f->FieldName() : "record"); }
  void DataSetChanged() override { got.push_back("changed"); }
  void DataSetScrolled(int d) override { got.push_back("scrolled " + std::to_string(d)); }
  void UpdateData() override {
    // Logged before the write, so an echo of that write would show up right after it.
    got.push_back("update");
    if (!pending.empty()) DataSet()->FieldByName("name")->SetAsString(pending);
  }
  void CheckBrowseMode() override { got.push_back("check"); }
};

TEST(DataSetLinks, EventsReachTheLinkAndControlsCanBeDisabled) {
  auto ds = MakePeople(3);
  cl::TDataSource src(nullptr);
  src.SetDataSet(ds.get());
  RecordingLink link;
  // Attached while the dataset is closed, so that the link hears the opening.
  link.SetDataSource(&src);
  EXPECT_FALSE(link.Active());
  ds->Open();
  ds->Next();
  // Only one record lies before the current one, so the link hears "scrolled -1", the distance
  // really moved.
  ds->MoveBy(-5);
  // Handed over when Post asks its links for their data, so it ends up in the posted record.
  link.pending = "zz";
  ds->Edit();
  ds->FieldByName("id")->SetAsInteger(8);
  ds->Post();
  // The link's own write during "update" does not echo back to it.
  EXPECT_EQ(link.got, (std::vector<std::string>{"active", "check", "scrolled 1", "check", "scrolled -1", "check",
                                                 "editing", "record", "field id", "update", "check",
                                                 "not editing", "changed"}));
  EXPECT_EQ(ds->FieldByName("name")->AsString(), "zz");
  EXPECT_EQ(link.DataSet(), ds.get());

  // Disabled: only the browse-mode checks (so links can hand in pending
  // values), then one dataset change at the end.
  link.got.clear();
  // Disabling nests: two calls need two EnableControls, and the first of those sends nothing.
  ds->DisableControls();
  ds->DisableControls();
  ds->Next();
  ds->Last();
  ds->EnableControls();
  EXPECT_EQ(link.got, (std::vector<std::string>{"check", "check"}));
  ds->EnableControls();
  EXPECT_EQ(link.got, (std::vector<std::string>{"check", "check", "changed"}));
  // A state change while disabled arrives as one state update.
  link.got.clear();
  ds->DisableControls();
  // The check reaches the link at once, while "editing" waits for the controls to be enabled.
  ds->Edit();
  ds->EnableControls();
  EXPECT_EQ(link.got, (std::vector<std::string>{"check", "editing", "changed"}));
  ds->Cancel();
  // A disabled source silences its links.
  link.got.clear();
  // To its links a disabled source looks like a closed dataset, so the move that follows is not
  // heard.
  src.SetEnabled(false);
  ds->Next();
  EXPECT_EQ(link.got, std::vector<std::string>{"inactive"});
  src.SetEnabled(true);
  link.got.clear();
  ds->Close();
  EXPECT_EQ(link.got, std::vector<std::string>{"inactive"});
  // The dataset goes first: the source forgets it.
  ds.reset();
  EXPECT_EQ(src.DataSet(), nullptr);
}

TEST(DataSetCalcFields, CalculatedAreaFilledOnEveryRead) {
  auto ds = MakePeople(3);
  // Made with the dataset as owner, which frees it; the test does not.
  auto* twice = new cl::TIntegerField(ds.get());
  twice->SetFieldName("twice");
  twice->SetFieldKind(cl::TFieldKind::fkCalculated);
  // Persistent fields: the data fields must exist too.
  auto* id = new cl::TIntegerField(ds.get());
  id->SetFieldName("id");
  // Links the field to the first column: the test dataset uses FieldNo - 1 as its column index.
  id->SetFieldNo(1);
  id->SetDataSet(ds.get());
  twice->SetDataSet(ds.get());
  ds->OnCalcFields = [&](cl::TDataSet* d) {
    EXPECT_EQ(d->State(), cl::dsCalcFields);
    // The calculated field can be written without Edit while the dataset is in the dsCalcFields
    // state.
    d->FieldByName("twice")->SetAsInteger(2 * d->FieldByName("id")->AsInteger());
  };
  ds->Open();
  // One null flag byte plus the four bytes of an integer.
  EXPECT_EQ(ds->CalcFieldsSize(), 5);
  std::vector<int> got;
  for (ds->First(); !ds->Eof(); ds->Next()) got.push_back(twice->AsInteger());
  EXPECT_EQ(got, (std::vector<int>{2, 4, 6}));
  ds->Edit();
  id->SetAsInteger(10);
  EXPECT_EQ(twice->AsInteger(), 20);  // recalculated on change
  ds->Cancel();
  // The loop ended on id 3; cancelling brings that id back and the calculated value with it.
  EXPECT_EQ(twice->AsInteger(), 6);
}

// Every field type row: the native bytes a value becomes, and back.
TEST(FieldNativeForms, EachTypeWritesItsEngineForm) {
  // Numbers are stored low byte first: 258 is 0x0102 and becomes 2, 1, 0, 0. Text has a closing
  // zero byte beyond its declared size, and ftVarBytes starts with a two-byte length.
  struct Case {
    cl::TFieldType type;
    int size;
    cl::TypedVariant value;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {cl::ftString, 3, S("ab"), {'a', 'b', 0, 0}},
      {cl::ftFixedChar, 2, S("xy"), {'x', 'y', 0}},
      {cl::ftSmallint, 0, I(-2), {0xFE, 0xFF}},
      {cl::ftWord, 0, I(65535), {0xFF, 0xFF}},
      {cl::ftBoolean, 0, cl::TypedVariant::Boolean(true), {1, 0}},
      {cl::ftInteger, 0, I(-1), {0xFF, 0xFF, 0xFF, 0xFF}},
      {cl::ftAutoInc, 0, I(258), {2, 1, 0, 0}},
      {cl::ftLargeint, 0, cl::TypedVariant::Int64(int64_t{1} << 40), {0, 0, 0, 0, 0, 1, 0, 0}},
      {cl::ftFloat, 0, cl::TypedVariant::Double(1.0), {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
      {cl::ftCurrency, 0, cl::TypedVariant::Double(-2.0), {0, 0, 0, 0, 0, 0, 0, 0xC0}},
      // 1899-12-30 is day 693594 = 0x000A955A.
      {cl::ftDate, 0, cl::TypedVariant::Date(0.0), {0x5A, 0x95, 0x0A, 0x00}},
      // 06:00 is 21,600,000 ms = 0x01499700.
      {cl::ftTime, 0, cl::TypedVariant::Date(0.25), {0x00, 0x97, 0x49, 0x01}},
      {cl::ftBytes, 3, cl::TypedVariant::Array({cl::TypedVariant::Byte(7), cl::TypedVariant::Byte(8)}), {7, 8, 0}},
      {cl::ftVarBytes, 3, cl::TypedVariant::Array({cl::TypedVariant::Byte(7)}), {1, 0, 7, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    ASSERT_EQ(cl::NativeFieldSize(c.type, c.size), static_cast<int>(c.bytes.size()));
    // Filled with a value other than zero, so that padding the encoder fails to write would show.
    std::vector<uint8_t> out(c.bytes.size(), 0xAA);
    cl::EncodeNativeValue(c.type, c.size, c.value, out.data(), "f");
    EXPECT_EQ(out, c.bytes);
    cl::TypedVariant back = cl::DecodeNativeValue(c.type, c.size, out.data());
    if (c.value.IsArray()) {
      ASSERT_TRUE(back.IsArray());
      // ftBytes stores no length, so two bytes come back as three with a zero at the end;
      // ftVarBytes returns the count it was given.
      EXPECT_EQ(back.Elements().size(), c.type == cl::ftBytes ? 3u : c.value.Elements().size());
      EXPECT_EQ(back.Elements()[0].RawInt(), c.value.Elements()[0].RawInt());
    } else {
      EXPECT_TRUE(cl::VarEqual(back, c.value)) << cl::VarToText(back);
    }
    ASSERT_NE(cl::FieldClassOf(c.type), nullptr);
  }
  // Date-time: a day and a time of day, and a date before 1899-12-30.
  for (double dt : {45000.5, 0.0, -1.25, 2.0 + 1.0 / 86400000.0 * 7}) {
    // The last value is 7 ms past midnight. One millisecond is about 1.2e-8 of a day, so the
    // tolerance of 1e-9 would catch an error of a single one.
    uint8_t buf[8];
    cl::EncodeNativeValue(cl::ftDateTime, 0, cl::TypedVariant::Date(dt), buf, "f");
    EXPECT_NEAR(cl::DecodeNativeValue(cl::ftDateTime, 0, buf).RawReal(), dt, 1e-9) << dt;
  }
  // Out of range values raise and leave the buffer as it was.
  struct Bad {
    cl::TFieldType type;
    cl::TypedVariant value;
  } bad[] = {{cl::ftSmallint, I(40000)}, {cl::ftWord, I(-1)}, {cl::ftInteger, S("x1")}, {cl::ftString, S("toolong")}};
  for (const Bad& b : bad) {
    // The nines are a marker: a value refused after a partial write would have changed the first
    // byte.
    uint8_t buf[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    EXPECT_THROW(cl::EncodeNativeValue(b.type, 3, b.value, buf, "f"), cl::EDatabaseError);
    EXPECT_EQ(buf[0], 9);
  }
}

TEST(FieldNativeForms, EveryTypeRoundTripsThroughADataset) {
  const std::vector<VecDataSet::Col> cols = {
      {"s", cl::ftString, 8},    {"si", cl::ftSmallint, 0}, {"w", cl::ftWord, 0},      {"b", cl::ftBoolean, 0},
      {"i", cl::ftInteger, 0},   {"d", cl::ftDate, 0},      {"t", cl::ftTime, 0},      {"f", cl::ftFloat, 0},
      {"c", cl::ftCurrency, 0},  {"dt", cl::ftDateTime, 0}, {"li", cl::ftLargeint, 0}, {"g", cl::ftGuid, 38},
      {"ws", cl::ftWideString, 4}, {"fc", cl::ftFixedChar, 2},
  };
  // Must stay in the same order as cols, since the two are matched by index.
  const std::vector<cl::TypedVariant> values = {
      S("text"), cl::TypedVariant::Smallint(-5), cl::TypedVariant::Word(7), cl::TypedVariant::Boolean(true),
      I(123456), cl::TypedVariant::Date(45000), cl::TypedVariant::Date(0.5), cl::TypedVariant::Double(2.5),
      cl::TypedVariant::Double(3.25), cl::TypedVariant::Date(45000.75), cl::TypedVariant::Int64(-9000000000LL),
      S("{00000000-0000-0000-0000-000000000000}"), S("wide"), S("fx"),
  };
  VecDataSet ds(cols);
  ds.Open();
  ds.Append();
  for (size_t i = 0; i < cols.size(); ++i) ds.Fields(static_cast<int>(i))->SetAsVariant(values[i]);
  ds.Post();
  for (size_t i = 0; i < cols.size(); ++i) {
    SCOPED_TRACE(cols[i].name);
    EXPECT_TRUE(cl::VarEqual(ds.Fields(static_cast<int>(i))->AsVariant(), values[i]));
    // Checked in the store as well as through the field, so a value that lived only in the buffer
    // would fail.
    EXPECT_TRUE(cl::VarEqual(ds.Stored(0, i), values[i]));
    // Opening must have made a field of the class that belongs to each type.
    EXPECT_TRUE(ds.Fields(static_cast<int>(i))->InheritsFrom(cl::FieldClassOf(cols[i].type)));
  }
  // Null clears each field.
  ds.Edit();
  for (int i = 0; i < ds.FieldCount(); ++i) ds.Fields(i)->Clear();
  ds.Post();
  for (int i = 0; i < ds.FieldCount(); ++i) EXPECT_TRUE(ds.Fields(i)->IsNull()) << i;
}

TEST(DataSetBlobs, MemoContentsTravelThroughStreams) {
  VecDataSet ds({{"id", cl::ftInteger, 0}, {"m", cl::ftMemo, 0}});
  ds.Open();
  cl::TField* memo = ds.FieldByName("m");
  EXPECT_TRUE(memo->InheritsFrom(cl::TMemoField::StaticClass()));
  ds.Append();
  ds.FieldByName("id")->SetAsInteger(1);
  EXPECT_TRUE(memo->IsNull());
  // Much longer than the eight bytes a memo takes in the record, so the text has to travel through
  // a stream.
  const std::string long_text(3000, 'x');
  memo->SetAsString(long_text);
  EXPECT_TRUE(ds.Modified());
  ds.Post();
  EXPECT_EQ(memo->AsString(), long_text);
  // A read stream in browse state; a write stream needs edit state.
  auto reader = ds.CreateBlobStream(memo, cl::bmRead);
  EXPECT_EQ(reader->Size(), 3000);
  try {
    // The dataset is browsing, so the request is refused before a stream is made.
    ds.CreateBlobStream(memo, cl::bmReadWrite);
    ADD_FAILURE();
  } catch (const cl::EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Dataset not in edit or insert mode");
  }
  ds.Edit();
  memo->SetAsString("short");
  ds.Cancel();
  // The cancelled text did get an entry of its own in blobs_, but the restored record still names
  // the earlier one.
  EXPECT_EQ(memo->AsString(), long_text);
  ds.Edit();
  memo->Clear();
  ds.Post();
  EXPECT_TRUE(memo->AsVariant().IsNull());
  try {
    ds.Locate("m", S("x"), 0);
    ADD_FAILURE();
  } catch (const cl::EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Blob field 'm' not allowed in locate or lookup");
  }
}

}  // namespace

// Sizes a native form cannot hold are refused when the field is made, so no
// buffer is sized from them.
TEST(FieldNativeForms, SizesTheNativeFormCannotHoldAreRefused) {
  // ftVarBytes keeps its length in two bytes, so 65535 is the largest size that fits and 65536 is
  // refused.
  struct Case {
    cl::TFieldType type;
    int size;
    bool ok;
  } cases[] = {
      {cl::ftString, -1, false},   {cl::ftFixedChar, -5, false}, {cl::ftBytes, -1, false},
      {cl::ftVarBytes, -2, false}, {cl::ftVarBytes, 65536, false}, {cl::ftString, INT32_MAX, false},
      {cl::ftString, 0, true},     {cl::ftVarBytes, 65535, true},  {cl::ftBytes, 0, true},
      {cl::ftInteger, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.type)) + " size " + std::to_string(c.size));
    // Owns the created field and frees it at the end of each round.
    cl::TComponent owner(nullptr);
    if (c.ok) {
      EXPECT_NO_THROW(cl::CreateField(&owner, c.type, c.size));
    } else {
      EXPECT_THROW(cl::CreateField(&owner, c.type, c.size), cl::EDatabaseError);
    }
  }
  // A dataset whose definitions carry such a size fails to open and stays closed.
  VecDataSet ds({{"id", cl::ftInteger, 0}});
  ds.FieldDefs().Add("id", cl::ftInteger);
  // Comes after a good definition, so the open fails with that field already seen; the count of 0
  // below shows that no field is left behind.
  ds.FieldDefs().Add("bad", cl::ftString, -1);
  EXPECT_THROW(ds.Open(), cl::EDatabaseError);
  EXPECT_EQ(ds.State(), cl::dsInactive);
  EXPECT_EQ(ds.FieldCount(), 0);
}

// Stored date-times far outside the calendar read as the zero date, as a
// non-finite one does, instead of overflowing the day number.
TEST(FieldNativeForms, DateTimeOutsideTheCalendarReadsAsZero) {
  for (double ts : {1e300, -1e300, 9.3e23, std::numeric_limits<double>::quiet_NaN()}) {
    SCOPED_TRACE(ts);
    uint8_t native[8];
    // Writes the bit pattern directly, so the decoder meets values that no normal date would
    // produce.
    platform::StoreLE64(native, std::bit_cast<uint64_t>(ts));
    cl::TypedVariant v = cl::DecodeNativeValue(cl::ftDateTime, 0, native);
    EXPECT_EQ(v.RawReal(), 0.0);
  }
}

// A calculated slot the open dataset never laid out (a field added or
// turned calculated after opening) is refused, not read or written past the
// calculated area.
TEST(DataSetCalcFields, SlotOutsideTheLaidOutAreaIsRefused) {
  auto ds = MakePeople(2);
  ds->Open();
  // Created after Open had sized the calculated area, so this field has no room in the record
  // buffer.
  auto* late = new cl::TStringField(ds.get(), 200);
  late->SetFieldName("late");
  late->SetFieldKind(cl::TFieldKind::fkCalculated);
  late->SetDataSet(ds.get());
  // Even asking for null must raise, because the null flag lies in the calculated area too.
  EXPECT_THROW(late->IsNull(), cl::EDatabaseError);
  ds->Edit();
  EXPECT_THROW(late->SetAsString("x"), cl::EDatabaseError);
  ds->Cancel();
  // The refused accesses left the record intact.
  EXPECT_EQ(ds->FieldByName("name")->AsString(), "a");
}

// A link that frees another link, and a source handler that frees another
// source, while an event is going round: the freed ones get nothing more.
class FreeingLink : public cl::TDataLink {
 public:
  cl::TDataLink* victim = nullptr;
  int changes = 0;

 protected:
  void DataSetChanged() override {
    ++changes;
    delete victim;
    // Cleared so that a later event does not delete the same link twice; deleting null does
    // nothing.
    victim = nullptr;
  }
};

TEST(DataSetLinks, LinksAndSourcesFreedDuringAnEventAreSkipped) {
  auto ds = MakePeople(3);
  cl::TDataSource src(nullptr);
  src.SetDataSet(ds.get());
  FreeingLink first;
  first.SetDataSource(&src);
  auto* second = new FreeingLink;
  second->SetDataSource(&src);
  // `second` joined later, so it is still waiting for the event when `first` deletes it. The test
  // itself must not delete it.
  first.victim = second;
  ds->Open();
  ds->Last();
  EXPECT_EQ(first.changes, 1);

  auto* other = new cl::TDataSource(nullptr);
  other->SetDataSet(ds.get());
  FreeingLink watcher;
  watcher.SetDataSource(other);
  cl::TDataSource killer(nullptr);
  killer.SetDataSet(ds.get());
  // Sources hear events in the order they joined: `other` first, then
  // `killer`, whose handler frees `other`; the next event must not reach it.
  int seen = 0;
  killer.OnDataChange = [&](cl::TObject*, cl::TField*) {
    ++seen;
    if (other != nullptr) {
      // Takes the watcher off first, so only the freeing of a source is tested here.
      watcher.SetDataSource(nullptr);
      other->Free();
      // Captured by reference: the null keeps the second event from freeing the source again and
      // is checked at the end.
      other = nullptr;
    }
  };
  // Reorder so the source to be freed hears events after the one freeing it.
  other->SetDataSet(nullptr);
  // Leaving and joining again puts `other` behind `killer` in the order of events.
  other->SetDataSet(ds.get());
  ds->First();
  ds->Last();
  // One call each for First and Last, so the handler goes on working after it has freed the other
  // source.
  EXPECT_EQ(seen, 2);
  EXPECT_EQ(other, nullptr);
}

// Links whose handlers raise while their source or dataset goes away: the
// destructors finish without raising.
class RaisingLink : public cl::TDataLink {
 public:
  bool armed = false;

 protected:
  void ActiveChanged() override {
    // Raises only on the way out and only once armed, so attaching and opening go through
    // normally.
    if (armed && !Active()) cl::DatabaseError("link refused to let go");
  }
};

TEST(DataSetLinks, DestructorsSurviveLinksThatRaise) {
  auto ds = MakePeople(2);
  ds->Open();
  {
    auto* doomed = new cl::TDataSource(nullptr);
    doomed->SetDataSet(ds.get());
    // Lives on the stack and outlasts the source, so it must have been detached by the time the
    // source is gone.
    RaisingLink link;
    link.SetDataSource(doomed);
    EXPECT_TRUE(link.Active());
    link.armed = true;
    doomed->Free();  // raising here would end the process
    EXPECT_EQ(link.DataSource(), nullptr);
  }
  // The dataset goes while its close raises and the link raises too.
  cl::TDataSource src(nullptr);
  src.SetDataSet(ds.get());
  RaisingLink link;
  link.SetDataSource(&src);
  EXPECT_TRUE(link.Active());
  link.armed = true;
  // Makes the close itself raise, in addition to the link's own refusal.
  ds->BeforeClose = [](cl::TDataSet*) { cl::Abort(); };
  ds.reset();
  // Even with both raising, the source and the link must end up without the dataset.
  EXPECT_EQ(src.DataSet(), nullptr);
  EXPECT_FALSE(link.Active());
}

// A source freed by its own link in the middle of an event: the rest of the
// event goes nowhere.
class SourceFreeingLink : public cl::TDataLink {
 public:
  cl::TDataSource* owner_source = nullptr;

 protected:
  void DataSetChanged() override {
    if (owner_source == nullptr) return;
    cl::TDataSource* s = owner_source;
    // Cleared before the source goes, so any further call returns at the check above; the local
    // copy is what gets freed.
    owner_source = nullptr;
    s->Free();
  }
};

TEST(DataSetLinks, SourceFreedByItsOwnLinkStopsTheEvent) {
  auto ds = MakePeople(2);
  auto* src = new cl::TDataSource(nullptr);
  src->SetDataSet(ds.get());
  int after = 0;
  // Counts calls to the source's own handler, which must not run once the source has been freed.
  src->OnDataChange = [&](cl::TObject*, cl::TField*) { ++after; };
  SourceFreeingLink killer;
  // Attached before `bystander`, so the source disappears while another link is still waiting for
  // the event.
  killer.SetDataSource(src);
  RecordingLink bystander;
  bystander.SetDataSource(src);
  killer.owner_source = src;
  ds->Open();
  ds->Last();
  EXPECT_EQ(killer.DataSource(), nullptr);
  // The waiting link must have been detached too, or it would keep a pointer to a freed source.
  EXPECT_EQ(bystander.DataSource(), nullptr);
  EXPECT_EQ(after, 0);
  // The dataset goes on without the source.
  ds->First();
  EXPECT_EQ(ds->FieldByName("id")->AsInteger(), 1);
}

// Old values: the record as it was before the edit; a new record has none.
namespace {
class OldValueDataSet : public VecDataSet {
 public:
  using VecDataSet::VecDataSet;
  // Switches the state for the length of one read, so the field answers from the old record, and
  // then puts the previous state back.
  cl::TypedVariant Old(const std::string& name) {
    cl::TDataSetState was = SetTempState(cl::dsOldValue);
    cl::TypedVariant v = FieldByName(name)->AsVariant();
    RestoreState(was);
    return v;
  }
};
}  // namespace

TEST(DataSetEditing, OldValuesBelongToTheEditedRecordOnly) {
  OldValueDataSet ds({{"id", cl::ftInteger, 0}});
  ds.AddRow({I(1)});
  ds.AddRow({I(2)});
  ds.Open();
  ds.Next();
  EXPECT_EQ(ds.Old("id").RawInt(), 2);  // browsing: the record itself
  ds.Edit();
  ds.FieldByName("id")->SetAsInteger(20);
  // The field itself reads 20 by now; the old value still comes from before the edit.
  EXPECT_EQ(ds.Old("id").RawInt(), 2);
  ds.Cancel();
  ds.Insert();
  EXPECT_TRUE(ds.Old("id").IsNull());
  ds.Cancel();
  ds.Append();
  EXPECT_TRUE(ds.Old("id").IsNull());
  ds.Cancel();
  // Each cancelled insert or append returned to the record that was active before it.
  EXPECT_EQ(ds.FieldByName("id")->AsInteger(), 2);
}

// A concrete dataset whose record buffer leaves no room for the calculated
// area it places is refused at open, before any record is read into it.
namespace {
class CrampedDataSet : public VecDataSet {
 public:
  using VecDataSet::VecDataSet;

 protected:
  // Five bytes of data plus the eight at the end. A calculated float needs a flag byte and eight
  // more bytes from offset 5, so it would run to 14 and cover the flag and key on the way.
  size_t GetRecordBufferSize() override { return 13; }  // the data and bookmark only
};
}  // namespace

TEST(DataSetCalcFields, BufferWithoutRoomForTheCalculatedAreaIsRefused) {
  CrampedDataSet ds({{"id", cl::ftInteger, 0}});
  ds.AddRow({I(1)});
  auto* id = new cl::TIntegerField(&ds);
  id->SetFieldName("id");
  id->SetFieldNo(1);
  id->SetDataSet(&ds);
  auto* calc = new cl::TFloatField(&ds);
  // Without a calculated field the 13 bytes would be enough; this one makes the buffer too small.
  calc->SetFieldName("calc");
  calc->SetFieldKind(cl::TFieldKind::fkCalculated);
  calc->SetDataSet(&ds);
  ds.OnCalcFields = [](cl::TDataSet* d) { d->FieldByName("calc")->SetAsFloat(1.5); };
  EXPECT_THROW(ds.Open(), cl::EDatabaseError);
  EXPECT_EQ(ds.State(), cl::dsInactive);
}

// A link may free itself while it hands in its value.
class SelfFreeingLink : public cl::TDataLink {
 public:
  // Points outside the link, so the test can read it after the link is gone.
  bool* freed = nullptr;

 protected:
  void UpdateData() override {
    DataSet()->FieldByName("name")->SetAsString("q");
    *freed = true;
    // Nothing of the object may be used after this, and it must have been made with new.
    delete this;
  }
};

TEST(DataSetLinks, LinkFreedInItsOwnUpdateIsSafe) {
  auto ds = MakePeople(2);
  cl::TDataSource src(nullptr);
  src.SetDataSet(ds.get());
  bool freed = false;
  auto* link = new SelfFreeingLink;
  link->freed = &freed;
  link->SetDataSource(&src);
  RecordingLink after;
  // Joins behind the link that deletes itself, to show that the event still reaches the links
  // after it.
  after.SetDataSource(&src);
  ds->Open();
  ds->Edit();
  ds->Post();
  // Post asks for the data and so triggers the deletion; the test never deletes the link itself.
  EXPECT_TRUE(freed);
  EXPECT_EQ(ds->FieldByName("name")->AsString(), "q");
  EXPECT_NE(std::find(after.got.begin(), after.got.end(), "update"), after.got.end());
}

// A link may free itself when told its dataset closed.
class LeavingLink : public cl::TDataLink {
 public:
  int* gone = nullptr;

 protected:
  void ActiveChanged() override {
    // Opening also arrives here, and the link has to stay for that.
    if (Active()) return;
    // Counted before the deletion, since `gone` is itself a member of the link.
    ++*gone;
    delete this;
  }
};

TEST(DataSetLinks, LinkFreedWhenItsDatasetClosesIsSafe) {
  auto ds = MakePeople(1);
  cl::TDataSource src(nullptr);
  src.SetDataSet(ds.get());
  int gone = 0;
  // Two links are needed: after the first has deleted itself, the second must still hear of the
  // close, which makes the count 2.
  for (int i = 0; i < 2; ++i) {
    auto* link = new LeavingLink;
    link->gone = &gone;
    link->SetDataSource(&src);
  }
  ds->Open();
  ds->Close();
  EXPECT_EQ(gone, 2);
  ds->Open();  // no link left to hear it
}
