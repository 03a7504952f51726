#include "mailer/settings_check.h"

#include <system_error>

#include "mailer/failure.h"
#include "platform/file.h"

namespace mailer {

void RefuseLineBreaks(const MailerSettings& settings) {
  struct Value {
    const std::string& text;
    const char* name;  // the switch and the settings key that set it
  } values[] = {
      {settings.server, "'-s' (Server)"},        {settings.senderAddress, "'-u' (Address)"},
      {settings.domain, "'-d' (Domain)"},        {settings.senderName, "'-f' (From)"},
      {settings.subject, "'-b'"},                {settings.charset, "Charset"},
  };
  for (const Value& value : values) {
    if (value.text.find_first_of("\r\n") != std::string::npos) {
      throw MailerFailure(FailureKind::kLineBreakInValue, value.name);
    }
  }
}

void RefuseUnusableTlsSettings(const SecureSettings& secure) {
  if (!secure.fingerprint.empty() && secure.tls == TlsMode::kOff) {
    throw MailerFailure(FailureKind::kUnusableSetting, "TLSFingerprint",
                        "it pins the certificate of a TLS connection, and TLS is off");
  }
  if (secure.tls == TlsMode::kOff || secure.caFile.empty()) return;
  try {
    char first;
    platform::File::OpenForReading(secure.caFile).Read(&first, 1);  // a directory opens, but does not read
  } catch (const std::system_error& error) {
    throw MailerFailure(FailureKind::kUnusableSetting, "CAFile=" + secure.caFile, error.code().message());
  }
}

}  // namespace mailer
