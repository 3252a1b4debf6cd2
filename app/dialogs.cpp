/*
 * Turns plain arguments into calls on the Dialogs interface and keeps status window updates from
 * nesting.
 */
#include "app/dialogs.h"

namespace app {

namespace {
bool g_status_busy = false;  // GUI thread only
}

DialogResult ShowMessageBox(Dialogs& dialogs, std::string_view caption, std::string_view text) {
  return dialogs.MessageBox(caption, text, kMessageBoxStyle);
}

bool Confirm(Dialogs& dialogs, std::string_view text, bool yes_no) {
  const DialogResult result =
      dialogs.MessageBox(kConfirmCaption, text, yes_no ? kConfirmYesNoStyle : kConfirmOkCancelStyle);
  // Only the affirmative button of the set shown counts; another result, such as kNone, means no.
  return result == (yes_no ? DialogResult::kYes : DialogResult::kOk);
}

void ShowStatusWindow(Dialogs& dialogs, std::string_view text, bool show, bool word_wrap,
                      uint32_t colour, bool with_ok, bool modal) {
  // An empty text passes, so a hide requested while another call is inside the window is not lost.
  if (g_status_busy && !text.empty()) return;
  struct Busy {
    Busy() { g_status_busy = true; }
    ~Busy() { g_status_busy = false; }
  } busy;
  StatusWindowRequest request;
  request.text = std::string(text);
  request.show = show;
  request.word_wrap = word_wrap;
  request.colour = colour;
  request.with_ok = with_ok;
  request.modal = modal;
  dialogs.StatusWindow(request);
}

}  // namespace app
