// Event types shared by the class library and the UI library. An event is
// unassigned when empty; it never owns the object it calls into.
#pragma once

#include <functional>

namespace platform::classlib {

class TObject;
using TNotifyEvent = std::function<void(TObject* sender)>;

}  // namespace platform::classlib
