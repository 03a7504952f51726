// Reading the mailer's output line by line.
#include "gateway/mailer_report.h"

#include <algorithm>

namespace gateway {
namespace {

// Longest line kept; the rest of a longer one is dropped.
constexpr std::size_t kMaxLine = 1000;
// Longest last line kept for the operator's line.
constexpr std::size_t kMaxShown = 200;

constexpr std::string_view kEndOfDataSent = "Progress: end of data sent";
constexpr std::string_view kAccepted = "Progress: accepted: ";
constexpr std::string_view kServerReply = "Server reply: ";

// Every byte up to the space, and DEL, counts as blank; bytes from 0x80 up are above ' ' once cast
// to unsigned char, so they are kept as they are.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' ' || c == 0x7f; }

}  // namespace

void MailerReport::Add(std::string_view bytes) {
  for (char c : bytes) {
    if (c == '\n') {
      Settle();
    } else if (current_.size() < kMaxLine) {
      current_ += c;
    }
  }
}

void MailerReport::Finish() { Settle(); }

void MailerReport::Settle() {
  std::string_view line = current_;
  // A "\r\n" line end leaves '\r' behind, which would keep the exact progress matches below from
  // matching.
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (line == kEndOfDataSent) {
    endOfDataSent_ = true;
  } else if (line.starts_with(kAccepted)) {
    accepted_ = true;
    serverReply_ = line.substr(kAccepted.size());
  } else if (line.starts_with(kServerReply)) {
    // Once the server has accepted, a later refusal's reply does not replace the accepted reply.
    if (!accepted_) serverReply_ = line.substr(kServerReply.size());
  } else {
    std::size_t start = 0;
    std::size_t end = std::min(line.size(), kMaxShown);
    while (start < end && IsBlank(line[start])) ++start;
    while (end > start && IsBlank(line[end - 1])) --end;
    // A line of blanks only, such as the empty one Finish settles after a final '\n', leaves the
    // last line as it was.
    if (start < end) {
      lastLine_.clear();
      for (char c : line.substr(start, end - start)) lastLine_ += c == ' ' || !IsBlank(c) ? c : '?';
    }
  }
  current_.clear();
}

}  // namespace gateway
