// The real program started in a temporary run layout.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <set>

#include "common/LinkCodec.h"
#include "platform/Process.h"
#include "platform/Tls.h"
#include "testing/TestSupport.h"

namespace vyr {
namespace {

using ::vyr::testing::CRunLayout;
using ::vyr::testing::CServerProcess;
using ::vyr::testing::ReadFile;
using ::vyr::testing::RunProgram;

// The exact output of ShowHelp. The blank lines after "2139." and "help screen" come from rows
// that carry a newline of their own.
const char kHelp[] =
    "VyrRadius Version 99 - 07.08.1999\n"
    "VyrRadius is a complete RADIUS authentication and acccounting package based on\n"
    "Internet RFCs 2138 & 2139.\n\n"
    "-help, -?: Show this help screen\n\n"
    "Service Options:\n"
    "-install: Install as a service on Windows NT\n"
    "-remove: Removes service on Windows NT\n"
    "Console Options:\n"
    "-debug:  Shows both Accounting and Authentication packets in the console window\n"
    "-xauth:  Shows only Authentication packet information in the console window\n"
    "-xacct:  Shows only Accounting packet information in the console window\n";

// The rows cover a word without a dash, the short form, help after another option, upper case and
// a plain substring. The "-install" row also shows that help is served before the service options,
// since only the help text may be printed.
TEST(ServerMain, HelpAnywhereOnTheCommandLinePrintsTheHelpTextAndEnds) {
  CRunLayout run;
  for (std::vector<std::string> args : {std::vector<std::string>{"help"},
                                        {"-?"},
                                        {"-debug", "?"},
                                        {"-install", "HELP"},
                                        {"xhelpx"}}) {
    // The first argument differs in each row, so it is enough to tell which one failed.
    SCOPED_TRACE(args[0]);
    auto r = RunProgram(run.Program(), args);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.output, kHelp);
  }
}

// The package's installation makes the RADIUS over TLS certificate with -newcertificate:
// both files 0600, made where neither is, and one already there is kept.
TEST(ServerMain, NewCertificateMakesTheRadSecCertificateOnce) {
  CRunLayout run;
  const std::string certificate = run.Path("config/RadSec.crt");
  auto r = RunProgram(run.Program(), {"-newcertificate"});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(r.output, "RadSec Certificate Made: ./config/RadSec.crt\n");
  for (const char* file : {"config/RadSec.crt", "config/RadSec.key"}) {
    SCOPED_TRACE(file);
    EXPECT_EQ(std::filesystem::status(run.Path(file)).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }
  const std::string made = CertificateFileFingerprint(certificate);
  EXPECT_EQ(made.size(), 95u);
  r = RunProgram(run.Program(), {"-newcertificate"});
  EXPECT_EQ(r.output, "RadSec Certificate Kept: ./config/RadSec.crt\n");
  EXPECT_EQ(CertificateFileFingerprint(certificate), made);
}

// The package's installation draws its secrets with the hidden -newsecret: one line, a
// new secret each time that sends every command word on the plain link, and nothing else
// done (no clients file made, no service started).
TEST(ServerMain, NewSecretPrintsASecretEveryCommandWordCanBeSentWith) {
  CRunLayout run;
  // A start would make both files anew.
  const std::string clients = run.Path("config/Clients.cfg");
  ASSERT_TRUE(std::filesystem::remove(clients));
  std::set<std::string> drawn;
  for (int i = 0; i < 20; ++i) {
    const auto r = RunProgram(run.Program(), {"-newsecret"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    ASSERT_EQ(r.output.size(), 33u) << r.output;
    EXPECT_EQ(r.output.back(), '\n');
    const std::string secret = r.output.substr(0, 32);
    for (const char c : secret) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << secret;
    for (const char* word : kCommandWords) {
      SCOPED_TRACE(std::string(word) + " under " + secret);
      EXPECT_EQ(LinkDecipher(LinkCipher(word, secret), secret), word);
    }
    drawn.insert(secret);
  }
  EXPECT_EQ(drawn.size(), 20u);
  EXPECT_FALSE(std::filesystem::exists(clients));
  EXPECT_FALSE(std::filesystem::exists(run.Path("config/AdminClients.cfg")));
}

TEST(ServerMain, DebugModeShowsTheStartUpAndTheThreeListeners) {
  CRunLayout run;
  // Upper case on purpose: options are matched on the lower-cased command line.
  CServerProcess server(run.Program(), {"-DEBUG"});
  // The workers run on their own threads, so their lines have no fixed order among each other.
  // Each is waited for before the output is copied for the checks below.
  ASSERT_TRUE(server.WaitForOutput("Admin Server Listening on Port")) << server.Output();
  ASSERT_TRUE(server.WaitForOutput("VyrRadius Accounting Service Started.")) << server.Output();
  ASSERT_TRUE(server.WaitForOutput("VyrRadius Authentication Service Started.")) << server.Output();
  std::string out = server.Output();
  // The load messages come before the banner; the banner follows them.
  EXPECT_EQ(out.find("Configuration Loaded...\nDictionary Loaded...\nClients File Loaded...\n"
                     "NAS Config File Loaded...\nInitialized in Text Mode...\n"
                     "VyrRadius Version 99 - 07.08.1999\n\n\n"
                     "Using IP Address 127.0.0.1\n\n"),
            0u)
      << out;
  for (const std::string& line :
       {"VyrRadius Listening on Port " + std::to_string(run.AuthPort()),
        "Accounting Listening on Port " + std::to_string(run.AcctPort()),
        "Admin Server Listening on Port " + std::to_string(run.AdminPort()),
        std::string("VyrRadius Authentication Service Started."),
        std::string("VyrRadius Accounting Service Started."),
        std::string("VyrRadius Administration Service Started.")}) {
    // The newline closes the match, so an expected port 1812 is not met by a line that says 18120.
    EXPECT_NE(out.find(line + "\n"), std::string::npos) << line;
  }
}

// As root the start says so once, with the way to run as the service's own user instead.
TEST(ServerMain, AsRootTheConsoleSaysSoWithTheWayToRunAsItsOwnUser) {
  CRunLayout run;
  CServerProcess server(run.Program(), {"-xauth"});
  ASSERT_TRUE(server.WaitForOutput("VyrRadius Authentication Service Started.")) << server.Output();
  const std::string notice =
      "Running as root; as its own user the server runs with \"runuser -u "
      "vyrradius -- " +
      run.Program() + " -xauth\"\n";
  const std::string out = server.Output();
  if (ProcessUserId() == 0) {
    EXPECT_NE(out.find("Using IP Address 127.0.0.1\n\n" + notice), std::string::npos) << out;
  } else {
    EXPECT_EQ(out.find("Running as root"), std::string::npos) << out;
  }
}

// Without a console option the ConsoleEcho calls print nothing and ShowBanner writes its record
// instead. The variable VYRRADIUS_EVENTLOG sends the records to a file the test can read. The exit
// code is 0 because ServerMain returns 0 once the dispatcher is back.
TEST(ServerMain, WithoutOptionsOrServiceManagerItPrintsNothingAndLogsTheBanner) {
  CRunLayout run;
  std::string events = run.Path("events");
  auto r = RunProgram(run.Program(), {}, {{"VYRRADIUS_EVENTLOG", events}, {"NOTIFY_SOCKET", ""}});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.output, "");
  // The whole file is compared, so a second record would fail the test. A record is one line of
  // tab-separated fields, with the line breaks of its text written as \r\n escapes.
  EXPECT_EQ(ReadFile(events),
            "VyrRadius\tinformation\t0x60000001\tVyrRadius Version 99 - 07.08.1999\\r\\n"
            "-----------------------------------------------\\r\\n"
            "Op Mode: Text\\r\\nIP Address: 127.0.0.1\\r\\nAuth Port: " +
                std::to_string(run.AuthPort()) +
                "\\r\\nAcct Port: " + std::to_string(run.AcctPort()) +
                "\\r\\nAdmin Port: " + std::to_string(run.AdminPort()) + "\\r\\n\n");
}

TEST(ServerMain, AMissingDataFileEndsTheStartWithItsMessageAndExitCodeOne) {
  CRunLayout run;
  // Asserted, because with the file still in place the server would start and stay in its console
  // loop, and RunProgram would wait for it.
  ASSERT_EQ(::unlink(run.Path("config/NAS.cfg").c_str()), 0);
  // Console mode, so that the load error shows in the output.
  auto r = RunProgram(run.Program(), {"-debug"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.output.find("Error Loading NAS Config File.\n"), std::string::npos) << r.output;
  // This line is printed only after a successful load; its absence shows that the start ended at
  // LoadConfiguration.
  EXPECT_EQ(r.output.find("Using IP Address"), std::string::npos);
}

}  // namespace
}  // namespace vyr
