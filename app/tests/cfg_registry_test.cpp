#include "app/cfg_registry.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace app {
namespace {

TEST(CfgRegistry, ReadsAndWritesUnderTheMachineKeys) {
  testing::Sandbox sandbox;
  EXPECT_EQ(CfgRegistryValue(true, true, "Cmd"), "");  // no store, no key
  EXPECT_EQ(CfgRegistryValue(false, false, "Path", "C:\\Vesphol\\DB3"), "C:\\Vesphol\\DB3");
  EXPECT_EQ(CfgRegistryValue(false, true, "Path"), "C:\\Vesphol\\DB3");
  EXPECT_EQ(CfgRegistryValue(true, true, "Path"), "");  // the Client key is another key

  platform::RegistryStore store(sandbox.path("registry.reg"));
  std::string text;
  EXPECT_EQ(store.Read("HKEY_LOCAL_MACHINE\\Software\\Vesperholm\\Console\\Cfg", "Path", &text, nullptr),
            platform::RegistryValueKind::kString);

  ASSERT_TRUE(store.WriteInteger("HKEY_LOCAL_MACHINE\\Software\\Vesperholm\\Client\\Cfg", "Cmd", 1));
  // The system's text first, then the key and the store's file, so the value
  // can be found and mended.
  std::string message;
  try {
    CfgRegistryValue(true, true, "Cmd");
  } catch (const RegistryValueTypeError& e) {
    message = e.what();
  }
  EXPECT_EQ(message.rfind("Invalid data type for 'Cmd'\r", 0), 0u) << message;
  EXPECT_NE(message.find(sandbox.path("registry.reg")), std::string::npos) << message;
  EXPECT_NE(message.find("HKEY_LOCAL_MACHINE\\Software\\Vesperholm\\Client\\Cfg"), std::string::npos) << message;
}

TEST(CfgRegistry, FailedWriteGivesAnEmptyValue) {
  testing::Sandbox sandbox;
  testing::WriteBytes(sandbox.path("file"), {});
  platform::RegistryStore store(sandbox.path("file/registry.reg"));  // under a file: cannot be written
  EXPECT_EQ(CfgRegistryValue(store, true, false, "Cmd", "x"), "");
}

}  // namespace
}  // namespace app
