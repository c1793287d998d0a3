// The link client's calls for the tables' versions, the worker generation, a stopped
// service's reason and the user list, against the real VyrRadius on the plain link and
// the TLS link alike.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/LinkCodec.h"
#include "platform/Files.h"
#include "platform/Tls.h"
#include "testing/TestSupport.h"
#include "tool/core/AdminLink.h"
#include "tool/core/ConfigTables.h"
#include "tool/core/ServiceCommands.h"
#include "tool/core/UserCommands.h"

namespace vyr {
namespace {

using ::vyr::testing::CRunLayout;
using ::vyr::testing::CServerProcess;
using ::vyr::testing::ReadFile;

constexpr auto kLimit = std::chrono::seconds(5);

class LinkState : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    ForgetTableVersions();
    m_run.SetConfig({{"AdminTLS", "Yes"}});
    m_server =
        std::make_unique<CServerProcess>(m_run.Program(), std::vector<std::string>{"-debug"});
    ASSERT_TRUE(m_server->WaitForOutput("VyrRadius Administration Service Started."))
        << m_server->Output();
    m_fingerprint = CertificateFileFingerprint(m_run.Path("config/AdminTLS.crt"));
  }
  void TearDown() override { ForgetTableVersions(); }

  CAdminLink Link() const {
    if (!GetParam()) return CAdminLink({"127.0.0.1", m_run.AdminPort(), m_run.Secret()}, kLimit);
    return CAdminLink({"127.0.0.1", m_run.AdminTlsPort(), m_run.Secret(), true, m_fingerprint},
                      kLimit);
  }

  // Two clients that have read bob's record.
  static void ReadBoth(CAdminLink& link, CUserCommands* mine, CUserCommands* other) {
    for (CUserCommands* commands : {mine, other}) {
      commands->m_strUserName = "bob";
      commands->EditView(link);
      ASSERT_EQ(commands->m_strStatus, "bob - Information Retrieved!");
    }
  }

  CRunLayout m_run;
  std::unique_ptr<CServerProcess> m_server;
  std::string m_fingerprint;
};

