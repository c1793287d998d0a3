// FreeRADIUS as a proxy in front of the program, over UDP or as a TLS home server: the
// interop tests' peer written elsewhere.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "testing/TestSupport.h"

namespace vyr::testing {

// Where a TLS home server is, and what FreeRADIUS presents to it (PEM files).
struct CTlsHome {
  uint16_t port = 0;
  std::string certificate;
  std::string key;
  std::string ca;
};

// FreeRADIUS in the foreground as a proxy in front of the server: its own configuration in
// a temporary folder, its own secret towards the NAS, every request sent on to the
// server's two ports, on loopback only; or, with `tls`, both kinds to the server's RADIUS
// over TLS port as a TLS home server.
class CFreeradiusProxy {
 public:
  CFreeradiusProxy(uint16_t homeAuth, uint16_t homeAcct, const std::string& homeSecret,
                   const CTlsHome* tls = nullptr) {
    if (tls) m_tls = *tls;
    const std::vector<uint16_t> ports = FreePorts(2);
    m_auth = ports[0];
    m_acct = ports[1];
    const std::string dir = m_dir.Path();
    std::filesystem::create_directory(m_dir / "run");
    WriteFile(m_dir / "radiusd.conf", Config(dir, homeAuth, homeAcct, homeSecret));
    m_process = std::make_unique<CServerProcess>(
        "/usr/sbin/freeradius", std::vector<std::string>{"-X", "-d", dir, "-n", "radiusd"});
    m_started = m_process->WaitForOutput("Ready to process requests");
  }
  bool Started() const { return m_started; }
  std::string Output() const { return m_process->Output(); }
  uint16_t AuthPort() const { return m_auth; }
  uint16_t AcctPort() const { return m_acct; }
  static std::string Secret() { return "proxy-front-secret"; }

 private:
  std::string Config(const std::string& dir, uint16_t homeAuth, uint16_t homeAcct,
                     const std::string& homeSecret) const {
    std::string home;
    // Over TLS one home server, on the one port, takes both kinds.
    const bool tls = m_tls.port != 0;
    if (tls) {
      home = "home_server vyr_tls {\n type = auth+acct\n ipaddr = 127.0.0.1\n port = " +
             std::to_string(m_tls.port) + "\n secret = " + homeSecret +
             "\n proto = tcp\n tls {\n  private_key_file = " + m_tls.key +
             "\n  certificate_file = " + m_tls.certificate + "\n  ca_file = " + m_tls.ca +
             "\n  fragment_size = 8192\n  check_crl = no\n }"
             "\n response_window = 3\n status_check = none\n}\n";
    }
    for (const auto& [type, port] :
         std::vector<std::pair<std::string, uint16_t>>{{"auth", homeAuth}, {"acct", homeAcct}}) {
      if (!tls) {
        home += "home_server vyr_" + type + " {\n type = " + type +
                "\n ipaddr = 127.0.0.1\n src_ipaddr = 127.0.0.1\n port = " + std::to_string(port) +
                "\n secret = " + homeSecret + "\n response_window = 3\n status_check = none\n}\n";
      }
      home += "home_server_pool vyr_" + type + "_pool {\n type = fail-over\n home_server = vyr_" +
              (tls ? std::string("tls") : type) + "\n}\n";
    }
    // The proxy's own socket on loopback too, not on every address.
    return "prefix = /usr\nexec_prefix = /usr\nsysconfdir = /etc\nlocalstatedir = /var\n"
           "sbindir = /usr/sbin\nlibdir = /usr/lib/freeradius\nname = radiusd\n"
           "logdir = " +
           dir + "\nraddbdir = " + dir + "\nconfdir = " + dir + "\nmodconfdir = " + dir +
           "\nradacctdir = " + dir + "\ndb_dir = " + dir + "\nrun_dir = " + dir +
           "/run\npidfile = " + dir +
           "/run/radiusd.pid\n"
           "max_request_time = 10\ncleanup_delay = 2\nmax_requests = 1024\n"
           "hostname_lookups = no\nproxy_requests = yes\n"
           "log {\n destination = stdout\n colourise = no\n}\n"
           "security {\n allow_core_dumps = no\n status_server = no\n}\n"
           "thread pool {\n start_servers = 2\n max_servers = 2\n min_spare_servers = 0\n"
           " max_spare_servers = 2\n}\n"
           "client nas {\n ipaddr = 127.0.0.1\n secret = " +
           Secret() +
           "\n}\n"
           "proxy server {\n default_fallback = no\n}\n" +
           home +
           "realm vyr {\n auth_pool = vyr_auth_pool\n acct_pool = vyr_acct_pool\n nostrip\n}\n"
           "modules {\n}\n"
           "listen {\n type = proxy\n ipaddr = 127.0.0.1\n port = 0\n}\n"
           "server default {\n"
           " listen {\n  type = auth\n  ipaddr = 127.0.0.1\n  port = " +
           std::to_string(m_auth) +
           "\n }\n"
           " listen {\n  type = acct\n  ipaddr = 127.0.0.1\n  port = " +
           std::to_string(m_acct) +
           "\n }\n"
           " authorize {\n  update control {\n   &Proxy-To-Realm := \"vyr\"\n  }\n }\n"
           " authenticate {\n }\n"
           " preacct {\n  update control {\n   &Proxy-To-Realm := \"vyr\"\n  }\n }\n"
           " accounting {\n }\n"
           "}\n";
  }

  CTempDir m_dir;
  CTlsHome m_tls;
  uint16_t m_auth = 0;
  uint16_t m_acct = 0;
  std::unique_ptr<CServerProcess> m_process;
  bool m_started = false;
};

}  // namespace vyr::testing
