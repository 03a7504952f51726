// What this build of the programs can do that another build may not.
#pragma once

namespace platform {

// Whether the mail session can be encrypted (TLS). Where it is false, the
// mailer speaks plain SMTP only, and a setting that asks for encryption or
// authentication must end the run (exit 2) with a line saying so, rather
// than send in the clear.
extern const bool kHasTls;

}  // namespace platform