// The version is kept apart from the table and sent back with its write; a write from an
// old version is refused with the server's text, and nothing is written.
TEST_P(LinkState, ATableIsWrittenFromTheVersionItWasFetchedAt) {
  struct Case {
    const char* send;
    const char* write;
    const char* file;
    const char* key;
    const char* refusal;
  } cases[] = {
      {"SEND_CONFIG", "WRITE_CONFIG", "config/VyrRadius.cfg", "NoteA",
       "Error Writing VyrRadius.cfg - Changed Since Read"},
      {"SEND_CLIENTS", "WRITE_CLIENTS", "config/Clients.cfg", "10.0.0.1",
       "Error Writing Clients.cfg - Changed Since Read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.write);
    CAdminLink link = Link();
    StringTable table;
    std::string version;
    ASSERT_EQ(FetchTable(link, c.send, &table, nullptr, &version), 0) << FailureText(link);
    EXPECT_EQ(version.size(), 64u);
    EXPECT_EQ(table.count("_Version"), 0u);
    EXPECT_EQ(KnownTableVersion(c.write), version);
    table[c.key] = "first";
    std::string refusal;
    ASSERT_EQ(SendTable(link, c.write, table, &refusal), 0) << refusal;
    // The new file's version is kept: a second change from the same client goes through.
    EXPECT_NE(KnownTableVersion(c.write), version);
    table[c.key] = "second";
    ASSERT_EQ(SendTable(link, c.write, table, &refusal), 0) << refusal;
    StringTable fetched;
    ASSERT_EQ(FetchTable(link, c.send, &fetched), 0);
    EXPECT_EQ(Lookup(fetched, c.key), "second");

    // Another client that fetched before those writes.
    const std::string before = ReadFile(m_run.Path(c.file));
    KeepTableVersion(c.send, version);
    table[c.key] = "late";
    EXPECT_EQ(SendTable(link, c.write, table, &refusal), 2);
    EXPECT_EQ(refusal, c.refusal);
    EXPECT_EQ(ReadFile(m_run.Path(c.file)), before);
    EXPECT_EQ(before.find("_Version"), std::string::npos);
  }
}

// A table whose fetch failed holds nothing of the server's: it is not written.
TEST_P(LinkState, ATableWhoseFetchFailedIsNotWritten) {
  const std::string before = ReadFile(m_run.Path("config/Clients.cfg"));
  CAdminLink closed({"127.0.0.1", ::vyr::testing::FreePort(), m_run.Secret()}, kLimit);
  StringTable table;
  EXPECT_EQ(FetchTable(closed, "SEND_CLIENTS", &table), -1);
  table["10.0.0.9"] = "only-this";
  CAdminLink link = Link();
  EXPECT_EQ(SendTable(link, "WRITE_CLIENTS", table), 3);
  EXPECT_EQ(ReadFile(m_run.Path("config/Clients.cfg")), before);
  // Fetched again, the table is written.
  table.clear();
  ASSERT_EQ(FetchTable(link, "SEND_CLIENTS", &table), 0);
  table["10.0.0.9"] = "added";
  EXPECT_EQ(SendTable(link, "WRITE_CLIENTS", table), 0);
  EXPECT_NE(ReadFile(m_run.Path("config/Clients.cfg")).find("10.0.0.9"), std::string::npos);
}

// EditView's record is the base of the AddUpdate that follows: a record another client
// changed in between is not overwritten.
TEST_P(LinkState, AUserRecordIsWrittenFromTheRecordRead) {
  m_run.WriteUser("bob", "password=Old-1\r\n");
  CAdminLink link = Link();
  CUserCommands mine, other;
  ASSERT_NO_FATAL_FAILURE(ReadBoth(link, &mine, &other));
  other.m_strPassword = "Other-2";
  other.AddUpdate(link);
  EXPECT_EQ(other.m_strStatus, "bob - Successfully Added!");
  mine.m_strPassword = "Mine-3";
  mine.AddUpdate(link);
  EXPECT_EQ(mine.m_strStatus, "Error Storing User - Changed Since Read");
  EXPECT_NE(ReadFile(m_run.Path("users/bob")).find("password=Other-2"), std::string::npos);
  // Read again, the change goes through.
  mine.EditView(link);
  mine.m_strPassword = "Mine-3";
  mine.AddUpdate(link);
  EXPECT_EQ(mine.m_strStatus, "bob - Successfully Added!");
}

// After a refusal the record is fetched again without touching the page's fields: what
// changed is given, and the write confirmed after it goes over the record as it is now.
TEST_P(LinkState, ARefusedUserRecordIsFetchedAgainAndCanGoOverTheNewOne) {
  m_run.WriteUser("bob", "password=Old-1\r\nSession-Timeout=60\r\n");
  CAdminLink link = Link();
  CUserCommands mine, other;
  ASSERT_NO_FATAL_FAILURE(ReadBoth(link, &mine, &other));
  other.m_strPassword = "Other-2";
  other.m_strAttributes = "Session-Timeout=30\r\nIdle-Timeout=5";
  other.AddUpdate(link);
  ASSERT_EQ(other.m_strStatus, "bob - Successfully Added!");
  mine.m_strAttributes = "Session-Timeout=90";
  mine.AddUpdate(link);
  ASSERT_TRUE(mine.ChangedSinceRead()) << mine.m_strStatus;
  std::string difference;
  const auto masked = [](const std::string&) { return std::string("********"); };
  ASSERT_EQ(mine.RefetchChanged(link, masked, "\n", &difference), UserRefetch::Changed)
      << mine.m_strStatus;
  EXPECT_EQ(difference,
            "password: ******** -> ********\nsession-timeout: 60 -> 30\nidle-timeout: added 5\n");
  EXPECT_EQ(mine.m_strAttributes, "Session-Timeout=90");
  EXPECT_EQ(mine.m_strPassword, "Old-1");
  mine.AddUpdate(link);
  EXPECT_EQ(mine.m_strStatus, "bob - Successfully Added!");
  EXPECT_NE(ReadFile(m_run.Path("users/bob")).find("Session-Timeout=90"), std::string::npos);

  // Removed meanwhile: said so, and a write after it adds the user again only while no
  // other client has.
  mine.EditView(link);
  other.m_strUserName = "bob";
  other.Remove(link);
  ASSERT_EQ(other.m_strStatus, "bob - Successfully Removed!");
  mine.m_strAttributes = "Session-Timeout=10";
  mine.AddUpdate(link);
  ASSERT_TRUE(mine.ChangedSinceRead()) << mine.m_strStatus;
  EXPECT_EQ(mine.RefetchChanged(link, masked, "\n", &difference), UserRefetch::Removed);
  EXPECT_EQ(difference, "");
  other.m_strUserName = "bob";
  other.m_strPassword = "Third-3";
  other.m_strAttributes.clear();
  other.AddUpdate(link);
  ASSERT_EQ(other.m_strStatus, "bob - Successfully Added!");
  mine.AddUpdate(link);
  EXPECT_TRUE(mine.ChangedSinceRead()) << mine.m_strStatus;
  EXPECT_NE(ReadFile(m_run.Path("users/bob")).find("password=Third-3"), std::string::npos);
}

// A record past one message, from a client that does not check it first: the server says
// so instead of taking it for an empty record, and stores nothing.
TEST_P(LinkState, TheServerSaysARecordIsTooLong) {
  CAdminLink link = Link();
  std::string reply;
  ASSERT_EQ(link.Exchange("ADD_USER",
                          "username&bob;password&pw;attributes&reply-message=" +
                              std::string(kLinkMaxMessage, 'x') + ";",
                          &reply),
            0)
      << FailureText(link);
  EXPECT_EQ(reply, "Error Storing User - Data Too Long");
  EXPECT_FALSE(FileExists(m_run.Path("users/bob")));
}

TEST_P(LinkState, TheUserListTheGenerationAndTheServicesReport) {
  for (const char* name : {"alice", "alfred", "bob"}) m_run.WriteUser(name, "password=x\r\n");
  CAdminLink link = Link();
  std::vector<std::string> names;
  bool more = true;
  std::string error;
  ASSERT_EQ(ListUsers(link, "al", 10, &names, &more, &error), 0) << error << FailureText(link);
  EXPECT_EQ(names, (std::vector<std::string>{"alfred", "alice"}));
  EXPECT_FALSE(more);
  ASSERT_EQ(ListUsers(link, "", 1, &names, &more, &error), 0);
  EXPECT_EQ(names, (std::vector<std::string>{"alfred"}));
  EXPECT_TRUE(more);
  EXPECT_EQ(ListUsers(link, "a;b", 1, &names, &more, &error), 1);
  EXPECT_FALSE(error.empty());

  unsigned long long generation = 0;
  ASSERT_EQ(AskGeneration(link, &generation), 0);
  EXPECT_EQ(generation, 1u);
  ServiceReport report;
  ASSERT_EQ(AskServiceReport(link, &report), 0);
  EXPECT_EQ(report.states, (ReportedStates{"running", "running", "running"}));
  EXPECT_EQ(report.reasons, ReportedStates());
  EXPECT_EQ(report.nGeneration, 1u);
}

INSTANTIATE_TEST_SUITE_P(Links, LinkState, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return param.param ? "Tls" : "Plain";
                         });

}  // namespace
}  // namespace vyr
