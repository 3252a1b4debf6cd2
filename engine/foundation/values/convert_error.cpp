/*
 * Builds the text of a conversion error in one pass over the format and throws it as
 * EConvertError.
 */
#include "engine/foundation/values/convert_error.h"

#include <string>

namespace engine {

void RaiseConvertError(std::string_view format, std::initializer_list<std::string_view> args) {
  std::string message;
  message.reserve(format.size() + 32);
  auto next = args.begin();
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size()) {
      if (format[i + 1] == 's') {
        if (next != args.end()) message.append(*next++);
        ++i;
        continue;
      }
      if (format[i + 1] == '%') {
        message.push_back('%');
        ++i;
        continue;
      }
    }
    // A "%" before any other character, or at the end of the format, is kept as an ordinary
    // character.
    message.push_back(format[i]);
  }
  throw EConvertError(message);
}

}  // namespace engine
