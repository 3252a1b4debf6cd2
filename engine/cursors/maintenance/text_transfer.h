// What delimited-text import and export share: the value formats, the
// delimiters they accept and the longest line import reads.
#pragma once

#include <cstddef>
#include <string>

#include "engine/expressions/data_types.h"

namespace engine {

// Import grows its buffer for a long line up to this many bytes; it holds
// the longest line export writes (1024 columns of 512 doubled quotes,
// quoted, with delimiters and CR LF: about 1 MiB).
inline constexpr size_t kMaxImportLine = size_t{2} << 20;

// A delimiter that could be read as part of a line's structure (CR, LF,
// NUL, a blank that the tokenizer skips, either quote) is refused.
constexpr bool IsUsableTextDelimiter(char delimiter) {
  return delimiter != '\r' && delimiter != '\n' && delimiter != '\0' && delimiter != ' ' && delimiter != '"' &&
         delimiter != '\'';
}

struct TTextTransferFormats {
  std::string DateFormat;
  std::string TimeFormat;
  char DecimalSeparator = '.';

  // Dates, times and timestamps go in the engine's fixed forms when the
  // formats they need are not given.
  bool UsesEngineForm(TFieldDataType type) const {
    switch (type) {
      case kTypeDate:
        return DateFormat.empty();
      case kTypeTime:
        return TimeFormat.empty();
      default:
        return DateFormat.empty() || TimeFormat.empty();
    }
  }
};

}  // namespace engine
