#include "server/radsec/RadSecStream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vyr {
namespace {

std::string Packet(unsigned char code, unsigned char id, const std::string& attributes = {}) {
  const size_t length = 20 + attributes.size();
  std::string p(20, '\0');
  p[0] = static_cast<char>(code);
  p[1] = static_cast<char>(id);
  p[2] = static_cast<char>(length >> 8);
  p[3] = static_cast<char>(length & 0xFF);
  return p + attributes;
}

// Everything the stream gives after the octets were appended in pieces of `piece`: the
// packets, and whether it ended malformed.
std::vector<std::string> Take(const std::string& octets, size_t piece, bool* malformed) {
  CRadSecStream stream;
  std::vector<std::string> packets;
  *malformed = false;
  for (size_t at = 0; at < octets.size(); at += piece) {
    stream.Append(octets.data() + at, std::min(piece, octets.size() - at));
    const unsigned char* packet = nullptr;
    size_t length = 0;
    for (;;) {
      const CRadSecStream::Take take = stream.Next(&packet, &length);
      if (take == CRadSecStream::Take::NeedMore) break;
      if (take == CRadSecStream::Take::Malformed) {
        *malformed = true;
        return packets;
      }
      packets.emplace_back(reinterpret_cast<const char*>(packet), length);
    }
  }
  return packets;
}

TEST(RadSecStream, PacketsComeOutWholeWhateverPiecesTheStreamArrivesIn) {
  const std::string a = Packet(1, 1,
                               "\x01\x05"
                               "bob");
  const std::string b = Packet(4, 2);
  const std::string big = Packet(1, 3, std::string(4076, 'x'));  // 4096 octets, the most
  const std::string stream = a + b + big;
  for (const size_t piece : {size_t{1}, size_t{3}, size_t{19}, size_t{21}, stream.size()}) {
    SCOPED_TRACE(piece);
    bool malformed = true;
    EXPECT_EQ(Take(stream, piece, &malformed), (std::vector<std::string>{a, b, big}));
    EXPECT_FALSE(malformed);
  }
}

// A Length field no packet can have ends the stream: the packets before it stand, nothing
// after it is taken. A packet cut at the end of what has arrived waits for the rest.
TEST(RadSecStream, ABadLengthEndsTheStreamAfterThePacketsBeforeIt) {
  const std::string good = Packet(1, 1);
  struct Case {
    const char* name;
    std::string tail;
    bool malformed;
  } cases[] = {
      {"length 19", std::string("\x01\x02\x00\x13", 4) + std::string(16, '\0'), true},
      {"length 0", std::string("\x01\x02\x00\x00", 4), true},
      {"length 4097", std::string("\x01\x02\x10\x01", 4) + std::string(4093, '\0'), true},
      {"cut mid-packet",
       Packet(1, 2,
              "\x01\x05"
              "bob")
           .substr(0, 11),
       false},
      {"cut in the header", std::string("\x01\x02\x00", 3), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool malformed = false;
    EXPECT_EQ(Take(good + c.tail + (c.malformed ? good : ""), 7, &malformed),
              std::vector<std::string>{good});
    EXPECT_EQ(malformed, c.malformed);
  }
  CRadSecStream stream;
  stream.Append("\x01\x02\x00\x05", 4);
  const unsigned char* packet = nullptr;
  size_t length = 0;
  EXPECT_EQ(stream.Next(&packet, &length), CRadSecStream::Take::Malformed);
  stream.Append(good.data(), good.size());
  EXPECT_EQ(stream.Next(&packet, &length), CRadSecStream::Take::Malformed);
}

}  // namespace
}  // namespace vyr
