// The columns of the list view in report style. A column's width follows
// its header section both ways: setting it resizes the section, and a drag
// of the header divider stores the new width, kept between MinWidth and
// MaxWidth (0 means no limit) while the divider is dragged. Programmatic
// widths and automatic widths are not limited.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace listview {

class TQvListView;
class TListColumns;

enum TAlignment { taLeftJustify, taRightJustify, taCenter };

class TListColumn {
 public:
  TListColumn(const TListColumn&) = delete;
  TListColumn& operator=(const TListColumn&) = delete;

  int GetIndex() const { return index_; }
  TListColumns& GetCollection() const { return owner_; }

  const std::string& GetCaption() const { return caption_; }
  void SetCaption(std::string_view caption);
  // Column 0 is always shown left-aligned, as the platform control does.
  TAlignment GetAlignment() const { return alignment_; }
  void SetAlignment(TAlignment alignment);
  int GetWidth() const { return width_; }
  void SetWidth(int width);
  int GetMinWidth() const { return min_width_; }
  void SetMinWidth(int width);
  int GetMaxWidth() const { return max_width_; }
  void SetMaxWidth(int width);
  // The column takes the room the other columns leave in the view.
  bool GetAutoSize() const { return auto_size_; }
  void SetAutoSize(bool auto_size);
  // Index into the view's small images shown in the header; -1 none.
  int GetImageIndex() const { return image_index_; }
  void SetImageIndex(int index);
  intptr_t Tag = 0;

  // `width` limited to [MinWidth, MaxWidth] (a limit of 0 is none).
  int ClampWidth(int width) const;

 private:
  friend class TListColumns;
  TListColumn(TListColumns& owner, int index) : owner_(owner), index_(index) {}
  void Changed(bool width_changed);

  TListColumns& owner_;
  int index_;
  std::string caption_;
  TAlignment alignment_ = taLeftJustify;
  int width_ = 50;
  int min_width_ = 0;
  int max_width_ = 0;
  bool auto_size_ = false;
  int image_index_ = -1;
};

class TListColumns {
 public:
  TListColumns(const TListColumns&) = delete;
  TListColumns& operator=(const TListColumns&) = delete;

  TQvListView& GetOwner() const { return owner_; }
  int Count() const { return static_cast<int>(columns_.size()); }
  // EListError for an index outside 0 .. Count()-1.
  TListColumn* Items(int index) const;
  TListColumn* operator[](int index) const { return Items(index); }

  // Appends a column (caption empty, width 50).
  TListColumn* Add();
  void Delete(int index);
  void Clear();

 private:
  friend class TQvListView;
  friend class TListColumn;
  explicit TListColumns(TQvListView& owner) : owner_(owner) {}
  // Stores a width the header chose (divider drag, automatic width).
  void StoreWidth(int index, int width);

  TQvListView& owner_;
  std::vector<std::unique_ptr<TListColumn>> columns_;
};

}  // namespace listview
