// Document dispatch: profile, address, international rule, and the mailer
// run with its command line and message text.
#include "gateway/document_dispatch.h"

#include <cstdio>
#include <exception>
#include <optional>
#include <vector>

#include "gateway/fax_address.h"
#include "platform/child_process.h"
#include "platform/ascii.h"
#include "platform/profile.h"

namespace gateway {

namespace {

using platform::EqualsIgnoringCase;

enum class DocumentType { kFaxDoc, kFaxBack, kFaxGram, kUnknown };

DocumentType TypeOf(const DocumentProfile& profile) {
  if (EqualsIgnoringCase(profile.type, "FAXDOC")) return DocumentType::kFaxDoc;
  if (EqualsIgnoringCase(profile.type, "FAXBACK")) return DocumentType::kFaxBack;
  if (EqualsIgnoringCase(profile.type, "FAXGRAM")) return DocumentType::kFaxGram;
  return DocumentType::kUnknown;
}

// The words of "velomar -t [-a file] -s server"; without a server the mailer
// uses its own setting.
std::vector<std::string> MailerArguments(DocumentType type, const DocumentProfile& profile,
                                         const std::string& server) {
  std::vector<std::string> words{"velomar", "-t"};
  if (type == DocumentType::kFaxDoc) words.insert(words.end(), {"-a", profile.file});
  if (!server.empty()) words.insert(words.end(), {"-s", server});
  return words;
}

// The header the mailer takes its recipient and sender from, the body, and
// the line that ends the mailer's input.
std::string MessageText(DocumentType type, const std::string& address, const DocumentProfile& profile,
                        const CCgiRequest& request) {
  std::string text = "To: " + address + "\nFrom: " + profile.sender + "\n";
  switch (type) {
    case DocumentType::kFaxDoc:
      text += "Subject: faxdoc\n\nWe are faxing a MIME attached file.\n";
      break;
    case DocumentType::kFaxBack:
      text += "Subject: FAXBACK " + profile.file + "\n\nThis is simply a FAXBACK request.\n";
      break;
    case DocumentType::kFaxGram:
      text += "Subject: FaxGram\n\n" + UpToNul(request.GetField(profile.file)) + "\n";
      break;
    case DocumentType::kUnknown:
      break;
  }
  return text + ".\n";
}

// Runs the mailer with `message` on its standard input. The exit status, or
// nothing with `whyNot` filled when it could not be started.
std::optional<int> RunMailer(const std::string& mailer, const std::vector<std::string>& words,
                             const std::string& message, std::string& whyNot) {
  if (mailer.empty()) {
    whyNot = "no velomar beside telvo or on PATH, and no [TELVO] MAILER";
    return std::nullopt;
  }
  // What the mailer prints joins the response after what is already there.
  std::fflush(stdout);
  try {
    platform::ChildProcess child(mailer, words);
    // A mailer that stops reading early (its input ends at a "." line) is
    // judged by its exit status alone.
    child.Write(message);
    return child.CloseAndWait();
  } catch (const std::exception& error) {
    whyNot = error.what();
    return std::nullopt;
  }
}

}  // namespace

DocumentProfile ReadDocumentProfile(const std::string& name, const GatewaySettings& settings) {
  using platform::ReadProfileString;
  const std::string& ini = settings.iniPath;
  DocumentProfile profile;
  profile.type = ReadProfileString(name, "TYPE", "", ini);
  profile.file = ReadProfileString(name, "FILE", "", ini);
  profile.sender = ReadProfileString(name, "VOXTRAN", settings.sender, ini);
  profile.international = ReadProfileString(name, "INTERNATIONAL", settings.international, ini);
  profile.defaultAreaCode = ReadProfileString(name, "DEFAULTAC", settings.defaultAreaCode, ini);
  return profile;
}

DocumentOutcome ResolveDocument(const std::string& name, const CCgiRequest& request,
                                const GatewaySettings& settings) {
  DocumentOutcome outcome;
  outcome.name = name;
  outcome.faxNumber = UpToNul(request.GetField("FAXNUMBER"));
  DocumentProfile profile = ReadDocumentProfile(name, settings);
  outcome.address = MakeFaxAddress(outcome.faxNumber, profile.defaultAreaCode, settings.faxDomain);
  if (!outcome.address) {
    outcome.result = DispatchResult::kInvalidNumber;
  } else if (!outcome.address->starts_with('1') && EqualsIgnoringCase(profile.international, "YES")) {
    outcome.result = DispatchResult::kHeldBack;  // only numbers beginning with 1 count as domestic
  } else if (TypeOf(profile) == DocumentType::kUnknown) {
    outcome.result = DispatchResult::kNotFound;
  }
  return outcome;
}

void DispatchDocument(DocumentOutcome& outcome, const CCgiRequest& request, const GatewaySettings& settings) {
  if (outcome.result != DispatchResult::kReady) return;
  DocumentProfile profile = ReadDocumentProfile(outcome.name, settings);
  DocumentType type = TypeOf(profile);
  outcome.mailerStatus = RunMailer(settings.mailer, MailerArguments(type, profile, settings.server),
                                   MessageText(type, *outcome.address, profile, request), outcome.whyNot);
  if (outcome.mailerStatus == 0) {
    outcome.result = DispatchResult::kMailed;
    return;
  }
  outcome.result = DispatchResult::kNotSent;
  if (outcome.mailerStatus) outcome.whyNot = "mailer exit status " + std::to_string(*outcome.mailerStatus);
}

}  // namespace gateway
