#include "mailer/header_capture.h"

#include <algorithm>
#include <vector>

#include "mailer/address_list.h"
#include "mailer/failure.h"
#include "platform/ascii.h"
#include "platform/temp_file.h"
#include "platform/text_input.h"

namespace mailer {
namespace {

constexpr std::string_view kNameDelimiters = ":<>\"'\n\r";
constexpr std::string_view kValueDelimiters = " :<>\"'\n\r";

bool IsContinuation(const std::string& line) {
  return !line.empty() && (line[0] == ' ' || line[0] == '\t');
}

// One header field: its first line and the continuation lines below it.
struct Field {
  std::string lines;  // as read, each with its line feed
  std::string name;   // the first token, upper-cased; empty when none
  std::string value;  // the text after the name and its colon
  bool hasValue = false;  // a second token exists
};

// The name is the text up to the first colon, angle bracket or quote; blanks
// between it and a colon do not belong to it (RFC 822 allowed them, so
// "Bcc : x" is a Bcc field). A field without a second token has an empty
// value and is dropped.
Field Classify(std::string lines) {
  Field field;
  field.lines = std::move(lines);
  const std::string& text = field.lines;
  std::size_t start = text.find_first_not_of(kNameDelimiters);
  if (start == std::string::npos) return field;
  std::size_t end = text.find_first_of(kNameDelimiters, start);
  if (end == std::string::npos) end = text.size();
  bool colon = end < text.size() && text[end] == ':';
  std::size_t nameEnd = end;
  while (colon && nameEnd > start && (text[nameEnd - 1] == ' ' || text[nameEnd - 1] == '\t')) --nameEnd;
  field.name = platform::AsciiUpper(text.substr(start, nameEnd - start));
  std::size_t rest = colon ? end + 1 : end;
  field.value = text.substr(rest);
  field.hasValue = field.value.find_first_not_of(kValueDelimiters) != std::string::npos;
  return field;
}

class HeaderReader {
 public:
  HeaderReader(platform::TextInput& input) : input_(input) {}

  // The next whole field, or false at the end of the header.
  bool Next(std::string& lines) {
    lines.clear();
    if (!HaveLine()) return false;
    lines = std::move(pending_);
    havePending_ = false;
    while (HaveLine() && IsContinuation(pending_)) {
      lines += pending_;
      havePending_ = false;
    }
    return true;
  }

 private:
  // Reads ahead one line; false at the empty line or the end of the input.
  bool HaveLine() {
    if (havePending_) return true;
    if (ended_ || !input_.ReadLine(pending_)) {
      ended_ = true;
      return false;
    }
    total_ += pending_.size();
    if (total_ > kMaxHeaderBytes) {
      throw MailerFailure(FailureKind::kHeaderTooLong);
    }
    if (pending_[0] == '\n' || pending_[0] == '\r') {  // the empty line ends the header
      ended_ = true;
      return false;
    }
    // A lone CR would end the line on the wire and start a header field of
    // its own there (a Bcc line, say) that capture never saw: it stays a
    // blank inside this field.
    std::replace(pending_.begin(), pending_.end(), '\r', ' ');
    havePending_ = true;
    return true;
  }

  platform::TextInput& input_;
  std::string pending_;
  bool havePending_ = false;
  bool ended_ = false;
  std::size_t total_ = 0;
};

bool IsContentField(const std::string& name) {
  return name == "MIME-VERSION" || name == "CONTENT-TYPE" || name == "CONTENT-TRANSFER-ENCODING";
}

// A field that is sent: into the header, or, when they are to move, the
// MIME fields into the text part's own.
void Keep(const Field& field, bool moveContentFields, CapturedHeader& captured) {
  const std::string& name = field.name;
  if (name == "CONTENT-TRANSFER-ENCODING" && DeclaresEightBit(field.value)) captured.eightBit = true;
  if (moveContentFields && IsContentField(name)) {
    ContentFields& content = captured.contentFields;
    content.lines += field.lines;
    content.type = content.type || name == "CONTENT-TYPE";
    content.encoding = content.encoding || name == "CONTENT-TRANSFER-ENCODING";
    return;
  }
  captured.hasDate = captured.hasDate || name == "DATE";
  captured.hasMessageId = captured.hasMessageId || name == "MESSAGE-ID";
  captured.keptHeader += field.lines;
}

}  // namespace

bool DeclaresEightBit(std::string_view value) {
  std::size_t start = value.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos) return false;
  std::size_t end = value.find_first_of(" \t\r\n(;", start);
  return platform::AsciiUpper(std::string(value.substr(start, end - start))) == "8BIT";
}

CapturedHeader CaptureHeader(platform::TextInput& input, platform::TempFile& list, bool moveContentFields) {
  CapturedHeader captured;
  HeaderReader reader(input);
  std::string lines;
  std::string recipients;
  while (reader.Next(lines)) {
    Field field = Classify(std::move(lines));
    if (!field.hasValue) continue;
    const std::string& name = field.name;
    bool isRecipient = name == "TO" || name == "CC" || name == "BCC" || name == "BC";
    if (isRecipient) {
      for (const auto& address : ParseAddressList(field.value)) {
        recipients += address + "\n";
        ++captured.recipientCount;
      }
    } else if (name == "FROM") {
      auto addresses = ParseAddressList(field.value);
      if (!addresses.empty()) captured.sender = addresses.front();
    }
    if (name != "BCC" && name != "BC") Keep(field, moveContentFields, captured);
  }
  list.Write(recipients);
  return captured;
}

}  // namespace mailer
