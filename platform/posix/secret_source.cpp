// Secrets from a private file or from a command's output, on POSIX systems.
#include "platform/secret_source.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace platform {
namespace {

std::string FirstLine(std::string& text) {
  std::string line = text.substr(0, text.find('\n'));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  Wipe(text);
  return line;
}

// Reads `fd` to its end (at most a few kilobytes are kept).
std::string ReadAll(int fd) {
  std::string text;
  char chunk[1024];
  for (;;) {
    ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    if (text.size() < 64 * 1024) text.append(chunk, static_cast<std::size_t>(got));
  }
  volatile char* p = chunk;
  for (std::size_t i = 0; i < sizeof chunk; ++i) p[i] = 0;
  return text;
}

}  // namespace

void Wipe(std::string& text) {
  volatile char* p = text.data();
  for (std::size_t i = 0; i < text.size(); ++i) p[i] = 0;
  text.clear();
}

std::string ReadSecretFile(const std::string& path) {
  // O_NONBLOCK: a FIFO in its place must not hold the run; it is refused below.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) throw SecretError("cannot open password file " + path + ": " + std::strerror(errno));
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    throw SecretError("password file " + path + " is not a regular file");
  }
  if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    ::close(fd);
    throw SecretError("password file " + path + " may be read or written by others (chmod 600 it)");
  }
  std::string text = ReadAll(fd);
  ::close(fd);
  return FirstLine(text);
}

std::string ReadSecretCommand(const std::string& command, std::chrono::seconds /*timeout*/,
                              std::string& errorOutput) {
  errorOutput.clear();
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throw SecretError(std::string("cannot make a pipe: ") + std::strerror(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
  const char* argv[] = {"sh", "-c", command.c_str(), nullptr};
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, "/bin/sh", &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(ends[1]);
  if (rc != 0) {
    ::close(ends[0]);
    throw SecretError(std::string("cannot run PasswordCommand: ") + std::strerror(rc));
  }
  std::string text = ReadAll(ends[0]);
  ::close(ends[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    Wipe(text);
    throw SecretError("PasswordCommand failed (status " +
                      std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)) + ")");
  }
  std::string line = FirstLine(text);
  if (line.empty()) throw SecretError("PasswordCommand wrote no password");
  return line;
}

}  // namespace platform
