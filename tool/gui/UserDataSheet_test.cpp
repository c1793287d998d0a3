/*
 * Drives the user sheet through its widgets against a peer that plays the server inside the test.
 * A test sets the peer's reply for a command word, works the controls found by their object names,
 * then checks the texts shown and the commands the peer received. Message boxes are recorded and
 * answered by the fixture instead of waiting for a person. The host settings are globals, so they
 * are pointed at the peer before the sheet is shown, and a test that changes the port affects the
 * requests that follow.
 */
#include "tool/gui/UserDataSheet.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QDate>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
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

// Members are destroyed in reverse order, so the sheet goes first, while the peer and the message
// box recorder it may use still exist.
class UserTools : public ::testing::Test {
 protected:
  void SetUp() override {
    // The settings come before the sheet is shown, because a page may send a request as soon as it
    // appears.
    PointHostAt(m_peer, "testing123");
    m_sheet.show();
  }
  QWidget* SummaryPage() {
    auto* tabs = Child<QTabWidget>(&m_sheet, "tabs");
    tabs->setCurrentIndex(1);
    return tabs->currentWidget();
  }
  QWidget* ListPage() {
    auto* tabs = Child<QTabWidget>(&m_sheet, "tabs");
    // Bringing the list page forward makes it send LIST_USERS by itself, so a test that cares
    // about the first list sets the reply before calling this.
    tabs->setCurrentIndex(2);
    return tabs->currentWidget();
  }
  // Does not switch tabs, so a test can compare the current page with it without bringing it
  // forward itself.
  QWidget* EntryPage() { return Child<QTabWidget>(&m_sheet, "tabs")->widget(0); }
  static QStringList RowTexts(QTreeWidget* list, int row) {
    QStringList texts;
    for (int column = 0; column < list->columnCount(); ++column) {
      texts << list->topLevelItem(row)->text(column);
    }
    return texts;
  }

  CLinkPeer m_peer{"testing123"};
  CRecordedMessageBoxes m_boxes;
  CUserData m_sheet;
};

TEST_F(UserTools, EntryPageStartsReady) {
  EXPECT_EQ(m_sheet.windowTitle(), "VyrRadius User Tools");
  EXPECT_EQ(EditText(EntryPage(), "status"), "Ready.");
  EXPECT_EQ(Child<QLineEdit>(EntryPage(), "password")->echoMode(), QLineEdit::Password);
  for (const char* name : {"addUpdate", "remove", "editView"}) {
    EXPECT_NE(Child<QPushButton>(EntryPage(), name), nullptr) << name;
  }
}

