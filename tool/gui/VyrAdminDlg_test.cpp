/*
 * Drives the main dialog by its buttons against a scripted peer on the loopback address, with
 * message boxes recorded instead of shown. The fixture saves settings that point at the peer, and
 * each dialog's constructor loads them into the globals; a test that wants another port or secret
 * therefore changes the global after building the dialog. Dialogs opened by a click block in exec,
 * so the code that inspects and closes them is handed to WhenModal before the click.
 */
#include "tool/gui/VyrAdminDlg.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>
#include <QSettings>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include "platform/Socket.h"
#include "testing/tool/GuiTestSupport.h"
#include "testing/tool/LinkPeer.h"
#include "testing/tool/RecordedMessageBoxes.h"
#include "tool/core/HostSettings.h"
#include "tool/gui/AdminSheet.h"
#include "tool/gui/ServiceDlg.h"
#include "tool/gui/UserDataSheet.h"

namespace vyr {
namespace {

// The peer is a member and so exists before SetUp, which needs its port for the settings. Both
// sides get the same secret. The "SUCCESS" reply to READY is what lets the Configure button go on
// to its sheet, and the SEND_CONFIG reply gives that sheet something to show.
class MainDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    CHostSettings().Save("127.0.0.1", m_peer.Port(), "testing123", false);
    m_peer.SetReply("READY", {"SUCCESS"});
    m_peer.SetReply("SEND_CONFIG", {"IPAddress=127.0.0.1;Auth=1645;Acct=1646;"});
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
  // The focus starts on the first button, never in the read-only version field.
  EXPECT_EQ(version->focusPolicy(), Qt::NoFocus);
  dialog.show();
  // focusWidget names the child that has or would get the focus, so the check does not depend on
  // the window being active on the desktop.
  EXPECT_EQ(dialog.focusWidget(), Child<QPushButton>(&dialog, "userTools"));
  struct Case {
    const char* pszName;
    const char* pszText;
  } cases[] = {{"userTools", "&User Tools"},
               {"configure", "&Configure VyrRadius"},
               {"configureAdmin", "Configure &Administrator"},
               {"services", "&Services"},
               {"help", "&Help"},
               {"exit", "E&xit"}};
  for (const Case& c : cases) {
    auto* button = Child<QPushButton>(&dialog, c.pszName);
    ASSERT_NE(button, nullptr) << c.pszName;
    EXPECT_EQ(button->text(), c.pszText);
  }
  // The caption fits the window.
  EXPECT_GE(dialog.minimumWidth(), dialog.fontMetrics().horizontalAdvance(dialog.windowTitle()));
  // These globals were filled by the dialog's constructor, which shows that the saved settings
  // were loaded.
  EXPECT_EQ(g_strHostIP, "127.0.0.1");
  EXPECT_EQ(g_nHostPort, m_peer.Port());
  EXPECT_EQ(g_strSecret, "testing123");
}

// An empty saved address is replaced in memory only. The settings file is read directly through
// QSettings to show that the stored value is still empty after the dialog has filled the global.
TEST_F(MainDialog, WithoutHostIPUsesTheWorkstationsAddress) {
  CHostSettings().Save("", 7000, "testing123", false);
  CVyrAdminDlg dialog;
  EXPECT_EQ(g_strHostIP, LocalHostAddress());
  QSettings settings(TestSettingsFile(), QSettings::NativeFormat);
  EXPECT_EQ(settings.value("Settings/HostIP").toString(), "");
}

// Enter with the focus anywhere in the main dialog (no default button there) leaves it open.
TEST_F(MainDialog, EnterDoesNotQuit) {
  CVyrAdminDlg dialog;
  dialog.show();
  // autoDefault is checked besides isDefault because an auto-default button becomes the default
  // one as soon as it gets the focus.
  for (QPushButton* button : dialog.findChildren<QPushButton*>()) {
    EXPECT_FALSE(button->isDefault()) << button->objectName().toStdString();
    EXPECT_FALSE(button->autoDefault()) << button->objectName().toStdString();
  }
  // Return and the keypad's Enter are different key codes, so both are tried, one on the dialog
  // and one on the version field.
  QTest::keyClick(&dialog, Qt::Key_Return);
  QTest::keyClick(Child<QLineEdit>(&dialog, "version"), Qt::Key_Enter);
  EXPECT_TRUE(dialog.isVisible());
  // Exit would leave 1, for accepted. A rejected dialog also has 0, which is why the visibility is
  // checked as well.
  EXPECT_EQ(dialog.result(), 0);
}

TEST_F(MainDialog, AboutBoxFromTheMenuAndTheHelpButtonShowsTheVersion) {
  CVyrAdminDlg dialog;
  dialog.show();
  auto* about = dialog.findChild<QAction*>("aboutAction");
  ASSERT_NE(about, nullptr);
  EXPECT_EQ(about->text(), "&About VyrAdmin...");
  for (const char* how : {"menu", "button"}) {
    SCOPED_TRACE(how);
    QString caption;
    QString version;
    // The texts are copied while the box is open, since OnAbout destroys it on return. The click
    // on OK ends its exec; without it the trigger or click below would not return.
    WhenModal([&](QWidget* modal) {
      caption = modal->windowTitle();
      if (auto* label = Child<QLabel>(modal, "aboutVersion")) version = label->text();
      ClickButton(modal, "okButton");
    });
    if (std::string(how) == "menu") {
      about->trigger();
    } else {
      ClickButton(&dialog, "help");
    }
    EXPECT_EQ(caption, "About VyrAdmin");
    EXPECT_EQ(version, "Version 06.01.1999");
  }
}

TEST_F(MainDialog, ConfigureWithServerDownSaysSo) {
  CVyrAdminDlg dialog;
  CSocket holder;
  // Set after the dialog is built, because the constructor would load the peer's port over it.
  g_nHostPort = ClosedLoopbackPort(&holder);
  ClickButton(&dialog, "configure");
  ASSERT_EQ(m_boxes.ShownBoxes().size(), 1u);
  EXPECT_EQ(m_boxes.ShownBoxes()[0].strText,
            QString("Unable to Contact VyrRadius Service!\r\n\r\n127.0.0.1:%1 refused the "
                    "connection: is VyrRadius running?")
                .arg(g_nHostPort));
  EXPECT_EQ(m_boxes.ShownBoxes()[0].icon, MsgIcon::Error);
}

// A server that takes the connection and never answers: the window goes on processing
// events (a timer keeps firing) until the time limit ends the wait, and says so.
TEST_F(MainDialog, ASilentServerLeavesTheWindowAliveUntilTheTimeLimit) {
  CVyrAdminDlg dialog;
  dialog.show();
  CSocket holder;
  g_nHostPort = SilentLoopbackPort(&holder);
  // One second keeps the test short. The timer of 20 ms could fire about 50 times in it, so asking
  // for 20 allows for a slow machine, while a wait that blocked the window's thread would leave
  // the count near zero.
  g_nTimeLimit = 1;
  int ticks = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
  timer.start(20);
  ClickButton(&dialog, "configure");
  // Put back before the checks, because a failing ASSERT leaves the test at once and would skip
  // it.
  g_nTimeLimit = kDefaultTimeLimit;
  EXPECT_GE(ticks, 20);
  ASSERT_EQ(m_boxes.ShownBoxes().size(), 1u);
  EXPECT_EQ(m_boxes.ShownBoxes()[0].strText,
            QString("Unable to Contact VyrRadius Service!\r\n\r\nNo answer from 127.0.0.1:%1 "
                    "within 1 s.")
                .arg(g_nHostPort));
}

TEST_F(MainDialog, ConfigureWithWrongSecretSaysWhereToLook) {
  CVyrAdminDlg dialog;
  // Only the tool's side changes; the peer keeps the secret it was built with, so the two no
  // longer match.
  g_strSecret = "wrong";
  ClickButton(&dialog, "configure");
  ASSERT_EQ(m_boxes.ShownBoxes().size(), 1u);
  EXPECT_EQ(m_boxes.ShownBoxes()[0].strText.toStdString(),
            SilenceText(LinkTarget{"127.0.0.1", m_peer.Port(), "wrong"}));
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  ASSERT_EQ(m_peer.WaitForCommands(1).size(), 1u);
  // The peer did receive a request, but with the other secret it got no command word out of it.
  // The box above thus stands for silence and not for a failed connection.
  EXPECT_EQ(m_peer.Commands()[0].strWord, "");
}

// Each row gives the button to press, the caption to expect and the button that closes the opened
// dialog. The last differs between the dialogs, and a wrong name would leave exec waiting.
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
      // Only the property sheets are checked for tabs, so a dialog without a tab widget just
      // leaves the list empty.
      if (auto* tabWidget = Child<QTabWidget>(modal, "tabs")) {
        for (int i = 0; i < tabWidget->count(); ++i) tabs << tabWidget->tabText(i);
      }
      ClickButton(modal, c.pszClose);
    });
    ClickButton(&dialog, c.pszButton);
    EXPECT_EQ(caption, c.pszCaption);
    if (QString(c.pszButton) == "userTools") {
      EXPECT_EQ(tabs, (QStringList{"Add/Edit/Remove", "Query Account Summary", "User List"}));
    }
    if (QString(c.pszButton) == "configure") {
      EXPECT_EQ(tabs, (QStringList{"Configuration", "Logging", "Clients"}));
    }
  }
  // A failed contact or a silent server would have left a box here, so an empty list confirms that
  // the READY exchange went through.
  EXPECT_TRUE(m_boxes.ShownBoxes().empty());
}

