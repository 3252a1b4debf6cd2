/*
 * Holds one replaceable callback for login and one for passwords, each in a function-local static
 * that is built on first use, so they can be reached even during static initialisation.
 */
#include "platform/classlib/db_dialogs.h"

#include <utility>

namespace platform::classlib {
namespace {

TLoginDialogProc& LoginSlot() {
  static TLoginDialogProc slot;
  return slot;
}
TPasswordDialogProc& PasswordSlot() {
  static TPasswordDialogProc slot;
  return slot;
}

}  // namespace

TLoginDialogProc SetLoginDialog(TLoginDialogProc dialog) { return std::exchange(LoginSlot(), std::move(dialog)); }
// Returns the slot itself, so a held reference shows later replacements.
const TLoginDialogProc& LoginDialog() { return LoginSlot(); }
TPasswordDialogProc SetPasswordDialog(TPasswordDialogProc dialog) {
  return std::exchange(PasswordSlot(), std::move(dialog));
}
const TPasswordDialogProc& PasswordDialog() { return PasswordSlot(); }

}  // namespace platform::classlib
