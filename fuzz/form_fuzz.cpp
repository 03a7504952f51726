// Fuzz target: form decoding, held to the decoding rule as a browser's
// encoder sees it rather than to the decoder's own arithmetic. Four views of
// one input: the input percent-encoded at random and decoded back; UrlDecode
// of the input itself against what the rule fixes for any text; the input as
// a POST body split into fields; and fields drawn from the input, encoded and
// sent as a query, coming back as they were.
#include <charconv>
#include <cstdint>
#include <random>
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

bool IsAlphanumeric(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Choices drawn from the input itself, so a finding replays.
std::mt19937_64 RandomFor(std::string_view input) {
  std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (unsigned char c : input) hash = (hash ^ c) * 1099511628211ull;
  return std::mt19937_64(hash);
}

// A standard percent-encoder with its free choices made at random: any byte
// may go as %XX, each hex digit in upper or lower case; letters, digits and
// "-._~" may also go as they are, and a blank as "+".
std::string PercentEncoded(std::string_view bytes, std::mt19937_64& random) {
  static const char kUpperHex[] = "0123456789ABCDEF";
  static const char kLowerHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    bool asItIs = IsAlphanumeric(c) || c == '-' || c == '.' || c == '_' || c == '~';
    bool plain = random() % 2 == 0;
    if (plain && asItIs) {
      out += static_cast<char>(c);
    } else if (plain && c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += (random() % 2 ? kUpperHex : kLowerHex)[c >> 4];
      out += (random() % 2 ? kUpperHex : kLowerHex)[c & 15];
    }
  }
  return out;
}

// What the rule fixes for any text, walked left to right: a character other
// than "+" and "%" passes through, "+" becomes a blank, "%" with two
// hexadecimal digits becomes the byte they spell, "%" with two other
// characters becomes some one byte (which one the unit tests pin down), and
// an escape cut short by the end stays as sent.
void CheckAgainstTheRule(std::string_view text) {
  const std::string decoded = gateway::CCgiRequest::UrlDecode(text);
  std::size_t out = 0;
  for (std::size_t in = 0; in < text.size();) {
    if (text[in] == '%' && text.size() - in < 3) {
      fuzz::Require(decoded.substr(out) == text.substr(in), "an escape cut short by the end stays as sent");
      return;
    }
    fuzz::Require(out < decoded.size(), "every character or escape gives one byte");
    if (text[in] == '%') {
      unsigned value = 0;
      const char* digits = text.data() + in + 1;
      auto [end, error] = std::from_chars(digits, digits + 2, value, 16);
      if (error == std::errc() && end == digits + 2) {
        fuzz::Require(static_cast<unsigned char>(decoded[out]) == value, "%XX becomes the byte XX spells");
      }
      in += 3;
    } else {
      fuzz::Require(decoded[out] == (text[in] == '+' ? ' ' : text[in]),
                    "a plain character passes through, \"+\" becomes a blank");
      in += 1;
    }
    out += 1;
  }
  fuzz::Require(out == decoded.size(), "nothing comes out beyond what the text gives");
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
void CheckRoundTrip(std::string_view input, std::mt19937_64& random) {
  std::string query;
  gateway::StringMap expected;
  for (const std::string& line : fuzz::Split(input, '\n')) {
    std::size_t blank = line.find(' ');
    std::string name;
    for (char c : line.substr(0, blank)) {
      if (IsAlphanumeric(static_cast<unsigned char>(c)) || c == '_') name += c;
    }
    if (name.empty()) continue;
    std::string value = blank == std::string::npos ? "" : line.substr(blank + 1);
    query += (query.empty() ? "" : "&") + name + "=" + PercentEncoded(value, random);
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
  std::mt19937_64 random = RandomFor(input);
  fuzz::Require(gateway::CCgiRequest::UrlDecode(PercentEncoded(input, random)) == input,
                "percent-encoded bytes decode back to themselves");
  CheckAgainstTheRule(input);
  CheckPostedBody(input);
  CheckRoundTrip(input, random);
  return 0;
}
