/*
 * Maps errno values to engine error codes; several share one code, so the original errno cannot be
 * recovered from the result.
 */
#include "platform/error_map.h"

#include <cerrno>

namespace platform {

uint16_t ErrnoToEngineCode(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return 11010;
    case EMFILE:
    case ENFILE:
      return 11012;
    case EACCES:
    case EPERM:
    case EEXIST:
    case EROFS:
    case EBUSY:
    case EAGAIN:  // EWOULDBLOCK: a share-mode or byte-range lock held elsewhere
      return 11013;
    case EBADF:
      return 11014;
    case ENOMEM:
      return 11016;
    case ENODEV:
    case ENXIO:
      return 11023;
    case EXDEV:
      return 11025;
    // Any value not listed, 0 included, gets this code.
    default:
      return 11047;
  }
}

}  // namespace platform
