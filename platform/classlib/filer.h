// The property filer: writes an object's stored properties to a stream and
// reads them back into an object of the same class.
//
// An object names its properties in DefineProperties(filer), each with a
// getter, a setter and its stored test. The writer writes a property when
// its test is true; the test may compare with the filer's Ancestor (the
// object this one was made from, or null) so that only what differs from
// it is written. The reader reads properties in stream order and, for
// each, asks the object's DefineProperties for the one of that name. A
// component being read is in its loading state (csLoading, csReading)
// from the first property to its Loaded.
//
// Stream form (this system's own; little-endian):
//   object     := property* end
//   end        := 0x00 (a name of length 0)
//   property   := name value
//   name       := length (1 byte, 1 .. 255) and that many bytes
//   value      := 0x01 int32 | 0x02 (False) | 0x03 (True)
//               | 0x04 uint32 length, bytes (a string)
//               | 0x05 uint32 length, bytes (binary data)
//               | 0x06 (0x01 object)* 0x00 (a collection, one object per item)
// Reading bounds every length by the bytes the stream still holds and
// nests collections at most kMaxDepth deep; a malformed stream, an unknown
// property or a value of the wrong kind raises EFilerError and the object
// keeps the properties read before it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/classlib/collection.h"
#include "platform/classlib/exceptions.h"
#include "platform/classlib/persistent.h"
#include "platform/classlib/stream.h"

namespace platform::classlib {

class EFilerError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};

class TFiler {
 public:
  static constexpr int kMaxDepth = 16;

  explicit TFiler(TStream& stream) : stream_(stream) {}
  virtual ~TFiler() = default;
  TFiler(const TFiler&) = delete;
  TFiler& operator=(const TFiler&) = delete;

  TStream& Stream() { return stream_; }
  TPersistent* Ancestor() const { return ancestor_; }
  void SetAncestor(TPersistent* ancestor) { ancestor_ = ancestor; }
  virtual bool IsReading() const = 0;

  virtual void DefineInteger(const std::string& name, const std::function<int32_t()>& get,
                             const std::function<void(int32_t)>& set, bool stored) = 0;
  virtual void DefineBoolean(const std::string& name, const std::function<bool()>& get,
                             const std::function<void(bool)>& set, bool stored) = 0;
  virtual void DefineString(const std::string& name, const std::function<std::string()>& get,
                            const std::function<void(const std::string&)>& set, bool stored) = 0;
  // `read` gets a stream holding exactly the property's bytes.
  virtual void DefineBinaryProperty(const std::string& name, const std::function<void(TStream&)>& read,
                                    const std::function<void(TStream&)>& write, bool has_data) = 0;
  // Reading clears the collection and adds one item per stored object.
  virtual void DefineCollection(const std::string& name, TCollection* collection, bool stored) = 0;

 protected:
  TStream& stream_;
  TPersistent* ancestor_ = nullptr;
};

class TWriter : public TFiler {
 public:
  using TFiler::TFiler;
  bool IsReading() const override { return false; }
  // The object's properties and the end mark.
  void WriteObject(TPersistent* object);

  void DefineInteger(const std::string& name, const std::function<int32_t()>& get,
                     const std::function<void(int32_t)>& set, bool stored) override;
  void DefineBoolean(const std::string& name, const std::function<bool()>& get,
                     const std::function<void(bool)>& set, bool stored) override;
  void DefineString(const std::string& name, const std::function<std::string()>& get,
                    const std::function<void(const std::string&)>& set, bool stored) override;
  void DefineBinaryProperty(const std::string& name, const std::function<void(TStream&)>& read,
                            const std::function<void(TStream&)>& write, bool has_data) override;
  void DefineCollection(const std::string& name, TCollection* collection, bool stored) override;

 private:
  void WriteName(const std::string& name);
  void WriteByte(uint8_t b);
  void WriteU32(uint32_t v);
};

class TReader : public TFiler {
 public:
  using TFiler::TFiler;
  bool IsReading() const override { return true; }
  void ReadObject(TPersistent* object);

  void DefineInteger(const std::string& name, const std::function<int32_t()>& get,
                     const std::function<void(int32_t)>& set, bool stored) override;
  void DefineBoolean(const std::string& name, const std::function<bool()>& get,
                     const std::function<void(bool)>& set, bool stored) override;
  void DefineString(const std::string& name, const std::function<std::string()>& get,
                    const std::function<void(const std::string&)>& set, bool stored) override;
  void DefineBinaryProperty(const std::string& name, const std::function<void(TStream&)>& read,
                            const std::function<void(TStream&)>& write, bool has_data) override;
  void DefineCollection(const std::string& name, TCollection* collection, bool stored) override;

 private:
  void ReadProperties(TPersistent* object, int depth);
  // Whether the property being read is `name` (and takes it).
  bool Wanted(const std::string& name);
  uint8_t ReadByte();
  uint32_t ReadU32();
  uint32_t ReadLength();
  [[noreturn]] void Fail(const std::string& what) const;

  std::string pending_;
  bool found_ = false;
  int depth_ = 0;
};

}  // namespace platform::classlib
