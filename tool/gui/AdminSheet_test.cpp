/*
 * Drives the real configuration sheet against a scripted peer on this machine and checks it from
 * outside: by the command words and data the peer received, the message boxes recorded, and the
 * global flags and table the pages share. Most tests open the sheet in an inner block, set widgets
 * found by object name and press a button; leaving the block runs the sheet's destructor, which
 * does the configuration write and the restart. Peer replies must therefore be set before the page
 * or step that fetches them, and answers to questions before the click or block end that raises
 * them. What the peer received is examined after the block, usually once enough commands have
 * arrived.
 */
#include "tool/gui/AdminSheet.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>

#include "common/LinkCodec.h"
#include "platform/Socket.h"
#include "testing/tool/GuiTestSupport.h"
#include "testing/tool/LinkPeer.h"
#include "testing/tool/RecordedMessageBoxes.h"
#include "tool/core/HostSettings.h"

namespace vyr {
namespace {

// The server's reply as pair text. It ends with ";" so that a test can append a further pair, and
// it leaves out keys such as DSNPass and Table so that a test can see whether a write adds them.
const char kConfig[] =
    "IPAddress=127.0.0.1;Auth=1645;Acct=1646;AdminPort=7000;UserOption=Text;UserPath=./users;"
    "LogFilePath=./logs;LogExtension=.log;LogAttributes=1,4;LogSummaryAttributes=1;DSN= ;";

// The peer and the message box recorder are made anew for each test, while the host settings, the
// flags and g_mapConfig are globals that outlive it.
class ConfigSheet : public ::testing::Test {
 protected:
  void SetUp() override {
    PointHostAt(m_peer, "testing123");
    // A flag left set by an earlier test would make the next sheet's destructor write or ask for a
    // restart without any change.
    g_bConfigChanged = g_bRestartPending = false;
    // A reply stays in force for each later request of the same word until SetReply replaces it,
    // so two sheets opened in one test load the same values.
    m_peer.SetReply("SEND_CONFIG", {kConfig});
    m_peer.SetReply("SEND_CLIENTS", {"127.0.0.1=testing123;10.0.0.1=nas1;"});
    m_peer.SetReply("RESTART_ALL", {"SUCCESS"});
    m_peer.SetReply("READY", {"SUCCESS"});
  }
  // The words received, without the "READY" checks after a restart.
  std::vector<std::string> Commands() {
    // How many "READY" checks follow a restart is not fixed by the tests, so they are dropped here
    // to let the other words be compared as an exact list.
    std::vector<std::string> words;
    for (const std::string& word : Words()) {
      if (word != "READY") words.push_back(word);
    }
    return words;
  }
  static constexpr char kAskRestart[] = "Restart the server now to apply the changes?";
  std::vector<std::string> Words() {
    std::vector<std::string> words;
    for (const auto& received : m_peer.Commands()) words.push_back(received.strWord);
    return words;
  }
  // A word that did not arrive gives an empty table. Looking up a key then yields an empty string,
  // so the comparison in the test fails instead of the lookup.
  StringTable DataOf(const std::string& word) {
    StringTable pairs;
    for (const auto& received : m_peer.Commands()) {
      if (received.strWord == word) TextToPairs(received.strData, PairForm::Equals, &pairs);
    }
    return pairs;
  }
  // Compares the whole text of the address column and gives nullptr when no row matches, which the
  // tests use to prove a removal. The tests look an item up again after each click instead of
  // keeping the pointer, as the list may have been filled afresh.
  static QTreeWidgetItem* FindItem(QTreeWidget* list, const QString& address) {
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
      if (list->topLevelItem(i)->text(0) == address) return list->topLevelItem(i);
    }
    return nullptr;
  }

