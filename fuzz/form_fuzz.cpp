// Fuzz target: form decoding. Three views of one input: UrlDecode of it
// against the decoding rules written out plainly; the input as a POST body
// split into fields; and a round trip, where fields drawn from the input are
// encoded as a browser would send them and must come back as they were.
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

std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// The value of an escape character: a digit is itself, anything else its
// upper-case form minus 55; the byte is (16 * (v1 mod 16) + v2) mod 256.
int EscapeValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  return static_cast<unsigned char>(Upper(std::string(1, static_cast<char>(c)))[0]) - 55;
}

int Mod(int value, int modulus) { return ((value % modulus) + modulus) % modulus; }

std::string ExpectedDecoding(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '%') {
      out += text[i] == '+' ? ' ' : text[i];
      ++i;
    } else if (text.size() - i < 3) {
      return out.append(text.substr(i));  // an escape cut short stays as sent, "+" too
    } else {
      int high = Mod(EscapeValue(static_cast<unsigned char>(text[i + 1])), 16);
      int low = EscapeValue(static_cast<unsigned char>(text[i + 2]));
      out += static_cast<char>(Mod(16 * high + low, 256));
      i += 3;
    }
  }
  return out;
}

std::string Escaped(std::string_view value) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : value) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (plain) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += (c & 1) ? kHex[c & 15] : static_cast<char>(Lower(std::string(1, kHex[c & 15]))[0]);
    }
  }
  return out;
}

// A request with `environment` (entries as given) and `body` on its input.
gateway::CCgiRequest Request(const std::vector<std::string>& environment, std::string_view body) {
  std::vector<const char*> block;
  for (const std::string& entry : environment) block.push_back(entry.c_str());
  block.push_back(nullptr);
  fuzz::MemoryFile input(body);
  gateway::CCgiRequest request;
  fuzz::Require(!request.ReadRequest(input.file(), block.data()).has_value(), "the request is served");
  return request;
}

void CheckFieldsOf(const gateway::CCgiRequest& request) {
  for (const auto& [name, value] : request.FormFields()) {
    fuzz::Require(!name.empty(), "a field name is not empty");
    fuzz::Require(name == Upper(name), "a field name is stored upper-cased");
    fuzz::Require(name.find('=') == std::string::npos, "a field name holds no \"=\"");
    fuzz::Require(request.GetField(Lower(name)) == value && request.GetField(name) == value,
                  "GetField finds a field whatever the case of its name");
  }
}

void CheckPostedBody(std::string_view body) {
  if (body.empty() || body.size() >= gateway::kFormTextLimit) return;
  gateway::CCgiRequest request =
      Request({"REQUEST_METHOD=POST", "CONTENT_LENGTH=" + std::to_string(body.size())}, body);
  fuzz::Require(request.GetEnv("QUERY_STRING") == gateway::UpToNul(body),
                "the body up to a NUL byte is the form text");
  CheckFieldsOf(request);
}

// Fields named by the input's lines: "name value"; names keep letters,
// digits and "_" only.
void CheckRoundTrip(std::string_view input) {
  std::string query;
  gateway::StringMap expected;
  for (const std::string& line : fuzz::Split(input, '\n')) {
    std::size_t blank = line.find(' ');
    std::string name;
    for (char c : line.substr(0, blank)) {
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_') name += c;
    }
    if (name.empty()) continue;
    std::string value = blank == std::string::npos ? "" : line.substr(blank + 1);
    query += (query.empty() ? "" : "&") + name + "=" + Escaped(value);
    std::string& joined = expected[Upper(name)];
    if (!joined.empty()) joined += '^';
    joined += value;
  }
  if (query.size() >= gateway::kFormTextLimit) return;
  gateway::CCgiRequest request = Request({"REQUEST_METHOD=GET", "QUERY_STRING=" + query}, "");
  fuzz::Require(request.FormFields() == expected, "encoded fields come back decoded, repeats joined with ^");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  std::string_view input = fuzz::AsText(data, size);
  fuzz::Require(gateway::CCgiRequest::UrlDecode(input) == ExpectedDecoding(input),
                "UrlDecode follows the decoding rules");
  CheckPostedBody(input);
  CheckRoundTrip(input);
  return 0;
}
