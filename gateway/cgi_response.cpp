// Writing the redirect and the refusal responses.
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

}  // namespace gateway