  CLinkPeer m_peer{"testing123"};
  // Questions are answered from here through AnswerNext, so a test that expects one queues the
  // answer beforehand.
  CRecordedMessageBoxes m_boxes;
};

// Opening the sheet and confirming at once, by OK or by Enter, changes nothing: nothing
// is written and nothing restarted.
TEST_F(ConfigSheet, OkOrEnterAtOnceSendsNothing) {
  for (const char* how : {"ok", "enter"}) {
    SCOPED_TRACE(how);
    {
      // The sheet lives in its own block because the destructor is what sends and asks; checks
      // placed inside the block would come too early to see that.
      CAdminSheet sheet;
      sheet.show();
      EXPECT_EQ(sheet.windowTitle(), "VyrRadius Configuration Tools");
      EXPECT_EQ(EditText(&sheet, "authPort"), "1645");
      EXPECT_EQ(EditText(&sheet, "ipAddress"), "127.0.0.1");
      EXPECT_EQ(EditText(&sheet, "dsn"), "");  // the link's " " is an empty value
      if (std::string(how) == "ok") {
        ClickButton(&sheet, "okButton");
      } else {
        // On this page Enter in a field acts like OK and closes the sheet. The entry fields of the
        // Clients page behave differently, see ClientsAddRemoveAndApply.
        QTest::keyClick(Child<QLineEdit>(&sheet, "authPort"), Qt::Key_Return);
      }
      EXPECT_EQ(sheet.result(), QDialog::Accepted);
    }
    EXPECT_TRUE(m_boxes.ShownBoxes().empty());
  }
  // One fetch for each of the two sheets. The Logging and Clients pages load when they are first
  // shown, so they add no request here.
  EXPECT_EQ(Commands(), (std::vector<std::string>{"SEND_CONFIG", "SEND_CONFIG"}));
  EXPECT_FALSE(g_bConfigChanged);
  EXPECT_FALSE(g_bRestartPending);
}

TEST_F(ConfigSheet, ACangedValueIsWrittenAndTheRestartAskedFirst) {
  {
    CAdminSheet sheet;
    sheet.show();
    SetEdit(&sheet, "authPort", "1812");
    // Queued before the click because the question comes from the destructor at the end of the
    // block, where the test can no longer step in.
    m_boxes.AnswerNext(MsgAnswer::Yes);
    ClickButton(&sheet, "okButton");
  }
  // The four are SEND_CONFIG, WRITE_CONFIG, SERVICE_STATUS and RESTART_ALL; the "READY" checks
  // come on top.
  m_peer.WaitForCommands(4);
  EXPECT_EQ(Commands(), (std::vector<std::string>{"SEND_CONFIG", "WRITE_CONFIG", "SERVICE_STATUS",
                                                  "RESTART_ALL"}));
  EXPECT_EQ(Words().back(), "READY");  // asked whether the server is back
  StringTable written = DataOf("WRITE_CONFIG");
  EXPECT_EQ(written["Auth"], "1812");
  // The page has no edit field for AdminPort, yet it must come back as fetched: a write carries
  // the whole table with the edits laid over it, not just the changed keys.
  EXPECT_EQ(written["AdminPort"], "7000");
  EXPECT_EQ(written["UserOption"], "Text");
  EXPECT_EQ(written.count("DSNPass"), 0u);  // no key the server did not send is added
  // ASSERT stops the test here when the count is wrong, since the indexing below would otherwise
  // run past the end of the list.
  ASSERT_EQ(m_boxes.ShownBoxes().size(), 2u);
  EXPECT_EQ(m_boxes.ShownBoxes()[0].strText, kAskRestart);
  EXPECT_EQ(m_boxes.ShownBoxes()[0].defaultAnswer, MsgAnswer::Yes);
  EXPECT_EQ(m_boxes.ShownBoxes()[1].strText, "Restart Successful!");
  EXPECT_FALSE(g_bConfigChanged);
  EXPECT_FALSE(g_bRestartPending);
}

TEST_F(ConfigSheet, NoToTheRestartWritesAndSaysWhenItTakesEffect) {
  {
    CAdminSheet sheet;
    sheet.show();
    SetEdit(&sheet, "userPath", "/srv/users");
    m_boxes.AnswerNext(MsgAnswer::No);
    ClickButton(&sheet, "okButton");
  }
  m_peer.WaitForCommands(2);
  // Words instead of Commands, so that a stray "READY" would show too: without a restart there is
  // nothing to wait for.
  EXPECT_EQ(Words(), (std::vector<std::string>{"SEND_CONFIG", "WRITE_CONFIG"}));
  EXPECT_EQ(DataOf("WRITE_CONFIG")["UserPath"], "/srv/users");
  EXPECT_EQ(m_boxes.Texts(),
            (std::vector<QString>{kAskRestart,
                                  "The changes take effect when VyrRadius is next restarted."}));
}

// "RESTART_ALL" answered, but no "READY" afterwards: not a success.
TEST_F(ConfigSheet, AServerThatDoesNotComeBackIsNoSuccess) {
  m_peer.SetReply("READY", {});
  // Shortens the wait for an answer that will not come. The wait happens in the destructor, so the
  // limit has to stay short until the block ends.
  g_nTimeLimit = 1;
  {
    CAdminSheet sheet;
    sheet.show();
    SetEdit(&sheet, "acctPort", "1813");
    m_boxes.AnswerNext(MsgAnswer::Yes);
    ClickButton(&sheet, "okButton");
  }
  // The limit is a global, so it is put back before the ASSERT below, which could leave the
  // function early and pass the short limit on to the tests that follow.
  g_nTimeLimit = kDefaultTimeLimit;
  ASSERT_EQ(m_boxes.ShownBoxes().size(), 2u);
  EXPECT_TRUE(m_boxes.ShownBoxes()[1].strText.startsWith(
      "Daemon Restart Failed!\r\n\r\nVyrRadius did not answer again after the restart. "))
      << m_boxes.ShownBoxes()[1].strText.toStdString();
  EXPECT_EQ(m_boxes.ShownBoxes()[1].icon, MsgIcon::Error);
}

TEST_F(ConfigSheet, CancelAtOnceSendsNothing) {
  {
    CAdminSheet sheet;
    sheet.show();
    ClickButton(&sheet, "cancelButton");
  }
  m_peer.WaitForCommands(1);
  // Cancel still costs the one fetch made when the first page opened, and nothing more.
  EXPECT_EQ(Words(), (std::vector<std::string>{"SEND_CONFIG"}));
  EXPECT_TRUE(m_boxes.ShownBoxes().empty());
}

// "Apply" of a change and then "Cancel" still writes it, and asks before the restart; an
// "Apply" that changed nothing sends nothing.
TEST_F(ConfigSheet, ApplyThenCancel) {
  {
    CAdminSheet sheet;
    sheet.show();
    // kConfig already holds 1645. Typing marks the page as changed, but the values are compared
    // with the fetched ones, so neither a write nor a question may follow.
    SetEdit(&sheet, "authPort", "1645");  // typed, but the same value
    ClickButton(&sheet, "applyButton");
    ClickButton(&sheet, "cancelButton");
  }
  EXPECT_TRUE(m_boxes.ShownBoxes().empty());
  {
    CAdminSheet sheet;
    sheet.show();
    SetEdit(&sheet, "authPort", "1812");
    // Apply on this page only stores the value in g_mapConfig and sets the two flags. Cancel does
    // not take that back, so the destructor of the closing sheet finds the flags set, writes and
    // asks.
    ClickButton(&sheet, "applyButton");
    m_boxes.AnswerNext(MsgAnswer::No);
    ClickButton(&sheet, "cancelButton");
  }
  // The tool does not wait for the peer to finish reading what it wrote.
  m_peer.WaitForCommands(3);
  // The first SEND_CONFIG belongs to the sheet whose value stayed the same, the second and the
  // write to the sheet that changed it.
  EXPECT_EQ(Commands(), (std::vector<std::string>{"SEND_CONFIG", "SEND_CONFIG", "WRITE_CONFIG"}));
  EXPECT_EQ(m_boxes.Texts().at(0), kAskRestart);
}

// Text and ODBC exclude each other: the user file path is enabled for one, the data source fields
// for the other. The test then follows an ODBC choice through Apply into the shared table.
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
  // click() acts as the user would and runs the page's click action; setChecked() would change the
  // button without emitting clicked.
  odbc->click();
  EXPECT_FALSE(Child<QLineEdit>(&sheet, "userPath")->isEnabled());
  EXPECT_TRUE(Child<QLineEdit>(&sheet, "dsn")->isEnabled());
  auto* pass = Child<QLineEdit>(&sheet, "dsnPass");
  EXPECT_EQ(pass->echoMode(), QLineEdit::Password);
  sheet.findChild<QAction*>("dsnPassShow")->trigger();
  EXPECT_EQ(pass->echoMode(), QLineEdit::Normal);
  // These values pass the checks made when ODBC is chosen, so that Apply goes through without a
  // message.
  SetEdit(&sheet, "dsn", "radiusdb");
  SetEdit(&sheet, "table", "users");
  SetEdit(&sheet, "usernameField", "name");
  SetEdit(&sheet, "passwordField", "password");
  SetEdit(&sheet, "attributesField", "attributes");
  ClickButton(&sheet, "applyButton");
  // The text after << is evaluated only when the check fails, that is when a box exists, so at(0)
  // is not reached on an empty list.
  EXPECT_TRUE(m_boxes.ShownBoxes().empty()) << m_boxes.Texts().at(0).toStdString();
  EXPECT_EQ(g_mapConfig["UserOption"], "ODBC");
  EXPECT_EQ(g_mapConfig["DSN"], "radiusdb");
  EXPECT_TRUE(g_bConfigChanged);
  EXPECT_TRUE(g_bRestartPending);
  // Cleared by hand so that the destructor neither writes nor asks: this test has queued no
  // answer.
  g_bConfigChanged = g_bRestartPending = false;
  ClickButton(&sheet, "cancelButton");
}

// Every field is checked before anything is sent; the message names the field and the
// sheet stays open.
TEST_F(ConfigSheet, FieldChecksKeepTheSheetOpen) {
  CAdminSheet sheet;
  sheet.show();
  // One character over the limit of 255. The cases below keep a pointer into this string, so it
  // has to outlive them.
  const std::string longList(256, '1');
  const char* kBadIPAddress =
      "IP Address must be an IPv4 or IPv6 address, such as 127.0.0.1 or 2001:db8::1, or several "
      "of them separated by \",\".";
  // Each case spoils one field. The ports lie just below and just above the range 1 to 65535, or
  // end in a letter. The addresses end in the letter l instead of the digit 1, are empty, leave an
  // empty entry after the comma, or name a network, which the Clients page takes but this field
  // does not.
  struct Case {
    const char* pszField;
    const char* pszValue;
    const char* pszMessage;
  } cases[] = {
      {"authPort", "0",
       "Please enter an integer between 1 and 65535.\r\n\r\nAuth Port must be a port from 1 to "
       "65535."},
      {"acctPort", "65536",
       "Please enter an integer between 1 and 65535.\r\n\r\nAcct Port must be a port from 1 to "
       "65535."},
      {"authPort", "16x",
       "Please enter an integer between 1 and 65535.\r\n\r\nAuth Port must be a port from 1 to "
       "65535."},
      {"ipAddress", longList.c_str(), "Please enter no more than 255 characters."},
      {"ipAddress", "127.0.0.l", kBadIPAddress},
      {"ipAddress", "", kBadIPAddress},
      {"ipAddress", "127.0.0.1,", kBadIPAddress},
      {"ipAddress", "10.20.0.0/16", kBadIPAddress},
      {"userPath", "./users;x",
       "Path To Userfiles holds \";\": VyrRadius would not "
       "store it as typed."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pszField) + " " + c.pszValue);
    m_boxes.Clear();
    // The good value is put back at the end of the pass; otherwise the next case could be stopped
    // by this field instead of its own.
    const QString before = EditText(&sheet, c.pszField);
    SetEdit(&sheet, c.pszField, c.pszValue);
    ClickButton(&sheet, "okButton");
    EXPECT_EQ(m_boxes.Texts(), (std::vector<QString>{c.pszMessage}));
    EXPECT_TRUE(sheet.isVisible());
    // The focus goes to the field at fault, so the user can correct it at once.
    EXPECT_EQ(sheet.focusWidget(), Child<QLineEdit>(&sheet, c.pszField));
    SetEdit(&sheet, c.pszField, before);
  }
  // With "ODBC" the table and column names must be plain names, and the password a value
  // the link can carry.
  Child<QRadioButton>(&sheet, "odbcOption")->click();
  // Here only the start of the message is compared, enough to show which field was refused and on
  // what ground.
  struct OdbcCase {
    const char* pszField;
    const char* pszValue;
    const char* pszStart;
  } odbcCases[] = {
      {"table", "users; drop", "Table Name must be a plain name"},
      {"usernameField", "user name", "Username Field must be a plain name"},
      {"dsnPass", "S3cret=pw", "Password holds \"=\""},
      {"dsnPass", "pa;ss", "Password holds \";\""},
  };
  // kConfig sends none of these keys, so the fields are filled with plain names first; then the
  // value under test is the only one that can be refused.
  SetEdit(&sheet, "table", "users");
  SetEdit(&sheet, "usernameField", "name");
  SetEdit(&sheet, "passwordField", "password");
  SetEdit(&sheet, "attributesField", "attributes");
  for (const OdbcCase& c : odbcCases) {
    SCOPED_TRACE(c.pszValue);
    m_boxes.Clear();
    const QString before = EditText(&sheet, c.pszField);
    SetEdit(&sheet, c.pszField, c.pszValue);
    ClickButton(&sheet, "okButton");
    ASSERT_EQ(m_boxes.Texts().size(), 1u);
    EXPECT_TRUE(m_boxes.Texts()[0].startsWith(c.pszStart)) << m_boxes.Texts()[0].toStdString();
    EXPECT_TRUE(sheet.isVisible());
    SetEdit(&sheet, c.pszField, before);
  }
  // Taken before Cancel: not one of the refused OK clicks got as far as sending a command.
  EXPECT_EQ(Words(), (std::vector<std::string>{"SEND_CONFIG"}));
  ClickButton(&sheet, "cancelButton");
}

