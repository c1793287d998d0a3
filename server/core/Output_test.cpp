/*
 * Checks where messages end up for each state of the show flags, and how an error record is
 * worded. Each test captures both standard output and the system log, so it can show that a
 * message reached one and not the other.
 */
#include "server/core/Output.h"

#include <gtest/gtest.h>

#include "server/core/EventLog.h"
#include "testing/TestSupport.h"

namespace vyr {
namespace {

class OutputTest : public ::testing::Test {
 protected:
  // The flags are globals of the process; clearing them keeps one test's setting out of the next.
  void TearDown() override { ShowAuth = ShowAcct = false; }
};

TEST_F(OutputTest, WithBothFlagsClearMessagesGoToTheSystemLogAndEchoesVanish) {
  ::vyr::testing::CCapturedEventLog log;
  ::testing::internal::CaptureStdout();
  ConsoleEcho("echo");
  ReportError("bad thing");
  ReportInfo("good thing");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  auto records = log.Records();
  // Two records from three calls: the echo leaves none. The assertion also guards the indexing
  // below.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].source, "VyrRadius");
  EXPECT_EQ(records[0].eventId, 0xE0020003u);
  EXPECT_EQ(records[0].type, RecordType::Error);
  EXPECT_EQ(records[0].text, "bad thing");
  EXPECT_EQ(records[1].eventId, 0x60000001u);
  EXPECT_EQ(records[1].type, RecordType::Information);
}

TEST_F(OutputTest, EitherShowFlagPrintsEveryMessageAndNothingReachesTheSystemLog) {
  ::vyr::testing::CCapturedEventLog log;
  // One flag is enough, and ShowAuth stays clear here.
  ShowAcct = true;
  ::testing::internal::CaptureStdout();
  ReportError("bad thing");
  ConsoleEcho("echo");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "bad thing\necho\n");
  EXPECT_TRUE(log.Records().empty());
}

TEST_F(OutputTest, ConsolePrintWritesTheTextAsItIsWhateverTheFlags) {
  ::vyr::testing::CCapturedEventLog log;
  ::testing::internal::CaptureStdout();
  ConsolePrint("Auth Created\n");
  ShowAuth = true;
  ConsolePrint("Acct");
  // The only line feed is the one passed in; "Acct" ends without one.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Auth Created\nAcct");
  EXPECT_TRUE(log.Records().empty());
}

TEST_F(OutputTest, Win32ErrorRecordNamesTheFunctionCodeAndSystemText) {
  ::vyr::testing::CCapturedEventLog log;
  // Code 5 is EIO on Linux, whose system text is "Input/output error".
  CEventLog("Auth").ReportWin32Error(0xE0020001, "CreateEvent", 5);
  auto records = log.Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].source, "Auth");
  EXPECT_EQ(records[0].text,
            "Function: CreateEvent returned Win32 Error: 5 Description: Input/output error");
}

}  // namespace
}  // namespace vyr
