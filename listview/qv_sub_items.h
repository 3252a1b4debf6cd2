// The column texts of one list row after the first column, each with an
// image index (-1: no image). The strings and their image indexes share the
// list's lock, so every operation, Insert and Delete included, changes both
// at once and a reader never sees them out of step.
#pragma once

#include <cstdint>
#include <vector>

#include "listview/thread_string_list.h"

namespace listview {

class TQvSubItems : public TThreadStringList {
 public:
  TQvSubItems();
  ~TQvSubItems() override;

  // Each adds the string, then image index -1 at the same position.
  int Add(std::string_view text) override;
  int AddObject(std::string_view text, void* object) override;
  void Insert(int index, std::string_view text) override;
  void InsertObject(int index, std::string_view text, void* object) override;
  void Delete(int index) override;
  void Clear() override;
  // Put, PutObject and Exchange change strings only; image indexes stay put.

  // The image index of entry `index`; -1 at or past the end. A negative
  // index raises EListError.
  int GetImageIndex(int index) const;

 private:
  void InsertImage(int index);

  std::vector<int32_t> images_;
};

}  // namespace listview