// A value the server holds with a separator in it reads back as broken pair text: the
// sheet opens and closes without writing, and refuses to write the damage back.
TEST_F(ConfigSheet, ABrokenValueFromTheServerIsNotWrittenBack) {
  // The second "=" in the added pair makes the text ambiguous, as the link uses that sign to part
  // a key from its value.
  m_peer.SetReply("SEND_CONFIG", {std::string(kConfig) + "DSNPass=ab=cd;"});
  {
    CAdminSheet sheet;
    sheet.show();
    ASSERT_EQ(m_boxes.Texts().size(), 1u);  // said when the page opens
    EXPECT_TRUE(m_boxes.Texts()[0].startsWith("VyrRadius sent a value the link cannot carry"));
    m_boxes.Clear();
    ClickButton(&sheet, "okButton");
    EXPECT_EQ(sheet.result(), QDialog::Accepted);
  }
  EXPECT_TRUE(m_boxes.ShownBoxes().empty());
  {
    CAdminSheet sheet;
    sheet.show();
    m_boxes.Clear();
    // A real change is what brings the refusal. With nothing changed, as in the block above, OK
    // closes the sheet without a message even though the fetched text is broken.
    SetEdit(&sheet, "authPort", "1812");
    ClickButton(&sheet, "okButton");
    ASSERT_EQ(m_boxes.Texts().size(), 1u);
    EXPECT_TRUE(m_boxes.Texts()[0].startsWith(
        "VyrRadius sent a value the link cannot carry (near \"DSNPass=ab=cd\")"))
        << m_boxes.Texts()[0].toStdString();
    EXPECT_TRUE(sheet.isVisible());
    ClickButton(&sheet, "cancelButton");
  }
  EXPECT_EQ(Words(), (std::vector<std::string>{"SEND_CONFIG", "SEND_CONFIG"}));
}

TEST_F(ConfigSheet, LoggingPageFetchesAgainAndApplies) {
  {
    CAdminSheet sheet;
    sheet.show();
    // The tabs are numbered Configuration 0, Logging 1 and Clients 2. Showing a page for the first
    // time makes it fetch its values, hence the second SEND_CONFIG expected below.
    Child<QTabWidget>(&sheet, "tabs")->setCurrentIndex(1);
    EXPECT_EQ(EditText(&sheet, "logFilePath"), "./logs");
    EXPECT_EQ(EditText(&sheet, "logAttributes"), "1,4");
    SetEdit(&sheet, "logExtension", ".log;");
    ClickButton(&sheet, "okButton");
    EXPECT_EQ(m_boxes.Texts(), (std::vector<QString>{"Logfile Extension holds \";\": "
                                                     "VyrRadius would not store it as typed."}));
    m_boxes.Clear();
    SetEdit(&sheet, "logExtension", ".log");
    SetEdit(&sheet, "logFilePath", "/var/log/vyr");
    m_boxes.AnswerNext(MsgAnswer::Yes);
    ClickButton(&sheet, "okButton");
  }
  m_peer.WaitForCommands(5);
  EXPECT_EQ(Commands(), (std::vector<std::string>{"SEND_CONFIG", "SEND_CONFIG", "WRITE_CONFIG",
                                                  "SERVICE_STATUS", "RESTART_ALL"}));
  EXPECT_EQ(DataOf("WRITE_CONFIG")["LogFilePath"], "/var/log/vyr");
}

// The peer goes on answering SEND_CONFIG with 1645 because Apply has not written anything yet.
// When the Logging page fetches that old text, the 1812 held in g_mapConfig must survive it and
// reach the write that follows.
TEST_F(ConfigSheet, ChangeAppliedBeforeTheLoggingPageIsKept) {
  {
    CAdminSheet sheet;
    sheet.show();
    SetEdit(&sheet, "authPort", "1812");
    ClickButton(&sheet, "applyButton");
    Child<QTabWidget>(&sheet, "tabs")->setCurrentIndex(1);
    m_boxes.AnswerNext(MsgAnswer::Yes);
    ClickButton(&sheet, "okButton");
  }
  m_peer.WaitForCommands(5);
  EXPECT_EQ(Commands(), (std::vector<std::string>{"SEND_CONFIG", "SEND_CONFIG", "WRITE_CONFIG",
                                                  "SERVICE_STATUS", "RESTART_ALL"}));
  EXPECT_EQ(DataOf("WRITE_CONFIG")["Auth"], "1812");
}

