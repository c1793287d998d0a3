#include "platform/Files.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace vyr {
namespace {

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vyr-files-XXXXXX";
    dir = ::mkdtemp(tmpl);
  }
  void TearDown() override { std::system(("rm -rf " + dir).c_str()); }
  std::string dir;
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
  std::ifstream in(dir + "/log");
  std::string all((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(all, "one\ntwo\n");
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
