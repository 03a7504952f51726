#include "mailer/run_output.h"

#include <ostream>

#include "mailer/failure.h"
#include "mailer/secure_settings.h"
#include "mailer/session_report.h"
#include "platform/ascii.h"
#include "platform/profile.h"

namespace mailer {
namespace {

// The banner names the system the mailer first ran on; scripts and logs
// that look for it find it unchanged.
constexpr const char* kBanner = "Velomar v1.01 mailer for WIN32 (95/NT)";

ExitCodeStyle ReadExitCodes(const platform::Profile& profile) {
  std::string value = profile.String("SMTP", "ExitCodes", "");
  if (value.empty() || platform::EqualsIgnoringCase(value, "classic")) return ExitCodeStyle::kClassic;
  if (platform::EqualsIgnoringCase(value, "sysexits")) return ExitCodeStyle::kSysexits;
  throw MailerFailure(FailureKind::kBadSetting, "ExitCodes", value);
}

}  // namespace

void ReadOutputSettings(const platform::Profile& profile, OutputSettings& settings) {
  // Not even read for the progress reader: a value it never uses cannot
  // stop its run.
  if (SessionReport::ProgressWanted()) return;
  // ExitCodes first: a bad Quiet value already ends with the codes asked for.
  settings.exitCodes = ReadExitCodes(profile);
  settings.quiet = ReadYesNo("Quiet", false, profile);
}

void WriteBanner(std::ostream& out) { out << "\n" << kBanner << "\n"; }

void RunOutput::Settle(const OutputSettings& settings) {
  if (chosen_ != nullptr) return;
  bool quiet = settings.quiet && !progressReader_;
  exitCodes_ = progressReader_ ? ExitCodeStyle::kClassic : settings.exitCodes;
  chosen_ = quiet ? &err_ : &out_;
  if (bannerDue_ && !quiet) WriteBanner(out_);
  *chosen_ << held_.str();
  held_.str({});
}

int RunOutput::ExitCode(const MailerFailure& failure) const {
  return exitCodes_ == ExitCodeStyle::kSysexits ? failure.sysexitsCode() : failure.exitCode();
}

}  // namespace mailer