TEST_F(ConfigSheet, ClientsAddRemoveAndApply) {
  const QString own = QString::fromStdString(LocalHostAddress());
  // An empty address would turn the reply below into a pair without a key.
  ASSERT_FALSE(own.isEmpty());
  // Set before the Clients tab is shown, since that is when the page asks for its list.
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
        // A client of either family, and a network.
        {"2001:db8::5", "six", nullptr},
        {"10.20.0.0/16", "net", nullptr},
        {"10.20.0.0/33", "abc", "Invalid IP."},
        {"10.0.0.5", "abc", nullptr},
        {"10.0.0.5", "other", "You cannot add the same client twice."},
        {"10.0.0.1", "x", "You cannot add the same client twice."},
        {"10.0.0.6", "", "Both the IP and Secret Field must contain data!"},
        {"10.0.0.300", "abc", "Invalid IP."},
        {"10.0.0", "abc", "Invalid IP."},
        {"nas.pop.one.x", "abc", "Invalid IP."},
        {"10.0.0.7", "a=b", "Shared Secret holds \"=\": VyrRadius would not store it as typed."},
        {"10.0.0.7", "a;b", "Shared Secret holds \";\": VyrRadius would not store it as typed."},
        {"10.0.0.7", "a b", "Shared Secret holds a blank: VyrRadius would not store it as typed."},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.pszAddress) + " " + c.pszSecret);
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
    // Two entries fetched and three added; the refused ones left no row behind.
    EXPECT_EQ(list->topLevelItemCount(), 5);
    EXPECT_EQ(list->topLevelItem(0)->text(0), "10.0.0.5");

    // Enter in the entry fields adds the entry; the sheet stays open.
    m_boxes.Clear();
    SetEdit(&sheet, "clientIP", "10.0.0.8");
    SetEdit(&sheet, "clientSecret", "eight");
    QTest::keyClick(Child<QLineEdit>(&sheet, "clientSecret"), Qt::Key_Return);
    EXPECT_TRUE(sheet.isVisible());
    ASSERT_NE(FindItem(list, "10.0.0.8"), nullptr);
    // Removed again, so this entry must be missing from the table checked after Apply.
    FindItem(list, "10.0.0.8")->setSelected(true);
    ClickButton(&sheet, "removeClient");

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
    // The real secret comes back although the list shows it masked, so a plain Add restores the
    // entry exactly.
    EXPECT_EQ(EditText(&sheet, "clientSecret"), "nas1");
    // Once removed, it may be added again.
    ClickButton(&sheet, "addClient");
    EXPECT_TRUE(m_boxes.ShownBoxes().empty());
    ASSERT_NE(FindItem(list, "10.0.0.1"), nullptr);

    // This workstation's own address asks first, defaulting to "No"; "No" changes nothing.
    FindItem(list, own)->setSelected(true);
    m_boxes.AnswerNext(MsgAnswer::No);
    ClickButton(&sheet, "removeClient");
    ASSERT_EQ(m_boxes.ShownBoxes().size(), 1u);
    EXPECT_EQ(m_boxes.ShownBoxes()[0].buttons, MsgButtons::YesNo);
    EXPECT_EQ(m_boxes.ShownBoxes()[0].defaultAnswer, MsgAnswer::No);
    EXPECT_TRUE(m_boxes.ShownBoxes()[0].strText.startsWith(
        "WARNING!!!\r\n\r\nThis will remove this workstation from the clients list.\r\n\r\n"));
    EXPECT_TRUE(m_boxes.ShownBoxes()[0].strText.endsWith(
        "The change will not take effect until OK or Apply is pressed.\r\n\r\nDo you want to "
        "remove this IP?"));
    EXPECT_NE(FindItem(list, own), nullptr);
    m_boxes.Clear();
    // Selected anew, so the second attempt does not depend on the selection outliving the "No".
    FindItem(list, own)->setSelected(true);
    m_boxes.AnswerNext(MsgAnswer::Yes);
    ClickButton(&sheet, "removeClient");
    EXPECT_EQ(FindItem(list, own), nullptr);

    // Unlike the configuration, the clients table is sent by Apply itself, while the sheet is
    // still open.
    ClickButton(&sheet, "applyButton");
    m_peer.WaitForCommands(3);
    EXPECT_EQ(DataOf("WRITE_CLIENTS"), (StringTable{{"10.0.0.1", "nas1"},
                                                    {"10.0.0.5", "abc"},
                                                    {"2001:db8::5", "six"},
                                                    {"10.20.0.0/16", "net"}}));
    m_boxes.Clear();
    m_boxes.AnswerNext(MsgAnswer::Yes);
    ClickButton(&sheet, "cancelButton");
  }
  // Applied changes stay pending after "Cancel": the restart is asked for.
  m_peer.WaitForCommands(5);
  // No WRITE_CONFIG appears: a changed clients list makes a restart pending without marking the
  // configuration as changed.
  EXPECT_EQ(Commands(), (std::vector<std::string>{"SEND_CONFIG", "SEND_CLIENTS", "WRITE_CLIENTS",
                                                  "SERVICE_STATUS", "RESTART_ALL"}));
  EXPECT_EQ(m_boxes.Texts(), (std::vector<QString>{kAskRestart, "Restart Successful!"}));
}

