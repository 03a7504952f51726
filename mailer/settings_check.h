// The last look at the settings before anything is sent.
#pragma once

#include "mailer/mailer_settings.h"

namespace mailer {

// Every value that goes into an SMTP command or a header line is one line:
// a CR or LF in it would end that line early and start another of the
// caller's making. Throws MailerFailure naming the first such value.
void RefuseLineBreaks(const MailerSettings& settings);

// Values that would say more than themselves in a command or header line:
// a sender address with '<', '>', a control character or a blank outside a
// quoted local part, a Domain that is no host name or address literal, a
// Charset that is no RFC 2045 token. Throws MailerFailure naming the first.
void RefuseMalformedValues(const MailerSettings& settings);

// The same rule for a sender address taken from `where` (the message's own
// From line).
void RefuseMalformedSender(const std::string& address, const std::string& where);

// TLS settings that cannot work, found before connecting: a certificate pin
// without TLS, a CAFile that cannot be read (named with the cause).
void RefuseUnusableTlsSettings(const SecureSettings& secure);

}  // namespace mailer
