/*
 * Checks how the octets of an administration connection are cut into messages, working on strings
 * alone with no worker or socket. CommandForms turns a secret into the enciphered command words,
 * FrameCommand matches received text against them, and LinkDecipher must then give the word back.
 * Since the forms change with the secret, the broader tests repeat this over 300 secrets. The end
 * of a data message is tested apart, by its pairs or its semicolons. Two further tests cover the
 * command table and the plain link's setting.
 */
#include "server/admin/CommandFraming.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "server/admin/AdminCommands.h"
#include "server/admin/AdminThread.h"

namespace vyr {
namespace {

// Words that the joined-message test sends with data directly behind them.
const char* const kDataWords[] = {"WRITE_CONFIG", "WRITE_CLIENTS", "ADD_USER",  "EDIT_USER",
                                  "REMOVE_USER",  "USER_SUMMARY",  "LIST_USERS"};

// Every word the link frames has its handler in the one table, and the table holds no other.
TEST(AdminCommands, TheTableHoldsEveryCommandWordOnce) {
  const std::vector<std::string> words = CAdminCommands::Words();
  const std::set<std::string> table(words.begin(), words.end());
  // The set drops repeated words, so equal sizes mean that no word is in the table twice.
  EXPECT_EQ(table.size(), words.size());
  EXPECT_EQ(table, std::set<std::string>(std::begin(kCommandWords), std::end(kCommandWords)));
}

// The plain "STOP_ADMIN" is no command message: anyone can send it.
// AdminPlainLink = Loopback takes this host's own addresses only; a peer from elsewhere is
// refused before it can send anything.
TEST(AdminPlainLink, LoopbackTakesOnlyThisHostsOwnAddresses) {
  const struct {
    const char* setting;
    const char* peer;
    bool admitted;
  } cases[] = {
      {"Yes", "192.0.2.15", true},       {"", "192.0.2.15", true},
      {"Loopback", "127.0.0.1", true},   {"Loopback", "127.255.0.9", true},
      {"Loopback", "192.0.2.15", false}, {"Loopback", "10.127.0.1", false},
      {"Loopback", "128.0.0.1", false},  {"Loopback", "", false},
      {"No", "127.0.0.1", false},        {"loopback", "192.0.2.15", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.setting) + " " + c.peer);
    EXPECT_EQ(PlainLinkAdmits(ParsePlainLink(c.setting), c.peer), c.admitted);
  }
}

TEST(CommandFraming, EveryFormDeciphersToItsWordAndNoneIsPlain) {
  const std::vector<std::string> forms = CommandForms("loopback-secret");
  // Holds for a secret that cuts none of the words short. Only then does forms[i] belong to
  // kCommandWords[i], as the loop assumes.
  ASSERT_EQ(forms.size(), std::size(kCommandWords));
  for (size_t i = 0; i < std::size(kCommandWords); ++i) {
    SCOPED_TRACE(kCommandWords[i]);
    EXPECT_EQ(forms[i], LinkCipher(kCommandWords[i], "loopback-secret"));
    EXPECT_EQ(LinkDecipher(forms[i], "loopback-secret"), kCommandWords[i]);
  }
  size_t length = 0;
  EXPECT_EQ(FrameCommand("STOP_ADMIN", forms, &length), FrameResult::Unknown);
}

// The example of docs/admin-protocol.md.
TEST(CommandFraming, TheDocumentedExampleMessage) {
  const unsigned char ready[] = {0x31, 0xac, 0xed, 0x58, 0xfe, 0x5e, 0x3f, 0x5b,
                                 0x3a, 0x30, 0x82, 0x45, 0xf4, 0xd3, 0x22, 0x6d};
  // The array has no closing zero, so the string is built with an explicit length.
  EXPECT_EQ(LinkCipher("READY", "loopback-secret"),
            std::string(reinterpret_cast<const char*>(ready), sizeof ready));
  const unsigned char keystream[] = {0x63, 0xe9, 0xac, 0x1c, 0xa7, 0x5e, 0x3f, 0x5b,
                                     0x3a, 0x30, 0x82, 0x45, 0xf4, 0xd3, 0x22, 0x6d};
  // An empty word changes nothing in the keystream, so its message is the keystream itself.
  EXPECT_EQ(LinkCipher("", "loopback-secret"),
            std::string(reinterpret_cast<const char*>(keystream), sizeof keystream));
}

TEST(CommandFraming, AFormCutInsideItsWordIsLeftOut) {
  // A secret whose keystream octet equals an octet of "READY": the enciphered word holds
  // a zero octet and the message stops there.
  std::string secret;
  // Tries "s0", "s1" and so on until READY no longer survives the round trip. With evenly spread
  // keystream octets, about 5 in 256 secrets cut one of the five letters, so a hit should come
  // long before the limit.
  for (int i = 0; i < 100000 && secret.empty(); ++i) {
    const std::string s = "s" + std::to_string(i);
    if (LinkDecipher(LinkCipher("READY", s), s) != "READY") secret = s;
  }
  ASSERT_FALSE(secret.empty());
  const std::vector<std::string> forms = CommandForms(secret);
  EXPECT_EQ(std::count(forms.begin(), forms.end(), LinkCipher("READY", secret)), 0);
  // A zero octet in first place would leave an empty message, which must not become a form either.
  for (const std::string& form : forms) EXPECT_FALSE(form.empty());
}

TEST(CommandFraming, FramesAWholeFormAPartOfOneOrNone) {
  // Made-up forms, with "ab" a beginning of "abcd" so that both can match. "abcdef" matches both
  // and gives the longer length, 4. "abc" gives 2 at once, although "abcd" might still be
  // arriving. "xa" starts like "xyz" but departs from it, so waiting for more would not help.
  const std::vector<std::string> forms = {"ab", "abcd", "xyz"};
  struct Case {
    std::string text;
    FrameResult result;
    size_t length;
  } cases[] = {
      {"ab", FrameResult::Complete, 2},       {"abc", FrameResult::Complete, 2},
      {"abcd", FrameResult::Complete, 4},     {"abcdef", FrameResult::Complete, 4},
      {"xyz;data", FrameResult::Complete, 3}, {"a", FrameResult::NeedMore, 0},
      {"xy", FrameResult::NeedMore, 0},       {"xa", FrameResult::Unknown, 0},
      {"", FrameResult::Unknown, 0},          {"b", FrameResult::Unknown, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    size_t length = 0;
    EXPECT_EQ(FrameCommand(c.text, forms, &length), c.result);
    // FrameCommand writes the length only for a complete message.
    if (c.result == FrameResult::Complete) {
      EXPECT_EQ(length, c.length);
    }
  }
}

TEST(CommandFraming, ACommandJoinedWithItsDataIsFramedAtTheCommandsEndForManySecrets) {
  const std::string data[] = {"username=bob;", "username&bob;password&x;attributes&a=b\n;",
                              "a=1;b=2;", "bob;July;1999", std::string(300, 'z')};
  for (int i = 0; i < 300; ++i) {
    const std::string secret = "secret-" + std::to_string(i);
    SCOPED_TRACE(secret);
    const std::vector<std::string> forms = CommandForms(secret);
    for (const char* word : kDataWords) {
      const std::string command = LinkCipher(word, secret);
      // For some secrets a word is cut short and has no form, so there is nothing to frame.
      if (std::find(forms.begin(), forms.end(), command) == forms.end()) continue;
      for (const std::string& d : data) {
        size_t length = 0;
        ASSERT_EQ(FrameCommand(command + d, forms, &length), FrameResult::Complete) << word;
        // A greater length would mean that the first data octets happened to continue another
        // form, and the data message would lose its beginning.
        ASSERT_EQ(length, command.size()) << word;
        ASSERT_EQ(LinkDecipher((command + d).substr(0, length), secret), word);
      }
      // Every beginning of the message waits for the rest.
      for (size_t cut = 1; cut < command.size(); ++cut) {
        size_t length = 0;
        FrameResult r = FrameCommand(command.substr(0, cut), forms, &length);
        // Complete is allowed because a shorter form may equal the beginning of this one. Unknown
        // is not: the part received so far would be taken for a whole message.
        ASSERT_TRUE(r == FrameResult::NeedMore || r == FrameResult::Complete) << word;
      }
    }
  }
}

// No command message is mistaken for another: each is framed whole as itself, also
// followed by more octets, the longer of STOP_ADMIN and STOP_ADMINSVC winning.
TEST(CommandFraming, EveryFormIsFramedAsItsOwnWordForManySecrets) {
  for (int i = 0; i < 300; ++i) {
    const std::string secret = "secret-" + std::to_string(i);
    SCOPED_TRACE(secret);
    const std::vector<std::string> forms = CommandForms(secret);
    for (const std::string& form : forms) {
      const std::string word = LinkDecipher(form, secret);
      // The extra octet stands for data that arrived together with the command; it must not change
      // the length.
      for (const std::string& text : {form, form + "x"}) {
        size_t length = 0;
        ASSERT_EQ(FrameCommand(text, forms, &length), FrameResult::Complete) << word;
        ASSERT_EQ(length, form.size()) << word;
      }
    }
  }
}

// A key with an empty value counts as missing, so "username=;" is incomplete.
// "username=bob;other=1" has its key, but the last pair is still open and more of it may follow.
// Stray semicolons and a doubled "=" do no harm.
TEST(CommandFraming, PairTextIsCompleteWhenEveryKeyHasAValueAndTheLastPairIsClosed) {
  struct Case {
    const char* text;
    bool complete;
  } cases[] = {
      {"username=bob;", true},
      {"username=bob", false},
      {"username=", false},
      {"username=;", false},
      {"other=1;username=bob;", true},
      {"username=bob;other=1", false},
      {"user", false},
      {"", false},
      {";;username==bob;;", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(PairTextComplete(c.text, PairForm::Equals, {"username"}), c.complete);
  }
  // The attributes value itself holds "=" and a line break, which the ampersand form keeps as part
  // of the value. The keys may come in any order.
  const auto full = {"username", "password", "attributes"};
  EXPECT_TRUE(
      PairTextComplete("password&x;attributes&a=1\n;username&bob;", PairForm::Ampersand, full));
  // Every key has its value here; only the closing semicolon is missing.
  EXPECT_FALSE(
      PairTextComplete("username&bob;password&x;attributes&a=1\n", PairForm::Ampersand, full));
  EXPECT_FALSE(PairTextComplete("username&bob;password&x;", PairForm::Ampersand, full));
  // Pairs written with "=" give none of the keys when read in the ampersand form.
  EXPECT_FALSE(
      PairTextComplete("username=bob;password=x;attributes=a;", PairForm::Ampersand, full));
}

// Only the semicolons are counted, not what lies between them, so ";;" passes. No mark closes the
// year, so "bob;July;" would already count as complete.
TEST(CommandFraming, SummaryRequestIsCompleteWithItsTwoSemicolons) {
  EXPECT_TRUE(SummaryRequestComplete("bob;July;1999"));
  EXPECT_TRUE(SummaryRequestComplete(";;"));
  EXPECT_FALSE(SummaryRequestComplete("bob;July"));
  EXPECT_FALSE(SummaryRequestComplete(""));
}

}  // namespace
}  // namespace vyr
