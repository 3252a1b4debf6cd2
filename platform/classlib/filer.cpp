/*
 * Saves an object's properties as named, tagged values and loads them back by having both
 * directions go through the object's own DefineProperties. When writing, one pass over
 * DefineProperties emits every stored property in turn. When reading, the stream sets the order:
 * ReadProperties takes a name, puts it in pending_, clears found_ and runs DefineProperties, and
 * the Define call whose name matches consumes the value and sets found_. Collections recurse into
 * the same steps for their items, so pending_, found_, depth_ and the writer's ancestor_ are state
 * shared between nesting levels.
 */
#include "platform/classlib/filer.h"

#include <vector>

#include "platform/byte_order.h"
#include "platform/classlib/component.h"

namespace platform::classlib {

namespace {
// These tags are part of the stored format, so renumbering them would make existing streams
// unreadable. A boolean is held by its tag alone, with no bytes after it.
enum : uint8_t { vaInt32 = 1, vaFalse = 2, vaTrue = 3, vaString = 4, vaBinary = 5, vaCollection = 6 };
}  // namespace

// ---- writer ----

void TWriter::WriteByte(uint8_t b) { stream_.WriteBuffer(&b, 1); }

void TWriter::WriteU32(uint32_t v) {
  uint8_t bytes[4];
  platform::StoreLE32(bytes, v);
  stream_.WriteBuffer(bytes, 4);
}

// The length goes out as one byte, hence the limit of 255. An empty name must be refused because
// its zero length byte would read back as the end of the object.
void TWriter::WriteName(const std::string& name) {
  if (name.empty() || name.size() > 255) throw EFilerError("Invalid property name");
  WriteByte(static_cast<uint8_t>(name.size()));
  stream_.WriteBuffer(name.data(), static_cast<int64_t>(name.size()));
}

void TWriter::WriteObject(TPersistent* object) {
  object->DefineProperties(this);
  WriteByte(0);
}

// A property "Top" with value 5 becomes 03 54 6F 70, then 01, then 05 00 00 00. A negative value
// travels as its two's complement bits, and the reader casts them back.
void TWriter::DefineInteger(const std::string& name, const std::function<int32_t()>& get,
                            const std::function<void(int32_t)>&, bool stored) {
  if (!stored) return;
  WriteName(name);
  WriteByte(vaInt32);
  WriteU32(static_cast<uint32_t>(get()));
}

void TWriter::DefineBoolean(const std::string& name, const std::function<bool()>& get,
                            const std::function<void(bool)>&, bool stored) {
  if (!stored) return;
  WriteName(name);
  WriteByte(get() ? vaTrue : vaFalse);
}

void TWriter::DefineString(const std::string& name, const std::function<std::string()>& get,
                           const std::function<void(const std::string&)>&, bool stored) {
  if (!stored) return;
  const std::string value = get();
  WriteName(name);
  WriteByte(vaString);
  WriteU32(static_cast<uint32_t>(value.size()));
  stream_.WriteBuffer(value.data(), static_cast<int64_t>(value.size()));
}

void TWriter::DefineBinaryProperty(const std::string& name, const std::function<void(TStream&)>&,
                                   const std::function<void(TStream&)>& write, bool has_data) {
  if (!has_data) return;
  // The length precedes the bytes in the stream, so the data is gathered in memory first to learn
  // its size.
  TMemoryStream data;
  write(data);
  WriteName(name);
  WriteByte(vaBinary);
  WriteU32(static_cast<uint32_t>(data.Size()));
  stream_.WriteBuffer(data.Memory(), data.Size());
}

void TWriter::DefineCollection(const std::string& name, TCollection* collection, bool stored) {
  if (!stored) return;
  WriteName(name);
  WriteByte(vaCollection);
  // While ancestor_ is null, the stored tests of the items have nothing to compare with. It is put
  // back afterwards because properties of the outer object that follow still need it.
  TPersistent* const ancestor = ancestor_;
  ancestor_ = nullptr;  // items are written whole
  for (int i = 0; i < collection->Count(); ++i) {
    // A 1 announces another item and the 0 after the loop ends the collection. Two items give 1,
    // object, 1, object, 0.
    WriteByte(1);
    WriteObject(collection->Items(i));
  }
  ancestor_ = ancestor;
  WriteByte(0);
}

// ---- reader ----

void TReader::Fail(const std::string& what) const { throw EFilerError(what); }

uint8_t TReader::ReadByte() {
  uint8_t b;
  if (stream_.Read(&b, 1) != 1) Fail("Stream read error");
  return b;
}

uint32_t TReader::ReadU32() {
  uint8_t bytes[4];
  if (stream_.Read(bytes, 4) != 4) Fail("Stream read error");
  return platform::LoadLE32(bytes);
}

// Checking the length against the bytes left comes before callers allocate by it. With 10 bytes
// left, a length of 4000000000 fails here rather than reserving that much memory.
uint32_t TReader::ReadLength() {
  const uint32_t length = ReadU32();
  if (length > stream_.Size() - stream_.Position()) Fail("Stream read error");
  return length;
}

// Components are bracketed by BeginLoading and EndLoading, on failure too, so an exception doesn't
// leave one in its loading state. Other objects are simply read.
void TReader::ReadObject(TPersistent* object) {
  auto* component = dynamic_cast<TComponent*>(object);
  if (component != nullptr) component->BeginLoading();
  try {
    ReadProperties(object, 0);
  } catch (...) {
    if (component != nullptr) component->EndLoading();
    throw;
  }
  if (component != nullptr) component->EndLoading();
}

void TReader::ReadProperties(TPersistent* object, int depth) {
  // The outermost object has depth 0 and each collection level adds one, so items at depth 16 are
  // accepted and those at 17 fail before recursion can exhaust the stack.
  if (depth > kMaxDepth) Fail("Properties nested too deeply");
  const int saved_depth = depth_;
  depth_ = depth;
  for (;;) {
    const uint8_t length = ReadByte();
    if (length == 0) break;
    std::string name(length, '\0');
    if (stream_.Read(name.data(), length) != length) Fail("Stream read error");
    pending_ = name;
    found_ = false;
    // Each property in the stream costs a full pass over the object's definitions. If a name
    // occurs twice in the stream, its setter runs twice and the later value stands.
    object->DefineProperties(this);
    if (!found_) Fail("Property " + name + " does not exist");
  }
  depth_ = saved_depth;
}

// Testing found_ first means a name defined twice in one pass is taken once; a second match would
// consume bytes belonging to the next property.
bool TReader::Wanted(const std::string& name) {
  if (found_ || name != pending_) return false;
  found_ = true;
  return true;
}

// The stored flag is ignored when reading: a value present in the stream is applied whatever the
// object's test says now.
void TReader::DefineInteger(const std::string& name, const std::function<int32_t()>&,
                            const std::function<void(int32_t)>& set, bool) {
  if (!Wanted(name)) return;
  if (ReadByte() != vaInt32) Fail("Invalid property value");
  set(static_cast<int32_t>(ReadU32()));
}

void TReader::DefineBoolean(const std::string& name, const std::function<bool()>&,
                            const std::function<void(bool)>& set, bool) {
  if (!Wanted(name)) return;
  const uint8_t kind = ReadByte();
  if (kind != vaFalse && kind != vaTrue) Fail("Invalid property value");
  set(kind == vaTrue);
}

void TReader::DefineString(const std::string& name, const std::function<std::string()>&,
                           const std::function<void(const std::string&)>& set, bool) {
  if (!Wanted(name)) return;
  if (ReadByte() != vaString) Fail("Invalid property value");
  std::string value(ReadLength(), '\0');
  stream_.ReadBuffer(value.data(), static_cast<int64_t>(value.size()));
  set(value);
}

void TReader::DefineBinaryProperty(const std::string& name, const std::function<void(TStream&)>& read,
                                   const std::function<void(TStream&)>&, bool) {
  if (!Wanted(name)) return;
  if (ReadByte() != vaBinary) Fail("Invalid property value");
  TMemoryStream data;
  data.CopyFrom(stream_, ReadLength());
  // Copying leaves the position at the end, so it is rewound for the callback to start at the
  // first byte.
  data.SetPosition(0);
  read(data);
}

void TReader::DefineCollection(const std::string& name, TCollection* collection, bool) {
  if (!Wanted(name)) return;
  if (ReadByte() != vaCollection) Fail("Invalid property value");
  // Reading the items overwrites pending_ and found_. Both are restored at the end so that later
  // Define calls in the outer pass don't match an item's property name, and the caller sees this
  // property as found.
  const std::string property = pending_;
  collection->BeginUpdate();
  try {
    collection->Clear();
    for (;;) {
      const uint8_t marker = ReadByte();
      if (marker == 0) break;
      if (marker != 1) Fail("Invalid property value");
      // The item joins the collection before its properties are read, so a failure midway leaves
      // it there partly filled.
      ReadProperties(collection->Add(), depth_ + 1);
    }
  } catch (...) {
    collection->EndUpdate();
    throw;
  }
  collection->EndUpdate();
  // The outer object's property was read.
  pending_ = property;
  found_ = true;
}

}  // namespace platform::classlib
