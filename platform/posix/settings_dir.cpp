/*
 * Works out where velomar's settings live: the directory named by VELOMAR_CONFIG_DIR when it is
 * set and non-empty, else the VELOMAR_SETTINGS_DIR macro, plus a per-user file under
 * XDG_CONFIG_HOME or HOME. Each function reads the environment afresh and treats an empty variable
 * as unset.
 */
#include "platform/settings_dir.h"

#include <cstdlib>

#include "platform/path_exists.h"

namespace platform {

std::string SettingsDirectory() {
  const char* fromEnv = std::getenv("VELOMAR_CONFIG_DIR");
  if (fromEnv != nullptr && *fromEnv != '\0') return fromEnv;
  return VELOMAR_SETTINGS_DIR;
}

std::optional<std::string> MissingConfiguredDirectory() {
  const char* fromEnv = std::getenv("VELOMAR_CONFIG_DIR");
  if (fromEnv == nullptr || *fromEnv == '\0' || PathExists(fromEnv)) return std::nullopt;
  return std::string(fromEnv);
}

bool SettingsDirectoryChosen() {
  const char* fromEnv = std::getenv("VELOMAR_CONFIG_DIR");
  return fromEnv != nullptr && *fromEnv != '\0';
}

std::optional<std::string> UserSettingsFile(const std::string& fileName) {
  // A relative XDG_CONFIG_HOME is invalid and ignored, as the base
  // directory rules say.
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config != nullptr && config[0] == '/') return std::string(config) + "/velomar/" + fileName;
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') return std::nullopt;
  return std::string(home) + "/.config/velomar/" + fileName;
}

std::string SettingsFile(const std::string& fileName) {
  std::string dir = SettingsDirectory();
  // A slash is added only when missing: "/etc/v" and "a.conf" give "/etc/v/a.conf", and an empty
  // directory leaves the bare file name.
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir + fileName;
}

}  // namespace platform
