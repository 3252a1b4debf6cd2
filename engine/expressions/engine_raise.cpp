/*
 * Throws an engine error, through the engine object if there is one; should that call return, the
 * throw after it still keeps the function from returning.
 */
#include "engine/expressions/engine_raise.h"

#include "engine/foundation/core/data_engine.h"

namespace engine {

void RaiseEngineError(TEngineErrorCode code, const TEngineErrorNames& names) {
  if (TDataEngine* engine = DataEngine()) engine->RaiseError(code, names);
  TEngineErrorContext context;
  context.Fill(code, 0, 0, names);
  throw EDUVEZEEngineError(code, context);
}

}  // namespace engine
