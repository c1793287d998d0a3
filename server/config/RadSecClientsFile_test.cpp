/*
 * Checks the parsing of single lines, the refusal of whole files, the matching of connections and
 * the rewriting of the table. Each test walks a local table of cases, and SCOPED_TRACE names the
 * case at hand when an expectation fails. The two constants sit exactly at the accepted lengths,
 * so cutting a digit or two takes a case across the limit.
 */
#include "server/config/RadSecClientsFile.h"

#include <gtest/gtest.h>

#include "server/config/ConfigFile.h"
#include "testing/TestSupport.h"

namespace vyr {
namespace {

using ::vyr::testing::CTempDir;
using ::vyr::testing::WriteFile;

// 64 digits in mixed case, so a match depends on upper-casing both when parsing and when looking
// up.
const std::string kPin = std::string(62, 'a') + "0F";
// 32 digits, 16 octets: the shortest key taken.
const std::string kKey16 = "00112233445566778899aabbccddeeff";

TEST(RadSecClientsFile, EachLineIsANameOneProofAndAnOptionalNas) {
  // The altered values each reach one check: kKey16 without two digits is 15 octets, and kPin with
  // two digits replaced by "zz" still has 64 characters, so only the hex test can refuse it.
  struct Case {
    std::string line;
    std::string problem;  // empty: taken
  } cases[] = {
      {"edge cert-sha256=" + kPin + " nas=10.0.0.7", ""},
      {"edge\tcert-name=ap1.example.net", ""},
      {"edge psk=ap:1:" + kKey16, ""},  // the identity "ap:1"
      {"edge nas=10.0.0.7 psk=ap:" + kKey16, ""},
      {"edge psk=ap:" + kKey16.substr(2), "psk key shorter than 16 octets"},
      {"edge psk=ap:" + kKey16 + "g0", "psk key is not hex"},
      {"edge psk=" + kKey16, "psk needs <identity>:<key in hex>"},
      {"edge psk=:" + kKey16, "psk needs <identity>:<key in hex>"},
      {"edge cert-sha256=" + kPin.substr(1), "cert-sha256 needs 64 hex digits"},
      {"edge cert-sha256=" + kPin.substr(2) + "zz", "cert-sha256 needs 64 hex digits"},
      {"edge cert-name=", "cert-name needs a name"},
      {"edge", "none of cert-sha256, cert-name and psk"},
      {"edge nas=10.0.0.7", "none of cert-sha256, cert-name and psk"},
      {"edge cert-name=a psk=ap:" + kKey16, "more than one of cert-sha256, cert-name and psk"},
      {"edge cert-name=a nas=host.example", "nas needs an IPv4 address"},
      {"edge cert-name=a nas=10.0.0.1 nas=10.0.0.2", "nas is given twice"},
      {"edge cert-name=a secret=x", "unknown field secret"},
      {"cert-name=a", "the line begins with no name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    CRadSecClient client;
    EXPECT_EQ(ParseRadSecClientLine(c.line, &client), c.problem);
  }
  // The cases above compare only messages; this line checks what is stored, with an identity that
  // holds a colon and a nas after the proof.
  CRadSecClient client;
  ASSERT_EQ(ParseRadSecClientLine("edge psk=ap:1:" + kKey16 + " nas=10.0.0.7", &client), "");
  EXPECT_EQ(client.strName, "edge");
  EXPECT_EQ(client.proof, RadSecProof::Psk);
  EXPECT_EQ(client.strMatch, "ap:1");
  EXPECT_EQ(client.strPskKey.size(), 16u);
  EXPECT_EQ(client.strNas, "10.0.0.7");
}

TEST(RadSecClientsFile, TheFileIsRefusedWholeAtItsFirstProblemNamingTheLine) {
  CTempDir dir;
  const std::string good = "# ours\n\nap1 cert-name=ap1.example.net\nap2 psk=two:" + kKey16 + "\n";
  struct Case {
    const char* name;
    std::string more;
    std::string error;
  } cases[] = {
      {"all good", "", ""},
      {"a short key", "ap3 psk=three:00\n",
       "RadSecClients.cfg line 5: psk key shorter than 16 octets"},
      {"a name twice", "ap1 cert-sha256=" + kPin + "\n",
       "RadSecClients.cfg line 5: the name is listed twice"},
      {"an identity twice", "ap3 psk=two:" + kKey16 + "\n",
       "RadSecClients.cfg line 5: the psk identity is listed twice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(dir / "RadSecClients.cfg", good + c.more);
    std::vector<CRadSecClient> clients;
    std::string error;
    EXPECT_EQ(ReadRadSecClientsFile(&clients, &error, dir / "RadSecClients.cfg"),
              c.error.empty() ? 0 : 1);
    EXPECT_EQ(error, c.error);
    // A refusal also drops the two good clients read before the bad line.
    EXPECT_EQ(clients.size(), c.error.empty() ? 2u : 0u);
  }
  std::vector<CRadSecClient> clients;
  std::string error;
  EXPECT_EQ(ReadRadSecClientsFile(&clients, &error, dir / "missing.cfg"), 1);
  EXPECT_EQ(error, "cannot open missing.cfg");
}

// A connection is its client by the PSK it used, or else by its certificate: a fingerprint
// pins one certificate whatever signed it, a name counts only on a chain to RadSecCA.
TEST(RadSecClientsFile, AConnectionIsFoundByItsPskOrItsCertificate) {
  CTempDir dir;
  // The file spells the name AP1.example.net and the certificate ap1.EXAMPLE.net, second in its
  // list: case must not matter and the search must go past the first name.
  WriteFile(dir / "c", "pinned cert-sha256=" + kPin + "\nnamed cert-name=AP1.example.net\n" +
                           "keyed psk=ap:" + kKey16 + "\n");
  std::vector<CRadSecClient> clients;
  std::string error;
  ASSERT_EQ(ReadRadSecClientsFile(&clients, &error, dir / "c"), 0) << error;
  std::string colons;
  // Puts a colon before each pair but the first: 32 pairs and 31 colons, 95 characters, from which
  // the lookup must get back the 64 digits.
  for (size_t i = 0; i < 64; i += 2) colons += (i ? ":" : "") + kPin.substr(i, 2);
  const std::vector<std::string> names{"other", "ap1.EXAMPLE.net"};
  struct Case {
    const char* name;
    std::string psk, fingerprint;
    std::vector<std::string> names;
    bool chained;
    const char* found;  // null: none
  } cases[] = {
      {"pinned, colons and case", "", colons, {}, false, "pinned"},
      {"named on a chain", "", "AB", names, true, "named"},
      {"named off the chain", "", "AB", names, false, nullptr},
      {"psk", "ap", "", {}, false, "keyed"},
      {"psk not listed", "other", "", {}, false, nullptr},
      {"psk does not take a certificate's place", "other", colons, names, true, nullptr},
      {"unknown certificate", "", std::string(95, 'B'), {"ap2.example.net"}, true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CRadSecClient* found =
        FindRadSecClient(clients, c.psk, c.fingerprint, c.names, c.chained);
    // Null becomes "(none)" on both sides, so a missing client fails as a text difference instead
    // of a null dereference.
    EXPECT_EQ(found ? found->strName : "(none)", c.found ? c.found : "(none)");
  }
}

// The administration link's table: name to the rest of the line. What the listener would
// refuse is not stored, and a rewrite keeps the file's comments and untouched lines.
TEST(RadSecClientsFile, TheTableIsCheckedAndWrittenAsTheFileKeepsIt) {
  // The two blanks before nas matter below: the rewritten file must hold them unchanged.
  const StringTable good{{"ap1", "cert-name=ap1.example.net  nas=10.0.0.7"},
                         {"ap2", "psk=two:" + kKey16}};
  EXPECT_EQ(TableFileProblem(good, TableForm::RadSecClients), nullptr);
  struct Case {
    const char* name;
    StringTable table;
    const char* refused;
  } cases[] = {
      {"short key", {{"ap1", "psk=one:00"}}, "ap1"},
      {"blank in the name", {{"ap 1", "cert-name=a"}}, "ap 1"},
      {"line end in the value", {{"ap1", "cert-name=a\nap9 cert-name=b"}}, "ap1"},
      // Whichever the table holds second: its order carries no meaning.
      {"an identity twice", {{"ap1", "psk=x:" + kKey16}, {"ap1b", "psk=x:" + kKey16}}, "ap1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string* key = TableFileProblem(c.table, TableForm::RadSecClients);
    ASSERT_NE(key, nullptr);
    // Only the start is compared, so "ap1b" passes for "ap1" when the table yields that one as the
    // duplicate.
    EXPECT_EQ(key->substr(0, std::string(c.refused).size()), c.refused);
  }

  CTempDir dir;
  // old is in the file but not in the table, and ap2 the other way round, so one rewrite shows a
  // kept, a removed and an added line.
  WriteFile(
      dir / "c",
      "# the roaming APs\nap1 cert-name=ap1.example.net  nas=10.0.0.7\nold psk=o:" + kKey16 + "\n");
  StringTable table = good;
  std::string written;
  ASSERT_EQ(BuildTableFile(dir / "c", table, TableForm::RadSecClients, &written),
            WriteResult::Written);
  // The kept line has its blanks, the added one gets a tab between name and rest, and the file's
  // "\n" ends become "\r\n".
  EXPECT_EQ(written,
            "# the roaming APs\r\nap1 cert-name=ap1.example.net  nas=10.0.0.7\r\nap2\tpsk=two:" +
                kKey16 + "\r\n");
}

}  // namespace
}  // namespace vyr
