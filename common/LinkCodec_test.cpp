#include "common/LinkCodec.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/Md5.h"
#include "platform/Socket.h"

namespace vyr {
namespace {

// The keystream as the link defines it, computed here on its own.
std::vector<unsigned char> Keystream(const std::string& secret) {
  // The digest covers the secret followed by the 16 vector octets. The order matters: the vector
  // first would give a different key. Lengths are passed explicitly, so a zero octet would be
  // hashed like any other.
  std::vector<unsigned char> input(secret.begin(), secret.end());
  input.insert(input.end(), kLinkVector, kLinkVector + 16);
  std::vector<unsigned char> key(16);
  MD5Digest(key.data(), input.data(), static_cast<uint32_t>(input.size()));
  return key;
}

// First octet where the word meets its own keystream octet (the message ends there), or
// the word's length.
size_t FirstCollision(const std::string& word, const std::string& secret) {
  const std::vector<unsigned char> key = Keystream(secret);
  // Only the first 16 octets are combined with the key, so later ones cannot collide. Equal octets
  // XOR to zero, and a zero ends the message.
  for (size_t i = 0; i < std::min<size_t>(word.size(), 16); ++i) {
    if (static_cast<unsigned char>(word[i]) == key[i]) return i;
  }
  return word.size();
}

TEST(LinkVector, HasNoZeroOctet) {
  for (size_t i = 0; i < 16; ++i) {
    SCOPED_TRACE("octet " + std::to_string(i));
    EXPECT_NE(kLinkVector[i], 0);
  }
}

TEST(LinkCipher, MessageIsWordXorKeystreamThenTheRestOfTheKeystream) {
  const std::string secret = "testing123";
  const std::string word = "READY";
  // Rules out a collision inside the word, so that only a zero octet in the key itself can end the
  // expected message early.
  ASSERT_EQ(FirstCollision(word, secret), word.size());
  const std::vector<unsigned char> key = Keystream(secret);
  std::string expected;
  for (size_t i = 0; i < 16; ++i) {
    // Past the word the key octet goes out bare, as if the word were padded with zeros. For READY,
    // octets 0 to 4 are word XOR key and 5 to 15 are key alone; deciphering turns those back into
    // zeros, which end the word after five letters.
    const unsigned char c = i < word.size() ? static_cast<unsigned char>(word[i] ^ key[i]) : key[i];
    if (c == 0) break;
    expected += static_cast<char>(c);
  }
  EXPECT_EQ(LinkCipher(word, secret), expected);
}

TEST(LinkCipher, EveryCommandWordDeciphersExactly) {
  // The 127-octet secret plus the 16-octet vector makes 143 octets of digest input, so the key
  // derivation is also tried over several MD5 blocks.
  const std::string secrets[] = {"testing123", "x", "a longer shared secret",
                                 std::string(127, 's')};
  int checked = 0;
  for (const char* w : kCommandWords) {
    for (const std::string& secret : secrets) {
      const std::string word = w;
      // A word that meets its keystream is shortened on the wire (tested below).
      if (FirstCollision(word, secret) < word.size()) continue;
      SCOPED_TRACE(word + " under \"" + secret + "\"");
      const std::string message = LinkCipher(word, secret);
      // A zero inside the message would end it early for a reader that takes it as zero-terminated
      // text.
      EXPECT_EQ(message.find('\0'), std::string::npos);
      EXPECT_EQ(LinkDecipher(message, secret), word);
      ++checked;
    }
  }
  // There are 18 words and 4 secrets, hence 72 combinations. The floor keeps the test from passing
  // with nearly all of them skipped as collisions.
  EXPECT_GT(checked, 50);
}

TEST(LinkCipher, WrongSecretMatchesNoCommandWord) {
  for (const char* w : kCommandWords) {
    const std::string word = w;
    SCOPED_TRACE(word);
    const std::string message = LinkCipher(word, "right secret");
    const std::string deciphered = LinkDecipher(message, "wrong secret");
    // Compares with the whole list, not just the word sent: a wrong secret must not turn one
    // command into another. The inputs are fixed, so the outcome is the same on every run.
    EXPECT_EQ(std::find(std::begin(kCommandWords), std::end(kCommandWords), deciphered),
              std::end(kCommandWords));
  }
}

TEST(LinkCipher, ZeroEncipheredOctetShortensTheMessage) {
  // Find a secret whose keystream meets the word at some octet.
  const std::string word = "SEND_CONFIG";
  std::string secret;
  size_t cut = word.size();
  // Tries s0, s1, s2 and so on until one collides. With 11 letters, each with a chance of 1 in
  // 256, about one secret in 23 does, so the search is short, and it stops at the same secret each
  // time.
  for (int i = 0; cut == word.size(); ++i) {
    secret = "s" + std::to_string(i);
    cut = FirstCollision(word, secret);
  }
  SCOPED_TRACE("secret " + secret + " cuts at " + std::to_string(cut));
  const std::string message = LinkCipher(word, secret);
  // The cut is the index of the first zero, so exactly that many octets come before it. A cut at 0
  // is valid too: the message and the deciphered word are then both empty.
  EXPECT_EQ(message.size(), cut);
  EXPECT_EQ(LinkDecipher(message, secret), word.substr(0, cut));
}

// The word has 26 letters: A to P are enciphered and Q to Z, from index 16, must appear in the
// message as they are. No keystream padding follows, because the word is already longer than the
// key.
TEST(LinkCipher, OctetsFromSixteenOnAreSentUnchanged) {
  const std::string word = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  const std::string secret = "testing123";
  ASSERT_EQ(FirstCollision(word, secret), word.size());
  const std::string message = LinkCipher(word, secret);
  ASSERT_EQ(message.size(), word.size());
  EXPECT_EQ(message.substr(16), word.substr(16));
  EXPECT_EQ(LinkDecipher(message, secret), word);
}

TEST(LinkCipher, WordIsCutAtItsSendingBuffer) {
  const std::string word(400, 'w');
  const std::string message = LinkCipher(word, "x");
  EXPECT_LE(message.size(), kLinkMaxWord);
  // The exact length is checked only when no collision ends the message sooner; FirstCollision
  // returns the full 400 in that case.
  if (FirstCollision(word, "x") == word.size()) {
    EXPECT_EQ(message.size(), kLinkMaxWord);
  }
}

TEST(LinkDecipher, OnlyTheFirst127OctetsCount) {
  const std::string secret = "testing123";
  const std::string word(200, 'A');
  // With a collision the result would be short for another reason, and the length check below
  // would prove nothing about the limit.
  ASSERT_EQ(FirstCollision(word, secret), word.size());
  EXPECT_EQ(LinkDecipher(LinkCipher(word, secret), secret), std::string(kLinkMaxCommand, 'A'));
  // A message as long as a whole receive buffer is read without overrun.
  const std::string huge(kLinkMaxMessage, 'B');
  EXPECT_LE(LinkDecipher(huge, secret).size(), kLinkMaxCommand);
}

// An octet of 0x80 or above is not part of a command word, so deciphering stops in front of it and
// drops the rest, here 0xE9 and DEF.
TEST(LinkDecipher, HighOctetEndsTheWord) {
  const std::string secret = "testing123";
  const std::vector<unsigned char> key = Keystream(secret);
  // Plain "ABC", 0xE9, "DEF" enciphered by hand.
  const unsigned char plain[] = {'A', 'B', 'C', 0xE9, 'D', 'E', 'F'};
  std::string message;
  for (size_t i = 0; i < sizeof plain; ++i) message += static_cast<char>(plain[i] ^ key[i]);
  // If an enciphered octet were zero, the word could end there instead of at 0xE9, so this
  // confirms that the chosen secret avoids that.
  ASSERT_EQ(message.find('\0'), std::string::npos);
  EXPECT_EQ(LinkDecipher(message, secret), "ABC");
}

TEST(LinkDecipher, PlainTextIsNotACommandWord) {
  // A plain word that skipped the cipher deciphers to something else (or nothing).
  EXPECT_NE(LinkDecipher("READY", "testing123"), "READY");
  EXPECT_EQ(LinkDecipher("", "testing123"), "");
}

// An empty key or value is written as one space. Reading takes runs of delimiters as one, so a
// truly empty field would vanish and shift every later key and value by one place.
TEST(PairText, WritingCases) {
  const struct {
    const char* name;
    StringTable pairs;
    PairForm form;
    std::string expected;
  } cases[] = {
      {"empty map", {}, PairForm::Equals, ""},
      {"one pair equals", {{"AuthPort", "1645"}}, PairForm::Equals, "AuthPort=1645;"},
      {"one pair ampersand", {{"username", "nemo"}}, PairForm::Ampersand, "username&nemo;"},
      {"empty value", {{"UserPath", ""}}, PairForm::Equals, "UserPath= ;"},
      {"empty key", {{"", "x"}}, PairForm::Equals, " =x;"},
      {"both empty", {{"", ""}}, PairForm::Ampersand, " & ;"},
      {"equals in ampersand form", {{"attributes", "a=b"}}, PairForm::Ampersand, "attributes&a=b;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    ASSERT_TRUE(PairsToText(c.pairs, c.form, &out));
    EXPECT_EQ(out, c.expected);
  }
}

TEST(PairText, AppendsAtTheCurrentEnd) {
  std::string out = "status=SUCCESS;";
  ASSERT_TRUE(PairsToText({{"a", "1"}}, PairForm::Equals, &out));
  EXPECT_EQ(out, "status=SUCCESS;a=1;");
}

// Compares the maps rather than the text, because the order in which an unordered map yields its
// pairs is not fixed.
TEST(PairText, ManyPairsRoundTrip) {
  StringTable pairs;
  for (int i = 0; i < 50; ++i) pairs["key" + std::to_string(i)] = "value " + std::to_string(i);
  for (PairForm form : {PairForm::Equals, PairForm::Ampersand}) {
    std::string text;
    ASSERT_TRUE(PairsToText(pairs, form, &text));
    StringTable back;
    TextToPairs(text, form, &back);
    EXPECT_EQ(back, pairs);
  }
}

TEST(PairText, TextLongerThanAMessageIsRefusedWhole) {
  StringTable pairs;
  // Keys k0 to k9 give 1004 octets per pair and k10 to k19 give 1005, in all 20090. The pairs are
  // refused together, and the text already in the output must stay as it was, with no partial
  // append.
  for (int i = 0; i < 20; ++i) pairs["k" + std::to_string(i)] = std::string(1000, 'v');
  std::string out = "kept";
  EXPECT_FALSE(PairsToText(pairs, PairForm::Equals, &out));
  EXPECT_EQ(out, "kept");

  // Exactly the limit fits; one more octet does not.
  const std::string value(kLinkMaxMessage - 3, 'v');  // "k=" + value + ";"
  std::string exact;
  EXPECT_TRUE(PairsToText({{"k", value}}, PairForm::Equals, &exact));
  EXPECT_EQ(exact.size(), kLinkMaxMessage);
  // The limit counts what the output already holds: the same pair that just fitted an empty string
  // is refused after a single x.
  std::string over = "x";
  EXPECT_FALSE(PairsToText({{"k", value}}, PairForm::Equals, &over));
  EXPECT_EQ(over, "x");
}

// Text is cut into tokens at semicolons and at the separator of the chosen form, and the tokens
// are taken two by two. In the shifting case they are attributes, reply-message, hi, username and
// nemo: two pairs form, and nemo, left without a partner, is dropped. The separator of the other
// form is ordinary text.
TEST(PairText, ReadingCases) {
  const struct {
    const char* name;
    std::string text;
    PairForm form;
    StringTable expected;
  } cases[] = {
      {"empty text", "", PairForm::Equals, {}},
      {"two pairs", "a=1;b=2;", PairForm::Equals, {{"a", "1"}, {"b", "2"}}},
      {"space value kept", "UserPath= ;", PairForm::Equals, {{"UserPath", " "}}},
      {"last key without value dropped", "a=1;b=2;c", PairForm::Equals, {{"a", "1"}, {"b", "2"}}},
      {"last key with separator only", "a=1;c=", PairForm::Equals, {{"a", "1"}}},
      {"two semicolons read as one", "a=1;;b=2;", PairForm::Equals, {{"a", "1"}, {"b", "2"}}},
      {"leading and trailing delimiters", ";;a=1;;", PairForm::Equals, {{"a", "1"}}},
      {"later key replaces", "a=1;a=2;", PairForm::Equals, {{"a", "2"}}},
      {"no trailing semicolon", "a=1", PairForm::Equals, {{"a", "1"}}},
      {"ampersand form keeps equals",
       "attributes&reply-message=hi;username&nemo;",
       PairForm::Ampersand,
       {{"attributes", "reply-message=hi"}, {"username", "nemo"}}},
      {"equals form splits equals and shifts",
       "attributes=reply-message=hi;username=nemo;",
       PairForm::Equals,
       {{"attributes", "reply-message"}, {"hi", "username"}}},
      {"ampersand form ignores equals as delimiter",
       "a=1;b=2;",
       PairForm::Ampersand,
       {{"a=1", "b=2"}}},
      {"text ends at a zero octet", std::string("a=1;\0b=2;", 9), PairForm::Equals, {{"a", "1"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StringTable got;
    TextToPairs(c.text, c.form, &got);
    EXPECT_EQ(got, c.expected);
  }
}

// A value that held ";" or the separator leaves a piece that is no pair.
TEST(PairText, WellFormedTextHasOneSeparatorInEveryPair) {
  const struct {
    std::string text;
    PairForm form;
    bool wellFormed;
  } cases[] = {
      {"", PairForm::Equals, true},
      {"a=1;b=2;", PairForm::Equals, true},
      {";;a=1;;b= ;", PairForm::Equals, true},
      {"a=1", PairForm::Equals, true},
      {"attributes&filter=a\nx=y\n;username&bob;", PairForm::Ampersand, true},
      {"DSNPass=se;cret;", PairForm::Equals, false},
      {"DSNPass=se=cret;", PairForm::Equals, false},
      {"a=1;c=;=1;", PairForm::Equals, true},
      {"password&a;b;username&bob;", PairForm::Ampersand, false},
      {"attributes&a=b&c;", PairForm::Ampersand, false},
      {std::string("a=1;\0b;", 7), PairForm::Equals, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(IsWellFormedPairText(c.text, c.form), c.wellFormed);
  }
}

// Reading does not clear the map first: a key found in the text replaces its old value, and other
// entries stay. A caller that wants only the new pairs must start from an empty map.
TEST(PairText, ReadingAddsToTheMap) {
  StringTable pairs = {{"kept", "yes"}, {"a", "old"}};
  TextToPairs("a=new;", PairForm::Equals, &pairs);
  EXPECT_EQ(pairs, (StringTable{{"kept", "yes"}, {"a", "new"}}));
}

// The round trip is not exact for empty values: the space written in their place is read back as a
// space.
TEST(PairText, EmptyValueRoundTripsAsSpace) {
  std::string text;
  ASSERT_TRUE(PairsToText({{"LogExtension", ""}}, PairForm::Equals, &text));
  StringTable back;
  TextToPairs(text, PairForm::Equals, &back);
  EXPECT_EQ(back, (StringTable{{"LogExtension", " "}}));
}

class SocketPair : public ::testing::Test {
 protected:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    m_left = CSocket(fds[0]);
    m_right = CSocket(fds[1]);
  }

  std::string ReceiveMessage() {
    // The buffer starts zeroed and must be larger than the most that is received, since the string
    // is built up to the first zero octet.
    std::vector<char> buf(kLinkBufferSize, 0);
    const long n = ReceiveBytes(m_right, buf.data(), kLinkMaxMessage);
    return n > 0 ? std::string(buf.data()) : std::string();
  }

  CSocket m_left;
  CSocket m_right;
};

TEST_F(SocketPair, SendTextSendsTheTextInOneCall) {
  EXPECT_EQ(SendText("SUCCESS", m_left), 0);
  EXPECT_EQ(ReceiveMessage(), "SUCCESS");
}

TEST_F(SocketPair, SendTextStopsAtTheFirstZeroOctet) {
  EXPECT_EQ(SendText(std::string("AB\0CD", 5), m_left), 0);
  m_left.Close();
  // Checks the raw count, not ReceiveMessage, which would itself stop at the zero and hide any
  // octets sent after AB.
  std::vector<char> buf(16, 0);
  EXPECT_EQ(ReceiveBytes(m_right, buf.data(), buf.size()), 2);
}

TEST_F(SocketPair, CommandMessageCrossesTheLink) {
  const std::string secret = "testing123";
  for (const char* w : kCommandWords) {
    const std::string word = w;
    if (FirstCollision(word, secret) < word.size()) continue;
    SCOPED_TRACE(word);
    ASSERT_EQ(SendText(LinkCipher(word, secret), m_left), 0);
    // Each message is read before the next is sent; a stream keeps no message boundaries, so two
    // unread messages could arrive as one.
    EXPECT_EQ(LinkDecipher(ReceiveMessage(), secret), word);
  }
}

// Writing to a closed peer raises SIGPIPE by default, which would end the process. Getting -1 back
// shows that the failure arrives as a result instead.
TEST_F(SocketPair, SendTextFailsOnAClosedPeer) {
  m_right.Close();
  EXPECT_EQ(SendText("READY", m_left), -1);
}

TEST(SendText, FailsOnAClosedSocket) {
  CSocket none;
  EXPECT_EQ(SendText("READY", none), -1);
}

TEST_F(SocketPair, ShortSendIsAFailure) {
  // A non-blocking socket with a small send buffer takes only part of a long text.
  ASSERT_EQ(fcntl(m_left.Fd(), F_SETFL, fcntl(m_left.Fd(), F_GETFL) | O_NONBLOCK), 0);
  int small = 1024;
  ASSERT_EQ(setsockopt(m_left.Fd(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
  const std::string text(kLinkMaxMessage, 'p');
  int result = 0;
  // Nothing reads from the other end, so the buffers fill up. The system may grant more than the
  // 1024 octets asked for, so the first sends can succeed whole; the loop goes on until one does
  // not, at most 64 times.
  for (int i = 0; i < 64 && result == 0; ++i) result = SendText(text, m_left);
  EXPECT_EQ(result, -1);
}

}  // namespace
}  // namespace vyr
