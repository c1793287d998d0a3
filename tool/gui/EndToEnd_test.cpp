// VyrAdmin against the real VyrRadius, started in a temporary home on free loopback ports:
// the real buttons pressed, the real fields filled, message boxes answered through the
// tool's seam, and the server's files read back.
#include <gtest/gtest.h>
#include <signal.h>

#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QSettings>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

#include "common/LinkCodec.h"
#include "platform/Socket.h"
#include "platform/Tls.h"
#include "testing/TestSupport.h"
#include "testing/tool/GuiTestSupport.h"
#include "testing/tool/LinkPeer.h"
#include "testing/tool/RecordedMessageBoxes.h"
#include "tool/core/AdminLink.h"
#include "tool/core/HostSettings.h"
#include "tool/core/ServiceCommands.h"
#include "tool/core/UserCommands.h"
#include "tool/gui/AdminSheet.h"
#include "tool/gui/ServiceDlg.h"
#include "tool/gui/UserDataSheet.h"
#include "tool/gui/VyrAdminDlg.h"

namespace vyr {
namespace {

using ::vyr::testing::CountOf;
using ::vyr::testing::CRunLayout;
using ::vyr::testing::CServerProcess;
using ::vyr::testing::ListDir;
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
    CHostSettings().Save("127.0.0.1", m_run.AdminPort(), m_run.Secret(), false);
    CHostSettings().Load();
  }
  // Waits (bounded) until every thread of the process has stopped: kill() only queues the
  // signal.
  static bool WaitStopped(pid_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    for (int i = 0; i < 500; ++i) {
      bool all = true;
      for (const std::string& task : ListDir(tasks)) {
        const std::string stat = ReadFile(tasks + "/" + task + "/stat");
        const size_t paren = stat.rfind(')');
        if (paren == std::string::npos || paren + 2 >= stat.size() ||
            (stat[paren + 2] != 'T' && stat[paren + 2] != 't')) {
          all = false;
        }
      }
      if (all) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // The TimeLimit setting, read when the main dialog opens.
  static void SetTimeLimit(int seconds) {
    QSettings(TestSettingsFile(), QSettings::NativeFormat).setValue("Settings/TimeLimit", seconds);
    g_nTimeLimit = seconds;
  }
  void TearDown() override {
    QSettings(TestSettingsFile(), QSettings::NativeFormat).remove("Settings/TimeLimit");
    g_nTimeLimit = kDefaultTimeLimit;
    // A test that stopped the server lets it go on, so that it can end.
    if (m_server) m_server->Signal(SIGCONT);
  }

  // True when the administration service answers "READY" at the host settings.
  static bool Answers() {
    std::string reply;
    CAdminLink link(LinkTarget{g_strHostIP, g_nHostPort, g_strSecret}, std::chrono::seconds(5));
    return link.Request("READY", &reply) == 0 && reply == "SUCCESS";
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
    m_boxes.AnswerNext(MsgAnswer::Yes);
    ClickButton(sheet, "okButton");
  });
  ClickButton(&dialog, "configure");
  EXPECT_EQ(m_boxes.Texts(), (std::vector<QString>{"Restart the server now to apply the changes?",
                                                   "Restart Successful!"}));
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

// A restart whose authentication service cannot bind its new port is no success: the
// message names the service and the server's reason.
TEST_F(AgainstServer, ARestartWithAServiceThatDidNotStartSaysWhich) {
  CSocket taken;
  ASSERT_EQ(OpenUdpSocket(&taken), 0);
  const uint16_t port = ::vyr::testing::FreePort();
  ASSERT_EQ(BindSocket(taken, "127.0.0.1", port), 0);
  CVyrAdminDlg dialog;
  dialog.show();
  WhenModal([&](QWidget* sheet) {
    SetEdit(sheet, "authPort", QString::number(port));
    m_boxes.AnswerNext(MsgAnswer::Yes);
    ClickButton(sheet, "okButton");
  });
  ClickButton(&dialog, "configure");
  ASSERT_EQ(m_boxes.ShownBoxes().size(), 2u) << m_run.AdminLog();
  EXPECT_EQ(m_boxes.ShownBoxes()[1].strText,
            QString("Daemon Restart Failed!\r\n\r\nVyrRadius restarted, but not whole.\r\nThe "
                    "Authentication service did not start: Error Binding 127.0.0.1:%1 (Address "
                    "already in use).")
                .arg(port));
  EXPECT_EQ(m_boxes.ShownBoxes()[1].icon, MsgIcon::Error);
}

// A file changed by hand while the sheet was open: the write is refused, the sheet shows
// what changed and, confirmed, makes its change to the file as it is now.
TEST_F(AgainstServer, AFileChangedSinceReadIsShownAndKept) {
  const std::string clientsFile = m_run.Path("config/Clients.cfg");
  const struct {
    int tab;
    std::function<void()> handEdit;
    std::function<void(QWidget*)> sheetEdit;
    const char* shown;
    std::function<void()> check;
  } cases[] = {
      {1,
       [&] {
         m_run.SetConfig({{"HandKey", "1"}});
       },
       [](QWidget* sheet) { SetEdit(sheet, "logAttributes", "4,6"); },
       "Error Writing VyrRadius.cfg - Changed Since Read\r\n\r\nSince it was read, the "
       "configuration changed:\r\nHandKey: added 1\r\n\r\nMake your changes to the "
       "configuration as it is now?",
       [&] {
         const StringTable written = m_run.ConfigFile();
         EXPECT_EQ(Lookup(written, "LogAttributes"), "4,6");
         EXPECT_EQ(Lookup(written, "HandKey"), "1");
       }},
      {2, [&] { WriteFile(clientsFile, ReadFile(clientsFile) + "10.9.9.9\thand-secret\r\n"); },
       [](QWidget* sheet) {
         SetEdit(sheet, "clientIP", "10.20.30.40");
         SetEdit(sheet, "clientSecret", "nas-secret");
         ClickButton(sheet, "addClient");
       },
       "Error Writing Clients.cfg - Changed Since Read\r\n\r\nSince it was read, the "
       "clients list changed:\r\n10.9.9.9: added ********\r\n\r\nMake your changes to "
       "the clients list as it is now?",
       [&] {
         const std::string clients = ReadFile(clientsFile);
         EXPECT_NE(clients.find("10.20.30.40\tnas-secret"), std::string::npos) << clients;
         EXPECT_NE(clients.find("10.9.9.9\thand-secret"), std::string::npos) << clients;
       }},
  };
  CVyrAdminDlg dialog;
  dialog.show();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tab);
    m_boxes.Clear();
    WhenModal([&](QWidget* sheet) {
      Child<QTabWidget>(sheet, "tabs")->setCurrentIndex(c.tab);
      c.handEdit();
      c.sheetEdit(sheet);
      m_boxes.AnswerNext(MsgAnswer::Yes);  // the changes over the file as it is now
      m_boxes.AnswerNext(MsgAnswer::No);   // no restart
      ClickButton(sheet, "okButton");
    });
    ClickButton(&dialog, "configure");
    ASSERT_GE(m_boxes.ShownBoxes().size(), 1u);
    EXPECT_EQ(m_boxes.ShownBoxes()[0].strText, c.shown);
    c.check();
  }
}

