// The Windows-only checks behind the TLS connection and the login secrets:
// the certificate name rule, the password file's access list, and
// PasswordCommand run through cmd.exe in a job object. Wine cannot show
// some of these through the real road (its TLS policy matches DNS names
// only, its file access lists come from Unix modes), so they are checked
// here on their own.
#include <gtest/gtest.h>

#include <windows.h>
#include <sddl.h>

#include <chrono>
#include <string>
#include <vector>

#include "mailer/auth.h"
#include "platform/secret_source.h"
#include "platform/win32/certificate_check.h"
#include "platform/win32/file_access.h"

namespace {

using platform::win32::AddressBytes;
using platform::win32::CertificateNames;
using platform::win32::DnsNameMatches;
using platform::win32::NameMismatch;

TEST(CertificateName, WildcardOnlyAsAWholeLeftmostLabel) {
  struct Case {
    const char* pattern;
    const char* host;
    bool matches;
  } cases[] = {
      {"mail.example.org", "mail.example.org", true},
      {"MAIL.Example.ORG", "mail.example.org", true},
      {"mail.example.org", "smtp.example.org", false},
      {"*.example.org", "mail.example.org", true},
      {"*.example.org", "example.org", false},
      {"*.example.org", "a.mail.example.org", false},
      {"*.example.org", ".example.org", false},
      {"*.org", "example.org", false},
      {"m*.example.org", "mail.example.org", false},  // partial wildcards are refused
      {"*ail.example.org", "mail.example.org", false},
      {"mail.*.org", "mail.example.org", false},
      {"*.*.org", "a.example.org", false},
      {"*", "localhost", false},
      {"", "mail.example.org", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DnsNameMatches(c.pattern, c.host), c.matches) << c.pattern << " vs " << c.host;
  }
}

TEST(CertificateName, AddressesOnlyAgainstAddressEntries) {
  CertificateNames names;
  names.dnsNames = {"localhost", "127.0.0.2", "*.example.org"};
  names.addresses = {AddressBytes("127.0.0.1"), AddressBytes("::1")};
  struct Case {
    const char* host;
    const char* mismatch;
  } cases[] = {
      {"127.0.0.1", ""},
      {"::1", ""},
      {"0:0:0:0:0:0:0:1", ""},  // the same address written out
      {"127.0.0.2", "IP address mismatch"},  // a DNS entry never stands for an address
      {"10.0.0.1", "IP address mismatch"},
      {"::2", "IP address mismatch"},
      {"localhost", ""},
      {"mail.example.org", ""},
      {"example.org", "hostname mismatch"},
      {"otherhost", "hostname mismatch"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NameMismatch(names, c.host), c.mismatch) << c.host;
  }
  EXPECT_EQ(AddressBytes("127.1"), "");  // no short forms, as on POSIX
  EXPECT_EQ(AddressBytes("localhost"), "");
}

// An access list built from (SID text, rights, flags) entries.
class TestAcl {
 public:
  struct Entry {
    std::string sid;
    ACCESS_MASK mask;
    BYTE flags;
  };
  explicit TestAcl(const std::vector<Entry>& entries) : buffer_(1024, 0) {
    ACL* acl = get();
    EXPECT_TRUE(::InitializeAcl(acl, static_cast<DWORD>(buffer_.size()), ACL_REVISION));
    for (const Entry& entry : entries) {
      PSID sid = nullptr;
      if (!::ConvertStringSidToSidA(entry.sid.c_str(), &sid)) {
        ADD_FAILURE() << "not a SID: " << entry.sid;
        continue;
      }
      EXPECT_TRUE(::AddAccessAllowedAceEx(acl, ACL_REVISION, entry.flags, entry.mask, sid));
      ::LocalFree(sid);
    }
  }
  ACL* get() { return reinterpret_cast<ACL*>(buffer_.data()); }

