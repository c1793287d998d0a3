/*
 * Checks how summary lines become rows and totals, first on the table and the line joiner alone,
 * then through whole USER_SUMMARY exchanges with a test peer. The exchange tests set the peer's
 * reply or the link's target first, run QuerySummary, and look at its result and the rows. They
 * tell apart the cases without rows: a refusal returns 0, while an "ERROR" reply, a failed
 * connection and a timeout return -1.
 */
#include "tool/core/SummaryTable.h"

#include <gtest/gtest.h>

#include <chrono>

#include "platform/Socket.h"
#include "testing/tool/LinkPeer.h"
#include "tool/core/HostSettings.h"

namespace vyr {
namespace {

TEST(FormatElapsed, Cases) {
  // 90061 is 86400 + 3600 + 60 + 1, one of each unit. Text without leading digits counts as 0, and
  // 8640000 seconds are 100 days, which shows that the day part may grow past two digits.
  struct Case {
    const char* pszSeconds;
    const char* pszText;
  } cases[] = {
      {"3725", "00:01:02:05"}, {"90061", "01:01:01:01"}, {"0", "00:00:00:00"},
      {"", "00:00:00:00"},     {"abc", "00:00:00:00"},   {"8640000", "100:00:00:00"},
      {"59", "00:00:00:59"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pszSeconds);
    EXPECT_EQ(FormatElapsed(c.pszSeconds), c.pszText);
  }
}

TEST(SummaryTable, RowAndTotalOfOneLine) {
  CSummaryTable table;
  // The line's fourth field, the user, has no column, and the sixth, the seconds, moves to the
  // end: 3725 is 1 hour, 2 minutes and 5 seconds.
  table.AddSummaryRow("07/08/1999 22:18:12;10.0.0.1;7;bob;abc;3725;100;200");
  ASSERT_EQ(table.Rows().size(), 1u);
  EXPECT_EQ(table.Rows()[0], (CSummaryTable::Row{"07/08/1999 22:18:12", "10.0.0.1", "7", "abc",
                                                 "100", "200", "00:01:02:05"}));
  // The total line has the eight fields of a summary line, so it can be shown as a row by the same
  // method. Adding it also counts its numbers again, which takes the session time from 3725 to
  // 7450.
  table.AddSummaryRow(table.TotalLine());
  EXPECT_EQ(table.Rows()[1],
            (CSummaryTable::Row{"Total:", "--", "--", "--", "100", "200", "00:01:02:05"}));
}

TEST(SummaryTable, ShortLinesAndExtraFields) {
  CSummaryTable table;
  // Fields that are missing stay empty and add 0 to the totals; those after the eighth are
  // dropped.
  table.AddSummaryRow("07/08/1999;10.0.0.1");
  table.AddSummaryRow("d;s;p;u;id;1;2;3;extra;more");
  EXPECT_EQ(table.Rows()[0],
            (CSummaryTable::Row{"07/08/1999", "10.0.0.1", "", "", "", "", "00:00:00:00"}));
  EXPECT_EQ(table.Rows()[1], (CSummaryTable::Row{"d", "s", "p", "id", "2", "3", "00:00:00:01"}));
  EXPECT_EQ(table.TotalLine(), "Total:;--;--;--;--;1;2;3");
}

TEST(SummaryTable, TotalsPassThirtyTwoBits) {
  CSummaryTable table;
  // Each input count is already past 2^31, and the sum of 6000000000 is past 2^32 as well.
  table.AddSummaryRow("d;s;p;u;id;1;3000000000;4000000000");
  table.AddSummaryRow("d;s;p;u;id;1;3000000000;4000000000");
  EXPECT_EQ(table.TotalLine(), "Total:;--;--;--;--;2;6000000000;8000000000");
  table.Clear();
  EXPECT_TRUE(table.Rows().empty());
  EXPECT_EQ(table.TotalLine(), "Total:;--;--;--;--;0;0;0");
}

// Counts past 2^63 stay unsigned; a sum past 2^64 - 1 stays there instead of wrapping.
TEST(SummaryTable, TotalsAreUnsignedSixtyFourBits) {
  CSummaryTable table;
  // The input count is 2^63, so adding it twice would wrap to 0; the output count is 2^64 - 1,
  // which a further 1 would wrap to 0 too.
  table.AddSummaryRow("d;s;p;u;id;1;9223372036854775808;18446744073709551615");
  EXPECT_EQ(table.Rows()[0][4], "9223372036854775808");
  table.AddSummaryRow("d;s;p;u;id;1;9223372036854775808;1");
  EXPECT_EQ(table.TotalLine(), "Total:;--;--;--;--;2;18446744073709551615;18446744073709551615");
  EXPECT_EQ(FormatElapsed("18446744073709551615"), "213503982334601:07:00:15");
}

TEST(LineJoiner, LineSplitAcrossBlocksComesOutOnce) {
  CLineJoiner joiner;
  // Without an LF the text only waits in the joiner; the next block completes it and leaves
  // "second;" waiting in turn.
  EXPECT_TRUE(joiner.Add("07/08/1999 22:18:12;10.0").empty());
  auto lines = joiner.Add(".0.1;7;bob\nsecond;");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "07/08/1999 22:18:12;10.0.0.1;7;bob");
  lines = joiner.Add("x\nthird\n");
  EXPECT_EQ(lines, (std::vector<std::string>{"second;x", "third"}));
  EXPECT_EQ(joiner.Pending(), "");
}

class SummaryQuery : public CLinkPeerTest {
 protected:
  CSummaryTable m_table;
};

TEST_F(SummaryQuery, SendsTheRequestAndJoinsSplitLines) {
  // The split falls inside the seconds, "37" and "25", so a wrong join would show in the elapsed
  // time. The totals are 3725 + 5, 100 + 1 and 200 + 2.
  m_peer.SetReply("USER_SUMMARY", {"07/08/1999 22:18:12;10.0.0.1;7;bob;abc;37",
                                   "25;100;200\n07/09/1999 01:00:00;10.0.0.2;8;bob;def;5;1;2\n"});
  EXPECT_EQ(m_table.QuerySummary(Link(), "bob", "July", "1999"), 0);
  auto got = m_peer.WaitForCommands(1);
  EXPECT_EQ(got.at(0).strWord, "USER_SUMMARY");
  EXPECT_EQ(got.at(0).strData, "bob;July;1999");
  ASSERT_EQ(m_table.Rows().size(), 2u);
  EXPECT_EQ(m_table.Rows()[0][6], "00:01:02:05");
  EXPECT_EQ(m_table.Rows()[1][3], "def");
  EXPECT_EQ(m_table.TotalLine(), "Total:;--;--;--;--;3730;101;202");
}

TEST_F(SummaryQuery, ErrorReplyFails) {
  // "ERR" has no LF and stays pending, so no row is made of it before "OR" completes the word.
  m_peer.SetReply("USER_SUMMARY", {"ERR", "OR"});
  EXPECT_EQ(m_table.QuerySummary(Link(), "bob", "July", "1999"), -1);
  EXPECT_TRUE(m_table.Rows().empty());
}

// With a wrong secret the first answer doesn't come, though time has not run out; QuerySummary
// takes that as nothing to list.
TEST_F(SummaryQuery, NoReadyListsNothing) {
  g_strSecret = "wrong";
  EXPECT_EQ(m_table.QuerySummary(Link(), "bob", "July", "1999"), 0);
  EXPECT_TRUE(m_table.Rows().empty());
}

TEST_F(SummaryQuery, ServerNotRunning) {
  // The failure is in connecting and not in receiving, so the case that returns 0 does not apply.
  CSocket holder;
  g_nHostPort = ClosedLoopbackPort(&holder);
  EXPECT_EQ(m_table.QuerySummary(Link(), "bob", "July", "1999"), -1);
}

// No "READY" because the server did not answer in time is a failure, unlike a refusal.
TEST_F(SummaryQuery, RunningOutOfTimeFails) {
  // The short limit keeps the test quick. TimedOut() is what separates this from the refusal
  // above, which also gets no "READY".
  CSocket holder;
  CAdminLink link(LinkTarget{"127.0.0.1", SilentLoopbackPort(&holder), "testing123"},
                  std::chrono::milliseconds(200));
  EXPECT_EQ(m_table.QuerySummary(link, "bob", "July", "1999"), -1);
  EXPECT_TRUE(m_table.Rows().empty());
}

TEST(MonthNames, EnglishInOrder) {
  EXPECT_STREQ(MonthNames().front(), "January");
  EXPECT_STREQ(MonthNames()[6], "July");
  EXPECT_STREQ(MonthNames().back(), "December");
}

}  // namespace
}  // namespace vyr
