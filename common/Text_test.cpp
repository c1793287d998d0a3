#include "common/Text.h"

#include <gtest/gtest.h>

#include <string>

namespace vyr {
namespace {

// The octet by octet rule the log writers rely on.
std::string Expected(const std::string& value, char separator) {
  std::string out = value;
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == separator) c = '?';
  }
  return out;
}

// Values are checked eight octets at a time: every octet value at every place of a word and
// of the tail, between octets next to the limits (0x1F/0x20, 0x7E/0x7F/0x80, 0xFF), must
// come out as the octet by octet rule says, for the tab and another separator.
TEST(LogFieldText, EveryOctetAtEveryPlace) {
  const std::string fillers[] = {std::string(19, 'a'), std::string(19, ' '),
                                 std::string(19, '\x7E'), std::string(19, '\x80'),
                                 std::string(19, '\xFF')};
  for (char separator : {'\t', ';'}) {
    for (const std::string& filler : fillers) {
      for (size_t place = 0; place < filler.size(); ++place) {
        for (int octet = 0; octet < 256; ++octet) {
          std::string value = filler;
          value[place] = static_cast<char>(octet);
          SCOPED_TRACE(::testing::Message() << "separator " << int(separator) << " filler "
                                            << int(static_cast<unsigned char>(filler[0]))
                                            << " place " << place << " octet " << octet);
          std::string out = "x";
          AppendLogFieldText(&out, value, separator);
          ASSERT_EQ(out, "x" + Expected(value, separator));
        }
      }
    }
  }
}

TEST(LogFieldText, ForgedLinesAndEmptyValues) {
  EXPECT_EQ(LogFieldText(""), "");
  EXPECT_EQ(LogFieldText("user\tACCESS-ACCEPT\nforged"), "user?ACCESS-ACCEPT?forged");
  EXPECT_EQ(LogFieldText(std::string("a\0b", 3)), "a?b");
  std::string out = "kept";
  AppendLogFieldText(&out, "a;b;c;d;e;f;g;h;i", ';');
  EXPECT_EQ(out, "kepta?b?c?d?e?f?g?h?i");
}

}  // namespace
}  // namespace vyr
