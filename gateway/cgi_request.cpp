// CCgiRequest: environment capture, request reading with its limits, URL
// decoding and form splitting.
#include "gateway/cgi_request.h"

#include <algorithm>
#include <limits>
#include <system_error>

#include "gateway/tokenizer.h"
#include "platform/ascii.h"
#include "platform/process.h"

namespace gateway {

namespace {

using platform::AsciiUpper;

bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The decimal number at the start of `text`, after white space and one sign;
// 0 when there is none. Saturates far beyond any length the gateway accepts.
long long LeadingInteger(std::string_view text) {
  constexpr long long kCap = 1'000'000'000'000LL;
  std::size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    if (value < kCap) value = value * 10 + (text[i] - '0');
  }
  return negative ? -value : value;
}

std::int32_t ClampToInt32(long long value) {
  constexpr long long kMin = std::numeric_limits<std::int32_t>::min();
  constexpr long long kMax = std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(value < kMin ? kMin : value > kMax ? kMax : value);
}

// The most of a refused body read and thrown away.
constexpr long long kDiscardLimit = 4 * 1024 * 1024;

// Reads and drops up to `count` bytes, until `deadline`.
void DiscardUpTo(platform::File& input, std::size_t count, platform::Deadline deadline) {
  char chunk[16384];
  try {
    while (count > 0) {
      std::optional<std::size_t> n = input.ReadBefore(chunk, std::min(count, sizeof chunk), deadline);
      if (!n || *n == 0) break;
      count -= *n;
    }
  } catch (const std::system_error&) {
    // Nothing more to read.
  }
}

// What arrived of a body: fewer bytes than asked for when the input ended
// first or `deadline` passed.
struct Body {
  std::string data;
  bool timedOut = false;
};

Body ReadUpTo(platform::File& input, std::size_t count, platform::Deadline deadline) {
  Body body{std::string(count, '\0'), false};
  std::size_t got = 0;
  try {
    while (got < count) {
      std::optional<std::size_t> n = input.ReadBefore(body.data.data() + got, count - got, deadline);
      body.timedOut = !n;
      if (!n || *n == 0) break;
      got += *n;
    }
  } catch (const std::system_error&) {
    // What arrived is short of the announced length: the caller refuses it.
  }
  body.data.resize(got);
  return body;
}

// CONTENT_LENGTH as the web server sent it, for the operator: its leading
// white space dropped, cut after as many bytes as a logged value keeps.
std::string AsSent(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size() && IsSpace(text[start])) ++start;
  constexpr std::size_t kShown = 64;
  std::string shown(text.substr(start, kShown));
  return text.size() - start > kShown ? shown + "..." : shown;
}

// The value of one character of a "%" escape: a digit is itself, anything
// else its upper-case form minus 55, so "A" to "F" are 10 to 15 and other
// characters still give some byte rather than an error.
int EscapeValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
  return c - 55;
}

int NonNegativeMod(int value, int modulus) {
  int rest = value % modulus;
  return rest < 0 ? rest + modulus : rest;
}

}  // namespace

std::optional<RequestRefusal> CCgiRequest::ReadRequest(platform::File input, platform::Deadline deadline) {
  return ReadRequest(std::move(input), platform::EnvironmentBlock(), deadline);
}

