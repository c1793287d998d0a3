// The main of the widget tests: a QApplication, and host settings in a temporary home.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <filesystem>

#include "testing/tool/GuiTestSupport.h"
#include "tool/core/HostSettings.h"

namespace vyr {

namespace {
QString g_strTestSettingsFile;
}  // namespace

const QString& TestSettingsFile() { return g_strTestSettingsFile; }

}  // namespace vyr

int main(int argc, char** argv) {
  // Discovery runs the binary without the test environment: never reach for a display.
  if (::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  app.setOrganizationName("VyrAdmin");
  app.setApplicationName("VyrAdmin");
  char tmpl[] = "/tmp/vyr_guitest_XXXXXX";
  const char* home = ::mkdtemp(tmpl);
  if (home == nullptr) return 1;
  vyr::g_strTestSettingsFile = QString(home) + "/VyrAdmin/VyrAdmin.conf";
  vyr::CHostSettings::UseLocation(vyr::g_strTestSettingsFile, vyr::CSecretStore::Backend::KeyFile);
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  std::filesystem::remove_all(home);
  return result;
}
