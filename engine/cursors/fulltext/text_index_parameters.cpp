// The full-text index's parameters of a table (stop words, space and
// include characters): loaded into the cursor on first use, written back
// when changed.
//
// Stored on a chain of index pages of kind 4, linked through their next
// links, the first one the parameter page of index 31. The values follow
// each other in the pages' data areas (page size - 13 bytes each); a value
// that does not fit in the rest of a page starts at the beginning of the
// next page, so no value is split between pages:
//   u32 number of stop words;
//   per stop word: u32 length, then its characters;
//   u32 32, the 32 bytes of the space-character set;
//   u32 32, the 32 bytes of the include-character set.
// Each u32 and each run of characters is one value. A chain that ends
// early, meets a page twice or a page of another kind, or a value larger
// than a page's data area, is damaged (8965).
#include <algorithm>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "engine/cursors/data_cursor.h"
#include "engine/cursors/remote_cursor_calls.h"
#include "engine/foundation/core/data_engine.h"
#include "engine/storage/data_session.h"
#include "engine/storage/data_table.h"
#include "engine/storage/page.h"
#include "platform/byte_order.h"

namespace engine {

namespace {

constexpr uint32_t kCharSetBytes = 32;

// Reads values off the parameter chain, page by page.
class TParameterReader {
 public:
  TParameterReader(TDataCursor& cursor, TIndexFile& file) : cursor_(cursor), file_(file) {}
  ~TParameterReader() { Release(); }
  TParameterReader(const TParameterReader&) = delete;
  TParameterReader& operator=(const TParameterReader&) = delete;

  // Enters the first page (its own step, so that a failure there is
  // released by the destructor).
  void Start(uint32_t first) { Enter(first); }

  uint32_t U32() {
    uint8_t bytes[4];
    Take(bytes, 4);
    return platform::LoadLE32(bytes);
  }
  void Take(void* target, uint32_t count) {
    if (count > capacity_) Damaged();
    if (at_ + count > capacity_) Enter(page_->GetNextPage());
    if (count > 0) std::memcpy(target, page_->Data() + at_, count);
    at_ += count;
  }

 private:
  [[noreturn]] void Damaged() { cursor_.RaiseError(DUVEZE_INDEXCORRUPT); __builtin_unreachable(); }
  void Release() {
    if (page_) cursor_.ReleaseIndexPage(page_);
    page_ = nullptr;
  }
  void Enter(uint32_t number) {
    Release();
    if (number == 0 || !seen_.insert(number).second) Damaged();
    if (number > static_cast<uint32_t>(std::max(file_.GetLastBufferNumber(), 0))) Damaged();
    TPage* page = nullptr;
    if (!file_.GetPage(&cursor_, kTextIndex, static_cast<int32_t>(number), page) || !page) Damaged();
    page_ = page;
    if (page_->GetKind() != kParameterPage) Damaged();
    capacity_ = page_->PageSize() - static_cast<uint32_t>(kPageHeaderSize);
    if (static_cast<uint32_t>(page_->Size()) < capacity_) Damaged();
    at_ = 0;
  }

