// The product's small dialogs, as an interface the window implements, with
// their exact captions, texts, button sets and results.
//
// Message boxes are task-modal and topmost; their style value carries the
// button set in its low four bits (0 OK, 1 OK and Cancel, 4 Yes and No), as
// the classic message box reads it. Results are the classic button ids.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace app {

enum class DialogResult : int { kNone = 0, kOk = 1, kCancel = 2, kYes = 6, kNo = 7 };

inline constexpr uint32_t kMessageBoxStyle = 0x42000;         // OK
inline constexpr uint32_t kConfirmOkCancelStyle = 0x42001;    // OK, Cancel
inline constexpr uint32_t kConfirmYesNoStyle = 0x42004;       // Yes, No
inline constexpr uint32_t kMessageBoxButtonsMask = 0x0F;

inline constexpr std::string_view kConfirmCaption = "Halcrest Confirmation";
inline constexpr std::string_view kErrorCaption = "Error";

// The status window: one process-wide dialog captioned "Halcrest" with the
// information icon, a text label (minimum width 200) and an "Ok" button shown
// only when asked for; minimum size 200 x 90.
inline constexpr std::string_view kStatusWindowCaption = "Halcrest";
inline constexpr std::string_view kStatusWindowOkCaption = "Ok";

struct StatusWindowRequest {
  std::string text;      // shown followed by one CR
  bool show = true;      // false hides the window
  bool word_wrap = false;
  uint32_t colour = 0;   // 0x00BBGGRR
  bool with_ok = false;  // the "Ok" button below the text closes the window
  bool modal = false;    // shown modally: returns when the user presses "Ok"
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  virtual DialogResult MessageBox(std::string_view caption, std::string_view text, uint32_t style) = 0;
  // The input prompt: true with the edited `*text` on OK, false on Cancel.
  virtual bool InputQuery(std::string_view caption, std::string_view prompt, std::string* text) = 0;
  virtual void StatusWindow(const StatusWindowRequest& request) = 0;
};

// A message box with an OK button.
DialogResult ShowMessageBox(Dialogs& dialogs, std::string_view caption, std::string_view text);

// Captioned "Halcrest Confirmation": Yes and No when `yes_no` (true on Yes),
// else OK and Cancel (true on OK).
bool Confirm(Dialogs& dialogs, std::string_view text, bool yes_no);

// Shows, updates or hides the status window. While one call is inside the
// window (which may let other handlers run), a second call with a text
// returns at once; a call that hides still proceeds.
void ShowStatusWindow(Dialogs& dialogs, std::string_view text, bool show, bool word_wrap,
                      uint32_t colour, bool with_ok, bool modal);

// Texts of the repository list.
inline constexpr std::string_view kAddRepositoryCaption = "Add a repository";
inline constexpr std::string_view kAddRepositoryPrompt = "Enter Repository path. for example: \\\\Myserver";
// Follows the entered text.
inline constexpr std::string_view kNotARepositorySuffix = " does not contain a valid Halcrest repository.";
inline constexpr std::string_view kAlreadyListedSuffix = " is already in the repository list.";
inline constexpr std::string_view kDeleteRepositoryQuestion = "Are you sure you want to delete this repository?";

// Texts of the force-empty mode.
inline constexpr std::string_view kSelectRepositoryFirst =
    "At least one Repository must be selected or checked (see left Repositories panel)";

// Texts of the database cleanup.
inline constexpr uint32_t kCleanupStatusColour = 0xFAEBDE;
inline constexpr std::string_view kCleanupStartingText =
    "Satarting database cleanup...\rThis may take several minutes. Please wait...";
inline constexpr std::string_view kCleanupRelatedTablesText = "Cleaning up related tables...";
inline constexpr std::string_view kCleanupDoneCaption = "Database Cleanup";
inline constexpr std::string_view kCleanupDoneText = "Database faulty entries were removed.";

}  // namespace app
