// What a power loss leaves of files: each file as its last sync (flush)
// left it, or with the writes made since then (and torn where the write was
// torn), file by file. Header-only, for crash tests across processes.
//
// The process under test keeps, in a folder of its own, the synced image of
// every file it opens: the file's bytes when it is first opened (a file the
// open makes: none, an empty image), and its bytes again after each flush
// of any of its handles (fdatasync forces a file's writes whoever made
// them). A file whose image differs from its bytes holds unsynced writes.
// After the process died, the test chooses any subset of those files and
// puts each back to its image: the device lost those files' unsynced
// writes and kept the others'. Folder entries (a file made, deleted or
// renamed) are not modelled: the code under test syncs its folder where a
// name must survive.
//
// Thread-safety: none; one writer process at a time per image folder.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace platform::testing {

class SyncedImages {
 public:
  // Images kept in `images` (a folder, made when missing).
  explicit SyncedImages(std::string images) : images_(std::move(images)) {
    std::filesystem::create_directories(images_);
  }

  // The file `path` is about to be opened: its bytes now are synced (the
  // state before the process under test touched it), the first time only.
  void Opening(std::string_view path) const {
    const std::string image = ImageOf(path);
    if (std::filesystem::exists(image)) return;
    Put(image, std::filesystem::exists(path) ? Read(std::string(path)) : std::string());
  }
  // The file `path` was flushed: its bytes now are what a power loss keeps.
  void Flushed(std::string_view path) const { Put(ImageOf(path), Read(std::string(path))); }

  // The files of `folder` (leaves, sorted) that hold writes since their last
  // sync, among those `keep` accepts; only files the process opened count.
  template <typename TFilter>
  std::vector<std::string> Unsynced(const std::string& folder, TFilter keep) const {
    std::vector<std::string> leaves;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      const std::string leaf = entry.path().filename().string();
      const std::string image = images_ + "/" + leaf;
      if (!entry.is_regular_file() || !keep(leaf) || !std::filesystem::exists(image)) continue;
      if (Read(entry.path().string()) != Read(image)) leaves.push_back(leaf);
    }
    std::sort(leaves.begin(), leaves.end());
    return leaves;
  }
  // The power loss: each file of `folder` named in `lost` put back to its
  // synced image.
  void Lose(const std::string& folder, const std::vector<std::string>& lost) const {
    for (const std::string& leaf : lost) Put(folder + leaf, Read(images_ + "/" + leaf));
  }
  // The folder of the images (to copy them with the files they belong to).
  const std::string& Folder() const { return images_; }
  // Forgets every image (a new run of the process under test).
  void Clear() const {
    std::filesystem::remove_all(images_);
    std::filesystem::create_directories(images_);
  }

 private:
  std::string ImageOf(std::string_view path) const {
    return images_ + "/" + std::filesystem::path(path).filename().string();
  }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  static void Put(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  }

  std::string images_;
};

}  // namespace platform::testing
