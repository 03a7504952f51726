// The gateway's response and its lines for the operator.
#include "gateway/cgi_response.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "gateway/operator_log.h"

namespace gateway {

namespace {

const char* ReasonPhrase(int status) {
  switch (status) {
    case 413:
      return "Request Entity Too Large";
    case 414:
      return "URI Too Long";
    case 503:
      return "Service Unavailable";
    default:
      return "Bad Request";
  }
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

// The title and the words of the page for a request that went wrong.
struct PageText {
  std::string title;
  std::string text;  // one HTML paragraph, nothing from the request in it
};

PageText VerdictPage(DispatchVerdict verdict) {
  switch (verdict) {
    case DispatchVerdict::kPartlySent:
      return {"Fax request partly sent",
              "Some of the chosen documents were sent and the others were not. Once the fax has come, ask again "
              "for the documents it lacks."};
    case DispatchVerdict::kUnconfirmed:
      return {"Fax request not confirmed",
              "The fax service did not confirm the request. It may have been sent: wait for the fax, and do not "
              "send the request again before you know it has not come."};
    default:
      return {"Fax request not sent",
              "The fax service did not take the request just now, so it was not sent. Nothing was faxed. Please "
              "try again later."};
  }
}

// A whole HTML page with `status`: a heading and the paragraphs.
void WritePage(int status, const std::string& title, const std::string& paragraphs) {
  std::printf(
      "Status: %d %s\nContent-Type: text/html; charset=utf-8\n\n"
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head><meta charset=\"utf-8\"><title>%s</title></head>\n"
      "<body>\n<main>\n<h1>%s</h1>\n%s</main>\n</body>\n</html>\n",
      status, ReasonPhrase(status), title.c_str(), title.c_str(), paragraphs.c_str());
}

// A document's line for the operator; the number as typed stands in for an
// address it gives none of.
void LogDocument(const DocumentOutcome& outcome, std::string result) {
  const std::string type = ShownType(outcome);
  Log({.document = outcome.name,
       .type = type.empty() ? LogValue() : LogValue(type),
       .to = outcome.address ? *outcome.address : outcome.faxNumber,
       .result = std::move(result)});
}

// Why a document was not sent, or may have been, with the server's own
// words, unless the mailer's last line already quotes them.
std::string WithServerReply(std::string text, const DocumentOutcome& outcome) {
  if (outcome.serverReply.empty() || text.find(outcome.serverReply) != std::string::npos) return text;
  return text + "; server reply: " + outcome.serverReply;
}

// The documents at fault, each with its own reason; a request refused as a
// whole (no document, too many) gets one line naming no document.
void ReportRefusedRequest(const FaxRequest& fax) {
  const RefusalReason reason = *fax.refusal;
  if (reason == RefusalReason::kNoDocument || reason == RefusalReason::kTooManyDocuments) {
    Log({.result = "refused: " + std::string(ReasonName(reason))});
    return;
  }
  for (const DocumentOutcome& outcome : fax.documents) {
    if (std::optional<RefusalReason> own = DocumentRefusal(outcome.result)) {
      LogDocument(outcome, "refused: " + std::string(ReasonName(*own)));
    }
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
  Log({.result = "refused: status " + std::to_string(refusal.status) + ": " + refusal.reason});
}

void WriteRequestRefusal(const FaxRequest& fax, const GatewaySettings& settings) {
  ReportRefusedRequest(fax);
  const std::string reason(ReasonName(*fax.refusal));
  if (!settings.errorUrl.empty()) {
    WriteRedirect(WithReason(settings.errorUrl, reason));
    std::printf("fax request not mailed: %s\n", reason.c_str());
  } else {
    WritePage(400, "Fax request not sent",
              "<p>" + WhatToCorrect(*fax.refusal, settings.maxDocuments) + "</p>\n<p>Nothing was faxed.</p>\n");
  }
  std::fflush(stdout);
}

std::string WithReason(const std::string& url, std::string_view reason) {
  const std::size_t fragment = std::min(url.find('#'), url.size());
  std::string base = url.substr(0, fragment);
  base += base.find('?') == std::string::npos ? "?" : "&";
  return base + "reason=" + std::string(reason) + url.substr(fragment);
}

void WriteVerdict(DispatchVerdict verdict, const GatewaySettings& settings) {
  if (verdict == DispatchVerdict::kSent) {
    WriteRedirect(settings.sentUrl);
    std::printf("fax request sent\n");
  } else if (!settings.errorUrl.empty()) {
    WriteRedirect(WithReason(settings.errorUrl, VerdictName(verdict)));
    std::printf("fax request %s\n", std::string(VerdictName(verdict)).c_str());
  } else {
    PageText page = VerdictPage(verdict);
    WritePage(503, page.title, "<p>" + page.text + "</p>\n");
  }
  std::fflush(stdout);
}

void ReportUnreadableSettings(const std::string& path, const std::string& reason) {
  LogNote("cannot read " + path + ": " + reason);
}

void ReportMissingSettingsDirectory(const std::string& directory) {
  LogNote("settings directory " + directory + " (VELOMAR_CONFIG_DIR) does not exist; using the defaults");
}

void ReportOutcome(const DocumentOutcome& outcome, const GatewaySettings& settings) {
  if (outcome.result == DispatchResult::kMailed) {
    if (settings.logAll) LogDocument(outcome, outcome.serverReply.empty() ? "sent" : "sent: " + outcome.serverReply);
    return;
  }
  if (outcome.result == DispatchResult::kUnknown) {
    LogDocument(outcome, WithServerReply("unknown: " + outcome.whyNot, outcome));
    return;
  }
  if (outcome.result != DispatchResult::kNotSent) return;
  LogDocument(outcome, WithServerReply("not sent: " + outcome.whyNot, outcome));
}

}  // namespace gateway
