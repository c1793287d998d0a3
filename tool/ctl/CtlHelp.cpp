/*
 * Holds the help pages of vyrctl and hands them out: the program's own page, and one page for each
 * command word. A table pairs the words with their pages, and the lookup walks it from the top and
 * answers null for a word it does not hold. The pages are string literals that live for the whole
 * run, so the pointers stay valid and the caller frees nothing. Nothing here reads options or asks
 * the server: limits, defaults and messages are fixed words, to be kept in step by hand with the
 * code that applies them.
 */
#include "tool/ctl/CtlHelp.h"

#include <cstring>

namespace vyr {

namespace {

constexpr char kProgram[] = R"(Usage: vyrctl [OPTION]... COMMAND [ARGUMENT]...
Administer a VyrRadius server over its administration port, as VyrAdmin does.

Commands:
  ready                        check the server answers and takes the secret
  status                       print the state of each service
  restart auth|acct|all        restart a service, or all three
  stop auth|acct|admin|all     stop a service, or all three
  shutdown                     stop all three services: the server ends
  config show                  print the configuration the server loaded
  config set KEY=VALUE...      change keys of the configuration file
  clients show                 print the clients list the server loaded
  clients add ADDRESS SECRET-FILE
                               add a client, or change its secret
  clients remove ADDRESS       remove a client
  radsec-clients list          print the RADIUS over TLS clients file
  radsec-clients add NAME SPEC...
                               add a client over TLS, or change its line
  radsec-clients remove NAME   remove a client over TLS
  user add NAME                add a user
  user show NAME               print a user's password and attributes
  user change NAME             change a user's password or attributes
  user remove NAME             remove a user
  user list [PREFIX]           list the users, or those whose names begin with
                               PREFIX
  summary USER MONTH YEAR      list a user's sessions of a month, with totals

Options:
  --host ADDRESS      the server's IPv4 or IPv6 address or host name, with
                      or without its port (192.0.2.10:7443, [2001:db8::1]:7443)
                      (else VYRCTL_HOST, else 127.0.0.1)
  --link tls|plain    the link: TLS (the default) or the plain link, whose
                      commands and data travel readable (else VYRCTL_LINK)
  --port N            the administration port, 1 to 65535 (else VYRCTL_PORT,
                      else 7443 for TLS, 7000 for the plain link)
  --trust FINGERPRINT trust the server's certificate with this SHA-256
                      fingerprint ("AB:01:..." as the server wrote it at its
                      first start) and remember it for this address and port
  --secret-file FILE  read the shared secret from the first line of FILE, which
                      only its owner may read or write, "-" for standard input
                      (else the secret is taken from VYRCTL_SECRET)
  --timeout SECONDS   time limit of each exchange with the server, 1 to 3600
                      (default 10)
  --json              print the result as JSON (messages stay text)
  --help              print this help, or after a command that command's help
  --version           print vyrctl's version

Options of some commands (see "vyrctl COMMAND --help"):
  --show-secrets      show passwords and secrets as they are (config show,
                      clients show, radsec-clients list, user show)
  --restart           after writing, restart all three services and wait for
                      the restarted server (config set, clients add,
                      clients remove, radsec-clients add,
                      radsec-clients remove)
  --force             remove this machine's own address without asking
                      (clients remove)
  --password-file FILE
                      read the password from FILE, "-" for standard input
                      (user add, user change, config set)
  --attribute NAME=VALUE
                      an attribute of the user, repeated (user add, user change)
  --remove-attribute NAME
                      take an attribute out, repeated (user change)
  --limit N           the most names to list (user list)
  --psk-file FILE     read a TLS-PSK key in hex from FILE (radsec-clients add)

The secret and passwords are never taken as arguments, since other users can
read the list of processes. The server must list this machine's address with that secret in
its clients file (config/Clients.cfg).

On the TLS link, a certificate not trusted yet is shown with its fingerprint:
on a terminal vyrctl asks whether to trust it, otherwise it refuses and sends
nothing until --trust names it. Trusted fingerprints are kept per address and
port in VyrAdmin's settings file (~/.config/VyrAdmin/VyrAdmin.conf). A server
that presents another certificate is refused; if it was changed on purpose,
accept the new one with --trust.

Exit status: 0 success, 1 failure (the message names the cause), 2 wrong usage,
3 from "status" when a service is stopped.
Run "vyrctl COMMAND --help" for a command's arguments, options and output.
)";

// The silent close described at the end is the case CContext::NoAnswer words for an empty reply,
// with the same two causes, so a change to one text concerns the other. READY is also what
// SilenceFailed and ReadTrust send: the first to find out whether the server takes the secret at
// all, the second to make the server present its certificate. Words in capitals such as
// ADDRESS:PORT are placeholders for the reader; nothing replaces them before the page is handed
// out.
constexpr char kReady[] = R"(Usage: vyrctl [OPTION]... ready
Check that the server answers and takes the secret (the command READY).

Prints "ADDRESS:PORT is ready." (JSON: {"ready": true,
"server": "ADDRESS:PORT"}).
A server that closes the connection without an answer has refused the secret
or this machine's address: check the secret and the server's clients file.
)";

// An older server and a refused secret look the same from outside, since both close without a
// word. SilenceFailed separates them by asking READY: if that brings SUCCESS, the caller's text
// about the older server is printed, and otherwise the NoAnswer text. Exit status 3 stands apart
// from 1 so that a monitoring script can tell a stopped service from an exchange that failed. The
// same number is listed at the end of the program page, so both places have to agree.
constexpr char kStatus[] = R"(Usage: vyrctl [OPTION]... status
Print the state of each service as the server reports it (the command
SERVICE_STATUS), one line each:

  Authentication: running
  Accounting: stopped
  Administration: running

A state is "running", "stopped", "start pending", "stop pending" or "restart
pending" (asked for or under way). JSON: {"server": "ADDRESS:PORT",
"services": {"auth": STATE, "acct": STATE, "admin": STATE}}. A server older
than SERVICE_STATUS answers nothing to it: that is a failure, and the message
says so. The exit status is 3 when the server answered and a service is
stopped, as from "systemctl is-active", for monitoring checks.
)";

// The config, clients and radsec-clients pages describe their --restart by pointing to "restart
// all" or to each other, so a change to how that form waits or fails has to be checked against
// those pages as well. The words auth, acct and all are arguments and not commands, which is why
// the three forms share one page. A change written by "config set" without --restart takes effect
// only through such a restart, and the closing message of that command names "vyrctl restart all"
// for this reason.
constexpr char kRestart[] = R"(Usage: vyrctl [OPTION]... restart auth|acct|all
Restart the authentication service (auth), the accounting service (acct), or
all three services (all). A restart reads the configuration, dictionary,
clients and NAS files again.

The server answers before it acts. A stopped service is not started again by a
restart. The administration service restarts only with "all": the link has no
command that restarts it alone.

Prints what the server was asked to do and then, once the server has acted,
the state of each service as "vyrctl status" prints it (JSON: {"command": WORD,
"reply": "SUCCESS", "services": {...}}; a server older than SERVICE_STATUS
gives no states). When the server reports a service of the restart stopped,
the restart has left it stopped: vyrctl says so and exits with status 1.
"restart all" succeeds only when the restarted administration worker (a
higher generation) answers and every service runs; otherwise vyrctl names
each service that did not start with the server's reason and exits with
status 1.
)";

// Takes one word more than restart does: "admin" can be stopped alone but not restarted alone, as
// the restart page explains. The two argument lists therefore differ on purpose and should not be
// made alike. The form "all" is described as equal to "shutdown", so a change to either one
// touches this page, the shutdown page and the command list of the program page.
constexpr char kStop[] = R"(Usage: vyrctl [OPTION]... stop auth|acct|admin|all
Stop the authentication service (auth), the accounting service (acct), the
administration service (admin), or all three (all, the same as "shutdown").

A stopped service comes back only when the server is started again on its
machine. After "stop admin" the server takes no administration commands.

Prints what the server was asked to do (JSON: {"command": WORD,
"reply": "SUCCESS"}). After "stop auth" and "stop acct" the state of each
service follows once the server has acted, as after a restart.
)";

// Repeats what the stop page says of "all", because the lookup returns a single page for a command
// word and "shutdown" is a word of its own. Without this page, asking for its help would find
// nothing, although "stop all" is documented.
constexpr char kShutdown[] = R"(Usage: vyrctl [OPTION]... shutdown
Stop all three services; the server program then ends. It comes back only when
it is started again on its machine.

Prints what the server was asked to do (JSON: {"command": "SHUTDOWN",
"reply": "SUCCESS"}).
)";

// Describes CmdConfigShow and CmdConfigSet. With AdminPort loaded as 7000, "AdminPort=7001" prints
// "AdminPort: 7000 -> 7001", while "AdminPort=7000" prints "AdminPort: unchanged" and, given
// alone, leaves "written" false. A key the server does not hold prints as added, and its "old" is
// null in the JSON. Of the refusals listed, those for IPAddress and the three ports come from
// CheckConfigValue and the others from UncarriedReason, so a new check in either needs a line
// here. One PASSKEY appears in the usage because only one value can be read from a file or
// standard input per call.
constexpr char kConfig[] = R"(Usage: vyrctl [OPTION]... config show [--show-secrets]
       vyrctl [OPTION]... config set KEY=VALUE... [--restart]
       vyrctl [OPTION]... config set PASSKEY [KEY=VALUE...]
                          [--password-file FILE] [--restart]
