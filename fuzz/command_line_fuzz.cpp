// Fuzz target: velomar's command line and settings file, read as a run reads
// them. The input is the argument list, arguments separated by NUL bytes;
// after the first pair of NUL bytes comes the text of a settings file, which
// a first argument naming a settings file ("-" and 4 or more characters)
// reads in place of the file it names. No file of the machine is read, and
// attachment patterns only ever search the scratch directory, so a run does
// not depend on the machine it runs on.
#include <glob.h>
#include <sys/stat.h>

#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "mailer/failure.h"
#include "mailer/mailer_settings.h"
#include "mailer/switches.h"

extern "C" int __real_glob(const char* pattern, int flags, int (*onError)(const char*, int),
                           glob_t* found);

// The attachment lookup's glob, linked in its place (-Wl,--wrap=glob): a
// pattern without a directory searches the scratch directory; any other
// finds nothing, so "/*/*/*" never walks the whole file system.
extern "C" int __wrap_glob(const char* pattern, int flags, int (*onError)(const char*, int),
                           glob_t* found) {
  if (std::strchr(pattern, '/') != nullptr) return GLOB_NOMATCH;
  std::string inScratch = fuzz::ScratchDirectory() + "/" + pattern;
  return __real_glob(inScratch.c_str(), flags, onError, found);
}

namespace {

struct Scratch {
  std::string settingsFile;  // what a first argument naming a settings file reads
  Scratch() {
    const std::string& dir = fuzz::ScratchDirectory();
    std::string settingsDir = dir + "/settings";  // stays empty: no velomar.ini
    fuzz::Require(::mkdir(settingsDir.c_str(), 0700) == 0, "mkdir of the settings directory");
    ::setenv("VELOMAR_CONFIG_DIR", settingsDir.c_str(), 1);
    fuzz::WriteFile(dir + "/report.doc", "an attachment");
    fuzz::WriteFile(dir + "/notes.txt", "another one");
    settingsFile = dir + "/given.ini";
  }
};

bool NamesSettingsFile(const std::vector<std::string>& args) {
  return !args.empty() && args[0].size() >= 5 && args[0][0] == '-';
}

void RequireFieldsFit(const mailer::MailerSettings& settings, const char* property) {
  fuzz::Require(settings.server.size() <= mailer::kTextFieldMax, property);
  fuzz::Require(settings.senderName.size() <= mailer::kTextFieldMax, property);
  fuzz::Require(settings.senderAddress.size() <= mailer::kTextFieldMax, property);
  fuzz::Require(settings.domain.size() <= mailer::kTextFieldMax, property);
  fuzz::Require(settings.subject.size() <= mailer::kSubjectMax, property);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  static const Scratch scratch;
  std::string_view input = fuzz::AsText(data, size);
  std::size_t filePart = input.find(std::string_view("\0\0", 2));
  std::string_view argumentPart = input.substr(0, filePart);
  std::string_view settingsText = filePart == std::string_view::npos ? "" : input.substr(filePart + 2);

  std::vector<std::string> args = fuzz::Split(argumentPart, '\0');
  if (argumentPart.empty()) args.clear();
  fuzz::WriteFile(scratch.settingsFile, settingsText);
  if (NamesSettingsFile(args)) args[0] = "-" + scratch.settingsFile;

  mailer::MailerSettings settings;
  std::optional<mailer::FoundAttachment> attachment;
  std::ostringstream notices;
  try {
    std::size_t first = mailer::LoadSettingsFile(args, settings);
    RequireFieldsFit(settings, "a settings file value fits its field");
    fuzz::Require(first <= args.size(), "switch reading starts within the arguments");
    mailer::ReadSwitches(args, first, settings, attachment, notices);
  } catch (const mailer::MailerFailure& failure) {
    fuzz::Require(failure.exitCode() == mailer::kExitRefused, "a refused value ends with exit code 2");
    return 0;
  }
  RequireFieldsFit(settings, "a command-line value fits its field");
  return 0;
}
