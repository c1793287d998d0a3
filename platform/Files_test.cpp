#include "platform/Files.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/TestSupport.h"

namespace vyr {
namespace {

class FilesTest : public ::testing::Test {
 protected:
  ::vyr::testing::CTempDir m_temp;
  const std::string dir = m_temp.Path();
};

TEST_F(FilesTest, LineReaderTakesLfCrLfLongAndBinaryLines) {
  std::string big(1 << 20, 'x');
  std::string data = "a\r\nb\n" + big + "\n" + std::string("z\0y", 3);
  ASSERT_TRUE(WriteWholeFile(dir + "/f", data));
  CLineReader r(dir + "/f");
  std::string line;
  ASSERT_TRUE(r.Next(&line));
  EXPECT_EQ(line, "a");
  ASSERT_TRUE(r.Next(&line));
  EXPECT_EQ(line, "b");
  ASSERT_TRUE(r.Next(&line));
  EXPECT_EQ(line.size(), big.size());
  ASSERT_TRUE(r.Next(&line));
  EXPECT_EQ(line, std::string("z\0y", 3));
  EXPECT_FALSE(r.Next(&line));
}

TEST_F(FilesTest, AppendCreatesAndNeverTruncates) {
  ASSERT_TRUE(AppendToFile(dir + "/log", "one\n"));
  ASSERT_TRUE(AppendToFile(dir + "/log", "two\n"));
  EXPECT_EQ(::vyr::testing::ReadFile(dir + "/log"), "one\ntwo\n");
  EXPECT_FALSE(AppendToFile(dir + "/missing/log", "x"));
}

TEST_F(FilesTest, SecondLockedWriterFailsWhileTheFirstHoldsTheFile) {
  CLockedWriter first(dir + "/u");
  ASSERT_TRUE(first.IsOpen());
  CLockedWriter second(dir + "/u");
  EXPECT_FALSE(second.IsOpen());
}

}  // namespace
}  // namespace vyr
