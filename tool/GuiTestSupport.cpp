/*
 * Drives Qt widgets from test cases and supplies the test program's main. Widgets are found by
 * object name under a parent; a missing one fails the test or, when text is read, yields a marker
 * string. main points the settings at a temporary directory before any test runs and removes it
 * afterwards.
 */
#include "tool/GuiTestSupport.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QAbstractButton>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <memory>

#include "tool/HostSettings.h"

namespace vyr {

// Call this before the code that opens the dialog: a modal exec() blocks its caller, and the
// timers then fire inside the dialog's own event loop.
void WhenModal(std::function<void(QWidget*)> action) {
  QPointer<QWidget> before = QApplication::activeModalWidget();
  auto tries = std::make_shared<int>(0);
  auto timer = std::make_shared<std::function<void()>>();
  *timer = [before, action, tries, timer]() {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal != nullptr && modal != before.data()) {
      action(modal);
      *timer = nullptr;  // breaks the cycle of the shared function
      return;
    }
    // With 10 ms between tries, this gives up after about 10 s.
    if (++*tries > 1000) {
      ADD_FAILURE() << "no modal dialog appeared";
      *timer = nullptr;
      return;
    }
    QTimer::singleShot(10, [timer] {
      if (*timer) (*timer)();
    });
  };
  QTimer::singleShot(0, [timer] {
    if (*timer) (*timer)();
  });
}

void ClickButton(QWidget* parent, const char* name) {
  auto* button = Child<QAbstractButton>(parent, name);
  ASSERT_NE(button, nullptr) << name;
  button->click();
}

void SetEdit(QWidget* parent, const char* name, const QString& text) {
  auto* edit = Child<QLineEdit>(parent, name);
  ASSERT_NE(edit, nullptr) << name;
  edit->setFocus();
  edit->clear();
  QTest::keyClicks(edit, text);
}

QString EditText(QWidget* parent, const char* name) {
  auto* edit = Child<QLineEdit>(parent, name);
  return edit != nullptr ? edit->text() : QString("<missing ") + name + ">";
}

}  // namespace vyr

int main(int argc, char** argv) {
  // Discovery runs the binary without the test environment: never reach for a display.
  if (::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  app.setOrganizationName("VyrAdmin");
  app.setApplicationName("VyrAdmin");
  // mkdtemp fills in the X's in place and returns this same buffer, so home stays valid until
  // remove_all.
  char tmpl[] = "/tmp/vyr_guitest_XXXXXX";
  const char* home = ::mkdtemp(tmpl);
  if (home == nullptr) return 1;
  vyr::CHostSettings::UseLocation(QString(home) + "/VyrAdmin/VyrAdmin.conf",
                                  vyr::CSecretStore::Backend::KeyFile);
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  std::filesystem::remove_all(home);
  return result;
}
