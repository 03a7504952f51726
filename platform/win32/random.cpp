// Random bits from the system's generator (bcrypt.dll, on every Windows
// since Vista).
#include "platform/random.h"

#include <windows.h>
#include <bcrypt.h>

#include <system_error>

namespace platform {

std::uint64_t RandomBits64() {
  std::uint64_t bits = 0;
  NTSTATUS status = ::BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&bits), sizeof bits,
                                      BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  // The status is no Win32 error code, so it has no text of the system's.
  if (status < 0) throw std::system_error(std::make_error_code(std::errc::io_error), "no random bytes from the system");
  return bits;
}

}  // namespace platform
