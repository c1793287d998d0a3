#include "tool/gui/UserDataSheet.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDate>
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

class UserTools : public ::testing::Test {
 protected:
  void SetUp() override {
    PointHostAt(m_peer, "testing123");
    m_sheet.show();
  }
  QWidget* SummaryPage() {
    auto* tabs = Child<QTabWidget>(&m_sheet, "tabs");
    tabs->setCurrentIndex(1);
    return tabs->currentWidget();
  }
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
  EXPECT_TRUE(Child<QLineEdit>(EntryPage(), "status")->isReadOnly());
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
  attributes->setFocus();
  QTest::keyClicks(attributes, "Framed-IP-Address=1.1.1.1");
  QTest::keyClick(attributes, Qt::Key_Return);  // a new line, not the sheet's OK
  QTest::keyClicks(attributes, "Idle=5");
  ClickButton(page, "addUpdate");
  EXPECT_EQ(EditText(page, "status"), "alice - Successfully Added!");
  EXPECT_EQ(EditText(page, "userName"), "alice");
  EXPECT_TRUE(m_sheet.isVisible());
  StringTable sent;
  TextToPairs(m_peer.WaitForCommands(1).at(0).strData, PairForm::Ampersand, &sent);
  EXPECT_EQ(sent["attributes"], "Framed-IP-Address=1.1.1.1\r\nIdle=5");
  EXPECT_EQ(sent["password"], "pw1");

  m_peer.SetReply("EDIT_USER", {"status&SUCCESS;username&alice;password&pw1;"
                                "attributes&framed-ip-address=1.1.1.1\nidle=5\n;"});
  attributes->clear();
  SetEdit(page, "password", "");
  ClickButton(page, "editView");
  EXPECT_EQ(EditText(page, "status"), "alice - Information Retrieved!");
  EXPECT_EQ(EditText(page, "password"), "pw1");
  EXPECT_EQ(attributes->toPlainText(), "framed-ip-address=1.1.1.1\nidle=5");

  m_peer.SetReply("ADD_USER", {"SUCCESS"});
  SetEdit(page, "password", "pw2");
  ClickButton(page, "addUpdate");
  EXPECT_EQ(EditText(page, "status"), "alice - Successfully Added!");
  sent.clear();
  TextToPairs(m_peer.WaitForCommands(3).at(2).strData, PairForm::Ampersand, &sent);
  EXPECT_EQ(sent["password"], "pw2");
  EXPECT_EQ(sent["attributes"], "framed-ip-address=1.1.1.1\r\nidle=5");

  m_peer.SetReply("REMOVE_USER", {"SUCCESS"});
  ClickButton(page, "remove");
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

TEST_F(UserTools, EnterInTheUserNameFetchesTheRecord) {
  m_peer.SetReply("EDIT_USER", {"status&SUCCESS;username&bob;password&x;attributes& ;"});
  QWidget* page = EntryPage();
  SetEdit(page, "userName", "bob");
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
  EXPECT_EQ(years->count(), thisYear - 1995 + 1);
  EXPECT_EQ(years->itemText(0), QString::number(thisYear));
  EXPECT_EQ(years->itemText(years->count() - 1), "1995");
  EXPECT_EQ(years->currentText(), QString::number(thisYear));
  ASSERT_EQ(months->count(), 12);
  EXPECT_EQ(months->itemText(0), "January");
  EXPECT_EQ(months->itemText(11), "December");
  EXPECT_EQ(months->currentIndex(), QDate::currentDate().month() - 1);
  auto* list = Child<QTreeWidget>(page, "results");
  QStringList headings;
  for (int i = 0; i < list->columnCount(); ++i) headings << list->headerItem()->text(i);
  EXPECT_EQ(headings,
            (QStringList{"Date", "Server", "Port", "Session ID", "In", "Out", "Elapsed"}));
}

TEST_F(UserTools, SummarySearchWithTotalRow) {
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
  EXPECT_EQ(RowTexts(list, 0), (QStringList{"07/08/1999 22:18:12", "10.0.0.1", "7", "abc", "100",
                                            "200", "00:01:02:05"}));
  EXPECT_EQ(RowTexts(list, 2),
            (QStringList{"Total:", "--", "--", "--", "3000000100", "4000000200", "00:01:03:05"}));
  EXPECT_GE(list->columnWidth(0), 75);
  EXPECT_TRUE(m_boxes.ShownBoxes().empty());

  // Enter in the user name box searches again; a month without a file is an error.
  m_peer.SetReply("USER_SUMMARY", {"ERROR"});
  QTest::keyClick(Child<QLineEdit>(page, "userName"), Qt::Key_Return);
  EXPECT_EQ(m_peer.WaitForCommands(2).size(), 2u);
  EXPECT_EQ(list->topLevelItemCount(), 0);
  EXPECT_EQ(m_boxes.Texts(), (std::vector<QString>{"Error Retrieving Data!"}));
  EXPECT_EQ(m_boxes.ShownBoxes()[0].icon, MsgIcon::Error);
  EXPECT_TRUE(m_sheet.isVisible());
}

TEST_F(UserTools, SummaryNeedsAUserName) {
  QWidget* page = SummaryPage();
  ClickButton(page, "search");
  EXPECT_EQ(m_boxes.Texts(), (std::vector<QString>{"You must specify a username."}));
  EXPECT_TRUE(m_peer.Commands().empty());
}

TEST_F(UserTools, SummaryWithServerDown) {
  CSocket holder;
  g_nHostPort = ClosedLoopbackPort(&holder);
  QWidget* page = SummaryPage();
  SetEdit(page, "userName", "bob");
  ClickButton(page, "search");
  EXPECT_EQ(m_boxes.Texts(), (std::vector<QString>{"Error Retrieving Data!"}));
  EXPECT_EQ(Child<QTreeWidget>(page, "results")->topLevelItemCount(), 0);
}

TEST_F(UserTools, SheetButtonsSendNothing) {
  ClickButton(&m_sheet, "okButton");
  EXPECT_TRUE(m_peer.Commands().empty());
}

}  // namespace
}  // namespace vyr