// The server stops while the sheet is open and the Clients page fails to load: once the
// server is back, that page takes no entry and offers no OK or Apply, and the other pages
// close the sheet without writing the empty list over the server's clients.
TEST_F(ConfigSheet, APageThatFailedToLoadNeverWritesItsEmptyTable) {
  // Switching the port plays the server going away and coming back; the peer itself runs on
  // throughout. The Configuration page has loaded by then, only the Clients page meets the closed
  // port.
  const uint16_t serving = g_nHostPort;
  CSocket holder;
  CAdminSheet sheet;
  sheet.show();
  ASSERT_TRUE(m_boxes.Texts().empty());
  g_nHostPort = ClosedLoopbackPort(&holder);
  Child<QTabWidget>(&sheet, "tabs")->setCurrentIndex(2);
  ASSERT_EQ(m_boxes.Texts().size(), 1u);
  EXPECT_TRUE(m_boxes.Texts()[0].startsWith("Unable to contact VyrRadius daemon!"));
  // With the server reachable again, what blocks the page from here on is its own failed load and
  // not the connection.
  g_nHostPort = serving;
  m_boxes.Clear();
  SetEdit(&sheet, "clientIP", "10.0.0.9");
  SetEdit(&sheet, "clientSecret", "newnas");
  ClickButton(&sheet, "addClient");
  EXPECT_EQ(Child<QTreeWidget>(&sheet, "clientsList")->topLevelItemCount(), 0);
  EXPECT_FALSE(Child<QPushButton>(&sheet, "okButton")->isEnabled());
  EXPECT_FALSE(Child<QPushButton>(&sheet, "applyButton")->isEnabled());
  // Enter is pressed in the list and not in an entry field, so it is not taken as an Add; with OK
  // disabled it must not close the sheet either.
  QTest::keyClick(Child<QTreeWidget>(&sheet, "clientsList"), Qt::Key_Return);
  EXPECT_TRUE(sheet.isVisible());
  Child<QTabWidget>(&sheet, "tabs")->setCurrentIndex(0);
  // OK and Apply follow the page being shown: the Configuration page loaded properly, so they are
  // offered again.
  EXPECT_TRUE(Child<QPushButton>(&sheet, "okButton")->isEnabled());
  ClickButton(&sheet, "okButton");
  EXPECT_FALSE(sheet.isVisible());
  // The request of the Clients page went to the closed port, so the peer did not see it, and no
  // WRITE_CLIENTS followed.
  EXPECT_EQ(Commands(), (std::vector<std::string>{"SEND_CONFIG"}));
  EXPECT_TRUE(m_boxes.Texts().empty());
}

