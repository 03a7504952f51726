/*
 * Holds one raw SMTP reply and turns it into a code, per-line texts, EHLO keywords or one joined
 * line, and reads replies off a byte stream. ReplyReader keeps one buffer and a read position:
 * ReadLine hands out each line with its LF, and bytes past a reply stay buffered for the next
 * Read, HasUnread or Waiting. Read caps the whole reply by giving each line only the bytes still
 * allowed under kMaxReplyBytes. Switch changes the stream but keeps the buffer.
 */
#include "mailer/smtp_reply.h"

#include <algorithm>
#include <string_view>

#include "mailer/escaped_text.h"
#include "platform/ascii.h"
#include "platform/byte_stream.h"

namespace mailer {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// "250-..." continues a reply; anything else ends it.
bool IsContinuation(const std::string& line) {
  // A line of three digits alone or "250 ..." is a last line, so a short or code-less line also
  // ends the reply.
  return line.size() >= 4 && IsDigit(line[0]) && IsDigit(line[1]) && IsDigit(line[2]) && line[3] == '-';
}

// "NNN" alone, or followed by a separator.
bool HasCode(std::string_view line) {
  return line.size() >= 3 && IsDigit(line[0]) && IsDigit(line[1]) && IsDigit(line[2]) &&
         (line.size() == 3 || line[3] == '-' || line[3] == ' ');
}

}  // namespace

int SmtpReply::code() const {
  // Any reply not starting with three digits, such as an empty one or a banner in plain text,
  // gives 0, which callers take as not SMTP.
  if (text.size() < 3 || !IsDigit(text[0]) || !IsDigit(text[1]) || !IsDigit(text[2])) return 0;
  return (text[0] - '0') * 100 + (text[1] - '0') * 10 + (text[2] - '0');
}

std::vector<std::string> SmtpReply::lines() const {
  std::vector<std::string> result;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Code and separator are the first four characters: "250-SIZE 1000" gives "SIZE 1000", while
    // "250" or "250 " gives an empty string.
    result.push_back(line.size() > 4 ? line.substr(4) : std::string());
    start = end + 1;
  }
  return result;
}

std::vector<std::string> SmtpReply::keywords() const {
  std::vector<std::string> result;
  std::vector<std::string> all = lines();
  // Index 0 is skipped: the first EHLO line carries the server's greeting, not an extension.
  for (std::size_t i = 1; i < all.size(); ++i) {
    // The word runs to the first blank, or the whole line when there is none: "SIZE 1000" gives
    // "SIZE".
    std::string word = all[i].substr(0, all[i].find(' '));
    if (!word.empty()) result.push_back(platform::AsciiUpper(word));
  }
  return result;
}

std::string SmtpReply::Joined() const {
  // Whether the first line has a code decides for the whole reply; a reply without one keeps every
  // line whole and gets no code in front.
  std::string_view first(text.data(), std::min(text.find_first_of("\r\n"), text.size()));
  const bool coded = HasCode(first);
  std::string joined = coded ? text.substr(0, 3) : std::string();
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // A line without a code (never so in a well-formed reply) stays whole.
    if (coded && HasCode(line)) {
      line.remove_prefix(std::min<std::size_t>(line.size(), 4));
      // "250- 1601 byte chunk" joins as "1601 byte chunk": one blank between.
      while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
      while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
    }
    // Empty texts are skipped, so "250-\r\n250 OK" joins as "250 OK" with no double blank.
    if (!line.empty()) joined += (joined.empty() ? "" : " ") + std::string(line);
    start = end + 1;
  }
  while (!joined.empty() && joined.back() == ' ') joined.pop_back();
  return joined;
}

std::string SmtpReply::OneLine() const { return EscapedText(Joined()); }

std::string SmtpReply::Escaped() const { return EscapedText(Joined()); }

bool ReplyReader::ReadLine(std::string& line, std::size_t maxLength, platform::Deadline deadline) {
  line.clear();
  for (;;) {
    auto newline = buffer_.find('\n', start_);
    if (newline != std::string::npos) {
      // The returned line keeps its LF (and any CR), so Read can tell a finished line from one cut
      // off by the end of the stream.
      line.assign(buffer_, start_, newline + 1 - start_);
      start_ = newline + 1;
      if (line.size() > maxLength) throw platform::TransportError("reply line too long");
      return true;
    }
    // Unconsumed bytes without a LF already beyond the limit throw before more is read, so the
    // buffer cannot grow past about one line's allowance.
    if (buffer_.size() - start_ > maxLength) throw platform::TransportError("reply line too long");
    // Consumed bytes are dropped before receiving, so the buffer holds only unread data.
    buffer_.erase(0, start_);
    start_ = 0;
    // When Receive returns false, what is buffered comes back as a last line without LF; an empty
    // buffer gives false.
    if (!stream_->Receive(buffer_, deadline)) {
      line.assign(buffer_);  // an unterminated last line, or nothing
      buffer_.clear();
      return !line.empty();
    }
  }
}

bool ReplyReader::Waiting() {
  if (HasUnread()) return true;
  try {
    // A deadline already passed: the stream looks once and does not wait.
    stream_->Receive(buffer_, std::chrono::steady_clock::now());
  } catch (const platform::TransportError&) {
    return false;
  }
  return HasUnread();
}

SmtpReply ReplyReader::Read(platform::Deadline deadline) {
  SmtpReply reply;
  std::string line;
  for (;;) {
    // The allowance shrinks per line: after a 100-byte first line, the next may have 65436 bytes.
    if (!ReadLine(line, kMaxReplyBytes - reply.text.size(), deadline)) {
      throw platform::TransportError("the server closed the connection");
    }
    reply.text += line;
    // Only a line ended by the stream lacks its LF, so the reply is incomplete.
    if (line.back() != '\n') {
      throw platform::TransportError("the server closed the connection");
    }
    // Bytes after the last line stay in the buffer for the next reply.
    if (!IsContinuation(line)) return reply;
  }
}

}  // namespace mailer