  TDataCursor& cursor_;
  TIndexFile& file_;
  TPage* page_ = nullptr;
  uint32_t capacity_ = 0;
  uint32_t at_ = 0;
  std::unordered_set<uint32_t> seen_;
};

}  // namespace

void TDataCursor::LoadTextIndexParameters() {
  if (text_parameters_loaded_) return;
  if (table_ && IsRemote()) return RemoteCalls(*this).LoadTextIndexParameters(*this);
  if (IsRemote() || !table_) RaiseError(DUVEZE_REMOTEUNKNOWN);
  stop_words_.SetLocaleID(locale_id_);
  stop_words_.Clear();
  space_chars_ = TCharSet{};
  include_chars_ = TCharSet{};
  try {
    BeginRead();
    const uint32_t first = table_->GetTextIndexParamsPage();
    if (first != 0) {
      TParameterReader reader(*this, table_->IndexFile());
      reader.Start(first);
      const uint32_t count = reader.U32();
      if (count > INT32_MAX) RaiseError(DUVEZE_INDEXCORRUPT);
      std::string word;
      for (uint32_t n = 0; n < count; ++n) {
        const uint32_t length = reader.U32();
        if (length > GetIndexPageCapacity()) RaiseError(DUVEZE_INDEXCORRUPT);
        word.resize(length);
        reader.Take(word.data(), length);
        stop_words_.Add(word);
      }
      for (TCharSet* set : {&space_chars_, &include_chars_}) {
        if (reader.U32() != kCharSetBytes) RaiseError(DUVEZE_INDEXCORRUPT);
        reader.Take(set->bytes.data(), kCharSetBytes);
      }
    } else {
      std::vector<std::string> words;
      TDataEngine::GetDefaultTextIndexParameters(words, space_chars_, include_chars_);
      for (const std::string& word : words) stop_words_.Add(word);
    }
  } catch (...) {
    stop_words_.Clear();
    space_chars_ = TCharSet{};
    include_chars_ = TCharSet{};
    EndRead();
    throw;
  }
  EndRead();
  text_parameters_changed_ = false;
  text_parameters_loaded_ = true;
}

const TLocaleStringList& TDataCursor::GetTextIndexStopWords() {
  LoadTextIndexParameters();
  return stop_words_;
}

TCharSet TDataCursor::GetTextIndexSpaceChars() {
  LoadTextIndexParameters();
  return space_chars_;
}

TCharSet TDataCursor::GetTextIndexIncludeChars() {
  LoadTextIndexParameters();
  return include_chars_;
}

void TDataCursor::SetTextIndexParameters(const std::vector<std::string>& stop_words, const TCharSet& space_chars,
                                         const TCharSet& include_chars) {
  stop_words_.SetLocaleID(locale_id_);
  stop_words_.Clear();
  for (const std::string& word : stop_words) stop_words_.Add(word);
  space_chars_ = space_chars;
  include_chars_ = include_chars;
  text_parameters_loaded_ = true;
  text_parameters_changed_ = true;
}

void TDataCursor::TakeRemoteTextIndexParameters(const std::vector<std::string>& stop_words,
                                                const TCharSet& space_chars, const TCharSet& include_chars) {
  SetTextIndexParameters(stop_words, space_chars, include_chars);
  text_parameters_changed_ = false;
}

void TDataCursor::CopyTextIndexParameters(TDataCursor& source) {
  source.LoadTextIndexParameters();
  std::vector<std::string> words;
  for (int i = 0; i < source.stop_words_.Count(); ++i) words.push_back(source.stop_words_[i]);
  SetTextIndexParameters(words, source.space_chars_, source.include_chars_);
}

void TDataCursor::StoreNewTextIndexParameters(const TTableDefinition& definition) {
  std::vector<std::string> words;
  TCharSet space;
  TCharSet include;
  TDataEngine::GetDefaultTextIndexParameters(words, space, include);
  if (definition.StopWords) words = *definition.StopWords;
  if (definition.SpaceChars != TCharSet{}) space = definition.SpaceChars;
  if (definition.IncludeChars != TCharSet{}) include = definition.IncludeChars;
  locale_id_ = definition.LocaleID;
  SetTextIndexParameters(words, space, include);
  SaveTextIndexParameters();
}

void TDataCursor::SaveTextIndexParameters() {
  if (!text_parameters_changed_ || !table_ || IsRemote()) return;
  TIndexFile& file = table_->IndexFile();
  const uint32_t capacity = table_->GetIndexPageSize() - static_cast<uint32_t>(kPageHeaderSize);
  // The bytes of every page of the chain, values never split.
  std::vector<std::vector<uint8_t>> pages(1, std::vector<uint8_t>());
  auto put = [&](const void* data, uint32_t count) {
    if (pages.back().size() + count > capacity) pages.emplace_back();
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    pages.back().insert(pages.back().end(), bytes, bytes + count);
  };
  auto put32 = [&](uint32_t value) {
    uint8_t bytes[4];
    platform::StoreLE32(bytes, value);
    put(bytes, 4);
  };
  put32(static_cast<uint32_t>(stop_words_.Count()));
  for (int i = 0; i < stop_words_.Count(); ++i) {
    const std::string& word = stop_words_[i];
    const uint32_t length = std::min<uint32_t>(static_cast<uint32_t>(word.size()), capacity);
    put32(length);
    put(word.data(), length);
  }
  for (const TCharSet* set : {&space_chars_, &include_chars_}) {
    put32(kCharSetBytes);
    put(set->bytes.data(), kCharSetBytes);
  }

  // The pages of the present chain, in order; a damaged chain is cut where
  // the damage starts (its remaining pages are left as they are).
  std::vector<uint32_t> chain;
  std::unordered_set<uint32_t> seen;
  const uint32_t last = static_cast<uint32_t>(std::max(file.GetLastBufferNumber(), 0));
  for (uint32_t number = table_->GetTextIndexParamsPage(); number != 0 && number <= last && seen.insert(number).second;) {
    TPage* page = nullptr;
    if (!file.GetPage(this, kTextIndex, static_cast<int32_t>(number), page) || !page) break;
    const bool usable = page->GetKind() == kParameterPage;
    const uint32_t next = page->GetNextPage();
    ReleaseIndexPage(page);
    if (!usable) break;
    chain.push_back(number);
    number = next;
  }

  TKeyLayout layout;
  layout.IndexNumber = kTextIndex;
  TIndexTree tree(file, this);
  tree.SetLayout(layout);
  // Pages beyond the new chain's length go back to the free chain.
  while (chain.size() > pages.size()) {
    TPage* page = nullptr;
    if (!file.GetPage(this, kTextIndex, static_cast<int32_t>(chain.back()), page) || !page) {
      RaiseError(DUVEZE_INDEXCORRUPT);
    }
    TPageRef ref(&file, page);
    tree.FreeIndexPage(*ref);
    chain.pop_back();
  }
  while (chain.size() < pages.size()) chain.push_back(tree.AllocIndexPage().Number());
  for (size_t i = 0; i < pages.size(); ++i) {
    TPage* page = nullptr;
    if (!file.GetPage(this, kTextIndex, static_cast<int32_t>(chain[i]), page) || !page) {
      RaiseError(DUVEZE_INDEXCORRUPT);
    }
    TPageRef ref(&file, page);
    ref->Clear(kTextIndex);
    ref->SetKind(kParameterPage);
    ref->AllocateData();
    std::memset(ref->Data(), 0, capacity);
    std::memcpy(ref->Data(), pages[i].data(), pages[i].size());
    ref->SetNextPage(i + 1 < pages.size() ? chain[i + 1] : 0);
    ref->SetDirty(true);
  }
  table_->SetTextIndexParamsPage(chain.front());
  table_->MarkHeadersChanged(false, true, false);
  text_parameters_changed_ = false;
}

}  // namespace engine
