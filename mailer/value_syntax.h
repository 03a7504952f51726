// The shapes a value must have before it goes into an SMTP command or a
// header line, where a character of the wrong kind would end the value early
// and add words of the writer's choosing (a parameter after MAIL FROM, a
// second address in RCPT TO, a parameter after a charset).
#pragma once

#include <string_view>

namespace mailer {

// No '<', '>', C0 control or DEL: the address cannot close its own angle
// brackets in MAIL FROM or RCPT TO, nor carry a line of its own.
bool IsEnvelopeSafe(std::string_view address);

// An envelope-safe address with no blank either, except inside a quoted
// local part ("ann lee"@example.com). The empty address (the null sender)
// is one.
bool IsSenderAddress(std::string_view address);

// A host name (letters, digits and '-' in labels of 1 to 63 characters,
// none starting or ending in '-', at most 253 characters) or an address
// literal ([192.0.2.1], [IPv6:2001:db8::1]).
bool IsDomain(std::string_view domain);

// An RFC 2045 token: printable ASCII but blanks and ()<>@,;:\"/[]?=.
bool IsToken(std::string_view text);

// Decimal digits only, at least one.
bool IsWholeNumber(std::string_view text);

}  // namespace mailer