// The letters after "&" of the buttons one press of Alt can reach: on a page, its own and
// the sheet's buttons.
QStringList Mnemonics(const QList<QAbstractButton*>& buttons) {
  QStringList letters;
  for (QAbstractButton* button : buttons) {
    const QString text = button->text();
    const int at = text.indexOf('&');
    // An "&" at the very end has no letter after it and is skipped. "E&xit" has it at 1 and gives
    // "x"; letters are lowered because Alt+S and Alt+s are the same key press.
    if (at >= 0 && at + 1 < text.size()) letters << text.mid(at + 1, 1).toLower();
  }
  return letters;
}

void ExpectUnique(const QStringList& letters, const QString& where) {
  QSet<QString> seen;
  for (const QString& letter : letters) {
    // EXPECT lets the loop go on, so one run reports each repeat: a letter used three times fails
    // twice.
    EXPECT_FALSE(seen.contains(letter)) << where.toStdString() << ": Alt+" << letter.toStdString();
    seen.insert(letter);
  }
}

TEST_F(MainDialog, NoAcceleratorTwiceOnAPage) {
  CVyrAdminDlg dialog;
  ExpectUnique(Mnemonics(dialog.findChildren<QAbstractButton*>()), "main dialog");
  CServiceDlg services;
  ExpectUnique(Mnemonics(services.findChildren<QAbstractButton*>()), "service control");
  m_peer.SetReply("SEND_CONFIG", {"IPAddress=127.0.0.1;Auth=1645;Acct=1646;"});
  // The replies are in place before the sheets are built and shown, so that whatever page asks for
  // them finds them.
  m_peer.SetReply("SEND_CLIENTS", {"127.0.0.1=testing123;"});
  CAdminSheet admin;
  CUserData users;
  for (CPropertySheet* sheet : std::initializer_list<CPropertySheet*>{&admin, &users}) {
    sheet->show();
    auto* tabs = Child<QTabWidget>(sheet, "tabs");
    QList<QAbstractButton*> sheetButtons;
    for (QAbstractButton* button : sheet->findChildren<QAbstractButton*>()) {
      // Buttons outside the tab widget stay reachable on every page, so they are gathered once and
      // added to each page's own. Two pages may share a letter, as only one of them is in front at
      // a time.
      if (!tabs->isAncestorOf(button)) sheetButtons << button;
    }
    for (int i = 0; i < tabs->count(); ++i) {
      // The tab is brought to the front before its buttons are collected, since a page such as
      // CUserList makes its controls in CreateControls and not in its constructor.
      tabs->setCurrentIndex(i);
      ExpectUnique(Mnemonics(tabs->widget(i)->findChildren<QAbstractButton*>() + sheetButtons),
                   sheet->windowTitle() + " / " + tabs->tabText(i));
    }
    sheet->reject();
  }
}

}  // namespace
}  // namespace vyr
