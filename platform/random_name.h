// Names nobody can guess: for work files made in folders that others may
// write (a shared temporary folder), where a name known in advance lets
// another user plant a file or a link under it first.
#pragma once

#include <string>

namespace platform {

// 16 lower-case hexadecimal digits (64 bits) from the kernel's random
// generator (secrets.h); a different one every call.
std::string RandomNameText();

}  // namespace platform
