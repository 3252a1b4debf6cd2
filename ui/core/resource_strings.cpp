/*
 * Looks up the text for a resource-string record and keeps the process-wide list of string groups.
 * A lookup turns the record into an index in the key list and takes the translated text at that
 * index, falling back to the compiled text at every gap. The groups live in a repository that is
 * made on demand and stays until it is freed explicitly.
 */
#include "ui/core/resource_strings.h"

#include <algorithm>

namespace ui::core {

namespace {
TdxResourceStringsRepository* repository = nullptr;
}

TranslationState& Translation() {
  static TranslationState state;
  return state;
}

void FinalizeTranslation() {
  TranslationState& t = Translation();
  t.mode = kLookupNone;
  t.keys.reset();
  t.texts.reset();
}

std::string GetLocalizedResString(const TResStringRec* record) {
  // A null record or a null text counts as the empty string, so the fallback below is a valid
  // string in either case.
  const std::string compiled = record != nullptr && record->text != nullptr ? record->text : "";
  const TranslationState& t = Translation();
  int index = -1;
  if (t.keys) {
    if (t.mode == kLookupByText) {
      // An exact search: translations are keyed by the compiled text as it is.
      for (int i = 0; i < t.keys->Count(); ++i) {
        if (t.keys->Strings(i) == compiled) {
          index = i;
          break;
        }
      }
    } else if (t.mode == kLookupByRecord) {
      index = t.keys->IndexOfObject(record);
    }
  }
  // The two lists may differ in length: a key at index 5 with only five texts still yields the
  // compiled text.
  if (index != -1 && t.texts && index < t.texts->Count()) return t.texts->Strings(index);
  return compiled;
}

TdxProductResourceStrings::TdxProductResourceStrings(std::string name, TdxAddResourceStringsProc add)
    : name_(std::move(name)), add_(add) {
  names_.SetDuplicates(platform::classlib::TDuplicates::dupAccept);
  if (add_ != nullptr) add_(this);
}

void TdxProductResourceStrings::Add(const std::string& identifier, const TResStringRec* record) {
  names_.AddObject(identifier, const_cast<TResStringRec*>(record));
}

void TdxResourceStringsRepository::RegisterProduct(const std::string& name, TdxAddResourceStringsProc add) {
  // The group's constructor runs `add` before push_back, so the routine fills a group that
  // Products does not list yet. Names are not checked, and a second registration under the same
  // name adds a second group.
  products_.push_back(std::make_unique<TdxProductResourceStrings>(name, add));
}

void TdxResourceStringsRepository::UnregisterProduct(const std::string& name) {
  auto it = std::find_if(products_.begin(), products_.end(), [&](const auto& p) { return p->Name() == name; });
  if (it != products_.end()) products_.erase(it);
}

void TdxResourceStringsRepository::AddListener(platform::classlib::IInterface* listener) {
  if (std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end()) listeners_.push_back(listener);
}

void TdxResourceStringsRepository::RemoveListener(platform::classlib::IInterface* listener) {
  std::erase(listeners_, listener);
}

TdxResourceStringsRepository* GetResourceStringsRepository() {
  if (repository == nullptr) repository = new TdxResourceStringsRepository();
  return repository;
}

void FreeResourceStringsRepository() {
  delete repository;
  // Resetting the pointer lets a later GetResourceStringsRepository call start again with an empty
  // repository.
  repository = nullptr;
}

}  // namespace ui::core
