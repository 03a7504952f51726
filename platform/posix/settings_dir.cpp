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

std::string SettingsFile(const std::string& fileName) {
  std::string dir = SettingsDirectory();
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir + fileName;
}

}  // namespace platform