 private:
  std::vector<unsigned char> buffer_;
};

TEST(PasswordFileAccess, OnlyThisAccountSystemAndAdministratorsMayRead) {
  const std::string self = "S-1-5-21-1-2-3-1001";
  const std::string system = "S-1-5-18", admins = "S-1-5-32-544", users = "S-1-5-32-545", everyone = "S-1-1-0";
  const BYTE inheritOnly = INHERIT_ONLY_ACE | OBJECT_INHERIT_ACE;
  struct Case {
    const char* name;
    std::vector<TestAcl::Entry> entries;
    bool refused;
  } cases[] = {
      {"this account alone", {{self, FILE_GENERIC_READ, 0}}, false},
      {"as icacls /grant:r leaves it, with SYSTEM and Administrators",
       {{self, GENERIC_READ, 0}, {system, GENERIC_ALL, 0}, {admins, FILE_ALL_ACCESS, 0}},
       false},
      {"Users inherit read under ProgramData", {{self, FILE_ALL_ACCESS, 0}, {users, FILE_GENERIC_READ, 0}}, true},
      {"Everyone, as Wine shows a world-readable mode", {{self, FILE_ALL_ACCESS, 0}, {everyone, FILE_READ_DATA, 0}},
       true},
      {"another account may write", {{self, FILE_GENERIC_READ, 0}, {users, FILE_WRITE_DATA, 0}}, true},
      {"another account may change the list", {{self, FILE_GENERIC_READ, 0}, {users, WRITE_DAC, 0}}, true},
      {"another account with GENERIC_ALL", {{users, GENERIC_ALL, 0}}, true},
      {"others see only the attributes", {{self, FILE_ALL_ACCESS, 0}, {users, FILE_READ_ATTRIBUTES | SYNCHRONIZE, 0}},
       false},
      {"an entry that only passes to children", {{self, FILE_ALL_ACCESS, 0}, {users, GENERIC_READ, inheritOnly}},
       false},
  };
  PSID selfSid = nullptr;
  ASSERT_TRUE(::ConvertStringSidToSidA(self.c_str(), &selfSid));
  for (const auto& c : cases) {
    TestAcl acl(c.entries);
    std::string other = platform::win32::OtherReader(acl.get(), selfSid);
    EXPECT_EQ(!other.empty(), c.refused) << c.name << ": " << other;
  }
  EXPECT_EQ(platform::win32::OtherReader(nullptr, selfSid), "Everyone") << "a null list lets everyone in";
  ::LocalFree(selfSid);
}

// A settings file, or the folder that holds it, is trusted only when it is
// owned by this account or the system's own, and no access-list entry lets
// any other account change it.
TEST(SettingsFileAccess, OnlyThisAccountAndTheSystemMayChange) {
  const std::string self = "S-1-5-21-1-2-3-1001", other = "S-1-5-21-1-2-3-1002";
  const std::string system = "S-1-5-18", admins = "S-1-5-32-544", users = "S-1-5-32-545", everyone = "S-1-1-0";
  const std::string authenticated = "S-1-5-11";
  const std::string installer = "S-1-5-80-956008885-3418522649-1831038044-1851280622-2463895731";
  const BYTE inherited = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
  struct Case {
    const char* name;
    std::string owner;
    std::vector<TestAcl::Entry> entries;
    bool trusted;
  } cases[] = {
      {"this account's own, others read", self,
       {{self, FILE_ALL_ACCESS, 0}, {users, FILE_GENERIC_READ | FILE_GENERIC_EXECUTE, 0}}, true},
      {"the Windows directory as installed", installer,
       {{installer, FILE_ALL_ACCESS, 0}, {system, FILE_GENERIC_READ | FILE_GENERIC_WRITE | DELETE, 0},
        {admins, FILE_GENERIC_READ | FILE_GENERIC_WRITE | DELETE, 0}, {users, FILE_GENERIC_READ, 0}},
       true},
      {"made by an administrator", admins, {{admins, FILE_ALL_ACCESS, 0}, {system, FILE_ALL_ACCESS, 0}}, true},
      {"a folder under C:\\ as made", admins,
       {{admins, FILE_ALL_ACCESS, 0}, {authenticated, FILE_GENERIC_READ | FILE_GENERIC_WRITE | DELETE, inherited}},
       false},
      {"Users may add files", self, {{self, FILE_ALL_ACCESS, 0}, {users, FILE_ADD_FILE, 0}}, false},
      {"Everyone may append", self, {{self, FILE_ALL_ACCESS, 0}, {everyone, FILE_APPEND_DATA, 0}}, false},
      {"another account may delete it", self, {{self, FILE_ALL_ACCESS, 0}, {other, DELETE, 0}}, false},
      {"another account may delete what the folder holds", self,
       {{self, FILE_ALL_ACCESS, 0}, {other, FILE_DELETE_CHILD, 0}}, false},
      {"another account may change the list", self, {{self, FILE_ALL_ACCESS, 0}, {other, WRITE_DAC, 0}}, false},
      {"another account may take it over", self, {{self, FILE_ALL_ACCESS, 0}, {other, WRITE_OWNER, 0}}, false},
      {"another account with GENERIC_WRITE", self, {{other, GENERIC_WRITE, 0}}, false},
      {"owned by another account", other, {{self, FILE_ALL_ACCESS, 0}}, false},
      {"an entry that only passes to children", self,
       {{self, FILE_ALL_ACCESS, 0}, {users, GENERIC_ALL, INHERIT_ONLY_ACE | inherited}}, true},
  };
  PSID selfSid = nullptr;
  ASSERT_TRUE(::ConvertStringSidToSidA(self.c_str(), &selfSid));
  for (const auto& c : cases) {
    TestAcl acl(c.entries);
    PSID owner = nullptr;
    ASSERT_TRUE(::ConvertStringSidToSidA(c.owner.c_str(), &owner));
    std::string writer = platform::win32::OtherWriter(acl.get(), selfSid);
    bool trusted = platform::win32::TrustedOwner(owner, selfSid) && writer.empty();
    EXPECT_EQ(trusted, c.trusted) << c.name << ": " << writer;
    ::LocalFree(owner);
  }
  EXPECT_EQ(platform::win32::OtherWriter(nullptr, selfSid), "Everyone") << "a null list lets everyone in";
  ::LocalFree(selfSid);
}

// PasswordCommand through cmd.exe, with the test child as the command.
std::string Child(const std::string& words) { return "\"" TEST_CHILD_BIN "\" " + words; }

// The command's first line, read as velomar reads it: into a buffer of its own.
std::string SecretOf(const std::string& command, std::chrono::seconds timeout, std::string& errorOutput) {
  std::vector<char> buffer(4096);
  std::size_t length = platform::ReadSecretCommand(command, platform::DeadlineAfter(timeout), buffer, errorOutput);
  return std::string(buffer.data(), length);
}

TEST(PasswordCommand, FirstLineOrTheFailure) {
  struct Case {
    std::string command;
    std::string secret;  // empty: refused
    std::string error;   // what the refusal says
    std::string errorOutput;
  } cases[] = {
      {Child("out s3cret"), "s3cret", "", ""},
      {Child("out s3cret err \"try\\again\"") + " & " + Child("err \"second line\""), "s3cret", "",
       "try\\\\again second line"},
      {Child("exit 3"), "", "PasswordCommand failed (status 3)", ""},
      {Child("err nothing"), "", "PasswordCommand wrote no password", "nothing"},
      // What the command leaves running is ended with it: the password comes
      // without waiting for the sleeper, which holds the output pipe.
      {"start \"\" /b " + Child("sleep 600000") + " & " + Child("out s3cret"), "s3cret", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    std::string errorOutput = "stale";
    try {
      std::string secret = SecretOf(c.command, std::chrono::seconds(60), errorOutput);
      EXPECT_EQ(secret, c.secret);
    } catch (const platform::SecretError& error) {
      EXPECT_TRUE(c.secret.empty());
      EXPECT_EQ(error.what(), c.error);
    }
    EXPECT_EQ(mailer::OneLine(errorOutput), c.errorOutput);  // as velomar says it
  }
}

TEST(PasswordCommand, EndedAtTheTimeLimit) {
  std::string errorOutput;
  try {
    SecretOf(Child("err waiting") + " & " + Child("sleep 600000"), std::chrono::seconds(2), errorOutput);
    ADD_FAILURE() << "a command that overruns its time gives no password";
  } catch (const platform::SecretDeadlinePassed&) {
    // velomar says it with its Timeout.
  }
  EXPECT_EQ(mailer::OneLine(errorOutput), "waiting");
}

}  // namespace