Read or change the server's configuration file (config/VyrRadius.cfg).

config show
  Prints the configuration the server loaded at its last start or restart, one
  "KEY = VALUE" line per key, sorted (JSON: an object of keys and values). The
  values of DSNPass and AcctDSNPass show as ******** unless --show-secrets is
  given.

config set KEY=VALUE...
  Reads the configuration the server loaded, changes the keys given (adding a
  key it does not hold), and writes the whole configuration back, so every
  other key keeps its value. Nothing is written when no value changes. The
  server keeps the file's comments, blank lines and key order: values change
  in place, new keys go at the end. The change takes effect at the next
  restart; with --restart vyrctl restarts all three services at once and
  waits until the restarted server answers, as "restart all" does (at the new
  IPAddress and AdminPort, if they were changed; a server that cannot listen
  there listens where it did before, and vyrctl says so). The configuration
  read is what the file holds now, so a change written without a restart is
  kept by the next "config set". When the file changed between the read and
  the write, the server refuses the write ("Error Writing VyrRadius.cfg -
  Changed Since Read"), nothing is written, and vyrctl prints what changed
  and exits with status 1.

  The value of a password key (DSNPass, AcctDSNPass: every key ending in
  "Pass") is never taken from the command line, where other users of this
  machine can see it: name the key without a value, and vyrctl reads it from
  the first line of the file given with --password-file (which only its owner
  may read or write), or from standard input ("-", or without the option; at a
  terminal without echo). "DSNPass=VALUE" is refused; "DSNPass=" empties it.

  Refused before anything is sent: a key or value that holds ";", "=" or a
  line end, which the link or the file cannot carry; a key that is empty or
  starts with "#"; a key or value that starts or ends with a blank, which the
  file would drop; an IPAddress that is not an IPv4 or IPv6 address or a list
  of them separated by "," (or empty); an Auth, Acct or AdminPort that is not
  a port from 1 to 65535.

  Prints one line per key given: "KEY: OLD -> NEW", "KEY: added NEW" or
  "KEY: unchanged" (JSON: {"changed": {KEY: {"old": OLD, "new": NEW}},
  "unchanged": [KEY...], "written": true|false, "restarted": true|false}).

Options:
  --show-secrets      show the database passwords as they are
  --restart           restart all three services after writing
  --password-file FILE
                      read the value of the password key from FILE, "-" for
                      standard input
)";

// The second argument of "clients add" is the path of a file and not the secret itself, for the
// reason the program page gives: other users can read the list of processes. Removing this
// machine's own address is singled out because the server answers only the addresses in this file.
// After the next restart this workstation would get the silent close that NoAnswer explains, and
// could not put its entry back over the link. The option --force belongs to this command alone,
// and the program page lists it that way.
constexpr char kClients[] = R"(Usage: vyrctl [OPTION]... clients show [--show-secrets]
       vyrctl [OPTION]... clients add ADDRESS SECRET-FILE [--restart]
       vyrctl [OPTION]... clients remove ADDRESS [--restart]
Read or change the server's clients file (config/Clients.cfg): the NAS units
and administration workstations with their shared secrets.

clients show
  Prints the clients list the server loaded at its last start or restart, one
  "ADDRESS SECRET" line per client, sorted by address (JSON: an object of
  addresses and secrets). Secrets show as ******** unless --show-secrets is
  given.

clients add ADDRESS SECRET-FILE
  Adds the client, or changes its secret when it is listed. The secret is the
  first line of SECRET-FILE, which only its owner may read or write. ADDRESS is
  an IPv4 or IPv6 address (192.0.2.15, 2001:db8::15) or a network (10.20.0.0/16,
  2001:db8:1::/48); a secret holds no blanks, tabs, ";" or "=".

clients remove ADDRESS
  Removes the client. Removing the address this machine connects from ends
  its administration of the server at the next restart: vyrctl asks first at a
  terminal, and elsewhere refuses unless --force is given.

