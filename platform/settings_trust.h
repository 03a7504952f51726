// Whether a settings file may be trusted: a file that names a command to run
// (PasswordCommand) must not be one that another account could have written,
// or velomar would run that account's command as the user who started it.
#pragma once

#include <optional>
#include <string>

namespace platform {

// Why a settings file is not to be used.
struct UntrustedSettings {
  std::string path;   // the file, or the directory that holds it
  bool directory = false;
  std::string state;  // who may change it: "owner U, mode M" (POSIX), the account and its rights (Windows)
  std::string fix;    // the command that mends it
};

// Nothing when the file at `path` (which exists) and the directory that
// holds it may be changed only by this process's user or the system's own
// accounts: POSIX, owned by the effective user or root and not writable by
// group or others, the directory likewise unless it is sticky; Windows,
// owned by this account, SYSTEM, Administrators or TrustedInstaller, with no
// access-list entry letting any other account write, append, delete, or
// change the list or the owner. A symbolic link is judged with what it
// points at.
std::optional<UntrustedSettings> SettingsChangeableByOthers(const std::string& path);

}  // namespace platform
