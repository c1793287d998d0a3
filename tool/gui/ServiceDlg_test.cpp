/*
 * Runs the service control dialog against a scripted peer on the loopback address, with message
 * boxes recorded instead of shown, and checks the words sent, the labels and the boxes. A click
 * runs the whole exchange before it returns, so a test reads the labels straight after it. The
 * question posted by showing the dialog waits for the event loop instead. The host settings and
 * the service states outlive a dialog, so the fixture sets them anew for every test, and a test
 * that needs another port or secret changes them before its click.
 */
#include "tool/gui/ServiceDlg.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>

#include "platform/Socket.h"
#include "testing/tool/GuiTestSupport.h"
#include "testing/tool/LinkPeer.h"
#include "testing/tool/RecordedMessageBoxes.h"
#include "tool/core/HostSettings.h"
#include "tool/core/ServiceCommands.h"

namespace vyr {
namespace {

// Members are destroyed in reverse order: the dialog goes first, while the peer and the recorded
// boxes it may still use exist.
class ServiceDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    PointHostAt(m_peer, "testing123");
    // With "SUCCESS" for every word, RunCommand gets past its reply check. SERVICE_STATUS gets no
    // reply here, so the dialog falls back on READY unless a test scripts a report.
    for (const ServiceCommand& command : ServiceCommands()) {
      m_peer.SetReply(command.pszWord, {"SUCCESS"});
    }
    m_peer.SetReply("READY", {"SUCCESS"});
    // Must come before show(): showEvent writes the labels from these states, which still hold
    // what the test before left.
    ServiceStates().fill(ServiceState::Unknown);
    // The peer answers "READY" after a stop too: the check for the end gives up sooner.
    g_nTimeLimit = 1;
    m_dialog.show();
  }
  // The limit is global and would otherwise carry over into later tests.
  void TearDown() override { g_nTimeLimit = kDefaultTimeLimit; }
  // The commands received, without the checks that follow them.
  std::vector<std::string> Words() {
    std::vector<std::string> words;
    for (const auto& received : m_peer.Commands()) {
      // The dialog sends these two on its own, as often as timing demands, so counting them would
      // make the tests depend on speed.
      if (received.strWord != "READY" && received.strWord != "SERVICE_STATUS")
        words.push_back(received.strWord);
    }
    return words;
  }
  QString Label(const char* name) { return Child<QLabel>(&m_dialog, name)->text(); }
  // The secret must equal the one SetUp hands to PointHostAt, or each exchange would end as in the
  // wrong-secret tests.
  CLinkPeer m_peer{"testing123"};
  CRecordedMessageBoxes m_boxes;
  CServiceDlg m_dialog;
};

TEST_F(ServiceDialog, ShowsItsControls) {
  EXPECT_EQ(m_dialog.windowTitle(), "Service Control");
  // Apart from "exit", a name also picks the command: CommandNamed looks it up and falls back to
  // the first command for a name it does not find.
  for (const char* name :
       {"restartAuth", "stopAuth", "restartAcct", "stopAcct", "stopAdmin", "shutdownAll", "exit"}) {
    EXPECT_NE(Child<QPushButton>(&m_dialog, name), nullptr) << name;
  }
  EXPECT_EQ(Child<QPushButton>(&m_dialog, "shutdownAll")->text(), "Shutdown &All");
  EXPECT_EQ(Child<QPushButton>(&m_dialog, "exit")->text(), "E&xit");
}

