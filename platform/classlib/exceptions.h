// The class library's exceptions. Every exception of the UI library and the
// components derives from Exception; its message is the system's own text
// (8-bit, Windows-1252).
#pragma once

#include <stdexcept>
#include <string>

namespace platform::classlib {

class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& message) : std::runtime_error(message) {}
  std::string Message() const { return what(); }
};

// Stream failures: a whole-buffer read or write that moved fewer bytes.
class EInvalidOperation : public Exception {
 public:
  using Exception::Exception;
};

class EStreamError : public Exception {
 public:
  using Exception::Exception;
};
class EReadError : public EStreamError {
 public:
  EReadError();
};
class EWriteError : public EStreamError {
 public:
  EWriteError();
};

// A list index outside 0 .. Count - 1: "List index out of bounds (%d)".
class EListError : public Exception {
 public:
  explicit EListError(long long index);
  using Exception::Exception;
};

// Assign between classes that do not know each other:
// "Cannot assign a <source class> to a <destination class>"
// ("nil" for a missing source).
class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

// A broken invariant a caller must not provoke:
// "<message> (<source>, line <n>)"; the default message is
// "Assertion failure".
class EAssertionFailed : public Exception {
 public:
  EAssertionFailed(const std::string& message, const std::string& source, int line);
};

}  // namespace platform::classlib
