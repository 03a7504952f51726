// The gateway's response and its lines for the operator.
#include "gateway/cgi_response.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>

#include "gateway/operator_log.h"

namespace gateway {

namespace {

// Every status that is not listed here, 400 among them, gets "Bad Request".
const char* ReasonPhrase(int status) {
  switch (status) {
    case 303:
      return "See Other";
    case 403:
      return "Forbidden";
    case 405:
      return "Method Not Allowed";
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
  // Each case returns fixed text; only the maximum document count is added from settings.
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
  // Reached only for a value that no case names.
  return "The request cannot be faxed.";
}

// The title and the words of the page for a request that went wrong.
struct PageText {
  std::string title;
  std::string text;  // one HTML paragraph, nothing from the request in it
};

PageText VerdictPage(DispatchVerdict verdict) {
  // Any verdict other than the two named here gets the "not sent" page.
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
CgiAnswer Page(int status, const std::string& title, const std::string& paragraphs) {
  // The title is written twice, into <title> and into <h1>; the paragraphs must already be HTML.
  return {status,
          {{"Content-Type", "text/html; charset=utf-8"}},
          "<!DOCTYPE html>\n<html lang=\"en\">\n<head><meta charset=\"utf-8\"><title>" + title +
              "</title></head>\n<body>\n<main>\n<h1>" + title + "</h1>\n" + paragraphs +
              "</main>\n</body>\n</html>\n"};
}

// A 303 to `url` with a short plain-text body.
CgiAnswer Redirect(const std::string& url, const std::string& body) {
  return {303, {{"Location", url}, {"Content-Type", "text/plain; charset=us-ascii"}}, body};
}

// A document's line for the operator.
void LogDocument(const std::string& name, std::string_view type, const std::string& to, std::string result) {
  // An empty shown type is logged as a default LogValue rather than as an empty string.
  const std::string shown = ShownType(type);
  Log({.document = name, .type = shown.empty() ? LogValue() : LogValue(shown), .to = to, .result = std::move(result)});
}

// Why a document was not sent, or may have been, with the server's own
// words, unless the mailer's last line already quotes them.
std::string WithServerReply(std::string text, const DeliveryOutcome& outcome) {
  // The reply is left out when it is empty or when the text already contains it, so it never
  // appears twice on a line.
  if (outcome.serverReply.empty() || text.find(outcome.serverReply) != std::string::npos) return text;
  return text + "; server reply: " + outcome.serverReply;
}

// The documents at fault, each with its own reason; a request refused as a
// whole (no document, too many) gets one line naming no document.
void ReportRefusedRequest(const FaxRequest& fax) {
  // The caller must pass a request whose refusal is set, because it is dereferenced without a
  // check.
  const RefusalReason reason = *fax.refusal;
  if (fax.atFault.empty()) {
    Log({.result = "refused: " + std::string(ReasonName(reason))});
    return;
  }
  for (const RefusedDocument& document : fax.atFault) {
    LogDocument(document.name, document.type, document.to, "refused: " + std::string(ReasonName(document.reason)));
  }
}

}  // namespace

void HoldResponse() {
  // A static 1 MiB buffer with full buffering holds all output back until a flush or until the
  // buffer fills. setvbuf must run before anything else is done on stdout.
  static char buffer[1 << 20];
  std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
}

std::string AnswerText(const CgiAnswer& answer) {
  // The CGI Status line, one line per header, a blank line and then the body, with every line
  // ended by "\n".
  std::string text = "Status: " + std::to_string(answer.status) + " " + ReasonPhrase(answer.status) + "\n";
  for (const auto& [name, value] : answer.headers) text += name + ": " + value + "\n";
  return text + "\n" + answer.body;
}

void WriteAnswer(const CgiAnswer& answer) {
  const std::string text = AnswerText(answer);
  std::fwrite(text.data(), 1, text.size(), stdout);
  // The flush sends the held answer at once, whatever buffering HoldResponse set up.
  std::fflush(stdout);
}

CgiAnswer AnswerRefusal(const RequestRefusal& refusal) {
  Log({.result = "refused: status " + std::to_string(refusal.status) + ": " + refusal.reason});
  return {refusal.status, {{"Content-Type", "text/plain"}}, "Fax request refused: " + refusal.reason + "\n"};
}

CgiAnswer AnswerGuardRefusal(const GuardRefusal& refusal) {
  Log({.result = "refused: " + refusal.reason});
  // A 405 carries the Allow header from the refusal; every other status is answered as 403.
  if (refusal.status == 405) {
    return {405, {{"Allow", refusal.allow}, {"Content-Type", "text/plain"}},
            "Fax request refused: method not allowed\n"};
  }
  return {403, {{"Content-Type", "text/plain"}}, "Fax request refused: send it from the fax request form\n"};
}

CgiAnswer AnswerRequestRefusal(const FaxRequest& fax, const GatewaySettings& settings) {
  ReportRefusedRequest(fax);
  const std::string reason(ReasonName(*fax.refusal));
  // When an error URL is set, the visitor is redirected with the reason name; otherwise a 400 page
  // explains what to correct.
  if (!settings.errorUrl.empty()) {
    return Redirect(WithReason(settings.errorUrl, reason), "fax request not mailed: " + reason + "\n");
  }
  return Page(400, "Fax request not sent",
              "<p>" + WhatToCorrect(*fax.refusal, settings.maxDocuments) + "</p>\n<p>Nothing was faxed.</p>\n");
}

std::string WithReason(const std::string& url, std::string_view reason) {
  // std::min maps npos, meaning no '#', to the end of the URL. For url "/e?a=1#f" and reason "r",
  // the result is "/e?a=1&reason=r#f".
  const std::size_t fragment = std::min(url.find('#'), url.size());
  std::string base = url.substr(0, fragment);
  base += base.find('?') == std::string::npos ? "?" : "&";
  return base + "reason=" + std::string(reason) + url.substr(fragment);
}

CgiAnswer AnswerVerdict(DispatchVerdict verdict, const GatewaySettings& settings) {
  // A sent request always redirects to sentUrl; every other verdict goes to the error URL if one
  // is set, or else to a 503 page.
  if (verdict == DispatchVerdict::kSent) return Redirect(settings.sentUrl, "fax request sent\n");
  const std::string name(VerdictName(verdict));
  if (!settings.errorUrl.empty()) return Redirect(WithReason(settings.errorUrl, name), "fax request " + name + "\n");
  PageText page = VerdictPage(verdict);
  return Page(503, page.title, "<p>" + page.text + "</p>\n");
}

void ReportUnreadableSettings(const std::string& path, const std::string& reason) {
  LogNote("cannot read " + path + ": " + reason);
}

void ReportNeverPassed(const std::string& name) { LogNote("PassEnvironment: " + name + " is never passed"); }

void ReportMissingSettingsDirectory(const std::string& directory) {
  LogNote("settings directory " + directory + " (VELOMAR_CONFIG_DIR) does not exist; using the defaults");
}

void ReportOutcome(const ReadyDocument& document, const DeliveryOutcome& outcome, const GatewaySettings& settings) {
  auto log = [&](std::string result) {
    LogDocument(document.name, document.profile.type, document.address, std::move(result));
  };
  // A mailed document is logged only when logAll is set, while unknown and unsent documents are
  // always logged; a result not named here logs nothing.
  switch (outcome.result) {
    case Delivery::kMailed:
      if (settings.logAll) log(outcome.serverReply.empty() ? "sent" : "sent: " + outcome.serverReply);
      return;
    case Delivery::kUnknown:
      log(WithServerReply("unknown: " + outcome.whyNot, outcome));
      return;
    case Delivery::kNotSent:
      log(WithServerReply("not sent: " + outcome.whyNot, outcome));
      return;
  }
}

}  // namespace gateway
