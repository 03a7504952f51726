// Runs the built telvo as a web server would, against a recording stand-in
// for the mailer: the test child program (tests/helpers), copied beside a
// recording-mailer.cfg, keeps each run's arguments and standard input in
// files and ends with a status the test chooses.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/fixtures/run_program.h"
#include "tests/fixtures/system.h"

namespace telvo_test {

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

class RecordingMailer {
 public:
  // Puts the recording mailer, named `name` (plus the system's program
  // suffix), into `dir`, one to a directory. Run n ends with statuses[n-1]
  // (0 beyond the list) and prints "[mailer run n]" on standard output. One
  // that does not read closes its standard input at once.
  RecordingMailer(const fixtures::TempDir& dir, std::vector<int> statuses = {}, bool readsInput = true,
                  const std::string& name = "recording-mailer")
      : runs_(dir.path() + "/runs-" + name) {
    std::filesystem::create_directories(runs_);
    std::string list;
    for (int status : statuses) list += std::to_string(status) + " ";
    dir.Write("recording-mailer.cfg", runs_ + "\n" + list + "\n" + (readsInput ? "1" : "0") + "\n");
    path_ = dir.path() + "/" + name + fixtures::kProgramSuffix;
    std::filesystem::copy_file(TEST_CHILD_BIN, path_, std::filesystem::copy_options::overwrite_existing);
  }

  const std::string& path() const { return path_; }

  std::vector<MailerRun> Runs() const {
    std::vector<MailerRun> runs;
    for (int n = 1; n <= 100 && std::filesystem::exists(runs_ + "/" + std::to_string(n) + ".args"); ++n) {
      std::string base = runs_ + "/" + std::to_string(n);
      MailerRun run;
      std::istringstream words(ReadWhole(base + ".args"));
      for (std::string word; std::getline(words, word);) run.args.push_back(word);
      run.input = ReadWhole(base + ".in");
      run.configDir = ReadWhole(base + ".env");
      run.parentIgnoresSigpipe = ReadWhole(base + ".sigign") == "1";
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
  std::string voxtran = "VOXTRAN=shop@example.org\n";  // lines of [VOXTRAN]
  std::string documents;                              // the documents' sections
};

inline std::string IniText(const IniSettings& ini, const std::string& mailer) {
  std::string text = "; written by a test\n[TELVO]\n";
  if (!ini.server.empty()) text += "SERVER=" + ini.server + "\n";
  if (!ini.sentUrl.empty()) text += "SentURL=" + ini.sentUrl + "\n";
  if (!ini.faxDomain.empty()) text += "FAXDOMAIN=" + ini.faxDomain + "\n";
  if (!mailer.empty()) text += "MAILER=" + mailer + "\n";
  return text + "[VOXTRAN]\n" + ini.voxtran + ini.documents;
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

// Runs `program` (the built telvo unless told) with a clean CGI environment
// and `configDir` as its settings directory; `extraEnv` entries are
// "NAME=value" or "-NAME".
inline fixtures::ProgramResult RunTelvo(const fixtures::TempDir& configDir, const FormRequest& request,
                                        std::vector<std::string> extraEnv = {},
                                        const std::string& program = TELVO_BIN) {
  std::vector<std::string> env{"VELOMAR_CONFIG_DIR=" + configDir.path(), "GATEWAY_INTERFACE=CGI/1.1",
                               "REQUEST_METHOD=" + std::string(request.post ? "POST" : "GET")};
  env.push_back(request.query.empty() && !request.post ? "-QUERY_STRING" : "QUERY_STRING=" + request.query);
  env.push_back(request.post ? "CONTENT_LENGTH=" + std::to_string(request.body.size()) : "-CONTENT_LENGTH");
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  return fixtures::RunProgram(program, {}, request.body, env, std::chrono::seconds(20));
}

}  // namespace telvo_test
