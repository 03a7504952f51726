#include "platform/capabilities.h"

namespace platform {

// The Windows build links no TLS library yet: plain SMTP only.
const bool kHasTls = false;

}  // namespace platform
