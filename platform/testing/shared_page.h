// A value in memory that a test process shares with the children it forks
// afterwards (an anonymous shared mapping): progress counters and flags
// that both sides read and write, as atomics. Header-only.
//
// T is constructed in place by value-initialisation and never destroyed
// (it must be trivially destructible); the mapping goes with the object.
#pragma once

#include <sys/mman.h>

#include <cstdlib>
#include <new>
#include <type_traits>

namespace platform::testing {

template <class T>
class SharedPage {
  static_assert(std::is_trivially_destructible_v<T>);

 public:
  SharedPage() {
    void* page = mmap(nullptr, sizeof(T), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) std::abort();
    value_ = new (page) T{};
  }
  ~SharedPage() { munmap(value_, sizeof(T)); }
  SharedPage(const SharedPage&) = delete;
  SharedPage& operator=(const SharedPage&) = delete;

  T& operator*() const { return *value_; }
  T* operator->() const { return value_; }

 private:
  T* value_ = nullptr;
};

}  // namespace platform::testing
