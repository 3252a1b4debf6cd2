// The product's dialogs on Qt: message boxes, the input prompt and the
// status window (dialogs.h gives their texts and results), and the way the
// application shows an error that no handler caught.
#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "app/dialogs.h"

class QDialog;

namespace app::window {

// The application's title: the caption of the default error box.
inline constexpr std::string_view kApplicationTitle = "QvDatFix";
// An OK button and the stop icon.
inline constexpr uint32_t kErrorBoxStyle = 0x10;

// The system's 8-bit text as Qt shows it: a CR LF pair or a lone CR or LF
// is a line break.
QString DisplayText(std::string_view text);

// The text the default handler shows for an exception's message: a period
// is appended when the message's last character sorts after '.'.
std::string DefaultErrorText(std::string_view message);
// Shows an exception's message as the application's default handler does:
// an OK box with the stop icon, captioned with the application's title.
void ShowDefaultError(Dialogs& dialogs, std::string_view message);

// Message boxes read the classic style value: the button set in bits 0-3
// (0 OK, 1 OK Cancel, 2 Abort Retry Ignore, 3 Yes No Cancel, 4 Yes No,
// 5 Retry Cancel), the icon in bits 4-7 (1 stop, 2 question, 3 exclamation,
// 4 information), the default button in bits 8-11, topmost 0x40000. Every
// box is modal for the whole application. Closing a box without pressing a
// button gives its Cancel or No answer, or OK when it has only that.
//
// The status window is one dialog made on first use and kept until this
// object goes: captioned "Halcrest", topmost, at least 200 x 90, with the
// information icon, the text (followed by one line break) in a label at
// least 200 wide, the request's colour as its background, and an "Ok"
// button below the text only when asked for.
class QtDialogs : public Dialogs {
 public:
  QtDialogs();
  ~QtDialogs() override;

  DialogResult MessageBox(std::string_view caption, std::string_view text, uint32_t style) override;
  bool InputQuery(std::string_view caption, std::string_view prompt, std::string* text) override;
  void StatusWindow(const StatusWindowRequest& request) override;

  // The status window; null before its first use.
  QDialog* status_window() const;

 private:
  class StatusDialog;
  std::unique_ptr<StatusDialog> status_;
};

}  // namespace app::window
