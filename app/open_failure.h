// Why a file or folder the tool was told about could not be used, in words
// a user can act on: the stored (Windows-style) name, the Linux path it maps
// to (path_map.h), and which part is missing or refused.
#pragma once

#include <string>
#include <string_view>

namespace app {

// `path` followed by the Linux path it maps to: "\\SRV\Vh_Log$ (here
// /var/lib/qvdatfix/shares/SRV/Vh_Log$)". A plain Linux path is named once.
// The text is UTF-8 when `path` is (read from a UTF-8 list or store), else
// Windows-1252 wherever the Linux path's characters are in that code page.
std::string PathAndLocal(std::string_view path);

// The highest missing folder on the way to `path` (a file or folder name),
// as stored: for \\SRV\Vh_Log$\TolmData.dat with no server folder "\\SRV",
// with the server but no share "\\SRV\Vh_Log$". Empty when the folder that
// holds `path` exists.
std::string MissingFolder(std::string_view path);

// The line the scan logs right after "! Cannot open " + path: the reason
// the open failed and where the file was looked for. `error` is the open's
// errno value; `in_use_here` says this process's own guard of the file was
// held (another scan or the force-empty countdown works on it).
std::string OpenFailureReason(std::string_view path, int error, bool in_use_here);

}  // namespace app
