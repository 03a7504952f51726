// Method and origin checks, made before anything of the form is looked at.
#include "gateway/request_guard.h"

#include "platform/ascii.h"

namespace gateway {

namespace {

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = platform::AsciiLower(c);
  return lower;
}

// Letters, digits, '+', '-' and '.'; any other character before "://" means the text has no
// scheme.
bool IsSchemeCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
         c == '.';
}

bool Listed(const std::string& origin, std::string_view allowed) {
  while (!allowed.empty()) {
    std::size_t start = allowed.find_first_not_of(" \t");
    if (start == std::string_view::npos) break;
    allowed.remove_prefix(start);
    std::size_t end = allowed.find_first_of(" \t");
    if (OriginOf(allowed.substr(0, end)) == origin) return true;
    allowed.remove_prefix(end == std::string_view::npos ? allowed.size() : end);
  }
  return false;
}

std::optional<GuardRefusal> CheckMethod(const std::string& method, bool allowGet) {
  // The method is compared exactly, so "post" in lower case is refused.
  if (method == "POST" || (method == "GET" && allowGet)) return std::nullopt;
  return GuardRefusal{405, allowGet ? "GET, POST" : "POST",
                      "method-not-allowed: " + (method.empty() ? std::string("-") : method)};
}

std::optional<GuardRefusal> CheckOrigin(const CCgiRequest& request, const std::string& allowed) {
  // An AllowedOrigins that is empty or holds only blanks turns the origin check off.
  if (allowed.find_first_not_of(" \t") == std::string::npos) return std::nullopt;
  std::string sent = request.GetEnv("HTTP_ORIGIN");
  // A Referer is a whole page URL; OriginOf reduces it to its origin below.
  if (sent.empty()) sent = request.GetEnv("HTTP_REFERER");
  if (sent.empty()) return GuardRefusal{403, "", "no-origin"};
  std::optional<std::string> origin = OriginOf(sent);
  // "Origin: null" has no "://", so OriginOf gives nothing and the request is refused.
  if (origin && Listed(*origin, allowed)) return std::nullopt;
  return GuardRefusal{403, "", "foreign-origin: " + sent};
}

}  // namespace

std::optional<std::string> OriginOf(std::string_view url) {
  std::size_t schemeEnd = url.find("://");
  if (schemeEnd == 0 || schemeEnd == std::string_view::npos) return std::nullopt;
  for (char c : url.substr(0, schemeEnd)) {
    if (!IsSchemeCharacter(c)) return std::nullopt;
  }
  std::string scheme = Lower(url.substr(0, schemeEnd));
  std::string_view authority = url.substr(schemeEnd + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  // The host follows the last '@', so the user information before it is dropped.
  if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  // The port follows the last ":" that is not inside an IPv6 address.
  std::size_t colon = authority.rfind(':');
  // In "[::1]" the last ':' has a ']' after it, so there is no port; in "[::1]:8080" there is no
  // ']' after the last ':', so the port is 8080.
  if (colon != std::string_view::npos && authority.find(']', colon) != std::string_view::npos) {
    colon = std::string_view::npos;
  }
  std::string host = Lower(authority.substr(0, colon));
  std::string_view port = colon == std::string_view::npos ? "" : authority.substr(colon + 1);
  if (host.empty()) return std::nullopt;
  if ((scheme == "http" && port == "80") || (scheme == "https" && port == "443")) port = "";
  return scheme + "://" + host + (port.empty() ? "" : ":" + std::string(port));
}

std::optional<GuardRefusal> GuardRequest(const CCgiRequest& request, const GatewaySettings& settings) {
  // The method is checked first, so a PUT from a foreign site gets 405, not 403.
  if (auto refusal = CheckMethod(request.GetEnv("REQUEST_METHOD"), settings.allowGet)) return refusal;
  return CheckOrigin(request, settings.allowedOrigins);
}

}  // namespace gateway
