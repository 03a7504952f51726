// Fuzz target: environment capture and request reading. The input is an
// environment block, entries separated by NUL bytes; its last piece (when
// there are two or more) is what arrives on standard input.
#include <set>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "gateway/cgi_request.h"

namespace {

std::string Upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// The capture rules written out: leading "=" skipped, the name up to the
// next "=" and upper-cased, the value after it without leading backquotes and
// up to the next backquote; a later entry replaces an earlier one.
gateway::StringMap ExpectedEnvironment(const std::vector<std::string>& entries) {
  gateway::StringMap captured;
  for (const std::string& entry : entries) {
    std::size_t nameStart = entry.find_first_not_of('=');
    if (nameStart == std::string::npos) continue;
    std::size_t nameEnd = std::min(entry.find('=', nameStart), entry.size());
    std::string value;
    std::size_t valueStart = nameEnd == entry.size() ? entry.size() : entry.find_first_not_of('`', nameEnd + 1);
    if (valueStart != std::string::npos && valueStart < entry.size()) {
      value = entry.substr(valueStart, entry.find('`', valueStart) - valueStart);
    }
    captured[Upper(entry.substr(nameStart, nameEnd - nameStart))] = value;
  }
  return captured;
}

// CONTENT_LENGTH as the request reads it: blanks, one sign, digits.
long long AnnouncedLength(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = i < text.size() && text[i] == '-';
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && value < 1'000'000'000'000LL; ++i) {
    value = value * 10 + (text[i] - '0');
  }
  return negative ? -value : value;
}

std::vector<const char*> Block(const std::vector<std::string>& entries) {
  std::vector<const char*> block;
  for (const std::string& entry : entries) block.push_back(entry.c_str());
  block.push_back(nullptr);
  return block;
}

void CheckRequest(const std::vector<std::string>& entries, const std::string& body,
                  const gateway::StringMap& environment) {
  fuzz::MemoryFile input(body);
  gateway::CCgiRequest request;
  std::optional<gateway::RequestRefusal> refusal = request.ReadRequest(input.file(), Block(entries).data());
  if (refusal) {
    fuzz::Require(refusal->status == 400 || refusal->status == 413 || refusal->status == 414,
                  "a refusal is 400, 413 or 414");
    fuzz::Require(request.FormFields().empty(), "a refused request has no form fields");
    return;
  }
  auto found = environment.find("CONTENT_LENGTH");
  long long announced = AnnouncedLength(found == environment.end() ? "" : found->second);
  std::string formText = request.GetEnv("QUERY_STRING");
  fuzz::Require(announced >= 0, "a negative CONTENT_LENGTH is refused");
  fuzz::Require(formText.size() < gateway::kFormTextLimit, "served form text is under the limit");
  if (announced > 0) {
    fuzz::Require(body.size() >= static_cast<std::size_t>(announced), "a short body is refused");
    fuzz::Require(formText == gateway::UpToNul(std::string_view(body).substr(0, announced)),
                  "the announced bytes of the body are the form text");
  } else {
    fuzz::Require(request.GetEnv("CONTENT_LENGTH") == std::to_string(formText.size()),
                  "without a body CONTENT_LENGTH becomes the query's length");
  }
  // An empty decoding stores nothing, so the environment's own entry stays.
  std::string unescaped = gateway::CCgiRequest::UrlDecode(formText);
  auto inherited = environment.find("QUERY_STRING_UNESCAPED");
  std::string wanted = !unescaped.empty() || inherited == environment.end() ? unescaped : inherited->second;
  fuzz::Require(request.GetEnv("QUERY_STRING_UNESCAPED") == wanted,
                "QUERY_STRING_UNESCAPED is the decoded form text when there is one");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  std::vector<std::string> entries = fuzz::Split(fuzz::AsText(data, size), '\0');
  std::string body;
  if (entries.size() > 1) {
    body = entries.back();
    entries.pop_back();
  }

  gateway::CCgiRequest captured;
  captured.CaptureEnvironment(Block(entries).data());
  gateway::StringMap expected = ExpectedEnvironment(entries);
  fuzz::Require(captured.Environment() == expected, "the environment is captured by its rules");
  for (const auto& [name, value] : expected) {
    fuzz::Require(captured.GetEnv(name) == value, "GetEnv finds every captured name");
  }
  CheckRequest(entries, body, expected);
  return 0;
}