TEST_F(ServiceDialog, EachButtonSendsItsWordAfterYesAndShowsTheOutcome) {
  size_t sent = 0;
  // The states are not reset between commands, so those after the loop are the sum of all of them,
  // the stops included.
  for (const ServiceCommand& command : ServiceCommands()) {
    SCOPED_TRACE(command.pszWord);
    m_boxes.Clear();
    // Queued before the click, because the question is asked and answered inside it.
    if (command.pszConfirmation != nullptr) m_boxes.AnswerNext(MsgAnswer::Yes);
    ClickButton(&m_dialog, command.pszObjectName);
    const std::vector<std::string> words = Words();
    // Exactly one more word per click; stopping here on a mismatch also keeps back() off an empty
    // list.
    ASSERT_EQ(words.size(), ++sent);
    EXPECT_EQ(words.back(), command.pszWord);
    // A successful command asks nothing but its confirmation, which defaults to "No"; its
    // outcome shows in the dialog.
    if (command.pszConfirmation != nullptr) {
      ASSERT_EQ(m_boxes.ShownBoxes().size(), 1u);
      EXPECT_EQ(m_boxes.ShownBoxes()[0].strText, command.pszConfirmation);
      EXPECT_EQ(m_boxes.ShownBoxes()[0].buttons, MsgButtons::YesNo);
      EXPECT_EQ(m_boxes.ShownBoxes()[0].defaultAnswer, MsgAnswer::No);
    }
    EXPECT_TRUE(Label("outcome").startsWith(QString("VyrRadius accepted ") + command.pszWord))
        << Label("outcome").toStdString();
    EXPECT_TRUE(m_dialog.isVisible());
  }
  // Stopped from here and restarted: it stays stopped, and the dialog says so.
  EXPECT_EQ(Label("acctState"), "State: stopped");
  m_boxes.Clear();
  // Without a report from the peer, the warning rests on the tool's own record of the earlier
  // stop, read before the restart is recorded.
  ClickButton(&m_dialog, "restartAcct");
  EXPECT_EQ(Label("acctState"), "State: stopped");
  ASSERT_EQ(m_boxes.ShownBoxes().size(), 1u);
  EXPECT_TRUE(m_boxes.ShownBoxes()[0].strText.startsWith(
      "The Accounting service was stopped from here, and a restart does not start a stopped "
      "service"));
}

TEST_F(ServiceDialog, StatesFollowTheCommands) {
  // Still the text from showEvent: no event loop has run, so the server has not been asked.
  EXPECT_EQ(Label("authState"), "State: not known yet");
  ClickButton(&m_dialog, "restartAuth");
  EXPECT_EQ(Label("authState"), "State: restart requested");
  // AdminAnswers expects an answer after a restart, gets "SUCCESS" to READY and so marks the third
  // state Running, which reads "answering".
  EXPECT_EQ(Label("adminState"), "State: answering");
  EXPECT_EQ(Label("outcome"),
            "VyrRadius accepted RESTART_AUTH: Authentication restarting. The administration "
            "service answers.");
  EXPECT_TRUE(m_boxes.ShownBoxes().empty());
}

// A server that reports the states: the dialog shows them when it opens and after each
// command, and warns when a restarted service is reported stopped.
TEST_F(ServiceDialog, ShowsTheStatesTheServerReports) {
  // Reported words are shown as they came, so "running" stands here where the tool's own state
  // would read "answering".
  m_peer.SetReply("SERVICE_STATUS", {"Auth=running;Acct=stopped;Admin=stop pending;"});
  // The dialog is up since SetUp; only a new showEvent posts the question again.
  m_dialog.hide();
  m_dialog.show();
  ASSERT_TRUE(QTest::qWaitFor([&] { return Label("acctState") == "State: stopped"; }, 5000));
  EXPECT_EQ(Label("authState"), "State: running");
  EXPECT_EQ(Label("adminState"), "State: stop pending");
  // A pending state is asked again until the time limit: this one has settled.
  m_peer.SetReply("SERVICE_STATUS", {"Auth=running;Acct=stopped;Admin=running;"});
  ClickButton(&m_dialog, "restartAcct");
  EXPECT_EQ(Label("adminState"), "State: running");
  // No sentence about the administration service answering: a report takes the place of the READY
  // check.
  EXPECT_EQ(Label("outcome"),
            "VyrRadius accepted RESTART_ACCT. VyrRadius reports: Accounting stopped.");
  EXPECT_EQ(
      m_boxes.Texts(),
      (std::vector<QString>{"VyrRadius reports the Accounting service stopped, and a restart does "
                            "not start a stopped service: it stays stopped until VyrRadius is "
                            "started again on the server."}));
  EXPECT_EQ(Words(), (std::vector<std::string>{"RESTART_ACCT"}));
}

TEST_F(ServiceDialog, NoSendsNothing) {
  for (const char* name : {"stopAuth", "stopAcct", "stopAdmin", "shutdownAll"}) {
    // RunCommand returns on "No" before it opens a link.
    m_boxes.AnswerNext(MsgAnswer::No);
    ClickButton(&m_dialog, name);
  }
  EXPECT_EQ(m_boxes.ShownBoxes().size(), 4u);
  EXPECT_TRUE(Words().empty());
}

