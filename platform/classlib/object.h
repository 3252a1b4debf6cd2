// Objects with run-time class references.
//
// A class reference (TClass) is the address of one TMetaClass per class:
// its name and its parent's reference. Code that keeps registries of classes
// (by inheritance or by description) compares and walks these references; a
// class that can be created from its reference gives its meta class a
// factory.
//
// Every class taking part declares itself with QVD_CLASS(Name, Parent) in its
// body. The meta class is a function-local static, so it exists on first use
// and no static initialiser depends on another's order.
#pragma once

#include <string>

namespace platform::classlib {

class TObject;

class TMetaClass {
 public:
  using Factory = TObject* (*)();
  TMetaClass(const char* name, const TMetaClass* parent, Factory factory = nullptr)
      : name_(name), parent_(parent), factory_(factory) {}
  TMetaClass(const TMetaClass&) = delete;
  TMetaClass& operator=(const TMetaClass&) = delete;

  const char* ClassName() const { return name_; }
  const TMetaClass* ClassParent() const { return parent_; }
  // True when this class is `other` or descends from it; false for nullptr.
  bool InheritsFrom(const TMetaClass* other) const;
  // A new instance, or nullptr when the class gives no factory.
  TObject* Create() const { return factory_ != nullptr ? factory_() : nullptr; }

 private:
  const char* name_;
  const TMetaClass* parent_;
  Factory factory_;
};

using TClass = const TMetaClass*;

// Root of the class tree. Objects are owned by whoever created them unless a
// class states otherwise (components by their owner).
class TObject {
 public:
  virtual ~TObject() = default;
  static TClass StaticClass();
  virtual TClass ClassType() const { return StaticClass(); }
  const char* ClassName() const { return ClassType()->ClassName(); }
  bool InheritsFrom(TClass other) const { return ClassType()->InheritsFrom(other); }
};

}  // namespace platform::classlib

// Declares the class's meta class; `Parent` must itself declare one.
#define QVD_CLASS(Name, Parent)                                                              \
 public:                                                                                     \
  static ::platform::classlib::TClass StaticClass() {                                       \
    static const ::platform::classlib::TMetaClass meta(#Name, Parent::StaticClass());       \
    return &meta;                                                                            \
  }                                                                                          \
  ::platform::classlib::TClass ClassType() const override { return StaticClass(); }          \
                                                                                             \
 private:

// The same for a class that can be created from its reference by its
// default constructor.
#define QVD_CREATABLE_CLASS(Name, Parent)                                                    \
 public:                                                                                     \
  static ::platform::classlib::TClass StaticClass() {                                       \
    static const ::platform::classlib::TMetaClass meta(                                      \
        #Name, Parent::StaticClass(), []() -> ::platform::classlib::TObject* { return new Name(); }); \
    return &meta;                                                                            \
  }                                                                                          \
  ::platform::classlib::TClass ClassType() const override { return StaticClass(); }          \
                                                                                             \
 private:
