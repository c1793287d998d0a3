/*
 * Drives the host dialog through its widgets and checks what a click leaves behind: the message
 * boxes recorded, the dialog's result and the g_ globals. Several tests also call
 * CHostSettings().Load() after OK, which shows what was stored and not just what OnOK left in
 * memory. The globals and the settings location outlive a single test, so the fixture resets the
 * globals before each one, and a test that moves the location has to put it back.
 */
#include "tool/gui/HostDlg.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include "testing/tool/GuiTestSupport.h"
#include "testing/tool/RecordedMessageBoxes.h"
#include "tool/core/HostSettings.h"

namespace vyr {
namespace {

// The whole text for a bad plain port: the general line, a blank line, then the field by its name.
// It is compared exactly, line ends included.
constexpr char kPortMessage[] =
    "Please enter an integer between 1 and 65535.\r\n\r\nHost TCP Port must be a port from 1 to "
    "65535.";

class HostDialog : public ::testing::Test {
 protected:
  // The dialog reads these globals as it opens, so each test starts with TLS on and port 7443.
  // "before" is the secret that a refused or cancelled dialog has to leave in place.
  void SetUp() override {
    g_strHostIP = "127.0.0.1";
    g_nHostPort = 7000;
    g_bHostTls = true;
    g_nHostTlsPort = 7443;
    g_strSecret = "before";
  }
  // gtest builds a new fixture for each test, so recorded boxes do not carry over between tests; a
  // loop within a test has to clear them itself.
  CRecordedMessageBoxes m_boxes;
};

TEST_F(HostDialog, OpensWithTheCurrentSettings) {
  CHostDlg dialog;
  EXPECT_EQ(dialog.windowTitle(), "VyrAdministrator");
  EXPECT_EQ(EditText(&dialog, "hostIP"), "127.0.0.1");
  EXPECT_EQ(EditText(&dialog, "hostPort"), "7000");
  EXPECT_EQ(EditText(&dialog, "secret"), "before");
  EXPECT_EQ(Child<QLineEdit>(&dialog, "secret")->echoMode(), QLineEdit::Password);
}

// Each row is refused by the first check it fails, and OnOK returns there, so exactly one box is
// expected. The TLS port stays at the valid 7443 from SetUp and never causes the refusal.
TEST_F(HostDialog, RefusedEntriesKeepTheDialogOpen) {
  struct Case {
    const char* pszIP;
    const char* pszPort;
    const char* pszSecret;
    const char* pszMessage;
    MsgIcon icon;
  } cases[] = {
      {"10.0.0.256", "7000", "s", "Invalid IP!", MsgIcon::Error},
      {"10.0.1", "7000", "s", "Invalid IP!", MsgIcon::Error},
      {"1.2.3.4.5", "7000", "s", "Invalid IP!", MsgIcon::Error},
      {"10.0.1", "7000", "", "Invalid IP!", MsgIcon::Error},  // the address comes first
      {"10.0.0.1", "7000", "", "Invalid Secret!", MsgIcon::Error},
      {"10.0.0.", "7000", "s", "Invalid IP!", MsgIcon::Error},
      {"...", "7000", "s", "Invalid IP!", MsgIcon::Error},
      {"10.0.0.1", "0", "s", kPortMessage, MsgIcon::Warning},
      {"10.0.0.1", "70000", "s", kPortMessage, MsgIcon::Warning},
      {"10.0.0.1", "70x", "s", kPortMessage, MsgIcon::Warning},
      // Texts meant as addresses are never looked up as host names.
      {"127.1", "7000", "s", "Invalid IP!", MsgIcon::Error},
      {"0x7f.1", "7000", "s", "Invalid IP!", MsgIcon::Error},
      {"1.2.3.0x4", "7000", "s", "Invalid IP!", MsgIcon::Error},
      {"2001:db8::g", "7000", "s", "Invalid IP!", MsgIcon::Error},
      {"[::1", "7000", "s", "Invalid IP!", MsgIcon::Error},
      {"[::1]:0", "7000", "s", "Invalid IP!", MsgIcon::Error},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pszIP) + " " + c.pszPort + " " + c.pszSecret);
    m_boxes.Clear();
    CHostDlg dialog;
    dialog.show();
    SetEdit(&dialog, "hostIP", c.pszIP);
    SetEdit(&dialog, "hostPort", c.pszPort);
    SetEdit(&dialog, "secret", c.pszSecret);
    ClickButton(&dialog, "okButton");
    ASSERT_EQ(m_boxes.ShownBoxes().size(), 1u);
    EXPECT_EQ(m_boxes.ShownBoxes()[0].strText, c.pszMessage);
    EXPECT_EQ(m_boxes.ShownBoxes()[0].icon, c.icon);
    // result() is Rejected from the start, so it alone would not tell a refused OK from a closed
    // dialog; being visible does.
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_EQ(g_strSecret, "before");
  }
}

// A host name is resolved (here through the hosts file, without a name server) and its
// address is what is kept; the highest port is accepted.
TEST_F(HostDialog, AHostNameIsKeptAsItsAddress) {
  CHostDlg dialog;
  dialog.show();
  SetEdit(&dialog, "hostIP", "localhost");
  SetEdit(&dialog, "hostPort", "65535");
  SetEdit(&dialog, "secret", "HostDialogSecret");
  ClickButton(&dialog, "okButton");
  EXPECT_TRUE(m_boxes.ShownBoxes().empty());
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(g_strHostIP, "127.0.0.1");
  EXPECT_EQ(g_nHostPort, 65535);
  EXPECT_EQ(g_strSecret, "HostDialogSecret");
  QFile file(TestSettingsFile());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray bytes = file.readAll();
  EXPECT_TRUE(bytes.contains("HostPort=65535"));
  EXPECT_TRUE(bytes.contains("HostIP=127.0.0.1"));
  // Address and port are readable lines in the file, but the secret must not appear there as
  // typed.
  EXPECT_FALSE(bytes.contains("HostDialogSecret"));
  // Cleared first, so that the secret found after Load has to come from storage.
  g_strSecret.clear();
  CHostSettings().Load();
  EXPECT_EQ(g_strSecret, "HostDialogSecret");
  EXPECT_EQ(g_nHostPort, 65535);
}

// An IPv6 address as typed, with its port the usual way: the port goes to the link chosen.
TEST_F(HostDialog, AnIPv6AddressIsTakenWithOrWithoutItsPort) {
  struct Case {
    const char* typed;
    bool tls;
    const char* kept;
    uint16_t port;  // of the link chosen
  } cases[] = {
      {"2001:db8::1", true, "2001:db8::1", 7443},
      {"[2001:db8::2]:7444", true, "2001:db8::2", 7444},
      {"[::1]:7001", false, "::1", 7001},
      {"192.0.2.10:7002", false, "192.0.2.10", 7002},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    m_boxes.Clear();
    CHostDlg dialog;
    dialog.show();
    // Set before OK, since OnOK reads the box to decide which port a typed one replaces: 7444
    // replaces 7443 with TLS, 7001 replaces 7000 without.
    Child<QCheckBox>(&dialog, "tls")->setChecked(c.tls);
    // Both ports are entered again for each row, because the row before may have changed the
    // globals the dialog opens with: after the second row the TLS port is 7444.
    SetEdit(&dialog, "hostPort", "7000");
    SetEdit(&dialog, "tlsPort", "7443");
    SetEdit(&dialog, "hostIP", c.typed);
    SetEdit(&dialog, "secret", "s");
    ClickButton(&dialog, "okButton");
    EXPECT_TRUE(m_boxes.ShownBoxes().empty());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    CHostSettings().Load();
    EXPECT_EQ(g_strHostIP, c.kept);
    // The link built from the settings has to aim at the same address, and at the port of the link
    // chosen.
    EXPECT_EQ(HostLink().Target().strHost, c.kept);
    EXPECT_EQ(HostLink().Target().nPort, c.port);
  }
}

// The link: TLS with its port by default, the plain link when unticked, both kept in the
// settings; a TLS port out of range is named; a trusted certificate can be forgotten.
TEST_F(HostDialog, TheLinkAndItsTrustedCertificate) {
  {
    CHostDlg dialog;
    dialog.show();
    EXPECT_TRUE(Child<QCheckBox>(&dialog, "tls")->isChecked());
    EXPECT_EQ(EditText(&dialog, "tlsPort"), "7443");
    // 0 lies just below the range. The refusal leaves the dialog open, so the same dialog can then
    // take 7444.
    SetEdit(&dialog, "tlsPort", "0");
    ClickButton(&dialog, "okButton");
    EXPECT_EQ(m_boxes.Texts(),
              (std::vector<QString>{"Please enter an integer between 1 and 65535.\r\n\r\nHost "
                                    "TLS Port must be a port from 1 to 65535."}));
    SetEdit(&dialog, "tlsPort", "7444");
    ClickButton(&dialog, "okButton");
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
  }
  CHostSettings().Load();
  EXPECT_TRUE(g_bHostTls);
  EXPECT_EQ(g_nHostTlsPort, 7444);
  EXPECT_EQ(HostLink().Target().nPort, 7444);
  {
    CHostDlg dialog;
    dialog.show();
    // Unticking disables the port field and OnOK no longer reads it; HostLink then uses the plain
    // port, still 7000 from SetUp.
    Child<QCheckBox>(&dialog, "tls")->setChecked(false);
    EXPECT_FALSE(Child<QLineEdit>(&dialog, "tlsPort")->isEnabled());
    ClickButton(&dialog, "okButton");
  }
  CHostSettings().Load();
  EXPECT_FALSE(g_bHostTls);
  EXPECT_FALSE(HostLink().Target().bTls);
  EXPECT_EQ(HostLink().Target().nPort, 7000);

  // The port has to match the dialog's TLS field, which opens with 7444 although TLS is now off:
  // OnForgetCertificate reads that field whatever the box says.
  ASSERT_TRUE(CHostSettings().Trust("127.0.0.1", 7444, "AA:BB"));
  m_boxes.Clear();
  CHostDlg dialog;
  ClickButton(&dialog, "forgetCertificate");
  EXPECT_EQ(m_boxes.Texts(),
            (std::vector<QString>{"The certificate trusted for 127.0.0.1:7444 is forgotten. The "
                                  "next contact shows the server's certificate and asks whether "
                                  "to trust it."}));
  // Both lookups have to come back empty, since OnForgetCertificate takes an entry in either one
  // as trust.
  EXPECT_EQ(CHostSettings().Trusted("127.0.0.1", 7444), "");
  EXPECT_EQ(TrustedFingerprint("127.0.0.1", 7444), "");
}

TEST_F(HostDialog, TheSecretCanBeShownAndHiddenAgain) {
  CHostDlg dialog;
  auto* secret = Child<QLineEdit>(&dialog, "secret");
  auto* toggle = dialog.findChild<QAction*>("secretShow");
  ASSERT_NE(toggle, nullptr);
  toggle->trigger();
  EXPECT_EQ(secret->echoMode(), QLineEdit::Normal);
  // The second trigger has to bring back the masked mode the dialog opens with.
  toggle->trigger();
  EXPECT_EQ(secret->echoMode(), QLineEdit::Password);
}

TEST_F(HostDialog, SettingsThatCannotBeSavedAreUsedForTheSessionAndReported) {
  const QString usual = TestSettingsFile();
  // A file where the settings folder should be: neither the settings nor the key can be
  // written.
  const QString blocked = usual + ".blocker";
  // The settings folder may not exist yet if this test runs first, and the blocker could not be
  // created without it.
  ASSERT_TRUE(QDir().mkpath(QFileInfo(usual).absolutePath()));
  {
    QFile blocker(blocked);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  }
  // This path runs through a plain file as if it were a folder, so Save has to fail.
  CHostSettings::UseLocation(blocked + "/VyrAdmin.conf", CSecretStore::Backend::KeyFile);
  CHostDlg dialog;
  dialog.show();
  SetEdit(&dialog, "hostIP", "10.9.8.7");
  SetEdit(&dialog, "secret", "SessionOnly");
  ClickButton(&dialog, "okButton");
  // Put back before the checks: a failing ASSERT_EQ returns from the test, and later tests would
  // then still save to the blocked path.
  CHostSettings::UseLocation(usual, CSecretStore::Backend::KeyFile);
  QFile::remove(blocked);
  ASSERT_EQ(m_boxes.ShownBoxes().size(), 1u);
  EXPECT_EQ(m_boxes.ShownBoxes()[0].strText,
            "The settings could not be saved. They are used until VyrAdmin is closed.");
  EXPECT_EQ(m_boxes.ShownBoxes()[0].icon, MsgIcon::Warning);
  // A failed save is reported but refuses nothing: the dialog closes as accepted and the globals
  // hold the new entries.
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(g_strHostIP, "10.9.8.7");
  EXPECT_EQ(g_strSecret, "SessionOnly");
}

TEST_F(HostDialog, CancelChangesNothing) {
  CHostDlg dialog;
  dialog.show();
  SetEdit(&dialog, "hostIP", "10.1.1.1");
  SetEdit(&dialog, "secret", "changed");
  // Cancel is connected straight to QDialog::reject, so neither the checks nor the assignments of
  // OnOK run.
  ClickButton(&dialog, "cancelButton");
  EXPECT_EQ(dialog.result(), QDialog::Rejected);
  EXPECT_EQ(g_strHostIP, "127.0.0.1");
  EXPECT_EQ(g_strSecret, "before");
}

}  // namespace
}  // namespace vyr
