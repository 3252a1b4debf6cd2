// The BLOB stream over a table dataset's BLOB field.
#include <memory>
#include <string>
#include <vector>

#include "engine/components/blob_stream.h"
#include "engine/components/tests/dataset_fixture.h"
#include "engine/foundation/errors/diagnostic_hook.h"
#include "platform/classlib/exceptions.h"

namespace engine::components::testing {
namespace {

namespace cl = platform::classlib;

// The diagnostic hook below captures nothing, so it reaches the running test's list through this
// pointer.
std::vector<std::string>* g_blob_reports = nullptr;

// Gives each test an open table with one posted record, id 1, whose BLOB is 100 bytes of "x"; the
// sizes and offsets in the tests build on that length.
class BlobStreamTest : public DataSetTest {
 protected:
  void SetUp() override {
    DataSetTest::SetUp();
    Sql("CREATE TABLE b (id INTEGER, data BLOB, PRIMARY KEY (id))");
    ds_ = NewTable("b");
    ds_->Open();
    // Record 1 holds 100 bytes.
    ds_->Append();
    ds_->FieldByName("id")->SetAsInteger(1);
    {
      // The inner scope destroys the stream before Post, since the destructor is what hands the
      // written bytes to the field.
      auto s = ds_->CreateBlobStream(ds_->FieldByName("data"), cl::bmWrite);
      s->WriteBuffer(std::string(100, 'x').data(), 100);
    }
    ds_->Post();
  }
  void TearDown() override {
    ds_->Free();
    DataSetTest::TearDown();
  }
  // The stored value of record 1, read through a fresh dataset.
  std::string Stored() {
    // A second dataset sees what was posted, not the edit buffer of ds_. The "<null>" marker keeps
    // a null apart from an empty text.
    TestTable* t = NewTable("b");
    t->Open();
    std::string value = t->FieldByName("data")->IsNull() ? "<null>" : t->FieldByName("data")->AsString();
    t->Free();
    return value;
  }
  cl::TField* Data() { return ds_->FieldByName("data"); }
  TestTable* ds_ = nullptr;
};

TEST_F(BlobStreamTest, WritesReplaceTheValueWhenPostedAndCancelDropsThem) {
  EXPECT_EQ(Stored(), std::string(100, 'x'));
  struct Case {
    const char* name;
    cl::TBlobStreamMode mode;
    std::string write;
    bool cancel;
    std::string stored;
  };
  // The order matters, as each case starts from the value the one before it stored: "XY" written
  // over "abc" leaves "XYc", and the cancelled "zzzz" leaves that unchanged. A write stream starts
  // empty, so freeing it unwritten stores null.
  const std::vector<Case> cases = {
      {"write stream freed unwritten", cl::bmWrite, "", false, "<null>"},
      {"write stream", cl::bmWrite, "abc", false, "abc"},
      {"read-write stream writes over the start", cl::bmReadWrite, "XY", false, "XYc"},
      {"cancelled", cl::bmWrite, "zzzz", true, "XYc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ds_->Edit();
    {
      auto s = ds_->CreateBlobStream(Data(), c.mode);
      if (!c.write.empty()) s->WriteBuffer(c.write.data(), static_cast<int64_t>(c.write.size()));
    }
    // Holds for the unwritten stream too: opening and freeing it in write mode already counts as a
    // change.
    EXPECT_TRUE(ds_->Modified());
    if (c.cancel) ds_->Cancel();
    else ds_->Post();
    if (c.stored == "<null>") {
      EXPECT_TRUE(Data()->IsNull());
    } else {
      EXPECT_EQ(Data()->AsString(), c.stored);
    }
    EXPECT_EQ(Stored(), c.stored);
    EXPECT_EQ(ds_->Handle()->OpenBlobCount(), 0u);
  }
}

TEST_F(BlobStreamTest, PositionsAndModesFollowTheirRules) {
  auto reader = ds_->CreateBlobStream(Data(), cl::bmRead);
  EXPECT_EQ(reader->Size(), 100);
  char buffer[8] = {};
  // Seeking past the end is allowed, 100 + 10 = 110, and a read there returns nothing.
  EXPECT_EQ(reader->Seek(10, cl::TSeekOrigin::soEnd), 110);
  EXPECT_EQ(reader->Read(buffer, 8), 0);
  EXPECT_EQ(reader->Seek(-4, cl::TSeekOrigin::soEnd), 96);
  // Four bytes remain from 96, so a request for 8 gets 4 and leaves the position at 100.
  EXPECT_EQ(reader->Read(buffer, 8), 4);
  EXPECT_EQ(reader->Write("q", 1), 0);  // a read stream changes nothing
  // With the position at 100 and the size 100, -101 from the current position lands on -1, and
  // 2^31 - 100 from the end lands on 2^31, one above the highest position accepted below.
  const std::vector<std::pair<int64_t, cl::TSeekOrigin>> refused = {
      {-1, cl::TSeekOrigin::soBeginning},
      {-101, cl::TSeekOrigin::soCurrent},
      {int64_t{1} << 31, cl::TSeekOrigin::soBeginning},
      {(int64_t{1} << 31) - 100, cl::TSeekOrigin::soEnd},
      {INT64_MIN, cl::TSeekOrigin::soEnd},
  };
  for (const auto& [offset, origin] : refused) {
    SCOPED_TRACE(offset);
    EXPECT_THROW(reader->Seek(offset, origin), cl::EStreamError);
  }
  EXPECT_EQ(reader->Seek((int64_t{1} << 31) - 1, cl::TSeekOrigin::soBeginning), (int64_t{1} << 31) - 1);
  // The reader must go first, as the count checked next includes BLOBs still held open by a
  // stream.
  reader.reset();
  EXPECT_EQ(ds_->Handle()->OpenBlobCount(), 0u);
  EXPECT_EQ(ErrorText([&] { ds_->CreateBlobStream(Data(), cl::bmReadWrite); }),
            "Table is not in edit or insert mode");
  Data()->SetReadOnly(true);
  // Edit mode satisfies the check that refused the stream above, so the read-only field is what
  // refuses this one.
  ds_->Edit();
  EXPECT_EQ(ErrorText([&] { ds_->CreateBlobStream(Data(), cl::bmWrite); }), "Field 'data' cannot be modified");
  ds_->Cancel();
}

TEST_F(BlobStreamTest, AFailingFinishRaisesButTheDestructorReportsIt) {
  std::vector<std::string> reports;
  g_blob_reports = &reports;
  const TDiagnosticHook old = SetDiagnosticHook([](bool, std::string_view message, bool, bool, bool) {
    g_blob_reports->emplace_back(message);
  });
  // Makes handing the value to the field fail, which happens in Finish or, when that was not
  // called, in the destructor.
  Data()->OnChange = [](cl::TField*) { throw cl::EDatabaseError("change refused"); };
  ds_->Edit();
  auto stream = std::make_unique<TDUVEZEBlobStream>(Data(), cl::bmWrite);
  stream->WriteBuffer("new", 3);
  EXPECT_THROW(stream->Finish(), cl::EDatabaseError);
  // Finish has already raised the error, so destroying the stream does not report it a second
  // time.
  stream.reset();
  EXPECT_TRUE(reports.empty());
  stream = std::make_unique<TDUVEZEBlobStream>(Data(), cl::bmWrite);
  stream->WriteBuffer("newer", 5);
  // This stream was never finished, so its destructor meets the error and passes it to the hook
  // instead of throwing.
  EXPECT_NO_THROW(stream.reset());
  EXPECT_EQ(reports, (std::vector<std::string>{"TDUVEZEBlobStream.Destroy"}));
  Data()->OnChange = nullptr;
  ds_->Post();
  // The value had reached the field before the change event threw, so Post, with the handler
  // removed, stores it.
  EXPECT_EQ(Stored(), "newer");
  // The old hook goes back before the pointer is cleared, because the test's hook dereferences it.
  SetDiagnosticHook(old);
  g_blob_reports = nullptr;
}

}  // namespace
}  // namespace engine::components::testing
