#include "platform/capabilities.h"

namespace platform {

// POSIX builds encrypt with OpenSSL.
const bool kHasTls = true;

}  // namespace platform