// Opening the sheet and closing it at once, by "Cancel", "OK" or Enter, leaves the file and
// the running server alone, every page having been shown.
TEST_F(AgainstServer, ConfigurationSheetClosedAtOnceSendsNothing) {
  const std::string before = ReadFile(m_run.Path("config/VyrRadius.cfg"));
  CVyrAdminDlg dialog;
  dialog.show();
  for (const char* how : {"cancelButton", "okButton", "enter"}) {
    SCOPED_TRACE(how);
    WhenModal([&](QWidget* sheet) {
      auto* tabs = Child<QTabWidget>(sheet, "tabs");
      for (int i = 2; i >= 0; --i) tabs->setCurrentIndex(i);
      if (std::string(how) == "enter") {
        QTest::keyClick(Child<QLineEdit>(sheet, "ipAddress"), Qt::Key_Return);
      } else {
        ClickButton(sheet, how);
      }
    });
    ClickButton(&dialog, "configure");
  }
  ASSERT_TRUE(m_run.WaitForAdminLog("Configuration Requested", 6));
  EXPECT_TRUE(m_boxes.ShownBoxes().empty());
  EXPECT_EQ(ReadFile(m_run.Path("config/VyrRadius.cfg")), before);
  const std::string log = m_run.AdminLog();
  EXPECT_EQ(log.find("Modified"), std::string::npos) << log;
  EXPECT_EQ(log.find("RESTART"), std::string::npos) << log;
}

// A typo in the IP Address is refused on the page; an address the server cannot listen on
// is written, and after the restart the tool finds the server still answering where it was
// and says so, instead of "Restart Successful!".
TEST_F(AgainstServer, BadIPThroughTheSheetLeavesTheServerReachable) {
  SetTimeLimit(3);
  CVyrAdminDlg dialog;
  dialog.show();
  WhenModal([&](QWidget* sheet) {
    SetEdit(sheet, "ipAddress", "127.0.0.l");
    ClickButton(sheet, "okButton");
    EXPECT_EQ(m_boxes.Texts(),
              (std::vector<QString>{"IP Address must be an IPv4 or IPv6 address, such as "
                                    "127.0.0.1 or 2001:db8::1, or several of them separated "
                                    "by \",\"."}));
    ClickButton(sheet, "cancelButton");
  });
  ClickButton(&dialog, "configure");
  EXPECT_EQ(m_run.AdminLog().find("Modified"), std::string::npos);
  EXPECT_TRUE(Answers());

  // A dotted address the server cannot listen on: here one whose port another program
  // holds, taking connections and answering nothing.
  CSocket holder;
  ASSERT_EQ(OpenTcpSocket(&holder), 0);
  ASSERT_EQ(BindSocket(holder, "127.0.0.2", m_run.AdminPort()), 0);
  ASSERT_EQ(ListenOnSocket(holder, 5), 0);
  m_boxes.Clear();
  WhenModal([&](QWidget* sheet) {
    SetEdit(sheet, "ipAddress", "127.0.0.2");
    m_boxes.AnswerNext(MsgAnswer::Yes);
    ClickButton(sheet, "okButton");
  });
  ClickButton(&dialog, "configure");
  ASSERT_EQ(m_boxes.ShownBoxes().size(), 2u);
  const QString text = m_boxes.ShownBoxes()[1].strText;
  EXPECT_EQ(text,
            QString("VyrRadius restarted, but does not answer at 127.0.0.2:%1, its new IP Address; "
                    "it still answers at 127.0.0.1:%1. Check the IP Address on the Configuration "
                    "page.")
                .arg(m_run.AdminPort()))
      << text.toStdString() << "\n"
      << m_run.AdminLog();
  EXPECT_EQ(m_boxes.ShownBoxes()[1].icon, MsgIcon::Warning);
  EXPECT_EQ(m_run.ConfigFile()["IPAddress"], "127.0.0.2");
  EXPECT_TRUE(m_run.WaitForAdminLog("BIND_PREVIOUS")) << m_run.AdminLog();
  // Reachable over the link: the mistake can be mended from here.
  ASSERT_TRUE(Answers()) << m_run.AdminLog();
  m_boxes.Clear();
  WhenModal([&](QWidget* sheet) {
    EXPECT_EQ(EditText(sheet, "ipAddress"), "127.0.0.2");
    SetEdit(sheet, "ipAddress", "127.0.0.1");
    m_boxes.AnswerNext(MsgAnswer::Yes);
    ClickButton(sheet, "okButton");
  });
  ClickButton(&dialog, "configure");
  EXPECT_EQ(m_boxes.Texts().back(), "Restart Successful!");
  EXPECT_EQ(m_run.ConfigFile()["IPAddress"], "127.0.0.1");
}

