// velomar's switches: one table gives each letter, whether it takes a value,
// what it sets and its row in the usage text.
#pragma once

#include <cstdint>
#include <cstdio>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "mailer/failure.h"
#include "mailer/mailer_settings.h"

namespace mailer {

// The file that -a found, opened at the lookup and held to the end, so that
// the file sent is the file found even if it is renamed or deleted since.
struct FoundAttachment {
  std::string path;  // the file the lookup found
  std::string name;  // its name without the directory
  std::shared_ptr<std::FILE> file;
  std::uint64_t size = 0;  // at opening: what is sent, however the file changes
};

// What one switch acts on.
struct SwitchContext {
  MailerSettings& settings;
  std::optional<FoundAttachment>& attachment;
  std::optional<MailerFailure>& attachmentFailure;  // why the last -a found nothing to send
  std::ostream& out;       // notices
  const std::string& typed;  // the switch as typed, for messages
};

struct SwitchRow {
  char letter;  // lower case; the switch matches in either case
  bool takesValue;
  void (*apply)(SwitchContext& context, const std::string& value);
  // Usage row: "-x label ( example )  --  description".
  const char* label;
  const char* example;
  const char* description;
};

// Every switch but -?, in the order of the usage text.
std::span<const SwitchRow> Switches();

enum class CommandLineResult { Run, ShowHelp };

enum class InfoRequest { kHelp, kVersion };

// --help or --version, whichever comes first among the arguments before
// the first recipient (a settings file name or a switch's value is neither).
std::optional<InfoRequest> FindInfoRequest(const std::vector<std::string>& args);

// Reads the switches from `args[first]` on, then the recipients. Notices
// (unknown switch, missing value) go to `out`. Throws MailerFailure for a
// value too long for its field, and, once the switches are read, when the
// last -a names no regular file that can be read (-? wins over that).
CommandLineResult ReadSwitches(const std::vector<std::string>& args, std::size_t first,
                               MailerSettings& settings, std::optional<FoundAttachment>& attachment,
                               std::ostream& out);

// The standard decimal conversion the numeric switches use: leading blanks,
// an optional sign, digits; no digits gives 0.
std::int32_t ToInteger(const std::string& text);

}  // namespace mailer