TEST_F(UserTools, AddViewChangeRemove) {
  QWidget* page = EntryPage();
  auto* attributes = Child<QPlainTextEdit>(page, "attributes");
  ASSERT_NE(attributes, nullptr);

  m_peer.SetReply("ADD_USER", {"SUCCESS"});
  SetEdit(page, "userName", "Alice");
  SetEdit(page, "password", "pw1");
  // The attributes are typed key by key, not set as text, so that Return takes the path of a real
  // key press and could reach the sheet if the field let it through.
  attributes->setFocus();
  QTest::keyClicks(attributes, "Framed-IP-Address=1.1.1.1");
  QTest::keyClick(attributes, Qt::Key_Return);  // a new line, not the sheet's OK
  QTest::keyClicks(attributes, "Idle=5");
  ClickButton(page, "addUpdate");
  EXPECT_EQ(EditText(page, "status"), "alice - Successfully Added!");
  // The name typed as "Alice" comes back in lower case, since the page refills its fields from the
  // command's data after each run.
  EXPECT_EQ(EditText(page, "userName"), "alice");
  EXPECT_TRUE(m_sheet.isVisible());
  StringTable sent;
  TextToPairs(m_peer.WaitForCommands(1).at(0).strData, PairForm::Ampersand, &sent);
  // The field holds a bare line feed between the two lines; the record is sent with CR LF.
  EXPECT_EQ(sent["attributes"], "Framed-IP-Address=1.1.1.1\r\nIdle=5");
  EXPECT_EQ(sent["password"], "pw1");

  m_peer.SetReply("EDIT_USER", {"status&SUCCESS;username&alice;password&pw1;"
                                "attributes&framed-ip-address=1.1.1.1\nidle=5\n;"});
  // Both fields are emptied first, so what they show afterwards can only come from the reply.
  attributes->clear();
  SetEdit(page, "password", "");
  ClickButton(page, "editView");
  EXPECT_EQ(EditText(page, "status"), "alice - Information Retrieved!");
  EXPECT_EQ(EditText(page, "password"), "pw1");
  // The reply ends its attributes with a line feed, but the field shows two lines and no empty
  // third one.
  EXPECT_EQ(attributes->toPlainText(), "framed-ip-address=1.1.1.1\nidle=5");

  m_peer.SetReply("ADD_USER", {"SUCCESS"});
  SetEdit(page, "password", "pw2");
  ClickButton(page, "addUpdate");
  EXPECT_EQ(EditText(page, "status"), "alice - Successfully Added!");
  // The table is emptied before it is used again, so no value of the first request can satisfy the
  // checks below.
  sent.clear();
  // The peer keeps its commands in order: the first add is 0, the fetch is 1 and this second add
  // is 2.
  TextToPairs(m_peer.WaitForCommands(3).at(2).strData, PairForm::Ampersand, &sent);
  EXPECT_EQ(sent["password"], "pw2");
  EXPECT_EQ(sent["attributes"], "framed-ip-address=1.1.1.1\r\nidle=5");

  // Removing asks first, defaulting to "No"; "No" sends nothing.
  m_peer.SetReply("REMOVE_USER", {"SUCCESS"});
  m_boxes.AnswerNext(MsgAnswer::No);
  ClickButton(page, "remove");
  // After "No" the status is still the one of the last add, and the peer still has its three
  // commands.
  EXPECT_EQ(EditText(page, "status"), "alice - Successfully Added!");
  EXPECT_EQ(m_peer.Commands().size(), 3u);
  m_boxes.AnswerNext(MsgAnswer::Yes);
  ClickButton(page, "remove");
  // One box for each click on Remove, the refused one and the accepted one.
  ASSERT_EQ(m_boxes.ShownBoxes().size(), 2u);
  EXPECT_EQ(m_boxes.ShownBoxes()[0].strText, "Do you wish to REMOVE the user alice?");
  EXPECT_EQ(m_boxes.ShownBoxes()[0].defaultAnswer, MsgAnswer::No);
  // Emptied here so that the last check of the test covers only the failed fetch, which must
  // report in the status line and open no box.
  m_boxes.Clear();
  EXPECT_EQ(EditText(page, "status"), "alice - Successfully Removed!");
  EXPECT_EQ(EditText(page, "userName"), "");
  EXPECT_EQ(EditText(page, "password"), "");
  EXPECT_EQ(attributes->toPlainText(), "");

  m_peer.SetReply("EDIT_USER", {"status&Error Accessing User - User may not exist.;"});
  SetEdit(page, "userName", "alice");
  ClickButton(page, "editView");
  EXPECT_EQ(EditText(page, "status"), "Error Accessing User - User may not exist.");
  EXPECT_TRUE(m_boxes.ShownBoxes().empty());
}

// A message longer than the page is wide shows whole at the sheet's own size, wrapped onto
// further lines, and grows the line back when a short one follows.
TEST_F(UserTools, TheStatusLineShowsALongMessageWhole) {
  const QString refusal =
      "Error Storing User - Unknown attribute names: framed-ip-adress, ascend-idle-limt, "
      "reply-mesage. Check the spelling against the server's dictionary and send the record "
      "again; nothing of it was stored.";
  m_peer.SetReply("ADD_USER", {refusal.toStdString()});
  QWidget* page = EntryPage();
  auto* status = Child<QLabel>(page, "status");
  ASSERT_NE(status, nullptr);
  SetEdit(page, "userName", "bob");
  SetEdit(page, "password", "pw");
  ClickButton(page, "addUpdate");
  // Lets the pending layout events run, so that the heights read below belong to the new text.
  QTest::qWait(0);
  EXPECT_EQ(status->text(), refusal);
  // Guards the test itself: the text must be wider on one line than the label, or the height
  // checks would pass without any wrapping.
  EXPECT_GT(status->fontMetrics().horizontalAdvance(refusal), status->contentsRect().width());
  EXPECT_GE(status->height(), status->heightForWidth(status->width()));
  // The height with the long text is kept, to show that the line shrinks again once the short text
  // is laid out.
  const int tall = status->height();
  m_peer.SetReply("ADD_USER", {"SUCCESS"});
  ClickButton(page, "addUpdate");
  QTest::qWait(0);
  EXPECT_EQ(status->text(), "bob - Successfully Added!");
  EXPECT_LT(status->height(), tall);
}

