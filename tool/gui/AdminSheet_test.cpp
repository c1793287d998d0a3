#include "tool/gui/AdminSheet.h"

#include <gtest/gtest.h>

#include <QRadioButton>
#include <QTabWidget>
#include <QTreeWidget>

#include "common/LinkCodec.h"
#include "platform/Socket.h"
#include "testing/tool/GuiTestSupport.h"
#include "testing/tool/LinkPeer.h"
#include "testing/tool/RecordedMessageBoxes.h"
#include "tool/core/HostSettings.h"

namespace vyr {
namespace {

const char kConfig[] =
    "IPAddress=127.0.0.1;Auth=1645;Acct=1646;AdminPort=7000;UserOption=Text;UserPath=./users;"
    "LogFilePath=./logs;LogExtension=.log;LogAttributes=1,4;LogSummaryAttributes=1;DSN= ;";

class ConfigSheet : public ::testing::Test {
 protected:
  void SetUp() override {
    PointHostAt(m_peer, "testing123");
    g_bConfigChanged = g_bRestartPending = false;
    m_peer.SetReply("SEND_CONFIG", {kConfig});
    m_peer.SetReply("SEND_CLIENTS", {"127.0.0.1=testing123;10.0.0.1=nas1;"});
    m_peer.SetReply("RESTART_ALL", {"SUCCESS"});
  }
  std::vector<std::string> Words() {
    std::vector<std::string> words;
    for (const auto& received : m_peer.Commands()) words.push_back(received.strWord);
    return words;
  }
  StringTable DataOf(const std::string& word) {
    StringTable pairs;
    for (const auto& received : m_peer.Commands()) {
      if (received.strWord == word) TextToPairs(received.strData, PairForm::Equals, &pairs);
    }
    return pairs;
  }
  static QTreeWidgetItem* FindItem(QTreeWidget* list, const QString& address) {
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
      if (list->topLevelItem(i)->text(0) == address) return list->topLevelItem(i);
    }
    return nullptr;
  }

