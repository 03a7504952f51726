#include "mailer/usage.h"

namespace mailer {
namespace {

std::string Pad(const std::string& text, std::size_t width) {
  return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

// "   -x label          ( example             )  --  description"
std::string OptionRow(const std::string& name, const std::string& label, const std::string& example,
                      const std::string& description) {
  return "   " + name + " " + Pad(label, 14) + " ( " + Pad(example, 20) + ")  --  " + description + "\n";
}

}  // namespace

std::string UsageText() {
  const std::string user = "user@host";
  const std::string user2 = "user2@host2";
  std::string text;
  text += "Usage Examples:\n";
  text += "velomar [-d:\\pathtoini\\velomar.ini] [options] " + user + " [" + user2 + "...]\n";
  text += "velomar [options] " + user + " [" + user2 + "...]  --or--\n";
  text += "velomar [options] " + user + " ... <infile       --or--\n";
  text += "type infile|velomar [options] " + user + " ...\n";
  text += "\nOptions:\n";
  text += OptionRow("-a", "attachment", "d:\\anyfile.doc", "MIME Encode Binary Attachment");
  text += OptionRow("-l", "dist-list", "d:\\distlist.txt", "Distribution List");
  text += OptionRow("-b", "\"Subject\"", "\"The Subject\"", "Specify Subject");
  text += OptionRow("-f", "\"Sender Name\"", "\"Joe User\"", "Override Sender Name");
  text += OptionRow("-u", "sender address", "joe@example.com", "Override Sender Address");
  text += OptionRow("-s", "servername", "mail.example.com", "Override SMTP Server");
  text += OptionRow("-p", "SMTP Port", "25", "Override SMTP Port");
  text += OptionRow("-d", "Domain", "mydomain.example", "Override Domain");
  text += OptionRow("-r", "Priority", "1", "1 (Highest) - 5 (Lowest)");
  text += OptionRow("-h", "", "No Header", "No Header in Input");
  // The -t row has neither label nor example: blanks run up to its "--".
  const std::size_t dashColumn = OptionRow("-x", "", "", "").find("--");
  text += "   -t" + std::string(dashColumn - 5, ' ') + "--  Parse Header for To and From\n";
  return text;
}

}  // namespace mailer
