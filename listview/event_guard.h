// The list view's Qt entry points use the platform's one event guard.
#pragma once

#include "platform/gui/event_guard.h"

namespace listview {
using platform::gui::GuardEvent;
using platform::gui::HandleCurrentException;
using platform::gui::SetUnhandledExceptionHandler;
using platform::gui::TUnhandledExceptionHandler;
}  // namespace listview
