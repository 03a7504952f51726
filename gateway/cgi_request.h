// The gateway's request object: the CGI environment, the form text (query
// string or POST body), and the form fields split from it and URL-decoded.
// Names are looked up without regard to the case of ASCII letters.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/file.h"

namespace gateway {

// Form text of this many bytes or more is refused rather than read.
inline constexpr std::size_t kFormTextLimit = 40000;

// Why a request is answered with an error status instead of being served.
struct RequestRefusal {
  int status;          // the HTTP status: 400, 413 or 414
  std::string reason;  // one line for the operator
};

using StringMap = std::map<std::string, std::string>;

class CCgiRequest {
 public:
  // Captures `environment` (a null-terminated block of "NAME=value"
  // entries), reads a POST body from `input` until `deadline`, and splits
  // and decodes the form. A refused request (form text too long, an
  // impossible CONTENT_LENGTH, a body that ends or stalls before its
  // announced length) gets no form fields.
  std::optional<RequestRefusal> ReadRequest(platform::File input, const char* const* environment,
                                            platform::Deadline deadline = platform::kNoDeadline);
  // The same with the process environment.
  std::optional<RequestRefusal> ReadRequest(platform::File input, platform::Deadline deadline = platform::kNoDeadline);

  // Copies every environment entry into the environment map.
  void CaptureEnvironment(const char* const* environment);

  // The value of the environment variable or form field `name`; empty when
  // there is none.
  std::string GetEnv(std::string name) const;
  std::string GetField(std::string name) const;

  // "+" is a blank and "%" with two characters is one byte (hexadecimal
  // digits in either case; see the .cpp for other characters); an escape
  // cut short by the end of the text stays as it is.
  static std::string UrlDecode(std::string_view text);

  // Splits the QUERY_STRING entry into form fields; a name sent more than
  // once gets its values joined with "^".
  void ParseForm();

  const StringMap& Environment() const { return m_envVars; }
  const StringMap& FormFields() const { return m_formFields; }
  std::int32_t ContentLength() const { return m_contentLength; }

 private:
  StringMap m_envVars;
  StringMap m_formFields;
  std::int32_t m_contentLength = 0;
};

// A value as the gateway uses it: a decoded "%00" ends the text.
std::string UpToNul(std::string_view value);

}  // namespace gateway
