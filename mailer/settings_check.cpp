#include "mailer/settings_check.h"

#include "mailer/failure.h"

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

}  // namespace mailer