TEST_F(UserTools, EnterInTheUserNameFetchesTheRecord) {
  m_peer.SetReply("EDIT_USER", {"status&SUCCESS;username&bob;password&x;attributes& ;"});
  QWidget* page = EntryPage();
  SetEdit(page, "userName", "bob");
  // Return is taken by the page's event filter; if it went on to the sheet, it could press OK and
  // close it, which the last check would notice.
  QTest::keyClick(Child<QLineEdit>(page, "userName"), Qt::Key_Return);
  EXPECT_EQ(m_peer.WaitForCommands(1).at(0).strWord, "EDIT_USER");
  EXPECT_EQ(EditText(page, "status"), "bob - Information Retrieved!");
  EXPECT_TRUE(m_sheet.isVisible());
}

TEST_F(UserTools, SummaryPageLists) {
  QWidget* page = SummaryPage();
  auto* years = Child<QComboBox>(page, "year");
  auto* months = Child<QComboBox>(page, "month");
  ASSERT_NE(years, nullptr);
  const int thisYear = QDate::currentDate().year();
  // Both ends count: in 2024 the list would hold 2024 - 1995 + 1 = 30 years, the newest first.
  EXPECT_EQ(years->count(), thisYear - 1995 + 1);
  EXPECT_EQ(years->itemText(0), QString::number(thisYear));
  EXPECT_EQ(years->itemText(years->count() - 1), "1995");
  EXPECT_EQ(years->currentText(), QString::number(thisYear));
  ASSERT_EQ(months->count(), 12);
  EXPECT_EQ(months->itemText(0), "January");
  EXPECT_EQ(months->itemText(11), "December");
  // QDate counts months from 1 and the box from 0, so July, month 7, is index 6.
  EXPECT_EQ(months->currentIndex(), QDate::currentDate().month() - 1);
  auto* list = Child<QTreeWidget>(page, "results");
  QStringList headings;
  for (int i = 0; i < list->columnCount(); ++i) headings << list->headerItem()->text(i);
  EXPECT_EQ(headings,
            (QStringList{"Date", "Server", "Port", "Session ID", "In", "Out", "Elapsed"}));
}

TEST_F(UserTools, SummarySearchWithTotalRow) {
  // The reply comes in two pieces cut inside the second record, so the page must join them before
  // it splits lines. The volumes are above 2147483647, beyond a signed 32-bit number.
  m_peer.SetReply("USER_SUMMARY", {"07/08/1999 22:18:12;10.0.0.1;7;bob;abc;3725;100;200\n"
                                   "07/09/1999 10:00:00;10.0.0.2;3;bob;def;60;",
                                   "3000000000;4000000000\n"});
  QWidget* page = SummaryPage();
  SetEdit(page, "userName", "bob");
  Child<QComboBox>(page, "month")->setCurrentText("July");
  Child<QComboBox>(page, "year")->setCurrentText("1999");
  ClickButton(page, "search");
  EXPECT_EQ(m_peer.WaitForCommands(1).at(0).strData, "bob;July;1999");
  auto* list = Child<QTreeWidget>(page, "results");
  ASSERT_EQ(list->topLevelItemCount(), 3);
  // The record holds user, session, elapsed, in and out; the row leaves out the user and puts
  // elapsed last. 3725 seconds are 1 hour, 2 minutes and 5 seconds, shown after a field for days.
  EXPECT_EQ(RowTexts(list, 0), (QStringList{"07/08/1999 22:18:12", "10.0.0.1", "7", "abc", "100",
                                            "200", "00:01:02:05"}));
  // The totals are 100 + 3000000000, 200 + 4000000000 and 3725 + 60 = 3785 seconds, which is 1
  // hour, 3 minutes and 5 seconds.
  EXPECT_EQ(RowTexts(list, 2),
            (QStringList{"Total:", "--", "--", "--", "3000000100", "4000000200", "00:01:03:05"}));
  EXPECT_GE(list->columnWidth(0), 75);
  // At the sheet's own size every column shows whole, Elapsed the last of them.
  QTest::qWait(0);
  const int last = list->columnCount() - 1;
  // The right edge of the last column must lie inside the viewport, so no sideways scrolling is
  // needed.
  EXPECT_LE(list->header()->sectionViewportPosition(last) + list->columnWidth(last),
            list->viewport()->width());
  // Fitting is not enough: the last column must also be wide enough for its own heading.
  EXPECT_GE(list->columnWidth(last), list->header()->sectionSizeHint(last));
  EXPECT_TRUE(m_boxes.ShownBoxes().empty());

  // Enter in the user name box searches again; a month without a file is an error.
  m_peer.SetReply("USER_SUMMARY", {"ERROR"});
  QTest::keyClick(Child<QLineEdit>(page, "userName"), Qt::Key_Return);
  EXPECT_EQ(m_peer.WaitForCommands(2).size(), 2u);
  // The rows of the earlier search are gone, so old figures never stand beside the error for a new
  // one.
  EXPECT_EQ(list->topLevelItemCount(), 0);
  EXPECT_EQ(m_boxes.Texts(),
            (std::vector<QString>{"Error Retrieving Data!\r\n\r\nThe server has no accounting "
                                  "summary for July 1999."}));
  EXPECT_EQ(m_boxes.ShownBoxes()[0].icon, MsgIcon::Error);
  EXPECT_TRUE(m_sheet.isVisible());
}

