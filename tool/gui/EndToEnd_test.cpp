// VyrAdmin against the real VyrRadius, started in a temporary home on free loopback ports:
// the real buttons pressed, the real fields filled, message boxes answered through the
// tool's seam, and the server's files read back.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>
#include <chrono>
#include <filesystem>
#include <memory>

#include "platform/Socket.h"
#include "testing/TestSupport.h"
#include "testing/tool/GuiTestSupport.h"
#include "testing/tool/RecordedMessageBoxes.h"
#include "tool/core/HostSettings.h"
#include "tool/core/ServiceCommands.h"
#include "tool/gui/ServiceDlg.h"
#include "tool/gui/UserDataSheet.h"
#include "tool/gui/VyrAdminDlg.h"

namespace vyr {
namespace {

using ::vyr::testing::CountOf;
using ::vyr::testing::CRunLayout;
using ::vyr::testing::CServerProcess;
using ::vyr::testing::ReadFile;
using ::vyr::testing::WriteFile;

class AgainstServer : public ::testing::Test {
 protected:
  void SetUp() override {
    // The clients page warns before it removes this workstation's own address, which the
    // shipped clients file lists only where the host name resolves to 127.0.0.1.
    const std::string own = LocalHostAddress();
    const std::string clients = m_run.Path("config/Clients.cfg");
    if (!own.empty() && own != "127.0.0.1") {
      WriteFile(clients, ReadFile(clients) + own + "\t" + m_run.Secret() + "\r\n");
    }
    m_server =
        std::make_unique<CServerProcess>(m_run.Program(), std::vector<std::string>{"-debug"});
    ASSERT_TRUE(m_server->WaitForOutput("Admin Server Listening on Port")) << m_server->Output();
    CHostSettings().Save("127.0.0.1", m_run.AdminPort(), m_run.Secret());
    CHostSettings().Load();
  }

  CRunLayout m_run;
  std::unique_ptr<CServerProcess> m_server;
  CRecordedMessageBoxes m_boxes;
};

TEST_F(AgainstServer, ConfigurationSheetOkWritesTheFileAndRestarts) {
  const std::string before = ReadFile(m_run.Path("config/VyrRadius.cfg"));
  CVyrAdminDlg dialog;
  dialog.show();
  WhenModal([&](QWidget* sheet) {
    EXPECT_EQ(EditText(sheet, "authPort"), QString::number(m_run.AuthPort()));
    Child<QTabWidget>(sheet, "tabs")->setCurrentIndex(1);
    SetEdit(sheet, "logAttributes", "4,6");
    ClickButton(sheet, "okButton");
  });
  ClickButton(&dialog, "configure");
  EXPECT_EQ(m_boxes.Texts(), (std::vector<QString>{"Restart Successful!"}));
  ASSERT_TRUE(m_run.WaitForAdminLog("VyrRadius Configuration Modified")) << m_run.AdminLog();
  ASSERT_TRUE(m_run.WaitForAdminLog("VYRRADIUS_RESTART")) << m_run.AdminLog();
  EXPECT_NE(ReadFile(m_run.Path("config/VyrRadius.cfg")), before);
  StringTable written = m_run.ConfigFile();
  EXPECT_EQ(written["LogAttributes"], "4,6");
  EXPECT_EQ(written["AdminPort"], std::to_string(m_run.AdminPort()));
  EXPECT_EQ(written["UserOption"], "Text");
  // The restarted administration service answers again on the same port.
  ASSERT_TRUE(m_run.WaitForAdminLog("START_ADMIN", 2)) << m_run.AdminLog();
}

TEST_F(AgainstServer, ConfigurationSheetCancelAtOnceSendsNothing) {
  const std::string before = ReadFile(m_run.Path("config/VyrRadius.cfg"));
  CVyrAdminDlg dialog;
  dialog.show();
  WhenModal([&](QWidget* sheet) { ClickButton(sheet, "cancelButton"); });
  ClickButton(&dialog, "configure");
  ASSERT_TRUE(m_run.WaitForAdminLog("Configuration Requested"));
  EXPECT_TRUE(m_boxes.ShownBoxes().empty());
  EXPECT_EQ(ReadFile(m_run.Path("config/VyrRadius.cfg")), before);
  const std::string log = m_run.AdminLog();
  EXPECT_EQ(log.find("Modified"), std::string::npos) << log;
  EXPECT_EQ(log.find("RESTART"), std::string::npos) << log;
}

TEST_F(AgainstServer, ClientsPageAddsTwiceRemovesAndWarnsForItsOwnAddress) {
  const QString own = QString::fromStdString(LocalHostAddress());
  CVyrAdminDlg dialog;
  dialog.show();
  WhenModal([&](QWidget* sheet) {
    Child<QTabWidget>(sheet, "tabs")->setCurrentIndex(2);
    auto* list = Child<QTreeWidget>(sheet, "clientsList");
    SetEdit(sheet, "clientIP", "10.20.30.40");
    SetEdit(sheet, "clientSecret", "nas-secret");
    ClickButton(sheet, "addClient");
    ClickButton(sheet, "addClient");
    SetEdit(sheet, "clientIP", "10.20.30.41");
    SetEdit(sheet, "clientSecret", "second");
    ClickButton(sheet, "addClient");
    EXPECT_EQ(m_boxes.Texts(), (std::vector<QString>{"You cannot add the same client twice."}));
    m_boxes.Clear();
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
      if (list->topLevelItem(i)->text(0) == "10.20.30.41") list->topLevelItem(i)->setSelected(true);
    }
    ClickButton(sheet, "removeClient");
    EXPECT_TRUE(m_boxes.ShownBoxes().empty());
    // This workstation's own address: asked, and kept on "No".
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
      list->topLevelItem(i)->setSelected(list->topLevelItem(i)->text(0) == own);
    }
    m_boxes.AnswerNext(MsgAnswer::No);
    ClickButton(sheet, "removeClient");
    ASSERT_EQ(m_boxes.ShownBoxes().size(), 1u);
    EXPECT_EQ(m_boxes.ShownBoxes()[0].buttons, MsgButtons::YesNo);
    m_boxes.Clear();
    ClickButton(sheet, "okButton");
  });
  ClickButton(&dialog, "configure");
  ASSERT_TRUE(m_run.WaitForAdminLog("CLIENTS File Modified")) << m_run.AdminLog();
  const std::string clients = ReadFile(m_run.Path("config/Clients.cfg"));
  EXPECT_NE(clients.find("10.20.30.40\tnas-secret"), std::string::npos) << clients;
  EXPECT_EQ(clients.find("10.20.30.41"), std::string::npos) << clients;
  EXPECT_NE(clients.find(own.toStdString() + "\t" + m_run.Secret()), std::string::npos) << clients;
}

