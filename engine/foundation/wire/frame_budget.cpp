/*
 * Counts the bytes taken in one atomic, without a lock, against a limit that may change meanwhile.
 */
#include "engine/foundation/wire/frame_budget.h"

#include <string>

#include "engine/foundation/errors/engine_error.h"
#include "engine/foundation/errors/error_codes.h"

namespace engine {

bool TFrameBudget::TryTake(size_t bytes) {
  size_t used = in_use_.load();
  for (;;) {
    const size_t limit = limit_.load();
    // A lowered limit can lie below used, so that is tested before the subtraction could wrap.
    // With limit 100 and 70 used, 30 fits and 31 does not.
    if (used > limit || bytes > limit - used) return false;
    // A failed exchange reloads used, so the limit is tested again.
    if (in_use_.compare_exchange_weak(used, used + bytes)) return true;
  }
}

void TFrameBudget::Give(size_t bytes) { in_use_.fetch_sub(bytes); }

void TFrameBudget::RaiseRefused() const {
  const std::string message = "The server's memory for requests in progress (" + std::to_string(Limit() >> 20) +
                              " MiB) is in use by other requests; try again later";
  TEngineErrorContext context;
  context.Fill(DUVEZE_OSENOMEM, 0, 0, {.Message = message});
  throw EDUVEZEEngineError(DUVEZE_OSENOMEM, context);
}

}  // namespace engine
