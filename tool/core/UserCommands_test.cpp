/*
 * Drives CUserCommands against a test peer on the link and checks both ends: the status and fields
 * the page is left with, and the command words and pairs that were sent. A test gives the peer its
 * reply, fills the members of m_page, runs a command over Link() and compares. Refusals made
 * before sending are proved by the peer's command list staying empty. The functions that shape
 * attribute text and compare two reads of a record need no peer and run over tables of cases at
 * the end.
 */
#include "tool/core/UserCommands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "common/LinkCodec.h"
#include "testing/tool/LinkPeer.h"
#include "tool/core/HostSettings.h"

namespace vyr {
namespace {

// One page serves all the commands of a test, so what a command leaves in the fields is what the
// next one starts from, as on the real page.
class UserCommands : public CLinkPeerTest {
 protected:
  // The base class sets up first; the page then gets its opening status, which PageStartsReady
  // reads without running a command.
  void SetUp() override {
    CLinkPeerTest::SetUp();
    m_page.InitPage();
  }
  // Waits until index + 1 commands have come in before taking the one at index, so index 0 waits
  // for one command. The form must be the one the command is sent in: the ADD_USER tests read
  // Ampersand, the EDIT_USER test Equals.
  StringTable SentPairs(size_t index, PairForm form) {
    StringTable pairs;
    TextToPairs(m_peer.WaitForCommands(index + 1).at(index).strData, form, &pairs);
    return pairs;
  }
  CUserCommands m_page;
};

TEST_F(UserCommands, PageStartsReady) { EXPECT_EQ(m_page.m_strStatus, "Ready."); }

// The user name is asked for before the password, and only AddUpdate asks for a password: EditView
// and Remove get an empty one here and complain of the name alone.
TEST_F(UserCommands, MissingFieldsSendNothing) {
  struct Case {
    const char* pszUser;
    const char* pszPassword;
    void (CUserCommands::*command)(CAdminLink&);
    const char* pszStatus;
  } cases[] = {
      {"", "pw", &CUserCommands::AddUpdate, "You must first specify a USERNAME."},
      {"bob", "", &CUserCommands::AddUpdate, "You must first specify a PASSWORD."},
      {"", "", &CUserCommands::EditView, "You must first specify a USERNAME."},
      {"", "", &CUserCommands::Remove, "You must first specify a USERNAME."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pszStatus);
    m_page.m_strUserName = c.pszUser;
    m_page.m_strPassword = c.pszPassword;
    (m_page.*c.command)(Link());
    EXPECT_EQ(m_page.m_strStatus, c.pszStatus);
  }
  // Checked once after the loop, so it covers all the cases: a single command sent by one of them
  // would fail it.
  EXPECT_TRUE(m_peer.Commands().empty());
}

// Values the link or the user file cannot carry are refused before anything is sent, with
// the field and the character named.
TEST_F(UserCommands, SeparatorsAreRefusedBeforeSending) {
  // Each refused text names the field and one character. "pa;ss&x" holds two separators and is
  // reported for ";" alone. The "=" is refused in a user name or password but not in the
  // attributes, where it parts name from value: "Reply-Message=Hi; welcome" is refused for its
  // ";".
  struct Case {
    const char* pszUser;
    const char* pszPassword;
    const char* pszAttributes;
    void (CUserCommands::*command)(CAdminLink&);
    const char* pszStatus;
  } cases[] = {
      {"bob", "S3cret=pw", "", &CUserCommands::AddUpdate,
       "Password holds \"=\": VyrRadius would not store it as typed."},
      {"bob", "pa;ss&x", "", &CUserCommands::AddUpdate,
       "Password holds \";\": VyrRadius would not store it as typed."},
      {"bob", "pass&x", "", &CUserCommands::AddUpdate,
       "Password holds \"&\": VyrRadius would not store it as typed."},
      {"bob", "pw ", "", &CUserCommands::AddUpdate,
       "Password ends with a blank: VyrRadius would not store it as typed."},
      {"bob", "pw", "Reply-Message=Hi; welcome", &CUserCommands::AddUpdate,
       "Attributes holds \";\": VyrRadius would not store it as typed."},
      {"bob", "pw", "Reply-Message=Tom & Jerry", &CUserCommands::AddUpdate,
       "Attributes holds \"&\": VyrRadius would not store it as typed."},
      {"b=b", "pw", "", &CUserCommands::AddUpdate,
       "Username holds \"=\": VyrRadius would not store it as typed."},
      {"b;b", "", "", &CUserCommands::EditView,
       "Username holds \";\": VyrRadius would not store it as typed."},
      {"b&b", "", "", &CUserCommands::Remove,
       "Username holds \"&\": VyrRadius would not store it as typed."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pszStatus);
    m_page.m_strUserName = c.pszUser;
    m_page.m_strPassword = c.pszPassword;
    m_page.m_strAttributes = c.pszAttributes;
    (m_page.*c.command)(Link());
    EXPECT_EQ(m_page.m_strStatus, c.pszStatus);
  }
  EXPECT_TRUE(m_peer.Commands().empty());
}

// Only the user name is lower-cased, in the field as well as in the message: "BoB" becomes "bob",
// while "Pass-Word" and the attribute names go out as typed.
TEST_F(UserCommands, AddSendsTheRecordInLowerCaseAmpersandForm) {
  m_peer.SetReply("ADD_USER", {"SUCCESS"});
  m_page.m_strUserName = "BoB";
  m_page.m_strPassword = "Pass-Word";
  m_page.m_strAttributes = "Framed-IP-Address=1.1.1.1\r\nAscend-Idle-Limit=0";
  m_page.AddUpdate(Link());
  EXPECT_EQ(m_page.m_strStatus, "bob - Successfully Added!");
  EXPECT_EQ(m_page.m_strUserName, "bob");
  EXPECT_EQ(m_page.m_strPassword, "Pass-Word");
  // SentPairs comes first because it waits for the command; Commands().at(0) below then has an
  // entry to read.
  StringTable sent = SentPairs(0, PairForm::Ampersand);
  EXPECT_EQ(m_peer.Commands().at(0).strWord, "ADD_USER");
  EXPECT_EQ(sent["username"], "bob");
  EXPECT_EQ(sent["password"], "Pass-Word");
  EXPECT_EQ(sent["attributes"], "Framed-IP-Address=1.1.1.1\r\nAscend-Idle-Limit=0");
}

// A record past one message would go cut or empty, and the server would wait for its rest
// until its time limit: it is refused with its length and the limit, and nothing is sent.
TEST_F(UserCommands, ARecordTooLongForOneMessageIsNotSent) {
  m_page.m_strUserName = "bob";
  m_page.m_strPassword = "pw";
  // The message around the padding, 51 octets: 13 for the user name pair, 12 for the password
  // pair, 11 for "attributes&", 14 for "reply-message=" and 1 for the closing ";". Padding with
  // kLinkMaxMessage - 51 times "x" makes a message of exactly kLinkMaxMessage octets, and one more
  // "x" passes the limit by one.
  const std::string frame = "username&bob;password&pw;attributes&reply-message=;";
  const std::string fits = "reply-message=" + std::string(kLinkMaxMessage - frame.size(), 'x');
  m_page.m_strAttributes = fits + "x";
  m_page.AddUpdate(Link());
  EXPECT_EQ(m_page.m_strStatus, RecordTooLongText(kLinkMaxMessage + 1));
  EXPECT_NE(m_page.m_strStatus.find(std::to_string(kLinkMaxMessage + 1) + " octets"),
            std::string::npos);
  EXPECT_TRUE(m_peer.Commands().empty());
  // One octet less is the longest record that goes.
  m_peer.SetReply("ADD_USER", {"SUCCESS"});
  m_page.m_strAttributes = fits;
  m_page.AddUpdate(Link());
  EXPECT_EQ(m_page.m_strStatus, "bob - Successfully Added!");
  // Index 0 is the record that fits, since the refused one before it never reached the peer. The
  // whole attribute text must arrive uncut.
  EXPECT_EQ(SentPairs(0, PairForm::Ampersand)["attributes"], fits);
}

// An answer other than "SUCCESS" becomes the status word for word.
TEST_F(UserCommands, AddShowsTheServersTextOtherwise) {
  m_peer.SetReply("ADD_USER", {"Error Accessing User - User may not exist."});
  m_page.m_strUserName = "bob";
  m_page.m_strPassword = "pw";
  m_page.AddUpdate(Link());
  EXPECT_EQ(m_page.m_strStatus, "Error Accessing User - User may not exist.");
  // A refused secret: the server closes without a word; the status is empty and the page
  // is told so.
  g_strSecret = "wrong";
  m_page.AddUpdate(Link());
  EXPECT_EQ(m_page.m_strStatus, "");
  EXPECT_TRUE(m_page.m_bSilent);
}

TEST_F(UserCommands, EditFetchesTheRecordOneAttributePerLine) {
  m_peer.SetReply("EDIT_USER", {"status&SUCCESS;username&bob;password&pw;",
                                "attributes&\nframed-ip-address=1.1.1.1\nidle=0\n\n;"});
  m_page.m_strUserName = "Bob";
  m_page.EditView(Link());
  EXPECT_EQ(m_page.m_strStatus, "bob - Information Retrieved!");
  EXPECT_EQ(m_page.m_strUserName, "bob");
  EXPECT_EQ(m_page.m_strPassword, "pw");
  EXPECT_EQ(m_page.m_strAttributes, "framed-ip-address=1.1.1.1\r\nidle=0");
  EXPECT_EQ(SentPairs(0, PairForm::Equals)["username"], "bob");
}

// The password and attributes left from before must go, or they would stand on the page as if they
// belonged to the user asked for.
TEST_F(UserCommands, EditOfAMissingUserEmptiesTheFields) {
  m_peer.SetReply("EDIT_USER", {"status&Error Accessing User - User may not exist.;"});
  m_page.m_strUserName = "ghost";
  m_page.m_strPassword = "left";
  m_page.m_strAttributes = "over";
  m_page.EditView(Link());
  EXPECT_EQ(m_page.m_strStatus, "Error Accessing User - User may not exist.");
  EXPECT_EQ(m_page.m_strPassword, "");
  EXPECT_EQ(m_page.m_strAttributes, "");
  // No reply at all.
  g_strSecret = "wrong";
  m_page.EditView(Link());
  EXPECT_EQ(m_page.m_strStatus, "");
  EXPECT_TRUE(m_page.m_bSilent);
}

// The status still names "bob" although the name field is emptied, so its text has to be made from
// the name before the field is cleared.
TEST_F(UserCommands, RemoveEmptiesTheFieldsOnSuccess) {
  m_peer.SetReply("REMOVE_USER", {"SUCCESS"});
  m_page.m_strUserName = "bob";
  m_page.m_strPassword = "pw";
  m_page.m_strAttributes = "a=b";
  m_page.Remove(Link());
  EXPECT_EQ(m_page.m_strStatus, "bob - Successfully Removed!");
  EXPECT_EQ(m_page.m_strUserName, "");
  EXPECT_EQ(m_page.m_strPassword, "");
  EXPECT_EQ(m_page.m_strAttributes, "");
}

TEST_F(UserCommands, NoConnection) {
  // The socket is held until the test ends, and the expected status needs a port that refuses the
  // connection.
  CSocket holder;
  g_nHostPort = ClosedLoopbackPort(&holder);
  m_page.m_strUserName = "bob";
  m_page.Remove(Link());
  EXPECT_EQ(m_page.m_strStatus,
            "Unable to establish TCP Connection. 127.0.0.1:" + std::to_string(g_nHostPort) +
                " refused the connection: is VyrRadius running?");
}

// A reply that does not come (here: the time limit runs out) says so.
TEST_F(UserCommands, AFailedReceiveSaysWhatFailed) {
  CSocket holder;
  // This test makes its own link to a port that stays silent, with a limit of 200 ms so that each
  // of the three commands fails quickly. The texts give the limit in whole seconds, so 200 ms
  // reads as "1 s" and not "0 s".
  CAdminLink link(LinkTarget{"127.0.0.1", SilentLoopbackPort(&holder), "testing123"},
                  std::chrono::milliseconds(200));
  m_page.m_strUserName = "bob";
  m_page.m_strPassword = "pw";
  // Expected from EditView alone: it only reads, so there is no change the server might still
  // carry out, and the text names the target instead.
  const std::string late = "No answer from " + TargetText(link.Target()) + " within 1 s.";
  // A change the server got may still be made: it is never said to be lost.
  m_page.AddUpdate(link);
  EXPECT_EQ(m_page.m_strStatus, "No answer within 1 s: the server may still carry out ADD_USER.");
  m_page.Remove(link);
  EXPECT_EQ(m_page.m_strStatus,
            "No answer within 1 s: the server may still carry out REMOVE_USER.");
  m_page.EditView(link);
  EXPECT_EQ(m_page.m_strStatus, late);
}

// Blanks and line ends go at both ends only. A line end that is already CR LF stays as it is and
// must not become CR CR LF.
TEST(AttributesForField, Cases) {
  struct Case {
    const char* pszIn;
    const char* pszOut;
  } cases[] = {
      {"a=1\nb=2", "a=1\r\nb=2"},
      {"\n\n a=1\nb=2 \n\n", "a=1\r\nb=2"},
      {"a=1\r\nb=2", "a=1\r\nb=2"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pszIn);
    EXPECT_EQ(AttributesForField(c.pszIn), c.pszOut);
  }
}

// What changed between two reads of a record: names compared as the server keeps them (in
// lower case), the n-th line of a repeated name with the n-th, the password as shown.
TEST(UserRecordDifference, Cases) {
  // The brackets show which values passed through shownPassword: passwords come out as "<old>",
  // attribute values bare.
  const auto masked = [](const std::string& value) { return "<" + value + ">"; };
  // In the fourth case "a=1, b=2" becomes "b=2, c=3": b moved from second to first but kept its
  // value, so only a and c are reported. In the fifth, the first reply-message matches and the
  // second has no partner left, so one "removed" line results. Blank lines and blanks around a
  // line are no change, and an empty record now, as in the last case, reports the password and
  // each attribute as gone.
  struct Case {
    const char* pszReadPassword;
    const char* pszRead;
    const char* pszNowPassword;
    const char* pszNow;
    const char* pszDifference;
  } cases[] = {
      {"pw", "a=1\r\nb=2", "pw", "a=1\r\nb=2", ""},
      {"old", "", "new", "", "password: <old> -> <new>\n"},
      {"pw", "Session-Timeout=60", "pw", "session-timeout=30", "session-timeout: 60 -> 30\n"},
      {"pw", "a=1\r\nb=2", "pw", "b=2\r\nc=3", "a: removed\nc: added 3\n"},
      {"pw", "reply-message=one\r\nreply-message=two", "pw", "reply-message=one",
       "reply-message: removed\n"},
      {"pw", "reply-message=one", "pw", "reply-message=uno\r\nreply-message=two",
       "reply-message: one -> uno\nreply-message: added two\n"},
      {"pw", "\r\n a=1 \r\n\r\n", "pw", "a=1 ", ""},
      {"pw", "a=1", "", "", "password: <pw> -> <>\na: removed\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pszRead) + " | " + c.pszNow);
    EXPECT_EQ(UserRecordDifference(c.pszReadPassword, c.pszRead, c.pszNowPassword, c.pszNow, masked,
                                   "\n"),
              c.pszDifference);
  }
}

}  // namespace
}  // namespace vyr
