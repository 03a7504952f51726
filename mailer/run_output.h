// Where a velomar run's messages go and which exit code ends a failed run.
// By default every message goes to standard output after an empty line and
// the banner, with the classic exit codes. A quiet run writes nothing on
// standard output: no banner, and its warnings and failure lines go to
// standard error, in the same words and order. ExitCodes=sysexits ends a
// failed run with sysexits.h's codes. A caller that reads the progress lines
// (VELOMAR_PROGRESS=1) always gets the default, whatever the settings say.
#pragma once

#include <iosfwd>
#include <sstream>

namespace platform {
class Profile;
}

namespace mailer {

class MailerFailure;

enum class ExitCodeStyle { kClassic, kSysexits };

struct OutputSettings {
  bool quiet = false;  // Quiet=yes or -q
  ExitCodeStyle exitCodes = ExitCodeStyle::kClassic;
};

// Reads Quiet and ExitCodes of [SMTP] into `settings`, unless the progress
// reader runs velomar. Throws MailerFailure for a value a key does not know.
void ReadOutputSettings(const platform::Profile& profile, OutputSettings& settings);

// The empty line and the banner every default run starts with.
void WriteBanner(std::ostream& out);

class RunOutput {
 public:
  RunOutput(std::ostream& out, std::ostream& err, bool progressReader)
      : out_(out), err_(err), progressReader_(progressReader) {}

  // The run has begun: the banner is due (a run refused before it begins,
  // as a CGI program, has none).
  void Begin() { bannerDue_ = true; }
  // Where messages go. Until Settle they are held, since a quiet switch
  // may yet come; then they go on to the stream chosen.
  std::ostream& messages() { return chosen_ != nullptr ? *chosen_ : held_; }
  // Chooses the stream and the exit codes, writes the banner when due and
  // the messages held. Only the first call counts.
  void Settle(const OutputSettings& settings);
  // The code a failure ends the run with.
  int ExitCode(const MailerFailure& failure) const;

 private:
  std::ostream& out_;
  std::ostream& err_;
  bool progressReader_;
  bool bannerDue_ = false;
  ExitCodeStyle exitCodes_ = ExitCodeStyle::kClassic;
  std::ostringstream held_;
  std::ostream* chosen_ = nullptr;
};

}  // namespace mailer
