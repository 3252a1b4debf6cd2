// A string list whose every operation runs under its own lock, so several
// threads may use one list. Each entry is a string and an untyped object
// pointer (not owned). Entries keep their order (unsorted); duplicates are
// kept.
//
// Each operation is atomic by itself; a sequence of calls is not. The lock is
// re-entrant, and derived lists may hold it across a compound step
// (`Lock()`).
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace listview {

class TThreadStringList {
 public:
  TThreadStringList();
  virtual ~TThreadStringList();
  TThreadStringList(const TThreadStringList&) = delete;
  TThreadStringList& operator=(const TThreadStringList&) = delete;

  // Index errors raise EListError.
  virtual std::string Get(int index) const;
  virtual int GetCapacity() const;
  virtual int GetCount() const;
  virtual void* GetObject(int index) const;
  virtual void Put(int index, std::string_view text);
  virtual void PutObject(int index, void* object);
  // A capacity below the count raises EListError.
  virtual void SetCapacity(int capacity);
  // Returns the new entry's index.
  virtual int Add(std::string_view text);
  virtual int AddObject(std::string_view text, void* object);
  virtual void Clear();
  virtual void Delete(int index);
  virtual void Exchange(int index1, int index2);
  // The first entry equal to `text` with case ignored, or -1.
  virtual int IndexOf(std::string_view text) const;
  // `index` may be the count (append).
  virtual void Insert(int index, std::string_view text);
  virtual void InsertObject(int index, std::string_view text, void* object);

  // Reads entry `index` into `text` when it exists; no error otherwise.
  bool TryGet(int index, std::string& text) const;

 protected:
  std::recursive_mutex& Lock() const { return lock_; }

 private:
  struct Entry {
    std::string text;
    void* object = nullptr;
  };
  void CheckIndex(int index) const;

  mutable std::recursive_mutex lock_;
  std::vector<Entry> entries_;
};

}  // namespace listview
