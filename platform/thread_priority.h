// Thread priorities: the server's connection and scheduled-event threads
// run below the normal priority, so that a busy client or event leaves the
// rest of the machine (and the server's own accepting) responsive.
//
// On Linux a thread's priority is its own nice value (setpriority on the
// thread id). Lowering it needs no privilege; raising it back does, so a
// lowered thread stays lowered for its life.
#pragma once

namespace platform {

// How far "below normal" lies under the process's nice value: one of the
// seven classic priority levels over the forty nice values.
inline constexpr int kBelowNormalNiceStep = 5;

// Sets the calling thread's nice value to kBelowNormalNiceStep above the
// process's (at most 19), unless it is there or lower already. Best
// effort: false when the system refused; the thread then runs on as it was.
bool LowerCurrentThreadPriority();

// The calling thread's nice value (0 when it cannot be read).
int CurrentThreadNice();

}  // namespace platform