// An IP Address that is not on the host: the administration service goes back to the old
// one, the RADIUS services cannot listen at all, and the restart says so instead of only
// where the administration answers.
TEST_F(AgainstServer, AnAddressNotOnTheHostNamesTheServicesThatServeNothing) {
  SetTimeLimit(3);
  CVyrAdminDlg dialog;
  dialog.show();
  WhenModal([&](QWidget* sheet) {
    SetEdit(sheet, "ipAddress", "10.255.255.1");
    m_boxes.AnswerNext(MsgAnswer::Yes);
    ClickButton(sheet, "okButton");
  });
  ClickButton(&dialog, "configure");
  ASSERT_EQ(m_boxes.ShownBoxes().size(), 2u);
  EXPECT_EQ(m_boxes.ShownBoxes()[1].strText,
            QString("Daemon Restart Failed!\r\n\r\nVyrRadius restarted, but does not answer at "
                    "10.255.255.1:%1, its new IP Address; it still answers at 127.0.0.1:%1. Check "
                    "the IP Address on the Configuration page.\r\nThe Authentication service did "
                    "not start: Error Binding 10.255.255.1:%2 (Cannot assign requested "
                    "address).\r\nThe Accounting service did not start: Error Binding "
                    "10.255.255.1:%3 (Cannot assign requested address).")
                .arg(m_run.AdminPort())
                .arg(m_run.AuthPort())
                .arg(m_run.AcctPort()))
      << m_server->Output();
  EXPECT_EQ(m_boxes.ShownBoxes()[1].icon, MsgIcon::Error);
}

// A server stopped with SIGSTOP takes connections into its backlog and answers nothing:
// the window goes on processing events while the time limit runs, then says so, once.
TEST_F(AgainstServer, AStoppedServerLeavesTheWindowAliveUntilTheTimeLimit) {
  SetTimeLimit(2);
  CVyrAdminDlg dialog;
  dialog.show();
  int ticks = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
  timer.start(20);
  m_server->Signal(SIGSTOP);
  ASSERT_TRUE(WaitStopped(m_server->Pid()));
  const auto start = std::chrono::steady_clock::now();
  ClickButton(&dialog, "configure");
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(ticks, 40);
  EXPECT_LT(took, std::chrono::seconds(30));
  EXPECT_EQ(m_boxes.Texts(),
            (std::vector<QString>{QString("Unable to Contact VyrRadius Service!\r\n\r\nNo answer "
                                          "from 127.0.0.1:%1 within 2 s.")
                                      .arg(m_run.AdminPort())}));
  // The user tools too: the status line says it, and the page takes input again after.
  CUserData sheet;
  sheet.show();
  QWidget* page = Child<QTabWidget>(&sheet, "tabs")->widget(0);
  SetEdit(page, "userName", "bob");
  ticks = 0;
  ClickButton(page, "editView");
  EXPECT_GE(ticks, 40);
  EXPECT_EQ(EditText(page, "status"),
            QString("No answer from 127.0.0.1:%1 within 2 s.").arg(m_run.AdminPort()));
  // A change the server got is not said to be lost: it is stored once the server goes on.
  SetEdit(page, "password", "pw");
  ClickButton(page, "addUpdate");
  EXPECT_EQ(EditText(page, "status"),
            "No answer within 2 s: the server may still carry out ADD_USER.");
  m_server->Signal(SIGCONT);
  EXPECT_TRUE(Answers());
  EXPECT_TRUE(::vyr::testing::WaitUntil(
      [&] { return std::filesystem::exists(m_run.Path("users/bob")); }, std::chrono::seconds(10)));
}

// A write and a restart the frozen server got but could not answer are never called failed
// or not sent: each may still be carried out, as the server does once it goes on.
TEST_F(AgainstServer, ARestartWithoutAnAnswerMayStillBeCarriedOut) {
  SetTimeLimit(2);
  CVyrAdminDlg dialog;
  dialog.show();
  WhenModal([&](QWidget* sheet) {
    Child<QTabWidget>(sheet, "tabs")->setCurrentIndex(1);
    SetEdit(sheet, "logAttributes", "4,6");
    m_server->Signal(SIGSTOP);
    ASSERT_TRUE(WaitStopped(m_server->Pid()));
    m_boxes.AnswerNext(MsgAnswer::Yes);
    ClickButton(sheet, "okButton");
  });
  ClickButton(&dialog, "configure");
  EXPECT_EQ(m_boxes.Texts(),
            (std::vector<QString>{"No answer within 2 s: the server may still carry out "
                                  "WRITE_CONFIG.",
                                  "Restart the server now to apply the changes?",
                                  "No answer within 2 s: the server may still carry out "
                                  "RESTART_ALL."}));
  m_server->Signal(SIGCONT);
  EXPECT_TRUE(m_run.WaitForAdminLog("VYRRADIUS_RESTART")) << m_run.AdminLog();
  EXPECT_EQ(m_run.ConfigFile()["LogAttributes"], "4,6");
}

