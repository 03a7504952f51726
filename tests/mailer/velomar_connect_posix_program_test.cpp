// Connecting to a server name that has more than one address. The name is
// given its addresses by an /etc/hosts of the test's own, mounted over the
// system's in a mount namespace (unshare(1), as root): POSIX only, and
// skipped, saying why, where the namespace cannot be made.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/fixtures/run_program.h"
#include "tests/fixtures/temp_dir.h"

namespace {

// A listener on `address`:`port` that takes no connection: its queue is
// full, so a new one is never answered (the connection stalls).
class StalledListener {
 public:
  StalledListener(const char* address, unsigned short port) {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &at.sin_addr);
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ok_ = ::bind(listener_, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 && ::listen(listener_, 0) == 0;
    for (int i = 0; ok_ && i < 4; ++i) {
      int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      ::connect(filler, reinterpret_cast<sockaddr*>(&at), sizeof at);
      fillers_.push_back(filler);
    }
  }
  ~StalledListener() {
    for (int filler : fillers_) ::close(filler);
    ::close(listener_);
  }
  bool ok() const { return ok_; }

 private:
  int listener_ = -1;
  bool ok_ = false;
  std::vector<int> fillers_;
};

unsigned short FreePort() {
  int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof at;
  ::bind(probe, reinterpret_cast<sockaddr*>(&at), sizeof at);
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&at), &length);
  ::close(probe);
  return ntohs(at.sin_port);
}

// Every address of the server shares one Timeout: a name whose two
// addresses both stall costs one Timeout, not one per address, and the
// cause names the last address tried.
TEST(VelomarFailures, StalledAddressesShareOneTimeout) {
  fixtures::TempDir dir;
  const std::string hosts = dir.Write("hosts", "127.0.0.1 stalled.test\n127.0.0.2 stalled.test\n");
  const std::string mountHosts = "mount --bind \"$1\" /etc/hosts && shift && exec \"$@\"";
  if (::geteuid() != 0 ||
      fixtures::RunProgram("unshare", {"-m", "sh", "-c", mountHosts, "sh", hosts, "true"}).exitCode != 0) {
    GTEST_SKIP() << "no mount namespace here (needs root and unshare): the name cannot be given two addresses";
  }
  const unsigned short port = FreePort();
  StalledListener first("127.0.0.1", port), second("127.0.0.2", port);
  ASSERT_TRUE(first.ok() && second.ok());
  dir.Write("velomar.ini", "[SMTP]\nTimeout=4\n");

  const auto started = std::chrono::steady_clock::now();
  fixtures::ProgramResult result = fixtures::RunProgram(
      "unshare", {"-m", "sh", "-c", mountHosts, "sh", hosts, VELOMAR_BIN, "-s", "stalled.test", "-p",
                  std::to_string(port), "a@x"},
      "hi\n", {"VELOMAR_CONFIG_DIR=" + dir.path()});
  const auto took = std::chrono::steady_clock::now() - started;

  EXPECT_EQ(result.exitCode, 3) << result.out << result.err;
  EXPECT_NE(result.out.find("Cause: 127.0.0.2 port " + std::to_string(port) + ": no answer within Timeout (4 s)\n"),
            std::string::npos)
      << result.out;
  // Two Timeouts would be 8 s: the bound, not the speed, is what is checked.
  EXPECT_LT(took, std::chrono::seconds(7));
}

}  // namespace
