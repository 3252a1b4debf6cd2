// Sources of secrets for programs that must keep them off the command line:
// a variable taken out of the environment (so no child and no later reader
// of the environment sees it), and random bytes from the kernel's generator.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace platform {

// The value of the environment variable `name`, which is then removed from
// the environment, its characters cleared from the block the process started
// with (which other processes may read); nothing when it is not set. Not
// thread-safe: call before the first thread starts.
std::optional<std::string> TakeEnvironmentVariable(const std::string& name);

// The permission bits of the file at `path` that let users other than its
// owner read or write it (group and others, mode & 077); nothing when the
// file cannot be examined. A file holding a secret should show none.
std::optional<uint32_t> SharedModeBits(const std::string& path);

// Fills `bytes` from the kernel's random generator (blocking only until it
// is seeded at boot). Aborts the process when the generator cannot be read:
// no caller may go on with a predictable secret.
void SecureRandomBytes(std::span<uint8_t> bytes);

}  // namespace platform
