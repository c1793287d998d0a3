// The data files of the real program as its services rewrite them: the configuration and
// clients files (WRITE_CONFIG, WRITE_CLIENTS) and the user files (ADD_USER, and the password
// the authentication service stores in update mode). A rewrite keeps what the administrator
// wrote around the values, and one that fails, on a file system with no room left, leaves
// the old file exactly as it was.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/LinkCodec.h"
#include "server/config/ConfigFile.h"
#include "testing/AdminTestPeer.h"
#include "testing/AuthTestSupport.h"
#include "testing/TestSupport.h"

namespace vyr {
namespace {

namespace fs = std::filesystem;
using namespace ::vyr::testing;

constexpr const char* kUserError = "Error Accessing User - User may not exist.";

// A small tmpfs mounted over a folder, holding what the folder held; unmounted at the end.
class CSmallDisk {
 public:
  explicit CSmallDisk(const std::string& folder) : m_folder(folder) {
    const std::string kept = folder + ".kept";
    fs::rename(folder, kept);
    fs::create_directory(folder);
    m_bMounted = ::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=256k,mode=0700") == 0;
    if (!m_bMounted) m_error = std::strerror(errno);
    fs::copy(kept, folder, fs::copy_options::recursive);
    fs::remove_all(kept);
  }
  ~CSmallDisk() {
    if (m_bMounted) ::umount2(m_folder.c_str(), MNT_DETACH);
  }
  CSmallDisk(const CSmallDisk&) = delete;
  CSmallDisk& operator=(const CSmallDisk&) = delete;

  bool Mounted() const { return m_bMounted; }
  const std::string& Error() const { return m_error; }
  // Takes all the room that is left with a file of its own, so that writing any block more
  // fails.
  void Fill() {
    std::FILE* f = std::fopen((m_folder + "/.filler").c_str(), "w");
    ASSERT_NE(f, nullptr);
    const std::string block(4096, 'f');
    while (std::fwrite(block.data(), 1, block.size(), f) == block.size() && std::fflush(f) == 0) {
    }
    std::fclose(f);
  }
  void Free() { fs::remove(m_folder + "/.filler"); }

 private:
  std::string m_folder;
  bool m_bMounted = false;
  std::string m_error;
};

// The real program with its configuration and users folders each on a small disk of its
// own, its clock at noon of 07/08/2026.
class RewriteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_config = std::make_unique<CSmallDisk>(m_run.Path("config"));
    m_users = std::make_unique<CSmallDisk>(m_run.Path("users"));
    if (!m_config->Mounted() || !m_users->Mounted()) {
      GTEST_SKIP() << "a tmpfs cannot be mounted here: " << m_config->Error();
    }
  }

  void StartServer() {
    m_server = std::make_unique<CServerProcess>(
        m_run.Program(), std::vector<std::string>{"-debug"},
        std::map<std::string, std::string>{{"TZ", "UTC"}, {"VYRRADIUS_CLOCK", kNoonClock}});
    ASSERT_TRUE(m_server->WaitForOutput("VyrRadius Administration Service Started."))
        << m_server->Output();
    ASSERT_TRUE(m_server->WaitForOutput("VyrRadius Authentication Service Started."))
        << m_server->Output();
  }

  // The enciphered word, the data message (ended by closing the sending side when the
  // command has no reply), and everything the server sends until it closes.
  std::string Exchange(const std::string& word, const std::string& data, bool close) {
    CAdminPeer peer(m_run.AdminPort());
    EXPECT_TRUE(peer.Connected());
    peer.Send(LinkCipher(word, m_run.Secret()));
    if (!data.empty()) peer.Send(data);
    if (close) peer.CloseSending();
    return peer.ReceiveUntilClosed();
  }

  StringTable Pairs(const std::string& text) {
    StringTable pairs;
    TextToPairs(text, PairForm::Equals, &pairs);
    return pairs;
  }

  // The administration log's events since the last call.
  std::vector<std::string> NewAdminEvents() {
    std::vector<std::string> events;
    const std::vector<std::string> lines = ReadLines(m_run.Path("logs/Admin.07.2026.log"));
    for (size_t i = m_nAdminSeen; i < lines.size(); ++i) {
      events.push_back(lines[i].substr(lines[i].rfind('\t') + 1));
    }
    m_nAdminSeen = lines.size();
    return events;
  }

  CRunLayout m_run;
  std::unique_ptr<CSmallDisk> m_config;
  std::unique_ptr<CSmallDisk> m_users;
  std::unique_ptr<CServerProcess> m_server;
  size_t m_nAdminSeen = 0;
};

// The comment lines of a file's text, in order, without their line ends.
std::vector<std::string> CommentLines(const std::string& text) {
  std::vector<std::string> comments;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] == '#') comments.push_back(line);
    at = end + 1;
  }
  return comments;
}

// A user file of just under one block: its rewrite with the stored password needs a block
// more than the file had.
std::string NearlyABlockUserFile() {
  std::string text = "password=update\r\n";
  for (int i = 0; text.size() < 4060; ++i) {
    text += "x-note-" + std::to_string(1000 + i) + "=kept as it is\r\n";
  }
  return text;
}

