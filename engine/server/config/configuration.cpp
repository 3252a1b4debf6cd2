/*
 * Holds the server's configuration store in memory, answers access questions from it and keeps its
 * file in step. Public methods take lock_ before they touch data_, and many of them call others
 * that take it again, so the lock must be one its holder can re-enter. Edits that belong in the
 * file end in Changed, which encodes the whole store and replaces the file, keeping the previous
 * file as the backup. Such an edit returns true once memory has changed, even when writing failed;
 * LastSaveError tells that. Login counts and the running state of events stay in memory and cause
 * no write.
 */
#include "engine/server/config/configuration.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <utility>

#include "engine/foundation/core/data_engine.h"
#include "engine/foundation/io/os_layer.h"
#include "engine/foundation/text/collation.h"
#include "engine/foundation/text/path_names.h"
#include "engine/server/config/config_file.h"
#include "engine/server/config/pattern_precedence.h"
#include "platform/byte_order.h"
#include "platform/file.h"
#include "platform/last_error.h"
#include "platform/path_map.h"
#include "platform/system_info.h"

namespace engine {
namespace {

// Cuts to the store's limit, counting bytes and not characters: a text of 300 bytes keeps its
// first 255. Strings go through this on their way into data_, because the stored form has no room
// for longer ones.
std::string Short(std::string_view text) {
  return std::string(text.substr(0, std::min(text.size(), kMaxConfigString)));
}

// Looks a name up without regard to case, since the lists order by TConfigNameLess. The result is
// null for an unknown name, and otherwise points into the map, where it stays valid until that
// entry is erased or data_ is replaced; use it only under the lock.
template <typename TList>
auto Find(TList& list, std::string_view name) {
  auto it = list.find(name);
  return it == list.end() ? nullptr : &it->second;
}

std::string ErrorText(std::string_view what, std::string_view path) {
  // Read before any string is built, because an allocation could overwrite the error being
  // reported.
  const int error = platform::LastError();
  return std::string(what) + " " + std::string(path) + ": " + std::strerror(error);
}

bool IsDirectory(platform::FileSystem* fs, std::string_view path) {
  platform::FileInfo info;
  return fs->Stat(path, &info) && info.is_directory;
}

// Creates `path` with every missing parent; true when it is a directory.
bool ForceDirectories(std::string_view path) {
  platform::FileSystem* fs = platform::FileSystem::Default();
  // An empty path is a failure, an existing directory an immediate success.
  if (path.empty() || IsDirectory(fs, path)) return !path.empty();
  // Walks the prefixes that end just before a separator, then the whole path: "/a/b" gives "/a"
  // and "/a/b". Starting at 1 keeps the empty prefix of a leading slash out.
  for (size_t at = 1; at <= path.size(); ++at) {
    if (at < path.size() && path[at] != '/' && path[at] != '\\') continue;
    const std::string_view prefix = path.substr(0, at);
    // A bare drive such as "C:" is not something to create, so it is passed over.
    if (prefix.back() == ':' || IsDirectory(fs, prefix)) continue;
    // Creation may fail because someone else made the folder a moment earlier, so only a prefix
    // that is still no directory counts as a failure.
    if (!fs->CreateDirectory(prefix) && !IsDirectory(fs, prefix)) return false;
  }
  return IsDirectory(fs, path);
}

// A stored directory as a full path: relative ones are taken from the
// folder of the configuration file `config_file` (itself taken from the
// current directory when relative), never from wherever the server happened
// to be started (the root folder under a service manager).
std::string FullPath(std::string_view directory, std::string_view config_file) {
  // A leading slash of either kind or a colon in second place makes a path absolute, so "C:\data"
  // is taken as it stands.
  const auto absolute = [](std::string_view path) {
    return (!path.empty() && (path[0] == '\\' || path[0] == '/')) || (path.size() >= 2 && path[1] == ':');
  };
  if (absolute(directory)) return std::string(directory);
  std::string base;
  const size_t slash = config_file.find_last_of("/\\");
  // The slash is kept, so the directory can simply be appended. With "/srv/conf/main.scf" the
  // directory "data" becomes "/srv/conf/data".
  if (slash != std::string_view::npos) base = std::string(config_file.substr(0, slash + 1));
  if (!absolute(base)) {
    std::string current = CurrentDirectory();
    // The separator follows the style of the current directory. From "/opt/srv", the file name
    // "main.scf" leaves the base empty and "data" becomes "/opt/srv/data"; "conf/main.scf" gives
    // "/opt/srv/conf/data".
    const char separator = !current.empty() && current[0] == '/' ? '/' : '\\';
    if (!current.empty() && current.back() != separator) current += separator;
    base = current + base;
  }
  return base + std::string(directory);
}

// Writes `bytes` to `path` anew and forces them to the device.
bool WriteWhole(platform::FileSystem* fs, const std::string& path, std::span<const uint8_t> bytes,
                std::string& message) {
  platform::FileOpenOptions options;
  options.access = platform::FileAccess::kReadWrite;
  options.share = platform::FileShare::kExclusive;
  options.creation = platform::FileCreation::kCreateAlways;
  options.owner_only = true;  // the users' passwords are in it
  std::unique_ptr<platform::File> file = fs->Open(path, options);
  if (!file) {
    message = ErrorText("cannot create", path);
    return false;
  }
  const auto size = static_cast<int64_t>(bytes.size());
  if (file->WriteAt(0, bytes.data(), size) != size) {
    // A short write need not set an error, and the message would then name no cause; a full device
    // is reported in that case.
    if (platform::LastError() == 0) platform::SetLastError(ENOSPC);
    message = ErrorText("cannot write", path);
    return false;
  }
  // The flush must succeed before WriteBeside moves the file into place; otherwise a power loss
  // could leave the final name on contents that never reached the device.
  if (!file->Flush()) {
    message = ErrorText("cannot flush", path);
    return false;
  }
  return true;
}

// The whole file at `path`; false with errno ENOENT when it does not exist.
bool ReadWhole(platform::FileSystem* fs, const std::string& path, std::vector<uint8_t>& bytes,
               std::string& message, size_t limit) {
  platform::FileOpenOptions options;
  options.access = platform::FileAccess::kRead;
  std::unique_ptr<platform::File> file = fs->Open(path, options);
  if (!file) {
    message = ErrorText("cannot open", path);
    return false;
  }
  const int64_t size = file->Size();
  // A negative size is an error from the platform. It has to be ruled out before the cast below,
  // which would turn it into a huge unsigned number.
  if (size < 0) {
    message = ErrorText("cannot read", path);
    return false;
  }
  // Checked before the buffer is sized, so an oversized file costs no memory. Loading passes
  // kMaxConfigFileBytes, while the backup step passes SIZE_MAX because it only copies the bytes.
  if (static_cast<uint64_t>(size) > limit) {
    platform::SetLastError(EFBIG);
    message = ErrorText("cannot read", path);
    return false;
  }
  bytes.resize(static_cast<size_t>(size));
  if (file->ReadAt(0, bytes.data(), size) != size) {
    // Fewer bytes than Size promised, without an error set, happens for instance when the file
    // shrank in between; it is reported as an I/O error.
    if (platform::LastError() == 0) platform::SetLastError(EIO);
    message = ErrorText("cannot read", path);
    return false;
  }
  return true;
}

// Writes `bytes` beside `path` and moves them over it; the temporary file is
// removed when any step before the move fails.
bool WriteBeside(platform::FileSystem* fs, const std::string& path, std::span<const uint8_t> bytes, bool sync,
                 std::string& message) {
  // The temporary name lies in the same folder as the target, so the move stays within one file
  // system and readers of `path` find either the old contents or the new.
  const std::string temp = path + ".new";
  if (!WriteWhole(fs, temp, bytes, message)) {
    fs->Delete(temp);
    return false;
  }
  // The store's own file goes through Replace, the backup through the plainer MoveOver.
  const bool moved = sync ? fs->Replace(temp, path) : fs->MoveOver(temp, path);
  if (!moved) {
    // The message is composed before the delete, which could change the last error.
    message = ErrorText("cannot replace", path);
    fs->Delete(temp);  // already gone when only the folder sync failed
    return false;
  }
  return true;
}

}  // namespace

// Starts with the settings of a new store and the default password; no file is read until
// LoadFromFile is called. The password, its digest and the cipher made from the digest belong
// together and are set in this order, here and in SetPassword.
TConfiguration::TConfiguration(TDataEngine& engine, std::string file_name)
    : engine_(engine), file_name_(std::move(file_name)), data_(NewConfigurationData()) {
  password_ = kDefaultConfigPassword;
  password_digest_ = MD5String(password_);
  engine_.CryptoInit(password_digest_, cipher_);
}

TConfiguration::~TConfiguration() = default;

std::string TConfiguration::BackupFileName() const {
  // Uses only file_name_, which no method here reassigns after construction, so no lock is needed.
  return ForceFileExt(file_name_, ".scf", ".scb");
}

// Changes the key that later loads and saves use. The file on disk is not rewritten by this call,
// so the password of an existing file is to be set before LoadFromFile.
void TConfiguration::SetPassword(std::string_view password) {
  Lock lock(lock_);
  if (CompareShortText(password, password_) == 0) return;
  password_ = Short(password);
  password_digest_ = MD5String(password_);
  engine_.CryptoInit(password_digest_, cipher_);
}

std::string TConfiguration::Password() {
  Lock lock(lock_);
  return password_;
}

// Decodes into a separate TConfigurationData and moves it over data_ only when the whole file was
// read, so a damaged, oversized or too old file leaves the store in memory as it was. A successful
// load replaces everything, the login counts and running marks included.
TConfigLoadResult TConfiguration::LoadFromFile(std::string* message) {
  Lock lock(lock_);
  platform::FileSystem* fs = platform::FileSystem::Default();
  std::vector<uint8_t> bytes;
  std::string why;
  if (!ReadWhole(fs, file_name_, bytes, why, kMaxConfigFileBytes)) {
    // Tests the error left by the failed open, so no call that could overwrite it may come
    // between. Only a file that does not exist leads to the defaults; one that exists but cannot
    // be opened is reported and never taken for a new store.
    if (platform::LastError() == ENOENT) {
      data_ = NewConfigurationData();
      ApplyConfigurationDefaults(data_);
      version_ = kConfigVersionCurrent;
      // The defaults are not written out now; the file first appears when a later change saves the
      // store.
      modified_ = false;
      return TConfigLoadResult::kMissing;
    }
    if (message) *message = why;
    return TConfigLoadResult::kUnreadable;
  }
  TConfigurationData data = NewConfigurationData();
  const TConfigFileStatus status = DecodeConfigurationFile(engine_, cipher_, bytes, data, &why);
  if (status != TConfigFileStatus::kRead) {
    if (message) *message = file_name_ + ": " + why;
    return status == TConfigFileStatus::kTooOld ? TConfigLoadResult::kTooOld : TConfigLoadResult::kUnreadable;
  }
  data_ = std::move(data);
  // The file begins with its version as a little-endian 64-bit number, 42500 for 4.25. It is read
  // only after decoding has succeeded, so the bytes are known to be there.
  version_ = static_cast<int64_t>(platform::LoadLE64(bytes.data()));
  modified_ = false;
  return TConfigLoadResult::kLoaded;
}

bool TConfiguration::SaveToFile(std::string* message) {
  Lock lock(lock_);
  // A store that was only loaded is never written back. A successful save does not clear
  // modified_, so later calls reach WriteFile again, which then finds the file equal and leaves it
  // alone.
  if (!modified_) return true;
  std::string why;
  bool saved = false;
  // Encoding or an allocation may throw. By then the caller's edit is already in memory, so the
  // exception is turned into an ordinary save failure.
  try {
    saved = WriteFile(why);
  } catch (const std::exception& error) {
    why = error.what();
  }
  // `why` counts only on failure: on a first save ReadWhole fills it with its complaint about the
  // missing file although the save goes on to succeed.
  last_save_error_ = saved ? std::string() : why;
  if (!saved && message) *message = why;
  // The hook runs with the lock still held, so it must not wait for another thread that needs the
  // store.
  if (!saved && on_save_failed_) {
    try {
      on_save_failed_(why);
    } catch (...) {
      // The hook's own failure changes nothing of the store's.
    }
  }
  return saved;
}

bool TConfiguration::WriteFile(std::string& message) {
  std::vector<uint8_t> bytes;
  // Encoded before any file is touched, so a failure here leaves both the file and its backup as
  // they were.
  EncodeConfigurationFile(engine_, cipher_, data_, bytes);
  platform::FileSystem* fs = platform::FileSystem::Default();
  // The previous file becomes the backup before the new one replaces it.
  std::vector<uint8_t> previous;
  if (ReadWhole(fs, file_name_, previous, message, SIZE_MAX)) {
    // The file already holds this store (a second save with no change
    // between): writing it again would make the backup a copy of it and
    // lose the version before.
    if (previous == bytes) return true;
    // Without a backup the new file is not written at all, so the last good version is never
    // replaced uncopied.
    if (!WriteBeside(fs, BackupFileName(), previous, false, message)) return false;
  } else if (platform::LastError() != ENOENT) {
    // The file exists but cannot be read, hence cannot be backed up; the save stops instead of
    // overwriting it. With ENOENT there is nothing to back up and the write goes ahead.
    return false;
  }
  return WriteBeside(fs, file_name_, bytes, true, message);
}

std::string TConfiguration::LastSaveError() {
  Lock lock(lock_);
  return last_save_error_;
}

// Alters memory only: modified_ is not set, so the defaults reach the file with the next change
// that saves.
void TConfiguration::SetDefaults() {
  Lock lock(lock_);
  ApplyConfigurationDefaults(data_);
}

bool TConfiguration::CheckTempDirectory() {
  Lock lock(lock_);
  const std::string& folder = data_.TempDirectory;
  if (folder == platform::UserTempDirectoryName()) {
    // The default: the user's own folder, made private now; when its name
    // is taken by something else (a link, another user's folder), one
    // fresh private folder beside it, kept as the store's from now on.
    const std::string own = platform::UserTempDirectory();
    if (own.empty()) return false;
    if (own != folder) {
      // `folder` refers to this very string, so after the assignment it shows the new name.
      data_.TempDirectory = Short(own);
      Changed();
    }
    return true;
  }
  platform::FileSystem* fs = platform::FileSystem::Default();
  // An existing folder is accepted as it is; an empty setting is a failure.
  if (folder.empty() || IsDirectory(fs, folder)) return !folder.empty();
  // A folder made here holds the server's work files: it is the server's
  // own (mode 0700), its missing parents made as usual.
  std::string leaf = folder;
  while (leaf.size() > 1 && (leaf.back() == '/' || leaf.back() == '\\')) leaf.pop_back();
  // Splits off the last component, trailing separators already removed: "/var/work/" becomes
  // "/var/work", cut at 4, with the parent "/var". A cut at 0 means the parent is the root, which
  // needs no making.
  const size_t cut = leaf.find_last_of("\\/");
  if (cut != std::string::npos && cut > 0 && !ForceDirectories(std::string_view(leaf).substr(0, cut))) return false;
  return platform::MakePrivateFolder(platform::ToLocalPath(leaf));
}

bool TConfiguration::Modified() {
  Lock lock(lock_);
  return modified_;
}

int64_t TConfiguration::Version() {
  Lock lock(lock_);
  return version_;
}

bool TConfiguration::IsDefaultAdminPassword() {
  Lock lock(lock_);
  const TConfigUser* admin = Find(data_.Users, kDefaultAdminUser);
  // False when there is no such user, as well as when the password was changed. The name is
  // matched without case, the password byte for byte.
  return admin && admin->Password == kDefaultAdminPassword;
}

// Call with the lock held, after data_ has been altered. The result of the save is dropped on
// purpose of the callers' contract: they report the edit, while the failure stays in
// last_save_error_ and goes to the hook.
void TConfiguration::Changed() {
  modified_ = true;
  SaveToFile();
}

// Lets the pattern edits save and return in one expression: nothing is written when the edit found
// nothing to do.
bool TConfiguration::Saved(bool changed) {
  if (changed) Changed();
  return changed;
}

// --- Settings ------------------------------------------------------------------

TConfigSettings TConfiguration::GetConfig() {
  Lock lock(lock_);
  TConfigSettings settings;
  CopyConfigNumbers(data_, settings);
  settings.TempDirectory = data_.TempDirectory;
  settings.AllowedAddresses = data_.AllowedAddresses;
  settings.BlockedAddresses = data_.BlockedAddresses;
  return settings;
}

TConfigSettings TConfiguration::SetConfig(const TConfigSettings& settings) {
  Lock lock(lock_);
  // Taken before the first assignment, so the caller gets the old settings back. GetConfig locks
  // again on this thread.
  TConfigSettings previous = GetConfig();
  CopyConfigNumbers(settings, data_);
  data_.TempDirectory = Short(settings.TempDirectory);
  // Both address lists are replaced, not merged; an empty allowed list therefore shuts every
  // address out.
  data_.AllowedAddresses.clear();
  for (const std::string& pattern : settings.AllowedAddresses) data_.AllowedAddresses.push_back(Short(pattern));
  data_.BlockedAddresses.clear();
  for (const std::string& pattern : settings.BlockedAddresses) data_.BlockedAddresses.push_back(Short(pattern));
  Changed();
  return previous;
}

bool TConfiguration::DenyLogins() {
  Lock lock(lock_);
  return data_.DenyLogins;
}
uint16_t TConfiguration::MaxConnections() {
  Lock lock(lock_);
  return data_.MaxConnections;
}
uint16_t TConfiguration::ConnectionTimeout() {
  Lock lock(lock_);
  return data_.ConnectionTimeout;
}
uint16_t TConfiguration::DeadSessionInterval() {
  Lock lock(lock_);
  return data_.DeadSessionInterval;
}
uint16_t TConfiguration::DeadSessionExpiry() {
  Lock lock(lock_);
  return data_.DeadSessionExpiry;
}
uint16_t TConfiguration::MaxDeadSessions() {
  Lock lock(lock_);
  return data_.MaxDeadSessions;
}
std::string TConfiguration::TempDirectory() {
  Lock lock(lock_);
  return data_.TempDirectory;
}

// --- Access checks ---------------------------------------------------------------

bool AddressAllowedBy(const std::vector<std::string>& allowed, const std::vector<std::string>& blocked,
                      std::string_view address) {
  // A block is never outweighed: an address a blocked pattern matches is
  // refused however precisely the allowed list names it.
  const auto matches = [&](const std::string& pattern) { return PatternMatches(address, pattern); };
  // An empty allowed list matches nothing and refuses everyone; an empty blocked list refuses no
  // one.
  return std::any_of(allowed.begin(), allowed.end(), matches) && std::none_of(blocked.begin(), blocked.end(), matches);
}

bool TConfiguration::IsAddressAllowed(std::string_view address) {
  Lock lock(lock_);
  return AddressAllowedBy(data_.AllowedAddresses, data_.BlockedAddresses, address);
}

bool TConfiguration::CheckLogin(std::string_view user_name, std::string_view password) {
  Lock lock(lock_);
  const TConfigUser* user = Find(data_.Users, user_name);
  // Judges name and password alone. DenyLogins, the address lists and the connection limit are
  // separate questions for the caller.
  return user && user->Password == password;
}

// For callers that already hold the lock. An unknown user is simply no administrator.
bool TConfiguration::IsAdministratorLocked(std::string_view user_name) {
  const TConfigUser* user = Find(data_.Users, user_name);
  return user && user->Administrator;
}

bool TConfiguration::IsAdministrator(std::string_view user_name) {
  Lock lock(lock_);
  return IsAdministratorLocked(user_name);
}

size_t TConfiguration::AdministratorCount() {
  Lock lock(lock_);
  return static_cast<size_t>(std::count_if(data_.Users.begin(), data_.Users.end(),
                                           [](const auto& entry) { return entry.second.Administrator; }));
}

// Checks and counts under one lock, so two logins cannot both take the last place. With
// MaxConnections 2 the third call is refused; with 0 every call is. Each success is to be paired
// with one ReleaseUserConnection.
bool TConfiguration::AcquireUserConnection(std::string_view user_name) {
  Lock lock(lock_);
  TConfigUser* user = Find(data_.Users, user_name);
  if (!user || user->Connections >= user->MaxConnections) return false;
  ++user->Connections;
  return true;
}

void TConfiguration::ReleaseUserConnection(std::string_view user_name) {
  Lock lock(lock_);
  TConfigUser* user = Find(data_.Users, user_name);
  // The count may already be 0, for instance when the user was deleted and added again while
  // logged in. Decrementing then would wrap to 65535 and lock the user out.
  if (user && user->Connections > 0) --user->Connections;
}

// Administrators hold all rights whatever the patterns say. For others exactly one entry decides
// and entries are not combined: if "*" grants 2047 and the user's own entry grants 1, the result
// is 1. No applying entry means no rights.
uint32_t TConfiguration::RightsLocked(const TConfigUserRights& users, std::string_view user_name) {
  if (IsAdministratorLocked(user_name)) return kAllConfigRights;
  const auto applying = ApplyingPattern(users.begin(), users.end(), user_name,
                                        [](const auto& entry) -> std::string_view { return entry.first; });
  return applying == users.end() ? 0 : applying->second;
}

bool TConfiguration::GetDatabaseDirectory(std::string_view user_name, std::string_view database_name,
                                          std::string& directory) {
  Lock lock(lock_);
  const TConfigDatabase* database = Find(data_.Databases, database_name);
  // An unknown database and a missing read right give the same answer, and `directory` is left
  // untouched in both cases.
  if (!database || !(RightsLocked(database->Users, user_name) & kRightRead)) return false;
  directory = FullPath(database->Directory, file_name_);
  return true;
}

uint32_t TConfiguration::GetDatabaseUserRights(std::string_view user_name, std::string_view database_name) {
  Lock lock(lock_);
  // Comes before the lookup, so an administrator gets all rights even for a name the store does
  // not hold; anyone else gets 0 there.
  if (IsAdministratorLocked(user_name)) return kAllConfigRights;
  const TConfigDatabase* database = Find(data_.Databases, database_name);
  return database ? RightsLocked(database->Users, user_name) : 0;
}

bool TConfiguration::IsProcedureAllowed(std::string_view user_name, std::string_view procedure_name) {
  Lock lock(lock_);
  const TConfigProcedure* procedure = Find(data_.Procedures, procedure_name);
  // For procedures bit 0, the read right of databases, means permission to run. Even an
  // administrator is refused when the procedure is not registered.
  return procedure && (RightsLocked(procedure->Users, user_name) & kRightRead);
}

// --- Name lists ------------------------------------------------------------------

void TConfiguration::GetUserNames(std::vector<std::string>& names) {
  Lock lock(lock_);
  // Names are appended, so `names` keeps what it held; they come in the list's order, case
  // ignored. The other name lists work the same way.
  for (const auto& entry : data_.Users) names.push_back(entry.first);
}

void TConfiguration::GetDatabaseNames(std::string_view user_name, bool only_accessible,
                                      std::vector<std::string>& names) {
  Lock lock(lock_);
  for (const auto& [name, database] : data_.Databases) {
    // `user_name` matters only when only_accessible is set; otherwise every database is listed.
    if (!only_accessible || (RightsLocked(database.Users, user_name) & kRightRead)) names.push_back(name);
  }
}

void TConfiguration::GetProcedureNames(std::string_view user_name, bool only_accessible,
                                       std::vector<std::string>& names) {
  Lock lock(lock_);
  for (const auto& [name, procedure] : data_.Procedures) {
    if (!only_accessible || (RightsLocked(procedure.Users, user_name) & kRightRead)) names.push_back(name);
  }
}

bool TConfiguration::GetDatabaseUserNames(std::string_view database_name, std::vector<std::string>& names) {
  Lock lock(lock_);
  const TConfigDatabase* database = Find(data_.Databases, database_name);
  if (!database) return false;
  for (const auto& entry : database->Users) names.push_back(entry.first);
  return true;
}

bool TConfiguration::GetProcedureUserNames(std::string_view procedure_name, std::vector<std::string>& names) {
  Lock lock(lock_);
  const TConfigProcedure* procedure = Find(data_.Procedures, procedure_name);
  if (!procedure) return false;
  for (const auto& entry : procedure->Users) names.push_back(entry.first);
  return true;
}

void TConfiguration::GetEventNames(std::vector<std::string>& names) {
  Lock lock(lock_);
  for (const auto& entry : data_.Events) names.push_back(entry.first);
}

// --- Users -------------------------------------------------------------------------

bool TConfiguration::AddUser(std::string_view user_name, std::string_view password, uint16_t max_connections,
                             bool administrator, std::string_view description) {
  Lock lock(lock_);
  TConfigUser user;
  user.Password = Short(password);
  user.MaxConnections = max_connections;
  user.Administrator = administrator;
  user.Description = Short(description);
  // emplace is also the duplicate test: a name that differs only in case is already taken, and the
  // existing user stays unchanged.
  if (!data_.Users.emplace(Short(user_name), std::move(user)).second) return false;
  Changed();
  return true;
}

bool TConfiguration::ModifyUser(std::string_view user_name, std::string_view password, uint16_t max_connections,
                                bool administrator, std::string_view description) {
  Lock lock(lock_);
  TConfigUser* user = Find(data_.Users, user_name);
  if (!user) return false;
  // An empty password means "keep the present one", which lets a caller edit the other fields
  // without knowing it. SetUserPassword has no such rule and stores what it is given.
  if (!password.empty()) user->Password = Short(password);
  // Current logins are not cut off by a lower limit: with 5 connected and a new limit of 3,
  // AcquireUserConnection refuses until the count has fallen to 2.
  user->MaxConnections = max_connections;
  user->Administrator = administrator;
  user->Description = Short(description);
  Changed();
  return true;
}

bool TConfiguration::SetUserPassword(std::string_view user_name, std::string_view password) {
  Lock lock(lock_);
  TConfigUser* user = Find(data_.Users, user_name);
  if (!user) return false;
  user->Password = Short(password);
  Changed();
  return true;
}

bool TConfiguration::DeleteUser(std::string_view user_name) {
  Lock lock(lock_);
  auto it = data_.Users.find(user_name);
  if (it == data_.Users.end()) return false;
  // Only the user record goes. Patterns under databases and procedures that name this user remain
  // and apply again if the name is added back.
  data_.Users.erase(it);
  Changed();
  return true;
}

bool TConfiguration::GetUser(std::string_view user_name, std::string& password, uint16_t& max_connections,
                             bool& administrator, std::string& description) {
  Lock lock(lock_);
  const TConfigUser* user = Find(data_.Users, user_name);
  if (!user) return false;
  password = user->Password;
  max_connections = user->MaxConnections;
  administrator = user->Administrator;
  description = user->Description;
  return true;
}

// --- Databases -----------------------------------------------------------------------

bool TConfiguration::ChangeDatabase(TConfigDatabase& database, std::string_view description,
                                    std::string_view directory, bool& directory_failed) {
  // The folder is made before the record is touched, so a failure leaves the record as it was. An
  // empty directory skips this step and is stored empty.
  if (!directory.empty() && !ForceDirectories(FullPath(directory, file_name_))) {
    directory_failed = true;
    return false;
  }
  database.Description = Short(description);
  // Stored as given apart from the separators, so a relative directory stays relative and is
  // resolved against the configuration file's folder each time it is asked for.
  database.Directory = Short(BackslashPath(directory));
  return true;
}

bool TConfiguration::AddDatabase(std::string_view database_name, std::string_view description,
                                 std::string_view directory, bool& directory_failed) {
  Lock lock(lock_);
  directory_failed = false;
  // Tested before ChangeDatabase, so that a duplicate name creates no folder on disk.
  // directory_failed stays false here, which lets the caller tell the two failures apart.
  if (Find(data_.Databases, database_name)) return false;
  TConfigDatabase database;
  if (!ChangeDatabase(database, description, directory, directory_failed)) return false;
  data_.Databases.emplace(Short(database_name), std::move(database));
  Changed();
  return true;
}

bool TConfiguration::ModifyDatabase(std::string_view database_name, std::string_view description,
                                    std::string_view directory, bool& directory_failed) {
  Lock lock(lock_);
  directory_failed = false;
  TConfigDatabase* database = Find(data_.Databases, database_name);
  // The record is edited in place, so its user patterns are kept.
  if (!database || !ChangeDatabase(*database, description, directory, directory_failed)) return false;
  Changed();
  return true;
}

bool TConfiguration::DeleteDatabase(std::string_view database_name) {
  Lock lock(lock_);
  auto it = data_.Databases.find(database_name);
  if (it == data_.Databases.end()) return false;
  // Removes the entry and its patterns; the folder on disk is not touched.
  data_.Databases.erase(it);
  Changed();
  return true;
}

bool TConfiguration::GetDatabase(std::string_view database_name, std::string& description, std::string& directory) {
  Lock lock(lock_);
  const TConfigDatabase* database = Find(data_.Databases, database_name);
  if (!database) return false;
  description = database->Description;
  // The directory exactly as stored, possibly relative. GetDatabaseDirectory gives the full path
  // and also checks rights, which this method does not.
  directory = database->Directory;
  return true;
}

namespace {

// The four pattern operations shared by databases and procedures.
bool AddPattern(TConfigUserRights* users, std::string_view pattern, uint32_t rights) {
  // A null `users` stands for an unknown database or procedure and gives false. An existing
  // pattern keeps its rights, since emplace does not overwrite.
  return users && users->emplace(Short(pattern), rights).second;
}
bool ModifyPattern(TConfigUserRights* users, std::string_view pattern, uint32_t rights) {
  uint32_t* slot = users ? Find(*users, pattern) : nullptr;
  if (slot) *slot = rights;
  // The pointer converts to bool: true when the pattern existed.
  return slot;
}
bool DeletePattern(TConfigUserRights* users, std::string_view pattern) {
  if (!users) return false;
  auto it = users->find(pattern);
  if (it == users->end()) return false;
  users->erase(it);
  return true;
}
// Finds the entry stored under this very pattern, case ignored; no matching against user names
// takes place, unlike in RightsLocked.
bool GetPattern(TConfigUserRights* users, std::string_view pattern, uint32_t& rights) {
  const uint32_t* slot = users ? Find(*users, pattern) : nullptr;
  if (slot) rights = *slot;
  return slot;
}

// Passes a failed Find on as null, so the pattern operations handle a missing record in one place.
// It serves both record types because each has a Users list.
template <typename TRecord>
TConfigUserRights* UsersOf(TRecord* record) {
  return record ? &record->Users : nullptr;
}

}  // namespace

bool TConfiguration::AddDatabaseUser(std::string_view database_name, std::string_view user_pattern,
                                     uint32_t rights) {
  Lock lock(lock_);
  // Find, UsersOf and AddPattern hand a missing record down as null, which ends as false in Saved
  // without a write.
  return Saved(AddPattern(UsersOf(Find(data_.Databases, database_name)), user_pattern, rights));
}

bool TConfiguration::ModifyDatabaseUser(std::string_view database_name, std::string_view user_pattern,
                                        uint32_t rights) {
  Lock lock(lock_);
  return Saved(ModifyPattern(UsersOf(Find(data_.Databases, database_name)), user_pattern, rights));
}

bool TConfiguration::DeleteDatabaseUser(std::string_view database_name, std::string_view user_pattern) {
  Lock lock(lock_);
  return Saved(DeletePattern(UsersOf(Find(data_.Databases, database_name)), user_pattern));
}

bool TConfiguration::GetDatabaseUser(std::string_view database_name, std::string_view user_pattern,
                                     uint32_t& rights) {
  Lock lock(lock_);
  return GetPattern(UsersOf(Find(data_.Databases, database_name)), user_pattern, rights);
}

// --- Procedures ------------------------------------------------------------------------

bool TConfiguration::AddProcedure(std::string_view procedure_name, std::string_view description) {
  Lock lock(lock_);
  TConfigProcedure procedure;
  procedure.Description = Short(description);
  if (!data_.Procedures.emplace(Short(procedure_name), std::move(procedure)).second) return false;
  Changed();
  return true;
}

bool TConfiguration::ModifyProcedure(std::string_view procedure_name, std::string_view description) {
  Lock lock(lock_);
  TConfigProcedure* procedure = Find(data_.Procedures, procedure_name);
  if (!procedure) return false;
  // Only the description changes; the user patterns of the procedure stay.
  procedure->Description = Short(description);
  Changed();
  return true;
}

bool TConfiguration::DeleteProcedure(std::string_view procedure_name) {
  Lock lock(lock_);
  auto it = data_.Procedures.find(procedure_name);
  if (it == data_.Procedures.end()) return false;
  data_.Procedures.erase(it);
  Changed();
  return true;
}

bool TConfiguration::GetProcedure(std::string_view procedure_name, std::string& description) {
  Lock lock(lock_);
  const TConfigProcedure* procedure = Find(data_.Procedures, procedure_name);
  if (!procedure) return false;
  description = procedure->Description;
  return true;
}

bool TConfiguration::AddProcedureUser(std::string_view procedure_name, std::string_view user_pattern,
                                      uint32_t rights) {
  Lock lock(lock_);
  // All bits of `rights` are stored, though IsProcedureAllowed looks at bit 0 alone.
  return Saved(AddPattern(UsersOf(Find(data_.Procedures, procedure_name)), user_pattern, rights));
}

bool TConfiguration::ModifyProcedureUser(std::string_view procedure_name, std::string_view user_pattern,
                                         uint32_t rights) {
  Lock lock(lock_);
  return Saved(ModifyPattern(UsersOf(Find(data_.Procedures, procedure_name)), user_pattern, rights));
}

bool TConfiguration::DeleteProcedureUser(std::string_view procedure_name, std::string_view user_pattern) {
  Lock lock(lock_);
  return Saved(DeletePattern(UsersOf(Find(data_.Procedures, procedure_name)), user_pattern));
}

bool TConfiguration::GetProcedureUser(std::string_view procedure_name, std::string_view user_pattern,
                                      uint32_t& rights) {
  Lock lock(lock_);
  return GetPattern(UsersOf(Find(data_.Procedures, procedure_name)), user_pattern, rights);
}

// --- Events ----------------------------------------------------------------------------

namespace {

// Takes over the schedule but keeps the target's run state. A caller may have fetched the event
// before a run and send it back afterwards; its old LastRun must not overwrite the newer one.
void CopySchedule(const TConfigEvent& from, TConfigEvent& to) {
  const double last_run = to.LastRun;
  const bool running = to.Running;
  const double run_stamp = to.RunStamp;
  to = from;
  to.Description = Short(from.Description);
  to.LastRun = last_run;
  to.Running = running;
  to.RunStamp = run_stamp;
}

}  // namespace

bool TConfiguration::AddEvent(std::string_view event_name, const TConfigEvent& event) {
  Lock lock(lock_);
  if (Find(data_.Events, event_name)) return false;
  TConfigEvent added;
  // `added` is freshly made, so the new event starts as never run and not running, whatever
  // `event` carries in those fields.
  CopySchedule(event, added);
  data_.Events.emplace(Short(event_name), std::move(added));
  Changed();
  return true;
}

bool TConfiguration::ModifyEvent(std::string_view event_name, const TConfigEvent& event) {
  Lock lock(lock_);
  TConfigEvent* stored = Find(data_.Events, event_name);
  if (!stored) return false;
  // An event may be modified while it runs: Running and RunStamp survive, so CompleteEventRun
  // still recognises the run.
  CopySchedule(event, *stored);
  Changed();
  return true;
}

bool TConfiguration::DeleteEvent(std::string_view event_name) {
  Lock lock(lock_);
  auto it = data_.Events.find(event_name);
  if (it == data_.Events.end()) return false;
  data_.Events.erase(it);
  Changed();
  return true;
}

bool TConfiguration::GetEvent(std::string_view event_name, TConfigEvent& event) {
  Lock lock(lock_);
  const TConfigEvent* stored = Find(data_.Events, event_name);
  if (!stored) return false;
  event = *stored;
  return true;
}

bool TConfiguration::SetEventRunning(std::string_view event_name, bool running, double run_stamp) {
  Lock lock(lock_);
  TConfigEvent* stored = Find(data_.Events, event_name);
  if (!stored) return false;
  // Running and RunStamp are not stored, so no save follows. Stopping leaves the last stamp in
  // place.
  stored->Running = running;
  if (running) stored->RunStamp = run_stamp;
  return true;
}

bool TConfiguration::BeginEventRun(std::string_view event_name, double run_stamp) {
  Lock lock(lock_);
  TConfigEvent* stored = Find(data_.Events, event_name);
  // Test and mark happen under one lock, so of two callers starting the same event only one gets
  // true.
  if (!stored || stored->Running) return false;
  stored->Running = true;
  stored->RunStamp = run_stamp;
  return true;
}

bool TConfiguration::SetEventLastRun(std::string_view event_name, double last_run) {
  Lock lock(lock_);
  TConfigEvent* stored = Find(data_.Events, event_name);
  if (!stored) return false;
  // Sets the time unconditionally; CompleteEventRun is the form that first checks which run is
  // reporting.
  stored->LastRun = last_run;
  Changed();
  return true;
}

bool TConfiguration::CompleteEventRun(std::string_view event_name, double run_stamp) {
  Lock lock(lock_);
  TConfigEvent* stored = Find(data_.Events, event_name);
  // The stamp identifies the run: a late report is ignored when the event was deleted and added
  // again or a run with another stamp has begun. Exact comparison of doubles works because the
  // caller hands back the value it gave to BeginEventRun, without arithmetic.
  if (!stored || !stored->Running || stored->RunStamp != run_stamp) return false;
  // The start stamp becomes the last run time. Running stays set until SetEventRunning clears it.
  stored->LastRun = run_stamp;
  Changed();
  return true;
}

TConfigurationData TConfiguration::Snapshot() {
  Lock lock(lock_);
  // A full copy, passwords and login counts included, which the caller can read without the lock;
  // later changes to the store do not show in it.
  return data_;
}

}  // namespace engine
