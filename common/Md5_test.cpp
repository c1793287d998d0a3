#include "common/Md5.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace vyr {
namespace {

std::string Hex(const unsigned char* p, size_t n) {
  std::string out;
  char two[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(two, sizeof two, "%02x", p[i]);
    out += two;
  }
  return out;
}

std::string DigestHex(const std::string& input) {
  unsigned char digest[16];
  MD5Digest(digest, reinterpret_cast<const unsigned char*>(input.data()),
            static_cast<uint32_t>(input.size()));
  return Hex(digest, 16);
}

struct DigestCase {
  std::string input;
  const char* hex;
};

TEST(Md5, Rfc1321TestSuite) {
  const DigestCase cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("input \"" + c.input + "\"");
    EXPECT_EQ(DigestHex(c.input), c.hex);
  }
}

// Lengths around the 56-octet padding limit and the 64-octet block.
TEST(Md5, PaddingBoundaries) {
  const struct {
    size_t length;
    const char* hex;
  } cases[] = {
      {55, "ef1772b6dff9a122358552954ad0df65"},  {56, "3b0c8ac703f828b04c6c197006d17218"},
      {57, "652b906d60af96844ebd21b674f35e93"},  {63, "b06521f39153d618550606be297466d5"},
      {64, "014842d480b571495a4a0363793f7367"},  {65, "c743a45e0d2e6a95cb859adae0248435"},
      {127, "020406e1d05cdc2aa287641f7ae2cc39"}, {128, "e510683b3f5ffe4093d021808bc6ff70"},
      {129, "b325dc1c6f5e7a2b7cf465b9feab7948"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("length " + std::to_string(c.length));
    EXPECT_EQ(DigestHex(std::string(c.length, 'a')), c.hex);
  }
}

TEST(Md5, ZeroOctetsAreInput) {
  EXPECT_EQ(DigestHex(std::string(20, '\0')), "441018525208457705bf09a8ee3c1093");
}

std::vector<unsigned char> MixedInput() {
  std::vector<unsigned char> data(1000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>((i * 7 + 3) % 256);
  return data;
}

TEST(Md5, SplitUpdatesGiveTheOneShotDigest) {
  const std::vector<unsigned char> data = MixedInput();
  const char* kExpected = "10046f077f2082ac19676b8079f1cb1a";
  unsigned char oneShot[16];
  MD5Digest(oneShot, data.data(), static_cast<uint32_t>(data.size()));
  ASSERT_EQ(Hex(oneShot, 16), kExpected);

  // Piece sizes that cross block edges at every offset, including empty pieces.
  const std::vector<size_t> pieceSizes = {0, 1, 3, 55, 56, 63, 64, 65, 128, 7};
  for (size_t piece : pieceSizes) {
    SCOPED_TRACE("pieces of " + std::to_string(piece));
    MD5_CTX ctx;
    MD5Init(&ctx);
    size_t done = 0;
    while (done < data.size()) {
      const size_t n = piece == 0 ? 1 : std::min(piece, data.size() - done);
      if (piece == 0) MD5Update(&ctx, data.data() + done, 0);
      MD5Update(&ctx, data.data() + done, static_cast<uint32_t>(n));
      done += n;
    }
    unsigned char digest[16];
    MD5Final(digest, &ctx);
    EXPECT_EQ(Hex(digest, 16), kExpected);
  }
}

TEST(Md5, InitSetsTheChainingValues) {
  MD5_CTX ctx;
  MD5Init(&ctx);
  EXPECT_EQ(ctx.state[0], 0x67452301u);
  EXPECT_EQ(ctx.state[1], 0xefcdab89u);
  EXPECT_EQ(ctx.state[2], 0x98badcfeu);
  EXPECT_EQ(ctx.state[3], 0x10325476u);
  EXPECT_EQ(ctx.count[0], 0u);
  EXPECT_EQ(ctx.count[1], 0u);
}

TEST(Md5, CountHoldsBitsLowWordFirst) {
  const std::vector<unsigned char> data = MixedInput();
  MD5_CTX ctx;
  MD5Init(&ctx);
  MD5Update(&ctx, data.data(), 100);
  EXPECT_EQ(ctx.count[0], 800u);
  EXPECT_EQ(ctx.count[1], 0u);
  // Force the low word to carry into the high word.
  ctx.count[0] = 0xFFFFFFF8u;
  MD5Update(&ctx, data.data(), 2);
  EXPECT_EQ(ctx.count[0], 8u);
  EXPECT_EQ(ctx.count[1], 1u);
}

TEST(Md5, FinalWipesTheContext) {
  MD5_CTX ctx;
  MD5Init(&ctx);
  const unsigned char secret[] = "xyzzy5461";
  MD5Update(&ctx, secret, 9);
  unsigned char digest[16];
  MD5Final(digest, &ctx);
  const unsigned char* raw = reinterpret_cast<const unsigned char*>(&ctx);
  for (size_t i = 0; i < sizeof ctx; ++i) {
    SCOPED_TRACE("octet " + std::to_string(i));
    EXPECT_EQ(raw[i], 0);
  }
}

}  // namespace
}  // namespace vyr
