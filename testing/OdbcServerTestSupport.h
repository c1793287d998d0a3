// Test-only: the real program in ODBC mode on the test data source (TestDatabase), with a
// NAS stand-in, an administration client and the data source read back by its own client.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <thread>

#include "common/LinkCodec.h"
#include "testing/AccountingClient.h"
#include "testing/AdminTestPeer.h"
#include "testing/AuthTestSupport.h"
#include "testing/DatabaseTestSupport.h"
#include "testing/TestSupport.h"

namespace vyr::testing {

namespace fs = std::filesystem;

inline constexpr int kAccept = 2;
inline constexpr int kReject = 3;
inline constexpr const char* kUserError = "Error Accessing User - User may not exist.";
inline constexpr const char* kAcctLog = "logs/Acct.07.2026.log";
inline constexpr const char* kAdminLog = "logs/Admin.07.2026.log";
inline constexpr const char* kAuthLog = "logs/Auth.07.08.2026.log";

// The ODBC keys of VyrRadius.cfg as the README sets them, for the given data source.
inline StringTable OdbcConfig(const std::string& dsn, const std::string& user,
                              const std::string& password) {
  return {{"UserOption", "ODBC"},
          {"DSN", dsn},
          {"DSNUser", user},
          {"DSNPass", password},
          {"Table", "users"},
          {"UsernameField", "username"},
          {"PasswordField", "password"},
          {"AttributesField", "attributes"},
          {"AcctLogging", "Both"},
          {"AcctDSN", dsn},
          {"AcctDSNUser", user},
          {"AcctDSNPass", password},
          {"AcctODBCTable", "acct"},
          {"AcctODBCAttributes", "1, 4, 5, 40, 44, 46, TS"},
          {"AFN-1", "user_name"},
          {"AFN-4", "nas_ip_address"},
          {"AFN-5", "nas_port"},
          {"AFN-40", "status_type"},
          {"AFN-44", "session_id"},
          {"AFN-46", "session_time"},
          {"AFN-TS", "stamp"}};
}

// The program in a temporary home, in ODBC mode on the test data source, at noon of
// 07/08/2026 UTC, all three services in the console.
class OdbcServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(TestDatabase().IsReady());
    ASSERT_TRUE(TestDatabase().LoadSchema({"users", "acct"}));
    m_run.SetConfig(
        OdbcConfig(TestDatabase().Dsn(), TestDatabase().User(), TestDatabase().Password()));
    m_run.SetConfig({{"AdminTimeout", "2"}});
    m_odbcEnv = TestDatabase().Odbc().Environment();
  }

  // Starts the program and waits for the three services; false when one did not start.
  // Each opens its own connection, and connects take turns, which under ThreadSanitizer on
  // a busy machine can take long.
  bool Start(const StringTable& config = {}) {
    if (!config.empty()) m_run.SetConfig(config);
    std::map<std::string, std::string> env = m_odbcEnv;
    env["TZ"] = "UTC";
    env["VYRRADIUS_CLOCK"] = kNoonClock;
    m_server =
        std::make_unique<CServerProcess>(m_run.Program(), std::vector<std::string>{"-debug"}, env);
    for (const char* started :
         {"VyrRadius Authentication Service Started.", "VyrRadius Accounting Service Started.",
          "VyrRadius Administration Service Started."}) {
      if (!m_server->WaitForOutput(started, std::chrono::seconds(60))) {
        // The administration log is where a failed bind or connect of that service shows.
        std::cerr << kAdminLog << ":\n" << ReadFile(m_run.Path(kAdminLog));
        return false;
      }
    }
    return true;
  }

  std::string Output() const { return m_server ? m_server->Output() : std::string(); }
  // Waits until the output holds the text `count` times; false after ten seconds.
  bool WaitForCount(const std::string& text, size_t count) const {
    for (int i = 0; i < 500; ++i) {
      if (CountOf(Output(), text) >= static_cast<int>(count)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  void Exec(const std::string& sql) { ASSERT_TRUE(TestDatabase().Query(sql)) << sql; }
  std::vector<std::string> Rows(const std::string& sql) {
    std::vector<std::string> rows;
    EXPECT_TRUE(TestDatabase().Query(sql, &rows)) << sql;
    return rows;
  }

  CReply Authenticate(unsigned char id, const std::string& name, const std::string& password,
                      const std::string& extra = "") {
    CNas nas(m_run.AuthPort());
    return nas.Ask(PapRequest(id, name, password, m_run.Secret(), extra), m_run.Secret());
  }

  // One administration exchange as the tool makes it: the enciphered word, the data
  // message, then everything until the server closes.
  std::string Admin(const std::string& word, const std::string& data) {
    CAdminPeer peer(m_run.AdminPort());
    EXPECT_TRUE(peer.Connected());
    peer.Send(LinkCipher(word, m_run.Secret()));
    if (!data.empty()) peer.Send(data);
    // The end of the data message, also for a record short of an entry.
    peer.CloseSending();
    return peer.ReceiveUntilClosed();
  }
  std::string AddUser(const StringTable& record) {
    std::string data;
    EXPECT_TRUE(PairsToText(record, PairForm::Ampersand, &data));
    return Admin("ADD_USER", data);
  }
  StringTable EditUser(const std::string& name) {
    StringTable pairs;
    TextToPairs(Admin("EDIT_USER", "username=" + name + ";"), PairForm::Ampersand, &pairs);
    return WithoutLinkPairs(pairs);
  }
  std::string RemoveUser(const std::string& name) {
    return Admin("REMOVE_USER", "username=" + name + ";");
  }
  // The administration log's events (after date and source).
  std::vector<std::string> AdminEvents() const {
    std::vector<std::string> events;
    for (const std::string& line : ReadLines(m_run.Path(kAdminLog))) {
      size_t tab = line.find('\t', line.find('\t') + 1);
      events.push_back(tab == std::string::npos ? line : line.substr(tab + 1));
    }
    return events;
  }

  // An Accounting-Request of the session with the status (1 Start, 2 Stop).
  std::string AcctRequest(unsigned char id, const std::string& user, const std::string& session,
                          uint32_t status) {
    std::string attributes = RadiusAttribute(1, user) + IntegerAttribute(40, status) +
                             RadiusAttribute(44, session) + IntegerAttribute(5, 7);
    if (status == 2) attributes += IntegerAttribute(46, 600);
    return AccountingRequest(id, attributes, m_run.Secret());
  }
  // Sends the request once; true when the Accounting-Response came.
  bool Account(const std::string& request,
               std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    CUdpPeer nas;
    nas.Send(m_run.AcctPort(), request);
    return IsAccountingResponse(nas.Receive(limit), request, m_run.Secret());
  }

  CRunLayout m_run;
  std::map<std::string, std::string> m_odbcEnv;
  std::unique_ptr<CServerProcess> m_server;
};

}  // namespace vyr::testing