// Each separator case against the real store: refused before sending, so the user file is
// never written with a cut value; what can be carried is stored as typed.
TEST_F(AgainstServer, SeparatorsNeverReachTheServer) {
  CUserData sheet;
  sheet.show();
  QWidget* page = Child<QTabWidget>(&sheet, "tabs")->widget(0);
  auto* attributes = Child<QPlainTextEdit>(page, "attributes");
  for (const char* password : {"S3cret=pw", "pa;ss&x", "pass&x"}) {
    SCOPED_TRACE(password);
    SetEdit(page, "userName", "sepuser");
    SetEdit(page, "password", password);
    attributes->clear();
    ClickButton(page, "addUpdate");
    EXPECT_TRUE(EditText(page, "status").startsWith("Password holds"));
  }
  SetEdit(page, "password", "good-pw");
  attributes->setPlainText("Reply-Message=Hi; welcome");
  const auto start = std::chrono::steady_clock::now();
  ClickButton(page, "addUpdate");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(EditText(page, "status"),
            "Attributes holds \";\": VyrRadius would not store it as typed.");
  EXPECT_FALSE(std::filesystem::exists(m_run.Path("users/sepuser")));
  EXPECT_EQ(m_run.AdminLog().find("ADD_USER"), std::string::npos);
  attributes->setPlainText("Reply-Message=Hi, welcome");
  ClickButton(page, "addUpdate");
  EXPECT_EQ(EditText(page, "status"), "sepuser - Successfully Added!");
  SetEdit(page, "password", "");
  ClickButton(page, "editView");
  EXPECT_EQ(EditText(page, "password"), "good-pw");
  EXPECT_TRUE(attributes->toPlainText().contains("hi, welcome"))
      << attributes->toPlainText().toStdString();
}

// A misspelt attribute name, which the server would leave out of every reply, is refused
// by the server in the status line; a line without "=" is refused before sending. Nothing
// is stored.
TEST_F(AgainstServer, AMisspeltAttributeIsRefusedAndNothingStored) {
  CUserData sheet;
  sheet.show();
  QWidget* page = Child<QTabWidget>(&sheet, "tabs")->widget(0);
  const struct Case {
    const char* attributes;
    QString status;
  } cases[] = {
      {"Framed-IP-Adress=10.0.0.1", "Error Storing User - Unknown Attribute: Framed-IP-Adress"},
      {"Session-Timeout=60\nsesion-timeout=30",
       "Error Storing User - Unknown Attribute: sesion-timeout"},
      {"Framed-IP-Address 10.0.0.1",
       "Attributes has a line without \"=\": VyrRadius would not store it as typed."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attributes);
    SetEdit(page, "userName", "hank");
    SetEdit(page, "password", "Hank-1");
    Child<QPlainTextEdit>(page, "attributes")->setPlainText(c.attributes);
    ClickButton(page, "addUpdate");
    EXPECT_EQ(EditText(page, "status"), c.status);
    EXPECT_FALSE(std::filesystem::exists(m_run.Path("users/hank")));
  }
}

// A record longer than one message of the link is refused at once with its size, and
// nothing reaches the server; the longest that fits is stored whole, through the page.
TEST_F(AgainstServer, ARecordLongerThanOneMessageIsRefusedBeforeSending) {
  SetTimeLimit(3);
  CUserData sheet;
  sheet.show();
  QWidget* page = Child<QTabWidget>(&sheet, "tabs")->widget(0);
  auto* attributes = Child<QPlainTextEdit>(page, "attributes");
  SetEdit(page, "userName", "big");
  SetEdit(page, "password", "pw");
  // The data message: "attributes&...;password&pw;username&big;", lines ended by CR LF.
  const size_t room = kLinkMaxMessage - std::string("attributes&;password&pw;username&big;").size();
  std::string lines;
  for (int i = 0; lines.size() + 40 < room; ++i) {
    lines += "Reply-Message=line " + std::to_string(1000 + i) + "\r\n";
  }
  lines += "Reply-Message=" + std::string(room - lines.size() - 14, 'x');
  ASSERT_EQ(lines.size(), room);
  struct Case {
    std::string attributes;
    bool bStored;
  } cases[] = {{lines + "y", false}, {lines, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attributes.size());
    attributes->setPlainText(QString::fromStdString(c.attributes).replace("\r\n", "\n"));
    const auto start = std::chrono::steady_clock::now();
    ClickButton(page, "addUpdate");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(EditText(page, "status"),
              c.bStored ? QString("big - Successfully Added!")
                        : QString::fromStdString(RecordTooLongText(kLinkMaxMessage + 1)));
    EXPECT_EQ(std::filesystem::exists(m_run.Path("users/big")), c.bStored);
    EXPECT_EQ(m_run.AdminLog().find("ADD_USER") != std::string::npos, c.bStored);
  }
  const std::string last = lines.substr(lines.rfind('\n') + 1);
  EXPECT_NE(ReadFile(m_run.Path("users/big")).find(last + "\r\n"), std::string::npos) << last;
}

