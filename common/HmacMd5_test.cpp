/*
 * Checks keyed digests against fixed hex results and checks the octet comparison with single
 * flipped bits. Small helpers turn strings into octet pointers and digests into hex text, so a
 * case can be written as plain strings and a mismatch prints readably. The tests share no state
 * and can run in any order.
 */
#include "common/HmacMd5.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace vyr {
namespace {

std::string Hex(const unsigned char* p, size_t n) {
  std::string out;
  // Room for two digits and the terminating zero. The width of two matters: 0x0b must give "0b",
  // as a bare "b" would shift the rest of the text.
  char two[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(two, sizeof two, "%02x", p[i]);
    out += two;
  }
  return out;
}

// The pointer borrows the string's own storage, so the string must outlive its use and stay
// unchanged meanwhile.
const unsigned char* Octets(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

std::string DigestHex(const std::string& key, const std::string& data) {
  unsigned char digest[16];
  HmacMd5Digest(digest, Octets(key), key.size(), Octets(data), static_cast<uint32_t>(data.size()));
  return Hex(digest, 16);
}

// Gives the octets 1 to n, starting at 1 and not 0; CountingKey(25) is 0x01 to 0x19.
std::string CountingKey(size_t n) {
  std::string key;
  for (size_t i = 1; i <= n; ++i) key += static_cast<char>(i);
  return key;
}

// The test cases of RFC 2104 and RFC 2202, and keys at the block size and empty.
TEST(HmacMd5, PublishedTestCases) {
  // Keys of 80 octets take the path that hashes the key first, the key of 64 is the longest used
  // as it is, and the empty key leaves a block of zeros.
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
    // All cases share one assertion, so the label tells which of them failed.
    SCOPED_TRACE(c.label);
    EXPECT_EQ(DigestHex(c.key, c.data), c.hex);
  }
}

TEST(HmacMd5, PiecesGiveTheOneShotDigest) {
  const std::string key = "loopback-secret";
  std::string data(300, '\0');
  // The cast keeps the low eight bits: octet 20 is 260, stored as 4. Zero octets occur too, so
  // lengths must come from size() and not from a terminator.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 13);
  const std::string whole = DigestHex(key, data);
  // The sizes fall below, across, on and above the 64-octet block. In pieces of 17 the last one
  // starts at 289 and holds 11 octets.
  for (size_t piece : {1u, 17u, 64u, 100u}) {
    SCOPED_TRACE("pieces of " + std::to_string(piece));
    HMAC_MD5_CTX ctx;
    HmacMd5Init(&ctx, Octets(key), key.size());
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
  EXPECT_TRUE(EqualOctets(a, b, 0));
  // Tries the first, a middle and the last octet, so a loop that starts late or stops early is
  // noticed.
  for (size_t i : {0u, 7u, 15u}) {
    SCOPED_TRACE("octet " + std::to_string(i));
    b[i] ^= 0x80;
    EXPECT_FALSE(EqualOctets(a, b, 16));
    // The second XOR restores the octet, so each round has exactly one difference.
    b[i] ^= 0x80;
  }
}

}  // namespace
}  // namespace vyr
