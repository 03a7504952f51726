// The mailer's environment is an allow-list: what it needs to run, the
// operator's PassEnvironment names, and the gateway's own additions; never
// the visitor's request or what changes how programs start.
#include "gateway/mailer_environment.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/settings_dir.h"

namespace {

// Keeps each entry's text before its first '='; an entry without '=' stays whole, because find
// gives npos and substr(0, npos) takes it all, and "=C:=C:\\" yields an empty name.
std::vector<std::string> Names(const std::vector<std::string>& entries) {
  std::vector<std::string> names;
  for (const std::string& entry : entries) names.push_back(entry.substr(0, entry.find('=')));
  return names;
}

TEST(MailerEnvironment, PassesTheAllowListAndNothingElse) {
  // Mixes the names that must pass, CGI request names, loader and shell names, near misses such as
  // PATHS and XLC_ALL, an entry with an empty name, and two names that pass only when
  // PassEnvironment lists them.
  const std::vector<std::string> given{
      "PATH=/usr/bin:/bin", "LANG=C.UTF-8", "LANGUAGE=de", "LC_ALL=C", "LC_MESSAGES=C", "TZ=UTC",
      "HOME=/var/www", "TMPDIR=/tmp", "VELOMAR_CONFIG_DIR=/etc/velomar", "SSL_CERT_FILE=/etc/ca.pem",
      "GATEWAY_INTERFACE=CGI/1.1", "REQUEST_METHOD=POST", "QUERY_STRING=a=1", "REQUEST_URI=/cgi-bin/telvo?FAX=1",
      "DOCUMENT_URI=/cgi-bin/telvo", "REDIRECT_QUERY_STRING=a", "SSL_CLIENT_S_DN=CN=x", "HTTP_HOST=h",
      "REMOTE_ADDR=192.0.2.1", "LD_PRELOAD=/tmp/x.so", "IFS=x", "BASH_ENV=/tmp/x", "PATHS=not PATH",
      "XLC_ALL=not a locale", "=C:=C:\\", "GNUPGHOME=/var/www/.gnupg", "VELOMAR_PROGRESS=0"};
  // A null-terminated array of pointers into `given`, shaped like the process environment, so
  // `given` must outlive it.
  std::vector<const char*> block;
  for (const std::string& entry : given) block.push_back(entry.c_str());
  block.push_back(nullptr);

  // VELOMAR_CONFIG_DIR is not passed on but set anew (telvo's own settings
  // directory), after what passes and before the gateway's additions.
  const std::vector<std::string> allowed{"PATH", "LANG", "LANGUAGE", "LC_ALL", "LC_MESSAGES", "TZ", "HOME", "TMPDIR"};
  // Builds the expected order: the allow-list in the block's order, then the passed names in the
  // block's order, then VELOMAR_CONFIG_DIR, then the extras; "GNUPGHOME SSL_CERT_FILE" thus
  // expects SSL_CERT_FILE first, as the block lists it.
  auto plus = [&](std::vector<std::string> passed, std::vector<std::string> extra = {}) {
    std::vector<std::string> all = allowed;
    all.insert(all.end(), passed.begin(), passed.end());
    all.push_back("VELOMAR_CONFIG_DIR");
    all.insert(all.end(), extra.begin(), extra.end());
    return all;
  };
  const struct {
    const char* name;
    std::string passNames;
    std::vector<std::string> extra;
    std::vector<std::string> want;  // the names, in order
  } cases[] = {
      {"the allow-list alone", "", {}, plus({})},
      {"PassEnvironment names, blanks and tabs between", "  GNUPGHOME\tSSL_CERT_FILE NOT_SET ", {},
       plus({"SSL_CERT_FILE", "GNUPGHOME"})},
      {"PassEnvironment names what is never passed", "QUERY_STRING REQUEST_URI HTTP_HOST LD_PRELOAD IFS GNUPGHOME",
       {}, plus({"GNUPGHOME"})},
      {"an extra entry comes last and replaces a passed one of its name", "VELOMAR_PROGRESS",
       {"VELOMAR_PROGRESS=1"}, plus({}, {"VELOMAR_PROGRESS"})},
  };
  // PassEnvironment names absent from the block, such as NOT_SET, add nothing; never-passed names
  // listed there are still dropped.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> got = gateway::MailerEnvironment(block.data(), c.passNames, c.extra);
    EXPECT_EQ(Names(got), c.want);
    // With the single extra of the last case this pins the final entry to "VELOMAR_PROGRESS=1", so
    // the block's "=0" must not survive under that name.
    for (const std::string& entry : c.extra) EXPECT_EQ(got.back(), entry);
  }
}

