// A method reference as the engine's callers install them: a plain function
// and the owner data it is called with. The owner can be replaced without
// touching the function, which is how a session hands its hooks to a new
// owner (TDataSession::SetHookOwner) and a directory hands its callback data
// to its progress event.
#pragma once

namespace engine {

template <typename... Args>
struct TMethod {
  using TCode = void (*)(void* data, Args... args);

  TCode Code = nullptr;
  void* Data = nullptr;

  bool Assigned() const { return Code != nullptr; }
  // Calls the function with the owner data; requires Assigned().
  void operator()(Args... args) const { Code(Data, args...); }
};

}  // namespace engine
