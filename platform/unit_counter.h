// The start-up/shut-down guard of a library unit: the first Start does the
// unit's work, the last Stop undoes it, calls in between only count. A Stop
// without a Start does nothing. Units start and stop on the main thread, in
// the order their library's entry point gives (lower units first, stopped
// last), never from static initialisers.
#pragma once

namespace platform {

class UnitCounter {
 public:
  // True for the first start: the caller does the unit's start-up work.
  bool Start() { return count_++ == 0; }
  // True for the last stop: the caller undoes the unit's work.
  bool Stop() { return count_ > 0 && --count_ == 0; }
  int Count() const { return count_; }

 private:
  int count_ = 0;
};

}  // namespace platform
