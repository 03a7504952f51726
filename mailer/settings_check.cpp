/*
 * Checks the settings after they are read and before connecting, changing nothing and throwing
 * MailerFailure for the first value that fails. Line breaks are searched in a fixed table,
 * malformed values go sender, then Domain, then Charset, and TLS settings are checked for a pin
 * with no TLS and a CA file that yields no byte.
 */
#include "mailer/settings_check.h"

#include <system_error>

#include "mailer/escaped_text.h"
#include "mailer/failure.h"
#include "mailer/value_syntax.h"
#include "platform/file.h"

namespace mailer {

void RefuseLineBreaks(const MailerSettings& settings) {
  // References, not copies: each entry points at the settings' own string.
  struct Value {
    const std::string& text;
    const char* name;  // the switch and the settings key that set it
  } values[] = {
      {settings.server, "'-s' (Server)"},        {settings.senderAddress, "'-u' (Address)"},
      {settings.domain, "'-d' (Domain)"},        {settings.senderName, "'-f' (From)"},
      {settings.subject, "'-b'"},                {settings.charset, "Charset"},
  };
  // Table order decides which value is named when several hold a break.
  for (const Value& value : values) {
    if (value.text.find_first_of("\r\n") != std::string::npos) {
      throw MailerFailure(FailureKind::kLineBreakInValue, value.name);
    }
  }
}

void RefuseMalformedSender(const std::string& address, const std::string& where) {
  // The syntax check itself is IsSenderAddress; this only shapes the failure with the escaped
  // address.
  if (IsSenderAddress(address)) return;
  throw MailerFailure(FailureKind::kMalformedValue, where,
                      "an address without '<', '>', control characters, or blanks outside a quoted local part: '" +
                          EscapedText(address) + "'");
}

void RefuseMalformedValues(const MailerSettings& settings) {
  RefuseMalformedSender(settings.senderAddress, "'-u' (Address)");
  if (!IsDomain(settings.domain)) {
    throw MailerFailure(FailureKind::kMalformedValue, "'-d' (Domain)",
                        "a host name or an address literal: '" + EscapedText(settings.domain) + "'");
  }
  // An empty Charset is allowed.
  if (!settings.charset.empty() && !IsToken(settings.charset)) {
    throw MailerFailure(FailureKind::kMalformedValue, "Charset",
                        "a character set name (no blank, control character or ()<>@,;:\\\"/[]?=): '" +
                            EscapedText(settings.charset) + "'");
  }
}

void RefuseUnusableTlsSettings(const SecureSettings& secure) {
  if (!secure.fingerprint.empty() && secure.tls == TlsMode::kOff) {
    throw MailerFailure(FailureKind::kUnusableSetting, "TLSFingerprint",
                        "it pins the certificate of a TLS connection, and TLS is off");
  }
  // A CA file matters only with TLS on; with TLS off or no CAFile nothing is opened.
  if (secure.tls == TlsMode::kOff || secure.caFile.empty()) return;
  try {
    char first;
    platform::File::OpenForReading(secure.caFile).Read(&first, 1);  // a directory opens, but does not read
  } catch (const std::system_error& error) {
    // The failure names the file and the system's message for the open or read error.
    throw MailerFailure(FailureKind::kUnusableSetting, "CAFile=" + secure.caFile, error.code().message());
  }
}

}  // namespace mailer