// One message for one failure: the spec's words, then address, port and cause.
TEST_F(ServiceDialog, ServerDownShowsOneMessageSayingWhy) {
  CSocket holder;
  // HostLink reads the settings at each command, so a port changed after SetUp takes effect at the
  // next click.
  g_nHostPort = ClosedLoopbackPort(&holder);
  struct Case {
    const char* pszButton;
    const char* pszFirst;
    const char* pszSecond;
  } cases[] = {
      {"restartAuth", "Daemon Restart Failed!", "Authentication Restart Failed!"},
      {"restartAcct", "Daemon Restart Failed!", "Acct Restart Failed!"},
      {"stopAuth", "Daemon Stop Failed!", "Stop Failed!"},
      {"shutdownAll", "Daemon Stop Failed!", "Stop Failed!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pszButton);
    m_boxes.Clear();
    m_boxes.AnswerNext(MsgAnswer::Yes);
    ClickButton(&m_dialog, c.pszButton);
    const auto& shown = m_boxes.ShownBoxes();
    // A stop shows its confirmation and then the failure, a restart the failure alone. The last
    // box is therefore the failure in both cases.
    ASSERT_GE(shown.size(), 1u);
    EXPECT_EQ(shown.back().strText,
              QString("%1\r\n\r\n127.0.0.1:%2 refused the connection: is VyrRadius running?")
                  .arg(c.pszFirst)
                  .arg(g_nHostPort));
    EXPECT_EQ(shown.back().icon, MsgIcon::Error);
    EXPECT_FALSE(shown.front().strText.startsWith(c.pszSecond));
  }
}

// A server that cannot be reached or takes not the secret is never shown "answering" from
// what the tool learnt before, and the dialog says why it knows nothing.
TEST_F(ServiceDialog, AServerThatDoesNotAnswerLeavesTheStatesNotKnownAndSaysWhy) {
  CSocket holder;
  const uint16_t closed = ClosedLoopbackPort(&holder);
  // The expected silence text is built with a different secret than the one in use, so a match
  // also shows that the secret does not appear in it.
  struct Case {
    const char* pszName;
    uint16_t nPort;
    const char* pszSecret;
    QString strWhy;
  } cases[] = {
      {"down", closed, "testing123",
       QString("127.0.0.1:%1 refused the connection: is VyrRadius running?").arg(closed)},
      {"wrong secret", m_peer.Port(), "wrong",
       QString::fromStdString(SilenceText(LinkTarget{"127.0.0.1", m_peer.Port(), "x"}))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pszName);
    // Starts from known states, so the labels can only read "not known yet" if AskStates resets
    // them.
    ServiceStates().fill(ServiceState::Running);
    g_nHostPort = c.nPort;
    g_strSecret = c.pszSecret;
    EXPECT_FALSE(m_dialog.AskStates());
    for (const char* label : {"authState", "acctState", "adminState"}) {
      EXPECT_EQ(Label(label), "State: not known yet") << label;
    }
    EXPECT_EQ(Label("outcome"), "The states are not known: " + c.strWhy);
  }
}

TEST_F(ServiceDialog, WrongSecretShowsOnlyTheSecondMessage) {
  // Here the request itself succeeds but brings an empty reply, so RunCommand takes its second
  // failure branch and adds the silence text.
  g_strSecret = "wrong";
  m_boxes.AnswerNext(MsgAnswer::Yes);
  ClickButton(&m_dialog, "stopAcct");
  // Index 3 must stay the "stopAcct" command in the table.
  EXPECT_EQ(
      m_boxes.Texts(),
      (std::vector<QString>{QString::fromLatin1(ServiceCommands()[3].pszConfirmation),
                            "Stop Failed!\r\n\r\n" + QString::fromStdString(SilenceText(LinkTarget{
                                                         g_strHostIP, g_nHostPort, "x"}))}));
}

// The warnings say how a stopped service comes back on this system.
TEST_F(ServiceDialog, StopWarningsSayHowTheServiceComesBack) {
  for (const ServiceCommand& command : ServiceCommands()) {
    // Commands without a confirmation have no warning to check.
    if (command.pszConfirmation == nullptr) continue;
    SCOPED_TRACE(command.pszWord);
    const QString text = QString::fromLatin1(command.pszConfirmation);
    EXPECT_TRUE(text.contains("systemctl")) << text.toStdString();
    for (const char* windows : {"Services applet", "control panel", "cease"}) {
      EXPECT_FALSE(text.contains(windows)) << text.toStdString();
    }
  }
}

TEST_F(ServiceDialog, ExitCloses) {
  // This button is tied to reject() and not to RunCommand, so it hides the dialog and sends
  // nothing.
  ClickButton(&m_dialog, "exit");
  EXPECT_FALSE(m_dialog.isVisible());
  EXPECT_TRUE(Words().empty());
}

}  // namespace
}  // namespace vyr
