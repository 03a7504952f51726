/*
 * Picks where settings live on Windows: a non-empty VELOMAR_CONFIG_DIR wins, otherwise the Windows
 * directory, and "C:\Windows" when the system reports none that fits in MAX_PATH. Per-user files
 * go under %APPDATA%\velomar, and MissingConfiguredDirectory names a configured directory that
 * does not exist.
 */
#include "platform/settings_dir.h"

#include <windows.h>

#include "platform/path_exists.h"
#include "platform/process.h"
#include "platform/win32/wide.h"

namespace platform {

namespace {

std::optional<std::string> ConfiguredDirectory() {
  std::optional<std::string> fromEnv = GetEnvironment("VELOMAR_CONFIG_DIR");
  // An empty value counts as unset, so VELOMAR_CONFIG_DIR= falls back to the Windows directory.
  if (!fromEnv || fromEnv->empty()) return std::nullopt;
  return fromEnv;
}

}  // namespace

// The Windows directory, where Windows programs have always kept their INI
// files, unless VELOMAR_CONFIG_DIR names another.
std::string SettingsDirectory() {
  if (std::optional<std::string> configured = ConfiguredDirectory()) return *configured;
  wchar_t buffer[MAX_PATH + 1];
  UINT length = ::GetWindowsDirectoryW(buffer, MAX_PATH + 1);
  // Zero is a failure, and a length above MAX_PATH is the size the buffer would have needed, so
  // the path was not written.
  if (length == 0 || length > MAX_PATH) return "C:\\Windows";
  return win32::Utf8(std::wstring_view(buffer, length));
}

std::optional<std::string> MissingConfiguredDirectory() {
  std::optional<std::string> configured = ConfiguredDirectory();
  if (!configured || PathExists(*configured)) return std::nullopt;
  return configured;
}

bool SettingsDirectoryChosen() {
  // The same rule as ConfiguredDirectory: set and not empty.
  const char* fromEnv = std::getenv("VELOMAR_CONFIG_DIR");
  return fromEnv != nullptr && *fromEnv != '\0';
}

std::optional<std::string> UserSettingsFile(const std::string& fileName) {
  const char* appData = std::getenv("APPDATA");
  // Without APPDATA, or with it empty, there is no per-user file and the caller gets nullopt.
  if (appData == nullptr || *appData == '\0') return std::nullopt;
  return JoinPath(JoinPath(appData, "velomar"), fileName);
}

std::string SettingsFile(const std::string& fileName) { return JoinPath(SettingsDirectory(), fileName); }

}  // namespace platform