TEST_F(AgainstServer, UserAddViewChangeRemove) {
  CUserData sheet;
  sheet.show();
  QWidget* page = Child<QTabWidget>(&sheet, "tabs")->widget(0);
  auto* attributes = Child<QPlainTextEdit>(page, "attributes");
  SetEdit(page, "userName", "E2eUser");
  SetEdit(page, "password", "first-pw");
  attributes->setPlainText("Framed-IP-Address=10.1.1.7\nIdle-Timeout=600");
  ClickButton(page, "addUpdate");
  EXPECT_EQ(EditText(page, "status"), "e2euser - Successfully Added!");
  EXPECT_TRUE(std::filesystem::exists(m_run.Path("users/e2euser")));

  SetEdit(page, "password", "");
  attributes->clear();
  QTest::keyClick(Child<QLineEdit>(page, "userName"), Qt::Key_Return);
  EXPECT_EQ(EditText(page, "status"), "e2euser - Information Retrieved!");
  EXPECT_EQ(EditText(page, "password"), "first-pw");
  EXPECT_TRUE(attributes->toPlainText().contains("framed-ip-address=10.1.1.7"))
      << attributes->toPlainText().toStdString();
  EXPECT_TRUE(sheet.isVisible());

  SetEdit(page, "password", "second-pw");
  ClickButton(page, "addUpdate");
  EXPECT_EQ(EditText(page, "status"), "e2euser - Successfully Added!");
  SetEdit(page, "password", "");
  ClickButton(page, "editView");
  EXPECT_EQ(EditText(page, "password"), "second-pw");

  ClickButton(page, "remove");
  EXPECT_EQ(EditText(page, "status"), "e2euser - Successfully Removed!");
  EXPECT_EQ(EditText(page, "userName"), "");
  EXPECT_FALSE(std::filesystem::exists(m_run.Path("users/e2euser")));

  SetEdit(page, "userName", "e2euser");
  ClickButton(page, "editView");
  EXPECT_EQ(EditText(page, "status"), "Error Accessing User - User may not exist.");
  EXPECT_EQ(EditText(page, "password"), "");
  EXPECT_TRUE(m_boxes.ShownBoxes().empty());
}

