// Facts about this machine and process.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// The host name cut at its first dot and upper-cased, at most 15 characters,
// as a Windows computer name reads.
std::string ComputerName();
// The host name as the system gives it.
std::string HostName();

uint32_t ProcessId();
uint32_t ThreadId();

// TMPDIR or /tmp, always ending with '/'.
std::string TempDirectory();
// This user's own folder in the temporary folder ("qvdatfix-<uid>/" in
// TempDirectory(), ending with '/'), made with mode 0700 when missing: the
// place for temporary tables and their lock file, which a folder shared
// by every user would leave to whoever made them first. A path there that
// is not a folder of this user's (a link, another user's folder) is not
// used: a fresh private folder "qvdatfix-<uid>-XXXXXX/" is made instead,
// never the shared folder itself, at most one per process and name (a
// later call answers the same while it is still private); empty when none
// can be made.
std::string UserTempDirectory();
// The name UserTempDirectory first tries, made or not; nothing is made.
std::string UserTempDirectoryName();
// Why the folder `path` (a Linux path, a trailing '/' allowed) is not safe
// for work files: missing, a symbolic link, not a folder, another user's,
// or writable by others; empty when it is safe.
std::string PrivateFolderProblem(const std::string& path);
// Makes the folder `path` (a Linux path whose parent exists) with mode 0700
// when it is missing. True when `path` then names a folder of this user's,
// not a link, that nobody else may enter or write (no group or other
// permission bits); a folder found otherwise is left as it is.
bool MakePrivateFolder(const std::string& path);
// The working directory, without a trailing separator (empty on failure).
std::string CurrentDirectory();
// The folder of the running executable, ending with '/'.
std::string ExecutableDirectory();

// A new random GUID as 38 characters: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}",
// upper-case hexadecimal.
std::string NewGuidText();

// The first IPv4 address of a non-loopback interface that is up, in dotted
// form; "127.0.0.1" when there is none.
std::string LocalIPv4Address();

}  // namespace platform
