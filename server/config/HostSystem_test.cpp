// What the real program keeps from other local users of the host: the first secret of the
// clients file, the start refused on a layout others can read or steer, and links others
// planted in the users and logs folders. As root, a local user without rights (nobody)
// plays the attacker.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "common/LinkCodec.h"
#include "testing/AdminTestPeer.h"
#include "testing/AuthTestSupport.h"
#include "testing/TestSupport.h"

namespace vyr {
namespace {

using namespace ::vyr::testing;

constexpr unsigned kNobody = 65534;

unsigned ModeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

bool WaitForServices(const CServerProcess& server) {
  for (const char* started :
       {"VyrRadius Administration Service Started.", "VyrRadius Accounting Service Started.",
        "VyrRadius Authentication Service Started."}) {
    if (!server.WaitForOutput(started)) return false;
  }
  return true;
}

std::string Exchange(const CRunLayout& run, const std::string& secret, const std::string& word,
                     const std::string& data, bool close) {
  CAdminPeer peer(run.AdminPort());
  EXPECT_TRUE(peer.Connected());
  peer.Send(LinkCipher(word, secret));
  if (!data.empty()) peer.Send(data);
  if (close) peer.CloseSending();
  return peer.ReceiveUntilClosed();
}

// The clients file as shipped lists no client: the first start adds 127.0.0.1 with a
// random secret, 0600 whatever the copy's rights were, and shows it once, and makes the
// administration workstations' file with another secret, the only one the link takes;
// nobody, though let through the folders, cannot read either; the next start makes no new
// one.
TEST(HostSystem, TheFirstStartWritesARandomSecretOnlyTheServerCanRead) {
  CRunLayout run;
  const std::string clients = run.Path("config/Clients.cfg");
  WriteFile(clients, ReadFile(std::string(VYR_SOURCE_DIR) + "/config/Clients.cfg"));
  ASSERT_EQ(::chmod(clients.c_str(), 0644), 0);
  // Others may pass through to the files: only a file's own rights keep them out.
  ASSERT_EQ(::chmod(run.Home().c_str(), 0711), 0);
  ASSERT_EQ(::chmod(run.Path("config").c_str(), 0711), 0);
  std::string secret, file;
  {
    CServerProcess server(run.Program(), {"-debug"});
    ASSERT_TRUE(WaitForServices(server)) << server.Output();
    const std::string out = server.Output();
    const std::string shown = "New Secret for Client 127.0.0.1: ";
    const size_t at = out.find(shown);
    ASSERT_NE(at, std::string::npos) << out;
    secret = out.substr(at + shown.size(), 32);
    EXPECT_EQ(out.substr(at + shown.size() + 32, clients.size() + 14),
              " (stored in " + clients + ")\n");
    EXPECT_EQ(CountOf(out, secret), 1) << out;
    file = ReadFile(clients);
    EXPECT_EQ(file.rfind("# RADIUS clients", 0), 0u) << file;
    EXPECT_NE(file.find("\n127.0.0.1\t" + secret + "\r\n"), std::string::npos) << file;
    EXPECT_EQ(ModeOf(clients), 0600u);
    const std::string adminShown = "New Secret for Administration Workstation 127.0.0.1: ";
    const size_t adminAt = out.find(adminShown);
    ASSERT_NE(adminAt, std::string::npos) << out;
    const std::string adminSecret = out.substr(adminAt + adminShown.size(), 32);
    const std::string admins = run.Path("config/AdminClients.cfg");
    EXPECT_NE(ReadFile(admins).find("\n127.0.0.1\t" + adminSecret + "\r\n"), std::string::npos);
    EXPECT_EQ(ModeOf(admins), 0600u);
    EXPECT_NE(adminSecret, secret);
    // Both secrets send every command word on the plain link. The RADIUS secret opens
    // nothing there; the workstation's own does.
    for (const char* word : kCommandWords) {
      SCOPED_TRACE(word);
      EXPECT_EQ(LinkDecipher(LinkCipher(word, secret), secret), word);
      EXPECT_EQ(LinkDecipher(LinkCipher(word, adminSecret), adminSecret), word);
    }
    EXPECT_EQ(Exchange(run, secret, "READY", "", false), "");
    EXPECT_EQ(Exchange(run, adminSecret, "READY", "", false), "SUCCESS");
    EXPECT_NE(Exchange(run, adminSecret, "SERVICE_STATUS", "", false).find("Auth=running"),
              std::string::npos);
    if (CanActAsNobody()) {
      for (const std::string& path : {clients, admins}) {
        const CRunResult read = RunAsNobody({"cat", path});
        EXPECT_NE(read.exitCode, 0);
        EXPECT_EQ(read.output.find(secret), std::string::npos);
        EXPECT_EQ(read.output.find(adminSecret), std::string::npos);
      }
      const std::string dictionary = run.Path("config/Dictionary.cfg");
      ASSERT_EQ(::chmod(dictionary.c_str(), 0644), 0);
      EXPECT_EQ(RunAsNobody({"cat", dictionary}).exitCode, 0) << "the way to the file is open";
    }
  }
  CServerProcess again(run.Program(), {"-debug"});
  ASSERT_TRUE(WaitForServices(again)) << again.Output();
  EXPECT_EQ(again.Output().find("New Secret"), std::string::npos) << again.Output();
  EXPECT_EQ(ReadFile(clients), file);
}

// Without a console the secret is shown nowhere: the system log says only where it is.
TEST(HostSystem, WithoutAConsoleOnlyWhereTheNewSecretIsStoredIsReported) {
  CRunLayout run;
  const std::string clients = run.Path("config/Clients.cfg");
  ASSERT_EQ(::unlink(clients.c_str()), 0);
  const std::string events = run.Path("events");
  const CRunResult r =
      RunProgram(run.Program(), {}, {{"VYRRADIUS_EVENTLOG", events}, {"NOTIFY_SOCKET", ""}});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.output, "");
  const std::string file = ReadFile(clients);
  const size_t at = file.find("\n127.0.0.1\t");
  ASSERT_NE(at, std::string::npos) << file;
  const std::string secret = file.substr(at + 11, 32);
  EXPECT_EQ(file.substr(at + 11 + 32), "\r\n");
  EXPECT_EQ(ModeOf(clients), 0600u);
  const std::string logged = ReadFile(events);
  EXPECT_NE(logged.find("New Secret for Client 127.0.0.1 stored in " + clients), std::string::npos)
      << logged;
  EXPECT_EQ(logged.find(secret), std::string::npos) << logged;
  const std::string admins = run.Path("config/AdminClients.cfg");
  EXPECT_NE(logged.find("New Secret for Administration Workstation 127.0.0.1 stored in " + admins),
            std::string::npos)
      << logged;
  const std::string adminFile = ReadFile(admins);
  const size_t adminAt = adminFile.find("\n127.0.0.1\t");
  ASSERT_NE(adminAt, std::string::npos) << adminFile;
  EXPECT_EQ(logged.find(adminFile.substr(adminAt + 11, 32)), std::string::npos) << logged;
}

// A users or logs folder others may write: nobody plants a link there to a file of root's,
// and the server refuses to start rather than write through it. A clients file others may
// read is refused the same way.
TEST(HostSystem, TheStartIsRefusedOnAFolderOrFileOpenToOtherUsers) {
  const struct Case {
    const char* path;
    unsigned mode;
    const char* planted;  // a link nobody plants, or null
    const char* kind;
  } cases[] = {{"users", 0777, "users/alice", "Folder"},
               {"logs", 0777, "logs/Auth.07.08.2026.log", "Folder"},
               {"logs", 01733, nullptr, "Folder"},
               {"config/Clients.cfg", 0644, nullptr, "File"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    CRunLayout run;
    ASSERT_EQ(::chmod(run.Home().c_str(), 0711), 0);
    ASSERT_EQ(::chmod(run.Path("config").c_str(), 0711), 0);
    ASSERT_EQ(::chmod(run.Path(c.path).c_str(), c.mode), 0);
    const std::string target = run.Path("target");
    WriteFile(target, "kept\n");
    if (c.planted) {
      const std::vector<std::string> plant = {"ln", "-s", target, run.Path(c.planted)};
      if (CanActAsNobody()) {
        ASSERT_EQ(RunAsNobody(plant).exitCode, 0);
      } else {
        ASSERT_EQ(::symlink(target.c_str(), run.Path(c.planted).c_str()), 0);
      }
    }
    if (c.mode == 0644 && CanActAsNobody()) {
      EXPECT_EQ(RunAsNobody({"cat", run.Path(c.path)}).exitCode, 0) << "open as it stands";
    }
    const CRunResult r =
        RunProgram(run.Program(), {"-debug"}, {{"TZ", "UTC"}, {"VYRRADIUS_CLOCK", kNoonClock}});
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_NE(r.output.find("Unsafe Rights on " + std::string(c.kind) + " " + run.Path(c.path) +
                            ": other users may read or write it. Mend it with: chmod " +
                            (c.mode == 0644 ? "o-rwx " : "g-w,o-rwx ") + run.Path(c.path) + "\n"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(r.output.find("Using IP Address"), std::string::npos) << r.output;
    EXPECT_EQ(ReadFile(target), "kept\n");
  }
}

// A link in a users or logs folder only root and the server may write, but owned by
// another user (planted while the folder was open, say), is not followed: the user is not
// found, a write of the user fails with its usual error, a log record is not appended
// there. The administrator's own link is followed as before.
TEST(HostSystem, ALinkOfAnotherUserInTheUsersOrLogsFolderIsNotFollowed) {
  if (!CanActAsNobody()) GTEST_SKIP() << "giving a link to another user needs root";
  CRunLayout run;
  const std::string target = run.Path("target");
  WriteFile(target, "password=Target-Pass1\n");
  const std::string logTarget = run.Path("log-target");
  WriteFile(logTarget, "");
  for (const auto& [link, to] : {std::pair{"users/bob", target},
                                 {"users/carol", target},
                                 {"logs/Admin.07.2026.log", logTarget}}) {
    ASSERT_EQ(::symlink(to.c_str(), run.Path(link).c_str()), 0);
    if (std::string(link) != "users/carol") {
      ASSERT_EQ(::lchown(run.Path(link).c_str(), kNobody, kNobody), 0);
    }
  }
  CServerProcess server(run.Program(), {"-debug"},
                        {{"TZ", "UTC"}, {"VYRRADIUS_CLOCK", kNoonClock}});
  ASSERT_TRUE(WaitForServices(server)) << server.Output();
  CNas nas(run.AuthPort());
  EXPECT_EQ(nas.Ask(PapRequest(1, "bob", "Target-Pass1", run.Secret()), run.Secret()).code, 3);
  EXPECT_EQ(nas.Ask(PapRequest(2, "carol", "Target-Pass1", run.Secret()), run.Secret()).code, 2);
  const std::string authLog = ReadFile(run.Path(std::string("logs/") + kNoonLogName));
  EXPECT_NE(authLog.find("USER-NOT-FOUND\tbob"), std::string::npos) << authLog;

  std::string userData;
  ASSERT_TRUE(PairsToText({{"username", "bob"}, {"password", "Evil-Pass1"}, {"attributes", ""}},
                          PairForm::Ampersand, &userData));
  EXPECT_EQ(Exchange(run, run.Secret(), "ADD_USER", userData, false),
            "Error Accessing User - User may not exist.");
  EXPECT_EQ(ReadFile(target), "password=Target-Pass1\n");
  EXPECT_EQ(ReadFile(logTarget), "");
  EXPECT_TRUE(server.WaitForOutput("Error Opening Logfile: ./logs/Admin.07.2026.log"))
      << server.Output();
}

// A restart into a configuration whose logs folder others may write (the file edited by
// hand) is refused with the message: the restarted service keeps the folders it had.
TEST(HostSystem, ARestartIntoAnOpenFolderKeepsTheConfigurationBefore) {
  CRunLayout run;
  CServerProcess server(run.Program(), {"-debug"},
                        {{"TZ", "UTC"}, {"VYRRADIUS_CLOCK", kNoonClock}});
  ASSERT_TRUE(WaitForServices(server)) << server.Output();
  const std::string open = run.Path("open");
  ASSERT_EQ(::mkdir(open.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
  run.SetConfig({{"LogFilePath", open}});
  EXPECT_EQ(Exchange(run, run.Secret(), "RESTART_AUTH", "", false), "SUCCESS");
  EXPECT_TRUE(server.WaitForOutput("Unsafe Rights on Folder " + open +
                                   ": other users may read or write it. Mend it with: chmod "
                                   "g-w,o-rwx " +
                                   open + "\n"))
      << server.Output();
  const std::string listening = "VyrRadius Listening on Port " + std::to_string(run.AuthPort());
  ASSERT_TRUE(
      WaitUntil([&] { return CountOf(server.Output(), listening) >= 2; }, std::chrono::seconds(10)))
      << server.Output();
  CNas nas(run.AuthPort());
  EXPECT_EQ(nas.Ask(PapRequest(1, "nobody-known", "x", run.Secret()), run.Secret()).code, 3);
  EXPECT_NE(ReadFile(run.Path(std::string("logs/") + kNoonLogName)).find("nobody-known"),
            std::string::npos);
  EXPECT_EQ(ListDir(open), std::vector<std::string>{});
}

// Rewrites of the files of secrets by the administration commands never widen their
// rights: a clients file readable by the group stays so, a configuration file opened to
// others after the start is tightened to the owner's alone.
TEST(HostSystem, RewritesKeepTheGroupsReadRightAndTakeOthersRightsAway) {
  CRunLayout run;
  const std::string clients = run.Path("config/Clients.cfg");
  const std::string config = run.Path("config/VyrRadius.cfg");
  ASSERT_EQ(::chmod(clients.c_str(), 0640), 0);
  CServerProcess server(run.Program(), {"-debug"});
  ASSERT_TRUE(WaitForServices(server)) << server.Output();
  ASSERT_EQ(::chmod(config.c_str(), 0644), 0);
  EXPECT_EQ(Exchange(run, run.Secret(), "WRITE_CLIENTS", "127.0.0.1=" + run.Secret() + ";", true),
            "");
  EXPECT_EQ(Exchange(run, run.Secret(), "WRITE_CONFIG", "Keep=1;", true), "");
  EXPECT_TRUE(run.WaitForAdminLog("CLIENTS File Modified")) << run.AdminLog();
  EXPECT_TRUE(run.WaitForAdminLog("VyrRadius Configuration Modified")) << run.AdminLog();
  EXPECT_EQ(ModeOf(clients), 0640u);
  EXPECT_EQ(ModeOf(config), 0600u);
  EXPECT_NE(ReadFile(config).find("Keep = 1"), std::string::npos);
}

}  // namespace
}  // namespace vyr
