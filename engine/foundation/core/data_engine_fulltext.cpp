// The engine object's full-text routines: the default word sets, the word
// split of one text through the installed token filter, and the text and
// token filter hooks.
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/core/data_engine.h"
#include "engine/foundation/text/fulltext_words.h"

namespace engine {

void TDataEngine::GetDefaultTextIndexParameters(std::vector<std::string>& stop_words, TCharSet& space_characters,
                                                TCharSet& include_characters) {
  for (std::string_view word : kDefaultTextIndexStopWords) stop_words.emplace_back(word);
  space_characters = DefaultTextIndexSpaceCharacters();
  include_characters = DefaultTextIndexIncludeCharacters();
}

void TDataEngine::ExtractTextIndexWords(const std::string& table_name, const std::string& field_name,
                                        std::string_view text, TTextIndexWordList& words,
                                        const TCharSet& space_characters, const TCharSet& include_characters,
                                        bool count_mode, bool allow_wildcards) {
  // Counted words are gathered in the list's scratch and counted at the end:
  // no allocation per occurrence, nor per text once the list has grown.
  if (count_mode) words.StartCounts();
  else words.Clear();

  char word[kMaxTextIndexWordLength];
  size_t length = 0;
  size_t start = 0;
  auto end_word = [&] {
    if (length == 0) return;
    const std::string_view w(word, length);
    bool include = true;
    DoTextIndexTokenFilter(table_name, field_name, w, include);
    if (include) {
      if (count_mode) {
        words.CountWord(w);
      } else {
        words.Append(std::string(w), static_cast<int32_t>(start));
      }
    }
    length = 0;
  };

  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool wildcard = allow_wildcards && c == '*';
    if (space_characters.Contains(c) && !wildcard) {
      end_word();
    } else if (include_characters.Contains(c) || wildcard) {
      if (length == 0) start = i;
      if (length < kMaxTextIndexWordLength) word[length++] = c;
    }
    // Any other character is dropped without ending the word.
  }
  end_word();

  if (count_mode) words.FinishCounts();
}

std::string_view TDataEngine::DoTextIndexFilter(const std::string& table_name, const std::string& field_name,
                                                std::string_view text, std::string& filtered) {
  if (!on_text_index_filter_) return text;
  try {
    // The handler works on its own copy, so that `filtered` (which `text`
    // may view) stays as it was when the handler fails.
    std::string work(text);
    on_text_index_filter_(table_name, field_name, work);
    filtered = std::move(work);
    return filtered;
  } catch (...) {
    // The handler's failure must not stop indexing: the text is indexed as
    // it was given.
    return text;
  }
}

void TDataEngine::DoTextIndexTokenFilter(const std::string& table_name, const std::string& field_name,
                                         std::string_view word, bool& include) {
  include = true;
  if (!on_text_index_token_filter_) return;
  try {
    on_text_index_token_filter_(table_name, field_name, std::string(word), include);
  } catch (...) {
    // A failing handler does not stop the split: the word is indexed.
    include = true;
  }
}

}  // namespace engine
