// Random bits from the system's source of randomness, fit for names that
// must not repeat across processes and machines.
#pragma once

#include <cstdint>

namespace platform {

// 64 random bits. Throws std::system_error when the system gives none.
std::uint64_t RandomBits64();

}  // namespace platform
