// The peak resident memory a stretch of work adds to this process.
//
// The kernel keeps a high-water mark of the process's resident set (VmHWM
// in /proc/self/status); writing 5 to /proc/self/clear_refs sets it back
// to the resident size of the moment. A PeakMemory made just before the
// work gives the memory freed earlier back to the system first (so that
// the work cannot reuse pages already counted), resets the mark and notes
// the resident size; Bytes() is the mark over that size: what the work
// needed at its peak, whatever it freed before the end. Linux only; 0
// where the files cannot be read.
#pragma once

#include <malloc.h>

#include <cstdint>
#include <fstream>
#include <string>

namespace bench {

class PeakMemory {
 public:
  PeakMemory() {
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
    start_ = Status("VmRSS:");
  }

  uint64_t Bytes() const {
    const uint64_t peak = Status("VmHWM:");
    return peak > start_ ? peak - start_ : 0;
  }
  double Megabytes() const { return static_cast<double>(Bytes()) / (1024.0 * 1024.0); }

  // A line "<key> <n> kB" of /proc/self/status, in bytes.
  static uint64_t Status(const std::string& key) {
    std::ifstream status("/proc/self/status");
    std::string word;
    while (status >> word) {
      if (word == key) {
        uint64_t kilobytes = 0;
        status >> kilobytes;
        return kilobytes * 1024;
      }
    }
    return 0;
  }

 private:
  uint64_t start_ = 0;
};

}  // namespace bench
