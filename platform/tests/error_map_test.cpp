/*
 * Runs a table of errno values through the mapping: several share a code, as EACCES and EBUSY do
 * with 11013, while 0, -1 and EIO get the fallback 11047.
 */
#include "platform/error_map.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace platform {
namespace {

TEST(ErrorMap, EveryMappedErrnoAndTheFallback) {
  const struct {
    int error;
    uint16_t code;
  } cases[] = {
      {ENOENT, 11010}, {ENOTDIR, 11010}, {EMFILE, 11012}, {ENFILE, 11012}, {EACCES, 11013},
      {EPERM, 11013},  {EEXIST, 11013},  {EROFS, 11013},  {EBUSY, 11013},  {EAGAIN, 11013},
      {EBADF, 11014},  {ENOMEM, 11016},  {ENODEV, 11023}, {ENXIO, 11023},  {EXDEV, 11025},
      {0, 11047},      {EIO, 11047},     {ENOSPC, 11047}, {EINVAL, 11047}, {-1, 11047},
  };
  // EXPECT carries on after a mismatch, so one run names every errno that fails.
  for (const auto& c : cases) EXPECT_EQ(ErrnoToEngineCode(c.error), c.code) << "errno " << c.error;
}

}  // namespace
}  // namespace platform
