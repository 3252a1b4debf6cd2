/*
 * Builds the fixed and formatted message texts that the stream, list and assertion exceptions hand
 * to their base class.
 */
#include "platform/classlib/exceptions.h"

namespace platform::classlib {

EReadError::EReadError() : EStreamError("Stream read error") {}
EWriteError::EWriteError() : EStreamError("Stream write error") {}

EListError::EListError(long long index)
    : Exception("List index out of bounds (" + std::to_string(index) + ")") {}

EAssertionFailed::EAssertionFailed(const std::string& message, const std::string& source, int line)
    : Exception((message.empty() ? std::string("Assertion failure") : message) + " (" + source + ", line " +
                std::to_string(line) + ")") {}

}  // namespace platform::classlib
