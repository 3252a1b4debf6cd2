// Base class of every engine object handed across the engine's interfaces
// (sessions, database directories, cursors, BLOB buffers, statements). Each
// entry point tests the object it is given before using it, so that a stale
// or foreign reference is refused instead of used.
//
// Validity comes from a process-wide registry of live objects, never from a
// mark inside the object: testing a freed object reads nothing of it. Every
// object also has a 32-bit handle, the identity that may cross the wire:
//
//   bits 0..19   index of the object's slot in the registry
//   bits 20..31  the slot's generation, 1..4095, advanced each time the slot
//                is taken again
//
// A handle of a destroyed object stays refused while its slot is reused by
// other objects, until the slot's generation comes round again; a slot is
// reused only once 1,024 other slots are free, so that takes at least
// 4 million objects made and destroyed. Handle 0 is never valid.
//
// Validity is a statement about now: the caller's ownership rules (one
// thread uses a session and its objects at a time) keep an object alive
// while it is used.
#pragma once

#include <cstdint>

namespace engine {

class TSafeObject {
 public:
  using THandle = uint32_t;

  // Registers the object: valid from here to the start of its destruction.
  // Throws std::bad_alloc when a million objects are already alive.
  TSafeObject();
  // Unregisters the object before its storage goes.
  virtual ~TSafeObject();
  TSafeObject(const TSafeObject&) = delete;
  TSafeObject& operator=(const TSafeObject&) = delete;

  THandle Handle() const { return handle_; }

  // False for null and for any pointer that is not a live TSafeObject (a
  // destroyed one, or one that never was); never dereferences `object`.
  static bool IsValid(const TSafeObject* object);

  // The live object a handle names, null for a stale, foreign or zero handle.
  static TSafeObject* FromHandle(THandle handle);
  // The same, and null unless the object is a T.
  template <typename T>
  static T* FromHandleAs(THandle handle) {
    return dynamic_cast<T*>(FromHandle(handle));
  }

 private:
  THandle handle_;
};

}  // namespace engine
