// The clients file as every service of the real program reads it: an address listed
// without a secret is no client, whatever a peer sends from it.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/LinkCodec.h"
#include "testing/AccountingClient.h"
#include "testing/AdminTestPeer.h"
#include "testing/AuthTestSupport.h"
#include "testing/TestSupport.h"

namespace vyr {
namespace {

using namespace ::vyr::testing;

// Everything a peer on 127.0.0.2, listed without a secret, can sign or encipher with the
// empty secret is treated as coming from no client: no accounting record and no answer,
// an Access-Reject for "INVALID-CLIENT", an administration connection closed unread. The
// workstation on 127.0.0.1 is served meanwhile.
TEST(ClientsSystem, AnAddressListedWithoutASecretIsNoClient) {
  CRunLayout run;
  run.WriteConfigFile("Clients.cfg", "127.0.0.1\tloopback-secret\n127.0.0.2\n");
  CServerProcess server(run.Program(), {"-debug"},
                        {{"TZ", "UTC"}, {"VYRRADIUS_CLOCK", kNoonClock}});
  ASSERT_TRUE(server.WaitForOutput("VyrRadius Administration Service Started.")) << server.Output();
  ASSERT_TRUE(server.WaitForOutput("VyrRadius Accounting Service Started.")) << server.Output();
  ASSERT_TRUE(server.WaitForOutput("VyrRadius Authentication Service Started.")) << server.Output();
  const std::string detail = run.Path("logs/Acct.07.2026.log");
  const std::string detailAtStart = ReadFile(detail);

  CUdpPeer forger("127.0.0.2");
  for (const char* status : {"Start", "Stop"}) {
    SCOPED_TRACE(status);
    const std::string forged =
        AccountingRequest(7,
                          IntegerAttribute(40, status[2] == 'a' ? 1 : 2) +
                              RadiusAttribute(1, "victim") + RadiusAttribute(44, "forged-session"),
                          "");
    forger.Send(run.AcctPort(), forged);
    EXPECT_EQ(forger.Receive(std::chrono::milliseconds(500)), "");
  }
  // A real client's request answered after the forged ones: they have been handled.
  CUdpPeer nas;
  const std::string marker =
      AccountingRequest(8, IntegerAttribute(40, 1) + RadiusAttribute(44, "marker"), run.Secret());
  nas.Send(run.AcctPort(), marker);
  EXPECT_TRUE(IsAccountingResponse(nas.Receive(), marker, run.Secret()));
  const std::string added = ReadFile(detail).substr(detailAtStart.size());
  EXPECT_EQ(added.find("forged-session"), std::string::npos) << added;
  EXPECT_NE(added.find("marker"), std::string::npos) << added;
  EXPECT_EQ(ReadFile(run.Path("logs/AcctSum.07.2026.log")).find("victim"), std::string::npos);

  CAuthLogTail log(run.Path("logs/" + std::string(kNoonLogName)), kNoonDate);
  log.Take();
  CNas unlisted(run.AuthPort(), "127.0.0.2");
  // Discarded unanswered; only a count per minute is logged, never the request itself.
  const CReply reply =
      unlisted.Ask(PapRequest(9, "alice", "anything", ""), "", std::chrono::milliseconds(500));
  EXPECT_EQ(reply.code, -1);
  EXPECT_EQ(log.Take(), std::vector<std::string>{});

  const std::string adminLog = run.Path("logs/Admin.07.2026.log");
  const std::string adminAtStart = ReadFile(adminLog);
  {
    CAdminPeer peer(run.AdminPort(), "127.0.0.2");
    ASSERT_TRUE(peer.Connected());
    peer.Send(LinkCipher("SEND_CLIENTS", ""));
    bool closed = false;
    EXPECT_EQ(peer.ReceiveUntilClosed(&closed), "");
    EXPECT_TRUE(closed);
  }
  CAdminPeer workstation(run.AdminPort());
  workstation.Send(LinkCipher("READY", run.Secret()));
  EXPECT_EQ(workstation.ReceiveUntilClosed(), "SUCCESS");
  EXPECT_EQ(ReadFile(adminLog), adminAtStart);
}

// Clients by address and by network, of both families, on one dual-stack socket: the most
// specific entry holding the sender gives the secret (an address over the network that
// holds it, the longer prefix over the shorter), and IPv4 senders arriving on "::" are
// the IPv4 clients they are.
TEST(ClientsSystem, TheMostSpecificEntryGivesTheSecretOverBothFamilies) {
  CRunLayout run;
  run.SetConfig({{"IPAddress", "::"}});
  run.WriteConfigFile("Clients.cfg",
                      "127.0.0.0/8\tnet-eight\n"
                      "127.0.0.2\taddress-two\n"
                      "::/48\twide-six\n"
                      "::1/128\tnarrow-six\n");
  run.WriteUser("alice", "password=Alice-Secret1\n");
  CServerProcess server(run.Program(), {"-xauth"},
                        {{"TZ", "UTC"}, {"VYRRADIUS_CLOCK", kNoonClock}});
  ASSERT_TRUE(server.WaitForOutput("VyrRadius Authentication Service Started.")) << server.Output();
  ASSERT_EQ(server.Output().find("Error Binding"), std::string::npos) << server.Output();
  struct Case {
    const char* from;
    const char* secret;
    bool answered;  // with an Access-Accept signed with that secret
  };
  const Case cases[] = {
      {"127.0.0.2", "address-two", true}, {"127.0.0.2", "net-eight", false},
      {"127.0.0.3", "net-eight", true},   {"127.0.0.3", "address-two", false},
      {"::1", "narrow-six", true},        {"::1", "wide-six", false},
  };
  unsigned char id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " " + c.secret);
    CUdpPeer peer(c.from);
    const std::string request = PapRequest(++id, "alice", "Alice-Secret1", c.secret);
    peer.Send(run.AuthPort(), request,
              std::string(c.from).find(':') == std::string::npos ? "127.0.0.1" : "::1");
    const CReply reply = ParseReply(peer.Receive(), request, c.secret);
    EXPECT_EQ(reply.authenticatorOk, c.answered);
    if (c.answered) {
      EXPECT_EQ(reply.code, 2);
    }
  }
}

}  // namespace
}  // namespace vyr