TEST_F(UserTools, SummaryNeedsAUserName) {
  QWidget* page = SummaryPage();
  ClickButton(page, "search");
  EXPECT_EQ(m_boxes.Texts(), (std::vector<QString>{"You must specify a username."}));
  // The name is checked before anything is sent, so the peer hears nothing.
  EXPECT_TRUE(m_peer.Commands().empty());
}

TEST_F(UserTools, SummaryWithServerDown) {
  // The holder stays in scope until the test ends, so it outlives the connection attempt made to
  // its port.
  CSocket holder;
  g_nHostPort = ClosedLoopbackPort(&holder);
  QWidget* page = SummaryPage();
  SetEdit(page, "userName", "bob");
  ClickButton(page, "search");
  EXPECT_EQ(m_boxes.Texts(),
            (std::vector<QString>{QString("Error Retrieving Data!\r\n\r\n127.0.0.1:%1 refused the "
                                          "connection: is VyrRadius running?")
                                      .arg(g_nHostPort)}));
  // The search still ends normally, with the reason in a box and an empty list.
  EXPECT_EQ(Child<QTreeWidget>(page, "results")->topLevelItemCount(), 0);
}

// Each separator case of the page: refused in the status line, nothing sent.
TEST_F(UserTools, SeparatorsAreRefusedAtEntry) {
  QWidget* page = EntryPage();
  auto* attributes = Child<QPlainTextEdit>(page, "attributes");
  // The password may hold neither "=" nor ";". Attributes need "=" between name and value, so the
  // case for them uses ";" alone, although its text holds both.
  struct Case {
    const char* pszPassword;
    const char* pszAttributes;
    const char* pszStatus;
  } cases[] = {
      {"S3cret=pw", "", "Password holds \"=\": VyrRadius would not store it as typed."},
      {"pa;ss&x", "", "Password holds \";\": VyrRadius would not store it as typed."},
      {"pw", "Reply-Message=Hi; welcome",
       "Attributes holds \";\": VyrRadius would not store it as typed."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pszStatus);
    SetEdit(page, "userName", "bob");
    SetEdit(page, "password", c.pszPassword);
    attributes->setPlainText(c.pszAttributes);
    ClickButton(page, "addUpdate");
    EXPECT_EQ(EditText(page, "status"), c.pszStatus);
    EXPECT_EQ(EditText(page, "password"), c.pszPassword);  // kept for correction
  }
  SummaryPage();
  QWidget* summary = SummaryPage();
  SetEdit(summary, "userName", "bob;x");
  ClickButton(summary, "search");
  // This page has no status line for the refusal and shows it in a box, unlike the entry page.
  EXPECT_EQ(m_boxes.Texts(),
            (std::vector<QString>{"Username holds \";\": VyrRadius would not store it as typed."}));
  // One check at the end covers every case above, since the peer's commands are never cleared.
  EXPECT_TRUE(m_peer.Commands().empty());
}

