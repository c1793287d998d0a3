#include "server/acct/AcctKeys.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "testing/TestSupport.h"

namespace vyr {
namespace {

using testing::CTempDir;
using testing::ReadFile;
using testing::WriteFile;

// The key of a datagram whose Request Authenticator holds `fill` in every octet.
CAcctKey Key(const std::string& peer, unsigned char fill) {
  unsigned char packet[20] = {4, 1, 0, 20};
  for (int i = 4; i < 20; ++i) packet[i] = fill;
  CAcctKey key;
  EXPECT_TRUE(MakeAcctKey(peer, packet, &key)) << peer;
  return key;
}

TEST(AcctKeys, KeyTextReadsBackAndOnlyAddressesMakeKeys) {
  const CAcctKey key = Key("10.0.0.255", 0xAB);
  std::string hex;
  for (int i = 0; i < 16; ++i) hex += "ab";
  EXPECT_EQ(AcctKeyText(key), "10.0.0.255:" + hex);
  CAcctKey back;
  ASSERT_TRUE(ParseAcctKeyText(AcctKeyText(key), &back));
  EXPECT_EQ(back, key);
  // The same octets from another sender are another request.
  EXPECT_FALSE(Key("10.0.0.254", 0xAB) == key);
  // An IPv6 sender (a client over TLS or UDP on an IPv6 address): its RFC 5952 text, read
  // back by the colon before the authenticator; not the IPv4 sender of the same octets.
  const CAcctKey v6 = Key("2001:DB8:0:0::a", 0xAB);
  EXPECT_EQ(AcctKeyText(v6), "2001:db8::a:" + hex);
  ASSERT_TRUE(ParseAcctKeyText(AcctKeyText(v6), &back));
  EXPECT_EQ(back, v6);
  EXPECT_EQ(AcctKeyText(Key("::1", 0xAB)), "::1:" + hex);
  EXPECT_FALSE(Key("::a00:ff", 0xAB) == key);

  const unsigned char packet[20] = {};
  for (const char* peer : {"", "10.0.0", "10.0.0.1.", "10.0.0.256", "10..0.1", "-1.0.0.1",
                           "a.b.c.d", "10.0.0.1 ", ":::1", "fe80::1%eth0"}) {
    SCOPED_TRACE(peer);
    CAcctKey none;
    EXPECT_FALSE(MakeAcctKey(peer, packet, &none));
  }
  for (const char* text :
       {"10.0.0.1", "10.0.0.1:", "10.0.0.1:abc", "10.0.0.1:0123456789abcdef0123456789abcdeg",
        "10.0.0.1:0123456789abcdef0123456789abcdef0"}) {
    SCOPED_TRACE(text);
    CAcctKey none;
    EXPECT_FALSE(ParseAcctKeyText(text, &none));
  }
}

TEST(AcctKeys, WindowsFromTheConfiguration) {
  struct Case {
    const char* duplicate;
    const char* stop;
    long long window, stopWindow;
  };
  const Case cases[] = {
      {"", "", 5, 300},       {"0", "0", 0, 0},
      {"7", "600", 7, 600},   {"99999999999", "86400", 5, 86400},
      {"3", "86401", 3, 300}, {"3", "5s", 3, 300},
      {"3", "-1", 3, 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.duplicate) + " / " + c.stop);
    StringTable config;
    if (*c.duplicate) config["DuplicateWindow"] = c.duplicate;
    if (*c.stop) config["StopKeyWindow"] = c.stop;
    EXPECT_EQ(AcctKeyWindow(config), c.window);
    EXPECT_EQ(AcctStopKeyWindow(config), c.stopWindow);
  }
}

TEST(AcctKeys, StopsAreKeptLongerAndEveryKeyOutlivesARestart) {
  CTempDir dir;
  const std::string path = dir / "AcctKeys.dat";
  const time_t t = 1000000;
  const CAcctKey start = Key("10.0.0.1", 1), stop = Key("10.0.0.1", 2);
  {
    CAcctKeys keys(path, 5, 300);
    ASSERT_TRUE(keys.Load(t));
    EXPECT_FALSE(keys.Contains(start, t));
    ASSERT_TRUE(keys.Store({{start, false}, {stop, true}}, t));
    EXPECT_TRUE(keys.Contains(start, t + 4));
    EXPECT_TRUE(keys.Contains(stop, t + 4));
  }
  struct Case {
    time_t at;
    bool start, stop;
  };
  // The server started again reads them from the file.
  // Stored within the second t, the keys are kept to its end and their windows after it.
  for (const Case& c : {Case{t + 5, true, true}, Case{t + 6, false, true},
                        Case{t + 300, false, true}, Case{t + 301, false, false}}) {
    SCOPED_TRACE(c.at - t);
    CAcctKeys keys(path, 5, 300);
    ASSERT_TRUE(keys.Load(c.at));
    EXPECT_EQ(keys.Contains(start, c.at), c.start);
    EXPECT_EQ(keys.Contains(stop, c.at), c.stop);
  }
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(AcctKeys, LinesCutShortOrForeignArePassedOverAndAClockSetBackKeepsNoKeyLonger) {
  CTempDir dir;
  const std::string path = dir / "AcctKeys.dat";
  const time_t t = 1000000;
  const CAcctKey good = Key("10.0.0.1", 1), future = Key("10.0.0.1", 2), cut = Key("10.0.0.1", 3);
  const std::string cutLine = "1000100 S " + AcctKeyText(cut);
  WriteFile(path, "1000100 R " + AcctKeyText(good) + "\n" + "garbage\n\n1000100 X " +
                      AcctKeyText(cut) + "\n" + "99999999 S " + AcctKeyText(future) + "\n" +
                      cutLine.substr(0, cutLine.size() - 3));
  CAcctKeys keys(path, 5, 300);
  ASSERT_TRUE(keys.Load(t));
  // A request's key lasts its window from now at most, a Stop's the longer window.
  EXPECT_TRUE(keys.Contains(good, t + 5));
  EXPECT_FALSE(keys.Contains(good, t + 6));
  EXPECT_TRUE(keys.Contains(future, t + 300));
  EXPECT_FALSE(keys.Contains(future, t + 301));
  EXPECT_FALSE(keys.Contains(cut, t));
}

// Keys written ahead of their records count after a restart only where the records were
// written: a crash between the two, or records that could not be written, leave no key.
TEST(AcctKeys, KeysWrittenAheadCountOnlyWithTheirRecords) {
  const time_t t = 1000000;
  const CAcctKey a = Key("10.0.0.1", 1), b = Key("10.0.0.1", 2), c = Key("10.0.0.1", 3);
  struct Case {
    const char* what;
    bool writeB;   // the records of b's group reach the log
    bool cancelB;  // their write failed and said so
    bool thenC;    // a further group follows
    bool a, b, c;  // kept after the restart
  };
  const Case cases[] = {
      {"every record written", true, false, true, true, true, true},
      {"killed between the keys and the records of the last group", false, false, false, true,
       false, false},
      {"the records of the last group written", true, false, false, true, true, false},
      {"a failed write before a further group", false, true, true, true, false, true},
      {"a failed write last", false, true, false, true, false, false},
      {"a record of another kind after the last group", true, false, false, true, true, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    CTempDir dir;
    const std::string log = dir / "Acct.log";
    const std::string path = dir / "AcctKeys.dat";
    {
      CAcctKeys keys(path, 5, 300);
      ASSERT_TRUE(keys.Load(t));
      auto group = [&](const CAcctKey& key, const std::string& records, bool write, bool cancel) {
        ASSERT_TRUE(keys.StoreAhead({{key, false}}, log, records, t));
        if (write) {
          ASSERT_TRUE(AppendToFile(log, records));
        }
        if (cancel) keys.CancelAhead();
      };
      group(a, "record a\n\n", true, false);
      group(b, "record b\n\n", k.writeB, k.cancelB);
      if (k.thenC) group(c, "record c\n\n", true, false);
      if (std::string(k.what).find("another kind") != std::string::npos) {
        ASSERT_TRUE(AppendToFile(log, "shutdown record\n\n"));
      }
      EXPECT_EQ(keys.Contains(b, t), !k.cancelB);
    }
    CAcctKeys keys(path, 5, 300);
    ASSERT_TRUE(keys.Load(t + 1));
    EXPECT_EQ(keys.Contains(a, t + 1), k.a);
    EXPECT_EQ(keys.Contains(b, t + 1), k.b);
    EXPECT_EQ(keys.Contains(c, t + 1), k.c);
  }
}

TEST(AcctKeys, TheFileIsWrittenAgainWithTheKeysInTimeOnly) {
  CTempDir dir;
  const std::string path = dir / "AcctKeys.dat";
  CAcctKeys keys(path, 1, 0);
  time_t t = 1000000;
  ASSERT_TRUE(keys.Load(t));
  size_t largest = 0;
  for (int batch = 0; batch < 200; ++batch, ++t) {
    std::vector<CAcctKeys::CStored> stored;
    for (int i = 0; i < 100; ++i) {
      unsigned char packet[20] = {};
      packet[4] = static_cast<unsigned char>(batch);
      packet[5] = static_cast<unsigned char>(i);
      CAcctKey key;
      ASSERT_TRUE(MakeAcctKey("10.0.0.1", packet, &key));
      stored.push_back({key, false});
    }
    ASSERT_TRUE(keys.Store(stored, t));
    largest = std::max(largest, ReadFile(path).size());
  }
  // 20,000 keys went in; those of the last two seconds are in time at once.
  const size_t line = ReadFile(path).find('\n') + 1;
  EXPECT_LT(largest, 2 * 4096 * line + 200 * line);
  CAcctKeys again(path, 1, 0);
  ASSERT_TRUE(again.Load(t - 1));
  EXPECT_LE(ReadFile(path).size(), 200 * line);
}

}  // namespace
}  // namespace vyr
