// Settings file keys and switch reading for velomar.
#include "mailer/mailer_settings.h"

#include <cctype>
#include <cstdlib>
#include <ostream>

#include "mailer/mailer_failure.h"
#include "platform/file_lookup.h"
#include "platform/profile.h"
#include "platform/settings_dir.h"

namespace mailer {
namespace {

constexpr const char* kSection = "SMTP";

bool IsSwitch(const std::string& arg) {
  return !arg.empty() && (arg[0] == '-' || arg[0] == '/');
}

// A text value must fit its field; the run is refused before anything else
// happens when it does not.
void Assign(std::string& field, const std::string& value, std::size_t max,
            const std::string& switchArg) {
  if (value.size() > max) {
    throw MailerFailure(kExitRefused, "Value for switch '" + switchArg + "' is too long (at most " +
                                          std::to_string(max) + " characters)\n");
  }
  field = value;
}

void LookUpAttachment(const std::string& path, MailerSettings& settings, std::ostream& out) {
  settings.attachmentPath = path;
  settings.attach = true;
  settings.attachmentMatchPath.clear();
  settings.attachmentName.clear();
  settings.attachmentFile.reset();
  auto match = platform::FindFirstFile(path);
  if (!match) {
    out << "\n\bAttachment '" << path << "' could not be found\n";
    settings.attach = false;
    return;
  }
  settings.attachmentFile.reset(std::fopen(match->path.c_str(), "rb"), [](std::FILE* file) {
    if (file != nullptr) std::fclose(file);
  });
  if (!settings.attachmentFile) {
    out << "\n\bAttachment '" << path << "' could not be opened\n";
    settings.attach = false;
    return;
  }
  settings.attachmentMatchPath = match->path;
  settings.attachmentName = match->name;
}

}  // namespace

std::int32_t ToInteger(const std::string& text) {
  return static_cast<std::int32_t>(std::strtoll(text.c_str(), nullptr, 10));
}

std::size_t LoadSettingsFile(const std::vector<std::string>& args, MailerSettings& settings) {
  std::size_t first = 0;
  if (!args.empty() && args[0].size() >= 5 && args[0][0] == '-') {
    settings.settingsPath = args[0].substr(1);
    first = 1;
  } else {
    settings.settingsPath = platform::SettingsFile("velomar.ini");
  }
  const std::string& path = settings.settingsPath;
  settings.server = platform::ReadProfileString(kSection, "Server", kDefaultServer, path);
  settings.senderName = platform::ReadProfileString(kSection, "From", "velomar", path);
  settings.domain = platform::ReadProfileString(kSection, "Domain", kDefaultDomain, path);
  settings.senderAddress = platform::ReadProfileString(kSection, "Address", "velomar", path);
  // A value of up to 259 characters is read; the fields take less.
  for (std::string* field : {&settings.server, &settings.senderName, &settings.domain, &settings.senderAddress}) {
    if (field->size() > kTextFieldMax) field->resize(kTextFieldMax);
  }
  settings.port = static_cast<std::int32_t>(platform::ReadProfileInt(kSection, "Port", 25, path));
  long timeout = platform::ReadProfileInt(kSection, "Timeout", kDefaultTimeoutSeconds, path);
  settings.timeoutSeconds = timeout > 0 && timeout <= 86400 ? static_cast<int>(timeout)
                                                            : kDefaultTimeoutSeconds;
  return first;
}

CommandLineResult ReadSwitches(const std::vector<std::string>& args, std::size_t first,
                               MailerSettings& settings, std::ostream& out) {
  std::size_t at = first;
  while (at < args.size() && IsSwitch(args[at])) {
    const std::string& arg = args[at];
    char letter = arg.size() > 1 ? static_cast<char>(std::tolower(static_cast<unsigned char>(arg[1]))) : '\0';
    bool takesValue = std::string_view("ablprsdfu").find(letter) != std::string_view::npos &&
                      letter != '\0';
    if (letter == '?') return CommandLineResult::ShowHelp;
    if (letter == 'h' || letter == 't') {
      settings.generateHeader = true;
      if (letter == 't') settings.parseHeader = settings.useList = true;
      at += 1;
      continue;
    }
    if (!takesValue) {
      out << "\n\bUnknown switch '" << arg << "', ignoring\n";
      at += 1;
      continue;
    }
    if (at + 1 >= args.size()) {
      out << "Not Enough Information For Switch '" << arg << "'\n";
      return CommandLineResult::Run;  // reading ends; no recipient follows
    }
    const std::string& value = args[at + 1];
    switch (letter) {
      case 'a': LookUpAttachment(value, settings, out); break;
      case 'b': Assign(settings.subject, value, kSubjectMax, arg); break;
      case 'd': Assign(settings.domain, value, kTextFieldMax, arg); break;
      case 'f': Assign(settings.senderName, value, kTextFieldMax, arg); break;
      case 'l':
        settings.listPath = value;
        settings.useList = true;
        break;
      case 'p': settings.port = ToInteger(value); break;
      case 'r': settings.priority = ToInteger(value); break;
      case 's': Assign(settings.server, value, kTextFieldMax, arg); break;
      case 'u': Assign(settings.senderAddress, value, kTextFieldMax, arg); break;
    }
    at += 2;
  }
  settings.recipients.assign(args.begin() + static_cast<std::ptrdiff_t>(at), args.end());
  return CommandLineResult::Run;
}

}  // namespace mailer
