#include "platform/settings_dir.h"

#include <windows.h>

#include <cstdlib>

#include "platform/path_exists.h"
#include "platform/process.h"

namespace platform {

// The Windows directory, where Windows programs have always kept their INI
// files, unless VELOMAR_CONFIG_DIR names another.
std::string SettingsDirectory() {
  const char* fromEnv = std::getenv("VELOMAR_CONFIG_DIR");
  if (fromEnv != nullptr && *fromEnv != '\0') return fromEnv;
  char buffer[MAX_PATH + 1];
  UINT length = ::GetWindowsDirectoryA(buffer, sizeof buffer);
  if (length == 0 || length >= sizeof buffer) return "C:\\Windows";
  return std::string(buffer, length);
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
  const char* appData = std::getenv("APPDATA");
  if (appData == nullptr || *appData == '\0') return std::nullopt;
  return JoinPath(JoinPath(appData, "velomar"), fileName);
}

std::string SettingsFile(const std::string& fileName) { return JoinPath(SettingsDirectory(), fileName); }

}  // namespace platform
