// The last look at the settings before anything is sent.
#pragma once

#include "mailer/mailer_settings.h"

namespace mailer {

// Every value that goes into an SMTP command or a header line is one line:
// a CR or LF in it would end that line early and start another of the
// caller's making. Throws MailerFailure naming the first such value.
void RefuseLineBreaks(const MailerSettings& settings);

// TLS settings that cannot work, found before connecting: a certificate pin
// without TLS, a CAFile that cannot be read (named with the cause).
void RefuseUnusableTlsSettings(const SecureSettings& secure);

}  // namespace mailer