Both read the list the server loaded, change the one client and write the whole
list back, so every other client keeps its secret; the server keeps the file's
comments and order, and adds a new client at the end. The change takes effect
at the next restart; with --restart vyrctl restarts all three services at once
and waits until the restarted server answers, as "restart all" does (asked
with the new secret when the secret of this machine's own address changed).
A list changed between the read and the write is not overwritten ("Error
Writing Clients.cfg - Changed Since Read"): vyrctl prints what changed and
exits with status 1.

Prints "ADDRESS: added", "ADDRESS: secret changed", "ADDRESS: removed" or
"ADDRESS: unchanged" (JSON: {"address": ADDRESS, "change": "added"|
"changed"|"removed"|"unchanged", "written": true|false,
"restarted": true|false}).

Options:
  --show-secrets      show the secrets as they are
  --restart           restart all three services after writing
  --force             remove this machine's own address without asking
)";

// The two password rules match the fromInput argument of ReadHiddenInput. When it is true,
// standard input is the fallback, as described for "user add"; when it is false and
// --password-file is missing, nothing is read and the old password can stay, as described for
// "user change". An empty line is refused there in both cases. The single backslash between quotes
// in the list of refused characters prints as it stands only because the literal is raw; in an
// ordinary literal it would escape the quote after it.
constexpr char kUser[] = R"(Usage: vyrctl [OPTION]... user add NAME [--password-file FILE]
                          [--attribute NAME=VALUE]...
       vyrctl [OPTION]... user show NAME [--show-secrets]
       vyrctl [OPTION]... user change NAME [--password-file FILE]
                          [--attribute NAME=VALUE]...
                          [--remove-attribute NAME]...
       vyrctl [OPTION]... user remove NAME
       vyrctl [OPTION]... user list [PREFIX] [--limit N]
Add, show, change, remove or list the users of the server's user store (the user files
or the ODBC table, as the server is set up). User names are lower-cased.

user add NAME
  Adds the user; refused when the user exists. The password is the first line
  of the file given with --password-file (which only its owner may read or
  write, "-" for standard input), or else of standard input; at a terminal
  vyrctl asks for it without showing it. The password "update" lets the user
  set a new one at the next login. Each --attribute NAME=VALUE adds a line to
  the user's record (Framed-IP-Address=192.0.2.7).

user show NAME
  Prints the user's name, password (******** unless --show-secrets) and
  attribute lines (JSON: {"name": NAME, "password": PASSWORD,
  "attributes": {NAME: VALUE}}).

user change NAME
  Reads the user's record and writes it back with the changes: a new password
  only with --password-file ("-" for standard input), each --attribute sets
  that attribute (adding it or replacing its value), each --remove-attribute
  takes one out. Everything else stays. Nothing is written when nothing
  changes. The write is based on the record read: when another client changed
  the record in between, the server refuses it ("Error Storing User - Changed
  Since Read"), nothing is written, and vyrctl reads the record again, prints
  what changed (the password as ********) and exits with 1.

user remove NAME
  Removes the user.

user list [PREFIX]
  Prints the names of the users, sorted, one a line: all of them, or those
  that begin with PREFIX. The server gives 1000 names unless --limit N asks
  for another number (1 to 100000), and no more than one answer of its holds.
  When more users match than are printed, vyrctl says so on standard error;
  the exit status stays 0 (JSON: {"prefix": PREFIX, "users": [NAME],
  "more": true|false}).

Refused before anything is sent: a name that is empty, ".", "..", or holds
";", "=", "&", "/", "\", ":" or a line end; a password that is empty or holds
";", "=", "&" or a line end, or ends with a blank; an attribute name or value
that holds ";", "=", "&" or a line end or ends with a blank, a name that starts
with "#" or a blank, and the names password, user-password, user-name,
username and updated, which the record sets itself; and a record longer than
one message of the link carries (16535 octets), said with its length.

Prints what was done ("NAME: added", "NAME: changed", "NAME: unchanged",
"NAME: removed"; JSON: {"name": NAME, "change": "added"|"changed"|
"unchanged"|"removed"}).

Options:
  --password-file FILE     read the password from FILE ("-": standard input)
  --attribute NAME=VALUE   an attribute line (repeat for more)
  --remove-attribute NAME  take an attribute out (user change; repeat for more)
  --show-secrets           show the password as it is (user show)
  --limit N                the most names to list, 1 to 100000 (user list)
)";

// The JSON gives each duration twice, as "seconds" and as "elapsed". A session of 93784 seconds,
// for example, is 1 day, 2 hours, 3 minutes and 4 seconds, in the order of the Elapsed column. A
// script that adds up sessions should take "seconds", which needs no parsing. The three arguments
// are told apart by position alone, so USER, MONTH and YEAR have to keep this order in the usage
// line and in the program page.
constexpr char kSummary[] = R"(Usage: vyrctl [OPTION]... summary USER MONTH YEAR
List USER's sessions of a month from the server's accounting summary log, with
the totals VyrAdmin shows. MONTH is a number from 1 to 12 or an English month
name (July, july); YEAR has four digits.

