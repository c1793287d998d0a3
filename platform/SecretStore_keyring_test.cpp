// The Secret Service backend against a real keyring daemon on a private session bus.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/SecretStore.h"

namespace vyr {
namespace {

bool OnPath(const char* program) {
  std::string cmd = std::string("command -v ") + program + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// A session bus with gnome-keyring's secrets component, both ended by the destructor.
class CPrivateKeyring {
 public:
  bool Start() {
    char tmpl[] = "/tmp/vyr_keyring_XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) return false;
    m_dir = tmpl;
    std::string cmd =
        "dbus-daemon --session --fork --print-address=1 --print-pid=1 "
        "--address=unix:path=" +
        m_dir + "/bus";
    FILE* out = ::popen(cmd.c_str(), "r");
    if (out == nullptr) return false;
    char address[512] = {};
    char pid[32] = {};
    bool ok = std::fgets(address, sizeof address, out) != nullptr &&
              std::fgets(pid, sizeof pid, out) != nullptr;
    ::pclose(out);
    if (!ok) return false;
    m_busPid = std::atoi(pid);
    std::string bus(address);
    while (!bus.empty() && (bus.back() == '\n' || bus.back() == '\r')) bus.pop_back();
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
    ::setenv("HOME", m_dir.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (m_dir + "/data").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", m_dir.c_str(), 1);
    return StartKeyringDaemon();
  }
  ~CPrivateKeyring() {
    if (m_keyringPid > 0) {
      ::kill(m_keyringPid, SIGTERM);
      ::waitpid(m_keyringPid, nullptr, 0);
    }
    if (m_busPid > 0) ::kill(m_busPid, SIGTERM);
    std::error_code ignored;  // the bus may still be removing its socket
    if (!m_dir.empty()) std::filesystem::remove_all(m_dir, ignored);
  }

  const std::string& Dir() const { return m_dir; }

 private:
  // The daemon runs in the foreground as our child and reads the new login keyring's
  // password from standard input.
  bool StartKeyringDaemon() {
    int fds[2];
    if (::pipe(fds) != 0) return false;
    m_keyringPid = ::fork();
    if (m_keyringPid < 0) return false;
    if (m_keyringPid == 0) {
      ::dup2(fds[0], 0);
      ::close(fds[0]);
      ::close(fds[1]);
      ::execlp("gnome-keyring-daemon", "gnome-keyring-daemon", "--foreground", "--unlock",
               "--components=secrets", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[0]);
    bool ok = ::write(fds[1], "test", 4) == 4;
    ::close(fds[1]);
    // Bounded wait for the daemon's control socket, without touching the bus: questions
    // on the bus while the daemon starts make it give up its name.
    for (int i = 0; ok && i < 200; ++i) {
      if (::access((m_dir + "/keyring/control").c_str(), F_OK) == 0) break;
      ::usleep(25 * 1000);
    }
    ::usleep(200 * 1000);
    for (int i = 0; ok && i < 20; ++i) {
      if (SecretServiceAvailable()) return true;
      ::usleep(100 * 1000);
    }
    return false;
  }

  std::string m_dir;
  int m_busPid = 0;
  int m_keyringPid = 0;
};

TEST(SecretServiceStore, StoresInTheKeyringAndNotInTheValue) {
  if (!OnPath("dbus-daemon") || !OnPath("gnome-keyring-daemon")) {
    GTEST_SKIP() << "dbus-daemon or gnome-keyring-daemon not installed";
  }
  CPrivateKeyring keyring;
  ASSERT_TRUE(keyring.Start());
  ASSERT_TRUE(SecretServiceAvailable());
  CSecretStore store(keyring.Dir() + "/secret.key");
  std::string stored = store.Protect("VyrAdmin/Settings/Secret", "kr-secret");
  EXPECT_EQ(stored, "keyring:VyrAdmin/Settings/Secret");
  EXPECT_FALSE(std::filesystem::exists(keyring.Dir() + "/secret.key"));
  std::string back;
  bool clear = true;
  ASSERT_TRUE(store.Unprotect(stored, &back, &clear));
  EXPECT_EQ(back, "kr-secret");
  EXPECT_FALSE(clear);
  // A key-file store reads keyring values too: the prefix says where the secret is.
  CSecretStore fileStore(keyring.Dir() + "/secret.key", CSecretStore::Backend::KeyFile);
  ASSERT_TRUE(fileStore.Unprotect(stored, &back, &clear));
  EXPECT_EQ(back, "kr-secret");
  store.Forget("VyrAdmin/Settings/Secret");
  EXPECT_FALSE(store.Unprotect(stored, &back, &clear));
}

}  // namespace
}  // namespace vyr
