// Runs the built telvo as a web server would, against a recording stand-in
// for the mailer: the test child program (tests/helpers), copied as the
// mailer beside a runs directory of its own, keeps each run's arguments,
// environment and standard input in files and ends with a status the test
// chooses. Being a program of its own, it runs on every system.
#pragma once

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/fixtures/run_program.h"
#include "tests/fixtures/system.h"
#include "tests/fixtures/temp_dir.h"

namespace telvo_test {

// Copies the test child into `dir` as the program `name` (plus the system's
// program suffix) with `permissions`; returns its path. A copy of its own
// per test, so a test may name it, place it and set its mode as the case
// needs.
inline std::string InstallMailer(const fixtures::TempDir& dir, const std::string& name,
                                 std::filesystem::perms permissions) {
  std::filesystem::path path = std::filesystem::path(dir.path() + "/" + name + fixtures::kProgramSuffix);
  std::filesystem::copy_file(TEST_CHILD_BIN, path);
  std::filesystem::permissions(path, permissions);
  return dir.path() + "/" + name + fixtures::kProgramSuffix;
}

inline constexpr std::filesystem::perms kExecutable =
    std::filesystem::perms::owner_all | std::filesystem::perms::group_read | std::filesystem::perms::group_exec |
    std::filesystem::perms::others_read | std::filesystem::perms::others_exec;

// What one run of the recording mailer got.
struct MailerRun {
  std::vector<std::string> args;  // after argv[0]
  std::string input;
  std::string configDir;  // its VELOMAR_CONFIG_DIR
  bool parentIgnoresSigpipe = false;  // telvo's SIGPIPE disposition while the mailer ran
  bool operator==(const MailerRun&) const = default;
};

// What the recording mailer finds for parentIgnoresSigpipe when telvo is
// right: SIGPIPE ignored, where there is such a signal. Windows has none (a
// write to a pipe nobody reads fails instead), so there it finds nothing.
#ifdef _WIN32
inline constexpr bool kTelvoIgnoresSigpipe = false;
#else
inline constexpr bool kTelvoIgnoresSigpipe = true;
#endif

inline std::string ReadWhole(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

inline std::string Describe(const std::vector<MailerRun>& runs) {
  std::ostringstream text;
  for (const MailerRun& run : runs) {
    text << "  args:";
    for (const auto& word : run.args) text << " [" << word << "]";
    text << "\n  input: [" << run.input << "]\n  config dir: " << run.configDir
         << "\n  parent ignores SIGPIPE: " << run.parentIgnoresSigpipe << "\n";
  }
  return runs.empty() ? "  (no mailer run)\n" : text.str();
}

// How the recording mailer behaves besides recording.
struct MailerBehaviour {
  std::vector<int> statuses{};  // run n ends with statuses[n-1], 0 beyond the list
  bool readsInput = true;     // false: closes its standard input at once
  bool crashes = false;       // dies of SIGSEGV once it has read its input
  std::optional<std::string> prints{};  // printed instead of "[mailer run n]\n"
  bool hangs = false;         // once it has printed, waits until it is ended
};

class RecordingMailer {
 public:
  // Installs the recording mailer as `name` in `dir`, with its runs kept in
  // `dir`/runs-`name`. Run n ends with statuses[n-1] (0 beyond the list) and
  // prints "[mailer run n]" on standard output. One that does not read
  // closes its standard input at once.
  RecordingMailer(const fixtures::TempDir& dir, std::vector<int> statuses = {}, bool readsInput = true,
                  const std::string& name = "recording-mailer")
      : RecordingMailer(dir, MailerBehaviour{std::move(statuses), readsInput}, name) {}

  RecordingMailer(const fixtures::TempDir& dir, const MailerBehaviour& behaviour,
                  const std::string& name = "recording-mailer", std::filesystem::perms permissions = kExecutable)
      : runs_(dir.path() + "/runs-" + name) {
    std::string list;
    for (int status : behaviour.statuses) list += std::to_string(status) + " ";
    dir.Write("runs-" + name + "/statuses", list);
    if (!behaviour.readsInput) dir.Write("runs-" + name + "/closes-input", "");
    if (behaviour.crashes) dir.Write("runs-" + name + "/crashes", "");
    if (behaviour.prints) dir.Write("runs-" + name + "/prints", *behaviour.prints);
    if (behaviour.hangs) dir.Write("runs-" + name + "/hangs", "");
    path_ = InstallMailer(dir, name, permissions);
  }

  const std::string& path() const { return path_; }

  // The environment run `n` (1-based) was given, "NAME=value" entries.
  std::vector<std::string> Environment(int n) const {
    std::vector<std::string> found;
    std::istringstream entries(ReadWhole(runs_ + "/" + std::to_string(n) + ".environ"));
    for (std::string entry; std::getline(entries, entry, '\0');) found.push_back(entry);
    return found;
  }

  // The names of the environment variables run `n` (1-based) was given.
  std::vector<std::string> EnvironmentNames(int n) const {
    std::vector<std::string> names;
    for (const std::string& entry : Environment(n)) names.push_back(entry.substr(0, entry.find('=')));
    return names;
  }

  std::vector<MailerRun> Runs() const {
    std::vector<MailerRun> runs;
    for (int n = 1; n <= 100 && std::filesystem::exists(runs_ + "/" + std::to_string(n) + ".args"); ++n) {
      std::string base = runs_ + "/" + std::to_string(n);
      MailerRun run;
      std::istringstream words(ReadWhole(base + ".args"));
      for (std::string word; std::getline(words, word);) run.args.push_back(word);
      run.input = ReadWhole(base + ".in");
      run.configDir = ReadWhole(base + ".env");
      // Linux's hexadecimal mask of ignored signals; SIGPIPE is 13.
      std::string ignored = ReadWhole(base + ".sigign");
      run.parentIgnoresSigpipe = !ignored.empty() && (std::stoull(ignored, nullptr, 16) >> (13 - 1) & 1) != 0;
      runs.push_back(run);
    }
    return runs;
  }

 private:
  std::string runs_;
  std::string path_;
};

// telvo.ini for a test: the global sections, then the documents' sections.
// An empty setting leaves its key out.
struct IniSettings {
  std::string server = "127.0.0.1";
  std::string sentUrl = "http://127.0.0.1/sent.html";
  std::string faxDomain = "fax.test";
  std::string telvo{};                                // more lines of [TELVO]
  std::string voxtran = "VOXTRAN=shop@example.org\n";  // lines of [VOXTRAN]
  std::string documents;                              // the documents' sections
};

inline std::string IniText(const IniSettings& ini, const std::string& mailer) {
  std::string text = "; written by a test\n[TELVO]\n";
  if (!ini.server.empty()) text += "SERVER=" + ini.server + "\n";
  if (!ini.sentUrl.empty()) text += "SentURL=" + ini.sentUrl + "\n";
  if (!ini.faxDomain.empty()) text += "FAXDOMAIN=" + ini.faxDomain + "\n";
  if (!mailer.empty()) text += "MAILER=" + mailer + "\n";
  return text + ini.telvo + "[VOXTRAN]\n" + ini.voxtran + ini.documents;
}

// The request ids on telvo's standard error ("request=20261201T091502Z-4242"),
// each once, in order.
inline std::vector<std::string> RequestIds(const std::string& err) {
  static const std::regex id("request=([^ ]*) ");
  std::vector<std::string> ids;
  for (std::sregex_iterator it(err.begin(), err.end(), id), end; it != end; ++it) {
    if (ids.empty() || ids.back() != (*it)[1].str()) ids.push_back((*it)[1].str());
  }
  return ids;
}

// telvo's standard error with the request id put in words ("request=ID"),
// once it is checked to have its form and to be the same on every line.
inline std::string StableLog(const std::string& err) {
  static const std::regex form("[0-9]{8}T[0-9]{6}Z-[0-9]+");
  std::vector<std::string> ids = RequestIds(err);
  EXPECT_LE(ids.size(), 1u) << "more than one request id in\n" << err;
  for (const std::string& id : ids) EXPECT_TRUE(std::regex_match(id, form)) << id;
  return std::regex_replace(err, std::regex("request=[^ ]* "), "request=ID ");
}

// `text` as the operator's line writes it inside double quotes: '"' and
// "\\" escaped by "\\" (a Windows path's separators too).
inline std::string InQuotes(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    if (c == '"' || c == '\\') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

// The start of telvo's answer that sends the browser to `url`.
inline std::string Redirect(const std::string& url) {
  return "Status: 303 See Other\nLocation: " + url + "\nContent-Type: text/plain; charset=us-ascii\n\n";
}

// telvo's whole answer when every document was handed on.
inline std::string Sent(const std::string& url = "http://127.0.0.1/sent.html") {
  return Redirect(url) + "fax request sent\n";
}

// telvo's whole answer, with ErrorURL `url`, when a document was not handed
// on or its fate is unknown: `verdict` is not-sent, partly-sent or
// unconfirmed.
inline std::string NotSent(const std::string& url, const std::string& verdict) {
  return Redirect(url) + "fax request " + verdict + "\n";
}

// Whether `out` is telvo's 503 page, without ErrorURL, titled `title`
// ("Fax request not sent", "... partly sent", "... not confirmed"), and
// nothing the mailer said in it.
inline ::testing::AssertionResult UnavailablePage(const std::string& out, const std::string& title) {
  if (!out.starts_with("Status: 503 Service Unavailable\nContent-Type: text/html; charset=utf-8\n\n") ||
      out.find("<title>" + title + "</title>") == std::string::npos || out.find("mailer run") != std::string::npos) {
    return ::testing::AssertionFailure() << "not the 503 page \"" << title << "\":\n" << out;
  }
  return ::testing::AssertionSuccess();
}

// The form as the web server passes it: a POST body when `body` is set,
// else the query string alone.
struct FormRequest {
  std::string query;
  std::string body;
  bool post = false;
};

inline FormRequest Get(std::string query) { return {std::move(query), "", false}; }
inline FormRequest Post(std::string body, std::string query = "") { return {std::move(query), std::move(body), true}; }

// A clean CGI environment with `configDir` as the settings directory;
// `extraEnv` entries are "NAME=value" or "-NAME".
inline std::vector<std::string> CgiEnvironment(const fixtures::TempDir& configDir, const FormRequest& request,
                                               const std::vector<std::string>& extraEnv = {}) {
  std::vector<std::string> env{"VELOMAR_CONFIG_DIR=" + configDir.path(), "GATEWAY_INTERFACE=CGI/1.1",
                               "REQUEST_METHOD=" + std::string(request.post ? "POST" : "GET")};
  env.push_back(request.query.empty() && !request.post ? "-QUERY_STRING" : "QUERY_STRING=" + request.query);
  env.push_back(request.post ? "CONTENT_LENGTH=" + std::to_string(request.body.size()) : "-CONTENT_LENGTH");
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  return env;
}

// Runs `program` (the built telvo unless told) in CgiEnvironment.
inline fixtures::ProgramResult RunTelvo(const fixtures::TempDir& configDir, const FormRequest& request,
                                        std::vector<std::string> extraEnv = {},
                                        const std::string& program = TELVO_BIN) {
  return fixtures::RunProgram(program, {}, request.body, CgiEnvironment(configDir, request, extraEnv),
                              std::chrono::seconds(20));
}

}  // namespace telvo_test
