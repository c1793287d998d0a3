// LoadConfiguration reads ./config below the current directory, so these cases run in a
// binary of their own that moves into a temporary run layout.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "server/config/ConfigFile.h"
#include "server/core/Output.h"
#include "testing/TestSupport.h"

namespace vyr {
namespace {

using ::vyr::testing::CTempDir;
using ::vyr::testing::WriteFile;

// Gives each case its own run folder with four small data files and moves into it, because
// LoadConfiguration uses paths relative to the current directory. The published tables, ShowAuth
// and the current directory are process-wide, so SetUp and TearDown bring them to a known state
// around each case.
class LoadConfigurationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::mkdir((dir / "config").c_str(), 0700);
    // Auth is present but empty and Acct is absent, so the first case covers both ways to a
    // default port. Keep is the key that later cases follow across loads.
    WriteFile(dir / "config/VyrRadius.cfg", "IPAddress = 127.0.0.1\nAuth =\nKeep = 1\n");
    WriteFile(dir / "config/Dictionary.cfg", "ATTRIBUTE User-Name 1 string\n");
    WriteFile(dir / "config/Clients.cfg", "127.0.0.1 s\n10.0.0.1 t\n");
    WriteFile(dir / "config/NAS.cfg", "client = 10.0.0.1\nSession-Timeout = 5\n");
    ASSERT_EQ(::chdir(dir.Path().c_str()), 0);
    // A load carries over configuration values already published, so starting from empty tables
    // keeps one case's keys out of the next.
    PublishTables(std::make_shared<const CServerTables>());
    ShowAuth = true;
  }
  void TearDown() override {
    ShowAuth = false;
    ASSERT_EQ(::chdir("/"), 0);
  }
  CTempDir dir;
};

TEST_F(LoadConfigurationTest, LoadsAllFourFilesWithTheirMessagesAndDefaults) {
  ::testing::internal::CaptureStdout();
  ASSERT_EQ(LoadConfiguration(), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Configuration Loaded...\nDictionary Loaded...\nClients File Loaded...\n"
            "NAS Config File Loaded...\nInitialized in Text Mode...\n");
  TablesPtr t = CurrentTables();
  EXPECT_EQ(Lookup(t->ConfigTable, "Auth"), "1645");
  EXPECT_EQ(Lookup(t->ConfigTable, "Acct"), "1646");
  EXPECT_EQ(Lookup(t->ConfigTable, "AdminPort"), "7000");
  EXPECT_TRUE(t->ConfigTable.count("UserOption"));
  EXPECT_EQ(Lookup(t->ClientSecrets, "10.0.0.1"), "t");
  EXPECT_EQ(Lookup(t->NasTable, "10.0.0.1:session-timeout"), "5");
  EXPECT_EQ(Lookup(t->Dictionary.DictNames, "1"), "user-name");
}

TEST_F(LoadConfigurationTest, AKeyRemovedFromTheFileKeepsItsValueAtTheNextLoad) {
  ASSERT_EQ(LoadConfiguration(), 0);
  // Drops Keep and sets UserOption. The ODBC line in the output shows that this file was read, so
  // Keep can only come from the previous tables.
  WriteFile(dir / "config/VyrRadius.cfg", "IPAddress = 127.0.0.1\nUserOption = ODBC\n");
  ::testing::internal::CaptureStdout();
  ASSERT_EQ(LoadConfiguration(), 0);
  EXPECT_NE(::testing::internal::GetCapturedStdout().find("Initialized in ODBC Mode..."),
            std::string::npos);
  EXPECT_EQ(Lookup(CurrentTables()->ConfigTable, "Keep"), "1");
}

TEST_F(LoadConfigurationTest, EachMissingFileGivesItsMessageAndKeepsWhatWasRead) {
  struct Case {
    const char* file;
    const char* message;
  } cases[] = {{"NAS.cfg", "Error Loading NAS Config File."},
               {"Clients.cfg", "Error Loading Clients File."},
               {"Dictionary.cfg", "Error Loading Dictionary File."},
               {"VyrRadius.cfg", "Error Reading Config File."}};
  // Removals add up, from the last file loaded to the first, so in each pass the files loaded
  // before the missing one are still there.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ASSERT_EQ(::unlink((dir / "config/" + c.file).c_str()), 0);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(LoadConfiguration(), 1);
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
  }
  EXPECT_EQ(Lookup(CurrentTables()->ConfigTable, "Keep"), "1");
}

TEST_F(LoadConfigurationTest, ReadersNeverSeeAHalfBuiltTable) {
  std::string dict, clients;
  for (int i = 0; i < 200; ++i) {
    dict += "ATTRIBUTE A" + std::to_string(i) + " " + std::to_string(i + 1) + " string\n";
    clients += "10.0." + std::to_string(i) + ".1 s" + std::to_string(i) + "\n";
  }
  WriteFile(dir / "config/Dictionary.cfg", dict);
  WriteFile(dir / "config/Clients.cfg", clients);
  ShowAuth = false;
  // Loads once before the readers start; otherwise they would count the empty tables from SetUp as
  // torn.
  ASSERT_EQ(LoadConfiguration(), 0);
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      while (!done) {
        // The three checks share one snapshot, so a publish in between cannot mix two sets.
        TablesPtr t = CurrentTables();
        if (t->Dictionary.DictAttributeList.size() != 200 || t->ClientSecrets.size() != 200 ||
            Lookup(t->ConfigTable, "Auth") != "1645") {
          ++torn;
        }
      }
    });
  }
  for (int i = 0; i < 100; ++i) ASSERT_EQ(LoadConfiguration(), 0);
  done = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(torn, 0);
}

}  // namespace
}  // namespace vyr
