// Raising engine errors from the expression engine.
#pragma once

#include "engine/foundation/errors/engine_error.h"

namespace engine {

// Raises `code` through the process's engine object (`DataEngine`), which
// fills its error context; without an engine object the exception is built
// from a context holding just these names.
[[noreturn]] void RaiseEngineError(TEngineErrorCode code, const TEngineErrorNames& names = {});

}  // namespace engine
