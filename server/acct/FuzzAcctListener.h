// For the accounting fuzz targets: a real accounting listener bound to a loopback port, its
// handler started, its thread never (the fuzz thread serves it one receive at a time), with
// its logs in a temporary folder and a NAS stand-in on a listed and on an unlisted address.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "common/StringTable.h"
#include "platform/Socket.h"
#include "platform/SystemLog.h"
#include "server/acct/AcctHandler.h"
#include "server/config/DictionaryFile.h"
#include "server/radius/RadiusListener.h"

namespace vyr {

struct CFuzzAcctListener {
  // The listener with the secret of 127.0.0.1 and the further configuration keys.
  CFuzzAcctListener(const char* secret, const StringTable& config) {
    std::string pattern = std::filesystem::temp_directory_path() / "vyr-fuzz-acct-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    logs = pattern;
    // Errors would go to the system log; nothing here is meant to fail.
    SetSystemLogSink([](const SystemLogRecord&) {});
    auto tables = std::make_shared<CServerTables>();
    tables->ConfigTable = config;
    tables->ConfigTable["IPAddress"] = "127.0.0.1";
    tables->ConfigTable["LogFilePath"] = logs;
    tables->ConfigTable["LogExtension"] = ".log";
    tables->ClientSecrets = {{"127.0.0.1", secret}};
    if (ReadDictionaryFile(&tables->Dictionary, VYR_SOURCE_DIR "/config/Dictionary.cfg") != 0) {
      std::abort();
    }
    PublishTables(tables);
    listener = std::make_unique<CRadiusListener>(std::make_unique<CAcctHandlerFactory>());
    {
      // A port the kernel hands out, let go again for the listener.
      CSocket probe;
      if (OpenUdpSocket(&probe) != 0 || BindSocket(probe, "127.0.0.1", 0) != 0) std::abort();
      sockaddr_in bound{};
      socklen_t len = sizeof bound;
      ::getsockname(probe.Fd(), reinterpret_cast<sockaddr*>(&bound), &len);
      port = ntohs(bound.sin_port);
    }
    if (listener->BindSocket(port) != 0 || !listener->StartHandler(true)) std::abort();
    for (auto [sock, address] :
         {std::pair{&listed, "127.0.0.1"}, std::pair{&unlisted, "127.0.0.2"}}) {
      if (OpenUdpSocket(sock) != 0 || BindSocket(*sock, address, 0) != 0) std::abort();
    }
    in_addr loopback{};
    ParseIPv4("127.0.0.1", &loopback);
    to = MakeAddress(loopback, port);
  }
  ~CFuzzAcctListener() {
    std::error_code ec;
    std::filesystem::remove_all(logs, ec);
  }
  CFuzzAcctListener(const CFuzzAcctListener&) = delete;
  CFuzzAcctListener& operator=(const CFuzzAcctListener&) = delete;

  std::string logs;
  std::unique_ptr<CRadiusListener> listener;
  CSocket listed, unlisted;
  uint16_t port = 0;
  sockaddr_in to{};
};

}  // namespace vyr
