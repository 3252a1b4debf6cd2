// The property filer: every value kind round-trips, stored tests and the
// ancestor decide what is written, and bad streams raise before anything
// is allocated by a length they declare.
#include "platform/classlib/filer.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/classlib/component.h"

namespace platform::classlib {
namespace {

class Node;

// A collection item that owns a collection of its own kind, which gives the tests a tree of any
// depth. The child collection is created at once but starts empty and makes items only on Add, so
// construction does not recurse.
class NodeItem : public TCollectionItem {
  QVD_CLASS(NodeItem, TCollectionItem)

 public:
  explicit NodeItem(TCollection* collection);
  ~NodeItem() override;
  std::string label;
  std::unique_ptr<TCollection> children;
  // One set of definitions serves both writing and reading. The last argument is the stored test
  // and gates writing only: a fresh target has an empty label, yet the round trip still fills it.
  void DefineProperties(TFiler* filer) override {
    filer->DefineString(
        "Label", [this] { return label; }, [this](const std::string& v) { label = v; }, !label.empty());
    filer->DefineCollection("Children", children.get(), children->Count() > 0);
  }
};

TCollection* NewNodes(TPersistent* owner) {
  return new TCollection(owner, [](TCollection* c) { return new NodeItem(c); });
}
// Defined after NewNodes, since the factory and this constructor need each other.
NodeItem::NodeItem(TCollection* collection) : TCollectionItem(collection), children(NewNodes(this)) {}
NodeItem::~NodeItem() = default;

class Sample : public TComponent {
  QVD_CLASS(Sample, TComponent)

 public:
  Sample() : TComponent(nullptr), items(NewNodes(this)) {}
  int32_t number = 0;
  bool flag = false;
  std::string text;
  std::vector<uint8_t> blob;
  std::unique_ptr<TCollection> items;
  std::vector<std::string> loaded_states;

  void DefineProperties(TFiler* filer) override {
    // Null when no ancestor is set or it is of another class; Number is then stored when non-zero.
    // With an ancestor it is stored when it differs, so 5 against 5 is left out while 0 against 5
    // is written.
    auto* ancestor = dynamic_cast<Sample*>(filer->Ancestor());
    filer->DefineInteger(
        "Number", [this] { return number; }, [this](int32_t v) { number = v; },
        ancestor == nullptr ? number != 0 : number != ancestor->number);
    filer->DefineBoolean("Flag", [this] { return flag; }, [this](bool v) { flag = v; }, flag);
    filer->DefineString(
        "Text", [this] { return text; },
        [this](const std::string& v) {
          text = v;
          loaded_states.push_back(InState(csReading) ? "reading" : "not reading");
        },
        !text.empty());
    // The read callback sizes the blob from the stream it is handed, so that stream's size has to
    // be the length of this property alone.
    filer->DefineBinaryProperty(
        "Blob",
        [this](TStream& s) {
          blob.resize(static_cast<size_t>(s.Size()));
          s.ReadBuffer(blob.data(), s.Size());
        },
        [this](TStream& s) { s.WriteBuffer(blob.data(), static_cast<int64_t>(blob.size())); }, !blob.empty());
    filer->DefineCollection("Items", items.get(), items->Count() > 0);
  }

