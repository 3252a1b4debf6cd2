/*
 * Checks the lookup from request code to name, first on chosen codes and gaps, then over the whole
 * 16-bit range.
 */
#include "engine/foundation/core/request_codes.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace engine {
namespace {

// An unnamed code yields an empty text rather than an error, up to the highest code, 65535.
TEST(RequestCodes, NamesOfCodes) {
  const std::pair<TRequestCode, const char*> cases[] = {
      {0, "REQUEST_CONNECTPARAMS"},
      {1, "REQUEST_PING"},
      {41, "REQUEST_DELALLMEMTABLES"},
      {133, "REQUEST_RESTORE"},
      {451, "REQUEST_TABLESIZE"},
      {780, "REQUEST_CALLBACKRESPONSE"},
      {901, "REQUEST_GETPROCNAMES"},
      {991, "REQUEST_GETPROCUSER"},
      {1171, "REQUEST_GETMAINTHREADCACHESIZE"},
      {1251, "REQUEST_PROCEDURE"},
      {1360, "REQUEST_DELETERECORDBLOCK"},
      // Numbers between the named ones name nothing; 840 is dispatched unnamed.
      {2, ""},
      {460, ""},
      {840, ""},
      {1260, ""},
      {1370, ""},
      {65535, ""},
  };
  for (const auto& [code, name] : cases) EXPECT_EQ(RequestCodeToName(code), name) << code;
  EXPECT_EQ(REQUEST_PROCEDURE, 1251);
  EXPECT_EQ(REQUEST_GETUTCDATETIME, 1250);
}

TEST(RequestCodes, EveryNameIsUniqueAndPrefixed) {
  std::set<std::string_view> names;
  // The counter is wider than a code because a 16-bit one would wrap from 0xFFFF to 0 and the loop
  // would never end.
  for (uint32_t code = 0; code <= 0xFFFF; ++code) {
    std::string_view name = RequestCodeToName(static_cast<TRequestCode>(code));
    if (name.empty()) continue;
    EXPECT_EQ(name.substr(0, 8), "REQUEST_") << code;
    EXPECT_TRUE(names.insert(name).second) << name;
  }
  // The total catches a name that is lost or added, which the checks inside the loop would let
  // pass.
  EXPECT_EQ(names.size(), 153u);
}

}  // namespace
}  // namespace engine
