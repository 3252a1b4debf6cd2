// The registered login and password dialogs of the database components.
// Nothing registers one in this system: the registries start empty and a
// component asks only a registered dialog.
//
// Login: given the user name and password to show, returns true when the
// user confirmed; the two texts carry what the user entered.
// Password: given the session component that needs a table password,
// returns true when a password was added to it.
#pragma once

#include <functional>
#include <string>

namespace platform::classlib {

class TComponent;

using TLoginDialogProc = std::function<bool(std::string& user_name, std::string& password)>;
using TPasswordDialogProc = std::function<bool(TComponent* session)>;

// Each setter returns the previous dialog; an empty function unregisters.
TLoginDialogProc SetLoginDialog(TLoginDialogProc dialog);
const TLoginDialogProc& LoginDialog();
TPasswordDialogProc SetPasswordDialog(TPasswordDialogProc dialog);
const TPasswordDialogProc& PasswordDialog();

}  // namespace platform::classlib