Prints one row per session with the columns Date, Server, Port, Session ID, In,
Out and Elapsed (days:hours:minutes:seconds), then the total row (JSON:
{"user": USER, "month": MONTH, "year": YEAR, "sessions": [{"date", "server",
"port", "session", "in", "out", "seconds", "elapsed"}], "total": {"in",
"out", "seconds", "elapsed"}}). A month without accounting on the server is a
failure.
)";

// The sizes fit together: a SHA-256 digest has 32 octets, hence the 64 hex digits of cert-sha256,
// and a PSK key of at least 16 octets takes at least 32 hex digits on the first line of its file.
// SPEC names only the identity of the key, since an argument would show the key itself in the list
// of processes. The page has its own row although its subject is close to "clients": the lookup
// compares whole words, so neither command finds the page of the other.
constexpr char kRadSecClients[] = R"(Usage: vyrctl [OPTION]... radsec-clients list [--show-secrets]
       vyrctl [OPTION]... radsec-clients add NAME SPEC... [--psk-file FILE]
                          [--restart]
       vyrctl [OPTION]... radsec-clients remove NAME [--restart]
Read or change the server's clients file of RADIUS over TLS
(config/RadSecClients.cfg): one line per client, its name and how it proves
who it is.

radsec-clients list
  Prints the file as the server holds it now, one "NAME SPEC" line per client,
  sorted by name (JSON: an object of names and specs). PSK keys show as
  ******** unless --show-secrets is given.

radsec-clients add NAME SPEC...
  Adds the client, or changes its line when it is listed. SPEC is exactly one
  of cert-sha256=HEX (the SHA-256 fingerprint of its certificate, 64 hex
  digits), cert-name=NAME (its certificate's subject CN or DNS name, signed by
  RadSecCA) and psk=IDENTITY, then optionally nas=ADDRESS (the NAS entry whose
  replies and name it takes). A PSK key is never an argument: psk=IDENTITY
  takes it, in hex (at least 16 octets), from the first line of --psk-file
  FILE, which only its owner may read or write.

radsec-clients remove NAME
  Removes the client; the last one may go too.

Both read the file, change the one client and write the whole list back; the
server checks every line as the listener would and refuses the whole list
otherwise ("Error Updating RadSecClients.cfg File - Value Cannot Be Stored:
NAME"). The listener reads the file at its start: the change takes effect at
the next restart, or at once with --restart as for "clients". A list changed
between the read and the write is not overwritten ("Error Writing
RadSecClients.cfg - Changed Since Read").

Prints "NAME: added", "NAME: changed", "NAME: removed" or "NAME: unchanged"
(JSON: {"name": NAME, "change": "added"|"changed"|"removed"|"unchanged",
"written": true|false, "restarted": true|false}).
)";

// One row of the lookup table. Both pointers refer to string literals, so a row owns nothing and
// the table can be built at compile time.
struct HelpEntry {
  // The command's first word alone, in the exact spelling the lookup compares; "config set" and
  // "config show" are both found under "config".
  const char* pszCommand;
  // The complete page with its final line break; it is handed out unchanged.
  const char* pszText;
};

// A new command needs a row here as well as a line in the program page, or its help is not found.
// The order of the rows does not affect the result while the words are distinct; if a word stood
// twice, the upper row would win.
constexpr HelpEntry kHelp[] = {
    {"ready", kReady},       {"status", kStatus},
    {"restart", kRestart},   {"stop", kStop},
    {"shutdown", kShutdown}, {"config", kConfig},
    {"clients", kClients},   {"user", kUser},
    {"summary", kSummary},   {"radsec-clients", kRadSecClients},
};

}  // namespace

// Unlike CommandHelp this has no failing case, so the result needs no test for null.
const char* ProgramHelp() { return kProgram; }

// Expects the bare command word. Text with a subcommand in it, such as "config set", matches no
// row, so the caller has to pass "config". A plain walk is enough for a table of ten rows.
const char* CommandHelp(const std::string& command) {
  for (const HelpEntry& entry : kHelp) {
    // A std::string on one side makes this a comparison of characters and not of pointers. It is
    // exact in length and case, so "radsec", "Status" and the empty string match nothing.
    if (command == entry.pszCommand) return entry.pszText;
  }
  // Null is the only sign of an unknown word. It has to be tested before the result is printed or
  // turned into a std::string, since neither is defined for a null pointer.
  return nullptr;
}

}  // namespace vyr
