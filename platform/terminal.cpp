// Asking at the controlling terminal.
#include "platform/terminal.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <string_view>

namespace platform {

std::optional<std::string> AskTerminal(const char* prompt, bool secret) {
  const int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
  if (tty < 0) return std::nullopt;
  termios saved{};
  const bool restore = secret && ::tcgetattr(tty, &saved) == 0;
  if (restore) {
    termios quiet = saved;
    // Only ECHO is cleared, so any line editing the terminal does, such as erasing a character,
    // still works.
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(tty, TCSAFLUSH, &quiet);
  }
  (void)!::write(tty, prompt, std::char_traits<char>::length(prompt));
  std::string line;
  char c = 0;
  bool ended = false;
  while (!ended) {
    const ssize_t got = ::read(tty, &c, 1);
    // End of input or a read error: ended stays false, so characters already typed are dropped
    // below.
    if (got <= 0) break;
    if (c == '\n') {
      ended = true;
    } else {
      line.push_back(c);
    }
  }
  if (restore) {
    ::tcsetattr(tty, TCSAFLUSH, &saved);
    (void)!::write(tty, "\n", 1);
  }
  ::close(tty);
  // Enter alone gives an empty string, which callers can tell from no answer.
  if (!ended) return std::nullopt;
  return line;
}

}  // namespace platform
