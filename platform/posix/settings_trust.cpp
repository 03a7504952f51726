// Settings trust on POSIX systems: owners and mode bits, as ssh judges its
// configuration files.
#include "platform/settings_trust.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace platform {
namespace {

std::string OwnerName(uid_t uid) {
  if (const passwd* entry = ::getpwuid(uid)) return entry->pw_name;
  return std::to_string(uid);
}

std::string Mode(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

std::string Directory(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Nothing when `info` (of `path`) may be changed by this user and root alone.
// `holder`: `path` is the directory that holds the settings file.
std::optional<UntrustedSettings> Judge(const std::string& path, const struct stat& info, bool holder) {
  bool ownerTrusted = info.st_uid == ::geteuid() || info.st_uid == 0;
  bool othersWrite = (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  // In a sticky directory others may add names but not replace ours.
  if (S_ISDIR(info.st_mode) && (info.st_mode & S_ISVTX) != 0) othersWrite = false;
  // A symbolic link's own bits say nothing; its owner could point it elsewhere.
  if (S_ISLNK(info.st_mode)) othersWrite = false;
  if (ownerTrusted && !othersWrite) return std::nullopt;
  return UntrustedSettings{path, holder, "owner " + OwnerName(info.st_uid) + ", mode " + Mode(info.st_mode),
                           "chown/chmod go-w " + path};
}

// The entry `path` itself (not followed) and the directory that holds it.
std::optional<UntrustedSettings> JudgeEntry(const std::string& path, bool& isLink) {
  const std::string directory = Directory(path);
  struct stat info {};
  if (::stat(directory.c_str(), &info) == 0) {
    if (auto untrusted = Judge(directory, info, true)) return untrusted;
  }
  isLink = false;
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;  // gone: nothing is read from it
  isLink = S_ISLNK(info.st_mode);
  return Judge(path, info, false);
}

}  // namespace

std::optional<UntrustedSettings> SettingsChangeableByOthers(const std::string& path) {
  bool isLink = false;
  if (auto untrusted = JudgeEntry(path, isLink)) return untrusted;
  if (!isLink) return std::nullopt;
  // The file the link leads to, by a path without links, and its directory.
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  if (!real) return std::nullopt;
  if (auto untrusted = JudgeEntry(real.get(), isLink)) return untrusted;
  return std::nullopt;
}

}  // namespace platform
