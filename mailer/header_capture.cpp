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

// The name is the text up to the first colon, angle bracket or quote (blanks
// belong to it, so "To :" is no To field); a field without a second token
// has an empty value and is dropped.
Field Classify(std::string lines) {
  Field field;
  field.lines = std::move(lines);
  const std::string& text = field.lines;
  std::size_t start = text.find_first_not_of(kNameDelimiters);
  if (start == std::string::npos) return field;
  std::size_t end = text.find_first_of(kNameDelimiters, start);
  if (end == std::string::npos) end = text.size();
  field.name = platform::AsciiUpper(text.substr(start, end - start));
  std::size_t rest = end < text.size() && text[end] == ':' ? end + 1 : end;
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

}  // namespace

CapturedHeader CaptureHeader(platform::TextInput& input, platform::TempFile& list) {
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
    if (name != "BCC" && name != "BC") captured.keptHeader += field.lines;
  }
  list.Write(recipients);
  list.Close();
  return captured;
}

}  // namespace mailer
