// Document dispatch: profile, address, international rule, and the mailer
// run with its command line and message text.
#include "gateway/document_dispatch.h"

#include <cstdio>
#include <exception>
#include <optional>
#include <vector>

#include "gateway/fax_address.h"
#include "platform/child_process.h"
#include "platform/profile.h"

namespace gateway {

namespace {

enum class DocumentType { kFaxDoc, kFaxBack, kFaxGram, kUnknown };

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (upper(a[i]) != upper(b[i])) return false;
  }
  return true;
}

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

// Text from the form made safe for one line of the error log.
std::string Printable(std::string_view text) {
  constexpr std::size_t kMax = 80;
  std::string shown;
  for (char c : text.substr(0, kMax)) shown += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '?' : c;
  if (text.size() > kMax) shown += "...";
  return shown;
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

DispatchResult DispatchDocument(const std::string& name, const CCgiRequest& request,
                                const GatewaySettings& settings) {
  DocumentProfile profile = ReadDocumentProfile(name, settings);
  std::string faxNumber = UpToNul(request.GetField("FAXNUMBER"));
  std::optional<std::string> address = MakeFaxAddress(faxNumber, profile.defaultAreaCode, settings.faxDomain);
  if (!address) {
    std::printf("<br>invalid fax number<br>");
    std::fprintf(stderr, "telvo: document \"%s\" not mailed: fax number \"%s\" gives no fax address\n",
                 Printable(name).c_str(), Printable(faxNumber).c_str());
    return DispatchResult::kInvalidNumber;
  }
  std::printf("%s<BR>", address->c_str());

  // Only numbers beginning with 1 count as domestic.
  if (!address->starts_with('1') && EqualsIgnoringCase(profile.international, "YES")) {
    return DispatchResult::kHeldBack;
  }
  DocumentType type = TypeOf(profile);
  if (type == DocumentType::kUnknown) {
    std::printf("<br>document not found<br>");
    return DispatchResult::kNotFound;
  }

  std::string whyNot;
  std::optional<int> status = RunMailer(settings.mailer, MailerArguments(type, profile, settings.server),
                                        MessageText(type, *address, profile, request), whyNot);
  if (status == 0) return DispatchResult::kMailed;
  std::printf("<br>document not sent<br>");
  if (status) whyNot = "mailer exit status " + std::to_string(*status);
  std::fprintf(stderr, "telvo: document \"%s\" for %s not sent: %s\n", Printable(name).c_str(), address->c_str(),
               whyNot.c_str());
  return DispatchResult::kNotSent;
}

}  // namespace gateway