TEST_F(AgainstServer, SummaryQueryListsRowsAndTotal) {
  ::vyr::testing::WriteFile(m_run.Path("logs/AcctSum.07.1999.log"),
                            "07/08/1999 22:18:12;10.0.0.1;7;bob;abc;3725;100;200\n"
                            "07/09/1999 10:00:00;10.0.0.1;3;alice;xyz;60;5;6\n"
                            "07/10/1999 11:00:00;10.0.0.2;4;Bob;def;61;3000000000;4000000000\n");
  CUserData sheet;
  sheet.show();
  auto* tabs = Child<QTabWidget>(&sheet, "tabs");
  tabs->setCurrentIndex(1);
  QWidget* page = tabs->currentWidget();
  SetEdit(page, "userName", "bob");
  Child<QComboBox>(page, "month")->setCurrentText("July");
  Child<QComboBox>(page, "year")->setCurrentText("1999");
  ClickButton(page, "search");
  auto* list = Child<QTreeWidget>(page, "results");
  ASSERT_EQ(list->topLevelItemCount(), 3);
  auto texts = [list](int row) {
    QStringList out;
    for (int c = 0; c < list->columnCount(); ++c) out << list->topLevelItem(row)->text(c);
    return out;
  };
  EXPECT_EQ(texts(0), (QStringList{"07/08/1999 22:18:12", "10.0.0.1", "7", "abc", "100", "200",
                                   "00:01:02:05"}));
  EXPECT_EQ(texts(2),
            (QStringList{"Total:", "--", "--", "--", "3000000100", "4000000200", "00:01:03:06"}));
  EXPECT_TRUE(m_boxes.ShownBoxes().empty());

  // A month without a summary file.
  Child<QComboBox>(page, "month")->setCurrentText("June");
  ClickButton(page, "search");
  EXPECT_EQ(m_boxes.Texts(), (std::vector<QString>{"Error Retrieving Data!"}));
  EXPECT_EQ(list->topLevelItemCount(), 0);
}

TEST_F(AgainstServer, ServiceButtons) {
  struct Case {
    const char* pszButton;
    const char* pszLog;
  } cases[] = {{"restartAuth", "AUTH_RESTART"},
               {"restartAcct", "ACCT_RESTART"},
               {"stopAuth", "AUTH_STOP"},
               {"stopAcct", "ACCT_STOP"},
               {"stopAdmin", "ADMIN_STOP"}};
  const std::string logBefore = m_run.AdminLog();
  {
    // "No" sends nothing.
    CServiceDlg dialog;
    dialog.show();
    for (const char* name : {"stopAuth", "stopAcct", "stopAdmin", "shutdownAll"}) {
      m_boxes.AnswerNext(MsgAnswer::No);
      ClickButton(&dialog, name);
    }
    EXPECT_EQ(m_boxes.ShownBoxes().size(), 4u);
  }
  EXPECT_EQ(m_run.AdminLog(), logBefore);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pszButton);
    m_boxes.Clear();
    CServiceDlg dialog;
    dialog.show();
    m_boxes.AnswerNext(MsgAnswer::Yes);
    ClickButton(&dialog, c.pszButton);
    ASSERT_TRUE(m_run.WaitForAdminLog(c.pszLog)) << m_run.AdminLog();
    // Success shows nothing beyond the confirmation.
    for (const auto& shown : m_boxes.ShownBoxes()) EXPECT_EQ(shown.buttons, MsgButtons::YesNo);
  }
  EXPECT_EQ(m_run.AdminLog().find("SHUTDOWN"), std::string::npos);
  // The administration service is stopped now: commands fail at the connection.
  ASSERT_TRUE(m_run.WaitForAdminLog("STOP_ADMIN")) << m_run.AdminLog();
  m_boxes.Clear();
  CServiceDlg dialog;
  dialog.show();
  ClickButton(&dialog, "restartAuth");
  EXPECT_EQ(m_boxes.Texts(),
            (std::vector<QString>{"Daemon Restart Failed!", "Authentication Restart Failed!"}));
}

TEST_F(AgainstServer, ShutdownAllEndsTheServer) {
  CServiceDlg dialog;
  dialog.show();
  m_boxes.AnswerNext(MsgAnswer::Yes);
  ClickButton(&dialog, "shutdownAll");
  EXPECT_EQ(m_boxes.ShownBoxes().size(), 1u);
  EXPECT_EQ(m_server->WaitExit(), 0) << m_server->Output();
  EXPECT_NE(m_run.AdminLog().find("VYRRADIUS_SHUTDOWN"), std::string::npos);
}

TEST_F(AgainstServer, WrongSecretOpensNothingAndStopFails) {
  CHostSettings().Save("127.0.0.1", m_run.AdminPort(), "not-the-secret");
  CVyrAdminDlg dialog;
  ClickButton(&dialog, "configure");
  EXPECT_TRUE(m_boxes.ShownBoxes().empty());
  CServiceDlg services;
  m_boxes.AnswerNext(MsgAnswer::Yes);
  ClickButton(&services, "stopAcct");
  ASSERT_EQ(m_boxes.ShownBoxes().size(), 2u);
  EXPECT_EQ(m_boxes.ShownBoxes()[1].strText, "Stop Failed!");
}

}  // namespace
}  // namespace vyr
