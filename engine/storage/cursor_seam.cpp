/*
 * Keeps one process-wide pointer in an atomic, so a swap hands back the old seam and no reader
 * sees a torn value.
 */
#include "engine/storage/cursor_seam.h"

#include <atomic>

namespace engine {

namespace {
std::atomic<TCursorSeam*> installed{nullptr};
}  // namespace

TCursorSeam* SetCursorSeam(TCursorSeam* seam) { return installed.exchange(seam); }

TCursorSeam* CursorSeam() { return installed.load(std::memory_order_acquire); }

}  // namespace engine
