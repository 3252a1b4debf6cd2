// Resource strings: every user-visible text of the UI library is a
// resource-string record (its compiled text) fetched through
// GetLocalizedResString, so an installed translation can replace it.
//
// A record is identified by its address; its text is Windows-1252. The
// string-table units register their records by group in the process-wide
// repository (GetResourceStringsRepository), in table order, so a
// translation tool can enumerate them.
//
// Translation state: a lookup mode (kLookupByText 0: the compiled text is
// searched among the keys; kLookupByRecord 1: the record among the keys'
// objects; kLookupNone 2: no lookup), a key list and a translated-text list
// with matching indexes. It starts at kLookupNone with both lists absent;
// nothing in this system installs a translation. Not thread-safe: the GUI
// thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/classlib/exceptions.h"
#include "platform/classlib/interfaces.h"
#include "platform/classlib/string_list.h"

namespace ui::core {

struct TResStringRec {
  const char* text;  // the compiled text
};

// The library's base exception; the editors' exceptions derive from it.
class EdxException : public platform::classlib::Exception {
 public:
  using platform::classlib::Exception::Exception;
};

std::string GetLocalizedResString(const TResStringRec* record);
inline std::string cxGetResourceString(const TResStringRec* record) { return GetLocalizedResString(record); }

enum : uint8_t { kLookupByText = 0, kLookupByRecord = 1, kLookupNone = 2 };

struct TranslationState {
  uint8_t mode = kLookupNone;
  std::unique_ptr<platform::classlib::TStringList> keys;
  std::unique_ptr<platform::classlib::TStringList> texts;
};
TranslationState& Translation();
// Back to "none", both lists freed (the class unit's last shut-down).
void FinalizeTranslation();

class TdxProductResourceStrings;
using TdxAddResourceStringsProc = void (*)(TdxProductResourceStrings* group);

// One group: its name, its adding routine and its identifiers in
// registration order (duplicates kept), each with its record as object.
class TdxProductResourceStrings {
 public:
  // Runs `add` at once (when given), so the group is filled on return.
  TdxProductResourceStrings(std::string name, TdxAddResourceStringsProc add);
  const std::string& Name() const { return name_; }
  TdxAddResourceStringsProc AddProc() const { return add_; }
  void Add(const std::string& identifier, const TResStringRec* record);
  int Count() const { return names_.Count(); }
  const std::string& Names(int index) const { return names_.Strings(index); }
  const TResStringRec* Values(int index) const {
    return static_cast<const TResStringRec*>(names_.Objects(index));
  }

 private:
  std::string name_;
  TdxAddResourceStringsProc add_;
  platform::classlib::TStringList names_;
};

class TdxResourceStringsRepository {
 public:
  void RegisterProduct(const std::string& name, TdxAddResourceStringsProc add);
  // Frees the first group named exactly `name`; an unknown name does nothing.
  void UnregisterProduct(const std::string& name);
  // Listeners are held once each and not counted; nothing here calls them.
  void AddListener(platform::classlib::IInterface* listener);
  void RemoveListener(platform::classlib::IInterface* listener);
  int ListenerCount() const { return static_cast<int>(listeners_.size()); }
  int ProductCount() const { return static_cast<int>(products_.size()); }
  TdxProductResourceStrings* Products(int index) const { return products_.at(static_cast<size_t>(index)).get(); }

 private:
  std::vector<platform::classlib::IInterface*> listeners_;
  std::vector<std::unique_ptr<TdxProductResourceStrings>> products_;
};

// The repository, made on the first call.
TdxResourceStringsRepository* GetResourceStringsRepository();
// Frees the repository (the core unit's shut-down).
void FreeResourceStringsRepository();

}  // namespace ui::core
