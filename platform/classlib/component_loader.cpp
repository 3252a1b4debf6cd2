#include "platform/classlib/component_loader.h"

#include <exception>

namespace platform::classlib {

void LoadComponents(const std::vector<TComponent*>& components, const std::function<void()>& assign) {
  for (TComponent* c : components) c->BeginLoading();
  std::exception_ptr failure;
  try {
    if (assign) assign();
  } catch (...) {
    failure = std::current_exception();
  }
  // In the order given: a component whose Loaded reaches another (a
  // database its session) comes after it.
  for (TComponent* c : components) {
    try {
      c->EndLoading();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace platform::classlib
