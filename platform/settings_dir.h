// The one directory that holds velomar.ini and telvo.ini.
#pragma once

#include <string>

namespace platform {

// $VELOMAR_CONFIG_DIR when set and not empty, else the compiled-in directory.
std::string SettingsDirectory();

// SettingsDirectory() joined with `fileName`.
std::string SettingsFile(const std::string& fileName);

}  // namespace platform
