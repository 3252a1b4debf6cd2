// The agent's and the console's configuration in the registry.
//
// Each key is stored as one text: the root's name after a '+', a CR, and the
// key path. Only the key path is used; the root is always HKEY_LOCAL_MACHINE
// (platform/registry.h).
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/registry.h"

namespace app {

inline constexpr std::string_view kClientKey = "+HKEY_LOCAL_MACHINE\r\\Software\\Vesperholm\\Client\\Cfg";
inline constexpr std::string_view kConsoleKey = "+HKEY_LOCAL_MACHINE\r\\Software\\Vesperholm\\Console\\Cfg";

// Raised by a read of a value that is not text.
class RegistryValueTypeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The Client key's (`client`) or the Console key's path as the store names
// it: "HKEY_LOCAL_MACHINE\Software\...".
std::string CfgKeyPath(bool client);

// Reads (`read`) or writes one string value `name` under the Client key
// (`client`) or the Console key. A read gives the value (a quoted string or
// the registry editor's hex(2) form), or "" when the key or value is missing
// or the store cannot be read; a value of another kind raises
// RegistryValueTypeError. A write creates the key when missing and gives
// `new_value`, or "" when it failed (the failure is not raised).
std::string CfgRegistryValue(bool client, bool read, std::string_view name,
                             std::string_view new_value = {});
std::string CfgRegistryValue(platform::RegistryStore& store, bool client, bool read,
                             std::string_view name, std::string_view new_value = {});

// Privileges belong to Windows tokens; here every adjustment succeeds.
bool EnablePrivilege(std::string_view privilege, bool enable);

}  // namespace app