  CLinkPeer m_peer{"testing123"};
  CRecordedMessageBoxes m_boxes;
};

TEST_F(ConfigSheet, OkAtOnceWritesTheConfigurationAndRestarts) {
  {
    CAdminSheet sheet;
    sheet.show();
    EXPECT_EQ(sheet.windowTitle(), "VyrRadius Configuration Tools");
    EXPECT_EQ(EditText(&sheet, "authPort"), "1645");
    EXPECT_EQ(EditText(&sheet, "ipAddress"), "127.0.0.1");
    EXPECT_EQ(EditText(&sheet, "userPath"), "./users");
    ClickButton(&sheet, "okButton");
    EXPECT_EQ(sheet.result(), QDialog::Accepted);
  }
  m_peer.WaitForCommands(3);
  EXPECT_EQ(Words(), (std::vector<std::string>{"SEND_CONFIG", "WRITE_CONFIG", "RESTART_ALL"}));
  StringTable written = DataOf("WRITE_CONFIG");
  EXPECT_EQ(written["AdminPort"], "7000");
  EXPECT_EQ(written["UserOption"], "Text");
  EXPECT_EQ(written["Auth"], "1645");
  EXPECT_EQ(written["DSN"], " ");  // empty values travel as one space
  EXPECT_EQ(m_boxes.Texts(), (std::vector<QString>{"Restart Successful!"}));
  EXPECT_FALSE(g_bConfigChanged);
  EXPECT_FALSE(g_bRestartPending);
}

TEST_F(ConfigSheet, CancelAtOnceSendsNothing) {
  {
    CAdminSheet sheet;
    sheet.show();
    ClickButton(&sheet, "cancelButton");
  }
  m_peer.WaitForCommands(1);
  EXPECT_EQ(Words(), (std::vector<std::string>{"SEND_CONFIG"}));
  EXPECT_TRUE(m_boxes.ShownBoxes().empty());
}

TEST_F(ConfigSheet, StoreOptionEnablesItsFields) {
  CAdminSheet sheet;
  sheet.show();
  auto* text = Child<QRadioButton>(&sheet, "textOption");
  auto* odbc = Child<QRadioButton>(&sheet, "odbcOption");
  EXPECT_TRUE(text->isChecked());
  EXPECT_TRUE(Child<QLineEdit>(&sheet, "userPath")->isEnabled());
  for (const char* name : {"dsn", "dsnUser", "dsnPass", "table", "usernameField", "passwordField",
                           "attributesField"}) {
    EXPECT_FALSE(Child<QLineEdit>(&sheet, name)->isEnabled()) << name;
  }
  odbc->click();
  EXPECT_FALSE(Child<QLineEdit>(&sheet, "userPath")->isEnabled());
  EXPECT_TRUE(Child<QLineEdit>(&sheet, "dsn")->isEnabled());
  EXPECT_EQ(Child<QLineEdit>(&sheet, "dsnPass")->echoMode(), QLineEdit::Password);
  SetEdit(&sheet, "dsn", "radiusdb");
  ClickButton(&sheet, "applyButton");
  EXPECT_EQ(g_mapConfig["UserOption"], "ODBC");
  EXPECT_EQ(g_mapConfig["DSN"], "radiusdb");
  EXPECT_TRUE(g_bConfigChanged);
  EXPECT_TRUE(g_bRestartPending);
}

TEST_F(ConfigSheet, FieldChecksKeepTheSheetOpen) {
  CAdminSheet sheet;
  sheet.show();
  struct Case {
    const char* pszField;
    const char* pszValue;
    const char* pszMessage;
  } cases[] = {
      {"authPort", "0", "Please enter an integer between 1 and 100000."},
      {"acctPort", "100001", "Please enter an integer between 1 and 100000."},
      {"ipAddress", "1234567890123456", "Please enter no more than 15 characters."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pszField);
    m_boxes.Clear();
    const QString before = EditText(&sheet, c.pszField);
    SetEdit(&sheet, c.pszField, c.pszValue);
    ClickButton(&sheet, "okButton");
    EXPECT_EQ(m_boxes.Texts(), (std::vector<QString>{c.pszMessage}));
    EXPECT_TRUE(sheet.isVisible());
    SetEdit(&sheet, c.pszField, before);
  }
  EXPECT_EQ(Words(), (std::vector<std::string>{"SEND_CONFIG"}));
  ClickButton(&sheet, "cancelButton");
}

TEST_F(ConfigSheet, LoggingPageFetchesAgainAndApplies) {
  {
    CAdminSheet sheet;
    sheet.show();
    Child<QTabWidget>(&sheet, "tabs")->setCurrentIndex(1);
    EXPECT_EQ(EditText(&sheet, "logFilePath"), "./logs");
    EXPECT_EQ(EditText(&sheet, "logAttributes"), "1,4");
    SetEdit(&sheet, "logFilePath", "/var/log/vyr");
    ClickButton(&sheet, "okButton");
  }
  m_peer.WaitForCommands(4);
  EXPECT_EQ(Words(), (std::vector<std::string>{"SEND_CONFIG", "SEND_CONFIG", "WRITE_CONFIG",
                                               "RESTART_ALL"}));
  EXPECT_EQ(DataOf("WRITE_CONFIG")["LogFilePath"], "/var/log/vyr");
}

TEST_F(ConfigSheet, ChangeAppliedBeforeTheLoggingPageIsKept) {
  {
    CAdminSheet sheet;
    sheet.show();
    SetEdit(&sheet, "authPort", "1812");
    ClickButton(&sheet, "applyButton");
    Child<QTabWidget>(&sheet, "tabs")->setCurrentIndex(1);
    ClickButton(&sheet, "okButton");
  }
  m_peer.WaitForCommands(4);
  EXPECT_EQ(Words(), (std::vector<std::string>{"SEND_CONFIG", "SEND_CONFIG", "WRITE_CONFIG",
                                               "RESTART_ALL"}));
  EXPECT_EQ(DataOf("WRITE_CONFIG")["Auth"], "1812");
}

TEST_F(ConfigSheet, ClientsAddRemoveAndApply) {
  const QString own = QString::fromStdString(LocalHostAddress());
  ASSERT_FALSE(own.isEmpty());
  m_peer.SetReply("SEND_CLIENTS", {own.toStdString() + "=testing123;10.0.0.1=nas1;"});
  {
    CAdminSheet sheet;
    sheet.show();
    Child<QTabWidget>(&sheet, "tabs")->setCurrentIndex(2);
    auto* list = Child<QTreeWidget>(&sheet, "clientsList");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->headerItem()->text(0), "Client IP");
    EXPECT_EQ(list->headerItem()->text(1), "Secret");
    EXPECT_EQ(list->topLevelItemCount(), 2);
    ASSERT_NE(FindItem(list, "10.0.0.1"), nullptr);
    EXPECT_NE(FindItem(list, "10.0.0.1")->text(1), "nas1");  // secrets stay masked

    struct Case {
      const char* pszAddress;
      const char* pszSecret;
      const char* pszMessage;  // nullptr: added
    } cases[] = {
        {"10.0.0.5", "abc", nullptr},
        {"10.0.0.5", "other", "You cannot add the same client twice."},
        {"10.0.0.1", "x", "You cannot add the same client twice."},
        {"10.0.0.6", "", "Both the IP and Secret Field must contain data!"},
        {"10.0.0.300", "abc", "Invalid IP."},
        {"10.0.0", "abc", "Invalid IP."},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.pszAddress);
      m_boxes.Clear();
      SetEdit(&sheet, "clientIP", c.pszAddress);
      SetEdit(&sheet, "clientSecret", c.pszSecret);
      ClickButton(&sheet, "addClient");
      if (c.pszMessage == nullptr) {
        EXPECT_TRUE(m_boxes.ShownBoxes().empty());
      } else {
        EXPECT_EQ(m_boxes.Texts(), (std::vector<QString>{c.pszMessage}));
      }
    }
    EXPECT_EQ(list->topLevelItemCount(), 3);
    EXPECT_EQ(list->topLevelItem(0)->text(0), "10.0.0.5");

