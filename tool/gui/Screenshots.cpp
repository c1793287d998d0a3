// Opens every dialog and page of VyrAdmin against a server and saves a picture of each
// window as the X server shows it. Used by screenshots.sh under Xvfb.
//
//   VyrAdminShots OUTDIR HOST PORT SECRET   against a running VyrRadius
//   VyrAdminShots OUTDIR --peer             against a built-in link peer with sample data
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>
#include <cstdio>
#include <memory>

#include "testing/tool/GuiTestSupport.h"
#include "testing/tool/LinkPeer.h"
#include "testing/tool/RecordedMessageBoxes.h"
#include "tool/core/HostSettings.h"
#include "tool/core/UserCommands.h"
#include "tool/gui/AdminSheet.h"
#include "tool/gui/HostDlg.h"
#include "tool/gui/MessageBoxes.h"
#include "tool/gui/ServiceDlg.h"
#include "tool/gui/SumQueryPage.h"
#include "tool/gui/UserDataSheet.h"
#include "tool/gui/UserEntryPage.h"
#include "tool/gui/UserListPage.h"
#include "tool/gui/VyrAdminDlg.h"

namespace vyr {
namespace {

QString g_strOutDir;

void Shoot(QWidget* window, const QString& name) {
  window->show();
  window->raise();
  window->activateWindow();
  if (!QTest::qWaitForWindowExposed(window, 5000))
    std::fprintf(stderr, "not exposed: %s\n", qPrintable(name));
  QTest::qWait(300);
  QPixmap picture = window->screen()->grabWindow(window->winId());
  const QString path = g_strOutDir + "/" + name + ".png";
  if (!picture.save(path)) std::fprintf(stderr, "cannot save %s\n", qPrintable(path));
  std::printf("%s\n", qPrintable(path));
}

// The last message box recorded, when one came after `before`, drawn as it would show.
void ShootLastBox(const CRecordedMessageBoxes& boxes, size_t before, QWidget* parent,
                  const QString& name) {
  if (boxes.ShownBoxes().size() <= before) return;
  const CRecordedMessageBoxes::Shown& last = boxes.ShownBoxes().back();
  const bool ask = last.buttons == MsgButtons::YesNo;
  QMessageBox box(ask                           ? QMessageBox::Question
                  : last.icon == MsgIcon::Error ? QMessageBox::Critical
                                                : QMessageBox::Warning,
                  MessageTitle(), last.strText,
                  ask ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok, parent);
  if (ask) {
    box.setDefaultButton(last.defaultAnswer == MsgAnswer::Yes ? QMessageBox::Yes : QMessageBox::No);
  }
  Shoot(&box, name);
}

std::unique_ptr<CLinkPeer> StartSamplePeer() {
  auto peer = std::make_unique<CLinkPeer>("screenshot-secret");
  peer->SetReply("READY", {"SUCCESS"});
  peer->SetReply("SEND_CONFIG",
                 {"IPAddress=127.0.0.1;Auth=1645;Acct=1646;AdminPort=7000;UserOption=Text;"
                  "UserPath=./users;LogFilePath=./logs;LogExtension=.log;LogAttributes=4,6,7,8;"
                  "LogSummaryAttributes=44,46,42,43;AcctLogging=Text;"});
  for (const char* word : {"RESTART_AUTH", "RESTART_ACCT", "STOP_ACCT"})
    peer->SetReply(word, {"SUCCESS"});
  peer->SetReply("SERVICE_STATUS", {"Auth=running;Acct=running;Admin=running;"});
  // With a version, so that a write the peer closes without a word is checked again.
  peer->SetReply("SEND_CLIENTS", {"127.0.0.1=loopback-secret;10.0.0.1=nas-one;_Version=0b;"});
  peer->SetReply("ADD_USER", {"SUCCESS"});
  peer->SetReply("EDIT_USER", {"status&SUCCESS;username&bob;password&bobpass;attributes&"
                               "framed-ip-address=10.1.1.7\nidle-timeout=600\n;"});
  peer->SetReply("LIST_USERS",
                 {"SUCCESS\nalfred\nalice\nbart\nbetty\nbob\nbrian\ncarol\ndefault\nexample\n"});
  peer->SetReply("USER_SUMMARY",
                 {"07/08/1999 22:18:12;10.0.0.1;7;bob;abc123;3725;10240;204800\n"
                  "07/12/1999 08:01:55;10.0.0.1;3;bob;abc200;86461;3000000000;4000000000\n"
                  "07/30/1999 17:45:00;10.0.0.2;12;bob;abd007;59;512;1024\n"});
  return peer;
}

}  // namespace
}  // namespace vyr

