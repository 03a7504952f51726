#include "mailer/address_list.h"

namespace mailer {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

class AddressListParser {
 public:
  explicit AddressListParser(std::string_view text) : text_(text) {}

  std::vector<std::string> Parse() {
    while (at_ < text_.size()) {
      char c = text_[at_];
      if (c == '"') {
        plain_ += ReadQuoted();
      } else if (c == '(') {
        SkipComment();
        plain_ += ' ';
      } else if (c == '<') {
        ReadAngle();
      } else if (c == ',' || c == ';') {
        EndMailbox();
        ++at_;
      } else if (c == ':') {
        plain_.clear();  // the words before were a group's name
        ++at_;
      } else {
        plain_ += c;
        ++at_;
      }
    }
    EndMailbox();
    return std::move(addresses_);
  }

 private:
  // A quoted string, quotes and escapes kept as they stand.
  std::string ReadQuoted() {
    std::size_t start = at_++;
    while (at_ < text_.size() && text_[at_] != '"') {
      if (text_[at_] == '\\') ++at_;
      ++at_;
    }
    at_ = std::min(at_ + 1, text_.size());
    return std::string(text_.substr(start, at_ - start));
  }

  void SkipComment() {
    int depth = 0;
    while (at_ < text_.size()) {
      char c = text_[at_++];
      if (c == '\\') {
        ++at_;
      } else if (c == '(') {
        ++depth;
      } else if (c == ')' && --depth == 0) {
        return;
      }
    }
  }

  // "<addr>" or an obsolete route "<@a,@b:addr>".
  void ReadAngle() {
    ++at_;
    std::string inner;
    while (at_ < text_.size() && text_[at_] != '>') {
      if (text_[at_] == '"') {
        inner += ReadQuoted();
      } else if (text_[at_] == '(') {
        SkipComment();
      } else {
        if (!IsBlank(text_[at_])) inner += text_[at_];
        ++at_;
      }
    }
    if (at_ < text_.size()) ++at_;
    if (inner.size() > 0 && inner[0] == '@') {
      auto colon = inner.find(':');
      inner = colon == std::string::npos ? std::string() : inner.substr(colon + 1);
    }
    angle_ = inner;
    hasAngle_ = true;
  }

  void EndMailbox() {
    std::string address = Cleaned(hasAngle_ ? angle_ : Squeezed(plain_));
    if (!address.empty()) addresses_.push_back(address);
    plain_.clear();
    angle_.clear();
    hasAngle_ = false;
  }

  // Line breaks inside quotes are folding, not text, and would end the
  // recipient's line early; blanks at the ends (an unclosed quote leaves
  // them) belong to no address.
  static std::string Cleaned(const std::string& address) {
    std::string kept;
    for (char c : address) {
      if (c != '\r' && c != '\n') kept += c;
    }
    std::size_t first = kept.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return kept.substr(first, kept.find_last_not_of(" \t") - first + 1);
  }

  // An addr-spec without brackets: blanks around "@" and "." carry no
  // meaning; words left apart by blanks are not one address, so the last
  // word is taken.
  static std::string Squeezed(const std::string& text) {
    std::string joined;
    std::string word;
    std::vector<std::string> words;
    bool quoted = false;
    for (std::size_t i = 0; i <= text.size(); ++i) {
      if (i == text.size() || (!quoted && IsBlank(text[i]))) {
        if (!word.empty()) words.push_back(word);
        word.clear();
        continue;
      }
      if (text[i] == '\\' && quoted && i + 1 < text.size()) {
        word += text[i++];
      } else if (text[i] == '"') {
        quoted = !quoted;
      }
      word += text[i];
    }
    for (const auto& w : words) {
      bool glue = !joined.empty() && (joined.back() == '@' || joined.back() == '.' ||
                                      w.front() == '@' || w.front() == '.');
      if (!joined.empty() && !glue) joined.clear();  // a new word: keep the last
      joined += w;
    }
    return joined;
  }

  std::string_view text_;
  std::size_t at_ = 0;
  std::string plain_;
  std::string angle_;
  bool hasAngle_ = false;
  std::vector<std::string> addresses_;
};

}  // namespace

std::vector<std::string> ParseAddressList(std::string_view value) {
  return AddressListParser(value).Parse();
}

}  // namespace mailer
