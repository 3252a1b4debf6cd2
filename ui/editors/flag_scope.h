// A Boolean flag set for a scope and put back to what it was when the
// scope ends, also when an exception leaves it. The editors mark with such
// flags what they are in the middle of (writing their own text, sending a
// key, validating) so that the handlers they call can tell.
#pragma once

namespace ui::editors {

class FlagScope {
 public:
  explicit FlagScope(bool& flag, bool value = true) : flag_(flag), saved_(flag) { flag_ = value; }
  ~FlagScope() { flag_ = saved_; }
  FlagScope(const FlagScope&) = delete;
  FlagScope& operator=(const FlagScope&) = delete;

 private:
  bool& flag_;
  bool saved_;
};

}  // namespace ui::editors
