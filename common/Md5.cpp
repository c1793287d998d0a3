#include "common/Md5.h"

#include <cstring>

namespace vyr {

namespace {

// The additive constants: the integer part of 2^32 * |sin(i + 1)|.
constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

uint32_t LoadLittle(const unsigned char* p) {
  // Assembling octet by octet gives the same word on any host byte order and needs no alignment.
  // The casts come before the shifts because an octet of 0x80 or more shifted by 24 would not fit
  // a signed int.
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void StoreLittle(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}

// One step of round R (0 to 3) for step I (0 to 63): the round function of b, c and d,
// the message word, the sine constant and the rotation. Everything but the four words
// is known at compile time, so the 64 steps unroll into straight code.
template <unsigned I>
inline void Step(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, const uint32_t x[16]) {
  constexpr unsigned kRound = I / 16;
  constexpr unsigned kShift[4][4] = {
      {7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};
  // The order in which each round reads the 16 message words. Step 17, for example, takes word (1
  // + 85) % 16 = 6, and step 33 takes (5 + 99) % 16 = 8.
  constexpr unsigned kWord = kRound == 0   ? I
                             : kRound == 1 ? (1 + 5 * I) % 16
                             : kRound == 2 ? (5 + 3 * I) % 16
                                           : (7 * I) % 16;
  constexpr unsigned kRotate = kShift[kRound][I % 4];
  uint32_t f;
  if constexpr (kRound == 0) {
    // Picks bits of c where b is set and bits of d elsewhere, with one AND fewer than the textbook
    // form. Round 1 does the same with d choosing between b and c.
    f = d ^ (b & (c ^ d));
  } else if constexpr (kRound == 1) {
    f = c ^ (d & (b ^ c));
  } else if constexpr (kRound == 2) {
    f = b ^ c ^ d;
  } else {
    f = c ^ (b | ~d);
  }
  const uint32_t sum = a + f + x[kWord] + kSine[I];
  // The rotation is 4 to 23, so neither shift reaches 32, which would be undefined.
  a = b + ((sum << kRotate) | (sum >> (32 - kRotate)));
}

// Steps I to 63; the words turn one place after every step.
template <unsigned I>
inline void Steps(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d, const uint32_t x[16]) {
  // Ends the recursion: Steps<64> is empty, and step 64 is never instantiated.
  if constexpr (I < 64) {
    Step<I>(a, b, c, d, x);
    // Instead of moving values, the arguments rotate. After four steps each name is back in its
    // own role, so the next group starts with a, b, c, d again.
    Step<I + 1>(d, a, b, c, x);
    Step<I + 2>(c, d, a, b, x);
    Step<I + 3>(b, c, d, a, x);
    Steps<I + 4>(a, b, c, d, x);
  }
}

void Transform(uint32_t state[4], const unsigned char block[64]) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = LoadLittle(block + 4 * i);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  Steps<0>(a, b, c, d, x);
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

}  // namespace

void MD5Init(MD5_CTX* ctx) {
  ctx->state[0] = 0x67452301;
  ctx->state[1] = 0xefcdab89;
  ctx->state[2] = 0x98badcfe;
  ctx->state[3] = 0x10325476;
  ctx->count[0] = 0;
  ctx->count[1] = 0;
  std::memset(ctx->buffer, 0, sizeof ctx->buffer);
}

void MD5Update(MD5_CTX* ctx, const unsigned char* input, uint32_t len) {
  // Leaves before any copy, so the input pointer is not used when there is nothing to read.
  if (len == 0) return;
  // The fill level of the buffer, taken from the bit count before it grows. After 100 octets the
  // count is 800, and 100 & 63 gives 36.
  uint32_t index = (ctx->count[0] >> 3) & 0x3F;

  const uint32_t bitsLow = len << 3;
  ctx->count[0] += bitsLow;
  // An unsigned sum smaller than its addend has wrapped, so it carries. The next line adds the top
  // three bits of len, which the shift by 3 dropped.
  if (ctx->count[0] < bitsLow) ++ctx->count[1];
  ctx->count[1] += len >> 29;

  const uint32_t partLen = 64 - index;
  uint32_t i = 0;
  // With 36 octets buffered and 100 new ones, 28 complete the first block, 64 are hashed straight
  // from the input and the last 8 go to the buffer.
  if (len >= partLen) {
    std::memcpy(ctx->buffer + index, input, partLen);
    Transform(ctx->state, ctx->buffer);
    for (i = partLen; i + 63 < len; i += 64) Transform(ctx->state, input + i);
    index = 0;
  }
  std::memcpy(ctx->buffer + index, input + i, len - i);
}

void MD5Final(unsigned char digest[16], MD5_CTX* ctx) {
  // The padding (0x80, zeros to 56 modulo 64) and the bit count taken before it, written
  // straight into the block instead of fed through MD5Update.
  uint32_t index = (ctx->count[0] >> 3) & 0x3F;
  ctx->buffer[index++] = 0x80;
  if (index > 56) {
    std::memset(ctx->buffer + index, 0, 64 - index);
    Transform(ctx->state, ctx->buffer);
    index = 0;
  }
  std::memset(ctx->buffer + index, 0, 56 - index);
  StoreLittle(ctx->buffer + 56, ctx->count[0]);
  StoreLittle(ctx->buffer + 60, ctx->count[1]);
  Transform(ctx->state, ctx->buffer);

  for (int i = 0; i < 4; ++i) StoreLittle(digest + 4 * i, ctx->state[i]);
  std::memset(ctx, 0, sizeof *ctx);
}

void MD5Digest(unsigned char digest[16], const unsigned char* input, uint32_t len) {
  MD5_CTX ctx;
  MD5Init(&ctx);
  MD5Update(&ctx, input, len);
  MD5Final(digest, &ctx);
}

}  // namespace vyr