// A clients list that one more client takes past one message of the link: "Apply" says so
// with the length and the limit, and the file stays as it was.
TEST_F(AgainstServer, AClientsListTooLongForOneMessageIsRefusedWithItsLength) {
  const std::string file = WriteFullClientsFile(&m_run);
  CAdminSheet sheet;
  sheet.show();
  Child<QTabWidget>(&sheet, "tabs")->setCurrentIndex(2);
  ASSERT_TRUE(m_boxes.Texts().empty()) << m_boxes.Texts().front().toStdString();
  SetEdit(&sheet, "clientIP", "10.9.9.9");
  SetEdit(&sheet, "clientSecret", "another-secret");
  ClickButton(&sheet, "addClient");
  ClickButton(&sheet, "applyButton");
  ASSERT_EQ(m_boxes.ShownBoxes().size(), 1u);
  const QString shown = m_boxes.ShownBoxes()[0].strText;
  EXPECT_TRUE(shown.startsWith("The clients list is too long to send: ")) << shown.toStdString();
  EXPECT_TRUE(shown.endsWith(QString(" octets, where one message of the administration link "
                                     "carries at most %1. Nothing was sent.")
                                 .arg(kLinkMaxMessage)))
      << shown.toStdString();
  EXPECT_EQ(m_boxes.ShownBoxes()[0].icon, MsgIcon::Error);
  ClickButton(&sheet, "cancelButton");
  EXPECT_EQ(ReadFile(m_run.Path("config/Clients.cfg")), file);
  EXPECT_EQ(m_run.AdminLog().find("CLIENTS File Modified"), std::string::npos) << m_run.AdminLog();
}

// A DSNPass holding ";" or "=" in the server's file: opening and closing the sheet leaves
// the file as it was, and a change elsewhere is refused rather than written with the
// password broken into other keys.
TEST_F(AgainstServer, ABrokenDSNPassIsNeverWrittenBack) {
  for (const char* password : {"pa;ss", "a=b"}) {
    SCOPED_TRACE(password);
    const std::string file = m_run.Path("config/VyrRadius.cfg");
    std::string text = ReadFile(file);
    const size_t at = text.find("\nDSNPass");
    if (at != std::string::npos) text.erase(at + 1, text.find('\n', at + 1) - at);
    WriteFile(file, text + "DSNPass = " + password + "\r\n");
    std::string reply;
    ASSERT_EQ(HostLink().Request("RESTART_ALL", &reply), 0);
    ASSERT_TRUE(m_run.WaitForAdminLog("START_ADMIN", std::string(password) == "a=b" ? 3 : 2));
    ASSERT_TRUE(Answers());
    const std::string before = ReadFile(file);
    m_boxes.Clear();
    CVyrAdminDlg dialog;
    dialog.show();
    WhenModal([&](QWidget* sheet) {
      ClickButton(sheet, "okButton");
      EXPECT_FALSE(sheet->isVisible());
      if (sheet->isVisible()) ClickButton(sheet, "cancelButton");
    });
    ClickButton(&dialog, "configure");
    // Said at once when the page opens.
    ASSERT_EQ(m_boxes.Texts().size(), 1u);
    EXPECT_TRUE(m_boxes.Texts()[0].startsWith("VyrRadius sent a value the link cannot carry"))
        << m_boxes.Texts()[0].toStdString();
    m_boxes.Clear();
    WhenModal([&](QWidget* sheet) {
      SetEdit(sheet, "userPath", "./other");
      m_boxes.Clear();
      ClickButton(sheet, "okButton");
      EXPECT_EQ(m_boxes.Texts().size(), 1u);
      for (const QString& shown : m_boxes.Texts()) {
        EXPECT_TRUE(shown.startsWith("VyrRadius sent a value the link cannot carry"))
            << shown.toStdString();
      }
      if (sheet->isVisible()) ClickButton(sheet, "cancelButton");
    });
    ClickButton(&dialog, "configure");
    EXPECT_EQ(ReadFile(file), before);
    EXPECT_EQ(m_run.AdminLog().find("Modified"), std::string::npos);
  }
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

  m_boxes.AnswerNext(MsgAnswer::Yes);
  ClickButton(page, "remove");
  m_boxes.Clear();
  EXPECT_EQ(EditText(page, "status"), "e2euser - Successfully Removed!");
  EXPECT_EQ(EditText(page, "userName"), "");
  EXPECT_FALSE(std::filesystem::exists(m_run.Path("users/e2euser")));

  SetEdit(page, "userName", "e2euser");
  ClickButton(page, "editView");
  EXPECT_EQ(EditText(page, "status"), "Error Accessing User - User may not exist.");
  EXPECT_EQ(EditText(page, "password"), "");
  EXPECT_TRUE(m_boxes.ShownBoxes().empty());
}