int main(int argc, char** argv) {
  using namespace vyr;
  QApplication app(argc, argv);
  app.setApplicationName("VyrAdmin");
  if (argc != 3 && argc != 5) {
    std::fprintf(stderr, "usage: %s OUTDIR HOST PORT SECRET | OUTDIR --peer\n", argv[0]);
    return 2;
  }
  g_strOutDir = QString::fromLocal8Bit(argv[1]);
  QDir().mkpath(g_strOutDir);
  // Settings of a home of their own, never the user's.
  QTemporaryDir settingsHome;
  CHostSettings::UseLocation(settingsHome.path() + "/VyrAdmin/VyrAdmin.conf",
                             CSecretStore::Backend::KeyFile);
  std::unique_ptr<CLinkPeer> peer;
  if (argc == 3) {
    peer = StartSamplePeer();
    CHostSettings().Save("127.0.0.1", peer->Port(), "screenshot-secret", false);
  } else {
    CHostSettings().Save(argv[2], QString(argv[3]).toLongLong(), argv[4], false);
  }
  // Nothing may wait for a click: every message box is recorded and printed instead.
  CRecordedMessageBoxes boxes;

  CVyrAdminDlg mainDialog;
  Shoot(&mainDialog, "1-main-dialog");
  {
    CHostDlg dialog(&mainDialog);
    Shoot(&dialog, "2-host-dialog");
    dialog.findChild<QAction*>("secretShow")->trigger();
    Shoot(&dialog, "2b-host-dialog-secret-shown");
  }
  {
    CAdminSheet sheet(&mainDialog);
    auto* tabs = sheet.findChild<QTabWidget*>("tabs");
    const char* names[] = {"3-config-configuration", "4-config-logging", "5-config-clients"};
    for (int i = 0; i < 3; ++i) {
      tabs->setCurrentIndex(i);
      Shoot(&sheet, names[i]);
    }
    auto* clients = sheet.findChild<CClients*>();
    const auto add = [&](const std::string& address, const std::string& secret) {
      clients->findChild<QLineEdit*>("clientIP")->setText(QString::fromStdString(address));
      clients->findChild<QLineEdit*>("clientSecret")->setText(QString::fromStdString(secret));
      clients->OnAdd();
    };
    if (peer) {
      // The peer closes without a word on the write: the list read again tells it was not
      // written. (A real server answers; its list is not changed here.)
      add("10.0.0.9", "nas-nine");
      const size_t before = boxes.ShownBoxes().size();
      clients->OnApply();
      ShootLastBox(boxes, before, &sheet, "5b-message-clients-not-written");
    }
    // A list too long for one message of the link: not sent, its length and the limit said.
    for (int i = 0; i < 400; ++i) {
      add("10.3." + std::to_string(i / 200) + "." + std::to_string(i % 200),
          "a-long-shared-secret-for-the-nas-" + std::to_string(i) + "-of-this-picture");
    }
    const size_t before = boxes.ShownBoxes().size();
    clients->OnApply();
    ShootLastBox(boxes, before, &sheet, "5c-message-clients-too-long");
  }
  {
    // A user to show: added, then fetched back through the page.
    CUserCommands add;
    add.m_strUserName = "bob";
    add.m_strPassword = "bobpass";
    add.m_strAttributes = "Framed-IP-Address=10.1.1.7\r\nIdle-Timeout=600";
    CAdminLink link = HostLink();
    add.AddUpdate(link);
    CUserData sheet(&mainDialog);
    sheet.show();
    auto* entry = sheet.findChild<CUserEntry*>();
    entry->findChild<QLineEdit*>("userName")->setText("bob");
    entry->OnEditView();
    Shoot(&sheet, "6-user-page");
    {
      // Another client changes bob after the page read him: the page's change is refused,
      // what changed is shown and asked about ("No" by default), and the status says so.
      CUserCommands other;
      other.m_strUserName = "bob";
      other.EditView(link);
      other.m_strPassword = "changed";
      other.m_strAttributes += "\r\nReply-Message=Welcome back";
      other.AddUpdate(link);
      entry->findChild<QLineEdit*>("password")->setText("newpass");
      const size_t before = boxes.ShownBoxes().size();
      entry->OnAddUpdate();
      if (boxes.ShownBoxes().size() > before) {
        QMessageBox ask(QMessageBox::Question, MessageTitle(), boxes.ShownBoxes().back().strText,
                        QMessageBox::Yes | QMessageBox::No, &sheet);
        ask.setDefaultButton(QMessageBox::No);
        Shoot(&ask, "6a-message-user-changed-since-read");
        Shoot(&sheet, "6b-user-page-not-written");
      }
    }
    {
      // A user the page found missing that another client adds before the page's add: the
      // record added is shown and asked about.
      entry->findChild<QLineEdit*>("userName")->setText("dave");
      entry->OnEditView();
      CUserCommands other;
      other.m_strUserName = "dave";
      other.m_strPassword = "theirs";
      other.m_strAttributes = "Session-Timeout=3600\r\nReply-Message=Hello";
      other.AddUpdate(link);
      entry->findChild<QLineEdit*>("password")->setText("mine");
      const size_t before = boxes.ShownBoxes().size();
      entry->OnAddUpdate();
      ShootLastBox(boxes, before, &sheet, "6d-message-user-added-meanwhile");
    }
    // A message longer than the status line is wide, wrapped and whole: the silence of a
    // server that does not take the secret.
    const std::string secret = g_strSecret;
    g_strSecret = "not-the-secret";
    entry->OnAddUpdate();
    g_strSecret = secret;
    Shoot(&sheet, "6c-user-page-long-status");
    auto* tabs = sheet.findChild<QTabWidget*>("tabs");
    tabs->setCurrentIndex(1);
    auto* summary = sheet.findChild<CSumQuery*>();
    summary->findChild<QLineEdit*>("userName")->setText("bob");
    summary->findChild<QComboBox*>("month")->setCurrentText("July");
    summary->findChild<QComboBox*>("year")->setCurrentText("1999");
    summary->OnSearch();
    Shoot(&sheet, "7-summary-page");
    // A month without accounting: the message names the cause.
    const size_t before = boxes.ShownBoxes().size();
    summary->findChild<QComboBox*>("month")->setCurrentText("June");
    summary->OnSearch();
    if (boxes.ShownBoxes().size() > before) {
      QMessageBox error(QMessageBox::Critical, MessageTitle(), boxes.ShownBoxes().back().strText,
                        QMessageBox::Ok, &sheet);
      Shoot(&error, "7b-message-no-summary");
    }
    // The user list: every user, then those beginning with "b", the one opened, and the
    // list cut at a limit.
    for (const char* name : {"alice", "alfred", "bart", "betty", "brian", "carol"}) {
      add.m_strUserName = name;
      add.m_strAttributes.clear();
      add.AddUpdate(link);
    }
    tabs->setCurrentIndex(2);
    auto* list = sheet.findChild<CUserList*>();
    Shoot(&sheet, "7c-user-list");
    list->findChild<QLineEdit*>("prefix")->setText("b");
    list->OnRefresh();
    list->findChild<QListWidget*>("users")->setCurrentRow(0);
    Shoot(&sheet, "7d-user-list-prefix");
  }
  {
    // After a harmless command: its outcome and the services' states as the server reports
    // them.
    CServiceDlg dialog(&mainDialog);
    dialog.show();
    dialog.findChild<QPushButton*>("restartAuth")->click();
    Shoot(&dialog, "8-service-dialog");
    // Accounting stopped, then "Restart": it stays stopped, as the server reports and the
    // dialog warns.
    boxes.AnswerNext(MsgAnswer::Yes);
    dialog.findChild<QPushButton*>("stopAcct")->click();
    if (peer) peer->SetReply("SERVICE_STATUS", {"Auth=running;Acct=stopped;Admin=running;"});
    const size_t before = boxes.ShownBoxes().size();
    dialog.findChild<QPushButton*>("restartAcct")->click();
    Shoot(&dialog, "8b-service-dialog-acct-stopped");
    if (boxes.ShownBoxes().size() > before) {
      QMessageBox warning(QMessageBox::Warning, MessageTitle(), boxes.ShownBoxes().back().strText,
                          QMessageBox::Ok, &mainDialog);
      Shoot(&warning, "8c-message-stays-stopped");
    }
  }
  {
    // A failure as the tool reports it: the spec's words, then address, port and cause.
    CSocket holder;
    CAdminLink closed(LinkTarget{"127.0.0.1", ClosedLoopbackPort(&holder), "x"});
    std::string reply;
    closed.Request("READY", &reply);
    QMessageBox box(QMessageBox::Critical, MessageTitle(),
                    QStringLiteral("Unable to Contact VyrRadius Service!\n\n") +
                        QString::fromStdString(FailureText(closed)),
                    QMessageBox::Ok, &mainDialog);
    Shoot(&box, "9-message-refused");
    QMessageBox ask(QMessageBox::Question, MessageTitle(),
                    QStringLiteral("Restart the server now to apply the changes?"),
                    QMessageBox::Yes | QMessageBox::No, &mainDialog);
    ask.setDefaultButton(QMessageBox::Yes);
    Shoot(&ask, "10-message-restart");
  }
  if (!peer) {
    // Last, since it leaves the RADIUS services down: a restart to an IP Address that is not
    // on the host, which only the administration service survives at its old address.
    WhenModal([&](QWidget* sheet) {
      sheet->findChild<QTabWidget*>("tabs")->setCurrentIndex(0);
      // Typed, as the sheet takes only a typed change for one.
      auto* address = sheet->findChild<QLineEdit*>("ipAddress");
      address->clear();
      QTest::keyClicks(address, "10.255.255.1");
      boxes.AnswerNext(MsgAnswer::Yes);
      sheet->findChild<QPushButton*>("okButton")->click();
    });
    mainDialog.findChild<QPushButton*>("configure")->click();
    if (!boxes.ShownBoxes().empty() && boxes.ShownBoxes().back().icon == MsgIcon::Error) {
      QMessageBox failed(QMessageBox::Critical, MessageTitle(), boxes.ShownBoxes().back().strText,
                         QMessageBox::Ok, &mainDialog);
      Shoot(&failed, "11-message-restart-address-not-on-host");
    }
  }
  for (const auto& shown : boxes.ShownBoxes()) {
    std::fprintf(stderr, "message box: %s\n", qPrintable(shown.strText));
  }
  return 0;
}