// The false rows are near misses: ENVIRONMENT and SERVERS, HTTP without an underscore and
// XHTTP_HOST. A name that merely starts with or contains a blocked word is not caught.
TEST(MailerEnvironment, NeverPassedNames) {
  const struct {
    const char* name;
    bool never;
  } cases[] = {
      {"AUTH_TYPE", true},      {"CONTENT_LENGTH", true},       {"CONTENT_TYPE", true},
      {"GATEWAY_INTERFACE", true}, {"PATH_INFO", true},         {"PATH_TRANSLATED", true},
      {"QUERY_STRING", true},   {"REMOTE_ADDR", true},          {"REMOTE_USER", true},
      {"REQUEST_URI", true},    {"SCRIPT_FILENAME", true},      {"SERVER_SOFTWARE", true},
      {"DOCUMENT_ROOT", true},  {"CONTEXT_DOCUMENT_ROOT", true}, {"UNIQUE_ID", true},
      {"HTTPS", true},          {"HTTP_COOKIE", true},          {"SSL_CLIENT_S_DN", true},
      {"REDIRECT_STATUS", true}, {"PHP_AUTH_PW", true},         {"LD_PRELOAD", true},
      {"LD_LIBRARY_PATH", true}, {"IFS", true},                 {"BASH_ENV", true},
      {"ENV", true},            {"SSL_CERT_FILE", false},       {"SSL_CERT_DIR", false},
      {"GNUPGHOME", false},     {"ENVIRONMENT", false},         {"HTTP", false},
      {"PATH", false},          {"SERVERS", false},             {"XHTTP_HOST", false},
  };
  // The name is streamed into the failure message so that a failing row can be told apart.
  for (const auto& c : cases) EXPECT_EQ(gateway::NeverPassed(c.name), c.never) << c.name;
  // Splits on blanks and tabs and keeps only never-passed names, once each, in first-seen order.
  // GNUPGHOME is dropped, and the second LD_PRELOAD too.
  EXPECT_EQ(gateway::NeverPassedNames(" GNUPGHOME\tLD_PRELOAD IFS LD_PRELOAD "),
            (std::vector<std::string>{"LD_PRELOAD", "IFS"}));
}

// What the system needs to start a program passes in any letter case there
// (Windows' names); elsewhere there is nothing of the kind.
TEST(MailerEnvironment, PassesWhatTheSystemNeeds) {
  std::vector<std::string> given;
  // Where SystemEnvironmentNames is empty, `given` holds only the Path entry pushed next.
  for (std::string_view name : platform::SystemEnvironmentNames()) given.push_back(std::string(name) + "=x");
  // This entry passes only where SameEnvironmentName matches names regardless of letter case.
  given.push_back("Path=C:\\Windows");
  std::vector<const char*> block;
  for (const std::string& entry : given) block.push_back(entry.c_str());
  block.push_back(nullptr);
  // Called with the block alone, so no PassEnvironment names and no extras apply.
  std::vector<std::string> got = gateway::MailerEnvironment(block.data());
  // Every entry but the trailing Path one, in the order given, values included.
  std::vector<std::string> want(given.begin(), given.end() - 1);
  if (platform::SameEnvironmentName("Path", "PATH")) want.push_back("Path=C:\\Windows");
  // Comes last because there are no extras, and it is set to SettingsDirectory() whatever the
  // block held.
  want.push_back("VELOMAR_CONFIG_DIR=" + platform::SettingsDirectory());
  EXPECT_EQ(got, want);
}

}  // namespace
