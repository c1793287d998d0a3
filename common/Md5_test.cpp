/*
 * Checks MD5 and the HMAC built on it against published digests, then checks what fixed digests of
 * whole inputs do not show: feeding in pieces, the bit counter, the wiping of the context and the
 * reuse of a prepared key. Digests are compared as lowercase hex text, so a failure prints
 * something readable. The two DigestHex overloads tell the algorithms apart: one argument gives
 * plain MD5, while a key and data give the HMAC.
 */
#include "common/Md5.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "common/HmacMd5.h"

namespace vyr {
namespace {

std::string Hex(const unsigned char* p, size_t n) {
  std::string out;
  // Two digits and the terminating zero that snprintf writes. The format keeps a leading zero, so
  // 16 octets always give 32 characters.
  char two[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(two, sizeof two, "%02x", p[i]);
    out += two;
  }
  return out;
}

std::string DigestHex(const std::string& input) {
  unsigned char digest[16];
  // The length comes from the string, not from a terminator, so inputs with zero octets are hashed
  // whole.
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
  // Code that stopped at the first zero would return the digest of the empty input instead.
  EXPECT_EQ(DigestHex(std::string(20, '\0')), "441018525208457705bf09a8ee3c1093");
}

std::vector<unsigned char> MixedInput() {
  std::vector<unsigned char> data(1000);
  // Gives 3, 10, 17 and so on. Since 7 is odd, all 256 octet values occur before the sequence
  // repeats, so the first four blocks differ and a block skipped or taken out of order changes the
  // digest.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>((i * 7 + 3) % 256);
  return data;
}

TEST(Md5, SplitUpdatesGiveTheOneShotDigest) {
  const std::vector<unsigned char> data = MixedInput();
  const char* kExpected = "10046f077f2082ac19676b8079f1cb1a";
  unsigned char oneShot[16];
  MD5Digest(oneShot, data.data(), static_cast<uint32_t>(data.size()));
  // Fixes the one-shot result first; if it is already wrong, comparing the pieces would only
  // repeat the failure.
  ASSERT_EQ(Hex(oneShot, 16), kExpected);

  // Piece sizes that cross block edges at every offset, including empty pieces.
  const std::vector<size_t> pieceSizes = {0, 1, 3, 55, 56, 63, 64, 65, 128, 7};
  for (size_t piece : pieceSizes) {
    SCOPED_TRACE("pieces of " + std::to_string(piece));
    MD5_CTX ctx;
    MD5Init(&ctx);
    size_t done = 0;
    while (done < data.size()) {
      // An empty piece makes no progress and would loop forever, so size 0 means an empty update
      // before each single octet. For other sizes the last piece is whatever remains: with 128,
      // seven full pieces and then 104.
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
  // 100 octets are 800 bits, which fit in the low word.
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
  // Nine octets do not fill a block, so they would still sit in the buffer if it were not wiped.
  // The 9 leaves out the terminating zero of the literal.
  MD5Update(&ctx, secret, 9);
  unsigned char digest[16];
  MD5Final(digest, &ctx);
  // Looks at the context as raw octets, so the state, the count and the buffer are all covered.
  const unsigned char* raw = reinterpret_cast<const unsigned char*>(&ctx);
  for (size_t i = 0; i < sizeof ctx; ++i) {
    SCOPED_TRACE("octet " + std::to_string(i));
    EXPECT_EQ(raw[i], 0);
  }
}

const unsigned char* Octets(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

std::string DigestHex(const std::string& key, const std::string& data) {
  unsigned char digest[16];
  // The key length is passed as it is, so keys may be empty or longer than a block.
  HmacMd5Digest(digest, Octets(key), key.size(), Octets(data), static_cast<uint32_t>(data.size()));
  return Hex(digest, 16);
}

std::string CountingKey(size_t n) {
  std::string key;
  // Starts at 1, so a length of 25 gives the octets 0x01 to 0x19 that case 4 needs.
  for (size_t i = 1; i <= n; ++i) key += static_cast<char>(i);
  return key;
}

// The test cases of RFC 2104 and RFC 2202, and keys at the block size and empty.
TEST(HmacMd5, PublishedTestCases) {
  const struct {
    const char* label;
    std::string key;
    std::string data;
    const char* hex;
  } cases[] = {
      {"RFC 2104 case 1", std::string(16, '\x0b'), "Hi There", "9294727a3638bb1c13f48ef8158bfc9d"},
      {"RFC 2104 case 2", "Jefe", "what do ya want for nothing?",
       "750c783e6ab0b503eaa86e310a5db738"},
      {"RFC 2104 case 3", std::string(16, '\xaa'), std::string(50, '\xdd'),
       "56be34521d144c88dbb8c733f0e8b3f6"},
      {"RFC 2202 case 4", CountingKey(25), std::string(50, '\xcd'),
       "697eaf0aca3a3aea3a75164746ffaa79"},
      {"RFC 2202 case 5", std::string(16, '\x0c'), "Test With Truncation",
       "56461ef2342edc00f9bab995690efd4c"},
      {"RFC 2202 case 6, key longer than a block", std::string(80, '\xaa'),
       "Test Using Larger Than Block-Size Key - Hash Key First",
       "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
      {"RFC 2202 case 7, data longer than a block", std::string(80, '\xaa'),
       "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
       "6f630fad67cda0ee1fb1f562db3aa53e"},
      {"key of exactly one block", std::string(64, '\xaa'), "x",
       "5008d796c91c4cc94e59c724e664a7f2"},
      {"empty key and data", "", "", "74e6f7298a9c2d168935f58c001bad88"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(DigestHex(c.key, c.data), c.hex);
  }
}

// One ready key serves digest after digest, each fed in pieces.
TEST(HmacMd5, ReadyKeyServesManyDigestsFedInPieces) {
  const std::string key = "loopback-secret";
  std::string data(300, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 13);
  const std::string whole = DigestHex(key, data);
  HMAC_MD5_KEY ready;
  // Prepared once, outside the loop. If a digest changed the prepared key, the next piece size
  // would give a wrong result.
  HmacMd5Key(&ready, Octets(key), key.size());
  for (size_t piece : {1u, 17u, 64u, 100u}) {
    SCOPED_TRACE("pieces of " + std::to_string(piece));
    HMAC_MD5_CTX ctx;
    HmacMd5Init(&ctx, ready);
    for (size_t at = 0; at < data.size(); at += piece) {
      HmacMd5Update(&ctx, Octets(data) + at,
                    static_cast<uint32_t>(std::min(piece, data.size() - at)));
    }
    unsigned char digest[16];
    HmacMd5Final(digest, &ctx);
    EXPECT_EQ(Hex(digest, 16), whole);
  }
}

TEST(HmacMd5, EqualOctetsComparesEveryOctet) {
  const unsigned char a[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  unsigned char b[16];
  std::copy(a, a + 16, b);
  EXPECT_TRUE(EqualOctets(a, b, 16));
  // Nothing to compare counts as equal.
  EXPECT_TRUE(EqualOctets(a, b, 0));
  for (size_t i : {0u, 7u, 15u}) {
    SCOPED_TRACE("octet " + std::to_string(i));
    // Flips the top bit of the first, a middle or the last octet, so a comparison that stops early
    // or ignores that bit is noticed. The second flip restores b, so each pass has exactly one
    // difference.
    b[i] ^= 0x80;
    EXPECT_FALSE(EqualOctets(a, b, 16));
    b[i] ^= 0x80;
  }
}

}  // namespace
}  // namespace vyr