// The user list against the real store: every name, narrowed as a name is typed, a user
// opened and removed on the first page and gone from the list when it is shown again; past
// the server's limit the list says it was cut.
TEST_F(AgainstServer, TheUserListFindsOpensAndFollowsRemovals) {
  for (const char* name : {"alfred", "alice", "bob"}) {
    m_run.WriteUser(name, std::string("password=pw-") + name + "\r\n");
  }
  CUserData sheet;
  sheet.show();
  auto* tabs = Child<QTabWidget>(&sheet, "tabs");
  tabs->setCurrentIndex(2);
  QWidget* page = tabs->currentWidget();
  auto* list = Child<QListWidget>(page, "users");
  ASSERT_NE(list, nullptr);
  const auto names = [list] {
    QStringList out;
    for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
    return out;
  };
  // Beside the shipped users folder's own records.
  EXPECT_TRUE(names().contains("alfred") && names().contains("bob"))
      << names().join(" ").toStdString();
  QTest::keyClicks(Child<QLineEdit>(page, "prefix"), "ALI");
  ASSERT_TRUE(QTest::qWaitFor([&] { return names() == QStringList{"alice"}; }, 5000))
      << names().join(" ").toStdString();
  EXPECT_EQ(EditText(page, "listStatus"), "1 user beginning with \"ali\".");
  list->setCurrentRow(0);
  ClickButton(page, "open");
  QWidget* entry = tabs->widget(0);
  ASSERT_EQ(tabs->currentWidget(), entry);
  EXPECT_EQ(EditText(entry, "status"), "alice - Information Retrieved!");
  EXPECT_EQ(EditText(entry, "password"), "pw-alice");
  m_boxes.AnswerNext(MsgAnswer::Yes);
  ClickButton(entry, "remove");
  EXPECT_EQ(EditText(entry, "status"), "alice - Successfully Removed!");
  tabs->setCurrentIndex(2);
  EXPECT_TRUE(names().isEmpty());
  EXPECT_EQ(EditText(page, "listStatus"), "No username begins with \"ali\".");

  for (int i = 0; i < 1001; ++i)
    m_run.WriteUser("many" + std::to_string(1000 + i), "password=x\r\n");
  SetEdit(page, "prefix", "many");
  ClickButton(page, "refresh");
  EXPECT_EQ(list->count(), 1000);
  EXPECT_EQ(list->item(0)->text(), "many1000");
  EXPECT_EQ(EditText(page, "listStatus"),
            "The first 1000 users beginning with \"many\" are shown: the server holds more. Type "
            "more of the name to narrow the list.");
  EXPECT_NE(m_run.AdminLog().find("LIST_USERS: many"), std::string::npos);
}

// A record changed by hand after the page read it: the write is refused, the page shows
// what changed (passwords masked) and writes its record over the one there only on "Yes";
// a user removed meanwhile is added again only on "Yes"; a user that Edit/View found
// missing and that was added meanwhile is shown as added and written over only on "Yes".
TEST_F(AgainstServer, AUserChangedSinceReadIsShownAndOverwrittenOnlyWhenConfirmed) {
  const std::string file = m_run.Path("users/carol");
  const QString refusal = "Error Storing User - Changed Since Read";
  const struct Case {
    const char* handEdit;  // nullptr: the file is removed
    MsgAnswer answer;
    QString shown;
    const char* stored;  // the password in the file afterwards (nullptr: no file)
    bool missingAtRead = false;
  } cases[] = {
      {"password=other\r\nIdle-Timeout=900\r\n", MsgAnswer::No,
       refusal + "\r\n\r\nThe user carol was added meanwhile:\r\npassword: ********\r\n"
                 "idle-timeout=900\r\n\r\nStore the record as this page shows it over the "
                 "record as it is now?",
       "other", true},
      {"password=other\r\n", MsgAnswer::Yes,
       refusal + "\r\n\r\nThe user carol was added meanwhile:\r\npassword: ********\r\n\r\n"
                 "Store the record as this page shows it over the record as it is now?",
       "mine", true},
      {"password=other\r\nIdle-Timeout=900\r\nReply-Message=hi\r\n", MsgAnswer::No,
       refusal + "\r\n\r\nSince it was read, the record of carol changed:\r\npassword: ******** -> "
                 "********\r\nidle-timeout: 600 -> 900\r\nreply-message: added hi\r\n\r\nStore the "
                 "record as this page shows it over the record as it is now?",
       "other"},
      {"password=other\r\nIdle-Timeout=900\r\n", MsgAnswer::Yes,
       refusal + "\r\n\r\nSince it was read, the record of carol changed:\r\npassword: ******** -> "
                 "********\r\nidle-timeout: 600 -> 900\r\n\r\nStore the record as this page shows "
                 "it over the record as it is now?",
       "mine"},
      {nullptr, MsgAnswer::Yes,
       refusal + "\r\n\r\nSince it was read, the user carol was removed.\r\n\r\nAdd the user "
                 "again as this page shows it?",
       "mine"},
  };
  CUserData sheet;
  sheet.show();
  QWidget* page = Child<QTabWidget>(&sheet, "tabs")->widget(0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown.toStdString());
    if (c.missingAtRead) {
      std::filesystem::remove(file);
    } else {
      m_run.WriteUser("carol", "password=first\r\nIdle-Timeout=600\r\n");
    }
    SetEdit(page, "userName", "carol");
    ClickButton(page, "editView");
    ASSERT_EQ(EditText(page, "status"), c.missingAtRead
                                            ? "Error Accessing User - User may not exist."
                                            : "carol - Information Retrieved!");
    if (c.handEdit != nullptr) {
      m_run.WriteUser("carol", c.handEdit);
    } else {
      std::filesystem::remove(file);
    }
    SetEdit(page, "password", "mine");
    m_boxes.Clear();
    m_boxes.AnswerNext(c.answer);
    ClickButton(page, "addUpdate");
    ASSERT_EQ(m_boxes.ShownBoxes().size(), 1u);
    EXPECT_EQ(m_boxes.ShownBoxes()[0].strText, c.shown);
    EXPECT_EQ(m_boxes.ShownBoxes()[0].defaultAnswer, MsgAnswer::No);
    EXPECT_NE(ReadFile(file).find(std::string("password=") + c.stored + "\r\n"), std::string::npos)
        << ReadFile(file);
    EXPECT_EQ(EditText(page, "status"),
              c.answer == MsgAnswer::Yes
                  ? QString("carol - Successfully Added!")
                  : refusal +
                        ". Nothing was written: Edit/View shows the record as it is now, "
                        "Add/Update stores this page's record over it.");
  }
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

  // A month without a summary file: the cause follows the spec's words.
  Child<QComboBox>(page, "month")->setCurrentText("June");
  ClickButton(page, "search");
  EXPECT_EQ(m_boxes.Texts(),
            (std::vector<QString>{"Error Retrieving Data!\r\n\r\nThe server has no accounting "
                                  "summary for June 1999."}));
  EXPECT_EQ(m_boxes.ShownBoxes()[0].icon, MsgIcon::Error);
  EXPECT_EQ(list->topLevelItemCount(), 0);
}

