// One table from OS error numbers (errno) to the engine's error codes.
//
//   ENOENT, ENOTDIR                                  11010 file or path not found
//   EMFILE, ENFILE                                   11012 too many open files
//   EACCES, EPERM, EEXIST, EROFS, EBUSY, EAGAIN      11013 access denied / sharing violation
//   EBADF                                            11014 invalid handle
//   ENOMEM                                           11016 out of memory
//   ENODEV, ENXIO                                    11023 invalid drive
//   EXDEV                                            11025 not the same device
//   anything else, 0 included                        11047 unknown OS error
#pragma once

#include <cstdint>

namespace platform {

uint16_t ErrnoToEngineCode(int error);

}  // namespace platform
