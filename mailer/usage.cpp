/*
 * Builds the usage text from fixed example lines, then one row per switch-table entry in table
 * order, each laid out in padded columns. The version text joins the program name with
 * VELOMAR_VERSION.
 */
#include "mailer/usage.h"

#include "mailer/switches.h"

namespace mailer {
namespace {

// Pad never truncates. A 16-character label at width 14 stays 16 and pushes the rest of its row
// right.
std::string Pad(const std::string& text, std::size_t width) {
  return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

// "   -x label          ( example             )  --  description"; a row
// with neither label nor example has blanks up to its "--".
std::string OptionRow(const SwitchRow& row) {
  std::string name = std::string("-") + row.letter;
  std::string label = row.label;
  std::string example = row.example;
  // 39 blanks equal 1 + 14 + 3 + 20 + 1, so a row without label and example puts its "--" where
  // padded rows do.
  std::string columns = label.empty() && example.empty()
                            ? std::string(39, ' ')
                            : " " + Pad(label, 14) + " ( " + Pad(example, 20) + ")";
  return "   " + name + columns + "  --  " + row.description + "\n";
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
  for (const SwitchRow& row : Switches()) text += OptionRow(row);
  return text;
}

std::string VersionText() { return std::string("velomar ") + VELOMAR_VERSION + "\n"; }

}  // namespace mailer
