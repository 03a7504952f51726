// The gateway's response and its lines for the operator.
#include "gateway/cgi_response.h"

#include <cstdio>

namespace gateway {

namespace {

const char* ReasonPhrase(int status) {
  switch (status) {
    case 413:
      return "Request Entity Too Large";
    case 414:
      return "URI Too Long";
    default:
      return "Bad Request";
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

// What the visitor is to correct, as one HTML paragraph. Nothing from the
// request goes into it.
std::string WhatToCorrect(RefusalReason reason, long maxDocuments) {
  switch (reason) {
    case RefusalReason::kInvalidNumber:
      return "The fax number cannot be used. Give seven digits with our local area code, ten digits with "
             "your area code, or eleven digits starting with the country code, for example (212) 555-0123.";
    case RefusalReason::kNoDocument:
      return "No document was chosen. Tick at least one document to fax.";
    case RefusalReason::kUnknownDocument:
      return "A chosen document is not offered here. Go back to the form and choose from the documents it "
             "lists.";
    case RefusalReason::kInternational:
      return "A chosen document is faxed only to numbers in North America (country code 1). Give such a "
             "number, or leave that document out.";
    case RefusalReason::kTooManyDocuments:
      return "Too many documents were chosen. Choose at most " + std::to_string(maxDocuments) +
             " documents in one request.";
  }
  return "The request cannot be faxed.";
}

void ReportRefusedDocument(const DocumentOutcome& outcome) {
  const std::string name = Printable(outcome.name);
  switch (outcome.result) {
    case DispatchResult::kInvalidNumber:
      std::fprintf(stderr, "telvo: document \"%s\" not mailed: fax number \"%s\" gives no fax address\n",
                   name.c_str(), Printable(outcome.faxNumber).c_str());
      break;
    case DispatchResult::kHeldBack:
      std::fprintf(stderr, "telvo: document \"%s\" not mailed: %s is international and INTERNATIONAL is YES\n",
                   name.c_str(), outcome.address->c_str());
      break;
    case DispatchResult::kNotFound:
      std::fprintf(stderr,
                   "telvo: document \"%s\" not mailed: no section for it with TYPE FAXDOC, FAXBACK or FAXGRAM\n",
                   name.c_str());
      break;
    default:
      break;
  }
}

void ReportRefusedRequest(const FaxRequest& fax, const GatewaySettings& settings) {
  if (fax.refusal == RefusalReason::kNoDocument) {
    std::fprintf(stderr, "telvo: request not mailed: the form names no document\n");
  } else if (fax.refusal == RefusalReason::kTooManyDocuments) {
    std::fprintf(stderr, "telvo: request not mailed: it names %zu documents, more than MaxDocuments (%ld)\n",
                 fax.documents.size(), settings.maxDocuments);
  } else {
    for (const DocumentOutcome& outcome : fax.documents) ReportRefusedDocument(outcome);
  }
}

}  // namespace

void HoldResponse() {
  static char buffer[1 << 20];
  std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
}

void WriteRedirect(const std::string& url) {
  std::printf("Status: 303 See Other\nLocation: %s\nContent-Type: text/plain; charset=us-ascii\n\n", url.c_str());
}

void WriteRefusal(const RequestRefusal& refusal) {
  std::printf("Status: %d %s\nContent-Type: text/plain\n\nFax request refused: %s\n", refusal.status,
              ReasonPhrase(refusal.status), refusal.reason.c_str());
  std::fflush(stdout);
  std::fprintf(stderr, "telvo: request refused with status %d: %s\n", refusal.status, refusal.reason.c_str());
}

void WriteRequestRefusal(const FaxRequest& fax, const GatewaySettings& settings) {
  ReportRefusedRequest(fax, settings);
  const std::string reason(ReasonName(*fax.refusal));
  if (!settings.errorUrl.empty()) {
    const char* joiner = settings.errorUrl.find('?') == std::string::npos ? "?" : "&";
    WriteRedirect(settings.errorUrl + joiner + "reason=" + reason);
    std::printf("fax request not mailed: %s\n", reason.c_str());
  } else {
    std::printf(
        "Status: 400 Bad Request\nContent-Type: text/html; charset=utf-8\n\n"
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head><meta charset=\"utf-8\"><title>Fax request not sent</title></head>\n"
        "<body>\n<main>\n<h1>Fax request not sent</h1>\n<p>%s</p>\n<p>Nothing was faxed.</p>\n</main>\n</body>\n</html>\n",
        WhatToCorrect(*fax.refusal, settings.maxDocuments).c_str());
  }
  std::fflush(stdout);
}

void ReportUnreadableSettings(const std::string& path, const std::string& reason) {
  std::fprintf(stderr, "telvo: cannot read %s: %s\n", path.c_str(), reason.c_str());
}

void ReportAddress(const DocumentOutcome& outcome) { std::printf("%s<BR>", outcome.address->c_str()); }

void PassOnMailerOutput(std::string_view bytes) { std::fwrite(bytes.data(), 1, bytes.size(), stdout); }

void ReportOutcome(const DocumentOutcome& outcome) {
  if (outcome.result != DispatchResult::kNotSent) return;
  std::printf("<br>document not sent<br>");
  std::fprintf(stderr, "telvo: document \"%s\" for %s not sent: %s\n", Printable(outcome.name).c_str(),
               outcome.address->c_str(), outcome.whyNot.c_str());
}

}  // namespace gateway
