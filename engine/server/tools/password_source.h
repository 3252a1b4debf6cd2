// Where the server program's passwords come from: a file, an environment
// variable, or (for the administrator of a new configuration) a fresh random
// password.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace engine::server_program {

// The password in `file` when it is not empty, else the value of the
// environment variable `variable` when set; none when neither gives one.
// A file holds the password on its first line (one "\n" or "\r\n" after it
// is dropped; nothing may follow). The variable is removed from the
// environment in any case, so that nothing started later inherits it. False,
// with the reason in `error`, for a file that cannot be read, an empty
// password, one longer than 255 bytes or one with a line break or a zero
// byte. A file that users other than its owner may read or write is read
// all the same, with a line saying so in `warning` (when given).
bool ReadPassword(std::string_view file, std::string_view variable, std::optional<std::string>& password,
                  std::string& error, std::string* warning = nullptr);

// Drops one "\n" or "\r\n" ending `password`, then checks it as ReadPassword
// does; false with the reason, naming `source`, in `error`.
bool CheckPassword(std::string_view source, std::string& password, std::string& error);

// 24 characters drawn uniformly from letters and digits by the kernel's
// random source (about 142 bits). Aborts when that source fails: no weak
// password is ever made.
std::string GeneratePassword();

}  // namespace engine::server_program
