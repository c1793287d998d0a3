/*
 * Checks the unit text against exact expected output, then the way back: parsing, editing, and
 * reading and writing in a temporary folder. Most tests start from FormatUnitFile with the same
 * three services, so one change to the layout shows in several of them. Comparing whole texts is
 * deliberate where it is done, since it also catches lines that were added or moved.
 */
#include "platform/UnitFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "testing/TestSupport.h"

namespace vyr {
namespace {

using ::vyr::testing::CTempDir;
using ::vyr::testing::ListDir;
using ::vyr::testing::ReadFile;
using ::vyr::testing::WriteFile;

// One display name is a single word and two hold a blank, so reading them back shows that only the
// first blank separates.
const std::vector<UnitService> kThree = {
    {"Auth", "VyrRadius"}, {"Acct", "VyrRadius Accounting"}, {"Admin", "VyrRadius Administrator"}};

TEST(UnitFile, TheTextRunsTheProgramWithoutOptionsInItsHomeAndListsTheServices) {
  std::string text;
  ASSERT_EQ(FormatUnitFile({"/opt/vyrradius/VyrRadius", "/opt/vyrradius", kThree}, &text), 0);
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

TEST(UnitFile, TheShippedExampleIsWhatTheInstallerWritesForOptVyrradius) {
  std::string text;
  ASSERT_EQ(FormatUnitFile({"/opt/vyrradius/VyrRadius", "/opt/vyrradius", kThree}, &text), 0);
  std::string shipped = ReadFile(std::string(VYR_SOURCE_DIR) + "/scripts/vyrradius.service");
  // Its own two comment lines come first.
  ASSERT_NE(shipped.find("\n# VyrRadius:"), std::string::npos);
  // The search text begins with the LF before the comment, and the 1 added steps over it. The
  // shipped file has to be changed together with FormatUnitFile, or this fails.
  EXPECT_EQ(shipped.substr(shipped.find("\n# VyrRadius:") + 1), text);
}

TEST(UnitFile, PathsAreEscapedForTheUnitSyntax) {
  std::string text;
  ASSERT_EQ(FormatUnitFile({"/srv/a b/100%$x\\\"/VyrRadius", "/srv/a b/100%", kThree}, &text), 0);
  EXPECT_NE(text.find("\nExecStart=\"/srv/a b/100%%$$x\\\\\\\"/VyrRadius\"\n"), std::string::npos)
      << text;
  // The home has the same blank but gets no quotes; only its percent sign is doubled.
  EXPECT_NE(text.find("\nWorkingDirectory=/srv/a b/100%%\n"), std::string::npos) << text;
}

TEST(UnitFile, RefusesWhatCannotBeWrittenOnOneLine) {
  struct Case {
    const char* name;
    UnitDescription unit;
  };
  // Each case breaks one rule, with paths or names that are otherwise usable.
  for (const Case& c :
       {Case{"relative program", {"VyrRadius", "/opt", kThree}},
        Case{"empty home", {"/opt/VyrRadius", "", kThree}},
        Case{"line break in path", {"/opt/a\nb/VyrRadius", "/opt/a\nb", kThree}},
        Case{"blank in service name", {"/opt/VyrRadius", "/opt", {{"A b", "x"}}}},
        Case{"line break in display name", {"/opt/VyrRadius", "/opt", {{"Auth", "a\nb"}}}}}) {
    SCOPED_TRACE(c.name);
    // The preset text shows that a refusal leaves the caller's string alone.
    std::string text = "unchanged";
    EXPECT_EQ(FormatUnitFile(c.unit, &text), EINVAL);
    EXPECT_EQ(text, "unchanged");
  }
}

TEST(UnitFile, ReadsBackTheServicesOfItsOwnSectionOnly) {
  CTempDir dir;
  std::string text;
  ASSERT_EQ(FormatUnitFile({"/opt/VyrRadius", "/opt", kThree}, &text), 0);
  ASSERT_EQ(WriteUnitFile(dir / kUnitName, text), 0);
  std::string read;
  ASSERT_EQ(ReadUnitFile(dir / kUnitName, &read), 0);
  EXPECT_EQ(read, text);
  // The round trip covers the order of the services as well as both names of each.
  EXPECT_EQ(ParseUnitServices(read), kThree);

  // Service= of [Service] is not a listed service; comments, CR LF and blanks are skipped.
  EXPECT_EQ(ParseUnitServices("[Service]\nService=Nope x\n[X-VyrRadius]\r\n# Service=Old\r\n"
                              "  Service= Acct  VyrRadius Accounting \r\n\n[Install]\n"
                              "Service=No"),
            (std::vector<UnitService>{{"Acct", "VyrRadius Accounting"}}));

  // read still holds the unit from above, so the empty result shows that a failed open clears it.
  EXPECT_EQ(ReadUnitFile(dir / "missing", &read), ENOENT);
  EXPECT_EQ(read, "");
}

TEST(UnitFile, EditingTheListKeepsEveryOtherLine) {
  std::string text;
  ASSERT_EQ(FormatUnitFile({"/opt/VyrRadius", "/opt", kThree}, &text), 0);
  // An administrator's additions survive.
  text.insert(text.find("[Install]"), "User=radius\n\n");
  // Dropping the middle service tests that its neighbours stay in order and that Description
  // follows the list.
  std::string edited = EditUnitServices(text, {kThree[0], kThree[2]});
  EXPECT_EQ(ParseUnitServices(edited), (std::vector<UnitService>{kThree[0], kThree[2]}));
  // The expected text starts from the edited-by-hand unit and changes just two places, so a loss
  // of the User= line or of any blank line would show.
  std::string expected = text;
  // The replaced length runs from "Description=" up to its LF, which stays in place.
  expected.replace(
      expected.find("Description="),
      expected.find('\n', expected.find("Description=")) - expected.find("Description="),
      "Description=VyrRadius, VyrRadius Administrator");
  // The erased length includes the LF, so no empty line is left where Acct stood.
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
  ASSERT_EQ(WriteUnitFile(path, "second\n"), 0);
  EXPECT_EQ(ReadFile(path), "second\n");
  // The unit is the only entry after two writes, so replacing it left no temporary file behind.
  EXPECT_EQ(ListDir(dir.Path()), std::vector<std::string>{kUnitName});
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type bits. Mode 0644 lets every user read the unit and only its owner
  // write it.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(RemoveUnitFile(path), 0);
  // Removing a file that is already gone is reported, not taken as success.
  EXPECT_EQ(RemoveUnitFile(path), ENOENT);
  // Missing parent folders are not created on the way.
  EXPECT_EQ(WriteUnitFile(dir / "no/such/folder", "x"), ENOENT);
}

TEST(UnitFile, TheDirectoryComesFromVyrradiusUnitDir) {
  ::unsetenv("VYRRADIUS_UNIT_DIR");
  EXPECT_EQ(UnitDirectory(), "/etc/systemd/system");
  EXPECT_EQ(UnitFilePath(), "/etc/systemd/system/vyrradius.service");
  ::setenv("VYRRADIUS_UNIT_DIR", "", 1);
  // An empty value counts as unset; otherwise the unit path would become "/vyrradius.service" in
  // the root folder.
  EXPECT_EQ(UnitDirectory(), "/etc/systemd/system");
  ::setenv("VYRRADIUS_UNIT_DIR", "/tmp/units", 1);
  // The variable is read on each call, so the new value counts at once, and UnitFilePath follows
  // UnitDirectory.
  EXPECT_EQ(UnitFilePath(), "/tmp/units/vyrradius.service");
  ::unsetenv("VYRRADIUS_UNIT_DIR");
}

}  // namespace
}  // namespace vyr
