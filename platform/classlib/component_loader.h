// Loading a group of components as a form does, without a form-file
// format: every component enters its loading state, `assign` sets the
// stored values (setters that only keep a value while loading do so), then
// each component's Loaded runs, in the order given.
//
// When `assign` raises, every component still leaves its loading state
// through Loaded and the exception passes on; the caller frees what it
// made.
#pragma once

#include <functional>
#include <vector>

#include "platform/classlib/component.h"

namespace platform::classlib {

void LoadComponents(const std::vector<TComponent*>& components, const std::function<void()>& assign);

}  // namespace platform::classlib
