#include "engine/storage/data_session.h"

#include <algorithm>

#include "engine/foundation/io/os_layer.h"
#include "engine/foundation/text/collation.h"
#include "engine/foundation/text/string_utils.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/ping_thread.h"
#include "platform/file.h"

namespace engine {

namespace {

bool IsDelimiter(char c) { return c == '\\' || c == '/'; }

template <typename T>
void Assign(T& field, T value, bool& changed) {
  if (field == value) return;
  field = value;
  changed = true;
}

}  // namespace

std::string WithTrailingDelimiter(std::string_view path) {
  std::string out(TrimBlanks(path));
  if (out.empty()) return out;
  if (out.size() > kMaxSessionPathLength) out.resize(kMaxSessionPathLength);
  if (IsDelimiter(out.back())) return out;
  // A stored Windows-style path gets "\"; a plain Linux path keeps its "/".
  const char delimiter = out.find('\\') == std::string::npos && out.find('/') != std::string::npos ? '/' : '\\';
  if (out.size() == kMaxSessionPathLength) out.pop_back();
  out.push_back(delimiter);
  return out;
}

void UseDataSessions(TDataEngine& engine) {
  engine.SetSessionFactory(
      [](TDataEngine& owner) -> std::unique_ptr<TEngineSession> { return std::make_unique<TDataSession>(owner); });
}

TDataSession::TDataSession(TDataEngine& engine)
    : Request(engine), Reply(engine), engine_(engine), private_dir_(TempDirectory()), side_(engine) {}

TDataSession::~TDataSession() {
  StopPing();
  ComponentSession.reset();
  // Nothing freed below reconnects to tell the server: a server session
  // whose connection is gone ends on its own.
  logged_in_ = false;
  try {
    Disconnect();
  } catch (...) {
    // The trace hook failed on the disconnection; the socket is closed by
    // then, and a destructor has nobody to tell.
  }
  // Directories first: their tables may still write, and encipher with the
  // session's passwords while they do.
  FreeDirectories();
  RemoveLocalPasswords();
  FreeRemovedPasswords();
  FreeCipherContext();
}

// --- Local caller and hooks ------------------------------------------------------

void TDataSession::SetLocalCaller(bool local_caller) {
  if (local_caller == local_caller_) return;
  local_caller_ = local_caller;
  if (local_caller) {
    SavedPasswordHook = PasswordHook;
  } else {
    PasswordHook = SavedPasswordHook;
    SavedPasswordHook = TPasswordHook{};
  }
}

bool TDataSession::ServesRemoteClient() const { return engine_.ServerEngine && !local_caller_; }

void TDataSession::SetHookOwner(void* owner) {
  auto retarget = [owner](auto& hook) {
    if (hook.Assigned()) hook.Data = owner;
  };
  retarget(LoginHook);
  retarget(TimeoutHook);
  retarget(SendProgressHook);
  retarget(ReceiveProgressHook);
  retarget(TraceHook);
  retarget(ReconnectHook);
  retarget(DatabaseDirectoryHook);
  retarget(DatabaseRightsHook);
  retarget(RightCheckHook);
  retarget(local_caller_ ? SavedPasswordHook : PasswordHook);
  retarget(ProcedureProgressHook);
  for (const auto& directory : directories_) directory->SetCallbackData(owner);
}

bool TDataSession::RequestPassword() {
  if (!PasswordHook.Assigned()) return false;
  bool go_on = false;
  PasswordHook(go_on);
  return go_on;
}

// --- Settings ----------------------------------------------------------------------

std::string TDataSession::GetPrivateDir() const {
  if (!private_dir_.empty()) return private_dir_;
  return WithTrailingDelimiter(CurrentDirectory());
}

void TDataSession::SetPrivateDir(std::string_view dir) {
  std::string treated = WithTrailingDelimiter(dir);
  if (treated != private_dir_) private_dir_ = std::move(treated);
}

void TDataSession::SettingsChanged() {
  // A remote session's server keeps a copy of the six settings.
  if (remote_ && logged_in_) SendSessionParams();
}

void TDataSession::SetProgressSteps(uint16_t steps) {
  bool changed = false;
  Assign(progress_steps_, steps, changed);
  if (changed) SettingsChanged();
}

void TDataSession::SetForceBufferFlush(bool flag) {
  bool changed = false;
  Assign(force_buffer_flush_, flag, changed);
  if (changed) SettingsChanged();
}

void TDataSession::SetStrictChangeDetection(bool flag) {
  bool changed = false;
  Assign(strict_change_detection_, flag, changed);
  if (changed) SettingsChanged();
}

void TDataSession::SetLockRetryCount(uint8_t count) {
  bool changed = false;
  Assign(lock_retry_count_, count, changed);
  if (changed) SettingsChanged();
}

void TDataSession::SetLockWaitTime(uint16_t milliseconds) {
  bool changed = false;
  Assign(lock_wait_time_, milliseconds, changed);
  if (changed) SettingsChanged();
}

void TDataSession::SetLockProtocol(TLockProtocol protocol) {
  bool changed = false;
  Assign(lock_protocol_, protocol, changed);
  if (changed) SettingsChanged();
}

uint16_t TDataSession::ProgressPercentStep() const {
  return progress_steps_ == 0 ? 100 : static_cast<uint16_t>(100 / progress_steps_);
}

// --- Remote settings -----------------------------------------------------------------

void TDataSession::SetRemote(bool remote) {
  if (!connected_) remote_ = remote;
}

void TDataSession::SetRemoteEncryption(bool flag) {
  if (!connected_) remote_encryption_ = flag;
}

void TDataSession::SetRemoteEncryptionPassword(std::string_view password) {
  if (!connected_) remote_encryption_password_ = std::string(password.substr(0, kMaxShortStringLength));
}

void TDataSession::SetRemotePing(bool flag) {
  if (flag == remote_ping_) return;
  remote_ping_ = flag;
  if (flag) {
    StartPing();
  } else {
    StopPing();
  }
}

void TDataSession::SetRemotePingInterval(uint16_t seconds) {
  if (seconds == remote_ping_interval_) return;
  remote_ping_interval_ = seconds;
  if (PingRunning()) ping_timer_.SetInterval(uint32_t{seconds} * 1000);
}

std::string TDataSession::RemoteServerName() const { return RemoteHost.empty() ? RemoteAddress : RemoteHost; }

void TDataSession::CheckConnected() {
  // A ping that fails writes the connection state under the lock; callers
  // that check before taking it for a request are served under it too.
  TRequestLockScope lock(*this);
  if (connected_) return;
  if (!logged_in_) RaiseConnectionLost();
  HandleConnectionLost();
}

void TDataSession::RaiseConnectionLost() {
  const std::string server = RemoteServerName();
  engine_.RaiseError(DUVEZE_REMOTECOMMLOST, {.RemoteName = server});
}

void TDataSession::FreeCipherContext() { std::vector<uint8_t>().swap(SessionKey); }

// --- Passwords ---------------------------------------------------------------------------

void TDataSession::AddPassword(std::string_view text) {
  if (remote_) {
    RunRequest(REQUEST_ADDPASSWORD, [&](TFrame& request) { request.WriteString(text); });
    return;
  }
  if (text.empty() || HasPassword(text)) return;
  std::unique_ptr<TDataPassword> password = TakeRemovedPassword(text);
  if (!password) {
    password = std::make_unique<TDataPassword>(engine_, this);
    password->SetPassword(text);
  }
  passwords_.push_back(std::move(password));
}

void TDataSession::RemovePassword(std::string_view text) {
  if (remote_) {
    RunRequest(REQUEST_DELPASSWORD, [&](TFrame& request) { request.WriteString(text); });
    return;
  }
  for (auto it = passwords_.begin(); it != passwords_.end(); ++it) {
    if (!(*it)->Matches(text)) continue;
    removed_passwords_.push_back(std::move(*it));
    passwords_.erase(it);
    return;
  }
}

void TDataSession::RemoveAllPasswords() {
  if (remote_) {
    RunRequest(REQUEST_DELALLPASSWORDS, {});
    return;
  }
  RemoveLocalPasswords();
}

void TDataSession::RemoveLocalPasswords() {
  while (!passwords_.empty()) {
    removed_passwords_.push_back(std::move(passwords_.back()));
    passwords_.pop_back();
  }
}

bool TDataSession::HasPassword(std::string_view text) const { return FindPassword(text) != nullptr; }

TDataPassword* TDataSession::FindPassword(std::string_view text) const {
  for (const auto& password : passwords_) {
    if (password->Matches(text)) return password.get();
  }
  return nullptr;
}

TDataPassword* TDataSession::FindPasswordByDigest(const TMD5Digest& stored_digest) const {
  for (const auto& password : passwords_) {
    if (password->Verify(stored_digest)) return password.get();
  }
  return nullptr;
}

std::unique_ptr<TDataPassword> TDataSession::TakeRemovedPassword(std::string_view text) {
  for (auto it = removed_passwords_.begin(); it != removed_passwords_.end(); ++it) {
    if (!(*it)->Matches(text)) continue;
    std::unique_ptr<TDataPassword> taken = std::move(*it);
    removed_passwords_.erase(it);
    return taken;
  }
  return nullptr;
}

void TDataSession::FreeRemovedPasswords() {
  while (!removed_passwords_.empty()) removed_passwords_.pop_back();
}

// --- Directories ---------------------------------------------------------------------------

TDataDirectory& TDataSession::OpenDirectory(std::string_view name, std::string_view path, bool keep_tables_open,
                                            bool no_request, bool match_name) {
  if (remote_) {
    // One server open per directory of the session: a directory in use is
    // counted here only, and its last close gives the server's open back.
    for (const auto& directory : directories_) {
      if (!SameDatabaseName(directory->Name(), name)) continue;
      directory->IncUseCount();
      return *directory;
    }
    auto directory = std::make_unique<TDataDirectory>(*this, name, std::string_view());
    if (!no_request) {
      TRequestLockScope lock(*this);
      CheckConnected();
      SetRequestCode(REQUEST_OPENDATADIR);
      BeginRequest();
      Request.WriteString(name);
      if (ServerVersion >= kVersionOpenDirectoryMode) Request.WriteBool(keep_tables_open);
      FinishRequest();
      SendAndReceive();
      CheckReplyError();
      directory->ServerHandle = Reply.ReadU32();
      directory->Flags = Reply.ReadU8();
      directory->ReadOnly = directory->Flags != 0;
    }
    directory->IncUseCount();
    directory->KeepTablesOpen = keep_tables_open;
    directories_.push_back(std::move(directory));
    return *directories_.back();
  }

  const bool in_memory = IsMemoryDatabaseName(name);
  std::string treated;
  if (in_memory) {
    treated = WithTrailingDelimiter(path);
  } else {
    const std::string_view given = TrimBlanks(path).empty() ? std::string_view(CurrentDirectory()) : path;
    // The folder's path with its delimiter is kept in kMaxSessionPathLength
    // characters: a longer one would be cut to another folder's path.
    std::string_view folder = TrimBlanks(given);
    while (folder.size() > 1 && IsDelimiter(folder.back())) folder.remove_suffix(1);
    if (folder.size() >= kMaxSessionPathLength) {
      // The message names the limit first: it keeps 254 characters.
      const std::string why = "folder path of " + std::to_string(folder.size()) + " characters, at most " +
                              std::to_string(kMaxSessionPathLength - 1);
      Engine().RaiseError(DUVEZE_OSENOENT, {.DatabaseName = std::string(folder),
                                            .TableName = why + ": " + std::string(folder),
                                            .Message = why});
    }
    treated = WithTrailingDelimiter(given);
  }
  // Where the directory lies: directories on disk meet when their paths name
  // one directory once mapped to the local file system; in-memory databases
  // when their paths are the same name. A directory opened again by the
  // path it was opened with, whose folder is still the one it found there,
  // is met without resolving the path again (a Stat instead of a walk of
  // every component). Should that folder have been renamed away and
  // another made in its place, the path (however spelled) names another
  // folder, which is not that directory's, and a new directory is made for
  // it. (The file registry still finds open files by name, so that new
  // directory would share the old one's open lock file while it stays
  // open.)
  std::string location;
  bool located = false;
  platform::FileInfo folder;
  int stated = 0;  // 1 found, -1 not found
  auto folder_found = [&] {  // one Stat of `treated` at most
    if (stated == 0) stated = platform::FileSystem::Default()->Stat(treated, &folder) ? 1 : -1;
    return stated == 1;
  };
  for (const auto& directory : directories_) {
    if (directory->IsInMemory() != in_memory) continue;
    if (match_name && !SameDatabaseName(directory->Name(), name)) continue;
    bool same_place = false;
    if (in_memory) {
      same_place = CompareShortText(directory->Path(), treated) == 0;
    } else {
      if (directory->Path() == treated) {
        same_place = folder_found() && directory->IsFolder(folder);
        // Another folder at the directory's own path: not the directory.
        if (stated == 1 && !same_place) continue;
      }
      if (!same_place) {
        if (!located) location = DirectoryLocation(treated, false);
        located = true;
        same_place = directory->Location() == location;
        // Another spelling of the same place: still only while the folder
        // there is the directory's own.
        if (same_place && folder_found()) same_place = directory->IsFolder(folder);
      }
    }
    if (!same_place) continue;
    directory->IncUseCount();
    return *directory;
  }
  auto directory = std::make_unique<TDataDirectory>(*this, name, treated);
  directory->IncUseCount();
  directory->KeepTablesOpen = keep_tables_open;
  directories_.push_back(std::move(directory));
  return *directories_.back();
}

void TDataSession::CloseDirectory(TDataDirectory* directory, bool no_request) {
  auto at = std::find_if(directories_.begin(), directories_.end(),
                         [directory](const std::unique_ptr<TDataDirectory>& entry) { return entry.get() == directory; });
  if (at == directories_.end() || (*at)->UseCount() == 0) return;
  (*at)->DecUseCount();
  if ((*at)->UseCount() > 0) return;
  // A remote session tells its server; a failure of that request never
  // keeps the local object alive.
  if (remote_ && !no_request && (*at)->ServerHandle != 0) {
    try {
      TRequestLockScope lock(*this);
      CheckConnected();
      SetRequestCode(REQUEST_CLOSEDATADIR);
      BeginRequest();
      Request.WriteU32((*at)->ServerHandle);
      FinishRequest();
      SendAndReceive();
      CheckReplyError();
      (*at)->ServerClosed = true;
    } catch (...) {
    }
  }
  std::unique_ptr<TDataDirectory> closing = std::move(*at);
  directories_.erase(at);
  closing.reset();
}

void TDataSession::FreeDirectories() {
  while (!directories_.empty()) {
    std::unique_ptr<TDataDirectory> first = std::move(directories_.front());
    directories_.erase(directories_.begin());
    first.reset();
  }
}

}  // namespace engine
