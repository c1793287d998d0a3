#include "server/run/ServerMain.h"

#include <cstdlib>
#include <string>

#include "common/Text.h"
#include "platform/Process.h"
#include "platform/ServiceNotify.h"
#include "server/config/ConfigFile.h"
#include "server/config/HostFiles.h"
#include "server/core/ControlEvents.h"
#include "server/core/EventLog.h"
#include "server/core/Output.h"
#include "server/radsec/RadSecThread.h"
#include "server/run/RunControl.h"
#include "server/run/ServiceHost.h"

namespace vyr {

namespace {

// The program's folder, made the current directory at start-up.
std::string HomeDir;

// Appears in the help, the console and the system log record; ServerMain_test compares all three
// word for word.
constexpr const char* kVersionText = "99 - 07.08.1999";

std::string VersionLine() { return std::string("VyrRadius Version ") + kVersionText; }

void ShowHelp() {
  // Each row is a std::string because a braced list in a range-for needs a single element type.
  // ConsoleEcho ends each row with a newline, so a row with its own "\n" at the end leaves a blank
  // line after it.
  for (const std::string& row :
       {VersionLine(),
        std::string("VyrRadius is a complete RADIUS authentication and acccounting package "
                    "based on\nInternet RFCs 2138 & 2139.\n"),
        std::string("-help, -?: Show this help screen\n"), std::string("Service Options:"),
        std::string("-install: Install as a service on Windows NT"),
        std::string("-remove: Removes service on Windows NT"), std::string("Console Options:"),
        std::string("-debug:  Shows both Accounting and Authentication packets in the console "
                    "window"),
        std::string("-xauth:  Shows only Authentication packet information in the console "
                    "window"),
        std::string("-xacct:  Shows only Accounting packet information in the console "
                    "window")}) {
    ConsoleEcho(row);
  }
}

// The whole command line, program path included, lower-cased: options are found as plain
// substrings wherever they occur.
std::string CommandLine(int argc, char** argv) {
  std::string line;
  for (int i = 0; i < argc; ++i) {
    if (i > 0) line += ' ';
    line += argv[i];
  }
  return ToLower(line);
}

// `option` must be lower case, as the line is: "-DEBUG" is found as "-debug".
bool Has(const std::string& line, const char* option) {
  return line.find(option) != std::string::npos;
}

// The account of "-install": the word after "-user" (in any case, kept as written), else
// the service's own; "-user" with nothing after it names no usable account.
std::string InstallAccount(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (ToLower(argv[i]) == "-user") return i + 1 < argc ? argv[i + 1] : "";
  }
  return kServiceAccount;
}

// Said at every start as root, with the way to run as the service's own user instead.
void ReportRunningAsRoot(int argc, char** argv) {
  const std::string program = ExecutablePath();
  if (ConsoleMode) {
    std::string options;
    for (int i = 1; i < argc; ++i) options += std::string(" ") + argv[i];
    ReportInfo(std::string("Running as root; as its own user the server runs with \"runuser -u ") +
               kServiceAccount + " -- " + program + options + "\"");
  } else {
    ReportInfo("Running as root; as its own user the service runs after \"" + program +
               " -remove\" and \"" + program + " -install\"");
  }
}

// The version line and, outside console mode, the banner record of the system log.
void ShowBanner() {
  ConsoleEcho(VersionLine());
  // One newline from the text and one from ConsoleEcho: two blank lines follow the version.
  ConsoleEcho("\n");
  if (ConsoleMode) return;
  const StringTable& config = CurrentTables()->ConfigTable;
  ReportInfo(VersionLine() + "\r\n-----------------------------------------------\r\n" +
             "Op Mode: " + Lookup(config, "UserOption") + "\r\n" + "IP Address: " +
             Lookup(config, "IPAddress") + "\r\n" + "Auth Port: " + Lookup(config, "Auth") +
             "\r\n" + "Acct Port: " + Lookup(config, "Acct") + "\r\n" +
             "Admin Port: " + Lookup(config, "AdminPort") + "\r\n");
}

}  // namespace

int ServerMain(int argc, char** argv) {
  HomeDir = ExecutableDir();
  if (!ChangeDirectory(HomeDir)) {
    ReportError("Error Changing to VyrRadius Home Directory.");
    return 1;
  }
  EventLog.RegisterSource(HomeDir + "/VyrREvents.dll");

  const std::string line = CommandLine(argc, argv);
  if (Has(line, "help") || Has(line, "?")) {
    ShowAuth = true;
    ConsoleMode = true;
    ShowHelp();
    return 0;
  }
  // Not in the help: the package's installation draws its secrets here, so that they are
  // drawn as the first start draws them.
  if (Has(line, "-newsecret")) {
    ConsoleMode = true;
    const std::string secret = RandomSecret();
    if (secret.empty()) {
      ReportError("Error Reading the System's Random Source.");
      return 1;
    }
    ConsolePrint(secret + "\n");
    return 0;
  }
  // Not in the help either: the package's installation makes the RADIUS over TLS
  // certificate here, as the service user, as the listener's first start would.
  if (Has(line, "-newcertificate")) {
    ConsoleMode = true;
    bool made = false;
    std::string error;
    if (MakeRadSecCertificate(&made, &error) != 0) {
      ReportError("Error Making the RadSec Certificate: " + error);
      return 1;
    }
    ConsolePrint(made ? std::string("RadSec Certificate Made: ") + kRadSecCertificateFile + "\n"
                      : std::string("RadSec Certificate Kept: ") + kRadSecCertificateFile + "\n");
    return 0;
  }
  if (Has(line, "-xauth")) ShowAuth = ConsoleMode = true;
  if (Has(line, "-xacct")) ShowAcct = ConsoleMode = true;
  if (Has(line, "-debug")) ShowAuth = ShowAcct = ConsoleMode = true;
  if (Has(line, "-install")) {
    InstallServices(InstallAccount(argc, argv));
    return 0;
  }
  if (Has(line, "-remove")) {
    RemoveServices();
    return 0;
  }

  if (PrepareClientsFile() != 0 || LoadConfiguration() != 0) return 1;
  ShowBanner();
  ResetControlEvents();
  ConsoleEcho("Using IP Address " + Lookup(CurrentTables()->ConfigTable, "IPAddress"));
  ConsoleEcho("");
  if (ProcessUserId() == 0 && (ConsoleMode || HasServiceManager())) ReportRunningAsRoot(argc, argv);
  if (ConsoleMode) {
    RunConsoleLoop();
    return 0;
  }
  RunServiceDispatcher();
  return 0;
}

}  // namespace vyr