// The results sort by any column with the total row kept last, copy as tab-separated
// text, and the total row is set in bold.
TEST_F(UserTools, SummarySortsCopiesAndMarksTheTotal) {
  // The values are chosen so that sorting as text would give another order: "100" comes before "9"
  // and "10" before "7".
  m_peer.SetReply("USER_SUMMARY", {"07/08/1999 22:18:12;10.0.0.1;7;bob;abc;3725;100;200\n"
                                   "07/09/1999 10:00:00;10.0.0.2;10;bob;def;60;9;4000000000\n"});
  QWidget* page = SummaryPage();
  SetEdit(page, "userName", "bob");
  Child<QComboBox>(page, "month")->setCurrentText("July");
  Child<QComboBox>(page, "year")->setCurrentText("1999");
  ClickButton(page, "search");
  auto* list = Child<QTreeWidget>(page, "results");
  ASSERT_EQ(list->topLevelItemCount(), 3);
  EXPECT_TRUE(list->topLevelItem(2)->font(0).bold());
  EXPECT_FALSE(list->topLevelItem(0)->font(0).bold());
  for (Qt::SortOrder order : {Qt::AscendingOrder, Qt::DescendingOrder}) {
    list->sortByColumn(4, order);  // "In", as numbers: 9 before 100
    EXPECT_EQ(list->topLevelItem(0)->text(4), order == Qt::AscendingOrder ? "9" : "100");
    // With two sessions the total must stay at index 2 in both directions, though 109 is the
    // largest value of the column and would lead a plain descending sort.
    EXPECT_EQ(list->topLevelItem(2)->text(0), "Total:");
  }
  list->sortByColumn(2, Qt::AscendingOrder);  // "Port": 7 before 10
  EXPECT_EQ(list->topLevelItem(0)->text(2), "7");
  // Only the total row is selected, so the copy must leave the sessions out.
  list->clearSelection();
  list->topLevelItem(2)->setSelected(true);
  auto* copy = list->findChild<QAction*>("copyRows");
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->shortcut(), QKeySequence(QKeySequence::Copy));
  // The action is triggered directly, so the test does not depend on which widget has the keyboard
  // focus.
  copy->trigger();
  // The headings come first even for a single row, and each line, the last included, ends with a
  // line feed. The total of "In" is 100 + 9 = 109.
  EXPECT_EQ(QGuiApplication::clipboard()->text(),
            "Date\tServer\tPort\tSession ID\tIn\tOut\tElapsed\n"
            "Total:\t--\t--\t--\t109\t4000000200\t00:01:03:05\n");
}

// What the list page says for each answer: a list cut at the limit, none found, the store
// unreadable, a server that closes without an answer, one that is not running, and a
// search text the link cannot carry (nothing sent).
TEST_F(UserTools, TheUserListSaysWhyItShowsWhatItShows) {
  CSocket holder;
  const uint16_t closedPort = ClosedLoopbackPort(&holder);
  // The peer's port is kept because the loop overwrites the global, and each case must set it
  // again.
  const uint16_t peerPort = g_nHostPort;
  // The prefix "A" is expected back as "a", since the page lists by the name in lower case. The
  // count in a status is the number of names received, with "1 user" in the singular.
  struct Case {
    const char* pszPrefix;
    std::vector<std::string> reply;  // none: the peer closes without a word
    bool bServerDown;
    QStringList names;
    QString strStatus;
  } cases[] = {
      {"", {"SUCCESS\nal\nbob\n"}, false, {"al", "bob"}, "2 users."},
      {"b", {"SUCCESS\nbob\n"}, false, {"bob"}, "1 user beginning with \"b\"."},
      {"A",
       {"MORE\nal\nalice\n"},
       false,
       {"al", "alice"},
       "The first 2 users beginning with \"a\" are shown: the server holds more. Type more "
       "of the name to narrow the list."},
      {"zed", {"SUCCESS\n"}, false, {}, "No username begins with \"zed\"."},
      {"", {"SUCCESS\n"}, false, {}, "No users are stored on the server."},
      {"",
       {"Error Accessing Users - The user store cannot be read."},
       false,
       {},
       "Error Accessing Users - The user store cannot be read."},
      {"",
       {},
       false,
       {},
       QString::fromStdString(SilenceText(LinkTarget{"127.0.0.1", peerPort, "testing123"})) +
           " A VyrRadius older than this tool closes it too: it cannot list users."},
      {"",
       {},
       true,
       {},
       QString("127.0.0.1:%1 refused the connection: is VyrRadius running?").arg(closedPort)},
      {"a;b",
       {"SUCCESS\nal\n"},
       false,
       {},
       "The name to list users by cannot hold \"=\", \";\" or a line end."},
  };
  QWidget* page = ListPage();
  auto* list = Child<QListWidget>(page, "users");
  ASSERT_NE(list, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pszPrefix + std::string(" ") + c.strStatus.toStdString());
    m_peer.SetReply("LIST_USERS", c.reply);
    g_nHostPort = c.bServerDown ? closedPort : peerPort;
    // The peer's list grows over the whole loop, and showing the page has added to it as well, so
    // each case compares with the count just before its own click.
    const size_t sent = m_peer.Commands().size();
    Child<QLineEdit>(page, "prefix")->setText(c.pszPrefix);
    ClickButton(page, "refresh");
    QStringList names;
    for (int i = 0; i < list->count(); ++i) names << list->item(i)->text();
    // A failing case must also clear the names left by the case before it. For "a;b" the peer
    // would have answered with "al", so an empty list shows that it was not asked.
    EXPECT_EQ(names, c.names);
    EXPECT_EQ(EditText(page, "listStatus"), c.strStatus);
    if (std::string(c.pszPrefix) == "a;b") {
      EXPECT_EQ(m_peer.Commands().size(), sent);
    }
  }
  // Every outcome is told in the page's own status line, even a server that is down.
  EXPECT_TRUE(m_boxes.ShownBoxes().empty());
}

