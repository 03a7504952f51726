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

}  // namespace

void WriteRedirect(const std::string& url) {
  std::printf("Location: %s\n\n", url.c_str());
  std::fflush(stdout);
}

void WriteRefusal(const RequestRefusal& refusal) {
  std::printf("Status: %d %s\nContent-Type: text/plain\n\nFax request refused: %s\n", refusal.status,
              ReasonPhrase(refusal.status), refusal.reason.c_str());
  std::fflush(stdout);
  std::fprintf(stderr, "telvo: request refused with status %d: %s\n", refusal.status, refusal.reason.c_str());
}

void ReportUnreadableSettings(const std::string& path, const std::string& reason) {
  std::fprintf(stderr, "telvo: cannot read %s: %s\n", path.c_str(), reason.c_str());
}

void ReportAddress(const DocumentOutcome& outcome) {
  if (!outcome.address) {
    std::printf("<br>invalid fax number<br>");
    std::fprintf(stderr, "telvo: document \"%s\" not mailed: fax number \"%s\" gives no fax address\n",
                 Printable(outcome.name).c_str(), Printable(outcome.faxNumber).c_str());
    return;
  }
  std::printf("%s<BR>", outcome.address->c_str());
}

void ReportOutcome(const DocumentOutcome& outcome) {
  switch (outcome.result) {
    case DispatchResult::kNotFound:
      std::printf("<br>document not found<br>");
      break;
    case DispatchResult::kNotSent:
      std::printf("<br>document not sent<br>");
      std::fprintf(stderr, "telvo: document \"%s\" for %s not sent: %s\n", Printable(outcome.name).c_str(),
                   outcome.address->c_str(), outcome.whyNot.c_str());
      break;
    default:
      break;
  }
}

}  // namespace gateway