// The service dialog shows the states as the server reports them: when it opens, after a
// stop of the accounting service, and after a "Restart" of it, which leaves it stopped, as
// the dialog warns and the server's output agrees (no new start of the accounting listener).
TEST_F(AgainstServer, TheServiceDialogShowsTheStatesTheServerReports) {
  CServiceDlg dialog;
  dialog.show();
  const auto label = [&](const char* name) { return Child<QLabel>(&dialog, name)->text(); };
  ASSERT_TRUE(QTest::qWaitFor([&] { return label("acctState") == "State: running"; }, 10000));
  EXPECT_EQ(label("authState"), "State: running");
  EXPECT_EQ(label("adminState"), "State: running");
  m_boxes.AnswerNext(MsgAnswer::Yes);
  ClickButton(&dialog, "stopAcct");
  EXPECT_EQ(label("acctState"), "State: stopped");
  EXPECT_EQ(label("outcome"),
            "VyrRadius accepted STOP_ACCT. VyrRadius reports: Accounting stopped.");
  m_boxes.Clear();
  ClickButton(&dialog, "restartAcct");
  ASSERT_TRUE(m_run.WaitForAdminLog("ACCT_RESTART")) << m_run.AdminLog();
  EXPECT_EQ(label("outcome"),
            "VyrRadius accepted RESTART_ACCT. VyrRadius reports: Accounting stopped.");
  EXPECT_EQ(m_boxes.Texts(),
            (std::vector<QString>{"VyrRadius reports the Accounting service stopped, and a restart "
                                  "does not start a stopped service: it stays stopped until "
                                  "VyrRadius is started again on the server."}));
  EXPECT_EQ(label("acctState"), "State: stopped");
  EXPECT_EQ(label("authState"), "State: running");
  EXPECT_EQ(label("adminState"), "State: running");
  EXPECT_EQ(CountOf(m_server->Output(), "VyrRadius Accounting Service Started."), 1);
  ServiceStates().fill(ServiceState::Unknown);
}

// A frozen server gets the command and cannot answer within the limit: the dialog says it
// may still carry it out, claims no state, and shows the server's states once it goes on.
TEST_F(AgainstServer, ACommandWithoutAnAnswerMayStillBeCarriedOut) {
  CServiceDlg dialog;
  dialog.show();
  const auto label = [&](const char* name) { return Child<QLabel>(&dialog, name)->text(); };
  ASSERT_TRUE(QTest::qWaitFor([&] { return label("adminState") == "State: running"; }, 10000));
  g_nTimeLimit = 1;
  m_server->Signal(SIGSTOP);
  ASSERT_TRUE(WaitStopped(m_server->Pid()));
  ClickButton(&dialog, "restartAuth");
  const QString unanswered = "No answer within 1 s: the server may still carry out RESTART_AUTH.";
  EXPECT_EQ(m_boxes.Texts(), (std::vector<QString>{unanswered}));
  EXPECT_EQ(label("outcome"), unanswered);
  for (const char* name : {"authState", "acctState", "adminState"}) {
    EXPECT_EQ(label(name), "State: not known yet") << name;
  }
  m_server->Signal(SIGCONT);
  // Carried out after all, and the states asked again.
  ASSERT_TRUE(m_run.WaitForAdminLog("AUTH_RESTART")) << m_run.AdminLog();
  EXPECT_TRUE(QTest::qWaitFor([&] { return label("adminState") == "State: running"; }, 15000));
  EXPECT_EQ(label("authState"), "State: running");
  EXPECT_TRUE(label("outcome").startsWith(unanswered + " The server answers again"))
      << label("outcome").toStdString();
  ServiceStates().fill(ServiceState::Unknown);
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
    // Success asks nothing beyond the confirmation; the outcome shows in the dialog.
    for (const auto& shown : m_boxes.ShownBoxes()) EXPECT_EQ(shown.buttons, MsgButtons::YesNo);
    EXPECT_TRUE(Child<QLabel>(&dialog, "outcome")->text().startsWith("VyrRadius accepted"));
  }
  EXPECT_EQ(ServiceStates()[2], ServiceState::Stopped);
  ServiceStates().fill(ServiceState::Unknown);
  EXPECT_EQ(m_run.AdminLog().find("VYRRADIUS_SHUTDOWN"), std::string::npos);
  // The administration service is stopped now: commands fail at the connection.
  ASSERT_TRUE(m_run.WaitForAdminLog("STOP_ADMIN")) << m_run.AdminLog();
  m_boxes.Clear();
  CServiceDlg dialog;
  dialog.show();
  ClickButton(&dialog, "restartAuth");
  EXPECT_EQ(m_boxes.Texts(),
            (std::vector<QString>{QString("Daemon Restart Failed!\r\n\r\n127.0.0.1:%1 refused the "
                                          "connection: is VyrRadius running?")
                                      .arg(m_run.AdminPort())}));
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