// Typing lists once the typing pauses, with one request for the word typed, Enter lists at
// once without closing the sheet, and a user opened from the list is fetched on the first
// page.
TEST_F(UserTools, TheUserListFollowsTypingAndOpensAUser) {
  m_peer.SetReply("LIST_USERS", {"SUCCESS\nal\nalice\nbob\n"});
  QWidget* page = ListPage();
  auto* list = Child<QListWidget>(page, "users");
  // The page lists once on being shown, before any key is typed.
  ASSERT_EQ(m_peer.WaitForCommands(1).size(), 1u);
  EXPECT_EQ(list->count(), 3);
  // Nothing is selected yet, so there is no user to open.
  EXPECT_FALSE(Child<QPushButton>(page, "open")->isEnabled());
  m_peer.SetReply("LIST_USERS", {"SUCCESS\nalice\n"});
  QTest::keyClicks(Child<QLineEdit>(page, "prefix"), "Alice");
  // The list shrinking from three names to one shows that the delayed request was sent and
  // answered.
  ASSERT_TRUE(QTest::qWaitFor([&] { return list->count() == 1; }, 5000));
  // Waits on, so that a late further request would still be counted below.
  QTest::qWait(400);
  std::vector<CLinkPeer::Received> commands = m_peer.Commands();
  // Not one request for each key.
  EXPECT_LT(commands.size(), 1u + 5u);
  EXPECT_EQ(commands.back().strWord, "LIST_USERS");
  EXPECT_EQ(commands.back().strData, "prefix=alice;limit=0;");
  QTest::keyClick(Child<QLineEdit>(page, "prefix"), Qt::Key_Return);
  // Enter sends a request even though the text has not changed since the last one.
  EXPECT_EQ(m_peer.WaitForCommands(commands.size() + 1).size(), commands.size() + 1);
  EXPECT_TRUE(m_sheet.isVisible());

  m_peer.SetReply("EDIT_USER", {"status&SUCCESS;username&alice;password&pw;attributes& ;"});
  list->setCurrentRow(0);
  ASSERT_TRUE(Child<QPushButton>(page, "open")->isEnabled());
  QTest::keyClick(list, Qt::Key_Return);
  EXPECT_EQ(Child<QTabWidget>(&m_sheet, "tabs")->currentWidget(), EntryPage());
  // Two commands were added since the count was taken: the listing by Enter and this fetch.
  EXPECT_EQ(m_peer.WaitForCommands(commands.size() + 2).back().strData, "username=alice;");
  EXPECT_EQ(EditText(EntryPage(), "status"), "alice - Information Retrieved!");
  EXPECT_EQ(EditText(EntryPage(), "password"), "pw");
  EXPECT_TRUE(m_sheet.isVisible());
}

TEST_F(UserTools, SheetButtonsSendNothing) {
  ClickButton(&m_sheet, "okButton");
  // The list page was never shown here, so not even its own first listing is expected.
  EXPECT_TRUE(m_peer.Commands().empty());
}

}  // namespace
}  // namespace vyr
