// The switch table and the loop that reads switches by it.
#include "mailer/switches.h"

#include <cstdlib>
#include <ostream>

#include "mailer/failure.h"
#include "platform/ascii.h"
#include "platform/file_lookup.h"

namespace mailer {
namespace {

// Either '-' or '/' marks a switch. The first argument with neither ends the switches and begins
// the recipients, and an empty argument counts as a recipient.
bool IsSwitch(const std::string& arg) {
  return !arg.empty() && (arg[0] == '-' || arg[0] == '/');
}

// A text value must fit its field; the run is refused before anything else
// happens when it does not.
void Assign(std::string& field, const std::string& value, std::size_t max, const SwitchContext& context) {
  // The limit counts bytes and a value of exactly `max` is taken. If `max` were 100, a 101-byte
  // value would throw, naming the switch as typed and "100".
  if (value.size() > max) {
    throw MailerFailure(FailureKind::kValueTooLong, context.typed, std::to_string(max));
  }
  field = value;
}

// An attachment that is not there or cannot be read stops the run before
// it connects; the last -a decides, so the failure waits for the end of
// the switches.
void LookUpAttachment(SwitchContext& context, const std::string& pattern) {
  // Both results are cleared first, so each -a replaces whatever an earlier -a found or failed to
  // find.
  context.attachment.reset();
  context.attachmentFailure.reset();
  // Only the first match the lookup returns is used.
  auto match = platform::FindFirstMatch(pattern);
  if (!match) {
    context.attachmentFailure = MailerFailure(FailureKind::kAttachmentNotFound, pattern);
    return;
  }
  // Not finding and not opening are distinct failures. Both name the pattern as typed, not the
  // path found.
  std::shared_ptr<std::FILE> file = platform::OpenRegularFile(match->path);
  if (!file) {
    context.attachmentFailure = MailerFailure(FailureKind::kAttachmentUnopened, pattern);
    return;
  }
  // The size is taken from the handle just opened.
  std::uint64_t size = platform::FileSize(file.get());
  context.attachment = FoundAttachment{match->path, match->name, std::move(file), size};
}

void GenerateHeader(SwitchContext& context, const std::string&) {
  // -h never overrides -t, so "-t -h" and "-h -t" both end with kCaptured.
  if (context.settings.headerMode != HeaderMode::kCaptured) context.settings.headerMode = HeaderMode::kGenerated;
}

// -t decides both the header and the recipients, whatever else is given.
void CaptureHeader(SwitchContext& context, const std::string&) {
  context.settings.headerMode = HeaderMode::kCaptured;
  context.settings.recipientSource = RecipientSource::kMessageHeader;
}

void UseList(SwitchContext& context, const std::string& path) {
  context.settings.listPath = path;
  // The path is always stored, but the recipient source changes only when -t has not claimed it,
  // in either order.
  if (context.settings.recipientSource != RecipientSource::kMessageHeader) {
    context.settings.recipientSource = RecipientSource::kListFile;
  }
}

// Find scans this array in order, and the usage text lists it in the same order. The lambdas
// capture nothing, so they convert to the plain function pointer `apply`. -p and -r go through
// ToInteger with no length check.
constexpr SwitchRow kSwitchTable[] = {
    {'a', true, LookUpAttachment, "attachment", "d:\\anyfile.doc", "MIME Encode Binary Attachment"},
    {'l', true, UseList, "dist-list", "d:\\distlist.txt", "Distribution List"},
    {'b', true, [](SwitchContext& c, const std::string& v) { Assign(c.settings.subject, v, kSubjectMax, c); },
     "\"Subject\"", "\"The Subject\"", "Specify Subject"},
    {'f', true, [](SwitchContext& c, const std::string& v) { Assign(c.settings.senderName, v, kTextFieldMax, c); },
     "\"Sender Name\"", "\"Joe User\"", "Override Sender Name"},
    {'u', true,
     [](SwitchContext& c, const std::string& v) { Assign(c.settings.senderAddress, v, kTextFieldMax, c); },
     "sender address", "joe@example.com", "Override Sender Address"},
    {'s', true, [](SwitchContext& c, const std::string& v) { Assign(c.settings.server, v, kTextFieldMax, c); },
     "servername", "mail.example.com", "Override SMTP Server"},
    {'p', true, [](SwitchContext& c, const std::string& v) { c.settings.port = ToInteger(v); }, "SMTP Port", "25",
     "Override SMTP Port"},
    {'d', true, [](SwitchContext& c, const std::string& v) { Assign(c.settings.domain, v, kTextFieldMax, c); },
     "Domain", "mydomain.example", "Override Domain"},
    {'r', true, [](SwitchContext& c, const std::string& v) { c.settings.priority = ToInteger(v); }, "Priority", "1",
     "1 (Highest) - 5 (Lowest)"},
    {'h', false, GenerateHeader, "", "No Header", "No Header in Input"},
    {'t', false, CaptureHeader, "", "", "Parse Header for To and From"},
    {'i', false, [](SwitchContext& c, const std::string&) { c.settings.readToEnd = true; }, "", "",
     "Read Input to Its End (\".\" Lines, Ctrl-Z Kept)"},
    {'q', false, [](SwitchContext& c, const std::string&) { c.settings.output.quiet = true; }, "", "",
     "Quiet: No Banner, Messages on Standard Error"},
};

// A linear scan. A bare "-" or "/" gives '\0', which matches no row.
const SwitchRow* Find(char letter) {
  for (const SwitchRow& row : kSwitchTable) {
    if (row.letter == letter) return &row;
  }
  return nullptr;
}

}  // namespace

std::span<const SwitchRow> Switches() { return kSwitchTable; }

std::int32_t ToInteger(const std::string& text) {
  // strtoll stops at the first non-digit, so "25abc" gives 25. The 64-bit result is then narrowed
  // to 32 bits.
  return static_cast<std::int32_t>(std::strtoll(text.c_str(), nullptr, 10));
}

std::optional<InfoRequest> FindInfoRequest(const std::vector<std::string>& args) {
  // Only the leading switches are scanned. A settings file name is skipped only as the first
  // argument.
  std::size_t at = 0;
  while (at < args.size() && IsSwitch(args[at])) {
    if (args[at] == "--help") return InfoRequest::kHelp;
    if (args[at] == "--version") return InfoRequest::kVersion;
    if (at == 0 && NamesSettingsFile(args[at])) {
      at += 1;
      continue;
    }
    const SwitchRow* row = args[at].size() > 1 ? Find(platform::AsciiLower(args[at][1])) : nullptr;
    // An unknown letter advances by one, as a switch without a value does.
    at += row != nullptr && row->takesValue ? 2 : 1;  // a value is never a request
  }
  return std::nullopt;
}

CommandLineResult ReadSwitches(const std::vector<std::string>& args, std::size_t first,
                               MailerSettings& settings, std::optional<FoundAttachment>& attachment,
                               std::ostream& out) {
  std::size_t at = first;
  std::optional<MailerFailure> attachmentFailure;
  // The failure of the last -a is thrown here, both at the normal end and after a missing value.
  // -? returns before finish, so help wins.
  auto finish = [&] {
    if (attachmentFailure) throw *attachmentFailure;
    return CommandLineResult::Run;
  };
  while (at < args.size() && IsSwitch(args[at])) {
    const std::string& arg = args[at];
    char letter = arg.size() > 1 ? platform::AsciiLower(arg[1]) : '\0';
    // '?' has no table row, so it is tested before Find.
    if (letter == '?') return CommandLineResult::ShowHelp;
    const SwitchRow* row = Find(letter);
    if (row == nullptr) {
      out << "\n\bUnknown switch '" << arg << "', ignoring\n";
      at += 1;
      continue;
    }
    // The context refers to this call's attachmentFailure, which finish reads.
    SwitchContext context{settings, attachment, attachmentFailure, out, arg};
    if (!row->takesValue) {
      row->apply(context, std::string());
      at += 1;
      continue;
    }
    // On this path settings.recipients is not assigned and keeps what it held.
    if (at + 1 >= args.size()) {
      out << "Not Enough Information For Switch '" << arg << "'\n";
      return finish();  // reading ends; no recipient follows
    }
    row->apply(context, args[at + 1]);
    at += 2;
  }
  // Every argument from the first non-switch on is a recipient, including ones that look like
  // switches: "a@b -q" gives "a@b" and "-q".
  settings.recipients.assign(args.begin() + static_cast<std::ptrdiff_t>(at), args.end());
  return finish();
}

}  // namespace mailer
