/*
 * Draws 64 random bits from the system through getentropy; a failure throws std::system_error
 * carrying errno.
 */
#include "platform/random.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace platform {

std::uint64_t RandomBits64() {
  std::uint64_t bits = 0;
  if (::getentropy(&bits, sizeof bits) != 0) {
    throw std::system_error(errno, std::generic_category(), "no random bytes from the system");
  }
  return bits;
}

}  // namespace platform
