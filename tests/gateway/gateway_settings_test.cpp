// The gateway's global settings: defaults, empty values, and the fax
// domain's fallback to the compiled-in one.
#include "gateway/gateway_settings.h"
#include "gateway/mailer_environment.h"
#include "platform/settings_dir.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/fixtures/temp_dir.h"

namespace {

struct Want {
  std::string sender, international, defaultAreaCode, server, sentUrl, faxDomain;
  std::string mailer;  // empty: not checked
};

TEST(GatewaySettings, MissingKeysGiveDefaultsAndEmptyValuesStayEmpty) {
  const struct {
    const char* name;
    std::string ini;  // empty: no file at all
    Want want;
  } cases[] = {
      {"no file", "", {"", "No", "", "", "", TELVO_FAX_DOMAIN, ""}},
      {"every key",
       "[VOXTRAN]\nVOXTRAN=web@shop\nINTERNATIONAL=YES\nDEFAULTAC=212\n"
       "[TELVO]\nSERVER=mail.shop\nSentURL=/sent.html\nFAXDOMAIN=fax.other\nMAILER=/opt/velomar\n",
       {"web@shop", "YES", "212", "mail.shop", "/sent.html", "fax.other", "/opt/velomar"}},
      {"present but empty",
       "[VOXTRAN]\nVOXTRAN=\nINTERNATIONAL=\nDEFAULTAC=\n[TELVO]\nSERVER=\nSentURL=\nFAXDOMAIN=\n",
       {"", "", "", "", "", TELVO_FAX_DOMAIN, ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fixtures::TempDir dir;
    std::string path = dir.path() + "/telvo.ini";
    if (!c.ini.empty()) dir.Write("telvo.ini", c.ini);
    gateway::GatewaySettings got = gateway::ReadGatewaySettings(platform::Profile(path));
    EXPECT_EQ(got.profile.path(), path);
    EXPECT_EQ(got.sender, c.want.sender);
    EXPECT_EQ(got.international, c.want.international);
    EXPECT_EQ(got.defaultAreaCode, c.want.defaultAreaCode);
    EXPECT_EQ(got.server, c.want.server);
    EXPECT_EQ(got.sentUrl, c.want.sentUrl);
    EXPECT_EQ(got.faxDomain, c.want.faxDomain);
    // Without MAILER the mailer is looked for beside the test program and on
    // PATH, which this test does not control.
    if (!c.want.mailer.empty()) {
      EXPECT_EQ(got.mailer, c.want.mailer);
    }
  }
}

// The mailer telvo starts reads velomar.ini beside telvo.ini, whatever the
// web server's environment says, so no per-user file of its user can
// change where a fax goes.
TEST(MailerEnvironment, NamesTelvosSettingsDirectory) {
  const std::string want = "VELOMAR_CONFIG_DIR=" + platform::SettingsDirectory();
  for (const char* given : {"VELOMAR_CONFIG_DIR=/elsewhere", "HOME=/home/www"}) {
    const char* environment[] = {"PATH=/bin", given, "XDG_CONFIG_HOME=/x", nullptr};
    std::vector<std::string> kept = gateway::MailerEnvironment(environment);
    EXPECT_EQ(std::count(kept.begin(), kept.end(), want), 1) << given;
    auto named = [](const std::string& entry) { return entry.starts_with("VELOMAR_CONFIG_DIR="); };
    EXPECT_EQ(std::count_if(kept.begin(), kept.end(), named), 1) << given;
  }
}

}  // namespace