TEST_F(RewriteTest, ARewriteThatCannotBeWrittenLeavesTheOldFileAsItWas) {
  m_run.WriteUser("bob", "password=Bob-Old1\r\nreply-message=hello\r\n");
  m_run.WriteUser("upd", NearlyABlockUserFile());
  StartServer();
  const StringTable config = Pairs(Exchange("SEND_CONFIG", "", false));
  ASSERT_FALSE(config.empty());
  NewAdminEvents();

  // Each new text is larger than the file it replaces by more than a block.
  // Written as a client that sends no version does: unanswered.
  StringTable newConfig = config;
  newConfig.erase("_Version");
  for (const char* key : {"Padding1", "Padding2", "Padding3", "Padding4"}) {
    newConfig[key] = std::string(1900, 'p');
  }
  std::string configData;
  ASSERT_TRUE(PairsToText(newConfig, PairForm::Equals, &configData));
  StringTable clients = {{"127.0.0.1", "loopback-secret"}};
  for (int i = 0; i < 200; ++i) clients["10.0.1." + std::to_string(i)] = std::string(40, 's');
  std::string clientsData;
  ASSERT_TRUE(PairsToText(clients, PairForm::Equals, &clientsData));
  std::string userData;
  ASSERT_TRUE(PairsToText({{"username", "bob"},
                           {"password", "Bob-New1"},
                           {"attributes", "reply-message=" + std::string(8000, 'r') + "\n"}},
                          PairForm::Ampersand, &userData));

  const std::vector<std::string> files = {"config/VyrRadius.cfg", "config/Clients.cfg", "users/bob",
                                          "users/upd"};
  std::map<std::string, std::string> before;
  for (const std::string& file : files) before[file] = ReadFile(m_run.Path(file));
  const std::vector<std::string> configNames = ListDir(m_run.Path("config"));
  const std::vector<std::string> userNames = ListDir(m_run.Path("users"));
  CNas nas(m_run.AuthPort());
  const std::string typed = "Typed-Pass-1";
  // The outcome keywords the authentication log gained since the last call.
  CAuthLogTail authLog(m_run.Path(std::string("logs/") + kNoonLogName), kNoonDate);
  authLog.Take();
  auto newKeywords = [&authLog] {
    std::vector<std::string> keywords;
    for (const std::string& line : authLog.Take()) {
      // After the stamp: tab, NAS address, tab, NAS port, tab, the keyword, tab.
      std::vector<std::string> fields;
      size_t at = 0;
      for (size_t tab; (tab = line.find('\t', at)) != std::string::npos; at = tab + 1) {
        fields.push_back(line.substr(at, tab - at));
      }
      keywords.push_back(fields.size() > 3 ? fields[3] : line);
    }
    return keywords;
  };

  m_config->Fill();
  m_users->Fill();
  EXPECT_EQ(Exchange("WRITE_CONFIG", configData, true), "");
  EXPECT_EQ(Exchange("WRITE_CLIENTS", clientsData, true), "");
  EXPECT_EQ(Exchange("ADD_USER", userData, false), kUserError);
  // "update" takes the password typed; here it cannot be stored.
  nas.Ask(PapRequest(1, "upd", typed, m_run.Secret()), m_run.Secret());
  EXPECT_EQ(newKeywords(), (std::vector<std::string>{"UPDATE_ERROR", "ACCESS-ACCEPT"}));
  EXPECT_EQ(Exchange("READY", "", false), "SUCCESS");
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    EXPECT_EQ(ReadFile(m_run.Path(file)), before[file]);
  }
  // Nothing of the attempts is left beside the files.
  std::vector<std::string> withFiller = configNames;
  withFiller.push_back(".filler");
  std::sort(withFiller.begin(), withFiller.end());
  EXPECT_EQ(ListDir(m_run.Path("config")), withFiller);
  withFiller = userNames;
  withFiller.push_back(".filler");
  std::sort(withFiller.begin(), withFiller.end());
  EXPECT_EQ(ListDir(m_run.Path("users")), withFiller);
  EXPECT_EQ(NewAdminEvents(),
            (std::vector<std::string>{
                "Error Updating VyrRadius.cfg File", "VyrRadius Configuration Modified",
                "Error Updating Clients.cfg File", "CLIENTS File Modified", "ADD_USER Error!"}));

  // With room again the same rewrites go through.
  m_config->Free();
  m_users->Free();
  EXPECT_EQ(Exchange("WRITE_CONFIG", configData, true), "");
  EXPECT_EQ(Exchange("WRITE_CLIENTS", clientsData, true), "");
  EXPECT_EQ(Exchange("ADD_USER", userData, false), "SUCCESS");
  EXPECT_EQ(nas.Ask(PapRequest(2, "upd", typed, m_run.Secret()), m_run.Secret()).code, 2);
  EXPECT_EQ(nas.Ask(PapRequest(3, "upd", typed, m_run.Secret()), m_run.Secret()).code, 2);
  EXPECT_EQ(nas.Ask(PapRequest(4, "upd", "update", m_run.Secret()), m_run.Secret()).code, 3);
  EXPECT_EQ(newKeywords(),
            (std::vector<std::string>{"UPDATE", "ACCESS-ACCEPT", "ACCESS-ACCEPT", "BAD-PASSWORD"}));
  StringTable written;
  ASSERT_EQ(ReadConfigFile(&written, m_run.Path("config/VyrRadius.cfg")), 0);
  EXPECT_EQ(written, newConfig);
  EXPECT_EQ(CommentLines(ReadFile(m_run.Path("config/VyrRadius.cfg"))),
            CommentLines(before["config/VyrRadius.cfg"]));
  EXPECT_NE(ReadFile(m_run.Path("users/bob")).find("password=Bob-New1\r\n"), std::string::npos);
  EXPECT_NE(ReadFile(m_run.Path("users/upd")).find("password=" + typed + "\r\n"),
            std::string::npos);
}

}  // namespace
}  // namespace vyr