    m_boxes.Clear();
    list->clearSelection();
    ClickButton(&sheet, "removeClient");
    EXPECT_EQ(m_boxes.Texts(), (std::vector<QString>{"Please select a Client to remove."}));

    // Any other address goes without a question and comes back into the fields.
    m_boxes.Clear();
    FindItem(list, "10.0.0.1")->setSelected(true);
    ClickButton(&sheet, "removeClient");
    EXPECT_TRUE(m_boxes.ShownBoxes().empty());
    EXPECT_EQ(FindItem(list, "10.0.0.1"), nullptr);
    EXPECT_EQ(EditText(&sheet, "clientIP"), "10.0.0.1");
    EXPECT_EQ(EditText(&sheet, "clientSecret"), "nas1");
    // Once removed, it may be added again.
    ClickButton(&sheet, "addClient");
    EXPECT_TRUE(m_boxes.ShownBoxes().empty());
    ASSERT_NE(FindItem(list, "10.0.0.1"), nullptr);

    // This workstation's own address asks first; "No" changes nothing.
    FindItem(list, own)->setSelected(true);
    m_boxes.AnswerNext(MsgAnswer::No);
    ClickButton(&sheet, "removeClient");
    ASSERT_EQ(m_boxes.ShownBoxes().size(), 1u);
    EXPECT_EQ(m_boxes.ShownBoxes()[0].buttons, MsgButtons::YesNo);
    EXPECT_TRUE(m_boxes.ShownBoxes()[0].strText.startsWith(
        "WARNING!!!\r\n\r\nThis will remove this workstation from the clients list.\r\n\r\n"));
    EXPECT_TRUE(m_boxes.ShownBoxes()[0].strText.endsWith(
        "The change will not take effect until OK or Apply is pressed.\r\n\r\nDo you want to "
        "remove this IP?"));
    EXPECT_NE(FindItem(list, own), nullptr);
    m_boxes.Clear();
    FindItem(list, own)->setSelected(true);
    m_boxes.AnswerNext(MsgAnswer::Yes);
    ClickButton(&sheet, "removeClient");
    EXPECT_EQ(FindItem(list, own), nullptr);

    ClickButton(&sheet, "applyButton");
    m_peer.WaitForCommands(3);
    EXPECT_EQ(DataOf("WRITE_CLIENTS"), (StringTable{{"10.0.0.1", "nas1"}, {"10.0.0.5", "abc"}}));
    ClickButton(&sheet, "cancelButton");
  }
  // Applied changes stay pending after "Cancel".
  m_peer.WaitForCommands(5);
  EXPECT_EQ(Words(), (std::vector<std::string>{"SEND_CONFIG", "SEND_CLIENTS", "WRITE_CLIENTS",
                                               "WRITE_CONFIG", "RESTART_ALL"}));
}

TEST_F(ConfigSheet, ServerGoneAtPageCreation) {
  CSocket holder;
  g_nHostPort = ClosedLoopbackPort(&holder);
  CAdminSheet sheet;
  sheet.show();
  EXPECT_EQ(m_boxes.Texts(), (std::vector<QString>{"Unable to contact VyrRadius daemon!"}));
  EXPECT_EQ(m_boxes.ShownBoxes()[0].icon, MsgIcon::Error);
  EXPECT_EQ(EditText(&sheet, "authPort"), "0");
  EXPECT_EQ(EditText(&sheet, "ipAddress"), "");
  ClickButton(&sheet, "cancelButton");
}

}  // namespace
}  // namespace vyr
