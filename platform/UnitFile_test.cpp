/*
 * Checks the generated unit text, the reading and editing of its service list, and the file
 * operations around it. The text tests mostly start from At, which builds a complete, valid
 * description for one home folder, and then vary a single point. Tests that touch files each work
 * in a CTempDir of their own and pass full paths, so they do not depend on the unit folder. Only
 * the last test changes the process environment, and it leaves the variable unset.
 */
#include "platform/UnitFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "testing/TestSupport.h"

namespace vyr {
namespace {

using ::vyr::testing::CTempDir;
using ::vyr::testing::ListDir;
using ::vyr::testing::ReadFile;
using ::vyr::testing::WriteFile;

// The order counts: it is the order of the names in Description= and of the Service= lines, and
// the editing test picks entries by index.
const std::vector<UnitService> kThree = {
    {"Auth", "VyrRadius"}, {"Acct", "VyrRadius Accounting"}, {"Admin", "VyrRadius Administrator"}};

// Every path hangs below `home`: "/opt" gives the program /opt/VyrRadius and the writable folders
// /opt/config, /opt/users and /opt/logs. Moving `home` is therefore enough to test how the sandbox
// follows the program's place.
UnitDescription At(const std::string& home, const std::string& user = "vyrradius",
                   const std::string& group = "vyrradius") {
  return {home + "/VyrRadius",
          home,
          kThree,
          user,
          group,
          {home + "/config", home + "/users", home + "/logs"}};
}

// Compares the whole text, so a setting added, dropped or moved shows up here. /opt is neither a
// home nor a temporary folder, which gives the strictest form: PrivateTmp=yes and ProtectHome=yes.
TEST(UnitFile, TheTextRunsTheProgramWithoutOptionsInItsHomeAsItsUserInASandbox) {
  std::string text;
  ASSERT_EQ(FormatUnitFile(At("/opt/vyrradius"), &text), 0);
  EXPECT_EQ(text,
            "# VyrRadius: the services Auth, Acct and Admin in one process.\n"
            "# Written by \"VyrRadius -install\"; \"VyrRadius -remove\" takes the services "
            "out.\n"
            "[Unit]\n"
            "Description=VyrRadius, VyrRadius Accounting, VyrRadius Administrator\n"
            "After=network-online.target\n"
            "Wants=network-online.target\n"
            "\n"
            "[Service]\n"
            "Type=notify\n"
            "ExecStart=\"/opt/vyrradius/VyrRadius\"\n"
            "WorkingDirectory=/opt/vyrradius\n"
            "# Runs as its own user, without privileges, in a sandbox that may write only\n"
            "# the folders of ReadWritePaths.\n"
            "User=vyrradius\n"
            "Group=vyrradius\n"
            "UMask=0027\n"
            "ReadWritePaths=\"/opt/vyrradius/config\" \"/opt/vyrradius/users\" "
            "\"/opt/vyrradius/logs\"\n"
            "NoNewPrivileges=yes\n"
            "PrivateTmp=yes\n"
            "PrivateDevices=yes\n"
            "PrivateUsers=yes\n"
            "PrivateMounts=yes\n"
            "ProtectSystem=strict\n"
            "ProtectHome=yes\n"
            "ProtectKernelTunables=yes\n"
            "ProtectKernelModules=yes\n"
            "ProtectKernelLogs=yes\n"
            "ProtectControlGroups=yes\n"
            "ProtectClock=yes\n"
            "ProtectHostname=yes\n"
            "ProtectProc=invisible\n"
            "ProcSubset=pid\n"
            "RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX\n"
            "RestrictNamespaces=yes\n"
            "RestrictRealtime=yes\n"
            "RestrictSUIDSGID=yes\n"
            "LockPersonality=yes\n"
            "MemoryDenyWriteExecute=yes\n"
            "RemoveIPC=yes\n"
            "CapabilityBoundingSet=\n"
            "AmbientCapabilities=\n"
            "DevicePolicy=closed\n"
            "SystemCallArchitectures=native\n"
            "SystemCallFilter=@system-service\n"
            "SystemCallFilter=~@privileged @resources\n"
            "SystemCallErrorNumber=EPERM\n"
            "\n"
            "[Install]\n"
            "WantedBy=multi-user.target\n"
            "\n"
            "# The services installed in this unit; systemd ignores this section.\n"
            "[X-VyrRadius]\n"
            "Service=Auth VyrRadius\n"
            "Service=Acct VyrRadius Accounting\n"
            "Service=Admin VyrRadius Administrator\n");
}

// What changes with the account and the place of the program.
TEST(UnitFile, TheSandboxFitsTheAccountAndTheProgramsPlace) {
  // `has` and `hasNot` hold the starts of lines. An entry ending in LF fixes the whole line, while
  // one such as "ReadWritePaths=" matches whatever the value is.
  struct Case {
    const char* name;
    UnitDescription unit;
    std::vector<std::string> has;
    std::vector<std::string> hasNot;
  };
  for (const Case& c : {
           Case{"another system user",
                At("/srv/radius", "radius", "nogroup"),
                {"User=radius\nGroup=nogroup\n", "PrivateUsers=yes\n", "CapabilityBoundingSet=\n",
                 "ReadWritePaths=\"/srv/radius/config\""},
                {}},
           // Root keeps its capabilities and its view of the users' files; the rest stays.
           Case{"root",
                At("/opt/vyrradius", "root", "root"),
                {"# Runs as root, as chosen at installation; the sandbox stays.\nUser=root\n"
                 "Group=root\n",
                 "ProtectSystem=strict\n", "ReadWritePaths=", "NoNewPrivileges=yes\n",
                 "SystemCallFilter=~@privileged @resources\n"},
                {"PrivateUsers=", "CapabilityBoundingSet=", "AmbientCapabilities="}},
           Case{"below /home",
                At("/home/ops/vyrradius"),
                {"ProtectHome=read-only\n", "PrivateTmp=yes\n"},
                {"ProtectHome=yes"}},
           Case{"below /tmp", At("/tmp/vyr"), {"ProtectHome=yes\n"}, {"PrivateTmp="}},
           Case{"nothing writable",
                {"/opt/v/VyrRadius", "/opt/v", kThree, "vyrradius", "vyrradius", {}},
                {"ProtectSystem=strict\n"},
                {"ReadWritePaths="}},
       }) {
    SCOPED_TRACE(c.name);
    std::string text;
    ASSERT_EQ(FormatUnitFile(c.unit, &text), 0);
    // The LF put in front ties the match to the start of a line, so the same words in the middle
    // of a line or a comment do not count.
    for (const std::string& line : c.has)
      EXPECT_NE(text.find("\n" + line), std::string::npos) << line;
    for (const std::string& line : c.hasNot)
      EXPECT_EQ(text.find("\n" + line), std::string::npos) << line;
  }
}

// The service manager's own judgement of the sandbox, where it is installed.
TEST(UnitFile, SystemdRatesTheUnitsExposureLow) {
  // A machine without the tool skips the test instead of failing it.
  if (::access("/usr/bin/systemd-analyze", X_OK) != 0) GTEST_SKIP() << "no systemd-analyze";
  CTempDir dir;
  std::string text;
  ASSERT_EQ(FormatUnitFile(At("/opt/vyrradius"), &text), 0);
  // The file keeps its real name because systemd tells the type of a unit by its suffix.
  WriteFile(dir / kUnitName, text);
  // Exposure 2.0 or lower, as for the packaged unit: the threshold is in tenths.
  const std::string command = "/usr/bin/systemd-analyze security --offline=yes --threshold=20 " +
                              (dir / kUnitName) + " >" + (dir / "out") + " 2>&1";
  // The command ends with a status other than 0 when the exposure is above the threshold. Its
  // report goes to a file, to be shown only on failure.
  EXPECT_EQ(std::system(command.c_str()), 0) << ReadFile(dir / "out");
}

// Ties the example in scripts/ to the generator: a change to the generated text needs the same
// change in that file.
TEST(UnitFile, TheShippedExampleIsWhatTheInstallerWritesForOptVyrradius) {
  std::string text;
  ASSERT_EQ(FormatUnitFile(At("/opt/vyrradius"), &text), 0);
  std::string shipped = ReadFile(std::string(VYR_SOURCE_DIR) + "/scripts/vyrradius.service");
  // Its own two comment lines come first.
  ASSERT_NE(shipped.find("\n# VyrRadius:"), std::string::npos);
  // The search matched the LF before the comment; adding 1 steps over it, so the comparison starts
  // at "# VyrRadius:".
  EXPECT_EQ(shipped.substr(shipped.find("\n# VyrRadius:") + 1), text);
}

TEST(UnitFile, PathsAreEscapedForTheUnitSyntax) {
  std::string text;
  // Once C++ has read the literal, the folder is named 100%$x\" and holds each character the
  // quoting treats specially, with a blank in the path before it.
  ASSERT_EQ(FormatUnitFile({"/srv/a b/100%$x\\\"/VyrRadius",
                            "/srv/a b/100%",
                            kThree,
                            "vyrradius",
                            "vyrradius",
                            {"/srv/a b/100%$x\\\"/logs"}},
                           &text),
            0);
  // In the unit this reads 100%%$$x\\\": "%" and "$" are doubled, while the backslash and the
  // quote each get a backslash in front.
  EXPECT_NE(text.find("\nExecStart=\"/srv/a b/100%%$$x\\\\\\\"/VyrRadius\"\n"), std::string::npos)
      << text;
  // No quotes here: the blank stays plain and only "%" is doubled.
  EXPECT_NE(text.find("\nWorkingDirectory=/srv/a b/100%%\n"), std::string::npos) << text;
  // No variables in a path list: "$" stays as it is.
  EXPECT_NE(text.find("\nReadWritePaths=\"/srv/a b/100%%$x\\\\\\\"/logs\"\n"), std::string::npos)
      << text;
}

TEST(UnitFile, RefusesWhatCannotBeWrittenOnOneLine) {
  struct Case {
    const char* name;
    // A plain function pointer is enough, as the lambdas capture nothing.
    void (*change)(UnitDescription*);
  };
  for (const Case& c : {
           Case{"relative program", [](UnitDescription* u) { u->program = "VyrRadius"; }},
           Case{"empty home", [](UnitDescription* u) { u->workingDirectory = ""; }},
           Case{"line break in path",
                [](UnitDescription* u) { u->workingDirectory = "/opt/a\nb"; }},
           Case{"blank in service name",
                [](UnitDescription* u) {
                  // Written out, this would be "Service=A b x" and read back as the service "A"
                  // with the display name "b x".
                  u->services = {{"A b", "x"}};
                }},
           Case{"line break in display name",
                [](UnitDescription* u) {
                  // The "b" would land on a line of its own and be lost to the parser.
                  u->services = {{"Auth", "a\nb"}};
                }},
           Case{"no user", [](UnitDescription* u) { u->user = ""; }},
           Case{"blank in user", [](UnitDescription* u) { u->user = "a b"; }},
           Case{"specifier in group", [](UnitDescription* u) { u->group = "%u"; }},
           Case{"relative writable path", [](UnitDescription* u) { u->writablePaths = {"logs"}; }},
           Case{"line break in writable path",
                [](UnitDescription* u) { u->writablePaths = {"/opt/logs\nUser=root"}; }},
       }) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh valid description and spoils one field, so EINVAL can come
    // from that field alone.
    UnitDescription unit = At("/opt");
    c.change(&unit);
    // A marker that shows the output is not touched when the input is refused.
    std::string text = "unchanged";
    EXPECT_EQ(FormatUnitFile(unit, &text), EINVAL);
    EXPECT_EQ(text, "unchanged");
  }
}

// First the round trip through a file, then a hand-written text with what an administrator may
// leave in it: CR LF ends, an indented entry, extra blanks, a commented entry, and a last line
// without LF.
TEST(UnitFile, ReadsBackTheServicesOfItsOwnSectionOnly) {
  CTempDir dir;
  std::string text;
  ASSERT_EQ(FormatUnitFile(At("/opt"), &text), 0);
  ASSERT_EQ(WriteUnitFile(dir / kUnitName, text), 0);
  std::string read;
  ASSERT_EQ(ReadUnitFile(dir / kUnitName, &read), 0);
  EXPECT_EQ(read, text);
  EXPECT_EQ(ParseUnitServices(read), kThree);

  // Service= of [Service] is not a listed service; comments, CR LF and blanks are skipped.
  EXPECT_EQ(ParseUnitServices("[Service]\nService=Nope x\n[X-VyrRadius]\r\n# Service=Old\r\n"
                              "  Service= Acct  VyrRadius Accounting \r\n\n[Install]\n"
                              "Service=No"),
            (std::vector<UnitService>{{"Acct", "VyrRadius Accounting"}}));

  EXPECT_EQ(ReadUnitFile(dir / "missing", &read), ENOENT);
  // `read` still held the unit from above, so this shows that a failed open clears it.
  EXPECT_EQ(read, "");
}

// The expected text is made from the original by two small changes, one to Description= and one to
// the list, so any other difference fails the comparison.
TEST(UnitFile, EditingTheListKeepsEveryOtherLine) {
  std::string text;
  ASSERT_EQ(FormatUnitFile(At("/opt"), &text), 0);
  // An administrator's additions survive.
  text.insert(text.find("[Install]"), "User=radius\n\n");
  // Takes out the middle service, so the entries on both sides of the gap have to survive in
  // order.
  std::string edited = EditUnitServices(text, {kThree[0], kThree[2]});
  EXPECT_EQ(ParseUnitServices(edited), (std::vector<UnitService>{kThree[0], kThree[2]}));
  std::string expected = text;
  // The length runs from "Description=" up to its LF, which stays in place.
  expected.replace(
      expected.find("Description="),
      expected.find('\n', expected.find("Description=")) - expected.find("Description="),
      "Description=VyrRadius, VyrRadius Administrator");
  // Here the LF goes too, or an empty line would be left in the list.
  expected.erase(expected.find("Service=Acct"),
                 std::string("Service=Acct VyrRadius Accounting\n").size());
  EXPECT_EQ(edited, expected);

  // A unit without the section gets one at its end.
  EXPECT_EQ(EditUnitServices("[Unit]\nDescription=x\n", {kThree[1]}),
            "[Unit]\nDescription=VyrRadius Accounting\n\n[X-VyrRadius]\n"
            "Service=Acct VyrRadius Accounting\n");
}

TEST(UnitFile, WriteReplacesTheFileWholeAndRemoveDeletesIt) {
  CTempDir dir;
  std::string path = dir / kUnitName;
  ASSERT_EQ(WriteUnitFile(path, "first\n"), 0);
  // The second write meets an existing file and must leave nothing of the first text.
  ASSERT_EQ(WriteUnitFile(path, "second\n"), 0);
  EXPECT_EQ(ReadFile(path), "second\n");
  // The unit is the only entry, so replacing it left no temporary file behind.
  EXPECT_EQ(ListDir(dir.Path()), std::vector<std::string>{kUnitName});
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type bits. The unit must be readable by everyone and writable by its
  // owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(RemoveUnitFile(path), 0);
  // Removing a file that is not there is reported, not passed over, so a caller can tell the two
  // apart.
  EXPECT_EQ(RemoveUnitFile(path), ENOENT);
  // A missing folder is an error; writing does not create it.
  EXPECT_EQ(WriteUnitFile(dir / "no/such/folder", "x"), ENOENT);
}

TEST(UnitFile, TheDirectoryComesFromVyrradiusUnitDir) {
  ::unsetenv("VYRRADIUS_UNIT_DIR");
  EXPECT_EQ(UnitDirectory(), "/etc/systemd/system");
  EXPECT_EQ(UnitFilePath(), "/etc/systemd/system/vyrradius.service");
  ::setenv("VYRRADIUS_UNIT_DIR", "", 1);
  // Set but empty counts as not set; otherwise the unit path would be "/vyrradius.service", in the
  // root folder.
  EXPECT_EQ(UnitDirectory(), "/etc/systemd/system");
  ::setenv("VYRRADIUS_UNIT_DIR", "/tmp/units", 1);
  EXPECT_EQ(UnitFilePath(), "/tmp/units/vyrradius.service");
  ::unsetenv("VYRRADIUS_UNIT_DIR");
}

}  // namespace
}  // namespace vyr
