#include "tool/gui/ServiceDlg.h"

#include <gtest/gtest.h>

#include "platform/Socket.h"
#include "testing/tool/GuiTestSupport.h"
#include "testing/tool/LinkPeer.h"
#include "testing/tool/RecordedMessageBoxes.h"
#include "tool/core/HostSettings.h"
#include "tool/core/ServiceCommands.h"

namespace vyr {
namespace {

class ServiceDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    PointHostAt(m_peer, "testing123");
    for (const ServiceCommand& command : ServiceCommands()) {
      m_peer.SetReply(command.pszWord, {"SUCCESS"});
    }
    m_dialog.show();
  }
  CLinkPeer m_peer{"testing123"};
  CRecordedMessageBoxes m_boxes;
  CServiceDlg m_dialog;
};

TEST_F(ServiceDialog, ShowsItsControls) {
  EXPECT_EQ(m_dialog.windowTitle(), "Service Control");
  for (const char* name :
       {"restartAuth", "stopAuth", "restartAcct", "stopAcct", "stopAdmin", "shutdownAll", "exit"}) {
    EXPECT_NE(Child<QPushButton>(&m_dialog, name), nullptr) << name;
  }
  EXPECT_EQ(Child<QPushButton>(&m_dialog, "shutdownAll")->text(), "Shutdown &All");
  EXPECT_EQ(Child<QPushButton>(&m_dialog, "exit")->text(), "E&xit");
}

TEST_F(ServiceDialog, EachButtonSendsItsWordAfterYes) {
  size_t sent = 0;
  for (const ServiceCommand& command : ServiceCommands()) {
    SCOPED_TRACE(command.pszWord);
    m_boxes.Clear();
    if (command.pszConfirmation != nullptr) m_boxes.AnswerNext(MsgAnswer::Yes);
    ClickButton(&m_dialog, command.pszObjectName);
    auto got = m_peer.WaitForCommands(++sent);
    ASSERT_EQ(got.size(), sent);
    EXPECT_EQ(got.back().strWord, command.pszWord);
    // A successful command shows nothing but its confirmation.
    if (command.pszConfirmation != nullptr) {
      ASSERT_EQ(m_boxes.ShownBoxes().size(), 1u);
      EXPECT_EQ(m_boxes.ShownBoxes()[0].strText, command.pszConfirmation);
      EXPECT_EQ(m_boxes.ShownBoxes()[0].buttons, MsgButtons::YesNo);
    } else {
      EXPECT_TRUE(m_boxes.ShownBoxes().empty());
    }
    EXPECT_TRUE(m_dialog.isVisible());
  }
}

TEST_F(ServiceDialog, NoSendsNothing) {
  for (const char* name : {"stopAuth", "stopAcct", "stopAdmin", "shutdownAll"}) {
    m_boxes.AnswerNext(MsgAnswer::No);
    ClickButton(&m_dialog, name);
  }
  EXPECT_EQ(m_boxes.ShownBoxes().size(), 4u);
  EXPECT_TRUE(m_peer.Commands().empty());
}

TEST_F(ServiceDialog, ServerDownShowsBothMessages) {
  CSocket holder;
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
    ASSERT_GE(shown.size(), 2u);
    EXPECT_EQ(shown[shown.size() - 2].strText, c.pszFirst);
    EXPECT_EQ(shown[shown.size() - 2].icon, MsgIcon::Error);
    EXPECT_EQ(shown.back().strText, c.pszSecond);
    EXPECT_EQ(shown.back().icon, MsgIcon::None);
  }
}

TEST_F(ServiceDialog, WrongSecretShowsOnlyTheSecondMessage) {
  g_strSecret = "wrong";
  m_boxes.AnswerNext(MsgAnswer::Yes);
  ClickButton(&m_dialog, "stopAcct");
  EXPECT_EQ(m_boxes.Texts(),
            (std::vector<QString>{QString::fromLatin1(ServiceCommands()[3].pszConfirmation),
                                  "Stop Failed!"}));
}

TEST_F(ServiceDialog, ExitCloses) {
  ClickButton(&m_dialog, "exit");
  EXPECT_FALSE(m_dialog.isVisible());
  EXPECT_TRUE(m_peer.Commands().empty());
}

}  // namespace
}  // namespace vyr
