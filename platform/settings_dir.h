// The one directory that holds velomar.ini and telvo.ini.
#pragma once

#include <optional>
#include <string>

namespace platform {

// $VELOMAR_CONFIG_DIR when set and not empty, else the compiled-in directory.
std::string SettingsDirectory();

// $VELOMAR_CONFIG_DIR when it is set, not empty, and names nothing on the
// file system; the programs then say so and go on with their defaults.
std::optional<std::string> MissingConfiguredDirectory();

// True when $VELOMAR_CONFIG_DIR is set and not empty: an operator's choice
// that no per-user file overrides.
bool SettingsDirectoryChosen();

// Where a user keeps their own copy of `fileName`:
// $XDG_CONFIG_HOME/velomar/ (default ~/.config/velomar/), on Windows
// %APPDATA%\velomar\. Nothing when the environment names no such place.
std::optional<std::string> UserSettingsFile(const std::string& fileName);

// SettingsDirectory() joined with `fileName`.
std::string SettingsFile(const std::string& fileName);

}  // namespace platform
