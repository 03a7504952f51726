// The request object: URL decoding, form splitting with its odd cases,
// environment capture, and reading GET and POST requests within the limits.
#include "gateway/cgi_request.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "tests/input_fd.h"

namespace {

using gateway::CCgiRequest;
using gateway::StringMap;

// A null-terminated environment block over `entries`.
class EnvironmentBlock {
 public:
  // pointers_ point into entries_, which is never changed after construction, so they stay valid
  // while the block lives.
  explicit EnvironmentBlock(const std::vector<std::string>& entries) : entries_(entries) {
    for (const auto& entry : entries_) pointers_.push_back(entry.c_str());
    // The null pointer ends the block, as in a C environment array. An empty entry list gives a
    // block holding only it.
    pointers_.push_back(nullptr);
  }
  const char* const* get() const { return pointers_.data(); }

 private:
  std::vector<std::string> entries_;
  std::vector<const char*> pointers_;
};

// Brackets each key and value so that empty values and blanks show in failure messages.
std::string Show(const StringMap& map) {
  std::string text = "{";
  for (const auto& [key, value] : map) text += " [" + key + "]=[" + value + "]";
  return text + " }";
}

TEST(CgiUrlDecode, DecodesByTheEscapeFormula) {
  // Characters that are not hex digits still get a digit value, and the result keeps only the low
  // byte. For "%zz", z counts 35, and 35*16+35 = 595 is 83 mod 256, which is "S". An escape needs
  // two characters after "%", or it stays as sent.
  const struct {
    std::string text, want;
  } cases[] = {
      {"John+Smith", "John Smith"},
      {"New%20York", "New York"},
      {"%2b%2B", "++"},
      {"%e9%E9", "\xE9\xE9"},
      {"%1G", " "},                     // G counts as 16
      {"%G1", "\x01"},                  // 16 mod 16 is 0
      {"%%41", "\xE4" "1"},             // "%" gives 14 in the high place
      {"%zz", "S"},                     // 16 * 3 + 35
      {"a%00b", std::string("a\0b", 3)},  // kept in the value
      {"%", "%"},                       // escapes cut short by the end stay as sent
      {"50%", "50%"},
      {"%4", "%4"},
      {"%41%4", "A%4"},
      {"%+", "%+"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CCgiRequest::UrlDecode(c.text), c.want) << "decoding [" << c.text << "]";
  }
}

// The query is split on "&" and "=" before any %XX is decoded, so %26 and %3D land in values as
// data. A name runs up to the next "=", taking any "&" in it, so "a&b=2" gives the field A&B.
// Names are upper-cased but never decoded. A repeated name joins its values with "^", but an empty
// first value leaves nothing to join to: "D=&D=x" gives "x", while "D=a&D=" gives "a^".
TEST(CgiForm, SplitsBeforeDecodingWithEveryOddCase) {
  const struct {
    std::string query;
    StringMap want;
  } cases[] = {
      {"a=1&b=2", {{"A", "1"}, {"B", "2"}}},
      {"name=John+Smith&city=New%20York", {{"NAME", "John Smith"}, {"CITY", "New York"}}},
      {"DOCUMENT=a&DOCUMENT=b&DOCUMENT=c", {{"DOCUMENT", "a^b^c"}}},
      {"D=&D=x", {{"D", "x"}}},
      {"D=a&D=", {{"D", "a^"}}},
      {"D=x&D=&D=y", {{"D", "x^^y"}}},
      {"a=&b=2", {{"A", ""}, {"B", "2"}}},
      {"a=&&b=2", {{"A", ""}, {"&B", "2"}}},
      {"a=1&b", {{"A", "1"}, {"B", ""}}},
      {"a=1&&b=2", {{"A", "1"}, {"&B", "2"}}},
      {"a&b=2", {{"A&B", "2"}}},
      {"=x&b=2", {{"X&B", "2"}}},
      {"a=b=c&d=1", {{"A", "b=c"}, {"D", "1"}}},
      {"a==&b=1", {{"A", "="}, {"B", "1"}}},
      {"first%20name=x&fax+no=1", {{"FIRST%20NAME", "x"}, {"FAX+NO", "1"}}},
      {"a=%26%3D&b=%5E", {{"A", "&="}, {"B", "^"}}},
      {"a=1%&b=%4", {{"A", "1%"}, {"B", "%4"}}},
      {"&&&", {{"&&&", ""}}},
      {"", {}},
  };
  for (const auto& c : cases) {
    EnvironmentBlock env({"QUERY_STRING=" + c.query});
    InputFd noBody("");
    CCgiRequest request;
    // A refusal means the request was not served. No result means every query here is accepted,
    // even the malformed ones.
    ASSERT_FALSE(request.ReadRequest(noBody.file(), env.get()));
    EXPECT_EQ(request.FormFields(), c.want)
        << "query [" << c.query << "]\n got " << Show(request.FormFields()) << "\nwant " << Show(c.want);
  }
}

TEST(CgiForm, FieldLookupIgnoresLetterCase) {
  // Each spelling is stored under one upper-cased name, so every spelling asked finds it.
  for (std::string sent : {"FAXNUMBER", "faxnumber", "FaxNumber"}) {
    EnvironmentBlock env({"QUERY_STRING=" + sent + "=555"});
    InputFd noBody("");
    CCgiRequest request;
    request.ReadRequest(noBody.file(), env.get());
    for (std::string asked : {"faxnumber", "FaxNumber", "FAXNUMBER"}) {
      EXPECT_EQ(request.GetField(asked), "555") << "sent " << sent << ", asked " << asked;
    }
  }
}

TEST(CgiEnvironment, CapturesNamesUpperCasedAndValuesUpToABackquote) {
  const std::string longValue(20000, 'v');  // held whole
  // Later duplicates overwrite earlier ones, so "path" then "Path" leaves /usr/bin. Leading
  // backquotes are dropped before the value is cut at the next one, so "``lead`" gives "lead".
  // "==" leaves no entry, and "=C:=C:\" is kept under "C:".
  EnvironmentBlock env({"X=ab`cd", "EMPTY=", "=C:=C:\\", "path=/bin", "Path=/usr/bin", "TICK=``lead`", "EQ=a=b",
                        "ONLYNAME", "==", "BQ=```", "mixed_Case9=1", "LONG=" + longValue});
  CCgiRequest request;
  request.CaptureEnvironment(env.get());
  StringMap want{{"X", "ab"},        {"EMPTY", ""},  {"C:", "C:\\"}, {"PATH", "/usr/bin"},   {"TICK", "lead"},
                 {"EQ", "a=b"},      {"ONLYNAME", ""}, {"BQ", ""},     {"MIXED_CASE9", "1"}, {"LONG", longValue}};
  EXPECT_EQ(request.Environment(), want) << "got " << Show(request.Environment()).substr(0, 500);
  // GetEnv ignores letter case like GetField, and a missing name gives an empty string.
  EXPECT_EQ(request.GetEnv("Path"), "/usr/bin");
  EXPECT_EQ(request.GetEnv("c:"), "C:\\");
  EXPECT_EQ(request.GetEnv("MISSING"), "");
}

struct ReadCase {
  const char* name;
  std::vector<std::string> env;
  std::string body;
  // Otherwise the HTTP status of the refusal.
  int wantRefusal;  // 0: served
  StringMap wantFields;
  // Only the named entries are checked; others in the environment are ignored.
  std::vector<std::pair<std::string, std::optional<std::string>>> wantEnv;  // nullopt: no entry
  // The announced length, INT32_MAX when the sent number overflows, or for GET the query's raw
  // length.
  std::int32_t wantContentLength;
};

TEST(CgiRead, FillsTheRequestFromGetOrPost) {
  // The cases trace the reading rules. " +3" reads as 3, so only "a=1" of the body is taken. "abc"
  // falls back to GET and sets CONTENT_LENGTH to the query's 3 bytes. "a=%26&b=x+y" counts 11 raw
  // bytes although its unescaped copy is shorter. "a=" plus 39998 x's is 40000 bytes, one past the
  // 39999 limit, hence 414. A body of that size gets 413.
  const ReadCase cases[] = {
      {"GET",
       {"QUERY_STRING=a=1&b=2"}, "", 0, {{"A", "1"}, {"B", "2"}},
       {{"CONTENT_LENGTH", "7"}, {"QUERY_STRING_UNESCAPED", "a=1&b=2"}}, 7},
      {"POST replaces the URL's query",
       {"QUERY_STRING=x=9", "CONTENT_LENGTH=7"}, "a=1&b=2", 0, {{"A", "1"}, {"B", "2"}},
       {{"QUERY_STRING", "a=1&b=2"}, {"CONTENT_LENGTH", "7"}}, 7},
      {"POST reads only the announced bytes",
       {"CONTENT_LENGTH= +3"}, "a=1&b=2", 0, {{"A", "1"}}, {{"QUERY_STRING", "a=1"}}, 3},
      {"nothing at all",
       {}, "", 0, {},
       {{"CONTENT_LENGTH", "0"}, {"QUERY_STRING", std::nullopt}, {"QUERY_STRING_UNESCAPED", std::nullopt}}, 0},
      {"a CONTENT_LENGTH that is no number reads as GET",
       {"CONTENT_LENGTH=abc", "QUERY_STRING=q=1"}, "z=2", 0, {{"Q", "1"}}, {{"CONTENT_LENGTH", "3"}}, 3},
      {"the whole text decoded, delimiters included",
       {"QUERY_STRING=a=%26&b=x+y"}, "", 0, {{"A", "&"}, {"B", "x y"}},
       {{"QUERY_STRING_UNESCAPED", "a=&&b=x y"}}, 11},
      {"negative CONTENT_LENGTH", {"CONTENT_LENGTH=-1"}, "a=1", 400, {}, {}, -1},
      {"body shorter than announced", {"CONTENT_LENGTH=10"}, "a=1", 400, {}, {}, 10},
      {"body of 40000 bytes", {"CONTENT_LENGTH=40000"}, "a=1", 413, {}, {}, 40000},
      {"huge CONTENT_LENGTH", {"CONTENT_LENGTH=99999999999999999999"}, "a=1", 413, {}, {}, INT32_MAX},
      {"query of 40000 bytes", {"QUERY_STRING=a=" + std::string(39998, 'x')}, "", 414, {}, {}, 40000},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    EnvironmentBlock env(c.env);
    InputFd body(c.body);
    CCgiRequest request;
    std::optional<gateway::RequestRefusal> refusal = request.ReadRequest(body.file(), env.get());
    // Zero stands for no refusal, so served and refused cases compare alike.
    EXPECT_EQ(refusal ? refusal->status : 0, c.wantRefusal) << (refusal ? refusal->reason : "");
    EXPECT_EQ(request.FormFields(), c.wantFields) << "got " << Show(request.FormFields());
    for (const auto& [name, value] : c.wantEnv) {
      auto found = request.Environment().find(name);
      std::optional<std::string> got;
      if (found != request.Environment().end()) got = found->second;
      EXPECT_EQ(got, value) << name;
    }
    // Checked even on refusal, since the refusal depends on this value.
    EXPECT_EQ(request.ContentLength(), c.wantContentLength);
  }
}

// The operator is told the CONTENT_LENGTH the web server sent, not what it
// was read as, cut after 64 bytes.
TEST(CgiRead, RefusalNamesTheLengthAsSent) {
  const struct {
    std::string sent;
    std::string wantReason;
  } cases[] = {
      {"99999999999999999999", "form body of 99999999999999999999 bytes (limit 39999)"},
      {" 40000", "form body of 40000 bytes (limit 39999)"},
      {std::string(70, '9'), "form body of " + std::string(64, '9') + "... bytes (limit 39999)"},
      {"-99999999999999999999", "CONTENT_LENGTH -99999999999999999999 is negative"},
  };
  for (const auto& c : cases) {
    EnvironmentBlock env({"CONTENT_LENGTH=" + c.sent});
    InputFd body("a=1");
    CCgiRequest request;
    std::optional<gateway::RequestRefusal> refusal = request.ReadRequest(body.file(), env.get());
    // ASSERT ends the case before `refusal` is dereferenced when it is empty.
    ASSERT_TRUE(refusal) << c.sent;
    EXPECT_EQ(refusal->reason, c.wantReason);
  }
}

}  // namespace