// The server answers nothing to a wrong secret; the tool says what that may mean, once.
// (The wrong secret is one that can carry every command word on the plain link.)
TEST_F(AgainstServer, WrongSecretOpensNothingAndSaysWhereToLook) {
  CHostSettings().Save("127.0.0.1", m_run.AdminPort(), "not-this-secret", false);
  const QString silence = QString::fromStdString(
      SilenceText(LinkTarget{"127.0.0.1", m_run.AdminPort(), "not-this-secret"}));
  CVyrAdminDlg dialog;
  ClickButton(&dialog, "configure");
  EXPECT_EQ(m_boxes.Texts(), (std::vector<QString>{silence}));
  EXPECT_TRUE(silence.contains("Shared Secret may be wrong"));
  m_boxes.Clear();
  CServiceDlg services;
  m_boxes.AnswerNext(MsgAnswer::Yes);
  ClickButton(&services, "stopAcct");
  ASSERT_EQ(m_boxes.ShownBoxes().size(), 2u);
  EXPECT_EQ(m_boxes.ShownBoxes()[1].strText, "Stop Failed!\r\n\r\n" + silence);
  EXPECT_EQ(m_run.AdminLog().find("ACCT_STOP"), std::string::npos);
  // The user page's status line says the same.
  CUserData users;
  users.show();
  QWidget* page = Child<QTabWidget>(&users, "tabs")->widget(0);
  SetEdit(page, "userName", "bob");
  SetEdit(page, "password", "pw");
  ClickButton(page, "addUpdate");
  EXPECT_EQ(EditText(page, "status"), silence);
}

// A first start before any secret was entered says so, not that the secret may be wrong.
TEST_F(AgainstServer, NoSecretSetIsSaidSo) {
  CHostSettings().Save("127.0.0.1", m_run.AdminPort(), "", false);
  CVyrAdminDlg dialog;
  ClickButton(&dialog, "configure");
  EXPECT_EQ(m_boxes.Texts(),
            (std::vector<QString>{QString("127.0.0.1:%1 closed the connection without an answer: "
                                          "no Shared Secret is set. Enter the secret the server "
                                          "lists for this workstation under \"Configure "
                                          "Administrator\".")
                                      .arg(m_run.AdminPort())}));
}

// The TLS link: at the first contact the main dialog shows the server's fingerprint and
// opens nothing unless it is trusted; once trusted it is remembered, and a server whose
// certificate is not the remembered one is refused with both fingerprints.
TEST(AgainstTlsServer, TheCertificateIsTrustedAtFirstContactOnly) {
  CRunLayout run;
  std::string fingerprint;
  const auto server = StartTlsServer(&run, &fingerprint);
  ASSERT_FALSE(fingerprint.empty());
  ASSERT_TRUE(
      CHostSettings().Save("127.0.0.1", run.AdminPort(), run.Secret(), true, run.AdminTlsPort()));
  ASSERT_TRUE(CHostSettings().Trust("127.0.0.1", run.AdminTlsPort(), ""));
  CRecordedMessageBoxes boxes;
  CVyrAdminDlg dialog;
  dialog.show();
  const QString question =
      QString(
          "The VyrRadius server at 127.0.0.1:%1 presents a certificate this workstation does "
          "not trust yet:\r\n\r\nSHA256 %2\r\n\r\nCompare it with the fingerprint the "
          "server wrote at its first start (on its console, in the system log and in its "
          "administration log). Trust this certificate?")
          .arg(run.AdminTlsPort())
          .arg(QString::fromStdString(fingerprint));
  boxes.AnswerNext(MsgAnswer::No);
  bool opened = false;
  ClickButton(&dialog, "services");
  EXPECT_EQ(boxes.Texts(), (std::vector<QString>{question}));
  EXPECT_EQ(CHostSettings().Trusted("127.0.0.1", run.AdminTlsPort()), "");

  boxes.Clear();
  boxes.AnswerNext(MsgAnswer::Yes);
  WhenModal([&](QWidget* services) {
    opened = true;
    ClickButton(services, "exit");
  });
  ClickButton(&dialog, "services");
  EXPECT_TRUE(opened);
  EXPECT_EQ(boxes.Texts(), (std::vector<QString>{question}));
  EXPECT_EQ(CHostSettings().Trusted("127.0.0.1", run.AdminTlsPort()), fingerprint);
  // The tool's links go over TLS to the trusted server from now on.
  CAdminLink link = HostLink();
  std::string reply;
  EXPECT_TRUE(link.Target().bTls);
  EXPECT_EQ(link.Request("READY", &reply), 0) << FailureText(link);
  EXPECT_EQ(reply, "SUCCESS");

  // Another certificate than the one remembered.
  std::string other = fingerprint;
  for (char& c : other) c = c == ':' ? ':' : (c == 'A' ? 'B' : 'A');
  ASSERT_TRUE(CHostSettings().Trust("127.0.0.1", run.AdminTlsPort(), other));
  boxes.Clear();
  ClickButton(&dialog, "configure");
  ASSERT_EQ(boxes.Texts().size(), 1u);
  EXPECT_TRUE(boxes.Texts()[0].contains("presented another certificate than the one trusted"));
  EXPECT_TRUE(boxes.Texts()[0].contains(QString::fromStdString(fingerprint)));
  EXPECT_TRUE(boxes.Texts()[0].contains("Forget Trusted Certificate"));
  ASSERT_TRUE(CHostSettings().Trust("127.0.0.1", run.AdminTlsPort(), ""));
  CHostSettings().Save("127.0.0.1", run.AdminPort(), run.Secret(), false);
  CHostSettings().Load();
  ServiceStates().fill(ServiceState::Unknown);
}

}  // namespace
}  // namespace vyr
