#include "tool/gui/VyrAdminDlg.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTabWidget>

#include "platform/Socket.h"
#include "testing/tool/GuiTestSupport.h"
#include "testing/tool/LinkPeer.h"
#include "testing/tool/RecordedMessageBoxes.h"
#include "tool/core/HostSettings.h"

namespace vyr {
namespace {

class MainDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    CHostSettings().Save("127.0.0.1", m_peer.Port(), "testing123");
    m_peer.SetReply("READY", {"SUCCESS"});
  }
  CLinkPeer m_peer{"testing123"};
  CRecordedMessageBoxes m_boxes;
};

TEST_F(MainDialog, ShowsItsControlsAndReadsTheSettings) {
  CVyrAdminDlg dialog;
  EXPECT_EQ(dialog.windowTitle(), "VyrRadius Administrator");
  auto* version = Child<QLineEdit>(&dialog, "version");
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(version->text(), "06.01.1999");
  EXPECT_TRUE(version->isReadOnly());
  struct Case {
    const char* pszName;
    const char* pszText;
  } cases[] = {{"userTools", "&User Tools"},
               {"configure", "&Configure VyrRadius"},
               {"configureAdmin", "Configure &Administrator"},
               {"services", "&Services"},
               {"exit", "E&xit"}};
  for (const Case& c : cases) {
    auto* button = Child<QPushButton>(&dialog, c.pszName);
    ASSERT_NE(button, nullptr) << c.pszName;
    EXPECT_EQ(button->text(), c.pszText);
  }
  EXPECT_TRUE(Child<QPushButton>(&dialog, "exit")->isDefault());
  EXPECT_EQ(g_strHostIP, "127.0.0.1");
  EXPECT_EQ(g_nHostPort, m_peer.Port());
  EXPECT_EQ(g_strSecret, "testing123");
}

TEST_F(MainDialog, WithoutHostIPUsesTheWorkstationsAddress) {
  CHostSettings().Save("", 7000, "testing123");
  CVyrAdminDlg dialog;
  EXPECT_EQ(g_strHostIP, LocalHostAddress());
  QSettings settings(TestSettingsFile(), QSettings::NativeFormat);
  EXPECT_EQ(settings.value("Settings/HostIP").toString(), "");
}

TEST_F(MainDialog, AboutBoxFromTheMenu) {
  CVyrAdminDlg dialog;
  dialog.show();
  auto* about = dialog.findChild<QAction*>("aboutAction");
  ASSERT_NE(about, nullptr);
  EXPECT_EQ(about->text(), "&About VyrAdmin...");
  QString caption;
  WhenModal([&](QWidget* modal) {
    caption = modal->windowTitle();
    ClickButton(modal, "okButton");
  });
  about->trigger();
  EXPECT_EQ(caption, "About VyrAdmin");
}

TEST_F(MainDialog, ConfigureWithServerDownSaysSo) {
  CVyrAdminDlg dialog;
  CSocket holder;
  g_nHostPort = ClosedLoopbackPort(&holder);
  ClickButton(&dialog, "configure");
  ASSERT_EQ(m_boxes.ShownBoxes().size(), 1u);
  EXPECT_EQ(m_boxes.ShownBoxes()[0].strText, "Unable to Contact VyrRadius Service!");
  EXPECT_EQ(m_boxes.ShownBoxes()[0].icon, MsgIcon::Error);
}

TEST_F(MainDialog, ConfigureWithWrongSecretDoesNothingVisible) {
  CVyrAdminDlg dialog;
  g_strSecret = "wrong";
  ClickButton(&dialog, "configure");
  EXPECT_TRUE(m_boxes.ShownBoxes().empty());
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  ASSERT_EQ(m_peer.WaitForCommands(1).size(), 1u);
  EXPECT_EQ(m_peer.Commands()[0].strWord, "");
}

TEST_F(MainDialog, ButtonsOpenTheirDialogs) {
  CVyrAdminDlg dialog;
  dialog.show();
  struct Case {
    const char* pszButton;
    const char* pszCaption;
    const char* pszClose;
  } cases[] = {{"userTools", "VyrRadius User Tools", "cancelButton"},
               {"configure", "VyrRadius Configuration Tools", "cancelButton"},
               {"configureAdmin", "VyrAdministrator", "cancelButton"},
               {"services", "Service Control", "exit"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pszButton);
    QString caption;
    QStringList tabs;
    WhenModal([&](QWidget* modal) {
      caption = modal->windowTitle();
      if (auto* tabWidget = Child<QTabWidget>(modal, "tabs")) {
        for (int i = 0; i < tabWidget->count(); ++i) tabs << tabWidget->tabText(i);
      }
      ClickButton(modal, c.pszClose);
    });
    ClickButton(&dialog, c.pszButton);
    EXPECT_EQ(caption, c.pszCaption);
    if (QString(c.pszButton) == "userTools") {
      EXPECT_EQ(tabs, (QStringList{"Add/Edit/Remove", "Query Account Summary"}));
    }
    if (QString(c.pszButton) == "configure") {
      EXPECT_EQ(tabs, (QStringList{"Configuration", "Logging", "Clients"}));
    }
  }
  EXPECT_TRUE(m_boxes.ShownBoxes().empty());
}

}  // namespace
}  // namespace vyr