std::optional<RequestRefusal> CCgiRequest::ReadRequest(platform::File input, const char* const* environment,
                                                       platform::Deadline deadline) {
  CaptureEnvironment(environment);
  const std::string sent = GetEnv("CONTENT_LENGTH");
  const long long announced = LeadingInteger(sent);
  m_contentLength = ClampToInt32(announced);
  const long long limit = static_cast<long long>(kFormTextLimit);

  if (announced < 0) return RequestRefusal{400, "CONTENT_LENGTH " + AsSent(sent) + " is negative"};
  if (announced > 0) {
    if (announced >= limit) {
      // Read what the web server is sending before refusing it: a web server
      // whose writes meet a closed pipe cuts the refusal short (Apache
      // resets the connection). Bounded, so a huge announced body costs
      // little.
      DiscardUpTo(input, static_cast<std::size_t>(std::min<long long>(announced, kDiscardLimit)), deadline);
      return RequestRefusal{413, "form body of " + AsSent(sent) + " bytes (limit " + std::to_string(limit - 1) + ")"};
    }
    Body body = ReadUpTo(input, static_cast<std::size_t>(announced), deadline);
    if (static_cast<long long>(body.data.size()) < announced) {
      return RequestRefusal{400, "form body ended after " + std::to_string(body.data.size()) + " of " +
                                     std::to_string(announced) + " bytes" + (body.timedOut ? ": time limit" : "")};
    }
    // The body replaces any query string from the URL.
    m_envVars["QUERY_STRING"] = UpToNul(body.data);
  } else {
    const std::string query = GetEnv("QUERY_STRING");
    m_contentLength = ClampToInt32(static_cast<long long>(query.size()));
    m_envVars["CONTENT_LENGTH"] = std::to_string(query.size());
    if (query.size() >= kFormTextLimit) {
      return RequestRefusal{414, "query string of " + std::to_string(query.size()) + " bytes (limit " +
                                     std::to_string(limit - 1) + ")"};
    }
  }

  std::string decoded = UrlDecode(GetEnv("QUERY_STRING"));
  if (!decoded.empty()) m_envVars["QUERY_STRING_UNESCAPED"] = decoded;
  ParseForm();
  return std::nullopt;
}

void CCgiRequest::CaptureEnvironment(const char* const* environment) {
  for (const char* const* entry = environment; *entry != nullptr; ++entry) {
    // Leading "=" are skipped, so a per-drive entry "=C:=C:\" is named "C:";
    // the value stops at a backquote.
    Tokenizer tokens(*entry);
    std::optional<std::string_view> name = tokens.Next('=');
    if (!name) continue;
    std::string key = AsciiUpper(std::string(*name));
    std::optional<std::string_view> value = tokens.Next('`');
    m_envVars[key] = value ? std::string(*value) : std::string();
  }
}

std::string CCgiRequest::GetEnv(std::string name) const {
  auto found = m_envVars.find(AsciiUpper(std::move(name)));
  return found == m_envVars.end() ? std::string() : found->second;
}

std::string CCgiRequest::GetField(std::string name) const {
  auto found = m_formFields.find(AsciiUpper(std::move(name)));
  return found == m_formFields.end() ? std::string() : found->second;
}

std::string CCgiRequest::UrlDecode(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      decoded += ' ';
    } else if (c != '%') {
      decoded += c;
    } else if (i + 2 >= text.size()) {
      decoded += text.substr(i);  // an escape cut short by the end stays as sent
      break;
    } else {
      int high = NonNegativeMod(EscapeValue(static_cast<unsigned char>(text[i + 1])), 16);
      int low = EscapeValue(static_cast<unsigned char>(text[i + 2]));
      decoded += static_cast<char>(NonNegativeMod(16 * high + low, 256));
      i += 2;
    }
  }
  return decoded;
}

void CCgiRequest::ParseForm() {
  // Splitting comes before decoding, so escaped "&" and "=" stay in values;
  // names are never decoded.
  Tokenizer form(GetEnv("QUERY_STRING"));
  while (std::optional<std::string_view> rawName = form.Next('=')) {
    std::string name = AsciiUpper(std::string(*rawName));
    std::string value;
    if (form.Peek() == '&') {
      // "name=&": an empty value; the "&" turns into "=" so that the search
      // for the next name skips it.
      form.Overwrite('=');
    } else if (std::optional<std::string_view> rawValue = form.Next('&')) {
      value = *rawValue;
    }
    std::string joined = GetField(name);
    if (!joined.empty()) joined += '^';
    joined += UrlDecode(value);
    m_formFields[name] = joined;
  }
}

std::string UpToNul(std::string_view value) { return std::string(value.substr(0, value.find('\0'))); }

}  // namespace gateway
