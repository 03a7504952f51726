// Document dispatch: profile, address, international rule, and the mailer
// run with its command line and message text.
#include "gateway/document_dispatch.h"

#include <exception>
#include <optional>
#include <vector>

#include "gateway/cgi_response.h"
#include "gateway/fax_address.h"
#include "gateway/mailer_environment.h"
#include "gateway/text_charset.h"
#include "mailer/quoted_printable.h"
#include "platform/ascii.h"
#include "platform/child_process.h"
#include "platform/process.h"
#include "platform/profile.h"

namespace gateway {

namespace {

using platform::EqualsIgnoringCase;

constexpr const char* kStopped = "stopped by the web server";

enum class DocumentType { kFaxDoc, kFaxBack, kFaxGram, kUnknown };

DocumentType TypeOf(const DocumentProfile& profile) {
  if (EqualsIgnoringCase(profile.type, "FAXDOC")) return DocumentType::kFaxDoc;
  if (EqualsIgnoringCase(profile.type, "FAXBACK")) return DocumentType::kFaxBack;
  if (EqualsIgnoringCase(profile.type, "FAXGRAM")) return DocumentType::kFaxGram;
  return DocumentType::kUnknown;
}

// The words of "velomar -t -i [-a file] -s server"; without a server the
// mailer uses its own setting. -i makes the mailer read to the end of its
// input, so a FaxGram line holding only "." or a Ctrl-Z byte is faxed, not
// taken for the end (a mailer that does not know -i reads to the end too,
// as no end line comes).
std::vector<std::string> MailerArguments(DocumentType type, const DocumentProfile& profile,
                                         const std::string& server) {
  std::vector<std::string> words{"velomar", "-t", "-i"};
  if (type == DocumentType::kFaxDoc) words.insert(words.end(), {"-a", profile.file});
  if (!server.empty()) words.insert(words.end(), {"-s", server});
  return words;
}

// The end of a FaxGram's header and its body. A short-lined ASCII text goes
// without MIME lines, as it always has. Any other text says its character
// set and goes quoted-printable: the mailer's session may not take 8-bit
// text, and a relay folds a line over 998 octets, either of which would
// change what is faxed.
std::string FaxGramBody(const std::string& typed) {
  // A form's line breaks are CR LF; the mailer's input ends lines in LF.
  std::string text;
  for (std::size_t i = 0; i < typed.size(); ++i) {
    if (typed[i] != '\r') {
      text += typed[i];
    } else if (i + 1 >= typed.size() || typed[i + 1] != '\n') {
      text += '\n';
    }
  }
  text += '\n';
  std::optional<std::string_view> charset = TextCharset(text);
  if (!charset && mailer::IsSevenBitText(text)) return "\n" + typed + "\n";
  return "MIME-Version: 1.0\nContent-Type: text/plain; charset=" + std::string(charset.value_or("us-ascii")) +
         "\nContent-Transfer-Encoding: quoted-printable\n\n" + mailer::QuotedPrintable(text);
}

// The header the mailer takes its recipient and sender from, and the body;
// closing the pipe ends the mailer's input.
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
      text += "Subject: FaxGram\n" + FaxGramBody(UpToNul(request.GetField(profile.file)));
      break;
    case DocumentType::kUnknown:
      break;
  }
  return text;
}

// The last line of the mailer's output that holds more than blanks and
// control characters: the mailer's own word on why it failed.
class LastLine {
 public:
  void Add(std::string_view bytes) {
    for (char c : bytes) {
      if (c == '\n') {
        Settle();
      } else if (current_.size() < kMax) {
        current_ += c;
      }
    }
  }
  std::string Get() {
    Settle();
    return last_;
  }

 private:
  static constexpr std::size_t kMax = 200;
  static bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' ' || c == 0x7f; }
  void Settle() {
    std::size_t start = 0;
    std::size_t end = current_.size();
    while (start < end && IsBlank(current_[start])) ++start;
    while (end > start && IsBlank(current_[end - 1])) --end;
    if (start < end) {
      last_.clear();
      for (std::size_t i = start; i < end; ++i) {
        char c = current_[i];
        last_ += c == ' ' || !IsBlank(c) ? c : '?';  // one line in the error log
      }
    }
    current_.clear();
  }
  std::string current_;
  std::string last_;
};

// Runs the mailer with `message` on its standard input and passes its output
// on to the response. The exit status, or nothing with `whyNot` filled when
// it could not be started or a stop was requested; `lastLine` gets the last
// line it printed.
std::optional<int> RunMailer(const std::string& mailer, const std::vector<std::string>& words,
                             const std::vector<std::string>& environment, const std::string& message,
                             std::string& whyNot, std::string& lastLine) {
  if (mailer.empty()) {
    whyNot = "no velomar beside telvo or on PATH, and no [TELVO] MAILER";
    return std::nullopt;
  }
  LastLine last;
  try {
    platform::ChildProcess child(mailer, words, environment);
    // A mailer that stops reading early is judged by its exit status alone.
    std::optional<int> status = child.Run(message, [&last](std::string_view bytes) {
      PassOnMailerOutput(bytes);
      last.Add(bytes);
    });
    lastLine = last.Get();
    if (!status) whyNot = kStopped;
    return status;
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
  outcome.type = profile.type;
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
  std::string lastLine;
  outcome.mailerStatus = RunMailer(settings.mailer, MailerArguments(type, profile, settings.server),
                                   MailerEnvironment(platform::EnvironmentBlock(), settings.passEnvironment),
                                   MessageText(type, *outcome.address, profile, request), outcome.whyNot, lastLine);
  if (outcome.mailerStatus == 0) {
    outcome.result = DispatchResult::kMailed;
    return;
  }
  outcome.result = DispatchResult::kNotSent;
  if (!outcome.mailerStatus) return;
  outcome.whyNot = "mailer exit " + std::to_string(*outcome.mailerStatus);
  if (!lastLine.empty()) outcome.whyNot += ": " + lastLine;
}

std::string ShownType(const DocumentOutcome& outcome) {
  for (const char* known : {"FAXDOC", "FAXBACK", "FAXGRAM"}) {
    if (EqualsIgnoringCase(outcome.type, known)) return known;
  }
  return outcome.type;
}

void StopDocument(DocumentOutcome& outcome) {
  outcome.result = DispatchResult::kNotSent;
  outcome.whyNot = kStopped;
}

}  // namespace gateway