// A write based on a version that the server closes without a word is not taken as done:
// the table read again tells. One that holds the change counts as written (the restart is
// asked); one that does not is said so, and the clients page keeps its changes for another
// OK or Apply.
TEST_F(ConfigSheet, AnUnansweredWriteIsCheckedAgainstTheTableReadAgain) {
  const char kClients[] = "127.0.0.1=testing123;10.0.0.1=nas1;";
  // The text starts with a blank because the address and port of the peer are put in front; %1
  // takes the name of the table.
  const QString notWritten =
      " closed the connection without confirming the write, and the %1 it sends now does not "
      "hold the change: it was not written.";
  const QString later = "The changes take effect when VyrRadius is next restarted.";
  const struct Case {
    bool clients;  // else the configuration
    bool holds;    // the table read again holds the change
  } cases[] = {{true, true}, {true, false}, {false, true}, {false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.clients ? "clients" : "configuration") +
                 (c.holds ? " written" : " not written"));
    // A peer for each case, so its command list starts empty and its port is the one the message
    // must name.
    CLinkPeer peer("testing123");
    PointHostAt(peer, "testing123");
    // The _Version pair is what sets this test apart: the other tests send none, and there a write
    // that gets no reply passes without a message.
    peer.SetReply("SEND_CONFIG", {std::string(kConfig) + "_Version=0a;"});
    peer.SetReply("SEND_CLIENTS", {std::string(kClients) + "_Version=0b;"});
    // SetUp runs once for the whole test, so each pass has to clear the flags itself.
    g_bConfigChanged = g_bRestartPending = false;
    m_boxes.Clear();
    const QString where = QString("127.0.0.1:%1").arg(peer.Port());
    std::vector<QString> shown;
    {
      CAdminSheet sheet;
      sheet.show();
      if (c.clients) {
        Child<QTabWidget>(&sheet, "tabs")->setCurrentIndex(2);
        SetEdit(&sheet, "clientIP", "10.0.0.5");
        SetEdit(&sheet, "clientSecret", "abc");
        ClickButton(&sheet, "addClient");
        // Changed after the page has loaded and before the write: the peer does not update its
        // replies from what it is sent, so the test plays the server that did store the entry.
        if (c.holds) peer.SetReply("SEND_CLIENTS", {std::string(kClients) + "10.0.0.5=abc;"});
        ClickButton(&sheet, "applyButton");
        if (!c.holds) {
          shown.push_back(where + notWritten.arg("clients list") +
                          "\r\n\r\nThe page shows your changes over the clients list as it "
                          "is now: OK or Apply sends them again.");
          EXPECT_NE(FindItem(Child<QTreeWidget>(&sheet, "clientsList"), "10.0.0.5"), nullptr);
        }
        EXPECT_EQ(m_boxes.Texts(), shown);
        // Used only when the write counted as done; otherwise no restart is pending and no
        // question comes.
        m_boxes.AnswerNext(MsgAnswer::No);
        ClickButton(&sheet, "cancelButton");
      } else {
        SetEdit(&sheet, "authPort", "1812");
        std::string changed = kConfig;
        changed.replace(changed.find("Auth=1645"), 9, "Auth=1812");
        // The write is made while the sheet closes, so the new reply must be in place before OK.
        if (c.holds) peer.SetReply("SEND_CONFIG", {changed});
        m_boxes.AnswerNext(MsgAnswer::No);
        ClickButton(&sheet, "okButton");
        // No sentence about the page here: the sheet is already closing and has no page left to
        // keep the change on. The restart is still asked for afterwards.
        if (!c.holds) shown.push_back(where + notWritten.arg("configuration"));
      }
    }
    // The clients list that was not written leaves no restart pending.
    if (!c.clients || c.holds) shown.insert(shown.end(), {kAskRestart, later});
    EXPECT_EQ(m_boxes.Texts(), shown);
    const char* write = c.clients ? "WRITE_CLIENTS" : "WRITE_CONFIG";
    const char* read = c.clients ? "SEND_CLIENTS" : "SEND_CONFIG";
    std::vector<std::string> words;
    for (const auto& received : peer.Commands()) words.push_back(received.strWord);
    // The last read is the check made after the unconfirmed write. The clients cases start with an
    // extra SEND_CONFIG because the sheet opens on the Configuration page.
    EXPECT_EQ(words, c.clients ? (std::vector<std::string>{"SEND_CONFIG", read, write, read})
                               : (std::vector<std::string>{read, write, read}));
  }
}

TEST_F(ConfigSheet, ServerGoneAtPageCreation) {
  CSocket holder;
  // Set before the sheet is made, so that the very first fetch is refused. The holder is declared
  // ahead of the sheet and thus outlives it.
  g_nHostPort = ClosedLoopbackPort(&holder);
  CAdminSheet sheet;
  sheet.show();
  EXPECT_EQ(m_boxes.Texts(),
            (std::vector<QString>{QString("Unable to contact VyrRadius daemon!\r\n\r\n127.0.0.1:%1 "
                                          "refused the connection: is VyrRadius running?")
                                      .arg(g_nHostPort)}));
  EXPECT_EQ(m_boxes.ShownBoxes()[0].icon, MsgIcon::Error);
  // Without a fetched table the page shows its defaults, a port of 0 and an empty address.
  EXPECT_EQ(EditText(&sheet, "authPort"), "0");
  EXPECT_EQ(EditText(&sheet, "ipAddress"), "");
  ClickButton(&sheet, "cancelButton");
}

}  // namespace
}  // namespace vyr
