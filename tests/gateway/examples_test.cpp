// The sample form and the sample telvo.ini belong together: every document
// the form offers has a section with a type, the FaxGram section names the
// form's text area, and the form posts to the gateway with labelled fields;
// SentURL and ErrorURL name the sample pages, and the error page explains
// every reason the gateway sends.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "gateway/document_dispatch.h"
#include "gateway/fax_request.h"
#include "gateway/gateway_settings.h"
#include "platform/profile.h"

namespace {

const std::filesystem::path kExamples = EXAMPLES_DIR;

std::string ReadWhole(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

std::vector<std::string> AllMatches(const std::string& text, const std::string& pattern) {
  std::regex re(pattern, std::regex::icase);
  std::vector<std::string> found;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it) {
    found.push_back((*it)[1].str());
  }
  return found;
}

gateway::GatewaySettings SampleSettings(const std::filesystem::path& ini) {
  return gateway::ReadGatewaySettings(platform::Profile(ini.string()));
}

TEST(GatewayExamples, FormDocumentsHaveSectionsInTheSampleSettings) {
  std::string form = ReadWhole(kExamples / "fax-form.html");
  ASSERT_FALSE(form.empty());
  EXPECT_EQ(AllMatches(form, R"re(<form[^>]*action="([^"]*)")re"), std::vector<std::string>{"/cgi-bin/telvo"});
  EXPECT_EQ(AllMatches(form, R"re(<form[^>]*method="([^"]*)")re"), std::vector<std::string>{"post"});
  // Sent as UTF-8 whatever the visitor's browser would pick: telvo labels a
  // FaxGram beyond ASCII as UTF-8 when its bytes are.
  EXPECT_EQ(AllMatches(form, R"re(<form[^>]*accept-charset="([^"]*)")re"), std::vector<std::string>{"utf-8"});
  EXPECT_EQ(AllMatches(form, R"re(<meta charset="([^"]*)")re"), std::vector<std::string>{"utf-8"});
  EXPECT_EQ(AllMatches(form, R"re(<input[^>]*name="(FAXNUMBER)")re").size(), 1u);
  std::vector<std::string> textAreas = AllMatches(form, R"re(<textarea[^>]*name="([^"]*)")re");
  ASSERT_EQ(textAreas.size(), 1u);
  EXPECT_TRUE(AllMatches(form, "<script()").empty());

  gateway::GatewaySettings settings = SampleSettings(kExamples / "telvo.ini");
  std::vector<std::string> documents = AllMatches(form, R"re(<input[^>]*name="DOCUMENT"[^>]*value="([^"]*)")re");
  ASSERT_FALSE(documents.empty());
  std::set<std::string> types;
  for (const std::string& name : documents) {
    gateway::DocumentProfile profile = gateway::ReadDocumentProfile(name, settings);
    types.insert(profile.type);
    if (profile.type == "FAXGRAM") {
      EXPECT_EQ(profile.file, textAreas[0]) << name;
    }
  }
  EXPECT_EQ(types, (std::set<std::string>{"FAXDOC", "FAXBACK", "FAXGRAM"}));
}

TEST(GatewayExamples, EveryFormFieldHasALabel) {
  std::string form = ReadWhole(kExamples / "fax-form.html");
  std::vector<std::string> labelled = AllMatches(form, R"re(<label[^>]*for="([^"]*)")re");
  for (const std::string& id : AllMatches(form, R"re(<(?:input|textarea)[^>]*id="([^"]*)")re")) {
    bool wrapped = std::regex_search(form, std::regex("<label><input[^>]*id=\"" + id + "\""));
    bool pointedAt = std::find(labelled.begin(), labelled.end(), id) != labelled.end();
    EXPECT_TRUE(wrapped || pointedAt) << "field " << id << " has no label";
  }
  EXPECT_EQ(AllMatches(form, "<(input|textarea)(?![^>]*id=)[^>]*>").size(), 0u) << "a field without an id";
}

TEST(GatewayExamples, SentAndErrorPagesAreTheOnesTheSampleSettingsName) {
  gateway::GatewaySettings settings = SampleSettings(kExamples / "telvo.ini");
  EXPECT_EQ(settings.sentUrl, "/fax-sent.html");
  EXPECT_EQ(settings.errorUrl, "/fax-error.html");
  for (const char* page : {"fax-sent.html", "fax-error.html"}) {
    std::string html = ReadWhole(kExamples / page);
    EXPECT_EQ(AllMatches(html, R"re(<html[^>]*lang="([^"]*)")re"), std::vector<std::string>{"en"}) << page;
    EXPECT_EQ(AllMatches(html, R"re(<meta charset="([^"]*)")re"), std::vector<std::string>{"utf-8"}) << page;
  }
  std::string error = ReadWhole(kExamples / "fax-error.html");
  using gateway::RefusalReason;
  std::vector<std::string> reasons;
  for (RefusalReason reason : {RefusalReason::kInvalidNumber, RefusalReason::kNoDocument,
                               RefusalReason::kUnknownDocument, RefusalReason::kInternational,
                               RefusalReason::kTooManyDocuments}) {
    reasons.emplace_back(gateway::ReasonName(reason));
  }
  using gateway::DispatchVerdict;
  for (DispatchVerdict verdict :
       {DispatchVerdict::kNotSent, DispatchVerdict::kPartlySent, DispatchVerdict::kUnconfirmed}) {
    reasons.emplace_back(gateway::VerdictName(verdict));
  }
  for (const std::string& reason : reasons) {
    std::string id = "reason-" + reason;
    EXPECT_TRUE(std::regex_search(error, std::regex("id=\"" + id + "\" data-reason[ >]"))) << id << " is not explained";
  }
}

// The sample settings answer before any common web server gives up (60 s
// by default), and velomar's own wait for a silent server ends before
// telvo's limit, so the operator's line names velomar's reason.
TEST(GatewayExamples, SampleTimesComeBeforeTheWebServersLimit) {
  gateway::GatewaySettings settings = SampleSettings(kExamples / "telvo.ini");
  EXPECT_LT(settings.responseTime + 2, 60) << "ResponseTime and the mailer's grace";
  long mailerTimeout = platform::ReadProfileInt("SMTP", "Timeout", 120, (kExamples / "velomar.ini").string());
  EXPECT_LT(mailerTimeout, settings.responseTime);
  EXPECT_TRUE(ReadWhole(kExamples / "telvo.ini").find("\nSERVER=") == std::string::npos)
      << "the sample's SERVER would override velomar.ini's Server";
}

}  // namespace

namespace {

// The Windows samples explain the same keys as the others, in the same
// sections and order, commented out alike: a key added to one sample and
// forgotten in the other fails here. Their paths and means are Windows ones.
TEST(WindowsExamples, SameKeysAsTheOtherSamplesWithWindowsPaths) {
  const std::string keyLines = R"re((?:^|\n)(\[[^\]\n]*\]|;?[A-Za-z]+=))re";
  for (const char* name : {"velomar.ini", "telvo.ini"}) {
    std::string other = ReadWhole(kExamples / name);
    std::string windows = ReadWhole(kExamples / "windows" / name);
    ASSERT_FALSE(windows.empty()) << name;
    EXPECT_EQ(AllMatches(windows, keyLines), AllMatches(other, keyLines)) << name;
    for (const char* unixOnly : {"/etc/", "/usr/", "/srv/", "/bin/sh", "chmod", "$VELOMAR"}) {
      EXPECT_EQ(windows.find(unixOnly), std::string::npos) << name << " mentions " << unixOnly;
    }
  }
  gateway::GatewaySettings settings = SampleSettings(kExamples / "windows" / "telvo.ini");
  EXPECT_EQ(settings.sentUrl, "/fax-sent.html");
  gateway::DocumentProfile profile = gateway::ReadDocumentProfile("pricelist", settings);
  EXPECT_EQ(profile.file, "C:\\webfax\\docs\\price list.pdf");
}

}  // namespace
