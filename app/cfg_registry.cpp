/*
 * Builds the registry path of one of two fixed keys and reads or writes a single string value
 * there. The overload without a store opens one for just that call and hands over to the other,
 * which does all the work. A missing value and a failed write come back as an empty string, while
 * a value of the wrong kind is thrown.
 */
#include "app/cfg_registry.h"

namespace app {

namespace {

// "HKEY_LOCAL_MACHINE" and the key path of the stored key text.
std::string MachineKeyPath(std::string_view stored) {
  // Drops the root's name and the CR, leaving "\Software\..." from the stored text; a text without
  // a CR is taken whole as the path.
  const size_t cr = stored.find('\r');
  std::string_view path = cr == std::string_view::npos ? stored : stored.substr(cr + 1);
  std::string key(platform::kLocalMachine);
  // The separator is added only when the path does not bring its own, so the root is never
  // followed by a doubled one.
  if (path.empty() || path.front() != '\\') key += '\\';
  key += path;
  return key;
}

}  // namespace

std::string CfgKeyPath(bool client) { return MachineKeyPath(client ? kClientKey : kConsoleKey); }

std::string CfgRegistryValue(platform::RegistryStore& store, bool client, bool read,
                             std::string_view name, std::string_view new_value) {
  const std::string key = CfgKeyPath(client);
  EnablePrivilege("SeDebugPrivilege", true);
  if (read) {
    std::string text;
    switch (store.Read(key, name, &text, nullptr)) {
      case platform::RegistryValueKind::kString:
        return text;
      case platform::RegistryValueKind::kInteger:
        // The system's text, then where the value lives, so that it can be
        // mended: the key and the store's file.
        throw RegistryValueTypeError("Invalid data type for '" + std::string(name) + "'\rThe value " +
                                     std::string(name) + " of " + key + " in the registry store " + store.path() +
                                     " is a number (dword), not text.");
      case platform::RegistryValueKind::kOther:
        throw RegistryValueTypeError("Invalid data type for '" + std::string(name) + "'\rThe value " +
                                     std::string(name) + " of " + key + " in the registry store " + store.path() +
                                     " is of a kind this tool does not read as text (it reads quoted strings and "
                                     "hex(2)).");
      // A missing value is an ordinary answer, not an error: Cleaner::FormCreate tests for the
      // empty string and then adds no repository.
      case platform::RegistryValueKind::kMissing:
        return std::string();
    }
    return std::string();
  }
  if (!store.WriteString(key, name, new_value)) return std::string();
  return std::string(new_value);
}

std::string CfgRegistryValue(bool client, bool read, std::string_view name,
                             std::string_view new_value) {
  platform::RegistryStore store;
  return CfgRegistryValue(store, client, read, name, new_value);
}

bool EnablePrivilege(std::string_view, bool) { return true; }

}  // namespace app
