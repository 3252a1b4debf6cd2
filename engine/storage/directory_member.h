// What a database directory and a session know of the objects of the layers
// above that register with them. The storage layer never names those
// classes: they implement these interfaces.
#pragma once

namespace engine {

// A cursor or a statement registered with a directory
// (TDataDirectory::AddCursor / AddStatement). The directory hands it the
// caller's callback data and, when the directory is destroyed while it is
// still registered, destroys it; its destructor removes it from the
// directory's list.
class TDirectoryMember {
 public:
  virtual ~TDirectoryMember() = default;
  virtual void SetCallbackData(void* data) = 0;
};

// An object of the database components attached to an engine session (its
// session component) or to a directory (its database component) for
// trigger and function callbacks. Owned by what it is attached to, and
// freed first when that goes.
class TComponentAttachment {
 public:
  virtual ~TComponentAttachment() = default;
};

}  // namespace engine