 protected:
  void Loaded() override {
    TComponent::Loaded();
    loaded_states.push_back("loaded");
  }
};

std::vector<uint8_t> Bytes(TMemoryStream& s) { return {s.Memory(), s.Memory() + s.Size()}; }

TEST(FilerTest, EveryKindOfValueRoundTrips) {
  Sample source;
  source.number = -7;
  source.flag = true;
  // The explicit length of 6 keeps the embedded zero byte and the x after it; the fourth byte
  // checks a character above ASCII.
  source.text = std::string("caf\xE9\0x", 6);
  source.blob = {1, 2, 0, 255};
  auto* first = static_cast<NodeItem*>(source.items->Add());
  first->label = "a";
  static_cast<NodeItem*>(first->children->Add())->label = "a.1";
  source.items->Add();  // an item with nothing stored
  TMemoryStream stream;
  TWriter(stream).WriteObject(&source);
  stream.SetPosition(0);
  Sample target;
  TReader(stream).ReadObject(&target);
  EXPECT_EQ(target.number, -7);
  EXPECT_TRUE(target.flag);
  EXPECT_EQ(target.text, source.text);
  EXPECT_EQ(target.blob, source.blob);
  ASSERT_EQ(target.items->Count(), 2);
  auto* read_first = static_cast<NodeItem*>(target.items->Items(0));
  EXPECT_EQ(read_first->label, "a");
  ASSERT_EQ(read_first->children->Count(), 1);
  EXPECT_EQ(static_cast<NodeItem*>(read_first->children->Items(0))->label, "a.1");
  EXPECT_EQ(stream.Position(), stream.Size());
  // Read while loading; Loaded once at the end.
  EXPECT_EQ(target.loaded_states, (std::vector<std::string>{"reading", "loaded"}));
}

TEST(FilerTest, StoredTestsAndTheAncestorDecideWhatIsWritten) {
  Sample plain;
  TMemoryStream empty;
  TWriter(empty).WriteObject(&plain);
  // With nothing stored, the object is just its end mark, a single 0.
  EXPECT_EQ(Bytes(empty), std::vector<uint8_t>{0});
  Sample ancestor, derived;
  ancestor.number = 5;
  derived.number = 5;
  TMemoryStream same;
  TWriter writer(same);
  writer.SetAncestor(&ancestor);
  writer.WriteObject(&derived);
  EXPECT_EQ(Bytes(same), std::vector<uint8_t>{0});
  derived.number = 6;
  TMemoryStream differs;
  TWriter writer2(differs);
  writer2.SetAncestor(&ancestor);
  writer2.WriteObject(&derived);
  // Name length 6, the name, value kind 1, the value 6 as four bytes with the lowest first, then
  // the end mark.
  EXPECT_EQ(Bytes(differs), (std::vector<uint8_t>{6, 'N', 'u', 'm', 'b', 'e', 'r', 1, 6, 0, 0, 0, 0}));
}

TEST(FilerTest, BadStreamsRaise) {
  auto read = [](std::vector<uint8_t> bytes) {
    TMemoryStream stream;
    stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    stream.SetPosition(0);
    Sample target;
    TReader(stream).ReadObject(&target);
    return target.number;
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  // Each row breaks one element of the layout. The string row declares 2147483647 bytes while two
  // remain, and the binary row declares 9 while three remain.
  const Case cases[] = {
      {"an unknown property", {3, 'B', 'a', 'd', 1, 0, 0, 0, 0, 0}},
      {"a value of another kind", {6, 'N', 'u', 'm', 'b', 'e', 'r', 4, 0, 0, 0, 0, 0}},
      {"a truncated integer", {6, 'N', 'u', 'm', 'b', 'e', 'r', 1, 6, 0}},
      {"no end mark", {6, 'N', 'u', 'm', 'b', 'e', 'r', 1, 6, 0, 0, 0}},
      {"a string longer than the stream", {4, 'T', 'e', 'x', 't', 4, 0xFF, 0xFF, 0xFF, 0x7F, 'x', 0}},
      {"binary data longer than the stream", {4, 'B', 'l', 'o', 'b', 5, 9, 0, 0, 0, 1, 2, 0}},
      {"a bad item marker", {5, 'I', 't', 'e', 'm', 's', 6, 2, 0, 0}},
      {"a truncated name", {9, 'N', 'u', 'm'}},
  };
  for (const Case& c : cases) EXPECT_THROW(read(c.bytes), EFilerError) << c.what;
  // Collections nested deeper than the limit.
  std::vector<uint8_t> deep = {5, 'I', 't', 'e', 'm', 's', 6};
  // Each pass opens an item with marker 1 and starts its Children collection with kind 6, so the
  // stream goes one level deeper each time and closes nothing.
  for (int i = 0; i < TFiler::kMaxDepth + 2; ++i) {
    deep.push_back(1);
    // The literal is split because C is a hex digit and would otherwise become part of the escape
    // before it.
    for (char ch : std::string("\x08" "Children")) deep.push_back(static_cast<uint8_t>(ch));
    deep.push_back(6);
  }
  EXPECT_THROW(read(deep), EFilerError);
  // A property read before the fault stays.
  TMemoryStream stream;
  const uint8_t partial[] = {6, 'N', 'u', 'm', 'b', 'e', 'r', 1, 9, 0, 0, 0, 3, 'B', 'a', 'd'};
  stream.WriteBuffer(partial, sizeof(partial));
  stream.SetPosition(0);
  Sample target;
  EXPECT_THROW(TReader(stream).ReadObject(&target), EFilerError);
  EXPECT_EQ(target.number, 9);
  // The reading state is cleared even when the read raises, so a failed load does not leave the
  // component marked as reading.
  EXPECT_FALSE(target.InState(csReading));
}

}  // namespace
}  // namespace platform::classlib
