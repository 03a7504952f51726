// The gateway's response and its lines for the operator.
#include "gateway/cgi_response.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "gateway/request_id.h"
#include "platform/clock.h"
#include "platform/process.h"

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

// The run's name in the operator's lines, made once.
const std::string& RequestId() {
  static const std::string id = MakeRequestId(platform::Now().unixSeconds, platform::ProcessId());
  return id;
}

// One document's line for the operator: every field on one line, values
// from the form made printable; "-" for what there is none of. The result
// comes last and runs to the line's end.
void LogDocument(std::string_view name, std::string_view type, const std::optional<std::string>& address,
                 const std::string& result) {
  auto shown = [](std::string_view value) { return value.empty() ? std::string("-") : Printable(value); };
  std::fprintf(stderr, "telvo: request=%s document=%s type=%s to=%s result=%s\n", RequestId().c_str(),
               shown(name).c_str(), shown(type).c_str(), address ? address->c_str() : "-", result.c_str());
}

// The documents at fault, each with its own reason; a request refused as a
// whole (no document, too many) gets one line naming no document.
void ReportRefusedRequest(const FaxRequest& fax) {
  const RefusalReason reason = *fax.refusal;
  if (reason == RefusalReason::kNoDocument || reason == RefusalReason::kTooManyDocuments) {
    LogDocument("", "", std::nullopt, "refused: " + std::string(ReasonName(reason)));
    return;
  }
  for (const DocumentOutcome& outcome : fax.documents) {
    if (std::optional<RefusalReason> own = DocumentRefusal(outcome.result)) {
      LogDocument(outcome.name, ShownType(outcome), outcome.address, "refused: " + std::string(ReasonName(*own)));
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
  std::fprintf(stderr, "telvo: request refused with status %d: %s\n", refusal.status, refusal.reason.c_str());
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
  std::fprintf(stderr, "telvo: cannot read %s: %s\n", path.c_str(), reason.c_str());
}

void ReportMissingSettingsDirectory(const std::string& directory) {
  std::fprintf(stderr, "telvo: settings directory %s (VELOMAR_CONFIG_DIR) does not exist; using the defaults\n",
               directory.c_str());
}

void ReportOutcome(const DocumentOutcome& outcome, const GatewaySettings& settings) {
  if (outcome.result == DispatchResult::kMailed) {
    if (settings.logAll) LogDocument(outcome.name, ShownType(outcome), outcome.address, "sent");
    return;
  }
  if (outcome.result == DispatchResult::kUnknown) {
    LogDocument(outcome.name, ShownType(outcome), outcome.address, "unknown: " + outcome.whyNot);
  } else if (outcome.result == DispatchResult::kNotSent) {
    LogDocument(outcome.name, ShownType(outcome), outcome.address, "not sent: " + outcome.whyNot);
  }
}

}  // namespace gateway
