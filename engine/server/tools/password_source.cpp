// Password sources of the server program.
#include "engine/server/tools/password_source.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/file.h"
#include "platform/last_error.h"
#include "platform/secrets.h"

namespace engine::server_program {
namespace {

// A password file is a line; anything much longer is not one.
constexpr int64_t kMaxPasswordFileBytes = 4096;
// Inclusive: 255 bytes pass, 256 are refused. CheckPassword's message spells the number out, so
// change both together.
constexpr size_t kMaxPasswordLength = 255;

}  // namespace

bool CheckPassword(std::string_view source, std::string& password, std::string& error) {
  // The line feed goes before the carriage return, so "abc\r\n" becomes "abc". Just one of each is
  // dropped: "abc\n\n" keeps a line feed and is refused below as more than one line.
  if (password.ends_with("\n")) password.pop_back();
  if (password.ends_with("\r")) password.pop_back();
  // The emptiness test follows the stripping, so a file with nothing but a line break counts as
  // empty. The search set is given its length of 3, since a view made from the bare literal would
  // stop at its zero byte.
  if (password.empty()) {
    error = std::string(source) + " holds an empty password";
  } else if (password.size() > kMaxPasswordLength) {
    error = std::string(source) + " holds a password longer than 255 bytes";
  } else if (password.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
    error = std::string(source) + " holds more than one line";
  } else {
    return true;
  }
  return false;
}

bool ReadPassword(std::string_view file, std::string_view variable, std::optional<std::string>& password,
                  std::string& error, std::string* warning) {
  // Cleared first, so that an earlier value cannot pass for a password after a failure or when no
  // source gives one.
  password.reset();
  const std::string name(variable);
  // Taken even when a file is named and will win, because taking it is what removes it from the
  // environment.
  const std::optional<std::string> value = platform::TakeEnvironmentVariable(name);
  std::string text = value.value_or("");
  std::string source = "the variable " + name;
  if (!file.empty()) {
    source = "the password file '" + std::string(file) + "'";
    std::unique_ptr<platform::File> handle =
        platform::FileSystem::Default()->Open(file, {platform::FileAccess::kRead, platform::FileShare::kShared,
                                                     platform::FileCreation::kOpenExisting});
    // A file that did not open and one whose size cannot be told both become -1 and share one
    // error.
    const int64_t size = handle ? handle->Size() : -1;
    if (size < 0) {
      error = source + " cannot be read: " + std::strerror(platform::LastError());
      return false;
    }
    // Checked before the buffer is sized, so a huge file costs no memory. A file of 300 bytes
    // passes here and is refused by CheckPassword with the more exact reason.
    if (size > kMaxPasswordFileBytes) {
      error = source + " is too long to hold a password";
      return false;
    }
    text.resize(static_cast<size_t>(size));
    if (handle->ReadAt(0, text.data(), size) != size) {
      error = source + " cannot be read";
      return false;
    }
  } else if (!value) {
    // Neither source is a success with `password` left empty. A variable that is set but empty
    // does not end here: it goes on to CheckPassword and is refused.
    return true;
  }
  if (!CheckPassword(source, text, error)) return false;
  if (!file.empty() && warning != nullptr) {
    const std::optional<uint32_t> shared = platform::SharedModeBits(std::string(file));
    if (shared && *shared != 0) {
      // Group and others' bits only (mode & 077): three octal digits.
      char mode[8];
      // A file of mode 0644 gives the bits 044, printed as "044"; the mask keeps the text to three
      // digits, well within the buffer.
      std::snprintf(mode, sizeof mode, "%03o", *shared & 0777u);
      *warning = source + " can be read or changed by users other than its owner (mode bits " + mode +
                 "); make it its owner's only (chmod 600)";
    }
  }
  password = std::move(text);
  return true;
}

std::string GeneratePassword() {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  // Bytes at or above the largest multiple of the alphabet's size are drawn
  // again, so that every character is equally likely.
  constexpr unsigned kLimit = 256 - 256 % kAlphabet.size();
  std::string password;
  // Skipped bytes can leave a batch of 32 short of 24 characters; the outer loop then draws
  // another batch.
  while (password.size() < 24) {
    uint8_t bytes[32];
    platform::SecureRandomBytes(bytes);
    for (size_t i = 0; i < sizeof bytes && password.size() < 24; ++i) {
      if (bytes[i] < kLimit) password.push_back(kAlphabet[bytes[i] % kAlphabet.size()]);
    }
  }
  return password;
}

}  // namespace engine::server_program
