// The engine's registries of shared files.
//
// The registry operations themselves are `TDataEngine` methods (CreateFile,
// OpenFile, CloseFile, RenameFile, DeleteFile, FileExists, GetFileList,
// GetUniqueFileName; see data_engine.h). Rules they keep:
//   - one `TBaseFile` per name in each registry, however many handles;
//   - an exclusive open, or any open of a file held exclusively, fails with
//     11013 while another handle is open; so does creating, renaming or
//     deleting a file some handle holds, and renaming onto a listed name;
//   - an in-memory file stays listed after its last close, its data intact,
//     until it is deleted or the engine shuts down; creating it again empties
//     it; opening an in-memory name that was never created fails with 11010;
//   - a physical file leaves the registry at its last close (the disk file
//     stays); a temporary file of either kind is deleted at its last close.
#pragma once

#include <string_view>

namespace engine {

// Order of the registries: both names trimmed of blanks and control
// characters, then compared without regard to case (Windows-1252 letters).
// -1, 0 or 1.
int CompareFileName(std::string_view a, std::string_view b);

}  // namespace engine
